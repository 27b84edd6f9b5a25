#include "tracking/cost_matrices.h"

#include "math/ray_distance.h"
#include "toolkit/check.h"
#include "tracking/write_prefetch.h"

#include <emmintrin.h>
#include <tmmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Most cameras whose build order a pooled build works out (on the stack); beyond, item order.
constexpr int kMaxOrderedCameras = 1024;
constexpr float kProjectedPenalty = 1.5f;  // a projected prediction is less sure
constexpr float kSingleCostFactor = 0.8f;  // 0.8 dist^1.5 for a single prediction
constexpr float kTwoPi = 6.28318530717958647692f;
// Radius of a sphere that holds every ray (large but finite, so that boxes stay finite).
constexpr float kUnboundedRadius = 1e30f;

// Radius of the 3-D sphere of a marker: the ray distance s at which w + v (s^2/(s+d))^2
// reaches the reasonable cost c, with the marker's log term w and distance factor v and the
// error tolerance d. A marker whose term is at c already gets 0 (no ray passes), one without
// spread (v 0) an unbounded sphere.
float sphereRadius(float reasonableCost, float errorTolerance, float logTerm, float distanceFactor)
{
    if (!(distanceFactor > 0.0f)) return kUnboundedRadius;
    const float t = (reasonableCost - logTerm) / distanceFactor;
    if (!(t > 0.0f)) return 0.0f;
    const float rt = std::sqrt(t);
    return 0.5f * (rt + std::sqrt(t + 4.0f * errorTolerance * rt));
}

// Every entry of v[0 .. n - 1] becomes the sum of those up to it: four at a time, with a shift
// and add per doubling, and only the carry from block to block in a chain.
void prefixSums(int* v, int n)
{
    __m128i carry = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi32(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), x);
        carry = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
    }
    int sum = _mm_cvtsi128_si32(carry);
    for (; i < n; ++i) {
        sum += v[i];
        v[i] = sum;
    }
}

// Sorts the globs into cells of cellPixels of the box, at most maxCells per axis (the
// cells grow to fit). The cells of one cell row are consecutive, so a window's part of a
// row is one run. cellOf is scratch of one entry per glob.
void buildGrid(GlobGrid& q, int* cellOf, const GlobList_t& globs, const GlobBox& box,
               float cellPixels, int maxCells)
{
    q.minX = box.minX;
    q.maxX = box.maxX;
    q.minY = box.minY;
    q.maxY = box.maxY;
    const float width = box.maxX - box.minX;
    const float height = box.maxY - box.minY;
    q.scale = 1.0f / cellPixels;
    q.nx = static_cast<int>(std::floor(width * q.scale)) + 1;
    q.ny = static_cast<int>(std::floor(height * q.scale)) + 1;
    const int limit = maxCells;
    if (q.nx > limit || q.ny > limit) {
        q.scale = std::min(static_cast<float>(limit) / (width + 0.0001f),
                           static_cast<float>(limit) / (height + 0.0001f));
        q.nx = std::min(limit, static_cast<int>(std::floor(width * q.scale)) + 1);
        q.ny = std::min(limit, static_cast<int>(std::floor(height * q.scale)) + 1);
    }
    const int cells = q.nx * q.ny;
    int* starts = q.cellStarts.data();
    const int count = globs.count;  // a local: the stores below could change a member
    for (int i = 0; i <= cells + 1; ++i) starts[i] = 0;
    // Cell k's count goes to starts[k + 2]; the sums from there on put cell k's start into
    // starts[k + 1], where its globs are placed, and walk it to the cell's end, which is the
    // start of cell k + 1: starts[k] ends up as cell k's start without a pass moving it back.
    for (int g = 0; g < count; ++g) {
        const Glob_t& glob = globs.globs[g];
        const int cx = std::min(q.nx - 1, static_cast<int>((glob.x - q.minX) * q.scale));
        const int cy = std::min(q.ny - 1, static_cast<int>((glob.y - q.minY) * q.scale));
        const int cell = cx + q.nx * cy;
        cellOf[g] = cell;
        ++starts[cell + 2];
    }
    prefixSums(starts + 2, cells);
    // Placing the globs first to last keeps every cell ascending.
    int* cellGlobs = q.cellGlobs.data();
    GlobQueryBase::Point* positions = q.cellPositions.data();
    for (int g = 0; g < count; ++g) {
        const int at = starts[cellOf[g] + 1]++;
        cellGlobs[at] = g;
        positions[at] = {globs.globs[g].x, globs.globs[g].y};
    }
}

// Walks a matrix's write-ahead ranges line by line, a few lines per marker of a build, so
// that the requests spread over the whole search. Ahead of the marker being built it also
// asks for the build's own output lines, for writing: the lists and their costs (as far as
// the last build reached) and the column pointers, which the steps that split their work by
// marker have read since on other cores; and for reading, the prediction entries that the
// windows are worked out from, written by the roll-over.
class WriteAheadWalk
{
public:
    WriteAheadWalk(const CostMatrix_t& matrix, int markerCount, const PrevGlobEntry* recent,
                   const PrevGlobEntry* older)
        : m_ranges(matrix.writeAhead), m_count(matrix.writeAheadCount), m_markers(markerCount),
          m_area(reinterpret_cast<const char*>(matrix.indexArea.data())),
          m_costs(reinterpret_cast<const char*>(matrix.listCosts.data())),
          m_columns(reinterpret_cast<const char*>(matrix.col_valid_rows)),
          m_recent(reinterpret_cast<const char*>(recent)),
          m_older(reinterpret_cast<const char*>(older))
    {
        long long lines = 0;
        for (int i = 0; i < m_count; ++i)
            lines += std::max<long long>(0, (m_ranges[i].end - m_ranges[i].begin + 63) / 64);
        const int steps = (markerCount + kStepMarkers - 1) / kStepMarkers;
        m_linesPerStep = steps > 0 ? static_cast<int>(lines / steps) + 1 : 0;
        m_at = m_count > 0 ? m_ranges[0].begin : nullptr;
        // The last build's lists with their end marks; the new ones come out much the same.
        m_listEntries = std::min<long long>(
            {static_cast<long long>(matrix.listEntryCount) + matrix.size,
             matrix.indexArea.count(), matrix.listCosts.count()});
    }
    // A step every kStepMarkers markers of the build: the call costs more than a few lines.
    static constexpr int kStepMarkers = 8;
    // Whether there is anything to ask for.
    bool active() const { return m_count > 0; }
    // Asks for the next lines; at is the entry the build writes next, m its marker. Out of
    // line, and called only while active: the search loop keeps its registers for itself.
    [[gnu::noinline]] void step(int at, int m)
    {
        for (int k = 0; k < m_linesPerStep && m_range < m_count; ++k) {
            prefetchForWrite(m_at);
            m_at += 64;
            if (m_at < m_ranges[m_range].end) continue;
            if (++m_range < m_count) m_at = m_ranges[m_range].begin;
        }
        const long long entries = std::min<long long>(at + kEntriesAhead, m_listEntries);
        m_areaDone = askFor(m_area, m_areaDone, entries * 2, true);
        m_costsDone = askFor(m_costs, m_costsDone, entries * 4, true);
        const long long markers = std::min<long long>(m + kMarkersAhead, m_markers);
        m_columnsDone = askFor(m_columns, m_columnsDone, markers * 8, true);
        m_recentDone = askFor(m_recent, m_recentDone, markers * 24, false);
        m_olderDone = askFor(m_older, m_olderDone, markers * 24, false);
    }

private:
    // List entries and markers the requests run ahead of the build.
    static constexpr int kEntriesAhead = 192;
    static constexpr int kMarkersAhead = 32;
    static_assert(sizeof(short*) == 8 && sizeof(PrevGlobEntry) == 24);

    // Asks for the lines of base from done up to limit bytes (for writing or for reading) and
    // returns the new extent.
    static long long askFor(const char* base, long long done, long long limit, bool write)
    {
        for (; done < limit; done += 64) {
            if (write)
                prefetchForWrite(base + done);
            else
                __builtin_prefetch(base + done);
        }
        return done;
    }

    const CostMatrix_t::WriteAheadRange* m_ranges;
    int m_count;
    int m_range = 0;
    int m_linesPerStep = 0;
    const char* m_at;
    long long m_markers;
    const char* m_area;
    const char* m_costs;
    const char* m_columns;
    const char* m_recent;
    const char* m_older;
    long long m_listEntries = 0;
    long long m_areaDone = 0;
    long long m_costsDone = 0;
    long long m_columnsDone = 0;
    long long m_recentDone = 0;
    long long m_olderDone = 0;
};

// Globs a block of the scan hands on at once: the search tests them side by side.
constexpr int kScanLanes = 4;

// Byte shuffles that move a block's passing lanes, in lane order, to the front of a register,
// per mask of passing lanes: for the globs (ints) their low two bytes, for the costs all four;
// the bytes after them become 0. counts holds the number of passing lanes.
struct LeftPackTable
{
    alignas(16) unsigned char globs[1 << kScanLanes][16];
    alignas(16) unsigned char costs[1 << kScanLanes][16];
    unsigned char counts[1 << kScanLanes];
};
constexpr LeftPackTable makeLeftPackTable()
{
    LeftPackTable t{};
    for (int mask = 0; mask < (1 << kScanLanes); ++mask) {
        for (int b = 0; b < 16; ++b) t.globs[mask][b] = t.costs[mask][b] = 0x80;
        int n = 0;
        for (int k = 0; k < kScanLanes; ++k) {
            if (((mask >> k) & 1) == 0) continue;
            for (int b = 0; b < 2; ++b) t.globs[mask][2 * n + b] = 4 * k + b;
            for (int b = 0; b < 4; ++b) t.costs[mask][4 * n + b] = 4 * k + b;
            ++n;
        }
        t.counts[mask] = n;
    }
    return t;
}
constexpr LeftPackTable kLeftPack = makeLeftPackTable();

// Whether the processor has the byte shuffles of the packed scan.
bool packedScanAvailable()
{
    return __builtin_cpu_supports("ssse3");
}

// The scan of scanWindow (below) over the cells cx0 .. cx1 of the rows cy0 .. cy1.
template <class Visit>
void scanCells(const GlobGrid& q, int cx0, int cx1, int cy0, int cy1, Visit& visit)
{
    const int* starts = q.cellStarts.data();
    const int* cellGlobs = q.cellGlobs.data();
    const GlobQueryBase::Point* positions = q.cellPositions.data();
    for (int cy = cy0; cy <= cy1; ++cy) {
        const int end = starts[cx1 + 1 + q.nx * cy];
        for (int i = starts[cx0 + q.nx * cy]; i < end; i += kScanLanes) {
            if (!visit(cellGlobs + i, positions + i, end - i)) return;
        }
    }
}

// Calls visit(globs, positions, lanes) for the globs of the cells that the square of
// half-width h around (px, py), clipped to the box, touches, kScanLanes at a time: cell rows
// bottom to top, cells left to right, globs in cell order. Of a block's kScanLanes entries
// only the first lanes (all when lanes >= kScanLanes) belong to the window's part of the row;
// the others are read but must not be taken (the grid keeps room past its last glob). visit
// returns false to stop the scan.
template <class Visit>
void scanWindow(const GlobGrid& q, float px, float py, float h, Visit&& visit)
{
    const float x0 = std::max(px - h, q.minX);
    const float x1 = std::min(px + h, q.maxX);
    const float y0 = std::max(py - h, q.minY);
    const float y1 = std::min(py + h, q.maxY);
    if (!(x0 <= x1) || !(y0 <= y1)) return;
    const int cx0 = std::min(q.nx - 1, static_cast<int>((x0 - q.minX) * q.scale));
    const int cx1 = std::min(q.nx - 1, static_cast<int>((x1 - q.minX) * q.scale));
    const int cy0 = std::min(q.ny - 1, static_cast<int>((y0 - q.minY) * q.scale));
    const int cy1 = std::min(q.ny - 1, static_cast<int>((y1 - q.minY) * q.scale));
    scanCells(q, cx0, cx1, cy0, cy1, visit);
}

// The x and the y of four grid positions, lane k holding position k.
struct FourPositions
{
    __m128 x;
    __m128 y;
};
FourPositions loadFourPositions(const GlobQueryBase::Point* p)
{
    static_assert(sizeof(GlobQueryBase::Point) == 2 * sizeof(float));
    const __m128 a = _mm_loadu_ps(&p[0].x);  // x0 y0 x1 y1
    const __m128 b = _mm_loadu_ps(&p[2].x);  // x2 y2 x3 y3
    return {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
            _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}

// Squared distances of four positions from (px, py), each lane as dx * dx + dy * dy.
__m128 squaredDistances(const FourPositions& p, __m128 px, __m128 py)
{
    const __m128 dx = _mm_sub_ps(p.x, px);
    const __m128 dy = _mm_sub_ps(p.y, py);
    return _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
}

// Candidates of one marker while they are collected: at most kMaxMarkerCandidates.
struct CandidateList
{
    short* globs;
    float* costs;
    int count = 0;

    // False once the list is full (the search stops at the 128th).
    bool add(int g, float cost)
    {
        if (count == kMaxMarkerCandidates) return false;
        globs[count] = static_cast<short>(g);
        costs[count] = cost;
        ++count;
        return true;
    }
    // The same for a glob that is a candidate only when passes, without a branch on it: the
    // entry is written at the end either way and counted only when it passes (the index area
    // and the list costs have room for it). False once the list is full, which ends the scan
    // where add would end it, at the next passing glob, with the same list.
    bool addWhen(bool passes, int g, float cost)
    {
        globs[count] = static_cast<short>(g);
        costs[count] = cost;
        count += passes ? 1 : 0;
        return count != kMaxMarkerCandidates;
    }
    // addWhen for the lanes of a block in lane order: lane k passes when bit k of passMask is
    // set and k is below lanes. A list with room for the whole block takes it without a test
    // per lane.
    bool addFour(int passMask, int lanes, const int* g, __m128 laneCosts)
    {
        alignas(16) float cost[kScanLanes];
        _mm_store_ps(cost, laneCosts);
        // The lanes past the row's run are dropped with a select, not a branch on the
        // run's length (the last block of a row is short more often than not).
        passMask &= (1 << std::min(lanes, kScanLanes)) - 1;
        if (count + kScanLanes < kMaxMarkerCandidates) {
            for (int k = 0; k < kScanLanes; ++k) {
                globs[count] = static_cast<short>(g[k]);
                costs[count] = cost[k];
                count += (passMask >> k) & 1;
            }
            return true;
        }
        for (int k = 0; k < kScanLanes; ++k) {
            if (!addWhen((passMask >> k) & 1, g[k], cost[k])) return false;
        }
        return true;
    }
    // addFour in two stores, one of the globs and one of the costs, with only the passing
    // lanes, packed to the front by a byte shuffle (the slots after them get 0, as unused as
    // addFour's leftovers). The same list and the same end of the scan as addFour: a list
    // without room for the whole block takes it lane by lane there too.
    [[gnu::target("ssse3")]] bool addFourPacked(int passMask, int lanes, const int* g,
                                                __m128 laneCosts)
    {
        passMask &= (1 << std::min(lanes, kScanLanes)) - 1;
        if (count + kScanLanes < kMaxMarkerCandidates) {
            static_assert(sizeof(int) == 4 && sizeof(short) == 2);
            const __m128i globLanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
            const __m128i globOrder =
                _mm_load_si128(reinterpret_cast<const __m128i*>(kLeftPack.globs[passMask]));
            const __m128i costOrder =
                _mm_load_si128(reinterpret_cast<const __m128i*>(kLeftPack.costs[passMask]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(globs + count),
                             _mm_shuffle_epi8(globLanes, globOrder));
            _mm_storeu_ps(costs + count, _mm_castsi128_ps(_mm_shuffle_epi8(
                                             _mm_castps_si128(laneCosts), costOrder)));
            count += kLeftPack.counts[passMask];
            return true;
        }
        alignas(16) float cost[kScanLanes];
        _mm_store_ps(cost, laneCosts);
        for (int k = 0; k < kScanLanes; ++k) {
            if (!addWhen((passMask >> k) & 1, g[k], cost[k])) return false;
        }
        return true;
    }

    // The list in ascending glob order, each cost moving with its glob, into toGlobs and
    // toCosts (elsewhere than the list), with the end mark -1 after it. The globs are
    // distinct, so an entry's place is the number of entries below it; the places are counted
    // eight lanes at a time and the entries moved there, without the branches of an insertion
    // sort, which mispredict on lists that come out of the scan in no particular order.
    // Each entry also counts one for its glob in rowCounts, in the loop that moves it: a loop
    // of its own would end on a mispredicted branch for nearly every list. rowCounts has
    // kSpareRowCounts slots past the last glob (kCountedRowSlots in all), where the moves of the
    // lanes past the list's end count in instead, without a branch.
    void sortByGlobAndCountInto(short* toGlobs, float* toCosts, int* rowCounts) const
    {
        if (count < 2) {
            if (count == 1) {
                toGlobs[0] = globs[0];
                toCosts[0] = costs[0];
                ++rowCounts[globs[0]];
            }
        } else if (count <= 8) {
            sortUpToEight(toGlobs, toCosts, rowCounts);
        } else {
            sortLonger(toGlobs, toCosts, rowCounts);
        }
        toGlobs[count] = -1;
    }

private:
    // Lanes at and beyond count hold kAboveEveryGlob: no entry counts them, and they count
    // every entry, so they all go to place count (the end mark's, written after the sort).
    static constexpr short kAboveEveryGlob = 0x7fff;
    static_assert(GlobList_t::kCapacity <= kAboveEveryGlob);

    template <int r>
    static __m128i rotateLanes(__m128i v)
    {
        return _mm_or_si128(_mm_srli_si128(v, 2 * r), _mm_slli_si128(v, 16 - 2 * r));
    }
    // places + 1 in each lane where rotated is below v.
    static __m128i countBelow(__m128i places, __m128i rotated, __m128i v)
    {
        return _mm_sub_epi16(places, _mm_cmplt_epi16(rotated, v));
    }

    // One register: each lane is compared with the seven others by rotating them past it.
    // Reads the eight slots from the list's start (the list always has room for them) and
    // writes places 0 to count (the lanes past the list end only write place count).
    void sortUpToEight(short* toGlobs, float* toCosts, int* rowCounts) const
    {
        static_assert(kSpareRowCounts >= 8);
        const __m128i inList =
            _mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(short(count)));
        const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(globs));
        const __m128i v = _mm_or_si128(_mm_and_si128(inList, loaded),
                                       _mm_andnot_si128(inList, _mm_set1_epi16(kAboveEveryGlob)));
        // Lane k past the list's end counts in spare slot k.
        constexpr short kSpare = GlobList_t::kCapacity;
        const __m128i spare = _mm_setr_epi16(kSpare, kSpare + 1, kSpare + 2, kSpare + 3,
                                             kSpare + 4, kSpare + 5, kSpare + 6, kSpare + 7);
        const __m128i counted =
            _mm_or_si128(_mm_and_si128(inList, loaded), _mm_andnot_si128(inList, spare));
        // The rotations by an even number of lanes are dword shuffles of v, those by an odd
        // number the same shuffles of v rotated by one lane.
        const __m128i v1 = rotateLanes<1>(v);
        __m128i places = countBelow(_mm_setzero_si128(), v1, v);
        places = countBelow(places, _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 3, 2, 1)), v);
        places = countBelow(places, _mm_shuffle_epi32(v1, _MM_SHUFFLE(0, 3, 2, 1)), v);
        places = countBelow(places, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)), v);
        places = countBelow(places, _mm_shuffle_epi32(v1, _MM_SHUFFLE(1, 0, 3, 2)), v);
        places = countBelow(places, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 1, 0, 3)), v);
        places = countBelow(places, _mm_shuffle_epi32(v1, _MM_SHUFFLE(2, 1, 0, 3)), v);
        alignas(16) short g[8];
        alignas(16) short place[8];
        alignas(16) short slot[8];
        float cost[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(g), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(place), places);
        _mm_store_si128(reinterpret_cast<__m128i*>(slot), counted);
        std::memcpy(cost, costs, sizeof cost);
        for (int k = 0; k < 8; ++k) {
            toGlobs[place[k]] = g[k];
            toCosts[place[k]] = cost[k];
            ++rowCounts[slot[k]];
        }
    }

    // Blocks of eight lanes; every entry in turn is compared with all blocks.
    void sortLonger(short* toGlobs, float* toCosts, int* rowCounts) const
    {
        constexpr int kBlocks = (kMaxMarkerCandidates + 7) / 8;
        const int blocks = (count + 7) / 8;
        alignas(16) short g[kBlocks * 8];
        alignas(16) short place[kBlocks * 8];
        float cost[kMaxMarkerCandidates];
        std::memcpy(g, globs, sizeof(short) * count);
        std::memcpy(cost, costs, sizeof(float) * count);
        for (int k = count; k < blocks * 8; ++k) g[k] = kAboveEveryGlob;
        __m128i v[kBlocks];
        __m128i places[kBlocks];
        for (int b = 0; b < blocks; ++b) {
            v[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(g + 8 * b));
            places[b] = _mm_setzero_si128();
        }
        for (int i = 0; i < count; ++i) {
            const __m128i gi = _mm_set1_epi16(g[i]);
            for (int b = 0; b < blocks; ++b)
                places[b] = _mm_sub_epi16(places[b], _mm_cmplt_epi16(gi, v[b]));
        }
        for (int b = 0; b < blocks; ++b)
            _mm_store_si128(reinterpret_cast<__m128i*>(place + 8 * b), places[b]);
        for (int k = 0; k < count; ++k) {
            toGlobs[place[k]] = g[k];
            toCosts[place[k]] = cost[k];
            ++rowCounts[g[k]];
        }
    }
};

// The window of a single prediction with penalty K (0 for an observation, kProjectedPenalty
// for a projection): with c the reasonable cost, 0.8 dist^1.5 + K < c holds within
// (1.25 (c - K))^(2/3) pixels; the half-width is that radius with a little room, and the cost
// test decides (a glob in a corner of the window, beyond sqrt(2) h, costs at least
// 1.68 (c - K) + K, well above c whatever the rounding). Only two penalties occur, so a build
// works both windows out once.
struct SingleWindow
{
    float K;
    float h;
    bool open;  // c above K: some glob can be a candidate
};
SingleWindow singleWindow(float K, float reasonableCost)
{
    if (!(reasonableCost > K)) return {K, 0.0f, false};
    const float L = (reasonableCost - K) / kSingleCostFactor;
    const float h = std::cbrt(L * L) * 1.0001f + 0.001f;
    return {K, h, true};
}

// The scans of a search hand their blocks on to addFourPacked when Packed, else to addFour.
template <bool Packed>
bool addBlock(CandidateList& found, int passMask, int lanes, const int* g, __m128 laneCosts)
{
    if constexpr (Packed)
        return found.addFourPacked(passMask, lanes, g, laneCosts);
    else
        return found.addFour(passMask, lanes, g, laneCosts);
}

template <bool Packed>
void singlePredictionScan(CandidateList& list, const GlobGrid& q, const PrevGlobEntry& r,
                          const SingleWindow* windows, float reasonableCost)
{
    const SingleWindow& window = windows[r.weight > 0.0f ? 1 : 0];
    if (!window.open) return;
    const float K = window.K;
    const float h = window.h;
    const __m128 px = _mm_set1_ps(r.x);
    const __m128 py = _mm_set1_ps(r.y);
    const __m128 factor = _mm_set1_ps(kSingleCostFactor);
    const __m128 penalty = _mm_set1_ps(K);
    const __m128 limit = _mm_set1_ps(reasonableCost);
    // A copy of the caller's list, whose count can stay in a register: through the reference
    // it went to memory and back for every block.
    CandidateList found = list;
    scanWindow(q, r.x, r.y, h, [&](const int* g, const GlobQueryBase::Point* p, int lanes) {
        const __m128 d2 = squaredDistances(loadFourPositions(p), px, py);
        const __m128 dist = _mm_sqrt_ps(d2);
        const __m128 cost =
            _mm_add_ps(_mm_mul_ps(_mm_mul_ps(factor, dist), _mm_sqrt_ps(dist)), penalty);
        return addBlock<Packed>(found, _mm_movemask_ps(_mm_cmplt_ps(cost, limit)), lanes, g,
                                cost);
    });
    list.count = found.count;
}
void searchSinglePrediction(CandidateList& list, const GlobGrid& q, const PrevGlobEntry& r,
                            const SingleWindow* windows, float reasonableCost)
{
    singlePredictionScan<false>(list, q, r, windows, reasonableCost);
}
// The packed form, where packedScanAvailable: everything inlined, so that the scan's blocks
// reach the shuffles of this target.
[[gnu::target("ssse3"), gnu::flatten, gnu::noinline]] void searchSinglePredictionPacked(
    CandidateList& list, const GlobGrid& q, const PrevGlobEntry& r, const SingleWindow* windows,
    float reasonableCost)
{
    singlePredictionScan<true>(list, q, r, windows, reasonableCost);
}

// The window of a two-prediction search: centred on the extrapolated point; a glob passes
// when its squared distance d^2 is below R02 and below Q, and costs alpha d^2 + K; h is the
// half-width. Not open when no glob can pass.
struct TwoPredictionWindow
{
    float px;
    float py;
    float R02;
    float Q;
    float alpha;
    float K;
    float h;
    bool open;
};
[[gnu::always_inline]] inline TwoPredictionWindow twoPredictionWindow(const PrevGlobEntry& r,
                                                                     const PrevGlobEntry& o,
                                                                     float reasonableCost,
                                                                     float searchMargin)
{
    TwoPredictionWindow w{};
    w.px = 2.0f * r.x - o.x;
    w.py = 2.0f * r.y - o.y;
    const float motion = std::max(r.motion, o.motion);
    const float R0 = searchMargin + motion;
    const float sigma = 0.3f * (r.weight + o.weight + motion) + 1.0f;
    w.K = 0.5f * std::log(kTwoPi * sigma * sigma);
    if (r.weight > 0.0f) w.K += kProjectedPenalty;
    w.open = reasonableCost > w.K && R0 > 0.0f;
    if (!w.open) return w;
    w.alpha = 0.5f / (sigma * sigma);
    w.Q = (reasonableCost - w.K) / w.alpha;
    w.R02 = R0 * R0;
    w.h = std::min(R0, std::sqrt(w.Q));
    return w;
}

// The windows of a batch of consecutive markers, a field per array, marker j in place j.
constexpr int kWindowBatch = 16;
struct TwoPredictionWindows
{
    alignas(16) float px[kWindowBatch];
    alignas(16) float py[kWindowBatch];
    alignas(16) float R02[kWindowBatch];
    alignas(16) float Q[kWindowBatch];
    alignas(16) float alpha[kWindowBatch];
    alignas(16) float K[kWindowBatch];
    alignas(16) float h[kWindowBatch];
    int openMask;  // bit j: window j is open
    // The cells of each window in the fine grid, as scanWindow clips them (fineCells), and
    // the windows that touch any: bit j of scanMask, j open too.
    alignas(16) int cx0[kWindowBatch];
    alignas(16) int cx1[kWindowBatch];
    alignas(16) int cy0[kWindowBatch];
    alignas(16) int cy1[kWindowBatch];
    int scanMask;

    TwoPredictionWindow at(int j) const
    {
        return {px[j], py[j], R02[j], Q[j], alpha[j], K[j], h[j], ((openMask >> j) & 1) != 0};
    }
};
// twoPredictionWindow for the markers of a batch (entries recent[0 .. count - 1] and older's,
// count 1 to kWindowBatch): the same operations on the same values, four markers to a
// register, one a lane, with the logs called one after another in a loop of their own rather
// than one per marker between the scans. The places past count repeat the last marker. A
// marker whose older entry holds no prediction gets a window too, made of whatever its
// entries hold; the build reads it only for markers with both predictions.
void twoPredictionWindows(TwoPredictionWindows& windows, const PrevGlobEntry* recent,
                          const PrevGlobEntry* older, int count, float reasonableCost,
                          float searchMargin)
{
    constexpr int kHalves = kWindowBatch / 4;
    auto field = [&](const PrevGlobEntry* e, int half, auto member) {
        auto at = [&](int j) { return e[std::min(4 * half + j, count - 1)].*member; };
        return _mm_setr_ps(at(0), at(1), at(2), at(3));
    };
    __m128 sigma[kHalves];
    alignas(16) float logArgument[kWindowBatch];
    for (int half = 0; half < kHalves; ++half) {
        // std::max(r, o) is o where r < o, else r: maxps(o, r).
        const __m128 motion =
            _mm_max_ps(field(older, half, &PrevGlobEntry::motion),
                       field(recent, half, &PrevGlobEntry::motion));
        const __m128 weights = _mm_add_ps(field(recent, half, &PrevGlobEntry::weight),
                                          field(older, half, &PrevGlobEntry::weight));
        sigma[half] = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.3f), _mm_add_ps(weights, motion)),
                                 _mm_set1_ps(1.0f));
        _mm_store_ps(logArgument + 4 * half,
                     _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(kTwoPi), sigma[half]), sigma[half]));
    }
    alignas(16) float logs[kWindowBatch];
    for (int j = 0; j < kWindowBatch; ++j) logs[j] = std::log(logArgument[j]);
    const __m128 c = _mm_set1_ps(reasonableCost);
    int openMask = 0;
    for (int half = 0; half < kHalves; ++half) {
        const __m128 rx = field(recent, half, &PrevGlobEntry::x);
        const __m128 ry = field(recent, half, &PrevGlobEntry::y);
        const __m128 rw = field(recent, half, &PrevGlobEntry::weight);
        const __m128 motion =
            _mm_max_ps(field(older, half, &PrevGlobEntry::motion),
                       field(recent, half, &PrevGlobEntry::motion));
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 px = _mm_sub_ps(_mm_mul_ps(two, rx), field(older, half, &PrevGlobEntry::x));
        const __m128 py = _mm_sub_ps(_mm_mul_ps(two, ry), field(older, half, &PrevGlobEntry::y));
        const __m128 R0 = _mm_add_ps(_mm_set1_ps(searchMargin), motion);
        const __m128 projected = _mm_cmpgt_ps(rw, _mm_setzero_ps());
        const __m128 K0 = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_load_ps(logs + 4 * half));
        const __m128 K = _mm_or_ps(
            _mm_and_ps(projected, _mm_add_ps(K0, _mm_set1_ps(kProjectedPenalty))),
            _mm_andnot_ps(projected, K0));
        const __m128 open =
            _mm_and_ps(_mm_cmpgt_ps(c, K), _mm_cmpgt_ps(R0, _mm_setzero_ps()));
        // A window that is not open keeps the zeros of twoPredictionWindow's.
        const __m128 alpha =
            _mm_and_ps(open, _mm_div_ps(_mm_set1_ps(0.5f), _mm_mul_ps(sigma[half], sigma[half])));
        const __m128 Q = _mm_and_ps(open, _mm_div_ps(_mm_sub_ps(c, K), alpha));
        const __m128 R02 = _mm_and_ps(open, _mm_mul_ps(R0, R0));
        // std::min(R0, root) is root where root < R0, else R0: minps(root, R0).
        const __m128 h = _mm_and_ps(open, _mm_min_ps(_mm_sqrt_ps(Q), R0));
        _mm_store_ps(windows.px + 4 * half, px);
        _mm_store_ps(windows.py + 4 * half, py);
        _mm_store_ps(windows.R02 + 4 * half, R02);
        _mm_store_ps(windows.Q + 4 * half, Q);
        _mm_store_ps(windows.alpha + 4 * half, alpha);
        _mm_store_ps(windows.K + 4 * half, K);
        _mm_store_ps(windows.h + 4 * half, h);
        openMask |= _mm_movemask_ps(open) << (4 * half);
    }
    windows.openMask = openMask;
}

// The cell ranges of a batch's windows in grid q, four windows at a time: the operations of
// scanWindow on the same values. std::max(a, b) is maxps(b, a) and std::min(a, b) minps(b, a),
// NaNs and signed zeros included; the float to int conversions truncate alike.
void fineCells(TwoPredictionWindows& windows, const GlobGrid& q)
{
    const __m128 minX = _mm_set1_ps(q.minX);
    const __m128 maxX = _mm_set1_ps(q.maxX);
    const __m128 minY = _mm_set1_ps(q.minY);
    const __m128 maxY = _mm_set1_ps(q.maxY);
    const __m128 scale = _mm_set1_ps(q.scale);
    const __m128i lastX = _mm_set1_epi32(q.nx - 1);
    const __m128i lastY = _mm_set1_epi32(q.ny - 1);
    // std::min(last, v): v where v < last, else last.
    auto clip = [](__m128i v, __m128i last) {
        const __m128i below = _mm_cmplt_epi32(v, last);
        return _mm_or_si128(_mm_and_si128(below, v), _mm_andnot_si128(below, last));
    };
    int scanMask = 0;
    for (int at = 0; at < kWindowBatch; at += 4) {
        const __m128 px = _mm_load_ps(windows.px + at);
        const __m128 py = _mm_load_ps(windows.py + at);
        const __m128 h = _mm_load_ps(windows.h + at);
        const __m128 x0 = _mm_max_ps(minX, _mm_sub_ps(px, h));
        const __m128 x1 = _mm_min_ps(maxX, _mm_add_ps(px, h));
        const __m128 y0 = _mm_max_ps(minY, _mm_sub_ps(py, h));
        const __m128 y1 = _mm_min_ps(maxY, _mm_add_ps(py, h));
        scanMask |= _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(x0, x1), _mm_cmple_ps(y0, y1)))
                    << at;
        auto cell = [&](__m128 v, __m128 low, __m128i last) {
            return clip(_mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(v, low), scale)), last);
        };
        _mm_store_si128(reinterpret_cast<__m128i*>(windows.cx0 + at), cell(x0, minX, lastX));
        _mm_store_si128(reinterpret_cast<__m128i*>(windows.cx1 + at), cell(x1, minX, lastX));
        _mm_store_si128(reinterpret_cast<__m128i*>(windows.cy0 + at), cell(y0, minY, lastY));
        _mm_store_si128(reinterpret_cast<__m128i*>(windows.cy1 + at), cell(y1, minY, lastY));
    }
    windows.scanMask = scanMask & windows.openMask;
}

// cells, when not null, holds the window's cells in q as window j of the batch (fineCells of
// q, the window touching some cell): the scan starts there instead of clipping the window.
template <bool Packed>
void twoPredictionScan(CandidateList& list, const GlobGrid& q, const TwoPredictionWindow& w,
                       const TwoPredictionWindows* cells = nullptr, int j = 0)
{
    if (!w.open) return;
    const __m128 centreX = _mm_set1_ps(w.px);
    const __m128 centreY = _mm_set1_ps(w.py);
    // d2 below R02 and below Q is d2 below the smaller one. R02 is a number (R0 is above 0);
    // Q may not be (inf / inf when sigma is 0), and then the limit is Q, which no glob passes.
    const __m128 limit2 = _mm_set1_ps(w.R02 < w.Q ? w.R02 : w.Q);
    const __m128 slope = _mm_set1_ps(w.alpha);
    const __m128 offset = _mm_set1_ps(w.K);
    CandidateList found = list;  // in registers, as in searchSinglePrediction
    auto visit = [&](const int* g, const GlobQueryBase::Point* p, int lanes) {
        const __m128 d2 = squaredDistances(loadFourPositions(p), centreX, centreY);
        const __m128 cost = _mm_add_ps(_mm_mul_ps(slope, d2), offset);
        return addBlock<Packed>(found, _mm_movemask_ps(_mm_cmplt_ps(d2, limit2)), lanes, g,
                                cost);
    };
    if (cells == nullptr)
        scanWindow(q, w.px, w.py, w.h, visit);
    else
        scanCells(q, cells->cx0[j], cells->cx1[j], cells->cy0[j], cells->cy1[j], visit);
    list.count = found.count;
}
// Kept out of the marker loop: inlined there, it measured slower.
[[gnu::noinline]] void searchTwoPredictions(CandidateList& list, const GlobGrid& q,
                                            const TwoPredictionWindow& w)
{
    twoPredictionScan<false>(list, q, w);
}
// The packed form takes window j of a batch, read in place.
[[gnu::target("ssse3"), gnu::flatten, gnu::noinline]] void searchTwoPredictionsPacked(
    CandidateList& list, const GlobGrid& q, const TwoPredictionWindows& windows, int j)
{
    twoPredictionScan<true>(list, q, windows.at(j));
}
// The same on the fine grid, whose cells the batch holds (fineCells): only windows that
// touch a cell are scanned.
[[gnu::target("ssse3"), gnu::flatten, gnu::noinline]] void searchTwoPredictionsPackedFine(
    CandidateList& list, const GlobGrid& fine, const TwoPredictionWindows& windows, int j)
{
    if (((windows.scanMask >> j) & 1) == 0) return;
    twoPredictionScan<true>(list, fine, windows.at(j), &windows, j);
}

// The 3-D test of marker m's 2-D candidates, in list order: the ray's distance s from the
// predicted point adds w + v (s^2 / (s + d))^2 (CostMatrix3DData), d the error tolerance; a
// candidate off the marker's sphere or not below the reasonable cost c goes.
void refineIn3D(CandidateList& list, const GlobList_t& globs, const CostMatrix3DData& data, int m,
                const Point& cameraPosition, float reasonableCost, float errorTolerance)
{
    const Point& prediction = data.predictedPositions[m];
    const float w = data.logTerms[m];
    const float v = data.distanceFactors[m];
    const float r2 = data.spheres[m].radius * data.spheres[m].radius;
    int kept = 0;
    for (int k = 0; k < list.count; ++k) {
        const Glob_t& glob = globs.globs[list.globs[k]];
        const float s2 = pointLineDistanceSquared(prediction, cameraPosition, glob.direction);
        if (s2 >= r2) continue;
        const float s = std::sqrt(s2);
        const float t = s2 / (s + errorTolerance);
        const float cost = list.costs[k] + w + v * t * t;
        if (!(cost < reasonableCost)) continue;
        list.globs[kept] = list.globs[k];
        list.costs[kept] = cost;
        ++kept;
    }
    list.count = kept;
}

void normalise(float* n)
{
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length > 0.0f) {
        n[0] /= length;
        n[1] /= length;
        n[2] /= length;
    }
}

// Unit normal of the plane spanned by a and b, turned so that outward . n > 0.
void planeNormal(float* n, const float* a, const float* b, const float* outward)
{
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
    normalise(n);
    if (n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2] < 0.0f) {
        n[0] = -n[0];
        n[1] = -n[1];
        n[2] = -n[2];
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------

CostMatrix_t::CostMatrix_t()
    : indexArea(kCandidateIndexAreaSize, -1), rowEntryCounts(kCountedRowSlots, 0)
{
}

void CostMatrix_t::noteWriteAhead(const void* begin, const void* end) const
{
    if (writeAheadCount == kWriteAheadRanges) return;
    writeAhead[writeAheadCount++] = {static_cast<const char*>(begin),
                                     static_cast<const char*>(end)};
}

void CostMatrix_t::reserveCells()
{
    // Whoever calls this writes cells without their list costs.
    listCostsCurrent = false;
    cellsPending = false;
    const int cells = row_count * size;
    if (clearedCells >= cells) return;
    // The cells are rebuilt every frame: nothing to keep. Every time more cells are needed
    // than ever before they all start at 0 again, so cells outside the candidate lists read
    // the same on every run and at every thread count. The storage gets some rows to spare,
    // so a glob count that wavers by a few does not reallocate every time it peaks.
    if (values.count() < cells) {
        const int spareRows = std::max(8, row_count / 16);
        values.setCount(0);
        values.setCount(cells + spareRows * size);
    }
    std::fill(values.begin(), values.end(), 0.0f);
    clearedCells = cells;
}

void CostMatrix_t::growCells() const
{
    const int cells = row_count * size;
    if (values.count() >= cells) return;
    // Spare rows, so that a glob count that wavers by a few does not reallocate every time
    // it peaks; the new storage starts at 0, so that every run and every thread count sees
    // the same cells.
    const int spareRows = std::max(8, row_count / 16);
    values.setCount(0);
    values.setCount(cells + spareRows * size);
    std::fill(values.begin(), values.end(), 0.0f);
}

namespace {

// Every entry's cost (costs parallel to the index area) into its cell, column after column.
void writeListedCells(const CostMatrix_t& matrix, const float* costs)
{
    const short* area = matrix.indexArea.data();
    float* cells = matrix.values.data();
    const int size = matrix.size;
    for (int m = 0; m < size; ++m) {
        const short* list = matrix.col_valid_rows[m];
        const float* listCosts = costs + (list - area);
        for (int k = 0; list[k] >= 0; ++k) cells[list[k] * size + m] = listCosts[k];
    }
}

}  // namespace

void CostMatrix_t::ensureCells() const
{
    if (!cellsPending) return;
    growCells();
    writeListedCells(*this, listCosts.data());
    cellsPending = false;
}

GlobGrid::GlobGrid(int maxCellsPerAxis)
    : cellStarts(maxCellsPerAxis * maxCellsPerAxis + 2, 0),
      cellGlobs(GlobList_t::kCapacity + kScanLanes - 1, 0),
      cellPositions(GlobList_t::kCapacity + kScanLanes - 1, GlobQueryBase::Point{0.0f, 0.0f})
{
}

DefaultGlobQuery::DefaultGlobQuery()
    : grid(kMaxCellsPerAxis),
      fineGrid(kFineMaxCellsPerAxis),
      globCells(GlobList_t::kCapacity, 0)
{
}

void createCostMatrices2(CostMatrices& matrices, const GlobLists& globs,
                         const PrevGlobLists& recent, const PrevGlobLists& older,
                         const Point* predictedPositions, const bool* has3D, float weight3D,
                         float reasonableCost, float errorTolerance, float searchMargin,
                         const float* logTerms, const float* distanceFactors,
                         const Occlusions& occlusions, int markerCount, int cameraCount,
                         const ForbiddenPairList& forbidden, VtDArray<ProbSphere>& problemSpheres,
                         const Dlt_t& calibration, const int* keepLabels,
                         const VtDArray<bool>& disabledCameras,
                         VtDArray<DefaultGlobQuery>& scratch, WorkerPool* pool,
                         CameraBuiltFunction afterCamera)
{
    const int threads = pool != nullptr ? pool->threadCount() : 0;
    MOKAR_CHECK(markerCount >= 0 && markerCount <= kMaxMarkers);
    MOKAR_CHECK(matrices.count() >= cameraCount && globs.count() >= cameraCount);
    MOKAR_CHECK(recent.count() >= cameraCount && older.count() >= cameraCount);
    MOKAR_CHECK(scratch.count() >= threads + 1);

    // Per-marker spheres (on the stack: nothing is allocated per frame).
    MarkerSphere spheres[kMaxMarkers];
    for (int m = 0; m < markerCount; ++m) {
        spheres[m].centre = predictedPositions[m];
        spheres[m].radius = has3D[m] ? sphereRadius(reasonableCost, errorTolerance, logTerms[m],
                                                     distanceFactors[m])
                                     : -1.0f;
    }
    for (ProbSphere& sphere : problemSpheres) computeProblemSphere(sphere, spheres);

    // A camera's matrix, lists and labels are built on the thread that built them the frame
    // before where it can be, while their memory is still in that core's cache.
    HomeWorkItems nextCamera(cameraCount, threads + 1);
    // Within each home range the cameras go largest first (by glob count): the owner takes
    // them from the front, and a thread that helps takes the smallest ones from the back, so
    // the step ends on a small camera. Which thread builds which camera changes nothing.
    int cameraOrder[kMaxOrderedCameras];
    const bool ordered = threads > 0 && cameraCount <= kMaxOrderedCameras;
    if (ordered) {
        const int ranges = HomeWorkItems::rangeCount(threads + 1);
        for (int r = 0; r < ranges; ++r) {
            const int begin = HomeWorkItems::rangeBegin(cameraCount, threads + 1, r);
            const int end = HomeWorkItems::rangeBegin(cameraCount, threads + 1, r + 1);
            for (int i = begin; i < end; ++i) cameraOrder[i] = i;
            std::sort(cameraOrder + begin, cameraOrder + end, [&globs](int a, int b) {
                return globs[a].count != globs[b].count ? globs[a].count > globs[b].count
                                                        : a < b;
            });
        }
    }
    const CostMatrixJob job{&matrices,
                            &globs,
                            &recent,
                            &older,
                            {predictedPositions, has3D, logTerms, distanceFactors, spheres,
                             weight3D},
                            &occlusions,
                            &forbidden,
                            &problemSpheres,
                            &calibration,
                            keepLabels,
                            &disabledCameras,
                            markerCount,
                            reasonableCost,
                            errorTolerance,
                            searchMargin,
                            cameraCount,
                            &nextCamera,
                            ordered ? cameraOrder : nullptr,
                            afterCamera};
    if (threads == 0) {
        // No other thread has read what the packs write, so it need not be asked for early:
        // lines of one core's own cache would only crowd the search out of it.
        for (int c = 0; c < cameraCount; ++c) matrices[c].writeAheadCount = 0;
        CostMatrixCreationThread record{&scratch[0], &job, 0};
        costMatrixWorker(record);
        return;
    }
    pool->runOnAvailableThreads([&job, &scratch](int recordIndex) {
        CostMatrixCreationThread record{&scratch[recordIndex], &job, recordIndex};
        costMatrixWorker(record);
    });
}

int costMatrixWorker(CostMatrixCreationThread& record)
{
    const CostMatrixJob& job = *record.job;
    int cursor = 0;
    for (int item = job.nextCamera->takeNext(record.recordIndex, cursor); item >= 0;
         item = job.nextCamera->takeNext(record.recordIndex, cursor)) {
        const int c = job.cameraOrder != nullptr ? job.cameraOrder[item] : item;
        const OcclusionList_t* occlusion =
            c < job.occlusions->count() ? &(*job.occlusions)[c] : nullptr;
        const bool disabled = c < job.disabledCameras->count() && (*job.disabledCameras)[c];
        buildCameraCostMatrix((*job.matrices)[c], (*job.globs)[c], (*job.recent)[c],
                              (*job.older)[c], job.data, c, job.reasonableCost,
                              job.errorTolerance, job.searchMargin, occlusion, *job.forbidden,
                              job.markerCount, *record.query, *job.problemSpheres,
                              *job.calibration, job.keepLabels, disabled);
        if (job.afterCamera) job.afterCamera(record.recordIndex, c);
    }
    return 0;
}

void buildCameraCostMatrix(CostMatrix_t& matrix, const GlobList_t& globs,
                           const PrevGlobList_s& recent, const PrevGlobList_s& older,
                           const CostMatrix3DData& data, int cameraIndex, float reasonableCost,
                           float errorTolerance, float searchMargin,
                           const OcclusionList_t* occlusion, const ForbiddenPairList& forbidden,
                           int markerCount, DefaultGlobQuery& query,
                           const VtDArray<ProbSphere>& problemSpheres, const Dlt_t& calibration,
                           const int* keepLabels, bool trackingDisabled)
{
    const int M = markerCount;
    const int R = globs.count;
    matrix.size = M;
    matrix.row_count = R;
    matrix.cellsPending = false;
    matrix.offListCost = reasonableCost;
    matrix.rowCountsBuild = -1;
    if (R == 0) {
        matrix.size = 0;
        return;
    }
    const GlobBox box = globBoundingBox(globs);

    // Candidate markers: every one without a 3-D weight; otherwise by problem, a marker
    // without 3-D prediction always, one with it when its problem's sphere is in view.
    bool candidate[kMaxMarkers];
    if (data.weight <= 0.0f) {
        for (int m = 0; m < M; ++m) candidate[m] = true;
    } else {
        for (int m = 0; m < M; ++m) candidate[m] = false;
        float planes[15];
        cameraViewPlanes(planes, calibration, cameraIndex, box);
        for (const ProbSphere& sphere : problemSpheres) {
            const bool inView = sphereInView(sphere, planes);
            const int end = std::min(sphere.endMarker, M);
            for (int m = std::max(0, sphere.firstMarker); m < end; ++m) {
                if (!data.has3D[m] || inView) candidate[m] = true;
            }
        }
    }
    for (int m = 0; m < M; ++m) {
        if (recent.entries[m].markerId == -1) candidate[m] = false;
    }

    const CandidateSearchInputs search{globs,
                                       recent,
                                       older,
                                       data,
                                       toPoint(calibration.position[cameraIndex]),
                                       candidate,
                                       box,
                                       reasonableCost,
                                       errorTolerance,
                                       searchMargin,
                                       markerCount,
                                       keepLabels,
                                       trackingDisabled};
    // The search writes the list costs in place; the cells get them from there.
    if (matrix.listCosts.count() < kCandidateIndexAreaSize)
        matrix.listCosts.setCount(kCandidateIndexAreaSize);
    // The search links the columns and counts each row's entries as it writes the lists.
    costMatrixCore(matrix, query, search);
    // The costs stay beside the list entries; the cells are filled only for a user of whole
    // cells (ensureCells).
    matrix.cellsPending = true;

    // Forbidden pairs and occluded markers get the reasonable cost, which the pruning then
    // drops from the lists.
    const short* area = matrix.indexArea.data();
    float* costs = matrix.listCosts.data();
    bool prune = false;
    if (forbidden.count > 0) {
        const int records = std::min(forbidden.count, ForbiddenPairList::kCapacity);
        for (int i = 0; i < records; ++i) {
            const ForbiddenPair& f = forbidden.records[i];
            if (f.camera != cameraIndex) continue;
            if (f.glob < 0 || f.glob >= R || f.marker < 0 || f.marker >= M) continue;
            const short* list = matrix.col_valid_rows[f.marker];
            for (int k = 0; list[k] >= 0; ++k)
                if (list[k] == f.glob) costs[list - area + k] = reasonableCost;
        }
        prune = true;
    }
    if (occlusion != nullptr && occlusion->count > 0) {
        const int n = std::min(occlusion->count, kMaxMarkers);
        for (int i = 0; i < n; ++i) {
            const int m = occlusion->markers[i];
            if (m < 0 || m >= M) continue;
            const short* list = matrix.col_valid_rows[m];
            for (int k = 0; list[k] >= 0; ++k) costs[list - area + k] = reasonableCost;
        }
        prune = true;
    }
    if (prune) pruneCandidates(matrix, reasonableCost);
    markListCostsCurrent(matrix);
    matrix.rowCountsBuild = matrix.listCostsBuild;
}

void costMatrixCore(CostMatrix_t& matrix, DefaultGlobQuery& query,
                    const CandidateSearchInputs& inputs)
{
    const GlobList_t& globs = inputs.globs;
    const CostMatrix3DData& data = inputs.data;
    const int* keepLabels = inputs.keepLabels;
    const bool trackingDisabled = inputs.trackingDisabled;
    const int M = inputs.markerCount;
    const float c = inputs.reasonableCost;
    const GlobBox& box = inputs.box;
    query.globCount = globs.count;
    const PrevGlobEntry* recent = inputs.recent.entries;
    const PrevGlobEntry* older = inputs.older.entries;
    WriteAheadWalk writeAhead(matrix, M, recent, older);
    const bool writingAhead = writeAhead.active();
    // The row counts are cleared first: their lines are asked for before the grid is built.
    if (writingAhead) {
        const char* counts = reinterpret_cast<const char*>(matrix.rowEntryCounts.data());
        for (long long b = 0; b < 4LL * globs.count; b += 64) prefetchForWrite(counts + b);
    }
    const SingleWindow singleWindows[2] = {singleWindow(0.0f, c),
                                           singleWindow(kProjectedPenalty, c)};
    buildGrid(query.fineGrid, query.globCells.data(), globs, box,
              DefaultGlobQuery::kFineCellPixels, DefaultGlobQuery::kFineMaxCellsPerAxis);
    bool gridBuilt = false;
    const bool packedScan = query.packedScan && packedScanAvailable();

    // Globs by label, for the markers that keep theirs (ascending glob order per marker).
    int labelHead[kMaxMarkers];
    bool anyKeep = trackingDisabled;
    if (!anyKeep && keepLabels != nullptr) {
        // One pass that the compiler can widen, without an exit per marker.
        int keptBits = 0;
        for (int m = 0; m < M; ++m) keptBits |= keepLabels[m];
        anyKeep = keptBits != 0;
    }
    int labelNext[GlobList_t::kCapacity];
    if (anyKeep) {
        for (int m = 0; m < M; ++m) labelHead[m] = -1;
        for (int g = globs.count - 1; g >= 0; --g) {
            const int id = globs.globs[g].markerId;
            labelNext[g] = -1;
            if (id < 0 || id >= M) continue;
            labelNext[g] = labelHead[id];
            labelHead[id] = g;
        }
    }

    short* area = matrix.indexArea.data();
    float* costs = matrix.listCosts.data();
    int* rowCounts = matrix.rowEntryCounts.data();
    // Up to a local count: through the list's member every store would read it again.
    const int globCount = globs.count;
    std::fill(rowCounts, rowCounts + globCount, 0);
    // The spare slots too, so that they never run over.
    std::fill(rowCounts + GlobList_t::kCapacity, rowCounts + kCountedRowSlots, 0);
    int at = 0;
    // In the plain form each marker's two-prediction window is worked out one marker early,
    // before the scan of the marker before it: its chain of log, divisions and root then runs
    // beside that scan instead of waiting behind the scan's mispredicted branches. The packed
    // form works them out kWindowBatch markers at a time, four to a register, with the logs in
    // a loop of their own: the log calls no longer break up the marker loop, whose values the
    // calls would otherwise make it save and reload around each one.
    TwoPredictionWindow ahead{};
    if (!packedScan && M > 0 && older[0].markerId != -1)
        ahead = twoPredictionWindow(recent[0], older[0], c, inputs.searchMargin);
    TwoPredictionWindows batch;
    // A search collects its list in one of two slots on the stack and the list is sorted into
    // the index area one marker later, after the next marker's search: the scan stores a
    // block (or a lane) at a time, and a sort right behind it reads its first eight entries at
    // once, a load that spans several of those stores and so waits until they reach the
    // cache. By the next marker's end they are there. The slots have room past a full list for
    // the scan's stores of a block and the sort's read of eight; they start cleared, so that
    // what the sort reads past a list's end (and leaves beside its end mark) is the same on
    // every run.
    constexpr int kSlotEntries = kMaxMarkerCandidates + 1 + kScanLanes + 4;
    static_assert(kSlotEntries >= 8);
    alignas(16) short slotGlobs[2][kSlotEntries] = {};
    alignas(16) float slotCosts[2][kSlotEntries] = {};
    CandidateList unsorted{slotGlobs[0], slotCosts[0]};
    int unsortedAt = -1;  // where the unsorted list goes in the area; -1: none waiting
    for (int m = 0; m < M; ++m) {
        const TwoPredictionWindow window = ahead;
        if (writingAhead && m % WriteAheadWalk::kStepMarkers == 0) writeAhead.step(at, m);
        if (packedScan) {
            if (m % kWindowBatch == 0) {
                twoPredictionWindows(batch, recent + m, older + m, std::min(kWindowBatch, M - m),
                                     c, inputs.searchMargin);
                fineCells(batch, query.fineGrid);
            }
        } else if (m + 1 < M && older[m + 1].markerId != -1) {
            ahead = twoPredictionWindow(recent[m + 1], older[m + 1], c, inputs.searchMargin);
        }
        matrix.col_valid_rows[m] = area + at;
        CandidateList list{area + at, costs + at};
        bool searched = false;  // the search's lists come in scan order and are sorted
        if (trackingDisabled || (keepLabels != nullptr && keepLabels[m] != 0)) {
            for (int g = labelHead[m]; g >= 0; g = labelNext[g]) {
                if (!list.add(g, 0.0f)) break;
            }
        } else if (inputs.candidateMarkers[m]) {
            searched = true;
            list = CandidateList{slotGlobs[m & 1], slotCosts[m & 1]};
            const PrevGlobEntry& r = recent[m];
            const PrevGlobEntry& o = older[m];
            auto search = [&](const GlobGrid& grid) {
                if (o.markerId == -1) {
                    if (packedScan)
                        searchSinglePredictionPacked(list, grid, r, singleWindows, c);
                    else
                        searchSinglePrediction(list, grid, r, singleWindows, c);
                } else if (packedScan) {
                    if (&grid == &query.fineGrid)
                        searchTwoPredictionsPackedFine(list, grid, batch, m % kWindowBatch);
                    else
                        searchTwoPredictionsPacked(list, grid, batch, m % kWindowBatch);
                } else {
                    searchTwoPredictions(list, grid, window);
                }
            };
            search(query.fineGrid);
            // Below a full list every glob that passes is in it, whatever the scan order.
            if (list.count == kMaxMarkerCandidates) {
                if (!gridBuilt) {
                    buildGrid(query.grid, query.globCells.data(), globs, box,
                              DefaultGlobQuery::kCellPixels, DefaultGlobQuery::kMaxCellsPerAxis);
                    gridBuilt = true;
                }
                list.count = 0;
                search(query.grid);
            }
            if (list.count > 0 && data.weight > 0.0f && data.has3D[m]) {
                refineIn3D(list, globs, data, m, inputs.cameraPosition, c,
                           inputs.errorTolerance);
            }
        }
        if (!searched) {
            // From locals: the list escapes, so its count would be read again after every
            // store to the counts.
            const short* listed = list.globs;
            const int listedCount = list.count;
            for (int k = 0; k < listedCount; ++k) ++rowCounts[listed[k]];
        }
        const int listAt = at;
        at += list.count;
        area[at++] = -1;
        // The list of the marker before lies before this one's in the area: [unsortedAt,
        // its end mark].
        if (unsortedAt >= 0)
            unsorted.sortByGlobAndCountInto(area + unsortedAt, costs + unsortedAt, rowCounts);
        unsortedAt = -1;
        if (searched) {
            unsorted = list;
            unsortedAt = listAt;
        }
    }
    if (unsortedAt >= 0)
        unsorted.sortByGlobAndCountInto(area + unsortedAt, costs + unsortedAt, rowCounts);
    matrix.listEntryCount = at - M;
}

void computeProblemSphere(ProbSphere& sphere, const MarkerSphere* markerSpheres)
{
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    float hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    bool any = false;
    for (int m = sphere.firstMarker; m < sphere.endMarker; ++m) {
        const MarkerSphere& s = markerSpheres[m];
        if (s.radius < 0.0f) continue;
        any = true;
        const float centre[3] = {s.centre.x, s.centre.y, s.centre.z};
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], centre[i] - s.radius);
            hi[i] = std::max(hi[i], centre[i] + s.radius);
        }
    }
    if (!any) {
        sphere.x = sphere.y = sphere.z = sphere.radius = 0.0f;
        return;
    }
    sphere.x = 0.5f * (lo[0] + hi[0]);
    sphere.y = 0.5f * (lo[1] + hi[1]);
    sphere.z = 0.5f * (lo[2] + hi[2]);
    float radius = 0.0f;
    for (int m = sphere.firstMarker; m < sphere.endMarker; ++m) {
        const MarkerSphere& s = markerSpheres[m];
        if (s.radius < 0.0f) continue;
        const Point centre{sphere.x, sphere.y, sphere.z};
        radius = std::max(radius, pointDistance(centre, s.centre) + s.radius);
    }
    sphere.radius = radius;
}

GlobBox globBoundingBox(const GlobList_t& globs)
{
    GlobBox box{HUGE_VALF, -HUGE_VALF, HUGE_VALF, -HUGE_VALF};
    for (int g = 0; g < globs.count; ++g) {
        box.minX = std::min(box.minX, globs.globs[g].x);
        box.maxX = std::max(box.maxX, globs.globs[g].x);
        box.minY = std::min(box.minY, globs.globs[g].y);
        box.maxY = std::max(box.maxY, globs.globs[g].y);
    }
    return box;
}

void cameraViewPlanes(float* planes, const Dlt_t& calibration, int c, const GlobBox& box)
{
    const Dlt_t::Float3& p = calibration.position[c];
    Dlt_t::Float3 D = calibration.lineOfSight[c];
    Dlt_t::Float3 X = calibration.xAxis[c];
    Dlt_t::Float3 Y = calibration.yAxis[c];
    // The pyramid opens towards the points the camera sees, where the projection's
    // denominator grows; a line of sight that points the other way turns round with the
    // image axes (the same lines, seen from the front).
    const float* L = calibration.dlt[c];
    if (L[8] * D.x + L[9] * D.y + L[10] * D.z < 0.0f) {
        for (Dlt_t::Float3* a : {&D, &X, &Y}) *a = {-a->x, -a->y, -a->z};
    }
    const float x[3] = {X.x, X.y, X.z};
    const float y[3] = {Y.x, Y.y, Y.z};
    const float minusX[3] = {-X.x, -X.y, -X.z};
    const float minusY[3] = {-Y.x, -Y.y, -Y.z};
    // Pixel (px, py) looks along D + (px - 256) X + (256 - py) Y: the y axis of the calibration
    // points up the image while pixel y grows downwards.
    auto alongX = [&](float* out, float px) {
        const float u = px - 256.0f;
        out[0] = D.x + u * X.x;
        out[1] = D.y + u * X.y;
        out[2] = D.z + u * X.z;
    };
    auto alongY = [&](float* out, float py) {
        const float v = 256.0f - py;
        out[0] = D.x + v * Y.x;
        out[1] = D.y + v * Y.y;
        out[2] = D.z + v * Y.z;
    };
    planes[0] = p.x;
    planes[1] = p.y;
    planes[2] = p.z;
    float edge[3];
    alongX(edge, box.minX);
    planeNormal(planes + 3, y, edge, minusX);
    alongX(edge, box.maxX);
    planeNormal(planes + 6, y, edge, x);
    alongY(edge, box.minY);  // the top edge of the image box
    planeNormal(planes + 9, x, edge, y);
    alongY(edge, box.maxY);
    planeNormal(planes + 12, x, edge, minusY);
}

bool sphereInView(const ProbSphere& sphere, const float* planes)
{
    const float dx = sphere.x - planes[0];
    const float dy = sphere.y - planes[1];
    const float dz = sphere.z - planes[2];
    for (int i = 0; i < 4; ++i) {
        const float* n = planes + 3 + 3 * i;
        if (!(n[0] * dx + n[1] * dy + n[2] * dz < sphere.radius)) return false;
    }
    return true;
}

void orderCamerasByGlobCount(const GlobLists& globs, int cameraCount, VtDArray<int>& order)
{
    if (order.count() < cameraCount) order.resize(cameraCount);
    for (int c = 0; c < cameraCount; ++c) order[c] = c;
    std::sort(order.begin(), order.begin() + cameraCount, [&globs](int a, int b) {
        return globs[a].count != globs[b].count ? globs[a].count > globs[b].count : a < b;
    });
}

void linkCandidateColumns(CostMatrix_t& matrix)
{
    short* area = matrix.indexArea.data();
    int at = 0;
    for (int m = 0; m < matrix.size; ++m) {
        matrix.col_valid_rows[m] = area + at;
        while (area[at] >= 0) ++at;
        ++at;
    }
}

void fillCostMatrixFromCandidates(CostMatrix_t& matrix, const float* candidateCosts)
{
    linkCandidateColumns(matrix);
    writeListedCells(matrix, candidateCosts);
}

void copyListCosts(CostMatrix_t& matrix)
{
    if (!matrix.cellsPending) {
        // Room for the whole index area, never initialised: only the pages the lists reach
        // are ever touched.
        if (matrix.listCosts.count() < kCandidateIndexAreaSize)
            matrix.listCosts.setCount(kCandidateIndexAreaSize);
        const short* area = matrix.indexArea.data();
        float* costs = matrix.listCosts.data();
        for (int m = 0; m < matrix.size; ++m) {
            const short* list = matrix.col_valid_rows[m];
            float* listCosts = costs + (list - area);
            for (int k = 0; list[k] >= 0; ++k) listCosts[k] = matrix.value(list[k], m);
        }
    }
    markListCostsCurrent(matrix);
}

void markListCostsCurrent(CostMatrix_t& matrix)
{
    matrix.listCostsCurrent = true;
    ++matrix.listCostsBuild;
}

void pruneCandidates(CostMatrix_t& matrix, float c)
{
    const short* area = matrix.indexArea.data();
    float* costs = matrix.listCosts.data();
    // A camera build's row counts lose the removed entries (during the build the cells are
    // pending, afterwards the counts are current).
    const bool counted = matrix.cellsPending || matrix.rowCountsCurrent();
    int* rowCounts = matrix.rowEntryCounts.data();
    for (int m = 0; m < matrix.size; ++m) {
        short* list = matrix.col_valid_rows[m];
        int kept = 0;
        int k = 0;
        if (matrix.cellsPending) {
            float* listCosts = costs + (list - area);
            for (; list[k] >= 0; ++k) {
                if (!(listCosts[k] < c)) {
                    if (counted) --rowCounts[list[k]];
                    continue;
                }
                listCosts[kept] = listCosts[k];
                list[kept++] = list[k];
            }
        } else {
            for (; list[k] >= 0; ++k) {
                if (matrix.value(list[k], m) < c)
                    list[kept++] = list[k];
                else if (counted)
                    --rowCounts[list[k]];
            }
        }
        if (counted) matrix.listEntryCount -= k - kept;
        // The list only shrinks, so the old end mark and anything behind it stay in place.
        list[kept] = -1;
    }
}

void transposeCandidateLists(short* rowLists, const CostMatrix_t& matrix)
{
    int counts[GlobList_t::kCapacity];
    for (int g = 0; g < matrix.row_count; ++g) counts[g] = 0;
    for (int m = 0; m < matrix.size; ++m) {
        const short* list = matrix.col_valid_rows[m];
        if (list == nullptr) continue;
        for (int k = 0; list[k] >= 0; ++k) {
            const int g = list[k];
            rowLists[g * kRowListStride + counts[g]++] = static_cast<short>(m);
        }
    }
    for (int g = 0; g < matrix.row_count; ++g) rowLists[g * kRowListStride + counts[g]] = -1;
}
