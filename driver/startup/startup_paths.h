#pragma once

#include "project/project.h"
#include "toolkit/str.h"

// Paths and values the start-up takes from the options, the tracker parameters and a
// project.

// The -params path when given; else, with a PROBLEM_NAME tracker parameter, its file in the
// tracker directory's params folder; else null.
VtStr problemParamsFilePath(const char* paramsOption, const VtStr& problemName);
// problemParamsFilePath of the run's -params option and PROBLEM_NAME.
VtStr problemParamsFilePath();

// The project's user value for the key; null when it is missing or empty.
VtStr projectUserValue(const VhProject& project, const VtStr& key);

// <root directory>/<base name><suffix> of the project.
VtStr defaultProjectFilePath(const VhProject& project, const VtStr& suffix);
