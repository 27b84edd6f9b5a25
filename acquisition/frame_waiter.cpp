/*
 * Completes the wait at once when no host is listed, scaling timingNow by 1e-6, so 2500000 becomes
 * 2.5 seconds.
 */
#include "acquisition/frame_waiter.h"

#include "acquisition/realtime_frame_input.h"
#include "system/system_services.h"
#include "system/timing_clock.h"

bool FrameWaiter::waitForFrames(double* arrivalTime, RealtimeMessageHandler& /*handler*/)
{
    if (m_hostIndices.count() > 0) VtTerminate(kLiveHostsUnsupported);
    if (arrivalTime != nullptr) *arrivalTime = static_cast<double>(timingNow()) * 1e-6;
    return true;
}
