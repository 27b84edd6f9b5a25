#pragma once

#include "capture/marker_id_map.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

// The occlusion map: lines of marker id, camera number and an inclusive range of frame ids
// during which that camera cannot see the marker. The run loop turns it into per-camera
// occlusion lists every frame.

// One line of the map, as kept after reading.
struct OcclusionMapEntry
{
    int marker = 0;     // internal marker index + 1; 0 when the marker id has no internal marker
    int camera = 0;     // camera number, 1-based
    int firstFrame = 0; // first frame id of the range (inclusive)
    int lastFrame = 0;  // last frame id of the range (inclusive)
};

// Reads the map at path. Each non-empty line that does not begin with '#' holds four integers;
// the first line that does not begin with an integer ends the map. On success sets count and
// entries (a new[] array in file order that the caller owns and releases with delete[]; null
// when empty) and returns true. On failure sets error and returns false, count and entries
// untouched: "Cannot open occlusion map '<path>'", "Error reading occlusion map line <n>", and
// that line with "\nInvalid marker id (<id>)" or "\nInvalid camera id (<camera>)" (lines are
// counted from 1, blank and '#' lines included).
bool readOcclusionMap(const char* path, int& count, OcclusionMapEntry*& entries, int cameraCount,
                      int markerCount, const MarkerIdMap& markerIds, VtStr& error);

// One camera's occluded markers in the current frame.
struct OcclusionList_t
{
    static constexpr int kCapacity = 1700;

    int count = 0;
    int markers[kCapacity]; // internal marker indices, 0-based
};

// One occlusion list per camera, in camera-index order; owned by the run loop.
class Occlusions : public VtDArray<OcclusionList_t>
{
public:
    using VtDArray<OcclusionList_t>::VtDArray;
};
