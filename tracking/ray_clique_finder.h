#pragma once

#include "toolkit/array.h"
#include "tracking/gen_markers_ray.h"
#include "tracking/marker_candidates.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Grouping a small set of camera rays into markers by enumerating the maximal cliques of
// their adjacency graph (instead of growing them greedily), and choosing the ray group of a
// marker with the best summed cost.

// Greedy depth, then clique limit.
using RayCliqueLimits = std::pair<int, int>;

// Reusable storage of findRayCliques and chooseRayGroup.
struct RayGroupScratch;

// Numbers the rays by marker as vt_genmarkers::generateMarkers does, from the maximal
// cliques of the adjacency graph at 2 x tolerance. When the search meets more than the
// clique limit, prints "Found more than <limit> points for <n> rays." and returns 0 with
// every entry 0.
int findRayCliques(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                   RayCliqueLimits limits, float tolerance);
int findRayCliques(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                   RayCliqueLimits limits, float tolerance, RayGroupScratch& scratch);

// A group number per ray (1-based) and one cost sum per group.
struct RayGroups
{
    VtDArray<int> rayGroup;
    VtDArray<float> groupCost;  // scratch, grown to one entry per ray
};

// Groups the rays (findRayCliques with minRays 2, greedy depth 3, no clique limit; rays in no
// group get groups of their own) and returns the index (group number - 1) of the group with
// the lowest cost sum below 0, or -1. When the first group has exactly two rays, the
// cheapest pair of rays whose lines pass within twice the tolerance becomes group 1 alone
// instead. rayCost holds one cost per ray, negative for better than the caller's threshold.
int chooseRayGroup(RayGroups& groups, const GenMarkersRays& rays,
                   const VtDArray<float>& rayCost, float tolerance);
int chooseRayGroup(RayGroups& groups, const GenMarkersRays& rays,
                   const VtDArray<float>& rayCost, float tolerance, RayGroupScratch& scratch);
// The same on a caller's group numbers (resized to the ray count, so an ArrayPrefix of that
// count keeps its storage) and cost sums (grown only).
int chooseRayGroup(VtDArray<int>& rayGroup, VtDArray<float>& groupCost,
                   const GenMarkersRays& rays, const VtDArray<float>& rayCost, float tolerance,
                   RayGroupScratch& scratch);
// Room in scratch for findRayCliques and chooseRayGroup on up to rays rays (the selection
// included), so that a scratch handed more rays than it has met before allocates nothing.
void reserveRayGrouping(RayGroupScratch& scratch, int rays);

// Squared distance between the lines of two rays, (w . (d1 x d2))^2 / |d1 x d2|^2 with
// w = o2 - o1; lines closer to parallel than kParallelRayEpsilon give the distance of o2
// from the first line.
float rayPairDistanceSquared(const VtGenMarkersRay& a, const VtGenMarkersRay& b);

// n x n adjacency flags with their row counts; the diagonal is set by the builders. The
// rows and degrees only ever grow (a reset to a smaller n keeps them and clears only the
// flags used): the first n rows, n flags each, and the first n degrees are the matrix.
struct RayAdjacencyMatrix
{
    VtDArray<VtDArray<bool>> rows;  // rows[i][j]: rays i and j are adjacent
    VtDArray<int> degrees;          // true flags of row i, the diagonal included
    int size = 0;                   // n
    // Set by buildRayAdjacencyMasks when it kept the matrix as masks only: masks[i] is row i
    // (bit j: rays i and j adjacent, the diagonal set), and the flags and degrees are stale.
    bool masksOnly = false;
    std::vector<std::uint64_t> masks;

    // Working storage of buildRayAdjacencyMatrix: the rays in camera order, by coordinate.
    struct Lanes
    {
        std::vector<float> ox, oy, oz, dx, dy, dz;
        std::vector<int> camera, ray;
        std::vector<bool*> rowOf;   // the ray's row
        std::vector<int> degree;    // the ray's degree
        std::vector<std::uint64_t> bits;  // up to 64 rays in camera order: each row's flags
    } lanes;

    RayAdjacencyMatrix() = default;
    // n rows of n false flags, degrees 0.
    explicit RayAdjacencyMatrix(int n) { reset(n); }
    void reset(int n);
    int vertexCount() const { return size; }
    const bool* row(int i) const { return rows[i].data(); }
    bool linked(int i, int j) const { return rows[i][j]; }
    // Sets both flags of a pair that was not yet linked and counts it (i == j: the diagonal).
    void link(int i, int j);
};

// Working storage of a clique search; it only ever grows, so a finder built on kept buffers
// allocates nothing once they have reached the largest matrix.
struct CliqueSearchBuffers
{
    VtDArray<int> clique;            // at least n entries
    std::vector<int> levels;         // one list of n entries per recursion level
    std::vector<int> greedyExcluded;
    std::vector<int> greedyCandidates;
    std::vector<unsigned char> covered;
    std::vector<std::uint64_t> adjacency;  // up to 64 vertices: each row as a mask
    std::vector<std::uint64_t> columns;    // and each column (the rows transposed)
};

// Maximal-clique enumeration over an adjacency matrix (fixed point of fewest
// disconnections), switching to a greedy cover once the partial clique reaches the greedy
// depth. Every clique goes to reportClique.
class VtAbstractCliqueFinder
{
public:
    // Searches matrix (not owned, must outlive the finder); greedy depth n.
    explicit VtAbstractCliqueFinder(const RayAdjacencyMatrix& matrix);
    // The same on kept buffers (not owned, must outlive the finder).
    VtAbstractCliqueFinder(const RayAdjacencyMatrix& matrix, CliqueSearchBuffers& buffers);
    VtAbstractCliqueFinder(const VtAbstractCliqueFinder&) = delete;
    VtAbstractCliqueFinder& operator=(const VtAbstractCliqueFinder&) = delete;
    virtual ~VtAbstractCliqueFinder() = default;

    // Receives a clique, the first count entries of clique; false stops the whole search.
    virtual bool reportClique(const VtDArray<int>& clique, int count) = 0;

    // Runs the search; true when it ran to the end, false when reportClique stopped it.
    // With no vertices reportClique is called once with an empty clique.
    bool findCliques();
    void setGreedyDepth(int depth) { m_greedyDepth = depth; }

private:
    // Vertex a's row: whether b is adjacent to a.
    struct Row
    {
        const bool* flags;
        int a;
        bool operator()(int b) const { return b == a || flags[b]; }
    };
    Row row(int a) const { return Row{m_matrix->row(a), a}; }
    // The list storage of a recursion level (n entries).
    int* levelList(int level)
    {
        return m_buffers.levels.data() + static_cast<std::size_t>(level) * m_vertexCount;
    }
    bool extend(int* list, int ne, int ce, int level, bool top);
    bool greedyCover(const int* list, int ne, int ce);
    // The same search for up to 64 vertices on the rows as masks: excluded and candidates are
    // the masks of list[0 .. ne - 1] and list[ne .. ce - 1]. The lists keep the order the
    // search would give them, so every choice and every clique is the one above.
    bool extendMasks(int* list, int ne, int ce, std::uint64_t excluded,
                     std::uint64_t candidates, int level, bool top);
    bool greedyCoverMasks(const int* list, int ne, int ce, std::uint64_t excluded,
                          std::uint64_t candidates);

    const RayAdjacencyMatrix* m_matrix;
    int m_vertexCount;
    CliqueSearchBuffers m_ownBuffers;  // used when no kept buffers are given
    CliqueSearchBuffers& m_buffers;
    VtDArray<int>& m_clique;
    int m_depth = 0;
    int m_greedyDepth;
    bool m_symmetric = false;  // the masks' rows are their columns
};

struct RayGroupScratch
{
    RayAdjacencyMatrix matrix;
    CliqueSearchBuffers search;
    vt_genmarkers::CliqueList cliques;
    vt_genmarkers::MarkerCandidateSelector selector;
};

// --- Steps ---

// The adjacency matrix of the rays at threshold T: diagonal set, then every pair passing
// rayPairAdjacent (tracking/marker_generation.h), lower camera first. The pairs are tested
// four at a time in SSE2 with that test's float operations, so the flags are the same.
void buildRayAdjacencyMatrix(RayAdjacencyMatrix& matrix, const GenMarkersRays& rays, float T);
// The same matrix for the clique search: up to 64 rays already in camera order are kept as
// masks only (masksOnly), without writing the flags; other rays as buildRayAdjacencyMatrix.
// The masks' pairs are tested sixteen or eight at a time where the processor has 512-bit or
// 256-bit lanes, with the same float operations; widestLanes false keeps them at four (to
// compare the two).
void buildRayAdjacencyMasks(RayAdjacencyMatrix& matrix, const GenMarkersRays& rays, float T);
void buildRayAdjacencyMasks(RayAdjacencyMatrix& matrix, const GenMarkersRays& rays, float T,
                            bool widestLanes);
