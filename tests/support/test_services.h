#pragma once

// Fills the services tables as a program's start-up would, for tests that reach them.

#include "system/system_services.h"
#include "toolkit/toolkit_services.h"

#include <cstdio>
#include <cstdlib>

namespace test_support {

// The system's terminate: prints "Terminate: message=<message>" (when given) and exits
// with 1, or 0 without a message, as the driver's Terminate does without shutdown steps.
inline void fillTestSystemServices()
{
    VtSystemServices services;
    services.terminate = [](const char* message) {
        if (message) std::fprintf(stderr, "Terminate: message=%s\n", message);
        std::exit(message ? 1 : 0);
    };
    VtSetSystemServices(services);
}

// The toolkit's file checks and data paths from the system library.
inline void fillTestToolkitServices()
{
    VtSetToolkitServices(VtSystemToolkitServices());
}

} // namespace test_support
