#include "tracking/marker_ray_table.h"

void buildMarkerRayTable(const GlobLists& globs, const Glob_t** rayTable, int* rayCounts,
                         int markerCount, int cameraCount)
{
    for (int i = 0; i < markerCount * cameraCount; ++i) rayTable[i] = nullptr;
    for (int m = 0; m < markerCount; ++m) rayCounts[m] = 0;
    for (int c = 0; c < cameraCount; ++c) {
        const GlobList_t& list = globs[c];
        for (int g = 0; g < list.count; ++g) {
            const int id = list.globs[g].markerId;
            if (id < 0 || id >= markerCount) continue;
            rayTable[id * cameraCount + c] = &list.globs[g];
            ++rayCounts[id];
        }
    }
}

int findMarkerGlobs(const Glob_t** result, const GlobLists& globs, int markerId,
                    int excludedCamera, int cameraCount)
{
    int found = 0;
    for (int c = 0; c < cameraCount; ++c) {
        result[c] = nullptr;
        if (c == excludedCamera) continue;
        const GlobList_t& list = globs[c];
        for (int g = 0; g < list.count; ++g) {
            if (list.globs[g].markerId != markerId) continue;
            result[c] = &list.globs[g];
            ++found;
            break;
        }
    }
    return found;
}
