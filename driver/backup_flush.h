#pragma once

#include "calibration/drift_output.h"

// The driver's side of the drift outputs: the controller's flush of the backup files and
// the values that saveDriftData and the Drift stage take from the driver's run state. Main
// thread only.

// The controller's flush: saves the drift outputs when currentCalibrationDrift is set; then,
// while DRIFT_COMPENSATION is not 0, restarts the drift history from the current offsets
// (referenceOffsets = rotationOffsets, history emptied). False when the save failed.
bool flushBackupFiles();

// The driver's drift output settings: driftAnimationPath, driftFinalCalibrationPath and
// whether the run acquires live (acquireHostTable).
DriftOutputSettings driverDriftOutputSettings();

// saveDriftData of drift with trackerCalibration and driverDriftOutputSettings().
bool saveDriftData(const VhCalibrationDrift& drift);

// The marker count the run loop hands to the Drift stage: trackedMarkerCount, every slot of
// the marker result table while it is 0, at most the table's slots.
int driftStageMarkerCount();
