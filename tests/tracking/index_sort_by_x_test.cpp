/*
 * Checks sortIndicesByX, which reorders an index array by the x of the points it refers to, and
 * the two bound searches that run on that sorted array. The points themselves stay in place, so
 * each check reads x through the indices.
 */
#include "tracking/index_sort_by_x.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

TEST(SortIndicesByXTest, SortsEveryIndexByAscendingXAtAnySize)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int> coarse(0, 20);  // many equal keys
    for (int count : {0, 1, 2, 14, 15, 16, 17, 100, 1000}) {
        std::vector<VtPoint> points(count);
        for (VtPoint& p : points) p = {static_cast<float>(coarse(random)), 0.0f, 0.0f};
        std::vector<int> indices(count);
        for (int i = 0; i < count; ++i) indices[i] = count - 1 - i;
        sortIndicesByX(indices.data(), count, points.data());
        // Sorting a copy keeps the order under test for the x check below; the copy equals 0 to
        // count - 1 only if no index was lost or repeated.
        std::vector<int> sortedCopy = indices;
        std::sort(sortedCopy.begin(), sortedCopy.end());
        for (int i = 0; i < count; ++i) ASSERT_EQ(sortedCopy[i], i) << "a permutation, " << count;
        for (int i = 1; i < count; ++i)
            ASSERT_LE(points[indices[i - 1]].x, points[indices[i]].x) << count;
    }
}

TEST(SortIndicesByXTest, BoundsFindTheRangeOfEqualAndNearbyKeys)
{
    const std::vector<VtPoint2D> points = {{3, 0}, {1, 0}, {2, 0}, {2, 5}, {5, 0}};
    std::vector<int> indices = {0, 1, 2, 3, 4};
    sortIndicesByX(indices.data(), 5, points.data());
    struct Case
    {
        float value;
        int lower;
        int upper;
    };
    // Sorted x is 1, 2, 2, 3, 5: lower counts keys below value, upper those not above it, so 2
    // gives 1 and 3.
    const Case cases[] = {{0.0f, 0, 0}, {1.0f, 0, 1}, {2.0f, 1, 3}, {2.5f, 3, 3}, {5.0f, 4, 5},
                          {9.0f, 5, 5}};
    for (const Case& c : cases) {
        EXPECT_EQ(lowerBoundByX(indices.data(), 5, points.data(), c.value), c.lower) << c.value;
        EXPECT_EQ(upperBoundByX(indices.data(), 5, points.data(), c.value), c.upper) << c.value;
    }
}

}  // namespace
