#pragma once

// Cameras for the drift tests: three pinhole cameras around the origin, as a calibration
// file model and as a ready calibration set.

#include "calibration/calibration_file.h"
#include "calibration/calibration_test_support.h"
#include "calibration/tracker_calibration.h"
#include "toolkit/status.h"
#include "tests/support/pinhole_camera.h"

#include <cmath>
#include <string>
#include <vector>

namespace drift_fixture {

constexpr int kCameraCount = 3;


// Calibration file model of the three cameras "cam1" to "cam3"; the second camera has a
// lens model that differs from the defaults.
inline VhCalibrationData threeCameras()
{
    static const double centres[kCameraCount][3] = {
        {300.0, 120.0, -900.0}, {-700.0, 150.0, -600.0}, {50.0, 400.0, 850.0}};
    VhCalibrationData data = test_support::pinholeCalibrationData(centres, kCameraCount);
    data.extraParameters[1].distortion.k1 = -0.0123456789f;
    data.extraParameters[1].distortion.cx = 250.5f;
    return data;
}

// The same cameras as a calibration set, matrices and geometry built.
inline Dlt_t threeCameraSet()
{
    Dlt_t set;
    DltKeying keying;
    set.setFromCalibrationData(keying, threeCameras());
    return set;
}

using calibration_test::TempDir;

// The message texts of a status, newest first.
inline std::string messageAt(const VtStatus& status, int index)
{
    const std::vector<std::string> texts = statusTexts(status);
    return index < static_cast<int>(texts.size()) ? texts[index] : std::string("<none>");
}

} // namespace drift_fixture
