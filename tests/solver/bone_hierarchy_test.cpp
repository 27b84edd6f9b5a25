/*
 * Checks how bones linked by parent names are turned into a processing order in which parents come
 * before their children. Bones are first added to a tree sorted by name; VpBuildHierarchy then
 * sets parent pointers, depths and the linked order, and must run again after a bone changes. The
 * tests cover ties, missing parents, cycles, bones out of use, and lookups along the finished
 * order.
 */
#include "solver/bone_hierarchy.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Skeleton {
  VpBone* root = new VpBone(VpBone::kRootName, VpBone::kRootName, VpFrame(), nullptr, 0);
  // Deleting from the root frees all added bones, so the pointers returned by add are borrowed and
  // end with the Skeleton. Copying one would delete the bones twice.
  ~Skeleton() { VpDeleteBones(root); }
  VpBone* add(const char* name, const char* parent, int id = 0) {
    return new VpBone(name, parent, VpFrame(), root, id);
  }
};

// (name, depth) along the processing order, checking the links and positions.
std::vector<std::pair<std::string, int>> order(VpBone* root) {
  // Positions must count up from 0 without gaps, and each back link must name the bone just
  // visited.
  std::vector<std::pair<std::string, int>> result;
  int position = 0;
  VpBone* previous = nullptr;
  for (VpBone* b = root->firstInOrder(); b != nullptr; b = b->nextInOrder) {
    EXPECT_EQ(b->orderPosition, position++) << b->name;
    EXPECT_EQ(b->previousInOrder, previous) << b->name;
    previous = b;
    result.emplace_back(b->name, b->depth);
  }
  return result;
}

using Order = std::vector<std::pair<std::string, int>>;

TEST(BoneHierarchyTest, RootAloneIsTheWholeOrder) {
  Skeleton s;
  VpBuildHierarchy(s.root);
  EXPECT_EQ(order(s.root), (Order{{VpBone::kRootName, 0}}));
  EXPECT_EQ(s.root->parent, nullptr);
  EXPECT_EQ(VpCountBones(s.root), 1);
}

TEST(BoneHierarchyTest, OrderIsByDepthWithTiesInNameTreePreOrder) {
  Skeleton s;
  VpBone* b = s.add("b", VpBone::kRootName, 11);
  VpBone* a = s.add("a", "b", 12);
  s.add("c", "b", 13);
  VpBuildHierarchy(s.root);
  EXPECT_EQ(order(s.root), (Order{{VpBone::kRootName, 0}, {"b", 1}, {"a", 2}, {"c", 2}}));
  EXPECT_EQ(a->parent, b);
  EXPECT_EQ(b->parent, s.root);

  // A later bone that sorts before c but lies in c's left subtree follows it.
  Skeleton t;
  t.add("p", VpBone::kRootName);
  t.add("y", "p");
  t.add("x", "p");
  t.add("q", "p");
  // By name, y goes right of p, x left of y and q left of x. Pre-order therefore visits y, x, q,
  // the reverse of alphabetical order.
  VpBuildHierarchy(t.root);
  EXPECT_EQ(order(t.root), (Order{{VpBone::kRootName, 0}, {"p", 1}, {"y", 2}, {"x", 2}, {"q", 2}}));
}

TEST(BoneHierarchyTest, MissingParentGivesDepthZeroRightAfterTheRoot) {
  Skeleton s;
  s.add("b", VpBone::kRootName);
  VpBone* lost = s.add("a", "nobody");
  VpBuildHierarchy(s.root);
  EXPECT_EQ(order(s.root), (Order{{VpBone::kRootName, 0}, {"a", 0}, {"b", 1}}));
  EXPECT_EQ(lost->parent, nullptr);
  EXPECT_EQ(VpCheckParents(s.root), 0);
}

TEST(BoneHierarchyTest, ACycleOfParentNamesIsReportedOnceAndBroken) {
  Skeleton s;
  VpBone* e = s.add("e", "f");
  VpBone* f = s.add("f", "e");
  // g hangs on the cycle without being part of it, so it is not named in the message and keeps f
  // as parent, at depth 1.
  s.add("g", "f");
  testing::internal::CaptureStderr();
  VpBuildHierarchy(s.root);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Parent names form a cycle: e f; they are treated as having no parent.\n");
  EXPECT_EQ(e->parent, nullptr);
  EXPECT_EQ(f->parent, nullptr);
  EXPECT_EQ(order(s.root), (Order{{VpBone::kRootName, 0}, {"e", 0}, {"f", 0}, {"g", 1}}));
}

TEST(BoneHierarchyTest, BonesOutOfUseLeaveTheOrderAndKeepTheirParent) {
  Skeleton s;
  VpBone* b = s.add("b", VpBone::kRootName);
  VpBone* c = s.add("c", "b");
  VpBuildHierarchy(s.root);
  // The first build gave c a place in the order; the second must take it out again. It must also
  // leave c's parent pointer at the root, although its parent name is still b.
  c->inUse = 0;
  c->parent = s.root;  // as a merge would leave it
  VpBuildHierarchy(s.root);
  EXPECT_EQ(order(s.root), (Order{{VpBone::kRootName, 0}, {"b", 1}}));
  EXPECT_EQ(c->parent, s.root);
  EXPECT_EQ(b->lastInOrder(), b);
}

TEST(BoneHierarchyTest, OrderLookupsWalkFromAnyBone) {
  Skeleton s;
  s.add("b", VpBone::kRootName, 11);
  VpBone* a = s.add("a", "b", 12);
  // The id 12 is used twice on purpose: a search returns the first match in processing order,
  // which is a, even when it starts from c.
  VpBone* c = s.add("c", "b", 12);
  VpBuildHierarchy(s.root);
  EXPECT_EQ(c->firstInOrder(), s.root);
  EXPECT_EQ(s.root->lastInOrder(), c);
  EXPECT_EQ(VpCountBones(c), 4);
  EXPECT_EQ(VpBoneAtPosition(c, 2), a);
  // A position past the end yields the last bone, not null, so callers can't detect the overrun
  // from the result.
  EXPECT_EQ(VpBoneAtPosition(s.root, 99), c);
  EXPECT_EQ(VpFindBoneById(c, 12), a);
  EXPECT_EQ(VpFindBoneById(c, 5), nullptr);
  EXPECT_EQ(VpBoneIdExists(a, 11), 1);
  EXPECT_EQ(VpBoneIdExists(a, 5), 0);

  std::ostringstream out;
  VpPrintOrder(a, out);
  // The count comes first, then name, parent name, position and depth for each bone; c shows
  // position 3 before depth 2. The last line has no line break.
  EXPECT_EQ(out.str(),
            "4\nReferenceSystemZero  ReferenceSystemZero  0  0\nb  ReferenceSystemZero  1  1\n"
            "a  b  2  2\nc  b  3  2");
}

}  // namespace
