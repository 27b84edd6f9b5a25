#pragma once

#include "calibration/tracker_calibration.h"
#include "math/point.h"
#include "tracking/identification_state.h"
#include "toolkit/array.h"

// Carrying the run's per-marker state over to a new marker numbering after the problem
// parameters were re-read: every table follows the marker map (slot k takes what slot
// map[k] held; -1 marks a new marker), so a marker of an unchanged problem keeps its
// prediction, motion and validity state under its new index.

// The run loop's per-marker tables, each with kMaxMarkers slots; count is their marker count.
struct MarkerStateTables
{
    static constexpr int kFlagTables = 5;
    static constexpr int kPointTables = 5;

    bool* flags[kFlagTables] = {};        // new markers: false
    int* ints = nullptr;                  // new markers: 0
    Point* points[kPointTables] = {};     // new markers: (0, 0, 0)
    Point* predictionPositions = nullptr; // new markers: their new reference position
    int* disabled = nullptr;              // new markers: 0 (enabled)
    int count = 0;
};

// Rearranges every table by markerMap (its length M is the new marker total) and sets count
// to M. A new marker's prediction position is its new reference point ((0, 0, 0) beyond the
// reference set). For every camera in use (empty-frame counter at most 2) the recent list is
// rearranged and each new marker's entry projected afresh from the prediction positions; the
// older list is rearranged with each new marker's entry absent; both get count M and every
// present entry its own index as marker id. Cameras not in use keep their lists.
void remapMarkerState(const VtDArray<int>& markerMap, MarkerStateTables& tables, const int* emptyFrameCounters,
                      PrevGlobLists& recent, PrevGlobLists& older, const VtDArray<VtPoint>& newReference,
                      const Dlt_t& calibration);
