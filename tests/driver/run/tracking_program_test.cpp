// The built mokar on a generated capture: the output map against the capture's truth, the
// thread count's independence, the terminal's run statistics, the frame options and the
// ends of a run by a signal.

#include "calibration/calibration_file.h"
#include "tests/support/program_run.h"
#include "tests/support/sample_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace test_support {
namespace {

constexpr int kSettlingFrames = 20;

// Frame number and camera number of a block of a glob id map, and its ids in glob order.
using MapKey = std::pair<int, int>;
using GlobIdMap = std::map<MapKey, std::vector<int>>;

GlobIdMap parseGlobIdMap(const std::string& text)
{
    GlobIdMap map;
    std::istringstream in(text);
    std::string header;
    std::string ids;
    while (std::getline(in, header) && std::getline(in, ids)) {
        std::istringstream h(header);
        MapKey key;
        h >> key.first >> key.second;
        std::istringstream line(ids);
        std::vector<int>& values = map[key];
        for (int id; line >> id;) values.push_back(id);
    }
    return map;
}

// How a run's map compares with the truth, over the frames after the settling frames.
struct TrackingFigures
{
    long trueGlobs = 0;
    long spuriousGlobs = 0;
    long misses = 0;           // a true glob left unlabelled
    long wrongLabels = 0;      // a true glob with another marker's label
    long labelledSpurious = 0; // a spurious glob with a label
    long switches = 0;         // a true marker's majority label changed between frames
    bool layoutMatches = true; // same blocks and glob counts as the truth
};

TrackingFigures compareWithTruth(const GlobIdMap& output, const GlobIdMap& truth)
{
    TrackingFigures f;
    std::map<int, int> lastLabel;  // true marker -> its majority label in its last frame
    int frame = -1;
    std::map<int, std::map<int, int>> votes;  // this frame: true marker -> label -> globs
    auto closeFrame = [&]() {
        for (const auto& [marker, labels] : votes) {
            int best = 0;
            int bestCount = 0;
            for (const auto& [label, count] : labels) {
                if (count > bestCount) {
                    best = label;
                    bestCount = count;
                }
            }
            if (best == 0) continue;
            auto last = lastLabel.find(marker);
            if (last != lastLabel.end() && last->second != best) ++f.switches;
            lastLabel[marker] = best;
        }
        votes.clear();
    };
    for (const auto& [key, trueIds] : truth) {
        const auto found = output.find(key);
        if (found == output.end() || found->second.size() != trueIds.size()) {
            f.layoutMatches = false;
            continue;
        }
        if (key.first <= kSettlingFrames) continue;
        if (key.first != frame) {
            closeFrame();
            frame = key.first;
        }
        for (size_t i = 0; i < trueIds.size(); ++i) {
            const int t = trueIds[i];
            const int o = found->second[i];
            if (t == 0) {
                ++f.spuriousGlobs;
                if (o != 0) ++f.labelledSpurious;
                continue;
            }
            ++f.trueGlobs;
            if (o == 0) ++f.misses;
            else if (o != t) ++f.wrongLabels;
            if (o != 0) ++votes[t][o];
        }
    }
    closeFrame();
    return f;
}

double percent(long part, long whole)
{
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

class TrackingProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_capture = new TempDir("mokar_capture");
        ASSERT_EQ(writeSampleCapture(shippedCaptureOptions(), s_capture->file("base")), "");
    }
    static void TearDownTestSuite()
    {
        delete s_capture;
        s_capture = nullptr;
    }

    // A fresh copy of the capture for one run (the run writes stats.dat and its results).
    std::string freshCopy()
    {
        const std::string directory = s_capture->file("run" + std::to_string(s_runs++));
        std::filesystem::copy(s_capture->file("base"), directory,
                              std::filesystem::copy_options::recursive);
        return directory;
    }

    ProgramResult run(const std::string& directory, std::vector<std::string> arguments,
                      bool terminal = false, const std::string& threads = "4",
                      const std::string& signalAfter = "", int signal = SIGTERM)
    {
        ProgramOptions options;
        options.directory = directory;
        options.environment = {"QUARN_MOKAR_DIR=" + directory, "QUARN_MOKAR_THREADS=" + threads};
        options.terminal = terminal;
        options.signalAfter = signalAfter;
        options.signal = signal;
        arguments.push_back(kSampleGlobsFile);
        return runProgram(MOKAR_PROGRAM, arguments, options);
    }

    static TempDir* s_capture;
    static int s_runs;
};

TempDir* TrackingProgramTest::s_capture = nullptr;
int TrackingProgramTest::s_runs = 0;

TEST_F(TrackingProgramTest, TracksTheCaptureWithoutIdentitySwitchesAtAnyThreadCount)
{
    std::string maps[2];
    const char* threadCounts[2] = {"1", "4"};
    for (int i = 0; i < 2; ++i) {
        const std::string directory = freshCopy();
        const ProgramResult r =
            run(directory, {"-nodrift", "-output_map", "out.gid"}, false, threadCounts[i]);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("Terminate: message="), std::string::npos) << r.output;
        maps[i] = fileText(directory + "/out.gid");
    }
    ASSERT_FALSE(maps[0].empty());
    EXPECT_TRUE(maps[0] == maps[1]) << "the output map depends on the thread count";

    const GlobIdMap truth = parseGlobIdMap(fileText(s_capture->file("base") + "/" +
                                                    kSampleTruthFile));
    const TrackingFigures f = compareWithTruth(parseGlobIdMap(maps[0]), truth);
    EXPECT_TRUE(f.layoutMatches);
    std::printf("After %d settling frames: %ld true globs, %ld spurious globs\n", kSettlingFrames,
                f.trueGlobs, f.spuriousGlobs);
    std::printf("  misses %ld (%.2f %%), wrong labels %ld (%.2f %%), labelled spurious %ld "
                "(%.2f %%), identity switches %ld\n",
                f.misses, percent(f.misses, f.trueGlobs), f.wrongLabels,
                percent(f.wrongLabels, f.trueGlobs), f.labelledSpurious,
                percent(f.labelledSpurious, f.spuriousGlobs), f.switches);
    EXPECT_GT(f.trueGlobs, 0);
    EXPECT_EQ(f.switches, 0);
}

// Every line of text, in order.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(TrackingProgramTest, OnATerminalTheRunPrintsThreadsStageTimingsAndStatistics)
{
    const ProgramResult r = run(freshCopy(), {"-nodrift", "-output_map", "out.gid"}, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.find("Terminate: message="), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("mokar: Using 4 threads.\n"), std::string::npos) << r.output;
    const size_t stats = r.output.find("Timing stats starting frame 120\n");
    ASSERT_NE(stats, std::string::npos) << r.output;

    // The first block of stage lines, "tracking" to "extra".
    const std::vector<std::string> after = lines(r.output.substr(stats));
    std::vector<std::string> stages;
    for (const std::string& line : after) {
        const size_t at = line.find(" time=");
        if (at == std::string::npos || line.back() != '%') {
            if (!stages.empty()) break;
            continue;
        }
        stages.push_back(line.substr(0, at));
    }
    ASSERT_EQ(stages.size(), 16u) << r.output;
    EXPECT_EQ(stages.front(), "tracking");
    EXPECT_EQ(stages.back(), "extra");

    const size_t processed = r.output.find("300 frames processed for 6 cameras.\n");
    ASSERT_NE(processed, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Exiting", processed), std::string::npos);
}

// The share of camera cameraNumber's true globs labelled with their marker, over the frames
// first .. last of the output map.
double cameraLabelledShare(const GlobIdMap& output, const GlobIdMap& truth, int cameraNumber,
                           int first, int last)
{
    long trueGlobs = 0;
    long correct = 0;
    for (const auto& [key, trueIds] : truth) {
        if (key.second != cameraNumber || key.first < first || key.first > last) continue;
        const auto found = output.find(key);
        for (size_t i = 0; i < trueIds.size(); ++i) {
            if (trueIds[i] == 0) continue;
            ++trueGlobs;
            if (found != output.end() && i < found->second.size() && found->second[i] == trueIds[i])
                ++correct;
        }
    }
    return trueGlobs > 0 ? static_cast<double>(correct) / static_cast<double>(trueGlobs) : 0.0;
}

// A calibration keyed by frame is installed frame by frame: camera 1 keyed with camera 2's
// DLT up to frame 150 and with its own from frame 151 labels almost none of its globs before
// the change and almost all of them once its own key is in force.
TEST_F(TrackingProgramTest, AKeyedCalibrationTakesEachKeyFromItsFrameOn)
{
    const std::string directory = freshCopy();
    const std::string path = directory + "/" + kSampleCalibrationFile;
    VtDefaultStatus.clear();
    VhCalibrationData data;
    data.read(VtStr(path.c_str()));
    ASSERT_TRUE(VtDefaultStatus.first() == nullptr || !VtDefaultStatus.first()->isError());
    float otherCamera[11];
    float own[11];
    for (int j = 0; j < 11; ++j) {
        otherCamera[j] = data.dlt[j][1];
        own[j] = data.dlt[j][0];
    }
    data.frames[0].append(1, otherCamera);
    data.frames[0].append(151, own);
    ASSERT_TRUE(data.write(VtStr(path.c_str())));

    const ProgramResult r = run(directory, {"-nodrift", "-output_map", "out.gid"});
    EXPECT_EQ(r.status, 0) << r.output;
    const GlobIdMap output = parseGlobIdMap(fileText(directory + "/out.gid"));
    const GlobIdMap truth = parseGlobIdMap(fileText(directory + "/" + kSampleTruthFile));
    EXPECT_LT(cameraLabelledShare(output, truth, 1, kSettlingFrames + 1, 150), 0.2);
    EXPECT_GT(cameraLabelledShare(output, truth, 1, 151 + kSettlingFrames, 300), 0.9);
}

// With a tracking skip the statistics count every input frame the run went through, the
// skipped ones included.
TEST_F(TrackingProgramTest, TheRunStatisticsCountTheFramesATrackingSkipPassesOver)
{
    const ProgramResult r = run(freshCopy(), {"-nodrift", "-tskip", "1"}, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("300 frames processed for 6 cameras.\n"), std::string::npos)
        << r.output;
}

// Frame blocks of a glob id map: the number of frames it holds.
int mappedFrames(const std::string& text)
{
    std::map<int, int> frames;
    for (const auto& [key, ids] : parseGlobIdMap(text)) ++frames[key.first];
    return static_cast<int>(frames.size());
}

TEST_F(TrackingProgramTest, FrameOptionsBoundAndSpaceTheTrackedFrames)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        int mappedFrames;
    };
    const Case cases[] = {
        {"-exit 5 ends after five frames", {"-exit", "5"}, 5},
        {"-n reads everything and ignores -exit", {"-n", "-exit", "5"}, 300},
        {"-tskip 1 maps every frame read", {"-tskip", "1"}, 300},
    };
    for (const Case& c : cases) {
        const std::string directory = freshCopy();
        std::vector<std::string> arguments = {"-nodrift", "-output_map", "out.gid"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProgramResult r = run(directory, arguments);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.output;
        EXPECT_EQ(mappedFrames(fileText(directory + "/out.gid")), c.mappedFrames) << c.name;
    }
}

TEST_F(TrackingProgramTest, ReversedIdsNumberTheLossLinesDownwardsByTheSkip)
{
    const std::string directory = freshCopy();
    const ProgramResult r = run(directory, {"-nodrift", "-tskip", "1", "-reverse_ids",
                                            "-start_id", "1000", "-vismap", "loss.txt"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<int> numbers;
    for (const std::string& line : lines(fileText(directory + "/loss.txt"))) {
        int n = 0;
        if (std::sscanf(line.c_str(), "%d", &n) == 1) numbers.push_back(n);
    }
    // Lines are written for tracked frames that lose markers: every second frame counter k of
    // 300 frames (0 .. 149) gives 1000 - 2 k.
    ASSERT_FALSE(numbers.empty());
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ((1000 - numbers[i]) % 2, 0) << "line " << i;
        EXPECT_GE(numbers[i], 1000 - 2 * 149) << "line " << i;
        if (i > 0) {
            EXPECT_LT(numbers[i], numbers[i - 1]) << "line " << i;
        }
    }
}

// Rewrites a file of the directory through edit.
void rewriteFile(const std::string& directory, const std::string& name,
                 const std::function<void(std::string&)>& edit)
{
    const std::string path = directory + "/" + name;
    std::string bytes = fileText(path);
    edit(bytes);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

TEST_F(TrackingProgramTest, AGlobsFileCutInsideItsLastFrameEndsTheRunAfterTheFramesBefore)
{
    const std::string whole = freshCopy();
    ASSERT_EQ(run(whole, {"-nodrift", "-output_map", "out.gid"}).status, 0);
    GlobIdMap expected = parseGlobIdMap(fileText(whole + "/out.gid"));
    ASSERT_EQ(mappedFrames(fileText(whole + "/out.gid")), 300);
    for (auto it = expected.begin(); it != expected.end();) {
        it = it->first.first == 300 ? expected.erase(it) : std::next(it);
    }

    // With -loop as well: the file does not end at a frame's border, so it does not start again.
    for (const bool loop : {false, true}) {
        const std::string cut = freshCopy();
        rewriteFile(cut, kSampleGlobsFile,
                    [](std::string& bytes) { bytes.resize(bytes.size() - 3); });
        std::vector<std::string> arguments{"-nodrift", "-output_map", "out.gid"};
        if (loop) arguments.push_back("-loop");
        const ProgramResult r = run(cut, arguments);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("Terminate: message=Glob data file capture.glb ends inside frame "
                                "300.\n"),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(parseGlobIdMap(fileText(cut + "/out.gid")) == expected)
            << "the frames before the cut are not tracked as in the whole file, loop " << loop;
    }
}

// With -loop the file starts again after its last frame: frames 301 .. 450 of the run hold the
// globs of the file's frames 1 .. 150, and -exit ends the run normally after frame 450.
TEST_F(TrackingProgramTest, WithLoopTheGlobsFileStartsAgainAfterItsLastFrame)
{
    const std::string directory = freshCopy();
    const ProgramResult r =
        run(directory, {"-nodrift", "-loop", "-exit", "450", "-output_map", "out.gid"});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string text = fileText(directory + "/out.gid");
    EXPECT_EQ(mappedFrames(text), 450);
    const GlobIdMap map = parseGlobIdMap(text);
    int compared = 0;
    for (const auto& [key, ids] : map) {
        if (key.first <= 300) continue;
        const auto first = map.find(MapKey{key.first - 300, key.second});
        ASSERT_NE(first, map.end()) << "frame " << key.first << " camera " << key.second;
        EXPECT_EQ(ids.size(), first->second.size())
            << "frame " << key.first << " camera " << key.second;
        ++compared;
    }
    // And no block of frames 1 .. 150 is missing after the loop.
    int early = 0;
    for (const auto& entry : map) early += entry.first.first <= 150 ? 1 : 0;
    EXPECT_GT(compared, 0);
    EXPECT_EQ(compared, early);
}

TEST_F(TrackingProgramTest, GlobsFileHeaderErrorsAndCameraCountsNameTheFiles)
{
    // The block header is 00 00, its length 00 05, then the camera count (u16).
    auto cameras = [](int n) {
        return [n](std::string& bytes) { bytes[5] = static_cast<char>(n); };
    };
    struct Case
    {
        const char* name;
        std::function<void(std::string&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"a header cut short", [](std::string& bytes) { bytes.resize(3); },
         "Terminate: message=capture.glb: Invalid header in glob data file\n"},
        {"more cameras than calibrated", cameras(7),
         "Terminate: message=Glob data file capture.glb has 7 cameras, but calibration file "
         "cameras.cal has 6.\n"},
        {"no cameras", cameras(0), "Terminate: message=capture.glb: No cameras in glob data file\n"},
        {"fewer cameras than calibrated", cameras(5),
         "Terminate: message=Glob data file capture.glb has 5 cameras, but calibration file "
         "cameras.cal has 6.\n"},
    };
    for (const Case& c : cases) {
        const std::string directory = freshCopy();
        rewriteFile(directory, kSampleGlobsFile, c.edit);
        const ProgramResult r = run(directory, {"-nodrift"});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
    }
}

TEST_F(TrackingProgramTest, NumbersBeyondTheFloatRangeInTheRunsFilesEndItNamingFileAndLine)
{
    // Replaces the first from in the text by to; appends to when from is empty.
    auto replace = [](std::string from, std::string to) {
        return [from, to](std::string& text) {
            if (from.empty()) {
                text += to;
                return;
            }
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        };
    };
    struct Case
    {
        const char* name;
        const char* file;
        std::function<void(std::string&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"calibration DLT", kSampleCalibrationFile, replace("0.0160770901", "1e39"),
         "cameras.cal, line 6: Invalid floating point value.\n"},
        {"calibration lens value", kSampleCalibrationFile,
         replace("  NAME: cam2\n", "  NAME: cam2\n  DISTORTION {\n    RADIAL1: -1e39\n  }\n"),
         "cameras.cal, line 22: Invalid RADIAL1 value.\n"},
        {"tracker parameter", kSampleTrackerParamsFile,
         replace("CALIBRATION_ERROR: 5", "CALIBRATION_ERROR: 1e39"),
         "Terminate: message=mokar_params.dat, line 1: Invalid floating point value for "
         "CALIBRATION_ERROR.\n"},
        {"tracker floor", kSampleTrackerParamsFile, replace("FLOOR_Y: -754", "FLOOR_Y: -1e39"),
         "mokar_params.dat, line 7: Invalid floating point value for FLOOR_Y.\n"},
        {"problem parameter", kSampleProblemParamsFile, replace("", "FLOOR_Y: 1e39\n"),
         "params/p1, line 4: Invalid floating point value for FLOOR_Y.\n"},
        {"problem type parameter", kSampleProblemParamsFile, replace("", "\nSYSVAR_VALUE: 2 1e39\n"),
         "params/p1, line 5: Invalid floating point value for SYSVAR_VALUE.\n"},
        {"reference marker", kSampleReferenceFile, replace("-404.918091", "1e39"),
         "reference/p1, line 3: Invalid floating point value for point 2 in reference file\n"},
    };
    for (const Case& c : cases) {
        const std::string directory = freshCopy();
        rewriteFile(directory, c.file, c.edit);
        const ProgramResult r = run(directory, {"-nodrift"});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
    }
}

TEST_F(TrackingProgramTest, SigtermMidRunEndsThroughTerminateWithStatusOne)
{
    // -g paces the run to the capture's 60 frames per second, so it is still running when the
    // first stage timings appear.
    const ProgramResult r =
        run(freshCopy(), {"-nodrift", "-g"}, true, "4", "Timing stats starting frame");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Terminate: message=mokar was killed\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("300 frames processed"), std::string::npos);
}

// The output map is flushed at each frame end: a run killed without any chance to clean up
// leaves a map of whole frames, every one with all cameras, numbered from 1 without a gap.
TEST_F(TrackingProgramTest, AKilledRunLeavesAnOutputMapOfWholeFrames)
{
    const std::string directory = freshCopy();
    const ProgramResult r = run(directory, {"-nodrift", "-g", "-output_map", "out.gid"}, true,
                                "4", "Timing stats starting frame", SIGKILL);
    ASSERT_EQ(r.status, -1) << r.output;  // ended by the signal
    const std::string text = fileText(directory + "/out.gid");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::map<int, int> camerasPerFrame;
    for (const auto& [key, ids] : parseGlobIdMap(text)) ++camerasPerFrame[key.first];
    ASSERT_GE(camerasPerFrame.size(), 100u);
    int expected = 1;
    for (const auto& [frame, cameras] : camerasPerFrame) {
        EXPECT_EQ(frame, expected++);
        EXPECT_EQ(cameras, 6) << "frame " << frame;
    }
    // The last frame's id lines are whole too: the same layout as the truth's frame.
    const GlobIdMap truth = parseGlobIdMap(fileText(s_capture->file("base") + "/" +
                                                    kSampleTruthFile));
    const int last = camerasPerFrame.rbegin()->first;
    for (const auto& [key, ids] : parseGlobIdMap(text)) {
        if (key.first != last) continue;
        const auto found = truth.find(key);
        ASSERT_NE(found, truth.end());
        EXPECT_EQ(ids.size(), found->second.size()) << "camera " << key.second;
    }
}

}  // namespace
}  // namespace test_support
