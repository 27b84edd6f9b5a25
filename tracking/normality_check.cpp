/*
 * Scores how improbable each marker's result is and forbids the worst glob assignment of each
 * problem. The globs are first laid out as a table with one row per marker and one cell per
 * camera, which the per-problem check then scans. Three maxima are collected in one pass: the
 * point's distance from the solved position, a glob's ray error and the growth of that error since
 * the last frame. They are then tried in that order, and the first two end the check when they
 * fire, so the speed test is a fallback.
 */
#include "tracking/normality_check.h"

#include "tracking/marker_ray_table.h"

#include <cmath>

namespace {

float squaredDistance(const Point& a, const Point& b)
{
    Point d = a;
    d.subtract(b);
    return pointDot(d, d);
}

// The largest value seen so far with its marker and glob (first of equal values).
struct Largest
{
    float value;
    int marker = -1;
    int camera = -1;
    int glob = -1;

    void offer(float v, int m, int c = -1, int g = -1)
    {
        // Strictly greater keeps the first of equal values, and the negated form refuses a NaN.
        if (!(v > value)) return;
        value = v;
        marker = m;
        camera = c;
        glob = g;
    }
};

}  // namespace

bool addForbiddenPair(ForbiddenPairList& forbidden, int camera, int glob, int marker)
{
    // A full list returns false, so callers do not report a record that was never stored.
    if (forbidden.count >= ForbiddenPairList::kCapacity) return false;
    forbidden.records[forbidden.count++] = ForbiddenPair{camera, glob, marker};
    return true;
}

void findAbnormalAssignments(const Glob_t* const* rayTable, ForbiddenPairList& forbidden,
                             int p, const NormalityInputs& in, bool& recordAdded)
{
    const MarkerRange& range = (*in.ranges)[p];
    const GlobLists& globs = *in.globs;
    const MarkerResultTable& table = *in.table;
    const int C = in.cameraCount;
    const float T = in.reasonableCost;
    const float e = in.errorTolerance;
    const float n = in.normality > 0.0f ? in.normality : 2.0f;
    const float W = (n - 1.0f) * 5.0f + 1.0f;
    // J shifts the scores so that q * q / (2 * variance) + J passes T / 4 exactly when q exceeds W
    // standard deviations. N = 2 gives W = 6 and J = T / 4 - 18; N = 1 gives W = 1 and J = T / 4 -
    // 0.5. N = 0 is treated as 2.
    const float J = T / 4.0f - W * W / 2.0f;
    const int end = std::min(range.end, in.markerCount);

    Largest point{-1.0f};   // V: a marker's point against its solved position
    // The starting value is a floor: a ray score or a jump must be above 0 to name a marker at
    // all.
    Largest ray{0.0f};      // Q: a glob's ray error
    Largest jump{0.0f};     // P': growth of a glob's ray error since the last frame
    for (int j = range.first; j < end; ++j) {
        if (in.keepLabels[j]) continue;
        const int rays = table.rayCounts[j];
        const float variance = in.variances[j];
        if (rays >= 2) {
            float d2 = squaredDistance(in.solved[j], table.points[j]);
            if (in.constrainedFlags[j])
                d2 = std::min(d2, squaredDistance(in.solved[j], in.constrained[j]));
            const float d = std::sqrt(d2);
            // Damps distances near the tolerance: d = e counts as e / 2, d = 3e as 2.25e. The test
            // on d2 avoids 0 / 0 when e is 0.
            const float q = d2 > 0.0f ? d2 / (d + e) : 0.0f;
            point.offer(q * q / (2.0f * variance) + J, j);
        }
        // With three or more rays a marker is judged by its point alone; its single rays and their
        // growth are not scored.
        if (rays > 2) continue;
        for (int k = 0; k < C; ++k) {
            const Glob_t* glob = rayTable[j * C + k];
            if (!glob) continue;
            // The table's pointers point into the camera's own glob array, so the difference is
            // the glob's index.
            const int g = int(glob - globs[k].globs);
            const float P = glob->rayError;
            ray.offer(P * P / (2.0f * variance) + J, j, k, g);
            if (!in.predictionsAvailable) continue;
            const PrevGlobEntry& last = (*in.recent)[k].entries[j];
            if (last.markerId >= 0 && last.rayError >= 0.0f)
                jump.offer((P - last.rayError) * in.markerWeights[j], j, k, g);
        }
    }

    const float quarter = T / 4.0f;
    if (in.normality >= 0.0f) {
        // The point test also wins when both maxima belong to one marker, even if the ray score is
        // larger.
        if (point.value > quarter && (point.value > ray.value || point.marker == ray.marker)) {
            const int D = point.marker;
            int keep = -1;
            float smallest = 0.0f;
            for (int k = 0; k < C; ++k) {
                const Glob_t* glob = rayTable[D * C + k];
                // Finds the glob with the smallest ray error, the one candidate for staying with
                // the marker; the lowest camera wins a tie.
                if (glob && (keep < 0 || glob->rayError < smallest)) {
                    keep = k;
                    smallest = glob->rayError;
                }
            }
            if (keep >= 0 && !(quarter > smallest / (2.0f * in.variances[D]) + J)) keep = -1;
            for (int k = 0; k < C; ++k) {
                const Glob_t* glob = rayTable[D * C + k];
                if (glob && k != keep && addForbiddenPair(forbidden, k, int(glob - globs[k].globs), D))
                    recordAdded = true;
            }
            return;
        }
        if (ray.value > quarter && ray.marker >= 0) {
            if (addForbiddenPair(forbidden, ray.camera, ray.glob, ray.marker)) recordAdded = true;
            return;
        }
    }
    if (in.speed >= 0.0f && jump.marker >= 0) {
        // A problem without a recorded error counts as 0, which leaves e alone as the limit. With
        // speed 3, E = 0.5 and e = 1 the jump must exceed 2.5.
        const float E = p < in.problemErrors->count() ? (*in.problemErrors)[p] : 0.0f;
        if (jump.value > in.speed * E + e &&
            addForbiddenPair(forbidden, jump.camera, jump.glob, jump.marker))
            recordAdded = true;
    }
}

void runNormalityCheck(ForbiddenPairList& forbidden, const NormalityInputs& inputs,
                       bool& recordAdded, NormalityScratch& scratch)
{
    const int cells = inputs.markerCount * inputs.cameraCount;
    // The buffers only grow, so a frame with fewer markers or cameras reuses them; rows are still
    // cameraCount cells apart.
    if (scratch.rayTable.count() < cells) scratch.rayTable.resize(cells);
    if (scratch.rayCounts.count() < inputs.markerCount) scratch.rayCounts.resize(inputs.markerCount);
    buildMarkerRayTable(*inputs.globs, scratch.rayTable.data(), scratch.rayCounts.data(),
                        inputs.markerCount, inputs.cameraCount);
    // The problems share one list, so earlier ones take its remaining room first.
    for (int p = 0; p < inputs.ranges->count(); ++p)
        findAbnormalAssignments(scratch.rayTable.data(), forbidden, p, inputs, recordAdded);
}
