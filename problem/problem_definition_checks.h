#pragma once

#include "problem/problem_definition.h"

// Renumbering and id checks of a problem definition beside the VhPDD members.

// Gives the system variables ids 1..n in array order and updates every reference to them;
// returns the old-to-new table (entry id - 1; 0 for ids no variable had, so a reference to
// an unknown id, or to an id below 1, becomes 0).
VtDArray<int> renumberSysVarIds(VhPDD& record);

// The array is empty or its first element's id is 1.
template <typename M>
bool idsStartAtOne(const VtDArray<M*>& items)
{
    return items.isEmpty() || items[0]->id == 1;
}

// The ids run on by 1 from the first element's id.
template <typename M>
bool idsConsecutive(const VtDArray<M*>& items)
{
    for (int i = 1; i < items.count(); ++i)
        if (items[i]->id != items[0]->id + i) return false;
    return true;
}

// Adds offset to both ids of every pair.
void offsetArtificialIds(VtDArray<VhPDDArtificialMarker*>& markers, int offset);
