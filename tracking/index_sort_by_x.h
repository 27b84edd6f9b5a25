#pragma once

#include "math/point.h"

// Index sort of points by their x (first coordinate) and range searches on the sorted
// indices, for looking up points near a value without moving them. indices holds count
// entries, each a valid index into points. Allocation-free; the sort is not stable.

// Sorts indices so that the points' x ascend: median-of-three quicksort down to ranges of
// 15, then the smallest of the first min(count, 15) entries goes to the front as a sentinel
// and an insertion sort finishes.
void sortIndicesByX(int* indices, int count, const VtPoint* points);
// The first position of the sorted indices whose point has x >= value (count when none).
int lowerBoundByX(const int* indices, int count, const VtPoint* points, float value);
// The first position whose point has x > value (count when none).
int upperBoundByX(const int* indices, int count, const VtPoint* points, float value);

// The same for 2-D points keyed by x.
void sortIndicesByX(int* indices, int count, const VtPoint2D* points);
int lowerBoundByX(const int* indices, int count, const VtPoint2D* points, float value);
int upperBoundByX(const int* indices, int count, const VtPoint2D* points, float value);
