#pragma once

#include <xmmintrin.h>

// Four least-squares ray points at once, one per SSE lane, with the scalar solve's float
// operations in the same order (RayNormalEquations::solve), so every lane has the bits of
// the scalar point.

// Per lane: yes where mask is set, else no.
inline __m128 selectLanes(__m128 mask, __m128 yes, __m128 no)
{
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// rayPointPivot lane by lane: a zero or not-a-number pivot becomes 1e-6.
inline __m128 pivotLanes(__m128 p)
{
    const __m128 replace = _mm_or_ps(_mm_cmpeq_ps(p, _mm_setzero_ps()), _mm_cmpunord_ps(p, p));
    return selectLanes(replace, _mm_set1_ps(1e-6f), p);
}

// RayNormalEquations::solve lane by lane, on the sums xx yy zz xy xz yz vx vy vz.
inline void solveRayNormalLanes(__m128 xx, __m128 yy, __m128 zz, __m128 xy, __m128 xz,
                                __m128 yz, __m128 vx, __m128 vy, __m128 vz, __m128& x,
                                __m128& y, __m128& z)
{
    const __m128 p1 = pivotLanes(xx);
    const __m128 b = _mm_div_ps(xy, p1);
    const __m128 c = _mm_div_ps(xz, p1);
    const __m128 x1 = _mm_div_ps(vx, p1);
    const __m128 p2 = pivotLanes(_mm_sub_ps(yy, _mm_mul_ps(xy, b)));
    const __m128 e = _mm_sub_ps(yz, _mm_mul_ps(xy, c));
    const __m128 y1 = _mm_div_ps(_mm_sub_ps(vy, _mm_mul_ps(xy, x1)), p2);
    const __m128 f = _mm_div_ps(e, p2);
    const __m128 p3 = pivotLanes(_mm_sub_ps(_mm_sub_ps(zz, _mm_mul_ps(xz, c)), _mm_mul_ps(f, e)));
    z = _mm_div_ps(_mm_sub_ps(_mm_sub_ps(vz, _mm_mul_ps(xz, x1)), _mm_mul_ps(e, y1)), p3);
    y = _mm_sub_ps(y1, _mm_mul_ps(f, z));
    x = _mm_sub_ps(_mm_sub_ps(x1, _mm_mul_ps(b, y)), _mm_mul_ps(c, z));
}
