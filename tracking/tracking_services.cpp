/*
 * Each query function looks up its entry in one shared table on every call and runs it at once,
 * keeping no answer. serviceEntry checks the pointer first, so an empty entry reaches
 * VtMissingService with its name instead of a call through null. An entry must therefore be filled
 * before its query is first made.
 */
#include "tracking/tracking_services.h"

#include "toolkit/toolkit_services.h"

namespace {

// The entry, or the stop that names it.
template <typename Entry>
Entry serviceEntry(Entry entry, const char* name)
{
    if (!entry) VtMissingService("tracking", name);
    return entry;
}

}  // namespace

TrackingServices& trackingServices()
{
    // Built on the first call, with every entry null.
    static TrackingServices table;
    return table;
}

bool trackingReinitCountdownActive(const char* stepName)
{
    return serviceEntry(trackingServices().reinitCountdownActive,
                        "reinitCountdownActive")(stepName);
}

int trackingPredictionReseedFrames()
{
    return serviceEntry(trackingServices().predictionReseedFrames, "predictionReseedFrames")();
}

int trackingSolveHoldFrames()
{
    return serviceEntry(trackingServices().solveHoldFrames, "solveHoldFrames")();
}

int trackingFrameCount()
{
    return serviceEntry(trackingServices().frameCount, "frameCount")();
}

float trackingReasonableCost()
{
    return serviceEntry(trackingServices().reasonableCost, "reasonableCost")();
}

float trackingSearchMargin()
{
    return serviceEntry(trackingServices().searchMargin, "searchMargin")();
}

VtNullable<float> trackingMeasuredFrameRate()
{
    return serviceEntry(trackingServices().measuredFrameRate, "measuredFrameRate")();
}
