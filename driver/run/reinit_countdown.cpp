/*
 * Restarts the three countdowns at the re-initialisation frame and otherwise steps them towards
 * zero.
 */
#include "driver/run/reinit_countdown.h"

namespace {

void lower(int& value)
{
    if (value > 0) --value;
}

}  // namespace

ReinitCountdowns reinitCountdownsAtStart(bool referenceRead)
{
    if (referenceRead) return {20, 15, 10};
    return {0, 1, 0};
}

void advanceReinitCountdowns(ReinitCountdowns& countdowns, int frameCounter, int reinitFrame,
                             bool referenceRead)
{
    if (frameCounter == reinitFrame) {
        countdowns = reinitCountdownsAtStart(referenceRead);
        // Returning here leaves the fresh values whole for this frame; lowering starts with the
        // next one.
        return;
    }
    lower(countdowns.reinit);
    lower(countdowns.predictionReseed);
    lower(countdowns.solveHold);
}
