/*
 * Applies tag and value pairs to a problem record and tells for each whether it was taken, refused
 * or declined. setProblemTypeParam records the pair, then tries the tags of the problem's type,
 * those common to all types and the numbered blocks, moving on only while the tag is declined. The
 * type set so far picks the table, so PROBLEM_TYPE has to come before the tags that depend on it.
 * A refused pair is taken off the record's list again, and a taken one is followed by a refill of
 * the body id defaults. The id offset functions apply just the offsets and name suffix to a record
 * and leave its list alone.
 */
#include "params/problem_type_params.h"

#include "params/problem_types.h"
#include "params/tag_prefix.h"
#include "system/environment.h"
#include "system/file_utils.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using P = ProblemTypeParams;

// A failed parse means the tag was recognised but its value was not accepted, so it becomes a
// refusal and no later table is tried. It also lets a failing check report its message and return
// in one expression.
int taken(bool ok) { return ok ? kParamTaken : kParamRefused; }

// Compares the whole tag, case included, so WEIGHT does not match POS_WEIGHT and the order of such
// tests does not matter.
bool is(const VtStr& tag, const char* name) { return std::strcmp(tag.c_str(), name) == 0; }

constexpr int kOpenloop = kProblemOpenloop;
constexpr int kClosedloop = kProblemClosedloop;
constexpr int kObject = kProblemObject;
constexpr int kAnalyze = kProblemAnalyze;
constexpr int kRemote = kProblemRemote;

// --- Human skeleton tags ---

struct FloatTag
{
    const char* tag;
    // A pointer to member, so that one constant table serves every problem record; it is applied
    // as p.*(t->field).
    float P::*field;
};

struct PointTag
{
    const char* tag;
    VtPoint P::*field;
};

// One element of an array of three points.
struct PointArrayTag
{
    const char* tag;
    // Points to the whole array of three; the row's index then picks the element.
    VtPoint (P::*field)[3];
    // Counts from 0 while the tags count from 1: LEFT_HAND3_LOCALS has index 2.
    int index;
};

struct IntTag
{
    const char* tag;
    int P::*field;
};

// Shared by openloop and closedloop problems, since both go through setHumanParam.
const FloatTag kHumanFloats[] = {
    {"KNEE_X_OFFSET", &P::kneeXOffset},
    {"KNEE_Y_OFFSET", &P::kneeYOffset},
    {"ELBOW_X_OFFSET", &P::elbowXOffset},
    {"ELBOW_Y_OFFSET", &P::elbowYOffset},
    {"ANKLE_X_OFFSET", &P::ankleXOffset},
    {"HIP_MARKER_Z_OFFSET", &P::hipMarkerZOffset},
    {"HIP_MARKER_Y_OFFSET", &P::hipMarkerYOffset},
    {"TORSO_REFERENCE_LENGTH", &P::torsoReferenceLength},
    {"HIP_X_ROTATION_SCALE", &P::hipXRotationScale},
};

// The wrist and shoulder points can also be set one coordinate at a time by the mirrored offset
// tags in setHumanParam. Both write the same fields, so the later entry in the file wins.
const PointTag kHumanPoints[] = {
    {"LEFT_WRIST_LOCALS", &P::leftWristLocals},
    {"RIGHT_WRIST_LOCALS", &P::rightWristLocals},
    {"LEFT_SHOULDER_LOCALS", &P::leftShoulderLocals},
    {"RIGHT_SHOULDER_LOCALS", &P::rightShoulderLocals},
    {"TOE_OFFSETS", &P::toeOffsets},
    {"MID_BACK_LOCALS", &P::midBackLocals},
};

// An id of 0 counts as not set: HEAD_ID 0 in an openloop problem is turned into 12 by
// applyBodyIdDefaults as soon as the entry has been taken.
const IntTag kBodyIdTags[] = {
    {"HIPS_ID", &P::hipsId},
    {"BACK_ID", &P::backId},
    {"MID_TORSO_ID", &P::midTorsoId},
    {"HEAD_ID", &P::headId},
    {"LEFT_UPPER_LEG_ID", &P::leftUpperLegId},
    {"RIGHT_UPPER_LEG_ID", &P::rightUpperLegId},
    {"LEFT_LOWER_LEG_ID", &P::leftLowerLegId},
    {"RIGHT_LOWER_LEG_ID", &P::rightLowerLegId},
    {"LEFT_FOOT_ID", &P::leftFootId},
    {"RIGHT_FOOT_ID", &P::rightFootId},
    {"LEFT_HAND_ID", &P::leftHandId},
    {"RIGHT_HAND_ID", &P::rightHandId},
    {"LEFT_LOWER_ARM_ID", &P::leftLowerArmId},
    {"RIGHT_LOWER_ARM_ID", &P::rightLowerArmId},
    {"LEFT_UPPER_ARM_ID", &P::leftUpperArmId},
    {"RIGHT_UPPER_ARM_ID", &P::rightUpperArmId},
    {"LEFT_SHOULDER_ID", &P::leftShoulderId},
    {"RIGHT_SHOULDER_ID", &P::rightShoulderId},
    {"LEFT_CLUB_ID", &P::leftClubId},
    {"RIGHT_CLUB_ID", &P::rightClubId},
};

// Defaults of the body ids: openloop, then closedloop; other types 0.
struct BodyIdDefault
{
    int P::*field;
    int openloop;
    int closedloop;
};

// A 0 in a column means that the type has no default for that id: midTorsoId stays 0 in an
// openloop problem and becomes 5 in a closedloop one.
const BodyIdDefault kBodyIdDefaults[] = {
    {&P::hipsId, 1, 1},           {&P::backId, 2, 2},           {&P::midTorsoId, 0, 5},
    {&P::headId, 12, 9},          {&P::leftUpperLegId, 20, 13}, {&P::leftLowerLegId, 21, 14},
    {&P::leftFootId, 22, 15},     {&P::rightUpperLegId, 30, 36}, {&P::rightLowerLegId, 31, 37},
    {&P::rightFootId, 32, 38},    {&P::leftShoulderId, 8, 310}, {&P::leftUpperArmId, 40, 10},
    {&P::leftLowerArmId, 41, 11}, {&P::leftHandId, 42, 17},     {&P::rightShoulderId, 9, 333},
    {&P::rightUpperArmId, 60, 33}, {&P::rightLowerArmId, 61, 34}, {&P::rightHandId, 62, 40},
    {&P::leftClubId, 0, 58},      {&P::rightClubId, 0, 60},
};

// Looked up by setOpenloopParam only, so the closedloop table does not know these tags.
const PointArrayTag kOpenloopHandLocals[] = {
    {"LEFT_HAND1_LOCALS", &P::leftHandLocals, 0},   {"LEFT_HAND2_LOCALS", &P::leftHandLocals, 1},
    {"LEFT_HAND3_LOCALS", &P::leftHandLocals, 2},   {"RIGHT_HAND1_LOCALS", &P::rightHandLocals, 0},
    {"RIGHT_HAND2_LOCALS", &P::rightHandLocals, 1}, {"RIGHT_HAND3_LOCALS", &P::rightHandLocals, 2},
};

// Used for both skeleton types; a point taken through this table also sets feetLocalsGiven.
const PointArrayTag kFootLocals[] = {
    {"LEFT_FOOT_1_LOCALS", &P::leftFootLocals, 0},   {"LEFT_FOOT_2_LOCALS", &P::leftFootLocals, 1},
    {"LEFT_FOOT_3_LOCALS", &P::leftFootLocals, 2},   {"RIGHT_FOOT_1_LOCALS", &P::rightFootLocals, 0},
    {"RIGHT_FOOT_2_LOCALS", &P::rightFootLocals, 1}, {"RIGHT_FOOT_3_LOCALS", &P::rightFootLocals, 2},
};

// Degrees to radians as the club angles are kept: the product in double, saved as float.
constexpr double kRadiansPerDegree = 0.01745329252;

const FloatTag kClosedloopFloats[] = {
    {"LEFT_CLUB_Y_TRANSLATION", &P::leftClubYTranslation},
    {"RIGHT_CLUB_Y_TRANSLATION", &P::rightClubYTranslation},
    {"LEFT_HAND_MAX_TRANSLATION", &P::leftHandMaxTranslation},
    {"RIGHT_HAND_MAX_TRANSLATION", &P::rightHandMaxTranslation},
};

// Given in degrees and kept in radians, so these need a table apart from the plain floats: 90 is
// stored as about 1.5708.
const FloatTag kClosedloopAngles[] = {
    {"LEFT_CLUB_Y_ROTATION", &P::leftClubYRotation},
    {"LEFT_CLUB_X_ROTATION", &P::leftClubXRotation},
    {"RIGHT_CLUB_Y_ROTATION", &P::rightClubYRotation},
    {"RIGHT_CLUB_X_ROTATION", &P::rightClubXRotation},
};

// The closedloop object's locals, in the order of its three points.
constexpr const char* kClosedloopPointTags[] = {"POINT12_LOCALS", "POINT11_LOCALS", "POINT17_LOCALS"};

// Linear search that returns the matching row, or null when the table does not have the tag, so
// that callers can test and use the row in one if.
template <typename Table>
const Table* findTag(const Table* begin, const Table* end, const VtStr& tag)
{
    for (const Table* t = begin; t != end; ++t) {
        if (is(tag, t->tag)) return t;
    }
    return nullptr;
}

// Takes the length from the array itself, so a table can grow without a count to keep up; it works
// on real arrays, not on pointers.
#define FIND_TAG(table, tag) findTag(std::begin(table), std::end(table), tag)

// X of the left and right points = v and -v; Y or Z of both = v.
int setMirroredOffset(P& p, VtPoint P::*left, VtPoint P::*right, int axis, const VtStr& tag, const VtStr& value,
                      ParamCheck& check)
{
    float v = 0.0f;
    // Parsed into a local first, so a refused value leaves both points as they were.
    if (!parseFloatParam(check, tag, value, v)) return kParamRefused;
    // Treats the point as three floats in a row starting at x, so this relies on x, y and z being
    // adjacent in VtPoint; axis 0, 1, 2 then picks x, y, z.
    float* l = &(p.*left).x;
    float* r = &(p.*right).x;
    l[axis] = v;
    // WRIST_X_OFFSET 3 gives a left x of 3 and a right x of -3, while WRIST_Y_OFFSET 3 gives both
    // sides a y of 3.
    r[axis] = axis == 0 ? -v : v;
    return kParamTaken;
}

int setPointArrayTag(P& p, const PointArrayTag* t, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    return taken(parsePointParam(check, tag, value, (p.*(t->field))[t->index]));
}

// Tries the plain tables first and then the tags that need more than one store or a check of their
// own. A tag found nowhere is declined, which lets the caller go on to the next table.
int setHumanParam(P& p, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    if (const FloatTag* t = FIND_TAG(kHumanFloats, tag)) return taken(parseFloatParam(check, tag, value, p.*(t->field)));
    if (const PointTag* t = FIND_TAG(kHumanPoints, tag)) return taken(parsePointParam(check, tag, value, p.*(t->field)));
    if (const IntTag* t = FIND_TAG(kBodyIdTags, tag)) {
        // There is no failure to test for here, so a body id entry is taken whatever its text.
        p.*(t->field) = strtolParam(value);
        return kParamTaken;
    }
    const struct
    {
        const char* tag;
        VtPoint P::*left;
        VtPoint P::*right;
        int axis;
    } mirrored[] = {
        {"WRIST_X_OFFSET", &P::leftWristLocals, &P::rightWristLocals, 0},
        {"WRIST_Y_OFFSET", &P::leftWristLocals, &P::rightWristLocals, 1},
        {"WRIST_Z_OFFSET", &P::leftWristLocals, &P::rightWristLocals, 2},
        {"SHOULDER_X_OFFSET", &P::leftShoulderLocals, &P::rightShoulderLocals, 0},
        {"SHOULDER_Y_OFFSET", &P::leftShoulderLocals, &P::rightShoulderLocals, 1},
        {"SHOULDER_Z_OFFSET", &P::leftShoulderLocals, &P::rightShoulderLocals, 2},
    };
    for (const auto& m : mirrored) {
        if (is(tag, m.tag)) return setMirroredOffset(p, m.left, m.right, m.axis, tag, value, check);
    }
    if (is(tag, "HIP_MARKER_3")) {
        int v = 0;
        if (!parseIntParam(check, tag, value, v)) return kParamRefused;
        // Marker numbers for this tag start at 1; 0 and below are refused, and hipMarker3 keeps
        // its value.
        if (v < 1) return taken(check.fail("Invalid marker ID for HIP_MARKER_3\n"));
        p.hipMarker3 = v;
        return kParamTaken;
    }
    if (is(tag, "HIP_TRANSLATION_SCALE")) {
        float v = 0.0f;
        if (!parseFloatParam(check, tag, value, v)) return kParamRefused;
        // One number in the file fills every element of the scale.
        for (float& s : p.hipTranslationScale) s = v;
        return kParamTaken;
    }
    if (is(tag, "BACK_LOCALS")) {
        if (!parsePointParam(check, tag, value, p.backLocals)) return kParamRefused;
        // Set only once the point has been parsed. The flag tells a point given in the file from
        // one that merely holds its initial value.
        p.backLocalsGiven = 1;
        return kParamTaken;
    }
    return kParamDeclined;
}

int setOpenloopParam(P& p, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    if (is(tag, "USE_HANDS")) return taken(parseIntParam(check, tag, value, p.useHands));
    if (is(tag, "LEFT_HAND_MARKERS")) return taken(parseIdTripleParam(check, tag, value, p.leftHandMarkers));
    if (is(tag, "RIGHT_HAND_MARKERS")) return taken(parseIdTripleParam(check, tag, value, p.rightHandMarkers));
    if (is(tag, "LEFT_HAND_SYSVARS")) return taken(parseSysVarIdTriple(check, tag, value, p.leftHandSysVars));
    if (is(tag, "RIGHT_HAND_SYSVARS")) return taken(parseSysVarIdTriple(check, tag, value, p.rightHandSysVars));
    if (const PointArrayTag* t = FIND_TAG(kOpenloopHandLocals, tag)) return setPointArrayTag(p, t, tag, value, check);
    return kParamDeclined;
}

int setClosedloopParam(P& p, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    // The loop below writes to slots 0 to 2, so the array must have three elements first. This
    // happens for any tag that gets here, even one that is declined further down.
    if (p.object.pointLocals.count() != 3) p.object.pointLocals.resize(3, Point{});
    // The numbers in these tags are not indices: POINT12_LOCALS goes to slot 0, POINT11_LOCALS to
    // slot 1 and POINT17_LOCALS to slot 2.
    for (int k = 0; k < 3; ++k) {
        if (is(tag, kClosedloopPointTags[k]))
            return taken(parsePointParam(check, tag, value, p.object.pointLocals[k]));
    }
    if (const FloatTag* t = FIND_TAG(kClosedloopFloats, tag)) return taken(parseFloatParam(check, tag, value, p.*(t->field)));
    if (const FloatTag* t = FIND_TAG(kClosedloopAngles, tag)) {
        float degrees = 0.0f;
        // The degrees stay in a local until the parse has passed, so the field never holds an
        // unconverted angle.
        if (!parseFloatParam(check, tag, value, degrees)) return kParamRefused;
        p.*(t->field) = static_cast<float>(static_cast<double>(degrees) * kRadiansPerDegree);
        return kParamTaken;
    }
    return kParamDeclined;
}

int setFootParam(P& p, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    const PointArrayTag* t = FIND_TAG(kFootLocals, tag);
    if (t == nullptr) return kParamDeclined;
    if (setPointArrayTag(p, t, tag, value, check) != kParamTaken) return kParamRefused;
    // One foot point is enough to raise the flag. Closedloop problems already have it from
    // setProblemType.
    p.feetLocalsGiven = 1;
    return kParamTaken;
}

// --- Analysis problems ---

int setFileName(VtStr& field, const VtStr& value)
{
    // The name is stored without a look at the disk, so a missing file does not show here.
    field = resolveDataFileName(value);
    return kParamTaken;
}

// WORLD_POS / WORLD_ORIENT: "recalculate", empty (unset) or three floats.
int setWorldValue(float out[3], bool& unset, bool& recalculate, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    if (value == "recalculate") {
        recalculate = true;
        // Raised together with recalculate because the file gave no numbers: out is left untouched
        // in this case.
        unset = true;
        return kParamTaken;
    }
    if (value.length() == 0) {
        unset = true;
        return kParamTaken;
    }
    if (!parseFloat3Param(check, tag, value, out)) return kParamRefused;
    // Cleared only after all three numbers were read, so a refused value does not make a
    // half-given position count as set.
    unset = false;
    return kParamTaken;
}

// sub picks the field, while the full tag, such as IMU2/WEIGHT, is what the parsers are given to
// work with.
int setImuSubParam(IMUParams& imu, const char* sub, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    const VtStr s(sub);
    if (is(s, "BODY_NAME")) {
        imu.bodyName = value;
        return kParamTaken;
    }
    if (is(s, "POS_WEIGHT")) return taken(parseFloatParam(check, tag, value, imu.posWeight));
    if (is(s, "WEIGHT")) return taken(parseFloatParam(check, tag, value, imu.weight));
    // The two flags share one parse. Any integer other than 0 switches the flag on, so 1 and -1
    // mean the same.
    if (is(s, "FIXED_WORLD_POS") || is(s, "FIXED_WORLD_ORIENT")) {
        int v = 0;
        if (!parseIntParam(check, tag, value, v)) return kParamRefused;
        (is(s, "FIXED_WORLD_POS") ? imu.fixedWorldPos : imu.fixedWorldOrient) = v != 0;
        return kParamTaken;
    }
    if (is(s, "CALIBRATION")) return setFileName(imu.calibrationFile, value);
    if (is(s, "HOSTNAME")) {
        imu.hostname = value;
        return kParamTaken;
    }
    if (is(s, "NAME")) {
        imu.name = value;
        return kParamTaken;
    }
    if (is(s, "WORLD_POS"))
        return setWorldValue(imu.worldPos, imu.worldPosUnset, imu.recalculateWorldPos, tag, value, check);
    if (is(s, "WORLD_ORIENT"))
        return setWorldValue(imu.worldOrient, imu.worldOrientUnset, imu.recalculateWorldOrient, tag, value, check);
    return kParamDeclined;
}

// IMU<n>/<sub>: n a whole integer from 1 to the block limit.
int setImuParam(AnalyzeParams& analysis, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    int slash = 0;
    if (tag.startsWith("IMU") != 0 || !tag.find('/', &slash)) return kParamDeclined;
    int n = 0;
    // For IMU12/WEIGHT the slash is at 5, so the two characters from position 3 give n = 12 and
    // the rest after the slash is WEIGHT. Text that is not a number makes the tag unknown, not
    // invalid.
    if (!VtStrMid(tag, 3, slash - 3).toInt(n)) return kParamDeclined;
    if (n < 1 || n > kMaxBlocksPerKind) return taken(check.fail(kInvalidTagMessage + tag + "."));
    const char* sub = tag.c_str() + slash + 1;
    // Makes room up to block n; the blocks it skips stay at their defaults. A first IMU3 entry
    // thus creates three blocks and fills the one at index 2.
    if (analysis.imus.count() < n) analysis.imus.resize(n);
    return setImuSubParam(analysis.imus[n - 1], sub, tag, value, check);
}

int setAnalyzeParam(AnalyzeParams& a, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    if (is(tag, "PROBDEF_FILE")) return setFileName(a.problemDefinitionFile, value);
    // Two tags for one field: if a file has both, the later entry wins.
    if (is(tag, "MODELS_FILE") || is(tag, "BODYDEF_FILE")) return setFileName(a.bodyDefinitionFile, value);
    if (is(tag, "LIMITS_FILE")) return setFileName(a.limitsFile, value);
    if (is(tag, "SEARCH_PARAMS_FILE")) return setFileName(a.searchParametersFile, value);
    if (is(tag, "ITER_LIMIT")) return taken(parseIntParam(check, tag, value, a.iterLimit));
    if (is(tag, "MARKER_COUNT")) return taken(parseIntParam(check, tag, value, a.markerCount));
    if (is(tag, "FAST_ANALYSIS")) return taken(parseIntParam(check, tag, value, a.fastAnalysis));
    if (is(tag, "AUTO_CONSTRAINTS")) return taken(parseIntParam(check, tag, value, a.autoConstraints));
    if (is(tag, "VAR_UNITS_SCALE")) {
        AnalyzeParamsBase::VarUnitsScale_t scale;
        // Both parts have to convert: "12 0.5" gives variable 12 and scale 0.5, and "12" alone is
        // refused.
        if (std::sscanf(value.c_str(), "%d%g", &scale.sysVarId, &scale.scale) != 2) return taken(check.failInvalid(tag));
        if (scale.sysVarId < 0) return taken(check.failInvalid(tag));
        if (!checkLiveFinite(check, tag, &scale.scale, 1)) return kParamRefused;
        if (!std::isfinite(scale.scale)) return taken(check.failNotFinite(tag));
        // Appended without a search for the same variable, unlike setSysVarOp, so repeated entries
        // all stay in the list in file order.
        a.varUnitsScales.append(scale);
        return kParamTaken;
    }
    if (is(tag, "STEADY1/BODY_NAME")) {
        a.steadyBodyName = value;
        return kParamTaken;
    }
    if (is(tag, "STEADY1/ROT_FILTER_LEVEL")) return taken(parseFloatParam(check, tag, value, a.steadyRotFilterLevel));
    if (is(tag, "STEADY1/TRANS_FILTER_LEVEL"))
        return taken(parseFloatParam(check, tag, value, a.steadyTransFilterLevel));
    // Tried last, since the IMU tags carry a number and cannot be matched by a plain comparison.
    return setImuParam(a, tag, value, check);
}

int setRemoteParam(Problem& problem, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    // Made on first use, so that the reference below is valid even if the record was given its
    // type without going through setProblemType.
    if (!problem.remote) problem.remote = std::make_unique<RemoteProblemParams>();
    RemoteProblemParams& r = *problem.remote;
    if (is(tag, "HOSTNAME")) {
        r.hostname = value;
        return kParamTaken;
    }
    if (is(tag, "PORT")) return taken(parseIntParam(check, tag, value, r.port));
    if (is(tag, "VARIABLE_COUNT")) return taken(parseNonNegativeIntParam(check, tag, value, r.variableCount));
    if (is(tag, "BACKUP_FILE")) {
        // Kept as written, without the data directory that setFileName may put in front.
        r.backupFile = value;
        return kParamTaken;
    }
    return kParamDeclined;
}

// --- Every type ---

int setSysVarOp(VtDArray<SysVarOp_t>& ops, int kind, const char* name, const VtStr& value, ParamCheck& check)
{
    SysVarOp_t op;
    op.kind = kind;
    // The value is an index and a number, as in "7 1.5"; both must be there.
    if (std::sscanf(value.c_str(), "%d%g", &op.index, &op.value) != 2)
        return taken(check.fail(VtStr("Invalid values given for ") + name));
    if (op.index < 0) return taken(check.failInvalid(name));
    if (!checkLiveFinite(check, name, &op.value, 1)) return kParamRefused;
    if (!std::isfinite(op.value)) return taken(check.failNotFinite(name));
    for (SysVarOp_t& existing : ops) {
        // The list holds one entry for each pair of kind and index. A second SYSVAR_OFFSET for
        // variable 7 replaces the value where it stands, while a SYSVAR_MULTIPLIER for 7 becomes
        // an entry of its own.
        if (existing.kind == kind && existing.index == op.index) {
            existing.value = op.value;
            return kParamTaken;
        }
    }
    ops.append(op);
    return kParamTaken;
}

// These tags work for every problem type. applyIdOffsetParam also calls this directly, for the
// offsets and the name suffix of an existing record.
int setCommonParam(Problem& problem, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    if (is(tag, "EXTRA_MARKERS")) {
        const int v = strtolParam(value);
        if (v < 0) return taken(check.failInvalidValue(tag));
        problem.extraMarkers = v;
        return kParamTaken;
    }
    if (is(tag, "PATTERN_FILE")) return setFileName(problem.patternFile, value);
    if (is(tag, "AUTO_PATTERN")) return taken(parseNonNegativeIntParam(check, tag, value, problem.autoPattern));
    if (is(tag, "MARKER_ID_OFFSET")) return taken(parseNonNegativeIntParam(check, tag, value, problem.markerIdOffset));
    if (is(tag, "SYSVAR_ID_OFFSET")) return taken(parseNonNegativeIntParam(check, tag, value, problem.sysVarIdOffset));
    if (is(tag, "BODY_NAME_SUFFIX")) {
        problem.bodyNameSuffix = value;
        return kParamTaken;
    }
    if (is(tag, "BODY_ID_OFFSET")) {
        int v = 0;
        if (!parseNonNegativeIntParam(check, tag, value, v)) return kParamRefused;
        // Stored only after the parse has passed, so a refused value leaves the offset unchanged.
        problem.bodyIdOffset = v;
        return kParamTaken;
    }
    if (is(tag, "SYSVAR_VALUE")) return setSysVarOp(problem.sysVarOps, SysVarOp_t::Set, "SYSVAR_VALUE", value, check);
    if (is(tag, "SYSVAR_MULTIPLIER"))
        return setSysVarOp(problem.sysVarOps, SysVarOp_t::Multiply, "SYSVAR_MULTIPLIER", value, check);
    if (is(tag, "SYSVAR_OFFSET")) return setSysVarOp(problem.sysVarOps, SysVarOp_t::Add, "SYSVAR_OFFSET", value, check);
    return kParamDeclined;
}

// --- Numbered blocks ---

int setFaceParam(FaceParams_t& face, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    static constexpr const char* kLocals[] = {"HEAD_MARKER1_LOCALS", "HEAD_MARKER2_LOCALS", "HEAD_MARKER3_LOCALS"};
    for (int k = 0; k < 3; ++k) {
        if (is(tag, kLocals[k])) return taken(parsePointParam(check, tag, value, face.headMarkerLocals[k]));
    }
    // Holds pointers into this one face, so unlike the list of names above it cannot be static and
    // is built on each call.
    const struct
    {
        const char* tag;
        int* field;
        bool isId;  // a marker or system-variable id: not negative
    } ints[] = {
        {"HEAD_MARKER1", &face.headMarkers[0], true},   {"HEAD_MARKER2", &face.headMarkers[1], true},
        {"HEAD_MARKER3", &face.headMarkers[2], true},   {"FACE_MARKER1", &face.faceMarkers[0], true},
        {"FACE_MARKER2", &face.faceMarkers[1], true},   {"FACE_MARKER3", &face.faceMarkers[2], true},
        {"FACE_MARKER4", &face.faceMarkers[3], true},   {"CHIN_MARKER", &face.chinMarker, true},
        {"CHIN_XROT_SYSVAR", &face.chinXRotSysVar, true}, {"CHIN_YROT_SYSVAR", &face.chinYRotSysVar, true},
        {"CHIN_ID", &face.chinId, false},               {"HEAD_ID", &face.headId, false},
    };
    for (const auto& t : ints) {
        if (!is(tag, t.tag)) continue;
        int v = 0;
        if (!parseIntParam(check, tag, value, v)) return kParamRefused;
        // Only the rows marked as ids refuse a negative number; CHIN_ID and HEAD_ID take one.
        if (t.isId && v < 0) return taken(check.failInvalid(tag));
        *t.field = v;
        return kParamTaken;
    }
    // FACE_BODY<k>_SYSVARS, k = 1..4.
    const char* text = tag.c_str();
    constexpr const char* kBody = "FACE_BODY";
    if (std::strncmp(text, kBody, std::strlen(kBody)) != 0) return kParamDeclined;
    const char* digits = text + std::strlen(kBody);
    const char* end = digits;
    while (*end >= '0' && *end <= '9') ++end;
    // At least one digit and at most two, followed by exactly _SYSVARS. The limit of two digits
    // keeps the number small enough for atoi.
    if (end == digits || end - digits > 2 || std::strcmp(end, "_SYSVARS") != 0) return kParamDeclined;
    const int k = std::atoi(digits);
    // FACE_BODY3_SYSVARS gives k = 3 and fills slot 2. FACE_BODY5_SYSVARS is declined as an
    // unknown tag and not refused as a bad value.
    if (k < 1 || k > 4) return kParamDeclined;
    return taken(parseSysVarIdTriple(check, tag, value, face.faceBodySysVars[k - 1]));
}

int setMarkerBlockParam(MarkerParams_t& marker, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    if (is(tag, "BODY_ID")) {
        marker.bodyId = strtolParam(value);
        return kParamTaken;
    }
    if (is(tag, "MARKER_ID")) {
        const int v = strtolParam(value);
        // A marker id may not be negative, whereas BODY_ID above is stored without a check.
        if (v < 0) return taken(check.failInvalid(tag));
        marker.markerId = v;
        return kParamTaken;
    }
    if (is(tag, "SYSVARS")) return taken(parseIdTripleParam(check, tag, value, marker.sysVars));
    return kParamDeclined;
}

// Returns block n, counted from 1, and creates it and any missing ones before it when needed. The
// caller must have checked that n is from 1 to kMaxBlocksPerKind. The pointer is for use at once,
// as growing the array later may move the blocks.
template <typename Block>
Block* numberedBlock(VtDArray<Block>& blocks, long n)
{
    if (blocks.count() < n) blocks.resize(static_cast<int>(n));
    return &blocks[static_cast<int>(n - 1)];
}

int setNumberedBlockParam(Problem& problem, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    // Has to come before splitTagPrefix, which writes the prefix into a buffer of fixed size.
    if (!tagPrefixFits(tag.c_str())) return taken(check.fail(kInvalidTagMessage + tag + "."));
    char prefix[kTagPrefixSize];
    const char* rest = splitTagPrefix(tag.c_str(), prefix);
    if (rest == nullptr) return kParamDeclined;
    const long object = numberedPrefix(prefix, "OBJECT");
    const long face = numberedPrefix(prefix, "FACE");
    const long marker = numberedPrefix(prefix, "MARKER");
    // A prefix can begin with only one of the three words, so at most one number is above 0. For
    // OBJECT3/BODY_ID, n is 3 and comes from object.
    const long n = object > 0 ? object : face > 0 ? face : marker;
    if (n == 0) return kParamDeclined;
    // The kind is known at this point, so a number that is too large is refused with a message and
    // does not pass as an unknown tag. It also bounds how far numberedBlock can grow an array.
    if (n > kMaxBlocksPerKind) return taken(check.fail(kInvalidTagMessage + tag + "."));
    // From here on the tag goes without its prefix, which lets setObjectParam serve the numbered
    // objects and the single object of an object problem alike.
    const VtStr sub(rest);
    if (object > 0) return setObjectParam(*numberedBlock(problem.objects, n), sub, value, check);
    if (face > 0) return setFaceParam(*numberedBlock(problem.faces, n), sub, value, check);
    return setMarkerBlockParam(*numberedBlock(problem.markers, n), sub, value, check);
}

// Types outside these cases have no tags of their own, so their tags are declined here and go on
// to the common ones. For the two skeleton types the tables have no tag in common, so the order in
// which they are asked does not change who takes a tag.
int setTypeTableParam(Problem& problem, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    int result = kParamDeclined;
    switch (problem.type) {
    case kOpenloop:
        result = setOpenloopParam(problem, tag, value, check);
        if (result == kParamDeclined) result = setHumanParam(problem, tag, value, check);
        if (result == kParamDeclined) result = setFootParam(problem, tag, value, check);
        break;
    case kClosedloop:
        result = setHumanParam(problem, tag, value, check);
        if (result == kParamDeclined) result = setClosedloopParam(problem, tag, value, check);
        if (result == kParamDeclined) result = setFootParam(problem, tag, value, check);
        break;
    case kObject:
        // Writes to problem.object, which is separate from the problem.objects array that the
        // OBJECT<n>/ tags fill.
        result = setObjectParam(problem.object, tag, value, check);
        break;
    case kAnalyze:
        result = setAnalyzeParam(problem.analysis, tag, value, check);
        break;
    case kRemote:
        result = setRemoteParam(problem, tag, value, check);
        break;
    default:
        break;
    }
    return result;
}

int dispatchProblemTypeParam(Problem& problem, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    if (is(tag, "PROBLEM_TYPE")) {
        if (!setProblemType(problem, value.c_str()))
            return taken(check.fail("Invalid problem type specified in problem parameters"));
        return kParamTaken;
    }
    // Accepted without a field to hold it; the text remains only in the record's parameter list.
    if (is(tag, "PROBLEM_DESCRIPTION")) return kParamTaken;
    int result = setTypeTableParam(problem, tag, value, check);
    // Only a declined tag is passed on. A refusal ends the chain, so no later stage can take a
    // value that was already found bad.
    if (result == kParamDeclined) result = setCommonParam(problem, tag, value, check);
    if (result == kParamDeclined) result = setNumberedBlockParam(problem, tag, value, check);
    return result;
}

}  // namespace

bool parseMarkerIdList(ParamCheck& check, const VtStr& tag, const VtStr& value, VtDArray<int>& ids)
{
    // Collected apart from ids, so an error halfway through the text leaves the caller's list as
    // it was.
    VtDArray<int> read;
    const char* c = value.c_str();
    while (*c != '\0') {
        if (*c == ' ') {
            ++c;
            continue;
        }
        long id = 0;
        bool digits = false;
        while (*c >= '0' && *c <= '9') {
            id = id * 10 + (*c - '0');
            // Checked after every digit, so a long row of digits is refused at the first step
            // beyond INT_MAX: 2147483648 fails on its last digit.
            if (id > INT_MAX) return check.fail("Invalid value specified for " + tag + ".");
            digits = true;
            ++c;
        }
        // Only digits and spaces are allowed. A minus sign or a tab fails for lack of digits, and
        // "12a" fails because the number does not end at a space or the end of the text.
        if (!digits || (*c != ' ' && *c != '\0')) return check.fail("Invalid value specified for " + tag + ".");
        read.append(static_cast<int>(id));
    }
    // "4 5 6" passes; "4 5" and an empty text are refused. The same id given twice counts twice.
    if (read.count() < 3) return check.fail("There must be at least three markers for an object.");
    ids = read;
    return true;
}

// Points have to be given in order without gaps. With two points present, POINT1_LOCALS and
// POINT2_LOCALS replace, POINT3_LOCALS appends, and POINT4_LOCALS is refused because point 3 is
// missing.
int setPointLocalsParam(VtDArray<Point>& locals, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    const char* text = tag.c_str();
    if (std::strncmp(text, "POINT", 5) != 0) return kParamDeclined;
    const char* digits = text + 5;
    const char* end = digits;
    long n = 0;
    while (*end >= '0' && *end <= '9') {
        // Digits are still skipped but no longer added once n is past INT_MAX, so a long number
        // cannot grow without end; it then fails the test against the count below.
        if (n <= INT_MAX) n = n * 10 + (*end - '0');
        ++end;
    }
    // POINT_LOCALS without a number and POINT0_LOCALS both end here as unknown tags.
    if (end == digits || n < 1 || std::strcmp(end, "_LOCALS") != 0) return kParamDeclined;
    const int k = locals.count();
    if (n > k + 1) {
        VtStr message;
        message.format("Locals were specified for point %ld, but not for point %ld.", n, n - 1);
        return taken(check.fail(message));
    }
    // Parsed into a local, so a refused value neither adds a point nor changes one.
    Point p{};
    if (!parsePointParam(check, tag, value, p)) return kParamRefused;
    if (n == k + 1) {
        locals.append(p);
    } else {
        locals[static_cast<int>(n - 1)] = p;
    }
    return kParamTaken;
}

int setObjectParam(ObjectParams_t& object, const VtStr& tag, const VtStr& value, ParamCheck& check)
{
    if (is(tag, "BODY_ID")) {
        object.bodyId = strtolParam(value);
        return kParamTaken;
    }
    if (is(tag, "TRANSLATION_SYSVARS")) return taken(parseIdTripleParam(check, tag, value, object.translationSysVars));
    if (is(tag, "ROTATION_SYSVARS")) return taken(parseIdTripleParam(check, tag, value, object.rotationSysVars));
    if (is(tag, "ROTATION_ORDER")) {
        int order[3] = {};
        if (!parseInt3Param(check, tag, value, order)) return kParamRefused;
        for (int axis : order) {
            // The cast turns a negative number into a very large one, so a single comparison holds
            // the values to 0 through 3.
            if (static_cast<unsigned>(axis) > 3u) return taken(check.fail("Invalid values given for ROTATION_ORDER"));
        }
        // Copied only after all three values have passed, so the old order is never half replaced.
        for (int k = 0; k < 3; ++k) object.rotationOrder[k] = order[k];
        return kParamTaken;
    }
    if (is(tag, "MARKER_IDS")) return taken(parseMarkerIdList(check, tag, value, object.markerIds));
    return setPointLocalsParam(object.pointLocals, tag, value, check);
}

void applyBodyIdDefaults(Problem& problem)
{
    for (const BodyIdDefault& d : kBodyIdDefaults) {
        int& id = problem.*(d.field);
        // Only an id that is still 0 is filled in, so an id given by a tag survives this call,
        // which runs again after every entry taken.
        if (id != 0) continue;
        id = problem.type == kOpenloop ? d.openloop : problem.type == kClosedloop ? d.closedloop : 0;
    }
    const bool closed = problem.type == kClosedloop;
    // These two are not in the tag table, so they are set anew from the type on each call: 75 and
    // 76 for closedloop, 0 otherwise.
    problem.leftMidArmId = closed ? 75 : 0;
    problem.rightMidArmId = closed ? 76 : 0;
}

bool setProblemType(Problem& problem, const char* typeName)
{
    const std::optional<int> found = getProblemType(typeName);
    // Leaves before anything is written, so an unknown type name keeps the record's type and
    // fields.
    if (!found) return false;
    const int code = *found;
    problem.type = code;
    if (code == kClosedloop) problem.feetLocalsGiven = 1;
    if (code == kOpenloop || code == kClosedloop) applyBodyIdDefaults(problem);
    // Always a new block: remote settings the record already had are dropped when the type is set
    // again.
    if (code == kRemote) problem.remote = std::make_unique<RemoteProblemParams>();
    return true;
}

int setProblemTypeParam(Problem& problem, const VtStr& tag, const VtStr& value, ParamMode mode,
                        const VtFileLine& source)
{
    // Recorded before the value is tried, so that the list keeps the order of the file.
    problem.params.append(ProblemParamEntry{tag, value, source});
    ParamCheck check(mode, source);
    const int result = dispatchProblemTypeParam(problem, tag, value, check);
    if (result == kParamRefused) {
        // Takes off the entry added above, which is still the last one. A declined entry stays in
        // the list.
        problem.params.resize(problem.params.count() - 1);
        return kParamRefused;
    }
    // Run after every entry taken and not just after PROBLEM_TYPE, because the entry may itself
    // have set an id to 0.
    if (result != kParamDeclined) applyBodyIdDefaults(problem);
    return result;
}

VtStr resolveDataFileName(const VtStr& name)
{
    const char first = name.c_str()[0];
    // Names such as ./a, ../a and /a are used as they stand; a plain name is placed under the data
    // directory.
    if (first == '.' || first == '/') return name;
    return VtFileJoin(VtDataDirectory(), name);
}

int applyProblemTypeParams(Problem& problem, const VtDArray<ProblemParamEntry>& params)
{
    // What an empty list returns. Otherwise the result is that of the last entry.
    int result = kParamDeclined;
    for (const ProblemParamEntry& entry : params)
        result = setProblemTypeParam(problem, entry.tag, entry.value, ParamMode::StartUp, entry.source);
    return result;
}

void applyIdOffsetParams(Problem& problem, const VtDArray<ProblemParamEntry>& params)
{
    problem.markerIdOffset = 0;
    problem.sysVarIdOffset = 0;
    // The whole list can be passed in, since applyIdOffsetParam declines every tag but its three.
    for (const ProblemParamEntry& entry : params) applyIdOffsetParam(problem, entry.tag, entry.value);
}

int applyIdOffsetParam(Problem& problem, const VtStr& tag, const VtStr& value)
{
    // This filter is needed because setCommonParam would also take tags such as EXTRA_MARKERS or
    // SYSVAR_VALUE, which must not be applied a second time here.
    if (!is(tag, "MARKER_ID_OFFSET") && !is(tag, "SYSVAR_ID_OFFSET") && !is(tag, "BODY_NAME_SUFFIX"))
        return kParamDeclined;
    ParamCheck check(ParamMode::StartUp);
    // Goes past setProblemTypeParam on purpose of effect: nothing is added to problem.params and
    // no body id is filled in.
    return setCommonParam(problem, tag, value, check);
}

VtStr problemPatternFile(const VtDArray<ProblemParamEntry>& params)
{
    for (const ProblemParamEntry& entry : params) {
        // Resolved in the same way as in setFileName, so the path has the form it would get when
        // the entry is applied.
        if (is(entry.tag, "PATTERN_FILE")) return resolveDataFileName(entry.value);
    }
    return VtStr();
}
