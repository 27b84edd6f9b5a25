/*
 * Routes quasi-Newton minimisations through a memo. While it is open, a call's inputs are
 * flattened to words and compared with those of the recorded runs; a difference drops every run,
 * so the runs held share one set of inputs and one width. The starting values are then compared
 * with each run's: a match hands back the stored result and makes one gradient evaluation there,
 * while a new start is solved and appended. When the memo is closed, or the markers let state pass
 * between kernel calls, the call is solved directly and the records are left alone.
 */
#include "solver/restart_memo.h"

#include "solver/bone.h"
#include "solver/error_kernels.h"
#include "solver/marker.h"
#include "solver/minimizer.h"
#include "solver/sys_var_desc.h"

#include <cstring>

bool VpKernelsKeepNoState(const VpBone* root) {
  if (root == nullptr) return true;
  for (const VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) {
    if (b->markedCount == 0) continue;
    for (const VpMarker* m = b->firstActiveMarker; m != nullptr; m = m->nextActiveMarker) {
      switch (m->kind) {
        case VpMarker::Double:
        case VpMarker::Artificial:
        case VpMarker::DirectionPair:
          return false;
        case VpMarker::Real:
          // A Real marker keeps no state itself, but its partner may be a Double on a bone this
          // walk skips, so the pairing is tested here too.
          if (m->partner != nullptr && m->partner->kind == VpMarker::Double) return false;
          break;
        default:
          break;
      }
    }
  }
  return true;
}

namespace {

// Compares by bit pattern rather than by ==: 0.0 and -0.0 count as different, and a NaN matches
// itself if its bits are the same.
uint64_t bitsOf(double x) {
  uint64_t word;
  std::memcpy(&word, &x, sizeof word);
  return word;
}

// Only the address enters the comparison. The variable set's contents are listed word by word
// below, but changes inside the skeleton go unnoticed, so the caller must not make any while the
// memo is open.
uint64_t bitsOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void VpRestartMemo::open() {
  open_ = true;
  runs_.clear();
  values_.clear();
  inputs_.clear();
}

void VpRestartMemo::close() {
  open_ = false;
  runs_.clear();
  values_.clear();
  inputs_.clear();
}

void VpRestartMemo::describeInputs(const VpMinimizer& m, const VpVector& values,
                                   std::vector<uint64_t>& words) const {
  const VpSysVarDesc& s = *m.variables;
  words.clear();
  // Every part of varying length has its count written before it, so two different sets of inputs
  // cannot line up as the same words.
  words.push_back(values.count);
  words.push_back(bitsOf(m.root));
  words.push_back(bitsOf(m.variables));
  for (double setting : {m.initialStep, m.stepTolerance, m.gradientTolerance, m.searchTolerance, m.limitWeight})
    words.push_back(bitsOf(setting));
  // Going through uint32_t keeps a negative setting to 32 bits, so -1 becomes 0xFFFFFFFF; distinct
  // settings stay distinct.
  for (int32_t setting : {m.iterationLimit, m.iterationBudget, m.updateMode, m.lineSearchKind})
    words.push_back(static_cast<uint32_t>(setting));
  words.push_back(s.variableCount);
  words.push_back(static_cast<uint32_t>(s.activeCount));
  for (int k = 0; k < s.activeCount; ++k) words.push_back(s.activeList[k]);
  for (uint32_t i = 0; i < s.variableCount; ++i) {
    words.push_back(static_cast<uint32_t>(s.active[i]));
    words.push_back(static_cast<uint32_t>(s.limitType[i]));
    words.push_back(bitsOf(s.lowerBound[i]));
    words.push_back(bitsOf(s.upperBound[i]));
    words.push_back(bitsOf(s.lowerWeight[i]));
    words.push_back(bitsOf(s.upperWeight[i]));
  }
  words.push_back(s.selectedGuides.count());
  for (int k = 0; k < s.selectedGuides.count(); ++k) {
    const VpSysVarDesc::SelectedGuide& g = s.selectedGuides[k];
    words.push_back(static_cast<uint32_t>(g.variable));
    words.push_back(bitsOf(g.value));
    words.push_back(bitsOf(g.weight));
  }
}

double VpRestartMemo::minimize(VpMinimizer& m, VpVector& values, bool alternative) {
  auto solve = [&] {
    ++solved_;
    return alternative ? VpMinimizeQuasiNewtonAlt(m, values, nullptr, 0.0)
                       : VpMinimizeQuasiNewton(m, values, nullptr, 0.0);
  };
  if (!open_ || !VpKernelsKeepNoState(m.root)) return solve();
  VpSysVarDesc& s = *m.variables;
  // The first kernel call would select the guides; selecting them now gives
  // the same list and lets it be compared.
  if (s.guidesDirty) s.updateSelectedGuides();
  describeInputs(m, values, current_);
  // After open inputs_ is empty while a described list never is, so the first call always comes in
  // here and sets width_. The swap leaves the old buffer in current_ as scratch for the next call.
  if (current_ != inputs_) {
    runs_.clear();
    values_.clear();
    inputs_.swap(current_);
    width_ = values.count;
  }
  const std::size_t bytes = width_ * sizeof(double);
  for (std::size_t k = 0; k < runs_.size(); ++k) {
    const Run& run = runs_[k];
    if (run.alternative != alternative || std::memcmp(startOf(k), values.values, bytes) != 0) continue;
    ++reused_;
    values.setFromArray(resultOf(k));
    // The run's last evaluation, for the bones, markers and gradient it left.
    if (alternative)
      VpErrorAndGradientAlt(m.root, values, s, m.gradient, nullptr, m.limitWeight, 0.0);
    else
      VpErrorAndGradient(m.root, values, s, m.gradient, nullptr, m.limitWeight, 0.0);
    // Adding the recorded increments makes the statistics read as if the run had been solved
    // again.
    for (int c = 0; c < 6; ++c) m.counters[c] += run.counterSteps[c];
    m.lastRestartCount = run.restarts;
    m.lastGradientLength = run.gradientLength;
    savedCalls_ += run.counterSteps[VpMinimizer::LineSearches] + run.counterSteps[VpMinimizer::ErrorCalls];
    return run.error;
  }
  // The start must be stored before solving, which overwrites values. Start and result together
  // take 2 width_ elements: with width_ 3, run 2 starts at element 12 and its result at 15.
  values_.insert(values_.end(), values.values, values.values + width_);
  int32_t before[6];
  std::memcpy(before, m.counters, sizeof before);
  Run run;
  run.alternative = alternative;
  run.error = solve();
  values_.insert(values_.end(), values.values, values.values + width_);
  run.gradientLength = m.lastGradientLength;
  run.restarts = m.lastRestartCount;
  // The counters keep running across calls, so the run's own share is the difference from the copy
  // taken before it.
  for (int c = 0; c < 6; ++c) run.counterSteps[c] = m.counters[c] - before[c];
  runs_.push_back(run);
  return run.error;
}
