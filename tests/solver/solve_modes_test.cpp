#include "solver/solve_modes.h"

#include "solver/bone.h"
#include "solver/bone_hierarchy.h"
#include "solver/error_kernels.h"
#include "solver/minimizer.h"
#include "solver/numeric_vector.h"
#include "solver/sys_var_desc.h"
#include "solver/transformation.h"
#include "tests/support/skeleton_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

void configure(VpMinimizer& m) {
  m.gradientTolerance = 1e-9;
  m.searchTolerance = 1e-6;
  m.iterationLimit = 200;
  m.limitWeight = 2000.0;
}

// What the progress callback sees of each level.
struct Level {
  double error;
  std::vector<int> active;  // 1-based numbers of the level set's active variables
  double lower2, upper2;    // bounds of variable 2 in the level set
};

void record(VpMinimizer* m, void* data, double error) {
  Level level{error, {}, m->variables->lowerBound[1], m->variables->upperBound[1]};
  for (int k = 0; k < m->variables->activeCount; ++k)
    level.active.push_back(static_cast<int>(m->variables->activeList[k]) + 1);
  static_cast<std::vector<Level>*>(data)->push_back(level);
}

// A configured minimiser of the chain that records every level.
struct RecordingSolve {
  VpMinimizer m;
  std::vector<Level> levels;
  explicit RecordingSolve(ChainFixture& chain) : m(chain.root(), &chain.variables()) {
    configure(m);
    m.progressCallback = record;
    m.progressData = &levels;
  }
};

TEST(SolveModesTest, BodyByBodyOnTheRootAloneMinimisesNothing) {
  SkeletonBuilder s;
  VpSysVarDesc v(2);
  v.activateAllAllowed();
  VpBuildHierarchy(s.root());
  VpMinimizer m(s.root(), &v);
  std::vector<Level> levels;
  m.progressCallback = record;
  m.progressData = &levels;
  VpVector x(2);
  x[0] = 0.5;
  EXPECT_EQ(VpSolveBodyByBody(m, x), 0.0);
  EXPECT_EQ(VpSolveBodyByBodyAlt(m, x), 0.0);
  EXPECT_EQ(x[0], 0.5);
  EXPECT_EQ(m.counters[VpMinimizer::ErrorCalls], 0);
  EXPECT_TRUE(levels.empty());
  EXPECT_EQ(m.variables, &v);
}

TEST(SolveModesTest, BodyByBodyReleasesVariablesLevelByLevelWithOpeningBounds) {
  // Variable 1 drives the bone at depth 1 and the one at depth 3.
  ChainFixture chain(4, {{3, VpTransformation::YAxis, 1}});
  chain.limit(2, -0.8, 1.2);
  VpSysVarDesc& s = chain.variables();
  RecordingSolve solve(chain);
  VpMinimizer& m = solve.m;
  std::vector<Level>& levels = solve.levels;
  VpVector x(s.variableCount);
  x[1] = 0.4;
  double error = VpSolveBodyByBody(m, x);
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_EQ(levels[0].active, (std::vector<int>{2}));
  EXPECT_EQ(levels[1].active, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(levels[2].active, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(levels[3].active, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Level 1 of 4: a quarter of the way from the entry value 0.4 to the bounds.
  EXPECT_DOUBLE_EQ(levels[0].lower2, 0.4 + (-0.8 - 0.4) * 0.25);
  EXPECT_DOUBLE_EQ(levels[0].upper2, 0.4 + (1.2 - 0.4) * 0.25);
  EXPECT_DOUBLE_EQ(levels[1].upper2, 0.4 + (1.2 - 0.4) * 0.5);
  EXPECT_EQ(levels[3].lower2, -0.8);
  EXPECT_EQ(levels[3].upper2, 1.2);
  EXPECT_EQ(levels.back().error, error);
  EXPECT_LT(error, 1e-8);
  for (uint32_t i = 0; i < s.variableCount; ++i) EXPECT_NEAR(x[i], chain.truth()[i], 1e-3) << i;
  EXPECT_EQ(m.variables, &s);
  EXPECT_EQ(s.activeCount, 8);
}

TEST(SolveModesTest, BodyByBodyAltTakesTheSameSteps) {
  ChainFixture chain(3);
  RecordingSolve solve(chain);
  std::vector<Level>& levels = solve.levels;
  VpVector x(chain.variables().variableCount);
  double error = VpSolveBodyByBodyAlt(solve.m, x);
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0].active, (std::vector<int>{1, 2}));
  EXPECT_LT(error, 1e-8);
}

TEST(SolveModesTest, AVariableNoBoneAfterTheRootDependsOnIsNeverSolved) {
  ChainFixture chain(2);
  VpSysVarDesc& s = chain.variables();
  RecordingSolve solve(chain);
  VpMinimizer& m = solve.m;
  std::vector<Level>& levels = solve.levels;
  // Variable 3 (active in the group) drives no bone any more.
  VpBone* b = chain.bone(2);
  b->firstTransformation->driver = 0;
  VpVector x(s.variableCount);
  VpSolveBodyByBody(m, x);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[1].active, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(s.active[2], 1);
  b->firstTransformation->driver = 3;
}

TEST(SolveModesTest, CriticalTwoPassReturnsTheBestCandidate) {
  ChainFixture chain(3);
  chain.limit(3, -1.0, 1.0);
  chain.limit(5, -0.5, 0.5);
  VpMinimizer m(chain.root(), &chain.variables());
  configure(m);
  for (bool alt : {false, true}) {
    VpVector x = chain.start(0.3);
    double error = alt ? VpSolveCriticalTwoPassAlt(m, x, -2, 3, 1e-4) : VpSolveCriticalTwoPass(m, x, -2, 3, 1e-4);
    EXPECT_LT(error, 1e-8) << alt;
    EXPECT_NEAR(error, VpLineSearchError(chain.root(), x, chain.variables(), nullptr, m.limitWeight, 0.0), 1e-12);
    for (uint32_t i = 0; i < x.count; ++i) EXPECT_NEAR(x[i], chain.truth()[i], 1e-3) << i << " alt " << alt;
  }
}

TEST(SolveModesTest, CriticalTwoPassWithoutStartingPointsGivesTheErrorOfItsValues) {
  ChainFixture chain(2);
  VpMinimizer m(chain.root(), &chain.variables());
  configure(m);
  VpVector x = chain.start(0.2);
  VpVector before(x);
  double expected = VpLineSearchError(chain.root(), x, chain.variables(), nullptr, m.limitWeight, 0.0);
  double error = VpSolveCriticalTwoPass(m, x, -3, 3, 1e-4);
  EXPECT_TRUE(std::isfinite(error));
  EXPECT_EQ(error, expected);
  for (uint32_t i = 0; i < x.count; ++i) EXPECT_EQ(x[i], before[i]);
}

}  // namespace
