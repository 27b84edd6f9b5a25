#pragma once

// The run loop's re-initialisation countdowns: the countdown that identification, the
// CreateMotion stage and the run loop ask before the steps that need settled identities,
// the reference-seeding countdown (predictions rebuilt from the reference positions every
// frame) and the pipeline-skip countdown (no per-camera assignment pipeline, no solve above
// 1). Set together at a re-initialisation frame and lowered once per later frame by the run
// loop. Written on the main thread between stages; may be read from worker jobs.

// Once per frame, before identification: at the re-initialisation frame (frameCounter equals
// reinitFrame) the countdowns become 20, 15 and 10 when reference positions were read, else
// 0, 1 and 0; on every other frame each that is above 0 is lowered by one.
void advanceReinitCountdowns(int frameCounter, int reinitFrame, bool referenceRead);

// True while the re-initialisation countdown is not 0; stepName (the asking step) is not
// used.
bool reinitCountdownActive(const char* stepName);
// Frames left of the reference-seeding countdown.
int predictionReseedFrames();
// Frames left of the pipeline-skip countdown.
int solveHoldFrames();

// Sets the re-initialisation countdown to n frames.
void setReinitCountdown(int n);
// Sets all three countdowns to 0 (tracking off, a glob id mapping in use, a pattern reset).
void clearReinitCountdowns();

// The re-initialisation countdown's current value.
int reinitCountdown();

// Fills the driver's entries of the tracking services table (the countdowns, the frame
// counter, the reasonable cost and the search margin). Called once by the program at
// start-up; calling it again does no harm.
void installTrackingServices();

// --- Steps ---

// The countdown values of a re-initialisation frame.
struct ReinitCountdowns
{
    int reinit = 0;
    int predictionReseed = 0;
    int solveHold = 0;
};
ReinitCountdowns reinitCountdownsAtStart(bool referenceRead);
