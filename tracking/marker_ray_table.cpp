#include "tracking/marker_ray_table.h"

#include <algorithm>

namespace {

constexpr int kBlockCameras = kRayTableBlockCameras;
constexpr long long kPooledCells = 8000;

// Enters camera c's globs with ids in 0 .. markerCount - 1 into their cells and counts them.
void enterCameraGlobs(const GlobList_t& list, int c, const Glob_t** rayTable, int* rayCounts,
                      int markerCount, int cameraCount)
{
    const int count = list.count;
    for (int g = 0; g < count; ++g) {
        const int id = list.globs[g].markerId;
        if (id < 0 || id >= markerCount) continue;
        rayTable[id * cameraCount + c] = &list.globs[g];
        ++rayCounts[id];
    }
}

// Cameras c0 .. c1 - 1: their cells of every row cleared and filled, their rays counted into
// rayCounts.
void buildCameraBlock(const GlobLists& globs, const Glob_t** rayTable, int* rayCounts,
                      int markerCount, int cameraCount, int c0, int c1)
{
    const Glob_t** row = rayTable + c0;
    if (c1 - c0 == kBlockCameras) {
        // A whole block: a fixed-size clear per row, not a library call.
        for (int m = 0; m < markerCount; ++m, row += cameraCount)
            for (int k = 0; k < kBlockCameras; ++k) row[k] = nullptr;
    } else {
        for (int m = 0; m < markerCount; ++m, row += cameraCount)
            for (int k = 0; k < c1 - c0; ++k) row[k] = nullptr;
    }
    std::fill(rayCounts, rayCounts + markerCount, 0);
    for (int c = c0; c < c1; ++c)
        enterCameraGlobs(globs[c], c, rayTable, rayCounts, markerCount, cameraCount);
}

}  // namespace

void buildMarkerRayTable(const GlobLists& globs, const Glob_t** rayTable, int* rayCounts,
                         int markerCount, int cameraCount)
{
    for (int i = 0; i < markerCount * cameraCount; ++i) rayTable[i] = nullptr;
    for (int m = 0; m < markerCount; ++m) rayCounts[m] = 0;
    for (int c = 0; c < cameraCount; ++c)
        enterCameraGlobs(globs[c], c, rayTable, rayCounts, markerCount, cameraCount);
}

void buildMarkerRayTable(const GlobLists& globs, const Glob_t** rayTable, int* rayCounts,
                         int markerCount, int cameraCount, WorkerPool* pool,
                         VtDArray<int>& blockRayCounts)
{
    const int blocks = (cameraCount + kBlockCameras - 1) / kBlockCameras;
    const long long cells = static_cast<long long>(markerCount) * cameraCount;
    WorkerPool* used = poolForWork(pool, cells, kPooledCells);
    if (used == nullptr || blocks < 2 || markerCount <= 0) {
        buildMarkerRayTable(globs, rayTable, rayCounts, markerCount, cameraCount);
        return;
    }
    if (blockRayCounts.count() < blocks * markerCount) blockRayCounts.resize(blocks * markerCount);
    int* counts = blockRayCounts.data();
    // Each block writes only its own cells and counts; the counts are summed block by block.
    runHomeWorkItems(used, blocks, [&](int, int b) {
        const int c0 = b * kBlockCameras;
        buildCameraBlock(globs, rayTable, counts + b * markerCount, markerCount, cameraCount,
                         c0, std::min(cameraCount, c0 + kBlockCameras));
    });
    std::copy(counts, counts + markerCount, rayCounts);
    for (int b = 1; b < blocks; ++b) {
        const int* block = counts + b * markerCount;
        for (int m = 0; m < markerCount; ++m) rayCounts[m] += block[m];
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
