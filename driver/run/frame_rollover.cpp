#include "driver/run/frame_rollover.h"

#include <cstring>

void rollOverPredictions(const GlobLists& globs, const int* emptyFrameCounters,
                         PrevGlobLists& recent, PrevGlobLists& older, int markerCount,
                         bool clearOlder)
{
    for (int c = 0; c < recent.count(); ++c) {
        if (!cameraInUse(emptyFrameCounters[c])) continue;
        PrevGlobList_s& now = recent[c];
        PrevGlobList_s& before = older[c];
        if (clearOlder) {
            for (int m = 0; m < markerCount; ++m) before.entries[m].markerId = -1;
        } else {
            std::memcpy(before.entries, now.entries,
                        static_cast<std::size_t>(now.count) * sizeof(PrevGlobEntry));
            before.count = now.count;
        }
        now.count = markerCount;
        for (int m = 0; m < markerCount; ++m) {
            now.entries[m].markerId = -1;
            now.entries[m].rayError = -1.0f;
        }
        const GlobList_t& list = globs[c];
        for (int g = 0; g < list.count; ++g) {
            const Glob_t& glob = list.globs[g];
            if (glob.markerId < 0 || glob.markerId >= markerCount) continue;
            PrevGlobEntry& e = now.entries[glob.markerId];
            e.x = glob.x;
            e.y = glob.y;
            e.markerId = glob.markerId;
            e.rayError = glob.rayError;
            e.weight = 0.0f;
        }
    }
}

void rollOverRayCounts(int* earlierRayCounts, int* lastRayCounts, const MarkerResultTable& table,
                       int markerCount)
{
    for (int m = 0; m < markerCount; ++m) {
        earlierRayCounts[m] = lastRayCounts[m];
        lastRayCounts[m] = table.rayCounts[m];
    }
}
