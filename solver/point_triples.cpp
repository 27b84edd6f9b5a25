/*
 * Finds the rigid motion that lays one triangle of points on another, and the hinge angles that
 * put a point at a given distance from a target. The triple functions get a rotation first, then
 * the position that makes a chosen pair of origins meet, and last overwrite the targets with the
 * carried sources. The joint variant only moves flagged sources through the turned joint before
 * handing over to the plain one. Points are row vectors, so in each matrix product the leftmost
 * rotation acts first.
 */
#include "solver/point_triples.h"

#include "solver/matrix3.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Keeps acos in its domain when rounding pushes a ratio just past 1; NaN passes through.
double clampUnit(double v) { return v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v); }

double length(const VpPoint& p) { return std::sqrt(VpDot(p, p)); }

// R_S^T x R_T for the frames built on the source and target directions.
VpMatrix3 rotationBetween(const VpPoint& sourcePrimary, const VpPoint& sourceSecondary, const VpPoint& targetPrimary,
                          const VpPoint& targetSecondary) {
  VpMatrix3 source, target;
  VpRotationFromTwoDirections(source, sourcePrimary, sourceSecondary);
  VpRotationFromTwoDirections(target, targetPrimary, targetSecondary);
  // The rows are orthonormal, so the transpose is the inverse: it takes world directions into the
  // source frame, and target takes them out again.
  source.transpose();
  source.postmultiply(target);
  return source;
}

// A triangle laid into its own plane: p1 at (0, 0), p2 at (d, 0), p3 at (s, h),
// with the frame whose first two rows span that plane.
struct PlanarTriangle {
  double d, s, h;
  VpMatrix3 frame;
};

// For (0,0,0), (4,0,0), (1,3,0) this gives d = 4, s = 1 and h = 3. h is a length, so it is never
// negative; the frame's second row carries the side on which p3 lies.
PlanarTriangle layFlat(const VpPoint& p1, const VpPoint& p2, const VpPoint& p3) {
  PlanarTriangle t;
  VpPoint edge = p2 - p1;
  t.d = length(edge);
  VpPoint e = edge * (1.0 / t.d);
  VpPoint third = p3 - p1;
  t.s = VpDot(third, e);
  VpPoint perpendicular = third - t.s * e;
  t.h = length(perpendicular);
  VpRotationFromTwoDirections(t.frame, e, perpendicular);
  return t;
}

// Mode 4: the in-plane turn theta that best fits the source triangle onto
// the target triangle with both centroids matched.
VpMatrix3 planeFitRotation(const VpPoint& t1, const VpPoint& t2, const VpPoint& t3, const VpPoint& s1,
                           const VpPoint& s2, const VpPoint& s3) {
  PlanarTriangle target = layFlat(t1, t2, t3);
  PlanarTriangle source = layFlat(s1, s2, s3);
  // The two arguments are three times the summed cross and dot products of matching corners, each
  // measured from its own centroid. atan2 needs only their ratio and signs, so the common factor
  // drops out. Equal triangles give a first argument of 0 and so no turn.
  double theta = std::atan2(2.0 * source.s * target.h + target.d * source.h - 2.0 * target.s * source.h -
                                source.d * target.h,
                            2.0 * (target.h * source.h + source.d * target.d + source.s * target.s) -
                                target.d * source.s - source.d * target.s);
  // Into the source plane, turn about its normal (axis 2), then out through the target's frame.
  VpMatrix3 m = source.frame;
  m.transpose();
  VpMatrix3 turn;
  turn.setAxisRotation(2, theta);
  m.postmultiply(turn);
  m.postmultiply(target.frame);
  return m;
}

// p x K.rotation + K.position, the rotation skipped when K has none.
VpPoint carry(const VpFrame& k, const VpPoint& p) {
  return (k.hasRotation ? k.rotation.transformRow(p) : p) + k.position;
}

// A frame with rotation r x (base rotation, when it has one) at base's position.
VpFrame turnedFrame(const VpMatrix3& r, const VpFrame& base) {
  VpMatrix3 rotation = r;
  if (base.hasRotation) rotation.postmultiply(base.rotation);
  return VpFrame::fromRotationAndPosition(rotation, base.position);
}

}  // namespace

void VpFrameFromPointTriples(VpFrame& frame, VpPoint& t1, VpPoint& t2, VpPoint& t3, const VpPoint& s1,
                             const VpPoint& s2, const VpPoint& s3, int mode) {
  // The measured targets are used up before the end of the function replaces them.
  VpPoint tc = (t1 + t2 + t3) * (1.0 / 3.0);
  VpPoint sc = (s1 + s2 + s3) * (1.0 / 3.0);
  VpPoint targetOrigin = tc, sourceOrigin = sc;
  VpMatrix3 m;
  switch (mode) {
    case 1:
      targetOrigin = t1, sourceOrigin = s1;
      m = rotationBetween((s2 + s3) * 0.5 - s1, s3 - s1, (t2 + t3) * 0.5 - t1, t3 - t1);
      break;
    case 2:
      m = rotationBetween(s1 - sc, s2 - sc, t1 - tc, t2 - tc);
      break;
    case 3:
      m = rotationBetween((s1 + s2) * 0.5 - sc, s2 - sc, (t1 + t2) * 0.5 - tc, t2 - tc);
      break;
    case 4:
      m = planeFitRotation(t1, t2, t3, s1, s2, s3);
      break;
    default:
      targetOrigin = t1, sourceOrigin = s1;
      m = rotationBetween(s2 - s1, s3 - s1, t2 - t1, t3 - t1);
      break;
  }
  // Chosen so that sourceOrigin x m + position is targetOrigin. Without rotation, a source origin
  // (1,0,0) and target origin (5,0,0) give position (4,0,0).
  frame = VpFrame::fromRotationAndPosition(m, targetOrigin - m.transformRow(sourceOrigin));
  // Modes anchored at the first point map S1 onto T1 by construction.
  bool anchoredAtFirst = mode < 1 || mode > 4 || mode == 1;
  if (!anchoredAtFirst) t1 = carry(frame, s1);
  t2 = carry(frame, s2);
  t3 = carry(frame, s3);
}

void VpFrameFromJointPointTriples(VpFrame& frame, VpPoint& target1, VpPoint& target2, VpPoint& target3,
                                  const VpPoint& source1, const VpPoint& source2, const VpPoint& source3,
                                  double angle, const VpPoint& axis, const VpFrame& parent, int flags, int mode) {
  VpPoint unit = axis;
  // The status can be ignored: a zero axis stays zero and makes a zero rotation vector below.
  VpNormalize(unit);
  VpMatrix3 turn;
  turn.fromRotationVector(unit * angle);
  VpFrame joint = turnedFrame(turn, parent);
  // The bits are independent: flags 5 carries source1 and source3 and takes source2 as it is.
  VpPoint c1 = (flags & 1) ? carry(joint, source1) : source1;
  VpPoint c2 = (flags & 2) ? carry(joint, source2) : source2;
  VpPoint c3 = (flags & 4) ? carry(joint, source3) : source3;
  VpFrameFromPointTriples(frame, target1, target2, target3, c1, c2, c3, mode);
}

// Turning moves the point on a circle of radius vy about the axis, while the target lies rho from
// that axis. Angle w0 + pi points at the target, and the law of cosines gives the offset phi to
// either side of it. For g = 0, rho = 3, vy = 4 and a span of 5, c is 0 and the angles are w0 +
// pi/2 and w0 - pi/2.
void VpSolveHingeAngle(double* angle1, double* angle2, VpPoint& spanStart, VpPoint& spanEnd, const VpPoint& target,
                       const VpPoint& turningPoint, const VpFrame& joint, const VpPoint& axis, int mode) {
  VpMatrix3 axisRotation;
  VpRotationFromTwoDirections(axisRotation, axis, turningPoint);
  double vx = VpDot(turningPoint, axisRotation.row(0));
  double vy = VpDot(turningPoint, axisRotation.row(1));
  VpFrame k = turnedFrame(axisRotation, joint);
  VpPoint local;
  VpFrame::toLocal(local, k, target);
  double rho = std::sqrt(local.y * local.y + local.z * local.z);
  double w0 = std::acos(clampUnit(-local.y / rho));
  if (local.z / rho < 0.0) w0 = -w0;

  VpPoint separation = spanEnd - spanStart;
  double l2 = VpDot(separation, separation);
  // The offset along the axis, which no turn changes; only l2 - g * g is left for the plane across
  // it.
  double g = vx - local.x;
  double c = (rho * rho + vy * vy - (l2 - g * g)) / (2.0 * rho * vy);
  double reached;
  if (c >= 1.0) {
    // Nearer than the turning point ever comes: the nearest turn.
    *angle1 = w0 + kPi;
    *angle2 = w0 - kPi;
    reached = std::sqrt(g * g + (vy - rho) * (vy - rho));
  } else if (c <= -1.0) {
    // Farther than it ever goes: the farthest turn.
    *angle1 = w0;
    *angle2 = w0;
    reached = std::sqrt(g * g + (vy + rho) * (vy + rho));
  } else {
    // An exact solution exists, so the span's ends stay untouched. The second angle is the other
    // side of the target, less a full turn.
    double phi = std::acos(c);
    *angle1 = w0 + kPi - phi;
    *angle2 = w0 - kPi + phi;
    return;
  }
  VpPoint direction = separation;
  // Coincident ends give no line to move along; the angles are already set.
  if (VpNormalize(direction) != 0) return;
  switch (mode) {
    case 1:
      spanStart = spanEnd - direction * reached;
      break;
    case 2: {
      // With ends at 0 and 8 on a line and reached = 7, they move to 0.5 and 7.5.
      VpPoint middle = (spanStart + spanEnd) * 0.5;
      spanStart = middle - direction * (0.5 * reached);
      spanEnd = middle + direction * (0.5 * reached);
      break;
    }
    default:
      spanEnd = spanStart + direction * reached;
      break;
  }
}
