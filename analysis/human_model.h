#pragma once

#include "analysis/analysis_model.h"
#include "params/problem.h"

// The set-up checks of the human problem types (openloop, closedloop) against the analysis
// model. Failures end the run through Terminate.

// Without a model nothing happens. Otherwise: foot marker triples when foot locals were
// given (an openloop problem with them must have at least 19 markers and 50 variables, the
// layout its foot solve uses), the default back (and closedloop mid-back) point when back locals were not, and
// requireModelBody for every standard body of the problem's type.
void checkHumanModelBodies(const AnalysisModel* model, Problem& problem);

// The left and right shoulder offsets from the hips body: the shoulder's translation plus
// those of its ancestors below the one whose parent is the hips body (rotations not applied).
// A shoulder without the hips body above it ends the run.
void computeShoulderOffsets(const AnalysisModel& model, Problem& problem);
