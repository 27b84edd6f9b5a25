#pragma once

#include "acquisition/acquire_hosts.h"
#include "calibration/drift_output.h"
#include "calibration/tracker_calibration.h"
#include "tracking/tracking_status.h"

struct RunOutputs;

// The driver's side of the drift outputs: the controller's flush of the backup files and
// the values that saveDriftData and the Drift stage take from the driver's run state. Main
// thread only.

// The records a flush works on, handed in by the run: its outputs, the drift record
// (currentCalibrationDrift; null: none), the calibration in use (trackerCalibration), where
// the drift outputs go (driverDriftOutputSettings) and whether drift compensation is on
// (DRIFT_COMPENSATION not 0).
struct BackupFlushRecords
{
    RunOutputs& outputs;  // the run's backups
    VhCalibrationDrift* drift;
    const Dlt_t& calibration;
    DriftOutputSettings driftOutputs;
    bool driftCompensation;
};

// The controller's flush ('r'): closes the open backups and moves them to their ".tmp" names
// (an earlier ".tmp" renamed aside), saves the drift outputs when there is a drift record,
// rotates the audio file, sets the IMU sources up again and opens new backups; with drift
// compensation restarts the drift history from the current offsets; restarts the frame
// numbering at frame 1, prints "Flushed backup files: time=<seconds>s" and resets status
// and the status bookkeeping. False when the drift save failed.
bool flushBackupFiles(const BackupFlushRecords& records, TrackingStatus& status);
// The same on outputs and the program's drift records (programFlushRecords).
bool flushBackupFiles(RunOutputs& outputs, TrackingStatus& status);

// The driver's drift output settings: driftAnimationPath, driftFinalCalibrationPath and
// whether the run acquires live (hosts).
DriftOutputSettings driverDriftOutputSettings(const HostTable& hosts);
// The same with acquireHostTable.
DriftOutputSettings driverDriftOutputSettings();

// outputs with the records of the program's one instance: currentCalibrationDrift,
// trackerCalibration, driverDriftOutputSettings(acquireHostTable) and DRIFT_COMPENSATION;
// for the run object and start-up code.
BackupFlushRecords programFlushRecords(RunOutputs& outputs);

// saveDriftData of drift with trackerCalibration and driverDriftOutputSettings().
bool saveDriftData(const VhCalibrationDrift& drift);

// The marker count the run loop hands to the Drift stage: markerCount (the run's
// trackedMarkerCount), every slot of the marker result table while it is 0, at most the
// table's slots.
int driftStageMarkerCount(int markerCount);
// The same with the program's trackedMarkerCount.
int driftStageMarkerCount();
