/*
 * Turns one group's definitions into the records the minimiser works on: a bone tree, markers
 * attached to the bones, and a variable set with bounds and guides. The tree has to exist first,
 * because markers look up their bone in it by name, and positions can be set only once the markers
 * are made. Bones come from the problem definition and then get their base frames from the body
 * definition, again matched by name. Limits and minimiser settings do not depend on the tree and
 * can be converted in both directions. Tree building reports on the caller's status, marker
 * building on the default status.
 */
#include "analysis/solver_skeleton.h"

#include "solver/bone.h"
#include "solver/frame.h"
#include "solver/marker.h"
#include "solver/matrix3.h"
#include "solver/minimizer.h"
#include "solver/sys_var_desc.h"
#include "solver/transformation.h"

#include <cmath>
#include <vector>

namespace {

// Judges the status by its first message alone; an empty status counts as having no error.
bool hasError(const VtStatus& status) { return status.first() != nullptr && status.first()->isError(); }

// The transformation of one mapped degree of freedom (dof 1..6), or null when it is locked.
VpTransformation* transformationOfDof(int dof, const VhBasicVarMapping<float>& mapping)
{
    if (mapping.variable == 0) return nullptr;
    // Degrees 1 to 3 are translations and 4 to 6 rotations, each on axis 0 to 2: dof 2 gives
    // Translate on axis 1, dof 6 gives Rotate on axis 2.
    const int type = dof <= 3 ? VpTransformation::Translate : VpTransformation::Rotate;
    const int axis = dof <= 3 ? dof - 1 : dof - 4;
    if (mapping.variable > 0) return new VpTransformation(type, axis, mapping.variable);
    // A driver -(n + 1) carries n variable ids and n + 1 coefficients, the constant first.
    const int n = -mapping.variable - 1;
    // A driver of -3 gives n = 2, so two ids and three coefficients. Both arrays start at zero: if
    // the mapping lists fewer than n terms, the rest stay id 0 with coefficient 0, and terms
    // beyond n are ignored.
    std::vector<int32_t> ids(static_cast<std::size_t>(n));
    std::vector<double> coefficients(static_cast<std::size_t>(n) + 1);
    coefficients[0] = mapping.constant;
    for (int k = 0; k < n && k < mapping.terms.count(); ++k) {
        ids[static_cast<std::size_t>(k)] = mapping.terms[k].sysVarId;
        coefficients[static_cast<std::size_t>(k) + 1] = mapping.terms[k].coefficient;
    }
    // The negative driver is passed along because the two bare arrays carry no length of their
    // own.
    return new VpTransformation(type, axis, mapping.variable, ids.data(), coefficients.data());
}

// Makes the bone of one body, with a transformation for each unlocked degree of freedom in its
// order list. It also stores the body type that applyBodyGeometry tests, so it must run first for
// that body.
void addBodyBone(const VhPDDBodyMap& body, VpBone* root)
{
    VpBone* bone = new VpBone(body.name.c_str(), body.parentName.c_str(), VpFrame(), root, 0);
    bone->graphicsId = body.graphicsNumber;
    bone->bodyType = body.type;
    VtDoubleLinkedList chain;
    // The chain follows the order list, not the dof numbers: an order starting 4, 1 puts the
    // rotation on axis 0 before the translation on axis 0. A degree missing from the list gets no
    // transformation, even if its mapping has a variable.
    for (int k = 0; k < 6 && k < body.transformationOrder.count(); ++k) {
        const int dof = body.transformationOrder[k];
        // Tested before the lookup, since dof - 1 indexes the mappings.
        if (dof < 1 || dof > 6) continue;
        if (VpTransformation* t = transformationOfDof(dof, body.mappings[dof - 1])) chain.append(t);
    }
    bone->appendTransformations(chain);
    if (body.type & VhPDDBodyMap::kTypeOneBit) bone->axialRotationVariable = body.typeOneVariable;
    if (body.type & VhPDDBodyMap::kTypeTwoBit) bone->axialStretchVariable = body.typeTwoVariable;
}

// The base frame and axial data of the bone from its body-definition body.
void applyBodyGeometry(const VhBDBody& body, VpBone* bone)
{
    const VtCoordSystem& m = body.baseMatrix;
    // The two directions are read with the first index running, under second index 0 and 1, while
    // the position below is read along first index 3. The matrix's third direction is not read:
    // the rotation is built from a and b alone.
    const VpPoint a(m(0, 0), m(1, 0), m(2, 0));
    const VpPoint b(m(0, 1), m(1, 1), m(2, 1));
    VpMatrix3 rotation;
    VpRotationFromTwoDirections(rotation, a, b);
    rotation.transpose();
    // The comparison is exact, so only a = (1, 0, 0) with b = (0, 1, 0) counts as unrotated. The
    // two flags choose the constructor; when neither is set, the frame stays the default one.
    const bool rotated = !(a.x == 1.0 && a.y == 0.0 && a.z == 0.0 && b.x == 0.0 && b.y == 1.0 && b.z == 0.0);
    const VpPoint p(m(3, 0), m(3, 1), m(3, 2));
    const bool placed = VpDot(p, p) != 0.0;
    VpFrame frame;
    if (rotated && placed)
        frame = VpFrame::fromRotationAndPosition(rotation, p);
    else if (placed)
        frame = VpFrame(p);
    else if (rotated)
        frame = VpFrame::fromRotation(rotation);
    // All three start equal, so the global frame holds the base frame alone until something else
    // updates it.
    bone->baseFrame = frame;
    bone->savedBaseFrame = frame;
    bone->globalFrame = frame;

    // The type bits come from the problem definition, through addBodyBone, while the direction and
    // lengths come from the body definition. The direction is normalised, so its own length has no
    // effect; each length is read from a separate field.
    if (bone->bodyType & (VhPDDBodyMap::kTypeOneBit | VhPDDBodyMap::kTypeTwoBit)) {
        VpPoint direction(body.typeOneDirection.x, body.typeOneDirection.y, body.typeOneDirection.z);
        VpNormalize(direction);
        bone->axialDirection = direction;
        if (bone->bodyType & VhPDDBodyMap::kTypeOneBit) bone->foreArmLength = body.typeOneLength;
        if (bone->bodyType & VhPDDBodyMap::kTypeTwoBit) bone->stretchLength = body.typeTwoValue;
    }
}

// The builder of one marker array: checks the entry and the body, then makes the marker.
class MarkerMaker
{
public:
    // The array and the selection are kept by reference and pointer, so both must outlive the
    // maker. The array must already have its full size, because its count is the highest id that
    // place accepts.
    MarkerMaker(VpBone* root, VtDArray<VpMarker*>& markers, const VtDArray<int>* selection)
        : m_root(root), m_markers(markers), m_selection(selection)
    {
    }

    // The marker (null when not selected); false with the message on the default status.
    bool make(int id, const VtStr& bodyName, int kind, double weight, VpMarker* partner, VpMarker** made)
    {
        *made = nullptr;
        VpBone* bone = VpFindBone(m_root, bodyName.c_str());
        if (bone == nullptr) {
            VtErrorf("Couldn't find body '%s' for marker %d.", bodyName.c_str(), id);
            return false;
        }
        return place(id, bone, kind, weight, partner, made);
    }

    // The same for a marker whose bone needs no lookup (double markers sit on their pair's bone).
    bool place(int id, VpBone* bone, int kind, double weight, VpMarker* partner, VpMarker** made)
    {
        // An id outside the array gets the same message as a repeated one. The range tests come
        // first because the slot is read right after them.
        if (id < 1 || id > m_markers.count() || m_markers[id - 1] != nullptr) {
            VtErrorf("Multiple instances of marker %d in model data file.", id);
            return false;
        }
        // Leaving a marker out is a success: its slot stays null, and *made keeps the null that
        // make stored there. Ids past the end of the selection count as left out.
        if (m_selection != nullptr && (id > m_selection->count() || (*m_selection)[id - 1] == 0)) return true;
        // With a null partner the marker is still made, but unpaired; this also happens when the
        // selection left the partner out.
        VpMarker* marker = partner != nullptr ? new VpMarker(id, kind, VpPoint(), bone, partner)
                                              : new VpMarker(id, kind, VpPoint(), bone);
        marker->weight = weight;
        m_markers[id - 1] = marker;
        *made = marker;
        return true;
    }

    // Null for an id outside the array as well as for an empty slot, so the result can be passed
    // straight on as a partner.
    VpMarker* at(int id) const { return id >= 1 && id <= m_markers.count() ? m_markers[id - 1] : nullptr; }

private:
    VpBone* m_root;
    VtDArray<VpMarker*>& m_markers;
    const VtDArray<int>* m_selection;
};

// Stops at the first failure. Double markers come after the real, global-direction and fixed ones
// because at(doubleId) finds only markers that are already made.
bool makeAllMarkers(const VhPDD& definition, MarkerMaker& maker)
{
    VpMarker* made = nullptr;
    for (const VhPDDRealMarker* m : definition.realMarkers)
        if (!maker.make(m->id, m->bodyName, VpMarker::Real, m->weight, nullptr, &made)) return false;
    for (const VhPDDGlobalDirectionMarker* m : definition.globalDirectionMarkers)
        if (!maker.make(m->id, m->bodyName, VpMarker::GlobalDirection, 1.0, nullptr, &made)) return false;
    for (const VhPDDFixMarker* m : definition.fixMarkers)
        if (!maker.make(m->id, m->bodyName, VpMarker::Fixed, m->weight, nullptr, &made)) return false;
    for (const VhPDDDoubleMarker* m : definition.doubleMarkers)
        if (!maker.make(m->id, m->bodyName, VpMarker::Double, m->weight, maker.at(m->doubleId), &made))
            return false;
    for (const VhPDDArtificialMarker* m : definition.artificialMarkers) {
        // The first marker of a pair is made alone and then handed to the second as its partner,
        // so only the second is constructed with a link.
        VpMarker* first = nullptr;
        if (!maker.make(m->id, m->bodyName, VpMarker::Artificial, m->weight, nullptr, &first)) return false;
        if (!maker.make(m->secondId, m->secondBodyName, VpMarker::Artificial, m->weight, first, &made))
            return false;
    }
    return true;
}

}  // namespace

// Works in stages, each skipped once the status holds an error, with a single place at the end
// that frees the tree. An error already on the status at the start has the same effect.
VpBone* buildSolverSkeleton(const VhPDD& definition, const VhBD& bodyDefinition, VtStatus& status)
{
    VpBone* root = new VpBone(VpBone::kRootName, VpBone::kRootName, VpFrame(), nullptr, 0);
    definition.validate(status);
    if (!hasError(status)) {
        for (const VhPDDBodyMap* body : definition.bodies)
            if (body != nullptr) addBodyBone(*body, root);
    }
    if (!hasError(status)) {
        // Matching by name lets the two definitions list their bodies in different orders. A bone
        // with no counterpart here keeps the frame it was constructed with. The first unknown name
        // ends the loop, so only one is reported.
        for (const VhBDBody* body : bodyDefinition.bodies) {
            if (body == nullptr) continue;
            VpBone* bone = VpFindBone(root, body->name.c_str());
            if (bone == nullptr) {
                status.errorf("Model data file references body '%s'\nbut this body is not in the problem "
                              "definition file.",
                              body->name.c_str());
                break;
            }
            applyBodyGeometry(*body, bone);
        }
    }
    if (hasError(status)) {
        VpDeleteBones(root);
        return nullptr;
    }
    return root;
}

bool createSolverMarkers(const VhPDD& definition, VpBone* root, SolverMarkerCounts& counts,
                         VtDArray<VpMarker*>& markers, const VtDArray<int>* selection)
{
    counts.real = definition.realMarkers.count();
    counts.globalDirection = definition.globalDirectionMarkers.count();
    counts.fixed = definition.fixMarkers.count();
    counts.doubled = definition.doubleMarkers.count();
    counts.artificialIds = 2 * definition.artificialMarkers.count();
    counts.total = counts.real + counts.globalDirection + counts.fixed + counts.doubled + counts.artificialIds;
    // Every id must fall in 1 to total and be used once, so without a selection success means that
    // no entry is left null. For example, 3 real markers, 1 fixed marker and 2 artificial pairs
    // give 3 + 1 + 2 * 2 = 8 entries, for ids 1 to 8.
    markers.assign(counts.total, nullptr);
    MarkerMaker maker(root, markers, selection);
    if (makeAllMarkers(definition, maker)) return true;
    // The markers made so far stay with their bones.
    markers.resize(0);
    return false;
}

void setSolverMarkerPositions(const VhBD& bodyDefinition, const VtDArray<VpMarker*>& markers)
{
    const VtDArray<VhBDMarker*>* lists[] = {&bodyDefinition.realMarkers, &bodyDefinition.globalDirectionMarkers,
                                            &bodyDefinition.fixedMarkers, &bodyDefinition.doubleMarkers,
                                            &bodyDefinition.artificialMarkers};
    for (const VtDArray<VhBDMarker*>* list : lists) {
        for (const VhBDMarker* m : *list) {
            // The number alone decides which marker is meant, not the list it stands in; if a
            // number occurs twice, the later entry wins.
            if (m == nullptr || m->number < 1 || m->number > markers.count()) continue;
            if (VpMarker* marker = markers[m->number - 1]) marker->localCoordinates = VpPoint(m->x, m->y, m->z);
        }
    }
}

void setupSolverSysVars(const VhPDD& definition, const VhSysVarLimitList& limits, VpSysVarDesc& variables)
{
    // The set gets its size before names and limits are written, since both go to the slot of an
    // id. Names with ids outside 1 to the count are dropped; limit records must already have ids
    // in that range.
    variables.reset(static_cast<uint32_t>(definition.sysVars.count()));
    variables.invertActive();
    for (const VhPDDSysVar* v : definition.sysVars)
        if (v != nullptr && v->id >= 1 && v->id <= definition.sysVars.count()) variables.setName(v->id, v->name.c_str());
    applyLimitList(limits, variables);
}

// An error left on the default status from before the call also makes it fail. When a check fails
// after the markers were made, the array stays filled but the positions are not set.
bool buildSolverMarkersWithCheck(const VhPDD& definition, const VhBD& bodyDefinition, VpBone* root,
                                 SolverMarkerCounts& counts, VtDArray<VpMarker*>& markers)
{
    if (!createSolverMarkers(definition, root, counts, markers, nullptr)) return false;
    if (hasError(VtDefaultStatus)) return false;
    if (!checkProblemAndBodyDefinition(definition, bodyDefinition, VtDefaultStatus)) return false;
    setSolverMarkerPositions(bodyDefinition, markers);
    return true;
}

SolverSettings searchSettingsFromParameters(const VhSearchParameters& parameters, int iterationLimit)
{
    SolverSettings settings;
    settings.initialStep = parameters.initialStep;
    settings.stepTolerance = parameters.stepTolerance;
    settings.gradientTolerance = parameters.gradientTolerance;
    settings.fourthParameter = parameters.fourthParameter;
    settings.iterationLimit = iterationLimit;
    settings.defaultLimitWeight = 2000.0;
    return settings;
}

// Some names differ between the two sides: fourthParameter goes to searchTolerance and
// defaultLimitWeight to limitWeight. solverSettingsOf is the exact reverse, so a new setting has
// to be added to both.
void applySolverSettings(const SolverSettings& settings, VpMinimizer& minimizer)
{
    minimizer.initialStep = settings.initialStep;
    minimizer.stepTolerance = settings.stepTolerance;
    minimizer.gradientTolerance = settings.gradientTolerance;
    minimizer.searchTolerance = settings.fourthParameter;
    minimizer.iterationLimit = settings.iterationLimit;
    minimizer.limitWeight = settings.defaultLimitWeight;
}

SolverSettings solverSettingsOf(const VpMinimizer& minimizer)
{
    SolverSettings settings;
    settings.initialStep = minimizer.initialStep;
    settings.stepTolerance = minimizer.stepTolerance;
    settings.gradientTolerance = minimizer.gradientTolerance;
    settings.fourthParameter = minimizer.searchTolerance;
    settings.iterationLimit = minimizer.iterationLimit;
    settings.defaultLimitWeight = minimizer.limitWeight;
    return settings;
}

// Type -1 means a lower bound only, 1 an upper bound only and 2 both, which is why 2 passes both
// tests. Values are narrowed from double to float, so a round trip through applyLimitRecord can
// lose digits.
VhSysVarLimit limitRecordFromSysVars(const VpSysVarDesc& variables, int index)
{
    VhSysVarLimit limit(index);
    const int type = variables.limitType[index - 1];
    if (type == -1 || type == 2) {
        limit.setLowerActive(true);
        limit.lower = static_cast<float>(variables.lowerBound[index - 1]);
        // Here -1.0 marks a bound without a weight of its own, so it is not copied as if it were a
        // real weight.
        if (variables.lowerWeight[index - 1] != -1.0)
            limit.lowerWeight = VtNullable<float>(static_cast<float>(variables.lowerWeight[index - 1]));
    }
    if (type == 1 || type == 2) {
        limit.setUpperActive(true);
        limit.upper = static_cast<float>(variables.upperBound[index - 1]);
        if (variables.upperWeight[index - 1] != -1.0)
            limit.upperWeight = VtNullable<float>(static_cast<float>(variables.upperWeight[index - 1]));
    }
    limit.guide = static_cast<float>(variables.guides[index - 1].value);
    limit.guideWeight = static_cast<float>(variables.guides[index - 1].weight);
    return limit;
}

// Turns the mode bits into the set's type number: upper alone gives 1, lower alone -1, both 2.
// Bounds the mode does not use keep their old values in the set, and the type tells readers to
// ignore them. The id must lie within the set, because id - 1 indexes the arrays directly.
void applyLimitRecord(const VhSysVarLimit& limit, VpSysVarDesc& variables)
{
    const int i = limit.id - 1;
    const auto weightOf = [](const VtNullable<float>& w) { return w.isNull ? -1.0 : static_cast<double>(w.value); };
    switch (limit.mode) {
    case 0:
        variables.limitType[i] = 0;
        break;
    case VhSysVarLimit::kUpperBit:
        variables.limitType[i] = 1;
        variables.upperBound[i] = limit.upper;
        variables.upperWeight[i] = weightOf(limit.upperWeight);
        break;
    case VhSysVarLimit::kLowerBit:
        variables.limitType[i] = -1;
        variables.lowerBound[i] = limit.lower;
        variables.lowerWeight[i] = weightOf(limit.lowerWeight);
        break;
    case VhSysVarLimit::kUpperBit | VhSysVarLimit::kLowerBit:
        variables.limitType[i] = 2;
        variables.upperBound[i] = limit.upper;
        variables.upperWeight[i] = weightOf(limit.upperWeight);
        variables.lowerBound[i] = limit.lower;
        variables.lowerWeight[i] = weightOf(limit.lowerWeight);
        break;
    default:
        break;
    }
    variables.guides[i].value = limit.guide;
    // The weight goes through the set's own method, the one call here by which the set can notice
    // the change.
    variables.setGuideWeight(limit.id, limit.guideWeight);
}

void applyLimitList(const VhSysVarLimitList& limits, VpSysVarDesc& variables)
{
    // When two records share an id, the later one decides the type and the guide.
    for (const VhSysVarLimit* limit : limits.recordArray())
        if (limit != nullptr) applyLimitRecord(*limit, variables);
}
