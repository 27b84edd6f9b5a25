#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

// The services toolkit code needs from the libraries above it, in one table.
//
// The program's start-up code fills the table once, before other threads run
// (VtSetToolkitServices; the system library's implementations come from
// VtSystemToolkitServices in system/system_services.h), and so does a test
// fixture, with the real services or stubs. Calling a service whose entry is
// empty stops the program with "Missing toolkit service: <entry>." on the
// standard error stream (abort): nothing falls back silently.
struct VtToolkitServices
{
    // File checks with their explanatory messages: true when the file may be
    // read / written, else false with messages on the status.
    bool (*checkReadable)(const VtStr& path, VtStatus& status) = nullptr;
    bool (*checkWritable)(const VtStr& path, VtStatus& status) = nullptr;
    // The path with a leading data directory written as "$" and the name of
    // the data-directory variable (for file names written into data files).
    VtStr (*abbreviateDataPath)(const VtStr& path) = nullptr;
};

// Replaces the whole table.
void VtSetToolkitServices(const VtToolkitServices& services);

// --- Calls through the table (each stops when its entry is empty) ---

bool VtToolkitCheckReadable(const VtStr& path, VtStatus& status);
bool VtToolkitCheckWritable(const VtStr& path, VtStatus& status);
VtStr VtToolkitAbbreviateDataPath(const VtStr& path);

// Prints "Missing <folder> service: <entry>." on the standard error stream and
// aborts. Shared by every folder's services table.
[[noreturn]] void VtMissingService(const char* folder, const char* entry);
