/*
 * Checks bones in the two structures they belong to: a binary search tree keyed by name, which a
 * bone enters on construction when it is given a tree node, and the parent hierarchy that
 * VpBuildHierarchy links later from the parent names. After insertion, lookup, removal and name
 * clashes come the transformation chain, the printed report and teardown. Skeleton frees what is
 * still in its tree, so a test that deletes one of those bones unlinks it first.
 */
#include "solver/bone.h"

#include "solver/bone_hierarchy.h"
#include "solver/marker.h"
#include "solver/transformation.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// A skeleton whose root is freed with all its bones at the end of the test.
struct Skeleton {
  // The root names itself as its parent, so its own parent lookup succeeds and VpCheckParents can
  // return 1 for the whole tree.
  VpBone* root = new VpBone(VpBone::kRootName, VpBone::kRootName, VpFrame(), nullptr, 0);
  ~Skeleton() { VpDeleteBones(root); }
  VpBone* add(const char* name, const char* parent = VpBone::kRootName, int id = 0) {
    // The constructor hooks the bone into the name tree that root belongs to, which is why callers
    // may drop the returned pointer.
    return new VpBone(name, parent, VpFrame(), root, id);
  }
};

std::string nameTree(VpBone* node) {
  std::ostringstream out;
  VpPrintNameTree(node, out);
  return out.str();
}

TEST(VpBoneTest, ConstructionCopiesTheFrameAndStartsInUse) {
  VpFrame base(VpPoint(1, 2, 3));
  VpBone bone("arm", "body", base, nullptr, 42);
  EXPECT_EQ(bone.magic, 0x123ABCu);
  EXPECT_STREQ(bone.name, "arm");
  EXPECT_STREQ(bone.parentName, "body");
  EXPECT_EQ(bone.graphicsId, 42);
  EXPECT_EQ(bone.globalFrame.position.z, 3.0);
  EXPECT_EQ(bone.savedBaseFrame.position.y, 2.0);
  EXPECT_EQ(bone.inUse, 1);
  EXPECT_EQ(bone.markedCount, 1);
  EXPECT_EQ(bone.treeParent, nullptr);
  EXPECT_EQ(bone.foreArmLength, 0.0);
  EXPECT_EQ(bone.inertiaTensor.m00, 0.0);
}

// Names sort by unsigned byte: B (0x42), R of the root (0x52), a (0x61), then 0xC3. A comparison
// of signed chars would put the last name first.
TEST(VpBoneTest, NameTreeOrdersByBytesAndFindsEveryBone) {
  Skeleton s;
  const char* names[] = {"b", "a", "c", "ab", "B", "\xC3\xA9"};
  for (const char* n : names) s.add(n);
  for (const char* n : names) {
    // The search starts at B, a leaf left of the root, and still has to find names on the other
    // side, so VpFindBone must not stay within the subtree it is given.
    VpBone* found = VpFindBone(s.root->treeLeft != nullptr ? s.root->treeLeft : s.root, n);
    ASSERT_NE(found, nullptr) << n;
    EXPECT_STREQ(found->name, n);
  }
  EXPECT_EQ(VpFindBone(s.root, "zz"), nullptr);
  EXPECT_EQ(nameTree(s.root),
            "B   ReferenceSystemZero\n"
            "ReferenceSystemZero   ReferenceSystemZero\n"
            "a   ReferenceSystemZero\n"
            "ab   ReferenceSystemZero\n"
            "b   ReferenceSystemZero\n"
            "c   ReferenceSystemZero\n"
            "\xC3\xA9   ReferenceSystemZero\n");
  VpBone* c = VpFindBone(s.root, "c");
  EXPECT_EQ(c->treeRoot(), s.root);
  EXPECT_EQ(c->parentExists(), 1);
}

// Names under f sort before names under t, so t can hang from the rightmost node below f, here h,
// without breaking the order. f takes m's old place under the root.
TEST(VpBoneTest, RemovingANodeWithTwoChildrenHangsTheRightSubtreeUnderTheLeft) {
  // root < m; under m: f (left, with right child h) and t (right).
  Skeleton s;
  VpBone* m = s.add("m");
  VpBone* f = s.add("f");
  VpBone* t = s.add("t");
  VpBone* h = s.add("h");
  ASSERT_EQ(m->treeLeft, f);
  ASSERT_EQ(f->treeRight, h);
  // m leaves the tree before it is freed; otherwise Skeleton's destructor would reach it again
  // from the root.
  m->unlinkFromNameTree();
  delete m;
  EXPECT_EQ(s.root->treeRight, f);
  EXPECT_EQ(f->treeParent, s.root);
  EXPECT_EQ(h->treeRight, t);
  EXPECT_EQ(t->treeParent, h);
  EXPECT_EQ(VpFindBone(s.root, "t"), t);
}

TEST(VpBoneTest, RemovingTheTreeRootPromotesItsLeftChild) {
  // Skeleton is not used here, because its root pointer would dangle once the tree root is
  // deleted. g ends up as right child of f, and so receives t.
  VpBone* root = new VpBone("m", "m", VpFrame(), nullptr, 0);
  VpBone* f = new VpBone("f", "m", VpFrame(), root, 0);
  VpBone* t = new VpBone("t", "m", VpFrame(), root, 0);
  VpBone* g = new VpBone("g", "m", VpFrame(), root, 0);
  root->unlinkFromNameTree();
  delete root;
  EXPECT_EQ(f->treeParent, nullptr);
  EXPECT_EQ(g->treeRight, t);
  EXPECT_EQ(t->treeParent, g);
  EXPECT_EQ(t->treeRoot(), f);
  VpDeleteBones(f);
}

// While the hierarchy is not yet built, a new bone with a taken name steps into the old one's
// place. It inherits the place under b and the children j and l, but not the marker or the
// transformation.
TEST(VpBoneTest, ASecondBoneOfTheSameNameReplacesAFreshOne) {
  Skeleton s;
  s.add("b");
  VpBone* old = s.add("k");
  s.add("j");
  s.add("l");
  new VpMarker(1, VpMarker::Fixed, {}, old);
  VtDoubleLinkedList chain;
  chain.append(new VpTransformation(VpTransformation::Rotate, VpTransformation::ZAxis, 1));
  old->appendTransformations(chain);
  VpBone* replacement = s.add("k", "b", 9);
  VpBone* found = VpFindBone(s.root, "k");
  EXPECT_EQ(found, replacement);
  EXPECT_EQ(found->graphicsId, 9);
  EXPECT_STREQ(VpFindBone(s.root, "j")->treeParent->name, "k");
  EXPECT_EQ(replacement->treeLeft, VpFindBone(s.root, "j"));
  EXPECT_EQ(replacement->treeRight, VpFindBone(s.root, "l"));
  EXPECT_EQ(replacement->firstMarker, nullptr);
  EXPECT_EQ(replacement->firstTransformation, nullptr);
}

// After VpBuildHierarchy other bones point at the old one, as c->parent does at b. Replacing b
// would leave that pointer behind, so the new bone is turned away with a message and the tree
// stays as it was.
TEST(VpBoneTest, ASecondBoneIsRefusedOnceTheOldOneIsLinked) {
  struct Case {
    const char* name;
    const char* duplicate;
  };
  const Case cases[] = {{"the root", VpBone::kRootName}, {"a linked bone", "b"}};
  for (const Case& c : cases) {
    Skeleton s;
    VpBone* b = s.add("b");
    s.add("c", "b");
    VpBuildHierarchy(s.root);
    VpBone* original = VpFindBone(s.root, c.duplicate);
    testing::internal::CaptureStderr();
    VpBone* refused = s.add(c.duplicate);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("Bone ") + c.duplicate + " already exists in the skeleton; the new bone is not added.\n")
        << c.name;
    EXPECT_EQ(VpFindBone(s.root, c.duplicate), original) << c.name;
    EXPECT_EQ(refused->treeParent, nullptr) << c.name;
    EXPECT_EQ(VpFindBone(s.root, "c")->parent, b) << c.name;
    // The refused bone is in no tree, so Skeleton's destructor cannot reach it and the test has to
    // free it.
    delete refused;
  }
}

TEST(VpBoneTest, CheckParentsNeedsAnInUseBoneOfEveryParentName) {
  Skeleton s;
  s.add("b");
  VpBone* a = s.add("a", "b");
  EXPECT_EQ(VpCheckParents(s.root), 1);
  VpFindBone(s.root, "b")->inUse = 0;
  a->inUse = 1;
  EXPECT_EQ(VpCheckParents(s.root), 0);
  VpFindBone(s.root, "b")->inUse = 1;
  // x sorts after b and a before it, so x hangs on b's right and a's subtree holds a alone.
  VpBone* lost = s.add("x", "nobody");
  EXPECT_EQ(lost->parentExists(), 0);
  EXPECT_EQ(VpCheckParents(s.root), 0);
  EXPECT_EQ(VpCheckParents(a), 1);  // only the given subtree
}

TEST(VpBoneTest, TransformationChainAppendsInOrderAndReportsDrivers) {
  VpBone bone("arm", "body", VpFrame(), nullptr, 0);
  const double constant[] = {0.5};
  VtDoubleLinkedList first, second;
  // An index of -1 with one coefficient and no variable numbers is a constant, so neither t1 nor
  // the default t2 counts as driven. Only t3, on variable 4, makes hasDrivenTransformation return
  // 1.
  auto* t1 = new VpTransformation(VpTransformation::Rotate, VpTransformation::XAxis, -1, nullptr, constant);
  auto* t2 = new VpTransformation();
  auto* t3 = new VpTransformation(VpTransformation::Translate, VpTransformation::YAxis, 4);
  first.append(t1);
  first.append(t2);
  second.append(t3);
  bone.appendTransformations(first);
  EXPECT_EQ(bone.hasDrivenTransformation(), 0);
  bone.appendTransformations(second);
  EXPECT_EQ(bone.firstTransformation, t1);
  EXPECT_EQ(t1->next, t2);
  EXPECT_EQ(t2->next, t3);
  EXPECT_EQ(bone.transformationList.count, 3);
  EXPECT_EQ(bone.hasDrivenTransformation(), 1);
  bone.deleteTransformations();
  EXPECT_EQ(bone.firstTransformation, nullptr);
  EXPECT_EQ(bone.transformationList.count, 0);
}

TEST(VpBoneTest, PrintsTheBoneReport) {
  VpBone* root = new VpBone(VpBone::kRootName, VpBone::kRootName, VpFrame(), nullptr, 0);
  VpBone* bone = new VpBone("arm", "body", VpFrame(VpPoint(1, 0, 0)), root, 7);
  bone->mass = 2.5;
  std::ostringstream rigid;
  EXPECT_EQ(bone->print(rigid), 0);
  // The base frame prints as three rotation rows followed by the translation, so VpPoint(1, 0, 0)
  // appears as the fourth row.
  EXPECT_EQ(rigid.str(),
            "arm     Body Name\n"
            "body     Parent Name\n"
            "7    Graphics ID Number\n"
            "1  0  0\n0  1  0\n0  0  1\n1  0  0    Base 4 x 4 rel to Parent\n"
            "Rigid    : Body Type\n"
            "2.5  Mass\n"
            "0  0  0  Local Mass Center\n"
            "0  0  0\n0  0  0\n0  0  0 Local Inertia Tensor\n"
            "Transformations\n"
            "\n"
            "Markers Attached\n"
            " Body has 0 graphic children\n");

  bone->bodyType = VpBone::ForeArm | VpBone::Stretch;
  bone->axialRotationVariable = 3;
  bone->foreArmLength = 10;
  bone->axialStretchVariable = 4;
  bone->stretchLength = 12;
  bone->axialDirection = {0, 0, 1};
  VtDoubleLinkedList chain;
  chain.append(new VpTransformation(VpTransformation::Rotate, VpTransformation::ZAxis, 2));
  bone->appendTransformations(chain);
  VpMarker* m = new VpMarker(5, VpMarker::Real, {0.5, 0, 0}, bone);
  m->weight = 2;
  VpBone* absorbed = new VpBone("hand", "arm", VpFrame(), root, 8);
  bone->absorbedBones.append(absorbed);
  std::ostringstream full;
  EXPECT_EQ(bone->print(full), 1);
  const std::string text = full.str();
  // The marker prints more lines between the second and the third piece, so the text is searched
  // for pieces and not compared whole.
  const char* const pieces[] = {
      " : Body Type\n3   Axial Rotation Driving Variable\n10   Fore Arm Length\n0  0  1   Fore Arm Direction\n"
      "4   Axial Stretch Driving Variable\n12   Stretch Length\n0  0  1   Stretch Direction\n",
      "Transformations\nRotate     ZAxis  2\n\nMarkers Attached\nMarker Id = 5\n",
      "Weight = 2\n Body has 1 graphic children\n   hand\n",
  };
  for (const char* piece : pieces) EXPECT_NE(text.find(piece), std::string::npos) << piece;
  EXPECT_EQ(text.find("Rigid"), std::string::npos);
  VpDeleteBones(root);
}

// The partner links of real and twin run both ways across two bones. Deleting a also frees real,
// so twin->partner has to become null, or b's marker would keep a pointer to freed memory.
TEST(VpBoneTest, TeardownFreesMarkersAndClearsPartnerLinksAcrossBones) {
  Skeleton s;
  VpBone* a = s.add("a");
  VpBone* b = s.add("b");
  VpMarker* real = new VpMarker(1, VpMarker::Real, {}, a);
  VpMarker* twin = new VpMarker(2, VpMarker::Double, {}, b, real);
  EXPECT_EQ(real->partner, twin);
  a->unlinkFromNameTree();
  delete a;
  EXPECT_EQ(twin->partner, nullptr);
  EXPECT_EQ(VpFindBone(s.root, "a"), nullptr);
  EXPECT_EQ(VpFindBone(s.root, "b"), b);
}

}  // namespace
