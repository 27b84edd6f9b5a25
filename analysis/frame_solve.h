#pragma once

#include "analysis/analysis_data.h"
#include "params/analyze_params.h"

// The per-frame solve of one analyze problem: the frame's observations go into the analyze
// manager as targets or rays, the keyed values of the frame are applied, the IMU solvers are
// driven around the pose solve, and the solved marker positions and variables come back.
// With FAST_ANALYSIS the body tree is solved in closed form instead.

// Solves frame for the analysis data of params (see AnalysisFrame for what is read and
// written). A settling analysis without any observed marker and without a motion estimate
// clears the output flags and repeats its last solution.
void solveAnalysisFrame(AnalysisData& data, AnalyzeParams& params, const AnalysisFrame& frame);

// --- Steps ---

// "x y z" in general notation with six significant digits.
VtStr pointToText(const VtPoint& p);
