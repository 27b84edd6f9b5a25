#include "toolkit/toolkit_services.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The services table: the hooks of the process, filled once by the start-up code; read-only
// while other threads run.
VtToolkitServices g_services;

} // namespace

void VtSetToolkitServices(const VtToolkitServices& services)
{
    g_services = services;
}

bool VtToolkitCheckReadable(const VtStr& path, VtStatus& status)
{
    if (!g_services.checkReadable) VtMissingService("toolkit", "checkReadable");
    return g_services.checkReadable(path, status);
}

bool VtToolkitCheckWritable(const VtStr& path, VtStatus& status)
{
    if (!g_services.checkWritable) VtMissingService("toolkit", "checkWritable");
    return g_services.checkWritable(path, status);
}

VtStr VtToolkitAbbreviateDataPath(const VtStr& path)
{
    if (!g_services.abbreviateDataPath) VtMissingService("toolkit", "abbreviateDataPath");
    return g_services.abbreviateDataPath(path);
}

void VtMissingService(const char* folder, const char* entry)
{
    std::fprintf(stderr, "Missing %s service: %s.\n", folder, entry);
    std::fflush(stderr);
    std::abort();
}
