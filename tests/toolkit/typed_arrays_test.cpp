/*
 * Pins down construction, arithmetic, comparison and sizing of the int and float arrays. The tests
 * build operands with ints and floats and copy results into a std::vector through values, which
 * gtest can compare and print. Operations between two arrays, equality included, go by the count
 * of the left operand, shown here with right operands that are longer.
 */
#include "toolkit/typed_arrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<int> values(const VtArray<int>& a) { return std::vector<int>(a.begin(), a.end()); }
std::vector<float> values(const VtArray<float>& a) {
    return std::vector<float>(a.begin(), a.end());
}

VtIntArray ints(std::initializer_list<int> list) {
    VtIntArray a;
    for (int v : list) a.append(v);
    return a;
}

VtFloatArray floats(std::initializer_list<float> list) {
    VtFloatArray a;
    for (float v : list) a.append(v);
    return a;
}

}  // namespace

TEST(TypedArraysTest, RampConstructors) {
    EXPECT_EQ(values(VtIntArray(4, 10, -3)), (std::vector<int>{10, 7, 4, 1}));
    EXPECT_EQ(values(VtFloatArray(3, 1.0f, 0.5f)), (std::vector<float>{1.0f, 1.5f, 2.0f}));
    // A count of zero or below gives an array without a block, for both element types.
    for (int n : {0, -2}) {
        EXPECT_EQ(VtIntArray(n, 1, 1).data(), nullptr);
        EXPECT_EQ(VtFloatArray(n, 1.0f, 1.0f).data(), nullptr);
    }

    // The float step is accumulated: element i is start + (step + step + ...), which
    // differs from start + i * step once rounding sets in.
    const VtFloatArray ramp(11, 0.0f, 0.1f);
    // Repeats the constructor's ten additions one by one, because each rounds to float and the
    // total differs from the single product 10 * 0.1f.
    float sum = 0.0f;
    for (int i = 1; i < 11; ++i) sum += 0.1f;
    EXPECT_EQ(ramp[10], sum);
    EXPECT_NE(ramp[10], 10 * 0.1f);
}

TEST(TypedArraysTest, ScalarOperationsApplyToEveryElement) {
    VtIntArray a = ints({7, -7});
    EXPECT_EQ(values(a / 2), (std::vector<int>{3, -3}));  // truncation toward zero
    EXPECT_EQ(values(a + 1), (std::vector<int>{8, -6}));
    EXPECT_EQ(values(a - 1), (std::vector<int>{6, -8}));
    EXPECT_EQ(values(a * 3), (std::vector<int>{21, -21}));
    EXPECT_EQ(values(a), (std::vector<int>{7, -7})) << "binary operators copy";

    (a += 3) *= 2;
    // The compound operators return the array itself, so the chain changes a twice: 7 goes to 10
    // and 20, -7 to -4 and -8.
    EXPECT_EQ(values(a), (std::vector<int>{20, -8}));
    a -= 4;
    a /= 4;
    // From 20 and -8, subtracting 4 gives 16 and -12, and dividing by 4 gives 4 and -3.
    EXPECT_EQ(values(a), (std::vector<int>{4, -3}));

    VtFloatArray f = floats({1.0f, -2.0f});
    EXPECT_EQ(values(f / 4.0f), (std::vector<float>{0.25f, -0.5f}));
    EXPECT_EQ(values(f * 2.0f), (std::vector<float>{2.0f, -4.0f}));
    EXPECT_EQ(values(f + 0.5f), (std::vector<float>{1.5f, -1.5f}));
    EXPECT_EQ(values(f - 1.0f), (std::vector<float>{0.0f, -3.0f}));
}

TEST(TypedArraysTest, ArrayOperationsRunOverTheLeftCount) {
    const VtIntArray a = ints({10, 20});
    const VtIntArray b = ints({2, 4, 99});
    // The 99 has no partner on the left and is ignored; the result has two elements, 10 + 2 and 20
    // + 4.
    EXPECT_EQ(values(a + b), (std::vector<int>{12, 24}));
    EXPECT_EQ(values(a - b), (std::vector<int>{8, 16}));
    EXPECT_EQ(values(a * b), (std::vector<int>{20, 80}));
    EXPECT_EQ(values(a / b), (std::vector<int>{5, 5}));

    VtFloatArray f = floats({1.0f, 3.0f});
    // The extra 7.0f is ignored in the same way by the compound form, which leaves 1 * 2 and 3 *
    // 0.5.
    f *= floats({2.0f, 0.5f, 7.0f});
    EXPECT_EQ(values(f), (std::vector<float>{2.0f, 1.5f}));
    f /= floats({4.0f, 3.0f});
    EXPECT_EQ(values(f), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(values(f + floats({1.0f, 2.0f})), (std::vector<float>{1.5f, 2.5f}));
    EXPECT_EQ(values(f - floats({1.0f, 2.0f})), (std::vector<float>{-0.5f, -1.5f}));
}

TEST(TypedArraysTest, EqualityComparesTheLeftCountOnly) {
    // Only the first two elements are compared, so the longer right array still counts as equal.
    EXPECT_TRUE(ints({1, 2}) == ints({1, 2, 3}));
    EXPECT_FALSE(ints({1, 2, 3}) == ints({1, 2, 4}));
    // An empty left array has no element that could differ, so it equals a non-empty one.
    EXPECT_TRUE(VtIntArray() == ints({5}));
    EXPECT_TRUE(ints({4, 4}) == 4);
    EXPECT_FALSE(ints({4, 5}) == 4);
    EXPECT_TRUE(VtIntArray() == 0);

    // NaN is unequal to itself, so these checks would fail if the arrays were compared as raw
    // bytes instead of as floats.
    const float nan = std::nanf("");
    EXPECT_TRUE(floats({1.5f}) == floats({1.5f, 2.0f}));
    EXPECT_TRUE(floats({2.0f, 2.0f}) == 2.0f);
    EXPECT_FALSE(floats({nan}) == floats({nan}));
    EXPECT_FALSE(floats({nan}) == nan);
    EXPECT_FALSE(floats({1.0f}) == nan);
    EXPECT_TRUE(VtFloatArray() == nan);  // nothing to compare
}

TEST(TypedArraysTest, SetLengthGivesRawBlockOrFrees) {
    VtIntArray a;
    a.setLength(3);
    EXPECT_EQ(a.count(), 3);
    a.setLength(0);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.data(), nullptr);

    VtFloatArray f;
    f.setLength(2);
    EXPECT_EQ(f.count(), 2);
    // A negative length acts like zero and leaves no block behind.
    f.setLength(-1);
    EXPECT_EQ(f.data(), nullptr);
}
