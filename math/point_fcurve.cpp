/*
 * Keys a 3-D point by forwarding each operation to three scalar curves, one per axis. One key
 * index or time addresses all three, so every edit here is repeated on each curve with the same
 * time, type and index. The non-const x(), y() and z() accessors allow one curve to be edited
 * alone; a caller that adds or removes keys that way must do the same on the other two, or indices
 * taken from x stop matching y and z.
 */
#include "math/point_fcurve.h"

int VtPointFCurve::addKey(const VtPoint& value, int type, bool* inserted, float time)
{
    // The y and z results are dropped: with equal key times, the x curve's index and flag stand
    // for all three.
    const int i = m_x.addKey(type, inserted, time, value.x);
    m_y.addKey(type, nullptr, time, value.y);
    m_z.addKey(type, nullptr, time, value.z);
    return i;
}

int VtPointFCurve::insertKeyOnCurve(int type, bool* inserted, float time)
{
    // Unlike addKey, no value is passed; each curve is left to supply its own.
    const int i = m_x.insertKeyOnCurve(type, inserted, time);
    m_y.insertKeyOnCurve(type, nullptr, time);
    m_z.insertKeyOnCurve(type, nullptr, time);
    return i;
}

void VtPointFCurve::removeKeyAt(float time)
{
    m_x.removeKeyAt(time);
    m_y.removeKeyAt(time);
    m_z.removeKeyAt(time);
}

void VtPointFCurve::clear()
{
    m_x.clear();
    m_y.clear();
    m_z.clear();
}

void VtPointFCurve::removeAllKeys()
{
    clear();
}

void VtPointFCurve::reverse()
{
    m_x.reverse();
    m_y.reverse();
    m_z.reverse();
}

void VtPointFCurve::setValueAt(float time, const VtPoint& value)
{
    m_x.setValueAt(time, value.x);
    m_y.setValueAt(time, value.y);
    m_z.setValueAt(time, value.z);
}

void VtPointFCurve::setKeyValue(int i, const VtPoint& value)
{
    // The same i is used on all three curves, which is right only while their keys line up.
    m_x.setKeyValue(i, value.x);
    m_y.setKeyValue(i, value.y);
    m_z.setKeyValue(i, value.z);
}

void VtPointFCurve::setInterpolationType(int code)
{
    m_x.setInterpolationType(code);
    m_y.setInterpolationType(code);
    m_z.setInterpolationType(code);
}

void VtPointFCurve::setTangentType(int i, int side, int code)
{
    m_x.setTangentType(i, side, code);
    m_y.setTangentType(i, side, code);
    m_z.setTangentType(i, side, code);
}

void VtPointFCurve::setTangentLocked(int i, bool locked)
{
    m_x.setTangentLocked(i, locked);
    m_y.setTangentLocked(i, locked);
    m_z.setTangentLocked(i, locked);
}

void VtPointFCurve::setTangentSlopes(int i, int side, const VtPoint& slopes)
{
    m_x.setTangentSlope(i, side, slopes.x);
    m_y.setTangentSlope(i, side, slopes.y);
    m_z.setTangentSlope(i, side, slopes.z);
}

VtPoint VtPointFCurve::evaluate(float time) const
{
    return VtPoint{m_x.evaluate(time), m_y.evaluate(time), m_z.evaluate(time)};
}

VtPoint VtPointFCurve::tangentSlopes(int i, int side) const
{
    // The zeros stand for any component a curve leaves unwritten; the null argument declines the
    // second slope.
    VtPoint slopes{0.0f, 0.0f, 0.0f};
    m_x.tangentSlopes(i, side, &slopes.x, nullptr);
    m_y.tangentSlopes(i, side, &slopes.y, nullptr);
    m_z.tangentSlopes(i, side, &slopes.z, nullptr);
    return slopes;
}

void VtPointFCurve::key(float& time, VtPoint& value, int i) const
{
    // Takes the y and z key times, which repeat the one already read from x.
    float ignored = 0.0f;
    m_x.key(time, value.x, i);
    m_y.key(ignored, value.y, i);
    m_z.key(ignored, value.z, i);
}

VtPoint VtPointFCurve::keyValue(int i) const
{
    return VtPoint{m_x.keyValue(i), m_y.keyValue(i), m_z.keyValue(i)};
}

bool VtPointFCurve::operator==(const VtPointFCurve& other) const
{
    return m_x == other.m_x && m_y == other.m_y && m_z == other.m_z;
}

bool VtPointFCurve::isApproximatelyEqual(const VtPointFCurve& other) const
{
    return m_x.isApproximatelyEqual(other.m_x) && m_y.isApproximatelyEqual(other.m_y) &&
           m_z.isApproximatelyEqual(other.m_z);
}

size_t VtPointFCurve::memorySize() const
{
    return m_x.memorySize() + m_y.memorySize() + m_z.memorySize();
}
