/*
 * Builds, searches, reports and tears down bones held in a binary search tree whose links live in
 * the bones themselves. The constructor descends from the tree's root to insert a bone, and
 * lookups repeat that descent with the same comparison, so a bone's name has to stay unchanged
 * while it is linked. Walks over a subtree use the parent links instead of a stack. Teardown takes
 * a bone out of the tree first, while its name is still there to compare, and frees what it owns
 * afterwards.
 */
#include "solver/bone.h"

#include "solver/marker.h"
#include "solver/solver_report.h"
#include "solver/transformation.h"
#include "toolkit/char_buffer.h"

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

namespace {

// A malloc'd copy (freed with free), or null for null.
char* copyText(const char* text) { return text != nullptr ? VtStrDup(text) : nullptr; }

const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// True while nothing in the skeleton can point at the bone: it is not the
// tree's root, has never been linked by VpBuildHierarchy or a merge, and no
// bone names it as parent.
bool canBeReplaced(VpBone* old) {
  // The constructor reads treeParent's name when it swaps bones, so a bone without a tree parent
  // has to be refused here.
  if (old->treeParent == nullptr || old->parent != nullptr || old->savedParent != nullptr) return false;
  if (old->previousInOrder != nullptr || old->nextInOrder != nullptr) return false;
  if (old->inUse != 1 || old->absorbedBones.count() > 0) return false;
  VpBone* root = old->treeRoot();
  // The tests above read only old's own links; a reference held by another bone shows up only by
  // visiting the whole tree.
  for (VpBone* b = root; b != nullptr; b = VpNextInPreOrder(b, root))
    if (b->parent == old || b->savedParent == old) return false;
  return true;
}

// Deletes every record of an owning list of T pointers and empties it.
template <typename T>
void deleteOwned(VtDoubleLinkedList& list) {
  while (VtDLListNode* node = list.lastNode()) delete static_cast<T*>(list.remove(node));
}

// Left subtree, node, right subtree gives ascending name order; the recursion goes as deep as the
// tree is high.
void printNameTree(const VpBone* node, std::ostream& out) {
  if (node == nullptr) return;
  printNameTree(node->treeLeft, out);
  out << textOrEmpty(node->name) << "   " << textOrEmpty(node->parentName) << '\n';
  printNameTree(node->treeRight, out);
}

}  // namespace

// A null name compares equal to an empty one and sorts before any other name.
int VpCompareNames(const char* a, const char* b) {
  // strcmp compares the bytes as unsigned values.
  return std::strcmp(textOrEmpty(a), textOrEmpty(b));
}

VpBone* VpNextInPreOrder(VpBone* node, const VpBone* top) {
  if (node->treeLeft != nullptr) return node->treeLeft;
  if (node->treeRight != nullptr) return node->treeRight;
  // At a leaf, climbs until it leaves a left subtree that has a right sibling. With top T, left
  // child A and right child B, both leaves, A leads to B, and B climbs to T and ends the walk.
  // Stopping at top keeps the walk inside the subtree.
  while (node != top) {
    VpBone* p = node->treeParent;
    if (p == nullptr) return nullptr;
    if (node == p->treeLeft && p->treeRight != nullptr) return p->treeRight;
    node = p;
  }
  return nullptr;
}

// The tree is never rebalanced, so creation order sets its shape: names arriving in sorted order
// form a single chain, and each insertion then walks all of it.
VpBone::VpBone(const char* boneName, const char* parent, const VpFrame& base, VpBone* treeMember, int32_t id)
    : graphicsId(id), baseFrame(base), savedBaseFrame(base), globalFrame(base) {
  name = copyText(boneName);
  parentName = copyText(parent);
  if (treeMember == nullptr) return;

  VpBone* node = treeMember->treeRoot();
  for (;;) {
    int c = VpCompareNames(name, node->name);
    // For c == 0 this selects the right link, but it goes unused because both branches that read
    // it require c != 0.
    VpBone** child = c < 0 ? &node->treeLeft : &node->treeRight;
    if (c != 0 && *child == nullptr) {
      *child = this;
      treeParent = node;
      return;
    }
    if (c != 0) {
      node = *child;
      continue;
    }
    if (!canBeReplaced(node)) {
      std::string line = std::string("Bone ") + textOrEmpty(name) +
                         " already exists in the skeleton; the new bone is not added.";
      VpReportProblem(line.c_str());
      return;
    }
    // Take the old bone's place, then free it without touching the tree.
    treeLeft = node->treeLeft;
    treeRight = node->treeRight;
    treeParent = node->treeParent;
    if (treeLeft != nullptr) treeLeft->treeParent = this;
    if (treeRight != nullptr) treeRight->treeParent = this;
    // The new name equals the old one, so comparing it with the parent's name finds the side the
    // old bone hung on.
    if (VpCompareNames(name, treeParent->name) < 0)
      treeParent->treeLeft = this;
    else
      treeParent->treeRight = this;
    delete node;
    return;
  }
}

VpBone::~VpBone() { releaseOwned(); }

// Runs twice for a bone that is unlinked and then deleted; the emptied lists and nulled pointers
// leave the second run nothing to free.
void VpBone::releaseOwned() {
  deleteTransformations();
  deleteOwned<VpMarker>(markerList);
  firstMarker = nullptr;
  firstActiveMarker = nullptr;
  std::free(name);
  std::free(parentName);
  name = nullptr;
  parentName = nullptr;
  absorbedBones.resize(0);
}

void VpBone::unlinkFromNameTree() {
  VpBone* p = treeParent;
  VpBone* l = treeLeft;
  VpBone* r = treeRight;
  // What takes the bone's place: its left subtree with the right one hung
  // under the left's rightmost node, or the right subtree alone.
  VpBone* replacement = l != nullptr ? l : r;
  // Every name under l sorts before every name under r, so r can hang whole from l's last node.
  // Removing M, with G on its left, K right of G and T on M's right, puts G in M's place and T to
  // the right of K.
  if (l != nullptr && r != nullptr) {
    VpBone* m = l;
    while (m->treeRight != nullptr) m = m->treeRight;
    m->treeRight = r;
    r->treeParent = m;
  }
  if (replacement != nullptr) replacement->treeParent = p;
  if (p != nullptr) {
    if (VpCompareNames(name, p->name) < 0)
      p->treeLeft = replacement;
    else
      p->treeRight = replacement;
  }
  // Has to come last, since the comparison with p's name above still needs this bone's name.
  releaseOwned();
}

VpBone* VpBone::treeRoot() {
  VpBone* b = this;
  while (b->treeParent != nullptr) b = b->treeParent;
  return b;
}

int VpBone::parentExists() { return VpFindBone(this, parentName) != nullptr ? 1 : 0; }

void VpBone::appendTransformations(const VtDoubleLinkedList& list) {
  VpTransformation** link = &firstTransformation;
  while (*link != nullptr) link = &(*link)->next;
  // Nodes marked deleted are skipped. Each record joins both the next chain, which is walked in
  // order, and transformationList, which frees it.
  for (const VtDLListNode* node = list.head; node != nullptr; node = node->next) {
    if (node->deleted) continue;
    auto* t = static_cast<VpTransformation*>(node->data);
    t->next = nullptr;
    *link = t;
    link = &t->next;
    transformationList.append(t);
  }
}

void VpBone::deleteTransformations() {
  firstTransformation = nullptr;
  deleteOwned<VpTransformation>(transformationList);
}

int VpBone::hasDrivenTransformation() const {
  for (const VpTransformation* t = firstTransformation; t != nullptr; t = t->next)
    if (t->driver != -1 && t->driver != 0) return 1;
  return 0;
}

int VpBone::print(std::ostream& out) const {
  out << textOrEmpty(name) << "     Body Name" << std::endl;
  out << textOrEmpty(parentName) << "     Parent Name" << std::endl;
  out << graphicsId << "    Graphics ID Number" << std::endl;
  baseFrame.print(out);
  out << "    Base 4 x 4 rel to Parent" << std::endl;
  if (bodyType == Rigid)
    out << "Rigid   ";
  else if (bodyType == ForeArm)
    out << "ForeArm ";
  else if (bodyType == Stretch)
    out << "Stretch ";
  out << " : Body Type" << std::endl;
  // The bits are tested separately, so a bodyType of 3 prints both axial blocks.
  if (bodyType & ForeArm) {
    out << axialRotationVariable << "   Axial Rotation Driving Variable" << std::endl;
    out << foreArmLength << "   Fore Arm Length" << std::endl;
    axialDirection.print(out);
    out << "   Fore Arm Direction" << std::endl;
  }
  if (bodyType & Stretch) {
    out << axialStretchVariable << "   Axial Stretch Driving Variable" << std::endl;
    out << stretchLength << "   Stretch Length" << std::endl;
    axialDirection.print(out);
    out << "   Stretch Direction" << std::endl;
  }
  out << mass << "  Mass" << std::endl;
  massCentre.print(out);
  out << "  Local Mass Center" << std::endl;
  inertiaTensor.print(out);
  out << " Local Inertia Tensor" << std::endl;
  out << "Transformations" << std::endl;
  for (const VpTransformation* t = firstTransformation; t != nullptr; t = t->next) {
    t->print(out);
    out << std::endl;
  }
  out << std::endl;
  out << "Markers Attached" << std::endl;
  for (const VpMarker* m = firstMarker; m != nullptr; m = m->nextMarker) m->print(out);
  out << " Body has " << absorbedBones.count() << " graphic children" << std::endl;
  for (const VpBone* b : absorbedBones) out << "   " << textOrEmpty(b->name) << std::endl;
  return absorbedBones.count();
}

void VpDeleteBones(VpBone* root) {
  // Each step removes the current tree root; what takes its place is the
  // next root.
  VpBone* current = root != nullptr ? root->treeRoot() : nullptr;
  while (current != nullptr) {
    // Read before the unlink and delete. It matches the replacement unlinkFromNameTree picks, left
    // before right, which ends up with a null treeParent and so is the new root.
    VpBone* next = current->treeLeft != nullptr ? current->treeLeft : current->treeRight;
    current->unlinkFromNameTree();
    delete current;
    current = next != nullptr ? next->treeRoot() : nullptr;
  }
}

VpBone* VpFindBone(VpBone* member, const char* boneName) {
  if (member == nullptr) return nullptr;
  VpBone* node = member->treeRoot();
  while (node != nullptr) {
    int c = VpCompareNames(boneName, node->name);
    if (c == 0) return node;
    node = c < 0 ? node->treeLeft : node->treeRight;
  }
  return nullptr;
}

// Parents are looked up in the whole tree, not just node's subtree, and one that is not in use
// counts as missing. A null node gives 1.
int VpCheckParents(VpBone* node) {
  for (VpBone* b = node; b != nullptr; b = VpNextInPreOrder(b, node)) {
    if (!b->inUse) continue;
    VpBone* p = VpFindBone(b, b->parentName);
    if (p == nullptr || !p->inUse) return 0;
  }
  return 1;
}

void VpPrintNameTree(VpBone* node, std::ostream& out) { printNameTree(node, out); }
