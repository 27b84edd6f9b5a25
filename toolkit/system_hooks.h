#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

// Services of the system library that toolkit code needs, reached through a
// table of callbacks so that the toolkit stays below the system library. The
// system library fills the table (VtInstallSystemHooks); programs call that
// once at start-up. Until then the toolkit uses the plain fallbacks below.
struct VtSystemHooks
{
    // File checks with their explanatory messages (VtFileCheckReadable and
    // VtFileCheckWritable of the system library): true when the file may be
    // read / written, else messages on the status.
    bool (*checkReadable)(const VtStr& path, VtStatus& status) = nullptr;
    bool (*checkWritable)(const VtStr& path, VtStatus& status) = nullptr;
    // The path with a leading data directory written as "$" and the name of
    // the data-directory variable (for file names written into data files).
    VtStr (*abbreviateDataPath)(const VtStr& path) = nullptr;
};

// The process-wide table; main thread only.
inline VtSystemHooks& VtSystemHooksTable()
{
    static VtSystemHooks table;
    return table;
}

// Fills the table with the system library's services. Defined in
// system/system_hooks.cpp, so only programs linking the system library call it.
void VtInstallSystemHooks();

// Readability check through the table. Fallback: access() for reading, with
// the system's error text and the path on the status when it fails.
inline bool VtHookCheckReadable(const VtStr& path, VtStatus& status)
{
    if (VtSystemHooksTable().checkReadable)
        return VtSystemHooksTable().checkReadable(path, status);
    if (::access(path.c_str(), R_OK) == 0)
        return true;
    status.errorf("%s: \"%s\".", std::strerror(errno), path.c_str());
    return false;
}

// Writability check through the table. Fallback: an existing file must be
// writable; a new one is left to the open that follows.
inline bool VtHookCheckWritable(const VtStr& path, VtStatus& status)
{
    if (VtSystemHooksTable().checkWritable)
        return VtSystemHooksTable().checkWritable(path, status);
    if (::access(path.c_str(), F_OK) != 0 || ::access(path.c_str(), W_OK) == 0)
        return true;
    status.errorf("%s: \"%s\".", std::strerror(errno), path.c_str());
    return false;
}

// Data-path abbreviation through the table. Fallback: the path unchanged.
inline VtStr VtHookAbbreviateDataPath(const VtStr& path)
{
    if (VtSystemHooksTable().abbreviateDataPath)
        return VtSystemHooksTable().abbreviateDataPath(path);
    return path;
}
