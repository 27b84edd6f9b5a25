#pragma once

#include "math/point.h"
#include "toolkit/array.h"

#include <limits>

// Numbered parameter blocks of a problem (OBJECT<n>/, FACE<n>/, MARKER<n>/) and its fixed
// system-variable operations. New blocks start with every value 0 and empty arrays.

// One rigid object; also the object problem's own object.
struct ObjectParams_t
{
    int bodyId = 0;
    VtDArray<int> markerIds;
    int rotationSysVars[3] = {};
    int translationSysVars[3] = {};
    int rotationOrder[3] = {};  // each 0..3
    VtDArray<Point> pointLocals;  // POINT<n>_LOCALS, element n - 1
};

// One face block. Head marker locals are the largest float until set.
struct FaceParams_t
{
    static constexpr float kUnset = std::numeric_limits<float>::max();

    Point headMarkerLocals[3] = {{kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset},
                                 {kUnset, kUnset, kUnset}};
    int headMarkers[3] = {};
    int faceMarkers[4] = {};
    int faceBodySysVars[4][3] = {};
    int chinMarker = 0;
    int chinXRotSysVar = 0;
    int chinYRotSysVar = 0;
    int chinId = 0;
    int headId = 0;
};

// One single-marker block.
struct MarkerParams_t
{
    int bodyId = 0;
    int markerId = 0;
    int sysVars[3] = {};
};

// A fixed operation on one of the problem's system variables around each solve.
struct SysVarOp_t
{
    enum Kind { Set = 1, Multiply = 2, Add = 3 };

    int kind = 0;
    int index = 0;  // system variable
    float value = 0.0f;
};
