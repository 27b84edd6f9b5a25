#include "math/lens_distortion.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

constexpr double kTwoToMinus31 = 1.0 / 2147483648.0;

// Aitken's delta-squared step over three successive iterates; the third when the
// denominator is exactly 0.
double aitken(double a1, double a2, double a3) {
    const double d = a2 - a1;
    const double w = (a3 - a2) - d;
    return w != 0.0 ? a1 - d * d / w : a3;
}

// n / 2^31 for a fresh draw of the generator.
double drawFraction() {
    return static_cast<double>(std::rand()) * kTwoToMinus31;
}

}  // namespace

VtLensDistortion& VtLensDistortion::setDefault(VtLensDistortion& lens, float k1) {
    lens.k1 = k1;
    lens.k2 = 0.0f;
    lens.k3 = 0.0f;
    lens.p1 = 0.0f;
    lens.p2 = 0.0f;
    lens.cx = 256.0f;
    lens.cy = 256.0f;
    lens.sx = 1.0f;
    lens.sy = 1.0f;
    return lens;
}

VtLensDistortion& VtLensDistortion::setRandom(VtLensDistortion& lens) {
    lens.k1 = VtRandomUniform(-0.25f, 0.25f);
    lens.k2 = VtRandomUniform(-0.25f, 0.25f);
    lens.k3 = VtRandomUniform(-0.1f, 0.1f);
    lens.p1 = VtRandomUniform(-0.01f, 0.01f);
    lens.p2 = VtRandomUniform(-0.01f, 0.01f);
    lens.cx = VtRandomUniform(246.0f, 266.0f);
    lens.cy = VtRandomUniform(246.0f, 266.0f);
    lens.sx = VtRandomUniform(250.0f, 1000.0f);
    lens.sy = VtRandomUniform(250.0f, 1000.0f);
    return lens;
}

void VtLensDistortion::undistort(double& x, double& y, const VtLensDistortion& lens) {
    const double cx = lens.cx, cy = lens.cy, sx = lens.sx, sy = lens.sy;
    const double p = (x - cx) / sx;
    const double q = (y - cy) / sy;
    double u = p, v = q;
    for (int pass = 0; pass < 4; ++pass) {
        double us[3], vs[3];
        for (int step = 0; step < 3; ++step) {
            double du, dv;
            distortNormalised(lens, u, v, du, dv);
            u = u - (du - p);
            v = v - (dv - q);
            us[step] = u;
            vs[step] = v;
        }
        u = aitken(us[0], us[1], us[2]);
        v = aitken(vs[0], vs[1], vs[2]);
        // Diverged: keep the caller's position. Written as !(a <= b) so NaN also stops.
        if (!(std::fabs(sx * u) <= 512.0) || !(std::fabs(sy * v) <= 512.0)) return;
    }
    x = sx * u + cx;
    y = sy * v + cy;
}

void VtLensDistortion::undistortFloat(float& x, float& y, const VtLensDistortion& lens) {
    double dx = x, dy = y;
    undistort(dx, dy, lens);
    x = static_cast<float>(dx);
    y = static_cast<float>(dy);
}

bool isImageCoordinateInRange(float x, float y) {
    return !(x < -256.0f || x > 768.0f || y < -256.0f || y > 768.0f);
}

void VtRandomSeed(unsigned int seed) {
    std::srand(seed);
}

float VtRandomUniform(float a, float b) {
    // [a, a) is empty: without this the redraw below would never end.
    if (a == b) return a;
    for (;;) {
        const double f = drawFraction();
        const float value = static_cast<float>(f * b + (1.0 - f) * a);
        if (value != b) return value;
    }
}

int VtRandomInt(int a, int b) {
    return static_cast<int>(
        std::floor(VtRandomUniform(static_cast<float>(a), static_cast<float>(b))));
}

float VtRandomGaussian() {
    double p = 0.0, q = 0.0;
    for (;;) {
        p = drawFraction();
        if (p == 1.0) continue;
        do {
            q = drawFraction();
        } while (q == 1.0);
        if (p > 0.0 && q > 0.0) break;
    }
    return static_cast<float>(std::cos(2.0 * std::numbers::pi * q) *
                              std::sqrt(-2.0 * std::log(p)));
}

float VtRandomScale(int n, float a, float b) {
    const double f = static_cast<double>(n) * kTwoToMinus31;
    return static_cast<float>(a * (1.0 - f) + b * f);
}
