#pragma once

#include "toolkit/toolkit_services.h"

// The services system code needs from the program above it, in one table, and the
// system library's own services for the toolkit's table.
//
// Ending the run with a message, from any folder at or above system/:
//     VtTerminate("what went wrong");
// It hands the message to the table's terminate entry (the driver's Terminate in a run).
//
// The program's start-up code fills the table once, before other threads run
// (VtSetSystemServices; a run uses the driver's fillServiceTables), and so does a test
// fixture, with the real services or stubs. Calling a service whose entry is empty stops
// the program with "Missing system service: <entry>." (abort): nothing falls back silently.
struct VtSystemServices
{
    // Ends the program: receives the message (null for a normal end); must not return.
    // Called from signal handlers too.
    void (*terminate)(const char* message) = nullptr;
};

// Replaces the whole table.
void VtSetSystemServices(const VtSystemServices& services);

// Ends the program through the terminate entry. Without one, prints "Terminate: message="
// and the message (when given) and stops as for any missing entry. Never returns.
[[noreturn]] void VtTerminate(const char* message);

// The system library's implementations of the toolkit's services: VtFileCheckReadable,
// VtFileCheckWritable and the data-path abbreviation by VtDataDirVariableName.
VtToolkitServices VtSystemToolkitServices();
