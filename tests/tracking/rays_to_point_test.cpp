/*
 * Checks the solves that turn camera rays into the point nearest to them, with and without weights
 * or a pull towards a prior point, and the largest squared distance from a point to its rays.
 * Small hand-made ray sets have answers that can be worked out on paper. Random sets are compared
 * bit for bit with plain reference loops kept here, which add one ray at a time to the normal
 * equations. A last test rebuilds the markers of a synthetic rig. Many outputs are filled with
 * wrong values before a call, so that a skipped write is noticed.
 */
#include "tracking/rays_to_point.h"

#include "math/ray_distance.h"
#include "tests/support/synthetic_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Ray
{
    Point origin;
    Point direction; // unit
};

// Scales a vector to length 1, for example (600, -800, 0) to (0.6, -0.8, 0). The vector must not
// be zero, because its parts are divided by its length.
Point unit(float x, float y, float z)
{
    const float l = std::sqrt(x * x + y * y + z * z);
    return Point{x / l, y / l, z / l};
}

// Rays as cameras and globs: camera k of the set sits at ray k's origin and its glob holds
// ray k's direction. row[k] points at glob k, or is null where a camera is left out.
struct RayFixture
{
    explicit RayFixture(std::initializer_list<Ray> rays) : rays(rays)
    {
        // The parameter hides the member of the same name, and an initializer_list has no index
        // operator, so the vector is reached through this->rays.
        const int n = static_cast<int>(this->rays.size());
        calibration.cameraCount = n;
        calibration.position.resize(n);
        // The globs get their final size before the loop takes their addresses. Growing the vector
        // inside the loop could move its storage and leave earlier entries of row dangling.
        globs.resize(n);
        for (int k = 0; k < n; ++k) {
            const Ray& r = this->rays[k];
            calibration.position[k] = Dlt_t::Float3{r.origin.x, r.origin.y, r.origin.z};
            // Only the direction differs between the globs; the image position is the same for all
            // rays, so the expected results here rest on origin and direction alone.
            globs[k] = Glob_t{100.0f, 200.0f, 0, 0.0f, r.direction};
            row.push_back(&globs[k]);
            cameras.push_back(k);
            origins.push_back(r.origin);
            directions.push_back(r.direction);
        }
    }
    int count() const { return static_cast<int>(rays.size()); }

    std::vector<Ray> rays;
    Dlt_t calibration;
    std::vector<Glob_t> globs;
    // Points into this object's own globs. A copied fixture would still point at the globs of its
    // source, so the tests take fixtures out of their case tables by reference.
    std::vector<const Glob_t*> row;
    std::vector<int> cameras;
    std::vector<Point> origins, directions;
};

// A tolerance of 0 asks for equal coordinates. A NaN coordinate fails at whatever tolerance, since
// no comparison with it holds.
void expectPointNear(ConstPointRef actual, const Point& expected, float tolerance,
                     const char* name)
{
    EXPECT_NEAR(actual[0], expected.x, tolerance) << name;
    EXPECT_NEAR(actual[1], expected.y, tolerance) << name;
    EXPECT_NEAR(actual[2], expected.z, tolerance) << name;
}

const Point kZero{0.0f, 0.0f, 0.0f};

TEST(IntersectRays, LeastSquaresPointAndLargestDistance)
{
    struct Case
    {
        const char* name;
        RayFixture rays;
        Point point;
        // Largest squared distance, not a plain one. The two rays along x run at (y, z) = (1, 2)
        // and (5, -6); their mean is (3, -2), which is 2 and 4 away from either, so the error is 4
        // + 16 = 20.
        float error;
    };
    const Case cases[] = {
        {"perpendicular rays meeting at (1, 2, 3)",
         RayFixture{{{-9, 2, 3}, {1, 0, 0}}, {{1, -8, 3}, {0, 1, 0}}}, {1, 2, 3}, 0.0f},
        // Common perpendicular from (0, 0, 0) to (0, 0, 4): midpoint (0, 0, 2), half-distance 2.
        {"skew rays", RayFixture{{{-5, 0, 0}, {1, 0, 0}}, {{0, -5, 4}, {0, 1, 0}}}, {0, 0, 2},
         4.0f},
        // Mxx is exactly 0: the pivot rule gives x = 0 and the means of y and z.
        {"two rays along x", RayFixture{{{3, 1, 2}, {1, 0, 0}}, {{-7, 5, -6}, {1, 0, 0}}},
         {0, 3, -2}, 4.0f + 16.0f},
        {"three rays through (10, -20, 30)",
         RayFixture{{{10, -20, -970}, {0, 0, 1}},
                    {{10 - 600, -20 + 800, 30}, unit(600, -800, 0)},
                    {{10 + 300, -20 + 300, 30 + 300}, unit(-1, -1, -1)}},
         {10, -20, 30}, 0.0f},
    };
    for (const Case& c : cases) {
        const RayFixture& f = c.rays;
        // The solve has to replace these values even in the case where the rays leave x
        // undetermined and 0 is expected.
        Point p{99, 99, 99};
        intersectRays(f.row.data(), f.cameras.data(), f.count(), p, f.calibration);
        expectPointNear(p, c.point, 1e-3f, c.name);
        EXPECT_NEAR(maxRayDistanceSquared(f.row.data(), f.cameras.data(), f.count(), p,
                                          f.calibration),
                    c.error, 1e-3f)
            << c.name;
    }

    // The perpendicular case is exact, not merely close.
    const RayFixture& perpendicular = cases[0].rays;
    // Relies on the perpendicular rays being the first entry of the case table. Inserting a case
    // before it would make the exact comparisons below run on other rays.
    Point p;
    float record[6];
    EXPECT_EQ(markerPointFromRays(perpendicular.row.data(), perpendicular.cameras.data(), 2, p,
                                  record, perpendicular.calibration),
              0.0f);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 2.0f);
    EXPECT_EQ(p.z, 3.0f);
}

TEST(IntersectRays, EveryRayLayoutGivesTheSamePoint)
{
    // Four rays near (50, 60, 70) that do not quite meet, and a stray ray far away.
    const RayFixture f{{{0, 0, 0}, unit(50, 60, 70)},
                       {{1000, 0, 0}, unit(-951, 61, 70)},
                       {{0, 1000, 0}, unit(50, -940, 71)},
                       {{0, 0, -1000}, unit(52, 60, 1070)},
                       {{5000, 5000, 5000}, unit(1, 0, 0)}};
    // The count of 4 leaves out the stray ray, which is entry 4. The calls below leave it out in
    // their own way: by a null in the row, by the count, or by a 0 in the mask.
    Point expected;
    intersectRays(f.row.data(), f.cameras.data(), 4, expected, f.calibration);
    // If the rays met exactly, a layout that dropped one of them would still find the same point.
    // A distance above 0 makes the comparison mean something.
    ASSERT_GT(maxRayDistanceSquared(f.row.data(), f.cameras.data(), 4, expected, f.calibration),
              0.0f);

    std::vector<const Glob_t*> row = f.row;
    // intersectMarkerRays gets no count and goes through the row by the calibration's five
    // cameras, so the stray ray must be nulled here.
    row[4] = nullptr;
    const float ones[4] = {1, 1, 1, 1};
    const int use[5] = {1, 1, 1, 1, 0};
    Point p[6];
    intersectMarkerRays(row.data(), p[0], f.calibration);
    intersectGlobRays(f.row.data(), f.cameras.data(), 4, p[1], f.calibration);
    // The two overloads take the arrays in opposite order: directions first when the count comes
    // last, origins first when the count leads. Both arrays hold Points, so the compiler does not
    // notice a swap.
    intersectRayArrays(f.directions.data(), f.origins.data(), 4, p[2]);
    intersectRayArrays(4, f.origins.data(), f.directions.data(), p[3]);
    intersectWeightedRayArrays(f.origins.data(), f.directions.data(), ones, 4, p[4]);
    // Here the count is 5, so the mask alone keeps the stray ray out.
    intersectMaskedRayArrays(f.origins.data(), f.directions.data(), use, 5, p[5]);
    const char* names[6] = {"marker row", "glob list", "arrays", "arrays (count first)",
                            "weighted", "masked"};
    for (int k = 0; k < 6; ++k) expectPointNear(p[k], expected, 1e-4f, names[k]);

    // Camera k is also entry k in this fixture, so one array can serve both as a row indexed by
    // camera and as a packed list of globs.
    EXPECT_FLOAT_EQ(maxGlobRayDistanceSquared(f.row.data(), f.cameras.data(), 4, expected,
                                              f.calibration),
                    maxRayDistanceSquared(f.row.data(), f.cameras.data(), 4, expected,
                                          f.calibration));
    EXPECT_EQ(maxRayDistanceSquared(f.row.data(), f.cameras.data(), 0, expected, f.calibration),
              0.0f);

    // A count of 0 does not leave the point alone: it is set to zero. The solves with a prior
    // behave differently and keep the point they were given.
    Point none{7, 7, 7};
    intersectRayArrays(0, f.origins.data(), f.directions.data(), none);
    expectPointNear(none, kZero, 0.0f, "no rays");
}

TEST(IntersectRays, WeightCountsLikeRepeatedRays)
{
    // Weight 3 on ray 0 equals listing ray 0 three times.
    const RayFixture f{{{0, 0, 0}, unit(1, 1, 1)},
                       {{100, 0, 0}, unit(-1, 1.2f, 1)},
                       {{0, 0, 100}, unit(1, 1, -0.9f)}};
    const float weights[3] = {3, 1, 1};
    // Ray 0 stands three times in both lists at the same places, so origins and directions still
    // pair up by index.
    const std::vector<Point> origins{f.origins[0], f.origins[0], f.origins[0], f.origins[1],
                                     f.origins[2]};
    const std::vector<Point> directions{f.directions[0], f.directions[0], f.directions[0],
                                        f.directions[1], f.directions[2]};
    Point weighted, repeated, plain;
    intersectWeightedRayArrays(f.origins.data(), f.directions.data(), weights, 3, weighted);
    intersectRayArrays(5, origins.data(), directions.data(), repeated);
    intersectRayArrays(3, f.origins.data(), f.directions.data(), plain);
    expectPointNear(weighted, repeated, 1e-4f, "weighted");
    // Guards the check above: if the weighted and the plain point coincided, a solve that ignored
    // its weights would pass too.
    EXPECT_GT(pointDistance(weighted, plain), 0.1f) << "the weight moves the point";
}

TEST(MarkerPointFromCameraRays, ZeroOneOrSeveralRays)
{
    // The three rays meet in (1, 2, 3); the last comes down from z = 13. Two of them already fix
    // that point, so a gap in the row changes neither the point nor the error of 0.
    const RayFixture f{{{-9, 2, 3}, {1, 0, 0}}, {{1, -8, 3}, {0, 1, 0}}, {{1, 2, 13}, {0, 0, -1}}};
    struct Case
    {
        const char* name;
        std::vector<bool> present;
        // Handed to the functions separately from the row. It matches the number of present rays
        // except in the last case, where -1 must act like 0.
        int rayCount;
        Point point;
        // A lone ray is stored as its origin followed by its direction, so camera 1 gives {1, -8,
        // 3, 0, 1, 0}. In the other cases the record is zeros.
        float record[6];
    };
    const Case cases[] = {
        {"three rays", {true, true, true}, 3, {1, 2, 3}, {0, 0, 0, 0, 0, 0}},
        {"two rays, a gap", {true, false, true}, 2, {1, 2, 3}, {0, 0, 0, 0, 0, 0}},
        {"one ray: its record, no point", {false, true, false}, 1, kZero, {1, -8, 3, 0, 1, 0}},
        {"no ray", {false, false, false}, 0, kZero, {0, 0, 0, 0, 0, 0}},
        {"negative count", {false, false, false}, -1, kZero, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<const Glob_t*> row(3);
        // The row keeps a null for an absent camera while this list skips it. With rays 0 and 2
        // present, the row is {ray 0, null, ray 2} and the list is {0, 2}.
        std::vector<int> cameras;
        for (int k = 0; k < 3; ++k) {
            row[k] = c.present[k] ? f.row[k] : nullptr;
            if (c.present[k]) cameras.push_back(k);
        }
        Point fromRow{5, 5, 5}, fromList{5, 5, 5};
        float rowRecord[6] = {9, 9, 9, 9, 9, 9};
        float listRecord[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(markerPointFromCameraRays(row.data(), c.rayCount, fromRow, rowRecord,
                                            f.calibration),
                  0.0f)
            << c.name;
        EXPECT_EQ(markerPointFromRays(row.data(), cameras.data(), c.rayCount, fromList,
                                      listRecord, f.calibration),
                  0.0f)
            << c.name;
        expectPointNear(fromRow, c.point, 1e-5f, c.name);
        expectPointNear(fromList, c.point, 1e-5f, c.name);
        for (int k = 0; k < 6; ++k) {
            // Compared exactly, because a record is either copied from the ray or set to zero and
            // involves no rounding.
            EXPECT_EQ(rowRecord[k], c.record[k]) << c.name << " record " << k;
            EXPECT_EQ(listRecord[k], c.record[k]) << c.name << " record " << k;
        }
    }
}

TEST(ComputeMarkerPoints, FillsEveryMarkerAndComparesStrictlyWithTheThreshold)
{
    // Marker 0: skew rays (error 4); marker 1: one ray; marker 2: none.
    const RayFixture f{{{-5, 0, 0}, {1, 0, 0}}, {{0, -5, 4}, {0, 1, 0}}};
    // One row per marker and one column per camera, passed on as a flat pointer. Marker m's row
    // therefore starts at m times the camera count, and the second dimension must equal the count
    // in the calibration.
    const Glob_t* table[3][2] = {{f.row[0], f.row[1]}, {nullptr, f.row[1]}, {nullptr, nullptr}};
    const int rayCounts[3] = {2, 1, 0};
    struct Case
    {
        const char* name;
        float threshold;
        bool exceeded;
    };
    // The error of marker 0 is 4, so a threshold of 4 is not exceeded while 3.99 is. The other two
    // markers have error 0 and cannot trigger the result.
    const Case cases[] = {{"error equals the threshold", 4.0f, false},
                          {"error above the threshold", 3.99f, true}};
    for (const Case& c : cases) {
        Point points[3] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
        float records[3][6] = {};
        // A squared distance cannot be negative, so a remaining -1 means that the marker was
        // skipped.
        float errors[3] = {-1, -1, -1};
        EXPECT_EQ(computeMarkerPoints(&table[0][0], points, records, rayCounts, errors, 3,
                                      c.threshold, f.calibration),
                  c.exceeded)
            << c.name;
        EXPECT_NEAR(errors[0], 4.0f, 1e-5f);
        EXPECT_EQ(errors[1], 0.0f);
        EXPECT_EQ(errors[2], 0.0f);
        expectPointNear(points[0], {0, 0, 2}, 1e-5f, c.name);
        expectPointNear(points[1], kZero, 0.0f, c.name);
        expectPointNear(points[2], kZero, 0.0f, c.name);
        // Marker 1 has only the ray of camera 1, with origin (0, -5, 4) and direction (0, 1, 0),
        // so entry 1 is the origin's y and entry 4 the direction's y.
        EXPECT_EQ(records[1][1], -5.0f);
        EXPECT_EQ(records[1][4], 1.0f);
    }

    // Without cameras every marker has nothing.
    Dlt_t empty;
    Point points[2] = {{9, 9, 9}, {9, 9, 9}};
    float records[2][6] = {{9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}};
    float errors[2] = {-1, -1};
    // The table may be null here because there is no column to read. The counts still claim 2 and
    // 1 rays, yet both markers must come out with zero point, record and error. An error of 0 does
    // not exceed the threshold of 0.
    EXPECT_FALSE(computeMarkerPoints(nullptr, points, records, rayCounts, errors, 2, 0.0f, empty));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(errors[i], 0.0f);
        expectPointNear(points[i], kZero, 0.0f, "no cameras");
        for (float v : records[i]) EXPECT_EQ(v, 0.0f);
    }
}

TEST(RayPointWithPrior, PullsTheLeastSquaresPointTowardsThePrior)
{
    // One ray along z through (1, 2, *): F, the ray's point nearest P, is (1, 2, P.z).
    const RayFixture one{{{1, 2, -50}, {0, 0, 1}}};
    // Lies 5 from the ray, offset by (3, -4) in x and y. It shares its z with the nearest point,
    // since a ray along z says nothing about z and the prior alone decides it.
    const Point prior{4, -2, 7};
    const Point nearest{1, 2, 7};
    struct Case
    {
        const char* name;
        float variance, scale, factor;
    };
    const Case cases[] = {
        {"weight 1", 4.0f, 2.0f, 1.0f},
        {"weight 0.25", 16.0f, 1.0f, 1.0f},
        {"prediction factor", 0.25f, 30.0f, kPredictionPriorFactor},
    };
    for (const Case& c : cases) {
        // The 1.0f stands for the number of rays. The first case gives 2 / sqrt(4) = 1 and the
        // second 1 / sqrt(16) = 0.25.
        const float w = c.factor * c.scale / (1.0f * std::sqrt(c.variance));
        // Across the ray, the ray counts with weight 1 and the prior with w, so the solution lies
        // w / (1 + w) of the way from the ray to the prior. Weight 1 gives t = 0.5 and (2.5, 0,
        // 7); weight 0.25 gives t = 0.2 and (1.6, 1.2, 7).
        const float t = w / (1.0f + w);
        const Point expected{nearest.x + t * (prior.x - nearest.x),
                             nearest.y + t * (prior.y - nearest.y),
                             nearest.z + t * (prior.z - nearest.z)};
        // The point is both input and output: it holds the prior on entry and the solution
        // afterwards, so it has to be set again for each call.
        Point p = prior;
        rayPointWithPrior(one.row.data(), p, one.calibration, c.variance, c.scale, c.factor);
        expectPointNear(p, expected, 1e-5f, c.name);
        if (c.factor == kPredictionPriorFactor) {
            // rayPointNearPrediction has to equal the general solve with kPredictionPriorFactor,
            // with no tolerance.
            Point q = prior;
            rayPointNearPrediction(one.row.data(), q, one.calibration, c.variance, c.scale);
            expectPointNear(q, p, 0.0f, c.name);
        }
    }

    // Two rays meeting at (1, 2, 3): a tiny prior weight barely moves the point off it.
    const RayFixture two{{{-9, 2, 3}, {1, 0, 0}}, {{1, -8, 3}, {0, 1, 0}}};
    // With two rays the prior weight is 1e-4 / 2 = 5e-5. The prior is about 99 away in x, where
    // only one ray holds the point, so the shift is about 0.005 and well under the tolerance of
    // 0.02.
    Point p{100, 100, 100};
    rayPointWithPrior(two.row.data(), p, two.calibration, 1.0f, 1.0f, 1e-4f);
    expectPointNear(p, {1, 2, 3}, 0.02f, "two rays");
}

TEST(RayPointWithPrior, WithoutRaysOrWithAnInfinitePullThePointStays)
{
    const RayFixture one{{{1, 2, -50}, {0, 0, 1}}};
    const Glob_t* noRay[1] = {nullptr};
    struct Case
    {
        const char* name;
        const Glob_t* const* row;
        float variance;
    };
    // A variance of 0 makes the prior weight infinite and a negative one makes it NaN through the
    // square root. In both cases the point must stay as it was and not turn into NaN.
    const Case cases[] = {
        {"no rays", noRay, 4.0f},
        {"variance 0", one.row.data(), 0.0f},
        {"negative variance", one.row.data(), -1.0f},
    };
    for (const Case& c : cases) {
        Point p{4, -2, 7};
        rayPointWithPrior(c.row, p, one.calibration, c.variance, 1.0f, 1.0f);
        expectPointNear(p, {4, -2, 7}, 0.0f, c.name);
        Point q{4, -2, 7};
        // The distance-weighted solve takes no variance, so only the row without rays applies to
        // it.
        if (c.row == noRay) {
            rayPointWithDistanceWeights(c.row, q, one.calibration, 1.0f);
            expectPointNear(q, {4, -2, 7}, 0.0f, c.name);
        }
    }
}

TEST(RayPointWithDistanceWeights, FarRaysWeighMoreAndThePullIsSharedByTheRays)
{
    // One ray: weight 1 + |P - F| on the ray, pull / 1 on P, so X = F + w / (w + omega) (P - F).
    const RayFixture one{{{1, 2, -50}, {0, 0, 1}}};
    const Point prior{4, 6, 7}; // 5 from the ray
    Point p = prior;
    rayPointWithDistanceWeights(one.row.data(), p, one.calibration, 2.0f);
    // The prior is offset by (3, 4), so its distance is 5 and the ray weighs 1 + 5 = 6. With a
    // pull of 2 this gives t = 2 / 8 = 0.25 and the point (1.75, 3, 7).
    const float t = 2.0f / (2.0f + 6.0f);
    expectPointNear(p, {1 + t * 3, 2 + t * 4, 7}, 1e-5f, "one ray");

    // Rays meeting in the current point keep it whatever the pull.
    const RayFixture two{{{-9, 2, 3}, {1, 0, 0}}, {{1, -8, 3}, {0, 1, 0}}};
    // The prior is the meeting point itself, so the rays and the pull agree on it and even a
    // strong pull has nothing to move.
    Point q{1, 2, 3};
    rayPointWithDistanceWeights(two.row.data(), q, two.calibration, 50.0f);
    expectPointNear(q, {1, 2, 3}, 1e-5f, "meeting rays");
}

// The solves written ray by ray, as references for the bits of the functions, which take
// several rays at a time.
Point rayByRayPoint(const RayNormalEquations& equations)
{
    Point p;
    equations.solve(p);
    return p;
}

// Reads row by camera number, not by position in the list. The rays are added in list order, and
// that order is part of the reference, because float sums depend on it down to the last bit.
Point intersectRaysRayByRay(const Glob_t* const* row, const int* cameras, int count,
                            const Dlt_t& calibration)
{
    RayNormalEquations equations;
    for (int k = 0; k < count; ++k)
        equations.add(&calibration.position[cameras[k]].x, row[cameras[k]]->direction);
    return rayByRayPoint(equations);
}

// Adds the rays first and the prior last, since the prior's weight depends on the number of rays
// found. The point is read as the prior and overwritten only by the final solve, so both early
// returns leave it untouched.
void pointWithPriorRayByRay(const Glob_t* const* row, PointRef point, const Dlt_t& calibration,
                            float variance, float scale, float priorFactor)
{
    RayNormalEquations equations;
    int n = 0;
    for (int c = 0; c < calibration.cameraCount; ++c) {
        if (row[c] == nullptr) continue;
        equations.add(&calibration.position[c].x, row[c]->direction);
        ++n;
    }
    if (n == 0) return;
    const float w = priorFactor * scale / (static_cast<float>(n) * std::sqrt(variance));
    // Catches the infinite weight of variance 0 and the NaN of a negative variance before either
    // can enter the equations.
    if (!std::isfinite(w)) return;
    equations.addPrior(point.v, w);
    equations.solve(point);
}

// Weights the rays by their distance from the point as it was on entry. The point must therefore
// not change before the solve, and the weights are not renewed afterwards.
void distanceWeightedPointRayByRay(const Glob_t* const* row, PointRef point,
                                   const Dlt_t& calibration, float pull)
{
    RayNormalEquations equations;
    int n = 0;
    for (int c = 0; c < calibration.cameraCount; ++c) {
        if (row[c] == nullptr) continue;
        const float* o = &calibration.position[c].x;
        const Point& d = row[c]->direction;
        // A ray through the point gets weight 1 and a ray 5 away gets 6, so a ray never drops out
        // through a weight of 0.
        equations.add(o, d, 1.0f + std::sqrt(pointLineDistanceSquared(point.v, o, d)));
        ++n;
    }
    if (n == 0) return;
    // The pull is divided by the number of rays, so n must be known to be above 0 by now.
    equations.addPrior(point.v, pull / static_cast<float>(n));
    equations.solve(point);
}

// The largest squared ray distance written ray by ray.
float largestDistanceRayByRay(const Glob_t* const* globs, const int* cameras, int count,
                              ConstPointRef point, const Dlt_t& calibration)
{
    // Starting from 0 makes an empty list return 0. So does a list in which no distance compares
    // as greater.
    float largest = 0.0f;
    for (int k = 0; k < count; ++k) {
        // The globs are packed, so they are read by list position, while the origin is looked up
        // by camera number.
        const float d2 = pointLineDistanceSquared(point, &calibration.position[cameras[k]].x,
                                                  globs[k]->direction);
        // A comparison with NaN is false, so such a distance is passed over and the largest so far
        // is kept. Swapping this for a different form of maximum could change that.
        if (d2 > largest) largest = d2;
    }
    return largest;
}

TEST(RaySums, GiveTheBitsOfTheRayByRaySolvesOnRandomMarkers)
{
    struct Case
    {
        const char* name;
        int cameraCount;
        float keepRate; // share of the row's columns that hold a glob
        float spread;   // how far the start point lies from the rays' meeting point, mm
        // Serves as the pull of the distance-weighted solve and as the scale of the solve with a
        // prior.
        float pull;
    };
    // The ray counts fall on and beside multiples of four. With every ray present, 5 cameras leave
    // one ray after the last full group, 66 leave two and 63 leave three.
    const Case cases[] = {
        {"one camera", 1, 1.0f, 5.0f, 3.0f},
        {"three cameras, every ray", 3, 1.0f, 5.0f, 3.0f},
        {"four cameras: one full set of lanes", 4, 1.0f, 20.0f, 1.0f},
        {"five cameras: a lane left over", 5, 1.0f, 20.0f, 1.0f},
        {"nine cameras, some rays", 9, 0.6f, 50.0f, 0.5f},
        {"32 cameras, sparse rows", 32, 0.3f, 2.0f, 2.5f},
        {"32 cameras, dense rows", 32, 0.9f, 200.0f, 2.5f},
        {"64 cameras, start point on the meeting point", 64, 0.5f, 0.0f, 0.25f},
        {"40 cameras, rays far from the start point", 40, 0.7f, 3000.0f, 10.0f},
        {"90 cameras: more rays than lanes kept for the distances", 90, 0.95f, 30.0f, 1.0f},
        {"66 cameras, every ray: a part group past the kept rays", 66, 1.0f, 30.0f, 1.0f},
        {"63 cameras, every ray: the last kept group filled up", 63, 1.0f, 30.0f, 1.0f},
    };
    // A fixed seed lets a failing marker be found again on the next run. The cases share this
    // generator, so adding or reordering one changes the markers of those after it.
    std::mt19937 random(38);
    std::uniform_real_distribution<float> unitInterval(0.0f, 1.0f);
    std::uniform_real_distribution<float> symmetric(-1.0f, 1.0f);
    for (const Case& c : cases) {
        Dlt_t calibration;
        calibration.cameraCount = c.cameraCount;
        calibration.position.resize(c.cameraCount);
        for (int k = 0; k < c.cameraCount; ++k)
            calibration.position[k] = Dlt_t::Float3{4000.0f * symmetric(random),
                                                    1000.0f + 2000.0f * unitInterval(random),
                                                    4000.0f * symmetric(random)};
        for (int marker = 0; marker < 200; ++marker) {
            const Point target{1500.0f * symmetric(random), 1000.0f * unitInterval(random),
                               1500.0f * symmetric(random)};
            std::vector<Glob_t> globs(c.cameraCount);
            std::vector<const Glob_t*> row(c.cameraCount, nullptr);
            for (int k = 0; k < c.cameraCount; ++k) {
                // Leaves gaps at random places, so the number of rays changes from marker to
                // marker and can be small in sparse rows.
                if (unitInterval(random) >= c.keepRate) continue;
                const Dlt_t::Float3& o = calibration.position[k];
                // Aimed near the target; every fifth direction is left a little off unit length.
                Point d = unit(target.x + 10.0f * symmetric(random) - o.x,
                               target.y + 10.0f * symmetric(random) - o.y,
                               target.z + 10.0f * symmetric(random) - o.z);
                // The condition looks at the marker, so the rays of markers 0, 5, 10 and so on are
                // all rescaled, by up to a thousandth. A solve that took unit length for granted
                // in another way than the reference would then differ in its bits.
                if (marker % 5 == 0) d.scale(1.0f + 1e-3f * symmetric(random));
                globs[k] = Glob_t{0.0f, 0.0f, marker, 0.0f, d};
                row[k] = &globs[k];
            }
            const Point start{target.x + c.spread * symmetric(random),
                              target.y + c.spread * symmetric(random),
                              target.z + c.spread * symmetric(random)};
            // Builds the packed form of the same rays: a row {a, null, b} becomes the cameras {0,
            // 2} and the globs {a, b}. Both keep the camera order, so the sums run in the same
            // order in either form.
            std::vector<int> cameras;
            std::vector<const Glob_t*> listedGlobs;
            for (int k = 0; k < c.cameraCount; ++k) {
                if (row[k] == nullptr) continue;
                cameras.push_back(k);
                listedGlobs.push_back(row[k]);
            }
            const int count = static_cast<int>(cameras.size());
            struct Solve
            {
                const char* name;
                Point expected, actual;
            };
            // The code below addresses the entries by index, so their order must stay. Entries
            // that begin with start are solves that read the point as their prior; the others only
            // write it.
            Solve solves[6] = {{"distance weights", start, start},
                               {"prior", start, start},
                               {"row rays", {}, {}},
                               {"listed rays", {}, {}},
                               {"glob list", {}, {}},
                               {"listed distance weights", start, start}};
            distanceWeightedPointRayByRay(row.data(), solves[0].expected, calibration, c.pull);
            rayPointWithDistanceWeights(row.data(), solves[0].actual, calibration, c.pull);
            // The overload with a camera list must give the same bits as the one that walks the
            // row, so both share one reference.
            solves[5].expected = solves[0].expected;
            rayPointWithDistanceWeights(row.data(), cameras.data(), count, solves[5].actual,
                                        calibration, c.pull);
            // The spread is passed as the variance. In the case with spread 0 the weight becomes
            // infinite, and the comparison then checks that both versions leave the start point as
            // it is.
            pointWithPriorRayByRay(row.data(), solves[1].expected, calibration, c.spread, c.pull,
                                   kPredictionPriorFactor);
            rayPointWithPrior(row.data(), solves[1].actual, calibration, c.spread, c.pull,
                              kPredictionPriorFactor);
            solves[2].expected = intersectRaysRayByRay(row.data(), cameras.data(), count,
                                                       calibration);
            intersectMarkerRays(row.data(), solves[2].actual, calibration);
            solves[3].expected = solves[2].expected;
            intersectRays(row.data(), cameras.data(), count, solves[3].actual, calibration);
            solves[4].expected = solves[2].expected;
            intersectGlobRays(listedGlobs.data(), cameras.data(), count, solves[4].actual,
                              calibration);
            // The largest distances, from a given point and from the point the rays give.
            const float expectedFromStart = largestDistanceRayByRay(
                listedGlobs.data(), cameras.data(), count, start, calibration);
            // Measured from the reference point, so an error returned by a combined call matches
            // only if its point and its distance are both right.
            const float expectedFromSolve = largestDistanceRayByRay(
                listedGlobs.data(), cameras.data(), count, solves[2].expected, calibration);
            Point fusedRow, fusedGlobs;
            // Filling this table also runs the two combined solves, which write fusedRow and
            // fusedGlobs. The checks of those points have to come after it.
            const float errors[4][2] = {
                {maxRayDistanceSquared(row.data(), cameras.data(), count, start, calibration),
                 expectedFromStart},
                {maxGlobRayDistanceSquared(listedGlobs.data(), cameras.data(), count, start,
                                           calibration),
                 expectedFromStart},
                {intersectRaysWithError(row.data(), cameras.data(), count, fusedRow,
                                        calibration),
                 expectedFromSolve},
                {intersectGlobRaysWithError(listedGlobs.data(), cameras.data(), count,
                                            fusedGlobs, calibration),
                 expectedFromSolve},
            };
            // The bytes are compared because == would accept 0 for -0 and would reject two equal
            // NaNs. Assertions are used so that the first mismatch ends the test instead of
            // flooding the output.
            for (const auto& error : errors)
                ASSERT_EQ(std::memcmp(&error[0], &error[1], sizeof(float)), 0)
                    << c.name << ", marker " << marker << ", distance " << (&error - errors)
                    << ": " << error[0] << " instead of " << error[1];
            ASSERT_EQ(std::memcmp(&fusedRow, &solves[2].expected, sizeof(Point)), 0)
                << c.name << ", marker " << marker;
            ASSERT_EQ(std::memcmp(&fusedGlobs, &solves[2].expected, sizeof(Point)), 0)
                << c.name << ", marker " << marker;
            for (const Solve& solve : solves)
                ASSERT_EQ(std::memcmp(&solve.actual, &solve.expected, sizeof(Point)), 0)
                    << c.name << ", marker " << marker << ", " << solve.name << ": "
                    << solve.actual.x << " " << solve.actual.y << " " << solve.actual.z
                    << " instead of " << solve.expected.x << " " << solve.expected.y << " "
                    << solve.expected.z;
        }
    }
}

// A ray whose distance is not a number is passed over, as ray by ray, wherever it falls among
// the four-ray groups and whether it comes before or after the farthest ray.
TEST(RaySums, TheLargestDistancePassesOverANotANumberWhereverItFalls)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> symmetric(-1.0f, 1.0f);
    // Covers fewer rays than one group of four, whole groups, and groups with rays left over. The
    // counts add up to 100 NaN positions, and three choices of the far ray make 300 rounds.
    for (int count : {1, 3, 4, 5, 8, 9, 70}) {
        for (int nanRay = 0; nanRay < count; ++nanRay) {
            for (int farRay : {0, count / 2, count - 1}) {
                Dlt_t calibration;
                calibration.cameraCount = count;
                calibration.position.resize(count);
                std::vector<Glob_t> globs(count);
                std::vector<const Glob_t*> listed(count);
                std::vector<int> cameras(count);
                for (int k = 0; k < count; ++k) {
                    const float reach = k == farRay ? 500.0f : 20.0f;
                    calibration.position[k] = Dlt_t::Float3{
                        reach * symmetric(random), 2000.0f, reach * symmetric(random)};
                    globs[k].direction = unit(symmetric(random), -1.0f, symmetric(random));
                    // Set after the scaling to unit length, so only x is NaN and the other two
                    // parts stay finite. With a single ray the NaN is the only distance, and the
                    // expected result is 0.
                    if (k == nanRay) globs[k].direction.x = nan;
                    listed[k] = &globs[k];
                    cameras[k] = k;
                }
                const Point p{1.0f, 2.0f, 3.0f};
                const float expected =
                    largestDistanceRayByRay(listed.data(), cameras.data(), count, p, calibration);
                const float fromRow =
                    maxRayDistanceSquared(listed.data(), cameras.data(), count, p, calibration);
                const float fromGlobs = maxGlobRayDistanceSquared(listed.data(), cameras.data(),
                                                                  count, p, calibration);
                ASSERT_EQ(std::memcmp(&fromRow, &expected, sizeof(float)), 0)
                    << count << " rays, NaN at " << nanRay << ", far ray " << farRay;
                ASSERT_EQ(std::memcmp(&fromGlobs, &expected, sizeof(float)), 0)
                    << count << " rays, NaN at " << nanRay << ", far ray " << farRay;
            }
        }
    }
}

TEST(MarkerPointFromCameraRays, ReconstructsTheRigMarkers)
{
    test_support::SyntheticRigOptions options = test_support::rigOptions(8, 50);
    options.dropoutRate = 0.3f;
    // The noisy case needs wider limits. The error is a squared distance, so a limit of 100 allows
    // a ray to pass 10 from the point, and 1e-2 allows 0.1.
    struct Case
    {
        const char* name;
        float pixelNoise;
        float pointTolerance;
        float errorLimit;
    };
    const Case cases[] = {{"exact globs", 0.0f, 0.05f, 1e-2f}, {"noisy globs", 0.3f, 10.0f, 100.0f}};
    for (const Case& c : cases) {
        // The noise must be set before the rig is built from the options, so there is a new rig
        // for each case.
        options.pixelNoise = c.pixelNoise;
        const test_support::SyntheticRig rig(options);
        const test_support::SyntheticFrame frame = rig.frame(4);
        std::vector<const Glob_t*> row(rig.cameraCount());
        int reconstructed = 0;
        for (int m = 0; m < rig.markerCount(); ++m) {
            const int rays = test_support::trueMarkerRow(frame, m, row.data());
            Point p;
            float record[6];
            const float error =
                markerPointFromCameraRays(row.data(), rays, p, record, rig.calibration());
            // With fewer than two rays the point is zero by rule and says nothing about the
            // marker, so there is nothing to compare. The call above still runs for such rows.
            if (rays < 2) continue;
            ++reconstructed;
            expectPointNear(p, frame.truePoints[m], c.pointTolerance, c.name);
            EXPECT_LT(error, c.errorLimit) << c.name << " marker " << m;
            EXPECT_GE(error, 0.0f);
        }
        // Makes sure that the skip above does not empty the test: more than 40 of the 50 markers
        // must really have been compared.
        EXPECT_GT(reconstructed, 40) << c.name;
    }
}

} // namespace
