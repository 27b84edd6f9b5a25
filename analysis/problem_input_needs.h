#pragma once

#include "params/problem.h"
#include "toolkit/array.h"

// What the run's problems need of the inputs, found at start-up and when the run loop
// switches optical input.
struct ProblemInputNeeds
{
    bool noTracking = false;  // the run loop's mode flag: no problem to track for
    bool imuInputUsed = false;
    bool opticalInputNeeded = false;
};

// IMU input used: some analyze problem has IMUs. With the optical switch off, optical input
// needed is cleared. With it on: no problem at all sets optical input needed and no
// tracking; otherwise optical input needed is set unless every problem is remote (then it
// is left as it was).
void getProblemInputNeeds(const VtDArray<Problem>& problems, bool opticalEnabled,
                          ProblemInputNeeds& needs);
