/*
 * Checks how a tracking calibration is loaded and then corrected by a rotation offset per camera.
 * Setup reads the calibration file, keeps a copy as the drift object's base and, if drift is
 * enabled, reads the offsets from a drift file and turns the cameras by them. The base has to be
 * adopted before offsets are read or applied, because each offset is worked out from it and not
 * from the current calibration. Errors travel through the shared default status to an error
 * handler, while notes about disabled or missing drift go to stderr. The last tests check the
 * offset array and the matrix functions by themselves.
 */
#include "calibration/calibration_drift.h"

#include "calibration/drift_fixture.h"
#include "math/coord_system.h"
#include "math/rotation.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

namespace {

using drift_fixture::kCameraCount;
using Offset = VhCalibrationDrift::RotationOffset;

constexpr const char* kDriftHeader = "Quarn Calibration Drift File\nv1.00\n";

// Compares the 11 coefficients bit for bit, so 0 and -0 differ and a one-digit rounding difference
// counts. Use it where a calibration must be copied or recomputed identically; elsewhere the tests
// compare with a tolerance. In Dlt_t the camera is the first index of dlt and the coefficient the
// second.
bool sameDlt(const Dlt_t& a, int ca, const Dlt_t& b, int cb)
{
    return std::memcmp(a.dlt[ca], b.dlt[cb], sizeof(float[11])) == 0;
}

// Records what the error handler was given.
struct ErrorSink
{
    // Counts the calls and keeps a copy of the last message only, so a test can check both that a
    // failure was reported once and what was said.
    void operator()(const char* message)
    {
        ++calls;
        text = message;
    }
    int calls = 0;
    std::string text;
};

class CalibrationDriftTest : public ::testing::Test
{
protected:
    // Writes the three-camera fixture to a file and loads it back, so that m_loaded has been
    // through the same text conversion as the calibration that setup reads. Exact comparisons rely
    // on this: the set in memory might differ from the file in its last digits.
    void SetUp() override
    {
        // The status is shared by the whole program; a message left by another test would fail the
        // hasMessages check below.
        VtDefaultStatus.clear();
        ASSERT_TRUE(m_dir.ok());
        m_calibrationPath = m_dir.file("three.cal");
        drift_fixture::threeCameras().write(m_calibrationPath.c_str());
        ASSERT_FALSE(VtDefaultStatus.hasMessages());
        DltKeying keying;
        ASSERT_TRUE(m_loaded.loadCalibrationFile(m_calibrationPath.c_str(), keying));
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    // Writes the header and body under one fixed name, so a second call in the same test replaces
    // the first file. The temporary stream is closed at the end of its statement, which puts the
    // text on disk before the path is returned.
    std::string writeDriftFile(const std::string& body) const
    {
        const std::string path = m_dir.file("drift_data.dat");
        std::ofstream(path) << kDriftHeader << body;
        return path;
    }

    // A CAMERA block for loaded camera c, with the given ROTATION_OFFSET body lines.
    std::string cameraBlock(int c, const std::string& offsetLines) const
    {
        // NAME and REFERENCE are taken from the loaded camera itself, so the block matches that
        // camera in the calibration and its offset is accepted.
        const VhCalibrationData data = calibrationDataFromSet(m_loaded);
        std::ostringstream out;
        out << "CAMERA {\n  NAME: " << data.extraParameters[c].name << "\n  REFERENCE {\n";
        data.writeDltBlock(out, c, "    ");
        out << "  }\n  ROTATION_OFFSET {\n" << offsetLines << "  }\n}\n";
        return out.str();
    }

    bool setup(const std::string& driftPath, bool driftEnabled, Dlt_t& calibration,
               VhCalibrationDrift& drift, ErrorSink& sink)
    {
        DltKeying keying;
        // The two fixed flags ask for optical input and say that there are problems, the
        // combination in which setup really reads the files. Only the drift file and the drift
        // switch vary between tests.
        return setupTrackingCalibration(m_calibrationPath.c_str(), 1, driftPath.c_str(),
                                        driftEnabled, true, false, calibration, keying, drift,
                                        sink);
    }

    drift_fixture::TempDir m_dir;
    std::string m_calibrationPath;
    Dlt_t m_loaded; // the calibration file as loaded, for comparisons
};

// Neither path exists, so an attempt to read one would show up as a message. Without optical input
// the cameras are removed from the calibration; with optical input and no problems all three stay
// as they were. Both outcomes count as success and leave the drift without a base.
TEST_F(CalibrationDriftTest, SetupWithoutOpticalInputOrProblemsReadsNothing)
{
    struct Case
    {
        bool opticalInputNeeded;
        bool noProblems;
        int camerasAfter;
    };
    const Case cases[] = {{false, false, 0}, {false, true, 0}, {true, true, kCameraCount}};
    for (const Case& c : cases) {
        // Each case starts from a filled set, since a count of 0 afterwards proves nothing unless
        // there were cameras to remove.
        Dlt_t calibration = drift_fixture::threeCameraSet();
        DltKeying keying;
        VhCalibrationDrift drift;
        ErrorSink sink;
        EXPECT_TRUE(setupTrackingCalibration("/no/such/file.cal", 1, "/no/such/drift.dat", true,
                                             c.opticalInputNeeded, c.noProblems, calibration,
                                             keying, drift, sink));
        EXPECT_EQ(calibration.cameraCount, c.camerasAfter);
        EXPECT_EQ(calibration.dlt.count(), c.camerasAfter);
        EXPECT_EQ(calibration.names.count(), c.camerasAfter);
        EXPECT_EQ(calibration.position.count(), c.camerasAfter);
        EXPECT_EQ(sink.calls, 0);
        EXPECT_TRUE(drift.baseMissing);
        EXPECT_FALSE(VtDefaultStatus.hasMessages());
    }
}

TEST_F(CalibrationDriftTest, SetupFailuresGoToTheErrorHandler)
{
    Dlt_t calibration;
    DltKeying keying;
    VhCalibrationDrift drift;
    ErrorSink sink;
    // With no path given the handler gets one fixed sentence; with a path that cannot be read,
    // below, it gets the text of the default status.
    EXPECT_FALSE(setupTrackingCalibration(VtStr(), 1, "drift_data.dat", true, true, false,
                                          calibration, keying, drift, sink));
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.text, "No calibration file specified.");

    const std::string missing = m_dir.file("missing.cal");
    EXPECT_FALSE(setupTrackingCalibration(missing.c_str(), 1, "drift_data.dat", true, true,
                                          false, calibration, keying, drift, sink));
    // The sink is reused, so 2 means exactly one more call for the second failure.
    EXPECT_EQ(sink.calls, 2);
    // The report text of the default status, whose messages stay there.
    ASSERT_TRUE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(sink.text, statusMessageText(VtDefaultStatus).c_str());
    EXPECT_NE(sink.text.find("missing.cal"), std::string::npos) << sink.text;
    EXPECT_TRUE(drift.baseMissing);
}

TEST_F(CalibrationDriftTest, DisabledDriftTakesTheBaseAndIgnoresTheDriftFile)
{
    // The block is valid and would turn camera 1 by a degree, so the unchanged calibration below
    // shows that the file was not used.
    const std::string driftPath = writeDriftFile(cameraBlock(1, "    X: 1\n"));
    Dlt_t calibration;
    VhCalibrationDrift drift;
    ErrorSink sink;
    // Capturing has to start before setup writes its note; fetching the text ends the capture.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(setup(driftPath, false, calibration, drift, sink));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Drift comp is disabled\n");

    EXPECT_FALSE(drift.baseMissing);
    // The counts are asserted, not just expected, because the loop indexes these arrays by camera.
    ASSERT_EQ(drift.base.cameraCount, kCameraCount);
    ASSERT_EQ(drift.rotationOffsets.count(), kCameraCount);
    ASSERT_EQ(drift.referenceOffsets.count(), kCameraCount);
    for (int c = 0; c < kCameraCount; ++c) {
        EXPECT_TRUE(sameDlt(calibration, c, m_loaded, c)) << c;
        EXPECT_TRUE(sameDlt(drift.base, c, m_loaded, c)) << c;
        EXPECT_EQ(drift.base.names[c], m_loaded.names[c]);
        EXPECT_EQ(std::memcmp(&drift.base.lensDistortion[c], &m_loaded.lensDistortion[c],
                              sizeof(VtLensDistortion)),
                  0);
        EXPECT_EQ(drift.base.position[c].x, m_loaded.position[c].x);
        EXPECT_EQ(drift.rotationOffsets[c].x, 0.0f);
    }
}

TEST_F(CalibrationDriftTest, MissingDriftFileIsReportedWithItsAbsolutePath)
{
    Dlt_t calibration;
    VhCalibrationDrift drift;
    ErrorSink sink;
    testing::internal::CaptureStderr();
    // A missing drift file is not a failure: setup returns true, the handler is not called and the
    // offsets stay zero. The name is relative on purpose, so that the message has to resolve it
    // against the current directory.
    EXPECT_TRUE(setup("no_such_drift_file.dat", true, calibration, drift, sink));
    const std::string expected =
        "Missing file " + (std::filesystem::current_path() / "no_such_drift_file.dat").string() +
        "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(sink.calls, 0);
    ASSERT_EQ(drift.rotationOffsets.count(), kCameraCount);
    for (int c = 0; c < kCameraCount; ++c) {
        EXPECT_EQ(drift.rotationOffsets[c].x, 0.0f);
        // The match is exact, so with no drift file the loaded coefficients are left alone and not
        // recomputed from a rotation.
        EXPECT_TRUE(sameDlt(calibration, c, m_loaded, c));
    }
}

TEST_F(CalibrationDriftTest, DriftFileTurnsTheMatchingCameraAboutItsCentre)
{
    const std::string driftPath = writeDriftFile(cameraBlock(1, "    X: 1\n"));
    Dlt_t calibration;
    VhCalibrationDrift drift;
    ErrorSink sink;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(setup(driftPath, true, calibration, drift, sink));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    // The file gives degrees and the state holds radians: X: 1 becomes about 0.01745. The
    // conversion here is done in double and then narrowed, and the comparison is exact, so the
    // reader has to round the same way.
    const Offset want{static_cast<float>(std::numbers::pi / 180.0), 0.0f, 0.0f};
    ASSERT_EQ(drift.rotationOffsets.count(), kCameraCount);
    EXPECT_EQ(drift.rotationOffsets[1].x, want.x);
    EXPECT_EQ(drift.rotationOffsets[1].y, 0.0f);
    EXPECT_EQ(drift.rotationOffsets[0].x, 0.0f);
    // Reading a drift file sets the reference offsets to the same values as the rotation offsets.
    EXPECT_EQ(drift.referenceOffsets[1].x, want.x);

    // The projection centre stays; a world ray direction d of the base camera becomes d R.
    float R[9];
    offsetRotationMatrix(R, want);
    const VtPoint centre = m_loaded.position[1];
    const VtPoint moved = calibration.position[1];
    EXPECT_NEAR(moved.x, centre.x, 1e-2f);
    EXPECT_NEAR(moved.y, centre.y, 1e-2f);
    EXPECT_NEAR(moved.z, centre.z, 1e-2f);
    const VtPoint points[] = {{0.0f, 0.0f, 0.0f}, {40.0f, -25.0f, 60.0f}, {-80.0f, 30.0f, 10.0f}};
    for (const VtPoint& p : points) {
        // The point is taken relative to the centre, turned in place by R and moved back. If the
        // camera was turned by the same R about the same centre, the turned point lands on the
        // pixel where the base camera sees the original one.
        VtPoint d{p.x - centre.x, p.y - centre.y, p.z - centre.z};
        d.timesMatrix3(R);
        const VtPoint turned{centre.x + d.x, centre.y + d.y, centre.z + d.z};
        float x0, y0, x1, y1;
        m_loaded.projectPoint(p, 1, x0, y0);
        calibration.projectPoint(turned, 1, x1, y1);
        EXPECT_NEAR(x1, x0, 2e-3f);
        EXPECT_NEAR(y1, y0, 2e-3f);
        // The turn is visible: the unturned point moves by several pixels.
        calibration.projectPoint(p, 1, x1, y1);
        // A shift of more than a pixel is hundreds of times the 2e-3 tolerance above, so that
        // tolerance cannot hide a missing turn.
        EXPECT_GT(std::hypot(x1 - x0, y1 - y0), 1.0f);
    }

    // Cameras without an offset get their loaded DLT back up to rounding.
    for (int c : {0, 2}) {
        for (int j = 0; j < 11; ++j) {
            const float loaded = m_loaded.dlt[c][j];
            // The tolerance grows with the coefficient: 1e-5 for a value near 0, about 5e-3 for
            // one of 500. A fixed limit would be too strict for large coefficients or too loose
            // for small ones.
            EXPECT_NEAR(calibration.dlt[c][j], loaded, 1e-5f * (1.0f + std::fabs(loaded)))
                << c << " " << j;
        }
    }
}

TEST_F(CalibrationDriftTest, ErroneousDriftFileGoesToTheErrorHandler)
{
    // The camera has a name but no REFERENCE section, which makes the file an error, unlike a file
    // that does not exist.
    const std::string driftPath = writeDriftFile("CAMERA {\n  NAME: cam1\n}\n");
    Dlt_t calibration;
    VhCalibrationDrift drift;
    ErrorSink sink;
    EXPECT_FALSE(setup(driftPath, true, calibration, drift, sink));
    EXPECT_EQ(sink.calls, 1);
    // The reason is searched for because the report may hold further lines; the next check pins
    // the whole text to the status.
    EXPECT_NE(sink.text.find("Missing REFERENCE section."), std::string::npos) << sink.text;
    EXPECT_EQ(sink.text, statusMessageText(VtDefaultStatus).c_str());
}

TEST_F(CalibrationDriftTest, OffsetsAreAbsoluteNotCumulative)
{
    VhCalibrationDrift drift;
    // applyRotationOffset starts from the base kept in drift, so the base has to be adopted before
    // the first call.
    drift.adoptCalibration(m_loaded);
    Dlt_t calibration = m_loaded;
    const Offset offset{0.01f, -0.02f, 0.005f};

    applyRotationOffset(calibration, 2, offset, drift);
    Dlt_t once = calibration;
    // If offsets added up, the second call would turn x by 0.02 in all instead of 0.01 and the
    // bits would differ.
    applyRotationOffset(calibration, 2, offset, drift);
    EXPECT_TRUE(sameDlt(calibration, 2, once, 2));
    EXPECT_EQ(std::memcmp(calibration.cameraMatrix[2], once.cameraMatrix[2], sizeof(float[3][4])),
              0);

    // Another offset first changes nothing either: every offset starts from the base.
    applyRotationOffset(calibration, 2, Offset{0.3f, 0.2f, 0.1f}, drift);
    applyRotationOffset(calibration, 2, offset, drift);
    EXPECT_TRUE(sameDlt(calibration, 2, once, 2));
    // Only camera 2 was turned; the others must not be touched by the call.
    EXPECT_TRUE(sameDlt(calibration, 0, m_loaded, 0));
}

TEST_F(CalibrationDriftTest, OriginalCalibrationComesBackExactlyAndRestartKeepsIt)
{
    VhCalibrationDrift drift;
    drift.adoptCalibration(m_loaded);
    Dlt_t calibration = m_loaded;
    for (int c = 0; c < kCameraCount; ++c) {
        // Each camera gets a different x offset, 0.01, 0.02 and 0.03, and the history gets an
        // entry for each, so that there is something to undo for every camera.
        drift.rotationOffsets[c] = Offset{0.01f * (c + 1), 0.002f, -0.003f};
        applyRotationOffset(calibration, c, drift.rotationOffsets[c], drift);
        drift.history.append(DriftHistory::Entry{10 + c, c + 1, 0.01f, 0.002f, -0.003f});
    }
    // Makes sure the calibration has really changed; otherwise the exact match after restoring
    // would prove nothing.
    ASSERT_FALSE(sameDlt(calibration, 0, m_loaded, 0));

    // Copies the base back instead of applying a zero offset, which would bring the coefficients
    // back only up to rounding.
    drift.applyOriginalCalibration(calibration);
    ASSERT_EQ(calibration.cameraCount, kCameraCount);
    for (int c = 0; c < kCameraCount; ++c) {
        EXPECT_TRUE(sameDlt(calibration, c, m_loaded, c)) << c;
        EXPECT_EQ(calibration.position[c].z, m_loaded.position[c].z);
        EXPECT_EQ(drift.rotationOffsets[c].x, 0.0f);
        EXPECT_EQ(drift.rotationOffsets[c].z, 0.0f);
    }
    // The three arrays end differently: rotation offsets keep one zeroed entry per camera, while
    // reference offsets and history are emptied.
    EXPECT_EQ(drift.rotationOffsets.count(), kCameraCount);
    EXPECT_EQ(drift.referenceOffsets.count(), 0);
    EXPECT_EQ(drift.history.count(), 0);

    drift.history.append(DriftHistory::Entry{20, 1, 0.0f, 0.0f, 0.0f});
    // Restarting brings the reference offsets back to one per camera and empties the history
    // again. It is not given the calibration, which stays at the original.
    drift.restart();
    EXPECT_EQ(drift.referenceOffsets.count(), kCameraCount);
    EXPECT_EQ(drift.history.count(), 0);
    for (int c = 0; c < kCameraCount; ++c) EXPECT_TRUE(sameDlt(calibration, c, m_loaded, c));
}

TEST_F(CalibrationDriftTest, StateRoundTripsThroughADriftFile)
{
    VhCalibrationDrift source;
    source.adoptCalibration(m_loaded);
    source.rotationOffsets[0] = Offset{0.004f, 0.0f, -0.001f};
    source.rotationOffsets[2] = Offset{0.0f, 0.02f, 0.0f};
    std::stringstream file;
    source.writeDriftFile(file);

    VhCalibrationDrift target;
    // The target needs its own base, and the same one, since the file's REFERENCE blocks are
    // matched against it and an empty state refuses to read.
    target.adoptCalibration(m_loaded);
    // This entry is here to be dropped: a successful read starts a new history.
    target.history.append(DriftHistory::Entry{5, 1, 0.0f, 0.0f, 0.0f});
    VtStatus status;
    std::ostringstream messages;
    target.readDriftFile(file, status, messages);
    EXPECT_FALSE(status.hasMessages());
    EXPECT_EQ(messages.str(), "");
    for (int c = 0; c < kCameraCount; ++c) {
        // Offsets pass through text in degrees and back to radians, so they are compared with a
        // tolerance. It is wider for y because 0.02 is the largest value and a float's rounding
        // grows with size.
        EXPECT_NEAR(target.rotationOffsets[c].x, source.rotationOffsets[c].x, 1e-8f) << c;
        EXPECT_NEAR(target.rotationOffsets[c].y, source.rotationOffsets[c].y, 1e-7f) << c;
        EXPECT_NEAR(target.rotationOffsets[c].z, source.rotationOffsets[c].z, 1e-8f) << c;
        EXPECT_EQ(target.referenceOffsets[c].y, target.rotationOffsets[c].y);
    }
    EXPECT_EQ(target.history.count(), 0);
}

TEST_F(CalibrationDriftTest, ReadingIntoAnEmptyStateIsRefused)
{
    std::istringstream file(std::string(kDriftHeader) + cameraBlock(1, "    X: 1\n"));
    VhCalibrationDrift drift;
    VtStatus status;
    std::ostringstream messages;
    // The refusal is a line on stderr and not a status message, so a caller that checks only the
    // status does not see it.
    testing::internal::CaptureStderr();
    drift.readDriftFile(file, status, messages);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No orig dlt for drift\n");
    EXPECT_TRUE(drift.baseMissing);
    // Nothing is sized from the file: with no base there is no camera list to match the block
    // against.
    EXPECT_EQ(drift.rotationOffsets.count(), 0);
    EXPECT_EQ(drift.referenceOffsets.count(), 0);
    EXPECT_FALSE(status.hasMessages());
}

TEST_F(CalibrationDriftTest, ErroneousReadChangesNothing)
{
    VhCalibrationDrift drift;
    drift.adoptCalibration(m_loaded);
    // Camera 1 is in neither block and has a non-zero offset, so a reset is noticed here, while a
    // partial update would show as about 0.01745 on camera 0.
    drift.rotationOffsets[1] = Offset{0.5f, 0.0f, 0.0f};
    drift.history.append(DriftHistory::Entry{3, 2, 0.5f, 0.0f, 0.0f});
    // The first block is taken over by the reader, the second fails: the state keeps all.
    std::istringstream file(std::string(kDriftHeader) + cameraBlock(0, "    X: 1\n") +
                            cameraBlock(2, "    X: bad\n"));
    VtStatus status;
    std::ostringstream messages;
    drift.readDriftFile(file, status, messages);
    // The null check comes first because first() gives no message to ask when the status is empty.
    ASSERT_TRUE(status.first() != nullptr && status.first()->isError());
    EXPECT_EQ(drift.rotationOffsets[0].x, 0.0f);
    EXPECT_EQ(drift.rotationOffsets[1].x, 0.5f);
    EXPECT_EQ(drift.referenceOffsets[1].x, 0.0f);
    // The history entry survives too; only a read that succeeds clears it.
    EXPECT_EQ(drift.history.count(), 1);
}

// Growing from 2 to 5 keeps both offsets, shrinking to 1 keeps the first, and 0 releases the
// storage, so data() is null. The values of the entries added by growing are not checked.
TEST(RotationOffsetArrayTest, ResizeKeepsTheFirstOffsetsAndZeroFrees)
{
    VtDArray<Offset> offsets;
    resizeOffsetArray(offsets, 2);
    offsets[0] = Offset{0.1f, 0.2f, 0.3f};
    offsets[1] = Offset{0.4f, 0.5f, 0.6f};
    resizeOffsetArray(offsets, 5);
    ASSERT_EQ(offsets.count(), 5);
    EXPECT_EQ(offsets[1].z, 0.6f);
    resizeOffsetArray(offsets, 1);
    ASSERT_EQ(offsets.count(), 1);
    EXPECT_EQ(offsets[0].x, 0.1f);
    resizeOffsetArray(offsets, 0);
    EXPECT_EQ(offsets.count(), 0);
    EXPECT_EQ(offsets.data(), nullptr);
}

TEST(RotatedCameraTest, OffsetRotationIsXTimesYTimesZ)
{
    // Matrix products depend on their order, and a zero angle would make one factor the identity
    // and hide a swap, so all three angles are non-zero and different.
    const Offset offset{0.3f, -0.2f, 0.7f};
    float X[9], Y[9], Z[9], XY[9], expected[9], R[9];
    rotationMatrixX(X, offset.x);
    rotationMatrixY(Y, offset.y);
    rotationMatrixZ(Z, offset.z);
    VtMatrix3fMultiply(XY, X, Y);
    VtMatrix3fMultiply(expected, XY, Z);
    offsetRotationMatrix(R, offset);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], expected[i], 1e-6f) << i;
}

TEST(RotatedCameraTest, CameraMatrixFromRotations)
{
    float a[9], b[9];
    rotationMatrixZ(a, 0.3f);
    rotationMatrixY(b, 0.2f);
    const VtPoint centre{1.0f, 2.0f, 3.0f};
    float m[3][4];
    cameraMatrixFromRotation(m, centre, a, b);
    const float c[3] = {centre.x, centre.y, centre.z};
    for (int r = 0; r < 3; ++r) {
        // The expected entries are summed in double, so that the tolerances only have to cover the
        // rounding of the float matrix under test.
        double t = 0.0;
        for (int k = 0; k < 3; ++k) {
            double left = 0.0;  // (b aT)[r][k]
            double ba = 0.0;    // (b a)[r][k]
            for (int i = 0; i < 3; ++i) {
                left += b[3 * r + i] * a[3 * k + i];
                ba += b[3 * r + i] * a[3 * i + k];
            }
            EXPECT_NEAR(m[r][k], left, 1e-6) << r << k;
            t -= ba * c[k];
        }
        EXPECT_NEAR(m[r][3], t, 1e-5) << r;
    }
}

} // namespace
