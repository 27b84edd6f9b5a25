#pragma once

#include "capture/imu_calibration.h"
#include "params/analyze_params.h"
#include "toolkit/status.h"

#include <optional>

// The set-up of an analysis problem's IMU entries: each is bound to a body and, when it
// carries weight, to the calibration read from its calibration file.

// Configures solver (anything with configure(const ImuCalibration&, const VtStr& bodyName))
// for the IMU entry; on failure the solver is left as it was and the errors are on status.
template <class ImuSolver>
void setupIMUs(ImuSolver& solver, const IMUParams& entry, VtStatus& status);

// --- Steps ---

// The calibration the entry's solver is configured with: the default calibration when both
// weights are 0, else the one of the IMU named entry.name read from entry.calibrationFile.
// Empty with "No body specified for IMU." or "No calibration specified for IMU." on status,
// or with the calibration reader's messages on the default status.
std::optional<ImuCalibration> imuSetupCalibration(const IMUParams& entry, VtStatus& status);

template <class ImuSolver>
void setupIMUs(ImuSolver& solver, const IMUParams& entry, VtStatus& status)
{
    const std::optional<ImuCalibration> calibration = imuSetupCalibration(entry, status);
    if (calibration) solver.configure(*calibration, entry.bodyName);
}
