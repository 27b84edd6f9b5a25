#pragma once

#include "capture/glob.h"
#include "tracking/identification_state.h"
#include "tracking/marker_result_table.h"

// The end of a frame for identification (Finish stage): the prediction lists and ray counts
// roll over so that the next frame's Generate stage starts from this frame's observations.
// Main thread; allocation-free.

// For every camera in use (empty-frame counter at most 2): the older list becomes a copy of
// the recent one, or, when clearOlder is set (first frame, re-initialisation countdown), has
// every entry made absent; then the recent list gets count markerCount, every marker id -1
// and ray error -1, and every glob with a marker id in 0 .. markerCount - 1 writes
// {x, y, id, ray error, weight 0} into entry id.
void rollOverPredictions(const GlobLists& globs, const int* emptyFrameCounters,
                         PrevGlobLists& recent, PrevGlobLists& older, int markerCount,
                         bool clearOlder);

// earlier = last, then last = the table's ray counts, for markers 0 .. markerCount - 1.
void rollOverRayCounts(int* earlierRayCounts, int* lastRayCounts, const MarkerResultTable& table,
                       int markerCount);
