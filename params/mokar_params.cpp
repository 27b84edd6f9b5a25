#include "params/mokar_params.h"

#include "calibration/tracker_calibration.h"

#include <cstdlib>
#include <iostream>

int DRIFT_COMPENSATION = 1;

namespace {

// strtol base 10: trailing text is ignored and a value without a number reads as 0.
int parseIntValue(const VtStr& value)
{
    return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

} // namespace

bool setMokarParam(const VtStr& tag, const VtStr& value, VhCalibrationDrift* drift)
{
    if (tag == "DRIFT_COMPENSATION") {
        DRIFT_COMPENSATION = parseIntValue(value);
        if (drift != nullptr) {
            if (DRIFT_COMPENSATION != 0) {
                drift->restart();
            } else {
                drift->applyOriginalCalibration(trackerCalibration);
            }
        }
        return true;
    }
    std::cerr << "No param match found\n";
    return false;
}
