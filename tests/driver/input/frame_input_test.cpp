/*
 * Writes small glob files with known positions, reads them back through openGlobsFile and
 * readFrame, and checks the globs, rays, timecodes and error messages that result. The code under
 * test works on global state (runState, trackerCalibration, acquireHostTable, trackedMarkerCount),
 * so the fixture resets it before and after each test. A file has to be opened and a calibration
 * set before frames are read, and frames are read in order from 1. Cases that end the run are
 * checked in a forked child, whose exit leaves the test's own state as it was. Later tests cover
 * glob id files, raw data frames, stream files and the controller socket.
 */
#include "driver/input/frame_input.h"

#include "acquisition/acquire_hosts.h"
#include "acquisition/realtime_frame_input.h"
#include "calibration/temp_working_dir.h"
#include "capture/glob_data_file.h"
#include "capture/glob_id_binary_file.h"
#include "capture/stream_timing.h"
#include "driver/run/drift_globals.h"
#include "driver/run/run_state.h"
#include "math/lens_distortion.h"
#include "tests/support/plain_thread_pool.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

using test_support::fileText;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A glob X pixels right of and Y pixels above the centre (256, 256) gets the ray X * kXAxis + Y *
// kYAxis + kSight, scaled to length 1. One pixel right gives (0.002, 0, -1) before scaling.
constexpr Dlt_t::Float3 kXAxis{0.002f, 0.0f, 0.0f};
constexpr Dlt_t::Float3 kYAxis{0.0f, 0.002f, 0.0f};
constexpr Dlt_t::Float3 kSight{0.0f, 0.0f, -1.0f};

// cameraCount cameras with the same geometry and lens k1 (0: no distortion).
void setCalibration(int cameraCount, float k1)
{
    // Writes to the global calibration, which readFrame uses unless a test passes its own records.
    Dlt_t& calibration = trackerCalibration;
    calibration.cameraCount = cameraCount;
    calibration.lensDistortion.resize(cameraCount);
    calibration.xAxis.resize(cameraCount);
    calibration.yAxis.resize(cameraCount);
    calibration.lineOfSight.resize(cameraCount);
    for (int c = 0; c < cameraCount; ++c) {
        VtLensDistortion::setDefault(calibration.lensDistortion[c], k1);
        calibration.lensDistortion[c].sx = calibration.lensDistortion[c].sy = 256.0f;
        calibration.xAxis[c] = kXAxis;
        calibration.yAxis[c] = kYAxis;
        calibration.lineOfSight[c] = kSight;
    }
}

// Frame f (0-based) of camera c holds c + 1 globs at (256 + g + f, 256 + c).
GlobLists frameLists(int cameraCount, int f)
{
    GlobLists lists;
    lists.resize(cameraCount);
    for (int c = 0; c < cameraCount; ++c) {
        lists[c].count = c + 1;
        for (int g = 0; g <= c; ++g) {
            // Both coordinates are whole pixels that name their source: frame 1, camera 3, glob 3
            // lies at (256 + 3 + 1, 256 + 3) = (260, 259). A frame read twice or skipped shows up
            // in x.
            lists[c].globs[g] = Glob_t{256.0f + g + f, 256.0f + c, -1, 0.0f, {}};
        }
    }
    return lists;
}

VtTimecode timecodeOfFrame(int f)
{
    VtTimecode t;
    // Only the frame field varies, so neighbouring frames always differ in timecode and count as
    // one change each.
    t.hours = 10; t.minutes = 20; t.seconds = 30; t.frames = f;
    return t;
}

// A glob data file of frames 0 .. frames - 1, with header (timecode blocks when timed) or,
// headerless, of 4 cameras as the oldest files.
void writeGlobsFile(const std::string& path, int cameraCount, int frames, bool timed,
                    bool header = true)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // Without a header nothing in the file tells its format, so the reader has to be told through
    // the oldGlobFileFormat setting.
    if (header) writeGlobDataFileHeader(file, cameraCount, timed ? 1 : 0);
    for (int f = 0; f < frames; ++f) {
        writeGlobDataFrame(file, frameLists(cameraCount, f), cameraCount, true, timed,
                           timecodeOfFrame(f));
    }
    std::fclose(file);
}

// Resets the run's input state for each test, in a fresh working directory.
class FrameInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        reset();
    }
    void TearDown() override { reset(); }

    static void reset()
    {
        // A read-ahead may still be under way when a test ends, so it is dropped before the state
        // below is reset.
        runState().input.globsFilePrefetch.drop();
        runState().input.globsFilePrefetchOn = false;
        for (int h = 0; h < acquireHostTable.count; ++h) {
            // -1 marks a host without a descriptor. The others are closed before the record is
            // overwritten, since the number would be lost with it and the descriptor would leak.
            if (acquireHostTable.hosts[h].fd != -1) ::close(acquireHostTable.hosts[h].fd);
            acquireHostTable.hosts[h] = AcquisitionHost();
        }
        // Cleared only after the loop, which needs the old count to reach every host.
        acquireHostTable.count = 0;
        RunState& run = runState();
        run.settings = MokarSettings();
        run.cameraCount = 0;
        run.frameCounter = 0;
        run.stderrIsTerminal = false;
        FrameInputState& input = runState().input;
        input.globIdInput.close();
        input.timecodeStatistics = TimecodeStatistics();
        input.timecodeScanPosition = 0;
        input.globsFileCameraCount = 0;
        trackedMarkerCount = 0;
    }

    // Opens path as the run's globs file with cameraCount lists.
    GlobLists openInput(const std::string& path, bool oldFile = false)
    {
        // openGlobsFile takes no arguments but reads the path and the format from the settings, so
        // both are set first.
        runState().settings.globsFile = storedPath(path);
        runState().settings.oldGlobFileFormat = oldFile ? 1 : 0;
        const int cameras = openGlobsFile();
        runState().input.globsFileCameraCount = cameras;
        runState().cameraCount = cameras;
        // The calibration covers as many cameras as the file has, because a camera with globs but
        // no calibration ends the run. With k1 = 0 the positions come back as written.
        setCalibration(cameras, 0.0f);
        GlobLists lists;
        lists.resize(cameras);
        return lists;
    }
    // With the prefetch on, the next frame is read while the test looks at this one.
    static void setPrefetch(bool on) { runState().input.globsFilePrefetchOn = on; }
    // Before a death test forks: the frame read ahead is whole, for the child to take.
    static void finishPrefetch() { runState().input.globsFilePrefetch.finishRead(); }
    const char* storedPath(const std::string& path)
    {
        // Keeps a copy, because callers pass temporaries such as dir.file(...) that die at the end
        // of the statement. The returned pointer holds until the next call, which replaces the
        // copy.
        m_path = path;
        return m_path.c_str();
    }

    calibration_test::TempWorkingDir dir;
    RawDataInput raw;
    // Passed to readFrame by address: true starts the file over at its end, false ends the run
    // there.
    bool loop = false;
    std::string m_path;
};

// Also with the next frame read ahead while this one is looked at.
TEST_F(FrameInputTest, ReadsAGlobDataFileBackWithRaysAndTimecodes)
{
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read when due");
        reset();
        writeGlobsFile(dir.file("in.dat"), 3, 3, true);
        GlobLists lists = openInput(dir.file("in.dat"));
        setPrefetch(ahead);
        EXPECT_EQ(lists.count(), 3);
        for (int f = 0; f < 3; ++f) {
            readFrame(raw, lists, f + 1, nullptr, false, &loop, false);
            const GlobLists expected = frameLists(3, f);
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(lists[c].count, expected[c].count);
                for (int g = 0; g < lists[c].count; ++g) {
                    EXPECT_EQ(lists[c].globs[g].x, expected[c].globs[g].x);
                    EXPECT_EQ(lists[c].globs[g].y, expected[c].globs[g].y);
                    EXPECT_EQ(lists[c].globs[g].markerId, -1);
                    // The file was written from globs with rayError 0, so -1 shows that the ray
                    // step has set it.
                    EXPECT_EQ(lists[c].globs[g].rayError, -1.0f);
                }
            }
            EXPECT_EQ(runState().frameTimecode().frames, f);
            EXPECT_EQ(runState().frameTimecode().hours, 10);
        }
        // Frame 3's camera 0 glob lies at x = 258: two image x-axes beside the line of sight.
        const Point& ray = lists[0].globs[0].direction;
        // 2 * 0.002 = 0.004 sideways for a depth of 1, so the ray is (0.004, 0, -1) divided by the
        // square root of 1.000016.
        const float dx = 2 * kXAxis.x;
        const float length = std::sqrt(dx * dx + 1.0f);
        EXPECT_NEAR(ray.x, dx / length, 1e-6f);
        EXPECT_NEAR(ray.z, -1.0f / length, 1e-6f);
        EXPECT_EQ(runState().input.timecodeStatistics.counts.frames, 3);
        // Three frames give two changes, as the first timecode has nothing before it to differ
        // from.
        EXPECT_EQ(runState().input.timecodeStatistics.counts.timecodeChanges, 2);
        // With the prefetch on, a read for the frame after the last one is still waiting to be
        // taken; with it off there must be none.
        EXPECT_EQ(runState().input.globsFilePrefetch.pending(), ahead);
    }
}

TEST_F(FrameInputTest, RaysOfTheImageCentreAndOnePixelRight)
{
    setCalibration(1, 0.0f);
    GlobList_t list;
    list.count = 2;
    list.globs[0] = Glob_t{256.0f, 256.0f, -1, 0.0f, {}};
    // One pixel right of the centre, so X = 1 and Y = 0, and the expected ray is kXAxis + kSight
    // scaled to length 1.
    list.globs[1] = Glob_t{257.0f, 256.0f, -1, 0.0f, {}};
    correctAndRayCamera(list, trackerCalibration, 0, false);
    EXPECT_FLOAT_EQ(list.globs[0].direction.x, 0.0f);
    EXPECT_FLOAT_EQ(list.globs[0].direction.z, -1.0f);
    const float length = std::sqrt(kXAxis.x * kXAxis.x + 1.0f);
    EXPECT_FLOAT_EQ(list.globs[1].direction.x, kXAxis.x / length);
    EXPECT_FLOAT_EQ(list.globs[1].direction.y, 0.0f);
    EXPECT_FLOAT_EQ(list.globs[1].direction.z, -1.0f / length);
}

// Globs go through four at a time; each must still get the bits of the one-glob formulas
// below, whatever the count (tails of 1 to 3), lens and camera geometry. Marker ids and the
// slots past the count stay untouched.
TEST_F(FrameInputTest, EveryGlobGetsTheBitsOfTheOneGlobFormulas)
{
    // The reference for the comparison below. The order of the float operations is part of it:
    // regrouping a sum or a product can change the last bit, and the test compares bytes.
    auto oneGlob = [](Glob_t& glob, const Dlt_t& calibration, bool skipLens) {
        const VtLensDistortion& lens = calibration.lensDistortion[0];
        if (!skipLens) VtLensDistortion::distortFloat(glob.x, glob.y, lens);
        const Dlt_t::Float3 a = calibration.xAxis[0], b = calibration.yAxis[0];
        const Dlt_t::Float3 o = calibration.lineOfSight[0];
        const float X = glob.x - 256.0f;
        // Image y grows downwards while the camera's y axis points up, hence the opposite sign
        // from X.
        const float Y = 256.0f - glob.y;
        const float dx = X * a.x + Y * b.x + o.x;
        const float dy = X * a.y + Y * b.y + o.y;
        const float dz = X * a.z + Y * b.z + o.z;
        const float s = dx * dx + dy * dy + dz * dz;
        float r = 1.0f / std::sqrt(s);
        // One Newton step for 1 / sqrt(s). It hardly moves a value that is already good, but it
        // can change the last bits, so leaving it out would break the match.
        r = r * (3.0f - s * r * r) * 0.5f;
        glob.direction.set(dx * r, dy * r, dz * r);
        glob.rayError = -1.0f;
    };
    setCalibration(1, 0.0f);
    Dlt_t& calibration = trackerCalibration;
    // On the heap, as a list holds room for kCapacity globs whatever its count.
    auto list = std::make_unique<GlobList_t>();
    auto expected = std::make_unique<GlobList_t>();
    // Fixed seeds make a failing round come back the same on the next run.
    std::mt19937 random(38);
    // Reaches 20 pixels past each side of the 512-pixel image, so globs outside it are covered
    // too.
    std::uniform_real_distribution<float> pixel(-20.0f, 532.0f);
    std::uniform_real_distribution<float> axis(-0.003f, 0.003f);
    std::uniform_real_distribution<float> sight(-1.0f, 1.0f);
    // 0 to 9 give every remainder after zero, one and two groups of four. 13 is three groups and
    // one glob, 1699 is 424 groups and three, and the full capacity leaves no free slot behind the
    // last glob.
    const int counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 1699, GlobList_t::kCapacity};
    VtRandomSeed(38);
    for (int round = 0; round < 8; ++round) {
        VtLensDistortion& lens = calibration.lensDistortion[0];
        VtLensDistortion::setRandom(lens);
        if (round % 2 == 0) lens.sx = lens.sy = 512.0f;
        calibration.xAxis[0] = Dlt_t::Float3{axis(random), axis(random), axis(random)};
        calibration.yAxis[0] = Dlt_t::Float3{axis(random), axis(random), axis(random)};
        calibration.lineOfSight[0] = Dlt_t::Float3{sight(random), sight(random), sight(random)};
        for (const int count : counts) {
            for (const bool skipLens : {false, true}) {
                // Fills all slots, not just the first count, so that a write past the count
                // changes known data and the comparison catches it. The ids run from -1 to 5, and
                // the ray error of 5 and direction (1, 2, 3) mark a glob that was not processed.
                for (int g = 0; g < GlobList_t::kCapacity; ++g) {
                    list->globs[g] =
                        Glob_t{pixel(random), pixel(random), g % 7 - 1, 5.0f, {1, 2, 3}};
                }
                // Pixel corners and the image centre too.
                list->globs[0].x = list->globs[0].y = 256.0f;
                list->globs[1].x = 0.0f;
                list->count = count;
                // Copies raw bytes instead of assigning, so that any padding is equal too and
                // memcmp sees only real differences.
                std::memcpy(expected.get(), list.get(), sizeof(GlobList_t));
                for (int g = 0; g < count; ++g) oneGlob(expected->globs[g], calibration, skipLens);
                correctAndRayCamera(*list, calibration, 0, skipLens);
                ASSERT_EQ(std::memcmp(list.get(), expected.get(), sizeof(GlobList_t)), 0)
                    << "round " << round << " count " << count << " skipLens " << skipLens;
            }
        }
    }
}

TEST_F(FrameInputTest, CamerasCorrectedOnAPoolGetTheBitsOfOneThread)
{
    // Enough globs for the pool, in cameras of different sizes, one ignored and one empty.
    const int cameras = 9;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> pixel(0.0f, 512.0f);
    GlobLists written;
    written.resize(cameras);
    {
        std::FILE* file = std::fopen(dir.file("many.dat").c_str(), "wb");
        writeGlobDataFileHeader(file, cameras, 0);
        for (int f = 0; f < 2; ++f) {
            for (int c = 0; c < cameras; ++c) {
                // Sizes run from 150 for camera 0 to 926 for camera 8, with camera 4 empty: 4304
                // globs in each frame. The lists are refilled per frame, so afterwards they hold
                // frame 2, the one compared below.
                written[c].count = c == 4 ? 0 : 150 + 97 * c;
                for (int g = 0; g < written[c].count; ++g)
                    written[c].globs[g] = Glob_t{pixel(random), pixel(random), -1, 0.0f, {}};
            }
            writeGlobDataFrame(file, written, cameras, true, false, timecodeOfFrame(f));
        }
        std::fclose(file);
    }
    const int ignored[cameras] = {0, 0, 1, 0, 0, 0, 0, 0, 0};
    test_support::PlainThreadPool pool(3);
    std::vector<GlobLists> read(2);
    // Run 0 reads both frames without a pool and is the reference; run 1 reads the same file again
    // with the pool.
    for (int run = 0; run < 2; ++run) {
        reset();
        runState().settings.globsFile = storedPath(dir.file("many.dat"));
        ASSERT_EQ(openGlobsFile(), cameras);
        setCalibration(cameras, 0.2f);
        FrameInputRecords records{acquireHostTable, trackerCalibration, trackedMarkerCount};
        if (run == 1) records.pool = &pool;
        read[run].resize(cameras);
        readFrame(records, raw, read[run], 1, ignored, false, &loop, false);
        readFrame(records, raw, read[run], 2, ignored, false, &loop, false);
    }
    // Without this the test could pass with both runs on one thread, for instance if the frames
    // were too small to be split up.
    EXPECT_GT(pool.runs, 0) << "the frames went to the pool";
    for (int c = 0; c < cameras; ++c) {
        ASSERT_EQ(read[1][c].count, read[0][c].count) << "camera " << c;
        // Camera index 2 is the ignored one: it has globs in the file but comes back empty.
        EXPECT_EQ(read[0][c].count, c == 2 ? 0 : written[c].count) << "camera " << c;
        // Compares only the slots in use, as those past the count carry no result.
        EXPECT_EQ(std::memcmp(read[1][c].globs, read[0][c].globs,
                              sizeof(Glob_t) * static_cast<size_t>(read[0][c].count)),
                  0)
            << "camera " << c;
    }
}

TEST_F(FrameInputTest, LensCorrectionIsSkippedForOldFilesAndIgnoredCamerasAreEmptied)
{
    // Headerless: four cameras, no timecode blocks.
    writeGlobsFile(dir.file("old.dat"), 4, 2, false, false);
    // moved tells whether the lens correction is expected to shift the glob checked at the end.
    struct Case { const char* name; bool oldFile; bool skipRays; bool moved; };
    const Case cases[] = {
        {"corrected", false, false, true},
        {"-oldfile", true, false, false},
        {"rays skipped", false, true, false},
    };
    const int ignored[] = {0, 1, 0, 0};
    for (const Case& c : cases) {
        reset();
        runState().settings.globsFile = storedPath(dir.file("old.dat"));
        runState().settings.oldGlobFileFormat = 1;  // the file has no header
        const int cameras = openGlobsFile();
        // The setting does two jobs: opening needs it to accept a file without a header, and
        // readFrame later skips the lens correction because of it. Changing it in between tests
        // the second job on its own.
        runState().settings.oldGlobFileFormat = c.oldFile ? 1 : 0;
        setCalibration(cameras, 0.2f);
        GlobLists lists;
        lists.resize(cameras);
        // Frames can only be taken in order, so frame 1 is read first to reach frame 2.
        readFrame(raw, lists, 1, ignored, false, &loop, c.skipRays);
        readFrame(raw, lists, 2, ignored, false, &loop, c.skipRays);
        // Camera index 1 was written with two globs and is in the ignored list.
        EXPECT_EQ(lists[1].count, 0) << c.name;
        ASSERT_EQ(lists[3].count, 4) << c.name;
        // Frame 2, camera 3, glob 3 was written at (260, 259).
        EXPECT_EQ(lists[3].globs[3].x != 260.0f, c.moved) << c.name;
    }
}

TEST_F(FrameInputTest, TheRunsSnapshotWriterGetsTheFrameBeforeCorrectionWhenRequested)
{
    writeGlobsFile(dir.file("old.dat"), 4, 2, false, false);
    runState().settings.globsFile = storedPath(dir.file("old.dat"));
    runState().settings.oldGlobFileFormat = 1;  // the file has no header
    const int cameras = openGlobsFile();
    // Back to the new format once the file is open, or the lens correction would be skipped and
    // the order of snapshot and correction could not be seen.
    runState().settings.oldGlobFileFormat = 0;
    setCalibration(cameras, 0.2f);
    int calls = 0;
    int writtenFrame = 0;
    float writtenX = 0.0f;
    auto writer = [&](const GlobLists& lists, int frameNumber) {
        ++calls;
        // Keeps the position as it is at the moment of the call, since the lists are changed after
        // the writer returns.
        writtenFrame = frameNumber;
        writtenX = lists[3].globs[3].x;
    };
    FrameInputRecords records{acquireHostTable, trackerCalibration, trackedMarkerCount};
    records.rawSnapshot = writer;
    GlobLists lists;
    lists.resize(cameras);
    readFrame(records, raw, lists, 1, nullptr, false, &loop, false);
    EXPECT_EQ(calls, 0) << "no snapshot requested";
    // The argument after the ignored cameras asks for the snapshot: false for frame 1, true here.
    readFrame(records, raw, lists, 2, nullptr, true, &loop, false);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(writtenFrame, 2);
    // Frame 2, camera 3, glob 3 was written at (260, 259); the lists are corrected afterwards.
    EXPECT_EQ(writtenX, 260.0f);
    EXPECT_NE(lists[3].globs[3].x, 260.0f);
}

// A camera with globs but without a calibration ends the run naming it.
TEST_F(FrameInputTest, ACameraWithoutCalibrationEndsTheRun)
{
    writeGlobsFile(dir.file("in.dat"), 3, 1, false);
    GlobLists lists = openInput(dir.file("in.dat"));
    // Lowers only the count and leaves the arrays at three entries, so it is the count that
    // decides. Camera index 1 is then the first without a calibration, and the message calls it
    // camera 2, counting from 1.
    trackerCalibration.cameraCount = 1;
    EXPECT_EXIT(readFrame(raw, lists, 1, nullptr, false, &loop, false),
                testing::ExitedWithCode(1), "Terminate: message=No calibration for camera 2\\.");
}

// Also with the next frame read ahead.
TEST_F(FrameInputTest, TheEndOfTheFileEndsTheRunOrLoops)
{
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read when due");
        reset();
        loop = false;
        writeGlobsFile(dir.file("in.dat"), 2, 1, false);
        GlobLists lists = openInput(dir.file("in.dat"));
        setPrefetch(ahead);
        readFrame(raw, lists, 1, nullptr, false, &loop, true);
        // A fork copies only the calling thread, so a read still under way in another thread would
        // never finish in the child.
        finishPrefetch();
        EXPECT_EXIT(
            {
                runState().stderrIsTerminal = true;
                readFrame(raw, lists, 2, nullptr, false, &loop, true);
            },
            testing::ExitedWithCode(0), "No more data\nSaved buffer info to buffer_info.dat");
        // The child wrote the file, but both processes share the working directory, so it can be
        // checked here.
        EXPECT_TRUE(dir.exists("buffer_info.dat"));
        EXPECT_EQ(fileText(dir.file("buffer_info.dat")), "");

        loop = true;
        // The file has a single frame, so frame 2 of the run is its first frame again, with two
        // globs in camera index 1.
        readFrame(raw, lists, 2, nullptr, false, &loop, true);
        EXPECT_EQ(lists[1].count, 2);

        // A new file of three cameras takes the name; the open file stays whole.
        writeGlobsFile(dir.file("in3.dat"), 3, 1, false);
        // The change is noticed only when the loop next starts the file over, which is what
        // reading frame 3 makes it do.
        ASSERT_EQ(std::rename(dir.file("in3.dat").c_str(), dir.file("in.dat").c_str()), 0);
        finishPrefetch();
        EXPECT_EXIT(readFrame(raw, lists, 3, nullptr, false, &loop, true),
                    testing::ExitedWithCode(1),
                    "Terminate: message=Camera count changed in globs file.");
    }
    loop = false;
}

// Cuts the file at path to its first size - cut bytes.
void cutFile(const std::string& path, long cut)
{
    // The text is read before the file is opened for writing, which empties it. cut must not
    // exceed the file's size, as the unsigned difference would wrap round.
    const std::string text = fileText(path);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size() - static_cast<size_t>(cut), file);
    std::fclose(file);
}

TEST_F(FrameInputTest, AGlobsFileCutInsideAFrameEndsTheRunNamingItAndTheFrame)
{
    // Frames of three cameras with 1, 2 and 3 globs take 30 bytes (35 with a timecode block)
    // after a 2-byte header (9 when timed): cutting 5 bytes leaves frame 3 without the end of
    // its last camera's records, cutting 29 leaves one byte of it, and in the timed file
    // cutting 32 leaves 3 bytes of its timecode block.
    struct Case
    {
        const char* name;
        bool timed;
        long cut;
        bool loop;
        bool ahead;  // the next frame read while this one is looked at
    };
    const Case cases[] = {
        {"records cut", false, 5, false, false},
        {"first count cut", false, 29, false, false},
        {"timecode block cut", true, 32, false, false},
        {"records cut with -loop", false, 5, true, false},
        {"records cut, read ahead", false, 5, false, true},
        {"first count cut, read ahead", false, 29, false, true},
        {"timecode block cut, read ahead", true, 32, false, true},
        {"records cut with -loop, read ahead", false, 5, true, true},
    };
    for (const Case& c : cases) {
        reset();
        const std::string path = dir.file("cut.dat");
        // A count takes 2 bytes and a glob 4, so an untimed frame is 3 * 2 + 6 * 4 = 30 bytes and
        // the whole file 2 + 90 = 92. Cutting 29 leaves 63, one byte past the end of frame 2.
        writeGlobsFile(path, 3, 3, c.timed);
        cutFile(path, c.cut);
        GlobLists lists = openInput(path);
        setPrefetch(c.ahead);
        loop = c.loop;
        readFrame(raw, lists, 1, nullptr, false, &loop, true);
        // The first two frames are whole and must read normally, also when the read-ahead has
        // already run into the cut.
        readFrame(raw, lists, 2, nullptr, false, &loop, true);
        EXPECT_EQ(lists[2].count, 3) << c.name;
        finishPrefetch();
        // A cut frame is an error even with looping on: only an end between two frames starts the
        // file over.
        EXPECT_EXIT(readFrame(raw, lists, 3, nullptr, false, &loop, true),
                    testing::ExitedWithCode(1),
                    "Terminate: message=Glob data file " + path + " ends inside frame 3\\.")
            << c.name;
    }
    loop = false;
}

TEST_F(FrameInputTest, GlobsFileHeaderAndReadErrorsNameTheFile)
{
    const std::string path = dir.file("bad.dat");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A single zero byte is no valid header, so opening already fails, before any frame is read.
    std::fputc(0, file);
    std::fclose(file);
    runState().settings.globsFile = storedPath(path);
    EXPECT_EXIT(openGlobsFile(), testing::ExitedWithCode(1),
                "Terminate: message=" + path + ": Invalid header in glob data file\n");

    // A bad timecode block: frame 2 begins with 'x'.
    writeGlobsFile(path, 1, 2, true);
    std::string text = fileText(path);
    // Frame 2 starts after the 9-byte header and frame 1, which is a 5-byte timecode block, a
    // 2-byte count and one 4-byte glob. That makes byte 20, the first of its timecode block.
    text[9 + 5 + 2 + 4] = 'x';
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read when due");
        GlobLists lists = openInput(path);
        setPrefetch(ahead);
        // Frame 1 is intact, so the bad block must be reported only when frame 2 is asked for,
        // even if it was read ahead.
        readFrame(raw, lists, 1, nullptr, false, &loop, true);
        finishPrefetch();
        EXPECT_EXIT(readFrame(raw, lists, 2, nullptr, false, &loop, true),
                    testing::ExitedWithCode(1),
                    "timecode buf\\[0\\] was 'x', instead of 't'\nTerminate: message=Error "
                    "reading timecode for frame 2 of glob data file " + path + "\\.");
        reset();
    }

    // A descriptor that cannot be read: the globs file is a directory.
    reset();
    // Linux lets a directory be opened for reading and fails only on the read itself, which gives
    // a read error without a broken disk.
    runState().settings.globsFile = storedPath(dir.file("."));
    // In the old format no header is read on opening, so the failure is left for the first
    // readFrame.
    runState().settings.oldGlobFileFormat = 1;
    const int cameras = openGlobsFile();
    GlobLists four;
    four.resize(cameras);
    EXPECT_EXIT(readFrame(raw, four, 1, nullptr, false, &loop, true), testing::ExitedWithCode(1),
                "Terminate: message=Error reading glob data file '" + dir.file(".") +
                    "': Is a directory");
}

TEST_F(FrameInputTest, AMissingGlobsFileIsASystemError)
{
    runState().settings.globsFile = "missing.dat";
    EXPECT_EXIT(openGlobsFile(), testing::ExitedWithCode(1),
                "Terminate: message=Error opening 'missing.dat': No such file or directory");
}

// --- Glob id file --------------------------------------------------------------------

struct Record
{
    // Frames and cameras count from 1. An id is the marker index plus one, and 0 stands for an
    // unidentified glob.
    int frame;
    int camera;
    std::initializer_list<int> ids;
};

// Returns the path so that a call can stand directly inside open().
std::string writeGlobIdFile(const std::string& path, std::initializer_list<Record> records)
{
    std::FILE* file = createGlobIdFile(path.c_str());
    for (const Record& r : records) {
        unsigned char head[kGlobIdRecordHeadSize];
        packGlobIdRecordHead(head, r.frame, r.camera, static_cast<int>(r.ids.size()));
        std::fwrite(head, 1, sizeof head, file);
        for (int id : r.ids) {
            // Ids are stored in two bytes, the high one first: 9 becomes 0, 9 and 258 becomes 1,
            // 2.
            const unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8),
                                            static_cast<unsigned char>(id)};
            std::fwrite(bytes, 1, 2, file);
        }
    }
    std::fclose(file);
    return path;
}

// Cameras with the given glob counts, every glob unidentified.
GlobLists countsLists(std::initializer_list<int> counts)
{
    GlobLists lists;
    lists.resize(static_cast<int>(counts.size()));
    int c = 0;
    for (int n : counts) {
        lists[c].count = n;
        // Only the ids are set, as labelling does not depend on where a glob lies.
        for (int g = 0; g < n; ++g) lists[c].globs[g].markerId = -1;
        ++c;
    }
    return lists;
}

TEST_F(FrameInputTest, GlobIdRecordsLabelTheirFramesAndCameras)
{
    GlobIdInput& input = runState().input.globIdInput;
    const std::string path = writeGlobIdFile(
        dir.file("ids.gid"), {{1, 3, {0, 5}}, {2, 1, {9}}, {2, 2, {2}}});
    // open returns nullptr on success and an error text otherwise.
    ASSERT_EQ(input.open(path.c_str()), nullptr);

    // Frame 1: cameras 1 and 2 have globs but the record is for camera 3.
    GlobLists lists = countsLists({1, 1, 2});
    CaptureStderr();
    // The last argument is the marker count, so the highest id allowed is 8, for marker 7.
    input.applyToFrame(lists, 1, 8);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(lists[0].globs[0].markerId, -1);
    EXPECT_EQ(lists[1].globs[0].markerId, -1);
    EXPECT_EQ(lists[2].globs[0].markerId, -1);  // id 0: unidentified
    EXPECT_EQ(lists[2].globs[1].markerId, 4);   // id 5: marker 4

    // Frame 2: id 9 is above the 8 markers; one message per file.
    lists = countsLists({1, 1, 0});
    CaptureStderr();
    input.applyToFrame(lists, 2, 8);
    EXPECT_NE(GetCapturedStderr().find("Glob id 9 above the marker count 8"), std::string::npos);
    EXPECT_EQ(lists[0].globs[0].markerId, -1);
    EXPECT_EQ(lists[1].globs[0].markerId, 1);

    // After the last record every later frame keeps its ids, without an error.
    lists = countsLists({1, 1, 1});
    // An id other than -1 shows that the frame is left alone rather than reset to unidentified.
    lists[0].globs[0].markerId = 7;
    input.applyToFrame(lists, 3, 8);
    EXPECT_EQ(lists[0].globs[0].markerId, 7);
    // Running out of records also closes the file, which is why later frames pass without an
    // error.
    EXPECT_EQ(input.file, nullptr);
}

TEST_F(FrameInputTest, GlobIdRecordsThatDoNotMatchEndTheRun)
{
    // All cases are applied to frame 4. They fail because the camera has no globs, because record
    // 3 lies before the frame, and because two ids meet one glob.
    struct Case { const char* name; Record record; std::initializer_list<int> counts; const char* message; };
    const Case cases[] = {
        {"empty camera", {4, 1, {1}}, {0, 1}, "Invalid camera in glob id file for frame 4"},
        {"earlier frame", {3, 1, {1}}, {1}, "Invalid frame id (3) in glob id file for frame 4"},
        {"glob count", {4, 1, {1, 2}}, {1}, "Invalid glob count in glob id file for frame 4 camera 1"},
    };
    for (const Case& c : cases) {
        GlobIdInput& input = runState().input.globIdInput;
        ASSERT_EQ(input.open(writeGlobIdFile(dir.file("bad.gid"), {c.record}).c_str()), nullptr);
        GlobLists lists = countsLists(c.counts);
        // Matched as a plain substring: in a regular expression the brackets of "(3)" would form a
        // group and not match the text.
        EXPECT_EXIT(input.applyToFrame(lists, 4, 8), testing::ExitedWithCode(1),
                    testing::HasSubstr(std::string("Terminate: message=") + c.message))
            << c.name;
    }
}

// --- Small readers --------------------------------------------------------------------

TEST_F(FrameInputTest, GlobLimitLineNamesTheCameraNumberAndFrame)
{
    std::ostringstream out;
    ReadRTGlobListsErrorLog log(out, 57);
    // Called through the abstract type, which checks that the override is really the one reached.
    // Camera index 2 is printed as camera 3.
    AbstractReadRTGlobListsErrorLog& base = log;
    base.globLimitExceeded(1800, 1700, 2);
    EXPECT_EQ(out.str(), "Glob limit exceeded (1800>1700) in camera 3 on frame 57\n");
}

TEST_F(FrameInputTest, TimecodeStatisticsCountFramesAndChanges)
{
    TimecodeStatistics statistics;
    FrameTimecode t;
    t.hours = 10; t.minutes = 20; t.seconds = 30; t.frames = 15;
    // The timecodes 15, 15, 16 give one change: neither the first update nor a repeated value
    // counts.
    statistics.update(t);
    statistics.update(t);
    EXPECT_EQ(statistics.counts.frames, 2);
    EXPECT_EQ(statistics.counts.timecodeChanges, 0);
    EXPECT_FALSE(statistics.counts.timecodeChanged);
    t.frames = 16;
    statistics.update(t);
    EXPECT_EQ(statistics.counts.timecodeChanges, 1);
    EXPECT_TRUE(statistics.counts.timecodeChanged);
}

TEST_F(FrameInputTest, RawDataFramesCarryOnlyWritableTimecodes)
{
    setCalibration(2, 0.2f);
    GlobLists lists = frameLists(2, 0);
    struct Case { const char* name; int hours; int frames; bool timecode; };
    // Hours of -1 mean that there is no timecode, and a frame number of 157 cannot be written, so
    // both leave the frame without one while its globs stay the same.
    const Case cases[] = {{"valid", 1, 12, true}, {"none", -1, 0, false}, {"frames 157", 1, 157, false}};
    for (const Case& c : cases) {
        FrameTimecode& t = runState().frameTimecode();
        t.hours = c.hours;
        t.frames = c.frames;
        VhRDFrame frame;
        // With false as the last argument the positions are passed on as they are, although the
        // lens has k1 = 0.2.
        makeRawDataFrame(frame, lists, 9, false);
        EXPECT_EQ(frame.frameNumber, 9) << c.name;
        EXPECT_EQ(!frame.noTimecode, c.timecode) << c.name;
        ASSERT_EQ(frame.cameras.count(), 2);
        EXPECT_EQ(frame.cameras[1]->id, 2);
        ASSERT_EQ(frame.cameras[1]->globs.count(), 2);
        EXPECT_EQ(frame.cameras[1]->globs[1], (VhRDGlob{1, 257.0f, 257.0f})) << c.name;
    }
    // Undoing the lens correction gives back the position before distortFloat.
    GlobLists corrected = frameLists(1, 5);
    float x = corrected[0].globs[0].x, y = corrected[0].globs[0].y;
    VtLensDistortion::distortFloat(x, y, trackerCalibration.lensDistortion[0]);
    corrected[0].globs[0].x = x;
    corrected[0].globs[0].y = y;
    VhRDFrame frame;
    makeRawDataFrame(frame, corrected, 1, true);
    // The inverse is good to about a thousandth of a pixel, not to the bit, hence the tolerance.
    EXPECT_NEAR(frame.cameras[0]->globs[0].x, 261.0f, 1e-3f);
    EXPECT_NEAR(frame.cameras[0]->globs[0].y, 256.0f, 1e-3f);
}

TEST_F(FrameInputTest, ASpentStreamFileEndsTheRunNormally)
{
    {
        // The inner block closes the writer before the file is read. It holds only the stream
        // descriptors, so the first frame asked for is already past the end.
        StreamTimingWriter writer;
        ASSERT_TRUE(writer.open(dir.file("stream.dat").c_str(), defaultStreamDescriptors()));
    }
    EXPECT_EXIT(
        {
            runState().streamReader.open(dir.file("stream.dat").c_str(), VtDefaultStatus);
            StreamTime out;
            readStreamFrame(StreamTime(), out);
        },
        testing::ExitedWithCode(0), "No more stream data.");
}

TEST_F(FrameInputTest, AClosedControllerEndsTheRunNormally)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The byte waits in the socket after its sender has closed, so the first read still gets 'A'.
    // The second reads 0 bytes, the mark of a closed peer, and the run ends with code 0.
    ASSERT_EQ(::write(pair[1], "A", 1), 1);
    ::close(pair[1]);
    EXPECT_EQ(readControllerByte(pair[0]), 'A');
    EXPECT_EXIT(readControllerByte(pair[0]), testing::ExitedWithCode(0), "0 bytes read from socket");
    ::close(pair[0]);
}

} // namespace
