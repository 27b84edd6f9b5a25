#pragma once

#include "math/coord_system.h"
#include "math/point.h"
#include "math/quaternion.h"
#include "toolkit/str.h"
#include "toolkit/typed_arrays.h"

// Rotations about the axes, rotation orders, Euler angles, quaternion and
// rotation-vector conversions, re-orthonormalisation.
//
// Row-vector convention: X(t) has the rows (1, 0, 0), (0, c, s), (0, -s, c);
// Y(t) (c, 0, -s), (0, 1, 0), (s, 0, c); Z(t) (c, s, 0), (-s, c, 0), (0, 0, 1).
// Angles are radians. Axis numbers are 1-based (1 = X, 2 = Y, 3 = Z); an axis
// list (a1, a2, a3) stands for the rotation A3 A2 A1. Euler angles are held per
// axis: element k - 1 is the angle about axis k, whatever the order.
// Rotation orders 0 to 5 are "xyz", "yzx", "zxy", "xzy", "yxz", "zyx".
// Axis lists must hold numbers 1 to 3 with a middle axis unlike its neighbours.

// --- Rotation orders ----------------------------------------------------------

// Name of order 0 to 5; a null string for any other number.
VtStr VtRotationOrder(int order);
// Order number of a name, ignoring case; false (order unchanged) when the
// name is none of the six.
bool VtParseRotationOrder(int& order, const VtStr& name);
// Makes out the three-element axis list of an order; zeros for a number
// outside 0 to 5.
void VtRotationOrderAxes(VtIntArray& out, int order);
// Order number of an axis list; any list that is not one of orders 0 to 4
// gives 5.
int VtRotationOrderFromAxes(const int* axes);
int VtRotationOrderFromAxes(const VtIntArray& axes);

// --- Axis rotations (out: nine floats) ----------------------------------------

void rotationMatrixX(float* out, float angle);
void rotationMatrixY(float* out, float angle);
void rotationMatrixZ(float* out, float angle);
// Rotation about a unit axis; for the X axis it equals rotationMatrixX.
void rotationMatrixAxisAngle(float* out, ConstPointRef axis, float angle);
// Rotation taking unit a onto unit b, given v = a x b and c = a . b. For
// opposite vectors (c = -1) no axis is known: the result is then -I, which
// still maps a onto b but is a point reflection.
void rotationMatrixBetweenVectors(float* out, ConstPointRef v, float c);
// out = p R(axis, angle); out may be p.
void rotateVectorAboutAxis(PointRef out, ConstPointRef p, ConstPointRef axis, float angle);
// Parent frame: M = M X(t) / M Y(t) / M Z(t).
void VtMatrix3fRotateX(float* M, float angle);
void VtMatrix3fRotateY(float* M, float angle);
void VtMatrix3fRotateZ(float* M, float angle);
// Local frame: M = X(t) M / Y(t) M / Z(t) M.
void VtMatrix3fRotateLocalX(float* M, float angle);
void VtMatrix3fRotateLocalY(float* M, float angle);
void VtMatrix3fRotateLocalZ(float* M, float angle);

// --- Euler angles -----------------------------------------------------------------

// out = A3 A2 A1 for per-axis angles and an axis list.
void VtMatrix3fFromEulerAngles(float* out, const float* angles, const int* axes);
void VtMatrix3fFromEulerArrays(float* out, const VtFloatArray& angles, const VtIntArray& axes);
// The same for three per-axis angles; returns out.
float* VtMatrix3fFromEulerRecord(float* out, const float* angles, const VtIntArray& axes);
// Per-axis Euler angles of a rotation for an axis list; the first and third
// come from their sum or difference near gimbal lock and split it equally
// exactly at the lock. VtMatrix3fFromEulerAngles of the result gives back M.
void VtMatrix3fToEulerAngles(float* angles, const int* axes, const float* M);
void VtMatrix3fGetEulerAngles(const float* M, float* angles, const int* axes);
// The tracker's extraction: at the lock one outer angle is 0.
void matrix3ToEulerAngles(float* angles, const int* axes, const float* M);

// Of the two equivalent triples (t1, t2, t3) and (t1 + pi, pi - t2, t3 + pi),
// the one nearest the reference: mode 0 by squared distance after wrapping
// each angle to within pi of the reference (ties keep the angles), mode 1 by
// the cosine signs of the middle angles, then wrapped towards the reference.
// The per-axis forms take per-axis triples; outputs may be inputs. The forms
// without a mode use the process-wide mode (VtEulerMode).
void VtEulerAnglesNearest(float* out, const float* reference, const float* angles, const int* axes);
void VtEulerAnglesNearestMode(int mode, float* out, const float* reference, const float* angles,
                              const int* axes);
void VtEulerAnglesNearestArrays(VtFloatArray& out, const VtFloatArray& reference,
                                const VtFloatArray& angles, const VtIntArray& axes);
void VtEulerAnglesNearestArrays(int mode, VtFloatArray& out, const VtFloatArray& reference,
                                const VtFloatArray& angles, const VtIntArray& axes);
// Modes 0 and 1 on triples already in the order of the axis list.
void VtEulerNearestByDistance(float* out, const float* reference, const float* angles);
void VtEulerNearestByCosine(float* out, const float* reference, const float* angles);
// The process-wide mode of the forms without a mode argument: 1 at start-up;
// only modes 0 and 1 are defined (any other acts as 1). Not guarded. It is a
// setting that a caller reads once and then passes as the mode.
void VtSetEulerMode(int mode);
int VtEulerMode();
// The tracker's nearest triple: mode 0.
void nearestEulerAngles(float* out, const float* reference, const float* angles, const int* axes);

// Keeps only the rotation about one axis (0 = X, 1 = Y, 2 = Z); any other
// axis leaves M unchanged.
void VtMatrix3fSingleAxisPart(float* M, int axis);

// --- Quaternions and rotation vectors ------------------------------------------

void VtMatrix3fFromQuaternion(float* out, const VtQuaternion& q);
// q = qX qY qZ from the Euler angles of M for the axis list (1, 2, 3).
void VtMatrix3fToQuaternion(const float* M, VtQuaternion& q);
// Axis times angle (radians, within [-pi, pi]); for a vector part shorter
// than 0.001 twice the quaternion's vector part.
void VtMatrix3fToRotationVector(const float* M, VtPoint& out);
// R(v / |v|, |v|); the zero vector gives the identity.
void VtMatrix3fFromRotationVector(float* out, const VtPoint& v);

// --- Re-orthonormalisation ----------------------------------------------------------

// Two passes of row and column normalisation, each element then averaged with
// its cofactor.
void VtMatrix3fOrthonormalize(float* M);
// M = M (M^T M)^(-1/2) by the first nine terms of the binomial series.
void VtMatrix3fOrthonormalizeSeries(float* M);

// --- Angle helpers --------------------------------------------------------------------

// asin of the sine clamped to [-1, 1]; pi minus that for a negative cosine.
float VtAngleFromSine(float sine, float cosine);
// Writes atan2(y, x) to out and returns it.
float VtAtan2(float& out, float y, float x);
// a shifted by whole turns to within pi of r.
float VtWrapAngleNear(float r, float a);
