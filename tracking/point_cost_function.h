#pragma once

#include "toolkit/function.h"

// The cost of one marker's observations, as pattern identification asks for it. The run
// loop's implementation compares a marker's rays with its prediction; null means the marker
// gives no information this frame. Implementations only read shared state, so worker jobs
// may call cost concurrently.
class PointCostFunctionInterface
{
public:
    virtual ~PointCostFunctionInterface() = default;
    // markerIndex is 0-based.
    virtual VtNullable<float> cost(int markerIndex) const = 0;
};
