#pragma once

#include "math/point.h"

// Per-marker results of the frame's 3-D reconstruction, as a struct of arrays indexed by
// marker id (0-based).
struct MarkerResultTable
{
    static constexpr int kSlots = 1700;

    Point points[kSlots];         // the marker's 3-D point, (0, 0, 0) when it has none
    int rayCounts[kSlots];        // cameras that see it; its point is valid only above 1
    float errors[kSlots];         // largest squared distance of its rays from its point
    float rayRecords[kSlots][6];  // origin, unit direction of a one-camera marker's ray, else 0
};

// The run's table, zero at start-up; written by identification and the Calc Marker stage,
// read by the Drift stage. Main thread only.
extern MarkerResultTable markerResultTable;
