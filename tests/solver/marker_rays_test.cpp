/*
 * Checks how a marker collects rays from the image points linked to it and derives its target from
 * them, and how the presence of rays attaches or detaches it from its bone. A scene sets up
 * cameras and one frame of image points; tests then link points to markers, run an update and read
 * the marker's rays, weights and target. Frames, cameras and points are numbered from 1 in the
 * set, while the camera vector starts at 0. One test repeats the update on two threads with
 * separate scenes and expects the same targets as a run on one thread.
 */
#include "solver/marker_rays.h"

#include "solver/bone.h"
#include "solver/camera.h"
#include "solver/marker.h"
#include "solver/rays.h"
#include "solver/sys_var_desc.h"
#include "tests/support/skeleton_fixture.h"
#include "tests/support/solver_cameras.h"
#include "tests/support/solver_expect.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using test_support::expectNear;

// Up to eight cameras around the origin and one frame of image points: point
// k of every camera sees where[k - 1]; links are made by the tests.
struct Scene {
  std::vector<VpCamera> cameras;
  VpImageSet set;

  Scene(int cameraCount, const std::vector<VpPoint>& where, int markerCount) {
    const VpPoint centres[] = {{0.0, 0.5, -5.0}, {5.0, 0.8, 0.0},  {0.0, 1.2, 5.0},  {-5.0, 0.3, 0.0},
                               {3.5, 2.0, 3.5},  {-3.5, 2.5, 3.5}, {3.5, 1.5, -3.5}, {-3.5, 1.0, -3.5}};
    // The cameras are all added before the loop below takes their addresses, because push_back may
    // move the elements. cameraCount must not exceed the eight centres listed.
    for (int j = 0; j < cameraCount; ++j) cameras.push_back(test_support::lookAtCamera(centres[j]));
    set.resetFrames(1);
    set.setCameraCount(cameraCount);
    set.setMarkerCount(markerCount);
    set.setMarkersInUse(markerCount);
    for (int j = 1; j <= cameraCount; ++j) {
      set.setImagePointCount(1, j, static_cast<int>(where.size()));
      for (int k = 1; k <= static_cast<int>(where.size()); ++k)
        set.setImagePoint(1, j, k, VpImagePoint(&cameras[j - 1], where[k - 1]));
    }
  }
  VpImageSet::Frame& frame() { return set.frame(1); }
};

const VpPoint kSeen{0.1, 0.2, -0.05};

TEST(MarkerRaysTest, TwoLinksGiveTwoRaysInCameraOrderAndTheirNearestPoint) {
  Scene scene(3, {kSeen}, 1);
  // Camera 3 is linked before camera 1 on purpose: the rays must follow the camera order and not
  // the order of linking. Camera 2 has no link and gives no ray.
  scene.set.setPointMarker(1, 3, 1, 1);
  scene.set.setPointMarker(1, 1, 1, 1);
  VpMarker m(1, VpMarker::Real, {}, nullptr);
  scene.frame().VpUpdateMarkerRays(&m, nullptr, 0, 0);
  ASSERT_EQ(m.rays.count(), 2);
  ASSERT_EQ(m.rayWeights.count(), 2);
  ASSERT_EQ(m.rayTargets.count(), 2);
  EXPECT_EQ(m.rays[0].origin.z, scene.cameras[0].focalPoint.z);
  EXPECT_EQ(m.rays[1].origin.z, scene.cameras[2].focalPoint.z);
  EXPECT_EQ(m.rayWeights[0], 1.0);
  VpPoint expected;
  // The same function on the same rays in the same order lets the target be compared exactly; the
  // check against kSeen then shows that the point itself is right.
  VpNearestPointToRays2(expected, scene.set.imagePoint(1, 1, 1).ray, scene.set.imagePoint(1, 3, 1).ray);
  EXPECT_EQ(m.target.x, expected.x);
  EXPECT_EQ(m.target.z, expected.z);
  expectNear(m.target, kSeen, 1e-9, "target");
}

// A target needs two rays that define a nearest point. Otherwise the old target stays, but the
// rays are still replaced, so a ray count of 2 does not prove that the target is new.
TEST(MarkerRaysTest, OneLinkOrRaysWithoutANearestPointKeepTheTarget) {
  Scene scene(2, {kSeen}, 1);
  scene.set.setPointMarker(1, 2, 1, 1);
  VpMarker m(1, VpMarker::Real, {}, nullptr);
  m.target = {7.0, 8.0, 9.0};
  scene.frame().VpUpdateMarkerRays(&m, nullptr, 0, 0);
  EXPECT_EQ(m.rays.count(), 1);
  expectNear(m.target, {7.0, 8.0, 9.0}, 0.0, "one ray");
  // Parallel rays: no nearest point.
  scene.set.setPointMarker(1, 1, 1, 1);
  // Both directions are overwritten with the same vector, which leaves the rays parallel whatever
  // the cameras see.
  scene.set.imagePoint(1, 1, 1).ray.direction = {0.0, 0.0, 1.0};
  scene.set.imagePoint(1, 2, 1).ray.direction = {0.0, 0.0, 1.0};
  scene.frame().VpUpdateMarkerRays(&m, nullptr, 0, 0);
  EXPECT_EQ(m.rays.count(), 2);
  expectNear(m.target, {7.0, 8.0, 9.0}, 0.0, "parallel rays");
}

// The shares add up to the marker's weight: 2 / 4 = 0.5 for each of four rays, and 2 / 6 for each
// of six. A marker seen by more cameras therefore gains no extra influence. The unweighted mode
// gives each ray weight 1 instead.
TEST(MarkerRaysTest, WeightedModeSplitsTheMarkerWeightOverItsRays) {
  for (int cameras : {4, 6}) {
    Scene scene(cameras, {kSeen}, 1);
    for (int j = 1; j <= cameras; ++j) scene.set.setPointMarker(1, j, 1, 1);
    VpMarker m(1, VpMarker::Real, {}, nullptr);
    m.weight = 2.0;
    VpMarker* markers[] = {&m};
    scene.set.updateMarkerRaysWeighted(1, markers);
    ASSERT_EQ(m.rayWeights.count(), cameras);
    for (int r = 0; r < cameras; ++r) EXPECT_DOUBLE_EQ(m.rayWeights[r], 2.0 / cameras) << cameras;
    expectNear(m.target, kSeen, 1e-9, "target");
  }
}

TEST(MarkerRaysTest, AMarkerWithoutLinksIsDetachedUnlessItHasAPartner) {
  ChainFixture chain(1);
  VpSysVarDesc& v = chain.variables();
  VpMarker* alone = chain.bone(1)->firstMarker;
  VpMarker* paired = alone->nextMarker;
  VpMarker* partner = paired->nextMarker;
  paired->partner = partner;
  partner->partner = paired;
  // Starts the paired marker detached, so that the update has to attach it, while the other starts
  // attached and has to be detached.
  paired->detachFromBone(v);
  // The ids match the marker numbers of the scene, which was given a marker count of 2.
  alone->id = 1;
  paired->id = 2;
  Scene scene(2, {kSeen}, 2);
  VpMarker* markers[] = {alone, paired};
  ASSERT_EQ(alone->active, 1);
  ASSERT_EQ(paired->active, 0);
  // The attach flag clear: nothing attaches or detaches.
  scene.frame().VpUpdateMarkerRays(alone, &v, 0, 0);
  scene.frame().VpUpdateMarkerRays(paired, &v, 0, 0);
  EXPECT_EQ(alone->active, 1);
  EXPECT_EQ(paired->active, 0);
  // Neither marker has a link yet. The one without a partner leaves the active chain, while the
  // paired one joins it even with no rays of its own.
  scene.set.updateMarkerRaysAttach(1, markers, &v);
  EXPECT_EQ(alone->active, 0);
  EXPECT_EQ(alone->inActiveChain(), 0);
  EXPECT_EQ(paired->active, 1);
  EXPECT_EQ(paired->inActiveChain(), 1);
  // With rays a marker is attached before they are copied.
  scene.set.setPointMarker(1, 1, 1, 1);
  scene.set.setPointMarker(1, 2, 1, 1);
  scene.set.updateMarkerRays(1, markers, &v, 0);
  EXPECT_EQ(alone->active, 1);
  EXPECT_EQ(alone->inActiveChain(), 1);
  EXPECT_EQ(alone->rays.count(), 2);
}

// The first argument is the number of markers to go through, so 0 leaves the detached marker as it
// is. With 2, the marker whose flag is clear goes back into its bone's active chain.
TEST(MarkerRaysTest, AttachMarkersAttachesOnlyMarkersWithAClearFlag) {
  ChainFixture chain(1);
  VpSysVarDesc& v = chain.variables();
  VpMarker* a = chain.bone(1)->firstMarker;
  VpMarker* b = a->nextMarker;
  a->detachFromBone(v);
  b->active = 1;
  VpMarker* markers[] = {a, b};
  VpAttachMarkers(0, markers, v);
  EXPECT_EQ(a->active, 0);
  VpAttachMarkers(2, markers, v);
  EXPECT_EQ(a->active, 1);
  EXPECT_EQ(a->inActiveChain(), 1);
}

TEST(MarkerRaysTest, NoMarkersInUseLeavesEveryMarkerAlone) {
  Scene scene(2, {kSeen}, 1);
  scene.set.setPointMarker(1, 1, 1, 1);
  // The link above stays in place, so the marker would get a ray if it counted as in use. Both
  // variants must leave its rays empty, also with a null variable description.
  scene.set.setMarkersInUse(0);
  VpMarker m(1, VpMarker::Real, {}, nullptr);
  VpMarker* markers[] = {&m};
  scene.set.updateMarkerRaysPlain(1, markers);
  scene.set.updateMarkerRaysAttachWeighted(1, markers, nullptr);
  EXPECT_EQ(m.rays.count(), 0);
}

TEST(MarkerRaysTest, SetsOnTwoThreadsGiveTheOneThreadResults) {
  std::vector<VpPoint> where;
  for (int k = 0; k < 50; ++k) where.push_back({0.02 * k - 0.5, 0.01 * k, 0.3 - 0.012 * k});
  // Each call owns its scene and markers and shares just the read-only list of points, so any
  // difference between threads would have to come from state inside the update.
  auto run = [&where](std::vector<VpPoint>& targets, int rounds) {
    Scene scene(8, where, 50);
    std::vector<std::unique_ptr<VpMarker>> markers;
    std::vector<VpMarker*> pointers;
    for (int e = 0; e < 50; ++e) {
      // The markers are held by pointer so that the raw addresses in the second list stay valid
      // while the first one grows.
      markers.push_back(std::make_unique<VpMarker>(e + 1, VpMarker::Real, VpPoint(), nullptr));
      pointers.push_back(markers.back().get());
    }
    for (int round = 0; round < rounds; ++round) {
      // Each marker is seen by a varying number of cameras.
      for (int e = 1; e <= 50; ++e)
        for (int j = 1; j <= 8; ++j) scene.set.setMarkerPoint(1, j, (e + j + round) % 3 != 0 ? e : 0, e);
      scene.set.updateMarkerRays(1, pointers.data(), nullptr, 1);
    }
    targets.clear();
    for (const auto& m : markers) targets.push_back(m->target);
  };
  std::vector<VpPoint> alone, first, second;
  run(alone, 40);
  std::thread a([&] { run(first, 40); });
  std::thread b([&] { run(second, 40); });
  // Both threads must be finished before their result vectors are read.
  a.join();
  b.join();
  for (int e = 0; e < 50; ++e) {
    // A tolerance of 0 asks for identical results, not merely close ones; the last check then ties
    // them to the true points.
    expectNear(first[e], alone[e], 0.0, "first thread");
    expectNear(second[e], alone[e], 0.0, "second thread");
    expectNear(alone[e], where[e], 1e-9, "target");
  }
}

}  // namespace
