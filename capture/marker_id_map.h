#pragma once

#include "toolkit/array.h"

// The run's marker id map, built by the driver from the marker ids of the project's
// problems: internal marker index (0-based) to marker id (1-based) and back.
struct MarkerIdMap
{
    VtDArray<int> ids;     // internal marker index -> marker id (0 or below: none)
    VtDArray<int> indices; // marker id - 1 -> internal marker index, -1 = none

    // The internal index of a marker id (1-based); -1 when the id has none or lies
    // outside the indices array.
    int indexOfId(int markerId) const
    {
        if (markerId < 1 || markerId > indices.count())
            return -1;
        return indices[markerId - 1];
    }
};
