#include "tracking/marker_ray_table.h"

#include "tracking/identification_state.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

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

// The markers whose rows one pass of streamCameraBlock fills.
constexpr int kMapMarkers = kMaxMarkers;

// buildCameraBlock for a whole block of cameras c0 .. c0 + kBlockCameras - 1 whose cells of a
// row are one cache line: the block's globs go first into a map of glob indices, marker by
// marker, small enough to stay in the core's cache, and each row's line is then written once
// from it with streaming stores, which do not fetch the line only to overwrite all of it. A
// later glob of a camera with the same id replaces the map's entry as it would the cell.
void streamCameraBlock(const GlobLists& globs, const Glob_t** rayTable, int* rayCounts,
                       int markerCount, int cameraCount, int c0)
{
    const Glob_t* lists[kBlockCameras];
    for (int k = 0; k < kBlockCameras; ++k) lists[k] = globs[c0 + k].globs;
    std::fill(rayCounts, rayCounts + markerCount, 0);
    short map[kMapMarkers * kBlockCameras];
    for (int m0 = 0; m0 < markerCount; m0 += kMapMarkers) {
        const int m1 = std::min(markerCount, m0 + kMapMarkers);
        const unsigned span = static_cast<unsigned>(m1 - m0);
        std::fill(map, map + span * kBlockCameras, static_cast<short>(-1));
        for (int k = 0; k < kBlockCameras; ++k) {
            const GlobList_t& list = globs[c0 + k];
            const int count = list.count;
            for (int g = 0; g < count; ++g) {
                const int id = list.globs[g].markerId;
                if (static_cast<unsigned>(id - m0) >= span) continue;
                map[(id - m0) * kBlockCameras + k] = static_cast<short>(g);
                ++rayCounts[id];
            }
        }
        const Glob_t** row = rayTable + static_cast<long long>(m0) * cameraCount + c0;
        const short* entries = map;
        for (int m = m0; m < m1; ++m, row += cameraCount, entries += kBlockCameras) {
            alignas(16) const Glob_t* cells[kBlockCameras];
            for (int k = 0; k < kBlockCameras; ++k)
                cells[k] = entries[k] >= 0 ? lists[k] + entries[k] : nullptr;
            __m128i* line = reinterpret_cast<__m128i*>(row);
            const __m128i* from = reinterpret_cast<const __m128i*>(cells);
            for (int q = 0; q < 4; ++q) _mm_stream_si128(line + q, _mm_load_si128(from + q));
        }
    }
    // Streaming stores are ordered only by a fence: the cells must be seen by the table's
    // readers once the item is done.
    _mm_sfence();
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
    // The rows' lines are streamed when the pool has threads: their last copies are then
    // mostly in other cores' caches, from the readers of the frame before, and fetching them
    // only to clear them is most of a block's time. On the caller alone they are in its own
    // cache, where clearing them is cheaper.
    const bool stream = used->threadCount() > 0 && cameraCount % kBlockCameras == 0 &&
                        (reinterpret_cast<std::uintptr_t>(rayTable) & 63) == 0;
    // Each block writes only its own cells and counts; the counts are summed block by block.
    runHomeWorkItems(used, blocks, [&](int, int b) {
        const int c0 = b * kBlockCameras;
        int* blockCounts = counts + b * markerCount;
        if (stream)
            streamCameraBlock(globs, rayTable, blockCounts, markerCount, cameraCount, c0);
        else
            buildCameraBlock(globs, rayTable, blockCounts, markerCount, cameraCount, c0,
                             std::min(cameraCount, c0 + kBlockCameras));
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
