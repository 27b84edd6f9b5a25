#pragma once

#include "capture/glob.h"
#include "capture/occlusion_map.h"
#include "math/point.h"
#include "toolkit/array.h"

// The per-camera records identification works on every frame, besides the glob lists
// (capture/glob.h) and the marker result table (tracking/marker_result_table.h). The run loop
// creates them once per run, one element per camera, and passes them to the stages.
//
// Marker ids are 0-based indices into every per-marker table; at most kMaxMarkers markers.

constexpr int kMaxMarkers = 1700;

// One marker's prediction in one camera's image.
struct PrevGlobEntry
{
    float x;
    float y;
    int markerId;    // the entry's marker when it holds a prediction, -1 when absent
    float rayError;  // the observed glob's ray error, -1 for a projected prediction
    float weight;    // 0 for an observation; 0.625, 1.25 or 2.5 for a projection
    float motion;    // image distance from the older list's entry (at most 512), -1 when new
};
static_assert(sizeof(PrevGlobEntry) == 24);

// One camera's prediction list: entry m always belongs to marker m. count is the marker count
// while the camera is in use and 0 while it is dormant.
struct PrevGlobList_s
{
    PrevGlobEntry entries[kMaxMarkers];
    int count;
};

// One list per camera, in camera order.
using PrevGlobLists = VtDArray<PrevGlobList_s>;

// Marker ids (0-based) that one camera does not see in the current frame: OcclusionList_t
// and Occlusions of capture/occlusion_map.h.

// One problem's prediction sphere and its marker range.
struct ProbSphere
{
    float x;
    float y;
    float z;
    float radius;
    int firstMarker;
    int endMarker;  // exclusive
};

// A camera is in use while it has reported globs in one of its last three frames.
constexpr int kDormantEmptyFrames = 3;
inline bool cameraInUse(int emptyFrameCount)
{
    return emptyFrameCount < kDormantEmptyFrames;
}
