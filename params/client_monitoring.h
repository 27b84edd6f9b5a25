#pragma once

#include "toolkit/array.h"

// What the client asked to be told about: the markers and cameras whose globs it is sent,
// and whether it follows the cameras disabled for tracking. Owned by the run loop; the
// client request handler calls the three monitor operations.
class ClientMonitoring
{
public:
    // disabled: the run's disabled-camera flags (one per camera), which outlive this object.
    // markerTotal: the run's marker count. Monitoring starts with empty lists, switch off.
    ClientMonitoring(const VtDArray<bool>& disabled, int markerTotal);

    // Replace the monitored markers (ids from 1) or cameras (numbers from 1). Entries outside
    // 1..marker total or 1..camera count are dropped with one message on the standard error
    // stream naming the operation and how many were dropped.
    void monitorMarkerGlobs(const VtDArray<int>& markerIds);
    void monitorCameraGlobs(const VtDArray<int>& cameraNumbers);
    // Sets the switch and at once reports the disabled cameras with it (reportDisabledCameras).
    void monitorCameraTrackingDisabled(bool on);

    const VtDArray<int>& markerGlobs() const { return m_markerGlobs; }
    const VtDArray<int>& cameraGlobs() const { return m_cameraGlobs; }
    bool cameraTrackingDisabled() const { return m_cameraTrackingDisabled; }

private:
    const VtDArray<bool>& m_disabled;
    int m_markerTotal;
    VtDArray<int> m_markerGlobs;
    VtDArray<int> m_cameraGlobs;
    bool m_cameraTrackingDisabled = false;
};
