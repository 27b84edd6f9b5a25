// The built mokar on the generated capture of the synthetic humanoid, whose one analyze
// problem turns the tracked markers into the subject's system variables: the motion file of
// -w against the capture's truth and its independence of the thread count.

#include "tests/support/motion_file_text.h"
#include "tests/support/program_run.h"
#include "tests/support/subject_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {
namespace {

// A run with reference markers holds its solves for its first nine frames.
constexpr int kSettlingFrames = 9;

// Per frame number the true variable values of the capture's truth file.
std::map<int, std::vector<double>> parseTruth(const std::string& text)
{
    std::map<int, std::vector<double>> truth;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        int frame = 0;
        if (std::sscanf(line.c_str(), "frame %d", &frame) != 1 || !std::getline(in, line))
            continue;
        std::istringstream values(line);
        for (double v; values >> v;) truth[frame].push_back(v);
    }
    return truth;
}

class AnalysisProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        fillTestSystemServices();
        fillTestToolkitServices();  // the capture's project is written with its file checks
        s_capture = new TempDir("mokar_subject");
        ASSERT_EQ(writeSubjectCapture(subjectCaptureOptions(), SyntheticSubject::humanoid(),
                                      s_capture->file("base")),
                  "");
    }
    static void TearDownTestSuite()
    {
        delete s_capture;
        s_capture = nullptr;
    }

    // Runs mokar with the arguments and the glob data file on a fresh copy of the capture;
    // returns the copy's directory.
    std::string runOnCopy(const std::string& threads, std::vector<std::string> arguments)
    {
        const std::string directory = s_capture->file("run" + std::to_string(s_runs++));
        std::filesystem::copy(s_capture->file("base"), directory,
                              std::filesystem::copy_options::recursive);
        ProgramOptions options;
        options.directory = directory;
        options.environment = {"QUARN_MOKAR_DIR=" + directory, "QUARN_MOKAR_THREADS=" + threads};
        arguments.push_back(kSampleGlobsFile);
        const ProgramResult r = runProgram(MOKAR_PROGRAM, arguments, options);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("Terminate: message="), std::string::npos) << r.output;
        return directory;
    }

    // The motion file of a run on a fresh copy of the capture.
    std::string motionFile(const std::string& threads, std::vector<std::string> arguments = {})
    {
        for (const char* a : {"-w", "motion.vmo"}) arguments.push_back(a);
        return fileText(runOnCopy(threads, arguments) + "/motion.vmo");
    }

    static TempDir* s_capture;
    static int s_runs;
};

TempDir* AnalysisProgramTest::s_capture = nullptr;
int AnalysisProgramTest::s_runs = 0;

TEST_F(AnalysisProgramTest, EverySettledFrameIsSolvedIntoOneMotionRecordAtAnyThreadCount)
{
    const std::string single = motionFile("1");
    const std::string pooled = motionFile("4");
    ASSERT_FALSE(single.empty());
    EXPECT_TRUE(single == pooled) << "the motion file depends on the thread count";

    const std::map<int, std::vector<double>> truth =
        parseTruth(fileText(s_capture->file("base") + "/" + kSubjectTruthFile));
    const SyntheticSubject subject = SyntheticSubject::humanoid();
    const int variables = subject.variableCount();
    const MotionFile motion = parseMotionFile(single);
    EXPECT_EQ(motion.header, (std::vector<std::string>{"Vyr System Variable File", "v1.00", "-1",
                                                       std::to_string(variables)}));
    EXPECT_TRUE(motion.wellFormed);

    // One record for each frame after the settling frames, numbered by its input frame.
    const int frames = subjectCaptureOptions().frameCount;
    ASSERT_EQ(static_cast<int>(motion.records.size()), frames - kSettlingFrames);
    int expectedFrame = kSettlingFrames + 1;
    for (const auto& [frame, values] : motion.records) {
        EXPECT_EQ(frame, expectedFrame++);
        EXPECT_EQ(static_cast<int>(values.size()), variables) << "frame " << frame;
    }

    // The root's position (variables 1..3, mm) follows the truth while the subject's markers
    // are still identified; the figures of every record are printed.
    double rootSquares = 0.0;
    double angleSquares = 0.0;
    int rootCount = 0;
    int angleCount = 0;
    for (const auto& [frame, values] : motion.records) {
        const std::vector<double>& t = truth.at(frame);
        for (int v = 0; v < variables; ++v) {
            const double d = values[v] - t[v];
            if (v < 3) {
                rootSquares += d * d;
                ++rootCount;
                if (frame > kSettlingFrames + 1 && frame <= kSettlingFrames + 4) {
                    EXPECT_NEAR(values[v], t[v], 1.0) << "frame " << frame << " variable " << v + 1;
                }
            } else {
                angleSquares += d * d;
                ++angleCount;
            }
        }
    }
    const double rootRms = std::sqrt(rootSquares / rootCount);
    const double angleRms = std::sqrt(angleSquares / angleCount);
    std::printf("Over %zu solved frames: root position RMS %.2f mm, angle RMS %.4f rad\n",
                motion.records.size(), rootRms, angleRms);
    // The whole run follows the truth, not only its first solves (a run that loses the
    // markers' identities drifts off by tens of millimetres and tenths of a radian).
    EXPECT_LT(rootRms, 5.0);
    EXPECT_LT(angleRms, 0.035);
}

// Identification alone (no solve) keeps the moving subject's markers: the marker loss file
// lists almost no marker with fewer than two rays, in any frame.
TEST_F(AnalysisProgramTest, IdentificationKeepsTheMovingSubjectsMarkers)
{
    const std::string lossFile = fileText(runOnCopy("4", {"-vismap", "loss.txt"}) + "/loss.txt");
    std::istringstream in(lossFile);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_EQ(line, "Vyr Marker Loss File");
    ASSERT_TRUE(std::getline(in, line));
    int lost = 0;
    while (std::getline(in, line)) {
        std::istringstream markers(line);
        int field = 0;
        ASSERT_TRUE(markers >> field) << line;
        for (int marker = 0; markers >> marker;) ++lost;
    }
    const int markerFrames = subjectCaptureOptions().frameCount * SyntheticSubject::humanoid().markerCount();
    std::printf("%d of %d marker-frames with fewer than two rays\n", lost, markerFrames);
    EXPECT_LE(lost, markerFrames / 100);
}

// -glw lets the seen markers of the analysis drift towards their targets after every frame:
// the same frames are solved, to other values.
TEST_F(AnalysisProgramTest, GlwMovesTheAnalysisMarkersBetweenFrames)
{
    const MotionFile plain = parseMotionFile(motionFile("4"));
    const MotionFile drifted = parseMotionFile(motionFile("4", {"-glw", "10"}));
    ASSERT_FALSE(plain.records.empty());
    ASSERT_EQ(drifted.records.size(), plain.records.size());
    EXPECT_EQ(drifted.records.begin()->second, plain.records.begin()->second);  // the first solve
    EXPECT_NE(drifted.records.rbegin()->second, plain.records.rbegin()->second);
}

} // namespace
} // namespace test_support
