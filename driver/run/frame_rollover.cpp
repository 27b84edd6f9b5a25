#include "driver/run/frame_rollover.h"

#include <algorithm>

namespace {

// Camera c's roll-over of rollOverPredictions. The copy into the older list and the clearing
// of the recent one go in one sweep, so that each entry is read once. Returns the camera's
// count of globs without a marker.
int rollOverCamera(const GlobList_t& list, PrevGlobList_s& now, PrevGlobList_s& before,
                   int markerCount, bool clearOlder)
{
    int cleared = 0;  // leading entries of the recent list already cleared
    if (clearOlder) {
        for (int m = 0; m < markerCount; ++m) before.entries[m].markerId = -1;
    } else {
        const int copied = now.count;
        const int both = std::min(copied, markerCount);
        for (int m = 0; m < both; ++m) {
            before.entries[m] = now.entries[m];
            now.entries[m].markerId = -1;
            now.entries[m].rayError = -1.0f;
        }
        for (int m = both; m < copied; ++m) before.entries[m] = now.entries[m];
        before.count = copied;
        cleared = std::max(0, both);
    }
    now.count = markerCount;
    for (int m = cleared; m < markerCount; ++m) {
        now.entries[m].markerId = -1;
        now.entries[m].rayError = -1.0f;
    }
    int unassigned = 0;
    for (int g = 0; g < list.count; ++g) {
        const Glob_t& glob = list.globs[g];
        unassigned += glob.markerId < 0 ? 1 : 0;
        if (glob.markerId < 0 || glob.markerId >= markerCount) continue;
        PrevGlobEntry& e = now.entries[glob.markerId];
        e.x = glob.x;
        e.y = glob.y;
        e.markerId = glob.markerId;
        e.rayError = glob.rayError;
        e.weight = 0.0f;
    }
    return unassigned;
}

}  // namespace

void rollOverPredictions(const GlobLists& globs, const int* emptyFrameCounters,
                         PrevGlobLists& recent, PrevGlobLists& older, int markerCount,
                         bool clearOlder, WorkerPool* pool, int* unassignedGlobs)
{
    // Each camera writes only its own two lists.
    const long long entries = static_cast<long long>(recent.count()) * markerCount;
    constexpr long long kPooledEntries = 8000;
    runHomeWorkItems(poolForWork(pool, entries, kPooledEntries), recent.count(), [&](int, int c) {
        if (!cameraInUse(emptyFrameCounters[c])) return;
        const int unassigned = rollOverCamera(globs[c], recent[c], older[c], markerCount,
                                              clearOlder);
        if (unassignedGlobs != nullptr) unassignedGlobs[c] = unassigned;
    });
}

void rollOverRayCounts(int* earlierRayCounts, int* lastRayCounts, const MarkerResultTable& table,
                       int markerCount)
{
    for (int m = 0; m < markerCount; ++m) {
        earlierRayCounts[m] = lastRayCounts[m];
        lastRayCounts[m] = table.rayCounts[m];
    }
}
