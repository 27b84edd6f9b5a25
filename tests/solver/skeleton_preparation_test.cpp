/*
 * Checks how a skeleton is made ready for solving and how marker offsets are then corrected.
 * Attaching a marker puts it in its bone's active chain, counts the bone and its ancestors as
 * marked, and switches on the variables that move them; detaching takes this back. Preparation
 * does so for the whole tree, after which constant bones are merged into their children and
 * unmarked ones dropped, until a reset restores them. The order matters throughout: bones and
 * markers first, then the hierarchy, preparation, global frames, and only then the marker deltas.
 */
#include "solver/skeleton_preparation.h"

#include "solver/bone_hierarchy.h"
#include "solver/forward_kinematics.h"
#include "solver/marker.h"
#include "solver/marker_deltas.h"
#include "solver/transformation.h"
#include "tests/support/skeleton_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

namespace {

// Variables are numbered from 1 while the lists are indexed from 0, hence the - 1 here and in
// dependsOn.
int dependentCount(const VpSysVarDesc& v, int variable) {
  int n = 0;
  for (const VpBoneRef* r = v.dependentBones[variable - 1]; r != nullptr; r = r->next) ++n;
  return n;
}

bool dependsOn(const VpSysVarDesc& v, int variable, const VpBone* bone) {
  for (const VpBoneRef* r = v.dependentBones[variable - 1]; r != nullptr; r = r->next)
    if (r->bone == bone) return true;
  return false;
}

// root - A (variable 1) - B (variable 2); root - D (variable 3). Counts
// start at 0 with nothing active, as after a preparation without markers.
struct Chain {
  SkeletonBuilder s;
  VpSysVarDesc v{3};
  VpBone* a;
  VpBone* b;
  VpBone* d;
  Chain() {
    a = s.addBone("A", VpBone::kRootName, {1, 0, 0});
    b = s.addBone("B", "A", {0, 1, 0});
    d = s.addBone("D", VpBone::kRootName, {0, 0, 1});
    s.rotate(a, VpTransformation::ZAxis, 1);
    s.rotate(b, VpTransformation::XAxis, 2);
    s.rotate(d, VpTransformation::YAxis, 3);
    VpBuildHierarchy(s.root());
    for (VpBone* x : {a, b, d}) x->markedCount = 0;
    // Starting with no active variable makes activeCount show just what the attach calls switched
    // on.
    v.deactivateAll();
  }
};

// Bone B is moved by its own variable 2 and by variable 1 of its parent A, so one marker on B
// activates both and leaves variable 3 of the other branch off. The second marker finds B already
// marked and must not count the chain again.
TEST(MarkerActivationTest, FirstMarkerOfADepthTwoBoneMarksItsChainOnce) {
  Chain c;
  VpMarker* m1 = new VpMarker(1, VpMarker::Real, {}, c.b);
  VpMarker* m2 = new VpMarker(2, VpMarker::Real, {}, c.b);
  m1->attachToBone(c.v);
  EXPECT_EQ(c.b->markedCount, 1);
  EXPECT_EQ(c.a->markedCount, 1);
  EXPECT_EQ(c.v.activeCount, 2);
  EXPECT_TRUE(c.v.active[0] && c.v.active[1]);
  EXPECT_TRUE(dependsOn(c.v, 1, c.a) && dependsOn(c.v, 1, c.b) && dependsOn(c.v, 2, c.b));
  EXPECT_EQ(c.b->firstActiveMarker, m1);

  m2->attachToBone(c.v);
  m1->attachToBone(c.v);  // already in the chain: nothing changes
  EXPECT_EQ(c.b->markedCount, 1);
  EXPECT_EQ(c.a->markedCount, 1);
  // A and B each appear once under variable 1; a repeated walk up the chain would have added them
  // twice.
  EXPECT_EQ(dependentCount(c.v, 1), 2);
  // New markers go to the front of the chain, so m2 comes before m1.
  EXPECT_EQ(c.b->firstActiveMarker, m2);
  EXPECT_EQ(m2->nextActiveMarker, m1);
  EXPECT_EQ(m1->nextActiveMarker, nullptr);
}

TEST(MarkerActivationTest, DetachUndoesTheChainButKeepsVariablesAnotherBoneNeeds) {
  Chain c;
  VpMarker* onB = new VpMarker(1, VpMarker::Real, {}, c.b);
  VpMarker* onA = new VpMarker(2, VpMarker::Real, {}, c.a);
  onB->attachToBone(c.v);
  onA->attachToBone(c.v);
  // A is counted once for its own marker and once for marked bone B below it.
  EXPECT_EQ(c.a->markedCount, 2);
  onB->detachFromBone(c.v);
  onB->detachFromBone(c.v);  // not in the chain any more: nothing changes
  EXPECT_EQ(c.b->markedCount, 0);
  EXPECT_EQ(c.a->markedCount, 1);
  EXPECT_EQ(onB->active, 0);
  EXPECT_TRUE(c.v.active[0]);
  EXPECT_FALSE(c.v.active[1]);
  // B has left the list of variable 1, but A is still in it, which keeps the variable active.
  EXPECT_EQ(dependentCount(c.v, 1), 1);
  EXPECT_TRUE(dependsOn(c.v, 1, c.a));
  onA->detachFromBone(c.v);
  EXPECT_EQ(c.v.activeCount, 0);
  EXPECT_EQ(c.a->markedCount, 0);
}

TEST(MarkerActivationTest, PartnersAndDependentsFollowAndTheRootCountsNothing) {
  Chain c;
  VpMarker* real = new VpMarker(1, VpMarker::Real, {}, c.d);
  // The partner sits in the other branch, so attaching the twin must also bring in bone D and
  // variable 3.
  VpMarker* twin = new VpMarker(2, VpMarker::Double, {}, c.b, real);
  VpMarker* dependent = new VpMarker(3, VpMarker::OneGlobalComponent, {}, c.a);
  twin->dependentMarkers = new VpMarkerRef{dependent, nullptr};
  // All flags are cleared first, so that a 1 seen later can only have come from the attach call.
  real->active = twin->active = dependent->active = 0;
  twin->attachToBone(c.v);
  EXPECT_EQ(real->active, 1);
  EXPECT_EQ(twin->active, 1);
  EXPECT_EQ(dependent->active, 1);
  EXPECT_EQ(c.d->firstActiveMarker, real);
  EXPECT_EQ(c.d->markedCount, 1);
  // Variables 1 and 2 come through the twin on B, and variable 3 through its partner on D.
  EXPECT_EQ(c.v.activeCount, 3);
  // Dependents are flagged only, not chained.
  EXPECT_EQ(c.a->firstActiveMarker, nullptr);

  VpMarker* onRoot = new VpMarker(4, VpMarker::Fixed, {}, c.s.root());
  onRoot->attachToBone(c.v);
  EXPECT_EQ(c.v.activeCount, 3);
  // Detaching the twin alone must release the partner, the dependent's flag and all three
  // variables, although the marker on the root stays attached.
  twin->detachFromBone(c.v);
  EXPECT_EQ(real->active, 0);
  EXPECT_EQ(dependent->active, 0);
  EXPECT_EQ(c.d->firstActiveMarker, nullptr);
  EXPECT_EQ(c.v.activeCount, 0);
}

// A is moved by fixed values only, so its frame can be folded into B's base frame; Idle has a
// variable but no marker and is dropped. The global frame of B must be the same before and after,
// and the reset must bring back the old tree.
TEST(SkeletonPreparationTest, ConstantBoneIsMergedAndResetRestoresTheSkeleton) {
  SkeletonBuilder s;
  VpSysVarDesc v(3);
  VpBone* a = s.addBone("A", VpBone::kRootName, {0.5, 0.0, 0.0});
  VpBone* b = s.addBone("B", "A", {0.0, 0.4, 0.0});
  double angle[] = {0.6};
  // Variable number -1 marks a transformation that takes its value from the array given and not
  // from the solver's variables.
  s.append(a, new VpTransformation(VpTransformation::Rotate, VpTransformation::ZAxis, -1, nullptr, angle));
  double shift[] = {0.2};
  s.append(a, new VpTransformation(VpTransformation::Translate, VpTransformation::XAxis, -1, nullptr, shift));
  s.rotate(b, VpTransformation::XAxis, 1);
  s.translate(b, VpTransformation::YAxis, 2);
  VpBone* idle = s.addBone("Idle", VpBone::kRootName, {});
  s.rotate(idle, VpTransformation::YAxis, 3);
  new VpMarker(1, VpMarker::Real, {0.1, 0.0, 0.0}, b);
  VpBuildHierarchy(s.root());
  VpVector x(3);
  x[0] = 0.7;
  x[1] = -0.3;
  x[2] = 0.2;
  VpComputeGlobalFrames(s.root(), x);
  // The frame is taken on the unmerged tree, as the reference for the recomputation after merging.
  VpFrame before = b->globalFrame;

  VpCountMarkedBones(s.root(), v);
  EXPECT_EQ(a->inUse, 0);
  EXPECT_EQ(idle->inUse, 0);  // driven but unmarked
  EXPECT_EQ(b->parent, s.root());
  EXPECT_STREQ(b->parentName, "ReferenceSystemZero");
  // Four bones (the root, A, B and Idle) are now two: the root and B.
  EXPECT_EQ(VpCountBones(s.root()), 2);
  EXPECT_EQ(v.activeCount, 2);
  EXPECT_FALSE(v.active[2]);
  EXPECT_TRUE(dependsOn(v, 1, b) && dependsOn(v, 2, b));
  ASSERT_NE(b->firstActiveMarker, nullptr);
  VpComputeGlobalFrames(s.root(), x);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(b->globalFrame.rotation.row(i).x, before.rotation.row(i).x, 1e-15);
    EXPECT_NEAR(b->globalFrame.rotation.row(i).y, before.rotation.row(i).y, 1e-15);
  }
  EXPECT_NEAR(b->globalFrame.position.x, before.position.x, 1e-15);
  EXPECT_NEAR(b->globalFrame.position.y, before.position.y, 1e-15);
  EXPECT_NEAR(b->globalFrame.position.z, before.position.z, 1e-15);

  // A bone in use refuses to be released and returns 0.
  EXPECT_EQ(b->releaseFromParent(), 0);  // in use
  VpResetBones(s.root(), v);
  EXPECT_EQ(a->inUse, 1);
  EXPECT_EQ(b->parent, a);
  EXPECT_STREQ(b->parentName, "A");
  // Compared exactly, since the reset has to return the original base frame and not one with
  // rounding left from undoing the merge.
  EXPECT_EQ(b->baseFrame.position.y, 0.4);
  EXPECT_EQ(b->baseFrame.position.x, 0.0);
  EXPECT_EQ(VpCountBones(s.root()), 4);
  // Variable 3, switched off with Idle, is active again.
  EXPECT_EQ(v.activeCount, 3);
}

TEST(SkeletonPreparationTest, AParentlessBoneIsNamedAndCountedAsItsOwnTop) {
  SkeletonBuilder s;
  VpSysVarDesc v(1);
  // No bone is called Nowhere, so the hierarchy cannot link Lost to the root.
  VpBone* lost = s.addBone("Lost", "Nowhere", {});
  s.rotate(lost, VpTransformation::XAxis, 1);
  new VpMarker(1, VpMarker::Real, {}, lost);
  VpBuildHierarchy(s.root());
  // Capture starts after the hierarchy is built, so the exact text compared below is what the
  // counting step writes.
  testing::internal::CaptureStderr();
  VpCountMarkedBones(s.root(), v);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Bone Lost has no parent; it is counted as the top of its own subtree.\n");
  // Though it hangs from nothing, the bone is still marked, kept in use and given its variable.
  EXPECT_EQ(lost->markedCount, 1);
  EXPECT_EQ(lost->inUse, 1);
  EXPECT_EQ(v.activeCount, 1);
}

TEST(SkeletonPreparationTest, FixtureIsPreparedWithEveryMarkerActive) {
  SkeletonFixture f;
  EXPECT_EQ(f.boneCount(), 22);
  EXPECT_EQ(f.markers().size(), 49u);
  EXPECT_EQ(f.variables().activeCount, static_cast<int>(f.variables().variableCount));
  for (VpMarker* m : f.markers()) EXPECT_TRUE(m->active && m->inActiveChain());
}

// One bone translated by variables 1 to 3, with a marker at local (1, 0, 0).
struct Moved {
  SkeletonBuilder s;
  VpSysVarDesc v{3};
  VpBone* a;
  VpMarker* m;
  VpMarker* direction;
  VpVector x{3};
  Moved() {
    a = s.addBone("A", VpBone::kRootName, {});
    s.translate(a, VpTransformation::XAxis, 1);
    s.translate(a, VpTransformation::YAxis, 2);
    s.translate(a, VpTransformation::ZAxis, 3);
    m = new VpMarker(1, VpMarker::Fixed, {1.0, 0.0, 0.0}, a);
    direction = new VpMarker(2, VpMarker::GlobalDirection, {1.0, 0.0, 0.0}, a);
    VpBuildHierarchy(s.root());
    // Runs after both markers exist, because it is what puts them in the active chains.
    VpCountMarkedBones(s.root(), v);
    // Moves the bone by 2 along x, which puts the marker at global (3, 0, 0), 0.4 below its target
    // along y.
    x[0] = 2.0;
    VpComputeGlobalFrames(s.root(), x);
    m->target = {3.0, 0.4, 0.0};  // local (1, 0.4, 0)
    m->weight = 2.0;
    direction->target = {0.0, 1.0, 0.0};
  }
};

// The correction is the weighted mean offset with the damping added to the weight: 2 * 0.4 / (2 +
// damping), which is 0.4 for damping 0 and 0.2 for damping 2.
TEST(MarkerDeltasTest, DampingZeroMovesOntoTheTargetAndDampingWHalfway) {
  for (double damping : {0.0, 2.0}) {
    Moved t;
    VpAccumulateMarkerDeltas(t.s.root(), t.x);
    std::ostringstream out;
    VpApplyMarkerDeltas(t.s.root(), 1, damping, out);
    double expected = damping == 0.0 ? 0.4 : 0.2;
    EXPECT_NEAR(t.m->localCoordinates.y, expected, 1e-15) << damping;
    EXPECT_NEAR(t.m->localCoordinates.x, 1.0, 1e-15) << damping;
    // Applying empties the accumulated weight, so a later accumulation starts from zero.
    EXPECT_EQ(t.m->weightSum, 0.0);
    const VpPoint& d = t.direction->localCoordinates;
    // A direction has to remain a unit vector after its correction.
    EXPECT_NEAR(VpDot(d, d), 1.0, 1e-15);
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // heading as a prefix.
    EXPECT_EQ(out.str().rfind("Marker deltas\n", 0), 0u);
    VpRevertMarkerDeltas(t.s.root());
    EXPECT_NEAR(t.m->localCoordinates.y, 0.0, 1e-15);
    EXPECT_NEAR(t.m->localCoordinates.x, 1.0, 1e-15);
  }
}

// A lone Real marker with no rays has nothing to compute a delta from. The preset value must stay,
// even though the target lies far from the marker.
TEST(MarkerDeltasTest, ComputeDeltaLeavesARayLessLoneRealAsItWas) {
  VpBone bone("A", VpBone::kRootName, VpFrame(), nullptr, 0);
  VpMarker* real = new VpMarker(1, VpMarker::Real, {}, &bone);
  real->delta = {1.0, 2.0, 3.0};
  real->target = {9.0, 9.0, 9.0};
  VpVector none;
  real->computeDelta(VpFrame(), none);
  EXPECT_EQ(real->delta.y, 2.0);
}

}  // namespace
