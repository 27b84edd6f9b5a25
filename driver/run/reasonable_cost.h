#pragma once

#include "capture/prediction_stats.h"

// The reasonable cost c of identification (a glob is a marker's candidate only below it; it
// is also the cost of leaving a glob unassigned) and the 2-D search margin e that goes with
// it. Each run keeps its own (the tracking run object) and sets it before every Identify
// stage; 0 until first set.
struct ReasonableCost
{
    float cost = 0.0f;
    float searchMargin = 0.0f;
};

// Before the Identify stage of a tracked frame: the level is 40 while seeding (the
// reference-seeding countdown runs), else 20 (predictionWeight + 1); then setReasonableCost
// over table 1 of the run's prediction statistics, which must be loaded (a run without
// tracking loads none and does not call this).
void updateReasonableCost(ReasonableCost& current, float predictionWeight, bool seeding,
                          const PredictionStats& stats);

// --- Steps ---

// The level for a frame: 40 while seeding, else 20 (predictionWeight + 1).
float reasonableCostLevel(bool seeding, float predictionWeight);
// When level differs from the current c: c = level and e = solveStatsThreshold(table, level).
// True when they changed; the bisection runs only then.
bool setReasonableCost(ReasonableCost& current, float level, const StatsTable& table);
