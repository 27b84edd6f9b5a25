#include "driver/backup_flush.h"

#include "acquisition/acquire_hosts.h"
#include "driver/drift_globals.h"
#include "params/mokar_params.h"
#include "tracking/drift_compensation.h"

namespace {

// Before the driver knows the run's markers (count 0) every slot counts; with no marker ids
// in use no glob is identified, so that gives the same result.
int runMarkerCount()
{
    return trackedMarkerCount > 0 ? trackedMarkerCount : MarkerResultTable::kSlots;
}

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
}
