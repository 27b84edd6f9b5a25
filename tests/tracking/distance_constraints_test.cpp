/*
 * Checks the distance constraints between marker pairs along the path they take: lengths are first
 * scaled to measured distances, then pull poorly seen markers into place, and finally score
 * markers whose distance breaks a limit. The later tests run the refinement that turns rays and
 * start points into final marker points, on a small rig fixture and on a large frame. There,
 * results from a thread pool must match the single-threaded ones bit for bit. Ray counts in the
 * result table steer nearly all of this, as two rays make a marker well seen.
 */
#include "tracking/distance_constraints.h"

#include "math/coord_system.h"
#include "math/ray_distance.h"
#include "tests/support/plain_thread_pool.h"
#include "tests/support/synthetic_rig.h"
#include "tests/support/test_frame_context.h"
#include "tracking/rays_to_point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// With both flags left at 0 the constraint is open and may be rescaled from the markers' rays
// (mode 1 below). Setting scaled makes it final (mode 0), and setting only fromReference ties it
// to the reference points (mode 2).
Constraint_t constraint(int a, int b, float min, float max, float ref, int scaled = 0,
                        int fromReference = 0)
{
    Constraint_t k;
    k.marker1 = a;
    k.marker2 = b;
    k.min = min;
    k.max = max;
    k.ref = ref;
    k.scaled = scaled;
    k.scaleFromReference = fromReference;
    return k;
}

TEST(DistanceConstraintsTest, OpenConstraintsAreRescaledOnceBothMarkersAreWellSeen)
{
    TrackerConstraints constraints;
    constraints.list.append(constraint(0, 1, 8, 12, 10));             // mode 1: open
    constraints.list.append(constraint(2, 3, 1, 3, 2, 1));            // mode 0: final
    constraints.list.append(constraint(0, 2, 0, 0, 0));               // ref 0: nothing to scale by
    const Point points[4] = {{0, 0, 0}, {20, 0, 0}, {0, 5, 0}, {0, 50, 0}};
    // Marker 1 has a single ray, which keeps constraint 0-1 open: its measured distance of 20
    // can't be relied on until both ends have at least two rays.
    int rays[4] = {2, 1, 2, 2};
    checkDistanceConstraints(constraints, points, rays, true);
    EXPECT_FALSE(constraints.usable);
    EXPECT_EQ(constraints.list[0].ref, 10.0f);  // marker 1 has one ray: stays open
    EXPECT_EQ(constraints.list[1].ref, 2.0f);

    // Now the distance 20 against ref 10 gives a factor of 2, which is applied to all three
    // lengths: 8, 12 and 10 become 16, 24 and 20. The final constraint 2-3 keeps its ref although
    // its markers are about 45 apart.
    rays[1] = 3;
    checkDistanceConstraints(constraints, points, rays, true);
    const Constraint_t& k = constraints.list[0];
    EXPECT_EQ(k.scaled, 1);
    EXPECT_FLOAT_EQ(k.ref, 20.0f);
    EXPECT_FLOAT_EQ(k.min, 16.0f);
    EXPECT_FLOAT_EQ(k.max, 24.0f);
    EXPECT_EQ(constraints.list[1].ref, 2.0f);
    // The ref-0 constraint keeps finite lengths and stays open, so the set is not usable.
    EXPECT_EQ(constraints.list[2].ref, 0.0f);
    // Scaling divides by ref, so a ref of 0 would give infinite or NaN lengths.
    EXPECT_EQ(constraints.list[2].scaled, 0);
    EXPECT_FALSE(constraints.usable);

    // A set made up of final constraints is usable at once, and its lengths are left as given.
    TrackerConstraints final;
    final.list.append(constraint(0, 1, 1, 3, 2, 1));
    checkDistanceConstraints(final, points, rays, true);
    EXPECT_TRUE(final.usable);
    EXPECT_EQ(final.list[0].ref, 2.0f);
}

TEST(DistanceConstraintsTest, ReferenceStartUpRescalesAllThenMarksTheReferenceOnes)
{
    TrackerConstraints constraints;
    constraints.list.append(constraint(0, 1, 8, 12, 10, 0, 1));  // mode 2
    constraints.list.append(constraint(0, 1, 4, 6, 5));          // mode 1
    const Point reference[2] = {{0, 0, 0}, {0, 0, 30}};
    // The reference points come without ray counts, hence the null pointer. Both constraints are
    // scaled to the distance 30: the first by 30 / 10 = 3, the second by 30 / 5 = 6, which takes
    // its max from 6 to 36. Neither is marked as scaled yet.
    checkDistanceConstraints(constraints, reference, nullptr, false);
    EXPECT_FALSE(constraints.usable);
    EXPECT_FLOAT_EQ(constraints.list[0].ref, 30.0f);
    EXPECT_FLOAT_EQ(constraints.list[1].max, 36.0f);
    // The second pass marks the mode 2 constraint as final. Its ref already equals the distance,
    // so the factor is 1 and the lengths hold. The mode 1 constraint stays open, which alone keeps
    // the set from being usable.
    checkDistanceConstraints(constraints, reference, nullptr, true);
    EXPECT_EQ(constraints.list[0].scaled, 1);
    EXPECT_FLOAT_EQ(constraints.list[0].ref, 30.0f);
    EXPECT_EQ(constraints.list[1].scaled, 0);
    EXPECT_FALSE(constraints.usable);
}

// A marker with fewer than two rays takes the correction and a well seen one stays put. Two poorly
// seen markers share it equally, so the pair closes by the full amount whenever at least one may
// move.
TEST(DistanceConstraintsTest, PoorlySeenMarkersMoveTowardsTheirConstraint)
{
    struct Case
    {
        const char* name;
        int raysA;
        int raysB;
        float moveA;  // fraction of the correction each marker takes
        float moveB;
    };
    const Case cases[] = {
        {"both one ray: halfway each", 1, 1, 0.5f, 0.5f},
        {"one ray beside a well seen partner: the whole way", 1, 3, 1.0f, 0.0f},
        {"well seen beside one ray", 2, 0, 0.0f, 1.0f},
        {"both well seen: none", 2, 2, 0.0f, 0.0f},
    };
    const float ref = 10.0f;
    const float max = 12.0f;
    // The corrected distance is measured from ref and not from max: the deviation of 20 is
    // soft-clamped with the limit max - ref = 2, and the result is added back to ref.
    const float target = ref + softClamp(30.0f - ref, max - ref);
    for (const Case& k : cases) {
        TrackerConstraints constraints;
        constraints.list.append(constraint(0, 1, 8, max, ref, 1));
        auto table = std::make_unique<MarkerResultTable>();
        table->rayCounts[0] = k.raysA;
        table->rayCounts[1] = k.raysB;
        Point points[2] = {{0, 0, 0}, {30, 0, 0}};
        const bool flags[2] = {true, true};
        applyConstraintCorrections(constraints, *table, points, flags, 2);
        const float excess = 30.0f - target;
        EXPECT_NEAR(points[0].x, k.moveA * excess, 1e-4f) << k.name;
        EXPECT_NEAR(points[1].x, 30.0f - k.moveB * excess, 1e-4f) << k.name;
        EXPECT_EQ(points[0].y, 0.0f) << k.name;
    }
}

TEST(DistanceConstraintsTest, CorrectionDrawsTowardsRefAndClampsHardAtAZeroLimit)
{
    struct Case
    {
        const char* name;
        float distance;
        float min;
        float max;
        float ref;
        float expectedMove;  // along the partner's direction
    };
    // Even a distance within 8 to 12 is drawn in a little, since the soft clamp returns slightly
    // less than the 0.5 it is given. The check after the loop makes sure this move is not zero, or
    // the first case would prove nothing.
    const float inside = 10.5f - (10.0f + softClamp(0.5f, 2.0f));
    // With ref at max or min the limit on that side is 0, so the clamp returns 0 and the whole
    // deviation is corrected: 20 moves by 10 towards the partner, 5 moves by 5 away from it.
    // Coincident points have no direction to move along, so the correction must be 0 and not NaN.
    const Case cases[] = {
        {"inside the range still moves slightly towards ref", 10.5f, 8, 12, 10, inside},
        {"too long with ref at max", 20.0f, 8, 10, 10, 10.0f},
        {"too short with ref at min", 5.0f, 10, 12, 10, -5.0f},
        {"coincident points", 0.0f, 8, 12, 10, 0.0f},
    };
    for (const Case& k : cases) {
        Point correction{0, 0, 0};
        applyDistanceCorrection(correction, Point{k.distance, 0, 0}, Point{0, 0, 0}, k.min, k.max,
                                k.ref, 1.0f);
        EXPECT_TRUE(std::isfinite(correction.x)) << k.name;
        EXPECT_NEAR(correction.x, k.expectedMove, 1e-5f) << k.name;
    }
    EXPECT_GT(inside, 0.0f);
}

TEST(DistanceConstraintsTest, ViolationsFlagTheWorstMarkersFromAScoreOf0Point75)
{
    struct Case
    {
        const char* name;
        float distance;
        bool flagged;
    };
    // h = 0.5, t = 0.5: each marker scores the excess over max.
    const Case cases[] = {
        {"score exactly 0.75", 11.75f, true},
        {"score just below", 11.74f, false},
    };
    for (const Case& k : cases) {
        TrackerConstraints constraints;
        constraints.list.append(constraint(0, 1, 10, 11, 10.5f, 1));
        auto table = std::make_unique<MarkerResultTable>();
        table->rayCounts[0] = 2;
        table->rayCounts[1] = 2;
        table->rayCounts[2] = 2;
        // Only the second point is set. The scores rely on points[0] of the new table being the
        // origin, so that the distance is k.distance.
        table->points[1] = {k.distance, 0, 0};
        const float values[3] = {1, 1, 1};
        // The flags go in as true, so a false result shows that the scoring writes them. Marker 2
        // belongs to no constraint and must come out unflagged in both cases.
        bool flags[3] = {true, true, true};
        EXPECT_EQ(scoreConstraintViolations(constraints, values, flags, *table, nullptr, 3),
                  k.flagged)
            << k.name;
        EXPECT_EQ(flags[0], k.flagged) << k.name;
        EXPECT_EQ(flags[1], k.flagged) << k.name;
        EXPECT_FALSE(flags[2]) << k.name;
        // Excluding marker 0 must clear its flag even at the distance that flagged it just before.
        const bool excluded[3] = {true, false, false};
        scoreConstraintViolations(constraints, values, flags, *table, excluded, 3);
        EXPECT_FALSE(flags[0]) << k.name;
    }

    // A one-ray marker only counts against the upper bound, and takes its share.
    TrackerConstraints constraints;
    constraints.list.append(constraint(0, 1, 10, 11, 10.5f, 1));
    auto table = std::make_unique<MarkerResultTable>();
    table->rayCounts[0] = 1;
    table->rayCounts[1] = 2;
    const float ray[6] = {0, 0, 0, 0, 1, 0};  // the y axis
    std::copy(ray, ray + 6, table->rayRecords[0]);
    // The marker may be anywhere along its ray, so the perpendicular distance is the least it can
    // be from its partner. A value below min proves nothing, while one above max is a sure
    // violation.
    table->points[1] = {5, 0, 0};  // 5 from the ray: below min, not counted
    const float costs[2] = {0.0f, 0.0f};
    bool flags[2];
    EXPECT_FALSE(scoreConstraintViolationsFromCosts(constraints, costs, flags, *table, nullptr, 2));
    // Now the ray passes 13 from the partner, 2 beyond max. The one-ray marker is flagged and the
    // well seen one is not, though both have the same cost of 0, that is a value of 1.
    table->points[1] = {13, 0, 0};
    EXPECT_TRUE(scoreConstraintViolationsFromCosts(constraints, costs, flags, *table, nullptr, 2));
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[1]);
}

// The scores from costs are those from every marker's exp(cost), whatever the list: ends
// out of range, markers in several constraints, markers in none.
TEST(DistanceConstraintsTest, ScoresFromCostsEqualScoresFromEveryMarkersValue)
{
    // Marker 4 has a single ray, so the lists also cover the ray distance, and marker 5 appears in
    // no constraint. The last list has the indices -1 and 6, just outside the valid range 0 to 5,
    // which both functions must skip without reading past their arrays.
    constexpr int kMarkers = 6;
    auto table = std::make_unique<MarkerResultTable>();
    const Point points[kMarkers] = {{0, 0, 0}, {13, 0, 0}, {0, 30, 0},
                                    {2, 2, 0}, {0, 0, 40}, {9, 9, 9}};
    const int rays[kMarkers] = {2, 2, 3, 2, 1, 2};
    for (int m = 0; m < kMarkers; ++m) {
        table->points[m] = points[m];
        table->rayCounts[m] = rays[m];
    }
    const float ray[6] = {0, 0, 0, 0, 1, 0};
    std::copy(ray, ray + 6, table->rayRecords[4]);
    const float costs[kMarkers] = {0.5f, -1.0f, 2.0f, 0.25f, 1.5f, -3.0f};
    float values[kMarkers];
    // One function takes values and the other costs. They can agree only if the second applies exp
    // to each cost it uses, so the negative costs matter too: -3 stands for about 0.05.
    for (int m = 0; m < kMarkers; ++m) values[m] = std::exp(costs[m]);

    const std::vector<std::vector<Constraint_t>> lists = {
        {},
        {constraint(0, 1, 10, 11, 10.5f, 1)},
        {constraint(0, 1, 10, 11, 10.5f, 1), constraint(0, 2, 5, 6, 5.5f),
         constraint(2, 3, 20, 40, 30, 1), constraint(1, 4, 1, 2, 1.5f, 1)},
        {constraint(-1, 2, 1, 2, 1.5f), constraint(3, kMarkers, 1, 2, 1.5f),
         constraint(3, 0, 0.5f, 1, 0.75f, 1), constraint(3, 1, 1, 2, 1.5f, 1)},
    };
    int flaggingLists = 0;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        TrackerConstraints constraints;
        for (const Constraint_t& k : lists[i]) constraints.list.append(k);
        bool fromValues[kMarkers];
        bool fromCosts[kMarkers];
        const bool expected =
            scoreConstraintViolations(constraints, values, fromValues, *table, nullptr, kMarkers);
        EXPECT_EQ(scoreConstraintViolationsFromCosts(constraints, costs, fromCosts, *table,
                                                     nullptr, kMarkers),
                  expected)
            << i;
        // The return value tells only whether something was flagged, so the flags are compared
        // marker by marker as well.
        EXPECT_TRUE(std::equal(fromValues, fromValues + kMarkers, fromCosts)) << i;
        flaggingLists += expected;
    }
    // Guards against an empty agreement: if no list raised a flag, both functions could match by
    // doing nothing.
    EXPECT_GE(flaggingLists, 2);
}

// The rig's markers with velocities, imaged by two cameras, one marker by one only.
class ApplyConstraintsTest : public ::testing::Test
{
protected:
    ApplyConstraintsTest() : rig(options()), frame(rig.frame(1))
    {
        const int C = rig.cameraCount();
        // One row of C pointers per marker, so the glob of marker m in camera c sits at m * C + c.
        // A null entry means that the camera has no ray for the marker.
        rayTable.assign(3 * C, nullptr);
        for (int m = 0; m < 3; ++m) {
            table->rayCounts[m] = test_support::trueMarkerRow(frame, m, &rayTable[m * C]);
            table->errors[m] = 0.25f;
            table->points[m] = rig.markerPosition(m, 1);
        }
        // Marker 2 loses the ray of camera 1.
        rayTable[2 * C + 1] = nullptr;
        // The count, the ray record and the point have to follow the removed table entry, since
        // the code under test reads them separately. The record holds the camera position and then
        // the glob's direction, and the point is zeroed because one ray gives no intersection.
        table->rayCounts[2] = 1;
        const Dlt_t::Float3& origin = rig.calibration().position[0];
        const Point& d = rayTable[2 * C]->direction;
        const float ray[6] = {origin.x, origin.y, origin.z, d.x, d.y, d.z};
        std::copy(ray, ray + 6, table->rayRecords[2]);
        table->points[2] = {0, 0, 0};
        for (int m = 0; m < 3; ++m) {
            motion->finalPositions[m] = rig.markerPosition(m, 0);
            // The velocity is the step from frame 0 to frame 1, so the final position plus
            // velocity lands exactly on the true position in frame 1. Marker 1 has no valid
            // velocity and has to be placed by its two rays.
            motion->velocities[m] = rig.markerPosition(m, 1);
            motion->velocities[m].subtract(rig.markerPosition(m, 0));
            motion->velocityValid[m] = m != 1;
            motion->visible[m] = true;
        }
    }
    static test_support::SyntheticRigOptions options()
    {
        test_support::SyntheticRigOptions o = test_support::rigOptions(2, 3);
        return o;
    }

    // The order of these members matters: frame is made from rig, and members are initialised in
    // the order they are declared.
    test_support::SyntheticRig rig;
    test_support::SyntheticFrame frame;
    std::vector<const Glob_t*> rayTable;
    std::unique_ptr<MarkerResultTable> table = std::make_unique<MarkerResultTable>();
    std::unique_ptr<MarkerMotionState> motion = std::make_unique<MarkerMotionState>();
};

TEST_F(ApplyConstraintsTest, ProducesEveryPointForTheSolveAndTheProblemCounts)
{
    TrackerConstraints constraints;
    const float truth = pointDistance(rig.markerPosition(0, 1), rig.markerPosition(2, 1));
    // The ref equals the true distance, so the constraint pulls marker 2 towards its right place
    // and doesn't compete with its ray or its prediction.
    constraints.list.append(constraint(0, 2, 0.5f * truth, 2.0f * truth, truth));  // mode 1
    VtDArray<Problem> problems(1);
    problems[0].markerIdOffset = 0;
    problems[0].markerCount = 3;
    const MarkerFrame markers{*table, rayTable.data(), 3, rig.calibration()};
    Point copy[3];
    Point points[3];
    // All flags start false, so the true values checked below must come from the call.
    bool flags[3] = {false, false, false};
    MarkerStatistics stats;
    int errors = 0;
    EXPECT_TRUE(applyConstraints(constraints, *motion, markers, copy, points, flags, stats, errors,
                                 1.0f, std::nullopt, problems, test_support::TestFrameContext()));
    // Marker 2 has one ray: the constraint stays open.
    EXPECT_EQ(constraints.list[0].scaled, 0);
    // The two markers with two rays count, each with an error of 0.25, which gives the sum 0.5.
    // Marker 2 has 0.25 in the table too, but with one ray it is left out of both numbers.
    EXPECT_EQ(errors, 2);
    EXPECT_FLOAT_EQ(stats.markerErrorSum, 0.5f);
    for (int m = 0; m < 3; ++m) {
        EXPECT_TRUE(flags[m]) << m;
        EXPECT_LT(pointDistance(points[m], rig.markerPosition(m, 1)), 1.0f) << m;
        EXPECT_EQ(copy[m].x, points[m].x);
    }
    ASSERT_EQ(stats.subjects.count(), 1);
    EXPECT_EQ(stats.subjects[0].oneRay, 1);
    EXPECT_EQ(stats.subjects[0].unseen, 0);
}

TEST_F(ApplyConstraintsTest, WithoutPullWellSeenMarkersKeepTheirPointsAndOneRayMarkersMeetTheirRay)
{
    const MarkerFrame markers{*table, rayTable.data(), 3, rig.calibration()};
    Point start[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    bool startFlags[3] = {false, false, true};
    start[2] = rig.markerPosition(2, 1);
    // The start point is moved 20 units off the true position, so meeting the ray below takes an
    // actual solve and not a copy of the input.
    start[2].add(Point{20, 0, 0});
    Point points[3];
    bool flags[3] = {true, false, false};
    MarkerStatistics stats;
    int errors = 0;
    // The pull is 0 and the floor is 50. Markers 0 and 1 have no start point and take theirs from
    // the table, while marker 2 starts from its shifted point and has only its ray to go by.
    refineMarkerPoints(markers, start, startFlags, points, flags, stats, 0.0f, errors, 50.0f);
    EXPECT_EQ(points[0].x, table->points[0].x);
    EXPECT_TRUE(flags[0]);   // as given
    EXPECT_FALSE(flags[1]);  // as given, with the table's point
    const float* ray = table->rayRecords[2];
    // The limit is on the squared distance, so the point must lie within 0.1 of the ray.
    EXPECT_LT(pointLineDistanceSquared(points[2], ray, ray + 3), 1e-2f);
    EXPECT_TRUE(flags[2]);
    // The floor lifts flagged points only.
    EXPECT_GE(points[0].y, 50.0f);
    EXPECT_GE(points[2].y, 50.0f);
    // Marker 1 is not flagged, so its height is the table's even if that is below the floor.
    EXPECT_EQ(points[1].y, table->points[1].y);
}

}  // namespace

// Enough markers and cameras for the pool: 16 cameras that miss a fifth of the markers, some
// markers seen by no camera or by one, two markers in three with a start point off their true
// position; the pool at 4 and 8 threads.
TEST(RefineMarkerPointsTest, GivesTheSameBitsOnThePoolAsOnOneThread)
{
    test_support::SyntheticRigOptions options = test_support::rigOptions(16, 600);
    options.dropoutRate = 0.2f;
    const test_support::SyntheticRig rig(options);
    const test_support::SyntheticFrame frame = rig.frame(3);
    const int C = rig.cameraCount();
    const int M = rig.markerCount();
    auto table = std::make_unique<MarkerResultTable>();
    std::vector<const Glob_t*> rayTable(static_cast<std::size_t>(M) * C, nullptr);
    std::vector<Point> start(M);
    // A plain array is needed because std::vector<bool> packs its bits and can't be passed as a
    // pointer to bool.
    std::unique_ptr<bool[]> startFlags(new bool[M]);
    for (int m = 0; m < M; ++m) {
        const Glob_t** row = &rayTable[m * C];
        table->rayCounts[m] = test_support::trueMarkerRow(frame, m, row);
        // Markers such as 5 and 16 lose all their rays, while 7 and 20 keep the first one they
        // have. Where both rules hold, as for 137, keeping one wins. The count is then set from
        // what was kept, so it stays in step with the row.
        if (m % 11 == 5 || m % 13 == 7) {
            // Unseen, or seen by its first camera only.
            const bool keepOne = m % 13 == 7;
            int kept = 0;
            for (int c = 0; c < C; ++c) {
                if (row[c] == nullptr) continue;
                if (keepOne && kept == 0) ++kept;
                else row[c] = nullptr;
            }
            table->rayCounts[m] = kept;
        }
        table->errors[m] = 0.01f * static_cast<float>(m % 7);
        table->points[m] = frame.truePoints[m];
        // Every third marker, from 0 on, has no start point, so it depends on its rays alone, or
        // gets no point if it has fewer than two.
        startFlags[m] = m % 3 != 0;
        start[m] = frame.truePoints[m];
        // The offset is at least 2.5 units long, from (0, -2, 1.5) when m is a multiple of 5, so
        // no start point is already at the true position.
        start[m].add(Point{static_cast<float>(m % 5), -2.0f, 1.5f});
    }
    const MarkerFrame markers{*table, rayTable.data(), M, rig.calibration()};
    struct Case
    {
        const char* name;
        float pull;
        std::optional<float> floorY;
        bool pooled;  // enough work for the pool
    };
    const Case cases[] = {
        {"pulled", 1.0f, std::nullopt, true},
        {"pulled above a floor", 0.5f, 0.0f, true},
        {"without pull", 0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        // Points start apart from any result; flags the same (without pull, a well seen
        // marker keeps its flag as given).
        std::vector<Point> serialPoints(M, Point{9.0f, 9.0f, 9.0f}), pooledPoints(M);
        std::unique_ptr<bool[]> serialFlags(new bool[M]()), pooledFlags(new bool[M]());
        MarkerStatistics serialStats;
        int serialErrors = 0;
        refineMarkerPoints(markers, start.data(), startFlags.get(), serialPoints.data(),
                           serialFlags.get(), serialStats, c.pull, serialErrors, c.floorY);
        // With a pull, each marker's point is the solve of its own row, in the bits of the
        // row forms (the step lists the rows and works ahead of the marker it solves).
        for (int m = 0; m < M && c.pull > 0.0f; ++m) {
            const Glob_t* const* row = &rayTable[m * C];
            // A marker with neither a start point nor two rays keeps this zero point. It is
            // unflagged, so the floor doesn't lift it.
            Point expected{0.0f, 0.0f, 0.0f};
            if (startFlags[m]) {
                expected = start[m];
                rayPointWithDistanceWeights(row, expected, rig.calibration(), c.pull);
            } else if (table->rayCounts[m] > 1) {
                intersectMarkerRays(row, expected, rig.calibration());
            }
            const bool flag = startFlags[m] || table->rayCounts[m] > 1;
            if (c.floorY && flag && expected.y < *c.floorY) expected.y = *c.floorY;
            ASSERT_EQ(serialFlags[m], flag) << c.name << " marker " << m;
            // Comparing bytes is stricter than comparing floats: it tells -0 from 0 and leaves no
            // room for rounding differences between the two ways of solving.
            ASSERT_EQ(std::memcmp(&serialPoints[m], &expected, sizeof(Point)), 0)
                << c.name << " marker " << m;
        }
        // The calling thread works too, so 3 and 7 pool threads make 4 and 8 in all.
        for (int threads : {3, 7}) {
            const std::string name = std::string(c.name) + ", " + std::to_string(threads + 1) +
                                     " threads";
            // The outputs are reset for each pool size; otherwise markers that a run failed to
            // write would still hold the right values from the run before.
            std::fill(pooledPoints.begin(), pooledPoints.end(), Point{9.0f, 9.0f, 9.0f});
            std::fill(pooledFlags.get(), pooledFlags.get() + M, false);
            MarkerStatistics pooledStats;
            int pooledErrors = 0;
            test_support::PlainThreadPool pool(threads);
            refineMarkerPoints(markers, start.data(), startFlags.get(), pooledPoints.data(),
                               pooledFlags.get(), pooledStats, c.pull, pooledErrors, c.floorY,
                               &pool);
            // The case without pull must stay on the calling thread even though a pool is offered.
            EXPECT_EQ(pool.runs > 0, c.pooled) << name;
            EXPECT_EQ(std::memcmp(serialPoints.data(), pooledPoints.data(), M * sizeof(Point)),
                      0)
                << name;
            EXPECT_EQ(std::memcmp(serialFlags.get(), pooledFlags.get(), M * sizeof(bool)), 0)
                << name;
            // Float sums depend on the order of addition, so exact equality means that the total
            // may not vary with how the markers are shared out among threads.
            EXPECT_EQ(serialStats.markerErrorSum, pooledStats.markerErrorSum) << name;
            EXPECT_EQ(serialErrors, pooledErrors) << name;
        }
        // The start points moved: a pulled marker with rays ends near its true position.
        if (c.pull > 0.0f) {
            // Steps of 3 from 1 visit only markers that have a start point. Those with fewer than
            // two rays are skipped as they may stay off, and so are those whose true position is
            // below the floor, since lifting moves them away from it.
            for (int m = 1; m < M; m += 3) {
                if (table->rayCounts[m] < 2 || (c.floorY && frame.truePoints[m].y < *c.floorY))
                    continue;
                EXPECT_LT(pointDistance(pooledPoints[m], frame.truePoints[m]),
                          pointDistance(start[m], frame.truePoints[m]))
                    << c.name << " marker " << m;
            }
        }
    }
}
