/*
 * Moves body poses between frame values and rotations, translations and scales. Readers turn a
 * body's transform list and the values into angles, vectors or matrices; rotation and translation
 * writers go back through setTransformValue, which leaves locked variables alone and spreads a
 * change over a combination. setBodyRotationTranslation is the centre: it solves a list for a
 * wanted pose and, when asked, reads the values back to measure the error. The functions for
 * relative poses and for copies between mappings build on it. Values are changed in place, and
 * stay changed when the check fails.
 */
#include "poses/pose_setting.h"

#include "math/rotation.h"
#include "motion/motion_check.h"
#include "poses/body_coord_systems.h"
#include "toolkit/status.h"

#include <cmath>
#include <sstream>

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

bool isLocked(const VaLockedIdSet* lockedIds, int id)
{
    return lockedIds != nullptr && lockedIds->locks(id);
}

float valueOf(const VtArray<VaVar>& values, int id)
{
    return id >= 1 && id <= values.count() ? values[id - 1].value : 0.0f;
}

// An axis other than 1 or 2 falls through to x, so code that takes the axis from a transform tests
// validAxis first; a bad axis would overwrite x.
float& component(VtPoint& p, int axis)
{
    return axis == 1 ? p.y : axis == 2 ? p.z : p.x;
}

float component(const VtPoint& p, int axis)
{
    return axis == 1 ? p.y : axis == 2 ? p.z : p.x;
}

bool validAxis(int axis)
{
    return axis >= 0 && axis <= 2;
}

void rotateLocal(float* R, int axis, float angle)
{
    if (axis == 0)
        VtMatrix3fRotateLocalX(R, angle);
    else if (axis == 1)
        VtMatrix3fRotateLocalY(R, angle);
    else if (axis == 2)
        VtMatrix3fRotateLocalZ(R, angle);
}

// The list's rotation order as 1-based axes; the list must hold three rotations.
void rotationOrderOf(const VaUnlockedTransformList& list, int* order)
{
    const int count = list.rotationOrder(order);
    MOTION_CHECK(count == 3);
}

void hasRotations(const VaUnlockedTransformList& list, bool* has)
{
    has[0] = list.hasRotationX();
    has[1] = list.hasRotationY();
    has[2] = list.hasRotationZ();
}

std::string threeNumbers(float a, float b, float c)
{
    std::ostringstream text;
    text << static_cast<double>(a) << "," << static_cast<double>(b) << "," << static_cast<double>(c);
    return text.str();
}

// The rotation and translation of the list's system for the values.
void listPose(float* rotation, VtPoint& translation, const VtArray<VaVar>& values, const VaUnlockedTransformList& list)
{
    getTransformListRotationTranslation(rotation, translation, values, list);
}

void setWithDefaults(const float* rotation, const VtPoint& translation, VtArray<VaVar>& dst,
                     const VaWritableBodyMapWrapper& wrapper)
{
    setBodyRotationTranslation(rotation, translation, dst, wrapper, nullptr, VaPoseSetOptions());
}

bool hasAllRotations(const VaUnlockedTransformList& list)
{
    return list.hasRotationX() && list.hasRotationY() && list.hasRotationZ();
}

} // namespace

// --- Single transforms ---

void setTransformValue(const VaTransformAccessor& accessor, VtArray<VaVar>& values, float x)
{
    const VaUnlockedTransform& transform = *accessor.transform;
    if (transform.isSimple()) {
        const int id = transform.sysVarId();
        if (id != 0 && !isLocked(accessor.lockedIds, id)) transform.setValue(values, x);
        return;
    }
    const VaSysVarComb* comb = transform.sysVarComb();
    if (comb == nullptr) return;
    // The combination reduced by its locked members, computed in place: no copy is made.
    const VtDArray<int>& ids = comb->sysVarIds();
    const VtDArray<float>& coefficients = comb->coefficients();
    const int n = values.count();
    float constant = comb->constant();
    // Locked members cannot move, so their share joins the constant. For 2a + b + 1 with b locked
    // at 3, the constant becomes 4 and only a is left to solve.
    for (int i = 0; i < ids.count(); ++i)
        if (isLocked(accessor.lockedIds, ids[i])) constant += coefficients[i] * valueOf(values, ids[i]);
    float current = constant;
    float squares = 0.0f;
    for (int i = 0; i < ids.count(); ++i) {
        const int id = ids[i];
        if (isLocked(accessor.lockedIds, id) || id < 1 || id > n) continue;
        current += values[id - 1].value * coefficients[i];
        squares += coefficients[i] * coefficients[i];
    }
    // Nothing is free to move: the members are locked, out of range or have coefficient 0. The
    // values stay as they are, and the loop below does not divide by zero.
    if (!(squares > 0.0f)) return;
    // Each free variable moves in proportion to its coefficient, by (x - current) x coefficient /
    // squares. For 2a + b + 1 with a = 1 and b = 0, current is 3 and squares is 5, so x = 8 moves
    // a by 2 and b by 1, and 6 + 1 + 1 = 8.
    for (int i = 0; i < ids.count(); ++i) {
        const int id = ids[i];
        if (isLocked(accessor.lockedIds, id) || id < 1 || id > n) continue;
        values[id - 1].value = ((x - constant) - (current - constant)) * coefficients[i] / squares + values[id - 1].value;
    }
}

// Folds locked terms into the constant at their present values: 2a + 3b + 1 with b locked at 4
// becomes 2a + 13. The parts are gathered in locals and assigned last, so result may be the same
// object as combination.
void reduceCombByLockedIds(VaSysVarComb& result, const VaTransformAccessor& accessor,
                           const VaSysVarComb& combination, const VtArray<VaVar>& values)
{
    float constant = combination.constant();
    VtDArray<float> coefficients;
    VtDArray<int> ids;
    for (int i = 0; i < combination.termCount(); ++i) {
        const int id = combination.sysVarIds()[i];
        const float c = combination.coefficients()[i];
        if (isLocked(accessor.lockedIds, id)) {
            constant += c * valueOf(values, id);
        } else {
            ids.append(id);
            coefficients.append(c);
        }
    }
    result = VaSysVarComb(coefficients, ids, constant);
}

bool transformUsesUnlockedSysVar(const VaTransformAccessor& accessor, int id)
{
    return accessor.transform->isDriven() && accessor.transform->usesSysVar(id) && !isLocked(accessor.lockedIds, id);
}

// --- Readers ---

void getTranslationValues(const VtArray<VaVar>& values, const VaReadOnlyBodyMapWrapper& wrapper, VtPoint& out)
{
    out = VtPoint{0.0f, 0.0f, 0.0f};
    for (const VaUnlockedTransform* t : *wrapper.list)
        if (t->isTranslation() && t->isDriven() && validAxis(t->axis())) component(out, t->axis()) = t->value(values);
}

void getRotationValues(float* out, const VtArray<VaVar>& values, const VaReadOnlyBodyMapWrapper& wrapper)
{
    out[0] = out[1] = out[2] = 0.0f;
    for (const VaUnlockedTransform* t : *wrapper.list)
        if (t->isRotation() && t->isDriven() && validAxis(t->axis())) out[t->axis()] = t->value(values);
}

// Composes the turns in list order, so a repeated axis counts each time, unlike in
// getRotationValues, which keeps the last angle per axis.
void getTransformListRotationMatrix(float* out, const VtArray<VaVar>& values, const VaReadOnlyBodyMapWrapper& wrapper)
{
    VtMatrix3fSetScalar(out, 1.0f);
    for (const VaUnlockedTransform* t : *wrapper.list)
        if (t->isRotation() && t->isDriven()) rotateLocal(out, t->axis(), t->value(values));
}

void getScaleValues(const VtArray<VaVar>& values, const VaUnlockedBodyMap& bodyMap, VtPoint& out)
{
    out = VtPoint{1.0f, 1.0f, 1.0f};
    for (int a = 0; a < 3; ++a) {
        const int id = bodyMap.furtherSysVarId(a);
        if (id > 0) getScaleValue(values, id, component(out, a));
    }
}

// A scale is stored as its distance from 1: a value of 0.25 reads as 1.25, and a zero value or an
// id out of range means no scaling.
void getScaleValue(const VtArray<VaVar>& values, int id, float& out)
{
    out = 1.0f + valueOf(values, id);
}

// --- Writers ---

void setScaleValues(VtArray<VaVar>& values, const VaUnlockedBodyMap& bodyMap, const VtPoint& scale)
{
    for (int a = 0; a < 3; ++a) {
        const int id = bodyMap.furtherSysVarId(a);
        if (id > 0) setScaleValue(values, id, component(scale, a));
    }
}

// The inverse of getScaleValue: 1.25 is stored as 0.25. Locked ids are not consulted here.
void setScaleValue(VtArray<VaVar>& values, int id, float scale)
{
    if (id >= 1 && id <= values.count()) values[id - 1].value = scale - 1.0f;
}

// angles holds three radians indexed by axis, 0 to 2. When two combinations share a variable, the
// later transform can shift what the earlier one had reached.
void setRotationValues(VtArray<VaVar>& values, const VaWritableBodyMapWrapper& wrapper, const float* angles)
{
    for (const VaUnlockedTransform* t : *wrapper.list)
        if (t->isRotation() && t->isDriven() && validAxis(t->axis()))
            setTransformValue({t, wrapper.lockedIds}, values, angles[t->axis()]);
}

void setRotationValuesFromArray(VtArray<VaVar>& values, const VaWritableBodyMapWrapper& wrapper,
                                const VtArray<float>& angles)
{
    const float triple[3] = {angles[0], angles[1], angles[2]};
    setRotationValues(values, wrapper, triple);
}

void setTranslationValues(VtArray<VaVar>& values, const VaWritableBodyMapWrapper& wrapper, const VtPoint& t)
{
    for (const VaUnlockedTransform* transform : *wrapper.list)
        if (transform->isTranslation() && transform->isDriven() && validAxis(transform->axis()))
            setTransformValue({transform, wrapper.lockedIds}, values, component(t, transform->axis()));
}

// --- Pose setting ---

bool setBodyCoordSystem(const VtCoordSystem& desired, VtArray<VaVar>& values, const VaWritableBodyMapWrapper& wrapper,
                        const VtArray<VaVar>* reference, VaPoseSetOptions options)
{
    float rotation[9];
    desired.getRotation(rotation);
    VtPoint translation;
    desired.getTranslation(translation);
    return setBodyRotationTranslation(rotation, translation, values, wrapper, reference, options);
}

bool setBodyRotationTranslation(const float* rotation, const VtPoint& translation, VtArray<VaVar>& values,
                                const VaWritableBodyMapWrapper& wrapper, const VtArray<VaVar>* reference,
                                VaPoseSetOptions options)
{
    const VaUnlockedTransformList& list = *wrapper.list;
    int order[3];
    rotationOrderOf(list, order);

    float angles[3];
    VtMatrix3fToEulerAngles(angles, order, rotation);
    // Without a reference the comparison is with zero, which favours the triple with the smaller
    // angles.
    float near[3] = {0.0f, 0.0f, 0.0f};
    if (reference != nullptr) getRotationValues(near, *reference, wrapper);
    // Of the two equivalent triples the one at the smaller distance from the reference.
    VtEulerAnglesNearestMode(0, angles, near, angles, order);

    // An axis without rotation must end near 0: past a quarter turn the equivalent triple
    // brings it back within it.
    bool has[3];
    hasRotations(list, has);
    bool flip = false;
    for (int a = 0; a < 3; ++a)
        if (!has[a] && std::fabs(angles[a]) > kHalfPi) flip = true;
    // The triple (a + pi, pi - b, c + pi) describes the same rotation. Say the first axis has no
    // rotation and its angle is 3.1: it becomes 6.24, a full turn away from -0.04, so dropping it
    // costs about 0.04 radians instead of 3.1.
    if (flip) {
        angles[order[0] - 1] += kPi;
        angles[order[1] - 1] = kPi - angles[order[1] - 1];
        angles[order[2] - 1] += kPi;
    }
    float modified[3];
    for (int a = 0; a < 3; ++a) modified[a] = has[a] ? angles[a] : 0.0f;
    setRotationValues(values, wrapper, modified);

    // Each translation moves along its axis as turned by the rotations before it.
    float turned[9];
    VtMatrix3fSetScalar(turned, 1.0f);
    VtPoint targets{0.0f, 0.0f, 0.0f};
    int translations = 0;
    for (const VaUnlockedTransform* t : list) {
        if (translations == 3) break;
        if (t->isTranslation()) {
            VtPoint along;
            // Gives the parts of translation that lie along the turned axes. Before the first
            // rotation, turned is the identity and they are plain x, y and z.
            VtMatrix3fTimesVector(along, turned, translation);
            if (validAxis(t->axis())) component(targets, t->axis()) = component(along, t->axis());
            ++translations;
        } else if (t->isRotation() && t->isDriven() && validAxis(t->axis())) {
            rotateLocal(turned, t->axis(), modified[t->axis()]);
        }
    }
    setTranslationValues(values, wrapper, targets);
    // Without the check the result is true whether or not the pose was met; locked variables or
    // missing axes may have kept the body from it.
    if (!options.check) return true;

    bool reached = true;
    float readBack[3];
    getRotationValues(readBack, values, wrapper);
    float actual[9];
    VtMatrix3fFromEulerAngles(actual, readBack, order);
    float actualTransposed[9];
    VtMatrix3fTranspose(actualTransposed, actual);
    float difference[9];
    // Desired x transposed actual is the identity when both agree, and the length of its rotation
    // vector is the angle between them. A wanted turn of 0.5 about Z against a reached 0.3 gives
    // 0.2.
    VtMatrix3fMultiply(difference, rotation, actualTransposed);
    VtPoint rotationVector;
    VtMatrix3fToRotationVector(difference, rotationVector);
    const float rotationError = VtPointLength(rotationVector);
    if (rotationError > options.rotationTolerance) {
        const std::string angleText = "Desired angles = " + threeNumbers(angles[0], angles[1], angles[2]) + "\n" +
                                      "Modified angles = " + threeNumbers(modified[0], modified[1], modified[2]) +
                                      "\n";
        VtDefaultStatus.error(VtStr(angleText.c_str()));
        std::ostringstream off;
        off << "Rotation would be off by " << static_cast<double>(rotationError) << " radians.\n";
        VtDefaultStatus.error(VtStr(off.str().c_str()));
        reached = false;
    }

    VtPoint actualTranslation;
    getTranslationValues(values, wrapper, actualTranslation);
    // Compares distances along the list's own axes, as these are what the variables store. An
    // undriven translation reads as 0, so its whole target counts as error.
    const float dx = targets.x - actualTranslation.x;
    const float dy = targets.y - actualTranslation.y;
    const float dz = targets.z - actualTranslation.z;
    const float translationError = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (translationError > options.translationTolerance) {
        std::ostringstream off;
        off << "Translation would be off by " << static_cast<double>(translationError) << " inches.";
        VtDefaultStatus.error(VtStr(off.str().c_str()));
        const std::string where = "Desired translation: " + threeNumbers(targets.x, targets.y, targets.z) + "\n" +
                                  "Actual translation: " +
                                  threeNumbers(actualTranslation.x, actualTranslation.y, actualTranslation.z);
        VtDefaultStatus.error(VtStr(where.c_str()));
        reached = false;
    }
    return reached;
}

// --- Relative poses ---

void getRelativeTransform(float* rotation, VtPoint& translation, const VaReadOnlyBodyMapWrapper& wrapper,
                          const VtArray<VaVar>& A, const VtArray<VaVar>& B, int mode)
{
    // Mode 1 gives transposed RB x RA, other modes RA x transposed RB. The translation is tA - tB,
    // which mode 2 also turns by transposed RB.
    float RA[9], RB[9];
    VtPoint tA, tB;
    listPose(RA, tA, A, *wrapper.list);
    listPose(RB, tB, B, *wrapper.list);
    float RBT[9];
    VtMatrix3fTranspose(RBT, RB);
    // Equal rotations give an exact identity, where the product could leave rounding residue.
    if (VtMatrix3fEqual(RA, RB))
        VtMatrix3fSetScalar(rotation, 1.0f);
    else if (mode == 1)
        VtMatrix3fMultiply(rotation, RBT, RA);
    else
        VtMatrix3fMultiply(rotation, RA, RBT);
    const VtPoint difference{tA.x - tB.x, tA.y - tB.y, tA.z - tB.z};
    if (mode == 2)
        VtMatrix3fVectorTimes(translation, difference, RBT);
    else
        translation = difference;
}

// Stores A relative to B in dst as an ordinary pose. When the list lacks a rotation axis, A and B
// are read again after dst is written, so dst must then be neither of them.
void writePoseDifference(VtArray<VaVar>& dst, const VaWritableBodyMapWrapper& wrapper, const VtArray<VaVar>& A,
                         const VtArray<VaVar>& B, int mode)
{
    float R[9];
    VtPoint t;
    getRelativeTransform(R, t, wrapper, A, B, mode);
    if (hasAllRotations(*wrapper.list)) {
        setWithDefaults(R, t, dst, wrapper);
        return;
    }
    // With an axis missing, the relative rotation might need a turn the list cannot make. The
    // translation is therefore solved with no rotation, and the angles are then subtracted axis by
    // axis: Z 0.9 against 0.4 stores 0.5. The angles must come last, as the solve writes zero
    // rotations.
    float identity[9];
    VtMatrix3fSetScalar(identity, 1.0f);
    setWithDefaults(identity, t, dst, wrapper);
    float rotationA[3], rotationB[3];
    getRotationValues(rotationA, A, wrapper);
    getRotationValues(rotationB, B, wrapper);
    const float angles[3] = {rotationA[0] - rotationB[0], rotationA[1] - rotationB[1], rotationA[2] - rotationB[2]};
    setRotationValues(dst, wrapper, angles);
}

// Undoes getRelativeTransform: with mode 1, RB x (transposed RB x RA) is RA; with mode 2, t turned
// by RB is tA - tB again, and adding tB gives tA. B's pose is read before dst is written, so dst
// may be B.
void addRelativeRotationTranslation(VtArray<VaVar>& dst, const VaWritableBodyMapWrapper& wrapper, const float* R,
                                    const VtPoint& t, const VtArray<VaVar>& B, int mode)
{
    float RB[9];
    VtPoint tB;
    listPose(RB, tB, B, *wrapper.list);
    float rotation[9];
    VtPoint translation;
    if (mode == 1) {
        VtMatrix3fMultiply(rotation, RB, R);
        translation = VtPoint{tB.x + t.x, tB.y + t.y, tB.z + t.z};
    } else {
        VtMatrix3fMultiply(rotation, R, RB);
        VtPoint turned;
        VtMatrix3fVectorTimes(turned, t, RB);
        translation = VtPoint{tB.x + turned.x, tB.y + turned.y, tB.z + turned.z};
    }
    setWithDefaults(rotation, translation, dst, wrapper);
}

// Here A is itself a stored difference, as writePoseDifference leaves it, and dst becomes B with
// that difference applied.
void addPoseDifference(VtArray<VaVar>& dst, const VaWritableBodyMapWrapper& wrapper, const VtArray<VaVar>& A,
                       const VtArray<VaVar>& B, int mode)
{
    float RA[9];
    VtPoint tA;
    listPose(RA, tA, A, *wrapper.list);
    if (hasAllRotations(*wrapper.list)) {
        addRelativeRotationTranslation(dst, wrapper, RA, tA, B, mode);
        return;
    }
    float identity[9];
    VtMatrix3fSetScalar(identity, 1.0f);
    // The identity leaves B's rotation as it is for this solve. The sums of the angles then
    // replace it, so Z 0.4 in B and 0.5 in A give 0.9. Since A and B are read again after this
    // write, dst must be neither of them.
    addRelativeRotationTranslation(dst, wrapper, identity, tA, B, mode);
    float rotationA[3], rotationB[3];
    getRotationValues(rotationA, A, wrapper);
    getRotationValues(rotationB, B, wrapper);
    const float angles[3] = {rotationB[0] + rotationA[0], rotationB[1] + rotationA[1], rotationB[2] + rotationA[2]};
    setRotationValues(dst, wrapper, angles);
}

void addPoseDifferenceToSubtree(VtArray<VaVar>& dst, const VaGenericBody& body, const VaLockedMapping& mapping,
                                const VtArray<VaVar>& A, const VtArray<VaVar>& B, int mode, bool recurse)
{
    // A body without a map is passed over, but its children are still visited.
    if (const VaUnlockedBodyMap* map = mapping.bodyMap(body.id()))
        addPoseDifference(dst, {map, &mapping.lockedIds}, A, B, mode);
    if (!recurse) return;
    for (int c = 0; c < body.numChildren(); ++c)
        addPoseDifferenceToSubtree(dst, *body.child(c), mapping, A, B, mode, true);
}

void copyBodyPoseToMapping(const VaGenericBody& sourceBody, const VaGraphicMapping& sourceMapping,
                           const VtArray<VaVar>& sourceValues, const VaGenericBody& targetBody,
                           const VaLockedMapping& targetMapping, VtArray<VaVar>& targetValues, bool recurse)
{
    const VaUnlockedBodyMap* sourceMap = sourceMapping.bodyMap(sourceBody.id());
    const VaUnlockedBodyMap* targetMap = targetMapping.bodyMap(targetBody.id());
    if (sourceMap != nullptr && targetMap != nullptr) {
        // Going through a coordinate system lets the two lists differ in rotation order and in
        // variables.
        VtCoordSystem pose;
        VaUnlockedTransformList::apply(pose, sourceValues, *sourceMap);
        setBodyCoordSystem(pose, targetValues, {targetMap, &targetMapping.lockedIds}, nullptr, VaPoseSetOptions());
    }
    if (!recurse) return;
    // Children are paired by position, not by name, so both trees need the same child order;
    // surplus children on either side are not visited.
    for (int c = 0; c < sourceBody.numChildren() && c < targetBody.numChildren(); ++c)
        copyBodyPoseToMapping(*sourceBody.child(c), sourceMapping, sourceValues, *targetBody.child(c), targetMapping,
                              targetValues, true);
}
