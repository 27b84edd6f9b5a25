/*
 * Keeps markers linked to their bones and measures how far their stored coordinates lie from their
 * targets. A bone holds a chain of all its markers and one of the active ones; attachToBone and
 * detachFromBone change the second and pass the change on through markedCount to the
 * dependent-bone lists and active variables in VpSysVarDesc. activateWithDependents and its
 * reverse set flags only, so flag and chain can differ until rebuildActiveMarkers makes a bone's
 * chain follow the flags. computeDelta works from the target and modelPosition values already
 * stored in the markers.
 */
#include "solver/marker.h"

#include "solver/bone.h"
#include "solver/frame.h"
#include "solver/numeric_vector.h"
#include "solver/sys_var_desc.h"

#include <ostream>

VpMarker::VpMarker(int32_t markerId, int32_t markerKind, const VpPoint& local, VpBone* owner)
    : id(markerId),
      kind(markerKind),
      localCoordinates(local),
      savedLocalCoordinates(local),
      bone(owner),
      savedBone(owner) {
  if (owner == nullptr) return;
  // link addresses the pointer to be changed, so an empty chain needs no special case, and the
  // chain stays in order of construction.
  VpMarker** link = &owner->firstMarker;
  while (*link != nullptr) link = &(*link)->nextMarker;
  *link = this;
  owner->markerList.append(this);
}

VpMarker::VpMarker(int32_t markerId, int32_t markerKind, const VpPoint& local, VpBone* owner, VpMarker* pair)
    : VpMarker(markerId, markerKind, local, owner) {
  partner = pair;
  pair->partner = this;
}

VpMarker::~VpMarker() {
  // The partner may have been paired with another marker since; then its link belongs to that pair
  // and must stay.
  if (partner != nullptr && partner->partner == this) partner->partner = nullptr;
  while (dependentMarkers != nullptr) {
    VpMarkerRef* next = dependentMarkers->next;
    delete dependentMarkers;
    dependentMarkers = next;
  }
}

namespace {

// The printed name of a kind; empty outside 0 to 9.
const char* kindName(int32_t kind) {
  static const char* const kNames[] = {"Real",    "Fixed",           "Double",        "Artificial",
                                       "Scaling", "GlobalDirection", "DirectionPair", "OneGlobalComponent",
                                       "Duplicate", "Generated"};
  return kind >= 0 && kind <= 9 ? kNames[kind] : "";
}

}  // namespace

void VpMarker::print(std::ostream& out) const {
  std::streamsize precision = out.precision(14);
  out << "Marker Id = " << id << '\n';
  out << "Marker Type = " << kindName(kind) << '\n';
  out << "Local Coordinates = ";
  localCoordinates.print(out);
  out << '\n';
  out << "Attached to " << bone->name << '\n';
  out << "Weight = " << weight << '\n';
  if (partner != nullptr) {
    out << "Pair marker Id = " << partner->id << "   attached to body "
        << (partner->bone != nullptr ? partner->bone->name : "") << '\n';
  }
  out.precision(precision);
}

// Relinks the chain in marker order from the active flags: with A, B and C on the bone and B
// inactive, A links to C and C ends the chain. markedCount and the variables stay as they are,
// unlike in joinActiveChain.
void VpBone::rebuildActiveMarkers() {
  VpMarker** link = &firstActiveMarker;
  for (VpMarker* m = firstMarker; m != nullptr; m = m->nextMarker) {
    if (!m->active) continue;
    *link = m;
    link = &m->nextActiveMarker;
  }
  *link = nullptr;
}

namespace {

// Calls visit(v) for every variable (1-based, ascending) that drives bone or
// an ancestor and is allowed in variables. The scratch set is sized like it.
template <typename Visit>
void forEachChainVariable(const VpBone* bone, const VpSysVarDesc& variables, Visit visit) {
  // The chain is collected in a set of its own because visit may activate or deactivate entries of
  // variables during the loop. activeList is 0-based: an entry 4 is visited as variable 5 and
  // checked in allowed[4].
  VpSysVarDesc scratch(variables.variableCount);
  scratch.activateBoneChain(bone);
  for (int k = 0; k < scratch.activeCount; ++k) {
    int v = static_cast<int>(scratch.activeList[k]) + 1;
    if (variables.allowed[v - 1]) visit(v);
  }
}

// The bone gained its first active marker: it and its ancestors below the
// root count one more marked bone; a bone that becomes marked depends on its
// chain's variables.
void countMarkedUpwards(VpBone* bone, VpSysVarDesc& variables) {
  for (VpBone* a = bone; a != nullptr && a->depth != 0; a = a->parent) {
    // Only the step from 0 registers the bone, but the count rises in either case, so that
    // uncountMarkedUpwards can mirror it. If a sibling has marked the parent already, this bone
    // goes from 0 to 1 and is registered, while the parent merely goes from 1 to 2.
    if (a->markedCount == 0) {
      forEachChainVariable(a, variables, [&](int v) {
        variables.dependentBones[v - 1] = new VpBoneRef{a, variables.dependentBones[v - 1]};
        variables.activate(v);
      });
    }
    ++a->markedCount;
  }
}

// The bone lost its last active marker: the reverse of countMarkedUpwards.
void uncountMarkedUpwards(VpBone* bone, VpSysVarDesc& variables) {
  for (VpBone* a = bone; a != nullptr && a->depth != 0; a = a->parent) {
    // The test sees the count before the decrement: 1 becomes 0 and the bone is taken off the
    // lists, 3 becomes 2 and the walk just moves on to the parent.
    if (a->markedCount-- != 1) continue;
    forEachChainVariable(a, variables, [&](int v) {
      if (!variables.active[v - 1]) return;
      if (variables.removeDependentBone(v, a) == nullptr) variables.deactivate(v);
    });
  }
}

// Puts m at the head of its bone's active chain; counts upwards when it is
// the bone's first. Nothing when m is in the chain already.
void joinActiveChain(VpMarker* m, VpSysVarDesc& variables) {
  // Linking a marker that already heads the chain would make it follow itself, and walks over the
  // chain would not end.
  if (m->inActiveChain()) return;
  VpBone* bone = m->bone;
  // Must be read before the marker is linked, since afterwards the chain is not empty.
  bool first = bone->firstActiveMarker == nullptr;
  m->nextActiveMarker = bone->firstActiveMarker;
  bone->firstActiveMarker = m;
  if (first) countMarkedUpwards(bone, variables);
}

// Takes m out of its bone's active chain; uncounts when it was the last.
void leaveActiveChain(VpMarker* m, VpSysVarDesc& variables) {
  VpBone* bone = m->bone;
  VpMarker** link = &bone->firstActiveMarker;
  while (*link != nullptr && *link != m) link = &(*link)->nextActiveMarker;
  // A marker outside the chain was not counted, so the counts must not fall for it.
  if (*link == nullptr) return;
  *link = m->nextActiveMarker;
  m->nextActiveMarker = nullptr;
  if (bone->firstActiveMarker == nullptr) uncountMarkedUpwards(bone, variables);
}

}  // namespace

int VpMarker::inActiveChain() const {
  // Walks the chain instead of reading active, because the flag can change without the chain.
  for (const VpMarker* m = bone->firstActiveMarker; m != nullptr; m = m->nextActiveMarker)
    if (m == this) return 1;
  return 0;
}

bool VpMarker::linkCompanion(VpMarker& companion) {
  if (bone == nullptr || !inActiveChain()) return false;
  // A chain of this marker and B becomes this marker, companion, B. The bone has an active marker
  // already, so no count or variable has to change.
  companion.bone = bone;
  companion.nextActiveMarker = nextActiveMarker;
  nextActiveMarker = &companion;
  return true;
}

void VpMarker::unlinkCompanion(VpMarker& companion) {
  if (nextActiveMarker != &companion) return;
  nextActiveMarker = companion.nextActiveMarker;
  companion.nextActiveMarker = nullptr;
  companion.bone = nullptr;
}

void VpMarker::attachToBone(VpSysVarDesc& variables) {
  joinActiveChain(this, variables);
  active = 1;
  if (partner != nullptr) {
    if (partner->bone != nullptr) joinActiveChain(partner, variables);
    partner->active = 1;
  }
  // Dependents get their flags set but join no chain here.
  VpActivateMarkerList(dependentMarkers);
}

void VpMarker::detachFromBone(VpSysVarDesc& variables) {
  leaveActiveChain(this, variables);
  active = 0;
  if (partner != nullptr) {
    if (partner->bone != nullptr) leaveActiveChain(partner, variables);
    partner->active = 0;
  }
  VpDeactivateMarkerList(dependentMarkers);
}

// A dependent list that loops back (a marker depending on itself through
// others) would recurse without end; the lists are built acyclic.
void VpMarker::activateWithDependents() {
  active = 1;
  if (partner != nullptr) partner->active = 1;
  VpActivateMarkerList(dependentMarkers);
}

void VpMarker::deactivateWithDependents() {
  active = 0;
  if (partner != nullptr) partner->active = 0;
  VpDeactivateMarkerList(dependentMarkers);
}

void VpActivateMarkerList(VpMarkerRef* list) {
  for (VpMarkerRef* r = list; r != nullptr; r = r->next) r->marker->activateWithDependents();
}

void VpDeactivateMarkerList(VpMarkerRef* list) {
  for (VpMarkerRef* r = list; r != nullptr; r = r->next) r->marker->deactivateWithDependents();
}

void VpMarker::globalToLocal(VpPoint& out, const VpMarker* marker, const VpFrame& frame, const VpVector& values,
                             const VpPoint& world) {
  VpBone::globalToLocal(out, frame, marker->bone, values, world);
}

namespace {

bool fixedOrWithRays(const VpMarker* m) { return m->kind == VpMarker::Fixed || m->rays.count() > 0; }

VpPoint midpoint(const VpPoint& a, const VpPoint& b) { return 0.5 * (a + b); }

}  // namespace

void VpMarker::computeDelta(const VpFrame& frame, const VpVector& values) {
  bool needsPartner = kind == Double || kind == Artificial || kind == DirectionPair || kind == Duplicate ||
                      kind == Generated;
  if (needsPartner && partner == nullptr) return;
  VpPoint t;
  switch (kind) {
    case Real:
      if (rays.count() > 0)
        t = target;
      else if (partner != nullptr)
        t = midpoint(modelPosition, partner->modelPosition);
      else
        return;
      break;
    case Fixed:
      t = target;
      break;
    case Double:
      t = fixedOrWithRays(partner) ? partner->target : midpoint(modelPosition, partner->modelPosition);
      break;
    case Artificial:
      t = midpoint(modelPosition, partner->modelPosition);
      break;
    case GlobalDirection:
      delta = frame.rotation.transformColumn(target) - localCoordinates;
      return;
    case DirectionPair: {
      // The sum of two unit directions points along their bisector: (1,0,0) and (0,1,0) give about
      // (0.71,0.71,0) after normalising.
      VpPoint d = modelPosition + partner->modelPosition;
      VpNormalize(d);
      delta = frame.rotation.transformColumn(d) - localCoordinates;
      return;
    }
    case OneGlobalComponent: {
      const VpPoint& n = componentDirection;
      const VpPoint& p = modelPosition;
      if (referenceMarker != nullptr) {
        if (!fixedOrWithRays(referenceMarker)) return;
        // Shifts p along n into the plane through the reference target, so that only this
        // component is corrected; n has to be of unit length. With p (1,2,5), target (0,0,3) and n
        // (0,0,1), t is (1,2,3).
        t = p - VpDot(p - referenceMarker->target, n) * n;
      } else {
        t = p - VpDot(p - target, n) * n;
      }
      break;
    }
    case Duplicate:
      t = fixedOrWithRays(partner) ? partner->target : partner->modelPosition;
      break;
    case Generated:
      t = partner->modelPosition;
      break;
    default:
      return;
  }
  VpPoint local;
  // Points have to be converted into the bone's frame before the comparison; the direction kinds
  // returned above after a rotation only, as a direction has no origin.
  globalToLocal(local, this, frame, values, t);
  delta = local - localCoordinates;
}
