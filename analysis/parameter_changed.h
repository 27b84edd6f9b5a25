#pragma once

#include "toolkit/str.h"

// How a solve reports a problem parameter that it changed (an IMU's WORLD_POS or
// WORLD_ORIENT, for example): one call per change, in the order the solve makes them.
class ParameterChangedFunction
{
public:
    virtual ~ParameterChangedFunction() = default;
    virtual void changed(const VtStr& name, const VtStr& value) = 0;
};
