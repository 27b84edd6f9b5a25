#include "tracking/ray_clique_finder.h"

#include "math/ray_distance.h"
#include "tracking/marker_generation.h"
#include "tracking/tracking_report.h"

#include <algorithm>
#include <cstddef>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

namespace {

// Collects the cliques for the candidate selection, up to a limit.
class CliqueFinder : public VtAbstractCliqueFinder
{
public:
    CliqueFinder(const RayAdjacencyMatrix& matrix, CliqueSearchBuffers& buffers,
                 vt_genmarkers::CliqueList& cliques, int& counter)
        : VtAbstractCliqueFinder(matrix, buffers), m_cliques(&cliques), m_counter(&counter)
    {
    }
    void setLimit(int limit) { m_limit = limit; }

    bool reportClique(const VtDArray<int>& clique, int count) override
    {
        if (*m_counter == m_limit) return false;
        m_cliques->append(clique.data(), count);
        ++*m_counter;
        return true;
    }

private:
    vt_genmarkers::CliqueList* m_cliques;
    int* m_counter;
    int m_limit = -1;
};

// Rows and degrees with room for n vertices, grown only (their flags not cleared).
void growRows(RayAdjacencyMatrix& matrix, int n)
{
    if (matrix.rows.count() < n) matrix.rows.resize(n);
    if (matrix.degrees.count() < n) matrix.degrees.resize(n);
    for (int i = 0; i < n; ++i)
        if (matrix.rows[i].count() < n) matrix.rows[i].resize(n);
}

// Rows and degrees with room for n (their flags not cleared).
void shape(RayAdjacencyMatrix& matrix, int n)
{
    matrix.size = std::max(n, 0);
    growRows(matrix, matrix.size);
}

} // namespace

void RayAdjacencyMatrix::reset(int n)
{
    shape(*this, n);
    masksOnly = false;
    for (int i = 0; i < size; ++i) {
        std::fill(rows[i].data(), rows[i].data() + size, false);
        degrees[i] = 0;
    }
}

void RayAdjacencyMatrix::link(int i, int j)
{
    if (rows[i][j]) return;
    rows[i][j] = true;
    ++degrees[i];
    if (i == j) return;
    rows[j][i] = true;
    ++degrees[j];
}

namespace {

// The largest vertex count whose rows fit one 64-bit mask.
constexpr int kMaskVertices = 64;

std::uint64_t bit(int v)
{
    return std::uint64_t{1} << v;
}

// Swaps the selection at position s with the first candidate at ne and returns it.
int moveToFront(int* list, int s, int ne)
{
    const int selected = list[s];
    list[s] = list[ne];
    list[ne] = selected;
    return selected;
}

// Set bits of x (the machine's baseline has no popcount instruction).
int bitCount(std::uint64_t x)
{
    if (x == 0) return 0;
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// The size x size bit matrix in the low bits of a[0 .. size - 1] (size a power of two up to
// 64, the bits above size clear) transposed in place: bit i of a[j] moves to bit j of a[i].
// Each pass swaps the off-diagonal blocks of half the size of the last one.
void transposeMasks(std::uint64_t* a, int size)
{
    // keep: the low j bits of every block of 2 j bits.
    std::uint64_t keep = 0x00000000ffffffffull;
    int j = 32;
    while (j > size / 2) {
        j >>= 1;
        keep ^= keep << j;
    }
    for (; j != 0; j >>= 1, keep ^= keep << j) {
        for (int k = 0; k < size; k = ((k | j) + 1) & ~j) {
            const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & keep;
            a[k | j] ^= t;
            a[k] ^= t << j;
        }
    }
}

__attribute__((target("avx2"))) inline __m256i loadFourWords(const std::uint64_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void storeFourWords(std::uint64_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// transposeMasks four words at a time in 256-bit lanes (size a power of two from 4 up to 64):
// the same exchanges, the two smallest within each group of four words.
__attribute__((target("avx2"))) void transposeMasksFourWords(std::uint64_t* a, int size)
{
    std::uint64_t keep = 0x00000000ffffffffull;
    int j = 32;
    while (j > size / 2) {
        j >>= 1;
        keep ^= keep << j;
    }
    for (; j >= 4; j >>= 1, keep ^= keep << j) {
        const __m256i keepLanes = _mm256_set1_epi64x(static_cast<long long>(keep));
        const __m128i shift = _mm_cvtsi32_si128(j);
        for (int b = 0; b < size; b += 2 * j) {
            for (int k = b; k < b + j; k += 4) {
                __m256i x = loadFourWords(a + k), y = loadFourWords(a + k + j);
                const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srl_epi64(x, shift), y),
                                                   keepLanes);
                y = _mm256_xor_si256(y, t);
                x = _mm256_xor_si256(x, _mm256_sll_epi64(t, shift));
                storeFourWords(a + k, x);
                storeFourWords(a + k + j, y);
            }
        }
    }
    // Words k and k + 2, then k and k + 1, of each group of four: the first word's exchange
    // computed in its lane, its shifted half applied there and the other moved across.
    const __m256i keep2 = _mm256_set1_epi64x(0x3333333333333333ll);
    const __m256i keep1 = _mm256_set1_epi64x(0x5555555555555555ll);
    for (int k = 0; k < size; k += 4) {
        __m256i v = loadFourWords(a + k);
        __m256i t = _mm256_and_si256(
            _mm256_xor_si256(_mm256_srli_epi64(v, 2), _mm256_permute4x64_epi64(v, 0x4E)), keep2);
        v = _mm256_xor_si256(v, _mm256_blend_epi32(_mm256_slli_epi64(t, 2),
                                                   _mm256_permute4x64_epi64(t, 0x4E), 0xF0));
        t = _mm256_and_si256(
            _mm256_xor_si256(_mm256_srli_epi64(v, 1), _mm256_shuffle_epi32(v, 0x4E)), keep1);
        v = _mm256_xor_si256(v, _mm256_blend_epi32(_mm256_slli_epi64(t, 1),
                                                   _mm256_shuffle_epi32(t, 0x4E), 0xCC));
        storeFourWords(a + k, v);
    }
}

// The eight flags (bytes 0 or 1) of each byte value, lowest bit first.
struct FlagBytes
{
    std::uint64_t of[256];
    constexpr FlagBytes() : of()
    {
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 8; ++b)
                if ((v >> b) & 1) of[v] |= std::uint64_t{1} << (8 * b);
    }
};
constexpr FlagBytes kFlagBytes;

// The first n flags of a row from its mask.
void storeFlags(bool* row, std::uint64_t mask, int n)
{
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const std::uint64_t bytes = kFlagBytes.of[(mask >> j) & 0xffu];
        std::memcpy(row + j, &bytes, sizeof bytes);
    }
    for (; j < n; ++j) row[j] = ((mask >> j) & 1u) != 0;
}

// The mask of the first n (at most 64) flags of a row.
std::uint64_t maskOfFlags(const bool* row, int n)
{
    std::uint64_t mask = 0;
    int j = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; j + 16 <= n; j += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
        const int set = _mm_movemask_epi8(_mm_cmpgt_epi8(bytes, zero));
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(set)) << j;
    }
    for (; j < n; ++j)
        if (row[j]) mask |= bit(j);
    return mask;
}

// Rays after the last one in the lanes: a test of eight pairs at once reads that far.
constexpr int kPaddingRays = 8;

// Lanes with room for n rays and the padding, grown only.
void growLanes(RayAdjacencyMatrix::Lanes& lanes, int n)
{
    const std::size_t room = static_cast<std::size_t>(n) + kPaddingRays;
    if (lanes.ray.size() < room) {
        for (std::vector<float>* v :
             {&lanes.ox, &lanes.oy, &lanes.oz, &lanes.dx, &lanes.dy, &lanes.dz})
            v->resize(room);
        for (std::vector<int>* v : {&lanes.camera, &lanes.ray, &lanes.degree}) v->resize(room);
        lanes.rowOf.resize(room);
    }
}

// Whether the rays come in camera order.
bool camerasInOrder(const GenMarkersRays& rays)
{
    bool unordered = false;
    for (int r = 1; r < rays.count(); ++r) unordered |= rays[r - 1].camera > rays[r].camera;
    return !unordered;
}

// The rays in camera order (stable), by coordinate, followed by kPaddingRays rays whose
// direction is not a number, which pass no test. True when the rays were in camera order
// already.
bool loadLanes(RayAdjacencyMatrix::Lanes& lanes, RayAdjacencyMatrix& matrix,
               const GenMarkersRays& rays)
{
    const int n = rays.count();
    growLanes(lanes, n);
    int* order = lanes.ray.data();
    // A marker's rays come in camera order: then the stable sort below would move none, and
    // is not run.
    const bool inOrder = camerasInOrder(rays);
    if (inOrder) {
        for (int r = 0; r < n; ++r) order[r] = r;
    } else {
        for (int r = 0; r < n; ++r) {
            const int camera = rays[r].camera;
            int p = r;
            for (; p > 0 && rays[order[p - 1]].camera > camera; --p) order[p] = order[p - 1];
            order[p] = r;
        }
    }
    for (int p = 0; p < n; ++p) {
        const VtGenMarkersRay& ray = rays[inOrder ? p : order[p]];
        lanes.ox[p] = ray.origin.x;
        lanes.oy[p] = ray.origin.y;
        lanes.oz[p] = ray.origin.z;
        lanes.dx[p] = ray.direction.x;
        lanes.dy[p] = ray.direction.y;
        lanes.dz[p] = ray.direction.z;
        lanes.camera[p] = ray.camera;
        lanes.rowOf[p] = matrix.rows[order[p]].data();
        lanes.degree[p] = 1;
    }
    for (int p = n; p < n + kPaddingRays; ++p) {
        lanes.ox[p] = lanes.oy[p] = lanes.oz[p] = 0.0f;
        lanes.dx[p] = lanes.dy[p] = lanes.dz[p] = NAN;
        lanes.camera[p] = 0;
        lanes.ray[p] = -1;
        lanes.rowOf[p] = nullptr;
        lanes.degree[p] = 0;
    }
    return inOrder;
}

// Eight rays' records (origin, direction, camera and glob: eight words each) from rays[p] on,
// their first seven words transposed into the lanes at p: moves only, so every bit is kept.
__attribute__((target("avx2"))) void transposeEightRays(RayAdjacencyMatrix::Lanes& lanes,
                                                        const VtGenMarkersRay* rays, int p)
{
    __m256 r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_loadu_ps(reinterpret_cast<const float*>(rays + p + i));
    // Pairs of rays, then fours, word by word in each 128-bit half; then the halves joined.
    __m256 u[8];
    for (int h = 0; h < 8; h += 4) {
        const __m256 t0 = _mm256_unpacklo_ps(r[h], r[h + 1]);
        const __m256 t1 = _mm256_unpackhi_ps(r[h], r[h + 1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[h + 2], r[h + 3]);
        const __m256 t3 = _mm256_unpackhi_ps(r[h + 2], r[h + 3]);
        u[h] = _mm256_shuffle_ps(t0, t2, 0x44);
        u[h + 1] = _mm256_shuffle_ps(t0, t2, 0xEE);
        u[h + 2] = _mm256_shuffle_ps(t1, t3, 0x44);
        u[h + 3] = _mm256_shuffle_ps(t1, t3, 0xEE);
    }
    _mm256_storeu_ps(lanes.ox.data() + p, _mm256_permute2f128_ps(u[0], u[4], 0x20));
    _mm256_storeu_ps(lanes.oy.data() + p, _mm256_permute2f128_ps(u[1], u[5], 0x20));
    _mm256_storeu_ps(lanes.oz.data() + p, _mm256_permute2f128_ps(u[2], u[6], 0x20));
    _mm256_storeu_ps(lanes.dx.data() + p, _mm256_permute2f128_ps(u[3], u[7], 0x20));
    _mm256_storeu_ps(lanes.dy.data() + p, _mm256_permute2f128_ps(u[0], u[4], 0x31));
    _mm256_storeu_ps(lanes.dz.data() + p, _mm256_permute2f128_ps(u[1], u[5], 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.camera.data() + p),
                        _mm256_castps_si256(_mm256_permute2f128_ps(u[2], u[6], 0x31)));
}

// Whether the processor and the system run 256-bit lanes (AVX2 here, for the integer
// comparison of the cameras).
bool eightLanesAvailable()
{
    return __builtin_cpu_supports("avx2");
}

// The rays, in camera order already, by coordinate with their cameras, followed by the
// padding rays of loadLanes. The lanes' order, rows and degrees, which the masks do not use,
// are not written.
void loadLanesInOrder(RayAdjacencyMatrix::Lanes& lanes, const GenMarkersRays& rays)
{
    const int n = rays.count();
    growLanes(lanes, n);
    int p = 0;
    if (eightLanesAvailable())
        for (; p + 8 <= n; p += 8) transposeEightRays(lanes, rays.data(), p);
    for (; p < n; ++p) {
        const VtGenMarkersRay& ray = rays[p];
        lanes.ox[p] = ray.origin.x;
        lanes.oy[p] = ray.origin.y;
        lanes.oz[p] = ray.origin.z;
        lanes.dx[p] = ray.direction.x;
        lanes.dy[p] = ray.direction.y;
        lanes.dz[p] = ray.direction.z;
        lanes.camera[p] = ray.camera;
    }
    for (int p = n; p < n + kPaddingRays; ++p) {
        lanes.ox[p] = lanes.oy[p] = lanes.oz[p] = 0.0f;
        lanes.dx[p] = lanes.dy[p] = lanes.dz[p] = NAN;
        lanes.camera[p] = 0;
    }
}

// rayPairAdjacent(ray p, ray q) for p before q in camera order, so p's camera is the lower
// one: the same operations on four second rays q at once. Its parts are a conjunction of
// comparisons that fail on a value that is not a number, so computing them all and taking
// their and gives its answer.
class PairTest
{
public:
    PairTest(const RayAdjacencyMatrix::Lanes& lanes, float T)
        : m_ox(lanes.ox.data()), m_oy(lanes.oy.data()), m_oz(lanes.oz.data()),
          m_dx(lanes.dx.data()), m_dy(lanes.dy.data()), m_dz(lanes.dz.data()),
          m_cameras(lanes.camera.data()), m_t(_mm_set1_ps(T)), m_t2(_mm_set1_ps(T * T)),
          m_nearOrigin(_mm_set1_ps(4.0f * T * T))
    {
    }
    // The first ray of the pairs.
    void first(int p)
    {
        m_oix = _mm_set1_ps(m_ox[p]);
        m_oiy = _mm_set1_ps(m_oy[p]);
        m_oiz = _mm_set1_ps(m_oz[p]);
        m_dix = _mm_set1_ps(m_dx[p]);
        m_diy = _mm_set1_ps(m_dy[p]);
        m_diz = _mm_set1_ps(m_dz[p]);
        m_camera = _mm_set1_epi32(m_cameras[p]);
    }
    // Lane k: whether the first ray and ray q + k are adjacent.
    __m128 pass(int q) const
    {
        const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
        const __m128 dix = m_dix, diy = m_diy, diz = m_diz;
        const __m128 wx = _mm_sub_ps(_mm_loadu_ps(m_ox + q), m_oix);
        const __m128 wy = _mm_sub_ps(_mm_loadu_ps(m_oy + q), m_oiy);
        const __m128 wz = _mm_sub_ps(_mm_loadu_ps(m_oz + q), m_oiz);
        const __m128 djx = _mm_loadu_ps(m_dx + q), djy = _mm_loadu_ps(m_dy + q);
        const __m128 djz = _mm_loadu_ps(m_dz + q);
        // w x d_i and its triple product with d_j.
        const __m128 cx = _mm_sub_ps(_mm_mul_ps(wy, diz), _mm_mul_ps(wz, diy));
        const __m128 cy = _mm_sub_ps(_mm_mul_ps(wz, dix), _mm_mul_ps(wx, diz));
        const __m128 cz = _mm_sub_ps(_mm_mul_ps(wx, diy), _mm_mul_ps(wy, dix));
        const __m128 H = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, djx), _mm_mul_ps(cy, djy)),
                                    _mm_mul_ps(cz, djz));
        const __m128 c = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dix, djx), _mm_mul_ps(diy, djy)),
                                    _mm_mul_ps(diz, djz));
        const __m128 sine2 = _mm_sub_ps(one, _mm_mul_ps(c, c));
        __m128 pass = _mm_and_ps(_mm_cmplt_ps(H, m_t), _mm_cmpgt_ps(sine2, zero));
        pass = _mm_and_ps(pass, _mm_cmple_ps(_mm_mul_ps(H, H), _mm_mul_ps(m_t2, sine2)));
        const __m128 c2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)),
                                     _mm_mul_ps(cz, cz));
        pass = _mm_and_ps(pass, _mm_cmpgt_ps(c2, m_nearOrigin));
        // w x d_j.
        const __m128 ex = _mm_sub_ps(_mm_mul_ps(wy, djz), _mm_mul_ps(wz, djy));
        const __m128 ey = _mm_sub_ps(_mm_mul_ps(wz, djx), _mm_mul_ps(wx, djz));
        const __m128 ez = _mm_sub_ps(_mm_mul_ps(wx, djy), _mm_mul_ps(wy, djx));
        const __m128 e2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)),
                                     _mm_mul_ps(ez, ez));
        pass = _mm_and_ps(pass, _mm_cmpgt_ps(e2, m_nearOrigin));
        // The closest points' parameters have the signs of A - c f and A c - f.
        const __m128 A = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dix, wx), _mm_mul_ps(diy, wy)),
                                    _mm_mul_ps(diz, wz));
        const __m128 f = _mm_add_ps(_mm_add_ps(_mm_mul_ps(djx, wx), _mm_mul_ps(djy, wy)),
                                    _mm_mul_ps(djz, wz));
        pass = _mm_and_ps(pass, _mm_cmpgt_ps(_mm_sub_ps(A, _mm_mul_ps(c, f)), zero));
        pass = _mm_and_ps(pass, _mm_cmpgt_ps(_mm_sub_ps(_mm_mul_ps(A, c), f), zero));
        // Rays of one camera are never adjacent.
        const __m128i same = _mm_cmpeq_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_cameras + q)), m_camera);
        return _mm_andnot_ps(_mm_castsi128_ps(same), pass);
    }

private:
    const float *m_ox, *m_oy, *m_oz, *m_dx, *m_dy, *m_dz;
    const int* m_cameras;
    __m128 m_t, m_t2, m_nearOrigin;
    __m128 m_oix = _mm_setzero_ps(), m_oiy = _mm_setzero_ps(), m_oiz = _mm_setzero_ps();
    __m128 m_dix = _mm_setzero_ps(), m_diy = _mm_setzero_ps(), m_diz = _mm_setzero_ps();
    __m128i m_camera = _mm_setzero_si128();
};

// PairTest's rows for every first ray p of up to 64 rays, eight second rays at a time in
// 256-bit lanes: the same operations and comparisons (each ordered, so not-a-number fails
// it), and no fused multiply-add, so every flag is the four-lane test's. upper[p] receives
// p's flags with the rays after it.
__attribute__((target("avx2"), always_inline)) inline void upperMasksInLanes(
    const RayAdjacencyMatrix::Lanes& lanes, float T, int n, std::uint64_t* upper)
{
    const float *ox = lanes.ox.data(), *oy = lanes.oy.data(), *oz = lanes.oz.data();
    const float *dx = lanes.dx.data(), *dy = lanes.dy.data(), *dz = lanes.dz.data();
    const int* cameras = lanes.camera.data();
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 t = _mm256_set1_ps(T), t2 = _mm256_set1_ps(T * T);
    const __m256 nearOrigin = _mm256_set1_ps(4.0f * T * T);
    for (int p = 0; p < n; ++p) {
        const __m256 oix = _mm256_set1_ps(ox[p]), oiy = _mm256_set1_ps(oy[p]);
        const __m256 oiz = _mm256_set1_ps(oz[p]);
        const __m256 dix = _mm256_set1_ps(dx[p]), diy = _mm256_set1_ps(dy[p]);
        const __m256 diz = _mm256_set1_ps(dz[p]);
        const __m256i camera = _mm256_set1_epi32(cameras[p]);
        std::uint64_t row = 0;
        // Lanes past the last ray hold rays that pass no test.
        for (int q = p + 1; q < n; q += 8) {
            const __m256 wx = _mm256_sub_ps(_mm256_loadu_ps(ox + q), oix);
            const __m256 wy = _mm256_sub_ps(_mm256_loadu_ps(oy + q), oiy);
            const __m256 wz = _mm256_sub_ps(_mm256_loadu_ps(oz + q), oiz);
            const __m256 djx = _mm256_loadu_ps(dx + q), djy = _mm256_loadu_ps(dy + q);
            const __m256 djz = _mm256_loadu_ps(dz + q);
            const __m256 cx = _mm256_sub_ps(_mm256_mul_ps(wy, diz), _mm256_mul_ps(wz, diy));
            const __m256 cy = _mm256_sub_ps(_mm256_mul_ps(wz, dix), _mm256_mul_ps(wx, diz));
            const __m256 cz = _mm256_sub_ps(_mm256_mul_ps(wx, diy), _mm256_mul_ps(wy, dix));
            const __m256 H = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(cx, djx), _mm256_mul_ps(cy, djy)),
                _mm256_mul_ps(cz, djz));
            const __m256 c = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(dix, djx), _mm256_mul_ps(diy, djy)),
                _mm256_mul_ps(diz, djz));
            const __m256 sine2 = _mm256_sub_ps(one, _mm256_mul_ps(c, c));
            __m256 pass = _mm256_and_ps(_mm256_cmp_ps(H, t, _CMP_LT_OS),
                                        _mm256_cmp_ps(sine2, zero, _CMP_GT_OS));
            pass = _mm256_and_ps(pass, _mm256_cmp_ps(_mm256_mul_ps(H, H),
                                                     _mm256_mul_ps(t2, sine2), _CMP_LE_OS));
            const __m256 c2 = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(cx, cx), _mm256_mul_ps(cy, cy)),
                _mm256_mul_ps(cz, cz));
            pass = _mm256_and_ps(pass, _mm256_cmp_ps(c2, nearOrigin, _CMP_GT_OS));
            const __m256 ex = _mm256_sub_ps(_mm256_mul_ps(wy, djz), _mm256_mul_ps(wz, djy));
            const __m256 ey = _mm256_sub_ps(_mm256_mul_ps(wz, djx), _mm256_mul_ps(wx, djz));
            const __m256 ez = _mm256_sub_ps(_mm256_mul_ps(wx, djy), _mm256_mul_ps(wy, djx));
            const __m256 e2 = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(ex, ex), _mm256_mul_ps(ey, ey)),
                _mm256_mul_ps(ez, ez));
            pass = _mm256_and_ps(pass, _mm256_cmp_ps(e2, nearOrigin, _CMP_GT_OS));
            const __m256 A = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(dix, wx), _mm256_mul_ps(diy, wy)),
                _mm256_mul_ps(diz, wz));
            const __m256 f = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(djx, wx), _mm256_mul_ps(djy, wy)),
                _mm256_mul_ps(djz, wz));
            pass = _mm256_and_ps(pass, _mm256_cmp_ps(_mm256_sub_ps(A, _mm256_mul_ps(c, f)),
                                                     zero, _CMP_GT_OS));
            pass = _mm256_and_ps(pass, _mm256_cmp_ps(_mm256_sub_ps(_mm256_mul_ps(A, c), f),
                                                     zero, _CMP_GT_OS));
            const __m256i same = _mm256_cmpeq_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cameras + q)), camera);
            pass = _mm256_andnot_ps(_mm256_castsi256_ps(same), pass);
            row |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_ps(pass)))
                   << q;
        }
        upper[p] = row;
    }
}

__attribute__((target("avx2"))) void upperMasksEightLanes(const RayAdjacencyMatrix::Lanes& lanes,
                                                          float T, int n, std::uint64_t* upper)
{
    upperMasksInLanes(lanes, T, n, upper);
}

// The same where the processor has 512-bit lanes and 32 vector registers: sixteen second rays
// at a time while more than eight are left, then eight, with the comparisons made into mask
// registers, each under the mask of those before it, so no lane needs a separate and. The
// operations and comparisons are the ones above (contraction off, as that instruction set has
// fused multiply-adds), so every flag is the same. A row's reads end within seven rays past
// its last, in the padding.
__attribute__((target("avx2,avx512f,avx512vl"), optimize("fp-contract=off"))) void
upperMasksSixteenLanes(const RayAdjacencyMatrix::Lanes& lanes, float T, int n,
                       std::uint64_t* upper)
{
    const float *ox = lanes.ox.data(), *oy = lanes.oy.data(), *oz = lanes.oz.data();
    const float *dx = lanes.dx.data(), *dy = lanes.dy.data(), *dz = lanes.dz.data();
    const int* cameras = lanes.camera.data();
    const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
    const __m512 t = _mm512_set1_ps(T), t2 = _mm512_set1_ps(T * T);
    const __m512 nearOrigin = _mm512_set1_ps(4.0f * T * T);
    for (int p = 0; p < n; ++p) {
        const __m512 oix = _mm512_set1_ps(ox[p]), oiy = _mm512_set1_ps(oy[p]);
        const __m512 oiz = _mm512_set1_ps(oz[p]);
        const __m512 dix = _mm512_set1_ps(dx[p]), diy = _mm512_set1_ps(dy[p]);
        const __m512 diz = _mm512_set1_ps(dz[p]);
        const __m512i camera = _mm512_set1_epi32(cameras[p]);
        std::uint64_t row = 0;
        int q = p + 1;
        for (; q + 8 < n; q += 16) {
            const __m512 wx = _mm512_sub_ps(_mm512_loadu_ps(ox + q), oix);
            const __m512 wy = _mm512_sub_ps(_mm512_loadu_ps(oy + q), oiy);
            const __m512 wz = _mm512_sub_ps(_mm512_loadu_ps(oz + q), oiz);
            const __m512 djx = _mm512_loadu_ps(dx + q), djy = _mm512_loadu_ps(dy + q);
            const __m512 djz = _mm512_loadu_ps(dz + q);
            const __m512 cx = _mm512_sub_ps(_mm512_mul_ps(wy, diz), _mm512_mul_ps(wz, diy));
            const __m512 cy = _mm512_sub_ps(_mm512_mul_ps(wz, dix), _mm512_mul_ps(wx, diz));
            const __m512 cz = _mm512_sub_ps(_mm512_mul_ps(wx, diy), _mm512_mul_ps(wy, dix));
            const __m512 H = _mm512_add_ps(
                _mm512_add_ps(_mm512_mul_ps(cx, djx), _mm512_mul_ps(cy, djy)),
                _mm512_mul_ps(cz, djz));
            const __m512 c = _mm512_add_ps(
                _mm512_add_ps(_mm512_mul_ps(dix, djx), _mm512_mul_ps(diy, djy)),
                _mm512_mul_ps(diz, djz));
            const __m512 sine2 = _mm512_sub_ps(one, _mm512_mul_ps(c, c));
            __mmask16 pass = _mm512_cmpneq_epi32_mask(_mm512_loadu_si512(cameras + q), camera);
            pass = _mm512_mask_cmp_ps_mask(pass, H, t, _CMP_LT_OS);
            pass = _mm512_mask_cmp_ps_mask(pass, sine2, zero, _CMP_GT_OS);
            pass = _mm512_mask_cmp_ps_mask(pass, _mm512_mul_ps(H, H), _mm512_mul_ps(t2, sine2),
                                           _CMP_LE_OS);
            const __m512 c2 = _mm512_add_ps(
                _mm512_add_ps(_mm512_mul_ps(cx, cx), _mm512_mul_ps(cy, cy)),
                _mm512_mul_ps(cz, cz));
            pass = _mm512_mask_cmp_ps_mask(pass, c2, nearOrigin, _CMP_GT_OS);
            const __m512 ex = _mm512_sub_ps(_mm512_mul_ps(wy, djz), _mm512_mul_ps(wz, djy));
            const __m512 ey = _mm512_sub_ps(_mm512_mul_ps(wz, djx), _mm512_mul_ps(wx, djz));
            const __m512 ez = _mm512_sub_ps(_mm512_mul_ps(wx, djy), _mm512_mul_ps(wy, djx));
            const __m512 e2 = _mm512_add_ps(
                _mm512_add_ps(_mm512_mul_ps(ex, ex), _mm512_mul_ps(ey, ey)),
                _mm512_mul_ps(ez, ez));
            pass = _mm512_mask_cmp_ps_mask(pass, e2, nearOrigin, _CMP_GT_OS);
            const __m512 A = _mm512_add_ps(
                _mm512_add_ps(_mm512_mul_ps(dix, wx), _mm512_mul_ps(diy, wy)),
                _mm512_mul_ps(diz, wz));
            const __m512 f = _mm512_add_ps(
                _mm512_add_ps(_mm512_mul_ps(djx, wx), _mm512_mul_ps(djy, wy)),
                _mm512_mul_ps(djz, wz));
            pass = _mm512_mask_cmp_ps_mask(pass, _mm512_sub_ps(A, _mm512_mul_ps(c, f)), zero,
                                           _CMP_GT_OS);
            pass = _mm512_mask_cmp_ps_mask(pass, _mm512_sub_ps(_mm512_mul_ps(A, c), f), zero,
                                           _CMP_GT_OS);
            row |= static_cast<std::uint64_t>(static_cast<unsigned>(pass)) << q;
        }
        if (q < n) {
            // At most eight second rays left: the same test in the lower halves.
            const __m256 oix8 = _mm256_set1_ps(ox[p]), oiy8 = _mm256_set1_ps(oy[p]);
            const __m256 oiz8 = _mm256_set1_ps(oz[p]);
            const __m256 dix8 = _mm256_set1_ps(dx[p]), diy8 = _mm256_set1_ps(dy[p]);
            const __m256 diz8 = _mm256_set1_ps(dz[p]);
            const __m256 one8 = _mm256_set1_ps(1.0f), zero8 = _mm256_setzero_ps();
            const __m256 t8 = _mm256_set1_ps(T), t28 = _mm256_set1_ps(T * T);
            const __m256 nearOrigin8 = _mm256_set1_ps(4.0f * T * T);
            const __m256 wx = _mm256_sub_ps(_mm256_loadu_ps(ox + q), oix8);
            const __m256 wy = _mm256_sub_ps(_mm256_loadu_ps(oy + q), oiy8);
            const __m256 wz = _mm256_sub_ps(_mm256_loadu_ps(oz + q), oiz8);
            const __m256 djx = _mm256_loadu_ps(dx + q), djy = _mm256_loadu_ps(dy + q);
            const __m256 djz = _mm256_loadu_ps(dz + q);
            const __m256 cx = _mm256_sub_ps(_mm256_mul_ps(wy, diz8), _mm256_mul_ps(wz, diy8));
            const __m256 cy = _mm256_sub_ps(_mm256_mul_ps(wz, dix8), _mm256_mul_ps(wx, diz8));
            const __m256 cz = _mm256_sub_ps(_mm256_mul_ps(wx, diy8), _mm256_mul_ps(wy, dix8));
            const __m256 H = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(cx, djx), _mm256_mul_ps(cy, djy)),
                _mm256_mul_ps(cz, djz));
            const __m256 c = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(dix8, djx), _mm256_mul_ps(diy8, djy)),
                _mm256_mul_ps(diz8, djz));
            const __m256 sine2 = _mm256_sub_ps(one8, _mm256_mul_ps(c, c));
            __mmask8 pass = _mm256_cmpneq_epi32_mask(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cameras + q)),
                _mm256_set1_epi32(cameras[p]));
            pass = _mm256_mask_cmp_ps_mask(pass, H, t8, _CMP_LT_OS);
            pass = _mm256_mask_cmp_ps_mask(pass, sine2, zero8, _CMP_GT_OS);
            pass = _mm256_mask_cmp_ps_mask(pass, _mm256_mul_ps(H, H), _mm256_mul_ps(t28, sine2),
                                           _CMP_LE_OS);
            const __m256 c2 = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(cx, cx), _mm256_mul_ps(cy, cy)),
                _mm256_mul_ps(cz, cz));
            pass = _mm256_mask_cmp_ps_mask(pass, c2, nearOrigin8, _CMP_GT_OS);
            const __m256 ex = _mm256_sub_ps(_mm256_mul_ps(wy, djz), _mm256_mul_ps(wz, djy));
            const __m256 ey = _mm256_sub_ps(_mm256_mul_ps(wz, djx), _mm256_mul_ps(wx, djz));
            const __m256 ez = _mm256_sub_ps(_mm256_mul_ps(wx, djy), _mm256_mul_ps(wy, djx));
            const __m256 e2 = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(ex, ex), _mm256_mul_ps(ey, ey)),
                _mm256_mul_ps(ez, ez));
            pass = _mm256_mask_cmp_ps_mask(pass, e2, nearOrigin8, _CMP_GT_OS);
            const __m256 A = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(dix8, wx), _mm256_mul_ps(diy8, wy)),
                _mm256_mul_ps(diz8, wz));
            const __m256 f = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(djx, wx), _mm256_mul_ps(djy, wy)),
                _mm256_mul_ps(djz, wz));
            pass = _mm256_mask_cmp_ps_mask(pass, _mm256_sub_ps(A, _mm256_mul_ps(c, f)), zero8,
                                           _CMP_GT_OS);
            pass = _mm256_mask_cmp_ps_mask(pass, _mm256_sub_ps(_mm256_mul_ps(A, c), f), zero8,
                                           _CMP_GT_OS);
            row |= static_cast<std::uint64_t>(static_cast<unsigned>(pass)) << q;
        }
        upper[p] = row;
    }
}

// Whether they also have 512-bit lanes and 32 vector registers.
bool manyRegistersAvailable()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

// Up to 64 rays already in camera order: the pairs' results go into row masks (the upper
// triangle, then its transpose), each with its diagonal set, in rows[0 .. n - 1]. Sixteen or
// eight pairs at a time where the processor can (widest) and more than four pairs are tested,
// else four.
void buildRowMasks(RayAdjacencyMatrix& matrix, PairTest& test, float T, int n,
                   std::uint64_t* rows, bool widest)
{
    std::vector<std::uint64_t>& bits = matrix.lanes.bits;
    if (bits.size() < static_cast<std::size_t>(kMaskVertices)) bits.resize(kMaskVertices);
    std::uint64_t* upper = bits.data();
    int size = 1;
    while (size < n) size *= 2;
    for (int p = n; p < size; ++p) upper[p] = 0;
    if (widest && n > 5 && eightLanesAvailable()) {
        if (manyRegistersAvailable())
            upperMasksSixteenLanes(matrix.lanes, T, n, upper);
        else
            upperMasksEightLanes(matrix.lanes, T, n, upper);
    } else {
        for (int p = 0; p < n; ++p) {
            test.first(p);
            std::uint64_t row = 0;
            // Lanes past the last ray hold rays that pass no test.
            for (int q = p + 1; q < n; q += 4) {
                const unsigned passed = static_cast<unsigned>(_mm_movemask_ps(test.pass(q)));
                row |= static_cast<std::uint64_t>(passed) << q;
            }
            upper[p] = row;
        }
    }
    std::uint64_t lower[kMaskVertices];
    std::copy(upper, upper + size, lower);
    if (widest && size >= 4 && eightLanesAvailable())
        transposeMasksFourWords(lower, size);
    else
        transposeMasks(lower, size);
    for (int i = 0; i < n; ++i) rows[i] = upper[i] | lower[i] | bit(i);
}

// The same, with the flags and degrees written row by row from the masks.
void buildMaskedMatrix(RayAdjacencyMatrix& matrix, PairTest& test, float T, int n)
{
    std::uint64_t rows[kMaskVertices];
    buildRowMasks(matrix, test, T, n, rows, true);
    for (int i = 0; i < n; ++i) {
        storeFlags(matrix.rows[i].data(), rows[i], n);
        matrix.degrees[i] = bitCount(rows[i]);
    }
}

} // namespace

void buildRayAdjacencyMatrix(RayAdjacencyMatrix& matrix, const GenMarkersRays& rays, float T)
{
    const int n = rays.count();
    RayAdjacencyMatrix::Lanes& lanes = matrix.lanes;
    shape(matrix, n);
    matrix.masksOnly = false;
    const bool inOrder = loadLanes(lanes, matrix, rays);
    PairTest test(lanes, T);
    // Every flag is written below, so the matrix needs no clearing first.
    if (inOrder && n <= kMaskVertices) {
        buildMaskedMatrix(matrix, test, T, n);
        return;
    }
    matrix.reset(n);
    const int* order = lanes.ray.data();
    bool* const* rowOf = lanes.rowOf.data();
    int* degrees = lanes.degree.data();
    // Set lanes of a movemask.
    static constexpr int kSetLanes[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    for (int p = 0; p < n; ++p) {
        const int i = order[p];
        bool* row = rowOf[p];
        row[i] = true;
        int rowDegree = 0;
        test.first(p);
        for (int q = p + 1; q < n; q += 4) {
            const __m128 pass = test.pass(q);
            // A set lane is all ones: subtracting it counts the link for the second ray.
            __m128i* laneDegrees = reinterpret_cast<__m128i*>(degrees + q);
            _mm_storeu_si128(laneDegrees,
                             _mm_sub_epi32(_mm_loadu_si128(laneDegrees), _mm_castps_si128(pass)));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_ps(pass));
            rowDegree += kSetLanes[mask];
            // Only this pair writes these two flags, so they are stored whether set or not.
            const int lanesUsed = std::min(4, n - q);
            for (int k = 0; k < lanesUsed; ++k) {
                const bool flag = ((mask >> k) & 1u) != 0;
                row[order[q + k]] = flag;
                rowOf[q + k][i] = flag;
            }
        }
        degrees[p] += rowDegree;
    }
    for (int p = 0; p < n; ++p) matrix.degrees[order[p]] = degrees[p];
}

void buildRayAdjacencyMasks(RayAdjacencyMatrix& matrix, const GenMarkersRays& rays, float T)
{
    buildRayAdjacencyMasks(matrix, rays, T, true);
}

void buildRayAdjacencyMasks(RayAdjacencyMatrix& matrix, const GenMarkersRays& rays, float T,
                            bool widestLanes)
{
    const int n = rays.count();
    if (n > kMaskVertices || !camerasInOrder(rays)) {
        buildRayAdjacencyMatrix(matrix, rays, T);
        return;
    }
    shape(matrix, n);
    loadLanesInOrder(matrix.lanes, rays);
    PairTest test(matrix.lanes, T);
    if (matrix.masks.size() < static_cast<std::size_t>(kMaskVertices))
        matrix.masks.resize(kMaskVertices);
    buildRowMasks(matrix, test, T, n, matrix.masks.data(), widestLanes);
    matrix.masksOnly = true;
}

VtAbstractCliqueFinder::VtAbstractCliqueFinder(const RayAdjacencyMatrix& matrix)
    : VtAbstractCliqueFinder(matrix, m_ownBuffers)
{
}

VtAbstractCliqueFinder::VtAbstractCliqueFinder(const RayAdjacencyMatrix& matrix,
                                               CliqueSearchBuffers& buffers)
    : m_matrix(&matrix),
      m_vertexCount(matrix.vertexCount()),
      m_buffers(buffers),
      m_clique(buffers.clique),
      m_greedyDepth(matrix.vertexCount())
{
    if (m_clique.count() < m_vertexCount) m_clique.resize(m_vertexCount);
}

bool VtAbstractCliqueFinder::findCliques()
{
    const int n = m_vertexCount;
    m_depth = 0;
    if (n == 0) return reportClique(m_clique, 0);
    // Grown only: every entry is written before it is read.
    const std::size_t levels = static_cast<std::size_t>(n) * (n + 1);
    if (m_buffers.levels.size() < levels) m_buffers.levels.resize(levels);
    const std::size_t vertices = static_cast<std::size_t>(n);
    if (m_buffers.greedyExcluded.size() < vertices) m_buffers.greedyExcluded.resize(vertices);
    if (m_buffers.greedyCandidates.size() < vertices) m_buffers.greedyCandidates.resize(vertices);
    if (m_buffers.covered.size() < vertices) m_buffers.covered.resize(vertices);
    int* top = m_buffers.levels.data();
    for (int v = 0; v < n; ++v) top[v] = v;
    if (n > kMaskVertices) return extend(top, 0, n, 0, true);
    // Each row as a mask, its diagonal set (every vertex counts as adjacent to itself).
    if (m_buffers.adjacency.size() < vertices) m_buffers.adjacency.resize(vertices);
    int size = 1;
    while (size < n) size *= 2;
    if (m_buffers.columns.size() < static_cast<std::size_t>(size)) m_buffers.columns.resize(size);
    std::uint64_t* columns = m_buffers.columns.data();
    if (m_matrix->masksOnly) {
        // Built symmetric: the columns are the rows.
        std::copy(m_matrix->masks.data(), m_matrix->masks.data() + n, m_buffers.adjacency.data());
        std::copy(m_matrix->masks.data(), m_matrix->masks.data() + n, columns);
        m_symmetric = true;
    } else {
        for (int v = 0; v < n; ++v)
            m_buffers.adjacency[v] = maskOfFlags(m_matrix->row(v), n) | bit(v);
        std::copy(m_buffers.adjacency.data(), m_buffers.adjacency.data() + n, columns);
        std::fill(columns + n, columns + size, std::uint64_t{0});
        transposeMasks(columns, size);
        m_symmetric = std::equal(columns, columns + n, m_buffers.adjacency.data());
    }
    const std::uint64_t all = n == kMaskVertices ? ~std::uint64_t{0} : bit(n) - 1;
    // Every vertex adjacent to every other (half of the repair's graphs): the search would
    // take them all in list order, at each level the first vertex with no misses, and find
    // that one clique only.
    const std::uint64_t* rows = m_buffers.adjacency.data();
    std::uint64_t common = all;
    for (int v = 0; v < n; ++v) common &= rows[v];
    if (common == all) {
        for (int v = 0; v < n; ++v) m_clique[v] = v;
        return reportClique(m_clique, n);
    }
    return extendMasks(top, 0, n, 0, all, 0, true);
}

bool VtAbstractCliqueFinder::extendMasks(int* list, int ne, int ce, std::uint64_t excluded,
                                         std::uint64_t candidates, int level, bool top)
{
    if (!top && m_depth >= m_greedyDepth)
        return greedyCoverMasks(list, ne, ce, excluded, candidates);
    const std::uint64_t* adjacency = m_buffers.adjacency.data();

    // Fixed point: the first vertex in list order with the fewest candidates not adjacent
    // to it.
    int best = ce;
    int fixedPoint = -1;
    bool fixedExcluded = false;
    int first = -1;  // position of the first selection
    int selections = 0;
    for (int i = 0; i < ce && best != 0; ++i) {
        const int p = list[i];
        const int count = bitCount(candidates & ~adjacency[p]);
        if (count < best) {
            best = count;
            fixedPoint = p;
            fixedExcluded = i < ne;
            if (fixedExcluded) {
                // An excluded vertex adjacent to every candidate: nothing new can be found.
                if (count == 0) return true;
                selections = count;
            } else {
                first = i;
                selections = count + 1;
            }
        }
    }
    const std::uint64_t fixedPointRow = adjacency[fixedPoint];
    if (fixedExcluded) {
        first = ne;
        while ((fixedPointRow >> list[first]) & 1u) ++first;
    }

    int* next = levelList(level + 1);
    int s = first;
    for (int k = selections; k >= 1; --k) {
        const int selected = moveToFront(list, s, ne);
        const std::uint64_t row = adjacency[selected];
        candidates &= ~bit(selected);
        const std::uint64_t nextExcluded = excluded & row;
        const std::uint64_t nextCandidates = candidates & row;
        m_clique[m_depth++] = selected;
        bool go = true;
        if (nextExcluded == 0 && nextCandidates == 0) {
            go = reportClique(m_clique, m_depth);
        } else if (nextCandidates != 0) {
            int newNe = 0;
            for (int i = 0; i < ne; ++i)
                if ((row >> list[i]) & 1u) next[newNe++] = list[i];
            int newCe = newNe;
            for (int i = ne + 1; i < ce; ++i)
                if ((row >> list[i]) & 1u) next[newCe++] = list[i];
            go = extendMasks(next, newNe, newCe, nextExcluded, nextCandidates, level + 1, false);
        }
        --m_depth;
        if (!go) return false;
        ++ne;
        excluded |= bit(selected);
        if (k > 1) {
            s = ne;
            while (s < ce && ((fixedPointRow >> list[s]) & 1u)) ++s;
            if (s == ce) break;
        }
    }
    return true;
}

namespace {

// Of the vertices list[from .. end - 1] in the mask pool, the first in list order with the
// fewest vertices of the mask among not adjacent to it (adjacency: the rows, columns: the
// same transposed). The first vertex of the pool is taken at once when it has none, unless
// countAlways asks for the counts all the same; otherwise two-level counts over the columns
// give the vertices with none and with at most one for all of the pool in one pass over
// among, which leaves only the first of them to find. When that pass ran, missNone receives
// the vertices of the pool with none (0 when it did not run).
int fewestMisses(const int* list, int from, int end, std::uint64_t pool, std::uint64_t among,
                 const std::uint64_t* adjacency, const std::uint64_t* columns,
                 std::uint64_t& missNone, bool countAlways)
{
    missNone = 0;
    while (from < end && !((pool >> list[from]) & 1u)) ++from;
    if (from == end) return -1;
    if (!countAlways && (among & ~adjacency[list[from]]) == 0) return list[from];
    std::uint64_t once = 0, twice = 0;
    for (std::uint64_t rest = among; rest != 0; rest &= rest - 1) {
        const std::uint64_t misses = pool & ~columns[__builtin_ctzll(rest)];
        twice |= once & misses;
        once |= misses;
    }
    // The fewest is 0, 1, or at least 2; the first vertex with the fewest ends the search.
    const std::uint64_t none = pool & ~once, atMostOne = pool & ~twice;
    missNone = none;
    const std::uint64_t first = none != 0 ? none : atMostOne;
    if (first != 0) {
        while (!((first >> list[from]) & 1u)) ++from;
        return list[from];
    }
    int chosen = -1;
    int fewest = INT_MAX;
    for (int i = from; i < end && fewest != 2; ++i) {
        const int v = list[i];
        if (!((pool >> v) & 1u)) continue;
        const int misses = bitCount(among & ~adjacency[v]);
        if (misses < fewest) {
            fewest = misses;
            chosen = v;
        }
    }
    return chosen;
}

} // namespace

bool VtAbstractCliqueFinder::greedyCoverMasks(const int* list, int ne, int ce,
                                              std::uint64_t excluded, std::uint64_t candidates)
{
    const std::uint64_t* adjacency = m_buffers.adjacency.data();
    const std::uint64_t* columns = m_buffers.columns.data();
    const int start = m_depth;
    std::uint64_t uncovered = candidates;
    int firstUncovered = ne;  // no candidate before it is uncovered
    std::uint64_t missNone = 0;
    for (;;) {
        // Seed: the uncovered candidate with the fewest non-adjacent candidates.
        while (firstUncovered < ce && !((uncovered >> list[firstUncovered]) & 1u))
            ++firstUncovered;
        if (firstUncovered == ce) return true;
        const int seed = fewestMisses(list, firstUncovered, ce, uncovered, candidates, adjacency,
                                      columns, missNone, false);

        std::uint64_t excludedLeft = excluded;
        std::uint64_t left = candidates;
        int firstLeft = ne;  // no candidate before it is left
        // Vertices of left adjacent to every vertex of left, known from the last count. On a
        // symmetric matrix taking one of them leaves the others so and makes no other vertex
        // so (a vertex that missed one of left still misses it), so the growth takes them all
        // one after another in list order, as the counts would choose them, without counting.
        // The counts are made even when the first vertex left has no misses, so that one
        // count gives the run of such vertices that follows it.
        std::uint64_t adjacentToAll = 0;
        // No vertex of adjacentToAll lies before this place in the list (where the count
        // that found them began).
        int allFrom = ne;
        int v = seed;
        for (;;) {
            const std::uint64_t row = adjacency[v];
            m_clique[m_depth++] = v;
            uncovered &= ~bit(v);
            left &= ~bit(v);
            adjacentToAll &= ~bit(v);
            excludedLeft &= row;
            if (left == 0) break;
            left &= row;
            if (left == 0) break;
            if (adjacentToAll != 0) {
                // Taken one after another in list order, each leaving left as it was but
                // for itself: only the excluded vertices left change with their rows.
                std::uint64_t rest = adjacentToAll;
                for (int i = allFrom; rest != 0; ++i) {
                    const int u = list[i];
                    if (!((rest >> u) & 1u)) continue;
                    rest &= ~bit(u);
                    m_clique[m_depth++] = u;
                    excludedLeft &= adjacency[u];
                }
                uncovered &= ~adjacentToAll;
                left &= ~adjacentToAll;
                adjacentToAll = 0;
                if (left == 0) break;
            }
            while (!((left >> list[firstLeft]) & 1u)) ++firstLeft;
            v = fewestMisses(list, firstLeft, ce, left, left, adjacency, columns, missNone,
                             m_symmetric);
            if (m_symmetric) adjacentToAll = missNone;
            allFrom = firstLeft;
        }
        const bool go = excludedLeft != 0 || reportClique(m_clique, m_depth);
        m_depth = start;
        if (!go) return false;
    }
}

// One extension step over list: entries 0 .. ne - 1 are excluded, ne .. ce - 1 candidates.
bool VtAbstractCliqueFinder::extend(int* list, int ne, int ce, int level, bool top)
{
    if (!top && m_depth >= m_greedyDepth) return greedyCover(list, ne, ce);

    // Fixed point: the vertex with the fewest candidates not adjacent to it.
    int best = ce;
    int fixedPoint = -1;
    int first = -1;  // position of the first selection
    int selections = 0;
    for (int i = 0; i < ce && best != 0; ++i) {
        const int p = list[i];
        const Row adjacent = row(p);
        int count = 0;
        int firstMiss = -1;
        for (int j = ne; j < ce && count < best; ++j) {
            if (!adjacent(list[j])) {
                if (firstMiss < 0) firstMiss = j;
                ++count;
            }
        }
        if (count < best) {
            best = count;
            fixedPoint = p;
            if (i < ne) {
                // An excluded vertex adjacent to every candidate: nothing new can be found.
                if (count == 0) return true;
                first = firstMiss;
                selections = count;
            } else {
                first = i;
                selections = count + 1;
            }
        }
    }

    int* next = levelList(level + 1);
    int s = first;
    for (int k = selections; k >= 1; --k) {
        const int selected = moveToFront(list, s, ne);
        const Row adjacent = row(selected);
        int newNe = 0;
        for (int i = 0; i < ne; ++i)
            if (adjacent(list[i])) next[newNe++] = list[i];
        int newCe = newNe;
        for (int i = ne + 1; i < ce; ++i)
            if (adjacent(list[i])) next[newCe++] = list[i];
        m_clique[m_depth++] = selected;
        bool go = true;
        if (newCe == 0)
            go = reportClique(m_clique, m_depth);
        else if (newNe < newCe)
            go = extend(next, newNe, newCe, level + 1, false);
        --m_depth;
        if (!go) return false;
        ++ne;
        if (k > 1) {
            s = ne;
            const Row fixedPointAdjacent = row(fixedPoint);
            while (s < ce && fixedPointAdjacent(list[s])) ++s;
            if (s == ce) break;
        }
    }
    return true;
}

// Covers the candidates with greedily grown cliques once the enumeration is deep enough.
bool VtAbstractCliqueFinder::greedyCover(const int* list, int ne, int ce)
{
    const int start = m_depth;
    for (int j = ne; j < ce; ++j) m_buffers.covered[list[j]] = 0;
    for (;;) {
        // Seed: the uncovered candidate with the fewest non-adjacent candidates.
        int seed = -1;
        int seedMisses = INT_MAX;
        for (int j = ne; j < ce && seedMisses != 0; ++j) {
            const int v = list[j];
            if (m_buffers.covered[v]) continue;
            const Row adjacent = row(v);
            int misses = 0;
            for (int i = ne; i < ce; ++i)
                if (!adjacent(list[i])) ++misses;
            if (misses < seedMisses) {
                seedMisses = misses;
                seed = v;
            }
        }
        if (seed < 0) return true;

        int* excluded = m_buffers.greedyExcluded.data();
        int* candidates = m_buffers.greedyCandidates.data();
        int excludedCount = 0;
        for (int i = 0; i < ne; ++i) excluded[excludedCount++] = list[i];
        int candidateCount = 0;
        for (int i = ne; i < ce; ++i) candidates[candidateCount++] = list[i];

        int v = seed;
        for (;;) {
            const Row adjacent = row(v);
            m_clique[m_depth++] = v;
            m_buffers.covered[v] = 1;
            int kept = 0;
            for (int i = 0; i < candidateCount; ++i)
                if (candidates[i] != v) candidates[kept++] = candidates[i];
            candidateCount = kept;
            kept = 0;
            for (int i = 0; i < excludedCount; ++i)
                if (adjacent(excluded[i])) excluded[kept++] = excluded[i];
            excludedCount = kept;
            if (candidateCount == 0) break;
            kept = 0;
            for (int i = 0; i < candidateCount; ++i)
                if (adjacent(candidates[i])) candidates[kept++] = candidates[i];
            candidateCount = kept;
            if (candidateCount == 0) break;
            int nextVertex = -1;
            int fewest = INT_MAX;
            for (int i = 0; i < candidateCount && fewest != 0; ++i) {
                const Row candidateAdjacent = row(candidates[i]);
                int misses = 0;
                for (int j = 0; j < candidateCount; ++j)
                    if (!candidateAdjacent(candidates[j])) ++misses;
                if (misses < fewest) {
                    fewest = misses;
                    nextVertex = candidates[i];
                }
            }
            v = nextVertex;
        }
        const bool go = excludedCount != 0 || reportClique(m_clique, m_depth);
        m_depth = start;
        if (!go) return false;
    }
}

int findRayCliques(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                   RayCliqueLimits limits, float tolerance)
{
    RayGroupScratch scratch;
    return findRayCliques(rayMarker, rays, minRays, limits, tolerance, scratch);
}

int findRayCliques(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                   RayCliqueLimits limits, float tolerance, RayGroupScratch& scratch)
{
    const int n = rays.count();
    rayMarker.resize(n);
    for (int r = 0; r < n; ++r) rayMarker[r] = 0;
    buildRayAdjacencyMasks(scratch.matrix, rays, 2.0f * tolerance);
    scratch.cliques.clear();
    int counter = 0;
    CliqueFinder finder(scratch.matrix, scratch.search, scratch.cliques, counter);
    finder.setGreedyDepth(limits.first);
    finder.setLimit(limits.second);
    if (!finder.findCliques()) {
        reportTrackingLine("Found more than %d points for %d rays.", limits.second, n);
        return 0;
    }
    const int found = scratch.selector.select(rays, scratch.cliques, minRays, tolerance);
    for (int k = 0; k < found; ++k)
        for (int r : scratch.selector.acceptedRays(k)) rayMarker[r] = k + 1;
    return found;
}

float rayPairDistanceSquared(const VtGenMarkersRay& a, const VtGenMarkersRay& b)
{
    const VtPoint& d1 = a.direction;
    const VtPoint& d2 = b.direction;
    const float nx = d1.y * d2.z - d1.z * d2.y;
    const float ny = d1.z * d2.x - d1.x * d2.z;
    const float nz = d1.x * d2.y - d1.y * d2.x;
    const float n2 = nx * nx + ny * ny + nz * nz;
    if (!(n2 >= kParallelRayEpsilon)) return pointLineDistanceSquared(b.origin, a.origin, d1);
    const float h = (b.origin.x - a.origin.x) * nx + (b.origin.y - a.origin.y) * ny +
                    (b.origin.z - a.origin.z) * nz;
    return h * h / n2;
}

int chooseRayGroup(RayGroups& groups, const GenMarkersRays& rays,
                   const VtDArray<float>& rayCost, float tolerance)
{
    RayGroupScratch scratch;
    return chooseRayGroup(groups, rays, rayCost, tolerance, scratch);
}

int chooseRayGroup(RayGroups& groups, const GenMarkersRays& rays,
                   const VtDArray<float>& rayCost, float tolerance, RayGroupScratch& scratch)
{
    return chooseRayGroup(groups.rayGroup, groups.groupCost, rays, rayCost, tolerance, scratch);
}

int chooseRayGroup(VtDArray<int>& rayGroup, VtDArray<float>& groupCost,
                   const GenMarkersRays& rays, const VtDArray<float>& rayCost, float tolerance,
                   RayGroupScratch& scratch)
{
    const int n = rays.count();
    const int markers =
        findRayCliques(rayGroup, rays, 2, RayCliqueLimits(3, INT_MAX), tolerance, scratch);
    if (n == 0) return -1;

    int firstGroupRays = 0;
    int ungrouped = 0;
    for (int r = 0; r < n; ++r) {
        firstGroupRays += rayGroup[r] == 1 ? 1 : 0;
        ungrouped += rayGroup[r] == 0 ? 1 : 0;
    }
    if (firstGroupRays == 2) {
        const float limit = tolerance * tolerance;
        float bestSum = FLT_MAX;
        int bestK = -1, bestL = -1;
        for (int k = 0; k < n; ++k) {
            for (int l = k + 1; l < n; ++l) {
                if (!(0.25f * rayPairDistanceSquared(rays[k], rays[l]) < limit)) continue;
                const float sum = rayCost[k] + rayCost[l];
                if (sum < bestSum) {
                    bestSum = sum;
                    bestK = k;
                    bestL = l;
                }
            }
        }
        if (bestK >= 0) {
            for (int r = 0; r < n; ++r) rayGroup[r] = 0;
            rayGroup[bestK] = 1;
            rayGroup[bestL] = 1;
            return 0;
        }
    }

    const int groupCount = markers + ungrouped;
    if (groupCost.count() < groupCount) groupCost.reallocate(groupCount);
    // Each sum begins at +0 and takes its rays' costs in ray order. The sums of up to four
    // markers are kept in registers rather than added to in memory one ray after another:
    // a ray of another group adds +0 to each of them, which leaves a sum so begun as it is.
    constexpr int kSummedMarkers = 4;
    int group = markers;
    if (markers <= kSummedMarkers) {
        float sum[kSummedMarkers] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int r = 0; r < n; ++r) {
            const float cost = rayCost[r];
            int g = rayGroup[r];
            if (g == 0) {
                rayGroup[r] = g = ++group;
                groupCost[g - 1] = 0.0f + cost;
            }
            for (int m = 0; m < kSummedMarkers; ++m) sum[m] += g == m + 1 ? cost : 0.0f;
        }
        for (int m = 0; m < markers; ++m) groupCost[m] = sum[m];
    } else {
        for (int g = 0; g < markers; ++g) groupCost[g] = 0.0f;
        for (int r = 0; r < n; ++r) {
            if (rayGroup[r] == 0) {
                rayGroup[r] = ++group;
                groupCost[group - 1] = 0.0f + rayCost[r];
            } else {
                groupCost[rayGroup[r] - 1] += rayCost[r];
            }
        }
    }
    int chosen = -1;
    float lowest = 0.0f;
    for (int g = 0; g < groupCount; ++g) {
        if (groupCost[g] < lowest) {
            lowest = groupCost[g];
            chosen = g;
        }
    }
    return chosen;
}

void reserveRayGrouping(RayGroupScratch& scratch, int rays)
{
    const int n = std::max(rays, 0);
    const std::size_t vertices = static_cast<std::size_t>(n);
    // The matrix's rows, degrees and masks, as shape and the mask build grow them.
    RayAdjacencyMatrix& matrix = scratch.matrix;
    growRows(matrix, n);
    if (matrix.masks.size() < static_cast<std::size_t>(kMaskVertices))
        matrix.masks.resize(kMaskVertices);
    // The lanes, as loadLanes and buildRowMasks grow them.
    RayAdjacencyMatrix::Lanes& lanes = matrix.lanes;
    growLanes(lanes, n);
    if (lanes.bits.size() < static_cast<std::size_t>(kMaskVertices))
        lanes.bits.resize(kMaskVertices);
    // The clique search's buffers, as the finder and findCliques grow them.
    CliqueSearchBuffers& search = scratch.search;
    if (search.clique.count() < n) search.clique.resize(n);
    const std::size_t levels = vertices * (vertices + 1);
    if (search.levels.size() < levels) search.levels.resize(levels);
    for (std::vector<int>* v : {&search.greedyExcluded, &search.greedyCandidates})
        if (v->size() < vertices) v->resize(vertices);
    if (search.covered.size() < vertices) search.covered.resize(vertices);
    if (search.adjacency.size() < vertices) search.adjacency.resize(vertices);
    std::size_t columns = 1;
    while (columns < vertices) columns *= 2;
    if (search.columns.size() < columns) search.columns.resize(columns);
    // The selection's slots, ray flags and candidates, as a clique of every ray grows them
    // (the pool as its growth from slots that long would first make it).
    vt_genmarkers::MarkerCandidateSelector::Capacity room = scratch.selector.capacity();
    room.slotRays = std::max(room.slotRays, n);
    room.rays = std::max(room.rays, n);
    room.candidates = std::max({room.candidates, 16, 4 * n});
    scratch.selector.reserve(room);
}
