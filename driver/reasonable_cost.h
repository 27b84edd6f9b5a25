#pragma once

#include "capture/prediction_stats.h"

// The reasonable cost c of identification (a glob is a marker's candidate only below it; it
// is also the cost of leaving a glob unassigned) and the 2-D search margin e that goes with
// it, kept by the run loop and set before every Identify stage. Main thread only; 0 until
// first set.

// Before the Identify stage of a tracked frame: the level is 40 while seeding (the
// reference-seeding countdown runs), else 20 (predictionWeight + 1); then setReasonableCost
// over table 1 of the run's prediction statistics, which must be loaded (a run without
// tracking loads none and does not call this).
void updateReasonableCost(float predictionWeight, bool seeding, const PredictionStats& stats);

// The current c and e.
float reasonableCost();
float searchMargin();

// --- Steps ---

// The level for a frame: 40 while seeding, else 20 (predictionWeight + 1).
float reasonableCostLevel(bool seeding, float predictionWeight);
// When level differs from the current c: c = level and e = solveStatsThreshold(table, level).
// True when they changed; the bisection runs only then.
bool setReasonableCost(float level, const StatsTable& table);
