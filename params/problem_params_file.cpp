/*
 * Turns tag-and-value pairs into problem records, run-wide settings and distance constraints, both
 * from a parameter file and from live changes. A pair is offered first to the run-wide tags, then
 * to the problem its PROBLEM<n>/ prefix names, then to CONSTRAINT and last to problem 1;
 * kParamDeclined is what sends it on. Building from a file empties the problems, applies the pairs
 * in order and only then checks for required tags, since these depend on the types and blocks the
 * pairs have set. The analysis model is read after that, because a pair may name its path, and the
 * problem-type set-up follows with the model in hand.
 */
#include "params/problem_params_file.h"

#include "params/mokar_params.h"
#include "params/params_services.h"
#include "params/problem_type_params.h"
#include "params/problem_types.h"
#include "params/tag_prefix.h"
#include "system/environment.h"
#include "system/system_services.h"
#include "toolkit/status.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

bool is(const VtStr& tag, const char* name) { return std::strcmp(tag.c_str(), name) == 0; }
bool is(const char* tag, const char* name) { return std::strcmp(tag, name) == 0; }

// Being noreturn, it lets callers stop without a return of their own; requireProblemParam relies
// on this to print one message and not run on to its second.
[[noreturn]] void terminateWith(const VtStr& message) { VtTerminate(message.c_str()); }

VtStr numberText(long n) { return VtStr().appendFormat("%ld", n); }

// --- Project file names ---

// The tags of the project file names, in ProblemParamFileIndex order.
constexpr const char* kProjectFileTags[kProblemParamFileCount] = {
    "PROJECT_PROBDEF_FILE",  "PROJECT_LIMITS_FILE",     "PROJECT_BODYDEF_FILE", "PROJECT_SEARCH_PARAMS_FILE",
    "PROJECT_GFXMODEL_FILE", "PROJECT_GFXSCALING_FILE", "PROJECT_PATTERN_FILE",
};

// --- Live refusals ---

// Tags that move a problem's marker or system-variable range, or change the run's totals.
constexpr const char* kRangeTags[] = {
    "MARKER_ID_OFFSET", "SYSVAR_ID_OFFSET", "EXTRA_MARKERS", "MARKER_COUNT", "USE_HANDS", "BACK_LOCALS",
    "VARIABLE_COUNT", "LEFT_HAND_MARKERS", "RIGHT_HAND_MARKERS", "HIP_MARKER_3", "MARKER_IDS", "MARKER_ID",
    "HEAD_MARKER1", "HEAD_MARKER2", "HEAD_MARKER3", "FACE_MARKER1", "FACE_MARKER2", "FACE_MARKER3",
    "FACE_MARKER4", "CHIN_MARKER", "LEFT_HAND_SYSVARS", "RIGHT_HAND_SYSVARS", "TRANSLATION_SYSVARS",
    "ROTATION_SYSVARS", "SYSVARS", "CHIN_XROT_SYSVAR", "CHIN_YROT_SYSVAR", "SYSVAR_VALUE", "SYSVAR_MULTIPLIER",
    "SYSVAR_OFFSET",
};

// Tags whose value names a file.
constexpr const char* kPathTags[] = {
    "ANALYSIS_MODEL", "PATTERN_FILE", "PROJECT_PROBDEF_FILE", "PROJECT_LIMITS_FILE", "PROJECT_BODYDEF_FILE",
    "PROJECT_SEARCH_PARAMS_FILE", "PROJECT_GFXMODEL_FILE", "PROJECT_GFXSCALING_FILE", "PROJECT_PATTERN_FILE",
    "CALIBRATION", "BACKUP_FILE", "PROBDEF_FILE", "MODELS_FILE", "BODYDEF_FILE", "LIMITS_FILE",
    "SEARCH_PARAMS_FILE",
};

// Compares whole tags, so a block prefix must be taken off before the call. N comes from the table
// itself, which can grow without a count to update.
template <std::size_t N>
bool inList(const char* tag, const char* const (&list)[N])
{
    for (const char* name : list) {
        if (is(tag, name)) return true;
    }
    return false;
}

bool isFaceBodySysVars(const char* leaf)
{
    // The prefix has 9 characters and the suffix 8, so more than 17 means at least one character
    // lies between them and the two cannot overlap. FACE_BODY1_SYSVARS has 18 and matches. The
    // length test also runs before leaf + n - 8 is formed, which keeps that pointer inside the
    // string.
    const std::size_t n = std::strlen(leaf);
    return std::strncmp(leaf, "FACE_BODY", 9) == 0 && n > 17 && std::strcmp(leaf + n - 8, "_SYSVARS") == 0;
}

VtStr cannotChange(const VtStr& tag) { return "Parameter '" + tag + "' cannot be changed while tracking"; }

// The number of blocks of the kind the prefix names in the problem, or -1 when the prefix
// names no block; n receives the block number.
int blockCount(const char* prefix, const Problem& problem, long& n)
{
    if ((n = numberedPrefix(prefix, "OBJECT")) > 0) return problem.objects.count();
    if ((n = numberedPrefix(prefix, "FACE")) > 0) return problem.faces.count();
    if ((n = numberedPrefix(prefix, "MARKER")) > 0) return problem.markers.count();
    // The IMU number is not tested here, unlike the other three: IMU0 gives n = 0 together with a
    // real count, and the caller's range test refuses it.
    int imu = 0;
    if (std::strncmp(prefix, "IMU", 3) == 0 && VtStr(prefix + 3).toInt(imu)) {
        n = imu;
        return problem.analysis.imus.count();
    }
    return -1;
}

// --- Required tags ---

constexpr const char* kObjectTags[] = {"BODY_ID", "TRANSLATION_SYSVARS", "ROTATION_SYSVARS", "ROTATION_ORDER",
                                       "MARKER_IDS", "POINT1_LOCALS", "POINT2_LOCALS", "POINT3_LOCALS"};
constexpr const char* kFaceTags[] = {
    "HEAD_MARKER1_LOCALS", "HEAD_MARKER2_LOCALS", "HEAD_MARKER3_LOCALS", "HEAD_MARKER1", "HEAD_MARKER2",
    "HEAD_MARKER3", "FACE_MARKER1", "FACE_MARKER2", "FACE_MARKER3", "FACE_MARKER4", "FACE_BODY1_SYSVARS",
    "FACE_BODY2_SYSVARS", "FACE_BODY3_SYSVARS", "FACE_BODY4_SYSVARS", "CHIN_MARKER", "CHIN_XROT_SYSVAR",
    "CHIN_ID", "HEAD_ID"};
constexpr const char* kMarkerTags[] = {"SYSVARS", "MARKER_ID", "BODY_ID"};
constexpr const char* kFootTags[] = {"LEFT_FOOT_1_LOCALS",  "LEFT_FOOT_2_LOCALS",  "LEFT_FOOT_3_LOCALS",
                                     "RIGHT_FOOT_1_LOCALS", "RIGHT_FOOT_2_LOCALS", "RIGHT_FOOT_3_LOCALS"};

// The lookup uses the full tag with its block prefix, such as OBJECT2/BODY_ID. An empty prefix
// looks for the bare tags, which is how the problem's own object is checked.
template <std::size_t N>
void requirePrefixedParams(const VtDArray<ProblemParamEntry>& params, const VtStr& prefix, const char* const (&tags)[N])
{
    for (const char* tag : tags) requireProblemParam(params, prefix + tag);
}

// "<kind><number>/" for a block number above 0, else no prefix.
VtStr blockPrefix(const char* kind, int blockNumber)
{
    // OBJECT and 2 give "OBJECT2/". numberText returns a VtStr, so + joins text; with a plain int
    // it would move the kind pointer instead.
    return blockNumber > 0 ? kind + numberText(blockNumber) + "/" : VtStr("");
}

void requireHandParams(const VtDArray<ProblemParamEntry>& params, const char* side, int problemNumber)
{
    // For LEFT this asks for LEFT_HAND1_LOCALS, LEFT_HAND2_LOCALS, LEFT_HAND3_LOCALS and
    // LEFT_HAND_SYSVARS, in that order; the first one missing ends the run.
    for (const char* kind : {"1_LOCALS", "2_LOCALS", "3_LOCALS", "_SYSVARS"}) {
        requireProblemParam(params, VtStr(side) + "_HAND" + kind, problemNumber);
    }
}

// --- Tags of the whole run ---

int setAnalysisModelParam(const VtStr& value, ProblemFileSettings& settings, ParamCheck& check)
{
    VtStr path = value;
    // A path starting with '/' is kept as given, and any other non-empty value is placed under
    // GRAPHICMODEL in the data directory. An empty value stays empty, which loadAnalysisModel
    // tells apart from a path never given.
    if (value.length() > 0 && value.c_str()[0] != '/') {
        // Where a failure must not end the run, the variable is tested here first, before
        // VtRequiredEnvVar asks for it.
        if (!check.endsRun() && VtEnvVar("VYR_DATA_DIR").isNull())
            return check.fail("Environment variable 'VYR_DATA_DIR' not defined.") ? kParamTaken : kParamRefused;
        path = VtRequiredEnvVar("VYR_DATA_DIR") + "/GRAPHICMODEL/" + value;
    }
    settings.analysisModelPath = path;
    return kParamTaken;
}

int setMarkerWeightParam(const VtStr& tag, const VtStr& value, VtDArray<Problem>& problems, ParamCheck& check)
{
    // The value is "<marker id> <weight>", with the id counted over the whole run. The loop finds
    // the analyze problem whose id range holds it; an id that fits none changes nothing and still
    // counts as taken.
    int id = 0;
    float weight = 0.0f;
    if (std::sscanf(value.c_str(), "%d%g", &id, &weight) != 2) return check.failInvalid(tag) ? kParamTaken : kParamRefused;
    if (!checkLiveFinite(check, tag, &weight, 1)) return kParamRefused;
    for (Problem& problem : problems) {
        if (problem.type != kProblemAnalyze) continue;
        const int m = problem.markerIdOffset;
        // A problem owns the ids from m + 1 to m + markerCount. With an offset of 40 and 30
        // markers these are 41 to 70, and id 45 lands at position 45 - 40 - 1 = 4.
        if (id <= m || id > m + problem.analysis.markerCount) continue;
        // Tested inside the loop, so the message appears only when the id belongs to an analyze
        // problem. The old weight stays.
        if (weight <= 0.0f) {
            std::cerr << "Ignoring weight of " << weight << '\n';
            continue;
        }
        VtDArray<float>* weights = problem.analysis.markerWeights();
        const int position = id - m - 1;
        // A problem may have no weights, or fewer than its marker count; the id is then passed
        // over without a message.
        if (weights != nullptr && position < weights->count()) (*weights)[position] = weight;
    }
    return kParamTaken;
}

// The tags of the whole run; kParamDeclined for every other tag.
int setRunParam(const VtStr& tag, const VtStr& value, VtDArray<Problem>& problems, ProblemFileSettings& settings,
                float& floorHeight, ParamCheck& check)
{
    if (is(tag, "PROBLEM_TYPE")) {
        // The bare tag needs an empty problem list, so it must come before any PROBLEM<n>/ pair,
        // which would already have created problem 1. The answer of fail decides the result: true
        // lets the pair pass as taken with nothing stored, false refuses it.
        if (problems.count() > 0) return check.fail("PROBLEM_TYPE defined more than once") ? kParamTaken : kParamRefused;
        setProblemArrayCount(problems, 1);
        const int result = setProblemTypeParam(problems[0], tag, value, check.mode(), check.source());
        // Takes the new problem away again, so that a refused type leaves the list as empty as it
        // was.
        if (result == kParamRefused) setProblemArrayCount(problems, 0);
        return result;
    }
    if (is(tag, "FLOOR_Y")) return parseFloatParam(check, tag, value, floorHeight) ? kParamTaken : kParamRefused;
    if (is(tag, "ANALYSIS_MODEL")) return setAnalysisModelParam(value, settings, check);
    // strtolParam is not given the ParamCheck, so this tag and MAX_FRAME_SKIP have no refusal path
    // here, while FRAME_SKIP can be refused.
    if (is(tag, "ADAPTIVE_FRAME_SKIP")) {
        settings.adaptiveFrameSkip = strtolParam(value);
        return kParamTaken;
    }
    if (is(tag, "MAX_FRAME_SKIP")) {
        settings.maxFrameSkip = strtolParam(value);
        return kParamTaken;
    }
    if (is(tag, "FRAME_SKIP")) return parseIntParam(check, tag, value, settings.frameSkip) ? kParamTaken : kParamRefused;
    // Run-wide only while live. In the other modes the tag is declined here and goes on to the
    // problem steps.
    if (is(tag, "MARKER_WEIGHT") && check.live()) return setMarkerWeightParam(tag, value, problems, check);
    // k serves as the index of both the tag and the stored name, so a tag moved in the table
    // without its enumerator would fill another file's slot.
    for (int k = 0; k < kProblemParamFileCount; ++k) {
        if (is(tag, kProjectFileTags[k])) {
            settings.problemParamFileNames[k] = value;
            return kParamTaken;
        }
    }
    return kParamDeclined;
}

}  // namespace

bool appendConstraintParam(const VtStr& value, VtDArray<Constraint_t>& constraints, ParamCheck& check)
{
    int marker1 = 0, marker2 = 0, mode = 0;
    float minimum = 0.0f, maximum = 0.0f, reference = 0.0f;
    const int read =
        std::sscanf(value.c_str(), "%d%d%g%g%g%d", &marker1, &marker2, &minimum, &maximum, &reference, &mode);
    // Markers count from 1 in the text and from 0 in the record, so a 0 would be stored as -1 if
    // it passed.
    if (read != 6 || marker1 < 1 || marker2 < 1) return check.fail("Invalid CONSTRAINT");
    // The cast turns a negative mode into a very large number, so one comparison refuses both -1
    // and 3.
    if (static_cast<unsigned>(mode) > 2u) return check.fail("Invalid scaling mode");
    const float distances[3] = {minimum, maximum, reference};
    if (!checkLiveFinite(check, "CONSTRAINT", distances, 3)) return false;
    // sscanf accepts "inf" and "nan" for %g, so the distances are tested in every mode, not just
    // live. Nothing has been appended yet, and a failure leaves the constraints as they were.
    for (const float v : {minimum, maximum, reference}) {
        if (!std::isfinite(v)) return check.failNotFinite("CONSTRAINT");
    }
    Constraint_t c;
    c.marker1 = marker1 - 1;
    c.marker2 = marker2 - 1;
    c.min = minimum;
    c.max = maximum;
    c.ref = reference;
    // Mode 0 sets only scaled, mode 2 only scaleFromReference, and mode 1 neither. "3 7 10 20 15
    // 2" thus becomes markers 2 and 6, range 10 to 20, reference 15, with scaleFromReference set.
    c.scaled = mode == 0 ? 1 : 0;
    c.scaleFromReference = mode == 2 ? 1 : 0;
    constraints.append(c);
    return true;
}

// Peels the tag from the left and judges what remains. PROBLEM2/OBJECT1/MARKER_IDS selects problem
// 2, then its first object, and the leaf MARKER_IDS is found among the range tags and refused.
VtStr problemParamLiveRefusal(const VtStr& tag, const VtStr& value, const VtDArray<Problem>& problems)
{
    // The prefix goes into a buffer of fixed size, so its length is tested before each split.
    if (!tagPrefixFits(tag.c_str())) return kInvalidTagMessage + tag + ".";
    char prefix[kTagPrefixSize];
    const char* rest = splitTagPrefix(tag.c_str(), prefix);
    // A tag without a problem prefix means problem 1. With no problems the target is null, and no
    // block prefix is taken off.
    const Problem* target = problems.isEmpty() ? nullptr : &problems[0];
    const char* leaf = tag.c_str();
    if (rest != nullptr) {
        const long n = numberedPrefix(prefix, "PROBLEM");
        if (n > 0) {
            // setProblemParamIn would answer such a number by growing the problem list, which must
            // not happen during tracking.
            if (n > problems.count()) return cannotChange(tag);
            target = &problems[static_cast<int>(n - 1)];
            leaf = rest;
        }
    }
    // A block prefix left in front of the leaf must name an existing block.
    if (!tagPrefixFits(leaf)) return kInvalidTagMessage + tag + ".";
    // An unknown prefix gives -1 and stays on the leaf, so a tag such as STEADY1/BODY_NAME is
    // compared whole with the tables below.
    if (const char* sub = splitTagPrefix(leaf, prefix)) {
        long n = 0;
        const int count = target != nullptr ? blockCount(prefix, *target, n) : -1;
        if (count >= 0) {
            if (n < 1 || n > count) return cannotChange(tag);
            leaf = sub;
        }
    }
    // strstr searches the full tag, so PROBLEM_TYPE is caught behind any prefix, including one
    // that was not taken off above.
    if (is(leaf, "PROBLEM_TYPE") || std::strstr(tag.c_str(), "PROBLEM_TYPE") != nullptr) return cannotChange(tag);
    if (inList(leaf, kRangeTags) || isFaceBodySysVars(leaf)) return cannotChange(tag);
    if (inList(leaf, kPathTags) && !isPlainFileName(value))
        return "Parameter '" + tag + "' takes only a plain file name while tracking";
    return VtStr();
}

int setProblemParam(const VtStr& tag, const VtStr& value, VtDArray<Problem>& problems,
                    VtDArray<Constraint_t>& constraints, bool live, ProblemFileSettings& settings,
                    float& floorHeight)
{
    // The gate only reads the problems, and it runs before setProblemParamIn can grow the list or
    // write a value, so a refusal leaves everything unchanged.
    if (live) {
        const VtStr refusal = problemParamLiveRefusal(tag, value, problems);
        if (!refusal.isNull()) {
            VtError(refusal);
            return kParamRefused;
        }
    }
    return setProblemParamIn(settings, floorHeight, tag, value, problems, constraints,
                             live ? ParamMode::Live : ParamMode::StartUp);
}

int setProblemParamIn(ProblemFileSettings& settings, float& floorHeight, const VtStr& tag, const VtStr& value,
                      VtDArray<Problem>& problems, VtDArray<Constraint_t>& constraints, ParamMode mode,
                      const VtFileLine& source)
{
    ParamCheck check(mode, source);
    // Run-wide tags go first. On an empty list the bare PROBLEM_TYPE has to create problem 1 here,
    // since the isEmpty test near the end would decline it.
    const int run = setRunParam(tag, value, problems, settings, floorHeight, check);
    if (run != kParamDeclined) return run;
    if (!tagPrefixFits(tag.c_str())) {
        check.fail(kInvalidTagMessage + tag + ".");
        return kParamRefused;
    }

    char prefix[kTagPrefixSize];
    if (const char* rest = splitTagPrefix(tag.c_str(), prefix)) {
        const long n = numberedPrefix(prefix, "PROBLEM");
        if (n > 0) {
            // The limit is checked before the list grows, as one pair with a large number would
            // otherwise create that many problems.
            if (n > kMaxProblems) {
                check.fail(kInvalidTagMessage + tag + ".");
                return kParamRefused;
            }
            // The problems below n are created too: PROBLEM3/ as the first pair makes three, and
            // the required-tag check later visits each of them.
            if (problems.count() < n) setProblemArrayCount(problems, static_cast<int>(n));
            const int result =
                setProblemTypeParam(problems[static_cast<int>(n - 1)], rest, value, check.mode(), source);
            // A declined tag falls through with its prefix still on, and problem 1 is offered the
            // whole text as the last step. Tags with only a block prefix, such as OBJECT1/BODY_ID,
            // reach problem 1 the same way.
            if (result != kParamDeclined) return result;
        }
    }
    if (is(tag, "CONSTRAINT")) return appendConstraintParam(value, constraints, check) ? kParamTaken : kParamRefused;
    if (problems.isEmpty()) return kParamDeclined;
    return setProblemTypeParam(problems[0], tag, value, check.mode(), source);
}

void applyProblemParams(const VtDArray<ProblemParamEntry>& list, VtDArray<Problem>& problems,
                        VtDArray<Constraint_t>& constraints, ProblemFileSettings& settings)
{
    // As setProblemParam at start-up, with the line of each pair for its refusals.
    for (const ProblemParamEntry& entry : list) {
        // Only a declined tag is handled here, because a failed check at start-up has already
        // ended the run. The floor height goes straight to the tracker settings.
        if (setProblemParamIn(settings, trackerSettings.floorY, entry.tag, entry.value, problems,
                              constraints, ParamMode::StartUp, entry.source) == kParamDeclined)
            terminateWith("Unknown tag '" + entry.tag + "' in problem params file");
    }
}

void requireProblemParam(const VtDArray<ProblemParamEntry>& params, const VtStr& tag, int problemNumber)
{
    if (hasParam(params, tag)) return;
    if (problemNumber > 0) {
        terminateWith("Parameter '" + tag + "' in problem " + numberText(problemNumber) +
                      " not specified in parameters file");
    }
    terminateWith("Parameter '" + tag + "' not specified in parameters file");
}

void requireLimbParams(const Problem& problem)
{
    // The foot locals are needed as a set: with the flag on all six must be present, with it off
    // none is asked for.
    if (problem.feetLocalsGiven) requireProblemParams(problem.params, kFootTags);
    requireProblemParam(problem.params, "ELBOW_X_OFFSET");
    requireProblemParam(problem.params, "KNEE_X_OFFSET");
}

void requireObjectParams(const VtDArray<ProblemParamEntry>& params, const ObjectParams_t& object, int objectNumber)
{
    requirePrefixedParams(params, blockPrefix("OBJECT", objectNumber), kObjectTags);
    // Runs after the tag check, so a missing tag is reported by name first. Four marker ids with
    // only POINT1 to POINT3 given would stop here with 4 against 3.
    if (object.markerIds.count() != object.pointLocals.count()) {
        terminateWith(numberText(object.markerIds.count()) + " marker ids specified, but " +
                      numberText(object.pointLocals.count()) + " locals were specified.");
    }
}

void requireFaceParams(const VtDArray<ProblemParamEntry>& params, int faceNumber)
{
    requirePrefixedParams(params, blockPrefix("FACE", faceNumber), kFaceTags);
}

void requireMarkerParams(const VtDArray<ProblemParamEntry>& params, int markerNumber)
{
    requirePrefixedParams(params, blockPrefix("MARKER", markerNumber), kMarkerTags);
}

void checkRequiredProblemParams(const Problem& problem, int problemNumber)
{
    const VtDArray<ProblemParamEntry>& params = problem.params;
    switch (problem.type) {
    case kProblemAnalyze:
        for (const char* tag : {"PROBDEF_FILE", "LIMITS_FILE", "SEARCH_PARAMS_FILE"}) requireProblemParam(params, tag);
        // MODELS_FILE can stand in for BODYDEF_FILE, so one of the two is enough.
        if (!hasParam(params, "MODELS_FILE")) requireProblemParam(params, "BODYDEF_FILE");
        // BODY_NAME shows that the first steady block is in use; only then are its filter levels
        // needed. The IMU check below works the same way with HOSTNAME.
        if (hasParam(params, "STEADY1/BODY_NAME")) {
            requireProblemParam(params, "STEADY1/ROT_FILTER_LEVEL");
            requireProblemParam(params, "STEADY1/TRANS_FILTER_LEVEL");
        }
        if (hasParam(params, "IMU1/BODY_NAME")) requireProblemParam(params, "IMU1/HOSTNAME");
        break;
    case kProblemRemote:
        for (const char* tag : {"HOSTNAME", "PORT", "VARIABLE_COUNT"}) requireProblemParam(params, tag);
        break;
    case kProblemClosedloop:
        for (const char* tag : {"POINT11_LOCALS", "POINT12_LOCALS", "POINT17_LOCALS"}) requireProblemParam(params, tag);
        requireLimbParams(problem);
        break;
    case kProblemOpenloop:
        // A first hand marker other than 0 means the hand is in use. Only the hand checks pass the
        // problem number on, so only their messages name the problem.
        if (problem.leftHandMarkers[0] != 0) requireHandParams(params, "LEFT", problemNumber);
        if (problem.rightHandMarkers[0] != 0) requireHandParams(params, "RIGHT", problemNumber);
        requireLimbParams(problem);
        break;
    default:
        break;
    }
    // Blocks are checked for every problem type, including those the switch passes over. The index
    // starts at 0 and the tag numbers at 1, hence k + 1.
    for (int k = 0; k < problem.objects.count(); ++k) requireObjectParams(params, problem.objects[k], k + 1);
    if (problem.type == kProblemObject) requireObjectParams(params, problem.object);
    for (int k = 0; k < problem.faces.count(); ++k) requireFaceParams(params, k + 1);
    for (int k = 0; k < problem.markers.count(); ++k) requireMarkerParams(params, k + 1);
}

void buildProblemsFromParams(const VtDArray<ProblemParamEntry>& list, VtDArray<Problem>& problems,
                             VtDArray<Constraint_t>& constraints, ProblemFileSettings& settings)
{
    // Emptying comes first because the bare PROBLEM_TYPE is accepted only on an empty list. The
    // constraints and settings are not cleared, so constraints already held stay in front of the
    // new ones.
    setProblemArrayCount(problems, 0);
    applyProblemParams(list, problems, constraints, settings);
    // Waits until the whole list is applied, so a required tag may stand anywhere in the file.
    for (int i = 0; i < problems.count(); ++i) checkRequiredProblemParams(problems[i], i + 1);
}

void loadAnalysisModel(AnalysisModel& model, const VtStr& fallbackModelPath,
                       const ProblemFileSettings& settings)
{
    const VtStr& path = settings.analysisModelPath;
    if (path.isNull()) {
        // The service is looked up only when there is a path to read, so a run without a model
        // does not need it.
        if (!fallbackModelPath.isNull()) requireParamsService(paramsServices().readAnalysisModel, "readAnalysisModel")(model, fallbackModelPath);
        return;
    }
    if (path.length() > 0) requireParamsService(paramsServices().readAnalysisModel, "readAnalysisModel")(model, path);
}

void readProblemParamsFile(const VtStr& path, AnalysisModel& model, const VtStr& fallbackModelPath,
                           VtDArray<Problem>& problems, int& sysVarTotal, int& markerTotal,
                           ProblemFileSettings& settings, VtDArray<Constraint_t>& constraintParams)
{
    {
        // The inner scope releases the list before the model is read; the settings carry the model
        // path out of it.
        VtDArray<ProblemParamEntry> list;
        readParamFile(list, path);
        buildProblemsFromParams(list, problems, constraintParams, settings);
    }
    loadAnalysisModel(model, fallbackModelPath, settings);
    setupProblemTypes(&model, problems, sysVarTotal, markerTotal);
}

bool routeProblemParams(const VtDArray<ProblemParamEntry>& list, VtDArray<VtDArray<ProblemParamEntry>>& perProblem,
                        VtDArray<ProblemParamEntry>& remaining, ParamMode mode)
{
    ParamCheck check(mode);
    // Checked first, so that a refused list changes nothing.
    for (const ProblemParamEntry& entry : list) {
        if (!tagPrefixFits(entry.tag.c_str())) return check.fail(kInvalidTagMessage + entry.tag + ".");
        char prefix[kTagPrefixSize];
        if (splitTagPrefix(entry.tag.c_str(), prefix) && numberedPrefix(prefix, "PROBLEM") > kMaxProblems)
            return check.fail(kInvalidTagMessage + entry.tag + ".");
    }
    for (const ProblemParamEntry& entry : list) {
        char prefix[kTagPrefixSize];
        const char* rest = splitTagPrefix(entry.tag.c_str(), prefix);
        const long n = rest != nullptr ? numberedPrefix(prefix, "PROBLEM") : 0;
        // Tags with no prefix, or only a block prefix, keep their full text and go to the
        // remaining list.
        if (n == 0) {
            remaining.append(entry);
            continue;
        }
        // The first pass has limited n to kMaxProblems, so the cast cannot overflow.
        // PROBLEM2/OBJECT1/BODY_ID is stored as OBJECT1/BODY_ID in perProblem[1].
        routeProblemParam(perProblem, static_cast<int>(n), VtStr(rest), entry.value, entry.source);
    }
    return true;
}

void routeProblemParam(VtDArray<VtDArray<ProblemParamEntry>>& perProblem, int problemNumber, const VtStr& tag,
                       const VtStr& value, const VtFileLine& source)
{
    // Only grows, so lists already filled are kept; number 3 on an empty array leaves lists 1 and
    // 2 empty. The number must be at least 1, as it is used less one as the index.
    if (perProblem.count() < problemNumber) perProblem.resize(problemNumber);
    perProblem[problemNumber - 1].append(ProblemParamEntry{tag, value, source});
}

bool sameProblemParams(const VtDArray<ProblemParamEntry>& a, const VtDArray<ProblemParamEntry>& b)
{
    // Matches the whole tag, so an entry still carrying a PROBLEM<n>/ prefix is compared like any
    // other.
    auto skipped = [](const ProblemParamEntry& e) {
        return is(e.tag, "MARKER_ID_OFFSET") || is(e.tag, "SYSVAR_ID_OFFSET") || is(e.tag, "PATTERN_FILE");
    };
    int i = 0, j = 0;
    // Both positions move past skipped entries before each comparison, so A, PATTERN_FILE, B
    // equals A, B. The same pairs in another order count as different.
    for (;;) {
        while (i < a.count() && skipped(a[i])) ++i;
        while (j < b.count() && skipped(b[j])) ++j;
        // Skipped entries at the tail have been passed by now, so the lists are equal only if both
        // have ended together.
        if (i == a.count() || j == b.count()) return i == a.count() && j == b.count();
        if (a[i].tag != b[j].tag || a[i].value != b[j].value) return false;
        ++i;
        ++j;
    }
}
