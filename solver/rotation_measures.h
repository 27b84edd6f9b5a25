#pragma once

#include "solver/matrix3.h"
#include "solver/point.h"

// Measures on rotations and their Euler angles, in the row-vector convention
// (a point p turns to p x R). Axis numbers are 0 (x), 1 (y), 2 (z); A_k(t) is
// VpMatrix3::setAxisRotation(k, t). Angles are radians. They turn solved
// bone rotations into joint angles and compare two rotations by the angle of
// the turn between them.

// The rotation vector of A x transpose(B), the turn that carries B onto A.
void VpRelativeRotationVector(const VpMatrix3& a, const VpMatrix3& b, VpPoint& out);
// The angle of A x transpose(B): 0 for equal rotations, at most pi.
double VpRotationDistance(const VpMatrix3& a, const VpMatrix3& b);
// The square of VpRotationDistance.
double VpRotationDistanceSquared(const VpMatrix3& a, const VpMatrix3& b);

// Euler angles of r with r = A_third(t3) A_second(t2) A_first(t1), for the
// twelve orders whose second axis differs from the other two. first and third
// pick the family (equal: z x z and the like); second is only told apart
// between the two axes other than first (2 first: 1 is y, anything else x;
// 1 first: 0 is x, else z; 0 first: 2 is z, else y). t2 lies in [-pi/2, pi/2]
// for three different axes, in [0, pi] for z x z, y z y, x y x and in
// [-pi, 0] for z y z, y x y, x z x; t1 and t3 in [-pi, pi]. At gimbal lock
// (the element giving t2 is +-1) t3 is 0 and t1 carries the first-axis turn.
// A first axis outside 0..2 writes nothing.
void VpMatrix3ToEulerAngles(double* t1, double* t2, double* t3, const VpMatrix3& r, int first, int second,
                            int third);
// Replaces (angle1, angle2, angle3) by whichever of it and its equivalent
// triple (angle1 + pi, -angle2, angle3 + pi) for equal first and third axes,
// else (angle1 + pi, pi - angle2, angle3 + pi), lies nearer the previous
// angles once every angle is moved by whole turns into (p - pi, p + pi] about
// its previous value p; ties keep the given triple. second is not used.
void VpUnwrapEulerAngles(double* angle1, double* angle2, double* angle3, int first, int second, int third,
                         const double* previous1, const double* previous2, const double* previous3);

// sqrt(sum v_i^2 / n); n = 0 gives NaN.
double VpRootMeanSquare(unsigned n, const double* v);
