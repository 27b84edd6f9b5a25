/*
 * Tests how distance constraints between markers are split into connected patterns, how the cost
 * of their fit is computed, and when a badly fitting pattern is identified again. The tests of the
 * whole stage use StageScene, whose run() sends one frame through identifyPointPatterns. That call
 * splits the constraints, rates each pattern against the marker table and, if one fits badly and
 * enough frames have passed, calls the reconstruct step, by default a stub that records its
 * arguments. Patterns, levels, statistics and frame stamps stay in the scene between runs, so a
 * test can follow the stage over many frames.
 */
#include "tracking/pattern_identification.h"

#include "params/problem.h"
#include "tests/support/test_frame_context.h"
#include "tests/tracking/pattern_scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

namespace {

// Offsets count markers from 0 while constraints use ids from 1, so {4, 4} covers ids 5 to 8. The
// array is sized first because the loop writes into existing elements.
void setProblems(VtDArray<Problem>& problems, std::initializer_list<std::pair<int, int>> ranges)
{
    setProblemArrayCount(problems, static_cast<int>(ranges.size()));
    int p = 0;
    for (const auto& [offset, count] : ranges) {
        problems[p].markerIdOffset = offset;
        problems[p].markerCount = count;
        ++p;
    }
}

// Every pair of ids first .. first + 3 at the distances of a fixed quadrilateral.
const VtPoint kCorners[4] = {{0, 0, 0}, {100, 0, 0}, {120, 80, 0}, {-10, 90, 0}};
// Adds six constraints, one for each pair. Their distances are those of the corners themselves, so
// a subject whose markers sit at the corners fits at no cost.
void appendQuad(VhPointPattern& pattern, int first)
{
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            pattern.constraints.append(
                {first + a, first + b, pointDistance(kCorners[a], kCorners[b]), 1.0f});
}

// Two subjects of four markers, each with a quadrilateral pattern; markers at their places,
// seen by rays cameras.
struct StageScene
{
    StageScene()
    {
        setProblems(problems, {{0, 4}, {4, 4}});
        appendQuad(trackerPattern, 1);
        appendQuad(trackerPattern, 5);
        for (int m = 0; m < 8; ++m) {
            const VtPoint& c = kCorners[m % 4];
            // The second subject is shifted by 1000 in x, which leaves the distances within it
            // unchanged.
            table->points[m] = {c.x + (m < 4 ? 0.0f : 1000.0f), c.y, c.z};
            // Two rays are the fewest with which a marker counts as present in the fit; tests
            // lower this to 1 to make a pattern fit badly.
            table->rayCounts[m] = 2;
        }
        // There are no cameras and globs stays empty, so a real reconstruction step finds nothing
        // to assign either.
        calibration.cameraCount = 0;
        inputs.problems = &problems;
        inputs.markerCount = 8;
        inputs.table = table.get();
        inputs.calibration = &calibration;
        inputs.frame = &frame;
        inputs.reconstruct = reconstruct;
        leftOut.resize(8, 0);
    }

    // The frame number is what the spacing of attempts is measured in, so successive calls on one
    // scene should pass rising numbers. The parameter hides the member of the same name, hence
    // this->frame.
    void run(int frame, bool rateGating = false, int feedbackPass = 0)
    {
        this->frame.frameCounter = frame;
        identifyPointPatterns(globs, patternLevels, problemLevels, context, stats, leftOut, 2,
                              trackerPattern, patterns, nullptr, rateGating, feedbackPass,
                              inputs);
    }

    // One call of the stub, with the frame it came in and the part of its arguments that the tests
    // check.
    struct Call
    {
        int frame;
        int patternCount;
        float firstCost;
        float costLimit;
    };
    // The stub captures this, so a copied or moved StageScene would go on recording into the
    // original.
    std::vector<Call> calls;
    // Written by the stub for each flagged pattern, and expected back as the level of that pattern
    // and of its problem.
    int status = 2;
    // The reconstruction stub: records the call, stamps both frames, reports status.
    std::function<void(GlobLists&, const VtDArray<PatternInfo*>&, int, const VtDArray<float>&,
                       PatternMatchContext&, VtDArray<int>&, float, PatternFrameStamps&)>
        reconstruct = [this](GlobLists&, const VtDArray<PatternInfo*>& flagged, int,
                             const VtDArray<float>& costs, PatternMatchContext&,
                             VtDArray<int>& patternStatus, float costLimit,
                             PatternFrameStamps& stamps) {
            calls.push_back({frame.frameCounter, flagged.count(), costs[0], costLimit});
            // One status for each flagged pattern, not for each pattern of the scene; the stage
            // has to carry them back to the right places.
            patternStatus.resize(flagged.count(), 0);
            for (int& s : patternStatus) s = status;
            // Without these stamps the stage would see no earlier attempt and call the step again
            // on the next frame.
            stamps.lastReconstruction = frame.frameCounter;
            stamps.lastMatching = frame.frameCounter;
        };

    VtDArray<Problem> problems;
    VhPointPattern trackerPattern;
    PatternInfoList patterns;
    std::unique_ptr<MarkerResultTable> table = std::make_unique<MarkerResultTable>();
    Dlt_t calibration;
    GlobLists globs;
    VtDArray<int> leftOut;
    VtDArray<int> patternLevels;
    VtDArray<int> problemLevels;
    MarkerStatistics stats;
    PatternStageContext context;
    PatternStageInputs inputs;
    test_support::TestFrameContext frame;  // the frame counter and measured rate
};

TEST(SplitPointPatternsTest, SplitsIntoConnectedPatternsWithoutLeftOutMarkers)
{
    VtDArray<Problem> problems;
    setProblems(problems, {{0, 4}, {4, 4}});
    VhPointPattern tracker;
    tracker.constraints.append({1, 2, 100.0f, 1.0f});
    tracker.constraints.append({2, 3, 50.0f, 4.0f});
    tracker.constraints.append({3, 4, 80.0f, 1.0f});   // marker 4 is left out
    tracker.constraints.append({5, 6, 70.0f, 1.0f});
    tracker.constraints.append({9, 10, 60.0f, 1.0f});  // in no problem
    VtDArray<int> leftOut(8, 0);
    // Index 3 is the marker with id 4.
    leftOut[3] = 1;
    PatternInfoList patterns;
    std::ostringstream sink;
    testing::internal::CaptureStderr();
    // Constraints that share a marker end up in one pattern: 1-2 and 2-3 join, 5-6 and 9-10 stand
    // alone. The pair 9-10 lies beyond both problems, which gives the message on stderr, yet it is
    // still kept as the third pattern.
    splitPointPatterns(patterns, tracker, problems, leftOut, 8, &sink, 3.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Pattern not found in problems\n");

    EXPECT_EQ(tracker.constraints.count(), 4) << "the left-out marker's constraint is gone";
    ASSERT_FALSE(patterns.isNull);
    const VtDArray<PatternInfo>& list = patterns.value;
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list[0].pattern.constraints.count(), 2);
    // The longer constraint sets the range, about 101.73; the one of length 50 stays well below
    // it.
    EXPECT_FLOAT_EQ(list[0].range, 100.0f + std::sqrt(3.0f));
    // With a penalty of 3, each of the two constraints costs twice the penalty and each of the
    // three points once: 12 + 9 = 21.
    EXPECT_FLOAT_EQ(list[0].unassignedCost, 3.0f * (2 * 2 + 3));
    EXPECT_EQ(list[0].maxPointId, 3);
    EXPECT_EQ(list[0].minPointCount, 3);
    EXPECT_FALSE(list[0].requireAllPoints);
    // This is the largest id and not a number of points, as the pattern has only the points 9 and
    // 10.
    EXPECT_EQ(list[2].maxPointId, 10);
    std::ostringstream expected;
    // The ranges pass through a stream here too, so both texts round them in the same way.
    expected << "Seperated pattern into 3 seperate patterns.\n"
             << "Pattern 1 range = 1-3 density = " << list[0].range << "\n"
             << "Pattern 2 range = 5-6 density = " << list[1].range << "\n"
             << "Pattern 3 range = 9-10 density = " << list[2].range << "\n";
    EXPECT_EQ(sink.str(), expected.str());
}

TEST(PatternFitCostTest, MarkersUnderTwoRaysAreUnassigned)
{
    StageScene scene;
    // Takes both quadrilaterals as a single pattern with 12 constraints and 8 points.
    PatternInfo info = pattern_test::patternInfoOf(scene.trackerPattern);
    EXPECT_FLOAT_EQ(patternFitCost(info, *scene.table), 0.0f);
    // Index 2 is marker id 3, and the cost becomes 18 + 3 = 21.
    scene.table->rayCounts[2] = 1;
    EXPECT_FLOAT_EQ(patternFitCost(info, *scene.table), 3 * 2 * 3.0f + 3.0f)
        << "marker 3's three constraints miss an end, and its id is missing once";
    // With no marker present, everything is charged: 12 constraints at 6 and 8 points at 3 make
    // 96, the full unassigned cost.
    for (int m = 0; m < 8; ++m) scene.table->rayCounts[m] = 1;
    EXPECT_FLOAT_EQ(patternFitCost(info, *scene.table), info.unassignedCost);
}

TEST(IdentifyPointPatternsTest, FlagsBadlyFittingPatternsForReidentification)
{
    struct Case
    {
        const char* name;
        float tolerance;
        bool feedback;
        int feedbackPass;
        bool called;
    };
    // The first pattern has no marker with two rays, so its cost equals its unassigned cost, a
    // ratio of 1. A tolerance of 1 lets that pass and 0.125 does not. With feedback on, the pass
    // number decides as well.
    const Case cases[] = {
        {"tolerance exactly 1 flags nothing", 1.0f, false, 0, false},
        {"a pattern seen by one camera is flagged", 0.125f, false, 0, true},
        {"with feedback the first pass does not re-identify", 0.125f, true, 0, false},
        {"with feedback a later pass does", 0.125f, true, 1, true},
    };
    for (const Case& c : cases) {
        StageScene scene;
        for (int m = 0; m < 4; ++m) scene.table->rayCounts[m] = 1;
        scene.inputs.patternTolerance = c.tolerance;
        scene.inputs.feedback = c.feedback;
        scene.run(20, false, c.feedbackPass);
        ASSERT_FALSE(scene.patterns.isNull) << c.name;
        const PatternInfo& first = scene.patterns.value[0];
        ASSERT_EQ(scene.calls.size(), c.called ? 1u : 0u) << c.name;
        if (c.called) {
            EXPECT_EQ(scene.calls[0].patternCount, 1) << c.name;
            EXPECT_FLOAT_EQ(scene.calls[0].firstCost, first.unassignedCost) << c.name;
            // The limit lies just under the present cost, so a new match that is no better than
            // the current fit does not come below it.
            EXPECT_FLOAT_EQ(scene.calls[0].costLimit, 0.999f * first.unassignedCost) << c.name;
        }
        const int level = c.called ? 2 : 0;
        EXPECT_EQ(std::vector<int>(scene.patternLevels.begin(), scene.patternLevels.end()),
                  std::vector<int>({level, 0}))
            << c.name;
        EXPECT_EQ(std::vector<int>(scene.problemLevels.begin(), scene.problemLevels.end()),
                  std::vector<int>({level, 0}))
            << c.name;
        ASSERT_EQ(scene.stats.subjects.count(), 2) << c.name;
        // The error is recorded in all four cases, whether or not the pattern was sent for
        // identification.
        EXPECT_EQ(scene.stats.subjects[0].patternError, 100) << c.name;
        EXPECT_EQ(scene.stats.subjects[1].patternError, 0) << c.name;
    }
}

TEST(IdentifyPointPatternsTest, ReidentificationIsSpacedByFramesAndTheFrameRate)
{
    struct Case
    {
        const char* name;
        bool rateGating;
        VtNullable<float> measured;
        int acquisitionRate;
        std::vector<int> frames;
    };
    // The first attempt comes at once in frame 20, and the stub's stamps then hold back the next.
    // With rate gating the wait is the frame rate rounded to whole frames. A measured rate goes
    // before the acquisition rate: 60 gives frames 20 and 80 although 200 is configured, and the
    // next would be 140, after the loop has ended.
    const Case cases[] = {
        {"every 10 frames without rate gating", false, VtNullable<float>(60.0f), 60,
         {20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {"once a second at a measured 60 frames per second", true, VtNullable<float>(60.0f), 200,
         {20, 80}},
        {"unmeasured, at ACQUISITION_RATE", true, VtNullable<float>(), 60, {20, 80}},
        {"a measured 29.6 rounds to 30 frames", true, VtNullable<float>(29.6f), 60,
         {20, 50, 80}},
    };
    for (const Case& c : cases) {
        StageScene scene;
        for (int m = 0; m < 4; ++m) scene.table->rayCounts[m] = 1;
        scene.inputs.acquisitionRate = c.acquisitionRate;
        scene.frame.measuredFrameRate = c.measured;
        // One scene serves all frames of a case, since the stamps have to carry over from frame to
        // frame.
        for (int frame = 20; frame <= 100; ++frame) scene.run(frame, c.rateGating);
        std::vector<int> frames;
        for (const StageScene::Call& call : scene.calls) frames.push_back(call.frame);
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

TEST(IdentifyPointPatternsTest, TheOwnReconstructionStepStampsTheFramesItReached)
{
    StageScene scene;
    // Replaces the stub, so the stamps now come from the real step.
    scene.inputs.reconstruct = PatternReconstructionStep();
    for (int m = 0; m < 4; ++m) scene.table->rayCounts[m] = 1;  // pattern 1 fits badly
    scene.run(20);
    EXPECT_EQ(scene.context.stamps.lastReconstruction, 20);
    // The attempt is stamped although it improved nothing, so a fruitless attempt delays the next
    // one just as a successful one would.
    EXPECT_EQ(scene.context.stamps.lastMatching, 20);
    // Only the other subject's markers are anchors and no glob is free: nothing cheaper.
    EXPECT_EQ(std::vector<int>(scene.patternLevels.begin(), scene.patternLevels.end()),
              std::vector<int>({0, 0}));
    // Five frames are enough after a reconstruction but not after an identification, which needs
    // ten.
    scene.run(25);
    EXPECT_EQ(scene.context.stamps.lastMatching, 20) << "too soon for another attempt";
    scene.run(30);
    EXPECT_EQ(scene.context.stamps.lastMatching, 30);
}

TEST(PatternReidentificationDueTest, FrameStampsGateTheNextAttempt)
{
    struct Case
    {
        const char* name;
        PatternFrameStamps stamps;
        bool rateGating;
        int frame;
        bool due;
    };
    // Two waits apply together: 5 frames after a reconstruction and 10 after an identification, or
    // a second's worth of frames under rate gating. A stamp of -1 means never and holds nothing
    // back. The rate of 60 is passed in all cases but matters only to the gated ones, as frame 30
    // is due without gating.
    const Case cases[] = {
        {"nothing happened yet", {-1, -1}, true, 0, true},
        {"4 frames after a reconstruction", {10, -1}, false, 14, false},
        {"5 frames after a reconstruction", {10, -1}, false, 15, true},
        {"9 frames after an identification", {20, 20}, false, 29, false},
        {"10 frames after an identification", {20, 20}, false, 30, true},
        {"rate gated at 60: 59 frames after", {20, 20}, true, 79, false},
        {"rate gated at 60: 60 frames after", {20, 20}, true, 80, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(patternReidentificationDue(c.stamps, c.frame, c.rateGating, 60.0f), c.due)
            << c.name;
}

TEST(IdentifyPointPatternsTest, WithoutConstraintsOrWithAConsistentFitNothingHappens)
{
    StageScene scene;
    // Without constraints the stage stops early: the pattern list stays null and the levels stay
    // empty, instead of being filled with zeros as in the second scene.
    scene.trackerPattern.clear();
    scene.run(20);
    EXPECT_TRUE(scene.patterns.isNull) << "no split without constraints";
    EXPECT_EQ(scene.patternLevels.count(), 0);

    StageScene consistent;
    // Here the stage does run, but the untouched markers match their distances, so levels and
    // error are 0 and the step is not called.
    consistent.run(20);
    EXPECT_TRUE(consistent.calls.empty());
    EXPECT_EQ(std::vector<int>(consistent.problemLevels.begin(), consistent.problemLevels.end()),
              std::vector<int>({0, 0}));
    EXPECT_EQ(consistent.stats.subjects[0].patternError, 0);
}

}  // namespace
