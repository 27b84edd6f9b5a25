#pragma once

#include "acquisition/acquire_hosts.h"
#include "calibration/dlt_keying.h"
#include "calibration/calibration_drift.h"
#include "calibration/tracker_calibration.h"
#include "capture/prediction_stats.h"
#include "system/tracker_dir.h"
#include "toolkit/function.h"
#include "toolkit/str.h"

#include <ostream>

// The run's camera count and calibration, settled once at start-up from the raw data file,
// the recorded globs file or the live hosts, and the prediction statistics file it needs.

using CameraCountErrorCallback = VtFunctionRef<void(const char* message)>;

// What the start-up knows when it settles the cameras.
struct CameraCountInputs
{
    bool opticalInputNeeded = false;
    bool noTracking = false;
    VtStr calibrationPath;            // null: none
    int firstFrameNumber = 1;         // frame at which calibration keys are applied
    VtStr driftDataFile{"drift_data.dat"};
    bool driftCompensation = true;
    const char* statsPath = nullptr;  // -stats; null: <tracker directory>/stats.dat
    PredictionStats* predictionStats = nullptr;  // the run's tables, read when tracking
    VtNullable<int> rawDataCameraCount;
    bool verbose = false;
};

// Without optical input needed only the calibration set-up runs (emptying the set). Else the
// prediction statistics are set up, then the camera count of the raw data file ("<n> cameras
// in rawdata file") or of the globs file recorded as the only host ("<n> cameras in globs
// file") sizes the calibration set and the calibration is set up for it; live hosts are not
// supported yet (error "Live acquisition hosts are not supported yet."). With verbose,
// "<n> cameras in system". Every failure goes to error.
void reconcileCameraCounts(const CameraCountInputs& inputs, HostTable& hosts,
                           Dlt_t& calibration, DltKeying& keying, VhCalibrationDrift& drift,
                           AbstractEnv& environment, CameraCountErrorCallback error,
                           std::ostream& log);

// Nothing with tracking off. With a path, the statistics are read from it; without one from
// <tracker directory>/stats.dat, written with the built-in table first when it does not
// exist, into stats. A missing tracker directory and read errors go to error.
void setupPredictionStats(PredictionStats& stats, bool noTracking, const char* statsPath,
                          CameraCountErrorCallback error, AbstractEnv& environment);
