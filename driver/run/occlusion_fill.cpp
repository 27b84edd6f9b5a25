/*
 * Turns the occlusion map's 1-based, frame-ranged entries into per-camera lists of 0-based
 * markers, rebuilt from empty for one frame id.
 */
#include "driver/run/occlusion_fill.h"

int occlusionFrameId(int startId, int startOffset, int frameIndex, int frameSkip, bool reverse)
{
    // With startOffset 10, frameIndex 3 and frameSkip 2 the offset is 16, so startId 100 gives
    // 116, or 84 reversed.
    const int offset = startOffset + frameIndex * frameSkip;
    return reverse ? startId - offset : startId + offset;
}

void fillOcclusionLists(Occlusions& lists, const OcclusionMapEntry* entries, int count, int frameId)
{
    for (OcclusionList_t& list : lists)
        list.count = 0;
    for (int e = 0; e < count; ++e) {
        const OcclusionMapEntry& entry = entries[e];
        if (entry.marker < 1 || entry.camera < 1 || entry.camera > lists.count())
            continue;
        if (frameId < entry.firstFrame || frameId > entry.lastFrame)
            continue;
        OcclusionList_t& list = lists[entry.camera - 1];
        if (list.count >= OcclusionList_t::kCapacity)
            continue;
        // Entries with overlapping frame ranges can name one marker twice, hence the search before
        // the append.
        const int marker = entry.marker - 1;
        bool listed = false;
        for (int i = 0; i < list.count && !listed; ++i)
            listed = list.markers[i] == marker;
        if (!listed)
            list.markers[list.count++] = marker;
    }
}
