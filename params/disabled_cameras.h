#pragma once

#include "toolkit/array.h"

// The cameras excluded from tracking: one flag per camera (true = not used for tracking),
// owned by the run loop, and their report to the client.

// Clears every flag, marks the listed cameras (numbers from 1) and prints the change on the
// standard error stream ("mokar: changeDisabledCameras([  1  3  ])", "changed inactive
// cameras:", " 1 3"); then reportDisabledCameras.
void changeDisabledCameras(VtDArray<bool>& disabled, bool monitoring,
                           const VtDArray<int>& cameraNumbers);

// With monitoring on, sends the client the numbers (from 1) of all disabled cameras through
// the parameter services; otherwise nothing.
void reportDisabledCameras(bool monitoring, const VtDArray<bool>& disabled);

// Sets disabled[n - 1] for every camera number n of the list; a number outside
// 1..disabled.count() prints "Camera <n> was disabled, but there are only <count> cameras."
// on the standard error stream and is skipped.
void markDisabledCameras(VtDArray<bool>& disabled, const VtDArray<int>& cameraNumbers);
