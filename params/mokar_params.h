#pragma once

#include "calibration/calibration_drift.h"
#include "toolkit/str.h"

// Tracker parameters of mokar_params.dat and the controller's live parameter changes.

// Drift compensation switch: the Drift stage runs only while it is not 0. Default 1.
extern int DRIFT_COMPENSATION;

// Applies one tracker parameter. drift is the run's drift record for live changes, null
// while the parameter file is read. DRIFT_COMPENSATION takes a base-10 integer (trailing
// text ignored, no number reads as 0); with a drift record a non-zero value restarts the
// compensation and 0 puts the undrifted calibration back into trackerCalibration.
// True when the tag was taken; an unknown tag prints "No param match found" on the
// standard error stream and gives false.
bool setMokarParam(const VtStr& tag, const VtStr& value, VhCalibrationDrift* drift);
