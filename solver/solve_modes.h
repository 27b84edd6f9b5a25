#pragma once

struct VpMinimizer;
struct VpVector;

// The two solve modes besides a plain quasi-Newton minimisation of a solve
// group. Both keep no state between calls; the minimiser's variable set is
// the group's set S and values holds all the group's variables. The Alt
// twins perform the same steps with the alternative (any-rays) solver
// functions.

// Fits the skeleton level by level from the root outward: level i of D (the
// deepest bone's depth) minimises the variables released so far (a variable
// is released at the level of the last bone in processing order that depends
// on it), with S's bounds opened from the entry values by the fraction i/D.
// Returns the last level's error, 0 without minimising when D is not
// positive. The solution is left in values; the minimiser gets S back. The
// progress callback, when set, runs after every level with its error.
double VpSolveBodyByBody(VpMinimizer& minimizer, VpVector& values);
double VpSolveBodyByBodyAlt(VpMinimizer& minimizer, VpVector& values);

// Starting points (startMode), then two critical passes (variantMode,
// limitMargin; solver/critical_variables.h) over one candidate list. Leaves
// the best candidate's values in values and returns its error. With no
// candidate at all (startMode -3 or less and no variable at a limit) values
// stay and the result is their error, evaluated once.
double VpSolveCriticalTwoPass(VpMinimizer& minimizer, VpVector& values, int startMode, int variantMode,
                              double limitMargin);
double VpSolveCriticalTwoPassAlt(VpMinimizer& minimizer, VpVector& values, int startMode, int variantMode,
                                 double limitMargin);
