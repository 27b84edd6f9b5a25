#include "system/system_services.h"

#include "system/environment.h"
#include "system/file_utils.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The services table: the hooks of the process, filled once by the start-up code; read-only
// while other threads run.
VtSystemServices g_services;

VtStr abbreviateDataPath(const VtStr& path)
{
    VtStr abbreviated(path);
    abbreviated.abbreviateWithSystemVariable(VtDataDirVariableName());
    return abbreviated;
}

} // namespace

void VtSetSystemServices(const VtSystemServices& services)
{
    g_services = services;
}

void VtTerminate(const char* message)
{
    if (g_services.terminate) g_services.terminate(message);
    // Not to lose the reason for the end when the entry is missing (or returned).
    if (message) std::fprintf(stderr, "Terminate: message=%s\n", message);
    VtMissingService("system", "terminate");
}

VtToolkitServices VtSystemToolkitServices()
{
    VtToolkitServices services;
    services.checkReadable = &VtFileCheckReadable;
    services.checkWritable = &VtFileCheckWritable;
    services.abbreviateDataPath = &abbreviateDataPath;
    return services;
}
