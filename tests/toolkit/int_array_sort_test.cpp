/*
 * Checks sorting an int array in place over an index range, in either direction, and dropping
 * adjacent repeats. The two helpers convert between std::vector and the array classes so that
 * whole sequences can be compared.
 */
#include "toolkit/int_array_sort.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

VtDArray<int> arrayOf(const std::vector<int>& values)
{
    VtDArray<int> out;
    for (int v : values) out.append(v);
    return out;
}

std::vector<int> vectorOf(const VtArray<int>& array) { return std::vector<int>(array.begin(), array.end()); }

TEST(IntArraySort, SortsRangesInEitherDirection)
{
    struct Case
    {
        const char* name;
        std::vector<int> input;
        bool descending;
        int first;
        int last;
        std::vector<int> expected;
    };
    // Both bounds are inclusive: 1 to 3 in {9, 8, 7, 6, 5} reorders 8, 7, 6 and leaves 9 and 5
    // alone. A last of -1 changes nothing.
    const Case cases[] = {
        {"whole, ascending", {5, 3, 9, 3, -1, 0, 7}, false, 0, 6, {-1, 0, 3, 3, 5, 7, 9}},
        {"whole, descending", {5, 3, 9, 3, -1, 0, 7}, true, 0, 6, {9, 7, 5, 3, 3, 0, -1}},
        {"inner range only", {9, 8, 7, 6, 5}, false, 1, 3, {9, 6, 7, 8, 5}},
        {"negative last", {3, 1, 2}, false, 0, -1, {3, 1, 2}},
        {"already sorted", {1, 2, 3, 4}, false, 0, 3, {1, 2, 3, 4}},
        {"all equal", {4, 4, 4}, false, 0, 2, {4, 4, 4}},
    };
    for (const Case& c : cases) {
        VtDArray<int> array = arrayOf(c.input);
        VtSortIntArray(array, VtCompareInts, c.descending, c.first, c.last);
        EXPECT_EQ(vectorOf(array), c.expected) << c.name;
    }
    VtDArray<int> empty;
    VtSortIntArray(empty);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(IntArraySort, UniqueDropsRepeatsOfThePredecessor)
{
    // Only neighbours are compared, so the 1 after the 3s survives, and the array shrinks from 9
    // elements to 5.
    VtDArray<int> array = arrayOf({1, 1, 2, 3, 3, 3, 1, 4, 4});
    VtUniqueIntArray(array);
    EXPECT_EQ(vectorOf(array), (std::vector<int>{1, 2, 3, 1, 4}));
    EXPECT_EQ(array.count(), 5);
}

} // namespace
