/*
 * Searches for a low error along a direction from the point held in values, by one of six
 * strategies. The named entry points pass an error kernel and the start data through runOnKernel
 * to VpRunLineSearch, which builds a Trials object, lets one strategy call it with step lengths
 * and hands the resulting step to finish. Each trial overwrites values, so the start point is kept
 * in the minimiser's searchStart, and two searches on one minimiser must not overlap.
 */
#include "solver/line_search.h"

#include "solver/error_kernels.h"
#include "solver/minimizer.h"
#include "solver/numeric_vector.h"
#include "solver/solver_report.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kMinimumStep = 1e-14;
constexpr double kThird = 0.3333333333333333;

// A non-finite error is worse than every finite one.
double ordered(double e) { return std::isfinite(e) ? e : kInfinity; }

// Trial points of one search: moves values to x0 + t d, evaluates, counts
// and remembers the best finite trial.
class Trials {
 public:
  Trials(int kind, VpMinimizer& m, VpVector& values, const VpVector& direction, double f0,
         const VpErrorFunction& error)
      : kind_(kind), m_(m), values_(values), direction_(direction), error_(error), f0_(ordered(f0)) {
    m_.searchStart.assign(values_);
  }

  double f0() const { return f0_; }

  double operator()(double t) {
    moveTo(t);
    if (kind_ == 1 || kind_ == 3 || kind_ == 4 || kind_ == 5) ++m_.counters[VpMinimizer::ErrorCalls];
    double e = ordered(error_.evaluate(error_.context, values_));
    if (e < bestError_) {
      bestError_ = e;
      bestStep_ = t;
    }
    return e;
  }

  // The best trial when it beats f0, else 0.
  double fallback() const { return bestError_ < f0_ ? bestStep_ : 0.0; }

  // A phase reached its cap: the search ends at its best point.
  double capped() {
    if (!m_.capReported) {
      m_.capReported = 1;
      VpReportProblem("Line search stopped after its evaluation cap; it takes its best point so far.");
    }
    return fallback();
  }

  // Writes the final step and moves values there.
  void finish(double* step, double t) {
    // The order matters: the fallback may be 0, which the next line lifts to kMinimumStep for
    // kinds 3 and 4.
    if (!std::isfinite(t)) t = fallback();
    if ((kind_ == 3 || kind_ == 4) && t < kMinimumStep) t = kMinimumStep;
    *step = t;
    moveTo(t);
  }

  void count(VpMinimizer::Counter c) { ++m_.counters[c]; }
  const VpMinimizer& minimizer() const { return m_; }

 private:
  void moveTo(double t) {
    const VpVector& x0 = m_.searchStart;
    for (uint32_t i = 0; i < values_.count; ++i) values_[i] = x0[i] + t * direction_[i];
  }

  int kind_;
  VpMinimizer& m_;
  VpVector& values_;
  const VpVector& direction_;
  const VpErrorFunction& error_;
  double f0_;
  double bestError_ = kInfinity;
  double bestStep_ = 0.0;
};

// The expansion of kinds 1 and 3 from (0, f0), (t, f1): trial steps 3t, 7t,
// 15t, ... until the parabola through the last three points turns up.
double expand(Trials& e, double t, double f1) {
  // With t = 1 the trials are 3, 7, 15, each gap h twice the one before; the formulas below rely
  // on that ratio.
  double y0 = e.f0(), t1 = t, y1 = f1, h = 2.0 * t, t2 = t1 + h;
  for (int n = 0;; ++n) {
    if (n == kLineSearchPhaseCap) return e.capped();
    double y2 = e(t2);
    e.count(VpMinimizer::ConcaveDownCalls);
    // True when the parabola through the three points rises at t2; with y1 at most y0 its minimum
    // then lies before t2. For the error (x - 4)^2 and t = 1, errors 16, 9, 1 give -40 > -28,
    // false; the next three, 9, 1, 9, give 40 > -32 and the step 7 - 4 * 72 / 96 = 4.
    if (5.0 * (y2 - y1) > 4.0 * (y1 - y0))
      return t2 - h * (5.0 * (y2 - y1) + 4.0 * (y0 - y1)) / (4.0 * (2.0 * (y0 - y1) + (y2 - y1)));
    y0 = y1;
    t1 = t2;
    y1 = y2;
    h *= 2.0;
    t2 = t1 + h;
  }
}

// Minimum of the parabola through (0, f0), (t, e), (2t, e2).
double parabola(double t, double f0, double e, double e2) {
  // Errors 9, 1, 1 at 0, 2, 4 give 2 * 24 / 16 = 3. Points on one straight line divide by zero,
  // and finish then falls back on the best trial or 0.
  return t * (3.0 * (f0 - e) + (e2 - e)) / (2.0 * ((e2 - e) + (f0 - e)));
}

double parabolaSearch(Trials& e, double step) {
  double t = step;
  double f1 = e(t);
  double f2 = e(2.0 * t);
  return parabola(t, e.f0(), f1, f2);
}

double expandSearch(Trials& e, double* step) {
  double t = 1.5 * *step;
  *step = t;
  double w = e.minimizer().stepTolerance * kThird;
  double f0 = e.f0();
  double f1 = e(t);
  if (!(f1 > f0)) {
    e.count(VpMinimizer::ConcaveDown);
    return expand(e, t, f1);
  }
  e.count(VpMinimizer::ConcaveUp);
  // Inside the loop e2 is the error at 2t; after the first halving that is the first trial.
  double e2 = f1;
  for (int n = 0;; ++n) {
    if (n == kLineSearchPhaseCap) return e.capped();
    t *= 0.5;
    double v = e(t);
    e.count(VpMinimizer::ConcaveUpCalls);
    // v is below f0 and e2 is not, so the parabola opens upwards and its minimum lies between t /
    // 2 and t. Errors 10, 8, 12 at 0, 1, 2 give 10 / 12 = 0.83.
    if (v < f0) return t > w ? parabola(t, f0, v, e2) : t * 0.5;
    if (t <= w) return t * 0.5;
    e2 = v;
  }
}

double slopeSearch(Trials& e, double step, double s) {
  double t = step;
  double f0 = e.f0();
  double f1 = e(t);
  // Compares the trial with half the change that the slope predicts. For negative s, a positive
  // shortfall puts the minimum of the quadratic through f0, s and f1 before t: f0 = 10, s = -4, t
  // = 2, f1 = 8 give shortfall 2 and step 8 / 6 = 1.33.
  double shortfall = f1 - f0 - s * t / 2.0;
  if (shortfall > 0.0) {
    e.count(VpMinimizer::ConcaveUp);
    return -(t * (s * t / 2.0)) / (f1 - f0 - s * t);
  }
  e.count(VpMinimizer::ConcaveDown);
  return expand(e, t, f1);
}

double goldenSearch(Trials& e, double step) {
  constexpr double g = 0.618034;
  constexpr double k = 0.381966;
  constexpr double invG = 1.0 / g;
  constexpr double gOverK = g / k;
  constexpr double invK = 1.0 / k;
  constexpr double gk = g - k;
  double tol = e.minimizer().searchTolerance;
  double f0 = e.f0();
  double t = step;
  double f1 = e(t);
  // m is the bracket's width and p its left inner point; the bracketing loops leave a bracket from
  // p - k m to p + g m, which the final section relies on.
  double m, p, fp;
  if (f1 < f0) {
    m = t * invG;
    if (m <= tol) {
      p = 0.0;
      fp = f0;
    } else {
      p = t;
      fp = f1;
      for (int n = 0;; ++n) {
        if (n == kLineSearchPhaseCap) return e.capped();
        // Each gap is 1.618 times the last: from a step of 1 the trials are 2.618, 5.236 and so
        // on. When the error stops falling, q is the right end of the bracket.
        m = m * gOverK;
        double q = p + g * m;
        double fq = e(q);
        if (fq >= fp || m <= tol) break;
        p = q;
        fp = fq;
      }
    }
  } else {
    m = t * invK;
    p = t;
    fp = f1;
    if (!(f1 == f0 || m <= tol)) {
      for (int n = 0;; ++n) {
        if (n == kLineSearchPhaseCap) return e.capped();
        // Shrinks towards 0 with the last failed trial as right end: from a step of 1 the trials
        // are 0.382, 0.146.
        m = k * m;
        p = k * m;
        fp = e(p);
        if (fp <= f0 || m <= tol) break;
      }
    }
  }
  double r = p + gk * m;
  double fr = e(r);
  for (int n = 0; m > tol; ++n) {
    if (n == kLineSearchPhaseCap) return e.capped();
    m = g * m;
    // The golden ratio puts the surviving inner point on an inner position of the smaller bracket,
    // so each round costs one new evaluation. On a tie the left part is dropped.
    if (fr > fp) {
      double x = p - gk * m;
      double fx = e(x);
      r = p;
      fr = fp;
      p = x;
      fp = fx;
    } else {
      double x = r + gk * m;
      double fx = e(x);
      p = r;
      fp = fr;
      r = x;
      fr = fx;
    }
  }
  return p;
}

double brentSearch(Trials& e, double* step) {
  double t = *step / 2.0;
  *step = t;
  double f0 = e.f0();
  double f1 = e(t);
  double a = 0.0, b, x, fx;
  if (f1 < f0) {
    x = t;
    fx = f1;
    for (int n = 0;; ++n) {
      if (n == kLineSearchPhaseCap) return e.capped();
      b = 2.0 * x;
      double fb = e(b);
      if (fb > fx) break;
      a = x;
      x = b;
      fx = fb;
    }
  } else {
    b = t;
    for (int n = 0;; ++n) {
      if (n == kLineSearchPhaseCap) return e.capped();
      x = b / 2.0;
      fx = e(x);
      if (fx < f0) break;
      b = x;
    }
  }
  // x is the best point, w and v are the runners-up that shape the parabola. ev is the earlier
  // step that limits the next parabolic one; at 0 it makes the first round a golden one.
  double w = x, v = x, fw = fx, fv = fx, d = 0.0, ev = 0.0;
  for (int iteration = 0; iteration < 9; ++iteration) {
    double xm = (a + b) / 2.0;
    double tol1 = 0.0002 * std::fabs(x) + 1e-10;
    double tol2 = 2.0 * tol1;
    if (std::fabs(x - xm) < tol2 - (b - a) / 2.0) break;
    bool golden = true;
    if (std::fabs(ev) > tol1) {
      double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      double eOld = ev;
      ev = d;
      // The parabola's step p / q must be under half of eOld and land between a and b. A zero q
      // fails the first test, before the division.
      bool rejected = std::fabs(p) >= std::fabs(q * eOld / 2.0) || p < q * (a - x) || p >= q * (b - x);
      if (!rejected) {
        d = p / q;
        double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = std::copysign(tol1, xm - x);
        golden = false;
      }
    }
    if (golden) {
      // Golden step into the longer side: a = 0, x = 1, b = 4 give ev = 3, d = 1.146 and the trial
      // 2.146.
      ev = x >= xm ? a - x : b - x;
      d = 0.381966 * ev;
    }
    double u = std::fabs(d) >= tol1 ? x + d : x + std::copysign(tol1, d);
    double fu = e(u);
    if (fu <= fx) {
      if (u >= x)
        a = x;
      else
        b = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      // u lost to x and became a bound, yet it still serves the next parabola if it ranks second
      // or third.
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  return std::max(x, kMinimumStep);
}

// Ends on an evaluated trial: the last one, or at the cap the best below f0.
double backtrackSearch(Trials& e, double* step, double s, double length) {
  double base = std::min(length, 0.1);
  *step = base;
  double f0 = e.f0();
  double sb = s * base;
  double lmin = e.minimizer().stepTolerance * kThird;
  double lambda = 1.0, lambda2 = 0.0, f2 = 0.0;
  for (int n = 0;; ++n) {
    if (n == kLineSearchPhaseCap) {
      double best = e.capped();
      // lambda has already been cut for the next trial; lambda2 is the last one evaluated.
      return best != 0.0 ? best : base * lambda2;
    }
    double f = e(base * lambda);
    // A step under lmin is accepted whatever its error, which ends a search that finds no
    // decrease; otherwise the error must drop by at least 0.0001 of what the slope predicts.
    if (lmin > base * lambda || f <= f0 + 0.0001 * sb * lambda) return base * lambda;
    double c;
    if (lambda == 1.0) {
      // Minimum of the quadratic through f0 and f with slope sb: 10, 12 and -2 give -2 / -8 =
      // 0.25.
      c = sb / (2.0 * (f0 + sb - f));
    } else {
      double r1 = f - f0 - sb * lambda;
      double r2 = f2 - f0 - sb * lambda2;
      double a = (r1 / (lambda * lambda) - r2 / (lambda2 * lambda2)) / (lambda - lambda2);
      double b = (-lambda2 * r1 / (lambda * lambda) + lambda * r2 / (lambda2 * lambda2)) / (lambda - lambda2);
      // Minimum of the cubic fitted to f0, sb and the last two trials; a = 0 leaves a quadratic.
      c = a == 0.0 ? -sb / (2.0 * b) : (std::sqrt(b * b - 3.0 * a * sb) - b) / (3.0 * a);
      // Later cuts at least halve lambda. std::min returns its first argument when that is NaN, so
      // an undefined c still reaches the isfinite test.
      c = std::min(c, lambda / 2.0);
    }
    lambda2 = lambda;
    f2 = f;
    // An undefined cut (a non-finite error, a negative root) takes the smallest one.
    lambda = std::isfinite(c) && c > 0.1 * lambda ? c : 0.1 * lambda;
  }
}

// Binds a search to one of the two error kernels.
struct KernelContext {
  VpMinimizer* m;
  const VpVector* reference;
  double referenceWeight;
};

template <bool Alt>
double kernelError(void* context, const VpVector& values) {
  auto* k = static_cast<KernelContext*>(context);
  if (Alt)
    return VpLineSearchErrorAlt(k->m->root, values, *k->m->variables, k->reference, k->m->limitWeight,
                                k->referenceWeight);
  return VpLineSearchError(k->m->root, values, *k->m->variables, k->reference, k->m->limitWeight,
                           k->referenceWeight);
}

void runOnKernel(bool alt, int kind, VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                 const VpVector* reference, const VpLineSearchStart& start, double referenceWeight) {
  // Lives on this stack frame, so the error function is valid just for the search below.
  KernelContext context{&m, reference, referenceWeight};
  VpErrorFunction error;
  error.evaluate = alt ? kernelError<true> : kernelError<false>;
  error.context = &context;
  VpRunLineSearch(kind, m, values, direction, step, start, error);
}

}  // namespace

void VpRunLineSearch(int kind, VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                     const VpLineSearchStart& start, const VpErrorFunction& error) {
  // Returns before Trials is built, so step, values and searchStart stay as they were; the default
  // case below is thus kind 5.
  if (kind < 0 || kind > 5) return;
  const double f0 = start.error, slope = start.slope, length = start.length;
  Trials trials(kind, m, values, direction, f0, error);
  double final = 0.0;
  switch (kind) {
    case 0:
      final = goldenSearch(trials, *step);
      break;
    case 1:
      final = expandSearch(trials, step);
      break;
    case 2:
      final = parabolaSearch(trials, *step);
      break;
    case 3:
      final = slopeSearch(trials, *step, slope);
      break;
    case 4:
      final = brentSearch(trials, step);
      break;
    default:
      final = backtrackSearch(trials, step, slope, length);
      break;
  }
  // values still hold the last trial here, and final may be unevaluated or non-finite.
  trials.finish(step, final);
}

void VpLineSearchGolden(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                        const VpVector* reference, double startError, double referenceWeight) {
  // Slope and length are 0 because the golden search reads neither.
  runOnKernel(false, 0, m, values, direction, step, reference, {startError, 0.0, 0.0}, referenceWeight);
}
void VpLineSearchGoldenAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                           const VpVector* reference, double startError, double referenceWeight) {
  runOnKernel(true, 0, m, values, direction, step, reference, {startError, 0.0, 0.0}, referenceWeight);
}
void VpLineSearchExpand(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                        const VpVector* reference, double startError, double referenceWeight) {
  runOnKernel(false, 1, m, values, direction, step, reference, {startError, 0.0, 0.0}, referenceWeight);
}
void VpLineSearchExpandAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                           const VpVector* reference, double startError, double referenceWeight) {
  runOnKernel(true, 1, m, values, direction, step, reference, {startError, 0.0, 0.0}, referenceWeight);
}
void VpLineSearchParabola(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                          const VpVector* reference, double startError, double referenceWeight) {
  runOnKernel(false, 2, m, values, direction, step, reference, {startError, 0.0, 0.0}, referenceWeight);
}
void VpLineSearchParabolaAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                             const VpVector* reference, double startError, double referenceWeight) {
  runOnKernel(true, 2, m, values, direction, step, reference, {startError, 0.0, 0.0}, referenceWeight);
}
void VpLineSearchSlope(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                       const VpVector* reference, double slope, double startError, double referenceWeight) {
  runOnKernel(false, 3, m, values, direction, step, reference, {startError, slope, 0.0}, referenceWeight);
}
void VpLineSearchSlopeAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                          const VpVector* reference, double slope, double startError, double referenceWeight) {
  runOnKernel(true, 3, m, values, direction, step, reference, {startError, slope, 0.0}, referenceWeight);
}
void VpLineSearchBrent(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                       const VpVector* reference, double startError, double referenceWeight) {
  runOnKernel(false, 4, m, values, direction, step, reference, {startError, 0.0, 0.0}, referenceWeight);
}
void VpLineSearchBrentAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                          const VpVector* reference, double startError, double referenceWeight) {
  runOnKernel(true, 4, m, values, direction, step, reference, {startError, 0.0, 0.0}, referenceWeight);
}
void VpLineSearchBacktrack(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                           const VpVector* reference, const double* startError, double slope, double length,
                           double referenceWeight) {
  // startError is read once, before the first trial, and must not be null.
  runOnKernel(false, 5, m, values, direction, step, reference, {*startError, slope, length}, referenceWeight);
}
void VpLineSearchBacktrackAlt(VpMinimizer& m, VpVector& values, const VpVector& direction, double* step,
                              const VpVector* reference, const double* startError, double slope, double length,
                              double referenceWeight) {
  runOnKernel(true, 5, m, values, direction, step, reference, {*startError, slope, length}, referenceWeight);
}
