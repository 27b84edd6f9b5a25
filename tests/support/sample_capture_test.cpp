/*
 * Checks that the shipped recording on disk still matches its generator and reads back as the rig
 * that made it. One test regenerates the files in a temporary directory and compares their bytes.
 * The others share a fixture that rebuilds the same rig from the shipped options; they load the
 * calibration, the globs with their truth, and the parameter files, then compare the results with
 * the rig's cameras and markers. Helpers ahead of the tests turn the glob and truth files into
 * vectors. The fixture clears the global status before and after each of its tests, so messages do
 * not carry over.
 */
#include "tests/support/sample_capture.h"

#include "calibration/calibration_file.h"
#include "calibration/dlt_keying.h"
#include "capture/glob_data_file.h"
#include "capture/reference_markers.h"
#include "driver/startup/startup_paths.h"
#include "params/mokar_params.h"
#include "params/params_services.h"
#include "params/problem_params_file.h"
#include "params/problem_types.h"
#include "tests/support/capture_problem_params.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_support {
namespace {

const std::string kSampleDir = MOKAR_SAMPLE_CAPTURE_DIR;

std::string samplePath(const char* name)
{
    return kSampleDir + "/" + name;
}

// Reads count bytes, as a file input does: read() until done, the end, or an error.
int readFully(int descriptor, void* buffer, int count)
{
    char* at = static_cast<char*>(buffer);
    int done = 0;
    while (done < count) {
        const ssize_t n = ::read(descriptor, at + done, count - done);
        // An end or error after some bytes reports those bytes: asked for 100, with 60 read before
        // the end, it returns 60. With nothing read yet it passes on read()'s own 0 or negative
        // value, so the caller can tell the end from an error.
        if (n <= 0) return done > 0 ? done : static_cast<int>(n);
        done += static_cast<int>(n);
    }
    return done;
}

// The recording's frames as the glob data file reader delivers them.
struct ReadFrames
{
    int cameraCount = 0;
    int timecodeFlag = 0;
    std::vector<GlobLists> frames;
    std::vector<VtTimecode> timecodes;
    // The frame loop stores nothing above 0 here, so 99 means that the file did not open or its
    // header was refused, and cannot be mistaken for a normal end.
    int endResult = 99;
};

// Failures are not reported directly: the result comes back without frames and with endResult
// still 99, for the test's assertions to catch.
ReadFrames readGlobFile(const std::string& path)
{
    ReadFrames out;
    const int in = openGlobDataFile(path.c_str());
    if (in < 0) return out;
    VtTimecode start;
    int flagCopy = 0;
    const char* error = readGlobDataFileHeader(in, false, out.cameraCount, start, out.timecodeFlag,
                                               flagCopy, &readFully);
    if (error != nullptr) {
        ::close(in);
        return out;
    }
    std::ostringstream errors;
    for (;;) {
        // New lists and a new timecode on each pass keep one frame's globs from showing up in the
        // next. The lists must have one entry per camera before the reader fills them.
        GlobLists lists;
        lists.resize(out.cameraCount);
        VtTimecode timecode;
        const int result = readGlobDataFrameNoLog(in, out.cameraCount, lists, true, out.timecodeFlag != 0,
                                                  false, timecode, 1, errors, &readFully);
        // Zero and negative results both end the loop; the value is kept because the test accepts
        // only 0 as the end of the recording.
        if (result <= 0) {
            out.endResult = result;
            break;
        }
        // Frames and timecodes grow together, so one index addresses both.
        out.frames.push_back(lists);
        out.timecodes.push_back(timecode);
    }
    ::close(in);
    return out;
}

// The truth file's records: per frame and camera the header numbers and the id numbers.
struct TruthRecord
{
    int frameNumber = 0;
    int cameraNumber = 0;
    std::vector<int> ids;
};

// A record is a pair of lines, a header and its ids. A camera without globs still needs its empty
// second line, or the pairing would slip; a last header with no line after it is dropped.
std::vector<TruthRecord> readTruth(const std::string& path)
{
    std::vector<TruthRecord> records;
    std::istringstream in(fileText(path));
    std::string header;
    std::string ids;
    while (std::getline(in, header) && std::getline(in, ids)) {
        TruthRecord r;
        std::istringstream(header) >> r.frameNumber >> r.cameraNumber;
        // "%3d" fields without separators: every id is below 1000 here.
        for (std::size_t at = 0; at + 3 <= ids.size(); at += 3) r.ids.push_back(std::stoi(ids.substr(at, 3)));
        records.push_back(r);
    }
    return records;
}

TEST(SampleCapture, GeneratorStillWritesTheShippedRecordingExactly)
{
    TempDir dir("sample_capture");
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(writeSampleCapture(shippedCaptureOptions(), dir.file("capture")), "");
    std::uintmax_t total = 0;
    for (const std::string& name : sampleCaptureFiles()) {
        const std::string shipped = fileText(kSampleDir + "/" + name);
        // Without this check, a file that is empty on both sides would count as equal.
        ASSERT_FALSE(shipped.empty()) << name << " is missing from " << kSampleDir;
        // Comparing inside EXPECT_TRUE keeps a failure down to the file name instead of printing
        // both contents, and the loop goes on to the other files.
        EXPECT_TRUE(fileText(dir.file("capture/" + name)) == shipped)
            << name << " differs: run make_sample_capture " << kSampleDir;
        total += shipped.size();
    }
    EXPECT_LT(total, 1024u * 1024u);
}

class SampleCaptureReadBack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        fillTestSystemServices();
        fillTestToolkitServices();
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    // Must stay declared before rig, which is built from options.rig; members are initialised in
    // declaration order.
    const SampleCaptureOptions options = shippedCaptureOptions();
    const SyntheticRig rig{options.rig};
};

// Compares projections rather than stored coefficients, on every seventh marker at its frame 0
// position. The floats must be equal exactly, so writing the calibration as a file and reading it
// back may not lose a bit that shows in a projection.
TEST_F(SampleCaptureReadBack, CalibrationReadsBackAsTheRigsCameras)
{
    VhCalibrationData data;
    data.read(samplePath(kSampleCalibrationFile).c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(data.cameraCount, rig.cameraCount());
    Dlt_t loaded;
    DltKeying keying;
    loaded.setFromCalibrationData(keying, data);
    for (int c = 0; c < rig.cameraCount(); ++c) {
        for (int m = 0; m < rig.markerCount(); m += 7) {
            const Point p = rig.markerPosition(m, 0);
            float x = 0, y = 0, rx = 0, ry = 0;
            loaded.projectPoint(VtPoint{p.x, p.y, p.z}, c, x, y);
            rig.calibration().projectPoint(VtPoint{p.x, p.y, p.z}, c, rx, ry);
            EXPECT_EQ(x, rx) << "camera " << c << " marker " << m;
            EXPECT_EQ(y, ry) << "camera " << c << " marker " << m;
        }
    }
}

// The glob data file and the truth describe the same globs: every labelled glob lies where
// its marker projects, every frame of the file has its truth records, and the recording has
// what an end-to-end run needs (markers seen by several cameras, a few spurious globs).
TEST_F(SampleCaptureReadBack, GlobFileAndTruthAgreeGlobByGlob)
{
    const ReadFrames read = readGlobFile(samplePath(kSampleGlobsFile));
    ASSERT_EQ(read.cameraCount, rig.cameraCount());
    EXPECT_EQ(read.timecodeFlag, 1);
    ASSERT_EQ(static_cast<int>(read.frames.size()), options.frameCount);
    EXPECT_EQ(read.endResult, 0);

    const std::vector<TruthRecord> truth = readTruth(samplePath(kSampleTruthFile));
    const int cameras = rig.cameraCount();
    ASSERT_EQ(static_cast<int>(truth.size()), options.frameCount * cameras);

    int spurious = 0;
    int labelled = 0;
    int markersInThreeCameras = 0;
    for (int f = 0; f < options.frameCount; ++f) {
        const VtTimecode& t = read.timecodes[f];
        // Turns the timecode into a frame count at 60 frames per second: 216000 frames an hour,
        // 3600 a minute. Frame 61 must read 10:00:01:01, which is 2160000 + 61. Another
        // timecodeRate would need other factors.
        EXPECT_EQ(t.hours * 216000 + t.minutes * 3600 + t.seconds * 60 + t.frames,
                  options.startHours * 216000 + f)
            << "frame " << f;
        std::vector<int> seenBy(rig.markerCount(), 0);
        for (int c = 0; c < cameras; ++c) {
            // Truth records run through the cameras within each frame: with 6 cameras, frame 2 and
            // camera 3 are at 2 * 6 + 3 = 15. The file counts frames and cameras from 1, hence the
            // + 1 in the checks below.
            const TruthRecord& record = truth[f * cameras + c];
            ASSERT_EQ(record.frameNumber, f + 1);
            ASSERT_EQ(record.cameraNumber, c + 1);
            const GlobList_t& list = read.frames[f][c];
            // Has to stop the test on a mismatch, since the loop below indexes ids by glob number.
            ASSERT_EQ(static_cast<int>(record.ids.size()), list.count) << "frame " << f << " camera " << c;
            for (int g = 0; g < list.count; ++g) {
                const int number = record.ids[g];
                ASSERT_GE(number, 0);
                ASSERT_LE(number, rig.markerCount());
                if (number == 0) {
                    ++spurious;
                    continue;
                }
                ++labelled;
                // Marker numbers start at 1 while the rig and this table count from 0.
                ++seenBy[number - 1];
                const Point p = rig.markerPosition(number - 1, f);
                float x = 0, y = 0;
                rig.calibration().projectPoint(VtPoint{p.x, p.y, p.z}, c, x, y);
                // 0.2 pixel noise and 1/128 pixel steps.
                EXPECT_LT(std::hypot(list.globs[g].x - x, list.globs[g].y - y), 1.5f)
                    << "frame " << f << " camera " << c << " glob " << g;
            }
        }
        // Adds up marker and frame pairs, not markers: 40 markers over 300 frames give at most
        // 12000.
        for (int n : seenBy) markersInThreeCameras += n >= 3 ? 1 : 0;
    }
    const int frames = options.frameCount;
    // Exact, because spurious globs are a fixed number per camera and frame: 300 * 6 * 2 = 3600.
    // Dropouts are random, so the two checks after it are lower limits: more than 64800 of 72000
    // possible labels, and more than 11880 of 12000 pairs. Multiplying before dividing keeps the
    // integer fractions from becoming 0.
    EXPECT_EQ(spurious, frames * cameras * options.rig.spuriousGlobs);
    EXPECT_GT(labelled, frames * cameras * rig.markerCount() * 9 / 10);
    EXPECT_GT(markersInThreeCameras, frames * rig.markerCount() * 99 / 100);
}

TEST_F(SampleCaptureReadBack, ParameterFilesReadBackWithTheRealReaders)
{
    // The tracker directory is the recording: the start-up finds the problem and reference
    // files there by PROBLEM_NAME.
    setenv("QUARN_MOKAR_DIR", kSampleDir.c_str(), 1);
    // The settings are global; starting from default ones keeps values left by an earlier test out
    // of the checks below.
    trackerSettings = TrackerSettings();
    VtStr calibrationPath;
    TrackingParameters tracking;
    VisibilityThresholds visibility;
    VtNullable<float> impulse;
    TrackerParamsSource source;
    source.rtparamsPath = samplePath(kSampleTrackerParamsFile).c_str();
    ::testing::internal::CaptureStderr();
    readMokarParamsFile(calibrationPath, nullptr, tracking, visibility, impulse, source);
    // Fetching the text also ends the capture. A reader that complains but carries on fails here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(calibrationPath.c_str(), kSampleCalibrationFile);
    EXPECT_FLOAT_EQ(trackerSettings.errorTolerance, options.calibrationError);
    EXPECT_GT(trackerSettings.errorTolerance, 0.0f);
    ASSERT_FALSE(trackerSettings.graphicModel.isNull());
    EXPECT_NE(std::string(trackerSettings.graphicModel.c_str()).find('/'), std::string::npos);
    EXPECT_STREQ(trackerSettings.problemName.c_str(), kSampleProblemName);

    const VtStr paramsPath = problemParamsFilePath(nullptr, trackerSettings.problemName);
    // equivalent() compares the files on disk, not the spelling of the paths, so a path written
    // differently passes and a missing file does not.
    EXPECT_TRUE(std::filesystem::equivalent(paramsPath.c_str(), samplePath(kSampleProblemParamsFile)));
    const CaptureProblems read = readCaptureProblemParams(paramsPath, trackerSettings.graphicModel);
    const VtDArray<Problem>& problems = read.problems;
    const int markerTotal = read.markerTotal;
    ASSERT_EQ(problems.count(), 1);
    EXPECT_EQ(problems[0].type, kProblemMarker);
    EXPECT_EQ(markerTotal, rig.markerCount());

    const VtStr referencePath = referenceFilePath(trackerSettings.problemName.c_str());
    EXPECT_TRUE(std::filesystem::equivalent(referencePath.c_str(), samplePath(kSampleReferenceFile)));
    static float table[1700][3];  // the run's table size
    loadReferenceMarkers(table, markerTotal, referencePath.c_str(), nullptr);
    // The reference markers are the rig's positions at frame 0, again compared exactly, so the
    // text form must keep full float precision.
    for (int m = 0; m < rig.markerCount(); ++m) {
        const Point p = rig.markerPosition(m, 0);
        EXPECT_EQ(table[m][0], p.x);
        EXPECT_EQ(table[m][1], p.y);
        EXPECT_EQ(table[m][2], p.z);
    }
    unsetenv("QUARN_MOKAR_DIR");
}

} // namespace
} // namespace test_support
