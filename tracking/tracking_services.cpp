#include "tracking/tracking_services.h"

#include "toolkit/toolkit_services.h"

TrackingServices& trackingServices()
{
    static TrackingServices table;
    return table;
}

bool trackingReinitCountdownActive(const char* stepName)
{
    const TrackingServices& services = trackingServices();
    if (!services.reinitCountdownActive) VtMissingService("tracking", "reinitCountdownActive");
    return services.reinitCountdownActive(stepName);
}
