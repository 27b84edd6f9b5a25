/*
 * Minimises the pose error with a quasi-Newton method and keeps lists of candidate solutions.
 * QuasiNewton::run begins each restart along the negative gradient, then repeats a line search, a
 * fresh error and gradient, an update of the inverse-Hessian estimate and a new direction. The
 * state lives in VpMinimizer, which setVariableCount must have sized for the current variable set.
 * Gradient and direction are indexed by variable, while the matrix and the work arrays are indexed
 * by position in activeList.
 */
#include "solver/minimizer.h"

#include "solver/bone.h"
#include "solver/error_kernels.h"
#include "solver/line_search.h"
#include "solver/marker.h"
#include "solver/sys_var_desc.h"
#include "toolkit/char_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>

VpMinimizer::VpMinimizer() = default;

VpMinimizer::VpMinimizer(VpBone* bones, VpSysVarDesc* set)
    : root(bones != nullptr ? bones->firstInOrder() : nullptr),
      variables(set),
      initialStep(0.03),
      stepTolerance(0.0),
      gradientTolerance(0.2),
      searchTolerance(0.00005),
      iterationLimit(100),
      iterationBudget(0),
      limitWeight(0.0) {
  setVariableCount();
}

VpMinimizer::~VpMinimizer() { releaseMatrix(); }

void VpMinimizer::releaseMatrix() {
  if (inverseHessian == nullptr) return;
  // The row count comes from gradient, so the matrix has to go before gradient is resized;
  // setVariableCount keeps that order.
  for (uint32_t i = 0; i < gradient.count; ++i) delete[] inverseHessian[i];
  delete[] inverseHessian;
  inverseHessian = nullptr;
}

void VpMinimizer::setVariableCount() {
  releaseMatrix();
  uint32_t n = variables != nullptr ? variables->variableCount : 0;
  gradient.resize(n);
  previousGradient.resize(n);
  direction.resize(n);
  searchStart.resize(n);
  workY.resize(n);
  workGradient.resize(n);
  workDirection.resize(n);
  workHy.resize(n);
  if (n == 0) return;
  // Sized for the whole variable set, although a minimisation uses only the leading activeCount
  // rows and columns, so a change of the active variables needs no new allocation.
  inverseHessian = new double*[n];
  for (uint32_t i = 0; i < n; ++i) inverseHessian[i] = new double[n];
}

void VpMinimizer::lineSearch(int alternative, VpVector& values, const VpVector& d, double* error, double* step,
                             double slope, double length, double referenceWeight, const VpVector* reference) {
  ++counters[LineSearches];
  bool alt = alternative != 0;
  switch (lineSearchKind) {
    case 0:
      (alt ? VpLineSearchGoldenAlt : VpLineSearchGolden)(*this, values, d, step, reference, *error, referenceWeight);
      break;
    case 1:
      (alt ? VpLineSearchExpandAlt : VpLineSearchExpand)(*this, values, d, step, reference, *error, referenceWeight);
      break;
    case 2:
      (alt ? VpLineSearchParabolaAlt : VpLineSearchParabola)(*this, values, d, step, reference, *error,
                                                             referenceWeight);
      break;
    case 3:
      (alt ? VpLineSearchSlopeAlt : VpLineSearchSlope)(*this, values, d, step, reference, slope, *error,
                                                       referenceWeight);
      break;
    case 4:
      (alt ? VpLineSearchBrentAlt : VpLineSearchBrent)(*this, values, d, step, reference, *error, referenceWeight);
      break;
    case 5:
      (alt ? VpLineSearchBacktrackAlt : VpLineSearchBacktrack)(*this, values, d, step, reference, error, slope,
                                                               length, referenceWeight);
      break;
    default:
      break;
  }
}

void VpMinimizer::printStatistics(std::ostream& out) {
  static const char* const kLabels[6] = {"1D searches:",          "mean square error calls:",
                                         "concave up occurances:", "concave up mse calls:",
                                         "concave down occurances:", "concave down mse calls:"};
  for (int i = 0; i < 6; ++i) {
    out << std::left << std::setw(26) << kLabels[i] << std::right << counters[i] << '\n';
    counters[i] = 0;
  }
}

void VpMinimizer::printStatistics() { printStatistics(std::cerr); }

void VpMinimizer::refreshActiveMarkers() {
  if (root == nullptr) return;
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) b->rebuildActiveMarkers();
}

void VpMinimizer::activateMarkers(int count, VpMarker** markers) {
  for (int i = 0; i < count; ++i) markers[i]->activateWithDependents();
  refreshActiveMarkers();
}

namespace {

// One minimisation, bound to the standard or the alternative kernels.
class QuasiNewton {
 public:
  QuasiNewton(VpMinimizer& m, VpVector& values, const VpVector* reference, double referenceWeight, bool alt)
      : m_(m), x_(values), reference_(reference), referenceWeight_(referenceWeight), alt_(alt) {}

  double run();

 private:
  // E and g at the current values.
  void evaluate() {
    VpSysVarDesc& s = *m_.variables;
    error_ = alt_ ? VpErrorAndGradientAlt(m_.root, x_, s, m_.gradient, reference_, m_.limitWeight, referenceWeight_)
                  : VpErrorAndGradient(m_.root, x_, s, m_.gradient, reference_, m_.limitWeight, referenceWeight_);
    gradientLength_ = m_.gradient.length();
  }

  // A line search, then E and g at the new point. False when that error is
  // not finite: the point before the search is back and evaluated.
  bool searchAndEvaluate(double* step, double slope, double length) {
    m_.lineSearch(alt_ ? 1 : 0, x_, m_.direction, &error_, step, slope, length, referenceWeight_, reference_);
    evaluate();
    if (std::isfinite(error_)) return true;
    // The evaluation below replaces the non-finite error_, so only the return value tells run that
    // the search failed. Stepping back relies on the line search having saved its starting values
    // in searchStart.
    x_.assign(m_.searchStart);
    evaluate();
    return false;
  }

  void resetHessian();
  void updateHessian(double t);
  void newDirection();

  VpMinimizer& m_;
  VpVector& x_;
  const VpVector* reference_;
  double referenceWeight_;
  bool alt_;
  double error_ = 0.0;
  double gradientLength_ = 0.0;
};

// The estimate is kept whole (both triangles equal), so that products with
// it run along rows.
void QuasiNewton::resetHessian() {
  // Only the leading activeCount block is set. The first direction of a restart is the plain
  // negative gradient, so the 0.65 matters from the first update on.
  const VpSysVarDesc& s = *m_.variables;
  for (int i = 0; i < s.activeCount; ++i) {
    double* row = m_.inverseHessian[i];
    for (int j = 0; j < s.activeCount; ++j) row[j] = 0.0;
    row[i] = 0.65;
  }
}

// out = H v over the first a entries. Each out[i] sums H[i][j] v[j] in
// ascending j, as a row-by-row product does. H is symmetric, so the sums of
// a block of rows advance together along row j (contiguous), each its own
// chain; the last block ends at row a - 1 and may recompute rows of the one
// before it, with the same result.
void productRow(double* const* h, int a, const double* v, double* out, int i) {
  const double* row = h[i];
  double sum = 0.0;
  for (int j = 0; j < a; ++j) sum += row[j] * v[j];
  out[i] = sum;
}

// Rows i0 to i0 + 7, as four pairs of lanes (each lane one row's sum).
void productBlock(double* const* h, int a, const double* v, double* out, int i0) {
  using Pair = double __attribute__((vector_size(16)));
  Pair sums[4] = {};
  for (int j = 0; j < a; ++j) {
    const double* row = h[j] + i0;
    Pair vj = {v[j], v[j]};
    for (int r = 0; r < 4; ++r) {
      Pair entries;
      // Copied with memcpy because the entries may not be aligned for a pair: i0 can be odd, as
      // when a = 19 makes the last block start at row 11.
      std::memcpy(&entries, row + 2 * r, sizeof entries);
      sums[r] += entries * vj;
    }
  }
  std::memcpy(out + i0, sums, sizeof sums);
}

void symmetricProduct(double* const* h, int a, const double* v, double* out) {
  constexpr int kBlock = 8;
  if (a < kBlock) {
    for (int i = 0; i < a; ++i) productRow(h, a, v, out, i);
    return;
  }
  for (int i0 = 0;; i0 += kBlock) {
    // For a = 19 the blocks start at 0, 8 and 11: one at 16 would run past the end, so it is
    // pulled back and rows 11 to 15 are computed twice. out must not overlap v, which each block
    // reads in full.
    if (i0 + kBlock > a) i0 = a - kBlock;
    productBlock(h, a, v, out, i0);
    if (i0 + kBlock == a) break;
  }
}

// previousGradient already holds -y.
void QuasiNewton::updateHessian(double t) {
  const VpSysVarDesc& s = *m_.variables;
  int a = s.activeCount;
  double** h = m_.inverseHessian;
  double* y = m_.workY.values;
  double* d = m_.workDirection.values;
  double* hy = m_.workHy.values;
  // Gathers the active entries into compact arrays: k is a row of h, i the variable it stands for.
  for (int k = 0; k < a; ++k) {
    uint32_t i = s.activeList[k];
    y[k] = -m_.previousGradient[i];
    d[k] = m_.direction[i];
  }
  double dy = 0.0, yhy = 0.0;
  symmetricProduct(h, a, y, hy);
  for (int i = 0; i < a; ++i) dy += d[i] * y[i];
  for (int i = 0; i < a; ++i) yhy += y[i] * hy[i];
  // Both formulas divide by dy; without a usable value the estimate stays as it was.
  if (dy == 0.0 || std::isnan(dy)) return;
  // Row i takes the upper-triangle update of entry (i, j) for j >= i and,
  // below the diagonal, the very value computed for entry (j, i), so the
  // estimate stays exactly symmetric. fd[j] = f d[j].
  double* fd = m_.workGradient.values;
  // The step is s = t d, so s.y = t dy and one t cancels from the textbook formulas. In one
  // variable with H = 0.65, d = 1, t = 2 and y = 4, BFGS has yhy = 10.4, r = 0.25 and f = 1.15, so
  // H becomes 0.65 + 1.15 - 1.3 = 0.5, which is t / y. DFP also arrives at 0.5.
  if (m_.updateMode == 0) {
    double f = t / dy;
    for (int j = 0; j < a; ++j) fd[j] = f * d[j];
    for (int i = 0; i < a; ++i) {
      double* row = h[i];
      double di = d[i], fdi = fd[i], hyi = hy[i];
      // (f d[i]) d[j] and (f d[j]) d[i] can differ in the last bit, so entries below the diagonal
      // repeat the operand order used above it. productBlock, which reads row j as column j,
      // relies on the two triangles being equal.
      for (int j = 0; j < i; ++j) row[j] += fd[j] * di - hy[j] * hyi / yhy;
      for (int j = i; j < a; ++j) row[j] += fdi * d[j] - hyi * hy[j] / yhy;
    }
  } else if (m_.updateMode == 1) {
    double r = 1.0 / dy;
    double f = r * (t + r * yhy);
    for (int j = 0; j < a; ++j) fd[j] = f * d[j];
    for (int i = 0; i < a; ++i) {
      double* row = h[i];
      double di = d[i], fdi = fd[i], hyi = hy[i];
      for (int j = 0; j < i; ++j) row[j] += fd[j] * di - r * (hy[j] * di + d[j] * hyi);
      for (int j = i; j < a; ++j) row[j] += fdi * d[j] - r * (hyi * d[j] + di * hy[j]);
    }
  }
}

// direction = -H g over the active variables.
void QuasiNewton::newDirection() {
  const VpSysVarDesc& s = *m_.variables;
  int a = s.activeCount;
  double** h = m_.inverseHessian;
  // updateHessian uses the same two buffers for fd and hy; only the matrix carries its result over
  // to here.
  double* g = m_.workGradient.values;
  double* nd = m_.workHy.values;
  for (int k = 0; k < a; ++k) g[k] = m_.gradient[s.activeList[k]];
  symmetricProduct(h, a, g, nd);
  // With activeList {2, 5}, nd[1] goes to direction[5]. Entries of inactive variables are not
  // written.
  for (int k = 0; k < a; ++k) m_.direction[s.activeList[k]] = -nd[k];
}

double QuasiNewton::run() {
  m_.lastRestartCount = 0;
  evaluate();
  if (!std::isfinite(error_)) {
    m_.lastGradientLength = gradientLength_;
    return error_;
  }
  // Either the start is already flat enough or the budget is negative; lastRestartCount stays 0.
  if (m_.gradientTolerance >= gradientLength_ || m_.iterationBudget < 0) {
    m_.lastGradientLength = gradientLength_;
    return error_;
  }
  m_.lastRestartCount = 0;
  // Caps the restarts, so a run that keeps stopping short of the gradient tolerance still ends
  // without a budget.
  int restartsLeft = 100;
  int total = 0;
  int limit = m_.iterationLimit;
  for (;;) {
    ++m_.lastRestartCount;
    double step = m_.initialStep;
    resetHessian();
    m_.previousGradient.assign(m_.gradient);
    m_.direction.assign(m_.gradient);
    m_.direction.scale(-1.0);
    double length = m_.direction.normalize();
    // The direction is -g / |g|, so its product with g is -length; the factor 2 matches the slope
    // computed for the later searches.
    bool finite = searchAndEvaluate(&step, -2.0 * length, length);
    step = std::fabs(step);
    if (!finite) break;
    // With an iterationLimit of 100 and a budget of 250, restarts that use their full limit get
    // 100, 100 and 50 searches.
    if (m_.iterationBudget != 0) limit = std::min(limit, m_.iterationBudget - total);
    // A step this small along the negative gradient ends the whole minimisation, whereas the same
    // test in the inner loop ends only the restart.
    if (m_.stepTolerance >= step) break;
    int i = 1;
    bool converged = false;
    for (;;) {
      if (m_.gradientTolerance >= gradientLength_) {
        converged = true;
        break;
      }
      if (i >= limit || m_.stepTolerance >= step) break;
      // The order matters: previousGradient becomes old minus new for updateHessian, and takes the
      // current gradient only after that.
      m_.previousGradient.subtract(m_.gradient);
      updateHessian(step);
      newDirection();
      length = m_.direction.normalize();
      m_.previousGradient.assign(m_.gradient);
      double slope = 2.0 * m_.direction.dot(m_.gradient);
      // The negated test also catches NaN. An update with a negative dy costs the estimate its
      // positive definiteness, so -H g may point uphill. A step of -1 then fails the step test at
      // the top of the loop, given a tolerance of 0 or more, and the next restart returns to
      // steepest descent.
      if (!(slope / gradientLength_ < 0.0)) {
        step = -1.0;
        continue;
      }
      finite = searchAndEvaluate(&step, slope, length);
      ++i;
      step = std::fabs(step);
      if (!finite) break;
    }
    if (!finite) break;
    total += i;
    --restartsLeft;
    if (restartsLeft == 0 || converged) break;
    if (!(m_.iterationBudget == 0 || total < m_.iterationBudget)) break;
  }
  m_.lastGradientLength = gradientLength_;
  return error_;
}

}  // namespace

double VpMinimizeQuasiNewton(VpMinimizer& minimizer, VpVector& values, const VpVector* reference,
                             double referenceWeight) {
  return QuasiNewton(minimizer, values, reference, referenceWeight, false).run();
}

double VpMinimizeQuasiNewtonAlt(VpMinimizer& minimizer, VpVector& values, const VpVector* reference,
                                double referenceWeight) {
  return QuasiNewton(minimizer, values, reference, referenceWeight, true).run();
}

// Uses free because fillSolution takes the name's storage from malloc.
VpSolution::~VpSolution() { std::free(name); }

namespace {

// Pass names are at most 79 characters: storage of this size serves every
// later name of a recycled record.
constexpr std::size_t kNameStorage = 80;

// node's name, initial and result values and next as a pushed node has them.
VpSolution* fillSolution(VpSolution* node, VpSolution* next, const VpVector& values, const char* name,
                         std::size_t minimumStorage) {
  const char* text = name != nullptr ? name : "";
  std::size_t size = std::strlen(text) + 1;
  // The old text is not needed, so larger storage replaces it without copying. A recycled record
  // with 80 bytes takes a name of up to 79 characters without allocating.
  if (node->nameCapacity < size) {
    std::free(node->name);
    node->nameCapacity = std::max(size, minimumStorage);
    node->name = static_cast<char*>(std::malloc(node->nameCapacity));
  }
  VtStrCopy(node->name, size, text);
  node->initialValues.assign(values);
  node->resultValues.resize(values.count);
  node->error = 0.0;
  node->next = next;
  return node;
}

}  // namespace

VpSolution* VpPushSolution(VpSolution* next, const VpVector& values, const char* name) {
  return fillSolution(new VpSolution, next, values, name, 0);
}

VpSolution* VpPushSolution(VpSolutionPool& pool, VpSolution* next, const VpVector& values, const char* name) {
  return fillSolution(pool.take(), next, values, name, kNameStorage);
}

VpSolution* VpSolutionAt(VpSolution* head, int i) {
  VpSolution* node = head;
  for (int k = 0; k < i && node != nullptr; ++k) node = node->next;
  return node;
}

void VpSolution::setResult(const VpVector& values, double e) {
  resultValues.assign(values);
  error = e;
}

void VpFreeSolutions(VpSolution* head) {
  while (head != nullptr) {
    // next has to be read before its node is deleted.
    VpSolution* next = head->next;
    delete head;
    head = next;
  }
}

void VpFreeSolutions(VpSolutionPool& pool, VpSolution* head) { pool.give(head); }
