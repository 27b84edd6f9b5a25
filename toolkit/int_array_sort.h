#pragma once

#include "toolkit/array.h"

// Sorting and de-duplicating int arrays in place.

// -1, 0 or 1 as a is less than, equal to or greater than b.
int VtCompareInts(int a, int b);

// Quicksort of positions first..last (inclusive) by compare; descending reverses the order.
// Nothing when last is negative or the range holds fewer than two elements.
void VtSortIntArray(VtArray<int>& array, int (*compare)(int, int), bool descending, int first, int last);
// The whole array, ascending by VtCompareInts.
void VtSortIntArray(VtArray<int>& array);

// Removes every element equal to its predecessor; the array shrinks to the kept count.
void VtUniqueIntArray(VtArray<int>& array);
