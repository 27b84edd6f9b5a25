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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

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
    ChainFixture::configure(m);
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
  ChainFixture::configure(m);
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
  ChainFixture::configure(m);
  VpVector x = chain.start(0.2);
  VpVector before(x);
  double expected = VpLineSearchError(chain.root(), x, chain.variables(), nullptr, m.limitWeight, 0.0);
  double error = VpSolveCriticalTwoPass(m, x, -3, 3, 1e-4);
  EXPECT_TRUE(std::isfinite(error));
  EXPECT_EQ(error, expected);
  for (uint32_t i = 0; i < x.count; ++i) EXPECT_EQ(x[i], before[i]);
}

// The analysis' per-frame solves of types 2 and 3 on the humanoid fixture
// with its settings, warm-started from frame to frame on one minimiser.
struct FixtureFrames {
  SkeletonFixture f;
  VpMinimizer m{f.root(), &f.variables()};
  VpVector x;
  explicit FixtureFrames(bool narrowLimits) {
    m.gradientTolerance = 0.2e-3;
    m.iterationLimit = 200;
    m.limitWeight = 2000.0;
    if (narrowLimits) f.narrowLimits();
    f.truePose(0, x);
  }
  double solve(int type, int frame) {
    f.observe(frame);
    if (type == 2) {
      x.zeroActive(*m.variables);
      return VpSolveBodyByBody(m, x);
    }
    VpSolveCriticalTwoPass(m, x, -2, 3, 1e-4);
    return VpMinimizeQuasiNewton(m, x, nullptr, 0.0);
  }
};

// FNV-1a over the bytes of every value.
uint64_t valuesHash(const VpVector& x) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < x.count; ++i) {
    unsigned char bytes[sizeof(double)];
    std::memcpy(bytes, &x.values[i], sizeof bytes);
    for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  }
  return h;
}

// The errors and values (by hash) of six frames, as the solves gave them
// when every call built its working sets and candidates afresh: keeping
// that storage across calls must not change a bit. With narrowed limits
// the critical passes restart variables (about eight per frame).
//
// Regenerating the table, only for a change meant to alter the solves: run
//   MOKAR_PRINT_SOLVE_VALUES=1 build/tests/solver/solver_solve_modes_test --gtest_filter='*ExactValues'
// and paste the printed rows (error in hexadecimal floating point, then the hash) over
// each case's frames. A change that should keep results leaves the table as it is.
TEST(SolveModesTest, FixtureFramesOfTypesTwoAndThreeKeepTheirExactValues) {
  struct Frame {
    double error;
    uint64_t hash;
  };
  struct Case {
    const char* name;
    int type;
    bool narrowLimits;
    Frame frames[6];
  };
  const Case cases[] = {
      {"type 2", 2, false,
       {
        {0x1.b080e5665d27bp-16, 0x299704329eac2cd3ull},
        {0x1.f154d64567b94p-16, 0x87700a9daefc4c49ull},
        {0x1.c07e2b5ab161ep-16, 0xeaf101c2f5878e26ull},
        {0x1.ca29fdb72feb9p-16, 0x87fcb75c5b559545ull},
        {0x1.06d9f77e8c647p-14, 0x123a89e617b977ceull},
        {0x1.3ffe2247b18cbp-16, 0xc167d862ae074425ull}}},
      {"type 3", 3, false,
       {
        {0x1.b080e5665d27bp-16, 0x299704329eac2cd3ull},
        {0x1.f154d64567b94p-16, 0x87700a9daefc4c49ull},
        {0x1.beae82c6f27e1p-16, 0xca4127827f9d1421ull},
        {0x1.c9fe57dd575abp-16, 0x9737bdf887f5c882ull},
        {0x1.06d9f77e8c647p-14, 0x123a89e617b977ceull},
        {0x1.3ffe2247b18cbp-16, 0xc167d862ae074425ull}}},
      {"type 3 at limits", 3, true,
       {
        {0x1.08421e53efe49p-14, 0xe14e3a3ea0f65956ull},
        {0x1.fef6d27819301p-15, 0xb3d859074d84d9deull},
        {0x1.adb0adf6599f6p-15, 0x917d90d51ceb94d2ull},
        {0x1.9c943638a9dfp-15, 0x0f582640a6c533a4ull},
        {0x1.bd2f95c892bdfp-15, 0x8f1ae986d2686fd3ull},
        {0x1.0f5f8d33e6bbap-14, 0xca79b604149465a7ull}}},
  };
  const bool printValues = std::getenv("MOKAR_PRINT_SOLVE_VALUES") != nullptr;
  for (const Case& c : cases) {
    FixtureFrames frames(c.narrowLimits);
    if (printValues) std::printf("%s\n", c.name);
    for (int frame = 1; frame <= 6; ++frame) {
      double e = frames.solve(c.type, frame);
      if (printValues)
        std::printf("        {%a, 0x%016llxull},\n", e, static_cast<unsigned long long>(valuesHash(frames.x)));
      EXPECT_EQ(e, c.frames[frame - 1].error) << c.name << " frame " << frame;
      EXPECT_EQ(valuesHash(frames.x), c.frames[frame - 1].hash) << c.name << " frame " << frame;
    }
  }
}

}  // namespace
