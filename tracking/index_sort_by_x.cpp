#include "tracking/index_sort_by_x.h"

#include <utility>

namespace {

// Ranges longer than this are partitioned; shorter ones are left to the insertion sort.
constexpr int kInsertionRange = 15;

template <typename P>
void quicksortRanges(int* a, int low, int high, const P* points)
{
    // [low, high] inclusive; recursion on the smaller side keeps the depth logarithmic.
    while (high - low + 1 > kInsertionRange) {
        const int middle = low + (high - low) / 2;
        auto x = [&](int position) { return points[a[position]].x; };
        // Median of first, middle and last to the middle, then used as the pivot.
        if (x(middle) < x(low)) std::swap(a[middle], a[low]);
        if (x(high) < x(low)) std::swap(a[high], a[low]);
        if (x(high) < x(middle)) std::swap(a[high], a[middle]);
        const float pivot = x(middle);
        int i = low;
        int j = high;
        while (i <= j) {
            while (x(i) < pivot) ++i;
            while (pivot < x(j)) --j;
            if (i <= j) {
                std::swap(a[i], a[j]);
                ++i;
                --j;
            }
        }
        if (j - low < high - i) {
            quicksortRanges(a, low, j, points);
            low = i;
        } else {
            quicksortRanges(a, i, high, points);
            high = j;
        }
    }
}

template <typename P>
void sortByX(int* a, int count, const P* points)
{
    if (count < 2) return;
    quicksortRanges(a, 0, count - 1, points);
    // The smallest of the first range is the smallest of all: a sentinel for the last pass.
    const int head = count < kInsertionRange ? count : kInsertionRange;
    int smallest = 0;
    for (int i = 1; i < head; ++i)
        if (points[a[i]].x < points[a[smallest]].x) smallest = i;
    std::swap(a[0], a[smallest]);
    for (int i = 2; i < count; ++i) {
        const int index = a[i];
        const float x = points[index].x;
        int j = i;
        while (x < points[a[j - 1]].x) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = index;
    }
}

// The first position whose x is not below value (strict: not below or equal).
template <typename P, bool kStrict>
int boundByX(const int* indices, int count, const P* points, float value)
{
    int low = 0;
    int high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const float x = points[indices[middle]].x;
        const bool before = kStrict ? !(value < x) : x < value;
        if (before) low = middle + 1;
        else high = middle;
    }
    return low;
}

}  // namespace

void sortIndicesByX(int* indices, int count, const VtPoint* points)
{
    sortByX(indices, count, points);
}

int lowerBoundByX(const int* indices, int count, const VtPoint* points, float value)
{
    return boundByX<VtPoint, false>(indices, count, points, value);
}

int upperBoundByX(const int* indices, int count, const VtPoint* points, float value)
{
    return boundByX<VtPoint, true>(indices, count, points, value);
}

void sortIndicesByX(int* indices, int count, const VtPoint2D* points)
{
    sortByX(indices, count, points);
}

int lowerBoundByX(const int* indices, int count, const VtPoint2D* points, float value)
{
    return boundByX<VtPoint2D, false>(indices, count, points, value);
}

int upperBoundByX(const int* indices, int count, const VtPoint2D* points, float value)
{
    return boundByX<VtPoint2D, true>(indices, count, points, value);
}
