#pragma once

#include "params/problem.h"
#include "toolkit/array.h"
#include "toolkit/status.h"

#include <optional>

// Problem types and the set-up that runs after the problem parameters are applied: model
// checks, the closedloop arm chain, the per-problem system-variable and marker counts with
// the run's totals, the IMU name check and the point patterns; and the small queries on the
// problems array. Main thread only.

struct AnalysisModel;  // the analysis library's model; reached through the parameter services

// Problem-type codes.
enum ProblemTypeCode
{
    kProblemUndefined = 0,
    kProblemOpenloop = 1,
    kProblemClosedloop = 2,
    kProblemObject = 3,
    kProblemMarker = 4,
    kProblemAnalyze = 5,
    kProblemRemote = 6
};

// Run limits of system variables: ids 1..1999, a run's total below 2000.
constexpr int kSysVarLimit = 2000;

// The code of the type named name ("undefined" gives 0); empty for a name of no type.
std::optional<int> getProblemType(const char* name);
// The name of the type with that code, "" for a code of no type.
const char* getProblemTypeName(int code);

// The whole set-up: checkProblemModels for every problem and checkImuNames; then, unless the
// process-wide status starts with an error, setupArmBodies, setupProblemSysVars and
// setupProblemMarkers; finally resetGlobalError. model may be null (no analysis model).
void setupProblemTypes(const AnalysisModel* model, VtDArray<Problem>& problems,
                       int& sysVarTotal, int& markerTotal);

// Reads every problem's pattern file (an empty pattern without one). Reader failures and
// "Pattern file <file> has <n> points, but the problem definition only has <m> real
// markers." go into status; the problems after the first failing one are skipped.
void loadProblemPatterns(VtDArray<Problem>& problems, VtStatus& status);

// Queries.
// The run marker indices of problem problemIndex: first (inclusive) to end (exclusive).
void problemMarkerRange(int& first, int& end, int problemIndex, const VtDArray<Problem>& problems);
// Calls function(context, analysis parameters, j) for every IMU entry j of every analysis
// problem, problems in order.
using AnalysisImuFunction = void (*)(void* context, const AnalyzeParams& analysis, int imuIndex);
void forEachAnalysisImu(const VtDArray<Problem>& problems, void* context,
                        AnalysisImuFunction function);
// True when some analysis problem has an IMU entry (a yes/no answer, not a count).
bool countProblemImus(const VtDArray<Problem>& problems);
// The same answer under its earlier name, kept for the start-up sequence.
inline bool problemsHaveImus(const VtDArray<Problem>& problems) { return countProblemImus(problems); }

// --- Steps ---

// Per type: human problems check their bodies (and closedloop prepares its arm chain's base
// rotation and reference); analysis problems build their analysis data.
void checkProblemModels(const AnalysisModel* model, Problem& problem);
// One error on status for the first two IMUs of analysis problems with equal names:
// "More than one IMU has no name." or "More than one IMU has name '<name>'.".
void checkImuNames(const VtDArray<Problem>& problems, VtStatus& status);
// The arm chain of every closedloop problem from the model's body transforms; failures end
// the run through Terminate. A closedloop problem without a model ends the run too.
void setupArmBodies(const AnalysisModel* model, VtDArray<Problem>& problems);
// Every problem's sysVarCount, and the total: the largest offset + count, at least 1; a
// total of kSysVarLimit or more ends the run.
void setupProblemSysVars(VtDArray<Problem>& problems, int& total);
// Every problem's markerCount, and the total: the largest offset + count (0 with none).
void setupProblemMarkers(VtDArray<Problem>& problems, int& total);
// The run's marker total: the largest markerIdOffset + markerCount over the problems; 0 with
// no problems.
int totalMarkerCount(const VtDArray<Problem>& problems);
int computeProblemSysVarCount(const Problem& problem);
int computeProblemMarkerCount(const Problem& problem);
// Reads the problem's pattern file and checks its highest point id against markerCount.
void checkPatternFile(Problem& problem, VtStatus& status);
// When the process-wide status starts with an error, ends the run through Terminate with its
// text; otherwise prints its warnings on the standard error stream and clears it.
void resetGlobalError();
