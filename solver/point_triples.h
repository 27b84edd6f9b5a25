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
void VpFrameFromJointPointTriples(VpFrame& frame, VpPoint& target1, VpPoint& target2, VpPoint& target3,
                                  const VpPoint& source1, const VpPoint& source2, const VpPoint& source3,
                                  double angle, const VpPoint& axis, const VpFrame& parent, int flags, int mode);

// The two angles about axis at which turningPoint lies at distance
// |spanEnd - spanStart| from target; axis and turningPoint are in the joint
// frame's coordinates, the joint frame's origin lies on the axis. In the axis
// frame (rows axis, the part of turningPoint across it, their normal, all
// unit) angle t puts turningPoint at (turningPoint . axis, d cos t, -d sin t),
// d its distance from the axis. When no angle reaches that distance, angle1
// and angle2 are the nearest (w0 + pi, w0 - pi) or farthest (w0, w0) turn and
// the span's ends move along their line until their distance is the one
// reached there: mode 1 moves spanStart, mode 2 both about their midpoint,
// other modes spanEnd; coincident ends stay. The angles are not wrapped. A
// target or a turning point on the axis gives non-finite angles.
void VpSolveHingeAngle(double* angle1, double* angle2, VpPoint& spanStart, VpPoint& spanEnd, const VpPoint& target,
                       const VpPoint& turningPoint, const VpFrame& joint, const VpPoint& axis, int mode);
