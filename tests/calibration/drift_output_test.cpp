/*
 * Checks how accepted drift corrections turn into output: the correction history becomes DLT keys
 * for each camera, and a save writes an animated calibration, a final calibration and
 * drift_data.dat. The fixture adopts the three-camera set as base, records corrections in the
 * offsets and the history together, and catches what a save reports on stderr. Expected DLTs are
 * computed from the same base, so the tests decide which offset holds at which frame.
 * VtDefaultStatus is shared by the whole process and is therefore emptied before and after each
 * test.
 */
#include "calibration/drift_output.h"

#include "calibration/drift_fixture.h"
#include "calibration/temp_working_dir.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using drift_fixture::kCameraCount;
using Offset = VhCalibrationDrift::RotationOffset;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The two offsets differ in x, y and z, so a key built from the wrong correction, or with swapped
// components, gives a different DLT.
constexpr Offset kFirst{0.001f, -0.002f, 0.0005f};
constexpr Offset kSecond{0.0015f, -0.0025f, 0.001f};

// The DLT of base camera c turned by offset.
VtDArray<float> turned(const Dlt_t& base, int c, const Offset& offset)
{
    // The rotation starts from the base camera, not from an already turned one, so offsets replace
    // each other and do not add up.
    float R[9];
    offsetRotationMatrix(R, offset);
    float dlt[11];
    rotatedCameraDlt(dlt, base, c, R);
    VtDArray<float> result(11);
    for (int j = 0; j < 11; ++j) result[j] = dlt[j];
    return result;
}

// Compares exactly, without a tolerance. A null pointer, which dltAt() returns when there are no
// keys, ends this helper before the loop reads from it, but the calling test goes on.
void expectSameDlt(const float* got, const VtArray<float>& want, const char* what)
{
    ASSERT_NE(got, nullptr) << what;
    for (int j = 0; j < 11; ++j) EXPECT_EQ(got[j], want[j]) << what << " coefficient " << j;
}

using calibration_test::fileText;

// Every test runs in a fresh working directory, since drift_data.dat goes there.
class DriftOutputTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so nothing is written into the
    // directory the tests were started from.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        VtDefaultStatus.clear();
        m_drift.adoptCalibration(drift_fixture::threeCameraSet());
    }
    // Some tests end with messages still on the default status; without this they would show up in
    // the next test of the process.
    void TearDown() override { VtDefaultStatus.clear(); }

    // Records an accepted correction as the Drift stage does.
    void correct(int frame, int cameraNumber, const Offset& offset)
    {
        // Camera numbers count from 1 and the offset array from 0, while the history entry keeps
        // the number as given: camera 2 is rotationOffsets[1].
        m_drift.rotationOffsets[cameraNumber - 1] = offset;
        m_drift.history.append(DriftHistory::Entry{frame, cameraNumber, offset.x, offset.y, offset.z});
    }

    // The calibration in use is a new uncorrected set here, so a final calibration saved this way
    // holds no rotation. The captured text is handed back in err whether or not the save succeeds.
    bool save(const DriftOutputSettings& settings, std::string& err)
    {
        CaptureStderr();
        const bool saved = saveDriftData(m_drift, drift_fixture::threeCameraSet(), settings);
        err = GetCapturedStderr();
        return saved;
    }

    std::string path(const char* name) const { return m_dir.file(name); }
    bool exists(const char* name) const { return m_dir.exists(name); }

    // Declared before m_drift, so the directory is entered before the drift object is built and
    // left only after that object is gone.
    calibration_test::TempWorkingDir m_dir;
    VhCalibrationDrift m_drift;
};

// A correction accepted at frame n takes effect at frame n + 1, so the frame it was measured on
// keeps the earlier DLT.
TEST_F(DriftOutputTest, AnimationKeysEveryCorrectionFromTheFollowingFrame)
{
    // Camera 1 gets keys at frames 1, 101 and 251: the starting offset and one for each
    // correction. The last key sets the length, hence 251 frames from only 3 keys.
    correct(100, 1, kFirst);
    correct(250, 1, kSecond);
    const VhCalibrationData data = buildDriftAnimation(m_drift, m_drift.referenceOffsets);

    ASSERT_EQ(data.cameraCount, kCameraCount);
    const KeyedDlts& keys = data.frames[0];
    ASSERT_EQ(keys.frameCount(), 251);
    EXPECT_EQ(keys.keyCount(), 3);
    // The uncorrected DLT is also computed with turned(), using a zero offset, so that it passes
    // through the same arithmetic as the others before the exact comparison.
    const VtDArray<float> base = turned(m_drift.base, 0, Offset{0.0f, 0.0f, 0.0f});
    const VtDArray<float> first = turned(m_drift.base, 0, kFirst);
    const VtDArray<float> second = turned(m_drift.base, 0, kSecond);
    struct Span
    {
        int from, to; // frames, 1-based, inclusive
        const VtDArray<float>& dlt;
        const char* what;
    };
    // Both ends of each span are looked up, since a key placed one frame off shows only there:
    // frame 100 must still be base and frame 101 already first.
    for (const Span& span : {Span{1, 100, base, "base"}, Span{101, 250, first, "first"},
                             Span{251, 251, second, "second"}}) {
        for (int frame : {span.from, span.to}) {
            SCOPED_TRACE(frame);
            expectSameDlt(keys.dltAt(frame), span.dlt, span.what);
        }
    }
    // Cameras without corrections: one key from frame 1, the static DLT left at zero.
    for (int c = 1; c < kCameraCount; ++c) {
        ASSERT_EQ(data.frames[c].frameCount(), 1) << c;
        expectSameDlt(data.frames[c].dltAt(1), turned(m_drift.base, c, Offset{0.0f, 0.0f, 0.0f}), "key");
        for (int j = 0; j < 11; ++j) EXPECT_EQ(data.dlt[j][c], 0.0f);
    }
    // Names and lens models come from the base, K 0 and no image region.
    for (int c = 0; c < kCameraCount; ++c) {
        // The second fixture camera has its own k1 and cx, so for it a copied lens model can be
        // told from a default one.
        const VhCalibrationData::ExtraParameters& extra = data.extraParameters[c];
        EXPECT_STREQ(extra.name.c_str(), m_drift.base.names[c].c_str());
        EXPECT_EQ(extra.k, 0.0f);
        EXPECT_EQ(extra.distortion.k1, m_drift.base.lensDistortion[c].k1);
        EXPECT_EQ(extra.distortion.cx, m_drift.base.lensDistortion[c].cx);
        EXPECT_TRUE(extra.imageRegion.isZero());
    }
}

// Covers the two ways the starting key can change: a restart keeps the offsets in force as the new
// start, and a return to the original calibration drops them.
TEST_F(DriftOutputTest, AnimationStartsFromTheReferenceOffsets)
{
    // After a flush the history starts again from the offsets in force then.
    correct(10, 2, kFirst);
    // Frame numbers count from the restart. The correction at frame 3 gives a key at frame 4 and
    // so 4 frames, and the earlier one at frame 10 survives only as the offset of frame 1.
    m_drift.restart();
    correct(3, 2, kSecond);
    VhCalibrationData data = buildDriftAnimation(m_drift, m_drift.referenceOffsets);
    ASSERT_EQ(data.frames[1].frameCount(), 4);
    expectSameDlt(data.frames[1].dltAt(1), turned(m_drift.base, 1, kFirst), "reference");
    expectSameDlt(data.frames[1].dltAt(3), turned(m_drift.base, 1, kFirst), "frame 3");
    expectSameDlt(data.frames[1].dltAt(4), turned(m_drift.base, 1, kSecond), "frame 4");

    // With compensation switched off the reference offsets are gone: start at zero.
    Dlt_t calibration = drift_fixture::threeCameraSet();
    // This empties the history as well: camera 2 is back to a single key, although it had a
    // correction at frame 3. Camera 3, corrected at frame 2 afterwards, gets 3 frames.
    m_drift.applyOriginalCalibration(calibration);
    correct(2, 3, kFirst);
    data = buildDriftAnimation(m_drift, m_drift.referenceOffsets);
    ASSERT_EQ(data.frames[1].frameCount(), 1);
    expectSameDlt(data.frames[1].dltAt(1), turned(m_drift.base, 1, Offset{0.0f, 0.0f, 0.0f}), "zero");
    ASSERT_EQ(data.frames[2].frameCount(), 3);
    expectSameDlt(data.frames[2].dltAt(3), turned(m_drift.base, 2, kFirst), "after switch-off");
}

TEST_F(DriftOutputTest, SavesTheThreeFilesOfALiveProjectRun)
{
    correct(5, 2, kFirst);
    Dlt_t inUse = drift_fixture::threeCameraSet();
    // Camera index 1 of the set in use is turned by the recorded offset, so the final calibration
    // can be told from the base.
    applyRotationOffset(inUse, 1, kFirst, m_drift);
    const DriftOutputSettings settings{path("take.drift_anim.cal").c_str(),
                                       path("take.drift_final.cal").c_str(), true};
    // The report also fixes the order of writing: animation, final calibration, drift file. The
    // last is named without a directory because it goes to the working directory.
    CaptureStderr();
    EXPECT_TRUE(saveDriftData(m_drift, inUse, settings));
    EXPECT_EQ(GetCapturedStderr(), "Saved " + path("take.drift_anim.cal") + "\nSaved " +
                                       path("take.drift_final.cal") + "\nSaved drift_data.dat\n");

    // The animated file reads back with camera 2 keyed at frames 1 to 6.
    VhCalibrationData animated;
    // read() reports trouble through the default status, so that is checked before the contents
    // are used.
    animated.read(path("take.drift_anim.cal").c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(animated.cameraCount, kCameraCount);
    EXPECT_EQ(animated.frames[0].frameCount(), 1);
    EXPECT_EQ(animated.frames[1].frameCount(), 6);

    // The final calibration is the calibration in use, statically.
    VhCalibrationData finalData;
    finalData.read(path("take.drift_final.cal").c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_FALSE(finalData.anyCameraHasFrames());
    // The indices are swapped between the two types: the file model stores coefficient first and
    // camera second, the set camera first.
    for (int j = 0; j < 11; ++j) EXPECT_FLOAT_EQ(finalData.dlt[j][1], inUse.dlt[1][j]);

    // The drift file brings the offset back for the same base.
    VhCalibrationDrift next;
    // A new object with the same base stands for the next run; what it knows of the offset can
    // only come from the file.
    next.adoptCalibration(drift_fixture::threeCameraSet());
    std::ifstream in(path("drift_data.dat"));
    std::ostringstream notes;
    VtStatus status;
    next.readDriftFile(in, status, notes);
    EXPECT_FALSE(status.hasMessages());
    // The tolerance of 1e-7 is a ten-thousandth of the 0.001 turn about x.
    EXPECT_NEAR(next.rotationOffsets[1].x, kFirst.x, 1e-7f);
    EXPECT_NEAR(next.rotationOffsets[1].y, kFirst.y, 1e-7f);
    EXPECT_NEAR(next.rotationOffsets[1].z, kFirst.z, 1e-7f);

    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.file(""))) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

// The two calibration files depend on their paths being set, the drift file on live acquisition,
// and all three on a base being present.
TEST_F(DriftOutputTest, WritesOnlyWhatTheRunAsksFor)
{
    struct Case
    {
        const char* what;
        bool project;
        bool live;
        bool baseMissing;
        const char* expectedErr; // with %s for the temporary directory
        bool anim, finalCalibration, driftData;
    };
    // The case without a base must stay last: clearBase() acts on the drift object shared by the
    // cases, and nothing adopts a base again.
    const Case cases[] = {
        {"live run without a project", false, true, false, "Saved drift_data.dat\n", false, false,
         true},
        {"replayed project run", true, false, false,
         "Saved %s/a.drift_anim.cal\nSaved %s/a.drift_final.cal\n", true, true, false},
        {"no base", true, true, true, "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one directory, so files of the case before would pass as output of this
        // one. Removing a file that does not exist is no error.
        std::filesystem::remove(path("a.drift_anim.cal"));
        std::filesystem::remove(path("a.drift_final.cal"));
        std::filesystem::remove(path("drift_data.dat"));
        if (c.baseMissing) m_drift.clearBase();
        DriftOutputSettings settings;
        // Without a project both paths stay empty, which means that those files are not wanted.
        if (c.project) {
            settings.animationPath = path("a.drift_anim.cal").c_str();
            settings.finalCalibrationPath = path("a.drift_final.cal").c_str();
        }
        settings.acquiresLive = c.live;
        std::string err;
        // Having nothing to write counts as success: the case without a base returns true and
        // prints nothing.
        EXPECT_TRUE(save(settings, err));
        std::string expected = c.expectedErr;
        const std::string dir = m_dir.file("");
        // The directory path ends in its slash, so the slash of the placeholder is replaced along
        // with it. The loop runs until no placeholder is left, as one case has two.
        for (size_t at; (at = expected.find("%s/")) != std::string::npos;) {
            expected.replace(at, 3, dir);
        }
        EXPECT_EQ(err, expected);
        EXPECT_EQ(exists("a.drift_anim.cal"), c.anim);
        EXPECT_EQ(exists("a.drift_final.cal"), c.finalCalibration);
        EXPECT_EQ(exists("drift_data.dat"), c.driftData);
    }
}

TEST_F(DriftOutputTest, UnwritableAnimationStopsTheSaveAndKeepsTheOldDriftFile)
{
    // Stands for the drift file of an earlier run, which a save that fails early must not touch.
    std::ofstream(path("drift_data.dat")) << "previous\n";
    const DriftOutputSettings settings{path("missing/a.drift_anim.cal").c_str(),
                                       path("a.drift_final.cal").c_str(), true};
    std::string err;
    EXPECT_FALSE(save(settings, err));
    // The message is broken after "is" and indented by seven spaces, so the searched text has to
    // span the line break.
    EXPECT_NE(err.find("a.drift_anim.cal\" is\n       unwritable."), std::string::npos) << err;
    EXPECT_EQ(err.find("Saved"), std::string::npos) << err;
    EXPECT_FALSE(VtDefaultStatus.hasMessages()); // reported and cleared
    // This path could have been written, so its absence shows that the save ended at the
    // animation.
    EXPECT_FALSE(exists("a.drift_final.cal"));
    EXPECT_EQ(fileText(path("drift_data.dat")), "previous\n");
}

TEST_F(DriftOutputTest, AFailedFileIsReportedAndLeavesTheOldOneInPlace)
{
    correct(1, 1, kFirst);
    // The final calibration's directory is missing, and a directory holding a file stands
    // where the drift file goes, so neither can be written.
    std::filesystem::create_directory(path("drift_data.dat"));
    std::ofstream(path("drift_data.dat/previous")) << "previous\n";
    // The empty animation path skips the step that would end the save. A failed final calibration
    // does not end it: the drift file is still tried, and both failures are reported.
    const DriftOutputSettings settings{VtStr(), path("missing/a.drift_final.cal").c_str(), true};
    std::string err;
    EXPECT_FALSE(save(settings, err));
    EXPECT_EQ(err, "Unable to save " + path("missing/a.drift_final.cal") +
                       "\nUnable to save drift_data.dat\n");
    // The final calibration's messages stay on the default status.
    ASSERT_TRUE(VtDefaultStatus.hasMessages());
    EXPECT_TRUE(VtDefaultStatus.first()->isError());
    EXPECT_EQ(fileText(path("drift_data.dat/previous")), "previous\n");

    // Once the way is free the drift file is written.
    std::filesystem::remove_all(path("drift_data.dat"));
    // Nothing in this test clears the messages of the first save, and they do not make this one
    // fail.
    EXPECT_TRUE(save(DriftOutputSettings{VtStr(), VtStr(), true}, err));
    // rfind with start position 0 can match only at the beginning, so this checks that the file
    // opens with its header line.
    EXPECT_EQ(fileText(path("drift_data.dat")).rfind("Quarn Calibration Drift File\n", 0), 0u);
}

} // namespace
