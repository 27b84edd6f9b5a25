#pragma once

#include "capture/imu_data_file.h"
#include "params/problem.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <ostream>

class VhpIMUSolver;

// Hands one IMU sample to the first IMU entry of that name, looking through the problems
// that have analysis data in problem order and through each one's entries in entry order:
// that entry's IMU solver takes it (addIMUSample) and no other entry or problem does. Writes
// "Got frame for unknown IMU: <name>" as a line on stream when no such entry exists.
void dispatchIMUFrame(const ImuFrame& frame, const VtStr& imuName, VtDArray<Problem>& problems,
                      std::ostream& stream);

// --- Steps ---

// Gives the solver the sample: its frame number, the first value group as the raw angles
// and the second as the position.
void addIMUSample(VhpIMUSolver& solver, const ImuFrame& frame);
