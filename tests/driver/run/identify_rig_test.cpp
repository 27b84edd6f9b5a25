// The identification stages of a run over the synthetic rig, in the run loop's order but
// without solving: the re-initialisation countdowns and the reasonable cost, predictions
// seeded from the reference positions while seeding, Generate, the prediction radii, the
// Identify stage, Calc Marker, the final positions of Finish and the rollover of the
// prediction lists and ray counts. Without a solve there are no 3-D predictions after the
// first frame, so globs of one camera that lie on top of each other are left out of the
// identity check.

#include "capture/prediction_stats.h"
#include "driver/run/frame_rollover.h"
#include "driver/run/reasonable_cost.h"
#include "driver/run/reinit_countdown.h"
#include "driver/worker_pool/thread_worker_pool.h"
#include "tests/support/test_services.h"
#include "tests/tracking/identify_scene.h"
#include "tracking/distance_constraints.h"
#include "tracking/final_marker_positions.h"
#include "tracking/prediction_variances.h"
#include "tracking/predictions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kFrames = 100;
constexpr int kCountdownFrames = 20;

// Two globs of one camera closer than this (five times the image noise) cannot be told apart
// from 2-D predictions alone; which of them gets which id is left open.
constexpr float kOverlapPixels = 1.0f;

bool overlapsAnotherGlob(const GlobList_t& list, int g)
{
    for (int h = 0; h < list.count; ++h) {
        const float dx = list.globs[h].x - list.globs[g].x;
        const float dy = list.globs[h].y - list.globs[g].y;
        if (h != g && dx * dx + dy * dy < kOverlapPixels * kOverlapPixels) return true;
    }
    return false;
}

struct RunRecord
{
    std::vector<int> ids;       // every glob's marker id, frame after frame
    std::vector<float> points;  // the marker result table's points, frame after frame
    int wrongAfterCountdown = 0;
    int firstWrongFrame = -1;
};

RunRecord runRig(const PredictionStats& stats, int threads)
{
    test_support::SyntheticRigOptions o = identify_test::rigOptions(8, 30);
    o.pixelNoise = 0.2f;
    o.spuriousGlobs = 1;
    identify_test::Scene s(o);
    const int C = s.C;
    const int M = s.M;
    const Dlt_t& calibration = s.rig.calibration();
    const float d = s.run.errorTolerance;

    ThreadWorkerPool pool;
    if (threads > 1) pool.start(threads - 1);
    WorkerPool* workers = threads > 1 ? &pool : nullptr;
    // Every marker moves on its own path, so each is its own problem: while seeding, its
    // reference position follows its point.
    s.ranges.resize(M);
    for (int m = 0; m < M; ++m) s.ranges[m] = MarkerRange{m, m + 1};

    MarkerMotionState& motion = *s.motion;
    std::vector<int> emptyFrames(C, 0);
    std::vector<int> lastRays(M, 0), earlierRays(M, 0);
    std::vector<char> seen(M, 0);
    VtDArray<float> problemErrors(M, 0.0f);
    VtDArray<int> problemOfMarker(M, 0);
    for (int m = 0; m < M; ++m) problemOfMarker[m] = m;
    std::vector<float> weights(M, 1.0f);
    std::vector<Point> outputCopy(M), outputPoints(M);
    auto outputFlags = std::make_unique<bool[]>(M);
    auto lastSolved = std::make_unique<bool[]>(M);
    VtDArray<Problem> problems;
    int errorCounter = 0;

    RunRecord record;
    ReasonableCost cost;
    for (int k = 0; k < kFrames; ++k) {
        ReinitCountdowns& countdowns = s.context.ownCountdowns;
        advanceReinitCountdowns(countdowns, k, 0, true);
        updateReasonableCost(cost, s.run.predictionWeight, countdowns.predictionReseed != 0, stats);
        s.context.frameCounter = k;
        s.context.reasonableCost = cost.cost;
        s.context.searchMargin = cost.searchMargin;
        s.rig.generate(k, s.frame);
        s.globs = s.frame.globs;
        for (int c = 0; c < C; ++c) {
            for (int g = 0; g < s.globs[c].count; ++g) s.globs[c].globs[g].markerId = -1;
        }
        if (countdowns.predictionReseed != 0) {
            buildMarkerPredictions(M, emptyFrames.data(), s.recent, s.older, true, M,
                                   motion.visible, motion.velocityValid, lastSolved.get(),
                                   motion.solvedVelocityValid, motion.solvedVelocities,
                                   calibration, s.references.data());
        }
        // Generate.
        generatePredictions(s.globs, emptyFrames.data(), s.recent, s.older, M,
                            motion.finalPositions, motion.visible, lastRays.data(),
                            motion.previousFinalPositions, motion.velocityValid,
                            earlierRays.data(), calibration);
        updateCameraPredictions(s.recent, s.older, s.globs, C, s.keepLabels.data());
        // First pass: no solve, so no 3-D prediction but from the reference positions of
        // markers not yet seen.
        computePredictionRadii(s.variances.data(), M, problemErrors, problemOfMarker,
                               weights.data(), motion.solvedVelocities, d,
                               motion.solvedVelocityValid, lastRays.data(), VtNullable<float>());
        for (int m = 0; m < M; ++m) {
            s.has3D[m] = false;
            s.predicted[m] = Point{0, 0, 0};
            if (!seen[m]) {
                seen[m] = 1;
                s.variances[m] = 16.0f;
                s.predicted[m] = s.references[m];
                s.has3D[m] = true;
            }
        }
        s.identify(workers, true);
        // Calc Marker.
        const MarkerFrame markerFrame{*s.table, s.rayTable.data(), M, calibration};
        applyConstraints(s.constraints, motion, markerFrame, outputCopy.data(),
                         outputPoints.data(), outputFlags.get(), s.stats, errorCounter, d,
                         std::nullopt, problems, s.context);
        // Finish without a motion.
        computeIdentifiedMarkerPositions(motion, *s.table, s.globs, s.variances.data(),
                                         calibration, nullptr, nullptr, outputPoints.data(),
                                         outputFlags.get(), k, k - 1, countdowns.reinit, d, M);
        rollOverRayCounts(earlierRays.data(), lastRays.data(), *s.table, M);
        rollOverPredictions(s.globs, emptyFrames.data(), s.recent, s.older, M,
                            k < 1 || s.context.reinitCountdownActive("Finish"));

        for (int c = 0; c < C; ++c) {
            for (int g = 0; g < s.globs[c].count; ++g) {
                const int id = s.globs[c].globs[g].markerId;
                record.ids.push_back(id);
                const int truth = s.frame.trueLabels[c][g];
                if (k >= kCountdownFrames && truth >= 0 && id != truth &&
                    !overlapsAnotherGlob(s.globs[c], g)) {
                    ++record.wrongAfterCountdown;
                    if (record.firstWrongFrame < 0) record.firstWrongFrame = k;
                }
            }
        }
        for (int m = 0; m < M; ++m) {
            record.points.insert(record.points.end(),
                                 {s.table->points[m].x, s.table->points[m].y,
                                  s.table->points[m].z});
        }
    }
    return record;
}

class IdentifyRigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VtStr error;
        ASSERT_TRUE(readStatsFile(VtStr(MOKAR_TEST_DATA_DIR "/default_stats.dat"), stats, error))
            << error.c_str();
        test_support::fillTestSystemServices();
    }
    void TearDown() override {}

    PredictionStats stats;
};

TEST_F(IdentifyRigTest, EveryTrueGlobCarriesItsIdAfterTheCountdownAtAnyThreadCount)
{
    const RunRecord one = runRig(stats, 1);
    EXPECT_EQ(one.wrongAfterCountdown, 0) << "first wrong frame " << one.firstWrongFrame;
    const RunRecord four = runRig(stats, 4);
    EXPECT_EQ(four.wrongAfterCountdown, 0) << "first wrong frame " << four.firstWrongFrame;
    ASSERT_EQ(one.ids.size(), four.ids.size());
    EXPECT_TRUE(one.ids == four.ids);
    ASSERT_EQ(one.points.size(), four.points.size());
    EXPECT_EQ(std::memcmp(one.points.data(), four.points.data(),
                          one.points.size() * sizeof(float)),
              0);
}

}  // namespace
