/*
 * Runs the tracking stages on one camera with one glob and two markers, and counts what they do.
 * The fixture owns the tables and hands out pointers to them, so it has to outlive the stages
 * built on it. Identification is replaced by a seam that labels the glob by a fixed rule, which
 * lets a test steer the number of passes and what is reported about the ray table. The tests then
 * compare pass counts, table reuses, client messages and the values seen inside identification
 * with figures known beforehand.
 */
#include "driver/run/tracking_stages.h"

#include "tests/support/stand_in_create_motion_seams.h"
#include "tests/support/stand_in_stage_seams.h"
#include "tracking/marker_ray_table.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Identification that labels the one glob of the frame, alternating between the two markers
// when asked, and counts the normality checks.
class CountingSeams : public test_support::StandInStageSeams
{
public:
    bool alternate = false;
    // Identification's report of the ray table, and whether it builds the table it reports.
    bool reportCurrent = false;
    // When set, both stages and results must point somewhere before the first pass, since
    // identifyGlobs uses them unchecked.
    bool buildTable = false;
    // Set by the test after construction, because the stages take these seams in their own
    // constructor.
    TrackingStages* stages = nullptr;
    MarkerResultTable* results = nullptr;
    int identifyCalls = 0;
    int normalityCalls = 0;
    // The frame's values as identification saw them.
    const TrackingFrameContext* context = nullptr;
    // A copy taken during the call, so that later changes to the context do not alter what the
    // test compares.
    TrackingFrameContext seen;
    bool seenReinit = false;

    // Keeps only the address; the values are read when identification runs, so a change made
    // between the two calls is still seen.
    void frameContext(const TrackingFrameContext& frame) override { context = &frame; }
    void identifyGlobs(IdentifyCall& call) override
    {
        // The base goes first, so that the label and the report set below are the ones that stand.
        test_support::StandInStageSeams::identifyGlobs(call);
        if (context != nullptr) {
            seen = *context;
            seenReinit = context->reinitCountdownActive("test");
        }
        Glob_t& g = (*call.globs)[0].globs[0];
        // The counter is read before it is raised: calls 0, 1, 2 give markers 0, 1, 0 when
        // alternating, and marker 0 each time otherwise.
        g.markerId = alternate ? identifyCalls % 2 : 0;
        ++identifyCalls;
        // The build has to follow the labelling, or the table would show the glob under its
        // previous id.
        if (buildTable)
            buildMarkerRayTable(*call.globs, stages->rayTable(), results->rayCounts,
                                call.markerCount, call.globs->count());
        call.rayTableCurrent = reportCurrent;
    }
    VtNullable<float> candidateCost(int, int, int) override { return VtNullable<float>(1.0f); }
    void runNormalityCheck(const float*, const VtDArray<float>&, bool&) override { ++normalityCalls; }
};

// Tables for one camera and two markers. The stages get their addresses, so each test declares the
// fixture before the stages, which are then destroyed first.
struct StagesFixture
{
    GlobLists globs{1};
    PrevGlobLists recent{1};
    PrevGlobLists older{1};
    int emptyFrames[1] = {0};
    Occlusions occlusions{1};
    int inactive[2] = {0, 0};
    VtDArray<Problem> problems;
    float weights[2] = {1.0f, 1.0f};
    std::unique_ptr<MarkerResultTable> results = std::make_unique<MarkerResultTable>();
    std::unique_ptr<MarkerMotionState> motion = std::make_unique<MarkerMotionState>();
    TrackerConstraints constraints;
    MarkerStatistics markerStatistics;
    TrackingStatus status{1, 1};
    StageStatistics stageStatistics;
    AnalysisModel model;
    test_support::StandInCreateMotionSeams createMotionSeams;
    Dlt_t calibration;
    int ignored[1] = {0};
    VtArray<int> selection{2};
    int lastSolve = -1;
    int lastMotion = -1;
    ReinitCountdowns countdowns;
    TimingStack timing;
    CountingSeams seams;

    StagesFixture()
    {
        globs[0].count = 1;
        globs[0].globs[0] = Glob_t{10.0f, 10.0f, -1, -1.0f, Point{0.0f, 0.0f, 1.0f}};
        recent[0].count = 0;
        older[0].count = 0;
        occlusions[0].count = 0;
        setProblemArrayCount(problems, 1);
        problems[0].markerCount = 2;
        // Each per-camera array of the calibration needs one entry to match cameraCount.
        calibration.cameraCount = 1;
        calibration.lensDistortion.resize(1);
        calibration.cameraMatrix.resize(1);
        calibration.position.resize(1);
        calibration.xAxis.resize(1);
        calibration.yAxis.resize(1);
        calibration.lineOfSight.resize(1);
        calibration.dlt.resize(1);
        selection[0] = 1;
        selection[1] = 2;
    }

    // The pointers refer to this fixture's own members, so the result is valid only while the
    // fixture lives and stays where it is.
    TrackingStageTables tables()
    {
        TrackingStageTables t;
        t.globs = &globs;
        t.recent = &recent;
        t.older = &older;
        t.emptyFrameCounters = emptyFrames;
        t.occlusions = &occlusions;
        t.inactiveMarkers = inactive;
        t.problems = &problems;
        t.markerWeights = weights;
        t.results = results.get();
        t.motion = motion.get();
        t.constraints = &constraints;
        t.markerStatistics = &markerStatistics;
        t.status = &status;
        t.stages = &stageStatistics;
        t.model = &model;
        t.createMotionSeams = &createMotionSeams;
        t.calibration = &calibration;
        t.ignoredCameras = ignored;
        t.markerSelection = &selection;
        // Must agree with the two entries of inactive, weights and selection, and with the
        // problem's own marker count.
        t.markerCount = 2;
        t.lastSolveFrame = &lastSolve;
        t.lastMotionFrame = &lastMotion;
        t.countdowns = &countdowns;
        t.timing = &timing;
        return t;
    }
};

TEST(IdentificationPasses, PassCountFollowsFeedbackAndChangingAssignments)
{
    struct Case {
        const char* name;
        bool feedback;
        bool alternate;
        int passes;
        int normalityChecks;
    };
    // Alternating labels run 0, 1, 0, 1, 0 and never settle, so the loop stops at its limit of
    // five. Fixed labels are the same in passes one and two, so the second pass ends it. The
    // normality check runs once after the passes, and only with feedback.
    const Case cases[] = {
        {"without feedback one pass", false, true, 1, 0},
        {"changing assignments: five passes, then normality", true, true, 5, 1},
        {"settled assignments stop after the second pass", true, false, 2, 1},
    };
    for (const Case& c : cases) {
        // A new fixture per case, as the call counters of the seams only ever go up.
        StagesFixture f;
        f.seams.alternate = c.alternate;
        TrackingStageSettings settings;
        settings.feedback = c.feedback;
        settings.errorTolerance = 1.0f;
        settings.errorToleranceSquared = 1.0f;
        TrackingStages stages(settings, f.tables(), f.seams);
        TrackingStageFrame frame;
        frame.frameCounter = 3;
        frame.statsThreshold = 20.0f;
        const TrackingStageSummary summary = stages.identificationPasses(frame);
        EXPECT_EQ(summary.passes, c.passes) << c.name;
        EXPECT_EQ(f.seams.identifyCalls, c.passes) << c.name;
        EXPECT_EQ(summary.normalityChecks, c.normalityChecks) << c.name;
        EXPECT_FALSE(summary.motionCreated) << c.name;  // nobody consumes a solve
    }
}

// Calc Marker keeps the table identification reports current, and builds it where the report
// is missing; the table starts stale (every cell on the glob, counts of 7), so a build left
// out shows. The check against a rebuild is on throughout.
TEST(CalcMarker, ReusesTheRayTableOnlyWhereItsPassLeftItCurrent)
{
    struct Case {
        const char* name;
        bool report;
        bool mapped;
        bool feedback;
        int reuses;
    };
    // One reuse is counted per pass whose table was current, so five feedback passes give 5. A
    // mapped frame counts one without any report from identification.
    const Case cases[] = {
        {"identification reports it current", true, false, false, 1},
        {"no report: built", false, false, false, 0},
        {"ids of a mapping: built by the pass", false, true, false, 1},
        {"every feedback pass reports it", true, false, true, 5},
    };
    for (const Case& c : cases) {
        StagesFixture f;
        // Changing labels keep the feedback loop going for all five passes.
        f.seams.alternate = c.feedback;
        f.seams.reportCurrent = c.report;
        // The report is made only where the table is really built; otherwise the check against a
        // rebuild would end the test.
        f.seams.buildTable = c.report;
        f.seams.results = f.results.get();
        // A mapped frame comes with its id already set, here marker 1; the other cases start
        // unlabelled.
        f.globs[0].globs[0].markerId = c.mapped ? 1 : -1;
        TrackingStageSettings settings;
        settings.feedback = c.feedback;
        TrackingStages stages(settings, f.tables(), f.seams);
        f.seams.stages = &stages;
        stages.setRayTableCheck(true);
        for (int m = 0; m < 2; ++m) {
            stages.rayTable()[m] = &f.globs[0].globs[0];
            f.results->rayCounts[m] = 7;
        }
        TrackingStageFrame frame;
        frame.frameCounter = 3;
        frame.mapped = c.mapped;
        stages.identificationPasses(frame);
        EXPECT_EQ(stages.rayTableReuses(), c.reuses) << c.name;
        // Read after the passes, since the label may have changed on the way; the table must agree
        // with the final one.
        const int id = f.globs[0].globs[0].markerId;
        ASSERT_TRUE(id == 0 || id == 1) << c.name;
        EXPECT_EQ(stages.rayTable()[id], &f.globs[0].globs[0]) << c.name;
        // With two markers, 1 - id is the other one. Its cell and count were made stale above, so
        // null and 0 show that they were rewritten.
        EXPECT_EQ(stages.rayTable()[1 - id], nullptr) << c.name;
        EXPECT_EQ(f.results->rayCounts[id], 1) << c.name;
        EXPECT_EQ(f.results->rayCounts[1 - id], 0) << c.name;
    }
}

// A report of a current table that is not: the check against a rebuild ends the run.
TEST(CalcMarkerDeathTest, TheCheckCatchesAStaleTableReportedCurrent)
{
    StagesFixture f;
    // With buildTable left false, the glob gets marker 0 but nothing enters it in the table, so a
    // rebuild gives different cells.
    f.seams.reportCurrent = true;
    TrackingStageSettings settings;
    TrackingStages stages(settings, f.tables(), f.seams);
    stages.setRayTableCheck(true);
    TrackingStageFrame frame;
    // The statement runs in a child process, so the failed check ends the child and not the test
    // program.
    EXPECT_DEATH(stages.identificationPasses(frame), "check failed: sameCells");
}

TEST(ResultsStage, GlobsGoOutOnceAndAgainOnRequest)
{
    // Counts the messages to the client and keeps the length of the last one; the bytes themselves
    // are not compared.
    struct Recorder : CountingSeams {
        int messages = 0;
        int lastCount = 0;
        void writeToClient(const unsigned char*, int count) override
        {
            ++messages;
            lastCount = count;
        }
    };
    StagesFixture f;
    Recorder seams;
    TrackingStageSettings settings;
    settings.controller = true;
    TrackingStages stages(settings, f.tables(), seams);
    TrackingStageFrame frame;
    frame.inputFrameNumber = 1;
    // Both calls carry the same input frame number, so the second must send nothing.
    stages.results(frame, false);
    stages.results(frame, false);
    EXPECT_EQ(seams.messages, 1);
    EXPECT_EQ(seams.lastCount, 6 + 1 + 1 + 9);
    // The request makes the next call send again, although the frame number has not moved.
    stages.requestGlobs();
    stages.results(frame, false);
    EXPECT_EQ(seams.messages, 2);
}

TEST(IdentificationPasses, TheStepsSeeTheFramesValuesAndAClearedCountdownAtOnce)
{
    struct Case {
        const char* name;
        bool inputMap;  // the countdowns are cleared before identification
        bool reinitSeen;
    };
    const Case cases[] = {
        {"countdown running", false, true},
        {"glob id mapping clears it", true, false},
    };
    for (const Case& c : cases) {
        StagesFixture f;
        // The first value is the reinit countdown, which the last expectation reads back as 3 when
        // nothing clears it.
        f.countdowns = ReinitCountdowns{3, 2, 1};
        TrackingStageSettings settings;
        TrackingStages stages(settings, f.tables(), f.seams);
        TrackingStageFrame frame;
        frame.frameCounter = 9;
        // Each value is distinct, so a mix-up between fields would show. This one reaches
        // identification under the name reasonableCost.
        frame.statsThreshold = 37.0f;
        frame.searchMargin = 5.5f;
        frame.measuredFrameRate = VtNullable<float>(50.0f);
        frame.inputMap = c.inputMap;
        stages.identificationPasses(frame);
        ASSERT_EQ(f.seams.identifyCalls, 1) << c.name;
        EXPECT_EQ(f.seams.seen.frameCounter, 9) << c.name;
        EXPECT_EQ(f.seams.seen.reasonableCost, 37.0f) << c.name;
        EXPECT_EQ(f.seams.seen.searchMargin, 5.5f) << c.name;
        ASSERT_FALSE(f.seams.seen.measuredFrameRate.isNull) << c.name;
        EXPECT_EQ(f.seams.seen.measuredFrameRate.value, 50.0f) << c.name;
        // Asked inside identification, so it proves that the clearing came before the step and not
        // merely before the end of the passes.
        EXPECT_EQ(f.seams.seenReinit, c.reinitSeen) << c.name;
        // The stages work on the fixture's countdowns through a pointer: a cleared one reads 0
        // here, and a running one is not counted down by the passes.
        EXPECT_EQ(f.countdowns.reinit, c.reinitSeen ? 3 : 0) << "the run's own record" << c.name;
    }
}

}  // namespace
