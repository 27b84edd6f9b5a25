/*
 * Measures how far a rotation curve lies from sample rotations, with or without the gradient in
 * its parameters. Both routines start from a sample's rotation and multiply the curve's terms in
 * one by one, so an exact fit leaves the identity and the rotation vector of what is left is the
 * error. Axes do not depend on the sample, so they are computed once per call into the caller's
 * work array.
 */
#include "solver/rotation_curve.h"

#include <cmath>

namespace {

VpPoint axisOf(const double* term) {
  double st = std::sin(term[1]);
  return {st * std::cos(term[2]), st * std::sin(term[2]), std::cos(term[1])};
}

VpMatrix3 rot(const VpPoint& v) {
  VpMatrix3 m;
  m.fromRotationVector(v);
  return m;
}

}  // namespace

double VpRotationCurveError(unsigned n, int m, const double* p, const VpMatrix3* t, const double* parameters,
                            VpPoint* work) {
  for (unsigned j = 0; j <= n; ++j) work[j] = axisOf(parameters + 3 * j);
  double sum = 0.0;
  for (int sample = 0; sample < m; ++sample) {
    // M = T_s G(p_s)^T, built term by term.
    VpMatrix3 residual = t[sample];
    // h steps through the powers of p without pow: p = 0.5 gives 1, 0.5, 0.25. At p = 0 only term
    // 0 turns anything.
    double h = 1.0;
    for (unsigned j = 0; j <= n; ++j) {
      VpMatrix3 r = rot(work[j] * (h * parameters[3 * j]));
      // Transposing a product reverses it, so the transposed terms go on the right from term 0
      // upwards: T R_0^T R_1^T and so on.
      r.transpose();
      residual.postmultiply(r);
      h *= p[sample];
    }
    VpPoint r;
    VpMatrix3::toRotationVector(r, residual);
    sum += VpDot(r, r);
  }
  return sum / static_cast<double>(m);
}

double VpRotationCurveErrorGradient(unsigned n, int m, const double* p, const VpMatrix3* t,
                                    const double* parameters, double* gradient, VpPoint* work) {
  // Per term: a_j, b_j = da_j/dtheta_j, c_j = a_j x b_j, then the three
  // sensitivities of the current sample.
  VpPoint* axes = work;
  // The first half of work holds the axes, the second the sensitivities: for n = 2, points 0 to 8
  // and 9 to 17.
  VpPoint* sensitivities = work + 3 * (n + 1);
  for (unsigned j = 0; j <= n; ++j) {
    const double* term = parameters + 3 * j;
    double st = std::sin(term[1]), ct = std::cos(term[1]);
    double sp = std::sin(term[2]), cp = std::cos(term[2]);
    axes[3 * j] = {st * cp, st * sp, ct};
    axes[3 * j + 1] = {ct * cp, ct * sp, -st};
    // This is da/dphi divided by sin theta, written out so that it stays a unit vector at the
    // poles, where sin theta is 0.
    axes[3 * j + 2] = {-sp, cp, 0.0};
    gradient[3 * j] = gradient[3 * j + 1] = gradient[3 * j + 2] = 0.0;
  }
  double sum = 0.0;
  for (int sample = 0; sample < m; ++sample) {
    // K runs from T_s^T to G(p_s) T_s^T.
    VpMatrix3 k = t[sample];
    k.transpose();
    double h = 1.0;
    for (unsigned j = 0; j <= n; ++j) {
      const VpPoint& a = axes[3 * j];
      const VpPoint& b = axes[3 * j + 1];
      const VpPoint& c = axes[3 * j + 2];
      double beta = h * parameters[3 * j];
      double sb = std::sin(beta), cb1 = 1.0 - std::cos(beta);
      // Taken before K absorbs term j, so the axis is carried only through the earlier terms and
      // T_s^T.
      sensitivities[3 * j] = k.transformRow(a) * h;
      // With beta = 0 both factors vanish: a term that does not turn gives its axis angles no
      // gradient.
      sensitivities[3 * j + 1] = k.transformRow(sb * b + cb1 * c);
      sensitivities[3 * j + 2] = k.transformRow(std::sin(parameters[3 * j + 1]) * (sb * c - cb1 * b));
      k.premultiply(rot(a * beta));
      h *= p[sample];
    }
    VpPoint r;
    VpMatrix3::toRotationVector(r, k);
    sum += VpDot(r, r);
    // The residual is known only after the last term, which is why the sensitivities are stored
    // first and dotted here.
    for (unsigned i = 0; i < 3 * (n + 1); ++i) gradient[i] += VpDot(sensitivities[i], r);
  }
  return sum / static_cast<double>(m);
}
