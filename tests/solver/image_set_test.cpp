/*
 * Checks the two-way links between image points and markers, along with the counts, visibility,
 * printing and rays that go with them. A point stores the number of its marker, and a marker slot
 * stores one point number per camera plus a count of linked cameras, so each change has to update
 * both sides. Frames, cameras, points and markers are numbered from 1 in the calls, and 0 means no
 * link. The random test drives the link and count operations in mixed order and checks both sides
 * after each step, while the others pin down single cases.
 */
#include "solver/image_set.h"

#include "solver/camera.h"
#include "tests/support/solver_cameras.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace {

// Every link invariant of frame i.
void expectLinksConsistent(const VpImageSet& set, int i, const std::string& where) {
  const VpImageSet::Frame& f = set.frame(i);
  // Goes from markers to points; the loop after it goes from points to markers. Both are needed,
  // because either side can hold a link that the other lacks.
  for (uint32_t m = 1; m <= f.markerCount; ++m) {
    const VpImageSet::MarkerSlot& slot = f.markerSlots[m - 1];
    uint32_t linked = 0;
    for (uint32_t j = 1; j <= f.cameraCount; ++j) {
      int32_t k = slot.links[j - 1];
      if (k == 0) continue;
      ++linked;
      // An ASSERT leaves this function on failure, so a number out of range is never used as an
      // index below.
      ASSERT_LE(static_cast<uint32_t>(k), f.cameraImages[j - 1].pointCount) << where;
      EXPECT_EQ(f.cameraImages[j - 1].points[k - 1].marker, m) << where;
    }
    EXPECT_EQ(slot.linkedCameras, linked) << where << " marker " << m;
  }
  for (uint32_t j = 1; j <= f.cameraCount; ++j)
    for (uint32_t k = 1; k <= f.cameraImages[j - 1].pointCount; ++k) {
      uint32_t m = f.cameraImages[j - 1].points[k - 1].marker;
      if (m == 0) continue;
      ASSERT_LE(m, f.markerCount) << where;
      EXPECT_EQ(f.markerSlots[m - 1].links[j - 1], static_cast<int32_t>(k)) << where;
    }
}

// One frame of cameras with points and marker slots, as the analysis builds it.
void build(VpImageSet& set, int cameras, int points, int markers) {
  // Frames come first and cameras before points, since a point count is set for an existing frame
  // and camera.
  set.resetFrames(1);
  set.setCameraCount(cameras);
  set.setMarkerCount(markers);
  set.setMarkersInUse(markers);
  for (int j = 1; j <= cameras; ++j) set.setImagePointCount(1, j, points);
}

TEST(ImageSetTest, RandomLinkChangesKeepTheInvariants) {
  // The fixed seed makes a failing step repeat from run to run with the same standard library.
  std::mt19937 random(7);
  auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  VpImageSet set;
  build(set, 3, 4, 5);
  for (int step = 0; step < 4000; ++step) {
    // The counts are read again at each step because earlier steps may have changed them, even to
    // 0. The distribution needs lo <= hi, so the guards below keep pick(1, n) away from n = 0.
    int cameras = static_cast<int>(set.cameraCount(1));
    int j = cameras > 0 ? pick(1, cameras) : 0;
    int points = j > 0 ? static_cast<int>(set.imagePointCount(1, j)) : 0;
    int markers = static_cast<int>(set.markerCount(1));
    int op = pick(0, 9);
    std::string where = "step " + std::to_string(step) + " op " + std::to_string(op);
    // With no points, an op from 0 to 3 falls through to the next branch if there are markers and
    // a camera, and there it can pick only point 0, an unlink.
    if (op <= 3 && points > 0) {
      set.setPointMarker(1, j, pick(1, points), pick(0, markers));
    } else if (op <= 6 && markers > 0 && j > 0) {
      set.setMarkerPoint(1, j, pick(0, points), pick(1, markers));
    } else if (op == 7 && j > 0) {
      set.setImagePointCount(1, j, pick(0, 6));
    } else if (op == 8 && j > 0 && points > 0) {
      set.limitImagePoints(1, j, pick(0, points));
    } else if (op == 9) {
      if (pick(0, 1) == 0)
        set.setCameraCount(pick(0, 4));
      else
        set.setMarkerCount(pick(0, 6));
    }
    expectLinksConsistent(set, 1, where);
    // Stops at the first broken step, since later messages would only repeat the damage. The check
    // is needed because an ASSERT inside the helper ends the helper, not this test.
    if (testing::Test::HasFailure()) return;
  }
}

TEST(ImageSetTest, GivingAMarkerASecondPointOfACameraFreesTheFirst) {
  // The same relink is made from the point's side and from the marker's side, and both must leave
  // the same state.
  for (bool byMarker : {false, true}) {
    VpImageSet set;
    build(set, 2, 3, 2);
    set.setPointMarker(1, 1, 1, 2);
    set.setPointMarker(1, 2, 3, 2);
    if (byMarker)
      set.setMarkerPoint(1, 1, 2, 2);
    else
      set.setPointMarker(1, 1, 2, 2);
    EXPECT_EQ(set.imagePoint(1, 1, 1).marker, 0u) << byMarker;
    EXPECT_EQ(set.imagePoint(1, 1, 2).marker, 2u) << byMarker;
    VpImageSet::MarkerSlot slot = set.markerSlot(1, 2);
    // Marker 2 swaps its point in camera 1 and keeps the one in camera 2, so the count must stay
    // at 2 rather than rise to 3.
    EXPECT_EQ(slot.linkedCameras, 2u) << byMarker;
    EXPECT_EQ(slot.links[0], 2) << byMarker;
    expectLinksConsistent(set, 1, "second point");
  }
}

TEST(ImageSetTest, UnlinkingOperationsOnUnlinkedPointsChangeNothing) {
  VpImageSet set;
  build(set, 2, 2, 2);
  set.setPointMarker(1, 2, 1, 1);
  // Neither this call nor the next has a link to remove in camera 1, so the count earned through
  // camera 2 must not drop.
  set.setPointMarker(1, 1, 2, 0);
  set.setMarkerPoint(1, 1, 0, 1);
  EXPECT_EQ(set.markerSlot(1, 1).linkedCameras, 1u);
  EXPECT_EQ(set.imagePoint(1, 2, 1).marker, 1u);
  // A marker taking its point of a camera away.
  set.setMarkerPoint(1, 2, 0, 1);
  EXPECT_EQ(set.markerSlot(1, 1).linkedCameras, 0u);
  EXPECT_EQ(set.imagePoint(1, 2, 1).marker, 0u);
}

TEST(ImageSetTest, CountChangesResizeLinksAndDefaultNewEntries) {
  VpImageSet set;
  build(set, 2, 2, 2);
  set.setPointMarker(1, 2, 2, 1);
  set.setCameraCount(3);
  EXPECT_EQ(set.markerSlot(1, 1).links[2], 0);
  EXPECT_EQ(set.markerSlot(1, 2).links[2], 0);
  EXPECT_EQ(set.imagePointCount(1, 3), 0u);
  EXPECT_EQ(set.cameraTag(1, 3), 0);
  // A marked value shows that growing the point array keeps the existing points.
  set.imagePoint(1, 1, 1).x = 42.0;
  set.setImagePointCount(1, 1, 4);
  EXPECT_EQ(set.imagePoint(1, 1, 1).x, 42.0);
  const VpImagePoint& added = set.imagePoint(1, 1, 4);
  EXPECT_EQ(added.valid, 1);
  EXPECT_EQ(added.ray.weight, 1.0);
  EXPECT_EQ(added.camera, nullptr);
  EXPECT_EQ(added.marker, 0u);
  // Dropping camera 2 drops marker 1's link there.
  set.setCameraCount(1);
  EXPECT_EQ(set.markerSlot(1, 1).linkedCameras, 0u);
  EXPECT_EQ(set.cameraCount(1), 1u);
  // Existing frames keep their cameras, while added frames start with none.
  set.setFrameCount(3);
  EXPECT_EQ(set.frameCount, 3u);
  EXPECT_EQ(set.cameraCount(1), 1u);
  EXPECT_EQ(set.cameraCount(3), 0u);
  EXPECT_EQ(set.markerFirstPoint(1, 2).x, 0.0);
}

// Visibility is the number of valid linked points divided by cameras times markers in use, here 2
// * 2 = 4. Frame 1 has one link (0.25) and frame 2 has three (0.75). The return value is the
// largest over the range, not the mean.
TEST(ImageSetTest, FrameVisibilityCountsValidLinkedPointsPerFrame) {
  VpImageSet set;
  set.resetFrames(3);
  set.setCameraCount(2);
  set.setMarkerCount(2);
  set.setMarkersInUse(2);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j) set.setImagePointCount(i, j, 2);
  set.setPointMarker(1, 1, 1, 1);
  set.setPointMarker(2, 1, 1, 1);
  set.setPointMarker(2, 2, 1, 1);
  set.setPointMarker(2, 2, 2, 2);
  set.setPointMarker(3, 1, 1, 2);
  set.imagePoint(3, 1, 1).setWeightedInvalid(nullptr, 0, 1.0, 1.0, 1.0);
  // Links the point again after it was made invalid, so that the 0 for frame 3 comes from the
  // point's validity and not from a missing link.
  set.setPointMarker(3, 1, 1, 2);
  double out[3] = {-1.0, -1.0, -1.0};
  EXPECT_EQ(set.frameVisibility(1, 3, out), 0.75);
  EXPECT_EQ(out[0], 0.25);
  EXPECT_EQ(out[1], 0.75);
  EXPECT_EQ(out[2], 0.0);
  double untouched = -1.0;
  // First frame 3 and last frame 2 make an empty range, which returns 0 and writes nothing.
  EXPECT_EQ(set.frameVisibility(3, 2, &untouched), 0.0);
  EXPECT_EQ(untouched, -1.0);
  // With no markers in use the divisor would be 0; the result must be a written 0, replacing the
  // 0.25 left in out[0].
  set.setMarkersInUse(0);
  EXPECT_EQ(set.frameVisibility(1, 1, out), 0.0);
  EXPECT_EQ(out[0], 0.0);
}

TEST(ImageSetTest, PointsPrintOneLineEach) {
  VpImagePoint p(5, 10.0, 20.0);
  p.marker = 3;
  VpCamera camera = test_support::lookAtCamera({0.0, 0.0, -5.0});
  p.setCamera(&camera);
  std::ostringstream expected;
  // Streaming the pointer here gives the same address format as the standard library in use.
  expected << "id: 3  x: 10  y: 20  num pixels: 5  camera ptr: " << static_cast<const void*>(&camera) << "\n";
  std::ostringstream out;
  p.print(out);
  EXPECT_EQ(out.str(), expected.str());
  VpImageSet set;
  build(set, 2, 1, 0);
  std::ostringstream all;
  set.print(all);
  EXPECT_EQ(all.str(), "id: 0  x: 0  y: 0  num pixels: 0  camera ptr: 0\nid: 0  x: 0  y: 0  num pixels: 0  camera ptr: 0\n");
}

TEST(ImagePointTest, RaysFollowTheCameraAndKeepTheWeight) {
  VpCamera camera = test_support::lookAtCamera({0.0, 0.0, -5.0});
  VpImagePoint p(&camera, 7, 300.0, 200.0);
  VpImage_t expected;
  camera.pixelToRay(expected, 300.0, 200.0);
  EXPECT_EQ(p.ray.direction.x, expected.direction.x);
  EXPECT_EQ(p.ray.origin.z, -5.0);
  p.setWeighted(&camera, 7, 300.0, 200.0, 3.0);
  // Moves only the current position; the measured one stays at (300, 200), which is what
  // revertPosition goes back to.
  p.setPosition(256.0, 256.0);
  EXPECT_EQ(p.ray.weight, 3.0);
  EXPECT_EQ(p.measuredX, 300.0);
  EXPECT_NEAR(p.ray.direction.z, 1.0, 1e-12);
  p.revertPosition();
  EXPECT_EQ(p.x, 300.0);
  EXPECT_EQ(p.ray.direction.x, expected.direction.x);
  // A null camera gives the default ray; the point's own camera stays.
  p.updateRay(nullptr);
  EXPECT_EQ(p.ray.direction.x, 1.0);
  EXPECT_EQ(p.ray.origin.z, 0.0);
  EXPECT_EQ(p.ray.weight, 3.0);
  EXPECT_EQ(p.camera, &camera);
  // set keeps the weight with a camera, resets it without one.
  p.set(&camera, 1, 10.0, 10.0);
  EXPECT_EQ(p.ray.weight, 3.0);
  p.set(nullptr, 1, 10.0, 10.0);
  EXPECT_EQ(p.ray.weight, 1.0);
  // From (10, 10) to (13, 14) is 3 * 3 + 4 * 4 = 25.
  EXPECT_EQ(p.distanceSquared(VpImagePoint(13.0, 14.0)), 25.0);
  // The projection constructor sees the point where the camera projects it.
  VpImagePoint seen(&camera, VpPoint(0.1, -0.2, 0.0));
  double x, y;
  camera.projectTo(VpPoint(0.1, -0.2, 0.0), &x, &y);
  EXPECT_EQ(seen.x, x);
  EXPECT_EQ(seen.measuredY, y);
}

TEST(ImageSetDeathTest, AFailedAllocationEndsTheProcess) {
  // The statement runs in a child process, so the huge request and the exit with code 1 do not
  // touch the other tests.
  EXPECT_EXIT(
      {
        VpImageSet set;
        set.resetFrames(1);
        set.setCameraCount(1);
        set.setImagePointCount(1, 1, 0x7fffffff);
      },
      testing::ExitedWithCode(1), "Out of memory - couldn't allocate another [0-9]+ bytes");
}

}  // namespace
