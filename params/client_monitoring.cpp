/*
 * Keeps the client's choice of markers and cameras to follow, filtered to the valid numbers of the
 * run, and passes the switch for disabled cameras on to the report at once.
 */
#include "params/client_monitoring.h"

#include "params/disabled_cameras.h"

#include <iostream>

namespace {

// The entries of list within 1..limit, in order; one message when some are dropped.
void keepInRange(VtDArray<int>& out, const VtDArray<int>& list, int limit, const char* operation,
                 const char* what)
{
    // Clearing first makes each call replace the old choice, so out and list must be different
    // arrays. With limit 4, {0, 2, 5, 2} leaves {2, 2} and counts 2 dropped; duplicates stay.
    out.resize(0);
    int dropped = 0;
    for (const int n : list) {
        if (n >= 1 && n <= limit) {
            out.append(n);
        } else {
            ++dropped;
        }
    }
    if (dropped > 0) {
        std::cerr << operation << ": dropped " << dropped << ' ' << what << " outside 1.."
                  << limit << '\n';
    }
}

}  // namespace

ClientMonitoring::ClientMonitoring(const VtDArray<bool>& disabled, int markerTotal)
    : m_disabled(disabled), m_markerTotal(markerTotal)
{
}

void ClientMonitoring::monitorMarkerGlobs(const VtDArray<int>& markerIds)
{
    keepInRange(m_markerGlobs, markerIds, m_markerTotal, "monitorMarkerGlobs", "marker ids");
}

void ClientMonitoring::monitorCameraGlobs(const VtDArray<int>& cameraNumbers)
{
    keepInRange(m_cameraGlobs, cameraNumbers, m_disabled.count(), "monitorCameraGlobs",
                "camera numbers");
}

void ClientMonitoring::monitorCameraTrackingDisabled(bool on)
{
    m_cameraTrackingDisabled = on;
    reportDisabledCameras(on, m_disabled);
}
