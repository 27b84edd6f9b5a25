#pragma once

#include "toolkit/array.h"
#include "toolkit/function.h"

#include <cstddef>
#include <cstdint>
#include <ostream>

// Tangent types, as codes shared by the curves, their key records and the
// function curve file.
enum VtInterpolationType : int32_t
{
    VtInterpolationNone = 0,
    VtInterpolationSpline = 1,
    VtInterpolationFixed = 2,
    VtInterpolationFlat = 3,
    VtInterpolationLinear = 4,
};

// Sides of a key's tangent: in faces the earlier keys, out the later ones.
enum VtTangentSide : int32_t
{
    VtTangentIn = 1,
    VtTangentOut = 2,
    VtTangentBoth = 3,
};

// Codes 1 to 4 map to themselves, every other value to none (0).
VtInterpolationType VtInterpolationTypeFromCode(int code);
int VtInterpolationTypeToCode(int type);

template <typename T>
struct VtBasicCurve
{
    // One key of a curve: its value and time, the slopes (value per time unit)
    // arriving at and leaving it, and the tangent type of each side.
    struct Key
    {
        T value = T();
        T time = T();
        T inSlope = T();
        T outSlope = T();
        int32_t inType = VtInterpolationSpline;
        int32_t outType = VtInterpolationSpline;
    };
};

// A function of time through keys (time, value) joined by cubic Hermite
// segments whose slopes follow the keys' tangent types. Every edit marks the
// slopes out of date; the next operation that reads them recomputes them once,
// so repeated evaluation costs one bisection search and one cubic, and never
// allocates. Copying a curve copies all of it. Key indices are the caller's to
// keep valid; a curve without keys evaluates to 0 with slope 0.
class VtFCurve
{
public:
    // One key as it travels in and out of a curve (import, export, file).
    struct KeyInfo
    {
        float time = 0.0f;
        float value = 0.0f;
        bool locked = true;
        int32_t inType = VtInterpolationSpline;
        int32_t outType = VtInterpolationSpline;
        float inSlope = 0.0f;
        float outSlope = 0.0f;
    };

    struct Impl
    {
        // Per-key tangent state, parallel to the keys.
        struct Tangent
        {
            bool locked = true;
            int32_t inType = VtInterpolationNone;
            int32_t outType = VtInterpolationNone;

            bool operator==(const Tangent& other) const
            {
                return locked == other.locked && inType == other.inType && outType == other.outType;
            }
        };

        Impl() { endSlope.value = 0.0f; }

        // Sorted by strictly increasing time.
        VtDArray<VtBasicCurve<float>::Key> keys;
        // Governs the outer sides of the first and last key.
        int32_t interpolation = VtInterpolationFlat;
        // Slope of fixed outer sides when not null.
        VtNullable<float> endSlope;
        bool slopesDirty = true;
        VtDArray<Tangent> tangents;
    };

    // No keys, interpolation flat, end slope null.
    VtFCurve();
    VtFCurve(const VtFCurve& other);
    VtFCurve& operator=(const VtFCurve& other);
    ~VtFCurve();

    // Adds a key with both sides of the type, locked unless linear. A key at
    // the same time only takes the value. *inserted (may be null) tells
    // whether a key was inserted. Returns the key's index.
    int addKey(int type, bool* inserted, float time, float value);
    // As above with separate types for the two sides, unlocked.
    int addKey(int inType, int outType, bool* inserted, float time, float value);
    // Adds a key at time with the curve's value there; a fixed type takes the
    // curve's slope there. An existing key at time is left alone.
    int insertKeyOnCurve(int type, bool* inserted, float time);
    // Copies key k of other (value, lock, types, fixed slopes) to its time plus
    // offset in this curve.
    void copyKeyFrom(const VtFCurve& other, int k, float offset);
    // Removes the key at exactly that time; nothing when there is none.
    void removeKeyAt(float time);
    // Remove every key; interpolation and end slope stay.
    void clear();
    void removeAllKeys();

    int keyCount() const;
    void key(float& time, float& value, int i) const;
    void key(float* time, float* value, int i) const;
    float keyTime(int i) const;
    float keyValue(int i) const;
    void setKeyValue(int i, float value);
    // Sets the value of the key at exactly that time; nothing when there is none.
    void setValueAt(float time, float value);
    // False without keys; otherwise the first and last key times.
    bool timeRange(float& first, float& last) const;
    bool timeRange(float* first, float* last) const;
    // Index of the key at exactly that time, -1 when none.
    int indexOfKeyAt(float time) const;
    bool hasKeyAt(float time) const;
    // First key later than time / last key earlier than time; -1 when none.
    int nextKeyIndex(float time) const;
    int previousKeyIndex(float time) const;

    // The interpolation type, which replaces the outer sides' own types unless
    // it is none; codes outside 1..4 set none.
    int interpolationType() const;
    void setInterpolationType(int code);
    // The end slope as held (0 while it was never set).
    float endSlope() const;
    void setEndSlope(float slope);

    // Type of a side of key i: the in type for in or both, the out type for
    // out; spline for any other side.
    int tangentType(int i, int side) const;
    // Sets a side's type by the tangent rules (locked keys change both sides,
    // unlocked spline pairs only with spline). Sides outside 1..3 and types
    // outside 1..4 change nothing.
    void setTangentType(int i, int side, int code);
    // first: the in slope for in or both, the out slope for out, 0 for any
    // other side; second: the out slope.
    void tangentSlopes(int i, int side, float& first, float& second) const;
    void tangentSlopes(int i, int side, float* first, float* second) const;
    // Sets the in, the out or both slopes; other sides change nothing.
    void setTangentSlope(int i, int side, float slope);
    bool isTangentLocked(int i) const;
    // Locking keeps a shared non-linear type (fixed: equal slopes), else
    // makes both sides spline; unlocking only clears the flag.
    void setTangentLocked(int i, bool locked);
    // The in side of the first key and the out side of the last key.
    bool isOuterSide(int i, int side) const;
    // Whether key i is described by one type and slope for both sides.
    bool sharesTangent(int i) const;

    // Brings the slopes up to date now, so that the reads that follow change nothing (a
    // curve shared for reading is refreshed once, before it is shared).
    void updateSlopes() const;
    // False after an edit until the slopes are next brought up to date.
    bool slopesAreCurrent() const;
    // Value and slope of the curve at time (0 without keys).
    float evaluate(float time) const;
    float derivative(float time) const;
    // Extreme values over [start, end] (both 0 without keys).
    void valueRange(float start, float end, float& minimum, float& maximum) const;
    void valueRange(float start, float end, float* minimum, float* maximum) const;

    // Mirrors the curve in time between its first and last key.
    void reverse();
    // One record per key, replacing the array's contents.
    void exportKeys(VtArray<KeyInfo>& keys) const;
    // Replaces the keys by the records.
    void importKeys(const VtArray<KeyInfo>& keys);
    // Writes the keys as a function curve file body at level 0 (no header, no name).
    void write(std::ostream& out) const;

    // Keys and tangent records equal (interpolation and end slope not compared).
    bool operator==(const VtFCurve& other) const;
    bool operator!=(const VtFCurve& other) const { return !(*this == other); }
    // As ==, times, values and slopes within 1e-4, slopes up to date.
    bool isApproximatelyEqual(const VtFCurve& other) const;
    // Bytes held by the curve record and its arrays.
    size_t memorySize() const;

private:
    Impl* m_impl;
};
