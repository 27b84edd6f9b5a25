#include "project/project.h"

namespace {

bool sameValue(float a, float b) { return a == b; }
bool sameValue(const VtPoint& a, const VtPoint& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

template <typename T>
bool sameTangents(const VhProject::KeyTangents<T>& a, const VhProject::KeyTangents<T>& b)
{
    if (a.bothEnds != b.bothEnds || a.inKind != b.inKind || a.outKind != b.outKind)
        return false;
    if (a.inKind == VhProject::TangentFixed && !sameValue(a.inValue, b.inValue)) return false;
    if (a.outKind == VhProject::TangentFixed && !sameValue(a.outValue, b.outValue)) return false;
    return true;
}

template <typename T>
bool sameKey(const VhProject::FCurveKey<T>& a, const VhProject::FCurveKey<T>& b)
{
    if (a.frameId != b.frameId || !sameValue(a.value, b.value)) return false;
    if (a.tangents.isNull || b.tangents.isNull) return a.tangents.isNull == b.tangents.isNull;
    return sameTangents(a.tangents.value, b.tangents.value);
}

template <typename T>
bool sameKeys(const VtDArray<VhProject::FCurveKey<T>>& a,
              const VtDArray<VhProject::FCurveKey<T>>& b)
{
    if (a.count() != b.count()) return false;
    for (int k = 0; k < a.count(); ++k)
        if (!sameKey(a[k], b[k])) return false;
    return true;
}

}  // namespace

bool operator==(const VhProject::KeyTangents<float>& a, const VhProject::KeyTangents<float>& b)
{
    return sameTangents(a, b);
}

bool operator==(const VhProject::KeyTangents<VtPoint>& a,
                const VhProject::KeyTangents<VtPoint>& b)
{
    return sameTangents(a, b);
}

bool operator==(const VhProject::FCurveKey<float>& a, const VhProject::FCurveKey<float>& b)
{
    return sameKey(a, b);
}

bool operator==(const VhProject::FCurveKey<VtPoint>& a, const VhProject::FCurveKey<VtPoint>& b)
{
    return sameKey(a, b);
}

bool operator==(const VhProject::MarkerPropertyFCurve<float>& a,
                const VhProject::MarkerPropertyFCurve<float>& b)
{
    return a.markerId == b.markerId && sameKeys(a.keys, b.keys);
}

bool operator==(const VhProject::MarkerPropertyFCurve<VtPoint>& a,
                const VhProject::MarkerPropertyFCurve<VtPoint>& b)
{
    return a.markerId == b.markerId && sameKeys(a.keys, b.keys);
}

bool operator==(const VhProject::SysVarPropertyFCurve& a, const VhProject::SysVarPropertyFCurve& b)
{
    return a.sysVarName == b.sysVarName && sameKeys(a.keys, b.keys);
}

bool operator==(const VhBodySearchParamsPaths::Entry& a, const VhBodySearchParamsPaths::Entry& b)
{
    return a.bodyName == b.bodyName && a.searchParamsFile == b.searchParamsFile;
}
