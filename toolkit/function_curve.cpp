/*
 * Keeps a curve of keys in time order, evaluates it as Hermite cubics between keys and as straight
 * lines beyond the end keys, and edits the tangent on either side of a key. A key has a record in
 * keys and another in tangents at the same index. Edits mark the slopes dirty and refresh
 * recomputes them when a reader needs them, so const methods can write the cached slopes too. The
 * recomputation does not derive a slope for a Fixed side, so code that turns a side Fixed
 * refreshes first, to freeze the slope then in effect.
 */
#include "toolkit/function_curve.h"

#include "toolkit/fcurve_file.h"

#include <cfloat>
#include <cmath>

namespace {

using Key = VtBasicCurve<float>::Key;
using Impl = VtFCurve::Impl;
using Tangent = VtFCurve::Impl::Tangent;

bool isTypeCode(int code)
{
    return code >= VtInterpolationSpline && code <= VtInterpolationLinear;
}

bool isSideCode(int side)
{
    return side >= VtTangentIn && side <= VtTangentBoth;
}

// First key whose time is not earlier than t (the key count when none).
int lowerBound(const Impl& c, float t)
{
    // Keys below lo are earlier than t and keys from hi on are not; the search ends when the two
    // meet.
    const Key* keys = c.keys.data();
    int lo = 0;
    int hi = c.keys.count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (keys[mid].time < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int exactIndex(const Impl& c, float t)
{
    const int b = lowerBound(c, t);
    // The time must match exactly, without tolerance.
    return (b < c.keys.count() && c.keys[b].time == t) ? b : -1;
}

float secant(const Key& a, const Key& b)
{
    // Divides by the time step, so the two keys must have different times.
    return (b.value - a.value) / (b.time - a.time);
}

// The type that governs an outer side: the curve's interpolation unless none.
int outerType(const Impl& c, int ownType)
{
    return c.interpolation != VtInterpolationNone ? c.interpolation : ownType;
}

// Slope of a non-spline side next to a segment with the given secant.
void setSideSlope(float& slope, int type, float segmentSecant)
{
    // Spline and Fixed pass through unchanged: a Fixed side keeps its slope, and a Spline side is
    // settled by the caller.
    if (type == VtInterpolationFlat)
        slope = 0.0f;
    else if (type == VtInterpolationLinear)
        slope = segmentSecant;
}

// Beyond an end key there is no segment to take a secant from, so Linear gives a level line just
// as Flat does. A Fixed side takes the curve's end slope if one was set and otherwise keeps its
// own.
void setOuterSlope(float& slope, int type, const Impl& c)
{
    if (type == VtInterpolationFlat || type == VtInterpolationLinear)
        slope = 0.0f;
    else if (type == VtInterpolationFixed && !c.endSlope.isNull)
        slope = c.endSlope.value;
}

// Spline sides of an end key, given its outer side (facing away from the
// curve) and its inner side: both spline take the end segment's secant; a
// single spline side takes the slope of the other side.
void settleSplineEnd(float& outerSlope, float& innerSlope, int outerSideType, int innerSideType,
                     float endSecant)
{
    // Only Spline sides are written here, so a side of another type must already have its final
    // slope.
    if (outerSideType == VtInterpolationSpline) {
        if (innerSideType == VtInterpolationSpline)
            outerSlope = innerSlope = endSecant;
        else
            outerSlope = innerSlope;
    } else if (innerSideType == VtInterpolationSpline) {
        innerSlope = outerSlope;
    }
}

void recomputeSlopes(Impl& c)
{
    const int n = c.keys.count();
    Key* k = c.keys.data();
    for (int i = 1; i < n - 1; ++i) {
        Key& key = k[i];
        if (key.inType == VtInterpolationSpline && key.outType == VtInterpolationSpline) {
            // Neighbours at (0, 0) and (4, 8) give slope 2, whatever the value of the key between
            // them.
            key.inSlope = key.outSlope = (k[i + 1].value - k[i - 1].value) / (k[i + 1].time - k[i - 1].time);
            continue;
        }
        // The sides that are not Spline come first, because a lone Spline side then copies the
        // slope opposite.
        if (key.inType != VtInterpolationSpline)
            setSideSlope(key.inSlope, key.inType, secant(k[i - 1], key));
        if (key.outType != VtInterpolationSpline)
            setSideSlope(key.outSlope, key.outType, secant(key, k[i + 1]));
        if (key.inType == VtInterpolationSpline)
            key.inSlope = key.outSlope;
        else if (key.outType == VtInterpolationSpline)
            key.outSlope = key.inSlope;
    }
    if (n > 0) {
        // With one key, first and last are the same record and both secants are 0, so two Spline
        // sides give a level line.
        Key& first = k[0];
        Key& last = k[n - 1];
        const int firstOuter = outerType(c, first.inType);
        const int lastOuter = outerType(c, last.outType);
        setOuterSlope(first.inSlope, firstOuter, c);
        setOuterSlope(last.outSlope, lastOuter, c);
        const float firstSecant = n > 1 ? secant(k[0], k[1]) : 0.0f;
        const float lastSecant = n > 1 ? secant(k[n - 2], k[n - 1]) : 0.0f;
        if (n > 1) {
            setSideSlope(first.outSlope, first.outType, firstSecant);
            setSideSlope(last.inSlope, last.inType, lastSecant);
        }
        // Spline sides at the ends; on a single key both sides are outer.
        settleSplineEnd(first.inSlope, first.outSlope, firstOuter, n > 1 ? first.outType : lastOuter,
                        firstSecant);
        settleSplineEnd(last.outSlope, last.inSlope, lastOuter, n > 1 ? last.inType : firstOuter,
                        lastSecant);
    }
    c.slopesDirty = false;
}

void refresh(Impl& c)
{
    if (c.slopesDirty)
        recomputeSlopes(c);
}

// The segment (l, h) used for time t, as evaluation finds it.
void findSegment(const Impl& c, float t, int& l, int& h)
{
    // The curve must have a key. With keys at 0, 1 and 3, time 2 gives the pair 1, 2; time -1
    // gives 0, 0 and time 5 gives 2, 2, so equal indices mean a key or a time outside the curve.
    const int n = c.keys.count();
    const int b = lowerBound(c, t);
    if (b < n && c.keys[b].time == t) {
        l = h = b;
        return;
    }
    l = b - 1 > 0 ? b - 1 : 0;
    h = b < n - 1 ? b : n - 1;
}

// Hermite cubic of the segment l..h in the parameter s in [0, 1].
struct Cubic
{
    float c0, c1, c2, c3, t0, d;

    // Needs h later than l, since valueAt and slopeAt divide by d. The coefficients give l.value
    // at s = 0, and their sum, reached at s = 1, is h.value.
    Cubic(const Key& l, const Key& h)
    {
        d = h.time - l.time;
        t0 = l.time;
        // Slopes are per unit of time; multiplied by d they become slopes per unit of s.
        const float m0 = l.outSlope * d;
        const float m1 = h.inSlope * d;
        c0 = l.value;
        c1 = m0;
        c2 = 3.0f * h.value - 3.0f * l.value - 2.0f * m0 - m1;
        c3 = 2.0f * l.value - 2.0f * h.value + m0 + m1;
    }
    float valueAt(float t) const
    {
        const float s = (t - t0) / d;
        return c0 + c1 * s + c2 * s * s + c3 * s * s * s;
    }
    float slopeAt(float t) const
    {
        const float s = (t - t0) / d;
        return (c1 + 2.0f * c2 * s + 3.0f * c3 * s * s) / d;
    }
};

// An empty curve gives 0. Outside the keys the end key's outer slope carries on as a line: a last
// key at time 2 with value 5 and outSlope 3 gives 11 at time 4. Exactly on a key the slope is
// multiplied by 0 and the key's value comes back.
float evaluateAt(const Impl& c, float t)
{
    if (c.keys.count() == 0)
        return 0.0f;
    int l = 0;
    int h = 0;
    findSegment(c, t, l, h);
    const Key& lo = c.keys[l];
    const Key& hi = c.keys[h];
    if (t < lo.time)
        return lo.value + lo.inSlope * (t - lo.time);
    // The negated test also catches a NaN time, which gives a NaN here instead of reaching a cubic
    // whose d is 0.
    if (!(t < hi.time))
        return hi.value + hi.outSlope * (t - hi.time);
    return Cubic(lo, hi).valueAt(t);
}

float derivativeAt(const Impl& c, float t)
{
    const int n = c.keys.count();
    if (n == 0)
        return 0.0f;
    if (t < c.keys[0].time)
        return c.keys[0].inSlope;
    if (t > c.keys[n - 1].time)
        return c.keys[n - 1].outSlope;
    int l = 0;
    int h = 0;
    findSegment(c, t, l, h);
    // The two sides of a key may differ, so the slope there is their mean: 1 and 3 give 2.
    if (l == h)
        return 0.5f * (c.keys[l].inSlope + c.keys[l].outSlope);
    return Cubic(c.keys[l], c.keys[h]).slopeAt(t);
}

void insertAt(Impl& c, int pos, const Key& key, const Tangent& tangent)
{
    const int n = c.keys.count();
    c.keys.resize(n + 1);
    c.tangents.resize(n + 1);
    // Moves records from the end backwards, so that none is overwritten before it has been moved.
    // A pos equal to the old count appends.
    for (int i = n; i > pos; --i) {
        c.keys[i] = c.keys[i - 1];
        c.tangents[i] = c.tangents[i - 1];
    }
    c.keys[pos] = key;
    c.tangents[pos] = tangent;
}

void removeAt(Impl& c, int pos)
{
    const int n = c.keys.count();
    for (int i = pos; i < n - 1; ++i) {
        c.keys[i] = c.keys[i + 1];
        c.tangents[i] = c.tangents[i + 1];
    }
    c.keys.resize(n - 1);
    c.tangents.resize(n - 1);
}

// The types stand both in the key, where the recomputation reads them, and in the tangent record,
// where tangentType reads them, so they have to change together.
void setBothTypes(Impl& c, int i, int type)
{
    c.tangents[i].inType = c.tangents[i].outType = type;
    c.keys[i].inType = c.keys[i].outType = type;
}

// A locked key, or side Both, gets one type on both sides. On an unlocked key, setting one side to
// Spline makes both Spline, and setting it to another type turns an opposite Spline side into
// Fixed, so this never leaves a Spline side alone. Unknown side or type codes change nothing.
void applyTangentType(Impl& c, int i, int side, int type)
{
    if (!isSideCode(side) || !isTypeCode(type))
        return;
    Tangent& tangent = c.tangents[i];
    if (tangent.locked || side == VtTangentBoth) {
        // Once the sides are Fixed their slopes are no longer derived, so stale ones would stay.
        if (type == VtInterpolationFixed)
            refresh(c);
        setBothTypes(c, i, type);
        // The segments on either side of a key usually have different secants, so a Linear key
        // cannot stay tied to one tangent.
        if (type == VtInterpolationLinear)
            tangent.locked = false;
        c.slopesDirty = true;
        return;
    }
    if (type == VtInterpolationSpline) {
        setBothTypes(c, i, type);
        c.slopesDirty = true;
        return;
    }
    Key& key = c.keys[i];
    const bool in = side == VtTangentIn;
    const int otherType = in ? key.outType : key.inType;
    // A pair of Spline sides shares one slope. If that slope is 2 and the out side becomes Flat,
    // the in side stays at 2 as a Fixed side.
    const bool otherBecomesFixed = otherType == VtInterpolationSpline;
    if (type == VtInterpolationFixed || otherBecomesFixed)
        refresh(c);
    (in ? key.inType : key.outType) = type;
    (in ? tangent.inType : tangent.outType) = type;
    if (otherBecomesFixed) {
        (in ? key.outType : key.inType) = VtInterpolationFixed;
        (in ? tangent.outType : tangent.inType) = VtInterpolationFixed;
    }
    c.slopesDirty = true;
}

// The slope lasts only where the recomputation leaves it alone, as on a Fixed side of an inner
// key; on a Flat or Linear side, or a pair of Spline sides, the next refresh replaces it. The lock
// is not consulted, so one side of a locked key can be set by itself.
void applyTangentSlope(Impl& c, int i, int side, float slope)
{
    if (!isSideCode(side))
        return;
    refresh(c);
    if (side != VtTangentOut)
        c.keys[i].inSlope = slope;
    if (side != VtTangentIn)
        c.keys[i].outSlope = slope;
    c.slopesDirty = true;
}

// Unlocking only clears the flag. Locking needs one type and one slope for both sides, or else
// both become Spline: a key that is Flat on both sides stays as it is, while Fixed sides with
// slopes 1 and 2 turn into Spline.
void applyLock(Impl& c, int i, bool locked)
{
    Tangent& tangent = c.tangents[i];
    if (tangent.locked == locked)
        return;
    tangent.locked = locked;
    if (!locked)
        return;
    const Key& key = c.keys[i];
    bool keep = key.inType == key.outType && key.inType != VtInterpolationLinear;
    if (keep && key.inType == VtInterpolationFixed) {
        refresh(c);
        keep = c.keys[i].inSlope == c.keys[i].outSlope;
    }
    if (!keep) {
        setBothTypes(c, i, VtInterpolationSpline);
        c.slopesDirty = true;
    }
}

int insertKey(Impl& c, int inType, int outType, bool locked, bool* inserted, float time, float value)
{
    const int b = lowerBound(c, time);
    if (b < c.keys.count() && c.keys[b].time == time) {
        // A key already at this time takes only the new value; its types and lock stay, and the
        // ones passed in are ignored.
        c.keys[b].value = value;
        c.slopesDirty = true;
        if (inserted)
            *inserted = false;
        return b;
    }
    if (!isTypeCode(inType))
        inType = VtInterpolationSpline;
    if (!isTypeCode(outType))
        outType = VtInterpolationSpline;
    Key key;
    key.time = time;
    key.value = value;
    Tangent tangent;
    tangent.locked = locked;
    tangent.inType = inType;
    tangent.outType = outType;
    insertAt(c, b, key, tangent);
    c.slopesDirty = true;
    if (inserted)
        *inserted = true;
    // These calls bring the key's types in line with the rules for pairs of sides, and their order
    // counts on an unlocked key. In Spline with out Flat ends as in Fixed and out Flat; in Flat
    // with out Spline ends as Spline on both sides.
    applyTangentType(c, b, VtTangentIn, inType);
    applyTangentType(c, b, VtTangentOut, outType);
    return b;
}

// Keys start locked except Linear ones, whose lock applyTangentType would release anyway.
int addKeyOfType(Impl& c, int type, bool* inserted, float time, float value)
{
    return insertKey(c, type, type, type != VtInterpolationLinear, inserted, time, value);
}

bool near(float a, float b)
{
    // The tolerance is absolute, so it does not grow with large times or values.
    return std::fabs(a - b) <= 1e-4f;
}

// Same key count; per key, times, values and slopes equal by equal, types and
// tangent records exactly equal.
template <typename Equal>
bool sameKeys(const Impl& a, const Impl& b, Equal equal)
{
    if (a.keys.count() != b.keys.count())
        return false;
    for (int i = 0; i < a.keys.count(); ++i) {
        const Key& x = a.keys[i];
        const Key& y = b.keys[i];
        if (!equal(x.time, y.time) || !equal(x.value, y.value) || !equal(x.inSlope, y.inSlope) ||
            !equal(x.outSlope, y.outSlope) || x.inType != y.inType || x.outType != y.outType ||
            !(a.tangents[i] == b.tangents[i]))
            return false;
    }
    return true;
}

// The two tests are independent because the first value added to a range that starts at FLT_MAX
// and -FLT_MAX has to set both ends.
void addToRange(float v, float& minimum, float& maximum)
{
    if (v < minimum)
        minimum = v;
    if (v > maximum)
        maximum = v;
}

// Adds the values at the roots of the cubic's derivative that lie strictly
// inside both the segment and [t0, t1].
void addTurningPoints(const Cubic& cubic, float t0, float t1, float& minimum, float& maximum)
{
    // The derivative in s is c1 + 2 c2 s + 3 c3 s squared. Keys (0, 0) with outSlope 1 and (1, 0)
    // with inSlope -1 give c1 = 1, c2 = -1 and c3 = 0, so the root is s = 0.5 and the value there
    // is 0.25, above both keys.
    const double a = 3.0 * cubic.c3;
    const double b = 2.0 * cubic.c2;
    const double c = cubic.c1;
    double roots[2];
    int count = 0;
    // Without a square term the derivative is a straight line with at most one root, and the
    // quadratic formula would divide by nearly 0.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12)
            roots[count++] = -c / b;
    } else {
        const double disc = b * b - 4.0 * a * c;
        if (disc >= 0.0) {
            const double r = std::sqrt(disc);
            roots[count++] = (-b - r) / (2.0 * a);
            roots[count++] = (-b + r) / (2.0 * a);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!(roots[i] > 0.0 && roots[i] < 1.0))
            continue;
        const float t = static_cast<float>(cubic.t0 + roots[i] * cubic.d);
        if (t > t0 && t < t1)
            addToRange(cubic.valueAt(t), minimum, maximum);
    }
}

} // namespace

VtInterpolationType VtInterpolationTypeFromCode(int code)
{
    return isTypeCode(code) ? static_cast<VtInterpolationType>(code) : VtInterpolationNone;
}

int VtInterpolationTypeToCode(int type)
{
    return isTypeCode(type) ? type : VtInterpolationNone;
}

VtFCurve::VtFCurve() : m_impl(new Impl) {}

// Copies are deep: each curve owns its Impl and deletes it, so two curves must never share one.
VtFCurve::VtFCurve(const VtFCurve& other) : m_impl(new Impl(*other.m_impl)) {}

VtFCurve& VtFCurve::operator=(const VtFCurve& other)
{
    if (this != &other)
        *m_impl = *other.m_impl;
    return *this;
}

VtFCurve::~VtFCurve()
{
    delete m_impl;
}

int VtFCurve::addKey(int type, bool* inserted, float time, float value)
{
    return addKeyOfType(*m_impl, type, inserted, time, value);
}

int VtFCurve::addKey(int inType, int outType, bool* inserted, float time, float value)
{
    return insertKey(*m_impl, inType, outType, false, inserted, time, value);
}

int VtFCurve::insertKeyOnCurve(int type, bool* inserted, float time)
{
    Impl& c = *m_impl;
    // Value and slope are read before the key goes in, because the new key changes the curve. Only
    // a Fixed key is given the old slope; other types derive theirs, so the shape near the key may
    // change.
    const float value = evaluate(time);
    const int existing = exactIndex(c, time);
    if (existing >= 0) {
        if (inserted)
            *inserted = false;
        return existing;
    }
    const float slope = derivative(time);
    const int i = addKeyOfType(c, type, inserted, time, value);
    if (type == VtInterpolationFixed)
        applyTangentSlope(c, i, VtTangentBoth, slope);
    return i;
}

void VtFCurve::copyKeyFrom(const VtFCurve& other, int k, float offset)
{
    Impl& src = *other.m_impl;
    refresh(src);
    // Taken by value, because other may be this very curve and an insertion moves its records.
    const Key from = src.keys[k];
    const bool locked = src.tangents[k].locked;
    const float time = from.time + offset;
    Impl& c = *m_impl;
    int i = exactIndex(c, time);
    if (i >= 0) {
        c.keys[i].value = from.value;
        c.slopesDirty = true;
        // The lock is settled before the types: locking may reset both sides to Spline, and a
        // locked key would not take separate types for its sides.
        applyLock(c, i, locked);
        if (locked) {
            applyTangentType(c, i, VtTangentBoth, from.inType);
        } else {
            applyTangentType(c, i, VtTangentIn, from.inType);
            applyTangentType(c, i, VtTangentOut, from.outType);
        }
    } else if (locked) {
        i = addKeyOfType(c, from.inType, nullptr, time, from.value);
    } else {
        i = insertKey(c, from.inType, from.outType, false, nullptr, time, from.value);
    }
    // Slopes come last, as a slope set before its side is Fixed could be recomputed away.
    if (c.keys[i].inType == VtInterpolationFixed)
        applyTangentSlope(c, i, VtTangentIn, from.inSlope);
    if (c.keys[i].outType == VtInterpolationFixed)
        applyTangentSlope(c, i, VtTangentOut, from.outSlope);
}

void VtFCurve::removeKeyAt(float time)
{
    const int i = exactIndex(*m_impl, time);
    if (i < 0)
        return;
    removeAt(*m_impl, i);
    // The neighbours' slopes were derived with the removed key and now depend on the key beyond
    // it.
    m_impl->slopesDirty = true;
}

// Only the keys and their tangent records go; the curve's interpolation and end slope stay.
void VtFCurve::clear()
{
    m_impl->keys.resize(0);
    m_impl->tangents.resize(0);
    m_impl->slopesDirty = true;
}

void VtFCurve::removeAllKeys()
{
    clear();
}

int VtFCurve::keyCount() const
{
    return m_impl->keys.count();
}

void VtFCurve::key(float& time, float& value, int i) const
{
    time = m_impl->keys[i].time;
    value = m_impl->keys[i].value;
}

void VtFCurve::key(float* time, float* value, int i) const
{
    if (time)
        *time = m_impl->keys[i].time;
    if (value)
        *value = m_impl->keys[i].value;
}

float VtFCurve::keyTime(int i) const
{
    refresh(*m_impl);
    return m_impl->keys[i].time;
}

float VtFCurve::keyValue(int i) const
{
    refresh(*m_impl);
    return m_impl->keys[i].value;
}

void VtFCurve::setKeyValue(int i, float value)
{
    m_impl->keys[i].value = value;
    m_impl->slopesDirty = true;
}

// A time without a key is ignored; no key is added.
void VtFCurve::setValueAt(float time, float value)
{
    const int i = exactIndex(*m_impl, time);
    if (i >= 0)
        setKeyValue(i, value);
}

bool VtFCurve::timeRange(float& first, float& last) const
{
    return timeRange(&first, &last);
}

bool VtFCurve::timeRange(float* first, float* last) const
{
    const int n = m_impl->keys.count();
    if (n == 0)
        return false;
    if (first)
        *first = m_impl->keys[0].time;
    if (last)
        *last = m_impl->keys[n - 1].time;
    return true;
}

int VtFCurve::indexOfKeyAt(float time) const
{
    return exactIndex(*m_impl, time);
}

bool VtFCurve::hasKeyAt(float time) const
{
    return exactIndex(*m_impl, time) >= 0;
}

int VtFCurve::nextKeyIndex(float time) const
{
    const int n = m_impl->keys.count();
    // The search is strict on both sides: with keys at 1, 2 and 3, time 2 gives index 2 here and
    // index 0 from previousKeyIndex.
    int b = lowerBound(*m_impl, time);
    if (b < n && m_impl->keys[b].time == time)
        ++b;
    return b < n ? b : -1;
}

int VtFCurve::previousKeyIndex(float time) const
{
    return lowerBound(*m_impl, time) - 1;
}

int VtFCurve::interpolationType() const
{
    return VtInterpolationTypeToCode(m_impl->interpolation);
}

// An unknown code becomes None, which lets each end key's own type govern its outer side. For
// Fixed the slopes are refreshed first, so that without an end slope the outer sides keep the
// direction they had.
void VtFCurve::setInterpolationType(int code)
{
    const int type = VtInterpolationTypeFromCode(code);
    if (type == VtInterpolationFixed)
        refresh(*m_impl);
    m_impl->interpolation = type;
    m_impl->slopesDirty = true;
}

float VtFCurve::endSlope() const
{
    return m_impl->endSlope.value;
}

void VtFCurve::setEndSlope(float slope)
{
    m_impl->endSlope.set(slope);
    m_impl->slopesDirty = true;
}

// Reports the type stored for the side, even on an outer side that the curve's interpolation
// overrides. Both answers with the in type, and an unknown side with Spline.
int VtFCurve::tangentType(int i, int side) const
{
    const Tangent& t = m_impl->tangents[i];
    if (side == VtTangentIn || side == VtTangentBoth)
        return t.inType;
    if (side == VtTangentOut)
        return t.outType;
    return VtInterpolationSpline;
}

void VtFCurve::setTangentType(int i, int side, int code)
{
    applyTangentType(*m_impl, i, side, code);
}

void VtFCurve::tangentSlopes(int i, int side, float& first, float& second) const
{
    tangentSlopes(i, side, &first, &second);
}

void VtFCurve::tangentSlopes(int i, int side, float* first, float* second) const
{
    refresh(*m_impl);
    const Key& key = m_impl->keys[i];
    if (first) {
        if (side == VtTangentIn || side == VtTangentBoth)
            *first = key.inSlope;
        else if (side == VtTangentOut)
            *first = key.outSlope;
        else
            *first = 0.0f;
    }
    // second receives the out slope whatever side was asked for.
    if (second)
        *second = key.outSlope;
}

void VtFCurve::setTangentSlope(int i, int side, float slope)
{
    applyTangentSlope(*m_impl, i, side, slope);
}

bool VtFCurve::isTangentLocked(int i) const
{
    return m_impl->tangents[i].locked;
}

void VtFCurve::setTangentLocked(int i, bool locked)
{
    applyLock(*m_impl, i, locked);
}

// A single key is first and last at once, so both of its sides are outer.
bool VtFCurve::isOuterSide(int i, int side) const
{
    const bool in = side == VtTangentIn || side == VtTangentBoth;
    const bool out = side == VtTangentOut || side == VtTangentBoth;
    return (i == 0 && in) || (i == m_impl->keys.count() - 1 && out);
}

bool VtFCurve::sharesTangent(int i) const
{
    const Impl& c = *m_impl;
    if (!c.tangents[i].locked)
        return false;
    // An inner key has only its own types to follow. On an end key the curve's interpolation may
    // govern the outer side, so the lock gives one common tangent only if that is None or matches
    // the key's type without being Fixed.
    if (i > 0 && i < c.keys.count() - 1)
        return true;
    if (c.interpolation == VtInterpolationNone)
        return true;
    return c.interpolation != VtInterpolationFixed && c.interpolation == c.keys[i].inType;
}

// Once this has run, evaluating the curve writes nothing until the next edit.
void VtFCurve::updateSlopes() const
{
    refresh(*m_impl);
}

bool VtFCurve::slopesAreCurrent() const
{
    return !m_impl->slopesDirty;
}

float VtFCurve::evaluate(float time) const
{
    refresh(*m_impl);
    return evaluateAt(*m_impl, time);
}

float VtFCurve::derivative(float time) const
{
    refresh(*m_impl);
    return derivativeAt(*m_impl, time);
}

void VtFCurve::valueRange(float start, float end, float& minimum, float& maximum) const
{
    Impl& c = *m_impl;
    const int n = c.keys.count();
    if (n == 0) {
        minimum = maximum = 0.0f;
        return;
    }
    refresh(c);
    minimum = FLT_MAX;
    maximum = -FLT_MAX;
    if (start == end) {
        int l = 0;
        int h = 0;
        findSegment(c, start, l, h);
        if (l == h)
            addToRange(c.keys[l].value, minimum, maximum);
    }
    const Key& first = c.keys[0];
    const Key& last = c.keys[n - 1];
    // The curve is straight outside the keys, so the two ends of that stretch bound it. With the
    // first key at time 2, the range 0 to 1 is sampled at 0 and 1, and the range 0 to 3 at 0 and
    // 2.
    if (start < first.time) {
        addToRange(evaluateAt(c, start), minimum, maximum);
        addToRange(evaluateAt(c, end < first.time ? end : first.time), minimum, maximum);
    }
    if (end > last.time) {
        addToRange(evaluateAt(c, end), minimum, maximum);
        addToRange(evaluateAt(c, start > last.time ? start : last.time), minimum, maximum);
    }
    for (int i = 0; i < n; ++i) {
        if (c.keys[i].time >= start && c.keys[i].time <= end)
            addToRange(c.keys[i].value, minimum, maximum);
    }
    for (int i = 0; i + 1 < n; ++i) {
        const Key& lo = c.keys[i];
        const Key& hi = c.keys[i + 1];
        if (hi.time < start || lo.time > end)
            continue;
        const Cubic cubic(lo, hi);
        // The segment is cut to the range asked for; its extremes lie at the cut ends or at a
        // turning point between them.
        const float a = start > lo.time ? start : lo.time;
        const float b = end < hi.time ? end : hi.time;
        addToRange(cubic.valueAt(a), minimum, maximum);
        addToRange(cubic.valueAt(b), minimum, maximum);
        addTurningPoints(cubic, start, end, minimum, maximum);
    }
}

void VtFCurve::valueRange(float start, float end, float* minimum, float* maximum) const
{
    float lo = 0.0f;
    float hi = 0.0f;
    valueRange(start, end, lo, hi);
    if (minimum)
        *minimum = lo;
    if (maximum)
        *maximum = hi;
}

void VtFCurve::reverse()
{
    Impl& c = *m_impl;
    const int n = c.keys.count();
    if (n == 0)
        return;
    refresh(c);
    // Mirrors times about the middle of the curve, which keeps its first and last time: keys at 1,
    // 2 and 5 have span 6 and end at 1, 4 and 5. The records are swapped first, so the times still
    // ascend.
    const float span = c.keys[0].time + c.keys[n - 1].time;
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        const Key key = c.keys[i];
        c.keys[i] = c.keys[j];
        c.keys[j] = key;
        const Tangent tangent = c.tangents[i];
        c.tangents[i] = c.tangents[j];
        c.tangents[j] = tangent;
    }
    for (int i = 0; i < n; ++i) {
        Key& key = c.keys[i];
        const Key old = key;
        key.time = span - old.time;
        key.inType = old.outType;
        key.outType = old.inType;
        // Running backwards in time exchanges the sides and changes the sign of the slopes; Fixed
        // sides need this because their slopes are not derived again.
        key.inSlope = -old.outSlope;
        key.outSlope = -old.inSlope;
        Tangent& tangent = c.tangents[i];
        const int inType = tangent.inType;
        tangent.inType = tangent.outType;
        tangent.outType = inType;
    }
    c.slopesDirty = true;
}

void VtFCurve::exportKeys(VtArray<KeyInfo>& keys) const
{
    const Impl& c = *m_impl;
    refresh(*m_impl);
    const int n = c.keys.count();
    keys.resize(n);
    for (int i = 0; i < n; ++i) {
        const Key& key = c.keys[i];
        KeyInfo& info = keys[i];
        info.time = key.time;
        info.value = key.value;
        if (sharesTangent(i)) {
            info.locked = true;
            info.inType = info.outType = key.inType;
            info.inSlope = info.outSlope = key.inSlope;
        } else if (c.tangents[i].locked) {
            // The outer side of this end key follows the curve's interpolation, so the inner side
            // speaks for the locked key: out for the first key, in for the last.
            const bool useOut = i == 0;
            info.locked = true;
            info.inType = info.outType = useOut ? key.outType : key.inType;
            info.inSlope = info.outSlope = useOut ? key.outSlope : key.inSlope;
        } else {
            info.locked = false;
            info.inType = key.inType;
            info.outType = key.outType;
            info.inSlope = key.inSlope;
            info.outSlope = key.outSlope;
        }
    }
}

// Replaces all keys. Each starts as a Spline key, then gets its lock, its types and last its Fixed
// slopes, since a later type change could undo an earlier step. An unknown type code becomes None,
// which applyTangentType ignores, so a newly added key stays Spline there. A repeated time updates
// the key already added.
void VtFCurve::importKeys(const VtArray<KeyInfo>& keys)
{
    Impl& c = *m_impl;
    clear();
    for (const KeyInfo& info : keys) {
        const int i = addKeyOfType(c, VtInterpolationSpline, nullptr, info.time, info.value);
        applyLock(c, i, info.locked);
        const int inType = VtInterpolationTypeFromCode(info.inType);
        const int outType = VtInterpolationTypeFromCode(info.outType);
        if (info.locked) {
            applyTangentType(c, i, VtTangentBoth, inType);
            if (inType == VtInterpolationFixed)
                applyTangentSlope(c, i, VtTangentBoth, info.inSlope);
            continue;
        }
        applyTangentType(c, i, VtTangentIn, inType);
        if (inType == VtInterpolationFixed)
            applyTangentSlope(c, i, VtTangentIn, info.inSlope);
        applyTangentType(c, i, VtTangentOut, outType);
        if (outType == VtInterpolationFixed)
            applyTangentSlope(c, i, VtTangentOut, info.outSlope);
    }
}

void VtFCurve::write(std::ostream& out) const
{
    VtFCurveData data;
    // Only the exported keys go to the writer; the curve's interpolation and end slope are not
    // passed on.
    exportKeys(data.keys());
    data.write(out, 0);
}

bool VtFCurve::operator==(const VtFCurve& other) const
{
    return sameKeys(*m_impl, *other.m_impl, [](float x, float y) { return x == y; });
}

bool VtFCurve::isApproximatelyEqual(const VtFCurve& other) const
{
    // sameKeys compares the cached slopes, so both curves are brought up to date first.
    refresh(*m_impl);
    refresh(*other.m_impl);
    return sameKeys(*m_impl, *other.m_impl, near);
}

// Counts the records in use, not spare array capacity, and leaves out the VtFCurve object itself.
size_t VtFCurve::memorySize() const
{
    const size_t n = static_cast<size_t>(m_impl->keys.count());
    return sizeof(Impl) + n * sizeof(Key) + static_cast<size_t>(m_impl->tangents.count()) * sizeof(Tangent);
}
