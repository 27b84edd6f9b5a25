#include "tracking/marker_repair.h"

#include "math/ray_distance.h"
#include "tracking/array_prefix.h"
#include "tracking/marker_points.h"
#include "tracking/ray_normal_lanes.h"
#include "tracking/rays_to_point.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

namespace {

// Room in a grouping's clique list for a marker of rays rays split into 64 cliques, so
// that the cliques of a marker like those before it fit.
void reserveGrouping(RayGroupScratch& grouping, int rays)
{
    constexpr int kCliques = 64;
    if (grouping.cliques.rayCapacity() < kCliques * rays)
        grouping.cliques.reserve(kCliques, kCliques * rays);
}

// A ray's normal-equation terms (the three diagonal, the three off-diagonal and the three
// right-hand-side sums) and the floats of its line (origin, then direction).
constexpr int kRayTermCount = 9;
constexpr int kLineFloats = 6;
// chooseRayToDrop's records of the rays: each ray's terms, then its line. The compact
// records hold four rays at a time, each value of the four in four lanes (ray j's value f at
// (j / 4) * kSpreadRayFloats + 4 f + j % 4); a spread record holds one ray's values, each in
// four lanes.
constexpr int kRayFloats = kRayTermCount + kLineFloats;
constexpr int kSpreadRayFloats = 4 * kRayFloats;
// Where the rays are left out eight at a time, the compact records hold eight rays each (ray
// j's value f at (j / 8) * kEightRayFloats + 8 f + j % 8).
constexpr int kEightRayFloats = 8 * kRayFloats;

// Room in chooseRayToDrop's scratch for a marker of rays rays.
void growDropScratch(MarkerRepairScratch& scratch, int rays)
{
    const int padded = (rays + 7) & ~7;
    if (scratch.dropRays.count() < kSpreadRayFloats * rays)
        scratch.dropRays.resize(kSpreadRayFloats * rays);
    if (scratch.dropCompact.count() < kRayFloats * padded)
        scratch.dropCompact.resize(kRayFloats * padded);
    const int columns = padded;
    if (scratch.dropSums.count() < kRayTermCount * columns)
        scratch.dropSums.resize(kRayTermCount * columns);
    if (scratch.dropDistances.count() < padded) scratch.dropDistances.resize(padded);
}

__m128 allLanes()
{
    return _mm_castsi128_ps(_mm_set1_epi32(-1));
}

// Lanes 0 .. count - 1 set (count 0 .. 4).
__m128 laneMaskBelow(int count)
{
    alignas(16) static const std::int32_t masks[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
    return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 4 - count)));
}

// Lane lane set; none when lane is outside 0 .. 3.
__m128 selfLanes(int lane)
{
    if (lane < 0 || lane > 3) return _mm_setzero_ps();
    alignas(16) static const std::int32_t masks[7] = {0, 0, 0, -1, 0, 0, 0};
    return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 3 - lane)));
}

// RayNormalEquations::solve lane by lane, on sums in the order xx yy zz xy xz yz vx vy vz.
void solveLanes(const __m128* sums, __m128& x, __m128& y, __m128& z)
{
    solveRayNormalLanes(sums[0], sums[1], sums[2], sums[3], sums[4], sums[5], sums[6], sums[7],
                        sums[8], x, y, z);
}

// The rays' values in four lanes, loaded from their spread records: cheaper to take than
// broadcasts when the rays are taken often.
struct SpreadRays
{
    const float* records;
    __m128 value(int ray, int f) const
    {
        return _mm_loadu_ps(records + ray * kSpreadRayFloats + 4 * f);
    }
    // Adds the terms of rays ray .. ray + 3 to the sums, one ray after another.
    void addFourTerms(__m128* sums, int ray) const
    {
        for (int j = ray; j < ray + 4; ++j)
            for (int f = 0; f < kRayTermCount; ++f) sums[f] = _mm_add_ps(sums[f], value(j, f));
    }
};

// Lane L of v in every lane.
template <int L>
__m128 lane(__m128 v)
{
    return _mm_shuffle_ps(v, v, L * 0x55);
}

// The same broadcast from the compact records: cheaper when the rays are taken once or not at
// all, as the spread records need not be written.
struct CompactRays
{
    const float* records;
    __m128 value(int ray, int f) const
    {
        return _mm_set1_ps(records[(ray >> 2) * kSpreadRayFloats + 4 * f + (ray & 3)]);
    }
    // The same for the four rays of one record (ray a multiple of 4): each term loaded once
    // for the four and its lanes broadcast by shuffles.
    void addFourTerms(__m128* sums, int ray) const
    {
        const float* record = records + (ray >> 2) * kSpreadRayFloats;
        __m128 v[kRayTermCount];
        for (int f = 0; f < kRayTermCount; ++f) v[f] = _mm_loadu_ps(record + 4 * f);
        for (int f = 0; f < kRayTermCount; ++f) sums[f] = _mm_add_ps(sums[f], lane<0>(v[f]));
        for (int f = 0; f < kRayTermCount; ++f) sums[f] = _mm_add_ps(sums[f], lane<1>(v[f]));
        for (int f = 0; f < kRayTermCount; ++f) sums[f] = _mm_add_ps(sums[f], lane<2>(v[f]));
        for (int f = 0; f < kRayTermCount; ++f) sums[f] = _mm_add_ps(sums[f], lane<3>(v[f]));
    }
};

// The four rays of one compact record, one per lane (ray is not used).
struct FourRays
{
    const float* record;
    __m128 value(int, int f) const { return _mm_loadu_ps(record + 4 * f); }
};

// pointLineDistanceSquared lane by lane, of the points to one ray's line.
template <class Rays>
__m128 distanceLanes(__m128 px, __m128 py, __m128 pz, const Rays& rays, int ray)
{
    const __m128 rx = _mm_sub_ps(px, rays.value(ray, kRayTermCount));
    const __m128 ry = _mm_sub_ps(py, rays.value(ray, kRayTermCount + 1));
    const __m128 rz = _mm_sub_ps(pz, rays.value(ray, kRayTermCount + 2));
    const __m128 dx = rays.value(ray, kRayTermCount + 3);
    const __m128 dy = rays.value(ray, kRayTermCount + 4);
    const __m128 dz = rays.value(ray, kRayTermCount + 5);
    const __m128 cx = _mm_sub_ps(_mm_mul_ps(ry, dz), _mm_mul_ps(rz, dy));
    const __m128 cy = _mm_sub_ps(_mm_mul_ps(rz, dx), _mm_mul_ps(rx, dz));
    const __m128 cz = _mm_sub_ps(_mm_mul_ps(rx, dy), _mm_mul_ps(ry, dx));
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)), _mm_mul_ps(cz, cz));
}

// Squared distances below e squared are consistent; not-a-number never is.
inline bool consistent(float error, float e2)
{
    return error < e2;
}

// What chooseRayToDrop scores the rests by, and the best found so far.
struct DropChoice
{
    const GlobAssignmentFrame& frame;
    const Glob_t** row;
    const int* cameras;
    int m;
    float e2;
    float T;
    float best;
    RayDrop& drop;

    // Lane l of the rests of rays base + l, in lane order: those of kept (bit l: no other ray
    // at e or beyond) whose error is consistent, by score T - cost - 10 (e^2 - err) / e^2.
    void score(int base, int lanes, int kept, const float* xs, const float* ys, const float* zs,
               const float* errs)
    {
        for (int l = 0; l < lanes; ++l) {
            if ((kept & (1 << l)) == 0) continue;
            const float e = errs[l];
            if (!consistent(e, e2)) continue;
            const int c = cameras[base + l];
            const float score = T - frame.cost(c, row[c], m) - 10.0f * (e2 - e) / e2;
            if (score < best) {
                best = score;
                drop.camera = c;
                drop.point = Point{xs[l], ys[l], zs[l]};
                drop.error = e;
            }
        }
    }
};

// Whether the processor and the system run 256-bit lanes.
bool eightLanesAvailable()
{
    return __builtin_cpu_supports("avx2");
}

// Lanes 0 .. count - 1 of eight set (count 0 .. 8).
__attribute__((target("avx2"))) inline __m256 laneMaskBelowEight(int count)
{
    alignas(32) static const std::int32_t masks[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                       0,  0,  0,  0,  0,  0,  0,  0};
    return _mm256_castsi256_ps(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + 8 - count)));
}

// Lane lane of eight set; none when lane is outside 0 .. 7 (without a branch).
__attribute__((target("avx2"))) inline __m256 selfLanesEight(int lane)
{
    static const std::int32_t masks[17] = {0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    const int at = 8 - std::clamp(lane, -1, 8);
    return _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + at)));
}

// Value f of ray ray in eight lanes, from the compact records of eight rays.
__attribute__((target("avx2"))) inline __m256 compactEight(const float* compact, int ray, int f)
{
    return _mm256_broadcast_ss(compact + (ray >> 3) * kEightRayFloats + 8 * f + (ray & 7));
}

// pivotLanes in eight lanes.
__attribute__((target("avx2"))) inline __m256 pivotEight(__m256 p)
{
    const __m256 replace = _mm256_or_ps(_mm256_cmp_ps(p, _mm256_setzero_ps(), _CMP_EQ_OQ),
                                        _mm256_cmp_ps(p, p, _CMP_UNORD_Q));
    return _mm256_blendv_ps(p, _mm256_set1_ps(1e-6f), replace);
}

// solveRayNormalLanes in eight lanes: the same operations in the same order.
__attribute__((target("avx2"))) inline void solveEight(const __m256* s, __m256& x, __m256& y,
                                                       __m256& z)
{
    const __m256 xx = s[0], yy = s[1], zz = s[2], xy = s[3], xz = s[4], yz = s[5];
    const __m256 vx = s[6], vy = s[7], vz = s[8];
    const __m256 p1 = pivotEight(xx);
    const __m256 b = _mm256_div_ps(xy, p1);
    const __m256 c = _mm256_div_ps(xz, p1);
    const __m256 x1 = _mm256_div_ps(vx, p1);
    const __m256 p2 = pivotEight(_mm256_sub_ps(yy, _mm256_mul_ps(xy, b)));
    const __m256 e = _mm256_sub_ps(yz, _mm256_mul_ps(xy, c));
    const __m256 y1 = _mm256_div_ps(_mm256_sub_ps(vy, _mm256_mul_ps(xy, x1)), p2);
    const __m256 f = _mm256_div_ps(e, p2);
    const __m256 p3 = pivotEight(
        _mm256_sub_ps(_mm256_sub_ps(zz, _mm256_mul_ps(xz, c)), _mm256_mul_ps(f, e)));
    z = _mm256_div_ps(
        _mm256_sub_ps(_mm256_sub_ps(vz, _mm256_mul_ps(xz, x1)), _mm256_mul_ps(e, y1)), p3);
    y = _mm256_sub_ps(y1, _mm256_mul_ps(f, z));
    x = _mm256_sub_ps(_mm256_sub_ps(x1, _mm256_mul_ps(b, y)), _mm256_mul_ps(c, z));
}

// distanceLanes in eight lanes, of the points to ray ray's line.
__attribute__((target("avx2"))) inline __m256 distanceEight(__m256 px, __m256 py, __m256 pz,
                                                          const float* compact, int ray)
{
    const __m256 rx = _mm256_sub_ps(px, compactEight(compact, ray, kRayTermCount));
    const __m256 ry = _mm256_sub_ps(py, compactEight(compact, ray, kRayTermCount + 1));
    const __m256 rz = _mm256_sub_ps(pz, compactEight(compact, ray, kRayTermCount + 2));
    const __m256 dx = compactEight(compact, ray, kRayTermCount + 3);
    const __m256 dy = compactEight(compact, ray, kRayTermCount + 4);
    const __m256 dz = compactEight(compact, ray, kRayTermCount + 5);
    const __m256 cx = _mm256_sub_ps(_mm256_mul_ps(ry, dz), _mm256_mul_ps(rz, dy));
    const __m256 cy = _mm256_sub_ps(_mm256_mul_ps(rz, dx), _mm256_mul_ps(rx, dz));
    const __m256 cz = _mm256_sub_ps(_mm256_mul_ps(rx, dy), _mm256_mul_ps(ry, dx));
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cx, cx), _mm256_mul_ps(cy, cy)),
                         _mm256_mul_ps(cz, cz));
}

// chooseRayToDrop's leaving out of rays base .. base + 7 (base a multiple of 8), one per
// lane of 256: each lane makes the additions, the solve and the distances of the four-lane
// form, so each rest gets its bits. Lanes of a group of four that is not open (lowOpen,
// highOpen) are out from the start. running: the sums of the rays before base. Lane l adds
// every ray from base on but base + l, in order: the rays before base + l continue the
// running sum as the prefix sum of base + l would, then come those after it. When the group
// is whole, running becomes the sums before base + 8: lane 7's sum with ray base + 7 added.
// Returns false, scoring nothing, when a rest that would be scored has a point of
// not-a-number: which of two such operands' bits a sum or product keeps may differ between
// the two forms, so the four-lane form chooses then.
__attribute__((target("avx2"))) bool leaveOutEight(DropChoice& choice, const float* compact,
                                                   float* running, int n, int base,
                                                   bool lowOpen, bool highOpen, int& farRay)
{
    __m256 sums[kRayTermCount];
    for (int f = 0; f < kRayTermCount; ++f) sums[f] = _mm256_broadcast_ss(running + f);
    for (int j = base; j < std::min(base + 7, n); ++j) {
        const __m256 self = selfLanesEight(j - base);
        for (int f = 0; f < kRayTermCount; ++f) {
            const __m256 added = _mm256_add_ps(sums[f], compactEight(compact, j, f));
            sums[f] = _mm256_blendv_ps(added, sums[f], self);
        }
    }
    if (base + 8 <= n) {
        const __m256 self = selfLanesEight(7);
        const __m256i last = _mm256_set1_epi32(7);
        for (int f = 0; f < kRayTermCount; ++f) {
            const __m256 added = _mm256_add_ps(sums[f], compactEight(compact, base + 7, f));
            _mm_store_ss(running + f,
                         _mm256_castps256_ps128(_mm256_permutevar8x32_ps(added, last)));
            sums[f] = _mm256_blendv_ps(added, sums[f], self);
        }
    }
    for (int j = base + 8; j < n; ++j)
        for (int f = 0; f < kRayTermCount; ++f)
            sums[f] = _mm256_add_ps(sums[f], compactEight(compact, j, f));
    __m256 px, py, pz;
    solveEight(sums, px, py, pz);

    const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    const __m256 e2Lanes = _mm256_set1_ps(choice.e2);
    __m256 far = _mm256_xor_ps(laneMaskBelowEight(std::min(8, n - base)), all);
    const __m256 low = laneMaskBelowEight(4);
    if (!lowOpen) far = _mm256_or_ps(far, low);
    if (!highOpen) far = _mm256_or_ps(far, _mm256_xor_ps(low, all));
    __m256 err = _mm256_setzero_ps();
    if (farRay >= 0) {
        const __m256 d2 = distanceEight(px, py, pz, compact, farRay);
        const __m256 out = _mm256_cmp_ps(d2, e2Lanes, _CMP_GE_OS);
        far = _mm256_or_ps(far, _mm256_andnot_ps(selfLanesEight(farRay - base), out));
    }
    // Ray j's distances, in ray order until every lane is out; a ray outside the group is
    // another ray to every lane.
    const auto measure = [&](int j, bool inGroup) __attribute__((target("avx2"))) {
        const __m256 d2 = distanceEight(px, py, pz, compact, j);
        __m256 out = _mm256_cmp_ps(d2, e2Lanes, _CMP_GE_OS);
        __m256 larger = _mm256_cmp_ps(d2, err, _CMP_GT_OS);
        if (inGroup) {
            const __m256 other = _mm256_xor_ps(selfLanesEight(j - base), all);
            out = _mm256_and_ps(other, out);
            larger = _mm256_and_ps(other, larger);
        }
        if (_mm256_movemask_ps(_mm256_andnot_ps(far, out)) != 0) farRay = j;
        far = _mm256_or_ps(far, out);
        err = _mm256_blendv_ps(err, d2, larger);
    };
    const int groupEnd = std::min(base + 8, n);
    int j = 0;
    for (; j < base && _mm256_movemask_ps(far) != 0xFF; ++j) measure(j, false);
    for (j = base; j < groupEnd && _mm256_movemask_ps(far) != 0xFF; ++j) measure(j, true);
    for (j = groupEnd; j < n && _mm256_movemask_ps(far) != 0xFF; ++j) measure(j, false);
    const int kept = ~_mm256_movemask_ps(far) & 0xFF;
    if (kept == 0) return true;
    const __m256 notANumber = _mm256_or_ps(
        _mm256_or_ps(_mm256_cmp_ps(px, px, _CMP_UNORD_Q), _mm256_cmp_ps(py, py, _CMP_UNORD_Q)),
        _mm256_cmp_ps(pz, pz, _CMP_UNORD_Q));
    if ((_mm256_movemask_ps(notANumber) & kept) != 0) return false;
    alignas(32) float xs[8], ys[8], zs[8], errs[8];
    _mm256_store_ps(xs, px);
    _mm256_store_ps(ys, py);
    _mm256_store_ps(zs, pz);
    _mm256_store_ps(errs, err);
    choice.score(base, 8, kept, xs, ys, zs, errs);
    return true;
}

// The lanes whose ray line is fit for inconsistentRestLimits: an origin within 1e7 in each
// coordinate and a direction of squared length 1 within 1e-5 (both finite).
__m128 fitForRestLimits(const __m128* o, const __m128* d)
{
    const __m128 reach = _mm_set1_ps(1e7f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d[0], d[0]), _mm_mul_ps(d[1], d[1])),
                                 _mm_mul_ps(d[2], d[2]));
    __m128 fit = _mm_cmple_ps(_mm_and_ps(o[0], magnitude), reach);
    fit = _mm_and_ps(fit, _mm_cmple_ps(_mm_and_ps(o[1], magnitude), reach));
    fit = _mm_and_ps(fit, _mm_cmple_ps(_mm_and_ps(o[2], magnitude), reach));
    fit = _mm_and_ps(fit, _mm_cmpge_ps(d2, _mm_set1_ps(1.0f - 1e-5f)));
    return _mm_and_ps(fit, _mm_cmple_ps(d2, _mm_set1_ps(1.0f + 1e-5f)));
}

// rayTerms lane by lane, in the order xx yy zz xy xz yz vx vy vz.
void rayTermLanes(const __m128* o, const __m128* d, __m128* terms)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
    const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d[0], o[0]), _mm_mul_ps(d[1], o[1])),
                                _mm_mul_ps(d[2], o[2]));
    const __m128 minusX = _mm_xor_ps(d[0], sign), minusY = _mm_xor_ps(d[1], sign);
    terms[0] = _mm_sub_ps(one, _mm_mul_ps(d[0], d[0]));
    terms[1] = _mm_sub_ps(one, _mm_mul_ps(d[1], d[1]));
    terms[2] = _mm_sub_ps(one, _mm_mul_ps(d[2], d[2]));
    terms[3] = _mm_mul_ps(minusX, d[1]);
    terms[4] = _mm_mul_ps(minusX, d[2]);
    terms[5] = _mm_mul_ps(minusY, d[2]);
    for (int a = 0; a < 3; ++a) terms[6 + a] = _mm_sub_ps(o[a], _mm_mul_ps(d[a], s));
}

// chooseRayToDrop's proof that a left-out ray leaves a rest that fails the consistency test,
// without solving the rest: limits on the float squared distance of the left-out ray from p,
// limits[0] for every ray but the farthest (largest), limits[1] for that one. False when
// nothing can be proved. The n rays (at most 64, every one fit for the limits) have the
// float sums sums (terms t_r), whose float solve is p; distances are the rays' float squared
// distances from p, maxOrigin2 the largest squared length of an origin (Om its root), e the
// tolerance (|e| >= 1e-6).
//
// With u = 2^-24, A and v the exact sums of the terms and p* = A^-1 v: a float sum of up to
// n terms is off by at most 2.2 n^2 u in the matrix (2-norm) and ev = 2.1 n^2 u Om in the
// vector, and the elimination with its substitutions solves exactly a matrix within 60 n u
// of its own (300 n u is allowed). So the float point q_i of the rest without ray i solves
// exactly a matrix within g = 2.2 n^2 u + 300 n u of A_i = A - A(i), whose smallest
// singular value (the perturbed matrix need not be symmetric) is at least lambda(A) - 1.001;
// Lambda = lambda(A) - 1.001 - g >= 1 keeps every pivot positive and q_i finite, and with
// Delta >= |p - p*|, p_i = A_i^-1 v_i:
//   |q_i - p_i| <= (ev + g |p_i|) / Lambda,  |p_i - p*| <= psi_i / Lambda,
//   psi_i = D_i(p*) + 1.1e-5 (Om + |p*|) >= |b_i - A(i) p*|  (D_i: true distance from ray i;
//   the 1.1e-5 also covers the length of d_i, up to 1 + 5.1e-6, on Delta),
// so |q_i - p| <= R_i, linear in psi_i. The float distance test at a finite point q errs by at
// most 6.1 u |q - o| in the distance, and a direction may be up to 1 + 5.1e-6 long, so it
// fails for a ray j != i whose true distance from p is at least
//   ((1 + 5.1e-6) R_i + |e| (1 + 2.6 u) + 6.1 u (|p| + Om + R_i)) / (1 - 5.1e-6);
// the true distances from p are bounded from the float ones the same way. Most bounds are
// loose, but not the one-ray step: lambda(A_i) >= lambda(A) - 1 is reached when d_i is
// orthogonal to the smallest eigenvector, and rests come within a few parts in a thousand of
// R_i. There the margin is the 0.001 in 1.001, g and the 1e-6 trace taken off lambda: none
// of them may be made smaller.
bool inconsistentRestLimits(const float* sums, const Point& p, const float* distances,
                            float maxOrigin2, int n, float e, int& largest, double limits[2])
{
    constexpr double u = 1.0 / 16777216.0;
    const double xx = sums[0], yy = sums[1], zz = sums[2], xy = sums[3], xz = sums[4],
                 yz = sums[5];
    // The smallest eigenvalue from below: Newton's steps from 0 on det(S - x I), convex and
    // falling up to it, stay below it (four steps stay far enough below it that rounding
    // cannot carry one past it, and 1e-6 trace is taken off besides).
    const double trace = xx + yy + zz;
    const double minors = xx * yy - xy * xy + xx * zz - xz * xz + yy * zz - yz * yz;
    const double det =
        xx * (yy * zz - yz * yz) - xy * (xy * zz - yz * xz) + xz * (xy * yz - yy * xz);
    if (!(det > 0.0 && trace > 0.0)) return false;
    double lambda = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double f = det - lambda * (minors - lambda * (trace - lambda));
        const double slope = -minors + lambda * (2.0 * trace - 3.0 * lambda);
        if (!(f > 0.0 && slope < 0.0)) break;
        lambda -= f / slope;
    }
    const double nn = n;
    const double g = 2.2 * nn * nn * u + 300.0 * nn * u;
    const double Lambda = lambda - 1e-6 * trace - 2.2 * nn * nn * u - 1.001 - g;
    const double P = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
    if (!(Lambda >= 1.0) || !(P <= 1e8)) return false;
    const double Om = std::sqrt(double(maxOrigin2)) * (1.0 + 1e-6);
    const double ev = 2.1 * nn * nn * u * Om;
    const double Delta = (ev + g * P) / (Lambda - g);
    const double slop = 6.1 * u * (P + Om);  // of a float distance at p
    // R_i = Ka + Kb psi_i, psi_i <= Dhi_i + Kc (Dhi_i: the bound on D_i(p) from above).
    const double Ka = (ev + g * (P + Delta)) / Lambda + Delta;
    const double Kb = g / (Lambda * Lambda) + 1.0 / Lambda;
    const double Kc = Delta + 1.1e-5 * (Om + P + Delta);
    const double C0 = (std::fabs(double(e)) * (1.0 + 2.6 * u) + slop) / (1.0 - 5.1e-6);
    // The two largest distances (not-a-number taken for none, -1 when there is none): the
    // largest, the first ray at it, and the largest of the others, four rays at a time
    // (max_ps keeps its second operand where the first is not a number).
    const __m128 none = _mm_set1_ps(-1.0f);
    const auto largestBut = [&](int skipped) {
        __m128 top = none;
        for (int j = 0; j < n; j += 4) {
            const __m128 used =
                _mm_andnot_ps(selfLanes(skipped - j), laneMaskBelow(std::min(4, n - j)));
            top = _mm_max_ps(selectLanes(used, _mm_loadu_ps(distances + j), none), top);
        }
        top = _mm_max_ps(top, _mm_movehl_ps(top, top));
        return _mm_cvtss_f32(_mm_max_ss(top, _mm_shuffle_ps(top, top, 1)));
    };
    float farthest[2];
    farthest[0] = largestBut(-1);
    int first = -1;
    for (int j = 0; j < n && first < 0 && farthest[0] >= 0.0f; j += 4) {
        const __m128 at = _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(distances + j),
                                                  _mm_set1_ps(farthest[0])),
                                     laneMaskBelow(std::min(4, n - j)));
        const int lanes = _mm_movemask_ps(at);
        if (lanes != 0) first = j + __builtin_ctz(static_cast<unsigned>(lanes));
    }
    farthest[1] = first >= 0 ? largestBut(first) : -1.0f;
    largest = first;
    for (int k = 0; k < 2; ++k) {
        const double d = farthest[k];
        limits[k] = -1.0;
        if (!(d >= 0.0)) continue;
        const double far = (std::sqrt(d) * (1.0 - 2.1 * u) - slop) / (1.0 + 5.1e-6);
        const double R = (far - C0) / (1.0 + 6.2 * u);
        const double near = ((R - Ka) / Kb - Kc) * (1.0 - 5.1e-6) - slop;
        if (near > 0.0) limits[k] = near * near / (1.0 + 2.1 * u) / (1.0 + 2.1 * u) * (1.0 - 1e-6);
    }
    return limits[0] >= 0.0;
}

// Bit i set when left-out ray i has a rest to solve after inconsistentRestLimits found
// largest and limits: the ray lies beyond its limit (or its distance is not a number). A
// float compares with a double limit as with the largest float not above it.
std::uint64_t restRaysToSolve(const float* distances, int n, int largest, const double limits[2])
{
    const auto floatAtMost = [](double limit) {
        float f = static_cast<float>(limit);
        if (double(f) > limit) f = std::nextafter(f, -INFINITY);
        return _mm_set1_ps(f);
    };
    const __m128 common = floatAtMost(limits[0]), farthest = floatAtMost(limits[1]);
    std::uint64_t openRays = 0;
    for (int base = 0; base < n; base += 4) {
        const __m128 limit = selectLanes(selfLanes(largest - base), farthest, common);
        const __m128 within = _mm_cmple_ps(_mm_loadu_ps(distances + base), limit);
        const __m128 beyond = _mm_andnot_ps(within, laneMaskBelow(std::min(4, n - base)));
        openRays |= std::uint64_t(static_cast<unsigned>(_mm_movemask_ps(beyond))) << base;
    }
    return openRays;
}

// Bit base / 4 set when the group of four left-out rays from base on holds a ray of
// openRays.
std::uint64_t restGroupsOf(std::uint64_t openRays, int n)
{
    std::uint64_t openGroups = 0;
    for (int base = 0; base < n; base += 4)
        openGroups |= std::uint64_t(((openRays >> base) & 0xF) != 0) << (base >> 2);
    return openGroups;
}

// fitForRestLimits in eight lanes: the same floats and comparisons.
__attribute__((target("avx2"))) __m256 fitForRestLimitsEight(const __m256* o, const __m256* d)
{
    const __m256 reach = _mm256_set1_ps(1e7f);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 d2 = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(d[0], d[0]), _mm256_mul_ps(d[1], d[1])),
        _mm256_mul_ps(d[2], d[2]));
    __m256 fit = _mm256_cmp_ps(_mm256_and_ps(o[0], magnitude), reach, _CMP_LE_OS);
    fit = _mm256_and_ps(fit, _mm256_cmp_ps(_mm256_and_ps(o[1], magnitude), reach, _CMP_LE_OS));
    fit = _mm256_and_ps(fit, _mm256_cmp_ps(_mm256_and_ps(o[2], magnitude), reach, _CMP_LE_OS));
    fit = _mm256_and_ps(fit, _mm256_cmp_ps(d2, _mm256_set1_ps(1.0f - 1e-5f), _CMP_GE_OS));
    return _mm256_and_ps(fit, _mm256_cmp_ps(d2, _mm256_set1_ps(1.0f + 1e-5f), _CMP_LE_OS));
}

// rayTermLanes in eight lanes.
__attribute__((target("avx2"))) void rayTermEight(const __m256* o, const __m256* d,
                                                  __m256* terms)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256 s = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(d[0], o[0]), _mm256_mul_ps(d[1], o[1])),
        _mm256_mul_ps(d[2], o[2]));
    const __m256 minusX = _mm256_xor_ps(d[0], sign), minusY = _mm256_xor_ps(d[1], sign);
    terms[0] = _mm256_sub_ps(one, _mm256_mul_ps(d[0], d[0]));
    terms[1] = _mm256_sub_ps(one, _mm256_mul_ps(d[1], d[1]));
    terms[2] = _mm256_sub_ps(one, _mm256_mul_ps(d[2], d[2]));
    terms[3] = _mm256_mul_ps(minusX, d[1]);
    terms[4] = _mm256_mul_ps(minusX, d[2]);
    terms[5] = _mm256_mul_ps(minusY, d[2]);
    for (int a = 0; a < 3; ++a) terms[6 + a] = _mm256_sub_ps(o[a], _mm256_mul_ps(d[a], s));
}

// Origin and direction pointers of rays base .. base + W - 1 of m's list: of the loaded rays
// when given, else of the camera positions and the globs; past n, of a zero line.
template <int W>
void rayLinePointers(const float* (&lines)[W][2], const Dlt_t& calibration, const int* cameras,
                     const Glob_t* const* row, const VtGenMarkersRay* loaded, int n, int base)
{
    static constexpr float kNoLine[kLineFloats] = {};
    for (int l = 0; l < W; ++l) {
        const int j = base + l;
        if (j >= n) {
            lines[l][0] = kNoLine;
            lines[l][1] = kNoLine + 3;
        } else if (loaded != nullptr) {
            lines[l][0] = &loaded[j].origin.x;
            lines[l][1] = &loaded[j].direction.x;
        } else {
            lines[l][0] = &calibration.position[cameras[j]].x;
            lines[l][1] = &row[cameras[j]]->direction.x;
        }
    }
}

// The lines of rays base .. base + 7 (lanes past n: a zero line), value a of the origins in
// o[a] and of the directions in d[a]. loaded: the rays as loadMarkerRays lays them out, whose
// eight whole records are transposed; else (or for a last group of fewer) each float is
// gathered from the camera positions and the globs.
__attribute__((target("avx2"))) void loadLinesEight(__m256* o, __m256* d,
                                                    const GlobAssignmentFrame& frame,
                                                    const int* cameras, const Glob_t** row,
                                                    const VtGenMarkersRay* loaded, int n,
                                                    int base)
{
    if (loaded != nullptr && base + 8 <= n) {
        // Rows k of four floats of rays base + k (low half) and base + k + 4 (high half).
        const float* r = &loaded[base].origin.x;
        const auto rows = [r](int k, int at) __attribute__((target("avx2"))) {
            return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r + 8 * k + at)),
                                        _mm_loadu_ps(r + 8 * (k + 4) + at), 1);
        };
        const __m256 r0 = rows(0, 0), r1 = rows(1, 0), r2 = rows(2, 0), r3 = rows(3, 0);
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
        const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
        o[0] = _mm256_shuffle_ps(t0, t1, 0x44);
        o[1] = _mm256_shuffle_ps(t0, t1, 0xEE);
        o[2] = _mm256_shuffle_ps(t2, t3, 0x44);
        d[0] = _mm256_shuffle_ps(t2, t3, 0xEE);
        const __m256 u0 = _mm256_unpacklo_ps(rows(0, 4), rows(1, 4));
        const __m256 u1 = _mm256_unpacklo_ps(rows(2, 4), rows(3, 4));
        d[1] = _mm256_shuffle_ps(u0, u1, 0x44);
        d[2] = _mm256_shuffle_ps(u0, u1, 0xEE);
        return;
    }
    const float* lines[8][2];
    rayLinePointers(lines, *frame.calibration, cameras, row, loaded, n, base);
    const auto gather = [&lines](int part, int a) __attribute__((target("avx2"))) {
        return _mm256_setr_ps(lines[0][part][a], lines[1][part][a], lines[2][part][a],
                              lines[3][part][a], lines[4][part][a], lines[5][part][a],
                              lines[6][part][a], lines[7][part][a]);
    };
    for (int a = 0; a < 3; ++a) {
        o[a] = gather(0, a);
        d[a] = gather(1, a);
    }
}

// pointLineDistanceSquared of the point (px, py, pz in every lane) to the eight rays of one
// compact record, one per lane (the operations of distanceLanes).
__attribute__((target("avx2"))) inline __m256 recordDistancesEight(__m256 px, __m256 py,
                                                                 __m256 pz, const float* record)
{
    const auto value = [record](int f) __attribute__((target("avx2"))) {
        return _mm256_loadu_ps(record + 8 * f);
    };
    const __m256 rx = _mm256_sub_ps(px, value(kRayTermCount));
    const __m256 ry = _mm256_sub_ps(py, value(kRayTermCount + 1));
    const __m256 rz = _mm256_sub_ps(pz, value(kRayTermCount + 2));
    const __m256 dx = value(kRayTermCount + 3);
    const __m256 dy = value(kRayTermCount + 4);
    const __m256 dz = value(kRayTermCount + 5);
    const __m256 cx = _mm256_sub_ps(_mm256_mul_ps(ry, dz), _mm256_mul_ps(rz, dy));
    const __m256 cy = _mm256_sub_ps(_mm256_mul_ps(rz, dx), _mm256_mul_ps(rx, dz));
    const __m256 cz = _mm256_sub_ps(_mm256_mul_ps(rx, dy), _mm256_mul_ps(ry, dx));
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cx, cx), _mm256_mul_ps(cy, cy)),
                         _mm256_mul_ps(cz, cz));
}

__attribute__((target("avx2"))) __m256 recordDistancesEight(const Point& p, const float* record)
{
    return recordDistancesEight(_mm256_set1_ps(p.x), _mm256_set1_ps(p.y), _mm256_set1_ps(p.z),
                                record);
}

// chooseRayToDrop's leaving out of ray i alone, for a group of eight with few rests to
// solve: the same rest as lane i % 8 of leaveOutEight, bit for bit, at a fraction of its
// work. The sums hold terms 0 .. 7 in lanes (termRows: each ray's, eight floats a ray) and
// term 8 alone; from the sums before i's group (groupSums) they add every ray from the group
// on but i, in order. The solve is solveEight's in every lane, so the point is in every lane
// for the distances, eight rays at a time from the compact records. The rest is out when
// another ray lies at e or beyond; else its error is the largest distance of the others,
// which ignores not-a-number as leaveOutEight's does (max_ps keeps its second operand then).
// Returns false, scoring nothing, when the rest is kept and its point is not a number.
__attribute__((target("avx2"))) bool leaveOutOne(DropChoice& choice, const float* compact,
                                                 const float* termRows,
                                                 const float* groupSums, int n, int i)
{
    const int group = i >> 3;
    const float* before = groupSums + group * kRayTermCount;
    __m256 sum = _mm256_loadu_ps(before);
    float sum8 = before[8];
    const auto add = [&](int j) __attribute__((target("avx2"))) {
        sum = _mm256_add_ps(sum, _mm256_loadu_ps(termRows + 8 * j));
        sum8 += compact[(j >> 3) * kEightRayFloats + 8 * 8 + (j & 7)];
    };
    for (int j = group * 8; j < i; ++j) add(j);
    for (int j = i + 1; j < n; ++j) add(j);
    alignas(32) float s[8];
    _mm256_store_ps(s, sum);
    __m256 sums[kRayTermCount];
    for (int f = 0; f < 8; ++f) sums[f] = _mm256_set1_ps(s[f]);
    sums[8] = _mm256_set1_ps(sum8);
    __m256 px, py, pz;
    solveEight(sums, px, py, pz);

    const __m256 e2Lanes = _mm256_set1_ps(choice.e2);
    __m256 err = _mm256_setzero_ps();
    for (int base = 0; base < n; base += 8) {
        const __m256 d2 =
            recordDistancesEight(px, py, pz, compact + (base >> 3) * kEightRayFloats);
        const __m256 others = _mm256_andnot_ps(selfLanesEight(i - base),
                                               laneMaskBelowEight(std::min(8, n - base)));
        const __m256 out = _mm256_and_ps(others, _mm256_cmp_ps(d2, e2Lanes, _CMP_GE_OS));
        if (_mm256_movemask_ps(out) != 0) return true;
        err = _mm256_max_ps(_mm256_and_ps(others, d2), err);
    }
    const __m256 notANumber = _mm256_or_ps(
        _mm256_or_ps(_mm256_cmp_ps(px, px, _CMP_UNORD_Q), _mm256_cmp_ps(py, py, _CMP_UNORD_Q)),
        _mm256_cmp_ps(pz, pz, _CMP_UNORD_Q));
    if (_mm256_movemask_ps(notANumber) != 0) return false;
    // The largest of the lanes: none is not a number, so the order does not matter.
    const __m128 half = _mm_max_ps(_mm256_castps256_ps128(err), _mm256_extractf128_ps(err, 1));
    const __m128 quarter = _mm_max_ps(half, _mm_movehl_ps(half, half));
    const float error = _mm_cvtss_f32(_mm_max_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1)));
    const float x = _mm256_cvtss_f32(px), y = _mm256_cvtss_f32(py), z = _mm256_cvtss_f32(pz);
    choice.score(i, 1, 1, &x, &y, &z, &error);
    return true;
}

// rows[k] = lane k of v[0] .. v[7] (an 8 x 8 transpose).
__attribute__((target("avx2"))) inline void transposeEight(const __m256* v, __m256* rows)
{
    const __m256 a0 = _mm256_unpacklo_ps(v[0], v[1]), a1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 a2 = _mm256_unpacklo_ps(v[2], v[3]), a3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 a4 = _mm256_unpacklo_ps(v[4], v[5]), a5 = _mm256_unpackhi_ps(v[4], v[5]);
    const __m256 a6 = _mm256_unpacklo_ps(v[6], v[7]), a7 = _mm256_unpackhi_ps(v[6], v[7]);
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44), b1 = _mm256_shuffle_ps(a0, a2, 0xEE);
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44), b3 = _mm256_shuffle_ps(a1, a3, 0xEE);
    const __m256 b4 = _mm256_shuffle_ps(a4, a6, 0x44), b5 = _mm256_shuffle_ps(a4, a6, 0xEE);
    const __m256 b6 = _mm256_shuffle_ps(a5, a7, 0x44), b7 = _mm256_shuffle_ps(a5, a7, 0xEE);
    rows[0] = _mm256_permute2f128_ps(b0, b4, 0x20);
    rows[1] = _mm256_permute2f128_ps(b1, b5, 0x20);
    rows[2] = _mm256_permute2f128_ps(b2, b6, 0x20);
    rows[3] = _mm256_permute2f128_ps(b3, b7, 0x20);
    rows[4] = _mm256_permute2f128_ps(b0, b4, 0x31);
    rows[5] = _mm256_permute2f128_ps(b1, b5, 0x31);
    rows[6] = _mm256_permute2f128_ps(b2, b6, 0x31);
    rows[7] = _mm256_permute2f128_ps(b3, b7, 0x31);
}

// A group of eight with at most this many rests to solve leaves them out one at a time
// (leaveOutOne), a rest a fraction of the eight lanes' work.
constexpr int kSingleRests = 3;

// chooseRayToDrop with eight left-out rays at a time. The set-up builds each record of eight
// rays (terms and line) in 256-bit lanes with rayTerms' operations. The proof needs the sum of
// all the terms first: then the running sum in ray order from 0 (the four-lane form's prefix
// sums) is kept before each group of eight, and each ray's terms 0 .. 7 side by side for
// leaveOutOne. Else every group is left out, in order, and each continues the running sum of
// the one before. Returns false when leaveOutEight or leaveOutOne did.
__attribute__((target("avx2"))) bool chooseRayToDropEight(DropChoice& choice,
                                                          MarkerRepairScratch& scratch,
                                                          const VtGenMarkersRay* loaded, int n,
                                                          bool fit)
{
    const GlobAssignmentFrame& frame = choice.frame;
    float* compact = scratch.dropCompact.data();
    float* groupSums = scratch.dropSums.data();  // kRayTermCount a group of eight
    float* termRows = scratch.dropRays.data();    // with the proof, terms 0 .. 7 a ray
    const bool proving = fit;
    __m256 running8 = _mm256_setzero_ps();  // the running sums of terms 0 .. 7
    float sum8 = 0.0f;                       // and of term 8
    float maxOrigin2 = 0.0f;
    for (int base = 0; base < n; base += 8) {
        const int lanes = std::min(8, n - base);
        __m256 o[3], d[3];
        loadLinesEight(o, d, frame, choice.cameras, choice.row, loaded, n, base);
        if (fit) {
            const __m256 unfit = _mm256_andnot_ps(fitForRestLimitsEight(o, d),
                                                  laneMaskBelowEight(lanes));
            fit = _mm256_movemask_ps(unfit) == 0;
            alignas(32) float origin2[8];
            _mm256_store_ps(origin2, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(o[0], o[0]),
                                                                 _mm256_mul_ps(o[1], o[1])),
                                                   _mm256_mul_ps(o[2], o[2])));
            for (int l = 0; l < lanes; ++l) maxOrigin2 = std::max(maxOrigin2, origin2[l]);
        }
        __m256 terms[kRayTermCount];
        rayTermEight(o, d, terms);
        float* record = compact + (base >> 3) * kEightRayFloats;
        for (int f = 0; f < kRayTermCount; ++f) _mm256_storeu_ps(record + 8 * f, terms[f]);
        for (int a = 0; a < 3; ++a) {
            _mm256_storeu_ps(record + 8 * (kRayTermCount + a), o[a]);
            _mm256_storeu_ps(record + 8 * (kRayTermCount + 3 + a), d[a]);
        }
        if (!proving) continue;
        // Terms 0 .. 7 of the eight rays transposed to a ray a vector, added one ray after
        // another to the running sum of those terms in lanes; term 8 alone.
        float* before = groupSums + (base >> 3) * kRayTermCount;
        _mm256_storeu_ps(before, running8);
        before[8] = sum8;
        __m256 rays[8];
        transposeEight(terms, rays);
        for (int l = 0; l < lanes; ++l) {
            _mm256_storeu_ps(termRows + 8 * (base + l), rays[l]);
            running8 = _mm256_add_ps(running8, rays[l]);
            sum8 += record[8 * 8 + l];
        }
    }
    float sum[kRayTermCount];
    _mm256_storeu_ps(sum, running8);
    sum[8] = sum8;
    int farRay = -1;  // a ray found at e or beyond in the last evaluation
    float running[kRayTermCount] = {};
    if (!proving) {
        for (int base = 0; base < n; base += 8) {
            choice.drop.restsSolved += std::min(8, n - base);
            if (!leaveOutEight(choice, compact, running, n, base, true, true, farRay))
                return false;
        }
        return true;
    }

    int largest = -1;
    double limits[2] = {-1.0, -1.0};
    float* distances = scratch.dropDistances.data();
    if (fit) {
        RayNormalEquations all;
        all.add(RayTerms{sum[0], sum[1], sum[2], sum[3], sum[4], sum[5], sum[6], sum[7],
                         sum[8]});
        Point p;
        all.solve(p);
        for (int base = 0; base < n; base += 8)
            _mm256_storeu_ps(distances + base,
                             recordDistancesEight(p, compact + (base >> 3) * kEightRayFloats));
        fit = inconsistentRestLimits(sum, p, distances, maxOrigin2, n, frame.errorTolerance,
                                     largest, limits);
    }
    const std::uint64_t openRays = fit ? restRaysToSolve(distances, n, largest, limits) : 0;
    const std::uint64_t openGroups = restGroupsOf(openRays, n);
    const auto open = [&](int base) { return !fit || ((openGroups >> (base >> 2)) & 1) != 0; };
    for (int base = 0; base < n; base += 8) {
        const bool lowOpen = open(base), highOpen = base + 4 < n && open(base + 4);
        if (!lowOpen && !highOpen) continue;
        choice.drop.restsSolved += (lowOpen ? std::min(4, n - base) : 0) +
                                   (highOpen ? std::min(4, n - base - 4) : 0);
        // A group with few rays not proved (most often the farthest alone) leaves out only
        // those, one at a time; the others' rests provably fail, so the choice is the same.
        const unsigned rays = fit ? static_cast<unsigned>((openRays >> base) & 0xFF) : 0xFF;
        if (__builtin_popcount(rays) <= kSingleRests) {
            for (unsigned r = rays; r != 0; r &= r - 1)
                if (!leaveOutOne(choice, compact, termRows, groupSums, n,
                                 base + __builtin_ctz(r)))
                    return false;
            continue;
        }
        const float* before = groupSums + (base >> 3) * kRayTermCount;
        for (int f = 0; f < kRayTermCount; ++f) running[f] = before[f];
        if (!leaveOutEight(choice, compact, running, n, base, lowOpen, highOpen, farRay))
            return false;
    }
    return true;
}

// Asks for the directions of the globs m's row names. A repair's first pass over its rays
// (loadMarkerRays) misses the cache on every glob, one line per camera; asked for while the
// marker before is repaired, the lines arrive meanwhile. Only the globs: asking for the cost
// lists as well measured slower. Only the thread that repairs m may call this, since the
// repair writes m's row; the prefetch itself reads and changes nothing.
void prefetchMarkerGlobs(const GlobAssignmentFrame& frame, int m)
{
    const Glob_t* const* row = frame.row(m);
    for (int c = 0; c < frame.cameraCount; ++c) {
        const Glob_t* glob = row[c];
        if (glob == nullptr) continue;
        // The direction may straddle two lines.
        __builtin_prefetch(&glob->direction.x);
        __builtin_prefetch(&glob->direction.z);
    }
}

void recomputeMarker(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m)
{
    setMarkerPointFromRays(m, frame.row(m), lists.list(m), lists.count(m), *frame.results,
                           *frame.calibration);
}

// Releases the glob of camera c from marker m.
void releaseRay(const GlobAssignmentFrame& frame, GenMarkersRays& released, int& releasedCount,
                MarkerCameraLists& lists, int m, int c)
{
    const Glob_t** row = frame.row(m);
    const int slot = frame.slotOf(c, row[c]);
    const VtPoint origin = frame.calibration->position[c];
    const Point& d = row[c]->direction;
    released[releasedCount++] = VtGenMarkersRay{origin, {d.x, d.y, d.z}, c + 1, slot};
    frame.glob(c, slot).markerId = -1;
    row[c] = nullptr;
    lists.remove(m, c);
    --frame.results->rayCounts[m];
}

} // namespace

int repairInconsistentMarkers(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                              MarkerCameraLists& lists, MarkerRepairScratch& scratch)
{
    const int releasedCount = repairInconsistentMarkersKeepingStorage(frame, released, lists, scratch);
    released.resize(releasedCount);
    return releasedCount;
}

int repairInconsistentMarkersKeepingStorage(const GlobAssignmentFrame& frame,
                                            GenMarkersRays& released, MarkerCameraLists& lists,
                                            MarkerRepairScratch& scratch)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    const MarkerResultTable& results = *frame.results;
    int largest = 0;
    int total = 0;
    for (int m = 0; m < frame.markerCount; ++m) {
        if (consistent(results.errors[m], e2)) continue;
        largest = std::max(largest, results.rayCounts[m]);
        total += std::max(0, results.rayCounts[m]);
    }
    if (released.count() < total) released.resize(total);
    if (scratch.markerRays.count() < largest) scratch.markerRays.resize(largest);
    if (scratch.rayScores.count() < largest) scratch.rayScores.resize(largest);
    if (scratch.inFlags.count() < largest) scratch.inFlags.resize(largest);
    growDropScratch(scratch, largest);
    reserveGrouping(scratch.grouping, largest);

    int releasedCount = 0;
    for (int m = 0; m < frame.markerCount; ++m) {
        if (frame.keepLabels[m] != 0 || consistent(results.errors[m], e2)) continue;
        repairMarker(frame, released, releasedCount, lists, scratch, m);
    }
    return releasedCount;
}

void MarkerRepairWorkers::reserve(int recordCount)
{
    while (static_cast<int>(m_records.size()) < recordCount)
        m_records.push_back(std::make_unique<MarkerRepairScratch>());
    // Any record may be handed any marker: each holds what the largest record has needed.
    vt_genmarkers::MarkerCandidateSelector::Capacity largest;
    int cliques = 0, cliqueRays = 0;
    for (const std::unique_ptr<MarkerRepairScratch>& r : m_records) {
        const vt_genmarkers::MarkerCandidateSelector::Capacity c = r->grouping.selector.capacity();
        largest.candidates = std::max(largest.candidates, c.candidates);
        largest.slotRays = std::max(largest.slotRays, c.slotRays);
        largest.rays = std::max(largest.rays, c.rays);
        cliques = std::max(cliques, r->grouping.cliques.cliqueCapacity());
        cliqueRays = std::max(cliqueRays, r->grouping.cliques.rayCapacity());
    }
    for (const std::unique_ptr<MarkerRepairScratch>& r : m_records) {
        r->grouping.selector.reserve(largest);
        r->grouping.cliques.reserve(cliques, cliqueRays);
    }
}

int repairInconsistentMarkersOnPool(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                                    MarkerCameraLists& lists, MarkerRepairWorkers& workers,
                                    WorkerPool* pool)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    const MarkerResultTable& results = *frame.results;
    const int records = 1 + (pool != nullptr ? pool->threadCount() : 0);
    workers.reserve(records);
    if (workers.markers.count() < frame.markerCount) {
        workers.markers.resize(frame.markerCount);
        workers.firstRay.resize(frame.markerCount);
        workers.releasedEnd.resize(frame.markerCount);
    }
    int largest = 0;
    int total = 0;
    int repairs = 0;
    for (int m = 0; m < frame.markerCount; ++m) {
        if (consistent(results.errors[m], e2)) continue;
        largest = std::max(largest, results.rayCounts[m]);
        if (frame.keepLabels[m] == 0) {
            workers.markers[repairs] = m;
            workers.firstRay[repairs++] = total;
        }
        total += std::max(0, results.rayCounts[m]);
    }
    if (released.count() < total) released.resize(total);
    for (int r = 0; r < records; ++r) {
        MarkerRepairScratch& scratch = workers.record(r);
        if (scratch.markerRays.count() < largest) scratch.markerRays.resize(largest);
        if (scratch.rayScores.count() < largest) scratch.rayScores.resize(largest);
        if (scratch.inFlags.count() < largest) scratch.inFlags.resize(largest);
        if (scratch.rayLabels.count() < largest) scratch.rayLabels.resize(largest);
        if (scratch.groupCosts.count() < largest) scratch.groupCosts.resize(largest);
        growDropScratch(scratch, largest);
        reserveGrouping(scratch.grouping, largest);
        reserveRayGrouping(scratch.grouping, largest);
    }

    // A marker releases at most the rays it has, so its range cannot overrun the next one.
    // Below some hundreds of rays to repair one thread is sooner (measured: at about 1000
    // rays the pool of 4 threads takes the step in half of one thread's time).
    constexpr long long kPooledRepairRays = 500;
    // Markers a work item repairs: blocks of the markers to repair, in ascending order.
    constexpr int kRepairBlock = 8;
    // How long the caller waits for a block to close up before it leaves the rest to after the
    // step.
    constexpr std::chrono::microseconds kCloseUpSpin{500};
    pool = poolForWork(pool, total, kPooledRepairRays);
    // The markers go out in ascending order from home ranges, so a thread repairs about the
    // markers whose points it found (computeAllMarkerPoints' blocks) while they are in its
    // core's cache; their ray counts are close enough that the largest need not go first.
    // An item is a block of markers, so that the thread repairing one asks for the next one's
    // globs: that marker is its own (reading the row of a marker that another thread may be
    // repairing would race with that repair).
    const int blocks = (repairs + kRepairBlock - 1) / kRepairBlock;
    // A block's markers release into one run from the block's range on, each marker right
    // after the one before: the closing up then moves a few runs instead of a few rays from
    // every marker's range, whose lines lie far apart and have mostly left the cache.
    const auto repairBlock = [&](int record, int block) {
        const int first = block * kRepairBlock;
        const int last = std::min(first + kRepairBlock, repairs);
        int end = workers.firstRay[first];
        for (int i = first; i < last; ++i) {
            if (i + 1 < last) prefetchMarkerGlobs(frame, workers.markers[i + 1]);
            workers.firstRay[i] = end;
            repairMarker(frame, released, end, lists, workers.record(record), workers.markers[i]);
            if (i + 1 < last) workers.releasedEnd[i] = end;
        }
        // The block's last end, released last: once it is set, the block's runs are final.
        std::atomic_ref<int>(workers.releasedEnd[last - 1]).store(end, std::memory_order_release);
    };
    // Closing up moves the blocks' runs together in block order; a block's run moves only down
    // and ends before the next block's range begins, so a block can move while later ones are
    // still being repaired.
    int releasedCount = 0;
    int closed = 0;
    const auto closeUp = [&](int block) {
        const int first = block * kRepairBlock;
        const int last = std::min(first + kRepairBlock, repairs);
        const int begin = workers.firstRay[first];
        const int count = workers.releasedEnd[last - 1] - begin;
        if (count > 0 && begin != releasedCount)
            std::memmove(released.data() + releasedCount, released.data() + begin,
                         count * sizeof(VtGenMarkersRay));
        releasedCount += count;
    };
    if (pool == nullptr || blocks <= 1) {
        for (int block = 0; block < blocks; ++block) repairBlock(0, block);
    } else {
        for (int block = 0; block < blocks; ++block)
            workers.releasedEnd[std::min((block + 1) * kRepairBlock, repairs) - 1] = -1;
        HomeWorkItems items(blocks, records);
        pool->runOnAvailableThreads([&](int record) {
            int cursor = 0;
            for (int block = items.takeNext(record, cursor); block >= 0;
                 block = items.takeNext(record, cursor))
                repairBlock(record, block);
            if (record != 0) return;
            // The caller, out of blocks, closes up those done while the last ones are being
            // repaired, waiting for each in turn up to a bound; past it the pool's own wait
            // takes over and the rest is closed up after the step.
            const auto deadline = std::chrono::steady_clock::now() + kCloseUpSpin;
            for (int spins = 0; closed < blocks;) {
                const int last = std::min((closed + 1) * kRepairBlock, repairs) - 1;
                if (std::atomic_ref<int>(workers.releasedEnd[last]).load(
                        std::memory_order_acquire) >= 0) {
                    closeUp(closed++);
                    continue;
                }
                _mm_pause();
                if (++spins % 64 == 0 && std::chrono::steady_clock::now() >= deadline) break;
            }
        });
    }
    for (; closed < blocks; ++closed) closeUp(closed);
    // What a record grew for this frame's markers, every record holds from now on.
    workers.reserve(records);
    return releasedCount;
}

void repairMarker(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                  int& releasedCount, MarkerCameraLists& lists, MarkerRepairScratch& scratch,
                  int m)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    MarkerResultTable& results = *frame.results;
    int n = results.rayCounts[m];
    // Whether scratch.markerRays hold m's listed rays (loadMarkerRays): when the outlier
    // rejection loaded them and released none, the list they were loaded from is m's.
    bool loaded = false;
    if (n > 2) {
        rejectRayOutliers(frame, released, releasedCount, lists, scratch, m);
        if (consistent(results.errors[m], e2)) return;
        loaded = results.rayCounts[m] == n && lists.count(m) == n;
        n = results.rayCounts[m];
    }
    if (n < 2) return;
    const Glob_t** row = frame.row(m);
    const int* cameras = lists.ensure(m, row);

    if (n == 2) {
        const int c1 = cameras[0], c2 = cameras[1];
        const float cost1 = frame.cost(c1, row[c1], m);
        const float cost2 = frame.cost(c2, row[c2], m);
        if (!(cost1 <= -FLT_MAX && cost2 <= -FLT_MAX)) {
            releaseRay(frame, released, releasedCount, lists, m, cost2 > cost1 ? c2 : c1);
            recomputeMarker(frame, lists, m);
            return;
        }
    } else {
        const int listed = lists.count(m);
        const RayDrop drop =
            chooseRayToDrop(frame, lists, scratch, m, loaded ? scratch.markerRays.data() : nullptr);
        if (drop.camera >= 0) {
            releaseRay(frame, released, releasedCount, lists, m, drop.camera);
            // The rays left are the others of the drop, in the same order: their point and
            // error are the ones the drop was chosen by.
            if (listed - 1 > 1) {
                results.points[m] = drop.point;
                results.errors[m] = drop.error;
                for (float& v : results.rayRecords[m]) v = 0.0f;
            } else {
                recomputeMarker(frame, lists, m);
            }
            return;
        }
    }

    GenMarkersRays& rays = scratch.markerRays;
    if (!loaded) loadMarkerRays(rays, frame, n, cameras, m);
    VtDArray<float>& costs = scratch.rayScores;
    for (int i = 0; i < n; ++i) {
        const int c = rays[i].camera - 1;
        costs[i] = frame.cost(c, row[c], m) - frame.reasonableCost;
    }
    // chooseRayGroup takes whole arrays: it sees the first n rays and costs of the scratch.
    const ArrayPrefix<VtGenMarkersRay> markerRays(rays, n);
    const ArrayPrefix<float> rayCosts(costs, n);
    if (scratch.rayLabels.count() < n) scratch.rayLabels.resize(n);
    ArrayPrefix<int> labels(scratch.rayLabels, n);
    const int group = chooseRayGroup(labels, scratch.groupCosts, markerRays, rayCosts,
                                     frame.errorTolerance, scratch.grouping);
    releaseUngroupedRays(frame, released, releasedCount, markerRays, labels, group, lists, m);
    recomputeMarker(frame, lists, m);
}

void rejectRayOutliers(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                       int& releasedCount, MarkerCameraLists& lists, MarkerRepairScratch& scratch,
                       int m)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    MarkerResultTable& results = *frame.results;
    const int n = results.rayCounts[m];
    const int* cameras = lists.ensure(m, frame.row(m));
    GenMarkersRays& rays = scratch.markerRays;
    loadMarkerRays(rays, frame, n, cameras, m);
    VtDArray<int>& in = scratch.inFlags;
    for (int i = 0; i < n; ++i) in[i] = 1;

    Point p = results.points[m];
    bool anyOut = false;
    float largest = 0.0f;
    float* distances = scratch.rayScores.data();
    // Every round takes at least one ray out, so at most n rounds run.
    for (;;) {
        float sum = 0.0f;
        int inCount = 0;
        largest = 0.0f;
        // Every ray's distance, those out too (nothing reads theirs); summed in ray order.
        pointLineDistancesSquared(distances, p, rays.data(), n);
        for (int i = 0; i < n; ++i) {
            if (!in[i]) continue;
            const float d = distances[i];
            sum += d;
            ++inCount;
            if (!(d <= largest)) largest = d;
        }
        if (consistent(largest, e2)) break;
        const float threshold = std::max(14.0625f * (sum / static_cast<float>(inCount)), e2);
        bool out = false;
        for (int i = 0; i < n; ++i) {
            if (in[i] && distances[i] > threshold) {
                in[i] = 0;
                out = true;
            }
        }
        if (!out) break;
        anyOut = true;
        RayNormalEquations equations;
        for (int i = 0; i < n; ++i)
            if (in[i]) equations.add(rays[i].origin, rays[i].direction);
        equations.solve(p);
    }
    if (!anyOut) return;

    if (scratch.rayLabels.count() < n) scratch.rayLabels.resize(n);
    ArrayPrefix<int> labels(scratch.rayLabels, n);
    for (int i = 0; i < n; ++i) labels[i] = in[i] ? 1 : 2;
    releaseUngroupedRays(frame, released, releasedCount, rays, labels, 0, lists, m);
    results.errors[m] = largest;
    for (float& v : results.rayRecords[m]) v = 0.0f;
    results.points[m] = p;
}

RayDrop chooseRayToDrop(const GlobAssignmentFrame& frame, MarkerCameraLists& lists,
                        MarkerRepairScratch& scratch, int m, const VtGenMarkersRay* loaded)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    const Glob_t** row = frame.row(m);
    const int n = lists.count(m);
    const int* cameras = lists.ensure(m, row);
    const Dlt_t& calibration = *frame.calibration;
    const float T = frame.reasonableCost;
    RayDrop drop;
    if (n <= 0) return drop;
    growDropScratch(scratch, n);
    bool fit = n >= scratch.provedRestRays && n <= 64 && std::fabs(frame.errorTolerance) >= 1e-6f;
    DropChoice choice{frame, row, cameras, m, e2, T, T, drop};
    if (scratch.widestLanes && eightLanesAvailable()) {
        if (chooseRayToDropEight(choice, scratch, loaded, n, fit)) return drop;
        // A rest's point of not-a-number: the four-lane form chooses, from the start.
        drop = RayDrop{};
        choice.best = T;
    }
    // The planes' stride: a whole number of eight columns.
    const int columns = (n + 7) & ~7;

    // Every ray's terms and line, four rays at a time with the float operations of rayTerms
    // (lanes past the last ray hold a zero line, whose results nothing uses); and column i of each
    // term's plane the sum of the terms of the rays before i (from 0, in ray order).
    float* compact = scratch.dropCompact.data();
    float* planes = scratch.dropSums.data();
    // The sums of the rays so far: terms 0 .. 3 and 4 .. 7 in lanes, term 8 alone.
    __m128 beforeLow = _mm_setzero_ps(), beforeHigh = _mm_setzero_ps();
    float before8 = 0.0f;
    float maxOrigin2 = 0.0f;
    for (int base = 0; base < n; base += 4) {
        const int lanes = std::min(4, n - base);
        const float* lines[4][2];
        rayLinePointers(lines, calibration, cameras, row, loaded, n, base);
        // Built in registers: stores of single floats read back as four would not be forwarded.
        const auto gather = [&](int part, int a) {
            return _mm_setr_ps(lines[0][part][a], lines[1][part][a], lines[2][part][a],
                               lines[3][part][a]);
        };
        const __m128 o[3] = {gather(0, 0), gather(0, 1), gather(0, 2)};
        const __m128 d[3] = {gather(1, 0), gather(1, 1), gather(1, 2)};
        const __m128 used = laneMaskBelow(lanes);
        if (fit) {
            const __m128 unfit = _mm_andnot_ps(fitForRestLimits(o, d), used);
            fit = _mm_movemask_ps(unfit) == 0;
        }
        alignas(16) float origin2[4];
        _mm_store_ps(origin2, _mm_add_ps(_mm_add_ps(_mm_mul_ps(o[0], o[0]), _mm_mul_ps(o[1], o[1])),
                                         _mm_mul_ps(o[2], o[2])));
        for (int l = 0; l < lanes; ++l) maxOrigin2 = std::max(maxOrigin2, origin2[l]);
        __m128 terms[kRayTermCount];
        rayTermLanes(o, d, terms);
        float* record = compact + (base >> 2) * kSpreadRayFloats;
        for (int f = 0; f < kRayTermCount; ++f) _mm_storeu_ps(record + 4 * f, terms[f]);
        for (int a = 0; a < 3; ++a) {
            _mm_storeu_ps(record + 4 * (kRayTermCount + a), o[a]);
            _mm_storeu_ps(record + 4 * (kRayTermCount + 3 + a), d[a]);
        }
        // The prefix sums with the rays' terms in lanes (each lane adds the rays one by one,
        // in ray order, as a scalar running sum would); transposed back, a plane's four
        // columns. Columns past the last ray are cleared below.
        const auto prefix = [&](__m128& sum, int f0) {
            __m128 r[4] = {terms[f0], terms[f0 + 1], terms[f0 + 2], terms[f0 + 3]};
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
            __m128 q[5];
            q[0] = sum;
            for (int l = 0; l < 4; ++l) q[l + 1] = _mm_add_ps(q[l], r[l]);
            sum = q[lanes];
            _MM_TRANSPOSE4_PS(q[0], q[1], q[2], q[3]);
            for (int f = 0; f < 4; ++f) _mm_storeu_ps(planes + (f0 + f) * columns + base, q[f]);
        };
        prefix(beforeLow, 0);
        prefix(beforeHigh, 4);
        for (int l = 0; l < lanes; ++l) {
            planes[8 * columns + base + l] = before8;
            before8 += record[4 * 8 + l];
        }
    }
    float before[kRayTermCount];
    _mm_storeu_ps(before, beforeLow);
    _mm_storeu_ps(before + 4, beforeHigh);
    before[8] = before8;
    for (int j = n; j < columns; ++j)
        for (int f = 0; f < kRayTermCount; ++f) planes[f * columns + j] = 0.0f;

    // Rays whose rest provably fails (inconsistentRestLimits) need not be left out.
    int largest = -1;
    double limits[2] = {-1.0, -1.0};
    float* distances = scratch.dropDistances.data();
    if (fit) {
        RayNormalEquations all;
        all.add(RayTerms{before[0], before[1], before[2], before[3], before[4], before[5],
                         before[6], before[7], before[8]});
        Point p;
        all.solve(p);
        const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
        for (int base = 0; base < n; base += 4) {
            const FourRays rays{compact + (base >> 2) * kSpreadRayFloats};
            _mm_storeu_ps(distances + base, distanceLanes(px, py, pz, rays, 0));
        }
        fit = inconsistentRestLimits(before, p, distances, maxOrigin2, n, frame.errorTolerance,
                                     largest, limits);
    }
    const std::uint64_t openGroups =
        fit ? restGroupsOf(restRaysToSolve(distances, n, largest, limits), n) : 0;
    // Whether the group of four left-out rays from base on has a rest to solve (any when
    // nothing is proved: the bits are only found for at most 64 rays).
    const auto open = [&](int base) { return !fit || ((openGroups >> (base >> 2)) & 1) != 0; };

    // Leaving out ray i, the rays before i are summed, then those after it, one by one. Four
    // rays i are left out at once, one per lane: each lane makes the same additions in the
    // same order, and solves and measures the rest with the same operations, as one ray after
    // another would. Lane l of a group takes ray j only once j > base + l.
    const __m128 e2Lanes = _mm_set1_ps(e2);
    int farRay = -1;  // a ray found at e or beyond in the last evaluation
    const auto leaveOut = [&](const auto& rays, int base) {
        drop.restsSolved += std::min(4, n - base);
        __m128 sums[kRayTermCount];
        for (int f = 0; f < kRayTermCount; ++f) sums[f] = _mm_loadu_ps(planes + f * columns + base);
        for (int j = base + 1; j < std::min(base + 4, n); ++j) {
            const __m128 take = laneMaskBelow(j - base);
            for (int f = 0; f < kRayTermCount; ++f) {
                const __m128 added = _mm_add_ps(sums[f], rays.value(j, f));
                sums[f] = selectLanes(take, added, sums[f]);
            }
        }
        // The rays after the group, in order: whole records four at a time, then the rest.
        int j = base + 4;
        for (; j + 4 <= n; j += 4) rays.addFourTerms(sums, j);
        for (; j < n; ++j)
            for (int f = 0; f < kRayTermCount; ++f) sums[f] = _mm_add_ps(sums[f], rays.value(j, f));
        __m128 px, py, pz;
        solveLanes(sums, px, py, pz);

        // A lane is out once some other ray lies at e squared or beyond (a ray that failed
        // last is tried first); the others keep their largest squared distance, which
        // ignores not-a-number, so the order of the rays does not change it.
        __m128 far = _mm_xor_ps(laneMaskBelow(std::min(4, n - base)), allLanes());
        __m128 err = _mm_setzero_ps();
        if (farRay >= 0) {
            const __m128 d2 = distanceLanes(px, py, pz, rays, farRay);
            const __m128 out = _mm_cmpge_ps(d2, e2Lanes);
            far = _mm_or_ps(far, _mm_andnot_ps(selfLanes(farRay - base), out));
        }
        for (int j = 0; j < n && _mm_movemask_ps(far) != 0xF; ++j) {
            const __m128 d2 = distanceLanes(px, py, pz, rays, j);
            const __m128 other = _mm_xor_ps(selfLanes(j - base), allLanes());
            const __m128 out = _mm_and_ps(other, _mm_cmpge_ps(d2, e2Lanes));
            if (_mm_movemask_ps(_mm_andnot_ps(far, out)) != 0) farRay = j;
            far = _mm_or_ps(far, out);
            err = selectLanes(_mm_and_ps(other, _mm_cmpgt_ps(d2, err)), d2, err);
        }
        const int kept = ~_mm_movemask_ps(far) & 0xF;
        if (kept == 0) return;
        alignas(16) float xs[4], ys[4], zs[4], errs[4];
        _mm_store_ps(xs, px);
        _mm_store_ps(ys, py);
        _mm_store_ps(zs, pz);
        _mm_store_ps(errs, err);
        choice.score(base, 4, kept, xs, ys, zs, errs);
    };
    // A single group to solve broadcasts the values from the compact records by shuffles; more
    // spread the records over the four lanes once and load them from there.
    int groups = 0;
    for (int base = 0; base < n && groups < 2; base += 4) groups += open(base) ? 1 : 0;
    if (groups < 2) {
        const CompactRays rays{compact};
        for (int base = 0; base < n; base += 4)
            if (open(base)) leaveOut(rays, base);
    } else {
        float* spread = scratch.dropRays.data();
        for (int j = 0; j < n; ++j)
            for (int f = 0; f < kRayFloats; ++f)
                _mm_storeu_ps(spread + j * kSpreadRayFloats + 4 * f,
                              _mm_set1_ps(compact[(j >> 2) * kSpreadRayFloats + 4 * f + (j & 3)]));
        const SpreadRays rays{spread};
        for (int base = 0; base < n; base += 4)
            if (open(base)) leaveOut(rays, base);
    }
    return drop;
}

void pointLineDistancesSquared(float* distances, const Point& p, const VtGenMarkersRay* rays,
                               int n)
{
    // Four rays' eight floats transposed into lanes: origin x, y, z, direction x, then
    // direction y, z (and the camera and glob numbers, which nothing uses).
    const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const float* r = &rays[i].origin.x;
        __m128 ox = _mm_loadu_ps(r), oy = _mm_loadu_ps(r + 8), oz = _mm_loadu_ps(r + 16),
               dx = _mm_loadu_ps(r + 24);
        _MM_TRANSPOSE4_PS(ox, oy, oz, dx);
        __m128 dy = _mm_loadu_ps(r + 4), dz = _mm_loadu_ps(r + 12), u = _mm_loadu_ps(r + 20),
               v = _mm_loadu_ps(r + 28);
        _MM_TRANSPOSE4_PS(dy, dz, u, v);
        // pointLineDistanceSquared's operations in its order.
        const __m128 rx = _mm_sub_ps(px, ox), ry = _mm_sub_ps(py, oy), rz = _mm_sub_ps(pz, oz);
        const __m128 cx = _mm_sub_ps(_mm_mul_ps(ry, dz), _mm_mul_ps(rz, dy));
        const __m128 cy = _mm_sub_ps(_mm_mul_ps(rz, dx), _mm_mul_ps(rx, dz));
        const __m128 cz = _mm_sub_ps(_mm_mul_ps(rx, dy), _mm_mul_ps(ry, dx));
        _mm_storeu_ps(distances + i,
                      _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)),
                                 _mm_mul_ps(cz, cz)));
    }
    for (; i < n; ++i)
        distances[i] = pointLineDistanceSquared(p, rays[i].origin, rays[i].direction);
}

void loadMarkerRays(GenMarkersRays& markerRays, const GlobAssignmentFrame& frame, int n,
                    const int* cameras, int m)
{
    const Glob_t** row = frame.row(m);
    if (markerRays.count() < n) markerRays.resize(n);
    for (int i = 0; i < n; ++i) {
        const int c = cameras[i];
        const Point& d = row[c]->direction;
        markerRays[i] = VtGenMarkersRay{frame.calibration->position[c], {d.x, d.y, d.z}, c + 1,
                                        frame.slotOf(c, row[c])};
    }
}

void releaseUngroupedRays(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                          int& releasedCount, const GenMarkersRays& markerRays,
                          const VtDArray<int>& labels, int keptLabel, MarkerCameraLists& lists,
                          int m)
{
    const int n = labels.count();
    const Glob_t** row = frame.row(m);
    lists.clear(m);
    for (int i = 0; i < n; ++i) {
        const int c = markerRays[i].camera - 1;
        if (labels[i] == keptLabel + 1) {
            lists.append(m, c);
            continue;
        }
        released[releasedCount++] = markerRays[i];
        frame.glob(c, markerRays[i].glob).markerId = -1;
        row[c] = nullptr;
        --frame.results->rayCounts[m];
    }
}

int chooseRayToDrop(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m)
{
    MarkerRepairScratch scratch;
    return chooseRayToDrop(frame, lists, scratch, m).camera;
}
