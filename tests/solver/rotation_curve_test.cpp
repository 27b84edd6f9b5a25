#include "solver/rotation_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Three terms (n = 2): a fixed turn, one growing with p, one with p^2.
const double kCurve[9] = {0.4, 0.7, 0.3, 1.1, 1.2, -0.8, -0.6, 2.0, 2.5};
const double kParameters[] = {-0.5, 0.1, 0.6, 1.0, 1.4};
constexpr int kSamples = 5;

VpMatrix3 curveAt(const double* c, double p) {
  VpMatrix3 g;
  g.setIdentity();
  double h = 1.0;
  for (int j = 0; j < 3; ++j) {
    const double* term = c + 3 * j;
    VpPoint axis(std::sin(term[1]) * std::cos(term[2]), std::sin(term[1]) * std::sin(term[2]), std::cos(term[1]));
    VpMatrix3 r;
    r.fromRotationVector(axis * (term[0] * h));
    g.premultiply(r);
    h *= p;
  }
  return g;
}

std::vector<VpMatrix3> samplesOf(const double* c) {
  std::vector<VpMatrix3> samples;
  for (double p : kParameters) samples.push_back(curveAt(c, p));
  return samples;
}

TEST(VpRotationCurveTest, SamplesOfTheCurveFitWithZeroErrorAndGradient) {
  std::vector<VpMatrix3> samples = samplesOf(kCurve);
  VpPoint work[18];
  // The angle comes from arccos of the quaternion's w, which resolves angles
  // near zero to about 1e-8 only.
  EXPECT_NEAR(VpRotationCurveError(2, kSamples, kParameters, samples.data(), kCurve, work), 0.0, 1e-15);
  double gradient[9];
  double error = VpRotationCurveErrorGradient(2, kSamples, kParameters, samples.data(), kCurve, gradient, work);
  EXPECT_NEAR(error, 0.0, 1e-15);
  for (double g : gradient) EXPECT_NEAR(g, 0.0, 1e-7);
}

TEST(VpRotationCurveTest, ErrorIsTheMeanSquaredAngleAndGradientItsHalfSummedDerivative) {
  // Samples of a slightly different curve leave small residuals.
  double other[9];
  for (int i = 0; i < 9; ++i) other[i] = kCurve[i] + 1e-4 * (i % 3 - 1);
  std::vector<VpMatrix3> samples = samplesOf(other);
  VpPoint work[18];

  // One sample: the squared angle between the curve and it.
  VpMatrix3 g = curveAt(kCurve, kParameters[2]);
  VpMatrix3 gt = g;
  gt.transpose();
  VpMatrix3 m;
  m.product(samples[2], gt);
  VpPoint v;
  VpMatrix3::toRotationVector(v, m);
  EXPECT_NEAR(VpRotationCurveError(2, 1, kParameters + 2, samples.data() + 2, kCurve, work), VpDot(v, v),
              1e-6 * VpDot(v, v));

  double gradient[9];
  double error = VpRotationCurveErrorGradient(2, kSamples, kParameters, samples.data(), kCurve, gradient, work);
  EXPECT_DOUBLE_EQ(error, VpRotationCurveError(2, kSamples, kParameters, samples.data(), kCurve, work));
  EXPECT_GT(error, 1e-10);
  for (int i = 0; i < 9; ++i) {
    double plus[9], minus[9];
    const double h = 1e-6;
    for (int k = 0; k < 9; ++k) plus[k] = minus[k] = kCurve[k];
    plus[i] += h;
    minus[i] -= h;
    double derivative = (VpRotationCurveError(2, kSamples, kParameters, samples.data(), plus, work) -
                         VpRotationCurveError(2, kSamples, kParameters, samples.data(), minus, work)) /
                        (2 * h);
    // The plain sum over the samples of half the derivative of each term.
    EXPECT_NEAR(gradient[i], 0.5 * kSamples * derivative, 1e-3 * std::fabs(gradient[i]) + 1e-9) << "parameter " << i;
  }
}

TEST(VpRotationCurveTest, NoSamplesGiveNaN) {
  VpPoint work[18];
  double gradient[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_TRUE(std::isnan(VpRotationCurveError(2, 0, kParameters, nullptr, kCurve, work)));
  EXPECT_TRUE(std::isnan(VpRotationCurveErrorGradient(2, 0, kParameters, nullptr, kCurve, gradient, work)));
  for (double g : gradient) EXPECT_EQ(g, 0.0);
}

}  // namespace
