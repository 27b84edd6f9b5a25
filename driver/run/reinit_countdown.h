#pragma once

#include "tracking/frame_context.h"

// The run loop's re-initialisation countdowns (ReinitCountdowns, owned by the run): the
// countdown that identification, the CreateMotion stage and the run loop ask before the steps
// that need settled identities, the reference-seeding countdown (predictions rebuilt from the
// reference positions every frame) and the pipeline-skip countdown (no per-camera assignment
// pipeline, no solve above 1). Set together at a re-initialisation frame and lowered once per
// later frame by the run loop, on the main thread between stages.

// Once per frame, before identification: at the re-initialisation frame (frameCounter equals
// reinitFrame) the countdowns become 20, 15 and 10 when reference positions were read, else
// 0, 1 and 0; on every other frame each that is above 0 is lowered by one.
void advanceReinitCountdowns(ReinitCountdowns& countdowns, int frameCounter, int reinitFrame,
                             bool referenceRead);

// --- Steps ---

// The countdown values of a re-initialisation frame.
ReinitCountdowns reinitCountdownsAtStart(bool referenceRead);
