#pragma once

// The services of the run loop that identification asks for, filled once at start-up by
// the driver (fillServiceTables, or installTrackingServices for this table alone) or by a
// test fixture. Calling a service whose entry is empty stops the program with "Missing
// tracking service: <entry>." (abort): nothing falls back silently.
struct TrackingServices
{
    // True while the run's re-initialisation countdown runs, so that the steps that need
    // settled identities are skipped; stepName names the asking step and is not used for the
    // answer.
    bool (*reinitCountdownActive)(const char* stepName) = nullptr;
};

// The process-wide table. Written at start-up only; read from any thread afterwards.
TrackingServices& trackingServices();

// --- Steps ---

// The table's answer; stops when the entry is empty.
bool trackingReinitCountdownActive(const char* stepName);
