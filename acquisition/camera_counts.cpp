/*
 * Settles how many cameras the run has and sizes the calibration set before the calibration is set
 * up for it. reconcileCameraCounts sets up the prediction statistics first when tracking is on,
 * then takes the count from the raw data file or from a single recorded globs record. The
 * functions return nothing; failures are passed to the error callback.
 */
#include "acquisition/camera_counts.h"

#include "capture/prediction_stats.h"
#include "system/file_utils.h"
#include "toolkit/check.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Each stat failure counts as absent, including a directory on the path that cannot be searched.
bool pathExists(const VtStr& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void loadStats(const VtStr& path, PredictionStats& stats, CameraCountErrorCallback error)
{
    // Builds "Error <what>: <system text>" and hands it to the fatal function received with it;
    // the text lives only for that call.
    const auto reporter = [](const char* what, int errorNumber, StatsFatalFunction fatal) {
        const VtStr message = VtStr("Error ") + what + ": " + std::strerror(errorNumber);
        fatal(message.c_str());
    };
    loadPredictionStats(path, stats, error, reporter);
}

}  // namespace

void setupPredictionStats(PredictionStats& stats, bool noTracking, const char* statsPath,
                          CameraCountErrorCallback error, AbstractEnv& environment)
{
    if (noTracking) return;
    if (statsPath) {
        loadStats(VtStr(statsPath), stats, error);
        return;
    }
    VtStr failure;
    const char* directory = environment.findMokarDir(failure);
    if (!directory) {
        error(failure.c_str());
        return;
    }
    const VtStr path = VtStr(directory) + "/stats.dat";
    // The default table is written only when no file is there, so an existing one is kept. Both
    // cases then load through the same reader.
    if (!pathExists(path)) writeDefaultStatsFile(path.c_str());
    loadStats(path, stats, error);
}

void reconcileCameraCounts(const CameraCountInputs& inputs, HostTable& hosts,
                           Dlt_t& calibration, DltKeying& keying, VhCalibrationDrift& drift,
                           AbstractEnv& environment, CameraCountErrorCallback error,
                           std::ostream& log)
{
    VtNullable<int> globsFileCameras;
    // The count stays null unless a recorded file is the only host, and a null count leads to the
    // live hosts error below.
    if (hosts.count == 1 && hosts.hosts[0].isFile) globsFileCameras = hosts.hosts[0].cameraCount;

    if (!inputs.opticalInputNeeded) {
        setupTrackingCalibration(inputs.calibrationPath, inputs.firstFrameNumber,
                                 inputs.driftDataFile, inputs.driftCompensation, false,
                                 inputs.noTracking, calibration, keying, drift, error);
        return;
    }
    if (!inputs.noTracking) {
        MOKAR_CHECK(inputs.predictionStats != nullptr);
        setupPredictionStats(*inputs.predictionStats, false, inputs.statsPath, error, environment);
    }

    // The raw data count wins when both are known: with 8 there and 12 in the globs file, the run
    // is sized for 8.
    const VtNullable<int>& fileCameras =
        inputs.rawDataCameraCount.isNull ? globsFileCameras : inputs.rawDataCameraCount;
    if (fileCameras.isNull) {
        error("Live acquisition hosts are not supported yet.");
        return;
    }
    const int n = fileCameras.value;
    // The set must have its n cameras before the set-up below fills it.
    resizeCalibrationSet(calibration, n);
    log << n << (inputs.rawDataCameraCount.isNull ? " cameras in globs file\n"
                                                  : " cameras in rawdata file\n");
    if (!setupTrackingCalibration(inputs.calibrationPath, inputs.firstFrameNumber,
                                  inputs.driftDataFile, inputs.driftCompensation, true,
                                  inputs.noTracking, calibration, keying, drift, error))
        return;
    // Reports the count held by the calibration after its set-up, not n.
    if (inputs.verbose) log << calibration.cameraCount << " cameras in system\n";
}
