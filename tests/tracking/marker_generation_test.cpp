#include "tracking/marker_generation.h"

#include "bench/support/allocation_counter.h"
#include "tests/support/gen_rays.h"
#include "tests/support/plain_thread_pool.h"
#include "tests/support/synthetic_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <iterator>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

using test_support::rayThrough;
using test_support::ringCamera;

namespace {

const VtPoint kTarget{10.0f, 20.0f, -5.0f};
constexpr float kTolerance = 1.0f;

GenMarkersRays raysOf(std::vector<VtGenMarkersRay> list)
{
    GenMarkersRays rays;
    for (const VtGenMarkersRay& r : list) rays.append(r);
    return rays;
}

// count cameras on a ring, one ray each through target.
GenMarkersRays ringRays(int count, const VtPoint& target = kTarget)
{
    GenMarkersRays rays;
    for (int k = 0; k < count; ++k) rays.append(rayThrough(k + 1, ringCamera(k, count), target));
    return rays;
}

using RayPairs = std::vector<std::pair<int, int>>;

// The adjacent pairs in call order, by the indexed enumeration and by testing every pair.
RayPairs indexedPairs(const GenMarkersRays& rays, float threshold, RayPairScratch& scratch)
{
    RayPairs pairs;
    const auto add = [&pairs](int i, int j) { pairs.emplace_back(i, j); };
    forEachAdjacentRayPair(rays, add, threshold, scratch);
    return pairs;
}
// The median ray count of the cameras with rays (0 for none), and whether a camera with
// fewer rays comes both before and after the last camera that has at least that many.
int medianCameraRays(const GenMarkersRays& rays, bool& fewerOnBothSides)
{
    std::vector<int> order, start;
    const int cameras = sortRaysByCamera(rays, order, start);
    std::vector<int> counts;
    for (int k = 1; k <= cameras; ++k)
        if (start[k + 1] > start[k]) counts.push_back(start[k + 1] - start[k]);
    fewerOnBothSides = false;
    if (counts.empty()) return 0;
    std::vector<int> sorted = counts;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const int median = sorted[sorted.size() / 2];
    int last = 0;
    for (int k = 0; k < static_cast<int>(counts.size()); ++k)
        if (counts[k] >= median) last = k;
    const auto fewer = [median](int count) { return count < median; };
    fewerOnBothSides = std::any_of(counts.begin(), counts.begin() + last, fewer) &&
                       std::any_of(counts.begin() + last + 1, counts.end(), fewer);
    return median;
}

RayPairs allPairs(const GenMarkersRays& rays, float threshold)
{
    RayPairs pairs;
    const auto add = [&pairs](int i, int j) { pairs.emplace_back(i, j); };
    forEachAdjacentRayPairTestingAll(rays, add, threshold);
    return pairs;
}

VtPoint along(const VtPoint& o, const VtPoint& d, float s)
{
    return VtPoint{o.x + s * d.x, o.y + s * d.y, o.z + s * d.z};
}

// Rays built to sit on the pair test's edges, cameras on a ring of radius 3000: rays through
// shared random points; rays of the second camera that miss a first camera's ray by
// threshold x (1 +- 1e-6 .. 1e-3), across both lines; rays nearly parallel to another
// camera's ray; rays through, and just beside, another camera's centre; rays along the
// baseline; and one camera whose rays start at slightly different origins.
GenMarkersRays edgeRays(unsigned seed, int cameras, float threshold)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> box(-800.0f, 800.0f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, cameras - 1);
    GenMarkersRays rays;
    std::vector<VtPoint> centres(cameras);
    for (int k = 0; k < cameras; ++k) centres[k] = ringCamera(k, cameras, 3000.0f);
    const auto add = [&](int k, const VtPoint& origin, const VtPoint& target) {
        rays.append(rayThrough(k + 1, origin, target, rays.count()));
    };
    for (int p = 0; p < 12; ++p) {
        const VtPoint target{box(random), box(random), box(random)};
        for (int k = 0; k < cameras; ++k) add(k, centres[k], target);
    }
    const int base = rays.count();
    for (int n = 0; n < 40; ++n) {
        const int a = pick(random);
        int b = pick(random);
        if (b == a) b = (a + 1) % cameras;
        const VtGenMarkersRay ri = rays[base - cameras + a];
        const VtPoint& oa = centres[a];
        const VtPoint& ob = centres[b];
        const VtPoint x = along(oa, ri.direction, 2500.0f + 500.0f * unit(random));
        // A unit normal of ray i's line and the line from x to the second camera.
        const VtPoint toB{ob.x - x.x, ob.y - x.y, ob.z - x.z};
        const VtPoint& d = ri.direction;
        VtPoint nrm{d.y * toB.z - d.z * toB.y, d.z * toB.x - d.x * toB.z, d.x * toB.y - d.y * toB.x};
        const float l = std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z);
        const float factors[] = {1.0f - 1e-3f, 1.0f - 1e-6f, 1.0f, 1.0f + 1e-6f, 1.0f + 1e-3f};
        for (const float f : factors) {
            const float offset = f * threshold / l;
            add(b, ob, VtPoint{x.x + offset * nrm.x, x.y + offset * nrm.y, x.z + offset * nrm.z});
        }
        // Nearly parallel to ray i, from the second camera.
        const float tilt = 1e-6f * unit(random);
        rays.append(VtGenMarkersRay{ob, {d.x + tilt, d.y - tilt, d.z}, b + 1, rays.count()});
        // Through the first camera's centre, beside it, and along the baseline both ways.
        add(b, ob, oa);
        add(b, ob, VtPoint{oa.x + 2.0f * threshold * unit(random), oa.y + threshold, oa.z});
        add(b, ob, along(ob, VtPoint{oa.x - ob.x, oa.y - ob.y, oa.z - ob.z}, -1.0f));
        add(a, oa, along(oa, VtPoint{ob.x - oa.x, ob.y - oa.y, ob.z - oa.z}, 0.5f));
    }
    // The last camera's rays from origins a hair apart.
    for (int n = 0; n < 30; ++n) {
        const VtPoint o = centres[cameras - 1];
        const VtPoint shifted{o.x + 1e-3f * static_cast<float>(n % 3), o.y, o.z};
        add(cameras - 1, shifted, VtPoint{box(random), box(random), box(random)});
    }
    return rays;
}

// Cameras on the coordinate axes, so that baselines run along an axis or in a coordinate
// plane, and rays through points in the planes x = 0, y = 0 and z = 0 and a hair either side
// of them: their directions sit on, or just beside, the quarter turns about the baselines.
GenMarkersRays axisPlaneRays(unsigned seed, float threshold)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> box(-800.0f, 800.0f);
    const VtPoint centres[] = {{-3000.0f, 0.0f, 0.0f}, {3000.0f, 0.0f, 0.0f},
                               {0.0f, 0.0f, 3000.0f}, {0.0f, -3000.0f, 0.0f}};
    const float offsets[] = {0.0f, 1e-6f, -1e-6f, threshold, -threshold};
    GenMarkersRays rays;
    for (int plane = 0; plane < 3; ++plane) {
        for (int n = 0; n < 8; ++n) {
            for (const float offset : offsets) {
                float c[3] = {box(random), box(random), box(random)};
                c[plane] = offset;
                const VtPoint target{c[0], c[1], c[2]};
                for (int k = 0; k < 4; ++k)
                    rays.append(rayThrough(k + 1, centres[k], target, rays.count()));
            }
        }
    }
    return rays;
}

using Cliques = std::vector<std::vector<int>>;

// The normalisation on plain vectors: rays sorted, a stable sort by size (larger first) and
// then rays, duplicates dropped; the grown order when there are none.
Cliques referenceNormalised(Cliques cliques)
{
    for (std::vector<int>& c : cliques) std::sort(c.begin(), c.end());
    Cliques sorted = cliques;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::vector<int>& a, const std::vector<int>& b) {
                         return a.size() != b.size() ? a.size() > b.size() : a < b;
                     });
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted.size() < cliques.size() ? sorted : cliques;
}

std::vector<int> labels(const VtDArray<int>& rayMarker)
{
    return std::vector<int>(rayMarker.begin(), rayMarker.end());
}

// The greedy growth written plainly: per pair the common neighbours by intersecting the two
// lists, then the nearest one added and the candidates cut to its neighbours, each step a
// fresh scan.
Cliques referenceGrownCliques(const RayGraph& graph, const GenMarkersRays& rays)
{
    const int n = rays.count();
    const auto nb = [&graph](int r) {
        const int* first = graph.neighbours.data() + graph.offsets[r];
        return std::vector<int>(first, first + graph.counts[r]);
    };
    std::vector<bool> retired(n, false);
    Cliques cliques;
    for (int a = 0; a < n; ++a) {
        if (retired[a]) continue;
        const std::vector<int> nbA = nb(a);
        for (const int b : nbA) {
            if (b <= a || retired[b]) continue;
            const std::vector<int> nbB = nb(b);
            std::vector<int> common;
            std::set_intersection(nbA.begin(), nbA.end(), nbB.begin(), nbB.end(),
                                  std::back_inserter(common));
            std::vector<int> clique{a, b};
            VtPoint p;
            rayIndexPoint(rays, clique.data(), 2, p);
            std::vector<float> distance;
            for (const int c : common) distance.push_back(rayDistanceSquared(p, rays[c]));
            for (;;) {
                int pick = -1;
                for (int c = 0; c < static_cast<int>(common.size()); ++c)
                    if (distance[c] < (pick < 0 ? FLT_MAX : distance[pick])) pick = c;
                if (pick < 0) break;
                const int r = common[pick];
                clique.push_back(r);
                const std::vector<int> nbR = nb(r);
                std::vector<int> keptRays;
                std::vector<float> keptDistances;
                for (int c = 0; c < static_cast<int>(common.size()); ++c) {
                    if (std::binary_search(nbR.begin(), nbR.end(), common[c])) {
                        keptRays.push_back(common[c]);
                        keptDistances.push_back(distance[c]);
                    }
                }
                common.swap(keptRays);
                distance.swap(keptDistances);
            }
            cliques.push_back(clique);
            if (clique.size() > 12) {
                for (const int r : clique) retired[r] = true;
                break;
            }
        }
    }
    return cliques;
}

Cliques grownCliques(const RayGraph& graph, const GenMarkersRays& rays,
                     CliqueGrowthScratch& scratch)
{
    vt_genmarkers::CliqueList list;
    growRayCliques(graph, rays, list, scratch);
    Cliques cliques;
    for (int i = 0; i < list.count(); ++i)
        cliques.emplace_back(list[i].rays.begin(), list[i].rays.end());
    return cliques;
}

// A graph of n rays with every pair linked at the given rate, and ray 0 linked to every
// ray from hubFrom on; rays from random origins through a box, some with no direction.
RayGraph randomGraph(std::mt19937& random, int n, double rate, int hubFrom,
                     GenMarkersRays& rays, double denseRate = 0.0, int denseFrom = -1)
{
    std::uniform_real_distribution<float> box(-100.0f, 100.0f);
    std::bernoulli_distribution linked(rate);
    rays.resize(0);
    for (int r = 0; r < n; ++r) {
        const VtPoint origin{box(random) * 30.0f, box(random) * 30.0f, 3000.0f};
        const VtPoint target{box(random), box(random), box(random)};
        VtGenMarkersRay ray = rayThrough(r % 7 + 1, origin, target, r);
        if (r % 97 == 5) ray.direction = VtPoint{NAN, 0.0f, 0.0f};
        rays.append(ray);
    }
    std::vector<std::vector<int>> lists(n);
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const bool dense = denseFrom >= 0 && i >= denseFrom;
            if ((i == 0 && j >= hubFrom) || linked(random) ||
                (dense && std::bernoulli_distribution(denseRate)(random))) {
                lists[i].push_back(j);
                lists[j].push_back(i);
            }
        }
    }
    RayGraph graph;
    int edges = 0;
    for (const std::vector<int>& l : lists) edges += static_cast<int>(l.size());
    graph.neighbours.resize(std::max(edges, 1));
    graph.offsets.resize(n);
    graph.counts.resize(n);
    int offset = 0;
    for (int r = 0; r < n; ++r) {
        graph.offsets[r] = offset;
        graph.counts[r] = static_cast<int>(lists[r].size());
        for (const int x : lists[r]) graph.neighbours[offset++] = x;
    }
    return graph;
}

} // namespace

TEST(MarkerGeneration, LinksOnlyRaysThatMeetInFrontOfTwoCameras)
{
    const VtPoint o1{-1000.0f, 0.0f, 0.0f};
    const VtPoint o2{0.0f, 0.0f, -1000.0f};
    const VtGenMarkersRay ray1 = rayThrough(1, o1, kTarget);
    VtGenMarkersRay behind = rayThrough(2, o2, kTarget);
    behind.direction = {-behind.direction.x, -behind.direction.y, -behind.direction.z};
    VtGenMarkersRay parallel = ray1;
    parallel.camera = 2;
    parallel.origin.y += 0.5f;  // within the threshold, but parallel
    // Camera 2 sits on ray 1's line, 3 x tolerance off it: within 4 x tolerance.
    const VtPoint onLine{o1.x + 500.0f * ray1.direction.x,
                         o1.y + 500.0f * ray1.direction.y + 3.0f * kTolerance,
                         o1.z + 500.0f * ray1.direction.z};
    const VtPoint offLine{onLine.x, onLine.y + 2.0f * kTolerance, onLine.z};
    struct Case
    {
        const char* name;
        VtGenMarkersRay second;
        int expected;
    };
    const Case cases[] = {
        {"two cameras meeting in front", rayThrough(2, o2, kTarget), 1},
        {"same camera", rayThrough(1, o2, kTarget), 0},
        {"meeting behind a camera", behind, 0},
        {"parallel", parallel, 0},
        {"camera within 4 x tolerance of the other ray", rayThrough(2, onLine, kTarget), 0},
        {"camera just beyond 4 x tolerance", rayThrough(2, offLine, kTarget), 1},
    };
    for (const Case& c : cases) {
        const GenMarkersRays rays = raysOf({ray1, c.second});
        VtDArray<int> rayMarker;
        EXPECT_EQ(vt_genmarkers::generateMarkers(rayMarker, rays, 2, kTolerance), c.expected)
            << c.name;
        EXPECT_EQ(labels(rayMarker), std::vector<int>(2, c.expected)) << c.name;
        EXPECT_EQ(rayPairAdjacent(ray1, c.second, 2.0f * kTolerance), c.expected == 1) << c.name;
    }
}

TEST(MarkerGeneration, NumbersTheRaysOfEveryMarkerWithoutGaps)
{
    // Two points seen by three cameras each, and a stray ray.
    const VtPoint other{300.0f, -100.0f, 50.0f};
    GenMarkersRays rays;
    for (int k = 0; k < 3; ++k) {
        rays.append(rayThrough(k + 1, ringCamera(k, 3), kTarget, 0));
        rays.append(rayThrough(k + 1, ringCamera(k, 3), other, 1));
    }
    rays.append(rayThrough(2, ringCamera(1, 3), VtPoint{-400.0f, 400.0f, 0.0f}, 2));
    VtDArray<int> rayMarker;
    ASSERT_EQ(vt_genmarkers::generateMarkers(rayMarker, rays, 2, kTolerance), 2);
    const std::vector<int> got = labels(rayMarker);
    EXPECT_EQ(got[6], 0);
    EXPECT_EQ(got[0], got[2]);
    EXPECT_EQ(got[0], got[4]);
    EXPECT_EQ(got[1], got[3]);
    EXPECT_EQ(got[1], got[5]);
    EXPECT_EQ(got[0] + got[1], 3);  // numbers 1 and 2

    VtDArray<int> none;
    EXPECT_EQ(vt_genmarkers::generateMarkers(none, GenMarkersRays(), 2, kTolerance), 0);
    EXPECT_EQ(none.count(), 0);
}

TEST(MarkerGeneration, ThreeCamerasOnOnePointGiveOneMarker)
{
    VtDArray<int> rayMarker;
    rayMarker.resize(3, 7);  // every entry is rewritten
    EXPECT_EQ(vt_genmarkers::generateMarkers(rayMarker, ringRays(3), 2, kTolerance), 1);
    EXPECT_EQ(labels(rayMarker), (std::vector<int>{1, 1, 1}));
}

TEST(MarkerGeneration, GrowsOneCliquePerPairUntilACliqueRetiresItsRays)
{
    struct Case
    {
        int cameras;
        int grown;       // cliques grown
        int normalised;  // after normalising
    };
    // Up to 12 rays every linked pair grows the same clique; 13 rays retire after the first.
    for (const Case c : {Case{4, 6, 1}, Case{12, 66, 1}, Case{13, 1, 1}}) {
        const GenMarkersRays rays = ringRays(c.cameras);
        RayAdjacencyList list(rays.count());
        forEachAdjacentRayPair(rays, AddAdjacencyFunction{&list}, 2.0f * kTolerance);
        EXPECT_EQ(list.edgeCount, c.cameras * (c.cameras - 1)) << c.cameras;
        RayGraph graph;
        buildRayGraph(graph, list);
        vt_genmarkers::CliqueList cliques;
        growRayCliques(graph, rays, cliques);
        ASSERT_EQ(cliques.count(), c.grown) << c.cameras;
        EXPECT_EQ(static_cast<int>(cliques[0].rays.size()), c.cameras);
        EXPECT_EQ(cliques[0].rays[0], 0);
        EXPECT_EQ(cliques[0].rays[1], 1);
        std::vector<int> order;
        normaliseRayCliques(cliques, order);
        ASSERT_EQ(cliques.count(), c.normalised) << c.cameras;
        for (int r = 0; r < c.cameras; ++r) EXPECT_EQ(cliques[0].rays[r], r);
    }
}

TEST(MarkerGeneration, GrowsTheCliquesOfThePlainGreedyGrowth)
{
    CliqueGrowthScratch scratch;  // reused across graphs, as a generator does
    // Rig frames: real markers retire their rays, chance links grow small cliques.
    for (const int cameras : {8, 16, 32}) {
        test_support::SyntheticRigOptions o = test_support::rigOptions(cameras, 120);
        o.seed = static_cast<unsigned>(cameras) + 5;
        o.pixelNoise = 0.5f;
        o.dropoutRate = 0.05f;
        o.spuriousGlobs = 3;
        const test_support::SyntheticRig rig(o);
        const GenMarkersRays rays = test_support::globRays(rig.frame(2).globs, rig.calibration());
        for (const float tolerance : {1.0f, 4.0f, 20.0f}) {
            RayAdjacencyList links;
            RayGraph graph;
            RayPairScratch pairs;
            linkRays(links, graph, rays, tolerance, pairs);
            const Cliques expected = referenceGrownCliques(graph, rays);
            EXPECT_EQ(grownCliques(graph, rays, scratch), expected)
                << cameras << " cameras, tolerance " << tolerance;
            EXPECT_GT(expected.size(), static_cast<size_t>(100));
        }
    }
    // Random graphs: dense and sparse links (neighbourhoods of one, two and three words of
    // bits, and of about 64 rays, one or two words at random from ray to ray), rays whose
    // distances are not numbers, and a ray with more neighbours than a bit table of its
    // neighbourhood takes.
    struct Case
    {
        int rays;
        double rate;
        int hubFrom;
    };
    std::mt19937 random(57);
    for (const Case c : {Case{300, 0.3, 300}, Case{600, 0.3, 600}, Case{400, 0.02, 400},
                         Case{200, 0.32, 200}, Case{2300, 0.004, 100}}) {
        GenMarkersRays rays;
        const RayGraph graph = randomGraph(random, c.rays, c.rate, c.hubFrom, rays);
        const Cliques expected = referenceGrownCliques(graph, rays);
        EXPECT_EQ(grownCliques(graph, rays, scratch), expected) << c.rays << " rays";
        EXPECT_GT(expected.size(), static_cast<size_t>(c.rays));
    }
}

TEST(MarkerGeneration, PooledLinksAndMarkersEqualTheSerialOnesBitForBit)
{
    // Frames above and below the pooled ray count (200), some with links enough to build the
    // rows on the pool, some without the rays of a few cameras, some with the rays out of
    // camera order (the graph's rows are then not found in order), generators reused across
    // them, on 2, 4 and 8 threads.
    vt_genmarkers::MarkerGenerator serialGenerator, pooledGenerator;
    RayPairScratch serialPairs, pooledPairs;
    PooledRayPairScratch pooledScratch;
    // The serial links test camera pairs in full four rays at a time, the pooled ones eight
    // where the processor has them.
    serialPairs.eightLanes = false;
    struct Case
    {
        int cameras;
        int markers;
        int withoutCameras;  // rays of cameras 2, 5, 8, ... dropped up to this number
        bool shuffled = false;
    };
    const Case cases[] = {{12, 150, 0},       {12, 20, 0},        {12, 200, 0},
                          {12, 6, 0},         {32, 10, 0},        {32, 10, 32},
                          {12, 150, 12},      {12, 150, 0, true}, {12, 20, 0, true},
                          {32, 10, 32, true}};
    std::mt19937 random(5);
    // By some frame with many links: rays in camera order, and shuffled.
    bool rowsBuiltOnPool[2] = {false, false};
    for (const Case& c : cases) {
        test_support::SyntheticRigOptions o = test_support::rigOptions(c.cameras, c.markers);
        o.seed = static_cast<unsigned>(c.markers);
        o.pixelNoise = 0.5f;
        o.dropoutRate = 0.1f;
        o.spuriousGlobs = 4;
        const test_support::SyntheticRig rig(o);
        const GenMarkersRays all = test_support::globRays(rig.frame(1).globs, rig.calibration());
        GenMarkersRays rays;
        for (const VtGenMarkersRay& ray : all)
            if (ray.camera > c.withoutCameras || ray.camera % 3 != 2) rays.append(ray);
        if (c.shuffled) std::shuffle(rays.begin(), rays.end(), random);
        const bool pooledRays = rays.count() >= 200;
        EXPECT_EQ(pooledRays, c.markers > 6) << rays.count() << " rays";
        for (const int threads : {1, 3, 7}) {
            test_support::PlainThreadPool pool(threads);
            // On 3 threads the pooled enumeration indexes every camera pair it can, against
            // the serial one's default.
            pooledPairs.indexFromSecondRays =
                threads == 3 ? 0 : RayPairScratch{}.indexFromSecondRays;
            // On 7 threads rows out of camera order are put in order by buckets of rays and
            // then sorted.
            pooledScratch.mostRowKeys = threads == 7 ? 50 : PooledRayPairScratch{}.mostRowKeys;
            RayAdjacencyList serialLinks, pooledLinks;
            RayGraph serial, pooled;
            linkRays(serialLinks, serial, rays, 4.0f, serialPairs);
            linkRays(pooledLinks, pooled, rays, 4.0f, pooledPairs, pooledScratch, &pool);
            EXPECT_EQ(pool.runs > 0, pooledRays) << rays.count() << " rays";
            rowsBuiltOnPool[c.shuffled ? 1 : 0] |= pool.runs > 1;
            const int n = rays.count();
            // Each row ascends, whatever the order the rays came in.
            for (int r = 0; r < n; ++r) {
                const int* row = serial.neighbours.data() + serial.offsets[r];
                ASSERT_TRUE(std::is_sorted(row, row + serial.counts[r])) << "row " << r;
            }
            ASSERT_EQ(std::vector<int>(pooled.counts.begin(), pooled.counts.begin() + n),
                      std::vector<int>(serial.counts.begin(), serial.counts.begin() + n));
            ASSERT_EQ(std::vector<int>(pooled.offsets.begin(), pooled.offsets.begin() + n),
                      std::vector<int>(serial.offsets.begin(), serial.offsets.begin() + n));
            EXPECT_EQ(std::vector<int>(pooled.neighbours.begin(),
                                       pooled.neighbours.begin() + serialLinks.edgeCount),
                      std::vector<int>(serial.neighbours.begin(),
                                       serial.neighbours.begin() + serialLinks.edgeCount));

            VtDArray<int> serialMarkers, pooledMarkers;
            const int expected = serialGenerator.generate(serialMarkers, rays, 2, 2.0f);
            EXPECT_EQ(pooledGenerator.generate(pooledMarkers, rays, 2, 2.0f, &pool), expected);
            EXPECT_EQ(labels(pooledMarkers), labels(serialMarkers)) << threads << " threads";
            EXPECT_GT(expected, c.markers / 2);
        }
    }
    EXPECT_TRUE(rowsBuiltOnPool[0]) << "rays in camera order";
    EXPECT_TRUE(rowsBuiltOnPool[1]) << "shuffled rays";
}

namespace {

// Graphs for the pooled growth: rig frames whose markers retire their rays, and a dense
// random graph whose large cliques overlap, so that rays retired within a round cut other
// rays' loops short.
struct GrowthCase
{
    const char* name;
    int cameras, markers;  // a rig frame, or
    double rate;           // a random graph of 1100 rays
    double denseRate = 0.0;  // and between the rays from denseFrom on
    int denseFrom = -1;
};
// The last: small cliques first, then large ones, so that rounds which retire rays follow
// rounds which retire none.
const GrowthCase kGrowthCases[] = {{"32 cameras", 32, 60, 0.0},
                                   {"24 cameras", 24, 160, 0.0},
                                   {"dense random graph", 0, 0, 0.75},
                                   {"sparse then dense random graph", 0, 0, 0.004, 0.75, 700}};

void makeGrowthCase(const GrowthCase& c, std::mt19937& random, GenMarkersRays& rays,
                    RayGraph& graph)
{
    if (c.cameras > 0) {
        test_support::SyntheticRigOptions o = test_support::rigOptions(c.cameras, c.markers);
        o.seed = static_cast<unsigned>(c.cameras);
        o.pixelNoise = 0.5f;
        o.dropoutRate = 0.05f;
        o.spuriousGlobs = 3;
        const test_support::SyntheticRig rig(o);
        rays = test_support::globRays(rig.frame(4).globs, rig.calibration());
        RayAdjacencyList links;
        RayPairScratch pairs;
        linkRays(links, graph, rays, 3.0f, pairs);
    } else {
        graph = randomGraph(random, 1100, c.rate, 1100, rays, c.denseRate, c.denseFrom);
    }
}

Cliques listed(const vt_genmarkers::CliqueList& list)
{
    Cliques cliques;
    for (int i = 0; i < list.count(); ++i)
        cliques.emplace_back(list[i].rays.begin(), list[i].rays.end());
    return cliques;
}

} // namespace

TEST(MarkerGeneration, PooledCliqueGrowthEqualsTheSerialGrowthBitForBit)
{
    using Case = GrowthCase;
    CliqueGrowthScratch serialScratch, pooledScratch;
    PooledCliqueGrowth pooled;  // reused, as a generator does
    std::mt19937 random(38);
    for (const Case& c : kGrowthCases) {
        GenMarkersRays rays;
        RayGraph graph;
        makeGrowthCase(c, random, rays, graph);
        ASSERT_GE(rays.count(), 1000) << c.name;
        const Cliques expected = grownCliques(graph, rays, serialScratch);
        int retiring = 0;
        for (const std::vector<int>& clique : expected) retiring += clique.size() > 12;
        EXPECT_GT(retiring, 20) << c.name;
        // In rounds (after a call that retired rays), and in one pool call (after one that
        // retired none), the caller putting the items into the list as they are done.
        for (const bool oneCall : {false, true}) {
            for (const int threads : {1, 3, 7}) {
                const std::string where = std::string(c.name) + ", " + std::to_string(threads) +
                                          (oneCall ? " threads, one call" : " threads, rounds");
                test_support::PlainThreadPool pool(threads);
                vt_genmarkers::CliqueList list;
                pooled.retiringCliques = oneCall ? 0 : 1;
                growRayCliques(graph, rays, list, pooledScratch, pooled, &pool);
                Cliques got;
                for (int i = 0; i < list.count(); ++i)
                    got.emplace_back(list[i].rays.begin(), list[i].rays.end());
                EXPECT_EQ(got, expected) << where;
                EXPECT_EQ(pool.runs, pooled.poolCalls) << where;
                if (oneCall) {
                    EXPECT_EQ(pool.runs, 1) << where;
                } else {
                    EXPECT_GT(pool.runs, 1) << where;
                }
                EXPECT_GT(pooled.retiringCliques, 0) << where;
                if (c.cameras == 0) {
                    EXPECT_GT(pooled.pairsGrownLate, 0) << where;
                }
                // Rounds grown before the rays the last round retired were known.
                EXPECT_GT(pooled.roundsGrownAhead, 0) << where;
            }
        }
    }
}

TEST(MarkerGeneration, GrowthInOnePoolCallGrowsLateWhatItsRecordsHadNoRoomFor)
{
    // A first call told that calls before it held a single ray gives its records no more
    // room than they had: the starts cut short there are grown on, on the caller, as it
    // puts them into the list; the next call has room for all. A record that takes every
    // item surely runs out; with threads, which records run out depends on who takes what.
    std::mt19937 random(38);
    CliqueGrowthScratch serialScratch;
    for (const GrowthCase& c : {GrowthCase{"24 cameras", 24, 160, 0.0},
                                GrowthCase{"sparse random graph", 0, 0, 0.004}}) {
        GenMarkersRays rays;
        RayGraph graph;
        makeGrowthCase(c, random, rays, graph);
        const Cliques expected = grownCliques(graph, rays, serialScratch);
        for (const int threads : {0, 1, 3, 7}) {
            const std::string where = std::string(c.name) + ", " +
                                      (threads == 0 ? std::string("one record takes all")
                                                    : std::to_string(threads) + " threads");
            test_support::LeadingRecordPool leading(2);
            test_support::PlainThreadPool plain(threads);
            WorkerPool& pool = threads == 0 ? static_cast<WorkerPool&>(leading) : plain;
            CliqueGrowthScratch scratch;
            PooledCliqueGrowth pooled;
            pooled.roomCliqueRays = 1;
            vt_genmarkers::CliqueList list;
            growRayCliques(graph, rays, list, scratch, pooled, &pool);
            EXPECT_EQ(listed(list), expected) << where;
            EXPECT_EQ(pooled.poolCalls, 1) << where;
            const int grownLate = pooled.pairsGrownLate;
            pooled.retiringCliques = 0;
            list.clear();
            growRayCliques(graph, rays, list, scratch, pooled, &pool);
            EXPECT_EQ(listed(list), expected) << where;
            if (threads == 0) {
                EXPECT_GT(grownLate, 0) << where;
                EXPECT_LT(pooled.pairsGrownLate, grownLate) << where;
            }
        }
    }
}

TEST(MarkerGeneration, PooledGrowthOfAFewHundredRaysEqualsTheSerialGrowth)
{
    // Frames from a couple of hundred rays go to the pool too, where eight threads may share
    // one partial round.
    CliqueGrowthScratch serialScratch, pooledScratch;
    PooledCliqueGrowth pooled;
    std::mt19937 random(38);
    for (const GrowthCase& c : {GrowthCase{"8 cameras", 8, 30, 0.0},
                                GrowthCase{"12 cameras", 12, 40, 0.0},
                                GrowthCase{"20 cameras", 20, 40, 0.0}}) {
        GenMarkersRays rays;
        RayGraph graph;
        makeGrowthCase(c, random, rays, graph);
        ASSERT_GE(rays.count(), 200) << c.name;
        ASSERT_LT(rays.count(), 1000) << c.name;
        const Cliques expected = grownCliques(graph, rays, serialScratch);
        ASSERT_FALSE(expected.empty()) << c.name;
        for (const int threads : {1, 3, 7}) {
            test_support::PlainThreadPool pool(threads);
            vt_genmarkers::CliqueList list;
            growRayCliques(graph, rays, list, pooledScratch, pooled, &pool);
            EXPECT_EQ(listed(list), expected) << c.name << ", " << threads << " threads";
            EXPECT_GE(pool.runs, 1) << c.name << ", " << threads << " threads";
        }
    }
}

TEST(MarkerGeneration, CliquesSortedAndHashedInThePooledGrowthNormaliseAsTheSerialOnes)
{
    // The serial growth normalised on the caller, against the growth that sorts and hashes
    // each clique (on the pool or the caller) and the normalisation of those hashes, which
    // splits many cliques into parts on the pool.
    CliqueGrowthScratch serialScratch, pooledScratch;
    PooledCliqueGrowth pooled;
    CliqueHashes hashed;
    CliqueSortScratch sortScratch;
    std::vector<int> order;
    vt_genmarkers::CliqueList list;  // reused, as a generator does
    std::mt19937 random(38);
    bool deduplicatedInParts = false;  // on the pool, by a frame with duplicate cliques
    // Also a graph of small cliques only, where no ray retires: every clique is handed on
    // in its start's run, so the run alone sets the largest size and ray (the growth
    // cases' last graph puts rounds that retire none into the list while the pool grows
    // the next).
    std::vector<GrowthCase> cases(std::begin(kGrowthCases), std::end(kGrowthCases));
    cases.push_back({"sparse random graph", 0, 0, 0.004});
    for (const GrowthCase& c : cases) {
        GenMarkersRays rays;
        RayGraph graph;
        makeGrowthCase(c, random, rays, graph);
        list.clear();
        growRayCliques(graph, rays, list, serialScratch);
        const int grown = list.count();
        if (c.rate > 0.0 && c.rate < 0.01 && c.denseFrom < 0) {
            for (int i = 0; i < grown; ++i) ASSERT_LE(list[i].rays.size(), 12) << c.name;
        }
        normaliseRayCliques(list, order);
        const Cliques expected = listed(list);
        for (const int threads : {0, 1, 3, 7}) {  // 0: grown and normalised on the caller
            test_support::PlainThreadPool pool(threads);
            WorkerPool* const maybePool = threads > 0 ? &pool : nullptr;
            list.clear();
            growRayCliques(graph, rays, list, pooledScratch, pooled, maybePool, hashed);
            ASSERT_EQ(list.count(), grown) << c.name;
            CliqueHashes again;
            for (int i = 0; i < list.count(); ++i) {
                const vt_genmarkers::CliqueRays k = list[i].rays;
                ASSERT_TRUE(std::is_sorted(k.begin(), k.end())) << c.name << ", clique " << i;
                again.add(k.begin(), k.size());
            }
            EXPECT_EQ(hashed.hashes, again.hashes) << c.name;
            EXPECT_EQ(hashed.keys, again.keys) << c.name;
            EXPECT_EQ(hashed.largest, again.largest) << c.name;
            EXPECT_EQ(hashed.largestRay, again.largestRay) << c.name;
            const int runs = pool.runs;
            normaliseRayCliques(list, order, sortScratch, hashed, maybePool);
            EXPECT_EQ(listed(list), expected) << c.name << ", " << threads << " threads";
            deduplicatedInParts |= pool.runs > runs && static_cast<int>(expected.size()) < grown;
        }
    }
    EXPECT_TRUE(deduplicatedInParts);
}

namespace {

// A pool whose records run one after the other on the calling thread, so that it allocates
// nothing itself; the first record run takes every work item.
class InlinePool final : public WorkerPool
{
public:
    int threadCount() const override { return 3; }
    void runOnAllThreads(VtFunctionRef<void(int recordIndex)> body) override
    {
        for (int record = 3; record >= 0; --record) body(record);
    }
};

} // namespace

TEST(MarkerGeneration, ReusedPooledGeneratorAllocatesNothingOnceGrown)
{
    // A large frame after a small one and a middling one, and again: the second round
    // allocates nothing and gives the first round's markers. Three frames, so that the
    // second round hands each frame to the other of the generator's two graphs.
    std::vector<GenMarkersRays> frames;
    for (const int markers : {40, 220, 100}) {
        test_support::SyntheticRigOptions o = test_support::rigOptions(16, markers);
        o.seed = static_cast<unsigned>(markers);
        o.pixelNoise = 0.5f;
        o.spuriousGlobs = 3;
        const test_support::SyntheticRig rig(o);
        frames.push_back(test_support::globRays(rig.frame(1).globs, rig.calibration()));
    }
    ASSERT_GE(frames[1].count(), 3000);
    InlinePool pool;
    vt_genmarkers::MarkerGenerator generator;
    std::vector<std::vector<int>> first;
    VtDArray<int> rayMarker;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t f = 0; f < frames.size(); ++f) {
            rayMarker.resize(frames[f].count());
            const allocation_counter::Snapshot before = allocation_counter::now();
            generator.generate(rayMarker, frames[f], 2, 2.0f, &pool);
            const allocation_counter::Snapshot after = allocation_counter::now();
            if (round == 0) {
                first.push_back(labels(rayMarker));
            } else {
                EXPECT_EQ(labels(rayMarker), first[f]) << "frame " << f;
                EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u)
                    << "frame " << f;
            }
        }
    }
}


TEST(MarkerGeneration, APooledRecordThatDidNoWorkHasRoomForAllOfIt)
{
    // Record 3 finds every adjacent pair of a frame, then grows every clique; then record 1,
    // which did neither, does both in the storage it already has, with the same graph and
    // cliques, and its growth allocates nothing.
    test_support::SyntheticRigOptions o = test_support::rigOptions(24, 160);
    o.seed = 24;
    o.pixelNoise = 0.5f;
    o.spuriousGlobs = 3;
    const test_support::SyntheticRig rig(o);
    const GenMarkersRays rays = test_support::globRays(rig.frame(2).globs, rig.calibration());
    ASSERT_GE(rays.count(), 1000);
    test_support::LeadingRecordPool byRecord3(3), byRecord1(1);

    RayAdjacencyList links;
    RayPairScratch pairs;
    PooledRayPairScratch pooledPairs;
    RayGraph graph, again;
    linkRays(links, graph, rays, 3.0f, pairs, pooledPairs, &byRecord3);
    ASSERT_EQ(pooledPairs.records.size(), 3u);
    ASSERT_GT(pooledPairs.recordPairs[3].pairs.size(), 0u);
    EXPECT_EQ(pooledPairs.recordPairs[1].pairs.size(), 0u);
    const RayPairScratch& idle = *pooledPairs.records[0];  // record 1's
    const PooledRayPairScratch::RecordPairs& idleOut = pooledPairs.recordPairs[1];
    const void* const pairLists[] = {idleOut.pairs.data(), idleOut.ends.data(),
                                     idle.angles.data(),   idle.keys.data(),
                                     idle.candidates.data(), idle.secondRays.x.data()};
    linkRays(links, again, rays, 3.0f, pairs, pooledPairs, &byRecord1);
    EXPECT_GT(idleOut.pairs.size(), 0u);
    EXPECT_EQ(idleOut.ends.size(), 2 * idleOut.pairs.size());
    const void* const pairListsAfter[] = {idleOut.pairs.data(), idleOut.ends.data(),
                                          idle.angles.data(),   idle.keys.data(),
                                          idle.candidates.data(), idle.secondRays.x.data()};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(pairListsAfter[k], pairLists[k]) << "list " << k;
    const int n = rays.count();
    ASSERT_EQ(std::vector<int>(again.counts.begin(), again.counts.begin() + n),
              std::vector<int>(graph.counts.begin(), graph.counts.begin() + n));

    CliqueGrowthScratch scratch;
    PooledCliqueGrowth pooled;
    vt_genmarkers::CliqueList grown;  // reused, as a generator does
    growRayCliques(graph, rays, grown, scratch, pooled, &byRecord3);
    ASSERT_EQ(pooled.records.size(), 4u);
    ASSERT_GT(pooled.records[3]->pairs.size(), 0u);
    EXPECT_EQ(pooled.records[1]->pairs.size(), 0u);
    EXPECT_TRUE(pooled.records[1]->scratch.mark.empty());  // its grower never prepared
    const PooledCliqueGrowth::Pair* pairStore = pooled.records[1]->pairs.data();
    const int* rayStore = pooled.records[1]->rays.data();
    const Cliques first = listed(grown);
    grown.clear();
    const allocation_counter::Snapshot before = allocation_counter::now();
    growRayCliques(graph, rays, grown, scratch, pooled, &byRecord1);
    const allocation_counter::Snapshot after = allocation_counter::now();
    EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u);
    EXPECT_GT(pooled.records[1]->pairs.size(), 0u);
    EXPECT_EQ(pooled.records[1]->pairs.data(), pairStore);
    EXPECT_EQ(pooled.records[1]->rays.data(), rayStore);
    EXPECT_EQ(listed(grown), first);
}

TEST(MarkerGeneration, FirstPairsOfAFrameFitInTheRoomTakenBeforeTheEnumeration)
{
    // Rays that meet nowhere (no tolerance) leave the pair lists empty; the same rays with a
    // tolerance then find their pairs in the room taken before the enumeration, so the list
    // does not grow while the pairs are found.
    test_support::SyntheticRigOptions o = test_support::rigOptions(16, 5);
    o.seed = 5;
    o.pixelNoise = 0.5f;
    const test_support::SyntheticRig rig(o);
    const GenMarkersRays rays = test_support::globRays(rig.frame(1).globs, rig.calibration());
    RayAdjacencyList links;
    RayPairScratch pairs;
    PooledRayPairScratch pooledPairs;
    RayGraph graph;
    linkRays(links, graph, rays, 0.0f, pairs, pooledPairs, nullptr);
    ASSERT_EQ(pooledPairs.recordPairs.size(), 1u);
    const std::vector<std::pair<int, int>>& found = pooledPairs.recordPairs[0].pairs;
    ASSERT_EQ(found.size(), 0u);
    const void* const room = found.data();
    linkRays(links, graph, rays, 3.0f, pairs, pooledPairs, nullptr);
    ASSERT_GT(found.size(), 0u);
    EXPECT_EQ(found.data(), room);
}

TEST(MarkerGeneration, NormalisingKeepsTheGrownOrderWithoutDuplicates)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<int>> cliques;
        std::vector<std::vector<int>> expected;
    };
    const Case cases[] = {
        {"no duplicate: grown order, rays sorted", {{2, 1}, {0, 3, 1}}, {{1, 2}, {0, 1, 3}}},
        {"duplicates: sorted by size, then rays", {{2, 1}, {4, 3}, {1, 2}, {0, 3, 1}},
         {{0, 1, 3}, {1, 2}, {3, 4}}},
    };
    for (const Case& c : cases) {
        vt_genmarkers::CliqueList cliques;
        for (const std::vector<int>& k : c.cliques) cliques.append(k.data(), static_cast<int>(k.size()));
        std::vector<int> order;
        normaliseRayCliques(cliques, order);
        ASSERT_EQ(cliques.count(), static_cast<int>(c.expected.size())) << c.name;
        for (int i = 0; i < cliques.count(); ++i) {
            const vt_genmarkers::CliqueRays rays = cliques[i].rays;
            EXPECT_EQ(std::vector<int>(rays.begin(), rays.end()), c.expected[i]) << c.name;
        }
    }
}

TEST(MarkerGeneration, ReusedGeneratorGivesTheResultsOfAFreshOne)
{
    // Three frames, so that each of the generator's two graphs takes every one in turn.
    vt_genmarkers::MarkerGenerator generator;
    const GenMarkersRays small = ringRays(3);
    const GenMarkersRays large = ringRays(13, VtPoint{-50.0f, 0.0f, 80.0f});
    const GenMarkersRays middle = ringRays(7, VtPoint{20.0f, 30.0f, 60.0f});
    for (int round = 0; round < 2; ++round) {
        for (const GenMarkersRays* rays : {&large, &small, &middle}) {
            VtDArray<int> reused, fresh;
            const int a = generator.generate(reused, *rays, 2, kTolerance);
            const int b = vt_genmarkers::generateMarkers(fresh, *rays, 2, kTolerance);
            EXPECT_EQ(a, b);
            EXPECT_EQ(labels(reused), labels(fresh));
        }
    }
}

TEST(MarkerGeneration, FindsTheMarkersOfARigFrame)
{
    test_support::SyntheticRigOptions options = test_support::rigOptions(8, 30);
    options.pixelNoise = 0.2f;
    options.spuriousGlobs = 2;
    const test_support::SyntheticRig rig(options);
    const test_support::SyntheticFrame frame = rig.frame(3);
    const GenMarkersRays rays = test_support::globRays(frame.globs, rig.calibration());
    VtDArray<int> rayMarker;
    const int found = vt_genmarkers::generateMarkers(rayMarker, rays, 2, 2.0f);
    // Two-ray markers can be chance meetings; a marker of three rays or more holds the rays
    // of one true marker only, and every marker seen by three cameras is found so.
    std::vector<int> size(found + 1, 0), trueOf(found + 1, -2);
    for (int r = 0; r < rays.count(); ++r) ++size[rayMarker[r]];
    std::vector<bool> covered(rig.markerCount(), false);
    for (int r = 0; r < rays.count(); ++r) {
        const int k = rayMarker[r];
        if (k == 0 || size[k] < 3) continue;
        const int truth = frame.trueLabels[rays[r].camera - 1][rays[r].glob];
        if (trueOf[k] == -2) trueOf[k] = truth;
        EXPECT_EQ(trueOf[k], truth) << "ray " << r;
        if (truth >= 0) covered[truth] = true;
    }
    for (int m = 0; m < rig.markerCount(); ++m) {
        int seen = 0;
        for (int c = 0; c < rig.cameraCount(); ++c) seen += frame.globOfMarker[c][m] >= 0;
        if (seen >= 3) {
            EXPECT_TRUE(covered[m]) << "marker " << m;
        }
    }
}

TEST(MarkerGeneration, IndexedPairEnumerationFindsExactlyTheAllPairsSet)
{
    // Reused across scenes, as a generator does: one indexing camera pairs from the default
    // second-camera size, one the same on four lanes only (where the processor has eight, the
    // default takes eight), one indexing every camera pair with enough ray products, and one
    // indexing the pairs whose second camera has the scene's median ray count or more, so
    // that cameras with fewer rays, before and after the last such camera, pair with them.
    RayPairScratch defaults, fourLanes, indexing, someIndexed;
    fourLanes.eightLanes = false;
    indexing.indexFromSecondRays = 0;
    bool someIndexedBetween = false;  // by a scene with fewer rays on both sides
    const auto expectPairs = [&](const GenMarkersRays& rays, float threshold,
                                 const RayPairs& expected, const std::string& scene) {
        bool fewerOnBothSides = false;
        someIndexed.indexFromSecondRays = medianCameraRays(rays, fewerOnBothSides);
        someIndexedBetween |= fewerOnBothSides;
        for (RayPairScratch* scratch : {&defaults, &fourLanes, &indexing, &someIndexed})
            EXPECT_EQ(indexedPairs(rays, threshold, *scratch), expected)
                << scene << ", threshold " << threshold
                << (scratch == &indexing      ? ", indexed"
                    : scratch == &someIndexed ? ", some indexed"
                    : scratch == &fourLanes   ? ", four"
                                              : "");
    };
    // Synthetic rig frames: noisy globs, dropouts, spurious globs, at several thresholds.
    struct RigCase
    {
        int cameras;
        int markers;
        float pixelNoise;
    };
    for (const RigCase c : {RigCase{8, 60, 0.0f}, RigCase{16, 150, 0.2f}, RigCase{32, 80, 1.0f}}) {
        test_support::SyntheticRigOptions o = test_support::rigOptions(c.cameras, c.markers);
        o.seed = static_cast<unsigned>(c.cameras);
        o.pixelNoise = c.pixelNoise;
        o.dropoutRate = 0.05f;
        o.spuriousGlobs = 3;
        const test_support::SyntheticRig rig(o);
        const test_support::SyntheticFrame frame = rig.frame(3);
        const GenMarkersRays rays = test_support::globRays(frame.globs, rig.calibration());
        for (const float threshold : {0.5f, 4.0f, 7.5f, 40.0f, 400.0f}) {
            const RayPairs expected = allPairs(rays, threshold);
            expectPairs(rays, threshold, expected, std::to_string(c.cameras) + " cameras");
            if (threshold == 7.5f) {
                EXPECT_GE(expected.size(), static_cast<size_t>(c.markers));
            }
        }
    }
    // Rays on the edges of the test, at thresholds from tiny to larger than the scene.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        for (const float threshold : {1e-3f, 0.7f, 4.0f, 60.0f, 5000.0f}) {
            const GenMarkersRays rays = edgeRays(seed, 3 + static_cast<int>(seed), threshold);
            const RayPairs expected = allPairs(rays, threshold);
            expectPairs(rays, threshold, expected, "seed " + std::to_string(seed));
            if (threshold == 4.0f) {
                EXPECT_GE(expected.size(), static_cast<size_t>(40));
            }
        }
    }
    // Few rays per camera, so every camera pair is tested ray by ray: every fifth edge ray,
    // plus rays with a direction that is zero or not a number.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        for (const float threshold : {1e-3f, 0.7f, 4.0f, 60.0f, 5000.0f}) {
            const GenMarkersRays all = edgeRays(seed, 4 + static_cast<int>(seed), threshold);
            GenMarkersRays rays;
            for (int r = static_cast<int>(seed) % 5; r < all.count(); r += 5) {
                VtGenMarkersRay ray = all[r];
                if (rays.count() % 17 == 3) ray.direction = VtPoint{0.0f, 0.0f, 0.0f};
                if (rays.count() % 19 == 5) ray.direction.y = std::nanf("");
                rays.append(ray);
            }
            const RayPairs expected = allPairs(rays, threshold);
            expectPairs(rays, threshold, expected, "few rays, seed " + std::to_string(seed));
            if (threshold == 4.0f) {
                EXPECT_GE(expected.size(), static_cast<size_t>(30)) << "seed " << seed;
            }
        }
    }
    // Directions on and beside the quarter turns about baselines along the axes.
    for (unsigned seed = 1; seed <= 3; ++seed) {
        for (const float threshold : {1e-3f, 0.5f, 4.0f, 60.0f}) {
            const GenMarkersRays rays = axisPlaneRays(seed, threshold);
            const RayPairs expected = allPairs(rays, threshold);
            expectPairs(rays, threshold, expected, "axis planes, seed " + std::to_string(seed));
            EXPECT_GE(expected.size(), static_cast<size_t>(6 * 120));
        }
    }
    EXPECT_TRUE(someIndexedBetween);
}

TEST(MarkerGeneration, NormalisedCliqueOrderIsThatOfSortingTheRayLists)
{
    struct Case
    {
        const char* name;
        int cliques;
        int rays;       // ray indices drawn from 0 .. rays - 1
        int base;       // added to every ray index
        bool distinct;  // no clique repeated
        int threads = 0;  // pool threads, 0 for none
        // Pooled steps: hashing, then deduplicating and sorting parts by key range (with
        // rays past the key's bits: sorting chunks and merging them).
        int poolRuns = 0;
        int largest = 6;  // clique sizes drawn from smallest .. largest
        int smallest = 2;
        int shared = 0;  // rays base .. base + shared - 1 in every clique
    };
    const Case cases[] = {
        {"many ties and duplicates", 300, 12, 0, false},
        // Enough distinct cliques for the radix sort of their keys, with runs of equal keys.
        {"many cliques sorted on the caller", 6000, 200, 0, false},
        {"many cliques of rays filling the key's bits", 6000, 2000, (1 << 21) - 2000, false},
        {"many cliques of many sizes", 6000, 400, 0, false, 0, 0, 40},
        {"many cliques of many sizes in parts", 20000, 400, 0, false, 3, 2, 40},
        // One size and the same two lowest rays: every key equal, the rays alone decide.
        {"many cliques of one key", 900, 2000, 0, false, 0, 0, 5, 5, 2},
        {"distinct cliques keep the grown order", 120, 40, 0, true},
        {"ray indices past the key's bits", 200, 10, (1 << 21) - 5, false},
        {"few cliques", 3, 6, 0, false},
        // A few hundred distinct cliques: the radix sort in digits of eight bits, and keys too
        // wide for four of them, compared.
        {"a few hundred cliques sorted in small digits", 400, 60, 0, false},
        {"a few hundred cliques of keys too wide for small digits", 300, 1000000, 0, false},
        {"many cliques sorted and hashed on the pool", 9000, 40, 0, false, 3, 2},
        {"many distinct cliques on the pool", 5000, 3000, 0, false, 3, 2},
        {"many cliques sorted in parts on the pool", 30000, 300, 0, false, 3, 2},
        {"many cliques sorted in eight parts", 30000, 300, 0, false, 7, 2},
        // The parts' key scan takes sixteen keys at a time where it can: fifteen left over.
        {"cliques in parts, fifteen past a multiple of sixteen", 4111, 300, 0, false, 3, 2},
        // Few distinct keys: most parts are empty, one holds most cliques.
        {"many duplicates of few cliques in parts", 9000, 7, 0, false, 7, 2},
        // Over 8192 distinct cliques to sort: 4 and 8 chunks merged (the last merge of a
        // round of one runs on the caller).
        {"rays past the key's bits sorted in chunks", 20000, 120, (1 << 21) - 60, false, 2, 3},
        {"rays past the key's bits in eight chunks", 30000, 300, (1 << 21) - 150, false, 7, 4},
    };
    std::mt19937 random(38);
    vt_genmarkers::CliqueList list;  // reused, as a generator does
    std::vector<int> order;
    CliqueSortScratch keys;
    for (const Case& c : cases) {
        std::uniform_int_distribution<int> size(c.smallest, c.largest);
        std::uniform_int_distribution<int> ray(0, c.rays - 1);
        Cliques cliques;
        while (static_cast<int>(cliques.size()) < c.cliques) {
            std::vector<int> clique;
            for (int r = 0; r < c.shared; ++r) clique.push_back(c.base + r);
            const int n = size(random);
            while (static_cast<int>(clique.size()) < n) {
                const int r = c.base + ray(random);
                if (std::find(clique.begin(), clique.end(), r) == clique.end()) clique.push_back(r);
            }
            if (c.distinct) {
                std::vector<int> sorted = clique;
                std::sort(sorted.begin(), sorted.end());
                const bool seen = std::any_of(cliques.begin(), cliques.end(), [&](std::vector<int> k) {
                    std::sort(k.begin(), k.end());
                    return k == sorted;
                });
                if (seen) continue;
            }
            cliques.push_back(clique);
        }
        list.clear();
        for (const std::vector<int>& k : cliques) list.append(k.data(), static_cast<int>(k.size()));
        test_support::PlainThreadPool pool(c.threads);
        normaliseRayCliques(list, order, keys, c.threads > 0 ? &pool : nullptr);
        EXPECT_EQ(pool.runs, c.poolRuns) << c.name;
        Cliques got;
        for (int i = 0; i < list.count(); ++i)
            got.emplace_back(list[i].rays.begin(), list[i].rays.end());
        EXPECT_EQ(got, referenceNormalised(cliques)) << c.name;
    }
}

TEST(MarkerGeneration, PartsOfTheNormalisationDoneInAnyOrderGiveTheSortedList)
{
    // The parts that deduplicate and sort the cliques by key range on the pool place their
    // cliques in the order as they and the parts before them are done, in whatever order
    // the threads finish. Sizes from 2 to 40 make the parts of the larger cliques (the
    // lower keys) slower than the others, so that later parts are often done first; a
    // frame of few distinct cliques leaves most parts empty. Each frame's part bounds are
    // weighted by the last frame's parts: after the frames of few cliques, whose key ranges
    // were mostly empty, come frames whose keys spread over all of them.
    struct Case
    {
        int rays;  // ray indices drawn from 0 .. rays - 1
        int largest;
        int threads;
    };
    const Case cases[] = {{400, 40, 7}, {400, 40, 3}, {12, 5, 7}, {400, 40, 7}};
    std::mt19937 random(46);
    vt_genmarkers::CliqueList list;
    std::vector<int> order;
    CliqueSortScratch scratch;
    for (const Case& c : cases) {
        for (int frame = 0; frame < 6; ++frame) {
            std::uniform_int_distribution<int> size(2, c.largest);
            std::uniform_int_distribution<int> ray(0, c.rays - 1);
            Cliques cliques;
            while (cliques.size() < 12000) {
                std::vector<int> clique;
                const int n = size(random);
                while (static_cast<int>(clique.size()) < n) {
                    const int r = ray(random);
                    if (std::find(clique.begin(), clique.end(), r) == clique.end())
                        clique.push_back(r);
                }
                // Every other clique comes again, its rays in another order.
                cliques.push_back(clique);
                if (cliques.size() % 2 == 0) {
                    std::reverse(clique.begin(), clique.end());
                    cliques.push_back(clique);
                }
            }
            list.clear();
            for (const std::vector<int>& k : cliques)
                list.append(k.data(), static_cast<int>(k.size()));
            test_support::PlainThreadPool pool(c.threads);
            normaliseRayCliques(list, order, scratch, &pool);
            EXPECT_EQ(pool.runs, 2) << c.threads << " threads, " << c.rays << " rays";
            Cliques got;
            for (int i = 0; i < list.count(); ++i)
                got.emplace_back(list[i].rays.begin(), list[i].rays.end());
            ASSERT_EQ(got, referenceNormalised(cliques))
                << c.threads << " threads, " << c.rays << " rays, frame " << frame;
        }
    }
}
