#pragma once

#include "params/param_file.h"
#include "params/param_values.h"
#include "params/problem.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

// The tags a problem takes, by its type: human skeletons (openloop, closedloop) their body
// ids, offsets and local marker positions, object problems their object block, analysis
// problems their definition files, solver settings and IMU entries, remote problems their
// server; every type the id offsets, extra markers, pattern file, system-variable operations
// and the numbered OBJECT<n>/, FACE<n>/ and MARKER<n>/ blocks (n from 1, at most 1700).

// Applies one pair to the problem: appends it to problem.params, then interprets it.
// kParamTaken when taken, kParamDeclined when the problem does not know the tag. A bad
// value at start-up ends the run; otherwise (live, reload) it changes nothing, the pair
// leaves params again, the reason goes on the default status and kParamRefused comes back.
// After every taken tag the body id defaults of the type are applied.
// source, where the pair was read, goes before the failure messages and stays with the pair.
int setProblemTypeParam(Problem& problem, const VtStr& tag, const VtStr& value,
                        ParamMode mode = ParamMode::StartUp, const VtFileLine& source = VtFileLine());

// Sets the type by name; false for a name that is no type. closedloop sets feetLocalsGiven;
// openloop and closedloop apply the body id defaults; remote gets a new remote part.
bool setProblemType(Problem& problem, const char* typeName);

// A name starting with '.' or '/' unchanged; any other name joined to the data directory.
VtStr resolveDataFileName(const VtStr& name);

// setProblemTypeParam for every entry in order (start-up); the last result.
int applyProblemTypeParams(Problem& problem, const VtDArray<ProblemParamEntry>& params);

// Sets markerIdOffset and sysVarIdOffset to 0, then applies only the MARKER_ID_OFFSET,
// SYSVAR_ID_OFFSET and BODY_NAME_SUFFIX entries (start-up checks); params is not changed.
void applyIdOffsetParams(Problem& problem, const VtDArray<ProblemParamEntry>& params);
// One entry of applyIdOffsetParams: MARKER_ID_OFFSET, SYSVAR_ID_OFFSET or BODY_NAME_SUFFIX
// with the start-up checks (a bad value ends the run); kParamTaken for those, kParamDeclined
// for any other tag. params is not changed.
int applyIdOffsetParam(Problem& problem, const VtStr& tag, const VtStr& value);

// The first PATTERN_FILE value, resolved with resolveDataFileName; null when there is none.
VtStr problemPatternFile(const VtDArray<ProblemParamEntry>& params);

// --- Steps ---

// Body ids still 0 take the type's default; leftMidArmId and rightMidArmId are always set
// from the type (75 and 76 for closedloop, else 0).
void applyBodyIdDefaults(Problem& problem);

// An object block's tags (BODY_ID, TRANSLATION_SYSVARS, ROTATION_SYSVARS, ROTATION_ORDER,
// MARKER_IDS, POINT<n>_LOCALS); tag is the tag without its block prefix.
int setObjectParam(ObjectParams_t& object, const VtStr& tag, const VtStr& value, ParamCheck& check);

// Replaces ids by the blank-separated decimal ids of value: any other character gives
// "Invalid value specified for <tag>.", fewer than three ids "There must be at least three
// markers for an object.".
bool parseMarkerIdList(ParamCheck& check, const VtStr& tag, const VtStr& value, VtDArray<int>& ids);

// POINT<n>_LOCALS (n > 0): n up to the count overwrites local n, count + 1 appends it, a
// larger n gives "Locals were specified for point <n>, but not for point <n-1>.".
// Any other tag is declined.
int setPointLocalsParam(VtDArray<Point>& locals, const VtStr& tag, const VtStr& value, ParamCheck& check);
