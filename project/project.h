#pragma once

#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "toolkit/str.h"

#include <cstdint>

// The project record. So far it declares the keyed-value records that problems copy out of
// a project: function-curve keys and the marker and system-variable curves built from them.
class VhProject
{
public:
    // Tangent kinds of a curve key end.
    enum TangentKind : int32_t { TangentNone = 0, TangentSpline = 1, TangentFixed = 2,
                                 TangentFlat = 3, TangentLinear = 4 };

    // The tangents of one key; only a fixed end carries a value.
    template <typename T>
    struct KeyTangents
    {
        bool bothEnds = false;  // one TYPE was given for both ends
        int32_t inKind = TangentNone;
        int32_t outKind = TangentNone;
        T inValue{};
        T outValue{};
    };

    // One key of a function curve over frame numbers.
    template <typename T>
    struct FCurveKey
    {
        int32_t frameId = 0;
        T value{};
        VtNullable<KeyTangents<T>> tangents;
    };

    // Keyed values of one marker (marker locals as VtPoint, marker weights as float).
    template <typename T>
    struct MarkerPropertyFCurve
    {
        int32_t markerId = 0;
        VtDArray<FCurveKey<T>> keys;
    };

    // Keyed floats of one system variable, named as in the problem definition.
    struct SysVarPropertyFCurve
    {
        VtStr sysVarName;
        VtDArray<FCurveKey<float>> keys;
    };
};

// Per-body search parameter files of a project.
struct VhBodySearchParamsPaths
{
    struct Entry
    {
        VtStr bodyName;
        VtStr searchParamsFile;
    };
};

// Equality as the project compares its entries: strings by text (null equals only null),
// numbers exactly, optional tangents by presence; a tangent value counts only when its
// end is of the fixed kind.
bool operator==(const VhProject::KeyTangents<float>& a, const VhProject::KeyTangents<float>& b);
bool operator==(const VhProject::KeyTangents<VtPoint>& a,
                const VhProject::KeyTangents<VtPoint>& b);
bool operator==(const VhProject::FCurveKey<float>& a, const VhProject::FCurveKey<float>& b);
bool operator==(const VhProject::FCurveKey<VtPoint>& a, const VhProject::FCurveKey<VtPoint>& b);
bool operator==(const VhProject::MarkerPropertyFCurve<float>& a,
                const VhProject::MarkerPropertyFCurve<float>& b);
bool operator==(const VhProject::MarkerPropertyFCurve<VtPoint>& a,
                const VhProject::MarkerPropertyFCurve<VtPoint>& b);
bool operator==(const VhProject::SysVarPropertyFCurve& a, const VhProject::SysVarPropertyFCurve& b);
bool operator==(const VhBodySearchParamsPaths::Entry& a, const VhBodySearchParamsPaths::Entry& b);
