/*
 * Checks how a marker sheds rays that disagree with its 3-D prediction, and where the released
 * globs go. A HandFrame is filled with globs, predictions and candidates, then built, and
 * deassign() runs the step on its arrays in place. The outcome is read back from places that must
 * agree: the glob's markerId, the marker's row of glob pointers, its slot in the result table and
 * its nll cost. The scenes are laid out around the point kP, so it is known beforehand which rays
 * fit a prediction at kP.
 */
#include "tracking/deassign_3d.h"

#include "tests/tracking/hand_frame.h"
#include "tracking/rays_to_point.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using hand_frame::HandFrame;

// The limit on a marker's cost. With variance 1 and kE 1 it is reached about 7.05 units from the
// prediction: r = 7.05 * 7.05 / 8.05 = 6.17, and r * r / 2 + 0.92 is close to 20.
constexpr float kT = 20.0f;
constexpr float kE = 1.0f;
const Point kP{10.0f, 20.0f, -30.0f};

DeassignLimits limits(const HandFrame& frame)
{
    return {frame.M, kT, kE};
}

// Settling is off by default, so a plain call may change labels, rows, table and costs. Anything a
// test needs from the state before the step has to be read before this call.
void deassign(HandFrame& frame, bool settling = false)
{
    deassignInconsistentRays(frame.nll.data(), frame.predicted.data(), frame.has3DFlags(),
                             frame.variances.data(), frame.rayTable.data(), frame.globs,
                             frame.matrices, frame.rowLists, settling, frame.keepLabels.data(),
                             frame.calibration(), *frame.table, limits(frame));
}

TEST(PredictionCostTest, RobustDistanceAndNormaliser)
{
    // Near 0.5 ln(2 pi v): the reciprocal square root is approximate.
    for (float v : {0.25f, 1.0f, 7.5f, 400.0f})
        EXPECT_NEAR(-logGaussianNormaliser(v), 0.5f * std::log(6.2831853f * v), 1e-5f) << v;
    const float d = 3.0f, e = 1.0f, v = 2.0f;
    // Here r = 9 / 4 = 2.25, so the distance term is 5.06 / 4 = 1.27 and the normaliser adds 0.5
    // ln(4 pi) = 1.27, about 2.53 in all. For distances far above e, r approaches d - e, so e
    // softens small deviations most.
    const float r = d * d / (d + e);
    EXPECT_NEAR(predictionCost(d * d, v, e), r * r / (2 * v) - logGaussianNormaliser(v), 1e-5f);
    // With distance and e both zero, r would be 0 / 0; the cost must still be the bare normaliser
    // term and not NaN.
    EXPECT_FLOAT_EQ(predictionCost(0.0f, v, 0.0f), -logGaussianNormaliser(v));
}

// Marker 0 seen by cameras 0 and 1 through P and by camera 2 through a point off by the
// given pixels; predicted at P.
HandFrame threeRayMarker(float offsetPixels)
{
    // Camera 3 and markers 1 and 2 get no globs, so nothing can claim a released glob and marker 0
    // has no replacement ray to find.
    HandFrame frame(4, 3);
    frame.addGlob(0, kP, 0);
    frame.addGlob(1, kP, 0);
    frame.addGlob(2, kP, 0, offsetPixels, 0.0f);
    frame.predicted[0] = kP;
    frame.has3D[0] = 1;
    frame.build();
    return frame;
}

TEST(DeassignInconsistentRaysTest, SettlingChangesNothingAndLeavesZeroCosts)
{
    // The same 12 pixel offset costs the marker its third ray in the next test, so the unchanged
    // labels here are due to the settling flag alone.
    HandFrame frame = threeRayMarker(12.0f);
    deassign(frame, true);
    EXPECT_EQ(frame.rays(0), 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(frame.globs[c].globs[0].markerId, 0);
    for (int m = 0; m < frame.M; ++m) EXPECT_EQ(frame.nll[m], 0.0f) << m;
}

// The two-ray cost is 0.5 ln(2 pi) = 0.92, so a ratio below 1/100 needs a three-ray cost above
// about 92. The 4 pixel case lies between kT = 20 and that value: too costly to leave alone, yet
// without enough gain to keep two rays, so the marker falls back to one.
TEST(DeassignInconsistentRaysTest, ThreeRayMarkerDropsItsFarthestRayOnlyForAHundredfoldGain)
{
    struct Case
    {
        const char* name;
        float offsetPixels;
        bool dropped;  // else only the nearest ray stays
    };
    const Case cases[] = {{"ratio below 1/100", 12.0f, true}, {"ratio near 1/10", 4.0f, false}};
    for (const Case& c : cases) {
        HandFrame frame = threeRayMarker(c.offsetPixels);
        // The case's premise: the three-ray cost and the two-ray cost.
        const float before = predictionCost(
            pointDistance(frame.table->points[0], kP) * pointDistance(frame.table->points[0], kP),
            1.0f, kE);
        const float after = -logGaussianNormaliser(1.0f);
        ASSERT_GE(before, kT) << c.name;
        ASSERT_EQ(after / before < 0.01f, c.dropped) << c.name << " " << before;
        if (!c.dropped) {
            ASSERT_LT(after / before, 0.15f) << c.name;
        }

        deassign(frame);
        // Camera 2's ray goes in both cases; they differ in whether camera 1's ray survives with
        // camera 0's.
        EXPECT_EQ(frame.globs[2].globs[0].markerId, -1) << c.name;
        EXPECT_EQ(frame.row(0)[2], nullptr) << c.name;
        if (c.dropped) {
            EXPECT_EQ(frame.rays(0), 2) << c.name;
            EXPECT_EQ(frame.globs[1].globs[0].markerId, 0) << c.name;
            EXPECT_LT(pointDistance(frame.table->points[0], kP), 0.05f) << c.name;
            EXPECT_NEAR(frame.nll[0], before, 1e-3f * before)
                << c.name << ": the cost before the drop stays";
        } else {
            EXPECT_EQ(frame.rays(0), 1) << c.name;
            EXPECT_EQ(frame.globs[1].globs[0].markerId, -1) << c.name;
            EXPECT_EQ(frame.row(0)[0], &frame.globs[0].globs[0]) << c.name;
            // A one-ray marker's slot holds its ray, with the origin in elements 0 to 2 and the
            // direction from element 3.
            EXPECT_EQ(frame.table->rayRecords[0][3], frame.globs[0].globs[0].direction.x);
            EXPECT_NEAR(frame.nll[0], after, 1e-3f) << c.name;
        }
    }
}

TEST(DeassignInconsistentRaysTest, ImprobableNearestRayLeavesNoRays)
{
    HandFrame frame(4, 2);
    frame.addGlob(0, kP, 0);
    frame.addGlob(1, kP, 0);
    // Both rays meet at kP, so neither is near a prediction 100 units away. Even the nearest one
    // costs more than kT, and the marker ends with no ray at all instead of one.
    frame.predicted[0] = Point{kP.x + 100.0f, kP.y, kP.z};
    frame.has3D[0] = 1;
    frame.predicted[1] = kP;  // no 3-D prediction: untouched, nll 0
    frame.build();
    deassign(frame);
    EXPECT_EQ(frame.rays(0), 0);
    EXPECT_EQ(frame.nll[0], 0.0f);
    // The slot must be cleared as well, or later readers would take the old ray for a current one.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(frame.table->rayRecords[0][k], 0.0f) << k;
    EXPECT_EQ(frame.globs[0].globs[0].markerId, -1);
    EXPECT_EQ(frame.globs[1].globs[0].markerId, -1);
    EXPECT_EQ(frame.nll[1], 0.0f);
}

// Marker 0's rays meet at its prediction, so its cost of 0.92 is far below kT. Marker 1's rays
// pass points 100 units apart and would be split up, but its keepLabels entry shields it and its
// cost stays at the 0 set below.
TEST(DeassignInconsistentRaysTest, PlausibleAndKeepLabelsMarkersKeepTheirRays)
{
    HandFrame frame(4, 2);
    frame.addGlob(0, kP, 0);
    frame.addGlob(1, kP, 0);
    frame.addGlob(2, Point{kP.x + 100, kP.y, kP.z}, 1);
    frame.addGlob(3, kP, 1);
    frame.predicted = {kP, kP};
    frame.has3D = {1, 1};
    frame.keepLabels[1] = 1;
    frame.build();
    frame.nll[1] = 0.0f;  // the caller clears keep-labels entries
    deassign(frame);
    EXPECT_EQ(frame.rays(0), 2);
    EXPECT_NEAR(frame.nll[0], -logGaussianNormaliser(1.0f), 1e-3f);
    EXPECT_EQ(frame.rays(1), 2);
    EXPECT_EQ(frame.nll[1], 0.0f);
}

// Marker 0 keeps the ray through kP and releases camera 3's glob. Of the free candidates marker 1
// is cheapest at 2 against 3. When it is predicted at kP, 60 units from the ray's target, it
// refuses, and the glob stays unlabelled although marker 2 is predicted exactly at far.
TEST(DeassignInconsistentRaysTest, ReleasedGlobGoesToAFreeMarkerOnlyWhenItExpectsIt)
{
    struct Case
    {
        const char* name;
        Point freePrediction;
        bool handedOver;
    };
    const Point far{kP.x + 60, kP.y, kP.z};
    const Case cases[] = {{"expected", far, true}, {"not expected", kP, false}};
    for (const Case& c : cases) {
        // Marker 0: camera 0 through P, camera 3 through far; marker 1 free, marker 2 a free
        // marker with a costlier candidate.
        HandFrame frame(4, 3);
        frame.addGlob(0, kP, 0);
        const int g = frame.addGlob(3, far, 0);
        frame.candidate(3, 1, g, 2.0f);
        frame.candidate(3, 2, g, 3.0f);
        frame.predicted = {kP, c.freePrediction, far};
        frame.has3D = {1, 1, 1};
        frame.build();
        deassign(frame);
        EXPECT_EQ(frame.rays(0), 1) << c.name;
        EXPECT_EQ(frame.globs[3].globs[g].markerId, c.handedOver ? 1 : -1) << c.name;
        EXPECT_EQ(frame.rays(1), c.handedOver ? 1 : 0) << c.name;
        EXPECT_EQ(frame.rays(2), 0) << c.name << ": the cheapest free candidate is asked";
        if (c.handedOver) {
            EXPECT_EQ(frame.row(1)[3], &frame.globs[3].globs[g]) << c.name;
            EXPECT_EQ(frame.table->rayRecords[1][0], frame.calibration().position[3].x);
            EXPECT_LT(frame.nll[1], kT) << c.name;
        }
    }
}

TEST(DeassignInconsistentRaysTest, ClaimedGlobCostsItsMarkerARay)
{
    // Marker 0: camera 0 through P, camera 3 far off. Camera 1's glob through P belongs to
    // marker 1 (no 3-D prediction) and costs less for marker 0.
    HandFrame frame(4, 2);
    frame.addGlob(0, kP, 0);
    frame.addGlob(3, Point{kP.x + 60, kP.y, kP.z}, 0);
    const int u = frame.addGlob(1, kP, 1);
    frame.addGlob(2, Point{kP.x, kP.y + 5, kP.z}, 1);
    frame.candidate(1, 0, u, 1.0f);
    frame.candidate(1, 1, u, 5.0f);
    frame.predicted[0] = kP;
    frame.has3D[0] = 1;
    frame.build();
    // Premise: marker 1 starts with two rays, so the single ray found below shows that one was
    // taken.
    ASSERT_EQ(frame.rays(1), 2);

    deassign(frame);
    // Marker 0 takes the glob at cost 1 although marker 1 owns it at cost 5. Cameras 0 and 1 both
    // look through kP, so the new point lies there with a tiny error.
    EXPECT_EQ(frame.globs[1].globs[u].markerId, 0);
    EXPECT_EQ(frame.row(0)[1], &frame.globs[1].globs[u]);
    EXPECT_EQ(frame.rays(0), 2);
    EXPECT_LT(pointDistance(frame.table->points[0], kP), 0.05f);
    EXPECT_LT(frame.table->errors[0], kE * kE);
    EXPECT_NEAR(frame.nll[0], -logGaussianNormaliser(1.0f), 1e-3f);
    EXPECT_EQ(frame.rays(1), 1);
    EXPECT_EQ(frame.row(1)[1], nullptr);
    EXPECT_EQ(frame.table->rayRecords[1][0], frame.calibration().position[2].x)
        << "the robbed marker's slot is recomputed from its last ray";
}

}  // namespace
