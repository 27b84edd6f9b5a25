#include "tracking/ray_clique_finder.h"

#include "tests/support/gen_rays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <utility>
#include <vector>

using test_support::rayThrough;
using test_support::ringCamera;

namespace {

const VtPoint kTarget{10.0f, 20.0f, -5.0f};
constexpr float kTolerance = 1.0f;

using Clique = std::vector<int>;

// Collects the reported cliques (sorted) and stops after stopAfter of them.
class CollectingFinder : public VtAbstractCliqueFinder
{
public:
    CollectingFinder(const RayAdjacencyMatrix& matrix, int stopAfter = INT_MAX)
        : VtAbstractCliqueFinder(matrix), m_stopAfter(stopAfter)
    {
    }
    bool reportClique(const VtDArray<int>& clique, int count) override
    {
        Clique c(clique.data(), clique.data() + count);
        std::sort(c.begin(), c.end());
        reported.push_back(c);
        return static_cast<int>(reported.size()) < m_stopAfter;
    }
    std::vector<Clique> reported;

private:
    int m_stopAfter;
};

RayAdjacencyMatrix graphOf(int n, std::vector<std::pair<int, int>> edges)
{
    RayAdjacencyMatrix matrix(n);
    for (int v = 0; v < n; ++v) matrix.link(v, v);
    for (const auto& e : edges) matrix.link(e.first, e.second);
    return matrix;
}

VtDArray<float> costsOf(std::vector<float> list)
{
    VtDArray<float> costs;
    for (float c : list) costs.append(c);
    return costs;
}

std::vector<int> labels(const VtDArray<int>& array)
{
    return std::vector<int>(array.begin(), array.end());
}

} // namespace

TEST(RayCliqueFinder, ReportsExactlyTheMaximalCliques)
{
    // Triangle 0-1-2, edge 2-3, edge 3-4, and the isolated vertex 5.
    const RayAdjacencyMatrix matrix = graphOf(6, {{0, 1}, {0, 2}, {1, 2}, {2, 3}, {3, 4}});
    EXPECT_EQ(matrix.degrees[2], 4);
    CollectingFinder finder(matrix);
    EXPECT_TRUE(finder.findCliques());
    const std::set<Clique> got(finder.reported.begin(), finder.reported.end());
    EXPECT_EQ(got, (std::set<Clique>{{0, 1, 2}, {2, 3}, {3, 4}, {5}}));
    EXPECT_EQ(finder.reported.size(), got.size());

    CollectingFinder stopping(matrix, 1);
    EXPECT_FALSE(stopping.findCliques());
    EXPECT_EQ(stopping.reported.size(), 1u);

    const RayAdjacencyMatrix empty(0);
    CollectingFinder none(empty);
    EXPECT_TRUE(none.findCliques());
    ASSERT_EQ(none.reported.size(), 1u);
    EXPECT_TRUE(none.reported[0].empty());
}

TEST(RayCliqueFinder, GreedyDepthCoversTheDeepCliques)
{
    // A complete graph of five and a pendant vertex: deep cliques are covered greedily.
    std::vector<std::pair<int, int>> edges;
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b) edges.push_back({a, b});
    edges.push_back({4, 5});
    const RayAdjacencyMatrix matrix = graphOf(6, edges);
    for (int depth : {0, 1, 2, 6}) {
        CollectingFinder finder(matrix);
        finder.setGreedyDepth(depth);
        EXPECT_TRUE(finder.findCliques());
        const std::set<Clique> got(finder.reported.begin(), finder.reported.end());
        EXPECT_EQ(got, (std::set<Clique>{{0, 1, 2, 3, 4}, {4, 5}})) << depth;
    }
}

TEST(RayCliqueFinder, GroupsRaysByCliques)
{
    GenMarkersRays rays;
    for (int k = 0; k < 3; ++k) rays.append(rayThrough(k + 1, ringCamera(k, 3), kTarget));
    VtDArray<int> rayMarker;
    EXPECT_EQ(findRayCliques(rayMarker, rays, 2, {3, INT_MAX}, kTolerance), 1);
    EXPECT_EQ(labels(rayMarker), (std::vector<int>{1, 1, 1}));

    RayGroups groups;
    EXPECT_EQ(chooseRayGroup(groups, rays, costsOf({-1.0f, -1.0f, -1.0f}), kTolerance), 0);
    EXPECT_EQ(labels(groups.rayGroup), (std::vector<int>{1, 1, 1}));

    EXPECT_EQ(findRayCliques(rayMarker, GenMarkersRays(), 2, {3, INT_MAX}, kTolerance), 0);
    EXPECT_EQ(chooseRayGroup(groups, GenMarkersRays(), VtDArray<float>(), kTolerance), -1);
}

TEST(RayCliqueFinder, CliqueLimitStopsTheSearchWithAMessage)
{
    GenMarkersRays rays;
    for (int k = 0; k < 3; ++k) rays.append(rayThrough(k + 1, ringCamera(k, 3), kTarget));
    VtDArray<int> rayMarker;
    testing::internal::CaptureStderr();
    EXPECT_EQ(findRayCliques(rayMarker, rays, 2, {3, 0}, kTolerance), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Found more than 0 points for 3 rays.\n");
    EXPECT_EQ(labels(rayMarker), (std::vector<int>{0, 0, 0}));
}

TEST(RayCliqueFinder, ChoosesTheCheapestMeetingPairWhateverTheCameras)
{
    // Rays 0 and 1 meet at the target; ray 2 leaves camera 1 elsewhere, so it meets ray 0
    // at their common origin.
    const VtPoint o1 = ringCamera(0, 3), o2 = ringCamera(1, 3);
    GenMarkersRays rays;
    rays.append(rayThrough(1, o1, kTarget));
    rays.append(rayThrough(2, o2, kTarget));
    rays.append(rayThrough(1, o1, VtPoint{-300.0f, 600.0f, 400.0f}));
    struct Case
    {
        const char* name;
        std::vector<float> costs;
        int chosen;
        std::vector<int> groups;
    };
    const Case cases[] = {
        {"the same-camera pair is cheapest", {-1.0f, -1.0f, -5.0f}, 0, {1, 0, 1}},
        {"the meeting pair is cheapest", {-3.0f, -3.0f, -1.0f}, 0, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        RayGroups groups;
        EXPECT_EQ(chooseRayGroup(groups, rays, costsOf(c.costs), kTolerance), c.chosen) << c.name;
        EXPECT_EQ(labels(groups.rayGroup), c.groups) << c.name;
    }
}

TEST(RayCliqueFinder, UngroupedRaysFormGroupsOfTheirOwn)
{
    // Three rays, no two of which meet: every ray is a group; the cheapest negative wins.
    GenMarkersRays rays;
    rays.append(rayThrough(1, ringCamera(0, 3), VtPoint{0.0f, 0.0f, 0.0f}));
    rays.append(rayThrough(2, ringCamera(1, 3), VtPoint{0.0f, 300.0f, 0.0f}));
    rays.append(rayThrough(3, ringCamera(2, 3), VtPoint{0.0f, -300.0f, 0.0f}));
    struct Case
    {
        std::vector<float> costs;
        int chosen;
    };
    for (const Case& c : {Case{{-1.0f, -4.0f, -4.0f}, 1}, Case{{1.0f, 2.0f, 0.0f}, -1}}) {
        RayGroups groups;
        EXPECT_EQ(chooseRayGroup(groups, rays, costsOf(c.costs), kTolerance), c.chosen);
        EXPECT_EQ(labels(groups.rayGroup), (std::vector<int>{1, 2, 3}));
    }
}

TEST(RayCliqueFinder, PairDistanceOfLines)
{
    const VtGenMarkersRay a{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 1, 0};
    struct Case
    {
        const char* name;
        VtGenMarkersRay b;
        float expected;
    };
    const Case cases[] = {
        {"skew lines 3 apart", {{5.0f, -7.0f, 3.0f}, {0.0f, 1.0f, 0.0f}, 2, 0}, 9.0f},
        {"parallel lines: point-to-line distance", {{5.0f, 4.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 2, 0}, 16.0f},
        {"antiparallel", {{-2.0f, 0.0f, 2.0f}, {-1.0f, 0.0f, 0.0f}, 2, 0}, 4.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(rayPairDistanceSquared(a, c.b), c.expected) << c.name;
}
