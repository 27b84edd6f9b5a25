#pragma once

#include "toolkit/array.h"

// The run markers each problem owns.

struct Problem;

// A problem's markers: run indices first .. end - 1 (0-based).
struct MarkerRange
{
    int first = 0;  // the problem's markerIdOffset
    int end = 0;  // first + markerCount, exclusive
};

// One range per problem, in problem order.
VtDArray<MarkerRange> problemMarkerRanges(const VtDArray<Problem>& problems);

// The marker problem map: per run marker (markerTotal entries) the index of the problem
// whose range holds it, -1 for none; a later problem wins where ranges overlap. Range parts
// outside 0 .. markerTotal - 1 are ignored.
VtDArray<int> markerProblemIndex(const VtDArray<Problem>& problems, int markerTotal);
