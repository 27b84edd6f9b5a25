/*
 * Checks the countdowns that start at a re-initialisation frame and how tracking code sees them.
 * The driver sets and advances them, while tracking reads them through a table of services that
 * installTrackingServices fills; a read before that ends the process. The last test follows the
 * same path for the reasonable cost and search margin, which depend on whether seeding is under
 * way. Tests that install the services empty the table at their end, so none relies on another's
 * set-up.
 */
#include "driver/reinit_countdown.h"

#include "driver/reasonable_cost.h"
#include "driver/run_state.h"
#include "tracking/tracking_services.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReinitCountdownTest, TrackingSeesTheCountdownOnceTheDriverInstallsIt)
{
    setReinitCountdown(20);
    // The countdown is already 20 here, so it is the missing service and not a zero count that
    // ends the child process.
    EXPECT_DEATH(trackingReinitCountdownActive("createCostMatrices2"),
                 "^Missing tracking service: reinitCountdownActive\\.\n$");
    EXPECT_DEATH(trackingSolveHoldFrames(), "^Missing tracking service: solveHoldFrames\\.\n$");

    installTrackingServices();
    EXPECT_TRUE(trackingReinitCountdownActive("createCostMatrices2"));
    EXPECT_TRUE(reinitCountdownActive(nullptr)) << "the step name is not used";
    // The change is made after installing and seen at once: the service reads the current
    // countdown, not a value kept from installation.
    setReinitCountdown(0);
    EXPECT_FALSE(trackingReinitCountdownActive("Normality"));
    EXPECT_EQ(reinitCountdown(), 0);

    runState().frameCounter = 7;
    EXPECT_EQ(trackingFrameCount(), 7);
    runState().frameCounter = 0;
    trackingServices() = TrackingServices();
}

TEST(ReinitCountdownTest, CountdownsStartAtTheReinitFrameAndRunDown)
{
    struct Case
    {
        const char* name;
        bool referenceRead;
        ReinitCountdowns start;
        int activeFrames;
    };
    // Without reference positions only the prediction reseed is armed, for a single frame.
    const Case cases[] = {
        {"with reference positions", true, {20, 15, 10}, 20},
        {"without", false, {0, 1, 0}, 0},
    };
    installTrackingServices();
    for (const Case& c : cases) {
        const int reinitFrame = 0;
        for (int k = 0; k < 30; ++k) {
            advanceReinitCountdowns(k, reinitFrame, c.referenceRead);
            // The re-initialisation frame itself shows the full start values; counting down begins
            // on the next frame. From 20, the countdown is 1 at frame 19 and 0 at frame 20, so
            // tracking sees it active for frames 0 to 19.
            if (k == reinitFrame) {
                EXPECT_EQ(reinitCountdown(), c.start.reinit) << c.name;
                EXPECT_EQ(predictionReseedFrames(), c.start.predictionReseed) << c.name;
                EXPECT_EQ(solveHoldFrames(), c.start.solveHold) << c.name;
            }
            EXPECT_EQ(trackingReinitCountdownActive("Combine"), k < c.activeFrames)
                << c.name << " frame " << k;
            EXPECT_EQ(trackingPredictionReseedFrames(), std::max(0, c.start.predictionReseed - k))
                << c.name << " frame " << k;
            EXPECT_EQ(trackingSolveHoldFrames(), std::max(0, c.start.solveHold - k))
                << c.name << " frame " << k;
        }
    }

    // A later re-initialisation frame re-arms them; clearing zeroes all three.
    advanceReinitCountdowns(40, 40, true);
    EXPECT_EQ(reinitCountdown(), 20);
    clearReinitCountdowns();
    EXPECT_EQ(reinitCountdown(), 0);
    EXPECT_EQ(predictionReseedFrames(), 0);
    EXPECT_EQ(solveHoldFrames(), 0);
    trackingServices() = TrackingServices();
}

TEST(ReasonableCostTest, SeedingCostIsFortyElseFromTheWeightWithItsSearchMargin)
{
    PredictionStats stats;
    VtStr error;
    ASSERT_TRUE(readStatsFile(VtStr(MOKAR_TEST_DATA_DIR "/default_stats.dat"), stats, error))
        << error.c_str();
    installTrackingServices();

    advanceReinitCountdowns(0, 0, true);  // seeding for 15 frames
    updateReasonableCost(0.0f, stats);
    EXPECT_EQ(trackingReasonableCost(), 40.0f);
    EXPECT_NEAR(trackingSearchMargin(), 19.43359f, 1e-4f);

    clearReinitCountdowns();
    // The weight is still 0, so the fall from 40 to 20 comes from ending the seeding. Halving the
    // cost divides the margin by about 1.41, not by 2.
    updateReasonableCost(0.0f, stats);
    EXPECT_EQ(reasonableCost(), 20.0f);
    EXPECT_NEAR(searchMargin(), 13.76953f, 1e-4f);
    EXPECT_EQ(reasonableCostLevel(false, 1.5f), 50.0f);

    // The bisection runs only when the level changes.
    EXPECT_FALSE(setReasonableCost(20.0f, stats.tables[0]));
    // The update above left the level at 20, so asking for 20 again reports no change and 40
    // reports one.
    EXPECT_TRUE(setReasonableCost(40.0f, stats.tables[0]));
    trackingServices() = TrackingServices();
}

}  // namespace
