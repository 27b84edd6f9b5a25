#pragma once

#include "toolkit/array.h"
#include "toolkit/function.h"
#include "tracking/gen_markers_ray.h"
#include "tracking/marker_candidates.h"
#include "tracking/worker_pool.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Marker generation from camera rays: every pair of rays of different cameras that can
// meet in front of both cameras within twice the tolerance is linked, groups of mutually
// linked rays (cliques) are grown greedily, and the candidate selection keeps a disjoint
// set of markers whose rays agree within the tolerance. The result numbers the rays by
// marker; positions are left to the callers.

namespace vt_genmarkers {

class MarkerGenerator;

// Numbers the rays by marker: rayMarker gets one entry per ray, the 1-based number of the
// marker holding it (in acceptance order) or 0. Returns the number of markers (0 for none).
// Every entry of rayMarker is rewritten. Allocates per call; frame code keeps a
// MarkerGenerator.
int generateMarkers(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                    float tolerance);

} // namespace vt_genmarkers

// The links found between rays, as singly linked chains of half-edges per ray. The storage
// grows as links are found and is kept by reset(), so a frame like the last allocates
// nothing.
struct RayAdjacencyList
{
    VtDArray<int> targets;  // per half-edge: the ray at the far end
    VtDArray<int> heads;    // per ray: first half-edge of its chain, -1 for none
    VtDArray<int> next;     // per half-edge: next half-edge of the chain, -1 at the end
    int edgeCount = 0;      // half-edges in use
    int vertexCount = 0;    // rays

    RayAdjacencyList() = default;
    explicit RayAdjacencyList(int n) { reset(n); }
    // n rays, no links (heads -1); the storage is kept.
    void reset(int n);
    // Pushes half-edge a -> b at the front of a's chain.
    void addHalfEdge(int a, int b);
};

// Links a and b: half-edge a -> b at the front of a's chain, then b -> a at the front of b's.
struct AddAdjacencyFunction
{
    RayAdjacencyList* list;
    void operator()(int a, int b) const
    {
        list->addHalfEdge(a, b);
        list->addHalfEdge(b, a);
    }
};

// The links as sorted neighbour lists: ray r's neighbours, ascending, are
// neighbours[offsets[r] .. offsets[r] + counts[r] - 1]. A ray is never its own neighbour.
struct RayGraph
{
    VtDArray<int> neighbours;
    VtDArray<int> offsets;
    VtDArray<int> counts;
};

// Scratch of the pair enumeration, kept between calls: the rays by camera and, per camera
// pair, the second camera's rays by their angle about the baseline.
struct RayPairScratch
{
    struct AngleEntry
    {
        double angle;  // a key that orders the angles about the baseline
        int position;  // in the second camera's run of order
    };
    // A ray's direction in double and its length, which is not finite exactly when a
    // coordinate is not.
    struct Direction
    {
        double x, y, z, length;
        bool finite() const { return length <= DBL_MAX; }
    };
    // The rays of an indexed camera pair's second camera that clear the first camera, as
    // columns: direction, part along the baseline, ray index. Padded to a multiple of 4 with
    // rays that pass no test. A pair tested in full uses only along, per second camera ray.
    struct SecondCameraRays
    {
        std::vector<float> x, y, z, along;
        std::vector<int> ray;
        int count = 0;  // without the padding
    };
    std::vector<int> order;
    std::vector<int> start;
    // Per position of order, up to the last camera with indexFromSecondRays rays or more: no
    // other camera is in a camera pair that is indexed.
    std::vector<Direction> directions;
    std::vector<float> directionX, directionY, directionZ;  // in float, and 4 more
    std::vector<unsigned char> sharedOrigin;  // per camera number: one finite origin
    // A camera pair is indexed by angle only when its second camera has at least this many
    // rays: below, testing every pair four at a time is sooner. Read from the scratch that
    // holds the rays by camera; the pairs found do not depend on it.
    int indexFromSecondRays = 512;
    // Whether camera pairs tested in full take eight rays at a time where the processor
    // runs 256-bit lanes, else four. Read from the scratch that holds the rays by camera; the
    // pairs found do not depend on it.
    bool eightLanes = true;
    // The lists of one camera pair, rewritten by the thread enumerating with this scratch:
    // on cache lines of their own, apart from the rays by camera that other threads read.
    alignas(64) std::vector<AngleEntry> angles;
    std::vector<double> keys;  // the keys of angles, in their order
    std::vector<int> candidates;
    SecondCameraRays secondRays;
};

// The enumeration split by camera pair over the worker pool: a scratch per thread record
// beyond the caller's, and the adjacent pairs of every camera pair, kept between calls.
struct PooledRayPairScratch
{
    struct Found
    {
        int record;  // the thread record whose pairs hold the work item's
        int begin, end;
    };
    // A thread record's output, written as it finds pairs: on cache lines of its own.
    // With pool threads, each work item files both ends (row, neighbour) of its pairs into
    // ends, by range of rows, as soon as it has found them.
    struct alignas(64) RecordPairs
    {
        std::vector<std::pair<int, int>> pairs;  // (i, j) found
        std::vector<std::pair<int, int>> ends;
    };
    std::vector<std::unique_ptr<RayPairScratch>> records;
    // The camera pairs (a, b), a < b, with rays on both sides are taken in number order;
    // work item k holds those numbered blocks[k] .. blocks[k + 1] - 1, from cameraPairs[k] on.
    std::vector<std::pair<int, int>> cameraPairs;  // per work item: its first camera pair
    std::vector<Found> found;                      // per work item
    std::vector<int> blocks;
    std::vector<RecordPairs> recordPairs;  // per thread record
    // The graph built on the pool: per work item the record that filed its ends and where,
    // in that record's ends, each range of rows begins (kMaxRowRanges + 1 an item); per range
    // its first half-edge.
    static constexpr int kMaxRowRanges = 64;
    std::vector<int> itemRecords;
    std::vector<int> rangeStarts;
    std::vector<int> rangeOffsets;
    // Per thread record, for rays out of camera order: a range's ends in neighbour order,
    // and where each key's ends begin there.
    struct alignas(64) RowOrder
    {
        std::vector<int> keyStarts;
        std::vector<std::pair<int, int>> ends;
    };
    std::vector<RowOrder> rowOrder;
    // Keys at most: with more rays a key stands for a bucket of rays, and the rows are sorted
    // after they are filled.
    int mostRowKeys = 8192;
    std::vector<int> unsortedRows;  // the serial build's rows before they are put in order
};

// Calls callback(i, j) once for every pair of rays that passes rayPairAdjacent at the
// threshold; i belongs to the camera with the smaller number. Cameras are taken in number
// order, rays of a camera in index order. A camera pair whose second camera has many rays
// (scratch.indexFromSecondRays) tests only the pairs that a conservative bound on their
// angle about the baseline lets through; the others test every pair four at a time. Either
// way the pairs are exactly those of testing every pair.
void forEachAdjacentRayPair(const GenMarkersRays& rays,
                            const VtFunctionBase<void(int, int)>& callback, float threshold);
void forEachAdjacentRayPair(const GenMarkersRays& rays,
                            const VtFunctionBase<void(int, int)>& callback, float threshold,
                            RayPairScratch& scratch);
// The same by testing every pair of rays of different cameras; for tests and comparison.
void forEachAdjacentRayPairTestingAll(const GenMarkersRays& rays,
                                      const VtFunctionBase<void(int, int)>& callback,
                                      float threshold);

// Links every adjacent pair of rays at twice the tolerance into links (kept storage) and
// builds the graph from them.
void linkRays(RayAdjacencyList& links, RayGraph& graph, const GenMarkersRays& rays,
              float tolerance, RayPairScratch& scratch);
// The same with the camera pairs enumerated on the pool in blocks that shrink as the work
// left does (null, without threads or for few rays: on the caller). The graph is built from
// the pairs directly and is that of the serial enumeration at any thread count; links is then
// left without links.
void linkRays(RayAdjacencyList& links, RayGraph& graph, const GenMarkersRays& rays,
              float tolerance, RayPairScratch& scratch, PooledRayPairScratch& pooled,
              WorkerPool* pool);

// Fills graph from list: neighbours needs at least edgeCount entries, offsets and counts at
// least vertexCount (they are grown when smaller).
void buildRayGraph(RayGraph& graph, const RayAdjacencyList& list);

// Per clique of a list whose cliques' rays are sorted: a hash of its rays and a sort key
// (the size, larger first, then the first two rays, 21 bits each), whose order is that of
// the normalised list wherever two keys differ; the key is exact only while keysFit().
struct CliqueHashes
{
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint64_t> keys;
    int largest = 0;     // largest clique size
    int largestRay = 0;  // largest ray index
    bool keysFit() const { return largest < (1 << 21) && largestRay < (1 << 21); }
    void clear();
    // Adds the hash and key of a clique whose rays, sorted, are rays[0 .. size - 1].
    void add(const int* rays, int size);
};

// Greedy scratch of growRayCliques, kept between calls.
struct CliqueGrowthScratch
{
    std::vector<unsigned char> retired;
    std::vector<int> mark;   // per ray: the last starting ray it neighbours
    std::vector<int> place;  // per ray: its place in that ray's neighbour list
    // Per ray: the bit of its place in the list of placeBitStart, a starting ray of at most
    // 64 neighbours (-1 for none); 0 for the rays outside that list.
    std::vector<std::uint64_t> placeBit;
    int placeBitStart = -1;
    std::vector<int> clique;
    std::vector<int> common;
    std::vector<float> candidateDistances;
    // The starting ray's neighbourhood: per neighbour a row of bits over its neighbours
    // (filled on first use), the candidates still live, and their distances.
    std::vector<std::uint64_t> rows;
    std::vector<unsigned char> rowFilled;
    std::vector<std::uint64_t> live;
    std::vector<float> placeDistances;
    // Points of the starting ray's pairs with its neighbours, by neighbour place, made a few
    // places at a time as they are first needed.
    std::vector<float> pairX, pairY, pairZ;
};

// The growth with the pairs grown on the pool: a thread record's working storage and the
// cliques it grew, kept between calls.
struct PooledCliqueGrowth
{
    struct Pair
    {
        int k;  // the starting ray's k-th neighbour
        int offset, count;  // the clique's rays in its record's rays
        std::uint64_t hash, key;  // when hashed: as CliqueHashes holds them
    };
    struct Record
    {
        CliqueGrowthScratch scratch;
        std::vector<int> rays;
        std::vector<Pair> pairs;
        bool prepared = false;
        // The last round's, read by the caller while the pool fills the above: on a cache
        // line of their own.
        alignas(64) std::vector<int> replayRays;
        std::vector<Pair> replayPairs;
    };
    // Per starting ray of a round: its record, its pairs there, and the neighbours up to
    // which every pair with a ray not retired then was grown.
    struct Result
    {
        int record;
        int pairsBegin, pairsEnd;
        int grownUpTo;
        int largest, largestRay;  // when hashed: the largest size and ray of its cliques
        bool retires;  // its last clique retires its rays
        bool cut;      // its record ran out of room before the pair at grownUpTo
    };
    std::vector<std::unique_ptr<Record>> records;
    std::vector<int> starts;
    std::vector<Result> results;
    std::vector<int> replayStarts;  // the last round's, while it goes into the list
    std::vector<Result> replayResults;
    // The most rays and the largest bit-table neighbourhood of any call so far, which every
    // record has room for.
    int roomRays = 0;
    int roomNeighbourhood = 0;
    int pairsGrownLate = 0;  // last call: pairs grown after their round, on the caller
    // Last call: rounds put into the list after rays retired that their growth had not seen.
    int roundsGrownAhead = 0;
    // Last call: cliques that retired rays. After a call that retired none, the next grows
    // all starting rays in one pool call, the caller putting the work items into the list in
    // order as they are done.
    int retiringCliques = 0;
    int poolCalls = 0;  // last call: pool calls it made
    // The most rays of the cliques of any call so far, which every record has room for in
    // a growth in one pool call.
    int roomCliqueRays = 0;
    // Per work item of a growth in one pool call: the number of the call that grew it.
    std::vector<int> itemDone;
    int callNumber = 0;
    // The retired rays as the round being grown sees them, while the caller retires more
    // putting the last round into the list: on cache lines of their own.
    alignas(64) std::vector<unsigned char> roundRetired;
};

// Appends the greedy cliques of the graph to cliques: for every pair of linked rays (a, b),
// a < b, neither retired, the clique grown from their common neighbours by nearness to the
// two rays' point. Cliques of 13 rays or more retire their rays as starting rays. The
// graph's neighbour lists hold no ray twice.
void growRayCliques(const RayGraph& graph, const GenMarkersRays& rays,
                    vt_genmarkers::CliqueList& cliques);
void growRayCliques(const RayGraph& graph, const GenMarkersRays& rays,
                    vt_genmarkers::CliqueList& cliques, CliqueGrowthScratch& scratch);
// The same with the cliques grown on the pool (null, without threads or for few rays: as
// above), taken in the serial order, so the cliques are the same at any thread count.
void growRayCliques(const RayGraph& graph, const GenMarkersRays& rays,
                    vt_genmarkers::CliqueList& cliques, CliqueGrowthScratch& scratch,
                    PooledCliqueGrowth& pooled, WorkerPool* pool);
// The same into an empty cliques, every clique sorted and hashed as it is grown (on the
// pool when grown there): hashed gets every clique's hash and key, in list order.
void growRayCliques(const RayGraph& graph, const GenMarkersRays& rays,
                    vt_genmarkers::CliqueList& cliques, CliqueGrowthScratch& scratch,
                    PooledCliqueGrowth& pooled, WorkerPool* pool, CliqueHashes& hashed);

// Scratch of normaliseRayCliques, kept between calls: a hash table of the distinct cliques
// and the sort keys of the distinct ones.
struct CliqueSortEntry
{
    std::uint64_t key;  // size and first rays, in the sorted order wherever keys differ
    int clique;
};
struct CliqueSortScratch
{
    // Many cliques are split by key range into parts, each deduplicated and sorted on its
    // own; the parts in key order make the sorted list.
    struct Part
    {
        std::vector<int> members;  // its cliques, in list order
        std::vector<int> table;    // clique per slot, -1 for none
        std::vector<CliqueSortEntry> entries;  // its distinct cliques, sorted
        std::vector<CliqueSortEntry> sorting;  // the other half of their sort
        int kept = 0;                          // entries in use
        int found = 0;                         // its cliques, duplicates included
    };
    std::vector<int> table;  // clique per slot, -1 for none
    CliqueHashes hashed;     // per clique, when the caller hands none
    std::vector<int> itemLargest;        // per work item: largest size and largest ray
    std::vector<CliqueSortEntry> entries;
    std::vector<CliqueSortEntry> merged;  // the other half of the sort
    std::vector<int> bounds;              // per chunk of the pooled sort: its first entry
    std::vector<std::uint64_t> sample;    // keys that choose the parts' bounds
    std::vector<std::uint64_t> partBounds;
    std::vector<std::uint64_t> lastBounds;  // the last frame's partBounds
    std::vector<double> sampleCost;         // per sampled key: the cost up to it
    std::vector<Part> parts;
};

namespace vt_genmarkers {

// The generator's stage object: owns the adjacency list, graph, cliques, candidates and
// scratch, all grown only when a frame needs more.
class MarkerGenerator
{
public:
    // As vt_genmarkers::generateMarkers, the ray pairs enumerated on the pool (null: the
    // caller does all work) with the same result.
    int generate(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                 float tolerance, WorkerPool* pool = nullptr);

private:
    RayAdjacencyList m_links;
    // Two graphs and two sets of the rays by camera, taken in turn frame by frame: the
    // caller rewrites the set the pool threads read the frame before last, whose cache lines
    // they hold less often than those of the last frame, so its writes wait less for them.
    RayGraph m_graph;
    RayGraph m_otherGraph;
    // The pooled growth's caller appends to the cliques and writes the growth scratch while
    // the pool threads read the graph: on cache lines of their own.
    alignas(64) CliqueList m_cliques;
    alignas(64) CliqueGrowthScratch m_growth;
    PooledCliqueGrowth m_pooledGrowth;
    MarkerCandidateSelector m_selector;
    RayPairScratch m_pairs;
    RayPairScratch m_otherPairs;
    bool m_otherTurn = false;  // this frame takes m_otherGraph and m_otherPairs
    PooledRayPairScratch m_pooledPairs;
    std::vector<int> m_order;            // clique order of the normalisation
    CliqueSortScratch m_sort;
    CliqueHashes m_hashed;               // of the cliques grown
};

} // namespace vt_genmarkers

// --- Steps ---

// The pair test at threshold T for ray i of the camera with the smaller number and ray j of
// another camera: the lines pass within T of each other (parallel lines never do), neither
// origin lies within 2 T of the other ray's line, and both closest points lie in front of
// their cameras. Same-camera pairs are never adjacent. Not-a-number input is never adjacent.
bool rayPairAdjacent(const VtGenMarkersRay& i, const VtGenMarkersRay& j, float T);

// Sorts every clique's rays ascending; when the list sorted by size (larger first), then by
// rays, holds duplicates, they are dropped and the list takes the sorted order, otherwise it
// keeps its order. order and scratch are working storage, kept by the caller.
void normaliseRayCliques(vt_genmarkers::CliqueList& cliques, std::vector<int>& order);
// With a pool, many cliques are sorted, hashed and deduplicated on it, with the same result.
void normaliseRayCliques(vt_genmarkers::CliqueList& cliques, std::vector<int>& order,
                         CliqueSortScratch& scratch, WorkerPool* pool = nullptr);
// The same for cliques whose rays are sorted already, with their hashes: with a pool, many
// cliques are split by key range and deduplicated and sorted on it, with the same result.
void normaliseRayCliques(vt_genmarkers::CliqueList& cliques, std::vector<int>& order,
                         CliqueSortScratch& scratch, const CliqueHashes& hashed,
                         WorkerPool* pool);

// Ray indices ordered by camera number (1 .. largest), index order within a camera; start
// gets one entry per camera number 0 .. K + 1 with start[k] the first position of camera k.
// Returns K, the largest camera number (0 without rays).
int sortRaysByCamera(const GenMarkersRays& rays, std::vector<int>& order,
                     std::vector<int>& start);
