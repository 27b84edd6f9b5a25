#include "driver/reinit_countdown.h"

#include "tracking/tracking_services.h"

#include <atomic>

namespace {

// Atomic because worker jobs may read it; it only changes between stages.
std::atomic<int> g_countdown{0};

}  // namespace

bool reinitCountdownActive(const char*)
{
    return g_countdown.load(std::memory_order_relaxed) != 0;
}

void setReinitCountdown(int n)
{
    g_countdown.store(n, std::memory_order_relaxed);
}

int reinitCountdown()
{
    return g_countdown.load(std::memory_order_relaxed);
}

void installTrackingServices()
{
    trackingServices().reinitCountdownActive = &reinitCountdownActive;
}
