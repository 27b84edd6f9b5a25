#pragma once

#include "solver/frame.h"
#include "solver/point.h"

// Joint frames and hinge angles from marker positions. All points are world
// points unless said otherwise; frames map p to p x rotation + position.
// The targets are replaced by the carried sources so that a caller can
// compare them with what was measured.

// Fills frame with the rigid motion that carries source S1, S2, S3 onto
// target T1, T2, T3 (hasRotation 1), then replaces the targets by the images
// of the sources. The mode picks origins and directions:
//   1: origin the first point, along the first point to the mean of the other
//      two, towards the third;
//   2: origin the centroid, along the first point, towards the second;
//   3: origin the centroid, along the mean of the first two, towards the second;
//   4: origin the centroid, the least-squares fit of the source triangle onto
//      the target triangle's plane;
//   other values: origin the first point, along the second, towards the third.
// Modes 1 and "other" leave T1 as it is (it is its own image). Coincident or
// collinear points take the fallbacks of VpRotationFromTwoDirections.
void VpFrameFromPointTriples(VpFrame& frame, VpPoint& t1, VpPoint& t2, VpPoint& t3, const VpPoint& s1,
                             const VpPoint& s2, const VpPoint& s3, int mode);

// As VpFrameFromPointTriples after carrying the flagged source points through
// the joint: the turn by angle (radians) about axis (normalised; a zero axis
// gives no turn) followed by the parent frame. Flag bit 1 stands for S1, 2 for
// S2, 4 for S3; unflagged sources are taken as world points.
void VpFrameFromJointPointTriples(VpFrame& frame, VpPoint& t1, VpPoint& t2, VpPoint& t3, const VpPoint& s1,
                                  const VpPoint& s2, const VpPoint& s3, double angle, const VpPoint& axis,
                                  const VpFrame& parent, int flags, int mode);

// The two angles about axis a at which turning point v lies at distance
// |J2 - J1| from target x; a and v are in the joint frame's coordinates, the
// joint frame's origin lies on the axis. In the axis frame (rows a, the part of
// v across a, their normal, all unit) angle t puts v at
// (v.a, d cos t, -d sin t), d the distance of v from the axis. When no angle reaches that distance,
// angle1 and angle2 are the nearest (w0 + pi, w0 - pi) or farthest (w0, w0)
// turn and the points move along their line until |J2 - J1| is the distance
// reached there: mode 1 moves J1, mode 2 both about their midpoint, other
// modes J2; coincident J1 and J2 stay. The angles are not wrapped. A target or
// a turning point on the axis gives non-finite angles.
void VpSolveHingeAngle(double* angle1, double* angle2, VpPoint& j1, VpPoint& j2, const VpPoint& x,
                       const VpPoint& v, const VpFrame& joint, const VpPoint& a, int mode);
