/*
 * Carries the per-marker tables and the two glob lists of each camera over to a new marker
 * numbering, in place. The prediction positions must be finished before the camera loop, because
 * new markers are projected into the recent lists from them, under their new numbers. The older
 * lists get no projection, so a new marker stays absent there.
 */
#include "tracking/marker_state_remap.h"

#include "params/problem_reload.h"
#include "tracking/predictions.h"

static_assert(kMaxMarkers == kMaxRunMarkers, "per-marker tables and the reload share one capacity");

namespace {

constexpr PrevGlobEntry kAbsentEntry = {0.0f, 0.0f, -1, -1.0f, 0.0f, -1.0f};

// Rearranges one camera's list; returns nothing, the list's count becomes the map's length.
void remapList(const VtDArray<int>& markerMap, PrevGlobList_s& list)
{
    remapMarkerTable(markerMap, list.entries, list.count, kAbsentEntry);
}

// Present entries carry their own index as marker id.
void renumberEntries(PrevGlobList_s& list)
{
    for (int k = 0; k < list.count; ++k) {
        if (list.entries[k].markerId >= 0) list.entries[k].markerId = k;
    }
}

}  // namespace

void remapMarkerState(const VtDArray<int>& markerMap, MarkerStateTables& tables, const int* emptyFrameCounters,
                      PrevGlobLists& recent, PrevGlobLists& older, const VtDArray<VtPoint>& newReference,
                      const Dlt_t& calibration)
{
    const int M = markerMap.count();
    for (bool* flags : tables.flags) {
        // A fresh copy for each table: the call sets the count it is given to the map's length,
        // while the next table still has to be read by the old count.
        int count = tables.count;
        if (flags != nullptr) remapMarkerTable(markerMap, flags, count, false);
    }
    for (int* table : {tables.ints, tables.disabled}) {
        int count = tables.count;
        if (table != nullptr) remapMarkerTable(markerMap, table, count, 0);
    }
    for (Point* points : tables.points) {
        int count = tables.count;
        if (points != nullptr) remapMarkerTable(markerMap, points, count, Point{0.0f, 0.0f, 0.0f});
    }
    Point* positions = tables.predictionPositions;
    if (positions != nullptr) {
        int count = tables.count;
        remapMarkerTable(markerMap, positions, count, Point{0.0f, 0.0f, 0.0f});
        for (int k = 0; k < M && k < newReference.count(); ++k) {
            // With map {1, -1}, position 0 takes old position 1 and position 1 takes
            // newReference[1].
            if (markerMap[k] == -1) positions[k] = toPoint(newReference[k]);
        }
    }
    tables.count = M;

    const int cameras = recent.count() < older.count() ? recent.count() : older.count();
    for (int c = 0; c < cameras; ++c) {
        if (!cameraInUse(emptyFrameCounters[c])) continue;
        remapList(markerMap, recent[c]);
        // Without positions there is nothing to project from, so new markers keep the absent
        // entry.
        if (positions != nullptr) {
            for (int k = 0; k < M; ++k) {
                if (markerMap[k] == -1) predictMarkerInCamera(recent, c, k, positions, calibration);
            }
        }
        // An entry moved from slot 5 to slot 3 still carries id 5 until this step.
        renumberEntries(recent[c]);
        remapList(markerMap, older[c]);
        renumberEntries(older[c]);
    }
}
