#pragma once

#include <emmintrin.h>

// A camera's lens model: radial (k1 k2 k3) and tangential (p1 p2) distortion in normalised
// coordinates around the centre (cx, cy) with a scale per axis (sx, sy, image units per
// normalised unit). The forward direction maps a position the camera reports to the pinhole
// position the DLT describes; the inverse goes back. All arithmetic is in double precision.
// A plain record: arrays of lenses are VtDArray<VtLensDistortion>, copied bytewise.
struct VtLensDistortion {
    float k1;
    float k2;
    float k3;
    float p1;
    float p2;
    float cx;
    float cy;
    float sx;
    float sy;

    // Sets k1, zeroes k2 k3 p1 p2, centre (256, 256), scales (1, 1); returns lens.
    static VtLensDistortion& setDefault(VtLensDistortion& lens, float k1);
    // Draws every parameter uniformly with VtRandomUniform (k1 k2 in [-0.25, 0.25),
    // k3 in [-0.1, 0.1), p1 p2 in [-0.01, 0.01), cx cy in [246, 266), sx sy in [250, 1000)).
    static VtLensDistortion& setRandom(VtLensDistortion& lens);

    // Forward model (closed formula), in place. Allocates nothing.
    static void distort(double& x, double& y, const VtLensDistortion& lens);
    // Inverse of distort by accelerated fixed-point iteration (at most twelve model
    // evaluations), in place; x and y stay unchanged when the iteration diverges (leaves
    // the +-512 normalised-scale box, or overflows to a non-finite value).
    static void undistort(double& x, double& y, const VtLensDistortion& lens);
    // The same on floats, computed in double. distortFloat runs on every glob every frame.
    static void distortFloat(float& x, float& y, const VtLensDistortion& lens);
    static void undistortFloat(float& x, float& y, const VtLensDistortion& lens);
    // distortFloat on four positions at once, one per lane of x and y; every lane gives the
    // bits distortFloat gives (the same operations in the same order, two lanes per double
    // vector).
    static void distortFloat4(__m128& x, __m128& y, const VtLensDistortion& lens);
    // distort on two positions, one per lane of x and y, with distort's bits in each lane.
    static void distort2(__m128d& x, __m128d& y, const VtLensDistortion& lens);

private:
    // Distorted normalised position (du, dv) of the normalised position (u, v): the model
    // without the centre and scales.
    static void distortNormalised(const VtLensDistortion& lens, double u, double v, double& du,
                                  double& dv);
};

// False when x or y is below -256 or above 768 (the bounds and NaN count as in range).
bool isImageCoordinateInRange(float x, float y);

// Random numbers for tests and simulations, on the standard library's process-wide generator.
// Seeds the generator (srand).
void VtRandomSeed(unsigned int seed);
// A float in [a, b); a when a equals b.
float VtRandomUniform(float a, float b);
// An int in [a, b - 1]: the floor of VtRandomUniform(a, b).
int VtRandomInt(int a, int b);
// A float from the standard normal distribution (Box-Muller).
float VtRandomGaussian();
// a (1 - n / 2^31) + b n / 2^31 for a raw random integer n, computed in double.
float VtRandomScale(int n, float a, float b);

// The forward model is inline so that per-glob loops compile without a call per glob.

inline void VtLensDistortion::distortNormalised(const VtLensDistortion& lens, double u,
                                                double v, double& du, double& dv) {
    const double k1 = lens.k1, k2 = lens.k2, k3 = lens.k3, p1 = lens.p1, p2 = lens.p2;
    const double r2 = u * u + v * v;
    const double m = (k1 * r2 + 1.0) + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    du = 2.0 * p1 * u * v + m * u + p2 * (2.0 * u * u + r2);
    dv = p1 * (2.0 * v * v + r2) + m * v + 2.0 * p2 * u * v;
}

inline void VtLensDistortion::distort(double& x, double& y, const VtLensDistortion& lens) {
    const double cx = lens.cx, cy = lens.cy, sx = lens.sx, sy = lens.sy;
    double du, dv;
    distortNormalised(lens, (x - cx) / sx, (y - cy) / sy, du, dv);
    x = du * sx + cx;
    y = dv * sy + cy;
}

inline void VtLensDistortion::distortFloat(float& x, float& y, const VtLensDistortion& lens) {
    double dx = x, dy = y;
    distort(dx, dy, lens);
    x = static_cast<float>(dx);
    y = static_cast<float>(dy);
}

// The vector forms spell out distort and distortNormalised operation by operation; a change
// to the model changes both.
inline void VtLensDistortion::distort2(__m128d& x, __m128d& y, const VtLensDistortion& lens) {
    const __m128d k1 = _mm_set1_pd(lens.k1), k2 = _mm_set1_pd(lens.k2);
    const __m128d k3 = _mm_set1_pd(lens.k3);
    const __m128d p1 = _mm_set1_pd(lens.p1), p2 = _mm_set1_pd(lens.p2);
    const __m128d cx = _mm_set1_pd(lens.cx), cy = _mm_set1_pd(lens.cy);
    const __m128d sx = _mm_set1_pd(lens.sx), sy = _mm_set1_pd(lens.sy);
    const __m128d one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
    const __m128d u = _mm_div_pd(_mm_sub_pd(x, cx), sx);
    const __m128d v = _mm_div_pd(_mm_sub_pd(y, cy), sy);
    const __m128d r2 = _mm_add_pd(_mm_mul_pd(u, u), _mm_mul_pd(v, v));
    // m = (k1 r2 + 1) + k2 r2 r2 + k3 r2 r2 r2, left to right
    __m128d m = _mm_add_pd(_mm_mul_pd(k1, r2), one);
    m = _mm_add_pd(m, _mm_mul_pd(_mm_mul_pd(k2, r2), r2));
    m = _mm_add_pd(m, _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(k3, r2), r2), r2));
    // du = 2 p1 u v + m u + p2 (2 u u + r2)
    __m128d du = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(two, p1), u), v);
    du = _mm_add_pd(du, _mm_mul_pd(m, u));
    du = _mm_add_pd(du, _mm_mul_pd(p2, _mm_add_pd(_mm_mul_pd(_mm_mul_pd(two, u), u), r2)));
    // dv = p1 (2 v v + r2) + m v + 2 p2 u v
    __m128d dv = _mm_mul_pd(p1, _mm_add_pd(_mm_mul_pd(_mm_mul_pd(two, v), v), r2));
    dv = _mm_add_pd(dv, _mm_mul_pd(m, v));
    dv = _mm_add_pd(dv, _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(two, p2), u), v));
    x = _mm_add_pd(_mm_mul_pd(du, sx), cx);
    y = _mm_add_pd(_mm_mul_pd(dv, sy), cy);
}

inline void VtLensDistortion::distortFloat4(__m128& x, __m128& y, const VtLensDistortion& lens) {
    __m128d xLow = _mm_cvtps_pd(x), xHigh = _mm_cvtps_pd(_mm_movehl_ps(x, x));
    __m128d yLow = _mm_cvtps_pd(y), yHigh = _mm_cvtps_pd(_mm_movehl_ps(y, y));
    distort2(xLow, yLow, lens);
    distort2(xHigh, yHigh, lens);
    x = _mm_movelh_ps(_mm_cvtpd_ps(xLow), _mm_cvtpd_ps(xHigh));
    y = _mm_movelh_ps(_mm_cvtpd_ps(yLow), _mm_cvtpd_ps(yHigh));
}
