#pragma once

// The run loop's re-initialisation countdown: set at the re-initialisation frame, lowered
// once per frame by the run loop. Identification, the CreateMotion stage and the run loop
// ask it before the steps that need settled identities. Written on the main thread between
// stages; may be read from worker jobs.

// True while the countdown is not 0; stepName (the asking step) is not used.
bool reinitCountdownActive(const char* stepName);

// Sets the countdown to n frames.
void setReinitCountdown(int n);

// The countdown's current value.
int reinitCountdown();

// Fills the driver's entries of the tracking services table (reinitCountdownActive).
// Called once by the program at start-up; calling it again does no harm.
void installTrackingServices();
