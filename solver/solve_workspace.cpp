/*
 * Recycles solution records through a list threaded on their own next pointers.
 */
#include "solver/solve_workspace.h"

#include "solver/minimizer.h"

VpSolutionPool::~VpSolutionPool() { VpFreeSolutions(spare_); }

VpSolution* VpSolutionPool::take() {
  if (spare_ == nullptr) return new VpSolution;
  VpSolution* node = spare_;
  spare_ = node->next;
  // Only the link is cleared; the other fields keep their earlier contents.
  node->next = nullptr;
  return node;
}

void VpSolutionPool::give(VpSolution* list) {
  while (list != nullptr) {
    VpSolution* next = list->next;
    list->next = spare_;
    spare_ = list;
    list = next;
  }
}
