#pragma once

#include "toolkit/array.h"

// Int array with element-wise arithmetic. Operations with another array run over this
// array's count; the other array must hold at least as many elements.
class VtIntArray : public VtArray<int> {
public:
    VtIntArray() = default;
    // count elements, element i = start + i * step; count <= 0 gives an empty array.
    VtIntArray(int count, int start, int step);
    VtIntArray(const VtIntArray&) = default;
    VtIntArray(VtIntArray&&) noexcept = default;
    // Copy of a plain int array.
    explicit VtIntArray(const VtArray<int>& other) : VtArray<int>(other) {}
    ~VtIntArray() override;

    VtIntArray& operator=(const VtIntArray&) = default;
    VtIntArray& operator=(VtIntArray&&) noexcept = default;

    // Apply the operation with s to every element in place.
    VtIntArray& operator+=(int s);
    VtIntArray& operator-=(int s);
    VtIntArray& operator*=(int s);
    // Truncates toward zero; s must not be 0.
    VtIntArray& operator/=(int s);

    // Element i op= b[i] for every i below count(); no element of b may be 0 for /=.
    VtIntArray& operator+=(const VtIntArray& b);
    VtIntArray& operator-=(const VtIntArray& b);
    VtIntArray& operator*=(const VtIntArray& b);
    VtIntArray& operator/=(const VtIntArray& b);

    // True when every element equals s (true for an empty array).
    bool operator==(int s) const;
    // True when the first count() elements equal those of b; counts are not compared.
    bool operator==(const VtIntArray& b) const;
};

// Float array with element-wise arithmetic; same rules as VtIntArray.
class VtFloatArray : public VtArray<float> {
public:
    VtFloatArray() = default;
    // count elements: start, then start plus the running single-precision sum of step
    // (step accumulated, not multiplied); count <= 0 gives an empty array.
    VtFloatArray(int count, float start, float step);
    VtFloatArray(const VtFloatArray&) = default;
    VtFloatArray(VtFloatArray&&) noexcept = default;
    // Copy of a plain float array.
    explicit VtFloatArray(const VtArray<float>& other) : VtArray<float>(other) {}
    ~VtFloatArray() override;

    VtFloatArray& operator=(const VtFloatArray&) = default;
    VtFloatArray& operator=(VtFloatArray&&) noexcept = default;

    VtFloatArray& operator+=(float s);
    VtFloatArray& operator-=(float s);
    VtFloatArray& operator*=(float s);
    VtFloatArray& operator/=(float s);

    VtFloatArray& operator+=(const VtFloatArray& b);
    VtFloatArray& operator-=(const VtFloatArray& b);
    VtFloatArray& operator*=(const VtFloatArray& b);
    VtFloatArray& operator/=(const VtFloatArray& b);

    // As for VtIntArray; a NaN element or a NaN s makes the answer false.
    bool operator==(float s) const;
    bool operator==(const VtFloatArray& b) const;

    // ONE MINUS the sample read linearly at the fraction t of the array (not the
    // sample): x = (n - 1) t, i = int(x), f = x - i, 1 - (f s_(i+1) + (1 - f) s_i),
    // s_(i+1) = s_i at the end. t is held to [0, 1]; an empty array gives NaN.
    // Defined with the interpolation code of math.
    float sampleLinear(float t) const;
};

// New arrays: a copy of the left operand with the compound operation applied.
VtIntArray operator+(const VtIntArray& a, int s);
VtIntArray operator-(const VtIntArray& a, int s);
VtIntArray operator*(const VtIntArray& a, int s);
VtIntArray operator/(const VtIntArray& a, int s);
VtIntArray operator+(const VtIntArray& a, const VtIntArray& b);
VtIntArray operator-(const VtIntArray& a, const VtIntArray& b);
VtIntArray operator*(const VtIntArray& a, const VtIntArray& b);
VtIntArray operator/(const VtIntArray& a, const VtIntArray& b);

VtFloatArray operator+(const VtFloatArray& a, float s);
VtFloatArray operator-(const VtFloatArray& a, float s);
VtFloatArray operator*(const VtFloatArray& a, float s);
VtFloatArray operator/(const VtFloatArray& a, float s);
VtFloatArray operator+(const VtFloatArray& a, const VtFloatArray& b);
VtFloatArray operator-(const VtFloatArray& a, const VtFloatArray& b);
VtFloatArray operator*(const VtFloatArray& a, const VtFloatArray& b);
VtFloatArray operator/(const VtFloatArray& a, const VtFloatArray& b);
