/*
 * Fits a skeleton's variables either depth by depth from the root or by improving one candidate
 * list through two critical passes. Each mode is a single shared routine, and the public functions
 * only hand it the standard or the alternative solver functions. The depth-wise routine counts how
 * many bones use each variable, counts down again along the processing order, and minimises on a
 * workspace set after each depth. The candidate routine selects the best candidate into values
 * before each further pass.
 */
#include "solver/solve_modes.h"

#include "solver/bone.h"
#include "solver/critical_variables.h"
#include "solver/error_kernels.h"
#include "solver/minimizer.h"
#include "solver/numeric_vector.h"
#include "solver/solve_workspace.h"
#include "solver/sys_var_desc.h"
#include "toolkit/array.h"

namespace {

using Minimize = double (*)(VpMinimizer&, VpVector&, const VpVector*, double);

// Makes set's active variables exactly those bone depends on.
void activateOnly(VpSysVarDesc& set, const VpBone* bone) {
  set.deactivateAll();
  set.activateBoneVariables(bone);
}

double solveBodyByBody(Minimize minimize, VpMinimizer& m, VpVector& values) {
  VpSysVarDesc* s = m.variables;
  VpBone* root = m.root;
  int n = static_cast<int>(s->variableCount);
  // The working data live in the minimiser's workspace and keep their storage.
  VpSolveWorkspace& w = m.workspace;
  VpVector& start = w.start;
  VpSysVarDesc& accumulated = w.accumulated;
  VpSysVarDesc& level = w.level;
  VtDArray<int32_t>& users = w.users;
  VtDArray<int32_t>& released = w.released;
  // Kept apart because every minimisation overwrites values, while the bounds of all levels open
  // from the entry values.
  start.assign(values);
  accumulated.assign(*s);
  level.assign(*s);
  users.assign(n, 0);
  released.assign(n, 0);

  // Counts the bones that use each variable; level serves as scratch here and again below.
  for (const VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) {
    activateOnly(level, b);
    for (int k = 0; k < level.activeCount; ++k) ++users[static_cast<int>(level.activeList[k])];
  }

  double result = 0.0;
  int depth = root->lastInOrder()->depth;
  if (depth > 0) {
    accumulated.deactivateAll();
    // This cursor runs on across the levels, so the processing order must be sorted by depth; a
    // bone out of order would stop it for the remaining levels.
    const VpBone* b = root->nextInOrder;
    double fraction = 1.0 / depth;
    for (int i = 1; i <= depth; ++i) {
      // A variable is released with the last bone (in processing order) that depends on it.
      for (; b != nullptr && b->depth == i; b = b->nextInOrder) {
        activateOnly(level, b);
        int count = level.activeCount;
        // Copied first because deactivate shifts level.activeList while the next loop runs.
        for (int k = 0; k < count; ++k) released[k] = static_cast<int32_t>(level.activeList[k]);
        for (int k = 0; k < count; ++k) {
          int v = released[k];
          // With three users the count goes 2, 1, 0, and only the third bone leaves the variable
          // active in level.
          if (--users[v] > 0) level.deactivate(v + 1);
        }
        accumulated.activateFrom(level);
      }
      // Brings back S's bounds and active flags, which the scratch use and the previous level's
      // opened bounds have changed; the intersection then drops what is not yet released.
      level.assign(*s);
      level.intersectActive(accumulated);
      // Bounds open from the entry values; the last level has S's own.
      if (i < depth) {
        // With depth 4, a start of 2 and an upper bound of 8, level 1 has u = 0.25 and an upper
        // bound of 3.5.
        double u = i * fraction;
        for (int k = 0; k < level.activeCount; ++k) {
          uint32_t v = level.activeList[k];
          int type = s->limitType[v];
          if (type == 1 || type == 2) level.upperBound[v] = start[v] + (s->upperBound[v] - start[v]) * u;
          if (type == -1 || type == 2) level.lowerBound[v] = start[v] + (s->lowerBound[v] - start[v]) * u;
        }
      }
      m.variables = &level;
      result = minimize(m, values, nullptr, 0.0);
      if (m.progressCallback != nullptr) m.progressCallback(&m, m.progressData, result);
    }
  }
  // The minimiser must not keep pointing at the workspace set, whose contents the next solve
  // replaces.
  m.variables = s;
  return result;
}

// The functions in which the two variants differ; one table must hold functions of the same
// variant, so that candidates and the fallback error are measured alike.
struct TwoPassSolvers {
  VpSolution* (*startingPoints)(VpMinimizer&, VpVector&, VpSolution*, int);
  VpSolution* (*pass)(VpMinimizer&, VpVector&, VpSolution*, const char*, int, double);
  double (*error)(VpBone*, const VpVector&, VpSysVarDesc&, const VpVector*, double, double);
};

double solveCriticalTwoPass(const TwoPassSolvers& solvers, VpMinimizer& m, VpVector& values, int startMode,
                            int variantMode, double limitMargin) {
  // The skeleton and its observations stay as they are for the whole call,
  // so restarts with equal inputs may share one minimisation.
  m.workspace.restarts.open();
  VpSolution* list = solvers.startingPoints(m, values, nullptr, startMode);
  // Each selection hands the best values so far to the next pass, which extends the same list.
  VpSelectBestSolution(list, values);
  list = solvers.pass(m, values, list, "Pass 1, ", variantMode, limitMargin);
  VpSelectBestSolution(list, values);
  list = solvers.pass(m, values, list, "Pass 2, ", variantMode, limitMargin);
  double error = VpSelectBestSolution(list, values);
  // No candidate at all: the error of the values as they stand.
  if (list == nullptr) error = solvers.error(m.root, values, *m.variables, nullptr, m.limitWeight, 0.0);
  VpFreeSolutions(m.workspace.solutions, list);
  m.workspace.restarts.close();
  return error;
}

}  // namespace

double VpSolveBodyByBody(VpMinimizer& minimizer, VpVector& values) {
  return solveBodyByBody(VpMinimizeQuasiNewton, minimizer, values);
}

double VpSolveBodyByBodyAlt(VpMinimizer& minimizer, VpVector& values) {
  return solveBodyByBody(VpMinimizeQuasiNewtonAlt, minimizer, values);
}

double VpSolveCriticalTwoPass(VpMinimizer& minimizer, VpVector& values, int startMode, int variantMode,
                              double limitMargin) {
  static constexpr TwoPassSolvers kStandard{VpTryStartingPoints, VpCriticalPass, VpLineSearchError};
  return solveCriticalTwoPass(kStandard, minimizer, values, startMode, variantMode, limitMargin);
}

double VpSolveCriticalTwoPassAlt(VpMinimizer& minimizer, VpVector& values, int startMode, int variantMode,
                                 double limitMargin) {
  static constexpr TwoPassSolvers kAlternative{VpTryStartingPointsAlt, VpCriticalPassAlt, VpLineSearchErrorAlt};
  return solveCriticalTwoPass(kAlternative, minimizer, values, startMode, variantMode, limitMargin);
}
