#pragma once

#include "capture/imu_data_file.h"
#include "params/problem.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <ostream>

// Hands one IMU sample to every analysis problem that has an IMU of that name (to its
// analysis data, when built); writes "Got frame for unknown IMU: <name>" as a line on stream
// when no problem has one.
void dispatchIMUFrame(const ImuFrame& frame, const VtStr& imuName, VtDArray<Problem>& problems,
                      std::ostream& stream);
