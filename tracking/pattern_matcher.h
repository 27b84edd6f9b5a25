#pragma once

#include "math/point.h"
#include "params/pattern_info.h"
#include "problem/point_pattern_match_bound.h"
#include "problem/point_pattern_matcher.h"
#include "toolkit/array.h"
#include "tracking/worker_pool.h"

#include <memory>
#include <vector>

// The threaded pattern matcher of pattern identification: decides which candidate 3-D
// points carry which pattern ids. Every pattern clusters the points at its own linking
// range and identifies itself in each cluster (the worker pool takes one pattern per job);
// then the patterns are committed one at a time, the one whose best cluster beats its
// alternatives by the largest margin first, and the clusters of the others that lose points
// to it are identified again without those points.
//
// Point ids are 1-based marker ids; 0 marks a point without an id.

class PatternMatchContext;

// Gives pattern ids to the candidate points: ids (one per point, in and out) holds the
// present ids and becomes the result. patterns are the patterns to identify and fitCosts
// their present fit costs (one per pattern). penalty is the cost of an unassigned id;
// tolerance is the pattern tolerance (exactly 1: no cluster is rejected). A pattern without
// an acceptable cluster keeps the ids it has. The jobs write only their own pattern's rows,
// so the ids are the same at any thread count.
void identifyPatternsInThreads(VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                               const VtDArray<PatternInfo*>& patterns,
                               const VtDArray<float>& fitCosts, PatternMatchContext& context,
                               float penalty, float tolerance);

// --- Records ---

// One thread's scratch for identifying a pattern in a cluster.
struct PatternClusterScratch
{
    VhPointPatternMatcher matcher;
    VtDArray<VtPoint> points;  // the cluster's points, in index order
    VtDArray<int> ids;         // the ids found for them
    VtDArray<int> partIds;     // trial assignment restricted to one connected part
    VtDArray<int> idRoot;      // per id: union-find parent over the assigned constraints
    VtDArray<char> idSeen;     // per id: carried by a point / used by the pattern
    PatternCostBoundScratch bound;
};

// One pattern's rows of an identification call; only that pattern's job writes them.
struct PatternMatchRows
{
    VtDArray<int> clusterIds;  // per point: its cluster, -1 once taken out of its cluster
    int clusterCount = 0;
    VtDArray<float> costs;     // per cluster (entries from clusterCount on are unused)
    VtDArray<int> idsOut;      // per point: the id this pattern would give it, 0 none
    int current = -1;          // the cluster holding the pattern's present points, -1 none
    int best = -1;             // the cheapest acceptable cluster, -1 none
    float margin = -1.0f;      // how much best beats the alternative; -1 without best
};

// The matcher's state between calls: the worker pool (null: the caller does all work) and
// every table of a call, kept at its largest size so that a reused context allocates only
// when a call is larger than any before (or cluster sizes change the matcher's inputs).
class PatternMatchContext
{
public:
    explicit PatternMatchContext(WorkerPool* pool = nullptr);
    PatternMatchContext(const PatternMatchContext&) = delete;
    PatternMatchContext& operator=(const PatternMatchContext&) = delete;

    WorkerPool* pool() const { return m_pool; }
    // One scratch record per thread record of the pool (the caller's is 0).
    PatternClusterScratch& record(int recordIndex) { return *m_records[recordIndex]; }
    int recordCount() const { return static_cast<int>(m_records.size()); }
    PatternMatchRows& rows(int patternIndex) { return m_rows[patternIndex]; }

    // --- Steps ---
    // Sizes the records to the pool's threads (plus the caller), the rows to at least
    // patternCount patterns and the per-point tables to pointCount points.
    void prepare(int patternCount, int pointCount);

    VtDArray<char> taken;             // per point: committed to a pattern
    VtDArray<char> pending;           // per pattern: not yet committed
    VtDArray<int> patternOfId;        // patternOfPointId of the call's patterns
    VtDArray<int> recordEvaluations;  // per thread record: cluster identifications
    int evaluations = 0;              // cluster identifications of the last call
    // With a pattern tolerance below 1: a new cluster whose points no assignment could fit
    // within the tolerance (patternAssignmentCostBound) is rejected without identifying the
    // pattern in it, which gives the same result. Off only to compare against.
    bool skipHopelessClusters = true;

private:
    WorkerPool* m_pool;
    std::vector<std::unique_ptr<PatternClusterScratch>> m_records;
    std::vector<PatternMatchRows> m_rows;
};

// --- Steps ---

namespace patterniddetails {

// Identifies a pattern among a list of points: ids (one per point, 0 on entry) receive the
// pattern ids; returns the assignment's cost.
class IdClusterFn
{
public:
    virtual ~IdClusterFn() = default;
    virtual float operator()(VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                             const PatternInfo& pattern, float penalty) = 0;
};

}  // namespace patterniddetails

// Identifies the pattern among the points of cluster `cluster` with fn: a cluster with fewer
// points than needed (the pattern's point count with requireAllPoints, else minPointCount)
// or more than 3 x the point count costs info.unassignedCost, ids out untouched. Otherwise
// fn runs on the cluster's points in index order (evaluations + 1); when fewer than
// (2 x needed + 2) / 3 of them got an id the result is the pattern's unassigned cost at
// penalty and ids out stay untouched, else the ids go to idsOut of the cluster's points and
// fn's cost is the result. scratch holds the cluster's points and ids.
float clusterWithIdFunction(patterniddetails::IdClusterFn& fn, const PatternInfo& info,
                            const VtDArray<int>& clusterIds, const VtDArray<VtPoint>& points,
                            int cluster, VtDArray<int>& idsOut, float penalty, int& evaluations,
                            PatternClusterScratch& scratch);
// Whether the points of cluster `cluster` (index order) are no cluster that
// clusterWithIdFunction would give to fn, or one whose every assignment costs more than
// rejectAbove (a lower bound says so; scratch holds the points).
bool clusterCannotFitWithin(const PatternInfo& info, const VtDArray<int>& clusterIds,
                            const VtDArray<VtPoint>& points, int cluster, float penalty,
                            float rejectAbove, PatternClusterScratch& scratch);
// clusterWithIdFunction with matchPatternToPoints on scratch's matcher.
float CalculateCluster(const PatternInfo& info, const VtDArray<int>& clusterIds,
                       const VtDArray<VtPoint>& points, int cluster, VtDArray<int>& idsOut,
                       float penalty, int& evaluations, PatternClusterScratch& scratch);

// Matches the pattern to the points (5 relaxation passes), prunes the assignment, and when
// the constraints with both ids assigned fall into several connected parts keeps only the
// cheapest part's ids (the first on equal costs, parts ordered by smallest id). ids is
// resized to the point count. Returns the cost of the final assignment.
float matchPatternToPoints(VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                           const PatternInfo& info, float penalty,
                           PatternClusterScratch& scratch);
// The same with a scratch record of its own (allocates).
float matchPatternToPoints(VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                           const PatternInfo& info, float penalty);

// Per point id - 1, up to the largest id of all patterns: the index of the pattern that uses
// the id, -1 for none (a later pattern wins a shared id).
void patternOfPointId(VtDArray<int>& result, const VtDArray<PatternInfo*>& patterns);
