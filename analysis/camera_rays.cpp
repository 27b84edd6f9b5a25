/*
 * Turns camera calibrations and labelled image points into rays for the solver's markers, and fits
 * 3-D points to such rays. Calibration coefficients become heap-allocated solver cameras, an image
 * set pairs a frame's globs with marker ids, each image point gets its ray from its camera, and
 * the markers then rebuild their ray lists from the set. That order matters, because each stage
 * reads what the one before stored. The point fits at the end build their own short ray lists and
 * use no image set. A camera that could not be made stays in its array as null, so positions keep
 * matching calibration camera indices.
 */
#include "analysis/camera_rays.h"

#include "solver/marker.h"
#include "solver/marker_rays.h"

#include <algorithm>
#include <cmath>

namespace {

// Guards the float overload, which reads 11 values without checking the pointer, so a missing
// coefficient row yields a null camera.
VpCamera* cameraFromFloats(const float* dlt, const VtLensDistortion& lens)
{
    return dlt == nullptr ? nullptr : makeSolverCameraFromFloats(dlt, lens);
}

// The current coefficients of calibration camera c.
void currentDlt(float* out, const CalibrationModel& calibration, int c)
{
    // The table is stored coefficient first, so one camera's values are a column and must be
    // gathered one by one.
    for (int k = 0; k < 11; ++k) out[k] = calibration.dlt[k][c];
}

// The two-, three- and four-ray cases have their own fit functions; one ray or more than four go
// to the general one. The error is the worst ray's distance, not a mean, so a single bad ray
// decides it.
float fitRays(const VpImage_t* rays, int count, VpPoint& point)
{
    if (count < 1) {
        VpNearestPointToRays(point, rays, count);
        return 0.0f;
    }
    switch (count) {
    case 2: VpNearestPointToRays2(point, rays[0], rays[1]); break;
    case 3: VpNearestPointToRays3(point, rays[0], rays[1], rays[2]); break;
    case 4: VpNearestPointToRays4(point, rays[0], rays[1], rays[2], rays[3]); break;
    default: VpNearestPointToRays(point, rays, count); break;
    }
    // Squared distances are compared and the root is taken once at the end. Squares of 4, 9 and 1
    // give 9 here and a returned error of 3.
    double largest = 0.0;
    for (int i = 0; i < count; ++i) largest = std::max(largest, VpImageDistanceSquared(rays[i], point));
    return static_cast<float>(std::sqrt(largest));
}

// Linear search by problem marker id through the groups' id lists, not through the markers' own id
// fields, which may differ. The first match wins.
VpMarker* markerWithId(const RayMarkerGroups& groups, int id)
{
    for (int g = 0; g < groups.groupCount; ++g) {
        const RayMarkerGroup& group = groups.groups[g];
        for (int k = 0; k < group.markerCount; ++k)
            if (group.markerIds[k] == id) return group.markers[k];
    }
    return nullptr;
}

// The marker's three per-ray lists hold n entries; new rays have weight 1 and zero origin
// and direction, new per-ray weights 1 and new ray targets zero.
void setMarkerRayCount(VpMarker& marker, int n)
{
    // Only the ray list is compared, so this relies on the three lists having equal length
    // whenever it is called.
    if (marker.rays.count() == n) return;
    const int old = marker.rays.count();
    marker.rays.resize(n);
    marker.rayWeights.resize(n);
    marker.rayTargets.resize(n);
    // Runs only when the lists grow. Going from 1 to 2 initialises entry 1 and leaves entry 0
    // alone; shrinking skips the loop.
    for (int i = old; i < n; ++i) {
        marker.rays[i] = VpImage_t{1.0, VpPoint(), VpPoint()};
        marker.rayWeights[i] = 1.0;
        marker.rayTargets[i] = VpPoint();
    }
}

} // namespace

VpCamera* makeSolverCamera(const double* dlt, const VtLensDistortion& lens)
{
    bool allZero = true;
    for (int k = 0; k < 11; ++k)
        if (dlt[k] != 0.0) allZero = false;
    // Callers must accept null here; otherwise the camera is theirs to delete.
    if (allZero) return nullptr;
    auto* camera = new VpCamera;
    camera->setup(dlt, lens);
    return camera;
}

VpCamera* makeSolverCameraFromFloats(const float* dlt, const VtLensDistortion& lens)
{
    double wide[11];
    for (int k = 0; k < 11; ++k) wide[k] = dlt[k];
    return makeSolverCamera(wide, lens);
}

VtLensDistortion calibrationLens(const CalibrationModel& calibration, int c)
{
    const VhCalibrationData::ExtraParameters& extra = calibration.extraParameters[c];
    if (extra.k == 0.0f) return extra.distortion;
    VtLensDistortion lens;
    return VtLensDistortion::setDefault(lens, extra.k);
}

VtDArray<VpCamera*> makeSolverCameras(const CalibrationModel& calibration)
{
    VtDArray<VpCamera*> cameras(calibration.cameraCount, nullptr);
    for (int c = 0; c < calibration.cameraCount; ++c) {
        float dlt[11];
        currentDlt(dlt, calibration, c);
        cameras[c] = makeSolverCameraFromFloats(dlt, calibrationLens(calibration, c));
    }
    return cameras;
}

void deleteSolverCameras(VtDArray<VpCamera*>& cameras)
{
    for (VpCamera*& camera : cameras) deleteSolverCamera(camera);
    cameras.resize(0);
}

void deleteSolverCamera(VpCamera*& camera)
{
    delete camera;
    // The parameter is a reference, so this clears the caller's own pointer or array slot, and a
    // second call deletes null, which does nothing.
    camera = nullptr;
}

VpCamera* cameraForFrameKey(const CalibrationModel& calibration, int c, int keyNumber)
{
    return cameraFromFloats(calibration.frameDlt(c, keyNumber), calibrationLens(calibration, c));
}

void makeFrameCameras(VtDArray<VtDArray<VpCamera*>>& frameCameras, VtDArray<VpCamera*>& owners,
                      const CalibrationModel& calibration, int frameCount)
{
    const int cameraCount = calibration.cameraCount;
    frameCameras.resize(frameCount);
    for (VtDArray<VpCamera*>& frame : frameCameras) frame.assign(cameraCount, nullptr);
    for (int c = 0; c < cameraCount; ++c) {
        const int keys = calibration.frameCount(c);
        // A camera without keys is made once and shared by every frame, so it enters the owner
        // list once.
        if (keys == 0) {
            float dlt[11];
            currentDlt(dlt, calibration, c);
            VpCamera* camera = makeSolverCameraFromFloats(dlt, calibrationLens(calibration, c));
            owners.append(camera);
            for (VtDArray<VpCamera*>& frame : frameCameras) frame[c] = camera;
            continue;
        }
        VpCamera* last = nullptr;
        const int keyed = std::min(frameCount, keys);
        for (int j = 0; j < keyed; ++j) {
            last = cameraForFrameKey(calibration, c, j + 1);
            owners.append(last);
            frameCameras[j][c] = last;
        }
        // With 5 frames and 3 keys, frames 0 to 2 get keys 1 to 3, and frames 3 and 4 share the
        // pointer of key 3 without a new owner entry.
        for (int j = keyed; j < frameCount; ++j) frameCameras[j][c] = last;
    }
}

void destroyFrameCameras(VtDArray<VtDArray<VpCamera*>>& frameCameras,
                         VtDArray<VpCamera*>& owners)
{
    // Deletion goes through the owner list because several frames can hold the same pointer;
    // deleting through the frames would free it twice.
    deleteSolverCameras(owners);
    frameCameras.resize(0);
}

void buildImageSet(VpImageSet& images, const GlobLists& globLists,
                   const VhGIDFrameCam* const* records, int recordCount, int markerSlots,
                   int markerIdLimit)
{
    images.resetFrames(1);
    images.setCameraCount(globLists.count());
    images.setMarkerCount(markerSlots);
    for (int c = 1; c <= globLists.count(); ++c) images.setCameraTag(1, c, markerIdLimit);
    // An id must satisfy both limits: with 40 slots and a limit of 30, ids 31 to 40 are skipped
    // although they have slots.
    const int idLimit = std::min(markerIdLimit, markerSlots);
    for (int r = 0; r < recordCount; ++r) {
        const VhGIDFrameCam& record = *records[r];
        const int c = record.cameraNumber;
        if (c < 1 || c > globLists.count()) continue;
        const GlobList_t& globs = globLists[c - 1];
        // The count covers every glob, even those without a usable id, so point i + 1 always
        // corresponds to glob i. With 12 globs and 10 ids, points 11 and 12 exist but are given no
        // position or marker here.
        images.setImagePointCount(1, c, globs.count);
        const int n = std::min(globs.count, static_cast<int>(record.ids.count()));
        for (int i = 0; i < n; ++i) {
            const int id = record.ids[i];
            if (id < 1 || id > idLimit) continue;
            images.setImagePoint(1, c, i + 1, VpImagePoint(globs.globs[i].x, globs.globs[i].y));
            images.setPointMarker(1, c, i + 1, id);
        }
    }
}

void updateImageRays(VpImageSet& images, const VtDArray<VpCamera*>& cameras)
{
    for (int c = 1; c <= static_cast<int>(images.cameraCount(1)); ++c) {
        // A set with more cameras than the array passes null for the surplus ones instead of
        // reading past the end.
        const VpCamera* camera = c <= cameras.count() ? cameras[c - 1] : nullptr;
        for (int k = 1; k <= static_cast<int>(images.imagePointCount(1, c)); ++k)
            images.imagePoint(1, c, k).updateRay(camera);
    }
}

void updateImageRaysFromCalibration(VpImageSet& images, const CalibrationModel& calibration)
{
    VtDArray<VpCamera*> cameras = makeSolverCameras(calibration);
    updateImageRays(images, cameras);
    // The cameras live only for this call, so they are freed once the rays are computed.
    deleteSolverCameras(cameras);
}

void updateMarkerRays(const RayMarkerGroups& groups, VpImageSet& images, bool weighted)
{
    for (int g = 0; g < groups.groupCount; ++g) {
        const RayMarkerGroup& group = groups.groups[g];
        for (int k = 0; k < group.markerCount; ++k) {
            VpMarker* marker = group.markers[k];
            const int32_t ownId = marker->id;
            // The image set links its points to problem marker ids, while the marker carries its
            // own id, so the problem id is swapped in for the lookup.
            marker->id = group.markerIds[k];
            images.frame(1).VpUpdateMarkerRays(marker, group.sysVars, weighted ? 1 : 0, 0);
            marker->id = ownId;
        }
    }
}

void updateMarkerRaysFromGlobs(const RayMarkerGroups& groups, const GlobLists& globLists,
                               const VhGIDFrameCam* const* records, int recordCount,
                               const VtDArray<VpCamera*>& cameras, bool weighted)
{
    VpImageSet images;
    // The highest id sizes the slots, while the real marker count limits which ids are linked, so
    // ids above it get no image points.
    buildImageSet(images, globLists, records, recordCount, groups.highestMarkerId,
                  groups.realMarkerCount);
    updateImageRays(images, cameras);
    updateMarkerRays(groups, images, weighted);
}

void setMarkerTargetsFromFrame(const RayMarkerGroups& groups, const RayFrameData& frame,
                               int frameNumber, bool weighted)
{
    if (groups.highestMarkerId == 0) return;
    VtDArray<const VhGIDFrameCam*> records;
    for (const VhGIDFrameCam* record : *frame.globIds)
        if (record->frameNumber == frameNumber) records.append(record);
    // The rays are rebuilt before the targets are set, so the resize to two below acts on the
    // lists this call leaves.
    updateMarkerRaysFromGlobs(groups, *frame.globLists, records.data(), records.count(),
                              *frame.cameras, weighted);
    for (int i = 0; i < frame.markerCount; ++i) {
        const FrameMarker& m = frame.markers[i];
        if (m.id < 1 || m.id > groups.realMarkerCount) continue;
        VpMarker* marker = markerWithId(groups, m.id);
        if (marker == nullptr) continue;
        // If the frame lists an id twice, the later entry's target stands.
        marker->target = VpPoint(m.x, m.y, m.z);
        setMarkerRayCount(*marker, 2);
    }
}

float fitPointToRays(const VpImage_t* rays, int count, VpPoint& point)
{
    return fitRays(rays, count, point);
}

float fitPointFromPixels(const float (*pixels)[2], const bool* use,
                         const CalibrationModel& calibration, VpPoint& point)
{
    VtDArray<VpImage_t> rays;
    for (int c = 0; c < calibration.cameraCount; ++c) {
        // Pixels are indexed by camera while rays are packed: with cameras 0 and 3 usable, their
        // rays become entries 0 and 1. No minimum number of cameras is required here.
        if (!use[c] || !calibration.isCameraValid(c)) continue;
        double dlt[11];
        for (int k = 0; k < 11; ++k) dlt[k] = calibration.dlt[k][c];
        VpCamera camera;
        camera.setup(dlt, calibrationLens(calibration, c));
        VpImage_t ray;
        camera.pixelToRay(ray, pixels[c][0], pixels[c][1]);
        rays.append(ray);
    }
    return fitRays(rays.data(), rays.count(), point);
}

float fitPointFromCameraPixels(const float (*pixels)[2], const bool* use,
                               const VtDArray<VpCamera*>& cameras, VpPoint& point)
{
    int flagged = 0;
    for (int c = 0; c < cameras.count(); ++c)
        if (use[c]) ++flagged;
    // Flags are counted, not existing cameras, so two flags with one null camera pass this test
    // and leave one ray for the fit. A returned 0 can therefore mean either no fit or an exact
    // one.
    if (flagged < 2) return 0.0f;
    VtDArray<VpImage_t> rays;
    for (int c = 0; c < cameras.count(); ++c) {
        if (!use[c] || cameras[c] == nullptr) continue;
        VpImage_t ray;
        cameras[c]->pixelToRay(ray, pixels[c][0], pixels[c][1]);
        rays.append(ray);
    }
    return fitRays(rays.data(), rays.count(), point);
}
