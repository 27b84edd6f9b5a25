#include "tracking/marker_candidates.h"

#include "math/ray_distance.h"
#include "tracking/ray_normal_lanes.h"
#include "tracking/rays_to_point.h"
#include "tracking/write_prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>

#include <emmintrin.h>

namespace vt_genmarkers {

namespace {

// Copies n ray indices; most cliques and split candidates have at most eight rays, which
// are copied without a library call (n is mostly the same many times over, so the tests
// are foreseen).
inline void copyRays(const int* from, int n, int* to)
{
    if (n > 8) {
        std::copy(from, from + n, to);
        return;
    }
    if (n > 0) to[0] = from[0];
    if (n > 1) to[1] = from[1];
    if (n > 2) to[2] = from[2];
    if (n > 3) to[3] = from[3];
    if (n > 4) to[4] = from[4];
    if (n > 5) to[5] = from[5];
    if (n > 6) to[6] = from[6];
    if (n > 7) to[7] = from[7];
}

// A ray's origin and direction as lanes x, y, z with lane 3 zero: the loads reach past each
// into the next floats (the direction, the camera number), which must not enter the sums.
inline void loadRayLanes(const VtGenMarkersRay& ray, __m128& origin, __m128& direction)
{
    const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    origin = _mm_and_ps(_mm_loadu_ps(&ray.origin.x), xyz);
    direction = _mm_and_ps(_mm_loadu_ps(&ray.direction.x), xyz);
}

// (a0 + a1) + a2 of lanes a0, a1, a2, in lane 0.
inline __m128 sumOfThreeLanes(__m128 a)
{
    const __m128 sum = _mm_add_ss(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_add_ss(sum, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 2, 2)));
}

// rayDistanceSquared of the point in lanes x, y, z, with its operations in the same order
// (the cross product's lanes are its x, y and z).
inline float rayLaneDistanceSquared(__m128 point, const VtGenMarkersRay& ray)
{
    __m128 o, d;
    loadRayLanes(ray, o, d);
    const __m128 r = _mm_sub_ps(point, o);
    const __m128 c =
        _mm_sub_ps(_mm_mul_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 0, 2, 1)),
                              _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 1, 0, 2))),
                   _mm_mul_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 1, 0, 2)),
                              _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 0, 2, 1))));
    return _mm_cvtss_f32(sumOfThreeLanes(_mm_mul_ps(c, c)));
}

// RayNormalEquations' sums in three sets of lanes: (xx, yy, zz), (xy, xz, yz), (vx, vy, vz).
struct RaySumLanes
{
    __m128 diagonal, offDiagonal, right;

    // Adds the ray's terms as rayTerms has them: each sum takes the same terms in the same
    // order as the scalar sums.
    void add(const VtGenMarkersRay& ray)
    {
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 sign = _mm_set1_ps(-0.0f);
        __m128 o, d;
        loadRayLanes(ray, o, d);
        const __m128 s = sumOfThreeLanes(_mm_mul_ps(d, o));
        const __m128 dots = _mm_shuffle_ps(s, s, _MM_SHUFFLE(0, 0, 0, 0));
        diagonal = _mm_add_ps(diagonal, _mm_sub_ps(one, _mm_mul_ps(d, d)));
        // -dx dy, -dx dz, -dy dz.
        const __m128 first = _mm_xor_ps(_mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 1, 0, 0)), sign);
        offDiagonal = _mm_add_ps(offDiagonal,
                                 _mm_mul_ps(first, _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 2, 2, 1))));
        right = _mm_add_ps(right, _mm_sub_ps(o, _mm_mul_ps(d, dots)));
    }
    void solve(PointRef point) const
    {
        alignas(16) float sums[3][4];
        _mm_store_ps(sums[0], diagonal);
        _mm_store_ps(sums[1], offDiagonal);
        _mm_store_ps(sums[2], right);
        RayNormalEquations equations;
        equations.xx = sums[0][0];
        equations.yy = sums[0][1];
        equations.zz = sums[0][2];
        equations.xy = sums[1][0];
        equations.xz = sums[1][1];
        equations.yz = sums[1][2];
        equations.vx = sums[2][0];
        equations.vy = sums[2][1];
        equations.vz = sums[2][2];
        equations.solve(point);
    }
    // As 12 floats from to on.
    void store(float* to) const
    {
        _mm_storeu_ps(to, diagonal);
        _mm_storeu_ps(to + 4, offDiagonal);
        _mm_storeu_ps(to + 8, right);
    }
    static RaySumLanes load(const float* from)
    {
        return RaySumLanes{_mm_loadu_ps(from), _mm_loadu_ps(from + 4), _mm_loadu_ps(from + 8)};
    }
    // Adds a ray's terms kept as 12 floats (storeRayTermsInLanes'); lane 3 of each set is
    // not a sum.
    void addTerms(const float* terms)
    {
        diagonal = _mm_add_ps(diagonal, _mm_loadu_ps(terms));
        offDiagonal = _mm_add_ps(offDiagonal, _mm_loadu_ps(terms + 4));
        right = _mm_add_ps(right, _mm_loadu_ps(terms + 8));
    }
};
constexpr int kRaySumFloats = 12;

// Four rays, one per lane: origins and directions by coordinate.
struct RayLanes
{
    __m128 ox, oy, oz, dx, dy, dz;
};

// The rays whose records start at r[0 .. 3].
inline RayLanes rayLanesOf(const float* const* r)
{
    RayLanes l;
    l.ox = _mm_loadu_ps(r[0]), l.oy = _mm_loadu_ps(r[1]);
    l.oz = _mm_loadu_ps(r[2]), l.dx = _mm_loadu_ps(r[3]);
    _MM_TRANSPOSE4_PS(l.ox, l.oy, l.oz, l.dx);
    l.dy = _mm_loadu_ps(r[0] + 4), l.dz = _mm_loadu_ps(r[1] + 4);
    __m128 camera = _mm_loadu_ps(r[2] + 4), glob = _mm_loadu_ps(r[3] + 4);
    _MM_TRANSPOSE4_PS(l.dy, l.dz, camera, glob);
    return l;
}

// rayLaneDistanceSquared lane by lane: the squared distances of the point (px, py, pz) from
// four rays, by coordinate, with its operations in its order.
inline __m128 rayDistancesSquaredInLanes(__m128 px, __m128 py, __m128 pz, __m128 ox, __m128 oy,
                                         __m128 oz, __m128 dx, __m128 dy, __m128 dz)
{
    const __m128 rx = _mm_sub_ps(px, ox), ry = _mm_sub_ps(py, oy), rz = _mm_sub_ps(pz, oz);
    const __m128 cx = _mm_sub_ps(_mm_mul_ps(ry, dz), _mm_mul_ps(rz, dy));
    const __m128 cy = _mm_sub_ps(_mm_mul_ps(rz, dx), _mm_mul_ps(rx, dz));
    const __m128 cz = _mm_sub_ps(_mm_mul_ps(rx, dy), _mm_mul_ps(ry, dx));
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)), _mm_mul_ps(cz, cz));
}

// A record of zeros, read for the lanes past the last ray of a group of four: from a finite
// point it is at distance 0.
alignas(16) constexpr float kNoRay[8] = {};

// rayIndexError, four rays at a time: each distance with rayLaneDistanceSquared's operations
// in its order, by coordinate. While every distance is a number, the error is the largest
// (the lanes past the last ray, at 0, are no more than it); else the plain fold decides.
inline float rayIndexErrorInLanes(const GenMarkersRays& rays, const int* indices, int count,
                                  ConstPointRef point)
{
    const __m128 px = _mm_set1_ps(point[0]), py = _mm_set1_ps(point[1]);
    const __m128 pz = _mm_set1_ps(point[2]);
    __m128 most = _mm_setzero_ps();
    __m128 unordered = _mm_setzero_ps();
    for (int k = 0; k < count; k += 4) {
        const float* from[4];
        for (int l = 0; l < 4; ++l)
            from[l] = k + l < count ? &rays[indices[k + l]].origin.x : kNoRay;
        const RayLanes q = rayLanesOf(from);
        const __m128 d =
            rayDistancesSquaredInLanes(px, py, pz, q.ox, q.oy, q.oz, q.dx, q.dy, q.dz);
        most = _mm_max_ps(most, d);
        unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(d, d));
    }
    if (_mm_movemask_ps(unordered) != 0) return rayIndexError(rays, indices, count, point);
    most = _mm_max_ps(most, _mm_movehl_ps(most, most));
    most = _mm_max_ss(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(most);
}

// Lane l of a, b and c as (a, b, c, c) at to + l * kRaySumFloats.
inline void storeLaneColumns(__m128 a, __m128 b, __m128 c, float* to)
{
    const __m128 low = _mm_unpacklo_ps(a, b);   // a0 b0 a1 b1
    const __m128 high = _mm_unpackhi_ps(a, b);  // a2 b2 a3 b3
    _mm_storeu_ps(to, _mm_shuffle_ps(low, c, _MM_SHUFFLE(0, 0, 1, 0)));
    _mm_storeu_ps(to + kRaySumFloats, _mm_shuffle_ps(low, c, _MM_SHUFFLE(1, 1, 3, 2)));
    _mm_storeu_ps(to + 2 * kRaySumFloats, _mm_shuffle_ps(high, c, _MM_SHUFFLE(2, 2, 1, 0)));
    _mm_storeu_ps(to + 3 * kRaySumFloats, _mm_shuffle_ps(high, c, _MM_SHUFFLE(3, 3, 3, 2)));
}

// The terms RaySumLanes::add adds for each of four rays, with its operations in its order,
// as 12 floats a ray from to on: (xx, yy, zz), (xy, xz, yz), (vx, vy, vz), each with a
// fourth float that is no term.
inline void storeRayTermsInLanes(const RayLanes& r, float* to)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r.dx, r.ox), _mm_mul_ps(r.dy, r.oy)),
                                _mm_mul_ps(r.dz, r.oz));
    const __m128 ndx = _mm_xor_ps(r.dx, sign), ndy = _mm_xor_ps(r.dy, sign);
    storeLaneColumns(_mm_sub_ps(one, _mm_mul_ps(r.dx, r.dx)),
                     _mm_sub_ps(one, _mm_mul_ps(r.dy, r.dy)),
                     _mm_sub_ps(one, _mm_mul_ps(r.dz, r.dz)), to);
    storeLaneColumns(_mm_mul_ps(ndx, r.dy), _mm_mul_ps(ndx, r.dz), _mm_mul_ps(ndy, r.dz), to + 4);
    storeLaneColumns(_mm_sub_ps(r.ox, _mm_mul_ps(r.dx, s)), _mm_sub_ps(r.oy, _mm_mul_ps(r.dy, s)),
                     _mm_sub_ps(r.oz, _mm_mul_ps(r.dz, s)), to + 8);
}

// RayNormalEquations' sums lane by lane.
struct RayNormalSumLanes
{
    __m128 xx, yy, zz, xy, xz, yz, vx, vy, vz;

    // Adds each lane's ray terms as rayTerms has them, in RayNormalEquations' order.
    void add(const RayLanes& r)
    {
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r.dx, r.ox), _mm_mul_ps(r.dy, r.oy)),
                                    _mm_mul_ps(r.dz, r.oz));
        const __m128 ndx = _mm_xor_ps(r.dx, sign), ndy = _mm_xor_ps(r.dy, sign);
        xx = _mm_add_ps(xx, _mm_sub_ps(one, _mm_mul_ps(r.dx, r.dx)));
        yy = _mm_add_ps(yy, _mm_sub_ps(one, _mm_mul_ps(r.dy, r.dy)));
        zz = _mm_add_ps(zz, _mm_sub_ps(one, _mm_mul_ps(r.dz, r.dz)));
        xy = _mm_add_ps(xy, _mm_mul_ps(ndx, r.dy));
        xz = _mm_add_ps(xz, _mm_mul_ps(ndx, r.dz));
        yz = _mm_add_ps(yz, _mm_mul_ps(ndy, r.dz));
        vx = _mm_add_ps(vx, _mm_sub_ps(r.ox, _mm_mul_ps(r.dx, s)));
        vy = _mm_add_ps(vy, _mm_sub_ps(r.oy, _mm_mul_ps(r.dy, s)));
        vz = _mm_add_ps(vz, _mm_sub_ps(r.oz, _mm_mul_ps(r.dz, s)));
    }
    void solve(__m128& x, __m128& y, __m128& z) const
    {
        solveRayNormalLanes(xx, yy, zz, xy, xz, yz, vx, vy, vz, x, y, z);
    }
};

// A point as lanes x, y, z, lane 3 zero.
inline __m128 pointLanes(ConstPointRef p)
{
    return _mm_set_ps(0.0f, p[2], p[1], p[0]);
}

// Takes distance d into the largest so far; false once that is not a number (it stays so:
// the error of rays one of which is at no number's distance is not a number).
inline bool foldDistance(float& largest, float d)
{
    if (!(d <= largest)) largest = d;
    return !std::isnan(largest);
}

// The error of rays at these squared distances, as rayIndexError takes it.
inline float largestDistance(const float* distance, int count)
{
    float largest = 0.0f;
    for (int k = 0; k < count; ++k)
        if (!foldDistance(largest, distance[k])) break;
    return largest;
}

// Moves a[w + 1 .. end - 1] to a[w .. end - 2]: four at a time, which for the few entries of
// a peel costs less than a library call; nothing at or past end is read or written.
template <class T>
inline void shiftDown(T* a, int w, int end)
{
    static_assert(sizeof(T) == 4, "four entries to a vector");
    int k = w;
    for (; k + 4 < end; k += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k + 1)));
    // At most three left, moved one by one (a loop would become the library call).
    if (k + 1 < end) a[k] = a[k + 1];
    if (k + 2 < end) a[k + 1] = a[k + 2];
    if (k + 3 < end) a[k + 2] = a[k + 3];
}

// Whether two slots hold the same n rays in the same order.
inline bool sameRays(const int* a, const int* b, int n)
{
    for (int k = 0; k < n; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

// Sorts count entries stably by the bits of their errors, numbers with the sign bit clear,
// which order as the errors do: forEach(visit) visits the entries in their order. Passes of
// kBits bits (the last one takes the bits left), least significant first, their counts taken
// in one read; a digit all entries share leaves the order as it is, so its pass is skipped.
// Returns where the sorted entries are, a or b: the first pass (or, without a pass, a copy in
// order) reads the entries through forEach and writes to a (to b), the others read one and
// write the other.
template <int kBits, class ForEach>
ErrorSortEntry* radixSortEntriesBy(const ForEach& forEach, int count, ErrorSortEntry* a,
                                   ErrorSortEntry* b)
{
    constexpr int kDigits = (32 + kBits - 1) / kBits;
    constexpr std::uint32_t kPlaces = 1u << kBits;
    constexpr std::uint32_t kMask = kPlaces - 1;
    const auto bitsOf = [](float error) {
        std::uint32_t bits;
        std::memcpy(&bits, &error, sizeof bits);
        return bits;
    };
    std::uint32_t place[kDigits][kPlaces] = {};
    // A digit all entries share is that of any entry: of the last one here.
    std::uint32_t someBits = 0;
    forEach([&](const ErrorSortEntry& e) {
        const std::uint32_t bits = bitsOf(e.error);
        for (int d = 0; d < kDigits; ++d) ++place[d][(bits >> (d * kBits)) & kMask];
        someBits = bits;
    });
    const std::uint32_t all = static_cast<std::uint32_t>(count);
    ErrorSortEntry* from = nullptr;  // none: the entries as forEach visits them
    ErrorSortEntry* to = a;
    for (int d = 0; d < kDigits; ++d) {
        std::uint32_t* const digitPlace = place[d];
        const int shift = d * kBits;
        if (count == 0 || digitPlace[(someBits >> shift) & kMask] == all) continue;
        std::uint32_t sum = 0;
        for (std::uint32_t v = 0; v < kPlaces; ++v) {
            const std::uint32_t n = digitPlace[v];
            digitPlace[v] = sum;
            sum += n;
        }
        ErrorSortEntry* const out = to;
        const auto scatter = [digitPlace, shift, out, &bitsOf](const ErrorSortEntry& e) {
            out[digitPlace[(bitsOf(e.error) >> shift) & kMask]++] = e;
        };
        if (from == nullptr) {
            forEach(scatter);
        } else {
            for (int k = 0; k < count; ++k) scatter(from[k]);
        }
        from = to;
        to = to == a ? b : a;
    }
    if (from != nullptr) return from;
    int k = 0;
    forEach([&](const ErrorSortEntry& e) { b[k++] = e; });
    return b;
}

// radixSortEntriesBy with digits to suit the count: below kByteDigitsBelow entries, four
// passes of 8 bits, whose counts are cleared and summed far faster than three of 11 bits;
// from there on three of 11 bits, which move each entry once less. Both are stable sorts by
// the same bits, so they give the same order.
constexpr int kByteDigitsBelow = 2048;
template <class ForEach>
ErrorSortEntry* radixSortEntries(const ForEach& forEach, int count, ErrorSortEntry* a,
                                 ErrorSortEntry* b)
{
    if (count < kByteDigitsBelow) return radixSortEntriesBy<8>(forEach, count, a, b);
    return radixSortEntriesBy<11>(forEach, count, a, b);
}

// The part of each of the n entries into partOf: how many of the 4 kVectors splitters
// (ascending; the unused ones not numbers) are at or below its error, which are the first
// ones. above[k] counts the entries at or above splitter k, lane by lane.
template <int kVectors>
void partsOfEntries(const ErrorSortEntry* entries, int n, const float* splitters,
                    unsigned char* partOf, int* above)
{
    __m128 s[kVectors];
    __m128i counts[kVectors];
    for (int v = 0; v < kVectors; ++v) {
        s[v] = _mm_load_ps(splitters + 4 * v);
        counts[v] = _mm_setzero_si128();
    }
    for (int j = 0; j < n; ++j) {
        const __m128 e = _mm_set1_ps(entries[j].error);
        unsigned below = 0;
        for (int v = 0; v < kVectors; ++v) {
            const __m128 b = _mm_cmple_ps(s[v], e);
            counts[v] = _mm_sub_epi32(counts[v], _mm_castps_si128(b));
            below |= static_cast<unsigned>(_mm_movemask_ps(b)) << (4 * v);
        }
        partOf[j] = static_cast<unsigned char>(__builtin_ctz(~below));
    }
    for (int v = 0; v < kVectors; ++v)
        _mm_store_si128(reinterpret_cast<__m128i*>(above + 4 * v), counts[v]);
}

} // namespace

void CliqueList::append(const int* rays, int n)
{
    m_spans.push_back(Span{static_cast<int>(m_rays.size()), n});
    m_rays.insert(m_rays.end(), rays, rays + n);
}

void CliqueList::reserve(int cliques, int rays)
{
    m_spans.reserve(static_cast<std::size_t>(cliques));
    m_spare.reserve(static_cast<std::size_t>(cliques));
    m_rays.reserve(static_cast<std::size_t>(rays));
}

void CliqueList::keep(const int* order, int n)
{
    // Only the spans move; the rays stay where they are in the pool.
    m_spare.resize(n);
    for (int k = 0; k < n; ++k) m_spare[k] = m_spans[order[k]];
    m_spans.swap(m_spare);
}

Marker MarkerCandidateSelector::accepted(int k) const
{
    const AcceptedMarker& a = m_accepted[k];
    const int* rays = m_acceptedRays.data() + a.first;
    Marker m;
    m.position = a.position;
    // The lane form gives a recorded candidate the bits of the scalar point of its rays.
    if (!a.located) rayIndexPoint(*m_rays, rays, a.count, m.position);
    m.error = a.error;
    m.rays.assign(rays, rays + a.count);
    return m;
}

int MarkerCandidateSelector::newCandidate()
{
    const int c = newId();
    m_pool[c] = Candidate{};
    return c;
}

int MarkerCandidateSelector::newId()
{
    int c;
    if (!m_free.empty()) {
        c = m_free.back();
        m_free.pop_back();
    } else {
        c = m_idsUsed++;
        if (c == static_cast<int>(m_pool.size())) growPool();
    }
    return c;
}

void MarkerCandidateSelector::writeSplitCandidate(int c, const PendingSplit& split, int n)
{
    m_pool[c] = Candidate{};
    m_pool[c].count = n;
    m_pool[c].checkedAt = m_splitsCheckedAt;
    const int* const from = m_splitRays.data() + split.rays;
    int* const to = raysOf(c);
    for (int j = 0; j < n; ++j) to[j] = from[j + (j >= split.omitted ? 1 : 0)];
}

MarkerCandidateSelector::Capacity MarkerCandidateSelector::capacity() const
{
    return Capacity{static_cast<int>(m_pool.size()), m_slotRoom, static_cast<int>(m_taken.size())};
}

void MarkerCandidateSelector::reserve(const Capacity& capacity)
{
    growSlots(capacity.slotRays);
    growPoolTo(static_cast<std::size_t>(capacity.candidates));
    const std::size_t rays = static_cast<std::size_t>(capacity.rays);
    if (m_taken.size() < rays) m_taken.resize(rays);
    if (m_acceptedRays.size() < m_taken.size()) m_acceptedRays.resize(m_taken.size());
}

// Doubles the pool, from room for a few candidates per ray of the largest clique, so that a
// candidate count creeping up reallocates seldom.
void MarkerCandidateSelector::growPool()
{
    growPoolTo(std::max<std::size_t>(
        {16, 4 * static_cast<std::size_t>(m_slotRoom), 2 * m_pool.size()}));
}

void MarkerCandidateSelector::growPoolTo(std::size_t entries)
{
    if (entries <= m_pool.size()) return;
    // The buckets' regions lengthen: their ids move to the new places.
    std::vector<int> store(m_bucketCounts.size() * entries);
    for (std::size_t k = 0; k < m_bucketCounts.size(); ++k) {
        const int* from = bucketIds(static_cast<int>(k));
        std::copy(from, from + m_bucketCounts[k], store.data() + k * entries);
    }
    m_bucketStore.swap(store);
    m_pool.resize(entries);
    m_rayStore.resize(entries * static_cast<std::size_t>(m_slotRoom));
    // The free and deferred ids and the accepted markers are distinct candidates too: their
    // lists grow with the pool, and only with it.
    // A bucket's split candidates are distinct ids, and their parents' rays no more than
    // they (a parent of n rays makes n of them); a parent's rays are listed before its
    // split candidates get ids, so one parent's more may be listed.
    m_pendingSplits.resize(entries);
    m_refiles.resize(entries);
    m_splitRays.resize(entries + kPeeledRays);
    m_lost.resize(entries);
    m_checkedRuns.resize(entries / kCandidatesPerItem + 1);
    m_sortEntries.resize(entries);
    m_records.resize(entries * (kRecordedRays + 1));
    m_laterEntries.resize(entries * (kRecordedRays + 2));
    m_sortedRecords.resize(entries * (kRecordedRays + 1));
    m_laterRuns.resize(entries / kCandidatesPerItem + 1);
    m_freePieces.resize(3 * (entries / kCandidatesPerItem + 1) + 1);
    m_freeSegments.resize(entries / kCandidatesPerItem + 2);
    m_laterFree.resize(entries);
    m_laterStack.resize(entries);
    m_takenFree.resize(entries);
    m_sortSpare.resize(entries);
    m_partRoom.resize(entries);
    m_partBegins.resize((entries / kCandidatesPerItem + 1) * kPartBeginsPerItem);
    m_rankedEntries.resize(entries);
    m_free.reserve(entries);
    m_accepted.reserve(entries);
    m_deferred.reserve(entries);
}

// Room for slots of slotRays rays (a bucket per ray count up to it). The slots' stride
// (m_slotSize) is not changed here, so no slot's rays move.
void MarkerCandidateSelector::growSlots(int slotRays)
{
    if (slotRays > m_slotRoom) {
        m_slotRoom = slotRays;
        m_rayStore.resize(m_pool.size() * static_cast<std::size_t>(m_slotRoom));
        // Room for the lanes past the last ray of a group of four.
        const std::size_t laneRoom = static_cast<std::size_t>(m_slotRoom) + 3;
        m_peelDistances.resize(laneRoom);
        m_peelCoordinates.resize(laneRoom * kPeelCoordinates);
        m_peelSums.resize(static_cast<std::size_t>(m_slotRoom + 1) * kRaySumFloats);
        m_peelTerms.resize(laneRoom * kRaySumFloats);
        m_peelPlaces.resize(laneRoom);
        m_peelPresent.resize(laneRoom);
    }
    if (static_cast<int>(m_bucketCounts.size()) < slotRays + 1) {
        // New buckets' regions follow the others'.
        m_bucketCounts.resize(slotRays + 1, 0);
        m_bucketStore.resize(m_bucketCounts.size() * m_pool.size());
        m_splitters.resize(m_bucketCounts.size() * kSplitters);
        m_splittersKnown.resize(m_bucketCounts.size(), 0);
    }
}

// Grown by half when short, so that a ray count wavering upward reallocates seldom.
void MarkerCandidateSelector::growRayFlags(std::size_t rayCount)
{
    if (m_taken.size() < rayCount) m_taken.resize(std::max(rayCount, m_taken.size() * 3 / 2));
    if (m_acceptedRays.size() < m_taken.size()) m_acceptedRays.resize(m_taken.size());
}

// The least-squares point of the candidate's rays and their largest squared distance.
void MarkerCandidateSelector::locateCandidate(int c)
{
    Candidate& e = m_pool[c];
    const int* rays = raysOf(c);
    rayIndexPoint(*m_rays, rays, e.count, e.position);
    e.error = rayIndexErrorInLanes(*m_rays, rays, e.count, e.position);
    e.located = true;
}

void MarkerCandidateSelector::locateRecordsInLanes(const int* records, int n, int v,
                                                   ErrorSortEntry* entries) const
{
    const std::size_t stride = static_cast<std::size_t>(v) + 1;
    for (int i = 0; i < n; i += 4) {
        // Lanes past the last candidate repeat it; their results are not stored.
        const int* rays[4];
        for (int l = 0; l < 4; ++l)
            rays[l] = records + static_cast<std::size_t>(std::min(i + l, n - 1)) * stride + 1;
        // Ray k of the four candidates, kept for the distances.
        RayLanes ray[kRecordedRays];
        RayNormalSumLanes sums{};
        for (int k = 0; k < v; ++k) {
            const float* r[4];
            for (int l = 0; l < 4; ++l) r[l] = &(*m_rays)[rays[l][k]].origin.x;
            ray[k] = rayLanesOf(r);
            sums.add(ray[k]);
        }
        __m128 px, py, pz;
        sums.solve(px, py, pz);
        // rayIndexError lane by lane: a lane whose largest distance is not a number stops.
        __m128 largest = _mm_setzero_ps();
        __m128 stopped = _mm_setzero_ps();
        for (int k = 0; k < v; ++k) {
            const RayLanes& q = ray[k];
            const __m128 d =
                rayDistancesSquaredInLanes(px, py, pz, q.ox, q.oy, q.oz, q.dx, q.dy, q.dz);
            const __m128 larger = _mm_andnot_ps(stopped, _mm_cmpnle_ps(d, largest));
            largest = selectLanes(larger, d, largest);
            stopped = _mm_or_ps(stopped, _mm_cmpunord_ps(largest, largest));
        }
        alignas(16) float errors[4];
        _mm_store_ps(errors, largest);
        for (int l = 0; l < 4 && i + l < n; ++l) entries[i + l].error = errors[l];
    }
}

bool MarkerCandidateSelector::removeUsedRays(int c)
{
    // No marker accepted since its mark: no ray of it is taken.
    const int accepted = acceptedCount();
    if (m_pool[c].checkedAt == accepted) return false;
    m_pool[c].checkedAt = accepted;
    const int n = m_pool[c].count;
    const int kept = dropTakenRays(raysOf(c), n);
    if (kept == n) return false;
    m_pool[c].count = kept;
    m_pool[c].located = false;
    return true;
}

int MarkerCandidateSelector::dropTakenRays(int* rays, int n) const
{
    int* const end =
        std::remove_if(rays, rays + n, [this](int r) { return m_taken[r] != 0; });
    return static_cast<int>(end - rays);
}

void MarkerCandidateSelector::keepUntakenRays(const int* rays, int n, int* to) const
{
    int kept = 0;
    for (int k = 0; k < n; ++k)
        if (m_taken[rays[k]] == 0) to[kept++] = rays[k];
}

int MarkerCandidateSelector::untakenRays(const int* rays, int n) const
{
    int untaken = 0;
    for (int k = 0; k < n; ++k) untaken += m_taken[rays[k]] == 0 ? 1 : 0;
    return untaken;
}

void MarkerCandidateSelector::acceptMarker(const int* rays, int n, const VtPoint* position,
                                           float error)
{
    const int first = m_acceptedRayCount;
    // Room for every ray once; only a candidate listing a ray twice could need more.
    if (static_cast<std::size_t>(first + n) > m_acceptedRays.size())
        m_acceptedRays.resize(2 * m_acceptedRays.size() + static_cast<std::size_t>(n));
    int* const to = m_acceptedRays.data() + first;
    for (int k = 0; k < n; ++k) {
        m_taken[rays[k]] = 1;
        to[k] = rays[k];
    }
    m_acceptedRayCount = first + n;
    if (position != nullptr)
        m_accepted.push_back(AcceptedMarker{*position, error, first, n, true});
    else
        m_accepted.push_back(AcceptedMarker{VtPoint{0.0f, 0.0f, 0.0f}, error, first, n, false});
}

void MarkerCandidateSelector::refileCandidate(int c, int n)
{
    if (n < m_minRays)
        deleteCandidate(c);
    else
        addToBucket(n, c);
}

// Takes the worst ray off a copy of the candidate until the rest agrees; the rest and the
// rays taken off become two new candidates.
void MarkerCandidateSelector::peelCandidate(int c)
{
    const int rest = newCandidate();
    const int peeled = newCandidate();
    // The pool may have grown: entries and slots are looked up only now.
    Candidate& e = m_pool[c];
    Candidate& r = m_pool[rest];
    Candidate& q = m_pool[peeled];
    int* restRays = raysOf(rest);
    int* peeledRays = raysOf(peeled);
    // The parent's rays were all untaken at its mark, so are the parts' rays.
    r.checkedAt = q.checkedAt = e.checkedAt;
    r.position = e.position;
    r.error = e.error;
    r.count = e.count;
    std::copy(raysOf(c), raysOf(c) + e.count, restRays);
    // Each ray's squared distance from the rest's point: the worst ray is picked from the
    // same distances the rest's error is taken from, so each is found once per point. The
    // parent's origins and directions are kept by coordinate, so that the distances are
    // found four at a time, each with rayLaneDistanceSquared's operations in its order.
    // Lanes past the last ray hold zeros.
    float* const distance = m_peelDistances.data();
    const std::size_t laneRoom = static_cast<std::size_t>(m_slotRoom) + 3;
    float* const coordinates = m_peelCoordinates.data();
    float* const ox = coordinates;
    float* const oy = ox + laneRoom;
    float* const oz = oy + laneRoom;
    float* const dx = oz + laneRoom;
    float* const dy = dx + laneRoom;
    float* const dz = dy + laneRoom;
    // The coordinates, the distances and each ray's terms of the sums are kept in the
    // parent's order: places[k] is the parent's place of the rest's ray k, and present has
    // all bits set at the places of the rest's rays (none past the parent's last). The terms
    // are found once, and every sum adds them from there.
    float* const terms = m_peelTerms.data();
    int* const places = m_peelPlaces.data();
    float* const present = m_peelPresent.data();
    const int parentCount = r.count;
    // Four rays at a time, transposed; the lanes past the last ray read a record of zeros.
    for (int k = 0; k < r.count; k += 4) {
        const float* from[4];
        for (int l = 0; l < 4; ++l)
            from[l] = k + l < r.count ? &(*m_rays)[restRays[k + l]].origin.x : kNoRay;
        const RayLanes q = rayLanesOf(from);
        _mm_storeu_ps(ox + k, q.ox), _mm_storeu_ps(oy + k, q.oy), _mm_storeu_ps(oz + k, q.oz);
        _mm_storeu_ps(dx + k, q.dx), _mm_storeu_ps(dy + k, q.dy), _mm_storeu_ps(dz + k, q.dz);
        storeRayTermsInLanes(q, terms + static_cast<std::size_t>(k) * kRaySumFloats);
        const __m128i place = _mm_add_epi32(_mm_set1_epi32(k), _mm_set_epi32(3, 2, 1, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(places + k), place);
        _mm_storeu_ps(present + k,
                      _mm_castsi128_ps(_mm_cmplt_epi32(place, _mm_set1_epi32(parentCount))));
    }
    // The largest distance, and whether every distance is a number: then it is the rest's
    // error, and the worst ray is the first at that distance. Those are the rest's distances
    // with zeros after its last ray to a multiple of four: the places of rays taken off and
    // past the parent's last ray count as 0, and when the rest's count is no multiple of four,
    // so does the distance of a ray of zeros, 0 from a finite point (from any other it is
    // not a number, which sends the pick to the plain search). Else the distances are moved
    // to the rest's order, in which that search and the error's fold take them.
    float largest = 0.0f;
    bool numbers = true;
    const auto measure = [&] {
        const __m128 px = _mm_set1_ps(r.position.x), py = _mm_set1_ps(r.position.y);
        const __m128 pz = _mm_set1_ps(r.position.z);
        __m128 most = _mm_setzero_ps();
        __m128 unordered = _mm_setzero_ps();
        if ((r.count & 3) != 0) {
            const __m128 zero = _mm_setzero_ps();
            const __m128 d =
                rayDistancesSquaredInLanes(px, py, pz, zero, zero, zero, zero, zero, zero);
            unordered = _mm_cmpunord_ps(d, d);
        }
        for (int k = 0; k < parentCount; k += 4) {
            const __m128 mask = _mm_loadu_ps(present + k);
            const __m128 d = rayDistancesSquaredInLanes(
                px, py, pz, _mm_loadu_ps(ox + k), _mm_loadu_ps(oy + k), _mm_loadu_ps(oz + k),
                _mm_loadu_ps(dx + k), _mm_loadu_ps(dy + k), _mm_loadu_ps(dz + k));
            const __m128 kept = _mm_and_ps(d, mask);
            _mm_storeu_ps(distance + k, kept);
            most = _mm_max_ps(most, kept);
            unordered = _mm_or_ps(unordered, _mm_and_ps(_mm_cmpunord_ps(d, d), mask));
        }
        most = _mm_max_ps(most, _mm_movehl_ps(most, most));
        most = _mm_max_ss(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(1, 1, 1, 1)));
        largest = _mm_cvtss_f32(most);
        numbers = _mm_movemask_ps(unordered) == 0;
        // places[k] is k or past it: moved in place, in order, no distance is overwritten
        // before it is read.
        if (!numbers)
            for (int k = 0; k < r.count; ++k) distance[k] = distance[places[k]];
    };
    measure();
    // The rest's sums over its first k rays, for k up to summed: taking off the ray at place
    // w leaves those up to w as they were, so the sums are taken on from there, each adding
    // the same terms in the same order as rayIndexPoint's.
    float* const prefix = m_peelSums.data();
    RaySumLanes{_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()}.store(prefix);
    int summed = 0;
    for (;;) {
        int worst = 0;
        if (numbers) {
            // Some ray of the rest is at the largest distance (the other places are at 0,
            // which is no more than any), so the first one at it is found four at a time.
            const __m128 most = _mm_set1_ps(largest);
            int at = parentCount - 1;
            for (int k = 0; k < parentCount; k += 4) {
                const int equal = _mm_movemask_ps(_mm_and_ps(
                    _mm_cmpeq_ps(_mm_loadu_ps(distance + k), most), _mm_loadu_ps(present + k)));
                if (equal != 0) {
                    at = k + __builtin_ctz(static_cast<unsigned>(equal));
                    break;
                }
            }
            // Its place in the rest: at less the rays taken off before it, of which there
            // are at most q.count.
            worst = std::max(0, at - q.count);
            while (places[worst] != at) ++worst;
        } else {
            // The first of the largest distances that are numbers (the first ray if none is).
            float worstDistance = -1.0f;
            for (int k = 0; k < r.count; ++k) {
                const float d = distance[k];
                if (d > worstDistance) {
                    worstDistance = d;
                    worst = k;
                }
            }
        }
        peeledRays[q.count++] = restRays[worst];
        shiftDown(restRays, worst, r.count);
        present[places[worst]] = 0.0f;
        shiftDown(places, worst, r.count);
        --r.count;
        summed = std::min(summed, worst);
        if (r.count >= 2) {
            RaySumLanes sums = RaySumLanes::load(prefix + summed * kRaySumFloats);
            // The count is read once: the stores of the sums might otherwise be its.
            const int count = r.count;
            for (; summed < count; ++summed) {
                sums.addTerms(terms + static_cast<std::size_t>(places[summed]) * kRaySumFloats);
                sums.store(prefix + (summed + 1) * kRaySumFloats);
            }
            sums.solve(r.position);
            measure();
            r.error = numbers ? largest : largestDistance(distance, r.count);
        } else {
            r.error = 0.0f;
        }
        // A NaN error never counts as agreement; the loop still ends with one ray left.
        if (r.error <= m_limit || r.count < 2) break;
    }
    // From two rays on, and while every distance is a number, the rest's point and error are
    // those locateCandidate finds (a not-a-number error is found again: its sign may differ).
    r.located = r.count >= 2 && numbers;
    if (q.count >= 2)
        locateCandidate(peeled);
    else
        q.error = 0.0f;
    refileCandidate(rest, r.count);
    refileCandidate(peeled, q.count);
    m_deferred.push_back(c);
}

// Every leave-one-out subset of rays[0 .. n - 1], the candidate's rays, goes to the bucket
// below; the candidate itself is deleted. The subsets get their ids and places now, but are
// written only as that bucket is checked (on the pool with the check; in a bucket with
// records, only to their records unless they lose rays): until then the candidate's rays are
// kept in the split list. rays may lie in the candidate's slot: they
// are copied before an id is handed out, which may grow the pool.
void MarkerCandidateSelector::splitCandidate(int c, const int* rays, int n)
{
    // The walk found the rays all untaken, so they were at the walk's first split too: that
    // mark is every part's, and the check scans no taken flags unless a marker came since.
    if (m_pendingSplitCount == 0) m_splitsCheckedAt = acceptedCount();
    const int from = m_splitRayCount;
    copyRays(rays, n, m_splitRays.data() + from);
    m_splitRayCount += n;
    // The ids newId would hand out one after another: free ones from the top of the list
    // down, then fresh ones, for which the pool grows as it would for each.
    const int freeIds = static_cast<int>(m_free.size());
    const int reused = std::min(n, freeIds);
    while (static_cast<std::size_t>(m_idsUsed + n - reused) > m_pool.size()) growPool();
    int* const bucket = bucketIds(n - 1);
    int place = bucketCount(n - 1);
    PendingSplit* const pending = m_pendingSplits.data() + m_pendingSplitCount;
    const int* const freeTop = m_free.data() + freeIds - 1;
    for (int k = 0; k < reused; ++k) {
        pending[k] = PendingSplit{place, from, k};
        bucket[place++] = freeTop[-k];
    }
    for (int k = reused; k < n; ++k) {
        pending[k] = PendingSplit{place, from, k};
        bucket[place++] = m_idsUsed++;
    }
    m_pendingSplitCount += n;
    bucketCount(n - 1) = place;
    m_free.resize(static_cast<std::size_t>(freeIds - reused));
    deleteCandidate(c);
}

// The kept candidates of the check's runs, count in all, by error, smallest first, into the
// first count sort entries; equal errors keep their order (stable without the buffer a
// stable sort would allocate). plain: every error is a number with its sign bit clear; such
// errors order as their bits do, so a stable sort by the bits gives the order of (error,
// place); with other errors the comparison decides as it always has. parts: the parts the
// check grouped each plain run by (0: none), which for a stable sort by the bits is as good
// as place order, since equal errors share a part and keep their order in it.
bool MarkerCandidateSelector::sortByError(int v, int runs, int count, bool plain, int parts,
                                          WorkerPool* pool)
{
    const ErrorSortEntry* const entries = m_sortEntries.data();
    const CheckedRun* const checked = m_checkedRuns.data();
    const auto forEach = [entries, checked, runs](auto&& visit) {
        for (int item = 0; item < runs; ++item) {
            const ErrorSortEntry* const run = entries + item * kCandidatesPerItem;
            const int n = checked[item].kept;
            for (int j = 0; j < n; ++j) visit(run[j]);
        }
    };
    // A few plain errors of one run: their order by error, equal ones in place order, is
    // that of inserting each in turn after every entry at or below it.
    constexpr int kInsertedEntries = 16;
    if (plain && runs <= 1 && count <= kInsertedEntries) {
        ErrorSortEntry* const run = m_sortEntries.data();
        for (int k = 1; k < count; ++k) {
            const ErrorSortEntry e = run[k];
            int j = k;
            for (; j > 0 && e.error < run[j - 1].error; --j) run[j] = run[j - 1];
            run[j] = e;
        }
        return false;
    }
    constexpr int kRadixMinimum = 256;
    if (plain && count >= kRadixMinimum) {
        const bool sortedRecords = parts > 0 && count >= kPooledSortEntries;
        if (sortedRecords)
            sortPartsOnPool(v, runs, parts, pool);
        else if (radixSortEntries(forEach, count, m_sortSpare.data(), m_sortEntries.data()) !=
                 m_sortEntries.data())
            m_sortEntries.swap(m_sortSpare);
        if (count >= kPooledSortEntries) {
            // The errors at even shares of this sort split the next one of this size.
            const ErrorSortEntry* const sorted = m_sortEntries.data();
            float* const splitters = m_splitters.data() + static_cast<std::size_t>(v) * kSplitters;
            for (int p = 0; p < kSplitters; ++p)
                splitters[p] = sorted[static_cast<long long>(count) * (p + 1) / kParts].error;
            m_splittersKnown[v] = 1;
        }
        return sortedRecords;
    }
    RankedEntry* const ranked = m_rankedEntries.data();
    if (parts > 0) {
        // A grouped run's entries back in place order: the ids of a bucket with records are
        // the places of the run's region.
        int base = 0;
        for (int item = 0; item < runs; ++item) {
            const ErrorSortEntry* const run = entries + item * kCandidatesPerItem;
            const int n = checked[item].kept;
            for (int j = 0; j < n; ++j) {
                const int rank = base + run[j].id - item * kCandidatesPerItem;
                ranked[rank] = RankedEntry{run[j].error, rank, run[j].id};
            }
            base += n;
        }
    } else {
        int rank = 0;
        forEach([ranked, &rank](const ErrorSortEntry& e) {
            ranked[rank] = RankedEntry{e.error, rank, e.id};
            ++rank;
        });
    }
    std::sort(ranked, ranked + count, [](const RankedEntry& a, const RankedEntry& b) {
        if (a.error < b.error) return true;
        if (b.error < a.error) return false;
        return a.rank < b.rank;
    });
    ErrorSortEntry* const sorted = m_sortEntries.data();
    for (int k = 0; k < count; ++k) sorted[k] = ErrorSortEntry{ranked[k].error, ranked[k].id};
    return false;
}

void MarkerCandidateSelector::groupRunByParts(int v, int item, int parts)
{
    // With fewer parts than splitters, part p ends at the splitter of its even share. The
    // splitters are plain errors, so for a plain error the comparison of the floats is that
    // of the bits (any other error is not sorted here); the ones past the last part's are
    // not numbers, never at or below an error.
    const float* const all = splittersOf(v);
    alignas(16) float splitters[kParts];
    for (int p = 0; p < kParts; ++p)
        splitters[p] = p + 1 < parts ? all[(p + 1) * kParts / parts - 1]
                                     : std::numeric_limits<float>::quiet_NaN();
    ErrorSortEntry* const run = m_sortEntries.data() + item * kCandidatesPerItem;
    int* const begins = m_partBegins.data() + item * kPartBeginsPerItem;
    const int n = m_checkedRuns[item].kept;
    // Runs with other errors keep place order (no pooled sort takes them).
    if (!m_checkedRuns[item].plain) return;
    ErrorSortEntry copy[kCandidatesPerItem];
    std::copy(run, run + n, copy);
    unsigned char partOf[kCandidatesPerItem];
    alignas(16) int above[kParts] = {};
    // Four splitters to a vector, as many vectors as the parts need.
    const int vectors = (parts + 2) / 4;
    if (vectors == 1)
        partsOfEntries<1>(copy, n, splitters, partOf, above);
    else if (vectors == 2)
        partsOfEntries<2>(copy, n, splitters, partOf, above);
    else
        partsOfEntries<kParts / 4>(copy, n, splitters, partOf, above);
    begins[0] = 0;
    for (int p = 1; p < parts; ++p) begins[p] = n - above[p - 1];
    begins[parts] = n;
    int next[kParts];
    std::copy(begins, begins + parts, next);
    for (int j = 0; j < n; ++j) run[next[partOf[j]]++] = copy[j];
}

void MarkerCandidateSelector::sortPartsOnPool(int v, int runs, int parts, WorkerPool* pool)
{
    // Each part's place: the counts of the parts before it.
    int partStart[kParts + 1];
    for (int p = 0; p <= parts; ++p) partStart[p] = 0;
    for (int item = 0; item < runs; ++item) {
        const int* const begins = m_partBegins.data() + item * kPartBeginsPerItem;
        for (int p = 0; p < parts; ++p) partStart[p + 1] += begins[p + 1] - begins[p];
    }
    for (int p = 0; p < parts; ++p) partStart[p + 1] += partStart[p];
    const ErrorSortEntry* const grouped = m_sortEntries.data();
    ErrorSortEntry* const gathered = m_sortSpare.data();
    ErrorSortEntry* const room = m_partRoom.data();
    const int* const partBegins = m_partBegins.data();
    runWorkItems(pool, parts, [&](int, int p) {
        const int at = partStart[p];
        const int n = partStart[p + 1] - at;
        if (n == 0) return;
        ErrorSortEntry* const to = gathered + at;
        int k = 0;
        for (int item = 0; item < runs; ++item) {
            const int* const begins = partBegins + item * kPartBeginsPerItem;
            const ErrorSortEntry* const from = grouped + item * kCandidatesPerItem;
            for (int j = begins[p]; j < begins[p + 1]; ++j) to[k++] = from[j];
        }
        const auto forEach = [to, n](auto&& visit) {
            for (int j = 0; j < n; ++j) visit(to[j]);
        };
        const ErrorSortEntry* const sorted = radixSortEntries(forEach, n, room + at, to);
        if (sorted != to) std::copy(sorted, sorted + n, to);
        writeSortedRecords(v, to, n,
                           m_sortedRecords.data() + static_cast<std::size_t>(at) * (v + 1));
    });
    m_sortEntries.swap(m_sortSpare);
}

void MarkerCandidateSelector::writeSortedRecords(int v, const ErrorSortEntry* sorted, int n,
                                                 int* to) const
{
    const std::size_t stride = static_cast<std::size_t>(v) + 1;
    const int* const records = m_records.data();
    // The sorted errors are plain, so those past the tolerance come last: the walks read
    // their records where they are. The records lie in place order, so those some entries
    // on are asked for ahead.
    int end = n;
    while (end > 0 && !(sorted[end - 1].error <= m_limit)) --end;
    const auto recordOf = [records, sorted, stride](int j) {
        return records + static_cast<std::size_t>(sorted[j].id) * stride;
    };
    constexpr int kFetchAhead = 8;
    for (int j = 0; j < std::min(end, kFetchAhead); ++j) __builtin_prefetch(recordOf(j));
    for (int j = 0; j < end; ++j) {
        if (j + kFetchAhead < end) __builtin_prefetch(recordOf(j + kFetchAhead));
        copyRays(recordOf(j), v + 1, to + static_cast<std::size_t>(j) * stride);
    }
}

int MarkerCandidateSelector::firstPendingSplitFrom(int begin) const
{
    if (begin == 0) return 0;
    const PendingSplit* const splits = m_pendingSplits.data();
    return static_cast<int>(std::lower_bound(splits, splits + m_pendingSplitCount, begin,
                                             [](const PendingSplit& a, int place) {
                                                 return a.place < place;
                                             }) -
                            splits);
}

void MarkerCandidateSelector::checkPlaces(int v, int begin, int end, int item)
{
    if (v <= kRecordedRays) {
        checkRecordedPlaces(v, begin, end, item);
        return;
    }
    const int* const bucket = bucketIds(v);
    // The places of split candidates still to be written, in place order.
    const PendingSplit* const splits = m_pendingSplits.data();
    const int splitCount = m_pendingSplitCount;
    int split = firstPendingSplitFrom(begin);
    ErrorSortEntry* const kept = m_sortEntries.data() + begin;
    LostCandidate* const lost = m_lost.data() + begin;
    // The kept candidates' ids go to their sort entries first, in place order: their points
    // are found once all are known.
    int keptCount = 0;
    int lostCount = 0;
    // The bucket's ids lie far apart in the pool, and their entries and slots were mostly
    // last written on other threads: those of the candidates some places on are asked for
    // ahead.
    constexpr int kFetchAhead = 16;
    const auto fetch = [this, bucket, v](int k) {
        const int c = bucket[k];
        prefetchForWrite(&m_pool[c].position);
        prefetchForWrite(&m_pool[c].checkedAt);
        const int* const slot = raysOf(c);
        prefetchForWrite(slot);
        prefetchForWrite(slot + v - 1);
    };
    for (int k = begin; k < std::min(end, begin + kFetchAhead); ++k) fetch(k);
    for (int k = begin; k < end; ++k) {
        if (k + kFetchAhead < end) fetch(k + kFetchAhead);
        const int c = bucket[k];
        if (split < splitCount && splits[split].place == k)
            writeSplitCandidate(c, splits[split++], v);
        if (removeUsedRays(c)) {
            if (v > m_minRays) lost[lostCount++] = LostCandidate{c, m_pool[c].count};
        } else {
            kept[keptCount++].id = c;
        }
    }
    // A candidate located since its rays last changed (a peel's part, a refiled deferred
    // one) has its point already.
    for (int j = 0; j < keptCount; ++j)
        if (!m_pool[kept[j].id].located) locateCandidate(kept[j].id);
    bool plain = true;
    for (int j = 0; j < keptCount; ++j) {
        const int c = kept[j].id;
        const float error = m_pool[c].error;
        kept[j] = ErrorSortEntry{error, c};
        plain = plain && !std::signbit(error) && !std::isnan(error);
    }
    m_checkedRuns[item] = CheckedRun{keptCount, lostCount, plain};
}

void MarkerCandidateSelector::checkRecordedPlaces(int v, int begin, int end, int item)
{
    const int* const bucket = bucketIds(v);
    // The places of split candidates, in place order: their rays are still in the split list.
    const PendingSplit* const splits = m_pendingSplits.data();
    const int splitCount = m_pendingSplitCount;
    int split = firstPendingSplitFrom(begin);
    // A candidate that loses rays in the last bucket need not be listed: it would only be
    // deleted, no id is handed out after it, and the next call frees every id.
    const bool listLost = v > m_minRays;
    const int accepted = acceptedCount();
    // The places before filed hold cliques as the fill filed them: candidate c is clique c.
    const int filed = m_cliquesFiled[v];
    const CliqueList& cliques = *m_cliques;
    const std::size_t stride = static_cast<std::size_t>(v) + 1;
    int* const records = m_records.data() + static_cast<std::size_t>(begin) * stride;
    ErrorSortEntry* const kept = m_sortEntries.data() + begin;
    LostCandidate* const lost = m_lost.data() + begin;
    // Each candidate's rays go to the next record, where the taken ones are dropped: if none
    // is, the record is the kept candidate's; if some are, the rays kept go to its slot (in
    // a bucket that lists them).
    int keptCount = 0;
    int lostCount = 0;
    // The entries and slots of the candidates some places on, other than split parts and
    // pending refiles, lie far apart in the pool: they are asked for ahead, to be read.
    constexpr int kFetchAhead = 16;
    int fetchSplit = split;
    const auto fetch = [this, bucket, splits, splitCount, &fetchSplit, v, filed](int k) {
        const int c = bucket[k];
        if (c < 0 || k < filed) return;
        while (fetchSplit < splitCount && splits[fetchSplit].place < k) ++fetchSplit;
        if (fetchSplit < splitCount && splits[fetchSplit].place == k) return;
        __builtin_prefetch(&m_pool[c].checkedAt);
        const int* const slot = raysOf(c);
        __builtin_prefetch(slot);
        __builtin_prefetch(slot + v - 1);
    };
    for (int k = begin; k < std::min(end, begin + kFetchAhead); ++k) fetch(k);
    for (int k = begin; k < end; ++k) {
        if (k + kFetchAhead < end) fetch(k + kFetchAhead);
        int* const own = records + static_cast<std::size_t>(keptCount) * stride;
        int* const rays = own + 1;
        int c = bucket[k];
        int mark;
        if (k < filed) {
            mark = 0;
            copyRays(cliques[c].rays.begin(), v, rays);
        } else if (c < 0) {
            const PendingRefile& refile = m_refiles[-1 - c];
            c = refile.id;
            mark = refile.checkedAt;
            copyRays(refile.rays, v, rays);
        } else if (split < splitCount && splits[split].place == k) {
            const PendingSplit& part = splits[split++];
            mark = m_splitsCheckedAt;
            const int* const from = m_splitRays.data() + part.rays;
            for (int j = 0; j < v; ++j) rays[j] = from[j + (j >= part.omitted ? 1 : 0)];
        } else {
            mark = m_pool[c].checkedAt;
            copyRays(raysOf(c), v, rays);
        }
        // No marker accepted since its mark: no ray of it is taken.
        const int left = mark == accepted ? v : dropTakenRays(rays, v);
        if (left == v) {
            own[0] = c;
            ++keptCount;
        } else if (listLost) {
            Candidate& e = m_pool[c];
            e.count = left;
            e.checkedAt = accepted;
            e.located = false;
            copyRays(rays, left, raysOf(c));
            lost[lostCount++] = LostCandidate{c, left};
        }
    }
    locateRecordsInLanes(records, keptCount, v, kept);
    bool plain = true;
    for (int j = 0; j < keptCount; ++j) {
        const float error = kept[j].error;
        kept[j].id = begin + j;
        plain = plain && !std::signbit(error) && !std::isnan(error);
    }
    m_checkedRuns[item] = CheckedRun{keptCount, lostCount, plain};
}

template <class WriteRays>
void MarkerCandidateSelector::fileShrunkCandidate(int c, int left, int accepted, bool mayRefile,
                                                  WriteRays&& writeRays)
{
    if (left < m_minRays) {
        deleteCandidate(c);
    } else if (mayRefile && m_refileCount < static_cast<int>(m_refiles.size())) {
        PendingRefile& refile = m_refiles[m_refileCount];
        refile.id = c;
        refile.count = left;
        refile.checkedAt = accepted;
        writeRays(refile.rays);
        addToBucket(left, -1 - m_refileCount);
        ++m_refileCount;
    } else {
        writeRays(raysOf(c));
        m_pool[c].count = left;
        m_pool[c].checkedAt = accepted;
        m_pool[c].located = false;
        addToBucket(left, c);
    }
}

template <bool kRecords>
void MarkerCandidateSelector::walkBucket(int v, int kept, int checkedAt, bool sortedRecords)
{
    // Until a candidate loses rays or is peeled, only its rays are read: from its record, or
    // from its slot. Peeling and splitting add candidates to smaller buckets only, but may
    // grow the pool, which moves the entries, records and slots but keeps them: they are
    // looked up afresh. A candidate whose error differs from the next one's is no
    // duplicate; for equal errors only the rays are compared. Entries come in error order,
    // not in order of memory, so the rays of the candidates a few places on are fetched
    // ahead.
    const std::size_t stride = static_cast<std::size_t>(v) + 1;
    // The record of entry k: in sorted order if the sort wrote them so (every entry here is
    // within the tolerance then), else where the check left it.
    const auto recordAt = [this, stride, sortedRecords](const ErrorSortEntry* sorted, int k) {
        if (sortedRecords) return m_sortedRecords.data() + static_cast<std::size_t>(k) * stride;
        return m_records.data() + static_cast<std::size_t>(sorted[k].id) * stride;
    };
    const auto idOf = [&](const ErrorSortEntry* sorted, int k) {
        if constexpr (kRecords)
            return recordAt(sorted, k)[0];
        else
            return sorted[k].id;
    };
    const auto raysAt = [&](const ErrorSortEntry* sorted, int k) {
        if constexpr (kRecords)
            return recordAt(sorted, k) + 1;
        else
            return raysOf(sorted[k].id);
    };
    constexpr int kFetchAhead = 8;
    int fetched = 0;  // places whose rays are fetched
    const auto fetchAhead = [&](const ErrorSortEntry* sorted, int place) {
        const int end = std::min(kept, place + kFetchAhead + 1);
        for (; fetched < end; ++fetched) __builtin_prefetch(raysAt(sorted, fetched));
    };
    for (int k = 0; k < kept; ++k) {
        const ErrorSortEntry* const sorted = m_sortEntries.data();
        fetchAhead(sorted, k);
        const int c = idOf(sorted, k);
        const float error = sorted[k].error;
        const int* const own = raysAt(sorted, k);
        while (k + 1 < kept && sorted[k + 1].error == error &&
               sameRays(own, raysAt(sorted, k + 1), v)) {
            deleteCandidate(idOf(sorted, k + 1));
            ++k;
            fetchAhead(sorted, k);
        }
        // Its rays are as the check left them unless a marker was accepted since.
        const int accepted = acceptedCount();
        const int left = accepted == checkedAt ? v : untakenRays(own, v);
        if (left < v) {
            fileShrunkCandidate(c, left, accepted, kRecords,
                                [this, own, v](int* to) { keepUntakenRays(own, v, to); });
        } else if (error <= m_limit) {
            if constexpr (kRecords)
                acceptMarker(own, v, nullptr, error);
            else
                acceptMarker(own, v, &m_pool[c].position, error);
        } else if (v <= m_minRays) {
            deleteCandidate(c);
        } else if (v >= kPeeledRays) {
            // The deferred pass checks it again from this mark on.
            m_pool[c].checkedAt = accepted;
            peelCandidate(c);
        } else {
            splitCandidate(c, own, v);
        }
    }
}

void MarkerCandidateSelector::walkBucketOnPool(int v, int kept, int checkedAt,
                                               bool sortedRecords, WorkerPool* pool)
{
    // Only an entry within the tolerance that keeps its rays is accepted. The entries after
    // the last one within it (in any order the sort gave) have errors of their own, so none
    // of them duplicates one before it, and they see the rays taken as the walk to there
    // left them.
    const ErrorSortEntry* const sorted = m_sortEntries.data();
    int first = kept;
    while (first > 0 && !(sorted[first - 1].error <= m_limit)) --first;
    // Their outcomes on the pool take more steps than the walk: only worth it with threads
    // to share them.
    WorkerPool* const laterPool = poolForWork(pool, kept - first, kPooledCandidates);
    if (laterPool == nullptr || laterPool->threadCount() == 0) {
        walkBucket<true>(v, kept, checkedAt, false);
        return;
    }
    walkBucket<true>(v, first, checkedAt, sortedRecords);
    const int accepted = acceptedCount();
    const int later = kept - first;
    if (applyLaterEntriesOnPool(v, first, kept, checkedAt, laterPool)) return;
    // The outcomes of walkBucket<true>, in its order: a duplicate is deleted before the
    // entry it follows is dealt with. A split may grow the pool, which moves the findings.
    const std::size_t stride = static_cast<std::size_t>(v) + 2;
    const auto laterEntry = [this, stride](int k) {
        return m_laterEntries.data() + static_cast<std::size_t>(k) * stride;
    };
    // The findings were written on other threads: those some entries on are asked for ahead.
    constexpr int kFetchAhead = 32;
    for (int k = 0; k < std::min(later, kFetchAhead); k += 4) __builtin_prefetch(laterEntry(k));
    for (int k = 0; k < later; ++k) {
        if (k + kFetchAhead < later) __builtin_prefetch(laterEntry(k + kFetchAhead));
        const int* const own = laterEntry(k);
        const int c = own[0];
        const int left = own[1];
        while (k + 1 < later && laterEntry(k + 1)[1] < 0) {
            deleteCandidate(laterEntry(k + 1)[0]);
            ++k;
        }
        const int* const rays = own + 2;
        if (left < v) {
            fileShrunkCandidate(c, left, accepted, true,
                                [rays, left](int* to) { copyRays(rays, left, to); });
        } else {
            // Neither within the tolerance nor of minRays rays (the last bucket is walked
            // apart) nor of rays to be peeled.
            splitCandidate(c, rays, v);
        }
    }
}

void MarkerCandidateSelector::findLaterEntries(int v, int first, int begin, int end,
                                               int accepted, int checkedAt)
{
    const std::size_t recordStride = static_cast<std::size_t>(v) + 1;
    const std::size_t stride = static_cast<std::size_t>(v) + 2;
    const int* const records = m_records.data();
    const ErrorSortEntry* const sorted = m_sortEntries.data();
    const auto recordOf = [records, recordStride](const ErrorSortEntry& e) {
        return records + static_cast<std::size_t>(e.id) * recordStride;
    };
    int* const found = m_laterEntries.data();
    constexpr int kFetchAhead = 8;
    for (int k = begin; k < std::min(end, begin + kFetchAhead); ++k)
        __builtin_prefetch(recordOf(sorted[k]));
    for (int k = begin; k < end; ++k) {
        if (k + kFetchAhead < end) __builtin_prefetch(recordOf(sorted[k + kFetchAhead]));
        const int* const record = recordOf(sorted[k]);
        const int* const rays = record + 1;
        int* const to = found + static_cast<std::size_t>(k - first) * stride;
        to[0] = record[0];
        if (k > first && sorted[k - 1].error == sorted[k].error &&
            sameRays(recordOf(sorted[k - 1]) + 1, rays, v)) {
            to[1] = -1;
            continue;
        }
        const int left = accepted == checkedAt ? v : untakenRays(rays, v);
        to[1] = left;
        if (left < v)
            keepUntakenRays(rays, v, to + 2);
        else
            copyRays(rays, v, to + 2);
    }
}

void MarkerCandidateSelector::walkLaterRun(int v, int first, int kept, int item,
                                           int checkedAt, bool write)
{
    const std::size_t stride = static_cast<std::size_t>(v) + 2;
    const int* const found = m_laterEntries.data();
    const auto foundOf = [found, stride, first](int k) {
        return found + static_cast<std::size_t>(k - first) * stride;
    };
    const int begin = first + item * kCandidatesPerItem;
    const int end = std::min(kept, begin + kCandidatesPerItem);
    const int accepted = acceptedCount();
    if (!write) findLaterEntries(v, first, begin, end, accepted, checkedAt);
    LaterRun& run = m_laterRuns[item];
    // Duplicates at the start belong to a group of an earlier run.
    int k = begin;
    while (k < end && k > first && foundOf(k)[1] < 0) ++k;
    // A group may reach past the run's end: as the runs are counted, the ids of duplicates
    // there are found from the records (their findings may not be written yet).
    const std::size_t recordStride = static_cast<std::size_t>(v) + 1;
    const auto recordOf = [this, recordStride](int j) {
        return m_records.data() +
               static_cast<std::size_t>(m_sortEntries[j].id) * recordStride;
    };
    const auto duplicateId = [&](int j) {
        if (write || j < end) return foundOf(j)[1] < 0 ? foundOf(j)[0] : -1;
        if (m_sortEntries[j - 1].error != m_sortEntries[j].error ||
            !sameRays(recordOf(j - 1) + 1, recordOf(j) + 1, v))
            return -1;
        return recordOf(j)[0];
    };
    int* const stack = (write ? m_laterStack.data() : m_laterFree.data()) + (k - first);
    int depth = 0;
    int taken = 0;
    int refiles = 0;
    int splits = 0;
    int added[kRecordedRays] = {};
    // The ids taken from before the run, in order.
    const FreePiece* piece = write ? m_freePieces.data() + run.piecesBegin : nullptr;
    int pieceUsed = 0;
    const auto takeEarlier = [&]() {
        while (pieceUsed == piece->count) {
            ++piece;
            pieceUsed = 0;
        }
        const int at = pieceUsed++;
        if (piece->run == -2) return piece->top + at;
        if (piece->run == -1) return m_takenFree[piece->top - at];
        return m_laterFree[m_laterRuns[piece->run].groupBegin - first + piece->top - at];
    };
    for (; k < end; ++k) {
        const int* const own = foundOf(k);
        const int c = own[0];
        const int left = own[1];
        for (int id; k + 1 < kept && (id = duplicateId(k + 1)) >= 0; ++k) stack[depth++] = id;
        const int* const rays = own + 2;
        if (left < m_minRays) {
            stack[depth++] = c;
        } else if (left < v) {
            if (write) {
                const int index = run.refileBase + refiles;
                PendingRefile& refile = m_refiles[index];
                refile.id = c;
                refile.count = left;
                refile.checkedAt = accepted;
                copyRays(rays, left, refile.rays);
                bucketIds(left)[run.placeBase[left] + added[left]] = -1 - index;
            }
            ++refiles;
            ++added[left];
        } else {
            if (write) {
                const int split = (run.splitBase + splits) * v;
                const int from = m_splitRayCount + split;
                copyRays(rays, v, m_splitRays.data() + from);
                PendingSplit* const pending = m_pendingSplits.data() + m_pendingSplitCount + split;
                int* const bucket = bucketIds(v - 1);
                for (int j = 0; j < v; ++j) {
                    const int place = run.placeBase[v - 1] + added[v - 1] + j;
                    pending[j] = PendingSplit{place, from, j};
                    bucket[place] = depth > 0 ? stack[--depth] : takeEarlier();
                }
            } else {
                const int fromRun = std::min(depth, v);
                depth -= fromRun;
                taken += v - fromRun;
            }
            ++splits;
            added[v - 1] += v;
            stack[depth++] = c;
        }
    }
    if (write) {
        // The ids it leaves that are still free at the end, in their place in the list.
        std::copy(stack, stack + run.kept, m_free.data() + run.keptAt);
        return;
    }
    run.groupBegin = static_cast<int>(stack - m_laterFree.data()) + first;
    run.taken = taken;
    run.left = depth;
    run.refiles = refiles;
    run.splits = splits;
    std::copy(added, added + kRecordedRays, run.added);
}

bool MarkerCandidateSelector::applyLaterEntriesOnPool(int v, int first, int kept,
                                                      int checkedAt, WorkerPool* pool)
{
    const int runs = (kept - first + kCandidatesPerItem - 1) / kCandidatesPerItem;
    runWorkItems(pool, runs,
                 [&](int, int item) { walkLaterRun(v, first, kept, item, checkedAt, false); });
    int refiles = 0;
    for (int item = 0; item < runs; ++item) refiles += m_laterRuns[item].refiles;
    if (m_refileCount + refiles > static_cast<int>(m_refiles.size())) return false;
    // The runs joined in order: their bases, and the free list as pieces of the first list
    // and of the ids each run left.
    const int freeIds = static_cast<int>(m_free.size());
    int segments = 0;
    if (freeIds > 0) m_freeSegments[segments++] = FreePiece{-1, freeIds - 1, freeIds};
    int pieces = 0;
    int fresh = m_idsUsed;
    int refileBase = m_refileCount;
    int splitBase = 0;
    int placeBase[kRecordedRays];
    for (int b = 0; b < v; ++b) placeBase[b] = bucketCount(b);
    for (int item = 0; item < runs; ++item) {
        LaterRun& run = m_laterRuns[item];
        run.refileBase = refileBase;
        run.splitBase = splitBase;
        refileBase += run.refiles;
        splitBase += run.splits;
        for (int b = 0; b < v; ++b) {
            run.placeBase[b] = placeBase[b];
            placeBase[b] += run.added[b];
        }
        run.piecesBegin = pieces;
        int taken = run.taken;
        while (taken > 0 && segments > 0) {
            FreePiece& top = m_freeSegments[segments - 1];
            const int count = std::min(taken, top.count);
            m_freePieces[pieces++] = FreePiece{top.run, top.top, count};
            top.top -= count;
            top.count -= count;
            taken -= count;
            if (top.count == 0) --segments;
        }
        if (taken > 0) {
            m_freePieces[pieces++] = FreePiece{-2, fresh, taken};
            fresh += taken;
        }
        run.kept = 0;
        if (run.left > 0) m_freeSegments[segments++] = FreePiece{item, run.left - 1, run.left};
    }
    // The ids of the first list that are taken, kept apart: the list is written over.
    int stillFree = 0;
    if (segments > 0 && m_freeSegments[0].run == -1) stillFree = m_freeSegments[0].count;
    std::copy(m_free.begin() + stillFree, m_free.end(), m_takenFree.begin() + stillFree);
    for (int s = 0; s < segments; ++s) {
        const FreePiece& segment = m_freeSegments[s];
        if (segment.run < 0) continue;
        m_laterRuns[segment.run].kept = segment.count;
        m_laterRuns[segment.run].keptAt = stillFree;
        stillFree += segment.count;
    }
    // The ids handed out as the splits would hand them out, the pool grown as they grow it.
    if (splitBase > 0 && m_pendingSplitCount == 0) m_splitsCheckedAt = acceptedCount();
    m_idsUsed = fresh;
    while (static_cast<std::size_t>(m_idsUsed) > m_pool.size()) growPool();
    m_free.resize(static_cast<std::size_t>(stillFree));
    runWorkItems(pool, runs,
                 [&](int, int item) { walkLaterRun(v, first, kept, item, checkedAt, true); });
    m_refileCount = refileBase;
    m_pendingSplitCount += splitBase * v;
    m_splitRayCount += splitBase * v;
    for (int b = 0; b < v; ++b) bucketCount(b) = placeBase[b];
    return true;
}

void MarkerCandidateSelector::walkLastBucket(int v, int kept, bool sortedRecords)
{
    // Here a candidate that loses rays or does not agree is deleted, and nothing is handed
    // out after it, so only the accepted ones matter: the ones that agree and whose rays are
    // all untaken when their turn comes. A duplicate of an earlier one needs no test of its
    // own: that one was accepted (so its rays are taken now) or had the same rays taken or
    // the same error.
    const ErrorSortEntry* const sorted = m_sortEntries.data();
    const std::size_t stride = static_cast<std::size_t>(v) + 1;
    if (sortedRecords) {
        // The records of the entries within the tolerance, in their order.
        const int* const inOrder = m_sortedRecords.data();
        for (int k = 0; k < kept; ++k) {
            if (!(sorted[k].error <= m_limit)) continue;
            const int* const own = inOrder + static_cast<std::size_t>(k) * stride + 1;
            if (untakenRays(own, v) == v) acceptMarker(own, v, nullptr, sorted[k].error);
        }
        return;
    }
    const int* const records = m_records.data();
    const auto recordOf = [records, stride](const ErrorSortEntry& e) {
        return records + static_cast<std::size_t>(e.id) * stride;
    };
    constexpr int kFetchAhead = 8;
    for (int k = 0; k < std::min(kept, kFetchAhead); ++k) __builtin_prefetch(recordOf(sorted[k]));
    for (int k = 0; k < kept; ++k) {
        if (k + kFetchAhead < kept) __builtin_prefetch(recordOf(sorted[k + kFetchAhead]));
        if (!(sorted[k].error <= m_limit)) continue;
        const int* const own = recordOf(sorted[k]);
        if (untakenRays(own + 1, v) == v)
            acceptMarker(own + 1, v, nullptr, sorted[k].error);
    }
}

void MarkerCandidateSelector::fillBuckets(const CliqueList& cliques, int largest)
{
    const int cliqueCount = cliques.count();
    // The counts are kept apart from the ids while they are written (every bucket is empty
    // here), so that a count is not read back after each id written.
    constexpr int kKeptCounts = 64;
    if (largest >= kKeptCounts) {
        for (int i = 0; i < cliqueCount; ++i) addToBucket(cliques[i].rays.size(), i);
        return;
    }
    int* const store = m_bucketStore.data();
    const std::size_t stride = m_pool.size();
    int counts[kKeptCounts] = {};
    for (int i = 0; i < cliqueCount; ++i) {
        const int n = cliques[i].rays.size();
        store[static_cast<std::size_t>(n) * stride + static_cast<std::size_t>(counts[n]++)] = i;
    }
    std::copy(counts, counts + largest + 1, m_bucketCounts.begin());
}

int MarkerCandidateSelector::refileLostCandidates(int runs, bool& plain)
{
    int kept = 0;
    plain = true;
    for (int item = 0; item < runs; ++item) {
        const CheckedRun run = m_checkedRuns[item];
        kept += run.kept;
        plain = plain && run.plain;
        const LostCandidate* const lost = m_lost.data() + item * kCandidatesPerItem;
        for (int j = 0; j < run.lost; ++j) refileCandidate(lost[j].id, lost[j].rays);
    }
    return kept;
}

void MarkerCandidateSelector::deferredPass(int size)
{
    int kept = 0;
    for (int k = 0; k < static_cast<int>(m_deferred.size()); ++k) {
        const int d = m_deferred[k];
        if (removeUsedRays(d)) {
            const int n = m_pool[d].count;
            if (n < m_minRays) {
                deleteCandidate(d);
                continue;
            }
            locateCandidate(d);
            if (n < size) {
                refileCandidate(d, n);
                continue;
            }
            if (m_pool[d].error <= m_limit) {
                acceptMarker(raysOf(d), n, &m_pool[d].position, m_pool[d].error);
                continue;
            }
        }
        m_deferred[kept++] = d;
    }
    m_deferred.resize(kept);
}

int MarkerCandidateSelector::select(const GenMarkersRays& rays, const CliqueList& cliques,
                                    int minRays, float tolerance, WorkerPool* pool)
{
    m_rays = &rays;
    m_minRays = minRays;
    m_limit = tolerance * tolerance;
    m_accepted.clear();
    m_acceptedRayCount = 0;
    m_deferred.clear();
    m_pendingSplitCount = 0;
    m_refileCount = 0;
    m_splitRayCount = 0;
    // Every candidate of the last call is free again: ids are handed out afresh from 0, as
    // a free list of them all, smallest on top, would hand them out.
    m_free.clear();
    m_idsUsed = 0;

    const int cliqueCount = cliques.count();
    int largest = 0;
    int smallest = std::numeric_limits<int>::max();
    for (int i = 0; i < cliqueCount; ++i) {
        const int size = cliques[i].rays.size();
        largest = std::max(largest, size);
        smallest = std::min(smallest, size);
    }
    // No candidate has more rays than the largest clique. Every slot is free here, so the
    // slots are laid out afresh, as long as that clique.
    growSlots(largest);
    m_slotSize = largest;
    std::fill(m_bucketCounts.begin(), m_bucketCounts.end(), 0);
    const std::size_t rayCount = static_cast<std::size_t>(rays.count());
    growRayFlags(rayCount);
    std::fill(m_taken.begin(), m_taken.begin() + static_cast<std::ptrdiff_t>(rayCount), 0);

    // No ray is taken yet: every clique's rays count as checked at mark 0.
    m_cliques = &cliques;
    std::fill(std::begin(m_cliquesFiled), std::end(m_cliquesFiled), 0);
    if (smallest < minRays) {
        for (int i = 0; i < cliqueCount; ++i) {
            const CliqueRays clique = cliques[i].rays;
            if (clique.size() < minRays) continue;
            const int c = newCandidate();
            copyRays(clique.begin(), clique.size(), raysOf(c));
            m_pool[c].count = clique.size();
            m_pool[c].checkedAt = 0;
            addToBucket(clique.size(), c);
        }
    } else {
        // Every clique becomes a candidate whose id is its place in the list, as
        // newCandidate would hand the ids out, and the pool grows as it would. A clique of
        // a bucket with records is left where it is: its check reads its rays from the list
        // (see m_cliquesFiled). The larger ones are written as candidates, on the pool when
        // there are many.
        while (m_pool.size() < static_cast<std::size_t>(cliqueCount)) growPool();
        m_idsUsed = cliqueCount;
        fillBuckets(cliques, largest);
        int filed = 0;
        for (int v = 0; v <= std::min(largest, kRecordedRays); ++v)
            filed += m_cliquesFiled[v] = bucketCount(v);
        const auto writeCandidate = [this, &cliques](int i) {
            const CliqueRays clique = cliques[i].rays;
            m_pool[i] = Candidate{};
            m_pool[i].count = clique.size();
            m_pool[i].checkedAt = 0;
            copyRays(clique.begin(), clique.size(), raysOf(i));
        };
        WorkerPool* const fillPool = poolForWork(pool, cliqueCount - filed, kPooledCandidates);
        if (fillPool == nullptr) {
            for (int v = kRecordedRays + 1; v <= largest; ++v) {
                const int* const ids = bucketIds(v);
                for (int j = 0; j < bucketCount(v); ++j) writeCandidate(ids[j]);
            }
        } else {
            runWorkItems(fillPool, (cliqueCount + kCandidatesPerItem - 1) / kCandidatesPerItem,
                         [&](int, int item) {
                             const int begin = item * kCandidatesPerItem;
                             const int end = std::min(cliqueCount, begin + kCandidatesPerItem);
                             for (int i = begin; i < end; ++i)
                                 if (cliques[i].rays.size() > kRecordedRays) writeCandidate(i);
                         });
        }
    }
    if (largest < minRays) return 0;

    // Markers accepted when the deferred candidates were all last checked: a deferred pass
    // without an accepted marker since then changes nothing.
    int deferredSettledAt = -1;
    for (int v = largest; v >= minRays; --v) {
        // An empty bucket has nothing to check, sort or walk (no split is pending for it
        // either); unless the deferred candidates need a fresh look, it is passed over.
        if (bucketCount(v) == 0 &&
            (m_deferred.empty() || deferredSettledAt == acceptedCount())) {
            // Passing over a bucket changes nothing, so every empty one down to the next that
            // holds candidates is passed over too.
            const int* const counts = m_bucketCounts.data();
            while (v > minRays && counts[v - 1] == 0) --v;
            continue;
        }
        // Checking and refiling add no candidate, so the pool keeps its size until the sort.
        // A candidate's taken rays and its point depend on it alone: the check of a run of
        // bucket places lists the run's candidates that kept their rays as sort entries and
        // the others with the rays they kept, each in place order; the runs are then joined
        // in order, refiling the ones that lost rays, without reading a candidate again.
        const int count = bucketCount(v);
        const int runs = (count + kCandidatesPerItem - 1) / kCandidatesPerItem;
        const auto checkRun = [this, count, v](int item) {
            const int begin = item * kCandidatesPerItem;
            checkPlaces(v, begin, std::min(count, begin + kCandidatesPerItem), item);
        };
        const int checkedAt = acceptedCount();  // every kept candidate's mark after the check
        WorkerPool* const checkPool = poolForWork(pool, count, kPooledCandidates);
        // With threads to share a sort of many entries, each run groups its kept entries by
        // part as it is checked.
        const int groupParts = v <= kRecordedRays && checkPool != nullptr &&
                                       checkPool->threadCount() > 0 &&
                                       count >= kPooledSortEntries && m_splittersKnown[v] != 0
                                   ? std::min(kParts, checkPool->threadCount() + 1)
                                   : 0;
        if (checkPool == nullptr) {
            for (int item = 0; item < runs; ++item) checkRun(item);
        } else {
            runWorkItems(checkPool, runs, [&](int, int item) {
                checkRun(item);
                if (groupParts > 0) groupRunByParts(v, item, groupParts);
            });
        }
        m_pendingSplitCount = 0;
        m_splitRayCount = 0;
        bool plain = true;  // every kept error a number with its sign bit clear
        const int kept = refileLostCandidates(runs, plain);
        bucketCount(v) = 0;
        const bool sortedRecords = sortByError(v, runs, kept, plain, groupParts, checkPool);

        if (v == minRays && v <= kRecordedRays)
            walkLastBucket(v, kept, sortedRecords);
        else if (v <= kRecordedRays)
            walkBucketOnPool(v, kept, checkedAt, sortedRecords, pool);
        else
            walkBucket<false>(v, kept, checkedAt, false);
        const int acceptedBefore = acceptedCount();
        deferredPass(v);
        // A pass that accepts none leaves every deferred candidate checked at this mark.
        deferredSettledAt = acceptedCount() == acceptedBefore ? acceptedBefore : -1;
    }
    return acceptedCount();
}

} // namespace vt_genmarkers

void cliquesToMarkerCandidates(VtDArray<vt_genmarkers::Marker>& markers,
                               const GenMarkersRays& rays,
                               const vt_genmarkers::CliqueList& cliques, int minRays,
                               float tolerance)
{
    vt_genmarkers::MarkerCandidateSelector selector;
    const int n = selector.select(rays, cliques, minRays, tolerance);
    markers.resize(n);
    for (int k = 0; k < n; ++k) markers[k] = selector.accepted(k);
}

void rayIndexPoint(const GenMarkersRays& rays, const int* indices, int count, PointRef point)
{
    vt_genmarkers::RaySumLanes sums{_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (int k = 0; k < count; ++k) sums.add(rays[indices[k]]);
    sums.solve(point);
}

void rayPairPoints(const GenMarkersRays& rays, int a, const int* others, int count, float* x,
                   float* y, float* z)
{
    if (count <= 0) return;
    // The first ray's terms, added to zero as the sums begin (so -0 becomes +0).
    RayNormalEquations first;
    first.add(rays[a].origin, rays[a].direction);
    const vt_genmarkers::RayNormalSumLanes firstSums{
        _mm_set1_ps(first.xx), _mm_set1_ps(first.yy), _mm_set1_ps(first.zz),
        _mm_set1_ps(first.xy), _mm_set1_ps(first.xz), _mm_set1_ps(first.yz),
        _mm_set1_ps(first.vx), _mm_set1_ps(first.vy), _mm_set1_ps(first.vz)};
    for (int i = 0; i < count; i += 4) {
        // Lanes past the end repeat the last pair; their points are not stored.
        const float* r[4];
        for (int l = 0; l < 4; ++l)
            r[l] = &rays[others[std::min(i + l, count - 1)]].origin.x;
        // The second ray's terms (rayTerms), added to the first's.
        vt_genmarkers::RayNormalSumLanes sums = firstSums;
        sums.add(vt_genmarkers::rayLanesOf(r));
        __m128 px, py, pz;
        sums.solve(px, py, pz);
        if (i + 4 <= count) {
            _mm_storeu_ps(x + i, px);
            _mm_storeu_ps(y + i, py);
            _mm_storeu_ps(z + i, pz);
        } else {
            alignas(16) float lx[4], ly[4], lz[4];
            _mm_store_ps(lx, px);
            _mm_store_ps(ly, py);
            _mm_store_ps(lz, pz);
            for (int l = 0; i + l < count; ++l) {
                x[i + l] = lx[l];
                y[i + l] = ly[l];
                z[i + l] = lz[l];
            }
        }
    }
}

void computeMarkerPosition(vt_genmarkers::Marker& candidate, const GenMarkersRays& rays)
{
    const int n = static_cast<int>(candidate.rays.size());
    rayIndexPoint(rays, candidate.rays.data(), n, candidate.position);
    candidate.error = rayIndexError(rays, candidate.rays.data(), n, candidate.position);
}

float rayIndexError(const GenMarkersRays& rays, const int* indices, int count,
                    ConstPointRef point)
{
    // A distance that is not a number makes the error not a number, so it never passes.
    const __m128 at = vt_genmarkers::pointLanes(point);
    float largest = 0.0f;
    for (int k = 0; k < count; ++k) {
        const float d = vt_genmarkers::rayLaneDistanceSquared(at, rays[indices[k]]);
        if (!vt_genmarkers::foldDistance(largest, d)) break;
    }
    return largest;
}

void radixSortByErrorBits(std::vector<vt_genmarkers::ErrorSortEntry>& entries,
                          std::vector<vt_genmarkers::ErrorSortEntry>& spare)
{
    if (spare.capacity() < entries.size()) spare.reserve(entries.capacity());
    spare.resize(entries.size());
    radixSortByErrorBits(entries, spare, static_cast<int>(entries.size()));
}

void radixSortByErrorBits(std::vector<vt_genmarkers::ErrorSortEntry>& entries,
                          std::vector<vt_genmarkers::ErrorSortEntry>& spare, int count)
{
    using vt_genmarkers::ErrorSortEntry;
    ErrorSortEntry* const first = entries.data();
    const auto forEach = [first, count](auto&& visit) {
        for (int k = 0; k < count; ++k) visit(first[k]);
    };
    if (vt_genmarkers::radixSortEntries(forEach, count, spare.data(), first) != first)
        entries.swap(spare);
}
