/*
 * Runs rereadParameters against a small live run and checks what it changes on success and what it
 * leaves alone on failure. The fixture owns the run's state and hands it over by pointer, so the
 * effects of a re-read show directly in the fixture's members. Steps that need the real tracker go
 * to a recording double, which logs their order in one string, and messages to the controller
 * travel over a socket pair to a fake one. Two plain tests at the end cover carrying problem
 * errors over to new problems and freeing parameter entry blocks.
 */
#include "driver/commands/parameter_reread.h"

#include "clientlink/client_output.h"
#include "clientlink/value_channel.h"
#include "params/problem_params_file.h"
#include "params/problem_types.h"
#include "tests/support/fake_controller.h"
#include "tests/support/marker_problems.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

using test_support::FakeController;

// The problem's own marker plus one extra make two markers, the total that the failure tests
// expect to find unchanged.
constexpr const char* kFile = "PROBLEM1/PROBLEM_TYPE: marker\nPROBLEM1/EXTRA_MARKERS: 1\n";

// Each override appends its word and a space to steps, so one string comparison checks which steps
// ran, how often and in what order.
class RecordingSeams : public ParameterRereadSeams
{
public:
    VtDArray<VtPoint> readReferencePoints(VtStr& error) override
    {
        // Error and points are set independently, so a test can play an unreadable file (error, no
        // points), a file of the wrong length (points, no error) or no reference at all (neither).
        steps += "reference ";
        error = referenceError;
        return reference;
    }
    void readTrackerParameters(TrackingParameters& fresh) override
    {
        steps += "tracker ";
        // Differs from the fixture's starting radius of 1, so a test can tell that the fresh value
        // reached the run.
        fresh.markerRadius = 7.0f;
    }
    void setupProblems(VtDArray<Problem>&) override { steps += "problems "; }
    void remapMarkerState(const VtDArray<int>& problemMap, const VtDArray<int>& markerMap,
                          const VtDArray<VtPoint>& newReference) override
    {
        steps += "remap ";
        // Copied into std::vector so that the tests can compare the maps with braced lists and
        // gtest can print them.
        problems.assign(problemMap.begin(), problemMap.end());
        map.assign(markerMap.begin(), markerMap.end());
        remappedReference = newReference;
    }
    void setupCalibration() override { steps += "calibration "; }
    void flushBackups() override { steps += "flush "; }
    std::string steps;
    std::vector<int> problems;
    std::vector<int> map;
    VtDArray<VtPoint> reference;  // what the reference read returns
    VtStr referenceError;
    VtDArray<VtPoint> remappedReference;
};

VtDArray<VtPoint> pointsAlongX(int count)
{
    VtDArray<VtPoint> points(count);
    // Point i lies at (i, 0, 0): x tells which marker it belongs to, and y stays free to show an
    // added offset.
    for (int i = 0; i < count; ++i) points[i] = VtPoint{static_cast<float>(i), 0.0f, 0.0f};
    return points;
}

// Three markers, numbered from 2 because the first problem already holds 0 and 1. Appended to
// kFile it brings the total to 2 + 3 = 5.
constexpr const char* kSecondProblem =
    "PROBLEM2/PROBLEM_TYPE: marker\nPROBLEM2/MARKER_ID_OFFSET: 2\nPROBLEM2/EXTRA_MARKERS: 2\n";

// One marker problem of two markers, in controller mode with the output on a socket pair.
class ParameterRereadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Writing to a socket whose other end is closed raises SIGPIPE, which would kill the whole
        // test program instead of failing one write.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(m_dir.ok());
        test_support::buildProblemsFromText(m_dir, kFile, m_problems, m_sysVarTotal, m_markerTotal);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        m_fd = ends[0];
        m_controller = std::make_unique<FakeController>(ends[1]);
        m_output.set(m_fd);
        // Comes after the problems are built, because the channel is sized by the system variable
        // total they produce.
        m_channel = new ValueChannel_t{-1, m_sysVarTotal};

        m_run.problems = &m_problems;
        m_run.constraints = &m_constraints;
        m_run.problemFileSettings = &m_problemFileSettings;
        m_run.constraintParams = &m_constraintParams;
        m_run.referencePoints = &m_reference;
        m_run.sysVarTotal = &m_sysVarTotal;
        m_run.markerTotal = &m_markerTotal;
        m_run.markerRadius = &m_markerRadius;
        m_run.predictionWeight = &m_predictionWeight;
        m_run.trackingOff = &m_trackingOff;
        m_run.rereadRequest = &m_request;
        m_run.controllerMode = true;
        m_run.valueChannel = &m_channel;
        m_run.output = &m_output;
    }
    void TearDown() override
    {
        // The output lets go of the descriptor before it is closed, so it cannot write to a number
        // the system may hand out again.
        m_output.set(-1);
        ::close(m_fd);
        if (m_channel) valueChannelClose(m_channel);
    }
    // Writes text as the new parameter file and runs one re-read on it. Stderr is captured even
    // when the caller passes no err, which keeps the re-read's messages out of the test log.
    ParameterRereadEnd reread(const std::string& text, std::string* err = nullptr)
    {
        m_run.problemParamsPath = m_dir.write("reload.params", text).c_str();
        testing::internal::CaptureStderr();
        const ParameterRereadEnd end = rereadParameters(m_run, m_seams);
        const std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return end;
    }

    test_support::TempDir m_dir;
    VtDArray<Problem> m_problems;
    VtDArray<Constraint_t> m_constraints;
    ProblemFileSettings m_problemFileSettings;
    VtDArray<Constraint_t> m_constraintParams;
    VtDArray<VtPoint> m_reference;
    int m_sysVarTotal = 0, m_markerTotal = 0;
    // These values and the two flags below start out different from what a successful re-read
    // leaves (7, 0, false, false), so an untouched one fails the test.
    float m_markerRadius = 1.0f, m_predictionWeight = 0.5f;
    bool m_trackingOff = true, m_request = true;
    ValueChannel_t* m_channel = nullptr;
    ParameterRereadRun m_run;
    RecordingSeams m_seams;
    int m_fd = -1;
    ClientOutput m_output;
    std::unique_ptr<FakeController> m_controller;
};

TEST_F(ParameterRereadTest, UnchangedFilesKeepEveryMarkerAndTellTheController)
{
    std::string err;
    EXPECT_EQ(reread(kFile, &err), ParameterRereadEnd::Reread);
    // rfind with position 0 matches only at the start, so this demands that the banner is the
    // first thing printed.
    EXPECT_EQ(err.rfind("\n\n\n\nRe-reading params\n\n\n\n", 0), 0u) << err;
    // Entry i of the map is the old index of new problem i; here problem 0 is still problem 0.
    EXPECT_NE(err.find("problem_map=[  0  ]"), std::string::npos) << err;
    EXPECT_EQ(m_seams.steps, "reference tracker problems remap calibration flush ");
    EXPECT_EQ(m_seams.map, (std::vector<int>{0, 1}));
    EXPECT_EQ(m_markerRadius, 7.0f);
    EXPECT_FALSE(m_trackingOff);
    EXPECT_FALSE(m_request);
    EXPECT_EQ(m_predictionWeight, 0.0f);
    ASSERT_NE(m_channel, nullptr);
    // The channel must match the system variable total after the re-read, whether or not it was
    // replaced on the way.
    EXPECT_EQ(valueChannelCount(m_channel), m_sysVarTotal);
    const std::vector<test_support::ControllerMessage> messages = m_controller->readUntilQuiet();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 18);
}

TEST_F(ParameterRereadTest, AnAddedProblemGivesFreshMarkers)
{
    std::string err;
    EXPECT_EQ(reread(std::string(kFile) + kSecondProblem, &err), ParameterRereadEnd::Reread);
    EXPECT_NE(err.find("problem_map=[  0  -1  ]"), std::string::npos) << err;
    EXPECT_EQ(m_seams.problems, (std::vector<int>{0, -1}));
    // Indexed by new marker, holding the old one or -1: the first two carry on as 0 and 1, the
    // added problem's three have no past.
    EXPECT_EQ(m_seams.map, (std::vector<int>{0, 1, -1, -1, -1}));
    EXPECT_EQ(m_markerTotal, 5);
    EXPECT_EQ(m_problems.count(), 2);
}

TEST_F(ParameterRereadTest, AFailedReloadLeavesTheRunAsItWas)
{
    struct Case { const char* name; std::string text; const char* message; };
    const Case cases[] = {
        {"too many markers", "PROBLEM1/PROBLEM_TYPE: marker\nPROBLEM1/EXTRA_MARKERS: 1700\n", "1700"},
        {"unknown tag", std::string(kFile) + "NO_SUCH_TAG: 1\n", "NO_SUCH_TAG"},
    };
    for (const Case& c : cases) {
        m_seams.steps.clear();
        // Armed again for each case, since a failed re-read also clears the request; otherwise the
        // second case would prove nothing about it.
        m_request = true;
        // Kept to compare pointers afterwards: a failure must leave the same channel object in
        // place, not an equal new one.
        ValueChannel_t* channel = m_channel;
        std::string err;
        EXPECT_EQ(reread(c.text, &err), ParameterRereadEnd::Failed) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("tracking goes on unchanged"), std::string::npos) << c.name;
        // The reference read comes before the point of failure, and none of the steps that alter
        // the run may follow it.
        EXPECT_EQ(m_seams.steps, "reference ") << c.name;
        EXPECT_EQ(m_markerTotal, 2) << c.name;
        EXPECT_EQ(m_problems.count(), 1) << c.name;
        EXPECT_EQ(m_channel, channel) << c.name;
        EXPECT_FALSE(m_request) << c.name;
    }
    EXPECT_TRUE(m_controller->readUntilQuiet(100).empty());
}

// With reference markers on and markers outside every pattern constraint, only the markers
// new to the run get the reference offset; the run's reference points become the new ones.
TEST_F(ParameterRereadTest, NewMarkersOnlyAreOffsetFromTheirReferencePoints)
{
    bool referenceOn = true;
    m_run.referenceOn = &referenceOn;
    m_run.referenceOffset = VtPoint{0.0f, 10.0f, 0.0f};
    m_reference = pointsAlongX(2);
    // One point for each of the 2 + 3 markers of the new file; another count would make the
    // re-read fail.
    m_seams.reference = pointsAlongX(5);
    std::string err;
    ASSERT_EQ(reread(std::string(kFile) + kSecondProblem, &err), ParameterRereadEnd::Reread) << err;
    EXPECT_NE(err.find("problem_map=[  0  -1  ]"), std::string::npos) << err;
    EXPECT_TRUE(referenceOn);
    ASSERT_EQ(m_seams.remappedReference.count(), 5);
    ASSERT_EQ(m_reference.count(), 5);
    for (int m = 0; m < 5; ++m) {
        // Markers 0 and 1 keep y = 0, while marker 3, for example, goes from (3, 0, 0) to (3, 10,
        // 0).
        const float y = m < 2 ? 0.0f : 10.0f;
        EXPECT_EQ(m_seams.remappedReference[m].x, static_cast<float>(m)) << m;
        EXPECT_EQ(m_seams.remappedReference[m].y, y) << m;
        EXPECT_EQ(m_reference[m].y, y) << m;
    }
}

// No points and no error is not a failure: the re-read succeeds and switches the reference markers
// off.
TEST_F(ParameterRereadTest, WithoutReferencePointsReferenceMarkersGoOff)
{
    bool referenceOn = true;
    m_run.referenceOn = &referenceOn;
    EXPECT_EQ(reread(kFile), ParameterRereadEnd::Reread);
    EXPECT_FALSE(referenceOn);
}

// A reference file that cannot be read, or whose count is not the new marker total, stops
// the re-read before anything changes.
TEST_F(ParameterRereadTest, ABadReferenceFileLeavesTheRunAsItWas)
{
    // Three points do not fit the two markers of kFile, so the second case fails although the read
    // itself reported no error.
    struct Case { const char* name; int points; const char* error; const char* message; };
    const Case cases[] = {
        {"unreadable", 0, "Error reading ref.dat: No such file or directory", "Error reading ref.dat"},
        {"wrong count", 3, nullptr, "reference"},
    };
    for (const Case& c : cases) {
        bool referenceOn = true;
        m_run.referenceOn = &referenceOn;
        m_seams.steps.clear();
        m_seams.reference = pointsAlongX(c.points);
        m_seams.referenceError = c.error != nullptr ? VtStr(c.error) : VtStr();
        m_reference = pointsAlongX(2);
        std::string err;
        EXPECT_EQ(reread(kFile, &err), ParameterRereadEnd::Failed) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("tracking goes on unchanged"), std::string::npos) << c.name;
        EXPECT_EQ(m_seams.steps, "reference ") << c.name;
        EXPECT_EQ(m_reference.count(), 2) << c.name;
        EXPECT_TRUE(referenceOn) << c.name;
    }
}

// Entry i of the map names the old problem that new problem i continues. With old errors 1.5 and
// 2.5, the map {1, -1, 0} gives 2.5, 0, 1.5; -1 and an index past the end both give 0.
TEST(CarryProblemErrorsTest, ContinuedProblemsKeepTheirErrorNewOnesStartAtZero)
{
    VtDArray<float> old(2);
    old[0] = 1.5f;
    old[1] = 2.5f;
    struct Case { const char* name; std::vector<int> map; std::vector<float> errors; };
    const Case cases[] = {
        {"unchanged", {0, 1}, {1.5f, 2.5f}},
        {"swapped and one added", {1, -1, 0}, {2.5f, 0.0f, 1.5f}},
        {"one removed", {1}, {2.5f}},
        {"an index beyond the old errors", {2}, {0.0f}},
    };
    for (const Case& c : cases) {
        VtDArray<int> map(static_cast<int>(c.map.size()));
        for (int i = 0; i < map.count(); ++i) map[i] = c.map[i];
        const VtDArray<float> errors = carryProblemErrors(map, old);
        EXPECT_EQ(std::vector<float>(errors.begin(), errors.end()), c.errors) << c.name;
    }
}

// Both functions take the pointer and the count by reference and reset them, so the caller keeps
// no pointer to freed memory. The blocks are made with new[] here, one of plain entries and one of
// lists of entries.
TEST(ProblemParamEntryBlocksTest, FreeingReleasesAndClears)
{
    int count = 2;
    ProblemParamEntry* entries = new ProblemParamEntry[2]{{"A", "1"}, {"B", "2"}};
    freeProblemParamEntries(entries, count);
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(count, 0);
    int lists = 1;
    VtDArray<ProblemParamEntry>* block = new VtDArray<ProblemParamEntry>[1];
    block[0].append({"C", "3"});
    freeProblemParamEntryArrays(block, lists);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(lists, 0);
}

}  // namespace
