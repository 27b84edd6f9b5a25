/*
 * Tests the work done on analyze problems around the solving of frames: counting down the settling
 * after a reset, writing keyed marker weights, drifting markers towards their targets, copying the
 * analyses into the project and scaling the models. ChainProblems builds a solvable analysis next
 * to two problems that the upkeep must pass over. A frame goes through solve, which sets the
 * pending flag, and then through clearAnalysisPending, which consumes it. Results are compared
 * with values worked out in the test, or with a second model scaled directly.
 */
#include "analysis/analysis_upkeep.h"

#include "analysis/analysis_data.h"
#include "analysis/analysis_services.h"
#include "analysis/human_scaling.h"
#include "analysis/human_solve.h"
#include "params/problem_types.h"
#include "project/keyed_curves.h"
#include "solver/bone.h"
#include "solver/frame.h"
#include "tests/support/posed_human.h"
#include "tests/support/status_messages.h"
#include "tests/support/subject_analysis.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace ph = posed_human;

class AnalysisUpkeepTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The services come first, because building an analysis in a test body depends on them.
        // Clearing the global status keeps messages of one test out of the next.
        test_support::fillTestSystemServices();
        installAnalysisServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// Problem 0 analyses the chain subject on the pose solver; problem 1 is a marker problem and
// problem 2 an analyze problem without analysis data, which the upkeep must leave alone.
struct ChainProblems : AnalysisFrameBuffers
{
    SyntheticSubject subject;
    VtDArray<Problem> problems;
    // Points at problem 0's analysis data and is not deleted here. The tests assert that it is not
    // null before they use it.
    AnalysisData* data = nullptr;

    // The base class is initialised before the members, so the counts are read from s before it is
    // moved into subject.
    explicit ChainProblems(SyntheticSubject s = SyntheticSubject::chain())
        : AnalysisFrameBuffers(s.markerCount(), s.variableCount()), subject(std::move(s))
    {
        setProblemArrayCount(problems, 3);
        problems[0].type = kProblemAnalyze;
        problems[1].type = kProblemMarker;
        problems[2].type = kProblemAnalyze;
        AnalyzeParams& params = problems[0].analysis;
        params.autoConstraints = 0;
        VtStatus status;
        std::ostringstream out;
        data = buildSubjectAnalysis(params, subject, status, out);
        // A non-fatal check, since GoogleTest's fatal assertions cannot be used in a constructor.
        EXPECT_EQ(statusTexts(status), std::vector<std::string>{});
    }
    // Releases the problems while the other members still exist; data must not be used after this.
    ~ChainProblems() { setProblemArrayCount(problems, 0); }

    // Dereferences without a check: valid because the analysis is built for the pose solver, which
    // gives it a solver state.
    AnalysisSolverState& state() { return *data->solverState; }
    VhpAnalyzeManager& manager() { return *state().manager; }

    // Solves frame f of the subject with every marker seen.
    void solve(int f)
    {
        // The subject's true variables for frame f give the marker positions. They must be in
        // targets before the frame is handed to solveFrame.
        const std::vector<std::array<double, 3>> positions = subject.markerPositions(subject.truthAt(f));
        for (std::size_t i = 0; i < positions.size(); ++i)
            targets[i] = {float(positions[i][0]), float(positions[i][1]), float(positions[i][2])};
        problems[0].analysis.solveFrame(frame(f));
    }
};

TEST_F(AnalysisUpkeepTest, AfterAResetOnlySolvedFramesCountTheSettlingDown)
{
    ChainProblems c;
    ASSERT_NE(c.data, nullptr);
    ASSERT_NE(c.data->solverState, nullptr);
    EXPECT_EQ(c.state().settleCounter, 2);
    for (int f = 0; f < 3; ++f) {
        c.solve(f);
        EXPECT_TRUE(c.state().pending) << f;
        clearAnalysisPending(c.problems);
        EXPECT_FALSE(c.state().pending) << f;
        // Each solved frame takes one off: 2 before the loop, 1 after frame 0, 0 after frame 1,
        // and still 0 after frame 2.
        EXPECT_EQ(c.state().settleCounter, f < 2 ? 1 - f : 0) << f;  // never below 0
    }

    // A solve pending at the reset does not count; the solved variables stay.
    c.solve(3);
    VtDArray<float> estimate;
    estimate.resize(c.subject.variableCount());
    // An entry to lose: without it the check that the reset empties the motion estimate would
    // prove nothing.
    c.data->motionEstimate.append(estimate);
    const double solved = (*c.state().variables)[0];
    c.problems[0].analysis.resetAnalyzeManager();
    c.problems[1].analysis.resetAnalyzeManager();  // no analysis data: nothing
    c.problems[2].analysis.resetAnalyzeManager();
    // A reset goes back to 1, not to the 2 of a new analysis, and drops the pending flag, so the
    // solve of frame 3 cannot count against the new value.
    EXPECT_EQ(c.state().settleCounter, 1);
    EXPECT_FALSE(c.state().pending);
    EXPECT_EQ(c.data->motionEstimate.count(), 0);
    EXPECT_EQ((*c.state().variables)[0], solved);

    // Frames without a solve leave the counter; the next solved frame ends the settling.
    clearAnalysisPending(c.problems);
    clearAnalysisPending(c.problems);
    // Two calls without a solve in between must not lower the counter, as no pending flag is set.
    EXPECT_EQ(c.state().settleCounter, 1);
    c.solve(4);
    clearAnalysisPending(c.problems);
    EXPECT_EQ(c.state().settleCounter, 0);
    const std::vector<double> truth = c.subject.truthAt(4);
    // After the reset the solver must still find the true pose of frame 4.
    for (int k = 0; k < c.subject.variableCount(); ++k) EXPECT_NEAR(c.sysVars[k], truth[k], 1e-3) << k;
}

TEST_F(AnalysisUpkeepTest, KeyedWeightsReachOnlyRealMarkersInsideTheWeightArray)
{
    AnalyzeParams params;
    auto* data = new AnalysisData;
    // The params own the data from here on; the raw pointer is kept to fill in the curves.
    params.analysisData.reset(data);
    struct Keyed
    {
        int markerId;
        std::vector<std::pair<int, float>> keys;  // frame, value
    };
    const Keyed keyed[] = {
        {2, {{0, 0.2f}, {10, 0.6f}}},  // evaluated at frame 10
        {7, {{10, 0.9f}}},             // one past the six weights: ignored
        {0, {{10, 0.9f}}},             // below 1: ignored
        {-3, {{10, 0.9f}}},
        {4, {}},                       // no keys: the weight is kept
        {6, {{10, 0.0f}}},             // the last weight
    };
    for (const Keyed& k : keyed) {
        VhKeyedMarkerFloat record;
        record.markerId = k.markerId;
        for (const auto& [frame, value] : k.keys) addFloatKey(record.curve, frame, value);
        data->keyedRealMarkerWeights.records.append(record);
    }
    VhKeyedMarkerFloat other;  // the weights of the higher ids are the solver's
    other.markerId = 3;
    // Marker 3 is keyed in the other list on purpose. Its 0.1 must not appear, so the third weight
    // stays at 1.
    addFloatKey(other.curve, 10, 0.1f);
    data->keyedOtherMarkerWeights.records.append(other);

    VtDArray<float> weights;
    // Six weights stand for markers 1 to 6, marker m at index m - 1. They all start at 1, so each
    // change can be traced to one curve.
    weights.resize(6);
    for (float& w : weights) w = 1.0f;
    params.evaluateKeyedMarkerWeights(weights, 10);
    // Marker 2 has a key of 0.6 at frame 10, which goes to index 1. Marker 6 goes to index 5,
    // where 0 is written like any other value. Marker 4 has an empty curve and keeps its 1.
    const std::vector<float> expected = {1.0f, 0.6f, 1.0f, 1.0f, 1.0f, 0.0f};
    EXPECT_EQ(std::vector<float>(weights.begin(), weights.end()), expected);

    AnalyzeParams none;  // no analysis data: nothing to write
    none.evaluateKeyedMarkerWeights(weights, 10);
    EXPECT_EQ(std::vector<float>(weights.begin(), weights.end()), expected);
}

// The marker's target in its bone's frame.
VpPoint targetInBone(VhpAnalyzeManager& manager, int m)
{
    VpPoint out;
    // The target is held in global space, so the bone's global frame must be that of the solved
    // pose. The drift works on local positions, which makes this the measured position Lm to
    // compare with.
    VpFrame::toLocal(out, manager.markerBone(m)->globalFrame, *manager.markerTarget(m));
    return out;
}

TEST_F(AnalysisUpkeepTest, GlwDriftsSeenMarkersTowardsTheirTargets)
{
    struct Case
    {
        const char* name;
        float glw;
        int markerCount;   // MARKER_COUNT
        bool fast;         // FAST_ANALYSIS
        double weight;     // every marker's weight
        double offset;     // L - L0 along x before the drift
        int driftedCount;  // markers 1.. that move (marker 2 is unseen)
    };
    const Case cases[] = {
        {"g 10, w 0, L = L0: the average of L and Lm", 10.0f, 0, false, 0.0, 0.0, 12},
        {"g 3, w 2, L away from L0", 3.0f, 0, false, 2.0, 4.0, 12},
        {"MARKER_COUNT 5", 10.0f, 5, false, 0.0, 0.0, 5},
        {"MARKER_COUNT above the real markers is clamped", 10.0f, 99, false, 0.0, 0.0, 12},
        {"MARKER_COUNT below 0 is clamped", 10.0f, -4, false, 0.0, 0.0, 0},
        {"g 0 changes nothing", 0.0f, 0, false, 0.0, 0.0, 0},
        {"negative g changes nothing", -1.0f, 0, false, 0.0, 0.0, 0},
        {"FAST_ANALYSIS is left alone", 10.0f, 0, true, 0.0, 0.0, 0},
    };
    for (const Case& k : cases) {
        // Each case builds and solves its own problems, because the drift changes the local
        // positions it starts from.
        ChainProblems c;
        ASSERT_NE(c.data, nullptr);
        c.solve(0);
        VhpAnalyzeManager& manager = c.manager();
        const int n = c.subject.markerCount();
        ASSERT_EQ(n, 12);
        // A count of 0 stands for every real marker, as the first case expects 12 to move. 99 is
        // cut to 12, and -4 gives 0 without falling back to that meaning.
        c.problems[0].analysis.markerCount = k.markerCount;
        // Set after the build, so the solver state exists even in the fast case and it is the flag
        // alone that keeps the markers still.
        c.problems[0].analysis.fastAnalysis = k.fast ? 1 : 0;
        // No rays means that marker 2 was not seen, so it must stay put even within the drifted
        // count.
        manager.setMarkerRayCount(2, 0);
        std::vector<VpPoint> before, measured;
        for (int m = 1; m <= n; ++m) {
            manager.setMarkerWeight(m, k.weight);
            VpPoint local = *manager.markerLocalPosition(m);
            // Moves L away from the initial position L0, so the pull of the marker's weight
            // towards L0 becomes visible.
            local.x += k.offset;
            manager.setMarkerLocalPosition(m, local);
            // A target away from the solved model position.
            const VpPoint model = *manager.markerModelPosition(m);
            // The shift grows with the marker number, so a result taken from the wrong marker
            // would not match.
            manager.setMarkerTarget(m, model + VpPoint(3.0 * m, -2.0, 1.0));
            // Recorded with the offset included, since this is the position the drift starts from.
            before.push_back(local);
            measured.push_back(targetInBone(manager, m));
        }

        applyGlwToAnalyses(c.problems, k.glw);

        for (int m = 1; m <= n; ++m) {
            const VpPoint after = *manager.markerLocalPosition(m);
            const VpPoint& L = before[m - 1];
            const std::array<double, 3>& initial = c.state().initialMarkerPositions[m - 1];
            const VpPoint L0(initial[0], initial[1], initial[2]);
            VpPoint expected = L;
            // Expected is a weighted mean: L counts 10, the measured position counts g and L0
            // counts the marker's weight. For g = 3 and weight 2 the shares are 10/15, 3/15 and
            // 2/15. Markers outside the count, and the unseen marker 2, keep L.
            if (m <= k.driftedCount && m != 2)
                expected = (k.weight * L0 + double(k.glw) * measured[m - 1] + 10.0 * L) *
                           (1.0 / (10.0 + k.glw + k.weight));
            EXPECT_NEAR(after.x, expected.x, 1e-9) << k.name << " marker " << m;
            EXPECT_NEAR(after.y, expected.y, 1e-9) << k.name << " marker " << m;
            EXPECT_NEAR(after.z, expected.z, 1e-9) << k.name << " marker " << m;
        }
        // With g = 10 and weight 0 the mean becomes (10 Lm + 10 L) / 20, the plain midpoint. Two
        // cases meet the condition: the first one and the one with the count of 99.
        if (k.glw == 10.0f && k.weight == 0.0 && k.offset == 0.0 && k.driftedCount == 12) {
            const VpPoint mid = (before[0] + measured[0]) * 0.5;
            EXPECT_NEAR(manager.markerLocalPosition(1)->x, mid.x, 1e-9);
            EXPECT_NEAR(manager.markerLocalPosition(1)->y, mid.y, 1e-9);
            EXPECT_NEAR(manager.markerLocalPosition(1)->z, mid.z, 1e-9);
        }
    }
}

// An analyze problem's analysis data with the given first body (none when null).
AnalysisData* analysisWithBody(AnalyzeParams& params, const char* body)
{
    auto* data = new AnalysisData;
    if (body != nullptr) {
        data->problemDefinition.addBody(body, "ReferenceSystemZero", 1);
        // A second body below the first one, so that a wrong choice of body would show up in the
        // project's entries.
        data->problemDefinition.addBody("Second", body, 2);
    }
    // The params take ownership; the returned pointer is valid as long as they keep this data.
    params.analysisData.reset(data);
    return data;
}

// Builds one IMU entry. A null body leaves bodyName unset, which is how the test makes an entry
// that belongs to no body.
IMUParams imuEntry(const char* name, const char* body, const char* calibration, float weight, float posWeight)
{
    IMUParams imu;
    imu.name = name;
    if (body != nullptr) imu.bodyName = body;
    imu.calibrationFile = calibration;
    imu.weight = weight;
    imu.posWeight = posWeight;
    return imu;
}

TEST(UpdateProjectFromAnalyses, WritesTheEntriesAndImuMapsOfEverySuffixedAnalysis)
{
    ::setenv("UPKEEP_TEST_DATA", "/data", 1);
    ProblemParamFileNames fileNames;
    // Expands to /data/default.sp with the variable set above. Problem _B names that very path in
    // plain form, so the comparison has to work on the expanded name.
    fileNames[kSearchParamsFile] = "$UPKEEP_TEST_DATA/default.sp";

    struct ProblemCase
    {
        const char* suffix;   // null: none
        bool analysisData;
        const char* body;     // first body; null: no body
        const char* searchParams;
    };
    const ProblemCase problemCases[] = {
        {"_A", true, "Hips", "/sp/a.sp"},
        {nullptr, true, "Unsuffixed", "/sp/u.sp"},  // no suffix: skipped
        {"_B", true, "Root", "/data/default.sp"},   // the run's file: no body entry
        {"_C", true, "Pelvis", "/sp/c.sp"},
        {"_D", false, "Lost", "/sp/d.sp"},          // no analysis data: skipped
        {"_E", true, nullptr, "/sp/e.sp"},          // no body: no body entry
    };
    VtDArray<Problem> problems;
    setProblemArrayCount(problems, 6);
    for (int p = 0; p < 6; ++p) {
        const ProblemCase& s = problemCases[p];
        problems[p].type = kProblemAnalyze;
        if (s.suffix != nullptr) problems[p].bodyNameSuffix = s.suffix;
        problems[p].analysis.searchParametersFile = s.searchParams;
        if (s.analysisData) analysisWithBody(problems[p].analysis, s.body);
        // Each problem gets an IMU entry, also those that are to be skipped, so an entry that
        // slips through would appear in the maps.
        problems[p].analysis.imus.append(imuEntry("imu", "Body", "x.cal", 1.0f, 0.0f));
    }
    problems[0].analysis.imus[0] = imuEntry("left", "LeftHand", "left.cal", 2.0f, 0.5f);
    // Has no body, so no map may come out of it although its problem is written.
    problems[0].analysis.imus.append(imuEntry("unplaced", nullptr, "u.cal", 1.0f, 0.0f));
    problems[2].analysis.imus[0] = imuEntry("left", "Chest", "chest.cal", 3.0f, 0.25f);
    // _C keeps its body entry but has no IMU left, which shows that the two lists are filled
    // independently.
    problems[3].analysis.imus.destroyAll();

    VhProject project;
    // The project starts with an old entry and an old map, so the checks can tell replacing from
    // appending.
    VtDArray<VhBodySearchParamsPaths::Entry> oldEntries;
    oldEntries.append({"Old", "/sp/old.sp"});
    project.setBodySearchParams(oldEntries);
    VtDArray<VhProject::IMUMap> oldMaps;
    oldMaps.append({"old", "Old", "old.cal", 1.0f, 0.0f});
    project.setIMUMaps(oldMaps);
    updateProjectFromAnalyses(problems, project, fileNames);

    // The names are the first body plus the suffix. _B is missing because it uses the run's own
    // file, _E because it has no body.
    const std::vector<std::pair<std::string, std::string>> entries = {{"Hips_A", "/sp/a.sp"},
                                                                      {"Pelvis_C", "/sp/c.sp"}};
    ASSERT_EQ(project.bodySearchParams().count(), int(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(std::string(project.bodySearchParams()[i].bodyName.c_str()), entries[i].first) << i;
        EXPECT_EQ(std::string(project.bodySearchParams()[i].searchParamsFile.c_str()), entries[i].second) << i;
    }
    // Every suffixed analysis's maps, in problem and entry order.
    const VhProject::IMUMap maps[] = {{"left", "LeftHand_A", "left.cal", 2.0f, 0.5f},
                                      {"left", "Chest_B", "chest.cal", 3.0f, 0.25f},
                                      {"imu", "Body_E", "x.cal", 1.0f, 0.0f}};
    ASSERT_EQ(project.imuMaps().count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(project.imuMaps()[i] == maps[i]) << i;

    // Without a suffixed analysis the body entries are emptied and the IMU maps kept.
    for (Problem& problem : problems) problem.bodyNameSuffix = VtStr();
    project.setIMUMaps(oldMaps);
    updateProjectFromAnalyses(problems, project, fileNames);
    EXPECT_EQ(project.bodySearchParams().count(), 0);
    ASSERT_EQ(project.imuMaps().count(), 1);
    EXPECT_TRUE(project.imuMaps()[0] == oldMaps[0]);
    setProblemArrayCount(problems, 0);
}

// A hand on the posed human's left hand with frame markers 1-3, fingers 4-7 and wrist 8 of
// its problem.
HandBody leftHand()
{
    HandBody hand;
    const VtPoint reference[3] = {{0, 0, 0}, {2, 0, 0}, {1, -2, 0.5f}};
    for (int k = 0; k < 3; ++k) {
        // Three points fixed in the hand's frame, matched with marker ids 1 to 3 in the same
        // order.
        hand.handReferencePoints[k] = reference[k];
        hand.handMarkerIds[k] = k + 1;
    }
    for (int i = 0; i < 4; ++i) hand.fingerMarkerIds[i] = 4 + i;
    // Twelve finger variables with ids 1 to 12; the pitch follows as 13.
    for (int c = 0; c < 12; ++c) hand.fingerVariableIds[c] = c + 1;
    hand.wristMarkerId = 8;
    hand.pitchVariableId = 13;
    hand.bodyId = ph::LeftHand;
    return hand;
}

TEST(AutoScaleModels, FinishesOnlyWhenEveryModelAndHandIsScaled)
{
    test_support::fillTestSystemServices();
    // Problem 0: the posed human (markers 0-17 of the run), problem 1: an analyze problem
    // with two hands on markers 18-25.
    AnalysisModel model, alone;  // alone: the human's own scaling, for comparison
    ph::buildModel(model);
    // Both models start out equal, so a difference later on can come only from the calls made on
    // them.
    ph::buildModel(alone);
    VtDArray<Problem> problems;
    setProblemArrayCount(problems, 2);
    ph::setupOpenloop(problems[0]);
    problems[0].kneeYOffset = 0.0f;
    problems[0].torsoReferenceLength = 28.0f;
    problems[1].type = kProblemAnalyze;
    // Shifts the hand's marker ids into the run's array: id 1 is markers[18] and the wrist, id 8,
    // is markers[25], the last of the 26.
    problems[1].markerIdOffset = 18;
    std::vector<Point> markers(26, Point{0, 0, 0});
    const Point hand[8] = {{1, 20, 3}, {3, 20, 3}, {2, 18, 3.5f}, {-2, 14, 3}, {1, 13, 4}, {4, 14, 3},
                           {6, 17, 5}, {2, 26, 3.5f}};
    for (int k = 0; k < 8; ++k) markers[18 + k] = hand[k];
    std::vector<int> rayCounts(26, 2);
    std::vector<float> values(60, 0.0f);
    VtDArray<VtDArray<HandBody>> hands;
    // One list of hands for each problem, by problem index. Problem 0 keeps an empty list.
    hands.resize(2);
    hands[1].append(leftHand());
    hands[1].append(leftHand());
    hands[1][1].scaled = 1;  // already scaled: not touched again
    // A recognisable value that scaling would overwrite.
    hands[1][1].wristReferenceDirection = {7, 7, 7};

    // Every marker of the human unseen: its model cannot finish, and the analyze problem
    // after it does not make up for that.
    for (int i = 0; i < 18; ++i) rayCounts[i] = 0;
    testing::internal::CaptureStderr();
    autoScaleModels(model, markers.data(), rayCounts.data(), problems, &hands);
    scaleHumanModel(alone, problems[0], markers.data(), rayCounts.data());
    testing::internal::GetCapturedStderr();
    // The hand is scaled in this call, but the human is not, so the model as a whole must stay
    // unfinished.
    EXPECT_EQ(model.scalingFinished, 0);
    HandBody direct = leftHand();
    // Scales an equal hand directly. Passing the array from element 18 on does by hand what the
    // problem's marker offset does inside autoScaleModels.
    scaleExtraBody(model, direct, markers.data() + 18);
    EXPECT_EQ(hands[1][0].scaled, 1);
    EXPECT_EQ(hands[1][0].wristReferenceDirection.x, direct.wristReferenceDirection.x);
    EXPECT_EQ(hands[1][0].wristReferenceDirection.y, direct.wristReferenceDirection.y);
    EXPECT_EQ(hands[1][0].fingerReferencePoints[3].z, direct.fingerReferencePoints[3].z);
    EXPECT_EQ(hands[1][1].wristReferenceDirection.x, 7.0f);

    // Seen, the human finishes over the frames its limbs need, and the run with it.
    for (int i = 0; i < 18; ++i) rayCounts[i] = 2;
    ph::Pose pose;
    pose.knee[0] = pose.knee[1] = 0.4f;
    pose.elbow[0] = pose.elbow[1] = -0.5f;
    AnalysisModel subject;
    ph::buildModel(subject);
    // Zero means not finished; frames are counted from 1 so that the two cannot be confused.
    int finishedAt = 0;
    testing::internal::CaptureStderr();
    for (int frame = 1; frame <= 8 && finishedAt == 0; ++frame) {
        // The markers come from a third model that is never scaled, so the subject stays the same
        // while the other two adapt to it.
        ph::openloopMarkers(subject, problems[0], pose, markers.data());
        // Each frame is solved before it is scaled, in the same order for both models; otherwise
        // their flags could not be compared frame by frame.
        solveHumanModel(model, problems[0], markers.data(), values.data());
        autoScaleModels(model, markers.data(), rayCounts.data(), problems, &hands);
        solveHumanModel(alone, problems[0], markers.data(), values.data());
        scaleHumanModel(alone, problems[0], markers.data(), rayCounts.data());
        EXPECT_EQ(model.scalingFinished, alone.scalingFinished) << frame;
        if (model.scalingFinished != 0) finishedAt = frame;
    }
    testing::internal::GetCapturedStderr();
    // Catches two failures at once: 0 if the scaling never finished within eight frames, and 1 if
    // it finished without needing several.
    EXPECT_GT(finishedAt, 1);

    // Problems that are not human finish at once; without hand bodies too.
    AnalysisModel other;
    ph::buildModel(other);
    // With problem 0 turned into an object and no hands passed, nothing is left to scale, so a
    // single call sets the flag.
    problems[0].type = kProblemObject;
    autoScaleModels(other, markers.data(), rayCounts.data(), problems, nullptr);
    EXPECT_EQ(other.scalingFinished, 1);
    setProblemArrayCount(problems, 0);
}

} // namespace
