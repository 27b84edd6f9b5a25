#include "tracking/marker_generation.h"

#include "tests/support/gen_rays.h"
#include "tests/support/synthetic_rig.h"

#include <gtest/gtest.h>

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

std::vector<int> labels(const VtDArray<int>& rayMarker)
{
    return std::vector<int>(rayMarker.begin(), rayMarker.end());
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
        for (int i = 0; i < cliques.count(); ++i) EXPECT_EQ(cliques[i].rays, c.expected[i]) << c.name;
    }
}

TEST(MarkerGeneration, ReusedGeneratorGivesTheResultsOfAFreshOne)
{
    vt_genmarkers::MarkerGenerator generator;
    const GenMarkersRays small = ringRays(3);
    const GenMarkersRays large = ringRays(13, VtPoint{-50.0f, 0.0f, 80.0f});
    for (int round = 0; round < 2; ++round) {
        for (const GenMarkersRays* rays : {&large, &small}) {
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
    test_support::SyntheticRigOptions options;
    options.cameraCount = 8;
    options.markerCount = 30;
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
