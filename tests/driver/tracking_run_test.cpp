/*
 * Checks that two tracking runs in one process do not disturb each other. Each scene builds a
 * synthetic rig, owns the records its run works on, and appends the glob ids and marker points
 * after every frame. The test plays two different scenes one after the other, then plays both
 * again with their frames alternating, and demands equal ids and bit-identical points. One
 * statistics table serves all the runs, so the fixture has to fill it before a frame is tracked.
 */
#include "driver/tracking_run.h"

#include "capture/prediction_stats.h"
#include "driver/reasonable_cost.h"
#include "driver/timing_stack.h"
#include "params/problem.h"
#include "tests/support/synthetic_rig.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The prediction statistics the runs' reasonable cost is solved on (read by the fixture).
PredictionStats& statsTables()
{
    static PredictionStats stats;
    return stats;
}

constexpr int kFrames = 40;

// The glob ids and marker points a run gave, frame after frame.
struct RunRecord
{
    std::vector<int> ids;
    // x, y and z per marker, so 24 markers add 72 floats a frame.
    std::vector<float> points;
    int labelled = 0;  // globs that carried a marker id
};

// A tracking run over a synthetic rig, with every record it tracks into owned here.
class RunScene
{
public:
    // Members are built in declaration order, so m_rig has to stay declared above m_calibration,
    // which is taken from it.
    RunScene(const test_support::SyntheticRigOptions& options, int threads, int reinitFrame)
        : m_reinitFrame(reinitFrame), m_rig(options), m_calibration(m_rig.calibration()),
          m_results(std::make_unique<MarkerResultTable>()),
          m_motion(std::make_unique<MarkerMotionState>())
    {
        const int C = m_rig.cameraCount();
        const int M = m_rig.markerCount();
        setProblemArrayCount(m_problems, 1);
        m_problems[0].type = 4;
        m_problems[0].markerCount = M;
        m_inputs.ignoredCameras.assign(C, 0);
        m_inputs.inactiveMarkers.assign(kMaxMarkers, 0);
        m_inputs.markerWeights.assign(kMaxMarkers, 1.0f);
        m_inputs.markerSelection.resize(M);
        // The selection holds marker numbers from 1, while the reference points below are indexed
        // from 0: marker 1 has its point at index 0.
        for (int m = 0; m < M; ++m) m_inputs.markerSelection[m] = m + 1;
        m_inputs.referencePoints.assign(kMaxMarkers, Point{0.0f, 0.0f, 0.0f});
        for (int m = 0; m < M; ++m) m_inputs.referencePoints[m] = m_rig.markerPosition(m, 0);

        TrackingRunOptions o;
        o.threads = threads;
        o.cameraCount = C;
        o.markerCount = M;
        o.referenceOn = true;
        o.stages.errorTolerance = 2.0f;
        // The square of the tolerance above; change the two together.
        o.stages.errorToleranceSquared = 4.0f;
        o.stages.calibrationError = 2.0f;
        o.stages.createMotion.errorTolerance = 2.0f;
        o.seams.errorTolerance = 2.0f;
        // The run gets the addresses of this object's members, so a RunScene has to stay where it
        // was built.
        TrackingRunRecords r;
        r.inputs = &m_inputs;
        r.problems = &m_problems;
        r.calibration = &m_calibration;
        r.results = m_results.get();
        r.motion = m_motion.get();
        r.stageStatistics = &m_stageStatistics;
        r.lastSolveFrame = &m_lastSolveFrame;
        r.rerefFrame = &m_rerefFrame;
        m_run = std::make_unique<TrackingRun>(o, r);
        m_run->seedMarkers(Point{0.0f, 0.0f, 0.0f});
    }

    // Frame k as the run loop tracks it: the frame's globs, the countdowns, the seeding and
    // the reasonable cost, then the stages.
    void track(int k)
    {
        m_rig.generate(k, m_frame);
        GlobLists& globs = m_run->globs();
        for (int c = 0; c < m_rig.cameraCount(); ++c) {
            globs[c].count = m_frame.globs[c].count;
            // Only the first count globs are overwritten; entries past them keep what earlier
            // frames left, so count has to be set too.
            std::memcpy(globs[c].globs, m_frame.globs[c].globs,
                        sizeof(Glob_t) * static_cast<size_t>(m_frame.globs[c].count));
        }
        m_run->advanceCountdowns(k, m_reinitFrame);
        m_run->seedPredictions(m_rig.markerCount());
        // The reseed countdown is an input here, so it must already have been advanced for frame
        // k.
        updateReasonableCost(m_run->reasonableCost(), 0.0f,
                             m_run->countdowns().predictionReseed != 0, statsTables());
        TrackingStageFrame frame;
        // The counter starts at 0 but the two frame numbers at 1: k = 0 is tracked as frame 1.
        frame.frameCounter = k;
        frame.reportedFrameNumber = k + 1;
        frame.inputFrameNumber = k + 1;
        m_run->timing().pushNow("Sending");
        m_run->trackFrame(frame);
        for (int c = 0; c < m_rig.cameraCount(); ++c) {
            for (int g = 0; g < globs[c].count; ++g) {
                // Read back from the run's own glob lists, which trackFrame has worked on, not
                // from the generated frame. Id 0 counts as labelled.
                const int id = globs[c].globs[g].markerId;
                m_record.ids.push_back(id);
                if (id >= 0) ++m_record.labelled;
            }
        }
        for (int m = 0; m < m_rig.markerCount(); ++m) {
            const Point& p = m_results->points[m];
            m_record.points.insert(m_record.points.end(), {p.x, p.y, p.z});
        }
    }

    const RunRecord& record() const { return m_record; }

private:
    int m_reinitFrame;
    test_support::SyntheticRig m_rig;
    test_support::SyntheticFrame m_frame;
    Dlt_t m_calibration;
    TrackingInputs m_inputs;
    VtDArray<Problem> m_problems;
    std::unique_ptr<MarkerResultTable> m_results;
    std::unique_ptr<MarkerMotionState> m_motion;
    StageStatistics m_stageStatistics;
    int m_lastSolveFrame = -1;
    int m_rerefFrame = -1;
    // Declared after the records it points to, so it is destroyed before them.
    std::unique_ptr<TrackingRun> m_run;
    RunRecord m_record;
};

test_support::SyntheticRigOptions scene(int cameras, int markers, unsigned seed)
{
    test_support::SyntheticRigOptions o;
    o.cameraCount = cameras;
    o.markerCount = markers;
    o.seed = seed;
    o.pixelNoise = 0.2f;
    o.dropoutRate = 0.05f;
    o.spuriousGlobs = 2;
    o.labelGlobs = false;
    return o;
}

bool samePoints(const std::vector<float>& a, const std::vector<float>& b)
{
    // Compares bits, not values: 0.0 and -0.0 differ. The size check comes first so that memcmp
    // stays inside both arrays.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class TrackingRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VtStr error;
        // A failed read ends SetUp here, and gtest then skips the test body.
        ASSERT_TRUE(readStatsFile(VtStr(MOKAR_TEST_DATA_DIR "/default_stats.dat"), statsTables(),
                                  error))
            << error.c_str();
        test_support::fillTestSystemServices();
    }
};

// Different rigs, thread counts and re-initialisation frames, so that the two runs' seeding
// windows and reasonable costs differ on the frames they share.
TEST_F(TrackingRunTest, TwoRunsInOneProcessInterleavedGiveWhatEachGivesAlone)
{
    const test_support::SyntheticRigOptions first = scene(6, 24, 3);
    const test_support::SyntheticRigOptions second = scene(9, 40, 17);
    RunRecord alone[2];
    {
        // The scope destroys this run before the next one is built, so each reference record comes
        // from a run that had no other beside it.
        RunScene run(first, 2, 0);
        for (int k = 0; k < kFrames; ++k) run.track(k);
        alone[0] = run.record();
    }
    {
        RunScene run(second, 3, 4);
        for (int k = 0; k < kFrames; ++k) run.track(k);
        alone[1] = run.record();
    }
    RunScene a(first, 2, 0);
    RunScene b(second, 3, 4);
    // Both runs are alive and take turns frame by frame, so state leaking from one into the other
    // would show up as a difference from the records above.
    for (int k = 0; k < kFrames; ++k) {
        a.track(k);
        b.track(k);
    }
    const RunScene* together[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        // Without this, two runs that labelled nothing would compare equal and pass.
        EXPECT_GT(alone[i].labelled, 0) << "run " << i << " identified nothing";
        EXPECT_EQ(together[i]->record().ids, alone[i].ids) << "run " << i;
        EXPECT_TRUE(samePoints(together[i]->record().points, alone[i].points)) << "run " << i;
    }
}

}  // namespace
