#pragma once

#include "calibration/dlt_keying.h"
#include "calibration/tracker_calibration.h"
#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <cstdint>
#include <istream>
#include <ostream>

// The accepted drift corrections since the last restart point.
struct DriftHistory
{
    // One accepted correction.
    struct Entry
    {
        std::int32_t frame;  // input frame number (from 1) whose data produced it
        std::int32_t camera; // camera number, 1-based (index + 1)
        float x;             // the camera's new rotation offset, radians
        float y;
        float z;
    };
};
static_assert(sizeof(DriftHistory::Entry) == 20);

// Run-time drift correction state: every camera of the calibration in use is its base
// camera turned about its projection centre by a rotation offset. Offsets are always
// relative to the base, never cumulative. One record per run, owned by the driver; main
// thread only.
class VhCalibrationDrift
{
public:
    // Angles (radians) of a camera's correcting rotation; all zero means no drift. The
    // rotation is built by offsetRotationMatrix.
    struct RotationOffset
    {
        float x;
        float y;
        float z;
    };

    // Empty: every array empty, baseMissing true.
    VhCalibrationDrift() = default;

    // Starts a new history from the current offsets: referenceOffsets = rotationOffsets,
    // history emptied. The calibration in use is not touched.
    void restart();
    // Puts the base back into calibration (when there is a base), zeroes every offset and
    // empties referenceOffsets and history.
    void applyOriginalCalibration(Dlt_t& calibration);
    // Replaces rotationOffsets by those of a drift file for cameras that match the base
    // (name and DLT equal); errors go to status and change nothing; notes go to messages.
    // Without a base writes "No orig dlt for drift" to stderr and changes nothing.
    void readDriftFile(std::istream& in, VtStatus& status, std::ostream& messages);
    // Writes the base and the offsets as a drift file. Callers write only with a base.
    void writeDriftFile(std::ostream& out) const;

    // Takes calibration as the base: copies names, lens models and DLTs of its cameras,
    // rebuilds their matrices and geometry, zeroes every offset, referenceOffsets = the
    // zero offsets, history emptied; baseMissing becomes false.
    void adoptCalibration(const Dlt_t& calibration);
    // Frees every array of the base (camera count 0); baseMissing becomes true.
    void clearBase();

    Dlt_t base;                                  // the calibration as loaded
    bool baseMissing = true;                     // true while base holds nothing valid
    VtDArray<RotationOffset> rotationOffsets;    // current offset per camera index
    VtDArray<RotationOffset> referenceOffsets;   // offsets at the last restart point
    VtDArray<DriftHistory::Entry> history;       // corrections since that point, in order
};

// Resizes an offset array to n elements, keeping the first ones (new ones are not
// cleared); n = 0 frees it.
void resizeOffsetArray(VtDArray<VhCalibrationDrift::RotationOffset>& offsets, int n);

// R of an offset: the identity turned by local Z (offset.z), then local Y (offset.y),
// then local X (offset.x). Row-vector convention: a world ray direction d becomes d R.
void offsetRotationMatrix(float* R, const VhCalibrationDrift::RotationOffset& offset);

// Camera c of calibration = camera c of drift's base turned by the offset's rotation about
// its projection centre; its matrix and geometry are rebuilt. Applying the same offset
// again gives the same result.
void applyRotationOffset(Dlt_t& calibration, int c,
                         const VhCalibrationDrift::RotationOffset& offset,
                         const VhCalibrationDrift& drift);
// As applyRotationOffset with a ready rotation matrix R (nine floats, row-major).
void setRotatedCamera(Dlt_t& calibration, int c, const float* R, const VhCalibrationDrift& drift);
// The DLT of camera c of base turned by R about its projection centre, into result.
void rotatedCameraDlt(float* result, const Dlt_t& base, int c, const float* R);
// A 3x4 camera matrix with left block b aT and fourth column (b a)(-centre).
void cameraMatrixFromRotation(float result[3][4], const VtPoint& centre, const float* a,
                              const float* b);

// Sizes every per-camera array of set to n cameras; new lens models get the default model
// and new names are null.
void resizeCalibrationSet(Dlt_t& set, int n);

// Loads the calibration file into calibration and keying, applies the keys of the frame,
// adopts the result as drift's base and re-applies the offsets of the drift file (when
// drift is enabled and the file exists). Without optical input (or without problems)
// nothing is read; without optical input calibration is emptied. False only after
// errorHandler was called with the failure text.
bool setupTrackingCalibration(const VtStr& calibrationPath, int frame, const VtStr& driftPath,
                              bool driftEnabled, bool opticalInputNeeded, bool noProblems,
                              Dlt_t& calibration, DltKeying& keying, VhCalibrationDrift& drift,
                              VtFunctionRef<void(const char*)> errorHandler);
