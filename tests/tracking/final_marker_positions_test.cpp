/*
 * Tests how the final position, visibility and velocity of each marker come out of camera rays,
 * constrained points and an optional solve. The fixture prepares one synthetic frame in which
 * three markers have two, one and no rays, and each test adjusts the points and flags before
 * calling finish. Results land in the shared state object, so a second finish within a test builds
 * on what the first left there. The last test calls the single-point solver directly, with rays
 * made by hand.
 */
#include "tracking/final_marker_positions.h"

#include "tests/support/synthetic_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// One marker of the rig seen by two cameras, one by one camera, one by none.
class FinalMarkerPositionsTest : public ::testing::Test
{
protected:
    FinalMarkerPositionsTest() : rig(options()), frame(rig.frame(0))
    {
        // The labels are edited to agree with the ray counts set below: marker 1 loses camera 1
        // and marker 2 loses both cameras. Change one and the other must follow.
        for (int c = 0; c < 2; ++c) {
            for (int g = 0; g < frame.globs[c].count; ++g) {
                int& id = frame.globs[c].globs[g].markerId;
                if (id == 1 && c == 1) id = -1;
                if (id == 2) id = -1;
            }
        }
        table->rayCounts[0] = 2;
        table->rayCounts[1] = 1;
        table->rayCounts[2] = 0;
        for (int m = 0; m < 3; ++m) {
            state->finalPositions[m] = rig.markerPosition(m, 0);
            // Old positions start 3 units off the truth in x, so a result that was never updated
            // can't pass for a computed one.
            state->finalPositions[m].add(Point{-3, 0, 0});
            state->visible[m] = true;
        }
    }
    // Static, since the constructor calls it before any member exists.
    static test_support::SyntheticRigOptions options()
    {
        test_support::SyntheticRigOptions o = test_support::rigOptions(2, 3);
        return o;
    }
    void finish(const Point* solved, const bool* solvedFlags, int countdown = 0)
    {
        computeIdentifiedMarkerPositions(*state, *table, frame.globs, variances,
                                         rig.calibration(), solved, solvedFlags, constrained,
                                         constrainedFlags, 10, 9, countdown, 1.0f, 3);
    }

    // Must stay declared before frame, which is initialised from it.
    test_support::SyntheticRig rig;
    test_support::SyntheticFrame frame;
    std::unique_ptr<MarkerResultTable> table = std::make_unique<MarkerResultTable>();
    std::unique_ptr<MarkerMotionState> state = std::make_unique<MarkerMotionState>();
    float variances[3] = {1, 1, 1};
    Point constrained[3] = {};
    bool constrainedFlags[3] = {false, false, false};
};

TEST_F(FinalMarkerPositionsTest, WithoutASolveConstrainedPointsMoveAndOthersKeepOrAreLost)
{
    // Copied first because finish overwrites the final positions.
    const Point old0 = state->finalPositions[0];
    const Point old1 = state->finalPositions[1];
    constrained[0] = old0;
    constrained[0].add(Point{2, 0, 0});
    constrainedFlags[0] = true;
    state->visible[2] = false;
    // Set so that the check below proves the call clears it.
    state->velocityValid[2] = true;
    finish(nullptr, nullptr);

    EXPECT_FLOAT_EQ(state->finalPositions[0].x, constrained[0].x);
    // The constrained point lies 2 from the old position, and the expected velocity is 0.95 of
    // that step, 1.9.
    EXPECT_FLOAT_EQ(state->velocities[0].x, 0.95f * 2.0f);
    EXPECT_TRUE(state->velocityValid[0]);
    EXPECT_EQ(state->previousFinalPositions[0].x, old0.x);
    // Visible without a new point: the position stays, velocity 0 but valid.
    EXPECT_EQ(state->finalPositions[1].x, old1.x);
    EXPECT_EQ(state->velocities[1].x, 0.0f);
    EXPECT_TRUE(state->velocityValid[1]);
    EXPECT_TRUE(state->visible[1]);
    // Neither: lost.
    EXPECT_FALSE(state->visible[2]);
    EXPECT_FALSE(state->velocityValid[2]);
    EXPECT_EQ(state->finalPositions[2].x, 0.0f);
}

TEST_F(FinalMarkerPositionsTest, SettlingCountdownMovesWithoutVelocity)
{
    constrained[0] = Point{1, 2, 3};
    constrainedFlags[0] = true;
    finish(nullptr, nullptr, 3);
    EXPECT_EQ(state->finalPositions[0].y, 2.0f);
    EXPECT_FALSE(state->velocityValid[0]);
    EXPECT_EQ(state->velocities[0].x, 0.0f);
}

TEST_F(FinalMarkerPositionsTest, WithASolveRaysMeetTheSolvedPointAndSolvedVelocitiesFollow)
{
    Point solved[3];
    bool solvedFlags[3] = {true, true, false};
    for (int m = 0; m < 3; ++m) {
        solved[m] = rig.markerPosition(m, 0);
        solved[m].add(Point{0, 0, 1});
        // The constrained flags stay false here, so only the solved flags mark points as usable.
        constrained[m] = solved[m];
    }
    finish(solved, solvedFlags);
    // Two rays outweigh the prior: the point is near the truth, not the solved point.
    EXPECT_LT(pointDistance(state->finalPositions[0], rig.markerPosition(0, 0)), 0.2f);
    // One ray with the solved flag: a point on its ray near the solved point.
    EXPECT_TRUE(state->visible[1]);
    // The old position is about 3.16 from the solved point (3 in x, 1 in z), so keeping it would
    // fail.
    EXPECT_LT(pointDistance(state->finalPositions[1], solved[1]), 1.5f);
    // No ray, no flags: lost.
    EXPECT_FALSE(state->visible[2]);
    EXPECT_TRUE(state->lastSolved[0]);
    // A first solve has no earlier solved point to take a difference from.
    EXPECT_FALSE(state->solvedVelocityValid[0]);

    Point next[3];
    for (int m = 0; m < 3; ++m) {
        next[m] = solved[m];
        next[m].add(Point{4, 0, 0});
    }
    finish(next, solvedFlags);  // k = 1 frame
    EXPECT_TRUE(state->solvedVelocityValid[0]);
    EXPECT_NEAR(state->solvedVelocities[0].x, 4.0f, 1e-4f);
    EXPECT_EQ(state->solvedVelocities[2].x, 0.0f);
    // The solved position is remembered even for a marker whose solved flag is false.
    EXPECT_EQ(state->lastSolvedPositions[2].x, next[2].x);
}

TEST(SolveFinalMarkerPointTest, NoRaysGiveThePriorAndAValidVelocityBlendsTheConstrainedPoint)
{
    const VtRaysToPositionCalculator none;
    const Point constrained{2, 0, 0};
    const Point solved{0, 0, 0};
    Point out;
    solveFinalMarkerPoint(out, 0, constrained, solved, false, none, 1.0f, 1.0f);
    EXPECT_EQ(out.x, 0.0f);
    // With the flag true the prior is the mean of 2 and 0.
    solveFinalMarkerPoint(out, 0, constrained, solved, true, none, 1.0f, 1.0f);
    EXPECT_EQ(out.x, 1.0f);

    // One ray along y through x = 4, prior weight 0.01: x = 4 / 1.01.
    VtRaysToPositionCalculator one;
    one.addRay(VtPoint{4, 0, 0}, VtPoint{0, 1, 0});
    solveFinalMarkerPoint(out, 1, constrained, solved, false, one, 1.0f, 1.0f);
    EXPECT_NEAR(out.x, 4.0f / 1.01f, 1e-5f);
    // A ray along y says nothing about y, so the prior alone fixes it at 0.
    EXPECT_NEAR(out.y, 0.0f, 1e-4f);
    solveFinalMarkerPoint(out, 1, constrained, solved, true, one, 0.0f, 1.0f);  // weight not finite
    EXPECT_FLOAT_EQ(out.x, 1.5f);  // prior 1, averaged with 2
}

}  // namespace
