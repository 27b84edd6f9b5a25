/*
 * Tests how camera calibrations and 2D globs become solver cameras, rays and marker targets. Three
 * cameras are placed around the origin, a known point is projected into them, and the fitted point
 * must come back to it. The later tests add keyed cameras over several frames, the linking of
 * globs to marker ids, and the update of a marker group from one frame. Camera lists hold raw
 * pointers, so each test that makes them also releases them.
 */
#include "analysis/camera_rays.h"

#include "solver/marker.h"
#include "tests/support/solver_cameras.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const VpPoint kCentres[3] = {{300, 40, 0}, {0, 60, 300}, {-250, 50, -120}};

// The coefficients are computed in double and narrowed to float for the calibration. That rounding
// is why recovered centres and points are compared with tolerances near 0.01.
void floatDlt(float* out, const VpPoint& centre)
{
    double l[11];
    test_support::lookAtDlt(l, centre, VpPoint(0, 0, 0));
    for (int k = 0; k < 11; ++k) out[k] = static_cast<float>(l[k]);
}

// Three cameras looking at the origin; camera 2 (index 1) calibrated with radial
// coefficient 0.01.
CalibrationModel threeCameras()
{
    CalibrationModel calibration;
    calibration.setCameraCount(3);
    for (int c = 0; c < 3; ++c) {
        float dlt[11];
        floatDlt(dlt, kCentres[c]);
        calibration.setDltFromFrame(c, dlt);
    }
    calibration.setK(1, 0.01f);
    return calibration;
}

std::unique_ptr<GlobLists> globListsOf(int cameraCount)
{
    auto lists = std::make_unique<GlobLists>();
    lists->resize(cameraCount);
    // addGlob uses count as the next free index, so it must start at 0.
    for (GlobList_t& list : *lists) list.count = 0;
    return lists;
}

void addGlob(GlobList_t& list, double x, double y)
{
    Glob_t& glob = list.globs[list.count++];
    // Clears the slot first, so that fields other than x and y hold no leftovers.
    glob = Glob_t{};
    glob.x = static_cast<float>(x);
    glob.y = static_cast<float>(y);
}

TEST(CameraRays, TwoRaysGiveTheLeastSquaresPointAndTheLargerDistance)
{
    // Lines along x through the origin (weight 3) and along y through (5, 0, 2): their
    // closest points are (5, 0, 0) and (5, 0, 2).
    const VpImage_t rays[2] = {{3.0, VpPoint(0, 0, 0), VpPoint(1, 0, 0)},
                               {1.0, VpPoint(5, 0, 2), VpPoint(0, 1, 0)}};
    VpPoint point;
    // Along z the weights pull 3 : 1 between 0 and 2, so z = (3 * 0 + 1 * 2) / 4 = 0.5. The point
    // is then 0.5 from the first line and 1.5 from the second, and the larger distance is returned
    // unweighted.
    EXPECT_NEAR(fitPointToRays(rays, 2, point), 1.5f, 1e-6f);
    EXPECT_NEAR(point.x, 5.0, 1e-9);
    EXPECT_NEAR(point.z, 0.5, 1e-9);

    // Three perpendicular lines that all pass through (4, 0, 0), so the fit must land there with
    // no distance left.
    const VpImage_t through[3] = {{1.0, VpPoint(0, 0, 0), VpPoint(1, 0, 0)},
                                  {1.0, VpPoint(4, 3, 0), VpPoint(0, 1, 0)},
                                  {1.0, VpPoint(4, 0, 9), VpPoint(0, 0, 1)}};
    EXPECT_NEAR(fitPointToRays(through, 3, point), 0.0f, 1e-5f);
    EXPECT_NEAR(point.x, 4.0, 1e-6);
    // With no rays the return is 0, the same as for a perfect fit; callers need the ray count to
    // tell the two apart.
    EXPECT_EQ(fitPointToRays(rays, 0, point), 0.0f);
}

TEST(CameraRays, CamerasFromTheCalibrationAndTheirLenses)
{
    CalibrationModel calibration = threeCameras();
    const float zero[11] = {};
    // A camera without a usable calibration still keeps its place in the list as a null pointer,
    // so indices go on matching camera numbers. Code that walks the list has to expect nulls.
    calibration.setDltFromFrame(2, zero);
    VtDArray<VpCamera*> cameras = makeSolverCameras(calibration);
    ASSERT_EQ(cameras.count(), 3);
    EXPECT_EQ(cameras[2], nullptr);  // 11 zero coefficients
    ASSERT_NE(cameras[0], nullptr);
    ASSERT_NE(cameras[1], nullptr);
    EXPECT_NEAR(cameras[0]->focalPoint.x, kCentres[0].x, 1e-2);
    EXPECT_FLOAT_EQ(cameras[1]->lens.k1, 0.01f);
    EXPECT_EQ(cameras[1]->lens.cx, 256.0f);
    EXPECT_EQ(cameras[0]->lens.k1, 0.0f);
    deleteSolverCameras(cameras);
    EXPECT_EQ(cameras.count(), 0);
}

TEST(CameraRays, PointFromCameraPixels)
{
    const CalibrationModel calibration = threeCameras();
    VtDArray<VpCamera*> cameras = makeSolverCameras(calibration);
    const VpPoint target(3, 5, -2);
    float pixels[3][2];
    for (int c = 0; c < 3; ++c) {
        double x, y;
        // The pixels come from the very cameras used for the fit, so all three rays should meet at
        // target again, up to float rounding.
        cameras[c]->projectTo(target, &x, &y);
        pixels[c][0] = static_cast<float>(x);
        pixels[c][1] = static_cast<float>(y);
    }
    const bool all[3] = {true, true, true};
    VpPoint point;
    EXPECT_LT(fitPointFromCameraPixels(pixels, all, cameras, point), 0.01f);
    EXPECT_NEAR(point.y, target.y, 0.01);

    VpPoint fromCalibration;
    EXPECT_LT(fitPointFromPixels(pixels, all, calibration, fromCalibration), 0.01f);
    EXPECT_NEAR(fromCalibration.x, target.x, 0.01);

    // A single ray does not fix a point. The function then returns 0 and leaves the output as it
    // was, which the values 7 and 9 show.
    const bool one[3] = {false, true, false};
    VpPoint untouched(7, 8, 9);
    EXPECT_EQ(fitPointFromCameraPixels(pixels, one, cameras, untouched), 0.0f);
    EXPECT_EQ(untouched.x, 7.0);
    EXPECT_EQ(untouched.z, 9.0);
    deleteSolverCameras(cameras);
}

TEST(CameraRays, FramesBeyondTheLastKeyUseTheLastKeysCamera)
{
    CalibrationModel calibration = threeCameras();
    // Camera 2 (index 1) keyed at two positions; the others have no keys.
    for (int key = 1; key <= 2; ++key) {
        float dlt[11];
        // Heights 60 and 120 tell the two keys apart in the checks below.
        floatDlt(dlt, VpPoint(0, 60 * key, 300));
        calibration.setDltFromFrame(1, dlt);
        // The coefficients must be set before this call, which stores them as the camera's key.
        calibration.setFrame(1, key);
    }
    // Frames share cameras, so the same pointer can appear in several of them. The owners list
    // holds each camera once, and that is what lets destroyFrameCameras free them without a double
    // delete.
    VtDArray<VtDArray<VpCamera*>> frames;
    VtDArray<VpCamera*> owners;
    makeFrameCameras(frames, owners, calibration, 4);
    ASSERT_EQ(frames.count(), 4);
    EXPECT_EQ(owners.count(), 4);  // one each for the unkeyed cameras, two keys
    for (int j = 1; j < 4; ++j) EXPECT_EQ(frames[j][0], frames[0][0]) << j;
    // Keys count from 1 and the frame list from 0: key 1 is frames[0] and key 2 is frames[1].
    // Frames 2 and 3 have no key and reuse the pointer of the last one.
    EXPECT_NEAR(frames[0][1]->focalPoint.y, 60.0, 0.05);
    EXPECT_NEAR(frames[1][1]->focalPoint.y, 120.0, 0.05);
    EXPECT_EQ(frames[2][1], frames[1][1]);
    EXPECT_EQ(frames[3][1], frames[1][1]);
    EXPECT_FLOAT_EQ(frames[3][1]->lens.k1, 0.01f);
    destroyFrameCameras(frames, owners);
    EXPECT_EQ(frames.count(), 0);
    EXPECT_EQ(owners.count(), 0);
}

TEST(CameraRays, ImageSetLinksTheGlobsOfKnownCamerasAndIds)
{
    std::unique_ptr<GlobLists> lists = globListsOf(2);
    for (int i = 0; i < 4; ++i) addGlob((*lists)[0], 10 + i, 20 + i);
    addGlob((*lists)[1], 100, 200);
    // The arguments are frame, camera and number of ids, with cameras counted from 1. Only two
    // glob lists exist, so camera 3 has nothing to refer to.
    VhGIDFrameCam first(1, 1, 4), second(1, 2, 1), outside(1, 3, 1);
    const short firstIds[4] = {2, 0, 6, 5};  // 6 is past the limit of 5
    for (int i = 0; i < 4; ++i) first.ids[i] = firstIds[i];
    second.ids[0] = 1;
    outside.ids[0] = 1;
    // The record to be skipped stands in the middle, so the one after it shows that skipping does
    // not end the loop.
    const VhGIDFrameCam* records[3] = {&first, &outside, &second};

    VpImageSet images;
    buildImageSet(images, *lists, records, 3, 6, 5);
    ASSERT_EQ(images.cameraCount(1), 2u);
    EXPECT_EQ(images.markerCount(1), 6u);
    EXPECT_EQ(images.cameraTag(1, 1), 5);
    EXPECT_EQ(images.cameraTag(1, 2), 5);
    ASSERT_EQ(images.imagePointCount(1, 1), 4u);
    // Image points count from 1 here, so point 1 is the first glob, at x = 10. The ids 2, 0, 6, 5
    // must arrive as 2, 0, 0, 5: a glob past the limit stays in the list but loses its marker.
    EXPECT_EQ(images.imagePoint(1, 1, 1).marker, 2u);
    EXPECT_EQ(images.imagePoint(1, 1, 1).x, 10.0);
    EXPECT_EQ(images.imagePoint(1, 1, 2).marker, 0u);
    EXPECT_EQ(images.imagePoint(1, 1, 3).marker, 0u);
    EXPECT_EQ(images.imagePoint(1, 1, 4).marker, 5u);
    EXPECT_EQ(images.imagePoint(1, 1, 4).y, 23.0);
    EXPECT_EQ(images.imagePoint(1, 2, 1).marker, 1u);
    // Marker 1 was seen by camera 2 alone, so its link at index 1 names that camera's first image
    // point.
    EXPECT_EQ(images.markerSlot(1, 1).links[1], 1);
    EXPECT_EQ(images.markerSlot(1, 6).linkedCameras, 0u);
}

// Marker id 3 seen by the three cameras at the projections of a point; marker 2 unseen.
struct RayScene
{
    // Member order matters: the cameras are made from the calibration, and group takes the
    // addresses of markers and markerIds. The unique_ptr member rules out copying the scene, which
    // would leave those pointers aimed at the old one.
    CalibrationModel calibration = threeCameras();
    VtDArray<VpCamera*> cameras = makeSolverCameras(calibration);
    std::unique_ptr<GlobLists> lists = globListsOf(3);
    VhGIDFrameCam records[3] = {VhGIDFrameCam(7, 1, 1), VhGIDFrameCam(7, 2, 1),
                                VhGIDFrameCam(7, 3, 1)};
    VpMarker seen{0, VpMarker::Real, VpPoint(), nullptr};
    VpMarker unseen{1, VpMarker::Real, VpPoint(), nullptr};
    VpMarker* markers[2] = {&seen, &unseen};
    // The ids used by the globs, 3 and 2, differ on purpose from the markers' own ids, 0 and 1, so
    // mixing up the two numberings shows.
    const int markerIds[2] = {3, 2};
    RayMarkerGroup group = {markers, markerIds, 2, nullptr};
    const VpPoint target{3, 5, -2};

    RayScene()
    {
        for (int c = 0; c < 3; ++c) {
            double x, y;
            cameras[c]->projectTo(target, &x, &y);
            addGlob((*lists)[c], x, y);
            records[c].ids[0] = 3;
        }
    }
    ~RayScene() { deleteSolverCameras(cameras); }
    // The returned value points at this scene's group and must not outlive it. Passing 0 as
    // highest stands for a set without markers.
    RayMarkerGroups groups(int highest = 4) const { return {&group, 1, highest, 4}; }
};

TEST(CameraRays, MarkerRaysFromTheFramesGlobs)
{
    RayScene s;
    const VhGIDFrameCam* records[3] = {&s.records[0], &s.records[1], &s.records[2]};
    // Globs are matched by the group's ids, so the marker known as 3 gets one ray from each
    // camera, and its target moves to the point where they meet.
    updateMarkerRaysFromGlobs(s.groups(), *s.lists, records, 3, s.cameras, false);
    EXPECT_EQ(s.seen.rays.count(), 3);
    EXPECT_EQ(s.unseen.rays.count(), 0);
    EXPECT_EQ(s.seen.id, 0);  // its own id again
    EXPECT_NEAR(s.seen.target.x, s.target.x, 0.01);
    VpPoint point;
    EXPECT_LT(fitPointToRays(s.seen.rays.data(), s.seen.rays.count(), point), 0.01f);
}

TEST(CameraRays, FrameTargetsSetTheMarkersWithTwoRaySlots)
{
    RayScene s;
    VtDArray<VhGIDFrameCam*> globIds;
    globIds.append(&s.records[0]);  // only camera 1's record is of the frame
    // Same marker id but frame 8, so the call for frame 7 must pass over it.
    VhGIDFrameCam otherFrame(8, 2, 1);
    otherFrame.ids[0] = 3;
    globIds.append(&otherFrame);
    // Each entry is an id followed by a position. Id 9 belongs to no marker of the group and must
    // have no effect.
    const FrameMarker frameMarkers[3] = {{3, 1, 2, 3}, {2, 4, 5, 6}, {9, 0, 0, 0}};
    const RayFrameData frame = {s.lists.get(), &globIds, &s.cameras, frameMarkers, 3};

    setMarkerTargetsFromFrame(s.groups(0), frame, 7, true);  // no markers: nothing
    EXPECT_EQ(s.seen.rays.count(), 0);
    EXPECT_EQ(s.seen.target.x, 0.0);

    setMarkerTargetsFromFrame(s.groups(), frame, 7, true);
    // The target is the frame marker's z of 3 and not the -2 of the projected point: here
    // positions come from the frame's markers, not from the rays.
    EXPECT_EQ(s.seen.target.z, 3.0);
    EXPECT_EQ(s.unseen.target.y, 5.0);
    // The marker gets two slots even though one camera saw it. The second slot is filler with
    // weight 1 and a direction whose x is 0, and the weight and target arrays keep the same
    // length.
    ASSERT_EQ(s.seen.rays.count(), 2);  // one ray of the frame, two slots
    EXPECT_EQ(s.seen.rays[1].weight, 1.0);
    EXPECT_EQ(s.seen.rays[1].direction.x, 0.0);
    EXPECT_EQ(s.seen.rayWeights.count(), 2);
    EXPECT_EQ(s.unseen.rayTargets.count(), 2);
}

} // namespace
