/*
 * Checks the distance clustering against a table of point sets, each with the cluster number
 * expected for every point. A helper copies a case's points into the array type the clustering
 * takes and hands back the ids, with the cluster count in an output argument.
 */
#include "tracking/point_clusters.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> clustersOf(const std::vector<VtPoint>& points, float distance, int& count)
{
    VtDArray<VtPoint> input;
    for (const VtPoint& p : points) input.append(p);
    VtDArray<int> ids;
    count = clusterPointsByDistance(input, ids, distance);
    return std::vector<int>(ids.begin(), ids.end());
}

TEST(ClusterPointsByDistanceTest, SingleLinkageClustersNumberedByTheirLowestPoint)
{
    struct Case
    {
        const char* name;
        std::vector<VtPoint> points;
        float distance;
        std::vector<int> clusters;
    };
    // In the chain case the points at x 0, 9, 18 and 27 lie 9 apart and share cluster 0, although
    // 18 reaches 0 only through 9, which comes later in the input.
    const Case cases[] = {
        {"no points", {}, 10.0f, {}},
        {"points exactly at the distance stay apart",
         {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, 10.0f, {0, 1, 2}},
        {"a chain links transitively, also through a later point",
         {{0, 0, 0}, {50, 0, 0}, {18, 0, 0}, {9, 0, 0}, {27, 0, 0}}, 10.0f, {0, 1, 0, 0, 0}},
        {"a far point between members opens its own cluster",
         {{0, 0, 0}, {0, 500, 0}, {0, 0, 5}, {0, 500, 9.9f}, {100, 0, 0}}, 10.0f,
         {0, 1, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        // Starting at -1 makes a count that is left unwritten fail, even with no points, where 0
        // is expected.
        int count = -1;
        EXPECT_EQ(clustersOf(c.points, c.distance, count), c.clusters) << c.name;
        // Ids run from 0 without gaps, so the count is the highest id plus one.
        int expected = 0;
        for (int id : c.clusters) expected = std::max(expected, id + 1);
        EXPECT_EQ(count, expected) << c.name;
    }
}

}  // namespace
