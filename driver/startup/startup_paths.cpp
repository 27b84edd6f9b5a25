/*
 * Chooses the problem parameter path and looks up project values, with a null string standing for
 * none.
 */
#include "driver/startup/startup_paths.h"

#include "driver/run/run_state.h"
#include "params/mokar_params.h"
#include "system/tracker_dir.h"

VtStr problemParamsFilePath(const char* paramsOption, const VtStr& problemName)
{
    // Even an empty option string wins; only a null pointer falls through to the problem name.
    if (paramsOption) return VtStr(paramsOption);
    if (!problemName.isNull() && problemName.length() > 0) return mokarParamsPath(problemName.c_str());
    return VtStr();
}

VtStr problemParamsFilePath()
{
    return problemParamsFilePath(runState().settings.problemParamFile, trackerSettings.problemName);
}

VtStr projectUserValue(const VhProject& project, const VtStr& key)
{
    const VtStr value = project.userValue(key);
    return value.length() == 0 ? VtStr() : value;
}

VtStr defaultProjectFilePath(const VhProject& project, const VtStr& suffix)
{
    // The suffix brings its own dot: /a, b and .vmo give /a/b.vmo.
    return project.rootDirectory() + "/" + project.baseName() + suffix;
}
