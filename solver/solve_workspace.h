#pragma once

#include "solver/numeric_vector.h"
#include "solver/restart_memo.h"
#include "solver/sys_var_desc.h"
#include "toolkit/array.h"

#include <cstdint>

struct VpSolution;

// Spare VpSolution records: a candidate list given back here is handed out
// again, record by record, with its name storage and vectors, so that
// repeated critical solves allocate nothing once the pool has grown to the
// largest list. Owns the spare records.
class VpSolutionPool {
 public:
  VpSolutionPool() = default;
  VpSolutionPool(const VpSolutionPool&) = delete;
  VpSolutionPool& operator=(const VpSolutionPool&) = delete;
  ~VpSolutionPool();

  // A spare record (its next is null), or a new one when none is left.
  VpSolution* take();
  // Takes back every record of the list (null: nothing).
  void give(VpSolution* list);

 private:
  VpSolution* spare_ = nullptr;
};

// The working data of the body-by-body and critical solves (solver/
// solve_modes.h, solver/critical_variables.h), kept by the minimiser across
// calls: the sets keep their storage from one frame to the next while the
// variable count stays the same. Used by one solve at a time; a progress
// callback must not start another solve on the same minimiser.
struct VpSolveWorkspace {
  // Body-by-body solve.
  VpVector start;
  VpSysVarDesc accumulated;
  VpSysVarDesc level;
  VtDArray<int32_t> users;
  VtDArray<int32_t> released;
  // Critical passes and restart variants.
  VpSysVarDesc remaining;
  VpSysVarDesc atLimits;
  VpSysVarDesc adjust;
  VpSysVarDesc chain;
  VpVector saved;
  VpSolutionPool solutions;
  // The restart variants' minimisations of the current two-pass solve.
  VpRestartMemo restarts;
};
