#pragma once

// Synthetic pinhole cameras for tests and benchmarks (no test framework needed).

#include "calibration/calibration_file.h"
#include "calibration/dlt_keying.h"
#include "calibration/tracker_calibration.h"
#include "toolkit/str.h"

#include <cmath>

namespace test_support {

// DLT of a camera at centre (cx, cy, cz) looking at the origin, focal length 500 pixels.
inline void pinholeDlt(float* dlt, double cx, double cy, double cz)
{
    const double c[3] = {cx, cy, cz};
    double z[3] = {-cx, -cy, -cz};
    const double zl = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double& v : z) v /= zl;
    // x = z x up with up = (0, 1, 0) (image right), then y = x x z (image up): a physical,
    // unmirrored camera, so the calibration's line of sight points into the scene and glob
    // rays run from the camera towards what it sees.
    double x[3] = {-z[2], 0.0, z[0]};
    const double xl = std::sqrt(x[0] * x[0] + x[2] * x[2]);
    for (double& v : x) v /= xl;
    const double y[3] = {x[1] * z[2] - x[2] * z[1], x[2] * z[0] - x[0] * z[2],
                         x[0] * z[1] - x[1] * z[0]};
    const double* rows[3] = {x, y, z};
    const double f[3] = {500.0, 500.0, 1.0};
    float m[3][4];
    const double w = -(z[0] * c[0] + z[1] * c[1] + z[2] * c[2]);
    for (int r = 0; r < 3; ++r) {
        const double t = -(rows[r][0] * c[0] + rows[r][1] * c[1] + rows[r][2] * c[2]);
        for (int k = 0; k < 3; ++k) m[r][k] = static_cast<float>(f[r] * rows[r][k] / w);
        m[r][3] = static_cast<float>(f[r] * t / w);
    }
    Dlt_t::dltFromCameraMatrix(dlt, m);
}

// Calibration file model of count pinhole cameras (pinholeDlt) at the given centres, named
// "cam1", "cam2", ...
inline VhCalibrationData pinholeCalibrationData(const double (*centres)[3], int count)
{
    VhCalibrationData data;
    data.setCameraCount(count);
    for (int i = 0; i < count; ++i) {
        float dlt[11];
        pinholeDlt(dlt, centres[i][0], centres[i][1], centres[i][2]);
        for (int j = 0; j < 11; ++j) data.dlt[j][i] = dlt[j];
        VtStr name;
        name.format("cam%d", i + 1);
        data.extraParameters[i].name = name;
    }
    return data;
}

// The same cameras as a calibration set, matrices and geometry built.
inline Dlt_t pinholeCameraSet(const double (*centres)[3], int count)
{
    Dlt_t set;
    DltKeying keying;
    set.setFromCalibrationData(keying, pinholeCalibrationData(centres, count));
    return set;
}

} // namespace test_support
