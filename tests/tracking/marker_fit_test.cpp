#include "tracking/marker_fit.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Slot m with n rays: a point for two or more, else the ray record (origin, direction).
void setMarker(MarkerResultTable& t, int m, int n, Point p, Point origin = {}, Point dir = {})
{
    t.rayCounts[m] = n;
    t.points[m] = n >= 2 ? p : Point{0, 0, 0};
    const float record[6] = {origin.x, origin.y, origin.z, dir.x, dir.y, dir.z};
    for (int k = 0; k < 6; ++k) t.rayRecords[m][k] = n == 1 ? record[k] : 0.0f;
}

TEST(MarkerPairDistanceCost, DistanceByRayCountsAndLowerBounds)
{
    struct Case
    {
        const char* name;
        int raysB;
        Point b, originB, dirB;
        float length;
        float cost;
    };
    // Marker a: a point at the origin (two rays) or a ray along x through the origin.
    const Case withPointA[] = {
        {"two points, too short", 2, {3, 4, 0}, {}, {}, 6.0f, 1.0f * 2.0f},
        {"two points, too long", 2, {3, 4, 0}, {}, {}, 4.0f, 1.0f * 2.0f},
        {"ray passes closer than the length", 1, {}, {0, 3, 0}, {1, 0, 0}, 5.0f, 0.0f},
        {"ray passes farther than the length", 1, {}, {0, 3, 0}, {1, 0, 0}, 1.0f, 4.0f * 2.0f},
    };
    for (const Case& c : withPointA) {
        auto t = std::make_unique<MarkerResultTable>();
        setMarker(*t, 0, 2, {0, 0, 0});
        setMarker(*t, 1, c.raysB, c.b, c.originB, c.dirB);
        EXPECT_FLOAT_EQ(markerPairDistanceCost(0, 1, *t, c.length, 2.0f), c.cost) << c.name;
        EXPECT_FLOAT_EQ(markerPairDistanceCost(1, 0, *t, c.length, 2.0f), c.cost) << c.name;
    }
    auto t = std::make_unique<MarkerResultTable>();
    setMarker(*t, 0, 1, {}, {0, 0, 0}, {1, 0, 0});
    setMarker(*t, 1, 1, {}, {0, 2, 5}, {0, 0, 1});
    EXPECT_FLOAT_EQ(markerPairDistanceCost(0, 1, *t, 1.0f, 1.0f), 1.0f) << "two single rays";
    EXPECT_FLOAT_EQ(markerPairDistanceCost(0, 1, *t, 3.0f, 1.0f), 0.0f);
}

TEST(FlagPatternMarkersWithRays, FlagsUnassignedPatternMarkersWithEnoughRays)
{
    VhPointPattern pattern;
    pattern.constraints.resize(2);
    pattern.constraints[0] = {2, 4, 10.0f, 1.0f};
    pattern.constraints[1] = {4, 6, 10.0f, 1.0f};
    auto t = std::make_unique<MarkerResultTable>();
    for (int m = 0; m < 8; ++m) t->rayCounts[m] = 3;
    t->rayCounts[3] = 1;  // id 4: too few rays
    VtDArray<int> assigned(5, -1);
    assigned[2] = 0;  // id 3: assigned already
    int flags[8] = {};
    EXPECT_TRUE(flagPatternMarkersWithRays(flags, assigned, *t, pattern, 2));
    // Ids 2..6; marker 5 (id 6) lies beyond the assigned count.
    const int expected[8] = {0, 1, 0, 0, 1, 0, 0, 0};
    for (int m = 0; m < 8; ++m) EXPECT_EQ(flags[m], expected[m]) << m;
    int none[8] = {};
    EXPECT_FALSE(flagPatternMarkersWithRays(none, assigned, *t, pattern, 4));
}

TEST(ProblemFitErrors, WeightedRootMeanErrorCappedAtOne)
{
    const Point finals[] = {{1, 0, 0}, {0, 0, 0}, {100, 0, 0}, {0, 0, 0}};
    const Point predicted[] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {5, 0, 0}};
    const bool visible[] = {true, true, true, false};
    const float weights[] = {2.0f, 1.0f, 1.0f, 1.0f};
    VtDArray<int> problemOf(4, 0);
    problemOf[2] = 1;
    problemOf[3] = 2;  // not visible: problem 2 has no markers
    const VtDArray<float> errors =
        problemFitErrors(finals, visible, predicted, weights, 3, 1.0f, problemOf);
    ASSERT_EQ(errors.count(), 3);
    // Problem 0: r = 1 / 2 for marker 0 (weight 2) and 0 for marker 1.
    EXPECT_FLOAT_EQ(errors[0], std::sqrt((0.25f * 2.0f) / 2.0f));
    EXPECT_EQ(errors[1], 1.0f);
    EXPECT_EQ(errors[2], 0.0f);
}

} // namespace
