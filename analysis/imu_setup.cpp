/*
 * Decides which calibration an IMU entry gets, or reports on status why it gets none.
 */
#include "analysis/imu_setup.h"

std::optional<ImuCalibration> imuSetupCalibration(const IMUParams& entry, VtStatus& status)
{
    // Checked first, so even a weightless entry needs a body.
    if (entry.bodyName.length() == 0) {
        status.error("No body specified for IMU.");
        return std::nullopt;
    }
    // A default calibration: unit magnetometer scale, no offsets, identity poses, 100 Hz.
    ImuCalibration calibration;
    // One nonzero weight, say 0 and 0.5, already requires a file.
    if (entry.weight == 0.0f && entry.posWeight == 0.0f) return calibration;
    if (entry.calibrationFile.length() == 0) {
        status.error("No calibration specified for IMU.");
        return std::nullopt;
    }
    if (!readImuCalibration(calibration, entry.calibrationFile.c_str(), entry.name))
        return std::nullopt;
    return calibration;
}
