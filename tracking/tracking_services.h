#pragma once

// The services of the run loop that identification asks for, filled once by the driver at
// start-up (installTrackingServices there). An entry left null gives the default stated
// beside it.
struct TrackingServices
{
    // True while the run's re-initialisation countdown runs, so that the steps that need
    // settled identities are skipped; stepName names the asking step and is not used for the
    // answer. Null: never active.
    bool (*reinitCountdownActive)(const char* stepName) = nullptr;
};

// The process-wide table. Written at start-up only; read from any thread afterwards.
TrackingServices& trackingServices();

// --- Steps ---

// The table's answer, false when the entry is not filled.
bool trackingReinitCountdownActive(const char* stepName);
