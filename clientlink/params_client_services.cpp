#include "clientlink/params_client_services.h"

#include "clientlink/pipe_protocol.h"
#include "params/params_services.h"

namespace {

void sendTrackingDisabledCameras(const VtDArray<int>& cameraNumbers)
{
    sendPipeProtocolMessage(
        VhMokarProtocol::PipeProtocol::trackingDisabledCamerasMessage(cameraNumbers));
}

} // namespace

void installParamsClientServices()
{
    paramsServices().sendTrackingDisabledCameras = &sendTrackingDisabledCameras;
}
