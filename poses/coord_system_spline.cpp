/*
 * Moves a body smoothly between key frames. fillBodyMotionBySpline turns each key frame's values
 * into a coordinate system, takes the frame ids as knot times and writes the evaluated systems
 * into the frames between. evaluate picks the segment for a time, and evaluateSegment blends
 * within it.
 */
#include "poses/coord_system_spline.h"

#include "poses/pose_setting.h"
#include "toolkit/status.h"

// Between the inner knots the weight runs from 0 at t1 to 1 at t2, so the result meets p1 and p2;
// times 0, 10, 20, 30 and t 12.5 give 0.25. Outside them one quadratic serves alone, without
// adjustSegmentResult.
void VtCatmullRomSpline<VtCoordSystem>::evaluateSegment(VtCoordSystem& result, int first, float t) const
{
    const VtCoordSystem& p0 = m_points[first];
    const VtCoordSystem& p1 = m_points[first + 1];
    const VtCoordSystem& p2 = m_points[first + 2];
    const VtCoordSystem& p3 = m_points[first + 3];
    const float t0 = m_times[first], t1 = m_times[first + 1], t2 = m_times[first + 2], t3 = m_times[first + 3];
    if (t < t1) {
        result.interpolateQuadratic(p0, p1, p2, t0, t1, t2, t);
        return;
    }
    if (t > t2) {
        result.interpolateQuadratic(p1, p2, p3, t1, t2, t3, t);
        return;
    }
    VtCoordSystem before, after;
    before.interpolateQuadratic(p0, p1, p2, t0, t1, t2, t);
    adjustSegmentResult(before);
    after.interpolateQuadratic(p1, p2, p3, t1, t2, t3, t);
    adjustSegmentResult(after);
    result.interpolate(before, after, (t - t1) / (t2 - t1));
}

// With 6 knots, times up to the third use segment 0, those from the fourth on segment 2, and those
// between segment 1. Neighbouring knot times must differ, as their difference is a divisor.
void VtCatmullRomSpline<VtCoordSystem>::evaluate(VtCoordSystem& result, float t) const
{
    const int n = m_times.count();
    if (n == 1) {
        result = m_points[0];
    } else if (n == 2) {
        result.interpolate(m_points[0], m_points[1], (t - m_times[0]) / (m_times[1] - m_times[0]));
    } else if (n == 3) {
        result.interpolateQuadratic(m_points[0], m_points[1], m_points[2], m_times[0], m_times[1], m_times[2], t);
    } else if (t <= m_times[2]) {
        evaluateSegment(result, 0, t);
    } else if (t >= m_times[n - 3]) {
        evaluateSegment(result, n - 4, t);
    } else {
        // At a knot two segments meet; the later one is the result.
        for (int i = 2; i <= n - 4; ++i)
            if (m_times[i] <= t && t <= m_times[i + 1]) evaluateSegment(result, i - 1, t);
    }
}

void fillBodyMotionBySpline(VaMotion& motion, const VtArray<int>& keyFrameIds, const VaWritableBodyMapWrapper& wrapper)
{
    if (keyFrameIds.count() == 0) return;
    // The loop below dereferences findFrame untested and relies on this check.
    for (int id : keyFrameIds) {
        if (motion.findFrame(id) == nullptr) {
            VtDefaultStatus.errorf("Key frame %d is not in the motion.", id);
            return;
        }
    }
    VtDArray<float> times;
    VtDArray<VtCoordSystem> points;
    for (int id : keyFrameIds) {
        times.append(static_cast<float>(id));
        VtCoordSystem cs;
        VaUnlockedTransformList::apply(cs, motion.findFrame(id)->values(), wrapper);
        points.append(cs);
    }
    // The spline refers to points, which must stay alive and unchanged while it is evaluated.
    const VtCatmullRomSpline<VtCoordSystem> spline(times, points);
    const int first = keyFrameIds[0];
    const int last = keyFrameIds[keyFrameIds.count() - 1];
    int nextKey = 0;
    for (int i = first; i <= last; ++i) {
        while (nextKey < keyFrameIds.count() && keyFrameIds[nextKey] < i) ++nextKey;
        if (nextKey < keyFrameIds.count() && keyFrameIds[nextKey] == i) continue;
        VaFrame* frame = motion.findFrame(i);
        if (frame == nullptr) continue;
        VtCoordSystem cs;
        spline.evaluate(cs, static_cast<float>(i));
        // Frames are filled in ascending order, so the previous one already holds its new values.
        const VaFrame* previous = motion.findFrame(motion.previousFrameId(i, 1));
        setBodyCoordSystem(cs, frame->values(), wrapper, previous ? &previous->values() : nullptr,
                           VaPoseSetOptions());
    }
}
