/*
 * Looks for a better pose than a single minimisation finds by solving again from several starting
 * values and keeping every result as a candidate in a list. A critical pass marks the variables
 * sitting at their limits, picks the one that moves the shallowest bone, restarts the variables
 * around it and continues from the best candidate so far. Each round retires the variables it
 * adjusted, which is what ends the pass. The standard and alternative entry points share the same
 * code and differ only in the solver table they hand over. Saved values and variable sets live in
 * the minimiser's workspace, so two passes must not run on one minimiser at the same time.
 */
#include "solver/critical_variables.h"

#include "solver/bone.h"
#include "solver/error_kernels.h"
#include "solver/minimizer.h"
#include "solver/numeric_vector.h"
#include "solver/solve_modes.h"
#include "solver/solve_workspace.h"
#include "solver/solver_report.h"
#include "solver/sys_var_desc.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

int VpMinBoneDepth(const VpBoneRef* list) {
  if (list == nullptr) return 0;
  int depth = list->bone->depth;
  for (const VpBoneRef* r = list->next; r != nullptr; r = r->next)
    if (r->bone->depth < depth) depth = r->bone->depth;
  return depth;
}

VpBone* VpShallowestBone(const VpBoneRef* list) {
  VpBone* best = nullptr;
  // The strict comparison keeps the first bone on ties.
  for (const VpBoneRef* r = list; r != nullptr; r = r->next)
    if (best == nullptr || r->bone->depth < best->depth) best = r->bone;
  return best;
}

// Returns a variable number counted from 1, so that 0 can mean there are no candidates. A choice
// of depth 0, which includes a variable without dependent bones, gives way to whichever candidate
// follows it: depths 0, 3, 2 are taken in turn and the last one stays.
int VpSysVarDesc::shallowestVariable(const VpSysVarDesc& candidates) const {
  int taken = 0;
  int takenDepth = 0;
  for (int k = 0; k < candidates.activeCount; ++k) {
    int v = static_cast<int>(candidates.activeList[k]);
    int depth = VpMinBoneDepth(dependentBones[v]);
    if (taken == 0 || depth < takenDepth || takenDepth == 0) {
      taken = v + 1;
      takenDepth = depth;
    }
  }
  return taken;
}

int VpSysVarDesc::pickCriticalVariable(const VpSysVarDesc& candidates, VpSysVarDesc& adjust, bool verbose) const {
  VpSysVarDesc chain;
  return pickCriticalVariable(candidates, adjust, verbose, chain);
}

// Sets adjust to the variables to restart and returns the critical variable, counted from 1. The
// caller must pass adjust sized and empty, because bone chains are added to what it holds; chain
// is scratch and is reset here. Without candidates the result is 0 and adjust is left alone.
int VpSysVarDesc::pickCriticalVariable(const VpSysVarDesc& candidates, VpSysVarDesc& adjust, bool verbose,
                                       VpSysVarDesc& chain) const {
  int c = shallowestVariable(candidates);
  if (c == 0) return 0;
  if (verbose) VpReportProblem(("Variable " + std::to_string(c) + " critical.").c_str());
  const VpBone* b = VpShallowestBone(dependentBones[c - 1]);
  chain.reset(variableCount);
  chain.activateBoneChain(b);
  // Deep in the skeleton only the bone, its parent and its grandparent are
  // restarted, less whatever the great-grandparent's chain shares with them.
  const VpBone* p = nullptr;
  // With depths 5, 4, 3, 2 up the chain, p becomes the bone at depth 2. Starting from depth 3 the
  // great-grandparent has depth 0, so p stays null and the whole chain is restarted.
  if (b != nullptr && b->parent != nullptr && b->parent->depth != 0 && b->parent->parent != nullptr &&
      b->parent->parent->depth != 0 && b->parent->parent->parent != nullptr &&
      b->parent->parent->parent->depth != 0)
    p = b->parent->parent->parent;
  for (;;) {
    if (p == nullptr || p->depth == 0) {
      adjust.assign(chain);
      break;
    }
    // Leaves in adjust the variables of chain that p's own chain does not use. If none remain,
    // adjust is empty again and the next round can try p's parent, which shares less; reaching
    // depth 0 falls back to the whole chain.
    adjust.activateBoneChain(p);
    adjust.invertActive();
    adjust.intersectActive(chain);
    if (adjust.activeCount > 0) break;
    p = p->parent;
  }
  if (verbose) {
    std::string line = "Variables being adjusted include : ";
    for (int k = 0; k < adjust.activeCount; ++k) line += "  " + std::to_string(adjust.activeList[k] + 1);
    VpReportProblem(line.c_str());
  }
  return c;
}

// Adds marks to out without clearing it, so earlier marks survive as long as the variable is
// active in s. The margin is an absolute distance for one-sided limits but a fraction of the range
// for two-sided ones: with limits -10 and 30 and margin 0.1, values up to -6 or from 26 count as
// at a limit.
void VpVector::markVariablesAtLimits(const VpSysVarDesc& s, VpSysVarDesc& out, double margin) const {
  for (uint32_t i = 0; i < count; ++i) {
    if (s.dependentBones[i] == nullptr) continue;
    double v = values[i], lower = s.lowerBound[i], upper = s.upperBound[i];
    bool at = false;
    switch (s.limitType[i]) {
      case 1:
        at = !(v < upper - margin);
        break;
      case 2:
        at = v >= upper - (upper - lower) * margin || v <= lower + (upper - lower) * margin;
        break;
      case -1:
        at = v <= lower + margin;
        break;
      default:
        break;
    }
    if (at) out.activate(static_cast<int>(i) + 1);
  }
  out.intersectActive(s);
}

// Variables without a known limit type keep their value. Variant 0 writes 0 even where the limits
// exclude it, so callers clamp afterwards.
void VpVector::setRestartValues(const VpSysVarDesc& s, const VpSysVarDesc& adjust, int variant, double margin) {
  if (variant < 0 || variant > 2) return;
  for (int k = 0; k < adjust.activeCount; ++k) {
    uint32_t i = adjust.activeList[k];
    double& x = values[i];
    double lower = s.lowerBound[i], upper = s.upperBound[i];
    switch (s.limitType[i]) {
      case 1:
        x = variant == 0 ? 0.0 : variant == 1 ? upper - 1.0 : upper - 2.0;
        break;
      case -1:
        x = variant == 0 ? 0.0 : variant == 1 ? lower + 1.0 : lower + 2.0;
        break;
      case 2: {
        // Variant 2 jumps to the far end of the range: with limits -10 and 30, margin 0.1 and x =
        // 29, the inset is 2 and x becomes -8.
        double inset = (upper - lower) * margin / 2.0;
        if (variant == 0)
          x = 0.0;
        else if (variant == 1)
          x = (lower + upper) / 2.0;
        else
          x = x - lower > upper - x ? lower + inset : upper - inset;
        break;
      }
      default:
        break;
    }
  }
}

double VpSelectBestSolution(VpSolution* list, VpVector& values) {
  const VpSolution* best = nullptr;
  // The list runs from newest to oldest, so accepting equal errors lets the older candidate win. A
  // NaN is replaced by whatever follows it, so it is chosen only when all errors are NaN.
  for (const VpSolution* node = list; node != nullptr; node = node->next)
    if (best == nullptr || std::isnan(best->error) || node->error <= best->error) best = node;
  if (best == nullptr) return std::numeric_limits<double>::infinity();
  values.assign(best->resultValues);
  return best->error;
}

namespace {

// The functions the standard and the alternative passes call.
struct Solvers {
  double (*bodyByBody)(VpMinimizer&, VpVector&);
  bool alternative;  // the minimiser's alternative kernels
};
constexpr Solvers kStandard{VpSolveBodyByBody, false};
constexpr Solvers kAlternative{VpSolveBodyByBodyAlt, true};

VpSolution* tryStartingPoints(const Solvers& solvers, VpMinimizer& m, VpVector& values, VpSolution* list,
                              int startMode) {
  struct Start {
    bool current, zeroed, inside;
  };
  static constexpr Start kStarts[] = {
      {false, true, true},    // -2
      {false, false, true},   // -1
      {false, true, false},   // 0
      {true, false, false},   // 1
      {true, true, false},    // 2
      {true, false, true},    // 3
      {true, true, true},     // 4
  };
  if (startMode <= -3) return list;
  // Modes -2 to 4 index the table after adding 2; larger modes share the row of mode 1.
  const Start& start = startMode >= 5 ? kStarts[3] : kStarts[startMode + 2];
  const VpSysVarDesc& s = *m.variables;
  const bool made[3] = {start.current, start.zeroed, start.inside};
  // The kinds build on each other: in mode 3 the values moved inside the limits are those the
  // first solve left, not the ones on entry.
  for (int kind = 0; kind < 3; ++kind) {
    if (!made[kind]) continue;
    if (kind == 1) values.zeroActive(s);
    if (kind == 2) values.moveActiveInsideLimits(s);
    values.clampToLimits(s);
    // The candidate is pushed while values still hold the start; the solve then overwrites them,
    // and setResult adds the outcome to the same node.
    list = VpPushSolution(m.workspace.solutions, list, values, "");
    double error = solvers.bodyByBody(m, values);
    list->setResult(values, error);
  }
  return list;
}

VpSolution* tryRestartVariants(const Solvers& solvers, VpMinimizer& m, VpVector& values, VpSolution* list,
                               const VpSysVarDesc& adjust, const char* name, int variantMode, double margin) {
  // The first entry of each row is the number of variants that follow it.
  static constexpr int kVariants[7][4] = {{1, 0}, {1, 1}, {1, 2}, {3, 0, 1, 2}, {2, 0, 1}, {2, 0, 2}, {2, 1, 2}};
  if (variantMode < 0 || variantMode > 6) return list;
  const int* variants = kVariants[variantMode];
  const VpSysVarDesc& s = *m.variables;
  VpVector& saved = m.workspace.saved;
  // Every variant must begin from the entry values, but each minimisation overwrites them, hence
  // the copy.
  saved.assign(values);
  for (int k = 1; k <= variants[0]; ++k) {
    values.assign(saved);
    values.setRestartValues(s, adjust, variants[k], margin);
    values.clampToLimits(s);
    list = VpPushSolution(m.workspace.solutions, list, values, name);
    // Within a two-pass solve a variant often starts where an earlier one
    // did (the middle of a symmetric range is 0; a pass that kept the best
    // values restarts as the one before); the memo gives such runs again.
    double error = m.workspace.restarts.minimize(m, values, solvers.alternative);
    list->setResult(values, error);
  }
  return list;
}

VpSolution* criticalPass(const Solvers& solvers, VpMinimizer& m, VpVector& values, VpSolution* list,
                         const char* label, int variantMode, double margin) {
  const VpSysVarDesc& s = *m.variables;
  uint32_t n = s.variableCount;
  // Fresh sets each time, on the storage of the minimiser's workspace.
  VpSolveWorkspace& w = m.workspace;
  VpSysVarDesc& remaining = w.remaining;
  VpSysVarDesc& atLimits = w.atLimits;
  VpSysVarDesc& adjust = w.adjust;
  remaining.reset(n);
  remaining.activateAllAllowed();
  atLimits.reset(n);
  values.markVariablesAtLimits(s, atLimits, margin);
  // Each round takes its critical variable out of remaining, and atLimits is cut down to
  // remaining, so the loop must run dry. The set is not empty here, so c is at least 1.
  while (atLimits.activeCount > 0) {
    // The previous round left adjust inverted, and the pick needs it empty.
    adjust.reset(n);
    int c = s.pickCriticalVariable(atLimits, adjust, m.criticalVerbose != 0, w.chain);
    char critical[32];
    std::snprintf(critical, sizeof critical, " Variable %4d critical, ", c);
    char name[80];
    // Names are cut at 79 characters, so a long label loses the end of the variable text.
    std::snprintf(name, sizeof name, "%s%s", label != nullptr ? label : "", critical);
    list = tryRestartVariants(solvers, m, values, list, adjust, name, variantMode, margin);
    // The choice covers the whole list, including candidates from before this pass, so a round
    // whose restarts are all worse goes back to the earlier best values.
    VpSelectBestSolution(list, values);
    // Inverted, adjust holds the variables that were not restarted, and the intersection drops the
    // restarted ones from remaining.
    adjust.invertActive();
    remaining.intersectActive(adjust);
    // The critical variable itself always retires, so a pass ends even when
    // its bones' chains do not cover it.
    remaining.deactivate(c);
    values.markVariablesAtLimits(s, atLimits, margin);
    atLimits.intersectActive(remaining);
  }
  return list;
}

}  // namespace

VpSolution* VpTryStartingPoints(VpMinimizer& minimizer, VpVector& values, VpSolution* list, int startMode) {
  return tryStartingPoints(kStandard, minimizer, values, list, startMode);
}

VpSolution* VpTryStartingPointsAlt(VpMinimizer& minimizer, VpVector& values, VpSolution* list, int startMode) {
  return tryStartingPoints(kAlternative, minimizer, values, list, startMode);
}

// If no variable starts at a limit, the list and the values come back unchanged.
VpSolution* VpCriticalPass(VpMinimizer& minimizer, VpVector& values, VpSolution* list, const char* label,
                           int variantMode, double limitMargin) {
  return criticalPass(kStandard, minimizer, values, list, label, variantMode, limitMargin);
}

VpSolution* VpCriticalPassAlt(VpMinimizer& minimizer, VpVector& values, VpSolution* list, const char* label,
                              int variantMode, double limitMargin) {
  return criticalPass(kAlternative, minimizer, values, list, label, variantMode, limitMargin);
}

VpSolution* VpTryRestartVariants(VpMinimizer& minimizer, VpVector& values, VpSolution* list,
                                 const VpSysVarDesc& adjust, const char* name, int variantMode, double limitMargin) {
  return tryRestartVariants(kStandard, minimizer, values, list, adjust, name, variantMode, limitMargin);
}

VpSolution* VpTryRestartVariantsAlt(VpMinimizer& minimizer, VpVector& values, VpSolution* list,
                                    const VpSysVarDesc& adjust, const char* name, int variantMode,
                                    double limitMargin) {
  return tryRestartVariants(kAlternative, minimizer, values, list, adjust, name, variantMode, limitMargin);
}
