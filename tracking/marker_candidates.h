#pragma once

#include "math/point.h"
#include "math/ray_distance.h"
#include "toolkit/array.h"
#include "tracking/gen_markers_ray.h"
#include "tracking/worker_pool.h"

#include <vector>

// Marker candidates from ray cliques: turns overlapping groups of rays that may see one
// marker into a disjoint set of markers. Every ray ends in at most one marker, every marker
// has at least minRays rays, and every ray of a marker passes within the tolerance of the
// marker's least-squares point. Larger markers win, then the ones whose rays agree best;
// candidates whose rays disagree are split and tried again at smaller sizes.

namespace vt_genmarkers {

// One candidate or accepted marker.
struct Marker
{
    VtPoint position{0.0f, 0.0f, 0.0f};  // least-squares point of its rays
    float error = 0.0f;                  // largest squared ray distance from position
    std::vector<int> rays;               // ray indices, in the order collected
};

// The ray indices of one clique or candidate: a view into the storage holding them, valid
// until that storage changes.
class CliqueRays
{
public:
    CliqueRays(const int* first, int count) : m_first(first), m_count(count) {}
    int size() const { return m_count; }
    const int* begin() const { return m_first; }
    const int* end() const { return m_first + m_count; }
    int operator[](int k) const { return m_first[k]; }

private:
    const int* m_first;
    int m_count;
};

struct GraphClique
{
    CliqueRays rays;
};

// An ordered list of cliques whose rays lie one after the other in one pool: clear() forgets
// the cliques but keeps the pool, so a frame like the last allocates nothing.
class CliqueList
{
public:
    int count() const { return static_cast<int>(m_spans.size()); }
    bool isEmpty() const { return m_spans.empty(); }
    GraphClique operator[](int i) const
    {
        return GraphClique{CliqueRays(m_rays.data() + m_spans[i].offset, m_spans[i].count)};
    }
    // Clique i's rays, to be reordered in place.
    int* mutableRays(int i) { return m_rays.data() + m_spans[i].offset; }

    void clear()
    {
        m_rays.clear();
        m_spans.clear();
    }
    // A new clique holding rays[0 .. n - 1].
    void append(const int* rays, int n);
    // n new cliques whose rays lie one after another in rays[0 .. rayCount - 1]: clique j
    // holds countOf(j) of them. One copy of the rays, then the spans from the counts.
    template <class CountOf>
    void appendRun(const int* rays, int rayCount, int n, CountOf countOf)
    {
        int offset = static_cast<int>(m_rays.size());
        m_rays.insert(m_rays.end(), rays, rays + rayCount);
        const std::size_t first = m_spans.size();
        m_spans.resize(first + static_cast<std::size_t>(n));
        Span* const spans = m_spans.data() + first;
        for (int j = 0; j < n; ++j) {
            const int count = countOf(j);
            spans[j] = Span{offset, count};
            offset += count;
        }
    }
    // Room for cliques cliques of rays rays in all, so that a list within it allocates
    // nothing; the capacities are what it holds now.
    void reserve(int cliques, int rays);
    int cliqueCapacity() const { return static_cast<int>(m_spans.capacity()); }
    int rayCapacity() const { return static_cast<int>(m_rays.capacity()); }
    // Keeps the cliques order[0 .. n - 1] in that order (distinct indices) and drops the rest.
    void keep(const int* order, int n);

private:
    struct Span
    {
        int offset;
        int count;
    };
    std::vector<int> m_rays;    // every clique's rays, in the order appended
    std::vector<Span> m_spans;  // per clique, in list order
    std::vector<Span> m_spare;
};

// A candidate in the per-size sort: its error and its id (or where the selection keeps a
// copy of its id and rays); its place before the sort is its place in the list sorted.
struct ErrorSortEntry
{
    float error;
    int id;
};

// The selection's stage object: owns every candidate, bucket and flag, and keeps them for
// the next call, so a steady-state frame allocates nothing. Every candidate id owns a slot
// of one flat ray store; the store has room for slots as long as the largest clique so far,
// but a call lays its slots out as long as its own largest clique, so that the rays of
// small candidates lie close together.
class MarkerCandidateSelector
{
public:
    // Selects the markers of cliques (cliques below minRays are ignored). Returns the
    // number accepted; acceptedRays(k) are the rays of the k-th in acceptance order, valid
    // until the next call. With a pool the points of a size's many candidates are found on
    // it, with the same result.
    int select(const GenMarkersRays& rays, const CliqueList& cliques, int minRays,
               float tolerance, WorkerPool* pool = nullptr);
    int acceptedCount() const { return static_cast<int>(m_accepted.size()); }
    CliqueRays acceptedRays(int k) const
    {
        return CliqueRays(m_acceptedRays.data() + m_accepted[k].first, m_accepted[k].count);
    }
    // The k-th accepted marker as a record of its own (allocates its ray list); the rays of
    // the last call are read again, and must be as they were.
    Marker accepted(int k) const;
    // The ids the last call handed out (0 to idsUsed() - 1) and those it left free, last
    // freed last: two walks that hand out the same ids leave the same of both.
    int idsUsed() const { return m_idsUsed; }
    const std::vector<int>& freeIds() const { return m_free; }

    // What the storage holds without growing: candidate ids, rays a candidate, rays a call.
    struct Capacity
    {
        int candidates = 0;
        int slotRays = 0;
        int rays = 0;
    };
    Capacity capacity() const;
    // Grows the storage to hold at least capacity (a call within it allocates nothing);
    // the last call's accepted rays are no longer valid.
    void reserve(const Capacity& capacity);

private:
    // Candidates of this many rays or more are peeled, smaller ones split.
    static constexpr int kPeeledRays = 10;
    // Steps over many candidates run on the pool from this many, in items of so many.
    static constexpr int kPooledCandidates = 256;
    static constexpr int kCandidatesPerItem = 128;
    // The check of a bucket of candidates of at most so many rays copies each kept one's id
    // and rays into a record of its own, which its sort entry points to: the walk reads
    // those densely packed records, not the slots spread over the ray store. Only the
    // error of a kept one is kept (its point is found again if asked for): in such a bucket
    // a candidate's entry and slot are written only when it loses rays (a split part's
    // rays go from the split list straight to its record).
    static constexpr int kRecordedRays = 7;
    static_assert(kRecordedRays < kPeeledRays, "a peeled candidate's rays are read from its slot");

    // A candidate's point and error; its rays are the first count entries of its slot (in a
    // bucket with records a kept candidate's rays are in its record, and its entry and slot
    // are written only when it loses rays).
    struct Candidate
    {
        VtPoint position{0.0f, 0.0f, 0.0f};
        float error = 0.0f;
        int count = 0;
        int checkedAt = -1;  // markers accepted when its rays were last known all untaken
        bool located = false;  // position and error are those of its rays as they are now
    };

    int* raysOf(int c) { return m_rayStore.data() + static_cast<std::size_t>(c) * m_slotSize; }
    const int* raysOf(int c) const
    {
        return m_rayStore.data() + static_cast<std::size_t>(c) * m_slotSize;
    }
    // A split candidate of bucket place place, whose rays are those of the split list from
    // rays on, but the omitted-th.
    struct PendingSplit
    {
        int place;
        int rays;
        int omitted;
    };

    int newCandidate();
    // A free id; its entry and slot are left as they are.
    int newId();
    // Writes candidate c, of n rays, as split.
    void writeSplitCandidate(int c, const PendingSplit& split, int n);
    void growPool();
    void growPoolTo(std::size_t entries);
    void growSlots(int slotRays);
    void growRayFlags(std::size_t rayCount);
    void locateCandidate(int c);
    // The error locateCandidate would find for each of the n records from records on, of v
    // rays each (at most kRecordedRays), four at a time: one candidate per lane, each lane
    // with the operations of the scalar sums, solve and distances, so each error gets their
    // bits (the lanes' points are not kept). Record j's error goes to entries[j].error.
    void locateRecordsInLanes(const int* records, int n, int v, ErrorSortEntry* entries) const;
    void deleteCandidate(int c) { m_free.push_back(c); }
    bool removeUsedRays(int c);
    // Drops the taken ones of rays[0 .. n - 1], keeping the others' order; returns how
    // many are left.
    int dropTakenRays(int* rays, int n) const;
    // Copies the rays of rays[0 .. n - 1] not taken to to on, in order (to may be rays).
    void keepUntakenRays(const int* rays, int n, int* to) const;
    // How many of rays[0 .. n - 1] are not taken.
    int untakenRays(const int* rays, int n) const;
    // Accepts the candidate whose rays are rays[0 .. n - 1], of that error and point (none:
    // the point of its rays as the scalar locate finds it, found when asked for).
    void acceptMarker(const int* rays, int n, const VtPoint* position, float error);
    // Deletes candidate c, of n rays, below minRays rays, else adds it to bucket n.
    void refileCandidate(int c, int n);
    void peelCandidate(int c);
    void splitCandidate(int c, const int* rays, int n);
    // Bucket k (candidate ids with k rays) holds bucketCount(k) ids from bucketIds(k) on,
    // in a region of the bucket store as long as the pool: no bucket outgrows it, since
    // ids are distinct (a pending refile's place holds -1 - its index instead of the id).
    // Pointers are valid until the pool grows.
    int* bucketIds(int k)
    {
        return m_bucketStore.data() + static_cast<std::size_t>(k) * m_pool.size();
    }
    int& bucketCount(int k) { return m_bucketCounts[k]; }
    void addToBucket(int k, int c) { bucketIds(k)[m_bucketCounts[k]++] = c; }
    // Files clique i as candidate i in the bucket of its size, at most largest; every
    // bucket is empty.
    void fillBuckets(const CliqueList& cliques, int largest);
    // Returns whether the records of the sorted entries within the tolerance are in
    // m_sortedRecords too, in sorted order.
    bool sortByError(int v, int runs, int count, bool plain, int parts, WorkerPool* pool);
    // The sort of many plain errors on the pool, once the check grouped its runs by parts
    // (see groupRunByParts): each part, a range of errors, gathers its entries from every
    // run in order and sorts them stably at its place; the parts in order are the sort.
    // Each part then copies the records of its entries within the tolerance to
    // m_sortedRecords, in sorted order.
    void sortPartsOnPool(int v, int runs, int parts, WorkerPool* pool);
    // The records of the n sorted entries of a bucket of v rays with records, as far as the
    // last one within the tolerance, to to on, in their order.
    void writeSortedRecords(int v, const ErrorSortEntry* sorted, int n, int* to) const;
    // Reorders the kept entries of run item of a bucket with records, if all its errors are
    // plain, by part, keeping their order within each, and lists where each part begins.
    void groupRunByParts(int v, int item, int parts);
    // Where the pooled sort of bucket v splits its entries: the errors at even shares of
    // its last sort of many plain errors. They only balance the parts: any would do.
    const float* splittersOf(int v) const
    {
        return m_splitters.data() + static_cast<std::size_t>(v) * kSplitters;
    }
    // Plain sorts of this many entries or more run on the pool, in at most kParts parts.
    static constexpr int kPooledSortEntries = 2048;
    static constexpr int kParts = 16;
    static constexpr int kSplitters = kParts - 1;
    // Where a run's parts begin: kParts + 1 ints, so far apart that runs checked on
    // different threads seldom write one cache line.
    static constexpr int kPartBeginsPerItem = 32;
    // Walks the first kept sort entries, candidates of v rays checked when checkedAt markers
    // were accepted, smallest error first: accepts, refiles, deletes, peels or splits each.
    // kRecords: the entries point to the check's records, else they hold the ids;
    // sortedRecords: every entry is within the tolerance, its record in m_sortedRecords.
    template <bool kRecords>
    void walkBucket(int v, int kept, int checkedAt, bool sortedRecords);
    // Candidate c of a walk, which kept left rays, fewer than it had: deleted below minRays,
    // else refiled with them (a pending refile when mayRefile and one is free, else in its
    // slot); writeRays(to) writes its left rays to to.
    template <class WriteRays>
    void fileShrunkCandidate(int c, int left, int accepted, bool mayRefile,
                             WriteRays&& writeRays);
    // The same for the last bucket, of v rays, whose entries point to records; with
    // sortedRecords those within the tolerance are read from m_sortedRecords instead.
    void walkLastBucket(int v, int kept, bool sortedRecords);
    // walkBucket<true> with the pool: the entries after the last within the tolerance are
    // never accepted, so the taken rays are the same for each of them. The walk takes the
    // entries up to it; then the pool finds what each later one is (a duplicate, or the
    // rays it keeps), and gives each the outcome the walk would, with the same places,
    // split lists, refiles and ids: runs of entries count what they add and which free ids
    // they take and leave, the runs are joined in order, and each run then writes its part.
    void walkBucketOnPool(int v, int kept, int checkedAt, bool sortedRecords, WorkerPool* pool);
    // What the pool finds for the sort entries [begin, end) of a bucket of v rays whose
    // later entries start at first, markers accepted: see m_laterEntries.
    void findLaterEntries(int v, int first, int begin, int end, int accepted, int checkedAt);
    // The outcomes of the later entries dealt with from run item of [first, kept) on: each
    // entry not a duplicate of one before the run heads a group with the duplicates after
    // it. Without write, finds the run's entries, counts what the run adds and takes and
    // lists the free ids it leaves (see LaterRun); with write, writes what it adds where
    // the earlier runs' counts put it, with the ids the free list then gives.
    void walkLaterRun(int v, int first, int kept, int item, int checkedAt, bool write);
    // Every later entry's outcome on the pool, when the refiles fit; false if they do not
    // (every entry is found then).
    bool applyLaterEntriesOnPool(int v, int first, int kept, int checkedAt, WorkerPool* pool);
    void deferredPass(int size);

    const GenMarkersRays* m_rays = nullptr;
    // The call's cliques. When every clique is a candidate whose id is its place in the
    // list, the first m_cliquesFiled[v] places of bucket v (of at most kRecordedRays rays)
    // hold the cliques as filed: until that bucket's check such a candidate is not read or
    // written, so its entry and slot are not written; its rays are the clique's, its mark 0.
    const CliqueList* m_cliques = nullptr;
    int m_cliquesFiled[kRecordedRays + 1] = {};
    int m_minRays = 0;
    float m_limit = 0.0f;  // tolerance squared

    std::vector<Candidate> m_pool;  // candidates by id; free ids are reused
    std::vector<int> m_rayStore;    // m_slotRoom ray indices per pool entry
    int m_slotRoom = 0;             // rays of the largest clique so far
    int m_slotSize = 0;             // rays of this call's largest clique: the slots' stride
    int m_idsUsed = 0;              // ids handed out in this call; the rest of the pool is spare
    std::vector<int> m_free;
    std::vector<int> m_bucketStore;   // a pool-long region per bucket
    std::vector<int> m_bucketCounts;  // ids per bucket; one bucket per ray count to m_slotRoom
    std::vector<unsigned char> m_taken;       // per ray
    // An accepted marker: its point (if located), error and rays, which lie at first in
    // m_acceptedRays.
    struct AcceptedMarker
    {
        VtPoint position;
        float error;
        int first;
        int count;
        bool located;
    };
    std::vector<AcceptedMarker> m_accepted;  // m_taken changes only as one is accepted
    std::vector<int> m_acceptedRays;         // as long as m_taken: a ray is taken once
    int m_acceptedRayCount = 0;
    std::vector<int> m_deferred;
    // The check of a run of bucket places [begin, end) lists the candidates that kept their
    // rays as sort entries from entry begin on and those that lost some (with the rays they
    // kept) from lost place begin on, each in place order.
    void checkPlaces(int v, int begin, int end, int item);
    // The same for a bucket with records.
    void checkRecordedPlaces(int v, int begin, int end, int item);
    // The index of the first pending split at place begin or later.
    int firstPendingSplitFrom(int begin) const;
    // Refiles the lost candidates of the check's first runs runs, in place order; returns
    // how many were kept, plain if every kept error is a number with its sign bit clear.
    int refileLostCandidates(int runs, bool& plain);
    struct LostCandidate
    {
        int id;
        int rays;  // rays kept
    };
    // What a run of the check found: counts of both lists, and whether every kept error is
    // a number with its sign bit clear.
    struct CheckedRun
    {
        int kept;
        int lost;
        bool plain;
    };
    std::vector<LostCandidate> m_lost;       // per bucket place, pool-long
    std::vector<CheckedRun> m_checkedRuns;  // per item of a bucket's check
    std::vector<ErrorSortEntry> m_sortEntries;  // pool-long; the first ones sorted for a walk
    // Per sort entry of a bucket of few rays: the id and then the rays, kRecordedRays + 1
    // ints at most; pool-long.
    std::vector<int> m_records;
    std::vector<ErrorSortEntry> m_sortSpare;    // pool-long
    // The pooled sort: where each run's parts begin (kPartBeginsPerItem per item), and its
    // working room (pool-long).
    std::vector<int> m_partBegins;
    std::vector<ErrorSortEntry> m_partRoom;
    std::vector<float> m_splitters;  // kSplitters per bucket
    std::vector<unsigned char> m_splittersKnown;  // per bucket
    // Entries sorted by the comparison (error, then place): the sort of few or unusual errors.
    struct RankedEntry
    {
        float error;
        int rank;
        int id;
    };
    std::vector<RankedEntry> m_rankedEntries;  // pool-long
    std::vector<PendingSplit> m_pendingSplits;  // pool-long: the next bucket's, in place order
    int m_pendingSplitCount = 0;
    int m_splitsCheckedAt = 0;  // markers accepted at the first pending split: their mark
    // A candidate of a bucket with records that lost rays in the walk and was refiled to a
    // smaller bucket: the mark and rays it is to have, which the check of that bucket (on
    // the pool) copies to the candidate's record, and to its entry and slot only if it loses
    // rays there, so that the walk writes no candidate's entry or slot. Its place in that
    // bucket holds -1 - its index in the list.
    struct PendingRefile
    {
        int id;
        int count;
        int checkedAt;
        int rays[kRecordedRays - 1];
    };
    std::vector<PendingRefile> m_refiles;  // pool-long; when full, candidates are written now
    int m_refileCount = 0;
    std::vector<float> m_peelDistances;  // per ray of a slot: distances while peeling
    std::vector<float> m_peelSums;       // per ray of a slot and one: sums while peeling
    std::vector<float> m_peelTerms;      // per ray of a slot: its terms of the sums
    std::vector<int> m_peelPlaces;       // per ray of a slot: where its terms are
    std::vector<float> m_peelPresent;    // per ray of a slot: all bits set while in the rest
    // While peeling, the parent's origins and directions: x, y, z of each, one run of the
    // distances' length per coordinate.
    static constexpr int kPeelCoordinates = 6;
    std::vector<float> m_peelCoordinates;
    std::vector<int> m_splitRays;  // pool-long: the rays of the candidates they split
    int m_splitRayCount = 0;       // rays listed in m_splitRays
    // Per sort entry after the last within the tolerance, v + 2 ints: the id; the rays it
    // keeps, or -1 for a duplicate of the entry before; then the rays kept (all of them if
    // none is taken). Pool-long.
    std::vector<int> m_laterEntries;
    // The records of a pooled sort's entries within the tolerance, in sorted order, so that
    // the walk reads them one after another: kRecordedRays + 1 ints an entry at most.
    // Pool-long.
    std::vector<int> m_sortedRecords;
    // What a run of later entries does, in order: ids deleted go to the free list, a split
    // takes ids from it. Pushes and takes within the run meet in it; the rest take from the
    // ids the earlier runs left (or fresh ones), and the free ids it leaves are listed from
    // its first group's entry on in m_laterFree, bottom first.
    struct LaterRun
    {
        int groupBegin;  // its first group's entry, past first
        int taken;       // ids taken from before the run
        int left;        // free ids it leaves
        int refiles;
        int splits;
        int added[kRecordedRays];  // candidates added per bucket
        // Found from the counts of the runs before it.
        int refileBase;
        int splitBase;
        int placeBase[kRecordedRays];
        int piecesBegin;  // its first piece of m_freePieces
        int kept;      // of the ids it leaves, those still free at the end
        int keptAt;    // where they go in the free list
    };
    // Ids taken from before a run: count of them from the top down from index top of the
    // ids one run left (run -1: the free list as the later entries began), or fresh ones
    // from top up (run -2).
    struct FreePiece
    {
        int run;
        int top;
        int count;
    };
    std::vector<LaterRun> m_laterRuns;      // per item of the later entries
    std::vector<FreePiece> m_freePieces;    // three per item and one
    std::vector<FreePiece> m_freeSegments;  // the free list as pieces while runs are joined
    std::vector<int> m_laterFree;   // per later entry: see LaterRun
    std::vector<int> m_laterStack;  // per later entry: a run's own free ids as it writes
    std::vector<int> m_takenFree;   // pool-long: the free ids taken from the first list
};

} // namespace vt_genmarkers

// Fills markers with the markers selected from cliques, in acceptance order: entries added
// are zeroed, surplus ones removed; empty when none is accepted. Allocates per call; frame
// code keeps a MarkerCandidateSelector instead.
void cliquesToMarkerCandidates(VtDArray<vt_genmarkers::Marker>& markers,
                               const GenMarkersRays& rays,
                               const vt_genmarkers::CliqueList& cliques, int minRays,
                               float tolerance);

// Sets the candidate's position to the least-squares point of its rays (pivots that are
// exactly 0 become 1e-6) and its error to the largest squared ray distance (0 without rays).
void computeMarkerPosition(vt_genmarkers::Marker& candidate, const GenMarkersRays& rays);

// --- Steps ---

// |(P - o) x d|^2 for the ray's origin o and unit direction d.
// Inline: clique growth takes it for every candidate ray.
inline float rayDistanceSquared(ConstPointRef point, const VtGenMarkersRay& ray)
{
    return pointLineDistanceSquared(point, ray.origin, ray.direction);
}

// Least-squares point of the rays listed by index.
void rayIndexPoint(const GenMarkersRays& rays, const int* indices, int count, PointRef point);
// The least-squares points of the ray pairs (a, others[i]) for i < count, into x[i], y[i],
// z[i]: bit for bit rayIndexPoint of the two rays a, others[i], four pairs at a time.
void rayPairPoints(const GenMarkersRays& rays, int a, const int* others, int count, float* x,
                   float* y, float* z);
// Largest squared distance of point from the rays listed by index (0 for none; not a number
// as soon as a distance is).
float rayIndexError(const GenMarkersRays& rays, const int* indices, int count,
                    ConstPointRef point);

// Sorts entries stably by the bits of their errors (spare is working storage): the order of
// (error, rank) for entries in rank order whose errors are numbers with the sign bit clear.
void radixSortByErrorBits(std::vector<vt_genmarkers::ErrorSortEntry>& entries,
                          std::vector<vt_genmarkers::ErrorSortEntry>& spare);
// The same for the first count entries (spare holds at least count entries): the sorted ones
// end in entries, the two vectors' storage possibly swapped; what lies past count in either
// is left unspecified.
void radixSortByErrorBits(std::vector<vt_genmarkers::ErrorSortEntry>& entries,
                          std::vector<vt_genmarkers::ErrorSortEntry>& spare, int count);
