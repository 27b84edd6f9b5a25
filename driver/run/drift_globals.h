#pragma once

#include "calibration/calibration_drift.h"
#include "toolkit/str.h"

// Run-wide driver state that the drift code, the parameter code and Terminate reach.

// The run's drift record: constructed empty by the driver at start-up and kept for the
// whole run; null before that and after the driver ends. Not owned through this pointer.
extern VhCalibrationDrift* currentCalibrationDrift;

// Where the animated and the final drift calibrations go; null unless the driver records
// the raw input of a project (then the project's default file path with ".drift_anim.cal"
// and ".drift_final.cal").
extern VtStr driftAnimationPath;
extern VtStr driftFinalCalibrationPath;

// The run's number of marker ids in use (at most 1700).
extern int trackedMarkerCount;
