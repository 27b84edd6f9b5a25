/*
 * Points three entries of the toolkit's hook table at the system library's file checks and a path
 * abbreviation.
 */
#include "toolkit/system_hooks.h"

#include "system/environment.h"
#include "system/file_utils.h"

namespace {

VtStr abbreviateDataPath(const VtStr& path)
{
    // The abbreviation edits its string in place, so it works on a copy.
    VtStr abbreviated(path);
    abbreviated.abbreviateWithSystemVariable(VtDataDirVariableName());
    return abbreviated;
}

} // namespace

void VtInstallSystemHooks()
{
    VtSystemHooks& hooks = VtSystemHooksTable();
    hooks.checkReadable = &VtFileCheckReadable;
    hooks.checkWritable = &VtFileCheckWritable;
    hooks.abbreviateDataPath = &abbreviateDataPath;
}
