/*
 * Gives pattern marker ids to globs that have none or a weak one. reconstruct turns those globs
 * into rays, has the generator group them into candidate points, appends the anchors' present
 * points and lets the matcher assign ids to the joint list. Each pattern then prunes that
 * assignment, and the summed cost decides whether apply writes the ids back. The point list keeps
 * candidates first and anchors behind them throughout, and apply relies on that order and on the
 * ids saved before matching.
 */
#include "tracking/pattern_point_reconstruction.h"

#include "problem/pattern_check.h"
#include "tracking/identification_state.h"
#include "tracking/rays_to_point.h"

#include <algorithm>

namespace {

// Cost of an unassigned pattern id in the matching and the pruning.
constexpr float kPenalty = 3.0f;

bool isMarkerIndex(int m)
{
    return m >= 0 && m < kMaxMarkers;
}

// Count change of an array handed to the generator or the matcher; an unchanged count keeps
// the block.
template <typename T>
void setCountKeepingBlock(VtDArray<T>& array, int n)
{
    if (array.count() != n) array.resize(n);
}

// Calls f once per constraint end, so a marker named by several constraints is visited repeatedly
// and f must tolerate that. Ids without a valid marker index are skipped.
template <typename F>
void forEachConstraintMarker(const PatternInfo& info, F&& f)
{
    for (const VhPointPattern::Constraint& c : info.pattern.constraints) {
        if (isMarkerIndex(c.id1 - 1)) f(c.id1 - 1);
        if (isMarkerIndex(c.id2 - 1)) f(c.id2 - 1);
    }
}

} // namespace

PatternReconstructionSummary reconstructPatternPoints(GlobLists& globs,
                                                      const VtDArray<PatternInfo*>& patterns,
                                                      int minRays,
                                                      IdentifyPatternPointsFunction identify,
                                                      VtDArray<int>& patternStatus,
                                                      float costLimit,
                                                      const PatternReconstructionFrame& frame)
{
    PatternPointReconstructor reconstructor;
    return reconstructor.reconstruct(globs, patterns, minRays, identify, patternStatus,
                                     costLimit, frame);
}

// Pattern markers, and among them the anchors: seen by more than one camera.
void PatternPointReconstructor::markAnchors(const VtDArray<PatternInfo*>& patterns,
                                            const MarkerResultTable& table)
{
    // Both tables are reset on every call, since the vectors keep their contents from the previous
    // frame.
    m_patternMarker.assign(kMaxMarkers, 0);
    m_anchor.assign(kMaxMarkers, 0);
    for (int i = 0; i < patterns.count(); ++i)
        forEachConstraintMarker(*patterns[i], [&](int m) { m_patternMarker[m] = 1; });
    m_anchors.clear();
    for (int m = 0; m < kMaxMarkers; ++m) {
        if (m_patternMarker[m] && table.rayCounts[m] > 1) {
            m_anchor[m] = 1;
            m_anchors.push_back(m);
        }
    }
}

PatternReconstructionSummary PatternPointReconstructor::reconstruct(
    GlobLists& globs, const VtDArray<PatternInfo*>& patterns, int minRays,
    IdentifyPatternPointsFunction identify, VtDArray<int>& patternStatus, float costLimit,
    const PatternReconstructionFrame& frame)
{
    PATTERN_CHECK(frame.table != nullptr && frame.calibration != nullptr);
    const MarkerResultTable& table = *frame.table;
    const Dlt_t& calibration = *frame.calibration;
    const int C = calibration.cameraCount;
    PATTERN_CHECK(globs.count() >= C);
    const int P = patterns.count();
    for (int i = 0; i < P; ++i) PATTERN_CHECK(patterns[i] != nullptr);

    PatternReconstructionSummary summary;
    setCountKeepingBlock(patternStatus, P);
    // Zeroed before the first early return, so a call that stops short of apply reports every
    // pattern as unchanged.
    std::fill(patternStatus.begin(), patternStatus.end(), 0);

    markAnchors(patterns, table);

    // The globs to reconstruct: unidentified, or of a pattern marker that is no anchor.
    auto toReconstruct = [&](int id) {
        // Globs of anchors and of markers outside the patterns are left out and keep their ids
        // during the reconstruction. The anchor table must already be filled by markAnchors.
        return id == -1 || (isMarkerIndex(id) && m_patternMarker[id] && !m_anchor[id]);
    };
    int rayCount = 0;
    for (int c = 0; c < C; ++c) {
        const GlobList_t& list = globs[c];
        for (int g = 0; g < list.count; ++g)
            if (toReconstruct(list.globs[g].markerId)) ++rayCount;
    }
    // The summary still holds its default end, TooManyGlobs, and m_points and m_ids keep the
    // result of an earlier call.
    if (rayCount > maxMarkerRays) return summary;
    summary.rayCount = rayCount;

    setCountKeepingBlock(m_rays, rayCount);
    // This pass must select the same globs as the counting pass above, or r would not match the
    // size of m_rays.
    int r = 0;
    for (int c = 0; c < C; ++c) {
        const GlobList_t& list = globs[c];
        for (int g = 0; g < list.count; ++g) {
            const Glob_t& glob = list.globs[g];
            if (!toReconstruct(glob.markerId)) continue;
            VtGenMarkersRay& ray = m_rays[r++];
            ray.origin = calibration.position[c];
            ray.direction = toVtPoint(glob.direction);
            // Camera is stored from 1 and glob from 0; together they lead back from a ray to its
            // glob, here and in apply.
            ray.camera = c + 1;
            ray.glob = g;
        }
    }

    const int generated = m_generator.generate(m_rayMarker, m_rays, std::max(minRays, 2),
                                               frame.errorTolerance);
    summary.reconstructedFrame = frame.frameCounter;
    const int t = std::min(generated, kMaxPatternCandidates);
    summary.candidateCount = t;

    // Candidate ray table, then the points: candidates first, the anchors behind them.
    m_candidateRows.assign(static_cast<std::size_t>(t) * C, nullptr);
    for (int k = 0; k < rayCount; ++k) {
        const int candidate = m_rayMarker[k];
        // Rays without a candidate carry 0, and numbers above t have no row in the table.
        if (candidate < 1 || candidate > t) continue;
        const VtGenMarkersRay& ray = m_rays[k];
        // Each candidate owns C consecutive entries, null where no ray of that camera belongs to
        // it. With C = 8, candidate 2 seen by camera 3 lands at 1 * 8 + 2 = 10.
        m_candidateRows[static_cast<std::size_t>(candidate - 1) * C + (ray.camera - 1)] =
            &globs[ray.camera - 1].globs[ray.glob];
    }
    const int anchorCount = static_cast<int>(m_anchors.size());
    summary.anchorCount = anchorCount;
    const int n = t + anchorCount;
    setCountKeepingBlock(m_points, n);
    setCountKeepingBlock(m_ids, n);
    for (int k = 0; k < t; ++k) {
        intersectMarkerRays(&m_candidateRows[static_cast<std::size_t>(k) * C], m_points[k],
                            calibration);
        m_ids[k] = 0;
    }
    for (int j = 0; j < anchorCount; ++j) {
        const int m = m_anchors[j];
        m_points[t + j] = toVtPoint(table.points[m]);
        m_ids[t + j] = m + 1;
    }

    // The matcher rewrites m_ids in place, so apply needs this copy to tell which markers lost or
    // gained a point.
    m_idsBefore.assign(m_ids.begin(), m_ids.end());
    identify(m_ids, m_points, patterns, kPenalty, frame.patternTolerance);
    summary.matchedFrame = frame.frameCounter;
    PATTERN_CHECK(m_ids.count() == n);

    float cost = 0.0f;
    // All patterns prune the same id list, one after the other, so a later pattern works on what
    // the earlier ones left.
    for (int i = 0; i < P; ++i)
        cost += patterns[i]->pattern.pruneAssignment(m_ids, m_points, kPenalty);
    summary.cost = cost;
    // A cost equal to the limit is refused, and so is a NaN, because the comparison is negated.
    if (!(cost < costLimit)) {
        summary.end = PatternReconstructionEnd::CostNotBelowLimit;
        return summary;
    }

    apply(globs, patterns, patternStatus, C, t);
    summary.end = PatternReconstructionEnd::Applied;
    return summary;
}

// Derives the pattern statuses from the ids before and after matching, then rewrites the glob ids
// in two steps: first the globs that carry a marker id, through a relabel table, then every ray's
// glob.
void PatternPointReconstructor::apply(GlobLists& globs, const VtDArray<PatternInfo*>& patterns,
                                      VtDArray<int>& patternStatus, int cameraCount,
                                      int candidateCount)
{
    const int P = patterns.count();
    const int n = m_ids.count();

    // Markers whose point changed: the old id lost it (1), the new id gained one (2).
    m_markerChange.assign(kMaxMarkers, 0);
    for (int i = 0; i < n; ++i) {
        const int before = m_idsBefore[i];
        const int after = m_ids[i];
        if (before == after) continue;
        if (isMarkerIndex(before - 1))
            m_markerChange[before - 1] = std::max(m_markerChange[before - 1], 1);
        // A gain overrides a loss in either order: here 2 is written outright, and above max keeps
        // it. If the point of id 5 moves to id 9, marker 4 gets 1 and marker 8 gets 2; if another
        // point takes id 5 as well, marker 4 ends at 2.
        if (isMarkerIndex(after - 1)) m_markerChange[after - 1] = 2;
    }

    // The pattern of every marker (a later pattern wins) and whether a pattern keeps a point.
    m_patternOfMarker.assign(kMaxMarkers, -1);
    for (int i = 0; i < P; ++i)
        forEachConstraintMarker(*patterns[i], [&](int m) { m_patternOfMarker[m] = i; });
    m_identified.assign(P, 0);
    for (int k = 0; k < n; ++k) {
        const int m = m_ids[k] - 1;
        // A marker shared by several patterns counts as identified for the last of them alone,
        // while its change below reaches every pattern that names it.
        if (isMarkerIndex(m) && m_patternOfMarker[m] >= 0) m_identified[m_patternOfMarker[m]] = 1;
    }
    for (int i = 0; i < P; ++i) {
        int status = 0;
        forEachConstraintMarker(*patterns[i],
                                [&](int m) { status = std::max(status, m_markerChange[m]); });
        // A mere loss is raised to 2 when the pattern has no identified point left.
        if (status == 1 && !m_identified[i]) status = 2;
        patternStatus[i] = status;
    }

    // Anchors follow the id their point now carries; every other marker keeps its own.
    m_relabel.resize(kMaxMarkers);
    for (int m = 0; m < kMaxMarkers; ++m) m_relabel[m] = m;
    const int anchorCount = static_cast<int>(m_anchors.size());
    // An anchor whose point was left with id 0 maps to -1, so its globs become unidentified.
    for (int j = 0; j < anchorCount; ++j) m_relabel[m_anchors[j]] = m_ids[candidateCount + j] - 1;
    for (int c = 0; c < cameraCount; ++c) {
        GlobList_t& list = globs[c];
        for (int g = 0; g < list.count; ++g) {
            int& id = list.globs[g].markerId;
            // Each glob is looked up once by its old id, so two anchors can swap ids without a
            // temporary. This has to run before the ray loop: a ray's glob that had just received
            // id 4 would otherwise be relabelled again as if it belonged to the old marker 4.
            if (isMarkerIndex(id)) id = m_relabel[id];
        }
    }

    // Every ray's glob takes its candidate's id.
    const int rayCount = m_rays.count();
    for (int k = 0; k < rayCount; ++k) {
        const VtGenMarkersRay& ray = m_rays[k];
        const int candidate = m_rayMarker[k];
        // Rays with no usable candidate get id 0, written as -1, so a glob of a weakly seen
        // pattern marker loses its former id here.
        const int id = candidate >= 1 && candidate <= candidateCount ? m_ids[candidate - 1] : 0;
        globs[ray.camera - 1].globs[ray.glob].markerId = id - 1;
    }
}
