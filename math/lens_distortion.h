#pragma once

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
