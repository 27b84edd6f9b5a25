/*
 * Takes globs away from markers whose assignment is doubtful, keeping three structures in step:
 * the glob lists' marker ids, the ray table and the result table. One path repeatedly scores
 * distance constraints and strips flagged markers whole; the other strips single rays of poorly
 * seen markers and then recomputes their points. Both release rays through the same helper, which
 * leaves the ray count to its caller.
 */
#include "tracking/marker_cleanup.h"

#include "tracking/marker_points.h"
#include "tracking/tracking_report.h"

void releaseCell(const Glob_t** rayTable, int m, int c, int cameraCount, GlobLists& globs)
{
    // A reference into the table, so the null written below lands in the row itself. The cell must
    // point into camera c's own glob array, since the subtraction turns it into an index there.
    const Glob_t*& cell = rayTable[m * cameraCount + c];
    if (!cell) return;
    globs[c].globs[cell - globs[c].globs].markerId = -1;
    cell = nullptr;
}

void clearMarkerSlot(MarkerResultTable& table, int m)
{
    table.rayCounts[m] = 0;
    table.errors[m] = 0.0f;
    table.points[m] = Point{0, 0, 0};
    for (float& v : table.rayRecords[m]) v = 0.0f;
}

bool dropConstraintViolators(const Glob_t** rayTable, const float* costs, int cameraCount,
                             MarkerResultTable& table, const int* keepLabels, GlobLists& globs,
                             const TrackerConstraints& constraints, int markerCount,
                             int maxPasses)
{
    bool excluded[kMaxMarkers];
    bool flags[kMaxMarkers];
    // Fixed for all passes: markers with keep-labels can't lose globs here.
    for (int m = 0; m < markerCount; ++m) excluded[m] = keepLabels[m] != 0;
    bool dropped = false;
    for (int pass = 0;; ++pass) {
        if (pass >= maxPasses) {
            reportTrackingLine("WARNING: constraint clean-up stopped after %d passes", maxPasses);
            break;
        }
        if (!scoreConstraintViolationsFromCosts(constraints, costs, flags, table, excluded,
                                                markerCount))
            break;
        bool any = false;
        for (int m = 0; m < markerCount; ++m) {
            if (!flags[m]) continue;
            for (int c = 0; c < cameraCount; ++c) releaseCell(rayTable, m, c, cameraCount, globs);
            // Later passes score against the cleared slot, so removing one marker can change who
            // is flagged next.
            clearMarkerSlot(table, m);
            any = true;
        }
        if (!any) break;
        dropped = true;
    }
    return dropped;
}

void releaseUnsupportedMarkerRays(const Dlt_t& calibration, int markerCount,
                                  const int* keepLabels, const VtDArray<bool>& disabled,
                                  const Glob_t** rayTable, MarkerResultTable& table,
                                  const PrevGlobLists& recent, int minVisibility,
                                  int minKeepVisibility, GlobLists& globs)
{
    const int C = calibration.cameraCount;
    for (int m = 0; m < markerCount; ++m) {
        const int n = table.rayCounts[m];
        // With minVisibility 3 and minKeepVisibility 2, a marker with 2 rays keeps the tracked
        // ones of weight 0, while one with 1 ray keeps none in enabled cameras.
        if (keepLabels[m] || n <= 0 || n >= minVisibility) continue;
        for (int c = 0; c < C; ++c) {
            if (!rayTable[m * C + c]) continue;
            if (c < disabled.count() && disabled[c]) continue;
            const PrevGlobEntry& entry = recent[c].entries[m];
            const bool tracked = m < recent[c].count && entry.markerId >= 0;
            if (tracked && !(entry.weight > 0.0f) && n >= minKeepVisibility)
                continue;
            releaseCell(rayTable, m, c, C, globs);
            // The table's count falls while n keeps the starting value, so every camera is judged
            // by the same visibility.
            --table.rayCounts[m];
        }
        setMarkerPointFromRayTable(m, rayTable, table, calibration);
    }
}
