/*
 * Turns the distances measured between points over many frames into a small set of weighted
 * distance constraints. addFrame gathers sums and extremes per pair, computeStatistics turns them
 * into means and deviations, and generate picks pairs from those results, so the calls must come
 * in that order. generate handles one connected group at a time and marks its choice in one flag
 * per candidate pair: first a spanning tree, then alternatives for tree edges, then extra pairs
 * for points with few constraints. countComponents serves both to find the groups and to test
 * whether one falls apart without an edge.
 */
#include "problem/point_pattern_generator.h"

#include "toolkit/status.h"

#include <algorithm>
#include <cmath>

namespace {

// Pairs whose distance spreads this much or more (in point coordinate units) are no
// candidates.
constexpr float kMaxCandidateStddev = 3.0f;
// Added to a pair's largest deviation before it is compared with the wanted range.
constexpr float kDeviationMargin = 0.4f;

using Edge = VhPointPatternGenerator::Edge;

// The unflagged candidate of smallest weight (the earliest on ties) that accept() takes;
// -1 when there is none.
template <typename Accept>
int lightestUnflagged(const VtDArray<Edge>& edges, const VtDArray<bool>& flags, Accept accept)
{
    int best = -1;
    for (int e = 0; e < edges.count(); ++e) {
        if (flags[e] || !accept(edges[e])) continue;
        if (best < 0 || edges[e].weight < edges[best].weight) best = e;
    }
    return best;
}

}  // namespace

VhPointPatternGenerator::VhPointPatternGenerator(int n) : pointCount(std::max(n, 0))
{
    stats.resize(pointCount);
    for (VtDArray<Stat>& row : stats) row.resize(pointCount);
}

void VhPointPatternGenerator::addFrame(const Frame& frame)
{
    const int count = frame.points.count();
    if (count > pointCount && !m_warnedAboutExtraPoints) {
        VtWarningf("Frame %d holds %d points for a pattern generator of %d; the points past %d are ignored.",
                   frame.frameNumber, count, pointCount, pointCount);
        m_warnedAboutExtraPoints = true;
    }
    const int usable = std::min(count, pointCount);
    for (int i = 0; i < usable; ++i) {
        const VtPoint* a = frame.points[i];
        if (a == nullptr) continue;
        for (int j = i + 1; j < usable; ++j) {
            const VtPoint* b = frame.points[j];
            if (b == nullptr) continue;
            const float dx = b->x - a->x;
            const float dy = b->y - a->y;
            const float dz = b->z - a->z;
            const float d = std::sqrt((dx * dx + dy * dy) + dz * dz);
            Stat& s = stats[i][j];
            s.sum += d;
            s.sumSquares += d * d;
            // The two tests are independent because a pair's first distance must set both
            // extremes. A later equal distance leaves the recorded frame as it is.
            if (d > s.max) {
                s.max = d;
                s.frameAtMax = frame.frameNumber;
            }
            if (d < s.min) {
                s.min = d;
                s.frameAtMin = frame.frameNumber;
            }
            ++s.count;
        }
    }
    statisticsValid = 0;
}

void VhPointPatternGenerator::computeStatistics()
{
    if (statisticsValid == 1) return;
    for (int i = 0; i < pointCount; ++i) {
        for (int j = i + 1; j < pointCount; ++j) {
            Stat& s = stats[i][j];
            if (s.count == 0) {
                s.mean = 0.0f;
                s.stddev = 0.0f;
                s.maxDeviation = 0.0f;
                s.frameOfMaxDeviation = -1;
                continue;
            }
            const float count = static_cast<float>(s.count);
            s.mean = s.sum / count;
            // Population variance from the running sums. Distances 10 and 12 give sum 22, squares
            // 244 and mean 11, so (244 - 484 + 242) / 2 = 1.
            const float variance = (s.sumSquares - (s.sum + s.sum) * s.mean + (count * s.mean) * s.mean) / count;
            // Rounding can push the variance of a nearly constant distance slightly below 0, where
            // the square root would be NaN.
            s.stddev = variance > 0.0f ? std::sqrt(variance) : 0.0f;
            const float hi = s.max - s.mean;
            const float lo = s.mean - s.min;
            // On a tie the frame of the smallest distance is reported.
            if (hi > lo) {
                s.maxDeviation = hi;
                s.frameOfMaxDeviation = s.frameAtMax;
            } else {
                s.maxDeviation = lo;
                s.frameOfMaxDeviation = s.frameAtMin;
            }
        }
    }
    statisticsValid = 1;
}

int VhPointPatternGenerator::countComponents(VtDArray<int>& labels, const VtDArray<Edge>& edges,
                                             const VtDArray<bool>& flags) const
{
    VtDArray<Edge> flagged;
    for (int e = 0; e < edges.count(); ++e)
        if (flags[e]) flagged.append(edges[e]);
    VtDArray<bool> selected;
    const VtMinimumSpanningTreeCreator forest(selected, flagged, pointCount);
    labels.resize(0);
    return forest.labelComponents(labels);
}

void VhPointPatternGenerator::generate(VhPointPattern& pattern, int minDegree, float k)
{
    VtDArray<Edge> candidates;
    for (int i = 0; i < pointCount; ++i) {
        for (int j = i + 1; j < pointCount; ++j) {
            const Stat& s = stats[i][j];
            // The weight favours pairs that are both close together and steady. Pairs never seen
            // together are left out, as their zero spread would otherwise pass the test.
            if (s.count > 0 && s.stddev < kMaxCandidateStddev) candidates.append({i, j, s.mean + s.maxDeviation});
        }
    }
    const int edgeCount = candidates.count();
    VtDArray<bool> flags(edgeCount, true);
    VtDArray<int> labels;
    const int componentCount = countComponents(labels, candidates, flags);

    VtDArray<VhPointPattern::Constraint> constraints;
    VtDArray<int> degree;
    for (int c = 0; c < componentCount; ++c) {
        // A candidate joins its two ends, so both carry the same label and testing one is enough.
        // This also wipes the previous group's flags, whose constraints have already been stored.
        for (int e = 0; e < edgeCount; ++e) flags[e] = labels[candidates[e].vertex1] == c;

        // The minimum spanning tree of the component's candidates.
        VtDArray<Edge> members;
        // Maps a position in members back to its candidate, since the tree's selection is indexed
        // by member.
        VtDArray<int> memberIndex;
        for (int e = 0; e < edgeCount; ++e) {
            if (!flags[e]) continue;
            members.append(candidates[e]);
            memberIndex.append(e);
        }
        VtDArray<bool> selected;
        const VtMinimumSpanningTreeCreator tree(selected, members, pointCount);
        VtDArray<int> treeEdges;
        for (int t = 0; t < members.count(); ++t) {
            flags[memberIndex[t]] = selected[t];
            if (selected[t]) treeEdges.append(memberIndex[t]);
        }

        // Every tree edge whose loss would split the group gets the lightest alternative
        // across the split.
        VtDArray<int> split;
        for (int e : treeEdges) {
            flags[e] = false;
            int next = countComponents(split, candidates, flags);
            // The edge must be flagged again before the search below, or the search could return
            // the dropped edge itself as its own alternative.
            flags[e] = true;
            // A point that hung on the dropped edge alone has label -1 after the count, so it
            // becomes a part of its own. In the tree 0-1, 1-2, dropping 0-1 leaves one labelled
            // part; point 0 then gets label 1 and next becomes 2.
            for (int f = 0; f < edgeCount; ++f) {
                if (!flags[f]) continue;
                for (int v : {candidates[f].vertex1, candidates[f].vertex2})
                    if (split[v] == -1) split[v] = next++;
            }
            // Still one part means that an alternative added for an earlier tree edge already
            // bridges this split.
            if (next != 2) continue;
            const int alternative = lightestUnflagged(candidates, flags, [&split](const Edge& edge) {
                // Points of other groups still have label -1, which keeps their candidates out.
                return split[edge.vertex1] >= 0 && split[edge.vertex2] >= 0 &&
                       split[edge.vertex1] != split[edge.vertex2];
            });
            if (alternative >= 0) flags[alternative] = true;
        }

        // Points with too few constraints take their lightest unused candidates, one per
        // point and sweep, until a sweep adds none.
        degree.assign(pointCount, 0);
        for (int e = 0; e < edgeCount; ++e) {
            if (!flags[e]) continue;
            ++degree[candidates[e].vertex1];
            ++degree[candidates[e].vertex2];
        }
        for (bool added = true; added;) {
            added = false;
            for (int v = 0; v < pointCount; ++v) {
                // Degree 0 marks a point outside this group, since each point of the group has at
                // least one tree edge. It must not be topped up here.
                if (degree[v] == 0 || degree[v] >= minDegree) continue;
                const int extra = lightestUnflagged(candidates, flags, [v](const Edge& edge) {
                    return edge.vertex1 == v || edge.vertex2 == v;
                });
                if (extra < 0) continue;
                flags[extra] = true;
                // Both ends gain a constraint, so a point later in the same sweep may no longer
                // need one. Each addition uses up a candidate, which bounds the number of sweeps.
                ++degree[candidates[extra].vertex1];
                ++degree[candidates[extra].vertex2];
                added = true;
            }
        }

        // A constraint's range is the mean -+ sigma * sqrt(k * penalty): sigma is the spread,
        // widened where the largest deviation (plus a margin) reaches past k spreads.
        for (int e = 0; e < edgeCount; ++e) {
            if (!flags[e]) continue;
            const Edge& edge = candidates[e];
            const Stat& s = stats[edge.vertex1][edge.vertex2];
            const float reach = s.maxDeviation + kDeviationMargin;
            // With k = 3, spread 1 and largest deviation 5, reach is 5.4 > 3, so sigma becomes 1.8
            // and the weight 1 / (1.8 * 5.4), about 0.103. At a penalty of 3 the range is then the
            // mean -+ 5.4, just the reach. The margin also keeps sigma above 0 for a pair without
            // spread; k must be positive.
            const float sigma = reach <= k * s.stddev ? s.stddev : reach / k;
            constraints.append({edge.vertex1 + 1, edge.vertex2 + 1, s.mean, 1.0f / (sigma * (k * sigma))});
        }
    }
    pattern.constraints = constraints;
}
