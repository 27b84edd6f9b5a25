/*
 * Carries out the element-wise arithmetic and the comparisons of the int and float arrays. The
 * compound operators hand a standard function object to one of two shared loops, one for a scalar
 * and one for a second array, which change the left operand in place. The binary operators copy
 * their left operand and run the matching compound operator on the copy, so a change to a compound
 * operator reaches its binary form too. Counts are not checked here: the left operand sets how far
 * every loop runs.
 */
#include "toolkit/typed_arrays.h"

#include <functional>

namespace {

// s is held by value, so it stays fixed even if the caller took it from the array: {2, 3} *= a[0]
// gives {4, 6}, not {4, 12}.
template <typename A, typename T, typename Op>
A& applyScalar(A& a, T s, Op op) {
    for (T& x : a) x = op(x, s);
    return a;
}

template <typename A, typename Op>
A& applyArray(A& a, const A& b, Op op) {
    const int n = a.count();
    // Both operands are read before the write to index i, and no other index is touched, so b may
    // be the same array as a: {1, 2} += itself gives {2, 4}.
    for (int i = 0; i < n; ++i) a[i] = op(a[i], b[i]);
    return a;
}

// Stops at the first mismatch; an empty array never enters the loop and so compares equal to any
// s.
template <typename A, typename T>
bool allEqual(const A& a, T s) {
    for (T x : a) {
        if (!(x == s)) return false;
    }
    return true;
}

// Only a's count bounds the loop, so the order of the operands matters: {1, 2} against {1, 2, 3}
// is true, and b must hold at least a.count() elements.
template <typename A>
bool prefixEqual(const A& a, const A& b) {
    const int n = a.count();
    for (int i = 0; i < n; ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

// A copy of a, changed by f; returned without a further copy.
template <typename A, typename F>
A copyApplied(const A& a, F f) {
    A result(a);
    f(result);
    return result;
}

}  // namespace

// ---- VtIntArray ------------------------------------------------------------------------

VtIntArray::VtIntArray(int count, int start, int step) {
    if (count <= 0) return;
    // The length must be set first, because the loop writes straight into m_data.
    setLength(count);
    // Count 4, start 5, step 3 gives 5, 8, 11, 14. Both i * step and the sum must fit in an int.
    for (int i = 0; i < count; ++i) m_data[i] = start + i * step;
}

VtIntArray::~VtIntArray() = default;

VtIntArray& VtIntArray::operator+=(int s) { return applyScalar(*this, s, std::plus<int>()); }
VtIntArray& VtIntArray::operator-=(int s) { return applyScalar(*this, s, std::minus<int>()); }
VtIntArray& VtIntArray::operator*=(int s) { return applyScalar(*this, s, std::multiplies<int>()); }
VtIntArray& VtIntArray::operator/=(int s) { return applyScalar(*this, s, std::divides<int>()); }

VtIntArray& VtIntArray::operator+=(const VtIntArray& b) {
    return applyArray(*this, b, std::plus<int>());
}
VtIntArray& VtIntArray::operator-=(const VtIntArray& b) {
    return applyArray(*this, b, std::minus<int>());
}
VtIntArray& VtIntArray::operator*=(const VtIntArray& b) {
    return applyArray(*this, b, std::multiplies<int>());
}
VtIntArray& VtIntArray::operator/=(const VtIntArray& b) {
    return applyArray(*this, b, std::divides<int>());
}

bool VtIntArray::operator==(int s) const { return allEqual(*this, s); }
bool VtIntArray::operator==(const VtIntArray& b) const { return prefixEqual(*this, b); }

// ---- VtFloatArray ----------------------------------------------------------------------

VtFloatArray::VtFloatArray(int count, float start, float step) {
    if (count <= 0) return;
    setLength(count);
    // The offset is summed apart from start, so element 0 is start itself. Count 3, start 1, step
    // 0.25 gives 1, 1.25, 1.5. With a step such as 0.1 each addition rounds, so replacing the sum
    // with i * step could change the last bits of later elements.
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) {
        m_data[i] = start + sum;
        sum += step;
    }
}

VtFloatArray::~VtFloatArray() = default;

VtFloatArray& VtFloatArray::operator+=(float s) {
    return applyScalar(*this, s, std::plus<float>());
}
VtFloatArray& VtFloatArray::operator-=(float s) {
    return applyScalar(*this, s, std::minus<float>());
}
VtFloatArray& VtFloatArray::operator*=(float s) {
    return applyScalar(*this, s, std::multiplies<float>());
}
VtFloatArray& VtFloatArray::operator/=(float s) {
    return applyScalar(*this, s, std::divides<float>());
}

VtFloatArray& VtFloatArray::operator+=(const VtFloatArray& b) {
    return applyArray(*this, b, std::plus<float>());
}
VtFloatArray& VtFloatArray::operator-=(const VtFloatArray& b) {
    return applyArray(*this, b, std::minus<float>());
}
VtFloatArray& VtFloatArray::operator*=(const VtFloatArray& b) {
    return applyArray(*this, b, std::multiplies<float>());
}
VtFloatArray& VtFloatArray::operator/=(const VtFloatArray& b) {
    return applyArray(*this, b, std::divides<float>());
}

bool VtFloatArray::operator==(float s) const { return allEqual(*this, s); }
// Elements compare exactly, without a tolerance, and an array holding a NaN within its count is
// not equal even to itself.
bool VtFloatArray::operator==(const VtFloatArray& b) const { return prefixEqual(*this, b); }

// ---- Binary operators ------------------------------------------------------------------

VtIntArray operator+(const VtIntArray& a, int s) {
    // Capturing by reference is enough here and in the operators below, since copyApplied calls
    // the lambda before it returns.
    return copyApplied(a, [&](VtIntArray& r) { r += s; });
}
VtIntArray operator-(const VtIntArray& a, int s) {
    return copyApplied(a, [&](VtIntArray& r) { r -= s; });
}
VtIntArray operator*(const VtIntArray& a, int s) {
    return copyApplied(a, [&](VtIntArray& r) { r *= s; });
}
VtIntArray operator/(const VtIntArray& a, int s) {
    return copyApplied(a, [&](VtIntArray& r) { r /= s; });
}
// The result has a's count; elements of b beyond it are ignored.
VtIntArray operator+(const VtIntArray& a, const VtIntArray& b) {
    return copyApplied(a, [&](VtIntArray& r) { r += b; });
}
VtIntArray operator-(const VtIntArray& a, const VtIntArray& b) {
    return copyApplied(a, [&](VtIntArray& r) { r -= b; });
}
VtIntArray operator*(const VtIntArray& a, const VtIntArray& b) {
    return copyApplied(a, [&](VtIntArray& r) { r *= b; });
}
VtIntArray operator/(const VtIntArray& a, const VtIntArray& b) {
    return copyApplied(a, [&](VtIntArray& r) { r /= b; });
}

VtFloatArray operator+(const VtFloatArray& a, float s) {
    return copyApplied(a, [&](VtFloatArray& r) { r += s; });
}
VtFloatArray operator-(const VtFloatArray& a, float s) {
    return copyApplied(a, [&](VtFloatArray& r) { r -= s; });
}
VtFloatArray operator*(const VtFloatArray& a, float s) {
    return copyApplied(a, [&](VtFloatArray& r) { r *= s; });
}
VtFloatArray operator/(const VtFloatArray& a, float s) {
    return copyApplied(a, [&](VtFloatArray& r) { r /= s; });
}
VtFloatArray operator+(const VtFloatArray& a, const VtFloatArray& b) {
    return copyApplied(a, [&](VtFloatArray& r) { r += b; });
}
VtFloatArray operator-(const VtFloatArray& a, const VtFloatArray& b) {
    return copyApplied(a, [&](VtFloatArray& r) { r -= b; });
}
VtFloatArray operator*(const VtFloatArray& a, const VtFloatArray& b) {
    return copyApplied(a, [&](VtFloatArray& r) { r *= b; });
}
VtFloatArray operator/(const VtFloatArray& a, const VtFloatArray& b) {
    return copyApplied(a, [&](VtFloatArray& r) { r /= b; });
}
