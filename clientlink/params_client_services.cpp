#include "clientlink/params_client_services.h"

#include "clientlink/pipe_protocol.h"
#include "params/params_services.h"

namespace {

void sendTrackingDisabledCameras(const VtDArray<int>& cameraNumbers)
{
    // The parameter re-read also runs without a controller: then nobody is told.
    if (pipeProtocolChannel() < 0) return;
    sendPipeProtocolMessage(
        VhMokarProtocol::PipeProtocol::trackingDisabledCamerasMessage(cameraNumbers));
}

} // namespace

void installParamsClientServices()
{
    paramsServices().sendTrackingDisabledCameras = &sendTrackingDisabledCameras;
}
