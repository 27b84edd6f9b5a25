/*
 * Checks how rays are grouped into numbered markers, on small hand-built ray sets and on one
 * synthetic rig frame. The tests append rays, run generateMarkers or a VertexColouringGenerator,
 * and read one label per ray: 0 for no marker, otherwise a number from 1 to the returned count.
 * The third argument of these calls is the smallest group that earns a number. Labels match rays
 * by index, so the order of appending decides which expected value belongs to which ray.
 */
#include "tracking/vertex_colouring_generation.h"

#include "bench/support/allocation_counter.h"
#include "tests/support/gen_rays.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/marker_candidates.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using test_support::rayThrough;
using test_support::ringCamera;

constexpr float kTolerance = 2.0f;

// One ray per camera 1 .. cameras (of a ring of ringSize) through target.
void addPoint(GenMarkersRays& rays, int cameras, const VtPoint& target, int ringSize = 8,
              int firstCamera = 0)
{
    // Ring positions start at 0 but camera numbers at 1. Two calls with the same firstCamera give
    // rays of the same cameras, as when one rig sees two points.
    for (int k = firstCamera; k < firstCamera + cameras; ++k)
        rays.append(rayThrough(k + 1, ringCamera(k, ringSize), target, rays.count()));
}

} // namespace

TEST(VertexColouringGeneration, MarkersFromRayGroups)
{
    struct Case
    {
        const char* name;
        int cameras[2];  // rays of up to two points
        std::vector<int> expected;
    };
    // In the second case rays 0 to 2 form the group of three and rays 3 to 6 the group of four, so
    // numbers must follow group size, not ray order.
    const Case cases[] = {
        {"three cameras on one point", {3, 0}, {1, 1, 1}},
        {"groups of four and three: the four is marker 1", {3, 4}, {2, 2, 2, 1, 1, 1, 1}},
    };
    for (const Case& k : cases) {
        GenMarkersRays rays;
        addPoint(rays, k.cameras[0], VtPoint{0.0f, 0.0f, 0.0f});
        addPoint(rays, k.cameras[1], VtPoint{0.0f, 300.0f, 50.0f});
        VtDArray<int> rayMarker;
        const int markers = vt_genmarkers2::generateMarkers(rayMarker, rays, 2, kTolerance);
        EXPECT_EQ(markers, k.cameras[1] > 0 ? 2 : 1) << k.name;
        ASSERT_EQ(rayMarker.count(), rays.count()) << k.name;
        for (int r = 0; r < rays.count(); ++r) EXPECT_EQ(rayMarker[r], k.expected[r]) << k.name << " ray " << r;
    }
}

TEST(VertexColouringGeneration, RaysWithoutLinksKeepOneLabelEachAndGiveNoMarker)
{
    // Rays of one camera never link; nor do rays of two cameras that miss each other.
    GenMarkersRays rays;
    rays.append(rayThrough(1, ringCamera(0, 8), VtPoint{0.0f, 0.0f, 0.0f}));
    rays.append(rayThrough(1, ringCamera(0, 8), VtPoint{0.0f, 200.0f, 0.0f}));
    rays.append(rayThrough(2, ringCamera(3, 8), VtPoint{300.0f, -200.0f, 0.0f}));
    vt_genmarkers2::VertexColouringGenerator generator;
    VtDArray<int> rayMarker;
    EXPECT_EQ(generator.generate(rayMarker, rays, 2, kTolerance), 0);
    for (int r = 0; r < rays.count(); ++r) EXPECT_EQ(rayMarker[r], 0);
    // With a minimum of 1 the same three lone rays each count as a marker; reusing generator and
    // rayMarker also shows that the earlier zeros do not carry over.
    EXPECT_EQ(generator.generate(rayMarker, rays, 1, kTolerance), 3);
    EXPECT_EQ(generator.sweeps(), 2);  // the first labels every ray, the second changes none
}

TEST(VertexColouringGeneration, TwoRaysOfOneCameraNeverShareALabel)
{
    // Camera 1 sees two points close together; cameras 2 and 3 see only the first.
    GenMarkersRays rays;
    // b lies 1.0 from a, inside the tolerance of 2.0, so distance alone would let ray 1 join rays
    // 2 and 3 beside ray 0; the shared camera must keep the two apart.
    const VtPoint a{0.0f, 0.0f, 0.0f}, b{0.0f, 1.0f, 0.0f};
    rays.append(rayThrough(1, ringCamera(0, 8), a));
    rays.append(rayThrough(1, ringCamera(0, 8), b));
    rays.append(rayThrough(2, ringCamera(2, 8), a));
    rays.append(rayThrough(3, ringCamera(5, 8), a));
    VtDArray<int> rayMarker;
    vt_genmarkers2::generateMarkers(rayMarker, rays, 1, kTolerance);
    EXPECT_NE(rayMarker[0], rayMarker[1]);
    EXPECT_EQ(rayMarker[2], rayMarker[3]);
}

TEST(VertexColouringGeneration, CostFavoursMoreRaysAndACloserJoiningRay)
{
    GenMarkersRays rays;
    addPoint(rays, 4, VtPoint{0.0f, 0.0f, 0.0f});
    const vt_genmarkers2::ColouringCostContext context{&rays, kTolerance * kTolerance};
    const int list[] = {0, 1, 2, 3};
    // A lone ray costs the full squared tolerance, 2.0 * 2.0 = 4.0, which is also the ceiling
    // tested for three rays.
    EXPECT_EQ(vt_genmarkers2::colouringCost(context, list, 1, 0), kTolerance * kTolerance);
    const float three = vt_genmarkers2::colouringCost(context, list, 3, 2);
    const float four = vt_genmarkers2::colouringCost(context, list, 4, 3);
    EXPECT_LT(four, three);
    EXPECT_LE(three, kTolerance * kTolerance);
}

TEST(VertexColouringGeneration, LeavesOutARayThatDisagreesWithItsGroup)
{
    // Four cameras on one point and a fifth passing 1.5 tolerances off it: linked to all
    // four (within twice the tolerance), but too far from the group's point.
    GenMarkersRays rays;
    addPoint(rays, 4, VtPoint{0.0f, 0.0f, 0.0f});
    rays.append(rayThrough(5, ringCamera(4, 8), VtPoint{0.0f, 1.5f * kTolerance, 0.0f}, 4));
    VtDArray<int> rayMarker;
    EXPECT_EQ(vt_genmarkers2::generateMarkers(rayMarker, rays, 2, kTolerance), 1);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(rayMarker[r], 1) << "ray " << r;
    // Ray 4 aims 1.5 * 2.0 = 3.0 beside the point, between the tolerance of 2.0 and the link limit
    // of 4.0. Left alone it is a group of one, below the minimum of 2, hence 0.
    EXPECT_EQ(rayMarker[4], 0);
}

TEST(VertexColouringGeneration, RigFrameGivesConsistentOrderedMarkersWithoutAllocating)
{
    test_support::SyntheticRigOptions options = test_support::rigOptions(9, 60);
    options.pixelNoise = 0.3f;
    options.spuriousGlobs = 2;
    const test_support::SyntheticRig rig(options);
    const test_support::SyntheticFrame frame = rig.frame(5);
    const GenMarkersRays rays = test_support::globRays(frame.globs, rig.calibration());

    vt_genmarkers2::VertexColouringGenerator generator;
    VtDArray<int> rayMarker;
    const int markers = generator.generate(rayMarker, rays, 2, kTolerance);
    ASSERT_GT(markers, options.markerCount / 2);
    EXPECT_LE(generator.sweeps(), vt_genmarkers2::kMaxColouringSweeps);

    // Every marker: rays of distinct cameras that agree within the tolerance; numbered by
    // ray count, more first, without gaps.
    std::vector<std::vector<int>> members(markers);
    for (int r = 0; r < rays.count(); ++r) {
        ASSERT_GE(rayMarker[r], 0);
        ASSERT_LE(rayMarker[r], markers);
        if (rayMarker[r] > 0) members[rayMarker[r] - 1].push_back(r);
    }
    for (int k = 0; k < markers; ++k) {
        const std::vector<int>& m = members[k];
        // A number that no ray carries would leave an empty list and fail here, so this also
        // covers numbering without gaps.
        ASSERT_GE(m.size(), 2u) << "marker " << k + 1;
        std::set<int> cameras;
        for (int r : m) cameras.insert(rays[r].camera);
        EXPECT_EQ(cameras.size(), m.size()) << "marker " << k + 1;
        vt_genmarkers::Marker marker;
        marker.rays = m;
        computeMarkerPosition(marker, rays);
        EXPECT_LE(marker.error, kTolerance * kTolerance) << "marker " << k + 1;
        if (k > 0) {
            EXPECT_LE(m.size(), members[k - 1].size()) << "marker " << k + 1;
        }
    }

    // A second frame like the first reuses every buffer and gives the same numbering.
    VtDArray<int> again;
    // The array again starts empty, so this run still has to get its block; only the next one,
    // between the snapshots, can be held to zero allocations.
    generator.generate(again, rays, 2, kTolerance);
    const allocation_counter::Snapshot before = allocation_counter::now();
    EXPECT_EQ(generator.generate(again, rays, 2, kTolerance), markers);
    const allocation_counter::Snapshot after = allocation_counter::now();
    EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u);
    // These vectors allocate, so the comparison has to come after the second snapshot.
    EXPECT_EQ(std::vector<int>(again.begin(), again.end()),
              std::vector<int>(rayMarker.begin(), rayMarker.end()));
}
