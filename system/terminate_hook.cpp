/*
 * Keeps one process-wide termination handler in an atomic slot and ends the program through it, or
 * by exit.
 */
#include "system/terminate_hook.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<VtTerminateHandler> g_handler{nullptr};

}  // namespace

void VtSetTerminateHandler(VtTerminateHandler handler)
{
    g_handler.store(handler);
}

VtTerminateHandler VtInstalledTerminateHandler()
{
    return g_handler.load();
}

void VtTerminate(const char* message)
{
    // Loaded once, so the pointer tested is the pointer called.
    if (VtTerminateHandler handler = g_handler.load()) handler(message);
    if (message) std::fprintf(stderr, "Terminate: message=%s\n", message);
    std::exit(message ? 1 : 0);
}
