/*
 * Holds three frame countdowns and hands them, with the frame counter and cost values, to tracking
 * code through a table of function pointers. advanceReinitCountdowns either loads all three start
 * values or lowers each by one, and the query functions read what is left. Reads and writes go
 * through load and store.
 */
#include "driver/reinit_countdown.h"

#include "driver/reasonable_cost.h"
#include "driver/run_state.h"
#include "tracking/tracking_services.h"

#include <atomic>

namespace {

// Atomic because worker jobs may read them; they only change between stages.
std::atomic<int> g_countdown{0};
std::atomic<int> g_predictionReseed{0};
std::atomic<int> g_solveHold{0};

int load(const std::atomic<int>& value)
{
    // Relaxed order is enough because each counter is read for its own value only.
    return value.load(std::memory_order_relaxed);
}

void store(std::atomic<int>& value, int n)
{
    value.store(n, std::memory_order_relaxed);
}

void lower(std::atomic<int>& value)
{
    const int n = load(value);
    // The test keeps a countdown from being lowered below 0.
    if (n > 0) store(value, n - 1);
}

int frameCounter()
{
    return runState().frameCounter;
}

}  // namespace

ReinitCountdowns reinitCountdownsAtStart(bool referenceRead)
{
    // With references, frame 0 of the restart holds 20, 15 and 10; they reach 0 after 20, 15 and
    // 10 later frames.
    if (referenceRead) return {20, 15, 10};
    return {0, 1, 0};
}

void advanceReinitCountdowns(int frameCounter, int reinitFrame, bool referenceRead)
{
    if (frameCounter == reinitFrame) {
        const ReinitCountdowns start = reinitCountdownsAtStart(referenceRead);
        store(g_countdown, start.reinit);
        store(g_predictionReseed, start.predictionReseed);
        store(g_solveHold, start.solveHold);
        // Returning here keeps the start frame from lowering the values just set.
        return;
    }
    lower(g_countdown);
    lower(g_predictionReseed);
    lower(g_solveHold);
}

bool reinitCountdownActive(const char*)
{
    return load(g_countdown) != 0;
}

int predictionReseedFrames()
{
    return load(g_predictionReseed);
}

int solveHoldFrames()
{
    return load(g_solveHold);
}

void setReinitCountdown(int n)
{
    store(g_countdown, n);
}

void clearReinitCountdowns()
{
    store(g_countdown, 0);
    store(g_predictionReseed, 0);
    store(g_solveHold, 0);
}

int reinitCountdown()
{
    return load(g_countdown);
}

void installTrackingServices()
{
    TrackingServices& services = trackingServices();
    services.reinitCountdownActive = &reinitCountdownActive;
    services.predictionReseedFrames = &predictionReseedFrames;
    services.solveHoldFrames = &solveHoldFrames;
    services.frameCount = &frameCounter;
    services.reasonableCost = &reasonableCost;
    services.searchMargin = &searchMargin;
}
