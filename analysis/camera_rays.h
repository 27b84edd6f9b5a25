#pragma once

#include "calibration/calibration_model.h"
#include "capture/glob.h"
#include "capture/glob_id_text_file.h"
#include "math/lens_distortion.h"
#include "math/point.h"
#include "solver/camera.h"
#include "solver/image_set.h"
#include "solver/rays.h"
#include "toolkit/array.h"

struct VpMarker;
struct VpSysVarDesc;

// Camera rays for the pose solver's markers: solver cameras made from a calibration, the
// image set of one frame's globs and glob ids, the rays of every marker of every solve group,
// and the point nearest to a marker's rays. Camera indices are 0-based, camera numbers
// (glob id records) and marker ids 1-based. Made cameras are owned by the array or owner
// list that holds them.

// The solve groups' markers as the ray updates need them: per group its solver markers in
// group order, each one's problem marker id, and the group's variables; with the highest
// problem marker id and the number of real markers (ids 1 .. realMarkerCount have rays).
struct RayMarkerGroup
{
    VpMarker* const* markers;
    const int* markerIds;
    int markerCount;
    VpSysVarDesc* sysVars;
};
struct RayMarkerGroups
{
    const RayMarkerGroup* groups;
    int groupCount;
    int highestMarkerId;
    int realMarkerCount;
};

// --- Cameras ---

// A camera from 11 DLT coefficients (L1 .. L11) and a lens; null when all 11 are 0.
VpCamera* makeSolverCamera(const double* dlt, const VtLensDistortion& lens);
VpCamera* makeSolverCameraFromFloats(const float* dlt, const VtLensDistortion& lens);
// The lens of calibration camera c: the default lens of its radial coefficient when that is
// not 0, else its full lens model.
VtLensDistortion calibrationLens(const CalibrationModel& calibration, int c);
// One camera per calibration camera from its current coefficients (null entries possible).
VtDArray<VpCamera*> makeSolverCameras(const CalibrationModel& calibration);
// Deletes every camera and empties the array / deletes one and clears the pointer.
void deleteSolverCameras(VtDArray<VpCamera*>& cameras);
void deleteSolverCamera(VpCamera*& camera);
// The camera of calibration key keyNumber (1-based) of camera c, with c's lens.
VpCamera* cameraForFrameKey(const CalibrationModel& calibration, int c, int keyNumber);
// frameCameras gets frameCount arrays of one camera per calibration camera: a camera without
// keys has one camera for every frame; one with k keys gets key j + 1 in frame j (from 0)
// for j < min(frameCount, k) and the last key made in later frames. Every camera made is
// appended to owners.
void makeFrameCameras(VtDArray<VtDArray<VpCamera*>>& frameCameras, VtDArray<VpCamera*>& owners,
                      const CalibrationModel& calibration, int frameCount);
// Deletes the owners' cameras and empties both arrays.
void destroyFrameCameras(VtDArray<VtDArray<VpCamera*>>& frameCameras,
                         VtDArray<VpCamera*>& owners);

// --- Image sets and marker rays ---

// images becomes one frame with a camera entry per glob list, markerSlots marker slots and
// every camera's tag markerIdLimit. For each glob id record (camera number c) camera c gets
// one point per glob; glob i whose id lies in 1 .. markerIdLimit becomes point i + 1 at the
// glob's pixel position, linked to that marker. Records whose camera is not in the glob
// lists and ids past the slots are skipped.
void buildImageSet(VpImageSet& images, const GlobLists& globLists,
                   const VhGIDFrameCam* const* records, int recordCount, int markerSlots,
                   int markerIdLimit);
// Every image point of camera i (1-based in the set, index i - 1 in cameras) gets its ray
// through that camera; a null camera gives the default ray.
void updateImageRays(VpImageSet& images, const VtDArray<VpCamera*>& cameras);
void updateImageRaysFromCalibration(VpImageSet& images, const CalibrationModel& calibration);
// Rebuilds the rays of every group's markers from the set's first frame, each marker under
// its problem marker id for the call; its own id is restored afterwards.
void updateMarkerRays(const RayMarkerGroups& groups, VpImageSet& images, bool weighted);
// buildImageSet (highest marker id slots, real marker count as limit), updateImageRays and
// updateMarkerRays.
void updateMarkerRaysFromGlobs(const RayMarkerGroups& groups, const GlobLists& globLists,
                               const VhGIDFrameCam* const* records, int recordCount,
                               const VtDArray<VpCamera*>& cameras, bool weighted);

// One 3-D marker of a frame (problem marker id from 1).
struct FrameMarker
{
    int id;
    float x, y, z;
};
// A frame's glob lists, the glob id file's records, the cameras and the frame's 3-D markers.
struct RayFrameData
{
    const GlobLists* globLists;
    const VtDArray<VhGIDFrameCam*>* globIds;
    const VtDArray<VpCamera*>* cameras;
    const FrameMarker* markers;
    int markerCount;
};
// The rays of the frame's glob ids (weighted as asked), then every 3-D marker of a real id
// becomes its marker's target, with its ray lists resized to two when it has another count.
// Nothing when the highest marker id is 0.
void setMarkerTargetsFromFrame(const RayMarkerGroups& groups, const RayFrameData& frame,
                               int frameNumber, bool weighted);

// --- Points from rays ---

// The point nearest to the rays; returns the largest distance of a ray from it (0 with no
// rays, the point then as the nearest-point function leaves it).
float fitPointToRays(const VpImage_t* rays, int count, VpPoint& point);
// The rays through pixels[i] (x, y) of every calibration camera i that is flagged and valid,
// then fitPointToRays.
float fitPointFromPixels(const float (*pixels)[2], const bool* use,
                         const CalibrationModel& calibration, VpPoint& point);
// The same through given cameras (null ones skipped); fewer than two flags set returns 0
// and leaves the point untouched.
float fitPointFromCameraPixels(const float (*pixels)[2], const bool* use,
                               const VtDArray<VpCamera*>& cameras, VpPoint& point);
