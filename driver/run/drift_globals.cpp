/*
 * Defines the drift pointer, output paths and marker count shared run-wide.
 */
#include "driver/run/drift_globals.h"

VhCalibrationDrift* currentCalibrationDrift = nullptr;
VtStr driftAnimationPath;
VtStr driftFinalCalibrationPath;
int trackedMarkerCount = 0;
