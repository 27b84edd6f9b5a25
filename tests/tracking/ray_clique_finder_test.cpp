#include "tracking/ray_clique_finder.h"

#include "bench/support/allocation_counter.h"
#include "tests/support/gen_rays.h"
#include "tracking/marker_generation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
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

namespace {

// A small deterministic generator, the same on every library.
class SceneRandom
{
public:
    explicit SceneRandom(unsigned seed) : m_state(seed * 2654435761u + 1u) {}
    unsigned next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    float uniform(float lo, float hi)
    {
        return lo + (hi - lo) * static_cast<float>(next() >> 8) * (1.0f / 16777216.0f);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<unsigned>(n)); }

private:
    unsigned m_state;
};

// What a scene's rays are made of besides rays through the markers.
struct SceneKinds
{
    int cameras;
    int raysPerCamera;  // at most this many; one camera may hold several rays
    bool nearParallel;  // copies of another ray's direction, nudged or not
    bool throughCentre; // rays through another camera's centre
    bool notANumber;    // directions with a coordinate that is not a number
    bool backwards;     // rays pointing away from the markers
};

// Rays of a ring of cameras through a few markers a tolerance or two apart, with noise, and
// the rays of the kinds asked for in random places.
GenMarkersRays sceneRays(const SceneKinds& kinds, SceneRandom& random)
{
    const int markers = 1 + random.below(3);
    std::vector<VtPoint> targets;
    for (int k = 0; k < markers; ++k)
        targets.push_back({kTarget.x + random.uniform(-2.5f, 2.5f),
                           kTarget.y + random.uniform(-2.5f, 2.5f),
                           kTarget.z + random.uniform(-2.5f, 2.5f)});
    GenMarkersRays rays;
    for (int c = 0; c < kinds.cameras; ++c) {
        const VtPoint origin = ringCamera(c, kinds.cameras);
        const int count = 1 + random.below(kinds.raysPerCamera);
        for (int r = 0; r < count; ++r) {
            const VtPoint& t = targets[random.below(markers)];
            const VtPoint noisy{t.x + random.uniform(-0.6f, 0.6f),
                                t.y + random.uniform(-0.6f, 0.6f),
                                t.z + random.uniform(-0.6f, 0.6f)};
            VtGenMarkersRay ray = rayThrough(c + 1, origin, noisy, r);
            const int kind = random.below(8);
            if (kinds.nearParallel && kind == 0 && rays.count() > 0) {
                ray.direction = rays[random.below(rays.count())].direction;
                if (random.below(2) == 0) ray.direction.x += random.uniform(-1e-7f, 1e-7f);
            } else if (kinds.throughCentre && kind == 1) {
                const VtPoint other = ringCamera(random.below(kinds.cameras), kinds.cameras);
                ray = rayThrough(c + 1, origin, other, r);
            } else if (kinds.notANumber && kind == 2) {
                (random.below(2) == 0 ? ray.direction.y : ray.direction.z) = NAN;
            } else if (kinds.backwards && kind == 3) {
                ray.direction = {-ray.direction.x, -ray.direction.y, -ray.direction.z};
            }
            rays.append(ray);
        }
    }
    // Rays in no camera order.
    for (int i = rays.count() - 1; i > 0; --i) std::swap(rays[i], rays[random.below(i + 1)]);
    return rays;
}

const SceneKinds kSceneKinds[] = {
    {3, 1, false, false, false, false},  {5, 1, true, true, true, true},
    {9, 2, true, false, false, false},   {13, 1, false, true, false, true},
    {17, 3, true, true, true, true},     {24, 4, true, true, true, false},
};

} // namespace

TEST(RayCliqueFinder, GroupCostsAreTheSumsOfTheirRaysInRayOrder)
{
    // markers markers far apart, each seen by three cameras spread round a ring, and
    // strays rays that meet none of them (groups of their own); the rays are interleaved
    // marker by marker. Costs mix large and small values, so that a sum taken in any other
    // order shows, and negative zeros. Every group's cost is the sum of its rays' costs
    // taken in ray order from +0, bit for bit, and the choice is the lowest below 0.
    struct Case
    {
        int markers;
        int strays;
    };
    const Case cases[] = {{1, 0}, {2, 2}, {4, 1}, {5, 0}, {7, 3}};
    RayGroupScratch scratch;
    SceneRandom random(5);
    for (const Case& c : cases) {
        const int cameras = 3 * c.markers + c.strays;
        GenMarkersRays rays;
        for (int k = 0; k < 3; ++k) {
            for (int m = 0; m < c.markers; ++m) {
                const VtPoint target{-300.0f + 120.0f * m, 50.0f + 40.0f * m, 80.0f - 60.0f * m};
                const int camera = m + k * c.markers;
                rays.append(rayThrough(camera + 1, ringCamera(camera, cameras), target));
            }
        }
        for (int s = 0; s < c.strays; ++s) {
            const int camera = 3 * c.markers + s;
            const VtPoint away{600.0f * (s + 1), -900.0f, 300.0f * s};
            rays.append(rayThrough(camera + 1, ringCamera(camera, cameras), away));
        }
        VtDArray<float> costs;
        const float values[] = {-1.0e7f, 0.3f, -0.0f, 1.0e7f, -2.5f, 1.0e-3f, -0.0f, -7.0e6f};
        for (int r = 0; r < rays.count(); ++r) costs.append(values[random.below(8)]);
        RayGroups groups;
        const int chosen = chooseRayGroup(groups, rays, costs, kTolerance, scratch);
        const int n = rays.count();
        int groupCount = 0;
        for (int r = 0; r < n; ++r) groupCount = std::max(groupCount, groups.rayGroup[r]);
        std::vector<int> groupRays(groupCount, 0);
        std::vector<float> expected(groupCount, 0.0f);
        for (int r = 0; r < n; ++r) {
            ++groupRays[groups.rayGroup[r] - 1];
            expected[groups.rayGroup[r] - 1] += costs[r];
        }
        // The markers come first, three rays each; then one group per stray ray.
        for (int g = 0; g < groupCount; ++g)
            EXPECT_EQ(groupRays[g], g < c.markers ? 3 : 1) << c.markers << " markers, group " << g;
        EXPECT_EQ(groupCount, c.markers + c.strays);
        int lowest = -1;
        for (int g = 0; g < groupCount; ++g) {
            EXPECT_EQ(std::signbit(groups.groupCost[g]), std::signbit(expected[g])) << g;
            EXPECT_EQ(groups.groupCost[g], expected[g]) << c.markers << " markers, group " << g;
            if (expected[g] < (lowest < 0 ? 0.0f : expected[lowest])) lowest = g;
        }
        EXPECT_EQ(chosen, lowest) << c.markers << " markers";
    }
}

TEST(RayCliqueFinder, MatrixIsThatOfTestingEveryPairWithTheLowerCameraFirst)
{
    // One matrix reused from scene to scene, larger and smaller, so that bits left from a
    // larger one would show; it is built as flags and as masks in turn, so that a form left
    // from the last build would show too. Both forms give the finder the same cliques. The
    // masks are built with the widest lanes the processor has and with four lanes, and
    // agree bit for bit.
    RayAdjacencyMatrix matrix;
    RayAdjacencyMatrix flags;
    RayAdjacencyMatrix fourLanes;
    SceneRandom random(7);
    int maskBuilds = 0;
    // And a marker's kind of rays: one from each of some 60 cameras.
    std::vector<SceneKinds> kindsTested(std::begin(kSceneKinds), std::end(kSceneKinds));
    kindsTested.push_back({61, 1, true, true, true, true});
    for (const SceneKinds& kinds : kindsTested) {
        for (int scene = 0; scene < 80; ++scene) {
            // Every other scene numbers two cameras of the ring alike: their rays, from
            // different origins, are never adjacent.
            GenMarkersRays rays = sceneRays(kinds, random);
            if (scene % 2 == 1)
                for (VtGenMarkersRay& ray : rays) ray.camera = (ray.camera + 1) / 2;
            // Every third scene has its rays in camera order already, as a marker's are.
            const auto byCamera = [](const VtGenMarkersRay& a, const VtGenMarkersRay& b) {
                return a.camera < b.camera;
            };
            if (scene % 3 == 0) std::stable_sort(rays.begin(), rays.end(), byCamera);
            const bool inOrder = std::is_sorted(rays.begin(), rays.end(), byCamera);
            const float T = scene % 5 == 0 ? 0.25f : 2.0f * kTolerance;
            const int n = rays.count();
            buildRayAdjacencyMatrix(flags, rays, T);
            CollectingFinder fromFlags(flags);
            fromFlags.setGreedyDepth(scene % 4);
            EXPECT_TRUE(fromFlags.findCliques());
            for (const bool masks : {scene % 4 < 2, scene % 4 >= 2}) {
                if (masks) {
                    buildRayAdjacencyMasks(matrix, rays, T);
                    buildRayAdjacencyMasks(fourLanes, rays, T, false);
                    ASSERT_EQ(fourLanes.masksOnly, matrix.masksOnly);
                    for (int i = 0; i < n && matrix.masksOnly; ++i)
                        ASSERT_EQ(matrix.masks[i], fourLanes.masks[i]) << scene << ", ray " << i;
                } else {
                    buildRayAdjacencyMatrix(matrix, rays, T);
                }
                ASSERT_EQ(matrix.vertexCount(), n);
                ASSERT_EQ(matrix.masksOnly, masks && inOrder && n <= 64) << scene;
                maskBuilds += matrix.masksOnly ? 1 : 0;
                int links = 0;
                for (int i = 0; i < n; ++i) {
                    int degree = 0;
                    for (int j = 0; j < n; ++j) {
                        const VtGenMarkersRay& a = rays[i];
                        const VtGenMarkersRay& b = rays[j];
                        const bool expected =
                            i == j || (a.camera < b.camera ? rayPairAdjacent(a, b, T)
                                                           : rayPairAdjacent(b, a, T));
                        const bool linked = matrix.masksOnly
                                                ? ((matrix.masks[i] >> j) & 1u) != 0
                                                : matrix.linked(i, j);
                        ASSERT_EQ(linked, expected)
                            << kinds.cameras << " cameras, scene " << scene << ", rays " << i
                            << ", " << j << (masks ? ", masks" : ", flags");
                        degree += expected ? 1 : 0;
                    }
                    if (!matrix.masksOnly) {
                        EXPECT_EQ(matrix.degrees[i], degree) << i;
                    }
                    links += degree - 1;
                }
                // The scenes are not all trivially unlinked.
                if (kinds.cameras >= 9 && T > 1.0f) {
                    EXPECT_GT(links, 0) << scene;
                }
                CollectingFinder fromMatrix(matrix);
                fromMatrix.setGreedyDepth(scene % 4);
                EXPECT_TRUE(fromMatrix.findCliques());
                EXPECT_EQ(fromMatrix.reported, fromFlags.reported)
                    << kinds.cameras << " cameras, scene " << scene << (masks ? ", masks" : "");
            }
        }
    }
    EXPECT_GT(maskBuilds, 50);
}

TEST(RayCliqueFinder, MasksAgreeWithThePairTestAtItsThreshold)
{
    // Markers' rays in camera order, of counts on both sides of each width the masks are
    // built in (a row's pairs go sixteen, then eight, at a time), some cameras holding
    // several rays and some rays copies of another's direction. Each matrix is built at
    // thresholds a few steps of a float on either side of one pair's line distance, where
    // that pair's answer turns, and every flag of the widest lanes and of four lanes is the
    // pair test's.
    const int counts[] = {6, 8, 9, 16, 17, 24, 25, 31, 40, 48, 57, 63, 64};
    RayAdjacencyMatrix widest;
    RayAdjacencyMatrix fourLanes;
    SceneRandom random(13);
    int turns = 0;
    for (const int n : counts) {
        for (int scene = 0; scene < 3; ++scene) {
            GenMarkersRays rays;
            int camera = 1;
            for (int r = 0; r < n; ++r) {
                const VtPoint target{kTarget.x + random.uniform(-3.0f, 3.0f),
                                     kTarget.y + random.uniform(-3.0f, 3.0f),
                                     kTarget.z + random.uniform(-3.0f, 3.0f)};
                VtGenMarkersRay ray = rayThrough(camera, ringCamera(camera - 1, 64), target, r);
                if (r > 0 && random.below(6) == 0) {
                    ray.direction = rays[random.below(r)].direction;
                    ray.direction.y += random.uniform(-1e-7f, 1e-7f);
                }
                rays.append(ray);
                if (scene == 0 || random.below(3) != 0) ++camera;
            }
            // The lowest threshold at which some pair (the first of a few tried that passes
            // at twice its line distance and fails at half of it) is adjacent, found by
            // halving the floats between, and the float below it.
            float turn = 0.0f;
            for (int tries = 0; tries < 8 && turn == 0.0f; ++tries) {
                const int a = random.below(n - 1);
                const int b = a + 1 + random.below(n - 1 - a);
                const float d = std::sqrt(rayPairDistanceSquared(rays[a], rays[b]));
                if (rays[a].camera == rays[b].camera || !(d > 0.0f)) continue;
                if (rayPairAdjacent(rays[a], rays[b], 0.5f * d) ||
                    !rayPairAdjacent(rays[a], rays[b], 2.0f * d))
                    continue;
                float low = 0.5f * d, high = 2.0f * d;
                while (std::nextafter(low, INFINITY) < high) {
                    std::uint32_t lowBits, highBits;
                    std::memcpy(&lowBits, &low, sizeof low);
                    std::memcpy(&highBits, &high, sizeof high);
                    const std::uint32_t midBits = lowBits + (highBits - lowBits) / 2;
                    float mid;
                    std::memcpy(&mid, &midBits, sizeof mid);
                    (rayPairAdjacent(rays[a], rays[b], mid) ? high : low) = mid;
                }
                turn = high;
            }
            if (turn == 0.0f) continue;
            ++turns;
            for (const float T : {std::nextafter(turn, 0.0f), turn}) {
                buildRayAdjacencyMasks(widest, rays, T);
                buildRayAdjacencyMasks(fourLanes, rays, T, false);
                ASSERT_TRUE(widest.masksOnly && fourLanes.masksOnly);
                for (int i = 0; i < n; ++i) {
                    for (int j = 0; j < n; ++j) {
                        const VtGenMarkersRay& x = rays[i];
                        const VtGenMarkersRay& y = rays[j];
                        const bool expected = i == j || (x.camera < y.camera
                                                             ? rayPairAdjacent(x, y, T)
                                                             : rayPairAdjacent(y, x, T));
                        ASSERT_EQ(((widest.masks[i] >> j) & 1u) != 0, expected)
                            << n << " rays, scene " << scene << ", rays " << i << ", " << j;
                        ASSERT_EQ(((fourLanes.masks[i] >> j) & 1u) != 0, expected)
                            << n << " rays, scene " << scene << ", rays " << i << ", " << j;
                    }
                }
            }
        }
    }
    // Most scenes had a pair to turn.
    EXPECT_GT(turns, 30);
}

TEST(RayCliqueFinder, ChosenGroupsOfRandomScenesAreThoseOfTheFirstImplementation)
{
    // A digest of every scene's chosen group and ray groups, as the pair-by-pair matrix
    // of bools gave them.
    unsigned digest = 2166136261u;
    const auto mix = [&digest](int v) {
        digest = (digest ^ static_cast<unsigned>(v)) * 16777619u;
    };
    RayGroupScratch scratch;
    RayGroups groups;
    SceneRandom random(11);
    for (const SceneKinds& kinds : kSceneKinds) {
        for (int scene = 0; scene < 40; ++scene) {
            const GenMarkersRays rays = sceneRays(kinds, random);
            VtDArray<float> costs;
            for (int r = 0; r < rays.count(); ++r) costs.append(random.uniform(-3.0f, 1.0f));
            mix(chooseRayGroup(groups, rays, costs, kTolerance, scratch));
            for (int g : groups.rayGroup) mix(g);
        }
    }
    EXPECT_EQ(digest, 931587579u);

    // The same kinds of scenes with their rays in camera order, as a marker's rays come.
    digest = 2166136261u;
    SceneRandom ordered(13);
    for (const SceneKinds& kinds : kSceneKinds) {
        for (int scene = 0; scene < 40; ++scene) {
            GenMarkersRays rays = sceneRays(kinds, ordered);
            std::stable_sort(rays.begin(), rays.end(),
                             [](const VtGenMarkersRay& a, const VtGenMarkersRay& b) {
                                 return a.camera < b.camera;
                             });
            VtDArray<float> costs;
            for (int r = 0; r < rays.count(); ++r) costs.append(ordered.uniform(-3.0f, 1.0f));
            mix(chooseRayGroup(groups, rays, costs, kTolerance, scratch));
            for (int g : groups.rayGroup) mix(g);
        }
    }
    EXPECT_EQ(digest, 3826436000u);
}

TEST(RayCliqueFinder, ReservedGroupingChoosesForALargerMarkerWithoutAllocating)
{
    // A scratch that grouped a small marker, given room for larger ones, groups them (one
    // clique, split markers, and more rays than the masks hold) allocating nothing.
    const auto markerRays = [](int rays, int strays, float strayOffset) {
        const int cameras = rays + strays;
        GenMarkersRays out;
        for (int c = 0; c < rays; ++c)
            out.append(rayThrough(c + 1, ringCamera(c, cameras), kTarget));
        for (int s = 0; s < strays; ++s) {
            const int c = rays + s;
            const VtPoint away{kTarget.x + strayOffset * (s + 1), kTarget.y, kTarget.z};
            out.append(rayThrough(c + 1, ringCamera(c, cameras), away));
        }
        return out;
    };
    const auto fallingCosts = [](int n) {
        VtDArray<float> costs;
        for (int r = 0; r < n; ++r) costs.append(-1.0f - 0.01f * static_cast<float>(r));
        return costs;
    };
    struct Case
    {
        const char* name;
        int rays, strays;
        float strayOffset;
    };
    const Case cases[] = {
        {"one clique", 56, 4, 0.2f * kTolerance},
        {"two markers and strays", 40, 8, 6.0f * kTolerance},
        {"more rays than a mask holds", 70, 6, 5.0f * kTolerance},
    };
    for (const Case& c : cases) {
        RayGroupScratch scratch;
        VtDArray<int> labels;
        VtDArray<float> groupCosts;
        const GenMarkersRays small = markerRays(6, 2, 5.0f * kTolerance);
        labels.resize(small.count());
        chooseRayGroup(labels, groupCosts, small, fallingCosts(small.count()), kTolerance, scratch);

        const GenMarkersRays large = markerRays(c.rays, c.strays, c.strayOffset);
        const int n = large.count();
        const VtDArray<float> costs = fallingCosts(n);
        reserveRayGrouping(scratch, n);
        scratch.cliques.reserve(64, 64 * n);
        labels.resize(n);
        groupCosts.resize(n);
        const allocation_counter::Snapshot before = allocation_counter::now();
        const int chosen = chooseRayGroup(labels, groupCosts, large, costs, kTolerance, scratch);
        const allocation_counter::Snapshot after = allocation_counter::now();
        EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u) << c.name;
        EXPECT_GE(chosen, 0) << c.name;
    }
}

namespace {

// The search written out plainly on lists of vertices: the enumeration with the fixed point
// of fewest disconnections, and the greedy cover once the clique is greedyDepth deep.
class PlainCliqueSearch
{
public:
    PlainCliqueSearch(const RayAdjacencyMatrix& matrix, int greedyDepth, int stopAfter)
        : m_matrix(matrix), m_greedyDepth(greedyDepth), m_stopAfter(stopAfter)
    {
    }
    std::vector<Clique> reported;
    bool run()
    {
        std::vector<int> all;
        for (int v = 0; v < m_matrix.vertexCount(); ++v) all.push_back(v);
        if (all.empty()) return report();
        return extend(all, 0, true);
    }

private:
    bool adjacent(int a, int b) const { return a == b || m_matrix.linked(a, b); }
    bool report()
    {
        reported.push_back(m_clique);
        return static_cast<int>(reported.size()) < m_stopAfter;
    }
    int misses(int v, const std::vector<int>& list, std::size_t from) const
    {
        int count = 0;
        for (std::size_t j = from; j < list.size(); ++j) count += adjacent(v, list[j]) ? 0 : 1;
        return count;
    }
    bool extend(std::vector<int> list, std::size_t ne, bool top)
    {
        if (!top && static_cast<int>(m_clique.size()) >= m_greedyDepth) return cover(list, ne);
        int best = static_cast<int>(list.size()), fixedPoint = -1, selections = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < list.size() && best != 0; ++i) {
            const int count = misses(list[i], list, ne);
            if (count >= best) continue;
            best = count;
            fixedPoint = list[i];
            if (i < ne) {
                if (count == 0) return true;
                first = ne;
                while (adjacent(fixedPoint, list[first])) ++first;
                selections = count;
            } else {
                first = i;
                selections = count + 1;
            }
        }
        std::size_t s = first;
        for (int k = selections; k >= 1; --k) {
            const int selected = list[s];
            std::swap(list[s], list[ne]);
            std::vector<int> next;
            std::size_t nextNe = 0;
            for (std::size_t i = 0; i < ne; ++i)
                if (adjacent(selected, list[i])) next.push_back(list[i]), ++nextNe;
            for (std::size_t i = ne + 1; i < list.size(); ++i)
                if (adjacent(selected, list[i])) next.push_back(list[i]);
            m_clique.push_back(selected);
            bool go = true;
            if (next.empty())
                go = report();
            else if (nextNe < next.size())
                go = extend(next, nextNe, false);
            m_clique.pop_back();
            if (!go) return false;
            ++ne;
            if (k == 1) break;
            for (s = ne; s < list.size() && adjacent(fixedPoint, list[s]); ++s) {
            }
            if (s == list.size()) break;
        }
        return true;
    }
    bool cover(const std::vector<int>& list, std::size_t ne)
    {
        const std::size_t start = m_clique.size();
        const std::vector<int> all(list.begin() + static_cast<long>(ne), list.end());
        std::set<int> covered;
        for (;;) {
            int seed = -1, fewest = INT_MAX;
            for (int v : all)
                if (covered.count(v) == 0 && misses(v, all, 0) < fewest)
                    fewest = misses(v, all, 0), seed = v;
            if (seed < 0) return true;
            std::vector<int> excluded(list.begin(), list.begin() + static_cast<long>(ne));
            std::vector<int> candidates = all;
            for (int v = seed;;) {
                m_clique.push_back(v);
                covered.insert(v);
                const auto notAdjacent = [&](int u) { return !adjacent(v, u); };
                candidates.erase(std::remove(candidates.begin(), candidates.end(), v),
                                 candidates.end());
                excluded.erase(std::remove_if(excluded.begin(), excluded.end(), notAdjacent),
                               excluded.end());
                if (candidates.empty()) break;
                candidates.erase(
                    std::remove_if(candidates.begin(), candidates.end(), notAdjacent),
                    candidates.end());
                if (candidates.empty()) break;
                int nextVertex = -1;
                fewest = INT_MAX;
                for (int u : candidates)
                    if (misses(u, candidates, 0) < fewest)
                        fewest = misses(u, candidates, 0), nextVertex = u;
                v = nextVertex;
            }
            const bool go = !excluded.empty() || report();
            m_clique.resize(start);
            if (!go) return false;
        }
    }

    const RayAdjacencyMatrix& m_matrix;
    int m_greedyDepth;
    int m_stopAfter;
    Clique m_clique;
};

// Reports the cliques as found, in order and unsorted.
class OrderedFinder : public VtAbstractCliqueFinder
{
public:
    OrderedFinder(const RayAdjacencyMatrix& matrix, CliqueSearchBuffers& buffers, int stopAfter)
        : VtAbstractCliqueFinder(matrix, buffers), m_stopAfter(stopAfter)
    {
    }
    bool reportClique(const VtDArray<int>& clique, int count) override
    {
        reported.emplace_back(clique.data(), clique.data() + count);
        return static_cast<int>(reported.size()) < m_stopAfter;
    }
    std::vector<Clique> reported;

private:
    int m_stopAfter;
};

} // namespace

TEST(RayCliqueFinder, SearchReportsTheCliquesOfThePlainSearchInTheSameOrder)
{
    // Graphs of every size around the 64 vertices of one mask, from sparse to complete, and
    // with a few vertices cut off the rest; the clique's order (the order its vertices were
    // taken in) and the order of the cliques both count.
    struct Case
    {
        int n;
        int linkedPercent;
        int greedyDepth;
        int stopAfter;
    };
    const Case cases[] = {
        {1, 100, 3, INT_MAX},  {2, 50, 3, INT_MAX},   {7, 60, 0, INT_MAX},
        {12, 40, 3, INT_MAX},  {20, 75, 1, INT_MAX},  {31, 90, 3, INT_MAX},
        {33, 97, 2, INT_MAX},  {47, 99, 3, INT_MAX},  {60, 100, 3, INT_MAX},
        {63, 95, 3, INT_MAX},  {64, 98, 3, INT_MAX},  {64, 100, 3, INT_MAX},
        {64, 85, 3, 5},        {40, 70, 3, 1},        {65, 97, 3, INT_MAX},
        {80, 90, 3, INT_MAX},  {30, 50, 30, INT_MAX},
        // Complete graphs (one in three with a vertex cut off) at every greedy depth and
        // with the search stopped at its one clique.
        {61, 100, 0, INT_MAX}, {64, 100, 1, 1},       {50, 100, 2, INT_MAX},
        {9, 100, 61, 1},
    };
    SceneRandom random(23);
    CliqueSearchBuffers buffers;  // kept from graph to graph, larger and smaller
    for (const Case& c : cases) {
        for (int graph = 0; graph < 12; ++graph) {
            RayAdjacencyMatrix matrix(c.n);
            const int cut = graph % 3 == 0 ? random.below(c.n) : -1;
            for (int a = 0; a < c.n; ++a) {
                matrix.link(a, a);
                for (int b = a + 1; b < c.n; ++b)
                    if (a != cut && b != cut && random.below(100) < c.linkedPercent)
                        matrix.link(a, b);
            }
            PlainCliqueSearch plain(matrix, c.greedyDepth, c.stopAfter);
            const bool plainEnded = plain.run();
            OrderedFinder finder(matrix, buffers, c.stopAfter);
            finder.setGreedyDepth(c.greedyDepth);
            EXPECT_EQ(finder.findCliques(), plainEnded) << c.n << " vertices, graph " << graph;
            EXPECT_EQ(finder.reported, plain.reported) << c.n << " vertices, graph " << graph;
        }
    }
}

TEST(RayCliqueFinder, GrowthOnNearlyCompleteGraphsTakesTheVerticesOfThePlainSearch)
{
    // The repair's graphs: some 60 vertices with a few pairs not adjacent, so the greedy
    // growth meets vertices adjacent to all that are left behind ones that are not. With
    // one-way flags (a later vertex's row holds an earlier one, not the reverse) the rows
    // are not the columns: taking the later vertex makes the earlier adjacent to all left.
    struct Case
    {
        int n;
        int missingPairs;
        bool oneWay;
    };
    const Case cases[] = {
        {58, 1, false}, {61, 3, false}, {64, 6, false}, {40, 12, false},
        {64, 2, false}, {62, 24, false}, {61, 3, true},  {64, 8, true},
    };
    SceneRandom random(41);
    CliqueSearchBuffers buffers;
    for (const Case& c : cases) {
        for (int graph = 0; graph < 20; ++graph) {
            std::set<std::pair<int, int>> missing;
            while (static_cast<int>(missing.size()) < c.missingPairs) {
                const int a = random.below(c.n), b = random.below(c.n);
                if (a != b) missing.insert({std::min(a, b), std::max(a, b)});
            }
            RayAdjacencyMatrix matrix(c.n);
            for (int a = 0; a < c.n; ++a) {
                matrix.link(a, a);
                for (int b = a + 1; b < c.n; ++b)
                    if (missing.count({a, b}) == 0) matrix.link(a, b);
            }
            if (c.oneWay)
                for (const auto& pair : missing) matrix.rows[pair.second][pair.first] = true;
            PlainCliqueSearch plain(matrix, 3, INT_MAX);
            const bool plainEnded = plain.run();
            OrderedFinder finder(matrix, buffers, INT_MAX);
            finder.setGreedyDepth(3);
            EXPECT_EQ(finder.findCliques(), plainEnded) << c.n << " vertices, graph " << graph;
            EXPECT_EQ(finder.reported, plain.reported) << c.n << " vertices, graph " << graph;
        }
    }
}
