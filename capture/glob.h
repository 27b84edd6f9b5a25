#pragma once

#include "math/point.h"
#include "toolkit/array.h"

// The globs of the current frame: the 2-D blobs every camera reports, with the marker each
// one is assigned to and the world ray through it.

// One glob: seven 32-bit words in this order.
struct Glob_t
{
    float x;         // image position, pixels
    float y;         // pixels, growing downwards
    int markerId;    // assigned marker (0-based), -1 when unidentified
    float rayError;  // quality value carried with the glob
    Point direction; // unit world direction of the ray from the camera's projection centre
};
static_assert(sizeof(Glob_t) == 28);

// One camera's globs of the frame: slots 0 .. count - 1 are in use.
struct GlobList_t
{
    static constexpr int kCapacity = 1700;

    Glob_t globs[kCapacity];
    int count; // at most kCapacity
};
static_assert(sizeof(GlobList_t) == GlobList_t::kCapacity * sizeof(Glob_t) + sizeof(int));

// One list per camera, in camera-index order; built and owned by the run loop.
using GlobLists = VtDArray<GlobList_t>;
