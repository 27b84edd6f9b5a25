#include "driver/backup_flush.h"

#include "acquisition/acquire_hosts.h"
#include "driver/drift_globals.h"
#include "driver/terminate.h"
#include "params/mokar_params.h"
#include "tracking/drift_compensation.h"

namespace {

bool g_installed = false;

int runMarkerCount()
{
    return trackedMarkerCount;
}

void saveDriftOnShutdown(const char* /*message*/, void* /*arg*/)
{
    if (currentCalibrationDrift != nullptr) saveDriftData(*currentCalibrationDrift);
}

[[maybe_unused]] const bool g_installedAtStart = (installDriftOutputs(), true);

} // namespace

bool flushBackupFiles()
{
    bool saved = true;
    if (currentCalibrationDrift != nullptr) {
        saved = saveDriftData(*currentCalibrationDrift);
        // The next animated calibration starts at this flush.
        if (DRIFT_COMPENSATION != 0) currentCalibrationDrift->restart();
    }
    return saved;
}

DriftOutputSettings driverDriftOutputSettings()
{
    return DriftOutputSettings{driftAnimationPath, driftFinalCalibrationPath, acquiresLive()};
}

void installDriftOutputs()
{
    setDriftOutputSettingsSource(driverDriftOutputSettings);
    setDriftMarkerCountSource(runMarkerCount);
    if (g_installed) return;
    g_installed = addShutdownStep(saveDriftOnShutdown);
}
