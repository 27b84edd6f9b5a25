#pragma once

#include "capture/glob.h"
#include "tracking/identification_state.h"
#include "tracking/marker_result_table.h"
#include "tracking/worker_pool.h"

// The end of a frame for identification (Finish stage): the prediction lists and ray counts
// roll over so that the next frame's Generate stage starts from this frame's observations.
// Main thread (cameras may go to a pool); allocation-free.

// For every camera in use (empty-frame counter at most 2): the older list becomes a copy of
// the recent one, or, when clearOlder is set (first frame, re-initialisation countdown), has
// every entry made absent; then the recent list gets count markerCount, every marker id -1
// and ray error -1, and every glob with a marker id in 0 .. markerCount - 1 writes
// {x, y, id, ray error, weight 0} into entry id. With a pool (null: the caller does all) and
// enough cameras and markers, cameras go to its threads; the lists are the same.
// unassignedGlobs, when given, gets for every camera in use its count of globs without a
// marker (the entries of the other cameras stay).
void rollOverPredictions(const GlobLists& globs, const int* emptyFrameCounters,
                         PrevGlobLists& recent, PrevGlobLists& older, int markerCount,
                         bool clearOlder, WorkerPool* pool = nullptr,
                         int* unassignedGlobs = nullptr);

// earlier = last, then last = the table's ray counts, for markers 0 .. markerCount - 1.
void rollOverRayCounts(int* earlierRayCounts, int* lastRayCounts, const MarkerResultTable& table,
                       int markerCount);
