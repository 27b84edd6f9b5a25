/*
 * Passes the three client requests straight on to the run's ClientMonitoring object, leaving their
 * arguments unchanged and keeping no other state.
 */
#include "clientlink/client_message_handler.h"

void ClientMessageHandler::monitorMarkerGlobs(const VtDArray<int>& markerNumbers)
{
    m_monitoring.monitorMarkerGlobs(markerNumbers);
}

void ClientMessageHandler::monitorCameraGlobs(const VtDArray<int>& cameraNumbers)
{
    m_monitoring.monitorCameraGlobs(cameraNumbers);
}

void ClientMessageHandler::monitorCameraTrackingDisabled(bool on)
{
    m_monitoring.monitorCameraTrackingDisabled(on);
}
