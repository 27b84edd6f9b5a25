#pragma once

#include "params/analyze_params.h"
#include "params/problem.h"
#include "project/project.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

// Building the run's problems from a project (-p): the project's subject is loaded from the
// definition files it names, split into independent analysis problems, and each problem gets
// its slices of the run's markers and system variables, its keyed curves, its part of the
// point pattern and its analysis data. Every failure ends the run through VtTerminate; there
// is no partial set-up. Main thread only, at start-up.

// Builds the problems of the project projectName names (null: does nothing at all, every
// argument untouched). problems is resized to the problems built, in split order; markers
// and system variables are numbered problem by problem from 0. occlusionMapFile and
// calibrationFile receive the project's entries; rawDataFile and globIdFile receive them only
// when null on entry (so the command line wins). The motion estimate file (null: none) is
// read at estimateFrames; the project's pattern file is read only with readPatternFile.
// sysVarCount and markerCount are the run's totals; markerIdMap and sysVarIdMap give, per
// run index (from 0), the id in the project's problem definition (0 where unmapped);
// highestSysVarId and realMarkerCount describe the project's whole problem definition
// before the split. A project that cannot be read ends the run with the status text.
void setupProblemsFromProject(VtDArray<Problem>& problems, const char* projectName, VtStr& occlusionMapFile,
                              VtStr& calibrationFile, VtStr& rawDataFile, VtStr& globIdFile,
                              const VtStr& motionEstimateFile, const VtDArray<int>& estimateFrames,
                              bool readPatternFile, int& sysVarCount, int& markerCount, VtArray<int>& markerIdMap,
                              VtArray<int>& sysVarIdMap, int& highestSysVarId, int& realMarkerCount);

// Receives a message (ending with a newline) and does not return.
using ProjectErrorFunction = void (*)(const char* message);

// Fills files with the project's definition file names (the default problem definition, the
// body definition, limits and search parameters entries, the body search entries) and
// keying with its keyed curves. A missing body definition, limits or search parameters
// entry, checked in that order, goes to error: "No body definition specified in the
// project.", "No limits file specified in the project.", "No search parameters file
// specified in the project.".
void checkProjectAnalysisFiles(AnalyzeParamsBase& files, AnalyzeParamsBase::KeyingData& keying,
                               const VhProject& project, ProjectErrorFunction error);

// --- Steps ---

// Copies the first n elements of values to ids[offset] .. ids[offset + n - 1]. When that
// would pass the end of ids, copies nothing and writes the lines "setSlice:", "  ids.size():
// <count>", "  offset: <offset>" and "  values.size(): <count>" to the error stream.
void setSlice(VtArray<int>& ids, int offset, const VtArray<int>& values, int n);
