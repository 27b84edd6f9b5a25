/*
 * Turns a list of camera numbers into one flag per camera and reports the flagged ones to the
 * client. A change clears the flags, marks the new list, prints the outcome and then reports, so
 * both outputs show the final state.
 */
#include "params/disabled_cameras.h"

#include "params/params_services.h"

#include <iostream>

void changeDisabledCameras(VtDArray<bool>& disabled, bool monitoring,
                           const VtDArray<int>& cameraNumbers)
{
    std::cerr << "mokar: changeDisabledCameras(" << cameraNumbers << ")\n";
    // The new list replaces the old one: a camera missing from it is enabled again.
    for (bool& flag : disabled) flag = false;
    markDisabledCameras(disabled, cameraNumbers);
    std::cerr << "changed inactive cameras:\n";
    for (int c = 0; c < disabled.count(); ++c) {
        if (disabled[c]) std::cerr << ' ' << c + 1;
    }
    std::cerr << '\n';
    reportDisabledCameras(monitoring, disabled);
}

void reportDisabledCameras(bool monitoring, const VtDArray<bool>& disabled)
{
    if (!monitoring) return;
    VtDArray<int> numbers;
    for (int c = 0; c < disabled.count(); ++c) {
        if (disabled[c]) numbers.append(c + 1);
    }
    // The service is looked up after the monitoring test, so it is not required while monitoring
    // is off. An empty list is sent too, which tells the client that no camera is disabled.
    const auto send = requireParamsService(paramsServices().sendTrackingDisabledCameras,
                                           "sendTrackingDisabledCameras");
    send(numbers);
}

void markDisabledCameras(VtDArray<bool>& disabled, const VtDArray<int>& cameraNumbers)
{
    for (const int n : cameraNumbers) {
        if (n >= 1 && n <= disabled.count()) {
            disabled[n - 1] = true;
        } else {
            std::cerr << "Camera " << n << " was disabled, but there are only "
                      << disabled.count() << " cameras.\n";
        }
    }
}
