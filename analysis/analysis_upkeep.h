#pragma once

#include "analysis/analysis_model.h"
#include "analysis/hand_body.h"
#include "math/point.h"
#include "params/problem.h"
#include "params/problem_params_file.h"
#include "project/project.h"
#include "toolkit/array.h"

// Small operations the run loop and the driver call on all problems around the per-frame
// solve: automatic model scaling, the settle countdown and the re-initialisation of
// analyses, the keyed marker weights of the frame, the -glw drift of marker positions, and
// writing the analyses' settings back into a project. None of them fails; a problem without
// analysis data or solver state is left alone. All run on the main thread between solves,
// and the per-frame ones allocate nothing.

// One step of the automatic scaling, while model.scalingFinished is clear: every human
// problem (types 1 and 2) scales the model, every hand body not yet scaled is scaled, and
// model.scalingFinished is set only when every problem's model and every hand body is done.
// markers and rayCounts are indexed by the run's 0-based marker index (each problem reads
// its slice from markerIdOffset); a marker counts as seen by the human scaling with at
// least two rays. handBodies holds the hand bodies of each problem by problem index (null
// or shorter than the problem array: none).
void autoScaleModels(AnalysisModel& model, const Point* markers, const int* rayCounts,
                     VtDArray<Problem>& problems,
                     VtDArray<VtDArray<HandBody>>* handBodies = nullptr);

// Every analysis whose last solve is still pending counts its settling down once (settle
// counter not below 0) and clears the pending flag: only frames that were solved count.
// Called by the timecode advance of every frame.
void clearAnalysisPending(VtDArray<Problem>& problems);

// The -glw drift of every analyze problem that is not FAST_ANALYSIS and has a solver state,
// when glwWeight is above 0: each of the first MARKER_COUNT markers (clamped to the
// definition's real markers) that the solver counts as seen takes the local position
// (w L0 + g Lm + 10 L) / (10 + g + w), with L its current and L0 its initial local position,
// w its weight, g = glwWeight and Lm its target in its bone's frame at the solver's values.
// Called by the Finish stage of every frame.
void applyGlwToAnalyses(VtDArray<Problem>& problems, float glwWeight);

// Writes the analyses' per-body search parameter files and IMU maps into project, for the
// analyze problems with analysis data and a body-name suffix: the body search entries become
// {first body of the definition + suffix, the analysis's search parameters file} for each
// such analysis whose file differs from fileNames[kSearchParamsFile] (variables expanded);
// the IMU maps become those of every such analysis's IMUs with a body name, in problem and
// entry order (kept as they were when no problem qualifies). For -mkprj and -updateprj.
void updateProjectFromAnalyses(const VtDArray<Problem>& problems, VhProject& project,
                               const ProblemParamFileNames& fileNames);

// --- Steps ---

// What AnalyzeParams::resetAnalyzeManager does for analysis data built here: with a solver
// state the settle counter becomes 1, the pending flag is cleared and the motion estimate
// emptied; the solver keeps its variables. Nothing otherwise.
void resetAnalyzeManager(AnalyzeParams& analysis);

// What AnalyzeParams::evaluateKeyedMarkerWeights does: each keyed weight of the analysis's
// real markers whose curve has keys is evaluated at outputFrame and written to
// markerWeights[markerId - 1]; ids outside 1..markerWeights.count() are skipped.
void evaluateKeyedMarkerWeights(VtDArray<float>& markerWeights, AnalyzeParams& analysis,
                                int outputFrame);

// clearAnalysisPending for one analysis.
void clearAnalysisPending(AnalyzeParams& analysis);

// applyGlwToAnalyses for one analysis (of any problem type).
void applyGlwToAnalysis(AnalyzeParams& analysis, float glwWeight);
