/*
 * Exercises VpSysVarDesc, which keeps per-variable arrays (limits, weights, names, flags) beside a
 * sorted list of the active variables. Numbers passed to its methods start at 1, while the arrays
 * and the active list count from 0, so variable 5 appears as 4 in the checks. Activation feeds the
 * list, the list positions and, after an explicit update, the selected guides. The tests also pin
 * down copying, storage reuse, text output and the collection of variables from bones.
 */
#include "solver/sys_var_desc.h"

#include "solver/bone.h"
#include "solver/transformation.h"
#include "toolkit/list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// Copies just the first activeCount entries, as the slots after them are not part of the set. The
// entries are zero-based: {0, 4} means variables 1 and 5.
std::vector<unsigned> activeList(const VpSysVarDesc& s) {
  return std::vector<unsigned>(s.activeList, s.activeList + s.activeCount);
}

// Gives one entry per variable: its place in the active list counted from 1, or 0 while it is
// inactive. The active list {0, 2, 4} of five variables therefore gives {1, 0, 2, 0, 3}.
std::vector<int> positions(const VpSysVarDesc& s) { return std::vector<int>(s.listPosition, s.listPosition + s.variableCount); }

TEST(VpSysVarDescTest, NewSetHasTheDocumentedDefaults) {
  VpSysVarDesc s(3);
  EXPECT_EQ(s.variableCount, 3u);
  EXPECT_EQ(s.activeCount, 0);
  EXPECT_TRUE(s.guidesDirty);
  ASSERT_EQ(s.guides.count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.limitType[i], 0);
    EXPECT_EQ(s.lowerWeight[i], -1.0);
    EXPECT_EQ(s.upperWeight[i], -1.0);
    EXPECT_EQ(s.lowerBound[i], 0.0);
    EXPECT_EQ(s.allowed[i], 1);
    EXPECT_EQ(s.active[i], 0);
    EXPECT_EQ(s.referenceWeight[i], 1.0);
    EXPECT_EQ(s.names[i], nullptr);
    EXPECT_EQ(s.dependentBones[i], nullptr);
    EXPECT_EQ(s.guides[i].weight, 0.0);
  }
  VpSysVarDesc empty(0);
  EXPECT_EQ(empty.limitType, nullptr);
  EXPECT_EQ(empty.guides.count(), 0);
}

TEST(VpSysVarDescTest, ActivationKeepsTheListSortedAndPositionsCurrent) {
  VpSysVarDesc s(5);
  s.activate(5);
  s.activate(1);
  ASSERT_EQ(activeList(s), (std::vector<unsigned>{0, 4}));
  // Variable 3 lands between the two, which moves variable 5 from position 2 to 3.
  s.activate(3);
  EXPECT_EQ(activeList(s), (std::vector<unsigned>{0, 2, 4}));
  EXPECT_EQ(positions(s), (std::vector<int>{1, 0, 2, 0, 3}));

  // Removing the first entry shifts the rest down: variable 3 goes from position 2 to 1 and
  // variable 5 from 3 to 2.
  s.deactivate(1);
  EXPECT_EQ(activeList(s), (std::vector<unsigned>{2, 4}));
  EXPECT_EQ(positions(s), (std::vector<int>{0, 0, 1, 0, 2}));
  EXPECT_EQ(s.activeList[2], 0u);  // freed slot
  EXPECT_EQ(s.active[0], 0);
}

TEST(VpSysVarDescTest, NoOpChangesStillMarkTheGuidesDirty) {
  VpSysVarDesc s(3);
  s.allowed[1] = 0;
  s.activate(1);
  struct Case {
    const char* name;
    void (*change)(VpSysVarDesc&);
  };
  const Case cases[] = {
      {"activate active", [](VpSysVarDesc& d) { d.activate(1); }},
      {"activate not allowed", [](VpSysVarDesc& d) { d.activate(2); }},
      {"deactivate inactive", [](VpSysVarDesc& d) { d.deactivate(3); }},
  };
  for (const Case& c : cases) {
    // Clears the flag before each case, so that finding it set afterwards can only be the doing of
    // the change under test.
    s.updateSelectedGuides();
    ASSERT_FALSE(s.guidesDirty);
    c.change(s);
    EXPECT_TRUE(s.guidesDirty) << c.name;
    EXPECT_EQ(activeList(s), (std::vector<unsigned>{0})) << c.name;
  }
  // Variable 2 is not allowed, so it stays inactive, yet its reference weight is stored all the
  // same.
  s.activateWithWeight(2, 0.25);
  EXPECT_EQ(s.active[1], 0);
  EXPECT_EQ(s.referenceWeight[1], 0.25);
}

TEST(VpSysVarDescTest, BulkOperationsSetFlagsAndRebuildTheList) {
  VpSysVarDesc s(4);
  s.allowed[2] = 0;
  s.activate(2);
  s.invertActive();
  EXPECT_EQ(activeList(s), (std::vector<unsigned>{0, 3}));  // not-allowed 3 stays inactive

  VpSysVarDesc other(4);
  other.activate(2);
  other.activate(3);
  s.activateFrom(other);
  EXPECT_EQ(activeList(s), (std::vector<unsigned>{0, 1, 3}));  // 3 not allowed here
  // Keeps what both sets have active: {0, 1, 3} and {1, 2} share only index 1.
  s.intersectActive(other);
  EXPECT_EQ(activeList(s), (std::vector<unsigned>{1}));
  EXPECT_EQ(positions(s), (std::vector<int>{0, 1, 0, 0}));
  s.activateAllAllowed();
  EXPECT_EQ(activeList(s), (std::vector<unsigned>{0, 1, 3}));
  s.deactivateAll();
  EXPECT_EQ(s.activeCount, 0);
  EXPECT_EQ(positions(s), (std::vector<int>{0, 0, 0, 0}));
}

TEST(VpSysVarDescTest, SelectedGuidesAreActiveVariablesWithNonZeroWeight) {
  VpSysVarDesc s(4);
  for (int v = 1; v <= 4; ++v) s.guides[v - 1].value = 10.0 * v;
  s.setGuideWeight(1, 2.0);
  s.setGuideWeight(2, 0.0);  // weight 0: never selected
  s.setGuideWeight(3, 0.5);  // inactive below
  s.setGuideWeight(4, 1.5);
  s.activate(4);
  s.activate(2);
  s.activate(1);
  // Of the active variables 1, 2 and 4, the second drops out for its zero weight. The result
  // follows variable order, not the order of activation 4, 2, 1.
  s.updateSelectedGuides();
  EXPECT_FALSE(s.guidesDirty);
  ASSERT_EQ(s.selectedGuides.count(), 2);
  EXPECT_EQ(s.selectedGuides[0].variable, 1);
  EXPECT_EQ(s.selectedGuides[0].value, 10.0);
  EXPECT_EQ(s.selectedGuides[0].weight, 2.0);
  EXPECT_EQ(s.selectedGuides[1].variable, 4);

  s.deactivateAll();
  s.updateSelectedGuides();
  EXPECT_EQ(s.selectedGuides.count(), 0);
  EXPECT_EQ(s.selectedGuides.data(), nullptr);
}

TEST(VpSysVarDescTest, AssignCopiesOnlyTheBoundsTheLimitTypeUses) {
  VpSysVarDesc s(3);
  // The limit type says which bounds count: 1 the upper, -1 the lower, 2 both and 0 none. The
  // lower bound -7 and its weight 3 set below are thus leftovers, which the copy replaces with the
  // defaults 0 and -1.
  s.limitType[0] = 1;
  s.upperBound[0] = 2.0;
  s.upperWeight[0] = 0.5;
  s.lowerBound[0] = -7.0;
  s.lowerWeight[0] = 3.0;
  s.limitType[1] = -1;
  s.lowerBound[1] = -1.0;
  s.lowerWeight[1] = 4.0;
  s.upperWeight[1] = 9.0;
  s.setName(2, "knee");
  s.activate(2);
  s.allowed[2] = 0;
  int b1 = 0, b2 = 0;  // stand-ins; only the pointers are copied
  s.dependentBones[1] = new VpBoneRef{reinterpret_cast<VpBone*>(&b1), nullptr};
  // Puts b2 in front of b1, so the source list reads b2, b1 and the copy has to read b1, b2.
  s.dependentBones[1] = new VpBoneRef{reinterpret_cast<VpBone*>(&b2), s.dependentBones[1]};

  VpSysVarDesc copy(s);
  EXPECT_EQ(copy.upperBound[0], 2.0);
  EXPECT_EQ(copy.upperWeight[0], 0.5);
  EXPECT_EQ(copy.lowerWeight[0], -1.0);
  EXPECT_EQ(copy.lowerBound[0], 0.0);
  EXPECT_EQ(copy.lowerBound[1], -1.0);
  EXPECT_EQ(copy.lowerWeight[1], 4.0);
  EXPECT_EQ(copy.upperWeight[1], -1.0);
  EXPECT_STREQ(copy.names[1], "knee");
  EXPECT_NE(copy.names[1], s.names[1]);
  EXPECT_EQ(activeList(copy), (std::vector<unsigned>{1}));
  EXPECT_EQ(copy.allowed[2], 0);
  // Same bones, reverse order.
  ASSERT_NE(copy.dependentBones[1], nullptr);
  EXPECT_EQ(copy.dependentBones[1]->bone, reinterpret_cast<VpBone*>(&b1));
  ASSERT_NE(copy.dependentBones[1]->next, nullptr);
  EXPECT_EQ(copy.dependentBones[1]->next->bone, reinterpret_cast<VpBone*>(&b2));
  EXPECT_TRUE(copy.guidesDirty);

  // Removing the first node that refers to a bone returns the new head.
  VpBoneRef* head = copy.removeDependentBone(2, reinterpret_cast<VpBone*>(&b1));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->bone, reinterpret_cast<VpBone*>(&b2));
  EXPECT_EQ(head->next, nullptr);
  copy.clearDependentBones();
  EXPECT_EQ(copy.dependentBones[1], nullptr);
}

TEST(VpSysVarDescTest, RepeatedAssignAndResetOnTheSameCountReuseTheStorage) {
  int b1 = 0, b2 = 0, b3 = 0;  // stand-ins; only the pointers are copied
  auto bone = [](int& b) { return reinterpret_cast<VpBone*>(&b); };
  VpSysVarDesc s(2);
  s.limitType[0] = 2;
  s.lowerBound[0] = -1.0;
  s.upperBound[0] = 1.0;
  s.setName(1, "hip");
  s.activate(2);
  s.dependentBones[0] = new VpBoneRef{bone(b1), nullptr};
  s.dependentBones[1] = new VpBoneRef{bone(b2), new VpBoneRef{bone(b3), nullptr}};
  s.guides[1].value = 0.5;
  s.setGuideWeight(2, 3.0);

  // The target's own contents (another name, longer and shorter bone lists,
  // bounds its limit type does not use) must all give way.
  VpSysVarDesc copy(2);
  copy.limitType[1] = 1;
  copy.upperBound[1] = 7.0;
  copy.lowerBound[1] = 8.0;
  copy.setName(1, "knee");
  copy.setName(2, "ankle");
  copy.activate(1);
  copy.dependentBones[0] = new VpBoneRef{bone(b3), new VpBoneRef{bone(b2), nullptr}};
  copy.dependentBones[1] = new VpBoneRef{bone(b1), nullptr};
  const int32_t* storage = copy.limitType;
  // The second round assigns over the result of the first. The bone lists must come out the same
  // again, b3 before b2 and without extra nodes, since the order comes from the source and not
  // from the old target.
  for (int round = 0; round < 2; ++round) {
    copy.assign(s);
    EXPECT_EQ(copy.limitType, storage);
    EXPECT_EQ(copy.upperBound[0], 1.0);
    EXPECT_EQ(copy.lowerBound[0], -1.0);
    EXPECT_EQ(copy.limitType[1], 0);
    EXPECT_EQ(copy.upperBound[1], 0.0);
    EXPECT_EQ(copy.lowerBound[1], 0.0);
    EXPECT_EQ(copy.upperWeight[1], -1.0);
    EXPECT_STREQ(copy.names[0], "hip");
    EXPECT_EQ(copy.names[1], nullptr);
    EXPECT_EQ(activeList(copy), (std::vector<unsigned>{1}));
    EXPECT_EQ(positions(copy), (std::vector<int>{0, 1}));
    EXPECT_EQ(copy.guides[1].weight, 3.0);
    // Same bones, reverse order.
    ASSERT_NE(copy.dependentBones[0], nullptr);
    EXPECT_EQ(copy.dependentBones[0]->bone, bone(b1));
    EXPECT_EQ(copy.dependentBones[0]->next, nullptr);
    ASSERT_NE(copy.dependentBones[1], nullptr);
    EXPECT_EQ(copy.dependentBones[1]->bone, bone(b3));
    ASSERT_NE(copy.dependentBones[1]->next, nullptr);
    EXPECT_EQ(copy.dependentBones[1]->next->bone, bone(b2));
    EXPECT_EQ(copy.dependentBones[1]->next->next, nullptr);
  }

  copy.reset(2);
  EXPECT_EQ(copy.limitType, storage);
  EXPECT_EQ(copy.limitType[0], 0);
  EXPECT_EQ(copy.upperBound[0], 0.0);
  EXPECT_EQ(copy.lowerWeight[0], -1.0);
  EXPECT_EQ(copy.names[0], nullptr);
  EXPECT_EQ(copy.dependentBones[1], nullptr);
  EXPECT_EQ(copy.activeCount, 0);
  EXPECT_EQ(positions(copy), (std::vector<int>{0, 0}));
  EXPECT_EQ(copy.guides[1].weight, 0.0);
  s.clearDependentBones();
}

TEST(VpSysVarDescTest, ResetAndFreeArraysStartAfresh) {
  VpSysVarDesc s(2);
  s.activate(1);
  s.setName(1, "a");
  // freeArrays drops the count to 0 along with the arrays, so the set has no variables until reset
  // gives it a count again.
  s.freeArrays();
  EXPECT_EQ(s.variableCount, 0u);
  EXPECT_EQ(s.activeCount, 0);
  EXPECT_EQ(s.names, nullptr);
  s.reset(3);
  EXPECT_EQ(s.variableCount, 3u);
  EXPECT_EQ(s.active[0], 0);
  EXPECT_EQ(s.guides.count(), 3);
}

TEST(VpSysVarDescTest, PrintsVariableLinesInTheStreamFormat) {
  VpSysVarDesc s(3);
  s.limitType[1] = 2;
  s.lowerBound[1] = -1;
  s.upperBound[1] = 1;
  s.setName(2, "hip");
  s.activate(2);
  s.limitType[2] = 1;
  s.upperBound[2] = 0.5;

  std::ostringstream line;
  // The fifth column is the limit type, and it decides what follows: type 2 prints both bounds,
  // type 1 only the upper and type 0 none. A name, if set, ends the line.
  EXPECT_EQ(s.printVariable(line, 2), 0);
  EXPECT_EQ(line.str(), "2  1  1  1  2  -1  1  hip");

  std::ostringstream nothing;
  // Valid numbers run from 1 to 3 here; on either side of that range the call returns -1 and
  // writes nothing.
  EXPECT_EQ(s.printVariable(nothing, 0), -1);
  EXPECT_EQ(s.printVariable(nothing, 4), -1);
  EXPECT_EQ(nothing.str(), "");

  std::ostringstream all;
  EXPECT_EQ(s.print(all), 3);
  EXPECT_EQ(all.str(), "3  1\n1  1  0  0  0\n2  1  1  1  2  -1  1  hip\n3  1  0  0  1  0.5");
}

TEST(VpSysVarDescTest, BoneVariablesComeFromAxialBitsAndDrivers) {
  VpBone* root = new VpBone(VpBone::kRootName, VpBone::kRootName, VpFrame(), nullptr, 0);
  VpBone* upper = new VpBone("upper", VpBone::kRootName, VpFrame(), root, 1);
  VpBone* lower = new VpBone("lower", "upper", VpFrame(), root, 2);
  lower->parent = upper;
  upper->parent = root;
  lower->bodyType = VpBone::ForeArm | VpBone::Stretch;
  lower->axialRotationVariable = 8;
  lower->axialStretchVariable = 2;
  const int32_t indices[] = {6, 4};
  const double values[] = {0.5, 1, 1};
  VtDoubleLinkedList lowerChain;
  // Driver -3 stands for three coefficients: the constant 0.5 and the weights of variables 6 and
  // 4. The -1 after it is a constant alone and the 0 has no variable, so only this entry
  // contributes variables.
  lowerChain.append(new VpTransformation(VpTransformation::Rotate, VpTransformation::XAxis, -3, indices, values));
  lowerChain.append(new VpTransformation(VpTransformation::Rotate, VpTransformation::YAxis, -1, nullptr, values));
  lowerChain.append(new VpTransformation(VpTransformation::Rotate, VpTransformation::ZAxis, 0));
  lower->appendTransformations(lowerChain);
  VtDoubleLinkedList upperChain;
  upperChain.append(new VpTransformation(VpTransformation::Rotate, VpTransformation::XAxis, 1));
  upper->appendTransformations(upperChain);

  VpSysVarDesc s(9);
  s.allowed[3] = 0;  // variable 4 may not be activated
  s.activate(9);
  // Adds to the active set: variables 2 and 8 come from the axial fields and 6 from the
  // expression, 4 is not allowed, and 9 stays active from before.
  s.activateBoneVariables(lower);
  EXPECT_EQ(activeList(s), (std::vector<unsigned>{1, 5, 7, 8}));

  // Replaces the active set instead: variable 9 is gone, and variable 1 of the upper bone joins
  // those of the lower one.
  s.activateBoneChain(lower);
  EXPECT_EQ(activeList(s), (std::vector<unsigned>{0, 1, 5, 7}));

  VtDoubleLinkedList numbers;
  numbers.append(nullptr);  // stale content is dropped
  s.activeVariableList(numbers);
  std::vector<int> got;
  // Takes nodes from the end and inserts each number at the front, which restores the ascending
  // order. The integers are on the heap and belong to the caller, who must delete them.
  while (VtDLListNode* node = numbers.lastNode()) {
    int32_t* n = static_cast<int32_t*>(numbers.remove(node));
    got.insert(got.begin(), *n);
    delete n;
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2, 6, 8}));
  VpDeleteBones(root);
}

}  // namespace
