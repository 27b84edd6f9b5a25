#pragma once

#include "analysis/analysis_model.h"
#include "analysis/hand_body.h"
#include "analysis/parameter_changed.h"
#include "params/problem.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <optional>
#include <utility>

class AssignmentSolver;
class WorkerPool;

// The per-frame solve of every problem of the run: each problem turns its slice of the
// frame's markers into its slice of the system-variable vector, by its type. Parameters a
// solve changes reach the caller's target as "PROBLEM<n>/<name>" (n from 1), in problem
// order and on the calling thread only.

// A parameter change collected on the parallel path, reported after the join.
struct ChangedParameter
{
    VtStr name;
    VtStr value;
};

// What the closed-form solves share: the analysis model (bodies' poses), the assignment
// scratch of the hand solve, and the hand bodies of each problem (by problem index; null or
// shorter than the problem array: no hand bodies). Used on the calling thread only, but for
// changeLists: the parallel path's lists of changes, one per problem, each written only by
// the thread that solves its problem; kept from frame to frame, so that a frame without
// changes allocates nothing.
struct ProblemSolveContext
{
    AnalysisModel* model = nullptr;
    AssignmentSolver* assignment = nullptr;
    const VtDArray<VtDArray<HandBody>>* handBodies = nullptr;
    VtDArray<VtDArray<ChangedParameter>> changeLists;
};

// One frame's inputs of the run, indexed by the run's 0-based marker index (rays six floats
// per marker) and system-variable index.
struct AllProblemsFrame
{
    VtPoint* markers = nullptr;
    uint8_t* markerFlags = nullptr;  // set to 1 by the caller; an analyze solve may clear its own
    const float* rays = nullptr;
    int markerCount = 0;
    const int* rayCounts = nullptr;
    float* sysVars = nullptr;
    const float* pointWeights = nullptr;
    const float* rayWeights = nullptr;
    int sysVarCount = 0;
    int outputFrame = 0;        // passed on to the analyze solve
    bool evaluateOnly = false;  // passed on to the analyze solve
    int frameCounter = 0;
};

// Clears the system-variable vector and solves every problem. With a pool and only analyze
// problems (an empty array included), the analyze solves run on the pool's threads and the
// caller, one problem at a time from one counter (on the caller alone, without waking the
// pool, for fewer than two problems or a pool without threads); each problem's extra bodies
// and closing adjustments then run on the caller in problem order, so the values equal those
// of the sequential path whatever the pool size. Otherwise the problems are solved one after
// the other on the caller. changed receives every reported change in problem order.
void solveAllProblems(ProblemSolveContext& context, const AllProblemsFrame& frame,
                      VtDArray<Problem>& problems, WorkerPool* pool,
                      ParameterChangedFunction& changed);

// The frame tag passed on unchanged to the analyze solve: the output frame number and the
// one-byte evaluate-only flag.
struct SolveFrameTag
{
    int outputFrame = 0;
    uint8_t evaluateOnly = 0;
};

// The same with the frame's arrays and counts as separate arguments, in this order.
void solveAllProblems(ProblemSolveContext& context, VtPoint* markers, uint8_t* markerFlags,
                      const float* rays, int markerCount, const int* rayCounts, float* sysVars,
                      const float* pointWeights, const float* rayWeights, int sysVarCount,
                      VtDArray<Problem>& problems, WorkerPool* pool,
                      ParameterChangedFunction& changed, const SolveFrameTag& tag,
                      int frameCounter);

// Applies the adjustments in list order to values (the problem's slice, sliceCount
// variables): kind 1 sets, 2 multiplies, 3 adds; other kinds and indices outside 1..sliceCount
// are skipped.
void applySysVarAdjustments(float* values, int sliceCount, const VtDArray<SysVarOp_t>& adjustments);
// Without the slice's length only indices below 1 are skipped.
void applySysVarAdjustments(float* values, const VtDArray<SysVarOp_t>& adjustments);

// "PROBLEM", problemIndex + 1, "/" and name: index 0 and IMU1/WORLD_POS give
// PROBLEM1/IMU1/WORLD_POS.
VtStr makeProblemParameterName(int problemIndex, const VtStr& name);

// The first pair of problems (i < j, 0-based) whose marker slices or system-variable slices
// overlap, or nothing when every slice is the problem's own. The set-up calls it before a
// run may solve problems in parallel.
std::optional<std::pair<int, int>> findOverlappingProblemSlices(const VtDArray<Problem>& problems);

// --- Steps ---

// Problem::solve: solveProblemByType, then finishProblemSolve.
void solveProblem(Problem& problem, int problemIndex, ProblemSolveContext& context,
                  const AnalysisFrame& frame);
// The opening adjustments and the solve of the problem's type (types 0 and above 6: none).
void solveProblemByType(Problem& problem, ProblemSolveContext& context, const AnalysisFrame& frame);
// The extra object, hand and marker bodies in list order, then the closing adjustments.
void finishProblemSolve(Problem& problem, int problemIndex, ProblemSolveContext& context,
                        const AnalysisFrame& frame);
// The problem's slices of the run's frame, reporting to changed.
AnalysisFrame problemFrame(const Problem& problem, const AllProblemsFrame& frame,
                           ParameterChangedFunction* changed);
