#pragma once

struct VpMinimizer;
struct VpVector;

// One-dimensional searches along a unit direction d from the start point
// x0 held in values: each evaluates trial points x0 + t d with the error
// kernel (VpLineSearchError for the standard members, VpLineSearchErrorAlt
// for the Alt twins) and leaves values at x0 + step d, writing the step taken
// through step. Kinds 0 to 4 do not evaluate the final point; kind 5 ends on
// a point it evaluated.
//
// A non-finite trial error counts as worse than any finite one. A phase that
// would otherwise run without bound stops after kLineSearchPhaseCap
// evaluations at the search's best point (one warning per minimiser). A
// non-finite final step becomes the evaluated trial with the lowest error
// below the start error, or 0. startError is the error at x0; slope is the
// derivative along the unit direction, length the direction's length before
// normalising.
constexpr int kLineSearchPhaseCap = 40;

// Kind 0: golden-ratio bracketing, then golden section to searchTolerance.
void VpLineSearchGolden(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                        const VpVector* reference, double startError, double referenceWeight);
void VpLineSearchGoldenAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                           const VpVector* reference, double startError, double referenceWeight);
// Kind 1: trial at 1.5 step, halving while worse, expansion while better,
// parabolic final step.
void VpLineSearchExpand(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                        const VpVector* reference, double startError, double referenceWeight);
void VpLineSearchExpandAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                           const VpVector* reference, double startError, double referenceWeight);
// Kind 2: one parabola through 0, step and twice the step.
void VpLineSearchParabola(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                          const VpVector* reference, double startError, double referenceWeight);
void VpLineSearchParabolaAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                             const VpVector* reference, double startError, double referenceWeight);
// Kind 3: quadratic from the slope when the trial falls short, otherwise
// the expansion of kind 1; at least 1e-14.
void VpLineSearchSlope(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                       const VpVector* reference, double slope, double startError, double referenceWeight);
void VpLineSearchSlopeAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                          const VpVector* reference, double slope, double startError, double referenceWeight);
// Kind 4: bracketing, then at most 9 steps of Brent's method; at least 1e-14.
void VpLineSearchBrent(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                       const VpVector* reference, double startError, double referenceWeight);
void VpLineSearchBrentAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                          const VpVector* reference, double startError, double referenceWeight);
// Kind 5: backtracking from min(length, 0.1) with a sufficient-decrease test;
// the incoming step is not used. startError is read through its address.
void VpLineSearchBacktrack(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                           const VpVector* reference, const double* startError, double slope, double length,
                           double referenceWeight);
void VpLineSearchBacktrackAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                              const VpVector* reference, const double* startError, double slope, double length,
                              double referenceWeight);

// --- Steps ---
// The error at a trial point, for searches run on any error function.
struct VpErrorFunction {
  double (*evaluate)(void* context, const VpVector& values) = nullptr;
  void* context = nullptr;
};
// Where a search starts along its direction: the error at the incoming values,
// the derivative of the error along the unit direction (read by kinds 3 and 5)
// and the direction's length before normalising (read by kind 5).
struct VpLineSearchStart {
  double error = 0.0;
  double slope = 0.0;
  double length = 0.0;
};
// The search of kind 0 to 5 on error from start (other kinds: nothing).
void VpRunLineSearch(int kind, VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                     const VpLineSearchStart& start, const VpErrorFunction& error);
