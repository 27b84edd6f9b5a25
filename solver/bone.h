#pragma once

#include "solver/frame.h"
#include "solver/matrix3.h"
#include "solver/point.h"
#include "toolkit/array.h"
#include "toolkit/list.h"

#include <cstdint>
#include <iosfwd>

struct VpMarker;
struct VpTransformation;
struct VpVector;

// A bone of the pose solver: one body of a subject, with its rest frame
// relative to its parent (baseFrame), its chain of transformations, its
// markers and its world frame for the current pose (globalFrame). Every
// skeleton has one root named "ReferenceSystemZero" (the world), created
// first.
//
// The bones of a skeleton are held in two structures inside the records: a
// name tree (binary search tree under byte-wise comparison of the names,
// rooted at the first bone created) and the processing order (the in-use
// bones, parents before children, built by VpBuildHierarchy in
// solver/bone_hierarchy.h).
struct VpBone {
  enum BodyType { Rigid = 0, ForeArm = 1, Stretch = 2 };  // bits of bodyType
  static constexpr uint64_t kMagic = 0x123ABC;
  static constexpr const char* kRootName = "ReferenceSystemZero";

  uint64_t magic = kMagic;
  int32_t graphicsId = 0;
  int32_t bodyType = Rigid;
  int32_t axialRotationVariable = 0;  // 1-based; ForeArm only
  int32_t axialStretchVariable = 0;   // 1-based; Stretch only
  double foreArmLength = 0.0;
  double stretchLength = 0.0;
  VpPoint axialDirection;  // unit, in the bone frame
  char* name = nullptr;        // owned, malloc'd
  char* parentName = nullptr;  // owned, malloc'd
  VpBone* treeLeft = nullptr;
  VpBone* treeRight = nullptr;
  VpBone* treeParent = nullptr;
  VpBone* parent = nullptr;  // null for the root and for an unknown parent name
  VpBone* savedParent = nullptr;
  VpBone* previousInOrder = nullptr;
  VpBone* nextInOrder = nullptr;
  int32_t orderPosition = 0;  // 0-based
  int32_t depth = 0;          // number of ancestors
  VpFrame baseFrame;
  VpFrame savedBaseFrame;
  VpFrame globalFrame;
  VpPoint forceSum;
  VpPoint momentSum;
  VtDoubleLinkedList transformationList;  // owns its VpTransformation records
  VtDoubleLinkedList markerList;          // owns its VpMarker records
  VpTransformation* firstTransformation = nullptr;
  VpMarker* firstMarker = nullptr;
  VpMarker* firstActiveMarker = nullptr;
  VtDArray<VpBone*> absorbedBones;  // not owned
  int32_t inUse = 1;
  int32_t markedCount = 1;
  double mass = 0.0;
  VpPoint massCentre;
  VpMatrix3 inertiaTensor;

  // A bone with all three frames copies of base, inserted into the name tree
  // that treeMember belongs to (its own tree when null). A bone of an
  // existing name replaces the old one (which is freed with its
  // transformations and markers) while nothing in the skeleton can point at
  // it; otherwise the new bone is refused: it stays outside the tree (the
  // caller keeps it) and one line goes to the error stream.
  VpBone(const char* name, const char* parentName, const VpFrame& base, VpBone* treeMember, int32_t id);
  VpBone(const VpBone&) = delete;
  VpBone& operator=(const VpBone&) = delete;
  // Releases whatever the bone still owns; does not touch the name tree.
  ~VpBone();

  // Teardown: removes the bone from its name tree, then frees its
  // transformations, markers, names and absorbedBones storage. The caller
  // then deletes the record.
  void unlinkFromNameTree();

  // Root of the bone's name tree.
  VpBone* treeRoot();
  // 1 when a bone named parentName is in the tree, else 0.
  int parentExists();
  // First / last bone of the processing order the bone is in.
  VpBone* firstInOrder();
  VpBone* lastInOrder();

  // Links the list's transformations, in order, after the chain's last one
  // and takes ownership of them.
  void appendTransformations(const VtDoubleLinkedList& list);
  // Frees every transformation; the chain becomes empty.
  void deleteTransformations();
  // 1 when a transformation has a driver other than -1 and 0, else 0.
  int hasDrivenTransformation() const;

  // The active chain from the flags: every marker of the chain of all
  // markers whose active flag is set, in that order.
  void rebuildActiveMarkers();

  // Merges the bone into its parent when it is in use, has a parent, carries
  // no marker and has no driven transformation or is unmarked: its constant
  // transformations fold into its children's base frames, which are handed
  // to the parent. Returns 1 when merged, else 0.
  int absorbIntoParent();
  // Undoes the merge of the bone merged last into its parent. Returns 1, or
  // 0 without change when the bone is in use or not the last merged.
  int releaseFromParent();

  // The bone report: names, id, base frame, type, axial data, mass,
  // transformations, markers and absorbed bones. Returns the number of
  // absorbed bones.
  int print(std::ostream& out) const;

  // Maps a point of the bone's frame to the world through frame (normally
  // the bone's globalFrame): axial rotation (ForeArm), then axial stretch
  // (Stretch), both from the undeformed axial coordinate, then the frame.
  static void localToGlobal(VpPoint& out, const VpFrame& frame, const VpBone* bone, const VpVector& values,
                            const VpPoint& p);
  // The exact inverse of localToGlobal: into the frame's axes, then the
  // stretch undone, then the rotation.
  static void globalToLocal(VpPoint& out, const VpFrame& frame, const VpBone* bone, const VpVector& values,
                            const VpPoint& w);

 private:
  void releaseOwned();
};

// Tears down and frees every bone of the name tree whose root is given (the
// skeleton's root). Bones refused at construction are not in the tree.
void VpDeleteBones(VpBone* root);
// The bone of the tree (any member may be passed) with that name, or null.
VpBone* VpFindBone(VpBone* member, const char* name);
// 1 when every in-use bone of node's subtree has an in-use bone of its
// parentName, else 0.
int VpCheckParents(VpBone* node);
// The bones of node's subtree in name order, "name   parentName" a line.
void VpPrintNameTree(VpBone* node, std::ostream& out);

// --- Steps ---
// Byte-wise comparison of names (unsigned bytes; a prefix sorts first).
int VpCompareNames(const char* a, const char* b);
// The bone after node in pre-order (node, left subtree, right subtree) of
// the subtree rooted at top, or null at its end.
VpBone* VpNextInPreOrder(VpBone* node, const VpBone* top);
