/*
 * Checks the functions that rate a marker's set of rays by the point the rays give and by the
 * matching costs of their globs. A synthetic rig supplies globs with known marker positions, and a
 * hand-built scene supplies the cost matrices. Several inputs are reused between calls, so the
 * order of the calls inside a test matters.
 */
#include "tracking/ray_set_evaluation.h"

#include "tests/tracking/cost_matrix_scene.h"
#include "tracking/rays_to_point.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

namespace {

using cost_matrix_test::Scene;
using test_support::SyntheticFrame;
using test_support::SyntheticRig;
using test_support::SyntheticRigOptions;

SyntheticRigOptions rig3()
{
    SyntheticRigOptions o = test_support::rigOptions(3, 2);
    o.shuffleGlobs = false;
    return o;
}

TEST(RaySetEvaluationTest, CandidateRowsGiveThePointOfTheirRays)
{
    const SyntheticRig rig(rig3());
    const SyntheticFrame frame = rig.frame(0);
    // Candidate 1's row holds marker 1's rays of cameras 0 and 2.
    std::vector<CamGlob> rows(2 * 3, CamGlob{-1, -1});
    // A candidate's row starts at candidate times camera count, here 1 * 3. The third slot stays
    // {-1, -1}, and the count of 2 passed below ends the row before it.
    rows[3] = {0, static_cast<std::int16_t>(frame.globOfMarker[0][1])};
    rows[4] = {2, static_cast<std::int16_t>(frame.globOfMarker[2][1])};
    // The start values are wrong on purpose, so a result that is not written shows up.
    Point point{9, 9, 9};
    float ray[6] = {1, 1, 1, 1, 1, 1};
    const float error = updateCandidate(2, point, ray, rows.data(), 1, frame.globs, rig.calibration());
    EXPECT_LT(error, 1e-2f);
    EXPECT_LT(pointDistance(point, rig.markerPosition(1, 0)), 0.5f);
    for (float r : ray) EXPECT_EQ(r, 0.0f);

    // One ray: no point, residual 0, the ray record carries the ray.
    EXPECT_EQ(updateCandidate(1, point, ray, rows.data(), 1, frame.globs, rig.calibration()), 0.0f);
    EXPECT_EQ(point.x, 0.0f);
    EXPECT_EQ(point.z, 0.0f);
    EXPECT_EQ(ray[0], rig.calibration().position[0].x);
    EXPECT_EQ(ray[5], frame.globs[0].globs[rows[3].glob].direction.z);
    // With no ray the record is cleared, although the call before had left camera 0's position in
    // it.
    EXPECT_EQ(updateCandidate(0, point, ray, rows.data(), 1, frame.globs, rig.calibration()), 0.0f);
    EXPECT_EQ(ray[0], 0.0f);
}

TEST(RaySetEvaluationTest, RayRowPointErrorUsesTheFirstNCamerasOfTheRow)
{
    const SyntheticRig rig(rig3());
    SyntheticFrame frame = rig.frame(0);
    // Camera 2's glob of marker 0 is moved 5 pixels: only a three-ray point sees it.
    frame.globs[2].globs[frame.globOfMarker[2][0]].direction =
        rig.pixelRay(2, frame.globs[2].globs[frame.globOfMarker[2][0]].x + 5.0f,
                     frame.globs[2].globs[frame.globOfMarker[2][0]].y);
    const Glob_t* row[3];
    ASSERT_EQ(test_support::trueMarkerRow(frame, 0, row), 3);
    Point two{0, 0, 0};
    Point all{0, 0, 0};
    // The count of 2 stops before camera 2, so the moved glob has no effect here. Over the whole
    // row it lifts the squared distance above 10.
    const float errorTwo = rayRowPointError(row, 2, two, rig.calibration());
    const float errorAll = markerRowPointError(row, all, rig.calibration());
    EXPECT_LT(errorTwo, 1e-2f);
    EXPECT_GT(errorAll, 10.0f);
    EXPECT_FLOAT_EQ(rayRowPointError(row, 3, two, rig.calibration()), errorAll);

    const Glob_t* globs[2] = {row[0], row[1]};
    const int cameras[2] = {0, 1};
    Point fromList{0, 0, 0};
    EXPECT_FLOAT_EQ(globListPointError(globs, cameras, 2, fromList, rig.calibration()), errorTwo);
}

TEST(RaySetEvaluationTest, RayRowCostSumsListedCostsAndIsLargestWhenAGlobIsNotListed)
{
    SyntheticRigOptions o = test_support::rigOptions(2, 2);
    Scene s(o);
    s.predict(0, 0, 100, 100);
    s.predict(1, 0, 200, 200);
    s.addGlob(0, 101, 100);
    s.addGlob(1, 200, 202);
    s.addGlob(1, 400, 400);  // far from the prediction: not listed
    s.build();
    const Glob_t* row[2] = {&s.globs[0].globs[0], &s.globs[1].globs[0]};
    EXPECT_FLOAT_EQ(rayRowCost(row, s.globs, s.matrices, 0),
                    s.matrices[0].cost(0, 0) + s.matrices[1].cost(0, 0));
    row[1] = &s.globs[1].globs[1];
    // One unlisted glob makes the whole row cost FLT_MAX; camera 0's listed cost is not added to
    // it.
    EXPECT_EQ(rayRowCost(row, s.globs, s.matrices, 0), FLT_MAX);
    EXPECT_EQ(rayRowCost(row, s.globs, s.matrices, 1), FLT_MAX);  // marker 1 lists nothing
    const Glob_t* none[2] = {nullptr, nullptr};
    EXPECT_EQ(rayRowCost(none, s.globs, s.matrices, 0), 0.0f);
}

}  // namespace
