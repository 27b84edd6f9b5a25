#pragma once

#include "calibration/calibration_drift.h"
#include "calibration/drift_estimation.h"
#include "calibration/tracker_calibration.h"
#include "math/point.h"
#include "toolkit/array.h"
#include "capture/glob.h"
#include "tracking/key_block_writer.h"
#include "tracking/marker_result_table.h"

#include <ostream>

// The run loop's Drift stage: from the frame's identified globs and reconstructed markers,
// finds the one camera that has drifted, turns it in the calibration in use by its new
// rotation offset, re-rays that camera's globs of the frame and records the correction in
// the drift history. Main thread only, while no worker job runs.

// Weight of the squared angles in the drift search, and the median ray-marker distance
// below which no camera has drifted.
constexpr float kDriftRotationWeight = 1000.0f;
constexpr float kDriftThreshold = 0.1f;

// Receives each line the stage writes ("Drift camera N: ...", the dump's "Created <path>",
// warnings), with its line end.
using DriftMessageFunction = void (*)(const char* message);
// Writes the message to the standard error stream: the stage's default.
void printDriftMessage(const char* message);

// The buffers of one frame's drift compensation, reused from frame to frame.
struct DriftStageScratch
{
    DriftMarkers markers;
    DriftRays rays;
    VtDArray<VtPoint> positions;
    CameraGeometry base;
    DriftSearchScratch search;
};

// The Drift stage, built once by the run loop (or a benchmark) and run every frame. It owns
// its scratch, so a frame without a correction allocates nothing once the buffers have
// grown, and whether it warned about out-of-range marker ids in the previous frame.
class DriftStage
{
public:
    explicit DriftStage(DriftMessageFunction report = &printDriftMessage);

    // One frame's drift compensation with the run's marker count (limited to 0 .. 1700; the
    // driver's driftStageMarkerCount). Adopts the calibration as drift's base when it has
    // none, writes the input dump when dumpPath is not null, estimates and applies at most
    // one camera's correction. True when a camera was corrected (then drift.history gained
    // {frame, camera number, new offset}). Globs whose marker id is not below markerCount are
    // treated as unidentified, with a warning when such globs first appear.
    bool run(const MarkerResultTable& table, GlobLists& globLists, VhCalibrationDrift& drift,
             Dlt_t& calibration, int frame, const char* dumpPath, int markerCount);

private:
    DriftMessageFunction m_report;
    DriftStageScratch m_scratch;
    bool m_reportedBadIds = false; // the previous frame had globs with out-of-range ids
};

// One frame's compensation by a stage of its own (DriftStage::run); for single calls, not
// for the run loop (it allocates its buffers and warns about out-of-range ids every call).
bool compensateDrift(const MarkerResultTable& table, GlobLists& globLists,
                     VhCalibrationDrift& drift, Dlt_t& calibration, int frame,
                     const char* dumpPath, int markerCount);

// Per camera, in glob order, the ray direction and marker id of every glob with id >= 0.
DriftRays collectIdentifiedRays(const GlobLists& globLists);
// The same into rays (its arrays reused), for the first cameraCount lists, taking only ids
// below markerCount; returns the number of globs skipped for an id at or above it.
int collectIdentifiedRays(const GlobLists& globLists, int cameraCount, int markerCount,
                          DriftRays& rays);

// Estimates the drifted camera (threshold kDriftThreshold) and its offset from the base
// geometry and applies an accepted one (applyCameraDrift, reporting on stderr). Result: camera number (1-based) and offset,
// or none with nothing changed.
CameraDriftEstimate estimateCameraDrift(const DriftMarkers& markers, Dlt_t& calibration,
                                        VtDArray<VhCalibrationDrift::RotationOffset>& rotationOffsets,
                                        const VhCalibrationDrift& drift, GlobLists& globLists,
                                        const DriftRays& rays, float rotationWeight);

// Turns camera cameraNumber (1-based) of calibration to drift's base camera rotated by
// offset, rewrites the ray directions of all its globs from the new geometry, stores the
// offset in rotationOffsets and reports "Drift camera N: from (...) to (...)" (angles with
// three decimals) through report.
void applyCameraDrift(int cameraNumber, const VhCalibrationDrift::RotationOffset& offset,
                      Dlt_t& calibration, const VhCalibrationDrift& drift, GlobLists& globLists,
                      VtDArray<VhCalibrationDrift::RotationOffset>& rotationOffsets,
                      DriftMessageFunction report = &printDriftMessage);
// The same for an estimate's camera number and offset ({camera number, offset}).
void applyCameraDrift(const CameraDriftEstimate& correction, Dlt_t& calibration,
                      const VhCalibrationDrift& drift, GlobLists& globLists,
                      VtDArray<VhCalibrationDrift::RotationOffset>& rotationOffsets,
                      DriftMessageFunction report = &printDriftMessage);

// Projection centre of every camera of calibration.
VtDArray<VtPoint> cameraPositions(const Dlt_t& calibration);
// Marker id (-1 unidentified) and image position of every glob of one list, in glob order.
VtDArray<int> globMarkerIds(const GlobList_t& list);
VtDArray<VtPoint2D> globImagePoints(const GlobList_t& list);

// Rewrites the ray directions of every glob of camera cameraIndex from the snapshot.
void recomputeCameraRays(int cameraIndex, GlobLists& globLists, const CameraGeometry& geometry);

// --- Drift input dump: everything the estimate reads, as indented key-block text ---

// The whole "input" block: calibration in use, rotation offsets, drift's base calibration,
// the glob lists and the marker count.
void dumpDriftInput(std::ostream& out, const Dlt_t& calibration,
                    const VtDArray<VhCalibrationDrift::RotationOffset>& rotationOffsets,
                    const VhCalibrationDrift& drift, const GlobLists& globLists, int markerCount);
// The body of a calibration block: "num_cams" and the "cameras" block.
void dumpCalibration(const KeyBlockWriter& writer, const Dlt_t& calibration);
// One block per camera with its "lens_distortion" and "d_o" blocks.
void dumpCameras(const KeyBlockWriter& writer, const Dlt_t& calibration, int cameraCount);
// One block per offset, keyed by index, with "x", "y", "z".
void dumpRotationOffsets(const KeyBlockWriter& writer,
                         const VtDArray<VhCalibrationDrift::RotationOffset>& rotationOffsets);
// One block per camera, keyed by index, with "glob_count" and the "globs" block.
void dumpGlobLists(const KeyBlockWriter& writer, const GlobLists& globLists);
// One block per glob: "x", "y", "number", "pred_dist" and the "los_dir" block.
void dumpGlobs(const KeyBlockWriter& writer, const GlobList_t& list, int globCount);
// Writes ": ", the integer and a line end.
void writeIntValueLine(std::ostream& out, int value);
