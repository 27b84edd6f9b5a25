/*
 * Keeps a cost level and its search margin as a pair, and solves for the margin again only when
 * the level changes.
 */
#include "driver/reasonable_cost.h"

namespace {

float g_reasonableCost = 0.0f;
float g_searchMargin = 0.0f;

}  // namespace

float reasonableCostLevel(bool seeding, float predictionWeight)
{
    // With predictionWeight 1 both cases give 40, so the end of seeding then leaves the stored
    // pair alone.
    return seeding ? 40.0f : 20.0f * (predictionWeight + 1.0f);
}

bool setReasonableCost(float level, const StatsTable& table)
{
    if (level == g_reasonableCost) return false;
    g_reasonableCost = level;
    g_searchMargin = solveStatsThreshold(table, level);
    return true;
}

void updateReasonableCost(float predictionWeight, bool seeding, const PredictionStats& stats)
{
    setReasonableCost(reasonableCostLevel(seeding, predictionWeight), stats.tables[0]);
}

float reasonableCost()
{
    return g_reasonableCost;
}

float searchMargin()
{
    return g_searchMargin;
}
