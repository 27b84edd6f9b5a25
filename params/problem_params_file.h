#pragma once

#include "params/distance_constraint.h"
#include "params/param_file.h"
#include "params/param_values.h"
#include "params/problem.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <cstddef>

// The problem parameters file: a tag-and-value file that builds the run's problems (each
// from PROBLEM_TYPE and its per-type tags; tags without a PROBLEM<n>/ prefix belong to
// problem 1), sets a few run-wide settings and appends distance constraints. The same
// dispatcher applies the controller's live adjustments, which never end the run.

struct AnalysisModel;
struct ProblemFileSettings;

// Reads the file at path: the parameter list, buildProblemsFromParams with the run's
// settings and constraint parameters, loadAnalysisModel, then the problem-type set-up
// (setupProblemTypes), which fills the run's system-variable and marker totals. The problems
// held before are replaced. Every failure ends the run.
void readProblemParamsFile(const VtStr& path, AnalysisModel& model, const VtStr& fallbackModelPath,
                           VtDArray<Problem>& problems, int& sysVarTotal, int& markerTotal,
                           ProblemFileSettings& settings, VtDArray<Constraint_t>& constraintParams);

// Applies one pair. Returns kParamTaken when the tag was taken, kParamDeclined when nobody
// knows it, and - live only - kParamRefused when it was refused: nothing changed, the reason
// is on the default status. At start-up (live false) failures end the run. Live, the tags
// that would restructure the run are refused (problemParamLiveRefusal). The run-wide values
// go to settings (the run's), FLOOR_Y to floorHeight (the run's floor height, which the
// tracker parameters share).
int setProblemParam(const VtStr& tag, const VtStr& value, VtDArray<Problem>& problems,
                    VtDArray<Constraint_t>& constraints, bool live, ProblemFileSettings& settings,
                    float& floorHeight);

// Reads the analysis model: the ANALYSIS_MODEL path when one was given and is not empty, the
// fallback path (GRAPHICMODEL) when ANALYSIS_MODEL was never given; an empty ANALYSIS_MODEL
// reads nothing. settings are the run's.
void loadAnalysisModel(AnalysisModel& model, const VtStr& fallbackModelPath,
                       const ProblemFileSettings& settings);

// Splits a list: the entries whose tag carries a PROBLEM<n>/ prefix (n > 0) go, without it,
// to perProblem[n - 1] (grown to n lists); all others to remaining, in order. n above
// kMaxProblems (or a prefix too long) fails with "Invalid tag specified: <tag>.": at
// start-up the run ends, otherwise false comes back with the message on the default status
// and the lists are left unchanged.
bool routeProblemParams(const VtDArray<ProblemParamEntry>& list, VtDArray<VtDArray<ProblemParamEntry>>& perProblem,
                        VtDArray<ProblemParamEntry>& remaining, ParamMode mode = ParamMode::StartUp);

// Appends (tag, value) read at source to perProblem[problemNumber - 1] (problemNumber from
// 1), growing the lists to problemNumber first.
void routeProblemParam(VtDArray<VtDArray<ProblemParamEntry>>& perProblem, int problemNumber, const VtStr& tag,
                       const VtStr& value, const VtFileLine& source = VtFileLine());

// True when the lists are equal once every MARKER_ID_OFFSET, SYSVAR_ID_OFFSET and
// PATTERN_FILE entry is skipped: same tags and values, in order, of the same length.
bool sameProblemParams(const VtDArray<ProblemParamEntry>& a, const VtDArray<ProblemParamEntry>& b);

// The seven project files of the problem parameters, in this order.
enum ProblemParamFileIndex {
    kProbDefFile,       // PROJECT_PROBDEF_FILE
    kLimitsFile,        // PROJECT_LIMITS_FILE
    kBodyDefFile,       // PROJECT_BODYDEF_FILE
    kSearchParamsFile,  // PROJECT_SEARCH_PARAMS_FILE
    kGfxModelFile,      // PROJECT_GFXMODEL_FILE
    kGfxScalingFile,    // PROJECT_GFXSCALING_FILE
    kPatternFile,       // PROJECT_PATTERN_FILE
    kProblemParamFileCount
};
using ProblemParamFileNames = VtStr[kProblemParamFileCount];

// The run-wide settings the file writes, owned by the run. FLOOR_Y
// sets the run's floor height, trackerSettings.floorY, which the tracker parameters share.
struct ProblemFileSettings
{
    VtStr analysisModelPath;  // ANALYSIS_MODEL; null until given
    int frameSkip = 0;
    int adaptiveFrameSkip = 0;  // used as a flag
    int maxFrameSkip = -1;
    // Project file names (PROJECT_<kind>_FILE), null until given; copied into a project
    // when one is created, updated or saved as a snapshot.
    ProblemParamFileNames problemParamFileNames;
};

// --- Steps ---

// setProblemParam without the live gate, writing the run-wide settings into settings and
// FLOOR_Y into floorHeight; only at start-up does a failure end the run (the reload checks
// re-read lists with ParamMode::Reload on scratch records). source, where the pair was read,
// goes before the failure messages.
int setProblemParamIn(ProblemFileSettings& settings, float& floorHeight, const VtStr& tag, const VtStr& value,
                      VtDArray<Problem>& problems, VtDArray<Constraint_t>& constraints, ParamMode mode,
                      const VtFileLine& source = VtFileLine());

// Empties problems, applies the list (applyProblemParams), then checks every problem's
// required tags; a missing one ends the run.
void buildProblemsFromParams(const VtDArray<ProblemParamEntry>& list, VtDArray<Problem>& problems,
                             VtDArray<Constraint_t>& constraints, ProblemFileSettings& settings);

// setProblemParam (start-up) for every entry, its refusals naming the entry's file and line;
// a declined one ends the run with "Unknown tag '<tag>' in problem params file".
void applyProblemParams(const VtDArray<ProblemParamEntry>& list, VtDArray<Problem>& problems,
                        VtDArray<Constraint_t>& constraints, ProblemFileSettings& settings);

// The required-tag checks of one problem (problemNumber 1-based), by type and block.
void checkRequiredProblemParams(const Problem& problem, int problemNumber);

// A missing tag ends the run with "Parameter '<tag>' not specified in parameters file", or
// with "Parameter '<tag>' in problem <n> not specified in parameters file" when
// problemNumber is above 0.
void requireProblemParam(const VtDArray<ProblemParamEntry>& params, const VtStr& tag, int problemNumber = 0);

// requireProblemParam for each tag of the table, in order.
template <std::size_t N>
void requireProblemParams(const VtDArray<ProblemParamEntry>& params, const char* const (&tags)[N],
                          int problemNumber = 0)
{
    for (const char* tag : tags) requireProblemParam(params, tag, problemNumber);
}

// The limb check of openloop and closedloop problems: the six foot locals when
// feetLocalsGiven is set, then ELBOW_X_OFFSET and KNEE_X_OFFSET.
void requireLimbParams(const Problem& problem);

// The eight object tags, with the prefix OBJECT<objectNumber>/ (objectNumber from 1; 0 for
// the problem's own object, without prefix), then the count check: a block whose marker
// ids and point locals differ in number ends the run with "<m> marker ids specified, but
// <l> locals were specified.".
void requireObjectParams(const VtDArray<ProblemParamEntry>& params, const ObjectParams_t& object,
                         int objectNumber = 0);
// The face block tags with the prefix FACE<faceNumber>/ (faceNumber from 1; CHIN_YROT_SYSVAR
// is optional).
void requireFaceParams(const VtDArray<ProblemParamEntry>& params, int faceNumber);
// SYSVARS, MARKER_ID and BODY_ID with the prefix MARKER<markerNumber>/ (markerNumber from 1).
void requireMarkerParams(const VtDArray<ProblemParamEntry>& params, int markerNumber);

// Appends one CONSTRAINT value "marker1 marker2 min max ref mode" (markers from 1): fewer
// than six numbers or a marker below 1 gives "Invalid CONSTRAINT", a mode outside 0..2
// "Invalid scaling mode".
bool appendConstraintParam(const VtStr& value, VtDArray<Constraint_t>& constraints, ParamCheck& check);

// Null when a live adjustment may apply the tag; otherwise the reason it is refused. Refused:
// PROBLEM_TYPE in any form, problems and blocks (OBJECT, FACE, MARKER, IMU) that do not exist
// yet, tags that move a marker or system-variable range (offsets, counts, marker and
// system-variable ids), and path-valued tags whose value is not a plain file name.
VtStr problemParamLiveRefusal(const VtStr& tag, const VtStr& value, const VtDArray<Problem>& problems);
