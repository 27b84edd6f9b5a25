#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "params/pattern_info.h"
#include "problem/point_pattern.h"
#include "toolkit/array.h"
#include "tracking/marker_result_table.h"
#include "tracking/point_cost_function.h"

// The pattern check of the Pattern stage: markers whose distances contradict their point
// pattern lose their globs before the patterns' fit costs are taken. Id maps, scores and
// per-id tables are indexed by point id - 1 (point id = marker index + 1). Main thread.

struct PatternOutlierScratch;

// For each of the first patternCount patterns: the markers seen by at least one camera are
// mapped to their ids and the worst of them unmapped while the pattern's scores say so
// (pruneWorstPatternMarkers with penalty); every marker so unmapped that has a ray is
// dropped, and the pattern's level (patternLevels, at least patternCount entries) rises to
// at least 1. A dropped marker gets ray count 0 and every glob of every camera that carries
// it becomes unidentified (-1); the caller rebuilds the ray table. costFunction may be null
// (the scores decide alone). Allocation-free once scratch has grown.
void dropPatternOutliers(int patternCount, GlobLists& globs, VtDArray<int>& patternLevels,
                         const VtDArray<PatternInfo>& patterns, MarkerResultTable& table,
                         const Dlt_t& calibration, float penalty,
                         const PointCostFunctionInterface* costFunction,
                         PatternOutlierScratch& scratch);

// --- Records ---

// The check's tables, grown to the largest pattern and never shrunk.
struct PatternOutlierScratch
{
    VtDArray<int> idMap;
    VtDArray<float> constraintCosts;
    VtDArray<float> scores;
    VtDArray<int> dropFlags;  // per marker
};

// --- Steps ---

// idMap (grown to at least the pattern's largest id) gets, for every id 1 .. largest, the
// marker index id - 1 when that marker has at least minRays rays, else -1.
void visibleMarkersOfPattern(VtDArray<int>& idMap, const MarkerResultTable& table,
                             const VhPointPattern& pattern, int minRays);
// costs (grown to at least the constraint count) gets per constraint markerPairDistanceCost
// of its two markers when both ids are mapped, else penalty.
void patternConstraintCosts(VtDArray<float>& costs, const VhPointPattern& pattern,
                            const VtDArray<int>& idMap, const MarkerResultTable& table,
                            float penalty);
// scores (grown to at least the largest id): -p for every mapped id, 0 for the others; then
// per constraint with both ends mapped each end += cost - 2p, with one end mapped that end
// += -2p.
void scorePatternMarkers(VtDArray<float>& scores, const VtDArray<int>& idMap,
                         const VhPointPattern& pattern, const VtDArray<float>& costs, float p);
// While some constraint costs more than 0 and some id of the pattern's range scores above 0
// (scores with 0.6 x penalty), unmaps the scoring id with the largest key (the cost
// function's value of its marker when it gives one, else the score; the earlier id on equal
// keys).
void pruneWorstPatternMarkers(VtDArray<int>& idMap, const VhPointPattern& pattern,
                              const MarkerResultTable& table,
                              const PointCostFunctionInterface* costFunction, float penalty,
                              PatternOutlierScratch& scratch);
// Over the markers with at least two rays: 2 x markerPairDistanceCost per constraint with
// both ends present, 2 x penalty per constraint with a missing end, and penalty once for
// every distinct missing id.
float patternTotalCost(const MarkerResultTable& table, const VhPointPattern& pattern,
                       float penalty);
