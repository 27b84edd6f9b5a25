/*
 * Checks how the solver gets away from solutions that are stuck at a variable's limit. Variables
 * near their limits are marked, the shallowest one in the bone chain is picked together with the
 * variables to adjust, and restart values are tried for those; VpCriticalPass runs these steps as
 * one. The candidates go into a linked list with the newest in front, from which
 * VpSelectBestSolution takes the smallest error. Variable numbers start at 1 in calls such as
 * activate, while the arrays are indexed from 0.
 */
#include "solver/critical_variables.h"

#include "solver/bone.h"
#include "solver/minimizer.h"
#include "solver/numeric_vector.h"
#include "solver/solve_modes.h"
#include "solver/sys_var_desc.h"
#include "solver/transformation.h"
#include "tests/support/skeleton_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// A one-variable set whose variable depends on one bone.
struct OneVariable {
  VpBone bone{"B", VpBone::kRootName, VpFrame(), nullptr, 0};
  VpSysVarDesc s{1};
  VpSysVarDesc out{1};
  // The type says which bounds count: 2 for both, 1 for the upper, -1 for the lower and 0 for
  // none. A bound the type leaves out is ignored, whatever its value.
  OneVariable(int type, double lower, double upper) {
    s.limitType[0] = type;
    s.lowerBound[0] = lower;
    s.upperBound[0] = upper;
    s.activate(1);
    // The list node is on the heap and is released through clearDependentBones, while the bone it
    // points to is a member of this struct.
    s.dependentBones[0] = new VpBoneRef{&bone, nullptr};
  }
  ~OneVariable() { s.clearDependentBones(); }
};

// With two bounds the margin is a fraction of the range: 0.1 of 0..10 marks values up to 1 and
// from 9. With one bound it is an absolute distance, so an upper limit of 10 marks from 9.9. The
// margin itself counts as marked, and so does a value past the limit.
TEST(CriticalVariablesTest, MarksVariablesAtTheirLimitsWithinTheMargin) {
  struct Case {
    const char* name;
    int type;
    double lower, upper, value;
    bool marked;
  };
  const Case cases[] = {
      {"two-sided at the margin", 2, 0.0, 10.0, 9.0, true},
      {"two-sided inside", 2, 0.0, 10.0, 8.9, false},
      {"two-sided near lower", 2, 0.0, 10.0, 1.0, true},
      {"two-sided above lower margin", 2, 0.0, 10.0, 1.1, false},
      {"upper only at margin", 1, 0.0, 10.0, 9.9, true},
      {"upper only inside", 1, 0.0, 10.0, 9.8, false},
      {"upper only beyond", 1, 0.0, 10.0, 12.0, true},
      {"lower only at margin", -1, 2.0, 0.0, 2.1, true},
      {"lower only inside", -1, 2.0, 0.0, 2.2, false},
      {"unlimited", 0, 0.0, 0.0, 0.0, false},
  };
  for (const Case& c : cases) {
    OneVariable v(c.type, c.lower, c.upper);
    VpVector values(1);
    values[0] = c.value;
    values.markVariablesAtLimits(v.s, v.out, 0.1);
    EXPECT_EQ(v.out.active[0] != 0, c.marked) << c.name;
  }
}

TEST(CriticalVariablesTest, NeverMarksVariablesWithoutBonesOrInactiveInTheSet) {
  OneVariable noBones(2, 0.0, 10.0);
  noBones.s.clearDependentBones();
  VpVector values(1);
  // The value lies exactly on the upper bound, so only the missing bones, and below the missing
  // activation, can keep the variable from being marked.
  values[0] = 10.0;
  values.markVariablesAtLimits(noBones.s, noBones.out, 0.1);
  EXPECT_EQ(noBones.out.activeCount, 0);

  OneVariable inactive(2, 0.0, 10.0);
  inactive.s.deactivate(1);
  values.markVariablesAtLimits(inactive.s, inactive.out, 0.1);
  EXPECT_EQ(inactive.out.activeCount, 0);
}

// In the range 0..10 variant 1 restarts at the middle, 5, and variant 2 at 0.5 from the bound
// opposite the value: 9 goes to 0.5 and 1 goes to 9.5. With one bound, variants 1 and 2 step 1 and
// 2 inwards from it, so an upper limit of 10 gives 9 and 8. Unlimited variables and unknown
// variants keep their value.
TEST(CriticalVariablesTest, RestartValuesFollowTheVariantAndLimitType) {
  struct Case {
    const char* name;
    int type;
    double lower, upper, value;
    int variant;
    double expected;
  };
  const Case cases[] = {
      {"two-sided variant 0", 2, 0.0, 10.0, 9.0, 0, 0.0},
      {"two-sided variant 1", 2, 0.0, 10.0, 9.0, 1, 5.0},
      {"two-sided variant 2 near upper", 2, 0.0, 10.0, 9.0, 2, 0.5},
      {"two-sided variant 2 near lower", 2, 0.0, 10.0, 1.0, 2, 9.5},
      {"upper only variant 1", 1, 0.0, 10.0, 9.9, 1, 9.0},
      {"upper only variant 2", 1, 0.0, 10.0, 9.9, 2, 8.0},
      {"lower only variant 1", -1, 2.0, 0.0, 2.0, 1, 3.0},
      {"lower only variant 2", -1, 2.0, 0.0, 2.0, 2, 4.0},
      {"unlimited", 0, 0.0, 0.0, 7.0, 0, 7.0},
      {"unknown variant", 2, 0.0, 10.0, 9.0, 3, 9.0},
  };
  for (const Case& c : cases) {
    OneVariable v(c.type, c.lower, c.upper);
    VpVector values(1);
    values[0] = c.value;
    values.setRestartValues(v.s, v.s, c.variant, 0.1);
    EXPECT_DOUBLE_EQ(values[0], c.expected) << c.name;
  }
}

TEST(CriticalVariablesTest, RestartValuesOnlyTouchTheAdjustedVariables) {
  VpSysVarDesc s(2), adjust(2);
  for (int i = 0; i < 2; ++i) {
    s.limitType[i] = 2;
    s.upperBound[i] = 4.0;
  }
  // Both variables are near their upper bound, but only number 2 is in the set to adjust, so only
  // that one moves to the middle of 0..4.
  adjust.activate(2);
  VpVector values(2);
  values[0] = values[1] = 3.9;
  values.setRestartValues(s, adjust, 1, 0.1);
  EXPECT_EQ(values[0], 3.9);
  EXPECT_EQ(values[1], 2.0);
}

// Variables of a chain of five bones: bone at depth d has 2d - 1 and 2d.
std::vector<int> activeNumbers(const VpSysVarDesc& s) {
  std::vector<int> numbers;
  for (int k = 0; k < s.activeCount; ++k) numbers.push_back(static_cast<int>(s.activeList[k]) + 1);
  return numbers;
}

// The set holds the variables of the critical bone and of up to two bones above it. Variable 7
// sits on bone 4, so bones 2 to 4 are adjusted, numbers 3 to 8; variable 5 sits on bone 3, so the
// set still reaches the top of the chain.
TEST(CriticalVariablesTest, AdjustsTheWholeChainUpToDepthThreeAndOnlyTheLowerPartBelow) {
  ChainFixture chain(5);
  VpSysVarDesc& s = chain.variables();
  struct Case {
    int critical;
    std::vector<int> adjusted;
  };
  const Case cases[] = {
      {2, {1, 2}},
      {5, {1, 2, 3, 4, 5, 6}},
      {7, {3, 4, 5, 6, 7, 8}},
      {10, {5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    VpSysVarDesc candidates(s.variableCount), adjust(s.variableCount);
    candidates.activate(c.critical);
    EXPECT_EQ(s.pickCriticalVariable(candidates, adjust, false), c.critical);
    EXPECT_EQ(activeNumbers(adjust), c.adjusted) << "critical " << c.critical;
  }
}

TEST(CriticalVariablesTest, PicksTheShallowestCandidateAndReportsItWhenVerbose) {
  ChainFixture chain(5);
  VpSysVarDesc& s = chain.variables();
  VpSysVarDesc candidates(s.variableCount), adjust(s.variableCount);
  // The candidates are at depths 4, 2 and 5 and are activated out of order, so the choice of
  // variable 4 cannot come from its position in the list.
  candidates.activate(8);
  candidates.activate(4);
  candidates.activate(10);
  EXPECT_EQ(s.shallowestVariable(candidates), 4);
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.pickCriticalVariable(candidates, adjust, true), 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Variable 4 critical.\nVariables being adjusted include :   1  2  3  4\n");
  VpSysVarDesc none(s.variableCount);
  // 0 is free to mean that nothing was picked, since variable numbers start at 1.
  EXPECT_EQ(s.pickCriticalVariable(none, adjust, true), 0);
}

TEST(CriticalVariablesTest, AVariableWithoutBonesIsReplacedByALaterOne) {
  ChainFixture chain(3);
  VpSysVarDesc& s = chain.variables();
  // Variable 1 loses its bones: depth 0, so the deeper variable 6 replaces it.
  VpBoneRef* list = s.dependentBones[0];
  s.dependentBones[0] = nullptr;
  VpSysVarDesc candidates(s.variableCount);
  candidates.activate(1);
  candidates.activate(6);
  EXPECT_EQ(s.shallowestVariable(candidates), 6);
  // The list goes back before the fixture is torn down, so it has its owner again. With it
  // variable 1 is at depth 1 and wins over variable 6 at depth 3.
  s.dependentBones[0] = list;
  EXPECT_EQ(s.shallowestVariable(candidates), 1);
}

TEST(CriticalVariablesTest, BoneDepthStepsOfDependentLists) {
  ChainFixture chain(3);
  // The nodes are locals linked from back to front: a leads to b and b to c, with bones at depths
  // 2, 2 and 3.
  VpBoneRef c{chain.bone(3), nullptr}, b{chain.bone(2), &c}, a{chain.bone(2), &b};
  EXPECT_EQ(VpMinBoneDepth(nullptr), 0);
  EXPECT_EQ(VpMinBoneDepth(&c), 3);
  EXPECT_EQ(VpMinBoneDepth(&a), 2);
  EXPECT_EQ(VpShallowestBone(nullptr), nullptr);
  EXPECT_EQ(VpShallowestBone(&a), a.bone);
  EXPECT_EQ(VpShallowestBone(&b), b.bone);
}

VpSolution* pushWithError(VpSolution* list, double value, double error) {
  VpVector v(1);
  v[0] = value;
  // VpPushSolution returns the new head, so the next line sets the result of the candidate just
  // added.
  list = VpPushSolution(list, v, "");
  list->setResult(v, error);
  return list;
}

// The walk meets the errors 1, NaN, 1 and 2, newest first. A comparison with NaN is false, so that
// candidate cannot win, and on the tie the later match, which is the older one with value 2, has
// to replace the earlier.
TEST(CriticalVariablesTest, SelectionTakesTheSmallestErrorAndTheOlderOnTies) {
  VpSolution* list = pushWithError(nullptr, 1.0, 2.0);  // oldest
  list = pushWithError(list, 2.0, 1.0);
  list = pushWithError(list, 3.0, std::nan(""));
  list = pushWithError(list, 4.0, 1.0);  // newest, ties with value 2
  VpVector values(1);
  EXPECT_EQ(VpSelectBestSolution(list, values), 1.0);
  EXPECT_EQ(values[0], 2.0);
  VpFreeSolutions(list);

  values[0] = 7.0;
  // Infinity for an empty list loses against any finite error, and values is left as it was.
  EXPECT_EQ(VpSelectBestSolution(nullptr, values), std::numeric_limits<double>::infinity());
  EXPECT_EQ(values[0], 7.0);
}

TEST(CriticalVariablesTest, StartModeMinusTwoMakesAZeroedThenAnInsideLimitsCandidate) {
  ChainFixture chain(2);
  chain.limit(1, 0.5, 1.5);
  VpMinimizer m(chain.root(), &chain.variables());
  ChainFixture::configure(m);
  VpVector x = chain.start(0.2);
  VpSolution* list = VpTryStartingPoints(m, x, nullptr, -2);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->next, nullptr);
  // New candidates go in front, so the first one made is list->next and the second is list.
  const VpSolution& zeroed = *list->next;
  const VpSolution& inside = *list;
  EXPECT_STREQ(zeroed.name, "");
  EXPECT_EQ(zeroed.initialValues[0], 0.5);  // zero, clamped into the limit
  for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(zeroed.initialValues[i], 0.0) << i;
  EXPECT_EQ(inside.initialValues[0], 1.0);  // the middle of the range
  // Unlimited variables start where the first candidate's solve left them.
  for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(inside.initialValues[i], zeroed.resultValues[i]) << i;
  for (const VpSolution* node : {&zeroed, &inside}) EXPECT_TRUE(std::isfinite(node->error));
  VpFreeSolutions(list);
}

// In this table modes below -2 add nothing, and a large mode such as 9 still gives one candidate.
TEST(CriticalVariablesTest, StartModesMakeTheirCandidateCounts) {
  struct Case {
    int mode, count;
  };
  const Case cases[] = {{-5, 0}, {-3, 0}, {-2, 2}, {-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {9, 1}};
  for (const Case& c : cases) {
    ChainFixture chain(1);
    VpMinimizer m(chain.root(), &chain.variables());
    ChainFixture::configure(m);
    VpVector x = chain.start(0.1);
    VpSolution* list = VpTryStartingPoints(m, x, nullptr, c.mode);
    int count = 0;
    for (VpSolution* n = list; n != nullptr; n = n->next) ++count;
    EXPECT_EQ(count, c.count) << "startMode " << c.mode;
    VpFreeSolutions(list);
  }
}

// Modes 0 to 2 run the variant of that number, 3 runs all three, 4 to 6 run the pairs, and 7 and
// -1 run none.
TEST(CriticalVariablesTest, RestartVariantsFollowTheVariantModeInOrder) {
  struct Case {
    int mode;
    std::vector<double> starts;  // restart value of variable 1 per candidate, oldest first
  };
  // Range 0..10 and value 9: variants 0, 1, 2 give 0, 5 and 0.5.
  const Case cases[] = {{0, {0.0}},      {1, {5.0}},      {2, {0.5}},      {3, {0.0, 5.0, 0.5}},
                        {4, {0.0, 5.0}}, {5, {0.0, 0.5}}, {6, {5.0, 0.5}}, {7, {}},
                        {-1, {}}};
  for (const Case& c : cases) {
    ChainFixture chain(1);
    chain.limit(1, 0.0, 10.0);
    VpMinimizer m(chain.root(), &chain.variables());
    ChainFixture::configure(m);
    VpVector x = chain.start(0.0);
    x[0] = 9.0;
    VpSysVarDesc adjust(2);
    adjust.activate(1);
    VpSolution* list = VpTryRestartVariants(m, x, nullptr, adjust, "Pass 1,  Variable    1 critical, ", c.mode, 0.1);
    std::vector<double> starts;
    for (VpSolution* n = list; n != nullptr; n = n->next) {
      // The list is newest first, so inserting at the front restores the order in which the
      // variants ran.
      starts.insert(starts.begin(), n->initialValues[0]);
      EXPECT_STREQ(n->name, "Pass 1,  Variable    1 critical, ");
      EXPECT_EQ(n->initialValues[1], chain.truth()[1]);
    }
    EXPECT_EQ(starts, c.starts) << "variantMode " << c.mode;
    // With no variant run, x must come back unchanged. The other modes solve, so nothing is
    // claimed about x for them.
    if (c.starts.empty()) {
      EXPECT_EQ(x[0], 9.0);
    }
    VpFreeSolutions(list);
  }
}

TEST(CriticalVariablesTest, APassRestartsVariablesAtLimitsAndNamesItsCandidates) {
  ChainFixture chain(2);
  // The true value of variable 3 is 0.1; a start against the upper bound of
  // its range is at the limit.
  chain.limit(3, -1.0, 1.0);
  VpMinimizer m(chain.root(), &chain.variables());
  ChainFixture::configure(m);
  VpVector x = chain.truth();
  x[2] = 1.0;
  m.criticalVerbose = 1;
  testing::internal::CaptureStderr();
  // Variant mode 3 gives three candidates, all named after the prefix and the critical variable.
  // The pass also writes a solution back to x, which is why x[2] is expected near its true value
  // 0.1 and no longer at 1.
  VpSolution* list = VpCriticalPass(m, x, nullptr, "Pass 1, ", 3, 1e-4);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Variable 3 critical.\n"), std::string::npos) << err;
  int count = 0;
  for (VpSolution* n = list; n != nullptr; n = n->next, ++count) EXPECT_STREQ(n->name, "Pass 1,  Variable    3 critical, ");
  EXPECT_EQ(count, 3);
  EXPECT_NEAR(x[2], chain.truth()[2], 1e-3);
  VpFreeSolutions(list);
}

TEST(CriticalVariablesTest, APassWithNothingAtALimitAddsNothing) {
  ChainFixture chain(2);
  chain.limit(3, -1.0, 1.0);
  VpMinimizer m(chain.root(), &chain.variables());
  // Variable 3 is at 0.1, far from both ends of -1..1, and the others have no limits, so nothing
  // is marked and the null list comes back.
  VpVector x = chain.truth();
  VpSolution* list = VpCriticalPass(m, x, nullptr, "Pass 1, ", 3, 1e-4);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
