/*
 * Sets the identification cost for a frame and solves the matching search margin again when that
 * cost changes.
 */
#include "driver/run/reasonable_cost.h"

float reasonableCostLevel(bool seeding, float predictionWeight)
{
    return seeding ? 40.0f : 20.0f * (predictionWeight + 1.0f);
}

bool setReasonableCost(ReasonableCost& current, float level, const StatsTable& table)
{
    // An exact comparison is enough: an unchanged weight, say 0.5, gives the same level, 30,
    // again.
    if (level == current.cost) return false;
    current.cost = level;
    current.searchMargin = solveStatsThreshold(table, level);
    return true;
}

void updateReasonableCost(ReasonableCost& current, float predictionWeight, bool seeding,
                          const PredictionStats& stats)
{
    setReasonableCost(current, reasonableCostLevel(seeding, predictionWeight), stats.tables[0]);
}
