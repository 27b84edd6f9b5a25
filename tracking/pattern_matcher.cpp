/*
 * Assigns pattern ids to 3-D points by pricing a pattern in its groups of nearby points and then
 * settling the patterns' competing claims greedily. identifyPatternsInThreads drives the work: it
 * sizes the context, clusters the points per pattern, fills the cost rows in pool jobs, applies
 * the tolerance itself, then alternates a parallel round that updates margins with a serial step
 * that commits one pattern. A cluster's cost comes from CalculateCluster, which goes through
 * clusterWithIdFunction to matchPatternToPoints. Jobs read the points, patterns and taken flags in
 * common, and write to their pattern's rows and their thread record's scratch and counter. The
 * taken flags change between rounds, so a job sees one fixed set.
 */
#include "tracking/pattern_matcher.h"

#include "problem/pattern_check.h"
#include "tracking/point_clusters.h"

namespace {

constexpr int kMatchPasses = 5;
// Relative margin of the cost bound over the rejection limit.
constexpr double kBoundMargin = 1e-3;

// Sets the count of a per-point or per-id table, keeping the block when it already fits.
template <typename T>
void sizeTable(VtDArray<T>& table, int count)
{
    if (table.count() != count) table.setCount(count);
}

// Unlike sizeTable, this may leave the table longer than count with old values at the end, so
// callers clear and walk it up to their own limit, not to table.count().
template <typename T>
void growTable(VtDArray<T>& table, int count)
{
    if (table.count() < count) table.setCount(count);
}

// Distinct ids of the pattern, counted on a scratch table (no allocation once it is large
// enough).
int distinctPointCount(const VhPointPattern& pattern, VtDArray<char>& seen)
{
    const int highest = pattern.maxPointId();
    growTable(seen, highest + 1);
    for (int id = 0; id <= highest; ++id) seen[id] = 0;
    int count = 0;
    for (const VhPointPattern::Constraint& c : pattern.constraints) {
        for (int id : {c.id1, c.id2}) {
            // An id shared by several constraints counts once: constraints 1-2, 2-3 and 1-3 give 3
            // points.
            if (id < 1 || seen[id]) continue;
            seen[id] = 1;
            ++count;
        }
    }
    return count;
}

// Needs an id that is in a part: an entry of -1 would be followed as an index.
int findRoot(VtDArray<int>& parent, int id)
{
    while (parent[id] != id) {
        // Halves the path while walking it, so later lookups are shorter: with 5 -> 3 -> 1, the
        // entry of 5 becomes 1.
        parent[id] = parent[parent[id]];
        id = parent[id];
    }
    return id;
}

// The root of the part of an id carried by a point, -1 when the id is in no part.
int partOf(VtDArray<int>& parent, int id, int highest)
{
    // Ids outside the table and entries of -1 must be turned away here, before findRoot indexes
    // with them.
    if (id < 1 || id > highest || parent[id] < 0) return -1;
    return findRoot(parent, id);
}

// Lets clusterWithIdFunction run the real matcher behind its interface. It keeps a reference, so
// the scratch record must outlive it.
class RealIdClusterFn final : public patterniddetails::IdClusterFn
{
public:
    explicit RealIdClusterFn(PatternClusterScratch& scratch) : m_scratch(scratch) {}
    float operator()(VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                     const PatternInfo& pattern, float penalty) override
    {
        return matchPatternToPoints(ids, points, pattern, penalty, m_scratch);
    }

private:
    PatternClusterScratch& m_scratch;
};

// A point already taken out has cluster -1 and no longer matches, so a cluster counts as stale
// once per loss; this is what lets the loop in patternClusterWorker end.
bool clusterHoldsTakenPoint(const PatternMatchRows& rows, const VtDArray<char>& taken,
                            int cluster)
{
    for (int i = 0; i < rows.clusterIds.count(); ++i)
        if (rows.clusterIds[i] == cluster && taken[i]) return true;
    return false;
}

// The cluster loses its taken points for good and is identified again without them.
void recalculateClusterWithoutTaken(const PatternInfo& info, PatternMatchRows& rows,
                                    const VtDArray<VtPoint>& points,
                                    const VtDArray<char>& taken, int cluster, float penalty,
                                    int& evaluations, PatternClusterScratch& scratch)
{
    for (int i = 0; i < rows.clusterIds.count(); ++i) {
        if (rows.clusterIds[i] != cluster) continue;
        // The ids are cleared first because CalculateCluster leaves them untouched when the
        // cluster has become too small or too few points are identified. This also discards a
        // present identification that had been kept for the cluster.
        rows.idsOut[i] = 0;
        if (taken[i]) rows.clusterIds[i] = -1;
    }
    rows.costs[cluster] = CalculateCluster(info, rows.clusterIds, points, cluster, rows.idsOut,
                                           penalty, evaluations, scratch);
}

// The best and second best acceptable clusters of one pending pattern and its margin;
// clusters that hold points taken by committed patterns are identified again first.
void patternClusterWorker(const PatternInfo& info, PatternMatchRows& rows,
                          const VtDArray<VtPoint>& points, const VtDArray<char>& taken,
                          float penalty, int& evaluations, PatternClusterScratch& scratch)
{
    // Repeats until neither of the two clusters that decide the margin holds a taken point. A new
    // cost can change which clusters come first and second, so both are chosen afresh on each
    // pass.
    for (;;) {
        int best = -1;
        int second = -1;
        for (int c = 0; c < rows.clusterCount; ++c) {
            const float cost = rows.costs[c];
            // The comparison is strict, so a cluster priced at exactly the unassigned cost, as
            // rejected ones are, is not a candidate.
            if (!(cost < info.unassignedCost)) continue;
            if (best < 0 || cost < rows.costs[best]) {
                second = best;
                best = c;
            } else if (second < 0 || cost < rows.costs[second]) {
                second = c;
            }
        }
        rows.best = best;
        if (best < 0) {
            rows.margin = -1.0f;
            return;
        }
        int stale = -1;
        // The runner-up matters as much as the best, since the margin is measured against its
        // cost.
        if (second >= 0 && clusterHoldsTakenPoint(rows, taken, second))
            stale = second;
        else if (clusterHoldsTakenPoint(rows, taken, best))
            stale = best;
        if (stale >= 0) {
            recalculateClusterWithoutTaken(info, rows, points, taken, stale, penalty, evaluations,
                                           scratch);
            continue;
        }
        // With an unassigned cost of 9 and cluster costs 2 and 5 the margin is 3; with the 2 alone
        // it is 7. A pattern with a best cluster thus has a margin of at least 0, which keeps -1
        // free to mean none.
        const float alternative = second >= 0 ? rows.costs[second] : info.unassignedCost;
        rows.margin = alternative - rows.costs[best];
        return;
    }
}

bool belongsTo(const VtDArray<int>& patternOfId, int id, int pattern)
{
    return id >= 1 && id <= patternOfId.count() && patternOfId[id - 1] == pattern;
}

}  // namespace

PatternMatchContext::PatternMatchContext(WorkerPool* pool) : m_pool(pool) {}

void PatternMatchContext::prepare(int patternCount, int pointCount)
{
    // Record 0 is the caller's, so a pool of 4 threads needs 5 records. The records are held by
    // pointer and stay in place when the vector grows.
    const int records = 1 + (m_pool ? m_pool->threadCount() : 0);
    while (static_cast<int>(m_records.size()) < records)
        m_records.push_back(std::make_unique<PatternClusterScratch>());
    // Rows left from a larger call stay behind; identifyPatternsInThreads resets the rows it uses.
    if (static_cast<int>(m_rows.size()) < patternCount) m_rows.resize(patternCount);
    sizeTable(recordEvaluations, records);
    for (int& n : recordEvaluations) n = 0;
    // The flags of taken and pending are sized here but not cleared; that happens just before the
    // commitment rounds.
    sizeTable(taken, pointCount);
    sizeTable(pending, patternCount);
}

void patternOfPointId(VtDArray<int>& result, const VtDArray<PatternInfo*>& patterns)
{
    int highest = 0;
    for (const PatternInfo* info : patterns) {
        const int id = info->pattern.maxPointId();
        if (id > highest) highest = id;
    }
    sizeTable(result, highest);
    for (int& k : result) k = -1;
    for (int k = 0; k < patterns.count(); ++k) {
        for (const VhPointPattern::Constraint& c : patterns[k]->pattern.constraints) {
            if (c.id1 >= 1) result[c.id1 - 1] = k;
            if (c.id2 >= 1) result[c.id2 - 1] = k;
        }
    }
}

float matchPatternToPoints(VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                           const PatternInfo& info, float penalty,
                           PatternClusterScratch& scratch)
{
    const VhPointPattern& pattern = info.pattern;
    scratch.matcher.match(ids, points, pattern, kMatchPasses, penalty);
    // This cost stands as the result unless the assignment turns out to be in several parts.
    float cost = pattern.pruneAssignment(ids, points, penalty);

    // Connected parts of the constraints whose ids both carry a point; each part's root is
    // its smallest id, so walking the roots in id order walks the parts in that order.
    const int highest = pattern.maxPointId();
    growTable(scratch.idSeen, highest + 1);
    growTable(scratch.idRoot, highest + 1);
    for (int id = 0; id <= highest; ++id) {
        scratch.idSeen[id] = 0;
        scratch.idRoot[id] = -1;
    }
    for (int id : ids)
        if (id >= 1 && id <= highest) scratch.idSeen[id] = 1;
    VtDArray<int>& parent = scratch.idRoot;
    for (const VhPointPattern::Constraint& c : pattern.constraints) {
        // A constraint with an end that no point carries joins nothing, so a missing marker can
        // split a pattern: with constraints 1-2, 2-3 and 3-4 and no point for 3, only 1 and 2 form
        // a part.
        if (c.id1 < 1 || c.id2 < 1 || !scratch.idSeen[c.id1] || !scratch.idSeen[c.id2]) continue;
        if (parent[c.id1] < 0) parent[c.id1] = c.id1;
        if (parent[c.id2] < 0) parent[c.id2] = c.id2;
        const int a = findRoot(parent, c.id1);
        const int b = findRoot(parent, c.id2);
        // The larger root is hung under the smaller one, which keeps each root the smallest id of
        // its part.
        if (a < b) parent[b] = a;
        else if (b < a) parent[a] = b;
    }
    int parts = 0;
    for (int id = 1; id <= highest; ++id) parts += parent[id] == id;
    // The ids are left as pruned here, including an id that is in no part.
    if (parts <= 1) return cost;

    sizeTable(scratch.partIds, ids.count());
    int bestRoot = -1;
    for (int root = 1; root <= highest; ++root) {
        if (parent[root] != root) continue;
        for (int i = 0; i < ids.count(); ++i)
            scratch.partIds[i] = partOf(parent, ids[i], highest) == root ? ids[i] : 0;
        const float partCost = pattern.assignmentCost(points, scratch.partIds, penalty);
        // The first part replaces the cost of the whole assignment even when it is higher, because
        // that cost no longer describes the ids that will be kept.
        if (bestRoot < 0 || partCost < cost) {
            bestRoot = root;
            cost = partCost;
        }
    }
    // Ids in no part are dropped too, since partOf gives -1 for them.
    for (int i = 0; i < ids.count(); ++i)
        if (partOf(parent, ids[i], highest) != bestRoot) ids[i] = 0;
    return cost;
}

float matchPatternToPoints(VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                           const PatternInfo& info, float penalty)
{
    PatternClusterScratch scratch;
    return matchPatternToPoints(ids, points, info, penalty, scratch);
}

float clusterWithIdFunction(patterniddetails::IdClusterFn& fn, const PatternInfo& info,
                            const VtDArray<int>& clusterIds, const VtDArray<VtPoint>& points,
                            int cluster, VtDArray<int>& idsOut, float penalty, int& evaluations,
                            PatternClusterScratch& scratch)
{
    PATTERN_CHECK(clusterIds.count() == points.count() && idsOut.count() == points.count());
    const int pointCount = distinctPointCount(info.pattern, scratch.idSeen);
    const int needed = info.requireAllPoints ? pointCount : info.minPointCount;
    int n = 0;
    for (int c : clusterIds) n += c == cluster;
    // With 5 pattern points, all required, clusters of 5 to 15 points go on to the matcher.
    if (n < needed || n > 3 * pointCount) return info.unassignedCost;

    sizeTable(scratch.points, n);
    sizeTable(scratch.ids, n);
    int j = 0;
    for (int i = 0; i < points.count(); ++i) {
        if (clusterIds[i] != cluster) continue;
        scratch.points[j] = points[i];
        scratch.ids[j] = 0;
        ++j;
    }
    const float cost = fn(scratch.ids, scratch.points, info, penalty);
    ++evaluations;

    int identified = 0;
    for (int id : scratch.ids) identified += id > 0;
    // The limit is two thirds of the needed points, rounded up: 4 of 5, 3 of 4, 2 of 3. The cost
    // returned is computed from the penalty and need not equal info.unassignedCost.
    if (identified < (2 * needed + 2) / 3) return info.pattern.unassignedCost(penalty);
    j = 0;
    for (int i = 0; i < points.count(); ++i) {
        if (clusterIds[i] != cluster) continue;
        // The same filter and order as in the copy loop above make entry j belong to point i.
        idsOut[i] = scratch.ids[j] > 0 ? scratch.ids[j] : 0;
        ++j;
    }
    return cost;
}

bool clusterCannotFitWithin(const PatternInfo& info, const VtDArray<int>& clusterIds,
                            const VtDArray<VtPoint>& points, int cluster, float penalty,
                            float rejectAbove, PatternClusterScratch& scratch)
{
    const int pointCount = distinctPointCount(info.pattern, scratch.idSeen);
    const int needed = info.requireAllPoints ? pointCount : info.minPointCount;
    int n = 0;
    for (int c : clusterIds) n += c == cluster;
    // Clusters of an unsuitable size are not judged here: false sends them on to CalculateCluster,
    // which prices them without running the matcher.
    if (n < needed || n > 3 * pointCount) return false;
    sizeTable(scratch.points, n);
    int j = 0;
    for (int i = 0; i < points.count(); ++i)
        if (clusterIds[i] == cluster) scratch.points[j++] = points[i];
    // The margin covers the rounding of the float sum that the exact cost is.
    const double limit = static_cast<double>(rejectAbove) * (1.0 + kBoundMargin);
    // True means that even the lower bound is over the limit; false proves nothing. With
    // rejectAbove 2 the limit is 2.002, so a bound of 2.001 still goes to the matcher.
    return patternAssignmentCostBound(info.pattern, scratch.points, penalty, limit,
                                      scratch.bound) > limit;
}

float CalculateCluster(const PatternInfo& info, const VtDArray<int>& clusterIds,
                       const VtDArray<VtPoint>& points, int cluster, VtDArray<int>& idsOut,
                       float penalty, int& evaluations, PatternClusterScratch& scratch)
{
    // The one record serves both levels: the cluster's points and ids stay in use while the
    // matcher step works in the record's other tables.
    RealIdClusterFn fn(scratch);
    return clusterWithIdFunction(fn, info, clusterIds, points, cluster, idsOut, penalty,
                                 evaluations, scratch);
}

void identifyPatternsInThreads(VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                               const VtDArray<PatternInfo*>& patterns,
                               const VtDArray<float>& fitCosts, PatternMatchContext& context,
                               float penalty, float tolerance)
{
    const int n = points.count();
    const int patternCount = patterns.count();
    PATTERN_CHECK(ids.count() == n && fitCosts.count() >= patternCount);
    context.prepare(patternCount, n);
    patternOfPointId(context.patternOfId, patterns);

    // Preparation: each pattern's clusters and the cluster of its present points.
    for (int k = 0; k < patternCount; ++k) {
        const PatternInfo& info = *patterns[k];
        PatternMatchRows& rows = context.rows(k);
        rows.clusterCount = clusterPointsByDistance(points, rows.clusterIds, info.range);
        const int lowest = info.pattern.minPointId();
        const int highest = info.pattern.maxPointId();
        rows.current = -1;
        bool split = false;
        for (int i = 0; i < n; ++i) {
            // Present points are recognised by the id range of the pattern here, not by
            // patternOfId.
            if (ids[i] < lowest || ids[i] > highest) continue;
            if (rows.current < 0) rows.current = rows.clusterIds[i];
            else if (rows.clusterIds[i] != rows.current) split = true;
        }
        // Present points spread over several clusters give no current cluster, so the fit cost is
        // not used and the tolerance applies to every cluster of the pattern.
        if (split) rows.current = -1;
        growTable(rows.costs, rows.clusterCount);
        for (int c = 0; c < rows.clusterCount; ++c) rows.costs[c] = -1.0f;
        sizeTable(rows.idsOut, n);
        for (int& id : rows.idsOut) id = 0;
        rows.best = -1;
        rows.margin = -1.0f;
    }

    // First phase: every pattern identified in each of its clusters. With a tolerance, a
    // new cluster that no assignment fits within it would be rejected below whatever the
    // matcher found (and so would the cost of too few identified points, when that is beyond
    // the tolerance too): it gets the rejection's unassigned cost and no ids at once.
    runWorkItems(context.pool(), patternCount, [&](int record, int k) {
        const PatternInfo& info = *patterns[k];
        PatternMatchRows& rows = context.rows(k);
        PatternClusterScratch& scratch = context.record(record);
        // With tolerance 0.125 and an unassigned cost of 24, clusters above 3 are rejected.
        const float rejectAbove = tolerance * info.unassignedCost;
        const bool skip = context.skipHopelessClusters && tolerance != 1.0f &&
                          info.pattern.unassignedCost(penalty) > rejectAbove;
        for (int c = 0; c < rows.clusterCount; ++c) {
            // The current cluster is always identified, because the tolerance does not apply to it
            // and its cost is compared with the fit cost below.
            if (skip && c != rows.current &&
                clusterCannotFitWithin(info, rows.clusterIds, points, c, penalty, rejectAbove,
                                       scratch)) {
                rows.costs[c] = info.unassignedCost;
                continue;
            }
            // The clusters of a pattern can share idsOut because a point has one cluster number,
            // so their entries do not overlap.
            rows.costs[c] = CalculateCluster(info, rows.clusterIds, points, c, rows.idsOut,
                                             penalty, context.recordEvaluations[record],
                                             scratch);
        }
    });

    for (int k = 0; k < patternCount; ++k) {
        const PatternInfo& info = *patterns[k];
        PatternMatchRows& rows = context.rows(k);
        // A present identification that fits better than the matcher's stays.
        const int current = rows.current;
        // On equal costs the matcher's ids are used.
        if (current >= 0 && fitCosts[k] < rows.costs[current]) {
            rows.costs[current] = fitCosts[k];
            for (int i = 0; i < n; ++i)
                if (rows.clusterIds[i] == current)
                    rows.idsOut[i] = belongsTo(context.patternOfId, ids[i], k) ? ids[i] : 0;
        }
        // New clusters that fit too badly are not identified.
        if (tolerance == 1.0f) continue;
        for (int c = 0; c < rows.clusterCount; ++c) {
            if (c == current || !(rows.costs[c] > tolerance * info.unassignedCost)) continue;
            // Raising the cost to the unassigned cost is what rejects the cluster, as
            // patternClusterWorker accepts only costs below it.
            rows.costs[c] = info.unassignedCost;
            for (int i = 0; i < n; ++i)
                if (rows.clusterIds[i] == c) rows.idsOut[i] = 0;
        }
    }

    // Greedy commitment, the pattern with the largest margin first.
    for (char& t : context.taken) t = 0;
    for (char& p : context.pending) p = 1;
    // Each round commits one pattern, so the loop ends after at most patternCount commitments. The
    // margins are updated every round because the last commitment may have taken points from other
    // patterns' clusters.
    for (;;) {
        runWorkItems(context.pool(), patternCount, [&](int record, int k) {
            if (!context.pending[k]) return;
            patternClusterWorker(*patterns[k], context.rows(k), points, context.taken, penalty,
                                 context.recordEvaluations[record], context.record(record));
        });
        int chosen = -1;
        for (int k = 0; k < patternCount; ++k) {
            if (!context.pending[k] || !(context.rows(k).margin > -1.0f)) continue;
            // On equal margins the pattern with the lower index is chosen.
            if (chosen < 0 || context.rows(k).margin > context.rows(chosen).margin) chosen = k;
        }
        // Patterns still pending have no acceptable cluster; they keep their present ids except on
        // points that another pattern has taken.
        if (chosen < 0) break;
        const PatternMatchRows& rows = context.rows(chosen);
        // The old ids are removed from all points before the new ones are written, or an id that
        // moves to another point would be carried twice.
        for (int i = 0; i < n; ++i)
            if (belongsTo(context.patternOfId, ids[i], chosen)) ids[i] = 0;
        // The worker left no taken point in the best cluster, so this does not overwrite a
        // committed point. It may replace the present id of a pattern still pending.
        for (int i = 0; i < n; ++i) {
            if (rows.clusterIds[i] != rows.best || rows.idsOut[i] < 1) continue;
            ids[i] = rows.idsOut[i];
            context.taken[i] = 1;
        }
        context.pending[chosen] = 0;
    }

    // Each thread record counts on its own, so jobs share no counter; the sum covers both phases
    // and leaves out clusters priced without running the matcher.
    context.evaluations = 0;
    for (int e : context.recordEvaluations) context.evaluations += e;
}
