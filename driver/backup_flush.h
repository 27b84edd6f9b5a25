#pragma once

#include "calibration/drift_output.h"
#include "tracking/tracking_status.h"

// The driver's side of the drift outputs: the controller's flush of the backup files and
// the values that saveDriftData and the Drift stage take from the driver's run state. Main
// thread only.

// The controller's flush ('r'): closes the open backups and moves them to their ".tmp" names
// (an earlier ".tmp" renamed aside), saves the drift outputs when currentCalibrationDrift is
// set, rotates the audio file, sets the IMU sources up again and opens new backups; while
// DRIFT_COMPENSATION is not 0 restarts the drift history from the current offsets; restarts
// the frame numbering at frame 1, prints "Flushed backup files: time=<seconds>s" and resets
// status and the status bookkeeping. False when the drift save failed.
bool flushBackupFiles(TrackingStatus& status);

// The driver's drift output settings: driftAnimationPath, driftFinalCalibrationPath and
// whether the run acquires live (acquireHostTable).
DriftOutputSettings driverDriftOutputSettings();

// saveDriftData of drift with trackerCalibration and driverDriftOutputSettings().
bool saveDriftData(const VhCalibrationDrift& drift);

// The marker count the run loop hands to the Drift stage: trackedMarkerCount, every slot of
// the marker result table while it is 0, at most the table's slots.
int driftStageMarkerCount();
