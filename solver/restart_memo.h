#pragma once

#include "solver/numeric_vector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct VpBone;
struct VpMinimizer;

// Reuses the minimisations of one critical two-pass solve whose inputs
// repeat: a restart variant that starts from the very values of an earlier
// one (bit for bit) with the same variable set and settings ends where that
// one ended, so its result is given again instead of being solved again.
// The two-pass solve opens the memo on entry and closes it on return; while
// it is open the caller keeps the skeleton, its markers and their rays as
// they are. Kept by the minimiser's workspace, used by one solve at a time;
// its storage stays from one solve to the next.
class VpRestartMemo {
 public:
  // Drops every recorded run and starts recording.
  void open();
  // Drops every recorded run and stops recording: minimize then always solves.
  void close();
  bool isOpen() const { return open_; }

  // VpMinimizeQuasiNewton (alternative: VpMinimizeQuasiNewtonAlt) of values
  // with no reference. When a run recorded since open had bit-identical
  // inputs, its result is given instead: values, the returned error,
  // lastRestartCount and lastGradientLength as that run left them, the
  // statistics counters advanced by what it added, and the bones, markers
  // and gradient as one gradient evaluation at the result leaves them (the
  // run's own last evaluation). Runs are recorded and reused only while the
  // memo is open and the kernels keep no state between calls (see
  // VpKernelsKeepNoState).
  double minimize(VpMinimizer& minimizer, VpVector& values, bool alternative);

  // Runs solved and runs given again since construction.
  int64_t solvedCount() const { return solved_; }
  int64_t reusedCount() const { return reused_; }
  // Kernel calls the reused runs did not have to make (their line searches,
  // error calls and gradient evaluations, less the one evaluation each reuse
  // makes).
  int64_t savedKernelCalls() const { return savedCalls_; }

 private:
  // A recorded run; its starting and result values are in values_.
  struct Run {
    bool alternative = false;
    double error = 0.0;
    double gradientLength = 0.0;
    int32_t restarts = 0;
    int32_t counterSteps[6] = {0, 0, 0, 0, 0, 0};
  };
  // Everything besides the starting values that a minimisation reads: the
  // skeleton, the variable set's active list, limits, limit weights and
  // selected guides, and the minimiser's settings, as plain words.
  void describeInputs(const VpMinimizer& minimizer, const VpVector& values, std::vector<uint64_t>& words) const;
  const double* startOf(std::size_t run) const { return values_.data() + 2 * run * width_; }
  const double* resultOf(std::size_t run) const { return startOf(run) + width_; }

  bool open_ = false;
  // The recorded runs, and for run k its starting values then its result
  // values (width_ each) at 2 k width_ in values_: flat storage, so that
  // recording grows a few blocks rather than two vectors per run.
  std::vector<Run> runs_;
  std::vector<double> values_;
  std::size_t width_ = 0;
  std::vector<uint64_t> inputs_;   // the inputs the recorded runs had
  std::vector<uint64_t> current_;  // scratch for the inputs of a call
  int64_t solved_ = 0;
  int64_t reused_ = 0;
  int64_t savedCalls_ = 0;
};

// --- Steps ---
// True when a kernel call on this skeleton reads nothing that an earlier
// call wrote, so that a minimisation is a function of its inputs alone: the
// active markers of the marked bones include no Double, Artificial or
// DirectionPair marker and no Real marker paired with a Double (the kinds
// whose terms pass state from one call to the next through their weights,
// targets or rays).
bool VpKernelsKeepNoState(const VpBone* root);
