#include "driver/backup_flush.h"

#include "acquisition/acquire_hosts.h"
#include "driver/drift_globals.h"
#include "params/mokar_params.h"
#include "tracking/marker_result_table.h"

#include <algorithm>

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

bool saveDriftData(const VhCalibrationDrift& drift)
{
    return saveDriftData(drift, trackerCalibration, driverDriftOutputSettings());
}

int driftStageMarkerCount()
{
    // Before the driver knows the run's markers (count 0) every slot counts; with no marker
    // ids in use no glob is identified, so that gives the same result.
    const int count = trackedMarkerCount > 0 ? trackedMarkerCount : MarkerResultTable::kSlots;
    return std::min(count, static_cast<int>(MarkerResultTable::kSlots));
}
