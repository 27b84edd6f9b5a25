#include "tracking/marker_generation.h"

#include "toolkit/check.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

#include <emmintrin.h>
#include <immintrin.h>

namespace {

// Below this many ray products a camera pair is tested in full, whatever its second
// camera's rays: indexing would cost more.
constexpr int kIndexedPairMinimum = 256;
// The pooled pair enumeration: the work of a camera pair beside its ray products, the least
// work of a block of camera pairs, and the links from which the graph's rows are built on
// the pool. Blocks shrink as the work left does: each takes the work left over twice the
// thread records, and at least the work over kSmallestBlockShare times them, so the last
// blocks are small and the threads finish together.
constexpr long long kPairOverheadWork = 16;
constexpr long long kLeastBlockWork = 1024;
constexpr long long kGuidedBlockShare = 2;
constexpr long long kSmallestBlockShare = 16;
constexpr long long kPooledSortEdges = 16384;
// The pair lists' room before an enumeration: pairs per ray and at least.
constexpr std::size_t kPairRoomPerRay = 4;
constexpr std::size_t kLeastPairRoom = 256;
// Relative and absolute slack that covers the float rounding of the pair test's sums.
constexpr double kRoundingSlack = 1e-5;

struct Vec3
{
    double x, y, z;
};

double dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(const Vec3& a, const Vec3& b)
{
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
bool finite(const VtPoint& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// A key that grows with the angle atan2(y, x) taken in [0, 2 pi): 0 to 4, one per quadrant,
// and 0 for the zero vector. It orders directions as their angles do, without a call to atan2.
double pseudoAngle(double x, double y)
{
    const double sum = std::fabs(x) + std::fabs(y);
    const double half = 1.0 - (sum > 0.0 ? x / sum : 1.0);  // 0 to 2 over a half turn
    return y >= 0.0 ? half : 4.0 - half;
}

// A ray seen from a camera pair's baseline: its direction's part across the baseline in the
// pair's two axes, the key of its angle about the baseline, the length of that part and the
// direction's length.
struct BaselineView
{
    double x, y;
    double key;
    double across;
    double length;
};

// The frame of a camera pair: baseline w from the first camera to the second, its length,
// its unit direction u and two unit axes across it (second = u x first).
struct Baseline
{
    double length;
    Vec3 u, first, second;

    explicit Baseline(const Vec3& w)
    {
        length = std::sqrt(dot(w, w));
        u = Vec3{w.x / length, w.y / length, w.z / length};
        // The coordinate axis least along u gives the first axis across it.
        const double ax = std::fabs(u.x), ay = std::fabs(u.y), az = std::fabs(u.z);
        const Vec3 axis = ax <= ay && ax <= az ? Vec3{1, 0, 0}
                          : ay <= az           ? Vec3{0, 1, 0}
                                               : Vec3{0, 0, 1};
        first = cross(u, axis);
        const double l = std::sqrt(dot(first, first));
        first = Vec3{first.x / l, first.y / l, first.z / l};
        second = cross(u, first);
    }

    BaselineView view(const RayPairScratch::Direction& direction) const
    {
        const Vec3 d{direction.x, direction.y, direction.z};
        const double along = dot(d, u);
        const Vec3 p{d.x - along * u.x, d.y - along * u.y, d.z - along * u.z};
        const double x = dot(p, first), y = dot(p, second);
        return BaselineView{x, y, pseudoAngle(x, y), std::sqrt(dot(p, p)), direction.length};
    }

    // False when the ray's line passes so near the other camera that the pair test's
    // near-origin step rejects it with every ray: the distance of the other origin from the
    // line is length x across, and the test rejects it at 2 T or less.
    bool clearOfOtherOrigin(const BaselineView& v, float threshold) const
    {
        return length * v.across + kRoundingSlack * length * v.length >=
               2.0 * threshold * (1.0 - kRoundingSlack);
    }
};

// Calls f(i, j) for the rays j of camera b (positions q of order) in ascending position, for
// ray i of camera a, among those every pair test could pass.
template <class F>
void testAll(const GenMarkersRays& rays, float threshold, const std::vector<int>& order, int i,
             int qBegin, int qEnd, F& f)
{
    for (int q = qBegin; q < qEnd; ++q) {
        const int j = order[q];
        if (rayPairAdjacent(rays[i], rays[j], threshold)) f(i, j);
    }
}

// The pair test of a camera pair whose cameras' rays share one origin each, with the parts
// that depend on one ray (w x d, d . w) computed once per ray in the float operations of
// rayPairAdjacent, so that every pair passes or fails as it does there. The test is a pure
// conjunction, so the order of its parts does not matter.
struct SharedOriginPair
{
    float wx, wy, wz;  // the baseline, b's origin less a's
    float T, T2, nearOrigin;

    SharedOriginPair(const VtPoint& oa, const VtPoint& ob, float threshold)
        : wx(ob.x - oa.x), wy(ob.y - oa.y), wz(ob.z - oa.z), T(threshold),
          T2(threshold * threshold), nearOrigin(4.0f * threshold * threshold)
    {
    }

    // A ray of the first camera: its direction, w x d and d . w.
    struct FirstRay
    {
        float dx, dy, dz;
        float cx, cy, cz;
        float along;
    };

    // w x d, as the pair test computes it; false when its line passes within 2 T of the
    // other origin, where every pair fails.
    bool clear(const VtPoint& d, float& x, float& y, float& z) const
    {
        x = wy * d.z - wz * d.y;
        y = wz * d.x - wx * d.z;
        z = wx * d.y - wy * d.x;
        return x * x + y * y + z * z > nearOrigin;
    }
    bool first(const VtPoint& d, FirstRay& r) const
    {
        r.dx = d.x;
        r.dy = d.y;
        r.dz = d.z;
        r.along = d.x * wx + d.y * wy + d.z * wz;
        return clear(d, r.cx, r.cy, r.cz);
    }
    // Appends ray j of the second camera to rays when it clears the first camera.
    bool addSecond(const VtPoint& d, int j, RayPairScratch::SecondCameraRays& rays) const
    {
        float x, y, z;
        if (!clear(d, x, y, z)) return false;
        const int k = rays.count++;
        rays.x[k] = d.x;
        rays.y[k] = d.y;
        rays.z[k] = d.z;
        rays.along[k] = d.x * wx + d.y * wy + d.z * wz;
        rays.ray[k] = j;
        return true;
    }

    // clear() and d . w for four directions at once, in the same float operations: w x d
    // into cx, cy, cz and a mask of the directions that clear.
    __m128 clear4(__m128 x, __m128 y, __m128 z, __m128& cx, __m128& cy, __m128& cz) const
    {
        const __m128 vx = _mm_set1_ps(wx), vy = _mm_set1_ps(wy), vz = _mm_set1_ps(wz);
        cx = _mm_sub_ps(_mm_mul_ps(vy, z), _mm_mul_ps(vz, y));
        cy = _mm_sub_ps(_mm_mul_ps(vz, x), _mm_mul_ps(vx, z));
        cz = _mm_sub_ps(_mm_mul_ps(vx, y), _mm_mul_ps(vy, x));
        const __m128 norm =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)), _mm_mul_ps(cz, cz));
        return _mm_cmpgt_ps(norm, _mm_set1_ps(nearOrigin));
    }
    __m128 along4(__m128 x, __m128 y, __m128 z) const
    {
        const __m128 xy =
            _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(wx)), _mm_mul_ps(y, _mm_set1_ps(wy)));
        return _mm_add_ps(xy, _mm_mul_ps(z, _mm_set1_ps(wz)));
    }

    // Whether ray r of the first camera and the k-th second ray pass.
    bool passes(const FirstRay& r, const RayPairScratch::SecondCameraRays& rays, int k) const
    {
        const float x = rays.x[k], y = rays.y[k], z = rays.z[k], f = rays.along[k];
        const float H = r.cx * x + r.cy * y + r.cz * z;
        const float c = r.dx * x + r.dy * y + r.dz * z;
        const float sine2 = 1.0f - c * c;
        return (H < T) & (sine2 > 0.0f) & (H * H <= T2 * sine2) & (r.along - c * f > 0.0f) &
               (r.along * c - f > 0.0f);
    }

    // Calls f(i, j) for every second ray j that passes with ray i (r), in their order; four
    // at a time in SSE2, whose operations round as the scalar ones do. Four rays whose H^2
    // all exceed T^2 are passed over after H alone: the test's sine2 = 1 - c^2 is at most
    // 1 in float too, so T^2 sine2 is at most T^2 and none of them passes.
    template <class F>
    void testAll(int i, const FirstRay& r, const RayPairScratch::SecondCameraRays& rays,
                 F& f) const
    {
        testAll(i, r, rays.x.data(), rays.y.data(), rays.z.data(), rays.along.data(),
                rays.ray.data(), rays.count, f);
    }
    // The same on second rays as columns: direction, part along the baseline (not a number
    // for a ray that passes no test), ray index; read in whole fours up to count.
    template <class F>
    void testAll(int i, const FirstRay& r, const float* xs, const float* ys, const float* zs,
                 const float* fs, const int* ray, int count, F& f) const
    {
        const __m128 cx = _mm_set1_ps(r.cx), cy = _mm_set1_ps(r.cy), cz = _mm_set1_ps(r.cz);
        const __m128 dx = _mm_set1_ps(r.dx), dy = _mm_set1_ps(r.dy), dz = _mm_set1_ps(r.dz);
        const __m128 along = _mm_set1_ps(r.along);
        const __m128 t = _mm_set1_ps(T), t2 = _mm_set1_ps(T2);
        const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
        // Blocks of 64 second rays: first the lanes with H^2 <= T^2 as bits, with no branch
        // per four, then the full test of each four that has such a lane.
        for (int block = 0; block < count; block += 64) {
            const int blockEnd = std::min(count, block + 64);
            std::uint64_t near = 0;
            for (int k = block; k < blockEnd; k += 4) {
                const __m128 x = _mm_loadu_ps(xs + k), y = _mm_loadu_ps(ys + k);
                const __m128 z = _mm_loadu_ps(zs + k);
                const __m128 H = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, x), _mm_mul_ps(cy, y)),
                                            _mm_mul_ps(cz, z));
                near |= static_cast<std::uint64_t>(
                            _mm_movemask_ps(_mm_cmple_ps(_mm_mul_ps(H, H), t2)))
                        << (k - block);
            }
            while (near != 0) {
                const int quad = std::countr_zero(near) & ~3;
                near &= ~(std::uint64_t{15} << quad);
                const int k = block + quad;
                const __m128 x = _mm_loadu_ps(xs + k), y = _mm_loadu_ps(ys + k);
                const __m128 z = _mm_loadu_ps(zs + k);
                const __m128 H = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, x), _mm_mul_ps(cy, y)),
                                            _mm_mul_ps(cz, z));
                const __m128 HH = _mm_mul_ps(H, H);
                const __m128 f4 = _mm_loadu_ps(fs + k);
                const __m128 c = _mm_add_ps(
                    _mm_add_ps(_mm_mul_ps(dx, x), _mm_mul_ps(dy, y)), _mm_mul_ps(dz, z));
                const __m128 sine2 = _mm_sub_ps(one, _mm_mul_ps(c, c));
                __m128 pass = _mm_and_ps(_mm_cmplt_ps(H, t), _mm_cmpgt_ps(sine2, zero));
                pass = _mm_and_ps(pass, _mm_cmple_ps(HH, _mm_mul_ps(t2, sine2)));
                pass = _mm_and_ps(pass,
                                  _mm_cmpgt_ps(_mm_sub_ps(along, _mm_mul_ps(c, f4)), zero));
                pass = _mm_and_ps(pass,
                                  _mm_cmpgt_ps(_mm_sub_ps(_mm_mul_ps(along, c), f4), zero));
                for (unsigned bits = static_cast<unsigned>(_mm_movemask_ps(pass)); bits != 0;
                     bits &= bits - 1)
                    f(i, ray[k + std::countr_zero(bits)]);
            }
        }
    }
};

// A mask of the first n of four lanes (all four from 4).
__m128 leadingLanes(int n)
{
    return _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(n)));
}

// Room for n entries in v, with half as much again when it must grow, so that a count
// wavering upward reallocates seldom.
template <class T>
void reserveWithRoom(std::vector<T>& v, std::size_t n)
{
    if (v.capacity() < n) v.reserve(n + n / 2);
}

// Resizes v to n entries, taking room as reserveWithRoom does.
template <class T>
void resizeWithRoom(std::vector<T>& v, std::size_t n)
{
    reserveWithRoom(v, n);
    v.resize(n);
}

// Room for n second rays and reads up to the next multiple of 8, forgetting the last pair's.
void clearSecondRays(RayPairScratch::SecondCameraRays& rays, int n)
{
    const std::size_t room = static_cast<std::size_t>(n + 8);
    if (rays.x.size() < room) {
        rays.x.resize(room);
        rays.y.resize(room);
        rays.z.resize(room);
        rays.along.resize(room);
        rays.ray.resize(room);
    }
    rays.count = 0;
}

// Fills the padding after the last second ray up to a multiple of 4 with rays that pass no
// test (their direction is not a number).
void padSecondRays(RayPairScratch::SecondCameraRays& rays)
{
    for (int k = rays.count; k % 4 != 0; ++k) {
        rays.x[k] = rays.y[k] = rays.z[k] = rays.along[k] = NAN;
        rays.ray[k] = -1;
    }
}

// testAll for every ray of camera a (positions aBegin .. aEnd of order) when each camera's
// rays share one origin.
template <class F>
void testAllSharedOrigins(const GenMarkersRays& rays, float T, const RayPairScratch& shared,
                          int aBegin, int aEnd, int bBegin, int bEnd, RayPairScratch& own, F& f)
{
    const std::vector<int>& order = shared.order;
    const SharedOriginPair pair(rays[order[aBegin]].origin, rays[order[bBegin]].origin, T);
    // b's rays in place, in the directions' columns of shared: only their parts along the
    // baseline are made here, not a number for the rays that do not clear a's camera and in
    // the padding; then a's rays, each that clears tested with all of b's. Both four at a
    // time, reading past a camera's last ray.
    const float* const xs = shared.directionX.data();
    const float* const ys = shared.directionY.data();
    const float* const zs = shared.directionZ.data();
    const int count = bEnd - bBegin;
    RayPairScratch::SecondCameraRays& second = own.secondRays;
    clearSecondRays(second, count);
    float* const along = second.along.data();
    const __m128 nan = _mm_set1_ps(NAN);
    int clear = 0;  // any ray that clears
    __m128 cx, cy, cz;
    for (int k = 0; k < count; k += 4) {
        const int q = bBegin + k;
        const __m128 x = _mm_loadu_ps(xs + q), y = _mm_loadu_ps(ys + q), z = _mm_loadu_ps(zs + q);
        const __m128 keep = _mm_and_ps(pair.clear4(x, y, z, cx, cy, cz), leadingLanes(count - k));
        clear |= _mm_movemask_ps(keep);
        const __m128 part = pair.along4(x, y, z);
        _mm_storeu_ps(along + k, _mm_or_ps(_mm_and_ps(keep, part), _mm_andnot_ps(keep, nan)));
    }
    if (clear == 0) return;
    alignas(16) float first[7][4];
    for (int p = aBegin; p < aEnd; p += 4) {
        const __m128 x = _mm_loadu_ps(xs + p), y = _mm_loadu_ps(ys + p), z = _mm_loadu_ps(zs + p);
        unsigned bits = static_cast<unsigned>(_mm_movemask_ps(
            _mm_and_ps(pair.clear4(x, y, z, cx, cy, cz), leadingLanes(aEnd - p))));
        if (bits == 0) continue;
        _mm_store_ps(first[0], x);
        _mm_store_ps(first[1], y);
        _mm_store_ps(first[2], z);
        _mm_store_ps(first[3], cx);
        _mm_store_ps(first[4], cy);
        _mm_store_ps(first[5], cz);
        _mm_store_ps(first[6], pair.along4(x, y, z));
        for (; bits != 0; bits &= bits - 1) {
            const int l = std::countr_zero(bits);
            const SharedOriginPair::FirstRay r{first[0][l], first[1][l], first[2][l], first[3][l],
                                               first[4][l], first[5][l], first[6][l]};
            pair.testAll(order[p + l], r, xs + bBegin, ys + bBegin, zs + bBegin, along,
                         order.data() + bBegin, count, f);
        }
    }
}

// Whether the processor and the system run 256-bit float lanes.
bool eightLanesAvailable()
{
    return __builtin_cpu_supports("avx");
}

// SharedOriginPair's baseline on eight lanes: clear4 and along4 in the same float operations.
struct EightLaneBaseline
{
    __m256 wx, wy, wz, nearOrigin;

    __attribute__((target("avx"))) explicit EightLaneBaseline(const SharedOriginPair& pair)
        : wx(_mm256_set1_ps(pair.wx)), wy(_mm256_set1_ps(pair.wy)), wz(_mm256_set1_ps(pair.wz)),
          nearOrigin(_mm256_set1_ps(pair.nearOrigin))
    {
    }
    __attribute__((target("avx"))) __m256 clear(__m256 x, __m256 y, __m256 z, __m256& cx,
                                                __m256& cy, __m256& cz) const
    {
        cx = _mm256_sub_ps(_mm256_mul_ps(wy, z), _mm256_mul_ps(wz, y));
        cy = _mm256_sub_ps(_mm256_mul_ps(wz, x), _mm256_mul_ps(wx, z));
        cz = _mm256_sub_ps(_mm256_mul_ps(wx, y), _mm256_mul_ps(wy, x));
        const __m256 norm = _mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(cx, cx), _mm256_mul_ps(cy, cy)), _mm256_mul_ps(cz, cz));
        return _mm256_cmp_ps(norm, nearOrigin, _CMP_GT_OQ);
    }
    __attribute__((target("avx"))) __m256 along(__m256 x, __m256 y, __m256 z) const
    {
        return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, wx), _mm256_mul_ps(y, wy)),
                             _mm256_mul_ps(z, wz));
    }
};

// A mask of the first n of eight lanes (all eight from 8).
__attribute__((target("avx"))) inline __m256 leadingEightLanes(int n)
{
    return _mm256_cmp_ps(_mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7),
                         _mm256_set1_ps(static_cast<float>(n)), _CMP_LT_OQ);
}

// SharedOriginPair::testAll on eight lanes: the same float operations on each lane (AVX
// without fused multiply-adds rounds as SSE2 does), in blocks of 64 second rays, the full
// test on each eight that has a lane with H^2 <= T^2; read in whole eights up to count.
template <class F>
__attribute__((target("avx"))) void testAllEightLanes(const SharedOriginPair& pair, int i,
                                                      const SharedOriginPair::FirstRay& r,
                                                      const float* xs, const float* ys,
                                                      const float* zs, const float* fs,
                                                      const int* ray, int count, F& f)
{
    const __m256 cx = _mm256_set1_ps(r.cx), cy = _mm256_set1_ps(r.cy);
    const __m256 cz = _mm256_set1_ps(r.cz);
    const __m256 dx = _mm256_set1_ps(r.dx), dy = _mm256_set1_ps(r.dy);
    const __m256 dz = _mm256_set1_ps(r.dz);
    const __m256 along = _mm256_set1_ps(r.along);
    const __m256 t = _mm256_set1_ps(pair.T), t2 = _mm256_set1_ps(pair.T2);
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    for (int block = 0; block < count; block += 64) {
        const int blockEnd = std::min(count, block + 64);
        std::uint64_t near = 0;
        for (int k = block; k < blockEnd; k += 8) {
            const __m256 x = _mm256_loadu_ps(xs + k), y = _mm256_loadu_ps(ys + k);
            const __m256 z = _mm256_loadu_ps(zs + k);
            const __m256 H = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(cx, x), _mm256_mul_ps(cy, y)), _mm256_mul_ps(cz, z));
            near |= static_cast<std::uint64_t>(static_cast<unsigned>(
                        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(H, H), t2, _CMP_LE_OQ))))
                    << (k - block);
        }
        // The passing lanes as bits, called in order once the block is tested.
        std::uint64_t passing = 0;
        while (near != 0) {
            const int eight = std::countr_zero(near) & ~7;
            near &= ~(std::uint64_t{255} << eight);
            const int k = block + eight;
            const __m256 x = _mm256_loadu_ps(xs + k), y = _mm256_loadu_ps(ys + k);
            const __m256 z = _mm256_loadu_ps(zs + k);
            const __m256 H = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(cx, x), _mm256_mul_ps(cy, y)), _mm256_mul_ps(cz, z));
            const __m256 HH = _mm256_mul_ps(H, H);
            const __m256 f8 = _mm256_loadu_ps(fs + k);
            const __m256 c = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(dx, x), _mm256_mul_ps(dy, y)), _mm256_mul_ps(dz, z));
            const __m256 sine2 = _mm256_sub_ps(one, _mm256_mul_ps(c, c));
            __m256 pass = _mm256_and_ps(_mm256_cmp_ps(H, t, _CMP_LT_OQ),
                                        _mm256_cmp_ps(sine2, zero, _CMP_GT_OQ));
            pass = _mm256_and_ps(
                pass, _mm256_cmp_ps(HH, _mm256_mul_ps(t2, sine2), _CMP_LE_OQ));
            pass = _mm256_and_ps(pass, _mm256_cmp_ps(_mm256_sub_ps(along, _mm256_mul_ps(c, f8)),
                                                     zero, _CMP_GT_OQ));
            pass = _mm256_and_ps(pass, _mm256_cmp_ps(_mm256_sub_ps(_mm256_mul_ps(along, c), f8),
                                                     zero, _CMP_GT_OQ));
            passing |= static_cast<std::uint64_t>(
                           static_cast<unsigned>(_mm256_movemask_ps(pass)))
                       << eight;
        }
        for (; passing != 0; passing &= passing - 1)
            f(i, ray[block + std::countr_zero(passing)]);
    }
}

// testAllSharedOrigins with b's rays on eight lanes: their parts along the baseline eight at
// a time (not a number up to the next multiple of 8), then each of a's rays that clears
// through testAllEightLanes. The same pairs in the same order.
template <class F>
__attribute__((target("avx"))) void testAllSharedOriginsEightLanes(
    const GenMarkersRays& rays, float T, const RayPairScratch& shared, int aBegin, int aEnd,
    int bBegin, int bEnd, RayPairScratch& own, F& f)
{
    const std::vector<int>& order = shared.order;
    const SharedOriginPair pair(rays[order[aBegin]].origin, rays[order[bBegin]].origin, T);
    const float* const xs = shared.directionX.data();
    const float* const ys = shared.directionY.data();
    const float* const zs = shared.directionZ.data();
    const int count = bEnd - bBegin;
    RayPairScratch::SecondCameraRays& second = own.secondRays;
    clearSecondRays(second, count);
    float* const along = second.along.data();
    const EightLaneBaseline baseline(pair);
    const __m256 nan = _mm256_set1_ps(NAN);
    int clear = 0;  // any ray that clears
    for (int k = 0; k < count; k += 8) {
        const int q = bBegin + k;
        const __m256 x = _mm256_loadu_ps(xs + q), y = _mm256_loadu_ps(ys + q);
        const __m256 z = _mm256_loadu_ps(zs + q);
        __m256 cx, cy, cz;
        const __m256 keep =
            _mm256_and_ps(baseline.clear(x, y, z, cx, cy, cz), leadingEightLanes(count - k));
        clear |= _mm256_movemask_ps(keep);
        // Masks, not a blend: GCC turns this blend into a branch per lane.
        _mm256_storeu_ps(along + k, _mm256_or_ps(_mm256_and_ps(keep, baseline.along(x, y, z)),
                                                 _mm256_andnot_ps(keep, nan)));
    }
    if (clear == 0) return;
    // a's rays eight at a time, in the same operations; the reads past aEnd, up to the
    // next multiple of 8, stay before the end of b's first eight.
    alignas(32) float first[7][8];
    for (int p = aBegin; p < aEnd; p += 8) {
        const __m256 x = _mm256_loadu_ps(xs + p), y = _mm256_loadu_ps(ys + p);
        const __m256 z = _mm256_loadu_ps(zs + p);
        __m256 cx, cy, cz;
        unsigned bits = static_cast<unsigned>(_mm256_movemask_ps(
            _mm256_and_ps(baseline.clear(x, y, z, cx, cy, cz), leadingEightLanes(aEnd - p))));
        if (bits == 0) continue;
        _mm256_store_ps(first[0], x);
        _mm256_store_ps(first[1], y);
        _mm256_store_ps(first[2], z);
        _mm256_store_ps(first[3], cx);
        _mm256_store_ps(first[4], cy);
        _mm256_store_ps(first[5], cz);
        _mm256_store_ps(first[6], baseline.along(x, y, z));
        for (; bits != 0; bits &= bits - 1) {
            const int l = std::countr_zero(bits);
            const SharedOriginPair::FirstRay r{first[0][l], first[1][l], first[2][l], first[3][l],
                                               first[4][l], first[5][l], first[6][l]};
            testAllEightLanes(pair, order[p + l], r, xs + bBegin, ys + bBegin, zs + bBegin,
                              along, order.data() + bBegin, count, f);
        }
    }
}

// The pairs of cameras a < b, with b's rays indexed by their angle about the baseline. For
// rays i of a and j of b the triple product of the pair test is
//   H = (w x d_i) . d_j = |w| p_i p_j sin(angle_j - angle_i),
// with p the length of a direction's part across the baseline. The test passes only when
// |H| <= T (up to rounding), so the angles of an adjacent pair differ, modulo pi, by at most
// asin(T / (|w| p_i min p_j)). Only the rays of b in these two windows are tested, in their
// index order, which leaves the set and order of the pairs those of testing every pair.
// The first of the n ascending keys that is not below value (n when none), without branches
// that depend on the keys.
int lowerBound(const double* keys, int n, double value)
{
    if (n == 0) return 0;
    const double* base = keys;
    while (n > 1) {
        const int half = n / 2;
        base = base[half - 1] < value ? base + half : base;
        n -= half;
    }
    return static_cast<int>(base - keys) + (*base < value ? 1 : 0);
}

// The rays by camera come from shared (read only), the per pair index lives in own.
template <class F>
void enumerateCameraPair(const GenMarkersRays& rays, float threshold,
                         const RayPairScratch& shared, RayPairScratch& own, int a, int b, F& f)
{
    const RayPairScratch& scratch = shared;
    const std::vector<int>& order = scratch.order;
    const std::vector<RayPairScratch::Direction>& directions = scratch.directions;
    const int aBegin = scratch.start[a], aEnd = scratch.start[a + 1];
    const int bBegin = scratch.start[b], bEnd = scratch.start[b + 1];
    const auto all = [&]() {
        for (int p = aBegin; p < aEnd; ++p) testAll(rays, threshold, order, order[p], bBegin, bEnd, f);
    };
    if (aBegin == aEnd || bBegin == bEnd) return;
    if (!scratch.sharedOrigin[a] || !scratch.sharedOrigin[b]) {
        all();
        return;
    }
    if (!(threshold > 0.0f) || !std::isfinite(threshold) ||
        static_cast<long>(aEnd - aBegin) * (bEnd - bBegin) < kIndexedPairMinimum ||
        bEnd - bBegin < scratch.indexFromSecondRays) {
        // Eight at a time reads b's rays up to the next multiple of 8, which must lie in the
        // columns' room (4 after the last ray, so the last camera may take four at a time).
        const int eights = bBegin + ((bEnd - bBegin + 7) & ~7);
        if (scratch.eightLanes && eights <= static_cast<int>(scratch.directionX.size()) &&
            eightLanesAvailable())
            testAllSharedOriginsEightLanes(rays, threshold, scratch, aBegin, aEnd, bBegin, bEnd,
                                           own, f);
        else
            testAllSharedOrigins(rays, threshold, scratch, aBegin, aEnd, bBegin, bEnd, own, f);
        return;
    }
    const SharedOriginPair pair(rays[order[aBegin]].origin, rays[order[bBegin]].origin, threshold);
    // The baseline as the pair test computes it, in float.
    const Vec3 w{pair.wx, pair.wy, pair.wz};
    if (!(dot(w, w) > 0.0)) {
        all();
        return;
    }
    const Baseline base(w);

    // b's rays that clear a's camera in the pair test, and of them those indexed by angle:
    // rays with a direction that is not finite never pass the test (its cosine is never a
    // number below 1), nor do rays too near the other camera. An angle entry's position is
    // its ray's place among the second rays.
    RayPairScratch::SecondCameraRays& second = own.secondRays;
    clearSecondRays(second, bEnd - bBegin);
    std::vector<RayPairScratch::AngleEntry>& angles = own.angles;
    angles.clear();
    double minAcross = HUGE_VAL;
    double maxLength = 0.0;
    for (int q = bBegin; q < bEnd; ++q) {
        const int k = second.count;
        if (!pair.addSecond(rays[order[q]].direction, order[q], second)) continue;
        const RayPairScratch::Direction& d = directions[q];
        if (!d.finite()) continue;
        const BaselineView v = base.view(d);
        if (!base.clearOfOtherOrigin(v, threshold)) continue;
        angles.push_back({v.key, k});
        minAcross = std::min(minAcross, v.across);
        maxLength = std::max(maxLength, v.length);
    }
    if (angles.empty()) return;
    padSecondRays(second);
    std::sort(angles.begin(), angles.end(),
              [](const RayPairScratch::AngleEntry& x, const RayPairScratch::AngleEntry& y) {
                  return x.angle < y.angle;
              });
    const int indexed = static_cast<int>(angles.size());
    own.keys.resize(angles.size());
    double* keys = own.keys.data();
    for (int k = 0; k < indexed; ++k) keys[k] = angles[k].angle;

    std::vector<int>& candidates = own.candidates;
    const auto window = [&](double lo, double hi) {
        for (int k = lowerBound(keys, indexed, lo); k < indexed && keys[k] <= hi; ++k)
            candidates.push_back(angles[k].position);
    };
    // Directions within the angle of sine s and cosine c of the direction (x, y), on the
    // circle; that angle is below pi / 2. Its ends are (x, y) turned both ways; an arc over
    // the key's start is taken in two parts.
    const auto around = [&](double x, double y, double s, double c) {
        const double lo = pseudoAngle(x * c + y * s, y * c - x * s);
        const double hi = pseudoAngle(x * c - y * s, y * c + x * s);
        if (lo <= hi) {
            window(lo, hi);
        } else {
            window(-HUGE_VAL, hi);
            window(lo, HUGE_VAL);
        }
    };

    for (int p = aBegin; p < aEnd; ++p) {
        const int i = order[p];
        const RayPairScratch::Direction& d = directions[p];
        SharedOriginPair::FirstRay r;
        if (!d.finite() || !pair.first(rays[i].direction, r)) continue;
        const BaselineView v = base.view(d);
        if (!base.clearOfOtherOrigin(v, threshold)) continue;
        // The largest |H| the test can pass, with the rounding of its float sums.
        const double largest = threshold * (1.0 + kRoundingSlack) +
                               kRoundingSlack * base.length * v.length * maxLength;
        const double sine = largest / (base.length * v.across * minAcross) * (1.0 + kRoundingSlack);
        if (!(sine < 0.7)) {
            pair.testAll(i, r, second, f);
            continue;
        }
        // The sine of the window's half angle, widened by the slack and 1e-9: asin is convex
        // with a slope of at least 1, so the angle widens by at least as much.
        const double s = sine * (1.0 + kRoundingSlack) + 1e-9;
        const double c = std::sqrt(1.0 - s * s);
        candidates.clear();
        around(v.x, v.y, s, c);
        around(-v.x, -v.y, s, c);
        std::sort(candidates.begin(), candidates.end());
        for (const int k : candidates)
            if (pair.passes(r, second, k)) f(i, second.ray[k]);
    }
}

// The rays by camera (as sortRaysByCamera orders them) with their directions as float
// columns, whether each camera's rays share one finite origin, which the index needs, and
// the directions in double with their lengths for the cameras that an indexed camera pair
// can hold; returns the largest camera number.
int prepareRayPairs(const GenMarkersRays& rays, RayPairScratch& scratch)
{
    // Rays per camera number in start[camera + 1], grown as larger numbers turn up.
    std::vector<int>& start = scratch.start;
    start.clear();
    int cameras = 0;
    for (const VtGenMarkersRay& ray : rays) {
        const int camera = ray.camera;
        if (camera < 1) continue;
        if (camera > cameras) {
            cameras = camera;
            start.resize(static_cast<std::size_t>(camera) + 2, 0);
        }
        ++start[camera + 1];
    }
    start.resize(static_cast<std::size_t>(cameras) + 2, 0);
    for (int k = 1; k <= cameras + 1; ++k) start[k] += start[k - 1];
    const std::size_t positions = static_cast<std::size_t>(start[cameras + 1]);
    scratch.order.resize(positions);
    int* const order = scratch.order.data();
    // start[k] serves as camera k's fill position and ends at its end.
    for (int r = 0; r < rays.count(); ++r) {
        const int camera = rays[r].camera;
        if (camera >= 1) order[start[camera]++] = r;
    }
    for (int k = cameras; k >= 1; --k) start[k] = start[k - 1];
    start[0] = 0;
    // The directions by position, room for reading a camera's last rays in whole fours, and
    // whether each camera's rays share one finite origin, each equal to the one before it.
    resizeWithRoom(scratch.directionX, positions + 4);
    resizeWithRoom(scratch.directionY, positions + 4);
    resizeWithRoom(scratch.directionZ, positions + 4);
    float* const xs = scratch.directionX.data();
    float* const ys = scratch.directionY.data();
    float* const zs = scratch.directionZ.data();
    scratch.sharedOrigin.assign(static_cast<std::size_t>(cameras) + 1, 1);
    for (int k = 1; k <= cameras; ++k) {
        const int begin = start[k], end = start[k + 1];
        if (begin == end) continue;
        VtPoint before = rays[order[begin]].origin;
        bool shared = finite(before);
        for (int p = begin; p < end; ++p) {
            const VtGenMarkersRay& ray = rays[order[p]];
            xs[p] = ray.direction.x;
            ys[p] = ray.direction.y;
            zs[p] = ray.direction.z;
            const VtPoint& o = ray.origin;
            shared = shared && o.x == before.x && o.y == before.y && o.z == before.z;
            before = o;
        }
        scratch.sharedOrigin[k] = shared ? 1 : 0;
    }
    for (std::size_t p = positions; p < positions + 4; ++p) xs[p] = ys[p] = zs[p] = 0.0f;
    // Only a camera pair whose second camera has indexFromSecondRays rays or more is indexed
    // by angle, and only such pairs read the directions in double: those of the cameras up
    // to the last such camera.
    const int indexedRays = std::max(1, scratch.indexFromSecondRays);
    int lastIndexed = 0;
    for (int k = 1; k <= cameras; ++k)
        if (start[k + 1] - start[k] >= indexedRays) lastIndexed = k;
    const int doubled = start[lastIndexed + 1];
    scratch.directions.resize(positions);
    for (int p = 0; p < doubled; ++p) {
        const Vec3 v{xs[p], ys[p], zs[p]};
        // Not a finite length exactly when a coordinate is not finite.
        scratch.directions[p] = {v.x, v.y, v.z, std::sqrt(dot(v, v))};
    }
    return cameras;
}

// Room in own's lists of a camera pair for the most rays a camera of scratch has, and half
// as many again (64 at least): they hold a ray of the pair's second camera at most once (the
// windows are disjoint arcs), so any camera pair of the frame fits.
void reserveCameraPairLists(const RayPairScratch& scratch, int cameras, RayPairScratch& own)
{
    std::size_t rays = 0;
    for (int k = 1; k <= cameras; ++k)
        rays = std::max(rays, static_cast<std::size_t>(scratch.start[k + 1] - scratch.start[k]));
    if (own.angles.capacity() >= rays && own.keys.capacity() >= rays &&
        own.candidates.capacity() >= rays && own.secondRays.x.size() >= rays + 8)
        return;
    const std::size_t room = std::max<std::size_t>(64, rays + rays / 2);
    own.angles.reserve(room);
    own.keys.reserve(room);
    own.candidates.reserve(room);
    clearSecondRays(own.secondRays, static_cast<int>(room));
}

// Calls f(i, j) for every adjacent pair, cameras in number order (the lower first).
template <class F>
void enumerateAdjacentPairs(const GenMarkersRays& rays, float threshold, RayPairScratch& scratch,
                            F&& f)
{
    const int cameras = prepareRayPairs(rays, scratch);
    reserveCameraPairLists(scratch, cameras, scratch);
    for (int a = 1; a <= cameras; ++a) {
        for (int b = a + 1; b <= cameras; ++b)
            enumerateCameraPair(rays, threshold, scratch, scratch, a, b, f);
    }
}

// Grows a plain int array to at least n entries, keeping its contents, with half as much
// again in reserve, so that a count wavering upward reallocates seldom.
void growTo(VtDArray<int>& array, int n)
{
    if (array.count() < n) array.reallocate(n + n / 2);
}

// Sorts the rows first .. end - 1 of a graph whose rows hold no ray twice.
void sortRows(int* neighbours, const int* offsets, const int* counts, int first, int end)
{
    for (int r = first; r < end; ++r) {
        int* const row = neighbours + offsets[r];
        if (!std::is_sorted(row, row + counts[r])) std::sort(row, row + counts[r]);
    }
}

// The rows of the pooled graph build in ranges of 2^shift rays, at most eight per thread
// record and kMaxRowRanges, for n rays (at least one).
struct RowRanges
{
    int shift = 0;
    int count = 1;

    RowRanges(int n, int records)
    {
        const int largest = std::min(8 * records, PooledRayPairScratch::kMaxRowRanges);
        while (((n - 1) >> shift) + 1 > largest) ++shift;
        count = ((n - 1) >> shift) + 1;
    }
};

constexpr int kRangeStride = PooledRayPairScratch::kMaxRowRanges + 1;

// Where work item k's ranges of rows begin in its record's ends.
int* rangeStartsOf(PooledRayPairScratch& pooled, int item)
{
    return pooled.rangeStarts.data() + static_cast<std::size_t>(item) * kRangeStride;
}

// Files both ends of the pairs out.pairs[begin ..] of one work item at the end of out.ends,
// by range of rows and in their found order within a range; starts gets where each range
// begins (rows.count + 1 entries).
void fileEnds(PooledRayPairScratch::RecordPairs& out, std::size_t begin, const RowRanges& rows,
              int* starts)
{
    const std::pair<int, int>* const first = out.pairs.data() + begin;
    const std::pair<int, int>* const last = out.pairs.data() + out.pairs.size();
    const int shift = rows.shift;
    int inRange[kRangeStride] = {};
    for (const std::pair<int, int>* p = first; p != last; ++p) {
        ++inRange[p->first >> shift];
        ++inRange[p->second >> shift];
    }
    int at = static_cast<int>(out.ends.size());
    for (int g = 0; g < rows.count; ++g) {
        starts[g] = at;
        at += inRange[g];
        inRange[g] = starts[g];
    }
    starts[rows.count] = at;
    out.ends.resize(static_cast<std::size_t>(at));
    std::pair<int, int>* const ends = out.ends.data();
    for (const std::pair<int, int>* p = first; p != last; ++p) {
        ends[inRange[p->first >> shift]++] = *p;
        ends[inRange[p->second >> shift]++] = {p->second, p->first};
    }
}

// Room for the pooled graph build of up to items work items on records thread records,
// with n rays, and for the serial build of edges half-edges below it, made whenever the
// enumeration is pooled: a frame that first crosses into either build then allocates
// nothing (the pooled one as long as no range of its rows has more ends than the fewest
// edges it builds).
void reserveGraphBuild(PooledRayPairScratch& pooled, int items, int edges, int records, int n)
{
    pooled.itemRecords.reserve(static_cast<std::size_t>(items));
    pooled.rangeStarts.reserve(static_cast<std::size_t>(items) * kRangeStride);
    pooled.rangeOffsets.reserve(PooledRayPairScratch::kMaxRowRanges + 1);
    const std::size_t serialEnds =
        static_cast<std::size_t>(std::min<long long>(edges, kPooledSortEdges));
    if (pooled.unsortedRows.capacity() < serialEnds)
        pooled.unsortedRows.reserve(serialEnds + serialEnds / 2);
    if (static_cast<int>(pooled.rowOrder.size()) < records) pooled.rowOrder.resize(records);
    const std::size_t keys = static_cast<std::size_t>(std::min(n, pooled.mostRowKeys)) + 1;
    for (PooledRayPairScratch::RowOrder& own : pooled.rowOrder) {
        if (own.keyStarts.capacity() < keys) own.keyStarts.reserve(keys + keys / 2);
        if (own.ends.capacity() < serialEnds) own.ends.reserve(serialEnds + serialEnds / 2);
    }
}

// The graph of n rays from the ends the work items filed (items of them), built on the
// pool: every range of rows counts, lays out and fills its own rows, reading the items'
// ends in item order. Items hold consecutive camera pairs, so that is the order of the
// serial enumeration, and with the rays in camera order (rowsInOrder) the rows come out
// ascending, as in the serial build. Otherwise a range first puts its ends in the order of
// their neighbour (a counting sort), so the rows are filled ascending; rows hold no ray
// twice, so those are the serial build's rows.
void buildRayGraphOnPool(RayGraph& graph, int n, int items, const RowRanges& rows,
                         bool rowsInOrder, PooledRayPairScratch& pooled, WorkerPool* pool)
{
    // The first half-edge of every range: the ends of the ranges before it, of all items.
    resizeWithRoom(pooled.rangeOffsets, static_cast<std::size_t>(rows.count) + 1);
    int offset = 0, mostEnds = 0;
    for (int g = 0; g < rows.count; ++g) {
        pooled.rangeOffsets[g] = offset;
        for (int item = 0; item < items; ++item) {
            const int* const starts = rangeStartsOf(pooled, item);
            offset += starts[g + 1] - starts[g];
        }
        mostEnds = std::max(mostEnds, offset - pooled.rangeOffsets[g]);
    }
    pooled.rangeOffsets[rows.count] = offset;
    // A bucket of keys per 2^keyShift rays, and a counter more for the running sums.
    int keyShift = 0;
    MOKAR_CHECK(pooled.mostRowKeys > 0);
    while (((n - 1) >> keyShift) + 1 > pooled.mostRowKeys) ++keyShift;
    const int keys = ((n - 1) >> keyShift) + 1;
    const int records = 1 + pool->threadCount();
    if (!rowsInOrder) {
        if (static_cast<int>(pooled.rowOrder.size()) < records) pooled.rowOrder.resize(records);
        for (int r = 0; r < records; ++r) {
            PooledRayPairScratch::RowOrder& own = pooled.rowOrder[r];
            if (own.keyStarts.size() < static_cast<std::size_t>(keys) + 1)
                resizeWithRoom(own.keyStarts, static_cast<std::size_t>(keys) + 1);
            if (own.ends.size() < static_cast<std::size_t>(mostEnds))
                resizeWithRoom(own.ends, static_cast<std::size_t>(mostEnds));
        }
    }
    int* const counts = graph.counts.data();
    int* const offsets = graph.offsets.data();
    int* const neighbours = graph.neighbours.data();
    runWorkItems(pool, rows.count, [&](int record, int g) {
        const int first = g << rows.shift;
        const int end = std::min(n, (g + 1) << rows.shift);
        std::fill(counts + first, counts + end, 0);
        int* const keyStarts = rowsInOrder ? nullptr : pooled.rowOrder[record].keyStarts.data();
        if (!rowsInOrder) std::fill(keyStarts, keyStarts + keys + 1, 0);
        for (int item = 0; item < items; ++item) {
            const std::pair<int, int>* const ends =
                pooled.recordPairs[pooled.itemRecords[item]].ends.data();
            const int* const starts = rangeStartsOf(pooled, item);
            const int from = starts[g], to = starts[g + 1];
            if (rowsInOrder) {
                for (int e = from; e < to; ++e) ++counts[ends[e].first];
            } else {
                for (int e = from; e < to; ++e) {
                    ++counts[ends[e].first];
                    ++keyStarts[(ends[e].second >> keyShift) + 1];
                }
            }
        }
        // counts holds each row's next position while the rows are filled.
        int at = pooled.rangeOffsets[g];
        for (int row = first; row < end; ++row) {
            offsets[row] = at;
            const int count = counts[row];
            counts[row] = at;
            at += count;
        }
        const auto fill = [&](const std::pair<int, int>* e, const std::pair<int, int>* to) {
            for (; e != to; ++e) neighbours[counts[e->first]++] = e->second;
        };
        if (rowsInOrder) {
            for (int item = 0; item < items; ++item) {
                const std::pair<int, int>* const ends =
                    pooled.recordPairs[pooled.itemRecords[item]].ends.data();
                const int* const starts = rangeStartsOf(pooled, item);
                fill(ends + starts[g], ends + starts[g + 1]);
            }
        } else {
            for (int k = 1; k <= keys; ++k) keyStarts[k] += keyStarts[k - 1];
            std::pair<int, int>* const byKey = pooled.rowOrder[record].ends.data();
            for (int item = 0; item < items; ++item) {
                const std::pair<int, int>* const ends =
                    pooled.recordPairs[pooled.itemRecords[item]].ends.data();
                const int* const starts = rangeStartsOf(pooled, item);
                const int from = starts[g], to = starts[g + 1];
                for (int e = from; e < to; ++e)
                    byKey[keyStarts[ends[e].second >> keyShift]++] = ends[e];
            }
            fill(byKey, byKey + (at - pooled.rangeOffsets[g]));
        }
        for (int row = first; row < end; ++row) counts[row] -= offsets[row];
        if (!rowsInOrder && keyShift > 0) sortRows(neighbours, offsets, counts, first, end);
    });
}

// Keeps the entries of list (ascending) that are in the ascending neighbour list nb, with
// their parallel values, and finds the first kept entry of the smallest value below FLT_MAX
// (pick, -1 for none; values that are not numbers are never picked). Returns the new
// length. A short list looks its entries up by binary search instead of walking nb.
int keepNeighbours(int* list, float* values, int count, const int* nb, int nbCount, int& pick)
{
    int kept = 0;
    float best = FLT_MAX;
    pick = -1;
    const auto keep = [&](int p) {
        list[kept] = list[p];
        values[kept] = values[p];
        if (values[kept] < best) {
            best = values[kept];
            pick = kept;
        }
        ++kept;
    };
    if (count * 8 < nbCount) {
        const int* from = nb;
        const int* const end = nb + nbCount;
        for (int p = 0; p < count; ++p) {
            from = std::lower_bound(from, end, list[p]);
            if (from == end) break;
            if (*from == list[p]) keep(p);
        }
        return kept;
    }
    int q = 0;
    for (int p = 0; p < count; ++p) {
        while (q < nbCount && nb[q] < list[p]) ++q;
        if (q < nbCount && nb[q] == list[p]) keep(p);
    }
    return kept;
}

// Larger cliques first, then by their (sorted) rays compared lexicographically.
bool cliqueBefore(const vt_genmarkers::GraphClique& a, const vt_genmarkers::GraphClique& b)
{
    if (a.rays.size() != b.rays.size()) return a.rays.size() > b.rays.size();
    return std::lexicographical_compare(a.rays.begin(), a.rays.end(), b.rays.begin(),
                                        b.rays.end());
}

// A key whose order is cliqueBefore's wherever two keys differ: the size (larger first) and
// the first two rays, 21 bits each. Rays past 21 bits leave only the size in the key.
std::uint64_t cliqueKey(const vt_genmarkers::CliqueRays& rays, int largest, bool raysFit)
{
    const std::uint64_t size = static_cast<std::uint64_t>(largest - rays.size());
    if (!raysFit) return size << 42;
    const std::uint64_t first = rays.size() > 0 ? static_cast<std::uint64_t>(rays[0]) : 0;
    const std::uint64_t second = rays.size() > 1 ? static_cast<std::uint64_t>(rays[1]) : 0;
    return size << 42 | first << 21 | second;
}

// A hash of a clique's rays, in their order.
std::uint64_t cliqueHash(const int* rays, int size)
{
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ static_cast<std::uint64_t>(size);
    for (int k = 0; k < size; ++k) h = (h ^ static_cast<std::uint32_t>(rays[k])) * 0x100000001b3ull;
    return h ^ (h >> 29);
}

// CliqueHashes' key of sorted rays: the size (larger first) and the first two rays, 21 bits
// each; bit 63 is never set.
std::uint64_t cliqueSortKey(const int* rays, int size)
{
    constexpr std::uint64_t kBits = (std::uint64_t{1} << 21) - 1;
    const std::uint64_t sizeBits = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), kBits);
    const std::uint64_t smaller = kBits - sizeBits;
    const std::uint64_t first = size > 0 ? static_cast<std::uint64_t>(rays[0]) & kBits : 0;
    const std::uint64_t second = size > 1 ? static_cast<std::uint64_t>(rays[1]) & kBits : 0;
    return smaller << 42 | first << 21 | second;
}

void addHashedClique(CliqueHashes& hashed, std::uint64_t hash, std::uint64_t key, const int* rays,
                     int size)
{
    hashed.hashes.push_back(hash);
    hashed.keys.push_back(key);
    hashed.largest = std::max(hashed.largest, size);
    if (size > 0) hashed.largestRay = std::max(hashed.largestRay, rays[size - 1]);
}

// Appends the distinct rays from[0 .. size - 1] to to, ascending. Cliques are mostly small,
// and an insertion sort as they are appended is soonest for them.
void appendSorted(const int* from, int size, std::vector<int>& to)
{
    constexpr int kInsertionSortLargest = 24;
    const std::size_t first = to.size();
    if (size > kInsertionSortLargest) {
        to.insert(to.end(), from, from + size);
        std::sort(to.begin() + first, to.end());
        return;
    }
    for (int i = 0; i < size; ++i) {
        const int ray = from[i];
        to.push_back(ray);
        int* const sorted = to.data() + first;
        int j = i;
        for (; j > 0 && sorted[j - 1] > ray; --j) sorted[j] = sorted[j - 1];
        sorted[j] = ray;
    }
}

// Rays with more neighbours than this grow their cliques from neighbour lists instead of
// a bit table of their neighbourhood.
constexpr int kLargestBitNeighbourhood = 2048;
// A clique of more rays retires them as starting rays.
constexpr int kLargestUnretiringClique = 12;
// From this many distinct cliques to sort, they are sorted on the pool.
constexpr int kPooledCliqueSort = 8192;
// From this many hashed cliques, they are split into parts by key range and deduplicated
// and sorted on the pool; parts per thread record, and sampled keys per part that choose
// the parts' bounds.
constexpr int kPooledCliqueParts = 4096;
constexpr int kPartsPerRecord = 1;
constexpr int kSampledKeysPerPart = 32;
// Parts at most that write their own cliques into the order.
constexpr int kMostChainedParts = 64;

// The most neighbours of one of rays 0 .. n-1 whose cliques grow from a bit table.
int largestBitNeighbourhood(const int* counts, int n)
{
    int largest = 0;
    for (int r = 0; r < n; ++r)
        if (counts[r] <= kLargestBitNeighbourhood) largest = std::max(largest, counts[r]);
    return largest;
}

// The words of bits of a row of the bit table made for neighbourhoods of up to largest rays:
// room for neighbourhoods half as large again, so that a largest neighbourhood wavering
// upward reallocates seldom.
std::size_t bitTableRoomWords(int largest)
{
    return (static_cast<std::size_t>(std::min(largest + largest / 2, kLargestBitNeighbourhood)) +
            63) / 64;
}

// Grows the clique of a pair (a, b) of linked rays on the working storage of one thread:
// start(a) takes a's neighbourhood, grow(k) the clique of a and its k-th neighbour. The
// clique does not depend on which rays are retired.
class CliqueGrower
{
public:
    CliqueGrower(const RayGraph& graph, const GenMarkersRays& rays, CliqueGrowthScratch& scratch)
        : m_graph(graph), m_rays(rays), m_s(scratch), m_neighbours(graph.neighbours.data()),
          m_offsets(graph.offsets.data()), m_counts(graph.counts.data()), m_rayData(rays.data())
    {
    }

    // Storage for n rays; marks of an earlier call are forgotten.
    void prepare(int n)
    {
        resizeWithRoom(m_s.mark, n);
        std::fill(m_s.mark.begin(), m_s.mark.end(), -1);
        resizeWithRoom(m_s.placeBit, n);
        std::fill(m_s.placeBit.begin(), m_s.placeBit.end(), 0);
        m_s.placeBitStart = -1;
        resizeWithRoom(m_s.place, n);
        resizeWithRoom(m_s.clique, n);
        resizeWithRoom(m_s.common, n);
        resizeWithRoom(m_s.candidateDistances, n);
        resizeWithRoom(m_s.pairX, n);
        resizeWithRoom(m_s.pairY, n);
        resizeWithRoom(m_s.pairZ, n);
        // The bit table of the largest neighbourhood it will hold, sized once.
        const int largest = largestBitNeighbourhood(m_counts, n);
        const std::size_t words = (static_cast<std::size_t>(largest) + 63) / 64;
        if (m_s.rows.size() < largest * words || m_s.live.size() < words ||
            m_s.rowFilled.size() < static_cast<std::size_t>(largest) ||
            m_s.placeDistances.size() < static_cast<std::size_t>(largest)) {
            const std::size_t roomWords = bitTableRoomWords(largest);
            const std::size_t room = 64 * roomWords;
            if (m_s.rows.size() < room * roomWords) m_s.rows.resize(room * roomWords);
            if (m_s.rowFilled.size() < room) m_s.rowFilled.resize(room);
            if (m_s.live.size() < roomWords) m_s.live.resize(roomWords);
            if (m_s.placeDistances.size() < room) m_s.placeDistances.resize(room);
        }
    }

    void start(int a)
    {
        m_a = a;
        m_nbA = m_neighbours + m_offsets[a];
        m_countA = m_counts[a];
        m_bits = m_countA <= kLargestBitNeighbourhood;
        m_pointsFrom = m_pointsTo = 0;
        int* mark = m_s.mark.data();
        int* place = m_s.place.data();
        const int* offsets = m_offsets;
        const int* counts = m_counts;
        std::uint64_t* placeBit = m_s.placeBit.data();
        if (m_s.placeBitStart >= 0) {
            const int last = m_s.placeBitStart;
            const int* nbLast = m_neighbours + offsets[last];
            for (int k = 0; k < counts[last]; ++k) placeBit[nbLast[k]] = 0;
        }
        // A neighbourhood of one word of bits gives its rays their bits, so that filling a
        // row needs no test of the mark.
        const bool oneWord = m_countA <= 64;
        m_s.placeBitStart = oneWord ? a : -1;
        for (int k = 0; k < m_countA; ++k) {
            const int x = m_nbA[k];
            mark[x] = a;
            place[x] = k;
            if (oneWord) placeBit[x] = std::uint64_t{1} << k;
            // The growth reads x's list and ray soon, and on the pool another core may have
            // written the list just before: asked for now, their misses overlap.
            const int* list = m_neighbours + offsets[x];
            __builtin_prefetch(list);
            __builtin_prefetch(list + std::max(counts[x], 1) - 1);
            __builtin_prefetch(&m_rayData[x]);
        }
        if (!m_bits) return;
        // Row k: which of a's neighbours neighbour a's k-th, as bits in a's order; rows are
        // filled when first needed.
        m_words = (m_countA + 63) / 64;
        const std::size_t cells = static_cast<std::size_t>(m_countA) * m_words;
        // prepare() sized the table for every neighbourhood of the graph.
        if (m_s.rows.size() < cells) resizeWithRoom(m_s.rows, cells);
        if (m_s.rowFilled.size() < static_cast<std::size_t>(m_countA))
            resizeWithRoom(m_s.rowFilled, m_countA);
        std::fill(m_s.rowFilled.begin(), m_s.rowFilled.begin() + m_countA, 0);
        if (m_s.live.size() < static_cast<std::size_t>(m_words)) resizeWithRoom(m_s.live, m_words);
        if (m_s.placeDistances.size() < static_cast<std::size_t>(m_countA))
            resizeWithRoom(m_s.placeDistances, m_countA);
    }

    const int* neighboursOfStart() const { return m_nbA; }
    int neighbourCount() const { return m_countA; }
    const int* clique() const { return m_s.clique.data(); }

    // The clique grown from a and its k-th neighbour b by nearness to their point, into
    // clique(); returns its size.
    int grow(int k) { return m_bits ? growOnBits(k) : growOnLists(k); }

private:
    // The point of a and its k-th neighbour; those of the next few places are made with it.
    VtPoint pairPoint(int k)
    {
        if (k < m_pointsFrom || k >= m_pointsTo) {
            constexpr int kPointsAhead = 4;
            m_pointsFrom = k;
            m_pointsTo = std::min(m_countA, k + kPointsAhead);
            rayPairPoints(m_rays, m_a, m_nbA + k, m_pointsTo - k, m_s.pairX.data() + k,
                          m_s.pairY.data() + k, m_s.pairZ.data() + k);
        }
        return VtPoint{m_s.pairX[k], m_s.pairY[k], m_s.pairZ[k]};
    }

    // Inline: it sits in the growth's innermost loops.
    [[gnu::always_inline]] const std::uint64_t* row(int k)
    {
        std::uint64_t* bits = m_s.rows.data() + static_cast<std::size_t>(k) * m_words;
        if (!m_s.rowFilled[k]) {
            m_s.rowFilled[k] = 1;
            std::fill(bits, bits + m_words, 0);
            const int* mark = m_s.mark.data();
            const int* place = m_s.place.data();
            const int x = m_nbA[k];
            const int* nbX = m_neighbours + m_offsets[x];
            const int countX = m_counts[x];
            if (m_words == 1) {
                // One word, gathered in a register without a branch (which would be taken
                // at random): a ray outside a's neighbourhood has no bit.
                const std::uint64_t* placeBit = m_s.placeBit.data();
                std::uint64_t word = 0;
                for (int m = 0; m < countX; ++m) word |= placeBit[nbX[m]];
                bits[0] = word;
            } else if (m_words == 2) {
                std::uint64_t low = 0, high = 0;
                for (int m = 0; m < countX; ++m) {
                    const int y = nbX[m];
                    const std::uint64_t shared = mark[y] == m_a;
                    const std::uint64_t inHigh = place[y] >> 6 & 1;
                    low |= (shared & ~inHigh) << (place[y] & 63);
                    high |= (shared & inHigh) << (place[y] & 63);
                }
                bits[0] = low;
                bits[1] = high;
            } else {
                for (int m = 0; m < countX; ++m) {
                    const int y = nbX[m];
                    if (mark[y] == m_a) bits[place[y] >> 6] |= std::uint64_t{1} << (place[y] & 63);
                }
            }
        }
        return bits;
    }

    // The first live place of the smallest distance below FLT_MAX, -1 for none; distances
    // that are not numbers (or infinite) are never picked.
    int nearest() const
    {
        const std::uint64_t* live = m_s.live.data();
        const float* distances = m_s.placeDistances.data();
        float best = FLT_MAX;
        int pick = -1;
        for (int w = 0; w < m_words; ++w) {
            for (std::uint64_t bits = live[w]; bits != 0; bits &= bits - 1) {
                const int c = w * 64 + std::countr_zero(bits);
                if (distances[c] < best) {
                    best = distances[c];
                    pick = c;
                }
            }
        }
        return pick;
    }

    int growOnBits(int k)
    {
        int* clique = m_s.clique.data();
        std::uint64_t* live = m_s.live.data();
        float* distances = m_s.placeDistances.data();
        // The common neighbours of a and b.
        const std::uint64_t* common = row(k);
        for (int w = 0; w < m_words; ++w) live[w] = common[w];
        int size = 0;
        clique[size++] = m_a;
        clique[size++] = m_nbA[k];
        const VtPoint p = pairPoint(k);
        for (int w = 0; w < m_words; ++w) {
            for (std::uint64_t bits = live[w]; bits != 0; bits &= bits - 1) {
                const int c = w * 64 + std::countr_zero(bits);
                distances[c] = rayDistanceSquared(p, m_rayData[m_nbA[c]]);
            }
        }
        for (int pick = nearest(); pick >= 0; pick = nearest()) {
            clique[size++] = m_nbA[pick];
            const std::uint64_t* keep = row(pick);
            for (int w = 0; w < m_words; ++w) live[w] &= keep[w];
        }
        return size;
    }

    // The same by walking neighbour lists: the common neighbours of a and b are b's
    // neighbours marked as a's, ascending, as intersecting the two lists gives them; each
    // ray picked keeps the candidates it neighbours.
    int growOnLists(int k)
    {
        int* clique = m_s.clique.data();
        int* common = m_s.common.data();
        const int* mark = m_s.mark.data();
        float* distances = m_s.candidateDistances.data();
        const int b = m_nbA[k];
        const int* nbB = m_neighbours + m_offsets[b];
        const int countB = m_counts[b];
        int commonCount = 0;
        for (int m = 0; m < countB; ++m)
            if (mark[nbB[m]] == m_a) common[commonCount++] = nbB[m];
        int size = 0;
        clique[size++] = m_a;
        clique[size++] = b;
        const VtPoint p = pairPoint(k);
        float best = FLT_MAX;
        int pick = -1;
        for (int c = 0; c < commonCount; ++c) {
            distances[c] = rayDistanceSquared(p, m_rayData[common[c]]);
            if (distances[c] < best) {
                best = distances[c];
                pick = c;
            }
        }
        int left = commonCount;
        while (pick >= 0) {
            const int r = common[pick];
            clique[size++] = r;
            left = keepNeighbours(common, distances, left, m_neighbours + m_offsets[r],
                                  m_counts[r], pick);
        }
        return size;
    }

    const RayGraph& m_graph;
    const GenMarkersRays& m_rays;
    CliqueGrowthScratch& m_s;
    // The graph's and rays' storage, read once: the objects that hold them may share cache
    // lines with lists the pool's caller appends to meanwhile.
    const int* m_neighbours;
    const int* m_offsets;
    const int* m_counts;
    const VtGenMarkersRay* m_rayData;
    int m_a = -1;
    const int* m_nbA = nullptr;
    int m_countA = 0;
    bool m_bits = true;
    int m_words = 0;
    int m_pointsFrom = 0, m_pointsTo = 0;  // the places whose pair points are made
};

} // namespace

bool rayPairAdjacent(const VtGenMarkersRay& ri, const VtGenMarkersRay& rj, float T)
{
    if (ri.camera == rj.camera) return false;
    const VtPoint& di = ri.direction;
    const VtPoint& dj = rj.direction;
    const float wx = rj.origin.x - ri.origin.x;
    const float wy = rj.origin.y - ri.origin.y;
    const float wz = rj.origin.z - ri.origin.z;
    // w x d_i; its length is also the distance of o_j from ray i's line.
    const float cx = wy * di.z - wz * di.y;
    const float cy = wz * di.x - wx * di.z;
    const float cz = wx * di.y - wy * di.x;
    const float H = cx * dj.x + cy * dj.y + cz * dj.z;
    if (!(H < T)) return false;
    const float c = di.x * dj.x + di.y * dj.y + di.z * dj.z;
    const float sine2 = 1.0f - c * c;
    // Line distance squared H^2 / sine2 at most T^2, without dividing: parallel lines fail.
    if (!(sine2 > 0.0f) || !(H * H <= T * T * sine2)) return false;
    const float nearOrigin = 4.0f * T * T;
    if (!(cx * cx + cy * cy + cz * cz > nearOrigin)) return false;
    const float ex = wy * dj.z - wz * dj.y;
    const float ey = wz * dj.x - wx * dj.z;
    const float ez = wx * dj.y - wy * dj.x;
    if (!(ex * ex + ey * ey + ez * ez > nearOrigin)) return false;
    // Closest-point parameters s = (A - c f) / sine2 and t = (A c - f) / sine2 have the signs
    // of their numerators.
    const float A = di.x * wx + di.y * wy + di.z * wz;
    const float f = dj.x * wx + dj.y * wy + dj.z * wz;
    return A - c * f > 0.0f && A * c - f > 0.0f;
}

int sortRaysByCamera(const GenMarkersRays& rays, std::vector<int>& order,
                     std::vector<int>& start)
{
    int cameras = 0;
    for (const VtGenMarkersRay& ray : rays) cameras = std::max(cameras, ray.camera);
    start.assign(cameras + 2, 0);
    for (const VtGenMarkersRay& ray : rays)
        if (ray.camera >= 1) ++start[ray.camera + 1];
    for (int k = 1; k <= cameras + 1; ++k) start[k] += start[k - 1];
    order.resize(start[cameras + 1]);
    // start[k + 1] serves as camera k's fill position and ends at its end.
    for (int r = 0; r < rays.count(); ++r)
        if (rays[r].camera >= 1) order[start[rays[r].camera]++] = r;
    for (int k = cameras; k >= 1; --k) start[k] = start[k - 1];
    start[0] = 0;
    return cameras;
}

void RayAdjacencyList::reset(int n)
{
    growTo(heads, n);
    for (int r = 0; r < n; ++r) heads[r] = -1;
    edgeCount = 0;
    vertexCount = n;
}

void RayAdjacencyList::addHalfEdge(int a, int b)
{
    if (edgeCount == targets.count()) {
        const int size = std::max(64, 2 * targets.count());
        targets.reallocate(size);
        next.reallocate(size);
    }
    targets[edgeCount] = b;
    next[edgeCount] = heads[a];
    heads[a] = edgeCount;
    ++edgeCount;
}

void forEachAdjacentRayPair(const GenMarkersRays& rays,
                            const VtFunctionBase<void(int, int)>& callback, float threshold)
{
    RayPairScratch scratch;
    forEachAdjacentRayPair(rays, callback, threshold, scratch);
}

void forEachAdjacentRayPair(const GenMarkersRays& rays,
                            const VtFunctionBase<void(int, int)>& callback, float threshold,
                            RayPairScratch& scratch)
{
    enumerateAdjacentPairs(rays, threshold, scratch,
                           [&callback](int i, int j) { callback(i, j); });
}

void forEachAdjacentRayPairTestingAll(const GenMarkersRays& rays,
                                      const VtFunctionBase<void(int, int)>& callback,
                                      float threshold)
{
    std::vector<int> order, start;
    const int cameras = sortRaysByCamera(rays, order, start);
    for (int a = 1; a <= cameras; ++a) {
        for (int b = a + 1; b <= cameras; ++b) {
            for (int p = start[a]; p < start[a + 1]; ++p) {
                const int i = order[p];
                for (int q = start[b]; q < start[b + 1]; ++q) {
                    const int j = order[q];
                    if (rayPairAdjacent(rays[i], rays[j], threshold)) callback(i, j);
                }
            }
        }
    }
}

void linkRays(RayAdjacencyList& links, RayGraph& graph, const GenMarkersRays& rays,
              float tolerance, RayPairScratch& scratch)
{
    links.reset(rays.count());
    const AddAdjacencyFunction link{&links};
    enumerateAdjacentPairs(rays, 2.0f * tolerance, scratch, link);
    buildRayGraph(graph, links);
}

void linkRays(RayAdjacencyList& links, RayGraph& graph, const GenMarkersRays& rays,
              float tolerance, RayPairScratch& scratch, PooledRayPairScratch& pooled,
              WorkerPool* pool)
{
    // Below this many rays one thread is sooner.
    constexpr long long kPooledRays = 200;
    pool = poolForWork(pool, rays.count(), kPooledRays);
    links.reset(rays.count());
    const float threshold = 2.0f * tolerance;
    const int cameras = prepareRayPairs(rays, scratch);
    // The camera pairs with rays on both sides, handed out in blocks of consecutive pairs
    // that shrink with the work left (ray products, plus a little per pair). The work of all
    // pairs comes from the cameras' ray counts: the square of their sum less their squares,
    // halved, and the overhead of the pairs of cameras with rays.
    const int records = pool == nullptr ? 1 : 1 + pool->threadCount();
    const int* const start = scratch.start.data();
    long long rayCount = 0, squares = 0, withRays = 0;
    for (int a = 1; a <= cameras; ++a) {
        const long long m = start[a + 1] - start[a];
        rayCount += m;
        squares += m * m;
        withRays += m > 0 ? 1 : 0;
    }
    const long long work =
        (rayCount * rayCount - squares) / 2 + kPairOverheadWork * (withRays * (withRays - 1) / 2);
    // Every block but the last holds at least the least work, so there are at most
    // kSmallestBlockShare blocks per record and one more.
    const long long leastWork =
        std::max<long long>(kLeastBlockWork, work / (kSmallestBlockShare * records));
    const int mostItems = static_cast<int>(kSmallestBlockShare) * records + 1;
    pooled.cameraPairs.clear();
    pooled.blocks.clear();
    int cameraPairs = 0;
    long long inBlock = 0, blockWork = 0, left = work;
    for (int a = 1; a <= cameras; ++a) {
        const long long aRays = start[a + 1] - start[a];
        if (aRays == 0) continue;
        for (int b = a + 1; b <= cameras; ++b) {
            const long long bRays = start[b + 1] - start[b];
            if (bRays == 0) continue;
            if (inBlock == 0) {
                pooled.blocks.push_back(cameraPairs);
                pooled.cameraPairs.push_back({a, b});
                blockWork = std::max(leastWork, left / (kGuidedBlockShare * records));
            }
            ++cameraPairs;
            const long long w = aRays * bRays + kPairOverheadWork;
            inBlock += w;
            left -= w;
            if (inBlock >= blockWork) inBlock = 0;
        }
    }
    const int items = static_cast<int>(pooled.blocks.size());
    pooled.blocks.push_back(cameraPairs);
    pooled.found.resize(items);
    // Every record reads the rays by camera from the caller's scratch and indexes its own.
    if (static_cast<int>(pooled.recordPairs.size()) < records) pooled.recordPairs.resize(records);
    // Room for a few pairs per ray before the enumeration, with half as much again in
    // reserve (the lists also grow ahead after it, from the pairs found): a frame that finds
    // its first pairs, or a few more than any frame before, then does not grow a record's
    // list while it runs.
    const int n = rays.count();
    const bool fileEndsOnPool = pool != nullptr && pool->threadCount() > 0;
    const std::size_t pairRoom = kPairRoomPerRay * static_cast<std::size_t>(n) + kLeastPairRoom;
    for (int r = 0; r < records; ++r) {
        PooledRayPairScratch::RecordPairs& out = pooled.recordPairs[r];
        out.pairs.clear();
        out.ends.clear();
        if (out.pairs.capacity() < pairRoom) out.pairs.reserve(pairRoom + pairRoom / 2);
        if (fileEndsOnPool && out.ends.capacity() < 2 * pairRoom) out.ends.reserve(3 * pairRoom);
    }
    while (static_cast<int>(pooled.records.size()) < records - 1)
        pooled.records.push_back(std::make_unique<RayPairScratch>());
    reserveCameraPairLists(scratch, cameras, scratch);
    for (int r = 0; r < records - 1; ++r) reserveCameraPairLists(scratch, cameras, *pooled.records[r]);
    // With threads, each item files the ends of its pairs by range of rows for the pooled
    // graph build while they are in its cache.
    const RowRanges rows(std::max(n, 1), records);
    if (fileEndsOnPool) {
        resizeWithRoom(pooled.itemRecords, static_cast<std::size_t>(items));
        resizeWithRoom(pooled.rangeStarts, static_cast<std::size_t>(items) * kRangeStride);
    }
    runWorkItems(pool, items, [&](int record, int item) {
        RayPairScratch& own = record == 0 ? scratch : *pooled.records[record - 1];
        PooledRayPairScratch::RecordPairs& out = pooled.recordPairs[record];
        std::vector<std::pair<int, int>>& found = out.pairs;
        const std::size_t itemBegin = found.size();
        const auto collect = [&found](int i, int j) { found.push_back({i, j}); };
        // The item's camera pairs from its first one on, in number order: the next camera
        // with rays after b, else the next camera a with rays and the first after it.
        const auto nextWithRays = [start, cameras](int k) {
            for (++k; k <= cameras && start[k] == start[k + 1]; ++k) {
            }
            return k;
        };
        int a = pooled.cameraPairs[item].first, b = pooled.cameraPairs[item].second;
        for (int k = pooled.blocks[item]; k < pooled.blocks[item + 1]; ++k) {
            enumerateCameraPair(rays, threshold, scratch, own, a, b, collect);
            if (k + 1 == pooled.blocks[item + 1]) break;
            for (b = nextWithRays(b); b > cameras; b = nextWithRays(a)) a = nextWithRays(a);
        }
        pooled.found[item] = {record, static_cast<int>(itemBegin), static_cast<int>(found.size())};
        if (!fileEndsOnPool) return;
        pooled.itemRecords[item] = record;
        fileEnds(out, itemBegin, rows, rangeStartsOf(pooled, item));
    });
    // The graph straight from the pairs: counts, then every pair written into both rays'
    // rows, then each row put in ray order (written so already when the rays are in camera
    // order); with many links the rows are built on the pool (buildRayGraphOnPool). Rows
    // hold no ray twice, so rows in ray order are those of linking the pairs in the serial
    // order.
    int edges = 0;
    for (const PooledRayPairScratch::Found& f : pooled.found) edges += 2 * (f.end - f.begin);
    // Any record may find most of the pairs: each gets room for all of them, and for both
    // their ends.
    const std::size_t allPairs = static_cast<std::size_t>(edges / 2);
    for (int r = 0; r < records; ++r) {
        PooledRayPairScratch::RecordPairs& out = pooled.recordPairs[r];
        if (out.pairs.capacity() < allPairs) out.pairs.reserve(allPairs + allPairs / 2);
        if (fileEndsOnPool && out.ends.capacity() < 2 * allPairs)
            out.ends.reserve(3 * allPairs);
    }
    growTo(graph.neighbours, edges);
    growTo(graph.offsets, n);
    growTo(graph.counts, n);
    // Rays numbered in camera order find their pairs in the order of both ends.
    const bool inCameraOrder = std::is_sorted(scratch.order.begin(), scratch.order.end());
    if (fileEndsOnPool) reserveGraphBuild(pooled, mostItems, edges, records, n);
    WorkerPool* const buildPool = poolForWork(pool, edges, kPooledSortEdges);
    if (buildPool != nullptr && fileEndsOnPool) {
        buildRayGraphOnPool(graph, n, items, rows, inCameraOrder, pooled, buildPool);
        return;
    }
    int* counts = graph.counts.data();
    int* offsets = graph.offsets.data();
    std::fill(counts, counts + n, 0);
    for (const PooledRayPairScratch::Found& f : pooled.found) {
        const std::vector<std::pair<int, int>>& found = pooled.recordPairs[f.record].pairs;
        for (int k = f.begin; k < f.end; ++k) {
            ++counts[found[k].first];
            ++counts[found[k].second];
        }
    }
    int offset = 0;
    for (int r = 0; r < n; ++r) {
        offsets[r] = offset;
        offset += counts[r];
        counts[r] = 0;
    }
    // With the rays in camera order, writing the pairs in the found order gives sorted rows.
    // Otherwise the rows are written in any order first and then rewritten in ray order: ray
    // j goes into the rows of the rays in its own row, so every row gets its rays ascending.
    int* const neighbours = graph.neighbours.data();
    if (!inCameraOrder) resizeWithRoom(pooled.unsortedRows, static_cast<std::size_t>(edges));
    int* const unsorted = inCameraOrder ? neighbours : pooled.unsortedRows.data();
    for (const PooledRayPairScratch::Found& f : pooled.found) {
        const std::vector<std::pair<int, int>>& found = pooled.recordPairs[f.record].pairs;
        for (int k = f.begin; k < f.end; ++k) {
            const int i = found[k].first, j = found[k].second;
            unsorted[offsets[i] + counts[i]++] = j;
            unsorted[offsets[j] + counts[j]++] = i;
        }
    }
    if (inCameraOrder) return;
    for (int r = 0; r < n; ++r) counts[r] = 0;
    for (int j = 0; j < n; ++j) {
        const int* const end = unsorted + (j + 1 < n ? offsets[j + 1] : offset);
        for (const int* e = unsorted + offsets[j]; e != end; ++e)
            neighbours[offsets[*e] + counts[*e]++] = j;
    }
}

void buildRayGraph(RayGraph& graph, const RayAdjacencyList& list)
{
    const int n = list.vertexCount;
    growTo(graph.neighbours, list.edgeCount);
    growTo(graph.offsets, n);
    growTo(graph.counts, n);
    int offset = 0;
    for (int r = 0; r < n; ++r) {
        int count = 0;
        for (int e = list.heads[r]; e >= 0; e = list.next[e]) graph.neighbours[offset + count++] = list.targets[e];
        graph.offsets[r] = offset;
        graph.counts[r] = count;
        std::sort(graph.neighbours.data() + offset, graph.neighbours.data() + offset + count);
        offset += count;
    }
}

void normaliseRayCliques(vt_genmarkers::CliqueList& cliques, std::vector<int>& order)
{
    CliqueSortScratch scratch;
    normaliseRayCliques(cliques, order, scratch, nullptr);
}

void CliqueHashes::clear()
{
    hashes.clear();
    keys.clear();
    largest = 0;
    largestRay = 0;
}

void CliqueHashes::add(const int* rays, int size)
{
    addHashedClique(*this, cliqueHash(rays, size), cliqueSortKey(rays, size), rays, size);
}

void normaliseRayCliques(vt_genmarkers::CliqueList& cliques, std::vector<int>& order,
                         CliqueSortScratch& scratch, WorkerPool* pool)
{
    const int count = cliques.count();
    // Each clique's rays sorted and hashed, on the pool for many cliques.
    CliqueHashes& hashed = scratch.hashed;
    resizeWithRoom(hashed.hashes, count);
    resizeWithRoom(hashed.keys, count);
    constexpr int kCliquesPerItem = 1024;
    const int items = (count + kCliquesPerItem - 1) / kCliquesPerItem;
    resizeWithRoom(scratch.itemLargest, 2 * static_cast<std::size_t>(items));
    runWorkItems(poolForWork(pool, count, 4 * kCliquesPerItem), items, [&](int, int item) {
        int largest = 0;
        int largestRay = 0;
        const int end = std::min(count, (item + 1) * kCliquesPerItem);
        for (int i = item * kCliquesPerItem; i < end; ++i) {
            int* rays = cliques.mutableRays(i);
            const int size = cliques[i].rays.size();
            std::sort(rays, rays + size);
            largest = std::max(largest, size);
            if (size > 0) largestRay = std::max(largestRay, rays[size - 1]);
            hashed.hashes[i] = cliqueHash(rays, size);
            hashed.keys[i] = cliqueSortKey(rays, size);
        }
        scratch.itemLargest[2 * item] = largest;
        scratch.itemLargest[2 * item + 1] = largestRay;
    });
    hashed.largest = 0;
    hashed.largestRay = 0;
    for (int item = 0; item < items; ++item) {
        hashed.largest = std::max(hashed.largest, scratch.itemLargest[2 * item]);
        hashed.largestRay = std::max(hashed.largestRay, scratch.itemLargest[2 * item + 1]);
    }
    normaliseRayCliques(cliques, order, scratch, hashed, pool);
}

namespace {

// Adds clique i to the open-addressed table of distinct cliques (mask + 1 slots, -1 for
// none) unless an equal clique is there; returns whether it was added.
bool addIfDistinct(int* table, std::size_t mask, const std::uint64_t* hashes,
                   const vt_genmarkers::CliqueList& cliques, int i)
{
    const std::uint64_t h = hashes[i];
    std::size_t slot = h & mask;
    for (; table[slot] >= 0; slot = (slot + 1) & mask) {
        const int j = table[slot];
        if (hashes[j] != h) continue;
        // Read only for equal hashes: most cliques have none, and their rays are misses.
        const vt_genmarkers::CliqueRays x = cliques[i].rays;
        const vt_genmarkers::CliqueRays y = cliques[j].rays;
        if (x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin())) return false;
    }
    table[slot] = i;
    return true;
}

// Before addIfDistinct of clique i of count, asks for the table slot of the clique
// kSlotsAhead on, and for the hash of the clique in the slot of the one kHashesAhead on,
// whose slot was asked for before: in a table of all the list's cliques both are misses.
constexpr int kSlotsAhead = 16;
constexpr int kHashesAhead = 8;
[[gnu::always_inline]] inline void prefetchDistinct(const int* table, std::size_t mask,
                                                    const std::uint64_t* hashes, int i, int count)
{
    if (i + kSlotsAhead < count) __builtin_prefetch(table + (hashes[i + kSlotsAhead] & mask));
    if (i + kHashesAhead < count) {
        const int j = table[hashes[i + kHashesAhead] & mask];
        __builtin_prefetch(hashes + std::max(j, 0));
    }
}

// prefetchDistinct for the cliques members[0 .. count - 1] of a part.
[[gnu::always_inline]] inline void prefetchMemberDistinct(const int* table, std::size_t mask,
                                                          const std::uint64_t* hashes,
                                                          const int* members, int m, int count)
{
    constexpr int kMembersAhead = 2 * kSlotsAhead;
    if (m + kMembersAhead < count) __builtin_prefetch(hashes + members[m + kMembersAhead]);
    if (m + kSlotsAhead < count)
        __builtin_prefetch(table + (hashes[members[m + kSlotsAhead]] & mask));
    if (m + kHashesAhead < count) {
        const int j = table[hashes[members[m + kHashesAhead]] & mask];
        __builtin_prefetch(hashes + std::max(j, 0));
    }
}

// Sorts entries[0 .. count - 1] of distinct cliques by key, then cliqueBefore, as std::sort
// with that order would (the order is total, so any sort gives the same list). Keys hold
// three fields of 21 bits (the top one may be wider without rays in the others); they are
// renumbered into as few bits as their values need, less the least, which keeps their
// order, and sorted by a stable radix sort through other (room for count); every run of
// equal keys is then sorted by cliqueBefore. Returns where the sorted entries are: entries
// or other. The keys are left renumbered.
CliqueSortEntry* sortCliqueEntries(CliqueSortEntry* entries, CliqueSortEntry* other, int count,
                                   const vt_genmarkers::CliqueList& cliques)
{
    const auto before = [&cliques](const CliqueSortEntry& a, const CliqueSortEntry& b) {
        if (a.key != b.key) return a.key < b.key;
        return cliqueBefore(cliques[a.clique], cliques[b.clique]);
    };
    // Below this many a comparison sort is as soon.
    constexpr int kRadixSorted = 64;
    if (count < kRadixSorted) {
        std::sort(entries, entries + count, before);
        return entries;
    }
    constexpr std::uint64_t kField = (std::uint64_t{1} << 21) - 1;
    std::uint64_t sizeLow = ~std::uint64_t{0}, sizeHigh = 0, rayBits = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t key = entries[i].key;
        sizeLow = std::min(sizeLow, key >> 42);
        sizeHigh = std::max(sizeHigh, key >> 42);
        rayBits |= key & (kField << 21 | kField);
    }
    const int rayWidth = std::bit_width((rayBits >> 21 | rayBits) & kField);
    const std::uint64_t rayMask = (std::uint64_t{1} << rayWidth) - 1;
    std::uint64_t packedLow = ~std::uint64_t{0}, packedHigh = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t key = entries[i].key;
        const std::uint64_t packed = ((key >> 42) - sizeLow) << (2 * rayWidth) |
                                     (key >> 21 & rayMask) << rayWidth | (key & rayMask);
        entries[i].key = packed;
        packedLow = std::min(packedLow, packed);
        packedHigh = std::max(packedHigh, packed);
    }
    // Up to four passes of digits of up to 12 bits, fewer for fewer entries, whose passes
    // then count fewer digits; keys spread wider (rays numbered near 2^21 with widely spread
    // sizes) are compared instead.
    constexpr int kMostDigitBits = 12;
    constexpr int kLeastDigitBits = 8;
    constexpr int kMostPasses = 4;
    const int mostDigitBits =
        std::clamp(static_cast<int>(std::bit_width(static_cast<unsigned>(count))), kLeastDigitBits,
                   kMostDigitBits);
    const int width = std::bit_width(packedHigh - packedLow);
    if (width > kMostPasses * mostDigitBits) {
        std::sort(entries, entries + count, before);
        return entries;
    }
    const int passes = (width + mostDigitBits - 1) / mostDigitBits;
    const int digitBits = passes > 0 ? (width + passes - 1) / passes : 0;
    const std::uint64_t digitMask = (std::uint64_t{1} << digitBits) - 1;
    std::uint32_t counts[kMostPasses][std::size_t{1} << kMostDigitBits];
    for (int p = 0; p < passes; ++p) std::fill(counts[p], counts[p] + (digitMask + 1), 0u);
    for (int i = 0; i < count; ++i) {
        const std::uint64_t key = entries[i].key - packedLow;
        entries[i].key = key;
        for (int p = 0; p < passes; ++p) ++counts[p][key >> (p * digitBits) & digitMask];
    }
    CliqueSortEntry* from = entries;
    CliqueSortEntry* to = other;
    for (int p = 0; p < passes; ++p) {
        std::uint32_t* const next = counts[p];
        const int shift = p * digitBits;
        // A digit every key shares leaves the order as it is.
        if (next[from[0].key >> shift & digitMask] == static_cast<std::uint32_t>(count))
            continue;
        std::uint32_t at = 0;
        for (std::uint64_t d = 0; d <= digitMask; ++d) {
            const std::uint32_t c = next[d];
            next[d] = at;
            at += c;
        }
        for (int i = 0; i < count; ++i) to[next[from[i].key >> shift & digitMask]++] = from[i];
        std::swap(from, to);
    }
    for (int i = 0; i < count;) {
        int end = i + 1;
        while (end < count && from[end].key == from[i].key) ++end;
        if (end - i > 1) std::sort(from + i, from + end, before);
        i = end;
    }
    return from;
}

// Writes the indices i of keys[0 .. count - 1] with low <= keys[i] < high to members,
// ascending, and returns how many there are; members has room for count.
int keysInRange(const std::uint64_t* keys, int count, std::uint64_t low, std::uint64_t high,
                int* members)
{
    int found = 0;
    for (int i = 0; i < count; ++i) {
        members[found] = i;
        found += keys[i] >= low && keys[i] < high;
    }
    return found;
}

// keysInRange sixteen keys at a time. Each sixteen's indices in range are packed in a
// register and stored whole (a packing store is slow on some processors): found never
// passes i, so the store stays within members' count.
__attribute__((target("avx2,avx512f,avx512vl"))) int keysInRangeSixteenLanes(
    const std::uint64_t* keys, int count, std::uint64_t low, std::uint64_t high, int* members)
{
    const __m512i lo = _mm512_set1_epi64(static_cast<long long>(low));
    const __m512i hi = _mm512_set1_epi64(static_cast<long long>(high));
    const __m512i step = _mm512_set1_epi32(16);
    __m512i index = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int found = 0;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i first = _mm512_loadu_si512(keys + i);
        const __m512i second = _mm512_loadu_si512(keys + i + 8);
        const unsigned inFirst =
            _mm512_mask_cmplt_epu64_mask(_mm512_cmpge_epu64_mask(first, lo), first, hi);
        const unsigned inSecond =
            _mm512_mask_cmplt_epu64_mask(_mm512_cmpge_epu64_mask(second, lo), second, hi);
        const __mmask16 in = static_cast<__mmask16>(inFirst | inSecond << 8);
        _mm512_storeu_si512(members + found, _mm512_maskz_compress_epi32(in, index));
        found += __builtin_popcount(in);
        index = _mm512_add_epi32(index, step);
    }
    for (; i < count; ++i) {
        members[found] = i;
        found += keys[i] >= low && keys[i] < high;
    }
    return found;
}

bool sixteenLanesAvailable()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

// The normalisation of many hashed cliques whose keys are exact, on the pool: the cliques
// are split into parts by key range, bounds taken from a sample of the keys; each part
// keeps the first of its equal cliques in list order and sorts them. Equal cliques have
// equal keys, so they fall in one part, and every key of a part is below the next part's,
// so the parts in order are the sorted list.
void normaliseInParts(vt_genmarkers::CliqueList& cliques, std::vector<int>& order,
                      CliqueSortScratch& scratch, const CliqueHashes& hashed, WorkerPool* pool)
{
    const int count = cliques.count();
    const int parts = kPartsPerRecord * (1 + pool->threadCount());
    const std::uint64_t* keys = hashed.keys.data();
    const std::uint64_t* hashes = hashed.hashes.data();
    const int stride = std::max(1, count / (kSampledKeysPerPart * parts));
    scratch.sample.clear();
    for (int i = 0; i < count; i += stride) scratch.sample.push_back(keys[i]);
    std::sort(scratch.sample.begin(), scratch.sample.end());
    const int samples = static_cast<int>(scratch.sample.size());
    // Part p holds the keys from partBounds[p] up to, not including, partBounds[p + 1]; no
    // key has bit 63 set, so the last part's bound is above every key. After a frame split
    // into as many parts, the bounds split an estimate of the work evenly: each of the last
    // frame's key ranges costs its cliques, and half as much again for each duplicate among
    // them, and that cost is shared out among this frame's sampled keys in the range (the
    // sample alone leaves parts a fifth larger or smaller than their share, and
    // deduplication costs more where cliques repeat). Otherwise the bounds split the sampled
    // keys. The bounds choose only which part does what, never the result.
    const bool weighted = static_cast<int>(scratch.lastBounds.size()) == parts + 1 &&
                          static_cast<int>(scratch.parts.size()) >= parts &&
                          parts <= kMostChainedParts;
    resizeWithRoom(scratch.partBounds, parts + 1);
    scratch.partBounds[0] = 0;
    if (weighted) {
        int rangeSamples[kMostChainedParts] = {};
        int range = 0;
        for (int s = 0; s < samples; ++s) {
            while (range + 1 < parts && scratch.sample[s] >= scratch.lastBounds[range + 1])
                ++range;
            ++rangeSamples[range];
        }
        double perSample[kMostChainedParts];
        for (int p = 0; p < parts; ++p) {
            const CliqueSortScratch::Part& part = scratch.parts[p];
            const double cost = std::max(part.found, 1) + 0.5 * (part.found - part.kept);
            perSample[p] = rangeSamples[p] > 0 ? cost / rangeSamples[p] : 0;
        }
        resizeWithRoom(scratch.sampleCost, samples);
        double sum = 0;
        range = 0;
        for (int s = 0; s < samples; ++s) {
            while (range + 1 < parts && scratch.sample[s] >= scratch.lastBounds[range + 1])
                ++range;
            sum += perSample[range];
            scratch.sampleCost[s] = sum;
        }
        int s = 0;
        for (int p = 1; p < parts; ++p) {
            const double share = sum * p / parts;
            while (s + 1 < samples && scratch.sampleCost[s] < share) ++s;
            scratch.partBounds[p] = std::max(scratch.sample[s], scratch.partBounds[p - 1]);
        }
    } else {
        for (int p = 1; p < parts; ++p)
            scratch.partBounds[p] = scratch.sample[static_cast<std::size_t>(p) * samples / parts];
    }
    scratch.partBounds[parts] = ~std::uint64_t{0};
    if (static_cast<int>(scratch.parts.size()) < parts) scratch.parts.resize(parts);
    resizeWithRoom(scratch.lastBounds, parts + 1);
    std::copy(scratch.partBounds.begin(), scratch.partBounds.begin() + parts + 1,
              scratch.lastBounds.begin());
    // With few enough parts, each writes its own cliques into order. placed holds the next
    // part to place (low half) and its first place in order (high half); partKept, the
    // cliques a part keeps once it is done (-1 before).
    const bool chained = parts <= kMostChainedParts;
    std::atomic<std::uint64_t> placed{0};
    std::atomic<int> partKept[kMostChainedParts];
    if (chained) {
        for (int p = 0; p < parts; ++p) partKept[p].store(-1, std::memory_order_relaxed);
        resizeWithRoom(order, count);
    }
    int* const orderOut = order.data();
    static const bool sixteenLanes = sixteenLanesAvailable();
    runWorkItems(pool, parts, [&](int, int p) {
        CliqueSortScratch::Part& part = scratch.parts[p];
        const std::uint64_t low = scratch.partBounds[p], high = scratch.partBounds[p + 1];
        resizeWithRoom(part.members, count);
        int* members = part.members.data();
        const int memberCount = sixteenLanes
                                    ? keysInRangeSixteenLanes(keys, count, low, high, members)
                                    : keysInRange(keys, count, low, high, members);
        std::size_t slots = 16;
        while (slots < 2 * static_cast<std::size_t>(memberCount)) slots *= 2;
        const std::size_t mask = slots - 1;
        if (part.table.capacity() < slots) part.table.reserve(2 * slots);
        part.table.assign(slots, -1);
        resizeWithRoom(part.entries, memberCount);
        int kept = 0;
        int* const table = part.table.data();
        for (int m = 0; m < memberCount; ++m) {
            prefetchMemberDistinct(table, mask, hashes, members, m, memberCount);
            const int i = members[m];
            if (addIfDistinct(table, mask, hashes, cliques, i))
                part.entries[kept++] = {keys[i], i};
        }
        resizeWithRoom(part.sorting, memberCount);
        if (sortCliqueEntries(part.entries.data(), part.sorting.data(), kept, cliques) !=
            part.entries.data())
            std::swap(part.entries, part.sorting);
        part.kept = kept;
        part.found = memberCount;
        if (!chained) return;
        // The parts' cliques follow one another in order, so a part's first place is known
        // once every part before it is done. A thread that finds the next part to place
        // done places it and writes its cliques there, then goes on to the next: each part
        // is placed once, by whichever thread claims it, and no thread waits for another.
        // Of a part done and a thread placing the part before it, one sees the other: the
        // operations are sequentially consistent.
        partKept[p].store(kept);
        std::uint64_t at = placed.load();
        for (;;) {
            const int next = static_cast<int>(at & 0xffffffffu);
            if (next == parts) break;
            const int nextKept = partKept[next].load();
            if (nextKept < 0) break;
            const int begin = static_cast<int>(at >> 32);
            const std::uint64_t after = static_cast<std::uint64_t>(begin + nextKept) << 32 |
                                        static_cast<std::uint64_t>(next + 1);
            if (!placed.compare_exchange_weak(at, after)) continue;
            const CliqueSortEntry* const entries = scratch.parts[next].entries.data();
            for (int e = 0; e < nextKept; ++e) orderOut[begin + e] = entries[e].clique;
            at = after;
        }
    });
    int kept = 0;
    for (int p = 0; p < parts; ++p) kept += scratch.parts[p].kept;
    if (kept == count) return;
    if (!chained) {
        resizeWithRoom(order, kept);
        int k = 0;
        for (int p = 0; p < parts; ++p) {
            const CliqueSortScratch::Part& part = scratch.parts[p];
            for (int e = 0; e < part.kept; ++e) order[k++] = part.entries[e].clique;
        }
    }
    cliques.keep(order.data(), kept);
}

} // namespace

void normaliseRayCliques(vt_genmarkers::CliqueList& cliques, std::vector<int>& order,
                         CliqueSortScratch& scratch, const CliqueHashes& hashed,
                         WorkerPool* pool)
{
    const int count = cliques.count();
    MOKAR_CHECK(static_cast<int>(hashed.hashes.size()) >= count &&
                static_cast<int>(hashed.keys.size()) >= count);
    const bool raysFit = hashed.keysFit();
    WorkerPool* const partsPool = raysFit ? poolForWork(pool, count, kPooledCliqueParts) : nullptr;
    if (partsPool != nullptr && partsPool->threadCount() > 0) {
        normaliseInParts(cliques, order, scratch, hashed, partsPool);
        return;
    }
    // The first clique of every set of equal ones, in list order, through a hash table of
    // the kept ones. Sorting them all and keeping the first of every run of equal ones
    // keeps the same cliques.
    const std::uint64_t* hashes = hashed.hashes.data();
    std::size_t slots = 16;
    while (slots < 2 * static_cast<std::size_t>(count)) slots *= 2;
    const std::size_t mask = slots - 1;
    if (scratch.table.capacity() < slots) scratch.table.reserve(2 * slots);
    scratch.table.assign(slots, -1);
    resizeWithRoom(order, count);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        prefetchDistinct(scratch.table.data(), mask, hashes, i, count);
        if (addIfDistinct(scratch.table.data(), mask, hashes, cliques, i)) order[kept++] = i;
    }
    if (kept == count) return;

    std::vector<CliqueSortEntry>& entries = scratch.entries;
    resizeWithRoom(entries, kept);
    for (int k = 0; k < kept; ++k)
        entries[k] = {cliqueKey(cliques[order[k]].rays, hashed.largest, raysFit), order[k]};
    // Equal keys: the same size and first rays, so cliqueBefore decides (the cliques are
    // distinct, so the order is total and every sort gives the same list).
    const auto before = [&cliques](const CliqueSortEntry& a, const CliqueSortEntry& b) {
        if (a.key != b.key) return a.key < b.key;
        return cliqueBefore(cliques[a.clique], cliques[b.clique]);
    };
    const CliqueSortEntry* sorted = entries.data();
    WorkerPool* const sortPool = poolForWork(pool, kept, kPooledCliqueSort);
    if (sortPool == nullptr || sortPool->threadCount() == 0) {
        resizeWithRoom(scratch.merged, kept);
        sorted = sortCliqueEntries(entries.data(), scratch.merged.data(), kept, cliques);
    } else {
        // Chunks sorted on the pool, then merged in pairs, a round of merges at a time.
        int chunks = 1;
        while (chunks < 1 + sortPool->threadCount()) chunks *= 2;
        resizeWithRoom(scratch.bounds, chunks + 1);
        for (int c = 0; c <= chunks; ++c)
            scratch.bounds[c] = static_cast<int>(static_cast<long long>(kept) * c / chunks);
        const int* bounds = scratch.bounds.data();
        runWorkItems(sortPool, chunks, [&](int, int c) {
            std::sort(entries.begin() + bounds[c], entries.begin() + bounds[c + 1], before);
        });
        resizeWithRoom(scratch.merged, kept);
        CliqueSortEntry* from = entries.data();
        CliqueSortEntry* to = scratch.merged.data();
        for (int width = 1; width < chunks; width *= 2) {
            runWorkItems(sortPool, chunks / (2 * width), [&](int, int m) {
                const int lo = bounds[2 * width * m], mid = bounds[2 * width * m + width];
                const int hi = bounds[2 * width * (m + 1)];
                std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, before);
            });
            std::swap(from, to);
        }
        sorted = from;
    }
    for (int k = 0; k < kept; ++k) order[k] = sorted[k].clique;
    cliques.keep(order.data(), kept);
}

void growRayCliques(const RayGraph& graph, const GenMarkersRays& rays,
                    vt_genmarkers::CliqueList& cliques)
{
    CliqueGrowthScratch scratch;
    growRayCliques(graph, rays, cliques, scratch);
}

namespace {

// Room in cliques for a clique per linked pair of the n rays, as many as can be grown.
void reserveCliquesOfPairs(const RayGraph& graph, int n, vt_genmarkers::CliqueList& cliques)
{
    int ends = 0;  // every linked pair twice, once in each ray's list
    for (int r = 0; r < n; ++r) ends += graph.counts[r];
    const int pairs = cliques.count() + ends / 2;
    if (cliques.cliqueCapacity() < pairs) cliques.reserve(pairs + pairs / 2, cliques.rayCapacity());
}

// Empties hashed, with room for a hash per clique cliques has room for.
void prepareHashes(CliqueHashes& hashed, const vt_genmarkers::CliqueList& cliques)
{
    hashed.clear();
    const std::size_t room = static_cast<std::size_t>(cliques.cliqueCapacity());
    if (hashed.hashes.capacity() < room) hashed.hashes.reserve(room);
    if (hashed.keys.capacity() < room) hashed.keys.reserve(room);
}

// The growth on the caller; with hashed, every clique is sorted and hashed as it is grown
// and hashed gets them in list order.
void growRayCliquesOnCaller(const RayGraph& graph, const GenMarkersRays& rays,
                            vt_genmarkers::CliqueList& cliques, CliqueGrowthScratch& scratch,
                            CliqueHashes* hashed)
{
    const int n = rays.count();
    reserveCliquesOfPairs(graph, n, cliques);
    if (hashed != nullptr) prepareHashes(*hashed, cliques);
    resizeWithRoom(scratch.retired, n);
    std::fill(scratch.retired.begin(), scratch.retired.end(), 0);
    CliqueGrower grower(graph, rays, scratch);
    grower.prepare(n);
    for (int a = 0; a < n; ++a) {
        if (scratch.retired[a]) continue;
        grower.start(a);
        const int* nbA = grower.neighboursOfStart();
        for (int k = 0; k < grower.neighbourCount(); ++k) {
            const int b = nbA[k];
            if (b <= a || scratch.retired[b]) continue;
            const int size = grower.grow(k);
            if (hashed != nullptr) {
                // The grower's clique is rewritten by its next growth.
                std::sort(scratch.clique.data(), scratch.clique.data() + size);
                hashed->add(grower.clique(), size);
            }
            cliques.append(grower.clique(), size);
            if (size > kLargestUnretiringClique) {
                for (int c = 0; c < size; ++c) scratch.retired[grower.clique()[c]] = 1;
                break;
            }
        }
    }
}

} // namespace

void growRayCliques(const RayGraph& graph, const GenMarkersRays& rays,
                    vt_genmarkers::CliqueList& cliques, CliqueGrowthScratch& scratch)
{
    growRayCliquesOnCaller(graph, rays, cliques, scratch, nullptr);
}

namespace {

// Room in a record for a pooled growth of n rays whose largest bit-table neighbourhood has
// largest rays: CliqueGrower::prepare(n) and the record's first round then take none.
void reserveGrowthRecord(PooledCliqueGrowth::Record& own, int n, int largest)
{
    CliqueGrowthScratch& s = own.scratch;
    const std::size_t rays = static_cast<std::size_t>(n);
    for (std::vector<int>* v : {&s.mark, &s.place, &s.clique, &s.common}) reserveWithRoom(*v, rays);
    for (std::vector<float>* v : {&s.candidateDistances, &s.pairX, &s.pairY, &s.pairZ})
        reserveWithRoom(*v, rays);
    reserveWithRoom(s.placeBit, rays);
    const std::size_t roomWords = bitTableRoomWords(largest);
    const std::size_t room = 64 * roomWords;
    if (s.rows.capacity() < room * roomWords) s.rows.reserve(room * roomWords);
    if (s.rowFilled.capacity() < room) s.rowFilled.reserve(room);
    if (s.live.capacity() < roomWords) s.live.reserve(roomWords);
    if (s.placeDistances.capacity() < room) s.placeDistances.reserve(room);
    // A round's cliques: the lists being filled and the last round's trade places.
    for (std::vector<int>* v : {&own.rays, &own.replayRays})
        if (v->capacity() < rays) v->reserve(rays + rays / 2);
    for (std::vector<PooledCliqueGrowth::Pair>* v : {&own.pairs, &own.replayPairs})
        if (v->capacity() < rays / 4) v->reserve(rays / 4 + rays / 8);
}

// The pooled growth; with hashed, every clique is sorted and hashed in the pool items (and
// those grown late on the caller) and hashed gets them in list order. Returns false, having
// done nothing, when the growth is for one thread.
bool growRayCliquesOnPool(const RayGraph& graph, const GenMarkersRays& rays,
                          vt_genmarkers::CliqueList& cliques, CliqueGrowthScratch& scratch,
                          PooledCliqueGrowth& pooled, WorkerPool* pool, CliqueHashes* hashed)
{
    // Below a couple of hundred rays one thread is sooner.
    constexpr long long kPooledRays = 200;
    pool = poolForWork(pool, rays.count(), kPooledRays);
    if (pool == nullptr || pool->threadCount() == 0) return false;
    const int n = rays.count();
    reserveCliquesOfPairs(graph, n, cliques);
    if (hashed != nullptr) prepareHashes(*hashed, cliques);
    // Appends a clique, with its hash and key when hashed.
    const auto append = [&](const int* clique, int size, std::uint64_t hash, std::uint64_t key) {
        cliques.append(clique, size);
        if (hashed != nullptr) addHashedClique(*hashed, hash, key, clique, size);
    };
    const int records = 1 + pool->threadCount();
    bool added = false;
    while (static_cast<int>(pooled.records.size()) < records) {
        pooled.records.push_back(std::make_unique<PooledCliqueGrowth::Record>());
        added = true;
    }
    // Which records take items depends on which threads arrive in time: every record has
    // room for the most rays and the largest neighbourhood of any call so far, so that one
    // taking its first items, or more than before, grows nothing in a frame.
    const int roomRays = std::max(n, pooled.roomRays);
    const int roomNeighbourhood =
        std::max(largestBitNeighbourhood(graph.counts.data(), n), pooled.roomNeighbourhood);
    if (added || roomRays > pooled.roomRays || roomNeighbourhood > pooled.roomNeighbourhood) {
        for (const std::unique_ptr<PooledCliqueGrowth::Record>& own : pooled.records)
            reserveGrowthRecord(*own, roomRays, roomNeighbourhood);
        pooled.roomRays = roomRays;
        pooled.roomNeighbourhood = roomNeighbourhood;
    }
    for (int r = 0; r < records; ++r) pooled.records[r]->prepared = false;
    resizeWithRoom(scratch.retired, n);
    std::fill(scratch.retired.begin(), scratch.retired.end(), 0);
    resizeWithRoom(pooled.roundRetired, n);
    constexpr int kStartsPerItem = 4;
    // Room for either way of growing, so that a call that grows the other way than the
    // last allocates no lists of starts.
    for (std::vector<int>* list : {&pooled.starts, &pooled.replayStarts})
        reserveWithRoom(*list, static_cast<std::size_t>(n));
    for (std::vector<PooledCliqueGrowth::Result>* list : {&pooled.results, &pooled.replayResults})
        reserveWithRoom(*list, static_cast<std::size_t>(n));
    reserveWithRoom(pooled.itemDone, static_cast<std::size_t>(n / kStartsPerItem + 1));
    pooled.pairsGrownLate = 0;
    pooled.roundsGrownAhead = 0;
    // Cliques put into the list that retired rays, so far and before the growth of the
    // round being grown and of the round in the replay buffers.
    int retirements = 0, roundSeen = 0, replaySeen = 0;
    // The caller's grower, for the pairs grown late: prepared when first needed, which is
    // seldom.
    CliqueGrower serial(graph, rays, scratch);
    bool serialPrepared = false;
    std::size_t lateRays = 0;  // of the pairs grown late

    // Rounds of starting rays not retired when the round begins: the pool grows every pair
    // each of them would try with the retired rays of the round's beginning; then, in ray
    // order, the pairs a ray tries now reuse those cliques, since a clique does not depend
    // on the retired rays. A pair beyond those grown, because a ray retired in the round
    // ended a loop sooner, is grown here. Each round is grown on the pool while the caller
    // puts the last one into the list. Rays that retire there were not retired for the
    // growth: it has grown every pair the list takes and maybe more, and the starts and
    // pairs that ended retired are passed over as the round goes into the list. Rays that
    // one round would hold are grown in two, so that the caller puts the first into the list
    // while the pool grows the second, and only the second's go in after the pool is done.
    constexpr int kRoundStartsPerRecord = 128;
    const int roundStarts = n <= kRoundStartsPerRecord * records
                                ? std::max(16 * records, (n + 1) / 2)
                                : kRoundStartsPerRecord * records;
    // How many starts ahead the replay asks for a start's pairs.
    constexpr int kReplayAhead = 4;
    // The records' lists that the replay reads: the last round's, or, in one pool call,
    // those being filled.
    std::vector<int> PooledCliqueGrowth::Record::*raysOf = &PooledCliqueGrowth::Record::replayRays;
    std::vector<PooledCliqueGrowth::Pair> PooledCliqueGrowth::Record::*pairsOf =
        &PooledCliqueGrowth::Record::replayPairs;
    // Puts the starts s .. starts - 1 of startRays, grown with the rays retired when
    // replaySeen cliques had retired them, into the list.
    const auto replay = [&](const int* startRays, const PooledCliqueGrowth::Result* results,
                            int s, int starts) {
        // Until a ray retires that the growth did not see retired, a ray tries just the
        // pairs grown for it, in their order, and stops where its growth stopped.
        bool retiredInRound = retirements != replaySeen;
        while (s < starts && !retiredInRound && !results[s].cut) {
            // Starts taken one after another by one record lie one after another in it:
            // their pairs, and those pairs' rays, go into the list in one run, up to the
            // first start whose last clique is large (only a start's last clique can be).
            const PooledCliqueGrowth::Result& head = results[s];
            const PooledCliqueGrowth::Record& own = *pooled.records[head.record];
            const PooledCliqueGrowth::Pair* const recordPairs = (own.*pairsOf).data();
            int largest = 0, largestRay = 0;
            int end = s;
            for (;;) {
                // The pairs of a later start, written by another core, on their way.
                if (end + kReplayAhead < starts) {
                    const PooledCliqueGrowth::Result& later = results[end + kReplayAhead];
                    __builtin_prefetch((pooled.records[later.record].get()->*pairsOf).data() +
                                       later.pairsBegin);
                }
                const PooledCliqueGrowth::Result& result = results[end++];
                largest = std::max(largest, result.largest);
                largestRay = std::max(largestRay, result.largestRay);
                if (result.retires) {
                    retiredInRound = true;
                    break;
                }
                if (end == starts) break;
                const PooledCliqueGrowth::Result& following = results[end];
                if (following.record != head.record || following.pairsBegin != result.pairsEnd ||
                    following.cut)
                    break;
            }
            const int pairsBegin = head.pairsBegin;
            const int pairs = results[end - 1].pairsEnd - pairsBegin;
            s = end;
            if (pairs == 0) continue;
            const PooledCliqueGrowth::Pair* const grown = recordPairs + pairsBegin;
            const PooledCliqueGrowth::Pair& last = grown[pairs - 1];
            const int* const first = (own.*raysOf).data() + grown[0].offset;
            cliques.appendRun(first, last.offset + last.count - grown[0].offset, pairs,
                              [grown](int j) { return grown[j].count; });
            if (hashed != nullptr) {
                // Room for every clique was reserved with the list's; appended, not zeroed
                // and then overwritten.
                for (int j = 0; j < pairs; ++j) {
                    hashed->hashes.push_back(grown[j].hash);
                    hashed->keys.push_back(grown[j].key);
                }
                hashed->largest = std::max(hashed->largest, largest);
                hashed->largestRay = std::max(hashed->largestRay, largestRay);
            }
            if (retiredInRound) {
                const int* const clique = (own.*raysOf).data() + last.offset;
                for (int c = 0; c < last.count; ++c) scratch.retired[clique[c]] = 1;
                ++retirements;
            }
        }
        for (; s < starts; ++s) {
            const int a = startRays[s];
            const PooledCliqueGrowth::Result& result = results[s];
            const PooledCliqueGrowth::Record& own = *pooled.records[result.record];
            const PooledCliqueGrowth::Pair* const ownPairs = (own.*pairsOf).data();
            if (scratch.retired[a]) continue;
            const int* nbA = graph.neighbours.data() + graph.offsets[a];
            const int countA = graph.counts[a];
            int pair = result.pairsBegin;
            bool started = false;
            for (int k = 0; k < countA; ++k) {
                const int b = nbA[k];
                if (b <= a || scratch.retired[b]) continue;
                const int* clique;
                int size;
                std::uint64_t hash = 0, key = 0;
                if (k < result.grownUpTo) {
                    // Not retired now, so not at the round's beginning: grown.
                    while (ownPairs[pair].k != k) ++pair;
                    clique = (own.*raysOf).data() + ownPairs[pair].offset;
                    size = ownPairs[pair].count;
                    hash = ownPairs[pair].hash;
                    key = ownPairs[pair].key;
                } else {
                    if (!started) {
                        if (!serialPrepared) {
                            serial.prepare(n);
                            serialPrepared = true;
                        }
                        serial.start(a);
                        started = true;
                    }
                    size = serial.grow(k);
                    clique = serial.clique();
                    if (hashed != nullptr) {
                        // The grower's clique is rewritten by its next growth.
                        std::sort(scratch.clique.data(), scratch.clique.data() + size);
                        hash = cliqueHash(clique, size);
                        key = cliqueSortKey(clique, size);
                    }
                    ++pooled.pairsGrownLate;
                    lateRays += static_cast<std::size_t>(size);
                }
                append(clique, size, hash, key);
                if (size > kLargestUnretiringClique) {
                    for (int c = 0; c < size; ++c) scratch.retired[clique[c]] = 1;
                    ++retirements;
                    break;
                }
            }
        }
    };
    // Grows the starts item * kStartsPerItem .. of the round on record's storage, against the
    // retired rays of the round's beginning. In one pool call (bounded) a record's lists are
    // read by the caller while it fills them, so they must not move: a start whose cliques
    // do not fit is cut, and the caller grows the rest of its pairs.
    const auto growItem = [&](int record, int item, int starts, bool bounded) {
        PooledCliqueGrowth::Record& own = *pooled.records[record];
        CliqueGrower grower(graph, rays, own.scratch);
        if (!own.prepared) {
            grower.prepare(n);
            own.prepared = true;
        }
        // Read once: the objects holding them share cache lines with lists the caller
        // appends to while the pool grows.
        const unsigned char* const retired = pooled.roundRetired.data();
        const int* const startRays = pooled.starts.data();
        PooledCliqueGrowth::Result* const results = pooled.results.data();
        const int end = std::min(starts, (item + 1) * kStartsPerItem);
        for (int s = item * kStartsPerItem; s < end; ++s) {
            const int a = startRays[s];
            // Made here and written once: other threads' results may share its line.
            PooledCliqueGrowth::Result result;
            result.record = record;
            result.pairsBegin = static_cast<int>(own.pairs.size());
            int largest = 0, largestRay = 0;
            grower.start(a);
            const int* nbA = grower.neighboursOfStart();
            const int countA = grower.neighbourCount();
            result.grownUpTo = countA;
            result.retires = false;
            result.cut = false;
            for (int k = 0; k < countA; ++k) {
                const int b = nbA[k];
                if (b <= a || retired[b]) continue;
                const int size = grower.grow(k);
                const std::size_t offset = own.rays.size();
                if (bounded && (own.pairs.size() == own.pairs.capacity() ||
                                own.rays.capacity() - offset < static_cast<std::size_t>(size))) {
                    result.grownUpTo = k;
                    result.cut = true;
                    break;
                }
                std::uint64_t hash = 0, key = 0;
                if (hashed != nullptr) {
                    appendSorted(grower.clique(), size, own.rays);
                    const int* const stored = own.rays.data() + offset;
                    hash = cliqueHash(stored, size);
                    key = cliqueSortKey(stored, size);
                    largest = std::max(largest, size);
                    if (size > 0) largestRay = std::max(largestRay, stored[size - 1]);
                } else {
                    own.rays.insert(own.rays.end(), grower.clique(), grower.clique() + size);
                }
                own.pairs.push_back({k, static_cast<int>(offset), size, hash, key});
                if (size > kLargestUnretiringClique) {
                    result.grownUpTo = k + 1;
                    result.retires = true;
                    break;
                }
            }
            result.pairsEnd = static_cast<int>(own.pairs.size());
            result.largest = largest;
            result.largestRay = largestRay;
            results[s] = result;
        }
    };
    // Every record gets room for the cliques of a whole call in both its lists.
    const auto roomForCall = [&](std::size_t callPairs, std::size_t callRays) {
        for (int r = 0; r < records; ++r) {
            PooledCliqueGrowth::Record& own = *pooled.records[r];
            for (std::vector<PooledCliqueGrowth::Pair>* pairs : {&own.pairs, &own.replayPairs})
                if (pairs->capacity() < callPairs) pairs->reserve(callPairs + callPairs / 2);
            for (std::vector<int>* list : {&own.rays, &own.replayRays})
                if (list->capacity() < callRays) list->reserve(callRays + callRays / 2);
        }
    };
    const auto recordsClear = [&]() {
        for (int r = 0; r < records; ++r) {
            pooled.records[r]->rays.clear();
            pooled.records[r]->pairs.clear();
        }
    };
    pooled.poolCalls = 0;

    if (pooled.retiringCliques == 0) {
        // The last call retired no ray, and this one likely retires none either: every
        // starting ray is grown in one pool call, none retired, and the caller puts the work
        // items into the list in order as they are done. A ray that retires makes the rest
        // go in as rounds would after it: the growth has grown every pair the list takes.
        // A pair per linked pair at most; rays as many as any call's so far, or, the first
        // time, four a pair.
        const std::size_t pairRoom =
            static_cast<std::size_t>(cliques.cliqueCapacity() - cliques.count());
        const std::size_t rayRoom = pooled.roomCliqueRays > 0
                                        ? static_cast<std::size_t>(pooled.roomCliqueRays)
                                        : 4 * pairRoom;
        for (int r = 0; r < records; ++r) {
            PooledCliqueGrowth::Record& own = *pooled.records[r];
            if (own.pairs.capacity() < pairRoom) own.pairs.reserve(pairRoom);
            if (own.rays.capacity() < rayRoom) own.rays.reserve(rayRoom + rayRoom / 2);
        }
        recordsClear();
        resizeWithRoom(pooled.starts, n);
        for (int a = 0; a < n; ++a) pooled.starts[a] = a;
        resizeWithRoom(pooled.results, n);
        std::fill(pooled.roundRetired.begin(), pooled.roundRetired.begin() + n, 0);
        const int items = (n + kStartsPerItem - 1) / kStartsPerItem;
        resizeWithRoom(pooled.itemDone, items);
        // Call numbers run from 1 up, the items' numbers from earlier calls below.
        pooled.callNumber = pooled.callNumber == INT_MAX ? 1 : pooled.callNumber + 1;
        const int call = pooled.callNumber;
        raysOf = &PooledCliqueGrowth::Record::rays;
        pairsOf = &PooledCliqueGrowth::Record::pairs;
        int replayed = 0;  // items in the list
        // Puts the items done from replayed on into the list, but for the last lag of them:
        // their records are still writing just past them, and lines read (or fetched ahead
        // of the reads) there would go back and forth between the cores. Six items a record
        // keep the reads clear of the writes. Returns whether it put any.
        const int lagItems = 6 * records;
        const auto replayDone = [&](int lag) {
            int done = replayed;
            while (done < items &&
                   std::atomic_ref<int>(pooled.itemDone[done]).load(std::memory_order_acquire) ==
                       call)
                ++done;
            done -= lag;
            if (done <= replayed) return false;
            replay(pooled.starts.data(), pooled.results.data(), replayed * kStartsPerItem,
                   std::min(n, done * kStartsPerItem));
            replayed = done;
            return true;
        };
        WorkItemCounter counter(items);
        pool->runOnAvailableThreads([&](int record) {
            if (record != 0) {
                for (int item = counter.takeNext(); item >= 0; item = counter.takeNext()) {
                    growItem(record, item, n, true);
                    std::atomic_ref<int>(pooled.itemDone[item]).store(call,
                                                                      std::memory_order_release);
                }
                return;
            }
            // The caller puts the items done into the list, and grows the next item while
            // none is; out of items, it waits for the last ones up to a bound, past which the
            // pool's own wait takes over and the rest goes in after the call.
            constexpr auto kReplaySpin = std::chrono::microseconds(200);
            std::chrono::steady_clock::time_point deadline{};
            bool taken = false;  // every item is taken
            for (int spins = 0; replayed < items;) {
                if (replayDone(taken ? 0 : lagItems)) {
                    spins = 0;
                    continue;
                }
                const int item = taken ? -1 : counter.takeNext();
                if (item >= 0) {
                    growItem(0, item, n, true);
                    std::atomic_ref<int>(pooled.itemDone[item]).store(call,
                                                                      std::memory_order_relaxed);
                    spins = 0;
                    continue;
                }
                if (!taken) {
                    taken = true;
                    continue;
                }
                if (spins == 0) deadline = std::chrono::steady_clock::now() + kReplaySpin;
                _mm_pause();
                if (++spins % 64 == 0 && std::chrono::steady_clock::now() >= deadline) break;
            }
        });
        pooled.poolCalls = 1;
        replayDone(0);
        MOKAR_CHECK(replayed == items);
        pooled.roundsGrownAhead = retirements > 0 ? 1 : 0;
        // Room for every clique of the call, those grown late included.
        std::size_t callPairs = static_cast<std::size_t>(pooled.pairsGrownLate);
        std::size_t callRays = lateRays;
        for (int r = 0; r < records; ++r) {
            callPairs += pooled.records[r]->pairs.size();
            callRays += pooled.records[r]->rays.size();
        }
        pooled.roomCliqueRays = std::max(pooled.roomCliqueRays, static_cast<int>(callRays));
        roomForCall(callPairs, callRays);
        pooled.retiringCliques = retirements;
        return true;
    }

    int next = 0;
    bool replayPending = false;  // the round in the replay buffers is not in the list yet
    while (next < n) {
        pooled.starts.clear();
        for (; next < n && static_cast<int>(pooled.starts.size()) < roundStarts; ++next)
            if (!scratch.retired[next]) pooled.starts.push_back(next);
        const int starts = static_cast<int>(pooled.starts.size());
        if (starts == 0) break;
        pooled.results.resize(starts);
        // The pool reads the retired rays of now; the replay below may retire more.
        std::copy(scratch.retired.begin(), scratch.retired.begin() + n,
                  pooled.roundRetired.begin());
        roundSeen = retirements;
        recordsClear();
        const int items = (starts + kStartsPerItem - 1) / kStartsPerItem;
        WorkItemCounter counter(items);
        const bool replayInStep = replayPending;
        if (replayInStep && retirements != replaySeen) ++pooled.roundsGrownAhead;
        pool->runOnAvailableThreads([&](int record) {
            if (record == 0 && replayInStep)
                replay(pooled.replayStarts.data(), pooled.replayResults.data(), 0,
                       static_cast<int>(pooled.replayStarts.size()));
            for (int item = counter.takeNext(); item >= 0; item = counter.takeNext())
                growItem(record, item, starts, false);
        });
        ++pooled.poolCalls;

        // The round just grown goes to the replay buffers; any record may be handed a whole
        // round: each gets room for this round's cliques in both.
        std::swap(pooled.starts, pooled.replayStarts);
        std::swap(pooled.results, pooled.replayResults);
        replaySeen = roundSeen;
        std::size_t roundPairs = 0, roundRays = 0;
        for (int r = 0; r < records; ++r) {
            PooledCliqueGrowth::Record& own = *pooled.records[r];
            std::swap(own.rays, own.replayRays);
            std::swap(own.pairs, own.replayPairs);
            roundPairs += own.replayPairs.size();
            roundRays += own.replayRays.size();
        }
        roomForCall(roundPairs, roundRays);
        replayPending = true;
    }
    if (replayPending) {
        if (retirements != replaySeen) ++pooled.roundsGrownAhead;
        replay(pooled.replayStarts.data(), pooled.replayResults.data(), 0,
               static_cast<int>(pooled.replayStarts.size()));
    }
    pooled.retiringCliques = retirements;
    return true;
}

} // namespace

void growRayCliques(const RayGraph& graph, const GenMarkersRays& rays,
                    vt_genmarkers::CliqueList& cliques, CliqueGrowthScratch& scratch,
                    PooledCliqueGrowth& pooled, WorkerPool* pool)
{
    if (!growRayCliquesOnPool(graph, rays, cliques, scratch, pooled, pool, nullptr))
        growRayCliquesOnCaller(graph, rays, cliques, scratch, nullptr);
}

void growRayCliques(const RayGraph& graph, const GenMarkersRays& rays,
                    vt_genmarkers::CliqueList& cliques, CliqueGrowthScratch& scratch,
                    PooledCliqueGrowth& pooled, WorkerPool* pool, CliqueHashes& hashed)
{
    MOKAR_CHECK(cliques.isEmpty());
    if (!growRayCliquesOnPool(graph, rays, cliques, scratch, pooled, pool, &hashed))
        growRayCliquesOnCaller(graph, rays, cliques, scratch, &hashed);
}

namespace {

// Gives a list at least the room of another.
template <class T>
void matchRoom(std::vector<T>& other, const std::vector<T>& used)
{
    if (other.capacity() < used.capacity()) other.reserve(used.capacity());
}

// Gives the set of the rays by camera and the graph a frame did not take at least the room
// of those it took, so that a frame in either set allocates no more than one in a single set
// would. The second camera's rays are read up to their size, which they get too.
void matchRoom(RayPairScratch& other, RayGraph& otherGraph, const RayPairScratch& used,
               const RayGraph& usedGraph)
{
    for (auto list : {&RayPairScratch::order, &RayPairScratch::start, &RayPairScratch::candidates})
        matchRoom(other.*list, used.*list);
    for (auto list : {&RayPairScratch::directionX, &RayPairScratch::directionY,
                      &RayPairScratch::directionZ})
        matchRoom(other.*list, used.*list);
    matchRoom(other.directions, used.directions);
    matchRoom(other.sharedOrigin, used.sharedOrigin);
    matchRoom(other.angles, used.angles);
    matchRoom(other.keys, used.keys);
    RayPairScratch::SecondCameraRays& second = other.secondRays;
    const std::size_t size = used.secondRays.x.size();
    if (second.x.size() < size) {
        for (std::vector<float>* column : {&second.x, &second.y, &second.z, &second.along})
            column->resize(size);
        second.ray.resize(size);
    }
    for (auto array : {&RayGraph::neighbours, &RayGraph::offsets, &RayGraph::counts})
        if ((otherGraph.*array).count() < (usedGraph.*array).count())
            (otherGraph.*array).reallocate((usedGraph.*array).count());
}

} // namespace

namespace vt_genmarkers {

int MarkerGenerator::generate(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                              float tolerance, WorkerPool* pool)
{
    const int n = rays.count();
    m_otherTurn = !m_otherTurn;
    RayGraph& graph = m_otherTurn ? m_otherGraph : m_graph;
    RayPairScratch& pairs = m_otherTurn ? m_otherPairs : m_pairs;
    linkRays(m_links, graph, rays, tolerance, pairs, m_pooledPairs, pool);
    matchRoom(m_otherTurn ? m_pairs : m_otherPairs, m_otherTurn ? m_graph : m_otherGraph, pairs,
              graph);
    m_cliques.clear();
    growRayCliques(graph, rays, m_cliques, m_growth, m_pooledGrowth, pool, m_hashed);
    normaliseRayCliques(m_cliques, m_order, m_sort, m_hashed, pool);

    const int found = m_selector.select(rays, m_cliques, minRays, tolerance, pool);
    rayMarker.resize(n);
    for (int r = 0; r < n; ++r) rayMarker[r] = 0;
    for (int k = 0; k < found; ++k)
        for (int r : m_selector.acceptedRays(k)) rayMarker[r] = k + 1;
    return found;
}

int generateMarkers(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                    float tolerance)
{
    MarkerGenerator generator;
    return generator.generate(rayMarker, rays, minRays, tolerance);
}

} // namespace vt_genmarkers
