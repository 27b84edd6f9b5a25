/*
 * Maps problem type names to codes and turns parsed problem parameters into checked, sized
 * problems. setupProblemTypes drives the main path: it checks each problem against the model,
 * checks IMU names, then builds arm chains and works out system-variable and marker counts from
 * the highest ids in use. Each problem covers a range that begins at its id offset, and a total is
 * the furthest end of these ranges, not their sum. Failures either end the run at once or go on a
 * status that resetGlobalError turns into an end of the run. loadProblemPatterns compares patterns
 * with markerCount, so it needs the marker counts set first.
 */
#include "params/problem_types.h"

#include "math/coord_system.h"
#include "math/rotation.h"
#include "params/human_body_ids.h"
#include "params/params_services.h"
#include "system/system_services.h"
#include "toolkit/status_chain.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace {

struct ProblemTypeRow
{
    const char* name;
    int code;
};

// Searched from the top in both directions, so names and codes must each stay unique for the two
// lookups to be inverses.
const ProblemTypeRow kProblemTypes[] = {
    {"openloop", kProblemOpenloop}, {"closedloop", kProblemClosedloop},
    {"object", kProblemObject},     {"marker", kProblemMarker},
    {"analyze", kProblemAnalyze},   {"remote", kProblemRemote},
    {"undefined", kProblemUndefined},
};

// Since this is declared noreturn, callers have no fallback path after it; VtTerminate must not
// come back.
[[noreturn]] void terminateWith(const VtStr& message)
{
    VtTerminate(message.c_str());
}

// The result never falls below start, so calls can be nested to take the maximum over several
// arrays. Ids 4, 9, 2 with start 5 give 9; with start 12 they give 12.
int maxOf(const int* ids, int count, int start)
{
    for (int k = 0; k < count; ++k) start = std::max(start, ids[k]);
    return start;
}

// An empty list returns start unchanged, because the loop never reads the data pointer.
int maxOf(const VtDArray<int>& ids, int start)
{
    return maxOf(ids.data(), ids.count(), start);
}

// Body transform of body in ancestor through the analysis services.
RigidTransform transformTo(const AnalysisModel& model, int body, int ancestor)
{
    RigidTransform t;
    requireParamsService(paramsServices().bodyTransformToAncestor, "bodyTransformToAncestor")(
        t, model, body, ancestor);
    return t;
}

// setupArmChain keeps only the translation of the hand and lower arm transforms, so a rotation
// between those bodies would be lost without notice. This check ends the run instead.
void requireZeroRotation(const RigidTransform& t, int body, const char* bodyName, int ancestor,
                         const char* ancestorName)
{
    if (isIdentityMatrix3(t.R)) return;
    VtStr message;
    message.format("Body %d (%s) does not have zero rotation relative to body %d (%s).", body,
                   bodyName, ancestor, ancestorName);
    terminateWith(message);
}

void modelBodyOrFail(const AnalysisModel& model, int body, const char* name)
{
    if (requireParamsService(paramsServices().modelHasBody, "modelHasBody")(model, body)) return;
    VtStr message;
    message.format("Body %d (%s) not in model", body, name);
    terminateWith(message);
}

// Club point: the club's translation in the hand, moved along its rotation's second row.
Point clubPoint(const AnalysisModel& model, int club, int hand, float yTranslation)
{
    const RigidTransform t = transformTo(model, club, hand);
    Point p;
    // Elements 3 to 5 of R are the second row. With no rotation that row is (0, 1, 0), so a
    // translation of (1, 2, 3) and a yTranslation of 0.5 give (1, 2.5, 3).
    pointAddScaled(p, t.t, &t.R[3], yTranslation);
    return p;
}

// The club's rest rotation turned about X, then about Y.
void clubRotation(float* out, const AnalysisModel& model, int club, const char* name,
                  float xRotation, float yRotation)
{
    modelBodyOrFail(model, club, name);
    float rest[9];
    requireParamsService(paramsServices().bodyRotation, "bodyRotation")(rest, model, club);
    float rx[9];
    float ry[9];
    float turned[9];
    rotationMatrixX(rx, xRotation);
    // The order matters because rotations do not commute: the X turn is applied to the rest
    // rotation first, and the Y turn to that result. The product goes through its own buffer, so
    // no multiplication writes over its input.
    multiplyMatrix3(turned, rx, rest);
    rotationMatrixY(ry, yRotation);
    multiplyMatrix3(out, ry, turned);
}

// Collects the fixed points of both arms from club to shoulder, each expressed in the next body up
// the arm, and hands them to armChain. The club rotations follow, and the shoulder offsets come
// last, once the chain holds both.
void setupArmChain(const AnalysisModel& model, Problem& p)
{
    const HumanBodyIds b = humanBodyIds(p);
    using I = HumanBodyIds;

    const Point clubL = clubPoint(model, b[I::LeftClub], b[I::LeftHand], p.leftClubYTranslation);
    const Point clubR =
        clubPoint(model, b[I::RightClub], b[I::RightHand], p.rightClubYTranslation);

    const RigidTransform handL = transformTo(model, b[I::LeftHand], b[I::LeftLowerArm]);
    const RigidTransform handR = transformTo(model, b[I::RightHand], b[I::RightLowerArm]);
    requireZeroRotation(handL, b[I::LeftHand], "left_hand", b[I::LeftLowerArm], "left_lower_arm");
    requireZeroRotation(handR, b[I::RightHand], "right_hand", b[I::RightLowerArm],
                        "right_lower_arm");

    const RigidTransform lowerL = transformTo(model, b[I::LeftLowerArm], b[I::LeftUpperArm]);
    const RigidTransform lowerR = transformTo(model, b[I::RightLowerArm], b[I::RightUpperArm]);
    requireZeroRotation(lowerL, b[I::LeftLowerArm], "left_lower_arm", b[I::LeftUpperArm],
                        "left_upper_arm");
    requireZeroRotation(lowerR, b[I::RightLowerArm], "right_lower_arm", b[I::RightUpperArm],
                        "right_upper_arm");

    // The upper arms need only an origin in the shoulder body, so they use the point service and
    // have no zero rotation requirement.
    const auto originIn =
        requireParamsService(paramsServices().pointPositionInAncestor, "pointPositionInAncestor");
    Point upperL;
    Point upperR;
    modelBodyOrFail(model, b[I::LeftUpperArm], "left_upper_arm");
    originIn(upperL, model, b[I::LeftUpperArm], b[I::LeftShoulder]);
    modelBodyOrFail(model, b[I::RightUpperArm], "right_upper_arm");
    originIn(upperR, model, b[I::RightUpperArm], b[I::RightShoulder]);

    p.armChain.setPoints(clubL, clubR, handL.t, handR.t, lowerL.t, lowerR.t, upperL, upperR);

    float rotationL[9];
    float rotationR[9];
    clubRotation(rotationL, model, b[I::LeftClub], "left_club", p.leftClubXRotation,
                 p.leftClubYRotation);
    clubRotation(rotationR, model, b[I::RightClub], "right_club", p.rightClubXRotation,
                 p.rightClubYRotation);
    p.armChain.setHandRotations(rotationL, rotationR);

    requireParamsService(paramsServices().computeShoulderOffsets, "computeShoulderOffsets")(model,
                                                                                          p);
}

// The closedloop chain's base rotation from POINT12, POINT11 and POINT17 locals (zeros for
// points not given) and its reference from the shoulder locals and the elbow offset.
void prepareClosedloopChain(Problem& p)
{
    // Point numbers count from 1 and the locals from 0, hence the minus 1. Point 12 fills
    // points[0..2], point 11 points[3..5] and point 17 points[6..8]. With 15 locals given, index
    // 16 is out of range and the last three values stay 0.
    const int order[3] = {12, 11, 17};
    float points[9] = {};
    for (int k = 0; k < 3; ++k) {
        const int index = order[k] - 1;
        if (index < p.object.pointLocals.count()) {
            const Point& local = p.object.pointLocals[index];
            points[3 * k] = local.x;
            points[3 * k + 1] = local.y;
            points[3 * k + 2] = local.z;
        }
    }
    p.armChain.setBaseRotation(points);
    p.armChain.setReference(p.leftShoulderLocals, p.rightShoulderLocals, p.elbowXOffset);
}

// Looks only at the first message of the chain; an empty status has none and counts as no error.
bool startsWithError(const VtStatus& status)
{
    return status.first() != nullptr && status.first()->isError();
}

}  // namespace

// The match is exact and case-sensitive: "object" is found, "Object" gives nullopt. name must not
// be null, since strcmp reads it.
std::optional<int> getProblemType(const char* name)
{
    for (const ProblemTypeRow& row : kProblemTypes) {
        if (std::strcmp(row.name, name) == 0) return row.code;
    }
    return std::nullopt;
}

// An unknown code gives an empty string, not null, so the result can be used as text directly.
const char* getProblemTypeName(int code)
{
    for (const ProblemTypeRow& row : kProblemTypes) {
        if (row.code == code) return row.name;
    }
    return "";
}

void setupProblemTypes(const AnalysisModel* model, VtDArray<Problem>& problems, int& sysVarTotal,
                       int& markerTotal)
{
    for (Problem& p : problems) checkProblemModels(model, p);
    checkImuNames(problems, VtDefaultStatus);
    // After an error the totals are left as the caller passed them, but resetGlobalError below
    // then ends the run, so they are not used.
    if (!startsWithError(VtDefaultStatus)) {
        setupArmBodies(model, problems);
        setupProblemSysVars(problems, sysVarTotal);
        setupProblemMarkers(problems, markerTotal);
    }
    resetGlobalError();
}

// For closedloop, the base rotation and reference of the chain are set here, before setupArmBodies
// adds its points. That part needs no model, so it runs even when model is null.
void checkProblemModels(const AnalysisModel* model, Problem& p)
{
    switch (p.type) {
    case kProblemOpenloop:
    case kProblemClosedloop:
        // The body checks need the model; without one there is nothing to check.
        if (model != nullptr) {
            requireParamsService(paramsServices().checkHumanModelBodies,
                                 "checkHumanModelBodies")(model, p);
        }
        if (p.type == kProblemClosedloop) prepareClosedloopChain(p);
        break;
    case kProblemAnalyze:
        p.analysis.setupAnalysis(p.singleBody);
        break;
    default:
        break;
    }
}

// Names are gathered over all analyze problems, so a name repeated in two different problems is
// also an error. Only the first clash is reported: for x, y, y, x that is x, because the first
// name is compared with all later ones before the second is tried.
void checkImuNames(const VtDArray<Problem>& problems, VtStatus& status)
{
    VtDArray<VtStr> names;
    for (const Problem& p : problems) {
        if (p.type != kProblemAnalyze) continue;
        for (const IMUParams& imu : p.analysis.imus)
            names.append(imu.name.isNull() ? VtStr("") : imu.name);
    }
    for (int i = 0; i < names.count(); ++i) {
        for (int j = i + 1; j < names.count(); ++j) {
            if (!(names[i] == names[j])) continue;
            // Null names were stored as empty strings, so they equal each other here; at most one
            // IMU may go without a name.
            if (names[i].length() == 0) {
                status.error("More than one IMU has no name.");
            } else {
                status.error("More than one IMU has name '" + names[i] + "'.");
            }
            return;
        }
    }
}

// A missing model is fatal only when a closedloop problem exists; other types pass through without
// one.
void setupArmBodies(const AnalysisModel* model, VtDArray<Problem>& problems)
{
    for (Problem& p : problems) {
        if (p.type != kProblemClosedloop) continue;
        if (model == nullptr)
            VtTerminate("A closedloop problem needs an analysis model (ANALYSIS_MODEL)");
        setupArmChain(*model, p);
    }
}

// The count is the highest system-variable index in use. The type sets a starting value and the
// added blocks can only raise it. An openloop problem with left hand variables 44, 45, 46 goes
// from 43 to 46; an object block using 50 to 52 then makes it 52.
int computeProblemSysVarCount(const Problem& p)
{
    int n = 0;
    switch (p.type) {
    case kProblemOpenloop:
        n = maxOf(p.rightHandSysVars, 3, maxOf(p.leftHandSysVars, 3, 43));
        break;
    case kProblemClosedloop:
        n = 55;
        break;
    case kProblemObject:
        n = maxOf(p.object.translationSysVars, 3, maxOf(p.object.rotationSysVars, 3, 0));
        break;
    case kProblemMarker:
        n = 3;
        break;
    case kProblemAnalyze:
        n = analysisSysVarCount(p.analysis);
        break;
    case kProblemRemote:
        // The remote part may be absent; the problem then starts from 0 variables.
        n = p.remote != nullptr ? p.remote->variableCount : 0;
        break;
    default:
        break;
    }
    for (const ObjectParams_t& o : p.objects) {
        n = maxOf(o.rotationSysVars, 3, n);
        n = maxOf(o.translationSysVars, 3, n);
    }
    for (const FaceParams_t& f : p.faces) {
        for (const auto& body : f.faceBodySysVars) n = maxOf(body, 3, n);
        n = std::max({n, f.chinXRotSysVar, f.chinYRotSysVar});
    }
    for (const MarkerParams_t& m : p.markers) {
        // An entry with marker id 0 is skipped, so its variables do not enlarge the count.
        if (m.markerId != 0) n = maxOf(m.sysVars, 3, n);
    }
    // A variable touched only by an operation must still lie inside the problem's range.
    for (const SysVarOp_t& op : p.sysVarOps) n = std::max(n, op.index);
    return n;
}

void setupProblemSysVars(VtDArray<Problem>& problems, int& total)
{
    total = 0;
    for (Problem& p : problems) {
        p.sysVarCount = computeProblemSysVarCount(p);
        // Ranges may overlap, so the furthest end counts: offsets 0 and 40 with counts 43 and 10
        // give 50, not 53.
        total = std::max(total, p.sysVarIdOffset + p.sysVarCount);
    }
    // Reaching the limit exactly already ends the run; the largest accepted total is kSysVarLimit
    // - 1.
    if (total >= kSysVarLimit) {
        VtStr message;
        message.format("The number of sysvars (%d) exceeds internal limit of %d", total,
                       kSysVarLimit);
        terminateWith(message);
    }
    // Callers get a total of at least 1, while each problem's own sysVarCount may remain 0.
    if (total == 0) total = 1;
}

// Takes the highest marker id over the type's base and the added blocks, then adds the extra
// markers on top, so they come after every id in use. An openloop problem with back locals and
// hands starts at 16 + 1 + 2 = 19; a hand marker 21 raises it to 21, and 2 extra markers make 23.
int computeProblemMarkerCount(const Problem& p)
{
    int n = 0;
    switch (p.type) {
    case kProblemOpenloop: {
        const int base = 16 + (p.backLocalsGiven ? 1 : 0) + (p.useHands != 0 ? 2 : 0);
        n = maxOf(p.rightHandMarkers, 3, maxOf(p.leftHandMarkers, 3, base));
        break;
    }
    case kProblemClosedloop:
        // closedloop has a fixed base of 22 markers and requires back locals; without them the run
        // ends here.
        if (!p.backLocalsGiven) VtTerminate("No back locals set");
        n = 22;
        break;
    case kProblemObject:
        n = maxOf(p.object.markerIds, 0);
        break;
    case kProblemMarker:
        n = 1;
        break;
    case kProblemAnalyze:
        // A positive marker count already held by the analysis wins over the computed one.
        n = p.analysis.markerCount > 0 ? p.analysis.markerCount : analysisMarkerCount(p.analysis);
        break;
    default:
        break;
    }
    n = std::max(n, p.hipMarker3);
    for (const ObjectParams_t& o : p.objects) n = maxOf(o.markerIds, n);
    for (const FaceParams_t& f : p.faces) {
        n = maxOf(f.headMarkers, 3, n);
        n = maxOf(f.faceMarkers, 4, n);
        n = std::max(n, f.chinMarker);
    }
    for (const MarkerParams_t& m : p.markers) n = std::max(n, m.markerId);
    return n + p.extraMarkers;
}

void setupProblemMarkers(VtDArray<Problem>& problems, int& total)
{
    // All counts must be stored before totalMarkerCount runs, because it reads markerCount.
    for (Problem& p : problems) p.markerCount = computeProblemMarkerCount(p);
    total = totalMarkerCount(problems);
}

// Gives the furthest range end, gaps included: offsets 0 and 30 with counts 22 and 5 give 35. An
// empty list gives 0.
int totalMarkerCount(const VtDArray<Problem>& problems)
{
    int total = 0;
    for (const Problem& p : problems) total = std::max(total, p.markerIdOffset + p.markerCount);
    return total;
}

void checkPatternFile(Problem& p, VtStatus& status)
{
    p.pattern.readFile(p.patternFile, true);
    // The reader reports on the process-wide status; hand its messages on to status.
    takeDefaultStatusMessages(status);
    // An error already on status when the call began also stops here, since status is not cleared
    // first.
    if (startsWithError(status)) return;
    const int highest = p.pattern.maxPointId();
    // The highest point id is compared, not how many points there are: one point with id 25 fails
    // against 22 markers. Ids are relative to the problem, so markerIdOffset plays no part, and
    // extra markers count as available.
    if (highest > p.markerCount) {
        status.errorf("Pattern file %s has %d points, but the problem definition only has %d "
                      "real markers.",
                      p.patternFile.c_str(), highest, p.markerCount);
    }
}

void loadProblemPatterns(VtDArray<Problem>& problems, VtStatus& status)
{
    for (Problem& p : problems) {
        if (p.patternFile.isNull()) {
            // Without a file name the pattern is emptied, so points from an earlier load do not
            // remain.
            p.pattern.clear();
        } else {
            checkPatternFile(p, status);
        }
        // Loading stops at the first error, and the patterns of later problems are left as they
        // were.
        if (startsWithError(status)) return;
    }
}

// The range is half open: offset 30 and count 5 give first 30 and end 35, where 35 is no longer
// part of the problem. problemIndex must be a valid index.
void problemMarkerRange(int& first, int& end, int problemIndex, const VtDArray<Problem>& problems)
{
    const Problem& p = problems[problemIndex];
    first = p.markerIdOffset;
    end = p.markerIdOffset + p.markerCount;
}

// The index passed on restarts at 0 for each problem, so it identifies an IMU only together with
// the AnalyzeParams passed beside it. context is handed through untouched.
void forEachAnalysisImu(const VtDArray<Problem>& problems, void* context,
                        AnalysisImuFunction function)
{
    for (const Problem& p : problems) {
        if (p.type != kProblemAnalyze) continue;
        for (int j = 0; j < p.analysis.imus.count(); ++j) function(context, p.analysis, j);
    }
}

// Tells whether at least one analyze problem has an IMU; it gives no number. The callback captures
// nothing, so found reaches it through context.
bool countProblemImus(const VtDArray<Problem>& problems)
{
    bool found = false;
    forEachAnalysisImu(problems, &found, [](void* context, const AnalyzeParams&, int) {
        *static_cast<bool*>(context) = true;
    });
    return found;
}

void resetGlobalError()
{
    if (startsWithError(VtDefaultStatus)) {
        // The text must be taken before clear() empties the chain, or there would be nothing left
        // to end the run with. A status that does not start with an error goes to VtReportStatus
        // and the run continues.
        const VtStr text = statusMessageText(VtDefaultStatus);
        VtDefaultStatus.clear();
        terminateWith(text);
    }
    VtReportStatus();
}
