#pragma once

struct VpBone;
struct VpBoneRef;
struct VpMinimizer;
struct VpSolution;
struct VpSysVarDesc;
struct VpVector;

// The pieces of the critical two-pass solve (solver/solve_modes.h): starting
// points, critical passes, restart variants and the candidate list. Every
// candidate is a VpSolution pushed at the head of the list (newest first).
// The Alt twins perform the same steps and call the alternative body-by-body
// solve or minimiser. The choice of the critical variable is
// VpSysVarDesc::pickCriticalVariable, the limit tests and restart values are
// VpVector::markVariablesAtLimits and VpVector::setRestartValues.

// Up to three candidates by startMode, each prepared on the values the
// previous one's solve left (current values / zeroed / moved inside limits:
// -2 zeroed, inside; -1 inside; 0 zeroed; 1 and 5 or more current; 2
// current, zeroed; 3 current, inside; 4 all three; -3 or less none),
// clamped, pushed with the empty name and solved body by body. Returns the
// list with the new candidates in front.
VpSolution* VpTryStartingPoints(VpMinimizer& minimizer, VpVector& values, VpSolution* list, int startMode);
VpSolution* VpTryStartingPointsAlt(VpMinimizer& minimizer, VpVector& values, VpSolution* list, int startMode);

// One pass: while a variable not yet adjusted in this pass sits at a limit,
// picks the critical one, restarts the variables around it by variantMode
// and keeps the best candidate's values. Candidates are named label +
// " Variable %4d critical, ". Returns the list with the pass's candidates in
// front; values end as the best candidate's result values.
VpSolution* VpCriticalPass(VpMinimizer& minimizer, VpVector& values, VpSolution* list, const char* label,
                           int variantMode, double limitMargin);
VpSolution* VpCriticalPassAlt(VpMinimizer& minimizer, VpVector& values, VpSolution* list, const char* label,
                              int variantMode, double limitMargin);

// One candidate per variant of variantMode (0: 0; 1: 1; 2: 2; 3: 0, 1, 2;
// 4: 0, 1; 5: 0, 2; 6: 1, 2; other: none), each from the values on entry
// with adjust's variables restarted, clamped and minimised. Returns the list
// with them in front; values end as the last variant's result.
VpSolution* VpTryRestartVariants(VpMinimizer& minimizer, VpVector& values, VpSolution* list,
                                 const VpSysVarDesc& adjust, const char* name, int variantMode, double limitMargin);
VpSolution* VpTryRestartVariantsAlt(VpMinimizer& minimizer, VpVector& values, VpSolution* list,
                                    const VpSysVarDesc& adjust, const char* name, int variantMode,
                                    double limitMargin);

// Copies the result values of the candidate with the smallest error into
// values and returns that error; on equal errors the older candidate (further
// down the list) wins, and a NaN error never wins over a number. An empty
// list leaves values and returns +infinity.
double VpSelectBestSolution(VpSolution* list, VpVector& values);

// --- Steps ---
// The smallest depth among a dependent-bone list, 0 for an empty list.
int VpMinBoneDepth(const VpBoneRef* list);
// The bone of smallest depth in the list (the first on ties), null when empty.
VpBone* VpShallowestBone(const VpBoneRef* list);
