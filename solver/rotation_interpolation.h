#pragma once

#include "solver/matrix3.h"
#include "solver/point.h"

// Rotations as functions of time, in the row-vector convention. Rot(v) is
// VpMatrix3::fromRotationVector, X^w the rotation about X's axis by w times its
// angle, rv(X) VpMatrix3::toRotationVector. An angular velocity w of R(s) is
// the rotation vector with dR/ds = d/dh Rot(h w) R at h = 0. Equal key times
// divide by zero and give non-finite results. Every form also gives the
// angular velocity of the interpolated rotation, so that pieces joined at a
// key can be made to agree in velocity as well as in rotation.

// out = Rot(a v) r: a turn by a |v| about v (v is not normalised).
void VpRotateByAxisAngle(const VpMatrix3& r, const VpPoint& v, const double* a, VpMatrix3& out);
// out = Rot(f v) r with f = (t - t0) / (t1 - t0); velocity = v / (t1 - t0).
void VpInterpolateAxisAngle(const VpMatrix3& r, const VpPoint& v, const double* t0, const double* t1,
                            const double* t, VpMatrix3& out, VpPoint& velocity);

// The rotation at time through the keys key0, key1, key2 (R0, R1, R2 below) at
// keyTime0, keyTime1, keyTime2, with L0, L1, L2 the quadratic Lagrange weights
// of the times and P_i = R_i^(L_i):
//   0: P2 P1 P0   1: P2 P0 P1   2: P1 P0 P2   3: P1 P2 P0   4: P0 P2 P1
//   5: P0 P1 P2
//   6: (R2 R1^T)^(L2) (R1 R0^T)^(1 - L0) R0
//   7: (R2 R1^T)^(L2) R1 (R1^T R0)^(L0)
//   8: R2 (R2^T R1)^(1 - L2) (R1^T R0)^(L0)
// Every form passes through the keys. Forms 0, 1, 5, 6, 7, 8 write the
// angular velocity; 0, 1 and 7 also the acceleration (the second-derivative
// terms carried like the velocity's, without cross terms). Forms 2 to 4 write
// neither; a form above 8 writes nothing at all.
void VpInterpolateRotation3(unsigned form, const VpMatrix3& key0, const VpMatrix3& key1, const VpMatrix3& key2,
                            const double* keyTime0, const double* keyTime1, const double* keyTime2,
                            const double* time, VpMatrix3& out, VpPoint& velocity, VpPoint& acceleration);

// Cubic Hermite blend at time (s) of the keys key0 (R0) at keyTime0 (t0) and key1
// (R1) at keyTime1 (t1) with the angular velocities keyVelocity0 (w0) and
// keyVelocity1 (w1) there; with c = t1 - t0, u = (s - t0) / c, the Hermite
// basis h00, h01, h10, h11 of u, Q0 = Rot(c h10 w0) and Q1 = Rot(c h11 w1):
//   0: Q1 R1^(h01) Q0 R0^(h00)
//   1: Q1 (R1 R0^T)^(h01) Q0 R0
// Writes the rotation, its angular velocity and the like sum of second
// derivatives; a form other than 0 or 1 writes nothing.
void VpInterpolateRotationHermite(unsigned form, const VpMatrix3& key0, const VpMatrix3& key1,
                                  const VpPoint& keyVelocity0, const VpPoint& keyVelocity1, const double* keyTime0,
                                  const double* keyTime1, const double* time, VpMatrix3& out, VpPoint& velocity,
                                  VpPoint& acceleration);
