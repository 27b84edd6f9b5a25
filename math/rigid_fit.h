#pragma once

#include "math/point.h"

// Rigid transforms and the weighted least-squares rigid fit of two point sets.
//
// Row-vector convention: a transform maps p to p R + t. The fit keeps no state
// and allocates nothing, so worker threads may call it at the same time on
// data of their own.

// A float 3x3 rotation R (row-major) followed by a translation t.
struct RigidTransform
{
    float R[9];
    Point t;

    // R = identity, t = 0.
    void setIdentity();
    // *this = src.
    void copy(const RigidTransform& src);
    // *this = inverse of T: R = T.R^T, t = -(T.t R). *this may be T.
    void setInverse(const RigidTransform& T);
    // *this = A followed by B: R = A.R B.R, t = A.t B.R + B.t. *this must be a
    // record different from A and B.
    void compose(const RigidTransform& A, const RigidTransform& B);
    // out = (p - T.t) T.R^T: p expressed in T's frame. Both argument orders are
    // offered; out may be p.
    static void toLocal(PointRef out, const RigidTransform& T, ConstPointRef p);
    static void toLocal(PointRef out, ConstPointRef p, const RigidTransform& T);
};

// Weighted rigid fit of the moving set B onto the fixed set A (n points, one
// weight each): on return A_i is approximately B_i R + t. R receives nine
// floats, t three; fitted (may be null) receives B_i R + t for every point.
// Returns the weighted root-mean-square distance between A and the moved B.
// n = 0 writes nothing and returns NaN; n must not be negative. At least three
// points of non-zero weight that are not on one line are needed; points on a
// plane are fitted too. Fewer, points on one line (the rotation about it is
// not determined) or weights summing to 0 give non-finite outputs, without a
// message.
float fitRigidTransform(int n, const float* weights, const Point* A, const Point* B, float* R,
                        PointRef t, Point* fitted);

// Double-precision helpers of the fit (row-major 3x3, column vectors).
// out = A B; out may be A or B.
void multiplyMatrix3d(double* out, const double* A, const double* B);
// out = M v; out may be v.
void multiplyMatrix3dVector(double* out, const double* M, const double* v);
// |a - b| <= 1e-8.
bool nearlyEqual(double a, double b);
