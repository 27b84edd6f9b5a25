/*
 * Shrinks the bone tree to what the active markers need, and undoes that again. Marked bones are
 * counted up the tree, their variables activated, and bones without markers merged into their
 * parents where no needed joint is lost; the order and the lists of dependent bones are then
 * rebuilt. Merges pile up in the parent's absorbedBones and are undone from the top. Undoing reads
 * the saved parents and base frames, so the state must be saved before a reduction.
 */
#include "solver/skeleton_preparation.h"

#include "solver/bone.h"
#include "solver/bone_hierarchy.h"
#include "solver/forward_kinematics.h"
#include "solver/marker.h"
#include "solver/numeric_vector.h"
#include "solver/solver_report.h"
#include "solver/sys_var_desc.h"
#include "solver/transformation.h"
#include "toolkit/char_buffer.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

bool hasActiveMarker(const VpBone* b) {
  for (const VpMarker* m = b->firstMarker; m != nullptr; m = m->nextMarker)
    if (m->active) return true;
  return false;
}

// The bone's base frame with its constant transformations applied as
// forward kinematics applies them.
VpFrame constantFrame(VpBone* bone) {
  VpFrame f = bone->baseFrame;
  VpVector none;
  for (VpTransformation* t = bone->firstTransformation; t != nullptr; t = t->next) {
    // A driver of -1 means no variable is read, so an empty vector will do as input. Driven
    // transformations are left out; a bone that has one is merged only when no marked bone depends
    // on it.
    if (t->driver != -1) continue;
    double v = t->value(none);
    VpApplyTransformation(*t, f, v, std::cos(v), std::sin(v));
  }
  return f;
}

void replaceParentName(VpBone* bone, const char* name) {
  // The bone owns this string. It is freed before the copy is made, so name must not point at the
  // bone's own parentName.
  std::free(bone->parentName);
  bone->parentName = name != nullptr ? VtStrDup(name) : nullptr;
}

}  // namespace

int VpBone::absorbIntoParent() {
  if (!inUse || parent == nullptr || firstMarker != nullptr) return 0;
  // A driven joint with marked bones at or below it still moves a marker and has to stay.
  if (hasDrivenTransformation() && markedCount != 0) return 0;
  VpFrame f = constantFrame(this);
  for (VpBone* b : absorbedBones) parent->absorbedBones.append(b);
  parent->absorbedBones.append(this);
  // From here the list changes meaning: in a merged bone it holds the children handed to the
  // parent, which releaseFromParent gives back.
  absorbedBones.resize(0);
  for (VpBone* h = nextInOrder; h != nullptr; h = h->nextInOrder) {
    if (h->parent != this) continue;
    absorbedBones.append(h);
    h->parent = parent;
    replaceParentName(h, parentName);
    // Composing with the constant frame keeps the child in place relative to its new parent.
    h->baseFrame.composeWith(f);
  }
  inUse = 0;
  return 1;
}

int VpBone::releaseFromParent() {
  if (inUse || parent == nullptr) return 0;
  VtDArray<VpBone*>& list = parent->absorbedBones;
  // Only the latest merge into a parent can be undone, because earlier ones may have handed it
  // children that were merged later.
  if (list.count() == 0 || list[list.count() - 1] != this) return 0;
  // Any nonzero count will do until the next recount: it keeps walks that skip unmarked bones from
  // passing over this one.
  markedCount = 1;
  VpFrame inverse = constantFrame(this);
  inverse.invert();
  for (VpBone* h : absorbedBones) {
    h->parent = this;
    // A child that originally hung here gets its saved frame back exactly, free of the rounding
    // that composing with the inverse brings.
    if (h->savedParent == this)
      h->baseFrame = h->savedBaseFrame;
    else
      h->baseFrame.composeWith(inverse);
    replaceParentName(h, name);
  }
  list.resize(list.count() - 1);
  absorbedBones.resize(0);
  inUse = 1;
  return 1;
}

void VpSaveBoneState(VpBone* root) {
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) {
    // Calling this on a reduced skeleton would record the merged parents as the originals.
    b->savedParent = b->parent;
    b->savedBaseFrame = b->baseFrame;
    for (VpMarker* m = b->firstMarker; m != nullptr; m = m->nextMarker) {
      m->savedLocalCoordinates = m->localCoordinates;
      m->savedBone = m->bone;
    }
  }
}

void VpRecountMarkedBones(VpBone* root) {
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) b->markedCount = 0;
  VpBone* last = root->lastInOrder();
  // Walking backwards completes each bone's count before it is added to the parent. In a chain A,
  // B, C with active markers on B and C, the counts become C 1, B 2, A 2.
  for (VpBone* b = last; b != nullptr && b != root; b = b->previousInOrder) {
    if (hasActiveMarker(b)) ++b->markedCount;
    if (b->parent != nullptr) {
      b->parent->markedCount += b->markedCount;
    } else {
      std::string line = std::string("Bone ") + (b->name != nullptr ? b->name : "") +
                         " has no parent; it is counted as the top of its own subtree.";
      VpReportProblem(line.c_str());
    }
  }
}

void VpActivateMarkedBoneVariables(VpBone* root, VpSysVarDesc& variables) {
  variables.deactivateAll();
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder)
    if (b->markedCount != 0) variables.activateBoneVariables(b);
}

void VpBuildDependentBoneLists(VpBone* root, VpSysVarDesc& variables) {
  variables.clearDependentBones();
  // Sized like variables, so that an index in its active list means the same variable in both.
  VpSysVarDesc scratch(variables.variableCount);
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) {
    scratch.activateBoneChain(b);
    for (int k = 0; k < scratch.activeCount; ++k) {
      uint32_t i = scratch.activeList[k];
      // Each new entry goes to the head, so a list names its bones in reverse order.
      if (variables.active[i]) variables.dependentBones[i] = new VpBoneRef{b, variables.dependentBones[i]};
    }
  }
}

namespace {

void activateMarkersInOrder(VpBone* root) {
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) {
    for (VpMarker* m = b->firstMarker; m != nullptr; m = m->nextMarker) {
      m->active = 1;
      if (m->partner != nullptr) m->partner->active = 1;
      VpActivateMarkerList(m->dependentMarkers);
    }
    b->rebuildActiveMarkers();
  }
}

// Merging walks the order as it stood before any merge.
void mergeRemovableBones(VpBone* root) {
  // Parents come first in the order. If B and C below A can both go, B merges into A, C becomes
  // A's child, and C then merges into A as well.
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) b->absorbIntoParent();
}

}  // namespace

void VpActivateAllMarkers(VpBone* root) {
  VpSaveBoneState(root);
  activateMarkersInOrder(root);
}

void VpReduceSkeleton(VpBone* root, VpSysVarDesc& variables) {
  // The order matters: activation and merging read the fresh counts, and the dependent lists walk
  // the order rebuilt after merging.
  VpRecountMarkedBones(root);
  VpActivateMarkedBoneVariables(root, variables);
  mergeRemovableBones(root);
  VpBuildHierarchy(root);
  VpBuildDependentBoneLists(root, variables);
}

void VpCountMarkedBones(VpBone* root, VpSysVarDesc& variables) {
  VpSaveBoneState(root);
  VpReduceSkeleton(root, variables);
  // Activated last, so that the reduction goes by the markers that were active on entry.
  activateMarkersInOrder(root);
}

void VpResetBones(VpBone* root, VpSysVarDesc& variables) {
  for (VpBone* b = root->firstInOrder(); b != nullptr; b = b->nextInOrder) {
    while (b->absorbedBones.count() > 0) {
      VpBone* last = b->absorbedBones[b->absorbedBones.count() - 1];
      // A refused release leaves the list as long as it was, so going on would loop forever.
      if (!last->releaseFromParent()) break;
    }
  }
  variables.activateAllAllowed();
  // Releasing changes parents, so the order is rebuilt once all bones are back.
  VpBuildHierarchy(root);
}
