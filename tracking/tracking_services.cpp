#include "tracking/tracking_services.h"

TrackingServices& trackingServices()
{
    static TrackingServices table;
    return table;
}

bool trackingReinitCountdownActive(const char* stepName)
{
    const TrackingServices& services = trackingServices();
    return services.reinitCountdownActive != nullptr && services.reinitCountdownActive(stepName);
}
