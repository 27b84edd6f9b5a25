/*
 * Splits a problem into independent solve groups and runs the solver on each, so callers work with
 * problem-wide ids and one value vector. setup builds per group a bone tree, a variable set and a
 * minimiser, and fills two maps from 1-based problem ids to a group and a 1-based index in it. A
 * solve copies the group's variables out of the caller's vector, minimises, and copies them back.
 * Marker and variable accessors go through the maps and do nothing, or return a fallback, for an
 * unmapped id. A new setup or clear drops the groups, and with them all pointers handed out
 * before.
 */
#include "analysis/analyze_manager.h"

#include "analysis/solve_groups.h"
#include "solver/bone.h"
#include "solver/bone_hierarchy.h"
#include "solver/error_kernels.h"
#include "solver/marker.h"
#include "solver/marker_deltas.h"
#include "solver/skeleton_preparation.h"
#include "solver/solve_modes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <ostream>

namespace {

// How a solve starts: the full type minimises from the caller's values, the other two first zero
// the active variables. solveGroupOfType switches on these.
constexpr int kTypeFull = 1;
constexpr int kTypeBodyByBody = 2;
constexpr int kTypeCritical = 3;
// Takes the place of kReferenceSystemZero inside a group, so that markers on the world body have
// an ordinary named body to belong to.
constexpr const char* kGlobalBodyName = "[GLOBAL]";

// A status without any message counts as no error.
bool hasError(const VtStatus& status) { return status.first() != nullptr && status.first()->isError(); }

// True when a real marker or either marker of an artificial pair sits on the world body.
bool needsGlobalBody(const VhPDD& definition)
{
    for (const VhPDDRealMarker* m : definition.realMarkers)
        if (m != nullptr && m->bodyName == kReferenceSystemZero) return true;
    for (const VhPDDArtificialMarker* m : definition.artificialMarkers)
        if (m != nullptr && (m->bodyName == kReferenceSystemZero || m->secondBodyName == kReferenceSystemZero))
            return true;
    return false;
}

// Turns a curve without keys into null, so applyKeyedBounds has a single test for "not keyed".
const VtFCurve* keyedCurve(const VtFCurve* curve) { return curve != nullptr && curve->keyCount() > 0 ? curve : nullptr; }

}  // namespace

// One solve group. Its minimiser points at its own variable set, so a record never moves.
struct VhpAnalyzeManager::Group
{
    VtDArray<VpBone*> bones;     // by the group's body-name list; null where no bone has the name
    // Turns group numbering back into problem numbering; m_markerMap holds the opposite direction.
    VtDArray<int> markerIds;     // problem id of group marker j at j - 1
    VtDArray<int> sysVarIds;     // problem id of group variable j at j - 1
    // Working copy in group order, refilled from the caller's vector before each use. A reference
    // to it is good only until the next solve, error or position call on the same group.
    VpVector values;
    // Reference values in group order, filled only when a solve is given a reference vector.
    VpVector reference;
    VpBone* root = nullptr;       // owned with every bone and marker of the tree
    VtDArray<VpMarker*> markers;  // group marker j at j - 1; the bones own the records
    // Must stay at a fixed address after setup, because the minimiser keeps a pointer to it.
    VpSysVarDesc sysVars;
    VpMinimizer minimizer;
    // activateAllMarkers and deactivateAllMarkers touch only this many entries from the start of
    // markers.
    int realMarkerCount = 0;

    Group() = default;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    // A null root means setupGroup failed before handing the tree over, and it has then already
    // dealt with the bones itself. Otherwise the bones are reset against sysVars first, which is
    // still alive because members are destroyed only after this body has run.
    ~Group()
    {
        if (root == nullptr) return;
        VpResetBones(root, sysVars);
        VpDeleteBones(root);
    }
};

VhpAnalyzeManager::VhpAnalyzeManager() = default;

VhpAnalyzeManager::~VhpAnalyzeManager() { clear(); }

// Returns to the state before setup. With both maps empty, every later lookup by id finds nothing,
// so the accessors fall back instead of reaching into deleted groups.
void VhpAnalyzeManager::clear()
{
    // Deletes the bone trees and their markers through the group destructors.
    m_groups.clear();
    m_markerMap.resize(0);
    m_sysVarMap.resize(0);
    m_maxMarkerId = 0;
    m_realMarkerCount = 0;
    m_fixedMarkerCount = 0;
    m_doubleMarkerCount = 0;
    m_artificialMarkerIdCount = 0;
    m_built = false;
    for (VtDArray<const VtFCurve*>& curves : m_keyedCurves) curves.resize(0);
    m_raySpares.clear();
    m_reservedRays = 0;
}

// Builds everything from the definitions. All checks come before clear(), so rejected input leaves
// the previous build in place and usable. Once clear() has run the old groups are gone, and
// m_built becomes true only if every group was set up and configured.
void VhpAnalyzeManager::setup(const VhPDD& definition, const VhBD& bodyDefinition, const VhSysVarLimitList& limits,
                              const VhSearchParameters& searchParameters, VtStatus& status)
{
    definition.checkRealMarkers(status);
    if (hasError(status)) return;
    bodyDefinition.checkMarkerIds(status);
    if (hasError(status)) return;
    if (!checkProblemAndBodyDefinition(definition, bodyDefinition, status)) return;
    if (!checkLimitsAgainstProblemDefinition(definition, limits, status)) return;
    if (definition.doubleMarkers.count() > 0) {
        status.error("Double markers are not supported.");
        return;
    }

    clear();
    m_maxMarkerId = definition.maxMarkerId();
    m_realMarkerCount = definition.realMarkers.count();
    m_fixedMarkerCount = definition.fixMarkers.count();
    m_doubleMarkerCount = definition.doubleMarkers.count();
    // An artificial marker is a pair, and each half has its own id: 3 artificial markers take 6
    // ids.
    m_artificialMarkerIdCount = 2 * definition.artificialMarkers.count();

    const SolveGroups split = splitIntoSolveGroups(definition);
    m_groups.reserve(static_cast<std::size_t>(split.count()));
    // All groups are created before any is filled, since setupGroup finds its record by index in
    // m_groups. Each is allocated on its own, so its address does not depend on the vector.
    for (int g = 0; g < split.count(); ++g) m_groups.push_back(std::make_unique<Group>());
    // Sized by the highest id and not by the number of markers, because ids index the map directly
    // and may have gaps. An id no group claims keeps the default entry.
    m_markerMap.assign(m_maxMarkerId, ObjectId());
    m_sysVarMap.assign(definition.maxSysVarId(), ObjectId());
    // One slot per variable id for each of the three curve kinds, allocated here so that
    // applyKeyedBounds can use them on every frame without resizing.
    for (VtDArray<const VtFCurve*>& curves : m_keyedCurves) curves.assign(m_sysVarMap.count(), nullptr);

    for (int g = 0; g < split.count(); ++g)
        if (!setupGroup(g, definition, bodyDefinition, limits, split.bodyNames[g], split.markerFlags[g],
                        split.variableFlags[g], status))
            return;

    for (const std::unique_ptr<Group>& group : m_groups) VpCountMarkedBones(group->root, group->sysVars);
    const SolverSettings settings = searchSettingsFromParameters(searchParameters);
    for (const std::unique_ptr<Group>& group : m_groups) {
        // The minimiser walks the tree from the first bone in solving order, which need not be
        // group->root itself. The variable set is attached before setVariableCount is called.
        group->minimizer.root = group->root->firstInOrder();
        group->minimizer.variables = &group->sysVars;
        applySolverSettings(settings, group->minimizer);
        group->minimizer.setVariableCount();
    }
    // Reached only when no group failed, so an early return above leaves the flag as clear() set
    // it.
    m_built = true;
}

// Cuts the group's share out of the problem, records its ids in the maps, and builds skeleton,
// markers and variables from it. On false, group.root is still null, so the group's destructor has
// no tree to delete.
bool VhpAnalyzeManager::setupGroup(int g, const VhPDD& definition, const VhBD& bodyDefinition,
                                   const VhSysVarLimitList& limits, const VtDArray<VtStr>& names,
                                   const VtDArray<int>& markerFlags, const VtDArray<int>& variableFlags,
                                   VtStatus& status)
{
    Group& group = *m_groups[static_cast<std::size_t>(g)];
    VhPDD groupDefinition;
    VhBD groupBodyDefinition;
    VhSysVarLimitList groupLimits;
    // A copy, because extractGroup takes the names as a modifiable argument while the split's own
    // lists stay constant.
    VtDArray<VtStr> groupNames = names;
    SolveGroupExtractor(definition, bodyDefinition, limits)
        .extractGroup(groupDefinition, groupBodyDefinition, groupLimits, groupNames, markerFlags, variableFlags,
                      group.markerIds, group.sysVarIds);

    // The body is added to both definitions under the same name, so the skeleton built below finds
    // matching entries. The rename comes after, and moves the references from the reference system
    // to that body.
    if (needsGlobalBody(groupDefinition)) {
        groupDefinition.addBody(kGlobalBodyName, kReferenceSystemZero, 0);
        VhBDBody body;
        body.name = kGlobalBodyName;
        groupBodyDefinition.addBody(body);
        groupDefinition.renameBody(kReferenceSystemZero, kGlobalBodyName);
    }

    // Indices are 1-based and groups 0-based: if group 2 has markerIds {7, 9}, then
    // m_markerMap[8], the slot of id 9, becomes {2, 2}. Ids outside the map are left out.
    for (int j = 1; j <= group.markerIds.count(); ++j) {
        const int id = group.markerIds[j - 1];
        if (id >= 1 && id <= m_markerMap.count()) m_markerMap[id - 1] = ObjectId{g, j};
    }
    for (int j = 1; j <= group.sysVarIds.count(); ++j) {
        const int id = group.sysVarIds[j - 1];
        if (id >= 1 && id <= m_sysVarMap.count()) m_sysVarMap[id - 1] = ObjectId{g, j};
    }

    VpBone* root = buildSolverSkeleton(groupDefinition, groupBodyDefinition, status);
    if (root == nullptr || hasError(status)) return false;
    group.bones.assign(groupNames.count(), nullptr);
    // Looked up by name once here; later body searches walk this list instead of the tree.
    for (int b = 0; b < groupNames.count(); ++b) group.bones[b] = VpFindBone(root, groupNames[b].c_str());
    VpBuildHierarchy(root);

    SolverMarkerCounts counts;
    if (createSolverMarkers(groupDefinition, root, counts, group.markers, nullptr))
        setSolverMarkerPositions(groupBodyDefinition, group.markers);
    // The two marker calls are not given status, so the default status is checked as well as the
    // caller's. The tree is deleted by hand because group.root does not own it yet, and the lists
    // are emptied so that they keep no pointers into it.
    if (hasError(VtDefaultStatus) || hasError(status)) {
        group.markers.resize(0);
        group.bones.resize(0);
        VpDeleteBones(root);
        return false;
    }

    // From here on the group owns the tree, and its destructor resets and deletes it.
    group.root = root;
    group.realMarkerCount = groupDefinition.realMarkers.count();
    setupSolverSysVars(groupDefinition, groupLimits, group.sysVars);
    // The variable count is known only once setupSolverSysVars has run, so both vectors are sized
    // after it.
    group.values.resize(group.sysVars.variableCount);
    group.reference.resize(group.sysVars.variableCount);
    return true;
}

int VhpAnalyzeManager::activeSysVarCount() const
{
    int count = 0;
    for (const std::unique_ptr<Group>& group : m_groups) count += group->sysVars.activeCount;
    return count;
}

// --- Solving ---

VpVector& VhpAnalyzeManager::gatherGroupValues(Group& group, const VpVector& values)
{
    // Problem ids are 1-based: with sysVarIds {5, 2}, group value 0 comes from values[4] and group
    // value 1 from values[1]. The caller's vector must reach the highest id of the group, as no
    // range is checked here.
    for (int i = 0; i < group.sysVarIds.count(); ++i) group.values[static_cast<uint32_t>(i)] =
        values[static_cast<uint32_t>(group.sysVarIds[i] - 1)];
    return group.values;
}

void VhpAnalyzeManager::scatterGroupValues(const Group& group, VpVector& values) const
{
    // Writes only the group's own variables; entries belonging to other groups, or to none, keep
    // their values. This lets the groups be solved one after another on the same vector.
    for (int i = 0; i < group.sysVarIds.count(); ++i)
        values[static_cast<uint32_t>(group.sysVarIds[i] - 1)] = group.values[static_cast<uint32_t>(i)];
}

// Runs one solve on one group and returns its error. The values come from the caller's vector and
// go back to it, so the vector holds both the start and the result. A null reference means none,
// and the body-by-body type ignores both reference arguments. alt selects the second family of
// solver functions with the same arguments and order of steps.
double VhpAnalyzeManager::solveGroupOfType(VpVector& values, int g, int type, bool alt, const VpVector* reference,
                                           double referenceWeight)
{
    Group& group = *m_groups[static_cast<std::size_t>(g)];
    gatherGroupValues(group, values);
    const VpVector* groupReference = nullptr;
    if (reference != nullptr) {
        // The reference is put into the same order as group.values, so that entry i of both
        // belongs to the same variable.
        for (int i = 0; i < group.sysVarIds.count(); ++i)
            group.reference[static_cast<uint32_t>(i)] = (*reference)[static_cast<uint32_t>(group.sysVarIds[i] - 1)];
        groupReference = &group.reference;
    }
    double error = 0.0;
    switch (type) {
    case kTypeFull:
        // Brings the start inside the limits, since values carried over from elsewhere may lie
        // beyond them.
        group.values.clampToLimits(group.sysVars);
        error = alt ? VpMinimizeQuasiNewtonAlt(group.minimizer, group.values, groupReference, referenceWeight)
                    : VpMinimizeQuasiNewton(group.minimizer, group.values, groupReference, referenceWeight);
        break;
    case kTypeCritical:
        // A fresh start: the caller's values of the active variables are discarded, while inactive
        // ones keep what was gathered. The two-pass search then provides the starting point for
        // the minimisation below, and its own result is not used as the error.
        group.values.zeroActive(group.sysVars);
        if (alt)
            VpSolveCriticalTwoPassAlt(group.minimizer, group.values, -2, 3, 1e-4);
        else
            VpSolveCriticalTwoPass(group.minimizer, group.values, -2, 3, 1e-4);
        error = alt ? VpMinimizeQuasiNewtonAlt(group.minimizer, group.values, groupReference, referenceWeight)
                    : VpMinimizeQuasiNewton(group.minimizer, group.values, groupReference, referenceWeight);
        break;
    case kTypeBodyByBody:
        // Also starts from zeroed active variables, but the body-by-body result stands as it is,
        // with no full minimisation after it.
        group.values.zeroActive(group.sysVars);
        error = alt ? VpSolveBodyByBodyAlt(group.minimizer, group.values)
                    : VpSolveBodyByBody(group.minimizer, group.values);
        break;
    default:
        break;
    }
    scatterGroupValues(group, values);
    return error;
}

// Solves the groups in index order on one shared vector and returns the plain mean of their
// errors, without weighting by group size: errors 0.2 and 0.4 give 0.3. At least one group must
// exist, because the sum is divided by their number.
double VhpAnalyzeManager::solveAllOfType(VpVector& values, int type, bool alt, const VpVector* reference,
                                         double referenceWeight)
{
    double sum = 0.0;
    for (int g = 0; g < groupCount(); ++g) sum += solveGroupOfType(values, g, type, alt, reference, referenceWeight);
    return sum / static_cast<double>(groupCount());
}

// warmStart decides whether the caller's values matter: true refines them, false throws away those
// of the active variables and searches anew.
double VhpAnalyzeManager::solveGroup(VpVector& values, int group, bool warmStart, const VpVector* reference,
                                     double referenceWeight)
{
    return solveGroupOfType(values, group, warmStart ? kTypeFull : kTypeCritical, false, reference,
                            referenceWeight);
}

double VhpAnalyzeManager::solveGroupsFullOrCritical(VpVector& values, bool warmStart, const VpVector* reference,
                                                    double referenceWeight)
{
    return solveAllOfType(values, warmStart ? kTypeFull : kTypeCritical, false, reference, referenceWeight);
}

double VhpAnalyzeManager::solveGroupsFullOrCriticalAlt(VpVector& values, bool warmStart,
                                                       const VpVector* reference, double referenceWeight)
{
    return solveAllOfType(values, warmStart ? kTypeFull : kTypeCritical, true, reference, referenceWeight);
}

// No reference can be given here, because this solve type has no use for one.
double VhpAnalyzeManager::solveGroupsBodyByBody(VpVector& values, bool alt)
{
    return solveAllOfType(values, kTypeBodyByBody, alt, nullptr, 0.0);
}

// Evaluates the error at the given values without solving. It uses the limit weight of the group's
// own minimiser and no reference term, so the figure can differ from what a solve with a reference
// returned. The caller's vector is unchanged, but the group's working copy is overwritten.
double VhpAnalyzeManager::groupError(const VpVector& values, int g)
{
    Group& group = *m_groups[static_cast<std::size_t>(g)];
    gatherGroupValues(group, values);
    return VpLineSearchError(group.root, group.values, group.sysVars, nullptr, group.minimizer.limitWeight, 0.0);
}

double VhpAnalyzeManager::meanError(const VpVector& values)
{
    double sum = 0.0;
    for (int g = 0; g < groupCount(); ++g) sum += groupError(values, g);
    return sum / static_cast<double>(groupCount());
}

// Like meanError, but one limit weight replaces those of the minimisers for this evaluation only;
// their settings stay as they are.
double VhpAnalyzeManager::meanErrorWithLimitWeight(const VpVector& values, double limitWeight)
{
    double sum = 0.0;
    for (const std::unique_ptr<Group>& group : m_groups) {
        gatherGroupValues(*group, values);
        sum += VpLineSearchError(group->root, group->values, group->sysVars, nullptr, limitWeight, 0.0);
    }
    return sum / static_cast<double>(groupCount());
}

// Makes the same round trip as a solve, group by group, because limits are stored in group
// numbering. Variables in no group are not clamped.
void VhpAnalyzeManager::clampToLimits(VpVector& values)
{
    for (const std::unique_ptr<Group>& group : m_groups) {
        gatherGroupValues(*group, values);
        group->values.clampToLimits(group->sysVars);
        scatterGroupValues(*group, values);
    }
}

// --- Markers ---

const VhpAnalyzeManager::ObjectId* VhpAnalyzeManager::markerEntry(int id) const
{
    // The one gate for marker ids: below 1, beyond the map, or in no group gives null. Accessors
    // built on this or on marker() therefore need no range check of their own.
    if (id < 1 || id > m_markerMap.count() || m_markerMap[id - 1].group < 0) return nullptr;
    return &m_markerMap[id - 1];
}

const VhpAnalyzeManager::ObjectId* VhpAnalyzeManager::sysVarEntry(int id) const
{
    if (id < 1 || id > m_sysVarMap.count() || m_sysVarMap[id - 1].group < 0) return nullptr;
    return &m_sysVarMap[id - 1];
}

// Resolves a problem id to its solver record. The index is checked again because the marker list
// can be shorter than the id list, and a slot may itself be null. The record belongs to its bone,
// so the pointer lasts only until clear() or the next setup.
VpMarker* VhpAnalyzeManager::marker(int id) const
{
    const ObjectId* entry = markerEntry(id);
    if (entry == nullptr) return nullptr;
    const Group& group = *m_groups[static_cast<std::size_t>(entry->group)];
    return entry->index <= group.markers.count() ? group.markers[entry->index - 1] : nullptr;
}

// -1 stands for an id without a marker.
int VhpAnalyzeManager::markerKind(int id) const
{
    const VpMarker* m = marker(id);
    return m != nullptr ? m->kind : -1;
}

VpBone* VhpAnalyzeManager::markerBone(int id) const
{
    const VpMarker* m = marker(id);
    return m != nullptr ? m->bone : nullptr;
}

std::optional<VpPoint> VhpAnalyzeManager::markerLocalPosition(int id) const
{
    const VpMarker* m = marker(id);
    if (m == nullptr) return std::nullopt;
    return m->localCoordinates;
}

void VhpAnalyzeManager::setMarkerLocalPosition(int id, const VpPoint& position)
{
    if (VpMarker* m = marker(id)) m->localCoordinates = position;
}

// Gives direct access to the stored weight. Writing through the pointer does not reach the partner
// of an artificial marker; setMarkerWeight does that.
double* VhpAnalyzeManager::markerWeight(int id) const
{
    VpMarker* m = marker(id);
    return m != nullptr ? &m->weight : nullptr;
}

void VhpAnalyzeManager::setMarkerWeight(int id, double weight)
{
    VpMarker* m = marker(id);
    if (m == nullptr) return;
    m->weight = weight;
    // Both halves of an artificial pair carry the same weight, so setting it by one id updates the
    // partner too. groupMarkerWeight relies on this when it counts each half at 0.5.
    if (m->kind == VpMarker::Artificial && m->partner != nullptr) m->partner->weight = weight;
}

std::optional<VpPoint> VhpAnalyzeManager::markerTarget(int id) const
{
    const VpMarker* m = marker(id);
    if (m == nullptr) return std::nullopt;
    return m->target;
}

void VhpAnalyzeManager::setMarkerTarget(int id, const VpPoint& target)
{
    if (VpMarker* m = marker(id)) m->target = target;
}

// Returns the position stored in the record and computes nothing, so it does not react to new
// variable values by itself. markerPoint computes from the values it is given.
std::optional<VpPoint> VhpAnalyzeManager::markerModelPosition(int id) const
{
    const VpMarker* m = marker(id);
    if (m == nullptr) return std::nullopt;
    return m->modelPosition;
}

// Uses the marker only to find a bone: point is in that bone's local coordinates and is carried to
// global ones through frame at the given values. The marker's own local position plays no part, so
// pass it as point to place the marker itself. The group's working copy of the values is
// overwritten.
std::optional<VpPoint> VhpAnalyzeManager::markerPoint(int id, const VpFrame& frame, const VpVector& values,
                                                      const VpPoint& point)
{
    const ObjectId* entry = markerEntry(id);
    const VpMarker* m = marker(id);
    if (entry == nullptr || m == nullptr || m->bone == nullptr) return std::nullopt;
    Group& group = *m_groups[static_cast<std::size_t>(entry->group)];
    VpPoint out;
    VpBone::localToGlobal(out, frame, m->bone, gatherGroupValues(group, values), point);
    return out;
}

int VhpAnalyzeManager::pairedMarkerId(int id) const
{
    const ObjectId* entry = markerEntry(id);
    const VpMarker* m = marker(id);
    if (entry == nullptr || m == nullptr || m->partner == nullptr) return 0;
    const Group& group = *m_groups[static_cast<std::size_t>(entry->group)];
    // The solver numbers partners within the group, so the id is translated back: partner id 3
    // with markerIds {4, 8, 11} gives problem id 11. The result 0 means no partner, as problem ids
    // start at 1.
    const int index = m->partner->id;
    return index >= 1 && index <= group.markerIds.count() ? group.markerIds[index - 1] : 0;
}

int VhpAnalyzeManager::markerRayCount(int id) const
{
    const VpMarker* m = marker(id);
    return m != nullptr ? m->rays.count() : 0;
}

// Changes the ray count by exchanging the marker's three arrays for spares of exactly n entries,
// so nothing is allocated. With 4 rays reserved, going from 2 to 3 fills and takes slot 3 and
// parks the old arrays in slot 2. Returns false with the marker untouched when no fitting spare
// exists; the caller then resizes. n must differ from the current count, or both slots would be
// the same one.
bool VhpAnalyzeManager::takeReservedRays(VpMarker& m, int id, int n)
{
    const int old = m.rays.count();
    // Without a reservation m_raySpares is empty, so this also turns away every marker before
    // reserveMarkerRays has been called.
    if (n > m_reservedRays || id > static_cast<int>(m_raySpares.size())) return false;
    std::vector<RayArrays>& spares = m_raySpares[static_cast<std::size_t>(id - 1)];
    if (static_cast<int>(spares.size()) <= n || !spares[static_cast<std::size_t>(n)].holds(n)) return false;
    // Filled as a resize would: the first entries as they were, the others new.
    RayArrays& next = spares[static_cast<std::size_t>(n)];
    for (int i = 0; i < n; ++i) {
        next.rays[i] = i < old ? m.rays[i] : VpInitWeightImage_t();
        next.weights[i] = i < m.rayWeights.count() ? m.rayWeights[i] : 1.0;
        next.targets[i] = i < m.rayTargets.count() ? m.rayTargets[i] : VpPosVector();
    }
    // The old arrays are moved out before the spares move in, since they are needed for their own
    // slot below.
    RayArrays current{std::move(m.rays), std::move(m.rayWeights), std::move(m.rayTargets)};
    m.rays = std::move(next.rays);
    m.rayWeights = std::move(next.weights);
    m.rayTargets = std::move(next.targets);
    // Slot n stays empty while the marker holds its arrays, and is filled again when the marker
    // leaves that count.
    next = RayArrays();
    // Arrays longer than the reservation have no slot and are freed on return.
    if (old <= m_reservedRays && current.holds(old)) spares[static_cast<std::size_t>(old)] = std::move(current);
    return true;
}

// Sets how many rays the marker has, keeping the first ones. Added rays get weight 1.0 and default
// ray and target. Rays, weights and targets must always have equal lengths, so change the count
// only through here. Negative counts act as 0.
void VhpAnalyzeManager::setMarkerRayCount(int id, int n)
{
    VpMarker* m = marker(id);
    if (m == nullptr) return;
    // Spares are tried only for a real change; an equal count goes on to the resizes below.
    if (n != m->rays.count() && takeReservedRays(*m, id, std::max(n, 0))) return;
    if (n <= 0) {
        m->rays = VtDArray<VpInitWeightImage_t>();
        m->rayWeights = VtDArray<double>();
        m->rayTargets = VtDArray<VpPosVector>();
        return;
    }
    m->rays.resize(n, VpInitWeightImage_t());
    m->rayWeights.resize(n, 1.0);
    m->rayTargets.resize(n, VpPosVector());
}

// Allocates in advance so that later ray count changes up to maxRays can do without it. Call it
// after setup, which discards earlier reservations and provides the markers. The cost grows with
// the square of maxRays: with 4, a marker that has 2 rays gets spares of 1, 3 and 4 entries, 8 in
// all.
void VhpAnalyzeManager::reserveMarkerRays(int maxRays)
{
    m_reservedRays = std::max(0, maxRays);
    m_raySpares.assign(static_cast<std::size_t>(m_maxMarkerId), {});
    for (int id = 1; id <= m_maxMarkerId; ++id) {
        const VpMarker* m = marker(id);
        if (m == nullptr) continue;
        std::vector<RayArrays>& spares = m_raySpares[static_cast<std::size_t>(id - 1)];
        // One slot more than the maximum, so that the ray count is the index; slot 0 needs no
        // storage.
        spares.resize(static_cast<std::size_t>(m_reservedRays) + 1);
        for (int n = 1; n <= m_reservedRays; ++n) {
            // The marker already holds arrays of this length, and they land in this slot when its
            // count changes.
            if (n == m->rays.count()) continue;
            RayArrays& arrays = spares[static_cast<std::size_t>(n)];
            arrays.rays.resize(n, VpInitWeightImage_t());
            arrays.weights.resize(n, 1.0);
            arrays.targets.resize(n, VpPosVector());
        }
    }
}

void VhpAnalyzeManager::setMarkerRay(int id, int i, const VpImage_t& ray)
{
    VpMarker* m = marker(id);
    // i is 0-based, and an index beyond the current count is ignored, so setMarkerRayCount has to
    // come first. The ray's weight and target are not changed.
    if (m != nullptr && i >= 0 && i < m->rays.count()) m->rays[i] = ray;
}

bool VhpAnalyzeManager::isMarkerActive(int id) const
{
    const VpMarker* m = marker(id);
    return m != nullptr && m->active != 0;
}

bool VhpAnalyzeManager::isMarkerRecord(int id) const
{
    const VpMarker* m = marker(id);
    return m != nullptr && m->magic == VpMarker::kMagic;
}

int VhpAnalyzeManager::groupOfMarker(int id) const
{
    const ObjectId* entry = markerEntry(id);
    return entry != nullptr ? entry->group : -1;
}

// Attaches the inactive ones among the first realMarkerCount markers of each group and leaves the
// rest alone. The test for active keeps a marker from being attached twice. The group's variable
// set takes part, so attach and detach go through these methods and not through the active field.
void VhpAnalyzeManager::activateAllMarkers()
{
    for (const std::unique_ptr<Group>& group : m_groups)
        for (int j = 0; j < group->realMarkerCount && j < group->markers.count(); ++j)
            if (VpMarker* m = group->markers[j]; m != nullptr && m->active == 0) m->attachToBone(group->sysVars);
}

void VhpAnalyzeManager::deactivateAllMarkers()
{
    for (const std::unique_ptr<Group>& group : m_groups)
        for (int j = 0; j < group->realMarkerCount && j < group->markers.count(); ++j)
            if (VpMarker* m = group->markers[j]; m != nullptr && m->active != 0) m->detachFromBone(group->sysVars);
}

void VhpAnalyzeManager::printMarkers(std::ostream& out) const
{
    for (int id = 1; id <= m_maxMarkerId; ++id)
        if (const VpMarker* m = marker(id)) m->print(out);
}

// A null manager counts as having no markers. With a manager, group must be a valid index, as it
// is not checked; the other static group queries behave alike.
double VhpAnalyzeManager::groupMarkerCount(const VhpAnalyzeManager* manager, int group)
{
    if (manager == nullptr) return 0.0;
    return static_cast<double>(manager->m_groups[static_cast<std::size_t>(group)]->markers.count());
}

double VhpAnalyzeManager::groupMarkerWeight(const VhpAnalyzeManager* manager, int group)
{
    if (manager == nullptr) return 0.0;
    double sum = 0.0;
    for (const VpMarker* m : manager->m_groups[static_cast<std::size_t>(group)]->markers)
        if (m != nullptr) sum += m->partner != nullptr ? 0.5 * m->weight : m->weight;
    return sum;
}

// Returns a copy, in group order: entry j - 1 is the problem id of group variable j.
VtDArray<int> VhpAnalyzeManager::groupSysVarIds(const VhpAnalyzeManager* manager, int group)
{
    if (manager == nullptr) return VtDArray<int>();
    return manager->m_groups[static_cast<std::size_t>(group)]->sysVarIds;
}

// --- System variables ---

VpSysVarDesc* VhpAnalyzeManager::sysVarDesc(int id, int* group)
{
    // Returns the variable set of the whole group, not a single variable, and no index into it.
    // group may be null; otherwise it receives -1 for an unmapped id.
    const ObjectId* entry = sysVarEntry(id);
    if (group != nullptr) *group = entry != nullptr ? entry->group : -1;
    return entry != nullptr ? &m_groups[static_cast<std::size_t>(entry->group)]->sysVars : nullptr;
}

// Resolves an id to its group's set and its 1-based index there. index is written only on success,
// so test the returned pointer first.
VpSysVarDesc* VhpAnalyzeManager::mappedSysVars(int id, int& index) const
{
    const ObjectId* entry = sysVarEntry(id);
    if (entry == nullptr) return nullptr;
    index = entry->index;
    return &m_groups[static_cast<std::size_t>(entry->group)]->sysVars;
}

// Common path of the variable getters: resolve the id, then let read pick the field, or return
// unmapped. The cast to Value is where the solver's double bounds become the float of the public
// getters.
template <typename Read, typename Value>
Value VhpAnalyzeManager::readSysVar(int id, Value unmapped, Read read) const
{
    int index = 0;
    const VpSysVarDesc* set = mappedSysVars(id, index);
    return set != nullptr ? static_cast<Value>(read(*set, index)) : unmapped;
}

// Common path of the setters. An unmapped id is ignored without any report.
template <typename Write>
void VhpAnalyzeManager::writeSysVar(int id, Write write)
{
    int index = 0;
    if (VpSysVarDesc* set = mappedSysVars(id, index)) write(*set, index);
}

// Readers and writers take the 1-based index in the group; the arrays are 0-based.
bool VhpAnalyzeManager::isSysVarActive(int id) const
{
    return readSysVar(id, false, [](const VpSysVarDesc& s, int i) { return s.active[i - 1] != 0; });
}

void VhpAnalyzeManager::activateSysVar(int id)
{
    writeSysVar(id, [](VpSysVarDesc& s, int i) { s.activate(i); });
}

void VhpAnalyzeManager::deactivateSysVar(int id)
{
    writeSysVar(id, [](VpSysVarDesc& s, int i) { s.deactivate(i); });
}

void VhpAnalyzeManager::activateAllSysVars()
{
    for (const std::unique_ptr<Group>& group : m_groups) group->sysVars.activateAllAllowed();
}

void VhpAnalyzeManager::deactivateAllSysVars()
{
    for (const std::unique_ptr<Group>& group : m_groups) group->sysVars.deactivateAll();
}

std::optional<double> VhpAnalyzeManager::referenceWeight(int id) const
{
    return readSysVar(id, std::optional<double>(),
                      [](const VpSysVarDesc& s, int i) { return std::optional<double>(s.referenceWeight[i - 1]); });
}

void VhpAnalyzeManager::setReferenceWeight(int id, float weight)
{
    writeSysVar(id, [weight](VpSysVarDesc& s, int i) { s.referenceWeight[i - 1] = weight; });
}

std::optional<int> VhpAnalyzeManager::limitType(int id) const
{
    return readSysVar(id, std::optional<int>(),
                      [](const VpSysVarDesc& s, int i) { return std::optional<int>(s.limitType[i - 1]); });
}

// An unmapped variable reads as unbounded. For a mapped one the stored bound is returned whatever
// its limit type, so check limitType to know whether it is in force.
float VhpAnalyzeManager::lowerLimit(int id) const
{
    return readSysVar(id, -FLT_MAX, [](const VpSysVarDesc& s, int i) { return s.lowerBound[i - 1]; });
}

void VhpAnalyzeManager::setLowerLimit(int id, float value)
{
    writeSysVar(id, [value](VpSysVarDesc& s, int i) { s.lowerBound[i - 1] = value; });
}

float VhpAnalyzeManager::upperLimit(int id) const
{
    return readSysVar(id, FLT_MAX, [](const VpSysVarDesc& s, int i) { return s.upperBound[i - 1]; });
}

void VhpAnalyzeManager::setUpperLimit(int id, float value)
{
    writeSysVar(id, [value](VpSysVarDesc& s, int i) { s.upperBound[i - 1] = value; });
}

// The 2000 for unmapped ids is a fixed fallback and does not follow the search parameters;
// defaultLimitWeight gives the configured value.
float VhpAnalyzeManager::lowerLimitWeight(int id) const
{
    return readSysVar(id, 2000.0f, [](const VpSysVarDesc& s, int i) { return s.lowerWeight[i - 1]; });
}

void VhpAnalyzeManager::setLowerLimitWeight(int id, float weight)
{
    writeSysVar(id, [weight](VpSysVarDesc& s, int i) { s.lowerWeight[i - 1] = weight; });
}

float VhpAnalyzeManager::upperLimitWeight(int id) const
{
    return readSysVar(id, 2000.0f, [](const VpSysVarDesc& s, int i) { return s.upperWeight[i - 1]; });
}

void VhpAnalyzeManager::setUpperLimitWeight(int id, float weight)
{
    writeSysVar(id, [weight](VpSysVarDesc& s, int i) { s.upperWeight[i - 1] = weight; });
}

void VhpAnalyzeManager::setGuideValue(int id, float value)
{
    // The flag marks the set's guides as changed and goes with each write to a guide value, here
    // as in applyKeyedBounds.
    writeSysVar(id, [value](VpSysVarDesc& s, int i) {
        s.guides[i - 1].value = value;
        s.guidesDirty = true;
    });
}

void VhpAnalyzeManager::setGuideWeight(int id, float weight)
{
    writeSysVar(id, [weight](VpSysVarDesc& s, int i) { s.setGuideWeight(i, weight); });
}

float VhpAnalyzeManager::guideValue(int id) const
{
    return readSysVar(id, 0.0f, [](const VpSysVarDesc& s, int i) { return s.guides[i - 1].value; });
}

float VhpAnalyzeManager::guideWeight(int id) const
{
    return readSysVar(id, 0.0f, [](const VpSysVarDesc& s, int i) { return s.guides[i - 1].weight; });
}

std::optional<VhSysVarLimit> VhpAnalyzeManager::sysVarLimits(int id) const
{
    return readSysVar(id, std::optional<VhSysVarLimit>(), [id](const VpSysVarDesc& s, int i) {
        VhSysVarLimit limit = limitRecordFromSysVars(s, i);
        // The record is read by group index, so the problem id is put back before it leaves.
        // setSysVarLimits does the reverse on a copy, which leaves the caller's record as it was.
        limit.id = id;
        return std::optional<VhSysVarLimit>(limit);
    });
}

void VhpAnalyzeManager::setSysVarLimits(const VhSysVarLimit& limit)
{
    writeSysVar(limit.id, [&limit](VpSysVarDesc& s, int i) {
        VhSysVarLimit local = limit;
        local.id = i;
        applyLimitRecord(local, s);
    });
}

// --- Keyed values ---

void VhpAnalyzeManager::applyKeyedSysVarValues(int frame, const KeyedSysVarLists& keyed)
{
    applyKeyedBounds(frame, keyed);
    applyKeyedWeights(frame, keyed);
}

// Works in two passes: first the curves are collected by variable, then each variable is settled
// at once, because its lower bound, upper bound and guide have to agree with each other at this
// frame.
void VhpAnalyzeManager::applyKeyedBounds(int frame, const KeyedSysVarLists& keyed)
{
    // Lower, upper and guide curves by id: a later entry for an id replaces an earlier one.
    // Ids beyond the variable map are never mapped, so they are left out from the start.
    constexpr VhSysVarProperty kinds[3] = {kSysVarLowerLimit, kSysVarUpperLimit, kSysVarGuideValue};
    const int n = m_sysVarMap.count();
    for (int k = 0; k < 3; ++k) {
        const VtDArray<VhKeyedSysVarFloat>* list = keyed[static_cast<std::size_t>(kinds[k])];
        if (list == nullptr) continue;
        // Only the address of the curve is kept, so the lists must outlive this call. Curves
        // without keys are stored too, which means a later empty entry cancels an earlier keyed
        // one for the same id.
        for (const VhKeyedSysVarFloat& record : *list)
            if (record.sysVarId >= 1 && record.sysVarId <= n) m_keyedCurves[k][record.sysVarId - 1] = &record.curve;
    }

    VtDArray<const VtFCurve*>& lowerCurves = m_keyedCurves[0];
    VtDArray<const VtFCurve*>& upperCurves = m_keyedCurves[1];
    VtDArray<const VtFCurve*>& guideCurves = m_keyedCurves[2];
    for (int id = 1; id <= n; ++id) {
        const VtFCurve* lowerCurve = keyedCurve(lowerCurves[id - 1]);
        const VtFCurve* upperCurve = keyedCurve(upperCurves[id - 1]);
        const VtFCurve* guideCurve = keyedCurve(guideCurves[id - 1]);
        // Cleared before any skip below, so no slot carries a pointer into the next frame, when
        // the lists may be different ones.
        lowerCurves[id - 1] = upperCurves[id - 1] = guideCurves[id - 1] = nullptr;
        const ObjectId* entry = sysVarEntry(id);
        if (entry == nullptr || (lowerCurve == nullptr && upperCurve == nullptr && guideCurve == nullptr)) continue;
        VpSysVarDesc& s = m_groups[static_cast<std::size_t>(entry->group)]->sysVars;
        const int i = entry->index - 1;
        const int type = s.limitType[i];
        // As read here, type -1 has a lower bound only, 1 an upper bound only and 2 both. With any
        // other type keyed bounds are ignored and the guide is not clamped.
        const bool hasLower = type == -1 || type == 2;
        const bool hasUpper = type == 1 || type == 2;

        // A bound is keyed only where the variable's limit type has it.
        const bool keyedLower = hasLower && lowerCurve != nullptr;
        const bool keyedUpper = hasUpper && upperCurve != nullptr;
        // The 0.0 only fills the variable; it is never read unless the matching flag is true.
        const double kl = keyedLower ? evaluateFloatKeys(*lowerCurve, frame) : 0.0;
        const double ku = keyedUpper ? evaluateFloatKeys(*upperCurve, frame) : 0.0;
        bool setLower = false;
        bool setUpper = false;
        // Starting from the stored bounds gives the guide clamp below something to work with when
        // no bound is keyed.
        double lower = s.lowerBound[i];
        double upper = s.upperBound[i];
        if (type == -1 && keyedLower) {
            setLower = true;
            lower = kl;
        } else if (type == 1 && keyedUpper) {
            setUpper = true;
            upper = ku;
        } else if (type == 2) {
            if (keyedLower && keyedUpper) {
                setLower = setUpper = true;
                // When the two curves cross, both bounds meet in the middle, so the range is never
                // inverted: lower 10 and upper 4 both become 7.
                lower = ku < kl ? (kl + ku) * 0.5 : kl;
                upper = ku < kl ? lower : ku;
            } else if (keyedLower) {
                setLower = true;
                // The stored upper bound is not keyed and wins: a keyed lower of 50 under an upper
                // of 30 becomes 30. The branch below mirrors this for a keyed upper bound.
                lower = std::min(kl, s.upperBound[i]);
            } else if (keyedUpper) {
                setUpper = true;
                upper = std::max(ku, s.lowerBound[i]);
            }
        }

        if (guideCurve != nullptr) {
            // Clamped into the bounds in force: the new ones, else the type's current ones.
            double guide = evaluateFloatKeys(*guideCurve, frame);
            // The upper clamp comes second. With bounds 0 and 10 a keyed guide of 12 becomes 10,
            // and one of -3 becomes 0.
            if (setLower || hasLower) guide = std::max(guide, lower);
            if (setUpper || hasUpper) guide = std::min(guide, upper);
            s.guides[i].value = guide;
            s.guidesDirty = true;
        }
        if (setLower) s.lowerBound[i] = lower;
        if (setUpper) s.upperBound[i] = upper;
    }
}

// Writes the keyed weights in list order, so the last entry for an id wins. Limit weights are
// applied only where the bound is active and already has a weight; a guide weight needs just a
// mapped variable.
void VhpAnalyzeManager::applyKeyedWeights(int frame, const KeyedSysVarLists& keyed)
{
    constexpr VhSysVarProperty kinds[3] = {kSysVarLowerLimitWeight, kSysVarUpperLimitWeight, kSysVarGuideWeight};
    for (int k = 0; k < 3; ++k) {
        const VtDArray<VhKeyedSysVarFloat>* list = keyed[static_cast<std::size_t>(kinds[k])];
        if (list == nullptr) continue;
        for (const VhKeyedSysVarFloat& record : *list) {
            if (record.curve.keyCount() == 0) continue;
            // A curve can dip below zero between or at its keys, so negative weights are cut to 0.
            const float weight = std::max(0.0f, evaluateFloatKeys(record.curve, frame));
            const std::optional<VhSysVarLimit> limit = sysVarLimits(record.sysVarId);
            if (!limit) continue;
            if (kinds[k] == kSysVarLowerLimitWeight) {
                if (limit->lowerActive() && !limit->lowerWeight.isNull) setLowerLimitWeight(record.sysVarId, weight);
            } else if (kinds[k] == kSysVarUpperLimitWeight) {
                if (limit->upperActive() && !limit->upperWeight.isNull) setUpperLimitWeight(record.sysVarId, weight);
            } else {
                setGuideWeight(record.sysVarId, weight);
            }
        }
    }
}

void VhpAnalyzeManager::applyKeyedMarkerPositions(int frame, const VtDArray<VhKeyedMarkerPoint>& keyed)
{
    for (const VhKeyedMarkerPoint& record : keyed) {
        // A curve without keys leaves the marker where it is instead of moving it to some default
        // point.
        if (record.curve.keyCount() == 0) continue;
        const VtPoint p = evaluatePointKeys(record.curve, frame);
        setMarkerLocalPosition(record.markerId, VpPoint(p.x, p.y, p.z));
    }
}

void VhpAnalyzeManager::applyKeyedMarkerWeights(int frame, const VtDArray<VhKeyedMarkerFloat>& keyed)
{
    for (const VhKeyedMarkerFloat& record : keyed)
        if (record.curve.keyCount() > 0)
            setMarkerWeight(record.markerId, std::max(0.0f, evaluateFloatKeys(record.curve, frame)));
}

// --- Bodies ---

VpBone* VhpAnalyzeManager::findBody(int id) const
{
    // Compares with the bones' graphicsId and returns the first match in group order. Null
    // entries, for names without a bone, are passed over.
    for (const std::unique_ptr<Group>& group : m_groups)
        for (VpBone* bone : group->bones)
            if (bone != nullptr && bone->graphicsId == id) return bone;
    return nullptr;
}

VpBone* VhpAnalyzeManager::findBody(const VtStr& name) const
{
    for (const std::unique_ptr<Group>& group : m_groups)
        for (VpBone* bone : group->bones)
            if (bone != nullptr && name == bone->name) return bone;
    return nullptr;
}

int VhpAnalyzeManager::groupOfBody(int id) const
{
    for (int g = 0; g < groupCount(); ++g)
        for (const VpBone* bone : m_groups[static_cast<std::size_t>(g)]->bones)
            if (bone != nullptr && bone->graphicsId == id) return g;
    return -1;
}

// --- Settings ---

SolverSettings VhpAnalyzeManager::solverSettings() const { return groupSolverSettings(0); }

// The checked access throws std::out_of_range for a bad group, unlike the static group queries.
// solverSettings() reads group 0 through here, so it needs at least one group.
SolverSettings VhpAnalyzeManager::groupSolverSettings(int group) const
{
    return solverSettingsOf(m_groups.at(static_cast<std::size_t>(group))->minimizer);
}

// Overwrites the settings of every group, including those set by setGroupSearchParams or
// applyBodySearchParams; apply the per-group ones afterwards.
void VhpAnalyzeManager::setSolverSettings(const SolverSettings& settings)
{
    for (const std::unique_ptr<Group>& group : m_groups) applySolverSettings(settings, group->minimizer);
}

void VhpAnalyzeManager::setGroupSearchParams(int group, const VhSearchParameters& parameters)
{
    applySolverSettings(searchSettingsFromParameters(parameters), m_groups.at(static_cast<std::size_t>(group))->minimizer);
}

// An entry names a body but sets the parameters of the whole group that holds it. If two entries
// name bodies of the same group, the later one replaces the earlier. The first unknown name raises
// an error and ends the loop, with the entries before it already applied.
void VhpAnalyzeManager::applyBodySearchParams(const VtDArray<VhBodySearchData::Entry>& entries, VtStatus& status)
{
    for (const VhBodySearchData::Entry& entry : entries) {
        int found = -1;
        // The break leaves only the bone loop; the test on found ends the group loop.
        for (int g = 0; g < groupCount() && found < 0; ++g)
            for (const VpBone* bone : m_groups[static_cast<std::size_t>(g)]->bones)
                if (bone != nullptr && entry.bodyName == bone->name) {
                    found = g;
                    break;
                }
        if (found < 0) {
            status.error("Invalid body " + entry.bodyName + " in BODY_SEARCH_PARAMS.");
            return;
        }
        setGroupSearchParams(found, entry.parameters);
    }
}

// Reads group 0 on behalf of all, which holds as long as the value is changed through
// setGradientTolerance. Throws std::out_of_range when there are no groups.
double VhpAnalyzeManager::gradientTolerance() const { return m_groups.at(0)->minimizer.gradientTolerance; }

void VhpAnalyzeManager::setGradientTolerance(double value)
{
    for (const std::unique_ptr<Group>& group : m_groups) group->minimizer.gradientTolerance = value;
}

void VhpAnalyzeManager::setCriticalVariableMode(int mode)
{
    for (const std::unique_ptr<Group>& group : m_groups) group->minimizer.criticalVerbose = mode;
}

int VhpAnalyzeManager::criticalVariableMode() const
{
    // Unlike gradientTolerance, this can be called before setup and then returns 0.
    return m_groups.empty() ? 0 : m_groups[0]->minimizer.criticalVerbose;
}

void VhpAnalyzeManager::printStatistics()
{
    for (const std::unique_ptr<Group>& group : m_groups) group->minimizer.printStatistics();
}

int VhpAnalyzeManager::lineSearchCount() const
{
    int count = 0;
    for (const std::unique_ptr<Group>& group : m_groups) count += group->minimizer.counters[VpMinimizer::LineSearches];
    return count;
}

// Uses the same conversion as setup, so the result is the weight the solver would get from these
// parameters. No manager state is involved.
float VhpAnalyzeManager::defaultLimitWeight(const VhSearchParameters& parameters)
{
    return static_cast<float>(searchSettingsFromParameters(parameters).defaultLimitWeight);
}

// Hands flag and value unchanged to each group's tree, starting from its root; the variable sets
// and minimisers are not passed along. adjustPairedMarkers follows the same pattern.
void VhpAnalyzeManager::printMarkerDeltas(int flag, double value)
{
    for (const std::unique_ptr<Group>& g : m_groups) VpApplyMarkerDeltas(g->root, flag, value);
}

void VhpAnalyzeManager::adjustPairedMarkers(int flag, double value)
{
    for (const std::unique_ptr<Group>& g : m_groups) VpShiftMarkersByKind(g->root, flag, value);
}
