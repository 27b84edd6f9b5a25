#pragma once

#include "calibration/calibration_drift.h"
#include "calibration/calibration_file.h"
#include "calibration/tracker_calibration.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

// The drift outputs of a run: an animated calibration whose per-frame keys replay every
// correction from the frame on which it took effect, the final calibration in use, and the
// drift file "drift_data.dat" in the working directory from which the next live run starts.
// Every file is written under a temporary name and moved into place, so a failed write
// never replaces a good file. Main thread only.

// Name of the drift file, in the working directory.
constexpr const char* kDriftDataFileName = "drift_data.dat";

// What the driver decides about the outputs.
struct DriftOutputSettings
{
    VtStr animationPath;        // animated calibration; null: not written
    VtStr finalCalibrationPath; // final calibration; null: not written
    bool acquiresLive = false;  // only a live run writes drift_data.dat
};

// Without a base: nothing written, true. Otherwise writes the animated calibration (its
// messages reported on stderr; a failure stops the save), the final calibration (a copy of
// calibration) and, when live, the drift file, each followed by "Saved <path>" on stderr;
// a file that cannot be written gives "Unable to save <path>". False when anything that
// was due failed; the file it was meant to replace stays as it was.
bool saveDriftData(const VhCalibrationDrift& drift, const Dlt_t& calibration,
                   const DriftOutputSettings& settings);

// The animated calibration: per camera of drift's base, its name and lens model, a zero
// static DLT, and a frame list whose first key is the base camera turned by its reference
// offset (zero when referenceOffsets has no entry for it) and which then holds every
// history correction from the frame after the one that found it.
VhCalibrationData buildDriftAnimation(
    const VhCalibrationDrift& drift,
    const VtDArray<VhCalibrationDrift::RotationOffset>& referenceOffsets);
