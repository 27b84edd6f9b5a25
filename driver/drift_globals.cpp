#include "driver/drift_globals.h"

#include "driver/backup_flush.h"

VhCalibrationDrift* currentCalibrationDrift = nullptr;
VtStr driftAnimationPath;
VtStr driftFinalCalibrationPath;
int trackedMarkerCount = 0;

namespace {

// Installed with the globals, so that saveDriftData and the Drift stage follow the driver
// in every program that sets them, whichever other driver parts it uses.
[[maybe_unused]] const bool g_driftOutputsInstalled = (installDriftOutputs(), true);

} // namespace
