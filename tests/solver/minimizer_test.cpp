/*
 * Checks the quasi-Newton pose solver against skeletons whose answer is known in advance. Marker
 * targets are produced by forward kinematics from chosen variable values, so the error vanishes
 * there and a run is judged by how close it comes back. A run needs the skeleton first, then the
 * targets, then a minimiser bound to the root and the variable set; the start vector is
 * overwritten with the solution. Counters, last gradient, direction and matrix stay readable on
 * the minimiser afterwards. The last tests cover the solution lists and the moving of values
 * inside their limits.
 */
#include "solver/minimizer.h"

#include "solver/bone_hierarchy.h"
#include "solver/error_kernels.h"
#include "solver/forward_kinematics.h"
#include "solver/marker.h"
#include "solver/skeleton_preparation.h"
#include "solver/transformation.h"
#include "tests/support/skeleton_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace {

// root - A - B - C, two rotations each, Fixed markers whose targets are
// where the true values put them.
struct Chain {
  SkeletonBuilder s;
  VpSysVarDesc v{6};
  VpVector truth{6};
  Chain() {
    VpBone* a = s.addBone("A", VpBone::kRootName, {0.0, 0.0, 0.0});
    VpBone* b = s.addBone("B", "A", {0.4, 0.0, 0.0});
    VpBone* c = s.addBone("C", "B", {0.35, 0.0, 0.0});
    s.rotate(a, VpTransformation::ZAxis, 1);
    s.rotate(a, VpTransformation::XAxis, 2);
    s.rotate(b, VpTransformation::ZAxis, 3);
    s.rotate(b, VpTransformation::YAxis, 4);
    s.rotate(c, VpTransformation::XAxis, 5);
    s.rotate(c, VpTransformation::ZAxis, 6);
    int id = 1;
    // The markers are not kept in variables: constructing one links it to its bone, and the
    // firstMarker loop below finds it there. Three points off a common line pin down a bone's full
    // orientation, so no variable is left undetermined.
    for (VpBone* bone : {a, b, c}) {
      new VpMarker(id++, VpMarker::Fixed, {0.2, 0.05, 0.0}, bone);
      new VpMarker(id++, VpMarker::Fixed, {0.1, 0.0, 0.08}, bone);
      new VpMarker(id++, VpMarker::Fixed, {0.15, -0.06, -0.04}, bone);
    }
    VpBuildHierarchy(s.root());
    VpCountMarkedBones(s.root(), v);
    const double t[] = {0.3, -0.2, 0.5, 0.25, -0.4, 0.1};
    truth.setFromArray(t);
    // Global frames have to be computed from truth before any target is placed, because each
    // target is its local point carried through bone->globalFrame.
    VpComputeGlobalFrames(s.root(), truth);
    for (VpBone* bone : {a, b, c})
      for (VpMarker* m = bone->firstMarker; m != nullptr; m = m->nextMarker)
        VpBone::localToGlobal(m->target, bone->globalFrame, bone, truth, m->localCoordinates);
  }
  // The settings the analysis gives a group's minimiser.
  void configure(VpMinimizer& m) {
    m.initialStep = 0.03;
    // A step tolerance of zero leaves convergence to the very small gradient tolerance, so that
    // runs end close to the minimum.
    m.stepTolerance = 0.0;
    m.gradientTolerance = 1e-10;
    m.searchTolerance = 1e-6;
    m.iterationLimit = 200;
    m.iterationBudget = 0;
    m.limitWeight = 2000.0;
  }
  // Returns a fresh copy on each call, so truth stays intact and tests can call it again to get
  // the unmodified start for comparison. The first entry, for example, is 0.3 + 0.25 = 0.55.
  VpVector start() {
    VpVector x(truth);
    const double offsets[] = {0.25, -0.3, 0.2, -0.28, 0.3, -0.22};
    for (uint32_t i = 0; i < 6; ++i) x[i] += offsets[i];
    return x;
  }
};

TEST(MinimizerTest, ConstructorsSetTheDocumentedDefaults) {
  VpMinimizer empty;
  EXPECT_EQ(empty.root, nullptr);
  EXPECT_EQ(empty.gradient.count, 1u);
  EXPECT_EQ(empty.updateMode, 1);
  EXPECT_EQ(empty.lineSearchKind, 1);
  Chain c;
  // The bone handed over is not the root, yet the minimiser must end up holding the root, so the
  // constructor has to climb the hierarchy.
  VpMinimizer m(VpBoneAtPosition(c.s.root(), 2), &c.v);
  EXPECT_EQ(m.root, c.s.root());
  EXPECT_EQ(m.initialStep, 0.03);
  EXPECT_EQ(m.gradientTolerance, 0.2);
  EXPECT_EQ(m.searchTolerance, 0.00005);
  EXPECT_EQ(m.iterationLimit, 100);
  // The gradient is sized by the variable set; without a set, as above, it has one entry.
  EXPECT_EQ(m.gradient.count, 6u);
  ASSERT_NE(m.inverseHessian, nullptr);
  m.releaseMatrix();
  EXPECT_EQ(m.inverseHessian, nullptr);
}

TEST(MinimizerTest, RecoversAThreeBoneChainFromWithinPointThreeRadians) {
  for (int kind = 0; kind <= 5; ++kind) {
    for (bool alt : {false, true}) {
      // A new chain and minimiser for each of the twelve runs keeps counters and matrix estimates
      // of one line search from helping the next.
      Chain c;
      VpMinimizer m(c.s.root(), &c.v);
      c.configure(m);
      m.lineSearchKind = kind;
      VpVector x = c.start();
      double e = alt ? VpMinimizeQuasiNewtonAlt(m, x, nullptr, 0.0) : VpMinimizeQuasiNewton(m, x, nullptr, 0.0);
      for (uint32_t i = 0; i < 6; ++i) EXPECT_NEAR(x[i], c.truth[i], 1e-6) << "kind " << kind << " variable " << i + 1;
      // The targets are exactly reachable, so the remaining error is only what rounding and the
      // stopping tolerance leave.
      EXPECT_LT(e, 1e-12) << kind;
      EXPECT_GT(m.counters[VpMinimizer::LineSearches], 0);
      EXPECT_LE(m.lastGradientLength, 1e-6);
    }
  }
}

TEST(MinimizerTest, SmallGradientOrNegativeBudgetReturnsTheFirstErrorUnsearched) {
  Chain c;
  VpVector x = c.start();
  VpVector g(6);
  // The weight 2000.0 and the final 0.0 repeat what the minimiser will use; the comparisons below
  // are for exact equality and would fail with other arguments.
  double first = VpErrorAndGradient(c.s.root(), x, c.v, g, nullptr, 2000.0, 0.0);
  for (int variant = 0; variant < 2; ++variant) {
    VpMinimizer m(c.s.root(), &c.v);
    c.configure(m);
    // The tolerance equals the length of the first gradient, which shows that equality is already
    // enough to stop.
    if (variant == 0)
      m.gradientTolerance = g.length();
    else
      m.iterationBudget = -1;
    VpVector y(x);
    EXPECT_EQ(VpMinimizeQuasiNewton(m, y, nullptr, 0.0), first) << variant;
    EXPECT_EQ(m.counters[VpMinimizer::LineSearches], 0) << variant;
    EXPECT_EQ(m.lastGradientLength, g.length()) << variant;
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(y[i], x[i]);
  }
}

TEST(MinimizerTest, IterationLimitAndBudgetBoundTheSearches) {
  struct Case {
    int limit, budget, searches;
  };
  // A positive budget decides the count here: limits 1 and 3 still give 5 and 7 searches. A budget
  // of zero does not mean no searches, since limit 1 then runs to 100.
  for (const Case& k : {Case{1, 5, 5}, Case{3, 7, 7}, Case{1, 0, 100}}) {
    Chain c;
    VpMinimizer m(c.s.root(), &c.v);
    c.configure(m);
    m.gradientTolerance = 0.0;
    // A step that changes nothing would meet a tolerance of zero, so the tolerance has to be
    // negative.
    m.stepTolerance = -2.0;  // only the counts end the run
    m.lineSearchKind = 7;    // no search: nothing converges
    m.iterationLimit = k.limit;
    m.iterationBudget = k.budget;
    VpVector x = c.start();
    VpMinimizeQuasiNewton(m, x, nullptr, 0.0);
    EXPECT_EQ(m.counters[VpMinimizer::LineSearches], k.searches) << k.limit << " " << k.budget;
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(x[i], c.start()[i]);
  }
}

TEST(MinimizerTest, UpdateModeTwoKeepsSteepestDescent) {
  Chain c;
  VpMinimizer m(c.s.root(), &c.v);
  c.configure(m);
  m.updateMode = 2;
  m.iterationLimit = 5;
  m.iterationBudget = 5;
  VpVector x = c.start();
  VpMinimizeQuasiNewton(m, x, nullptr, 0.0);
  // The estimate stays 0.65 times the identity after five iterations, so each direction is the
  // negative gradient merely scaled. The other modes would have filled in entries off the
  // diagonal.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(m.inverseHessian[i][i], 0.65);
    for (int j = i + 1; j < 6; ++j) EXPECT_EQ(m.inverseHessian[i][j], 0.0);
  }
}

TEST(MinimizerTest, NonFiniteStartReturnsAtOnceWithValuesUnchanged) {
  Chain c;
  VpMinimizer m(c.s.root(), &c.v);
  c.configure(m);
  VpVector x = c.start();
  // One bad entry makes the whole error NaN. The run must notice this before its first search, or
  // the NaN would spread into the other variables.
  x[2] = std::numeric_limits<double>::quiet_NaN();
  double e = VpMinimizeQuasiNewton(m, x, nullptr, 0.0);
  EXPECT_TRUE(std::isnan(e));
  EXPECT_TRUE(std::isnan(x[2]));
  EXPECT_EQ(x[0], c.start()[0]);
  EXPECT_EQ(m.counters[VpMinimizer::LineSearches], 0);
}

TEST(MinimizerTest, PrintStatisticsWritesTheSixLabelsAndClears) {
  VpMinimizer m;
  // Distinct values per counter reveal a label printed beside the wrong number.
  for (int i = 0; i < 6; ++i) m.counters[i] = 10 + i;
  std::ostringstream out;
  m.printStatistics(out);
  EXPECT_EQ(out.str(),
            "1D searches:              10\n"
            "mean square error calls:  11\n"
            "concave up occurances:    12\n"
            "concave up mse calls:     13\n"
            "concave down occurances:  14\n"
            "concave down mse calls:   15\n");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.counters[i], 0);
  // Without an argument the statistics go to stderr, so capturing starts before the call. The
  // labels fill 26 columns, and 27 characters therefore include the first digit, now 0 because the
  // earlier call cleared the counters.
  testing::internal::CaptureStderr();
  m.printStatistics();
  EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 27), "1D searches:              0");
}

TEST(MinimizerTest, WarmStartedFixtureFramesSolveToTheTruePose) {
  SkeletonFixture f;
  VpMinimizer m(f.root(), &f.variables());
  m.initialStep = 0.03;
  m.gradientTolerance = 1e-8;
  m.iterationLimit = 200;
  m.limitWeight = 2000.0;
  VpVector x, truth;
  // Only frame 1 starts from a true pose, that of frame 0. Later frames start from the previous
  // solution, since x is not reset inside the loop.
  f.truePose(0, x);
  for (int frame = 1; frame <= 3; ++frame) {
    // The observation sets the targets for this frame and so has to come before the minimiser
    // runs.
    f.observe(frame);
    f.truePose(frame, truth);
    double e = VpMinimizeQuasiNewton(m, x, nullptr, 0.0);
    EXPECT_LT(e, 1e-10) << frame;
    for (uint32_t i = 0; i < truth.count; ++i) EXPECT_NEAR(x[i], truth[i], 1e-3) << frame << " " << i + 1;
  }
}

// After a few quasi-Newton iterations the estimate is exactly symmetric and
// the last direction is, to the bit, -H g normalised with each entry summed
// over the upper triangle in ascending column order.
TEST(MinimizerTest, DirectionIsTheOrderedProductWithTheSymmetricEstimate) {
  struct Case {
    const char* name;
    bool humanoid;  // 53 active variables, else the chain's 6
    int updateMode;
  };
  const Case cases[] = {{"chain BFGS", false, 1}, {"chain DFP", false, 0}, {"humanoid BFGS", true, 1},
                        {"humanoid DFP", true, 0}};
  for (const Case& t : cases) {
    Chain c;
    SkeletonFixture f;
    VpBone* root = t.humanoid ? f.root() : c.s.root();
    VpSysVarDesc& set = t.humanoid ? f.variables() : c.v;
    VpMinimizer m(root, &set);
    c.configure(m);
    m.updateMode = t.updateMode;
    m.iterationLimit = 6;
    m.iterationBudget = 6;
    VpVector x = c.start();
    if (t.humanoid) {
      // Targets from frame 3 with a start at frame 0 leave a real misfit, so the iterations have
      // something to learn from.
      f.observe(3);
      f.truePose(0, x);
    }
    VpMinimizeQuasiNewton(m, x, nullptr, 0.0);
    int a = set.activeCount;
    ASSERT_GE(a, t.humanoid ? 9 : 6) << t.name;
    double** h = m.inverseHessian;
    bool updated = false;
    for (int i = 0; i < a; ++i)
      for (int j = 0; j < a; ++j) {
        ASSERT_EQ(h[i][j], h[j][i]) << t.name << " " << i << " " << j;
        // A matrix that never left its diagonal start would pass the symmetry check trivially; one
        // nonzero entry off the diagonal proves that updates took place.
        if (i != j && h[i][j] != 0.0) updated = true;
      }
    EXPECT_TRUE(updated) << t.name;
    VpVector expected(set.variableCount);
    for (int i = 0; i < a; ++i) {
      double sum = 0.0;
      // Rows and columns of h count positions in the active list, while gradient and direction are
      // indexed by variable, hence the lookup through activeList. Taking min and max reads entry
      // (3, 1) as (1, 3). Floating-point sums depend on order, so j must ascend for the results to
      // agree bit for bit.
      for (int j = 0; j < a; ++j) sum += h[std::min(i, j)][std::max(i, j)] * m.previousGradient[set.activeList[j]];
      expected[set.activeList[i]] = -sum;
    }
    // Inactive entries are still zero from construction and add nothing to the length.
    expected.normalize();
    for (int i = 0; i < a; ++i)
      EXPECT_EQ(m.direction[set.activeList[i]], expected[set.activeList[i]]) << t.name << " " << i;
  }
}

TEST(SolutionTest, PushedNodesCopyNameAndValuesNewestFirst) {
  VpVector a(2), b(3);
  a[0] = 1.5;
  VpSolution* first = VpPushSolution(nullptr, a, "start");
  VpSolution* head = VpPushSolution(first, b, "variant");
  // Changing the source after the push shows that the node holds its own copy of the values.
  a[0] = 9.0;
  EXPECT_STREQ(head->name, "variant");
  EXPECT_EQ(VpSolutionAt(head, 1), first);
  EXPECT_EQ(VpSolutionAt(head, 2), nullptr);
  EXPECT_EQ(first->initialValues[0], 1.5);
  EXPECT_EQ(first->resultValues.count, 2u);
  EXPECT_EQ(first->resultValues[0], 0.0);
  // Deleting a node leaves its successor alive, so both nodes are deleted separately.
  delete head;
  delete first;
}

TEST(SolutionTest, PooledNodesAreRecycledAsFreshOnes) {
  VpSolutionPool pool;
  VpVector a(2), b(2);
  a[0] = 1.5;
  b[1] = -2.0;
  VpSolution* list = VpPushSolution(pool, nullptr, a, "");
  // Fills the result and error fields so that the checks after recycling can tell whether they
  // were cleared.
  list->setResult(b, 0.25);
  VpSolution* recycled = list;
  VpFreeSolutions(pool, list);
  list = VpPushSolution(pool, nullptr, b, "Pass 1,  Variable   12 critical, ");
  EXPECT_EQ(list, recycled);
  EXPECT_STREQ(list->name, "Pass 1,  Variable   12 critical, ");
  EXPECT_EQ(list->initialValues[0], 0.0);
  EXPECT_EQ(list->initialValues[1], -2.0);
  EXPECT_EQ(list->resultValues[1], 0.0);
  EXPECT_EQ(list->error, 0.0);
  EXPECT_EQ(list->next, nullptr);
  VpFreeSolutions(pool, list);
  // A pool record may go to the plain free and a plain record to the pool.
  list = VpPushSolution(nullptr, a, "start");
  list = VpPushSolution(pool, list, a, "variant");
  EXPECT_STREQ(VpSolutionAt(list, 1)->name, "start");
  VpFreeSolutions(pool, list);
  VpFreeSolutions(VpPushSolution(pool, nullptr, a, "x"));
}

TEST(MoveInsideLimitsTest, ModesMoveBoundedEntriesInside) {
  VpSysVarDesc s(3);
  s.limitType[0] = 1;
  s.upperBound[0] = 5.0;
  s.limitType[1] = -1;
  s.lowerBound[1] = -5.0;
  s.limitType[2] = 2;
  s.lowerBound[2] = -1.0;
  s.upperBound[2] = 3.0;
  struct Case {
    int mode;
    double e0, e1, e2;
  };
  for (const Case& c : {Case{1, 4.0, -4.0, 1.0}, Case{0, 0.0, 0.0, 0.0}, Case{2, 3.0, -3.0, -0.9}}) {
    VpVector v(3);
    // With a margin of 0.1, 4.95 counts as too close to the bound 5 although it does not pass it;
    // 2.95 is likewise too close to 3. Mode 1 puts the one-sided entries 1 inside their bound and
    // the two-sided one at the middle, (-1 + 3) / 2 = 1. Mode 2 goes 2 inside, and for the
    // two-sided entry to -1 + 0.1 = -0.9, near the opposite bound.
    v[0] = 4.95;
    v[1] = -5.5;
    v[2] = 2.95;
    v.moveInsideLimits(s, c.mode, 0.1);
    EXPECT_DOUBLE_EQ(v[0], c.e0) << c.mode;
    EXPECT_DOUBLE_EQ(v[1], c.e1) << c.mode;
    EXPECT_DOUBLE_EQ(v[2], c.e2) << c.mode;
  }
}

}  // namespace
