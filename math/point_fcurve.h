#pragma once

#include "math/point.h"
#include "toolkit/function_curve.h"

#include <cstddef>

// A keyed 3-D point: three function curves x, y and z that always carry the
// same key times. Edits apply to all three with the matching component;
// questions about keys and tangents read the x curve.
class VtPointFCurve
{
public:
    VtPointFCurve() = default;
    VtPointFCurve(const VtPointFCurve& other) = default;
    VtPointFCurve& operator=(const VtPointFCurve& other) = default;
    ~VtPointFCurve() = default;

    // Adds a key to each curve; *inserted (may be null) and the index are the x curve's.
    int addKey(const VtPoint& value, int type, bool* inserted, float time);
    int insertKeyOnCurve(int type, bool* inserted, float time);
    void removeKeyAt(float time);
    void clear();
    void removeAllKeys();
    void reverse();

    void setValueAt(float time, const VtPoint& value);
    void setKeyValue(int i, const VtPoint& value);
    void setInterpolationType(int code);
    void setTangentType(int i, int side, int code);
    void setTangentLocked(int i, bool locked);
    // Sets each curve's slope of the side to the matching component.
    void setTangentSlopes(int i, int side, const VtPoint& slopes);

    VtPoint evaluate(float time) const;
    // The first slope of each curve's tangentSlopes.
    VtPoint tangentSlopes(int i, int side) const;
    void key(float& time, VtPoint& value, int i) const;
    VtPoint keyValue(int i) const;

    int keyCount() const { return m_x.keyCount(); }
    float keyTime(int i) const { return m_x.keyTime(i); }
    bool timeRange(float& first, float& last) const { return m_x.timeRange(first, last); }
    bool hasKeyAt(float time) const { return m_x.hasKeyAt(time); }
    int indexOfKeyAt(float time) const { return m_x.indexOfKeyAt(time); }
    int nextKeyIndex(float time) const { return m_x.nextKeyIndex(time); }
    int previousKeyIndex(float time) const { return m_x.previousKeyIndex(time); }
    int interpolationType() const { return m_x.interpolationType(); }
    int tangentType(int i, int side) const { return m_x.tangentType(i, side); }
    bool isTangentLocked(int i) const { return m_x.isTangentLocked(i); }

    // All three pairs of curves equal.
    bool operator==(const VtPointFCurve& other) const;
    bool operator!=(const VtPointFCurve& other) const { return !(*this == other); }
    bool isApproximatelyEqual(const VtPointFCurve& other) const;
    // Sum over the three curves.
    size_t memorySize() const;

    VtFCurve& x() { return m_x; }
    VtFCurve& y() { return m_y; }
    VtFCurve& z() { return m_z; }
    const VtFCurve& x() const { return m_x; }
    const VtFCurve& y() const { return m_y; }
    const VtFCurve& z() const { return m_z; }

private:
    VtFCurve m_x;
    VtFCurve m_y;
    VtFCurve m_z;
};
