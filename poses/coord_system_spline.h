#pragma once

#include "math/coord_system.h"
#include "motion/motion.h"
#include "poses/body_map_wrapper.h"
#include "toolkit/array.h"

// Smooth interpolation through coordinate systems given at increasing knot times.
template <typename T>
class VtCatmullRomSpline;

// Rotations and translations pass through every knot: between two inner knots the result
// blends the quadratic interpolations of the knot triples on either side. Knot times are
// copied (ascending, at least one); the control points, one per knot, are the caller's and
// are read at every evaluation, so they must outlive the spline.
template <>
class VtCatmullRomSpline<VtCoordSystem>
{
public:
    VtCatmullRomSpline(const VtArray<float>& knotTimes, const VtArray<VtCoordSystem>& controlPoints)
        : m_times(knotTimes), m_points(controlPoints)
    {
    }
    // Called with each intermediate system of a segment evaluation; a derived class may
    // change it there.
    virtual void adjustSegmentResult(VtCoordSystem&) const {}
    virtual ~VtCatmullRomSpline() = default;

    // One knot: that system; two: their interpolation (also outside the knots); three: the
    // quadratic through them; more: the segment of the four points around t.
    void evaluate(VtCoordSystem& result, float t) const;

    // --- Steps ---
    // The segment of points first..first+3 at t.
    void evaluateSegment(VtCoordSystem& result, int first, float t) const;

private:
    VtDArray<float> m_times;
    const VtArray<VtCoordSystem>& m_points;
};

// Fills the body's values in every frame between the first and last key frame (ids
// ascending) along the spline through the key frames' transform-list systems; the key
// frames stay as they are and ids without a frame are skipped. Each frame's Euler angles
// follow the frame before it. A key frame missing from the motion pushes "Key frame %d is
// not in the motion." on the default status and changes nothing.
void fillBodyMotionBySpline(VaMotion& motion, const VtArray<int>& keyFrameIds, const VaWritableBodyMapWrapper& wrapper);
