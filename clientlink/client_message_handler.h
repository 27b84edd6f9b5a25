#pragma once

#include "params/client_monitoring.h"
#include "toolkit/array.h"

// The receiver of recognised client pipe protocol requests, and the run's handler that
// applies them to its monitoring state.

namespace VhMokarProtocol {
namespace PipeProtocol {

// One operation per recognised request. Not owned through this interface: destroying a
// handler through it is not allowed.
class ClientMessageHandlerInterface
{
public:
    // Marker numbers and camera numbers are 1-based; an empty list ends that monitoring.
    virtual void monitorMarkerGlobs(const VtDArray<int>& markerNumbers) = 0;
    virtual void monitorCameraGlobs(const VtDArray<int>& cameraNumbers) = 0;
    virtual void monitorCameraTrackingDisabled(bool on) = 0;

protected:
    ~ClientMessageHandlerInterface() = default;
};

} // namespace PipeProtocol
} // namespace VhMokarProtocol

// Made for each request over the run's monitoring state (owned by the run loop, which
// outlives the handler); each operation is the ClientMonitoring operation of the same name.
class ClientMessageHandler : public VhMokarProtocol::PipeProtocol::ClientMessageHandlerInterface
{
public:
    explicit ClientMessageHandler(ClientMonitoring& monitoring) : m_monitoring(monitoring) {}

    void monitorMarkerGlobs(const VtDArray<int>& markerNumbers) override;
    void monitorCameraGlobs(const VtDArray<int>& cameraNumbers) override;
    void monitorCameraTrackingDisabled(bool on) override;

private:
    ClientMonitoring& m_monitoring;
};
