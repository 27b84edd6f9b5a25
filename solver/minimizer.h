#pragma once

#include "solver/numeric_vector.h"
#include "solver/solve_workspace.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>

struct VpBone;
struct VpMarker;
struct VpSysVarDesc;

// Workspace and settings of the quasi-Newton minimisation of one solve
// group's pose error over its active variables: gradient, search direction,
// the inverse-Hessian estimate (upper triangle over the ordered active
// list), the line-search strategy and six statistics counters. One per
// solve group, used by one thread at a time; nothing survives from one
// minimisation to the next except the counters.
struct VpMinimizer {
  // The counters, in printing order.
  enum Counter {
    LineSearches = 0,
    ErrorCalls = 1,
    ConcaveUp = 2,
    ConcaveUpCalls = 3,
    ConcaveDown = 4,
    ConcaveDownCalls = 5,
  };

  VpBone* root = nullptr;
  VpSysVarDesc* variables = nullptr;
  double initialStep = 0.0;        // trial step of a restart's first search
  double stepTolerance = 0.0;      // a step not above this ends a restart
  double gradientTolerance = 0.0;  // a gradient length not above this ends the minimisation
  double searchTolerance = 0.0;    // bracket width of line-search kind 0
  int32_t iterationLimit = 0;      // line searches per restart
  int32_t iterationBudget = 0;     // over all restarts; 0 unlimited, negative: no minimisation
  double limitWeight = 0.0;        // weight of limits whose own weight is negative
  VpVector searchStart{1};
  VpVector gradient{1};
  VpVector previousGradient{1};
  VpVector direction{1};
  double** inverseHessian = nullptr;  // n rows of n doubles, or null
  double lastGradientLength = 0.0;
  int32_t lastRestartCount = 0;  // output: restarts of the last minimisation
  int32_t updateMode = 1;      // 0 DFP, 1 BFGS, other: no update
  int32_t lineSearchKind = 1;  // 0 to 5, other: no search
  // Non-zero: the critical passes print each critical variable and the
  // variables they adjust.
  int32_t criticalVerbose = 0;
  // Called by the body-by-body solve after each level's minimisation with
  // the minimiser, progressData and that level's error.
  void (*progressCallback)(VpMinimizer* minimizer, void* data, double error) = nullptr;
  void* progressData = nullptr;
  int32_t counters[6] = {0, 0, 0, 0, 0, 0};
  // Set once a line search has stopped at its evaluation cap (reported once).
  int32_t capReported = 0;

  // Empty: no root, no variables, settings 0, update BFGS, search kind 1.
  VpMinimizer();
  // For the processing order of bones and the variable set: initialStep
  // 0.03, stepTolerance 0, gradientTolerance 0.2, searchTolerance 0.00005,
  // iterationLimit 100, budget 0, limitWeight 0; sized for the variables.
  VpMinimizer(VpBone* bones, VpSysVarDesc* variables);
  VpMinimizer(const VpMinimizer&) = delete;
  VpMinimizer& operator=(const VpMinimizer&) = delete;
  ~VpMinimizer();

  // Frees the matrix; the minimiser is left without one.
  void releaseMatrix();
  // n from the variable set: the vectors become n zeros, the matrix n x n
  // (not cleared), the restart work arrays n long. Call again when the
  // variable set changes size.
  void setVariableCount();

  // Counts the call and runs the search chosen by lineSearchKind (standard
  // or alternative); a kind outside 0 to 5 leaves values as they are.
  // error and step are addresses; slope is the derivative along the unit
  // direction, length the direction's length before normalising.
  void lineSearch(int alternative, VpVector& values, const VpVector& direction, double* error, double* step,
                  double slope, double length, double referenceWeight, const VpVector* reference);

  // Each counter as a 26-character label, its value and a line end on out
  // (the error stream by default); then all six become 0.
  void printStatistics(std::ostream& out);
  void printStatistics();

  // Rebuilds the active chain of every bone after the root.
  void refreshActiveMarkers();
  // Activates each marker with its partner and dependents, then
  // refreshActiveMarkers.
  void activateMarkers(int count, VpMarker** markers);

  // Restart work arrays over the active variables (kept here so a
  // minimisation allocates nothing).
  VpVector workY;
  VpVector workGradient;
  VpVector workDirection;
  VpVector workHy;
  // Working sets and spare candidate records of the solve modes, kept
  // across calls so that per-frame solving allocates nothing.
  VpSolveWorkspace workspace;
};

// Minimises the group's error from values (updated in place to the
// solution). reference (or null) and referenceWeight go to every kernel
// call. Returns the error at the solution; lastGradientLength gets the
// gradient length there. A non-finite start error returns at once with the
// values unchanged; a non-finite error after a search brings back the last
// finite point and ends there.
double VpMinimizeQuasiNewton(VpMinimizer& minimizer, VpVector& values, const VpVector* reference,
                             double referenceWeight);
// The same with the alternative (any-rays) kernels and line searches.
double VpMinimizeQuasiNewtonAlt(VpMinimizer& minimizer, VpVector& values, const VpVector* reference,
                                double referenceWeight);

// A node of a list of named candidate solutions. Owns its name and vectors,
// not the next node.
struct VpSolution {
  char* name = nullptr;
  std::size_t nameCapacity = 0;  // bytes of name's storage
  VpVector initialValues;
  VpVector resultValues;
  double error = 0.0;
  VpSolution* next = nullptr;

  VpSolution() = default;
  VpSolution(const VpSolution&) = delete;
  VpSolution& operator=(const VpSolution&) = delete;
  ~VpSolution();

  // resultValues = a copy of values (resized to their count); error = e.
  void setResult(const VpVector& values, double e);
};

// A new head before next: a copy of name, a copy of values and zeros of the
// same size as result.
VpSolution* VpPushSolution(VpSolution* next, const VpVector& values, const char* name);
// The node i steps after head, or null when the list ends first.
VpSolution* VpSolutionAt(VpSolution* head, int i);
// Frees every node of the list with its name and vectors (null: nothing).
void VpFreeSolutions(VpSolution* head);
// The same on records of the pool: a spare record is reused with its name
// storage and vectors, and freeing gives the records back to the pool.
VpSolution* VpPushSolution(VpSolutionPool& pool, VpSolution* next, const VpVector& values, const char* name);
void VpFreeSolutions(VpSolutionPool& pool, VpSolution* head);
