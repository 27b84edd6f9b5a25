/*
 * Finds markers whose mutual distances do not fit their point pattern and takes their
 * identification away. For each pattern, dropPatternOutliers builds a map of the visible markers
 * and hands it to pruneWorstPatternMarkers, which alternates between pricing the constraints and
 * scoring the ids until no id scores above 0. The unmapped markers of all patterns gather in one
 * flag table, and ray counts and glob ids change after the last pattern. patternTotalCost stands
 * apart from this and prices a whole pattern from the marker table.
 */
#include "tracking/pattern_outliers.h"

#include "problem/pattern_check.h"
#include "tracking/identification_state.h"
#include "tracking/marker_fit.h"

#include <algorithm>

namespace {

// Share of the penalty that the check's scores use.
constexpr float kScorePenaltyShare = 0.6f;

template <typename T>
void growTable(VtDArray<T>& table, int count)
{
    // A table that is already long enough is left alone, so entries past count can stem from an
    // earlier, larger pattern; loops therefore stop at the pattern's own counts.
    if (table.count() < count) table.setCount(count);
}

bool mapped(const VtDArray<int>& idMap, int id)
{
    // Ids below 1 or past the end of the map count as unmapped, which keeps the index id - 1 valid
    // for callers that read the map afterwards.
    return id >= 1 && id <= idMap.count() && idMap[id - 1] >= 0;
}

}  // namespace

void visibleMarkersOfPattern(VtDArray<int>& idMap, const MarkerResultTable& table,
                             const VhPointPattern& pattern, int minRays)
{
    const int highest = pattern.maxPointId();
    // rayCounts is read up to index highest - 1 below, so the largest id must fit the slots.
    PATTERN_CHECK(highest <= MarkerResultTable::kSlots);
    growTable(idMap, highest);
    for (int id = 1; id <= highest; ++id)
        idMap[id - 1] = table.rayCounts[id - 1] >= minRays ? id - 1 : -1;
}

void patternConstraintCosts(VtDArray<float>& costs, const VhPointPattern& pattern,
                            const VtDArray<int>& idMap, const MarkerResultTable& table,
                            float penalty)
{
    growTable(costs, pattern.constraints.count());
    for (int j = 0; j < pattern.constraints.count(); ++j) {
        const VhPointPattern::Constraint& c = pattern.constraints[j];
        costs[j] = mapped(idMap, c.id1) && mapped(idMap, c.id2)
                       ? markerPairDistanceCost(idMap[c.id1 - 1], idMap[c.id2 - 1], table,
                                                c.average, c.weight)
                       : penalty;
    }
}

void scorePatternMarkers(VtDArray<float>& scores, const VtDArray<int>& idMap,
                         const VhPointPattern& pattern, const VtDArray<float>& costs, float p)
{
    const int highest = pattern.maxPointId();
    growTable(scores, highest);
    // Unmapped ids start at 0 and gain nothing below, so pruning cannot pick them again.
    for (int id = 1; id <= highest; ++id) scores[id - 1] = mapped(idMap, id) ? -p : 0.0f;
    for (int j = 0; j < pattern.constraints.count(); ++j) {
        const VhPointPattern::Constraint& c = pattern.constraints[j];
        const bool first = mapped(idMap, c.id1);
        const bool second = mapped(idMap, c.id2);
        if (first && second) {
            // With all its k constraints mapped, a marker ends above 0 when their costs sum to
            // more than (2k + 1)p. For p = 6 and costs 20 and 15 the score is -6 + 8 + 3 = 5; for
            // 15 and 10 it is -6 + 3 - 2 = -5.
            scores[c.id1 - 1] += costs[j] - 2.0f * p;
            scores[c.id2 - 1] += costs[j] - 2.0f * p;
        } else if (first) {
            scores[c.id1 - 1] += -2.0f * p;
        } else if (second) {
            scores[c.id2 - 1] += -2.0f * p;
        }
    }
}

void pruneWorstPatternMarkers(VtDArray<int>& idMap, const VhPointPattern& pattern,
                              const MarkerResultTable& table,
                              const PointCostFunctionInterface* costFunction, float penalty,
                              PatternOutlierScratch& scratch)
{
    const int lowest = std::max(1, pattern.minPointId());
    const int highest = pattern.maxPointId();
    const int constraintCount = pattern.constraints.count();
    // One id is unmapped per pass and everything is priced again, because a bad marker also raises
    // its partners' scores. With p = 6, constraints 1-2 and 1-3 at 40 and 2-3 at 0, the scores are
    // 50, 10 and 10; once id 1 is gone, ids 2 and 3 fall to -30 and stay. The loop ends because
    // each pass that does not return clears one mapped entry.
    for (;;) {
        patternConstraintCosts(scratch.constraintCosts, pattern, idMap, table, penalty);
        bool anyCost = false;
        for (int j = 0; j < constraintCount; ++j) anyCost = anyCost || scratch.constraintCosts[j] > 0.0f;
        if (!anyCost) return;

        scorePatternMarkers(scratch.scores, idMap, pattern, scratch.constraintCosts,
                            kScorePenaltyShare * penalty);
        int worst = 0;
        float worstKey = 0.0f;
        for (int id = lowest; id <= highest; ++id) {
            const float score = scratch.scores[id - 1];
            if (!(score > 0.0f)) continue;
            float key = score;
            // The score decides which ids qualify; the cost function's value, where there is one,
            // decides which of them goes first.
            if (costFunction != nullptr && idMap[id - 1] >= 0) {
                const VtNullable<float> value = costFunction->cost(idMap[id - 1]);
                if (!value.isNull) key = value.value;
            }
            // worst is 0 until an id qualifies, so the first one is taken even when its key is 0
            // or negative.
            if (worst == 0 || key > worstKey) {
                worst = id;
                worstKey = key;
            }
        }
        if (worst == 0) return;
        idMap[worst - 1] = -1;
    }
}

void dropPatternOutliers(int patternCount, GlobLists& globs, VtDArray<int>& patternLevels,
                         const VtDArray<PatternInfo>& patterns, MarkerResultTable& table,
                         const Dlt_t& calibration, float penalty,
                         const PointCostFunctionInterface* costFunction,
                         PatternOutlierScratch& scratch)
{
    PATTERN_CHECK(patternCount <= patterns.count() && patternCount <= patternLevels.count());
    growTable(scratch.dropFlags, kMaxMarkers);
    int* flags = scratch.dropFlags.data();
    std::fill(flags, flags + kMaxMarkers, 0);

    bool anyDropped = false;
    for (int k = 0; k < patternCount; ++k) {
        const VhPointPattern& pattern = patterns[k].pattern;
        visibleMarkersOfPattern(scratch.idMap, table, pattern, 1);
        pruneWorstPatternMarkers(scratch.idMap, pattern, table, costFunction, penalty, scratch);
        if (flagPatternMarkersWithRays(flags, scratch.idMap, table, pattern, 1)) {
            patternLevels[k] = std::max(patternLevels[k], 1);
            anyDropped = true;
        }
    }
    if (!anyDropped) return;

    // Clearing waits until every pattern has been judged, so a marker shared by two patterns is
    // seen by both with the same rays.
    for (int m = 0; m < kMaxMarkers; ++m)
        if (flags[m]) table.rayCounts[m] = 0;
    const int cameraCount = std::min(calibration.cameraCount, globs.count());
    for (int c = 0; c < cameraCount; ++c) {
        GlobList_t& list = globs[c];
        for (int g = 0; g < list.count; ++g) {
            const int m = list.globs[g].markerId;
            if (m >= 0 && m < kMaxMarkers && flags[m]) list.globs[g].markerId = -1;
        }
    }
}

float patternTotalCost(const MarkerResultTable& table, const VhPointPattern& pattern,
                       float penalty)
{
    const int highest = pattern.maxPointId();
    PATTERN_CHECK(highest <= MarkerResultTable::kSlots);
    auto present = [&table](int id) { return id >= 1 && table.rayCounts[id - 1] >= 2; };
    float cost = 0.0f;
    for (const VhPointPattern::Constraint& c : pattern.constraints) {
        if (present(c.id1) && present(c.id2))
            cost += 2.0f * markerPairDistanceCost(c.id1 - 1, c.id2 - 1, table, c.average,
                                                  c.weight);
        else
            cost += 2.0f * penalty;
    }
    // Each distinct missing id once: an id counts at its first constraint end.
    for (int j = 0; j < pattern.constraints.count(); ++j) {
        const VhPointPattern::Constraint& c = pattern.constraints[j];
        for (int end = 0; end < 2; ++end) {
            const int id = end == 0 ? c.id1 : c.id2;
            // An id below 1 adds no penalty of its own, though its constraint was charged above,
            // and a constraint naming one id twice counts it once. With constraints 1-2 and 2-3
            // and marker 2 alone missing, the total is 4 penalties for the constraints plus 1 for
            // the id.
            if (id < 1 || present(id) || (end == 1 && id == c.id1)) continue;
            bool seenBefore = false;
            for (int i = 0; i < j && !seenBefore; ++i)
                seenBefore = pattern.constraints[i].id1 == id || pattern.constraints[i].id2 == id;
            if (!seenBefore) cost += penalty;
        }
    }
    return cost;
}
