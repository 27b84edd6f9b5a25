#pragma once

#include "toolkit/array.h"

// Distance constraints between marker pairs of the run, which keep reconstructed markers at
// plausible distances, and their build from the problems.

struct Problem;

// A distance constraint between two markers of the run.
struct Constraint_t
{
    int marker1 = 0;  // run marker index, 0-based
    int marker2 = 0;  // run marker index, 0-based
    float min = 0.0f;  // shortest allowed distance
    float max = 0.0f;  // longest allowed distance
    float ref = 0.0f;  // reference distance
    int scaled = 0;  // non-zero: the three lengths are final
    int scaleFromReference = 0;  // non-zero: lengths come from the reference markers
};

// Empties constraints and rebuilds them: for every problem in order its own constraints with
// the problem's markerIdOffset added to both markers, then constraintParams (the CONSTRAINT
// parameters, already in run indices) unchanged. Then validates every constraint against
// markerTotal (validateDistanceConstraints); an invalid one ends the run.
void buildDistanceConstraints(VtDArray<Constraint_t>& constraints,
                              const VtDArray<Problem>& problems,
                              const VtDArray<Constraint_t>& constraintParams, int markerTotal);

// --- Steps ---

// The built-in constraints of the two human types, marker indices 0-based within the
// problem, lengths in model units.
constexpr int kClosedloopConstraintCount = 17;
constexpr int kOpenloopConstraintCount = 15;
extern const Constraint_t kClosedloopConstraints[kClosedloopConstraintCount];
extern const Constraint_t kOpenloopConstraints[kOpenloopConstraintCount];

// Appends the problem's own constraints, each with the problem's markerIdOffset added to
// both markers; all but the analysis part's copies have both scaling words 0. Foot
// constraints are made only for a side whose three foot markers are set (from 1, 0 unset).
void appendProblemDistanceConstraints(VtDArray<Constraint_t>& constraints,
                                      const Problem& problem);

// Tests the constraints in order and stops at the first invalid one: it prints
// "Invalid marker1", "Invalid marker2" (index outside 0 .. markerTotal - 1),
// "Invalid min length", "Invalid max length" (below 0) or "Invalid ref length" (below 0 or
// outside [min, max], followed by the ref, min and max lines) on the standard error stream
// and ends the run through Terminate with "Internal configuration error".
void validateDistanceConstraints(const VtDArray<Constraint_t>& constraints, int markerTotal);

// The reason one constraint is invalid ("Invalid marker1", "Invalid marker2", "Invalid min
// length", "Invalid max length", "Invalid ref length"; the order of the tests above), or null.
const char* invalidDistanceConstraint(const Constraint_t& c, int markerTotal);
