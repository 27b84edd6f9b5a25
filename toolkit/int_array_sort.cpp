#include "toolkit/int_array_sort.h"

#include <utility>

int VtCompareInts(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

void VtSortIntArray(VtArray<int>& array, int (*compare)(int, int), bool descending, int first, int last)
{
    if (last < 0 || first >= last) return;
    int* a = array.data();
    // The middle element goes to the front as pivot; everything that sorts before it is
    // gathered behind it, and the pivot then moves to the end of that part.
    std::swap(a[first], a[first + (last - first) / 2]);
    int end = first;
    for (int i = first + 1; i <= last; ++i) {
        const int order = compare(a[i], a[first]);
        if (descending ? order > 0 : order < 0) std::swap(a[++end], a[i]);
    }
    std::swap(a[first], a[end]);
    VtSortIntArray(array, compare, descending, first, end - 1);
    VtSortIntArray(array, compare, descending, end + 1, last);
}

void VtSortIntArray(VtArray<int>& array) { VtSortIntArray(array, VtCompareInts, false, 0, array.count() - 1); }

void VtUniqueIntArray(VtArray<int>& array)
{
    if (array.count() < 2) return;
    int kept = 1;
    for (int i = 1; i < array.count(); ++i) {
        if (array[i] != array[kept - 1]) array[kept++] = array[i];
    }
    array.resize(kept);
}
