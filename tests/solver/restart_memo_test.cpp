#include "solver/restart_memo.h"

#include "solver/critical_variables.h"
#include "solver/marker.h"
#include "solver/minimizer.h"
#include "solver/solve_modes.h"
#include "solver/sys_var_desc.h"
#include "tests/support/skeleton_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

bool sameBits(const VpVector& a, const VpVector& b) {
  return a.count == b.count && std::memcmp(a.values, b.values, a.count * sizeof(double)) == 0;
}

// A chain of four bones whose variables 6 and 8 end at symmetric limits, so
// that the critical passes restart them (and variant 1, the middle of the
// range, starts where variant 0 does).
struct LimitedChain {
  ChainFixture chain{4};
  LimitedChain() {
    chain.limit(6, -0.1, 0.1);
    chain.limit(8, -0.2, 0.2);
  }
};

// What one minimisation leaves that a caller can see.
struct Outcome {
  VpVector values;
  double error = 0.0;
  int32_t counterSteps[6] = {};
  int32_t restarts = 0;
  double gradientLength = 0.0;
  VpVector gradient;
};

Outcome minimizeThrough(VpRestartMemo& memo, VpMinimizer& m, const VpVector& start, bool alternative) {
  Outcome out;
  out.values.assign(start);
  int32_t before[6];
  std::memcpy(before, m.counters, sizeof before);
  out.error = memo.minimize(m, out.values, alternative);
  for (int c = 0; c < 6; ++c) out.counterSteps[c] = m.counters[c] - before[c];
  out.restarts = m.lastRestartCount;
  out.gradientLength = m.lastGradientLength;
  out.gradient.assign(m.gradient);
  return out;
}

void expectSameOutcome(const Outcome& a, const Outcome& b, const char* name) {
  EXPECT_TRUE(sameBits(a.values, b.values)) << name;
  EXPECT_EQ(std::memcmp(&a.error, &b.error, sizeof a.error), 0) << name;
  for (int c = 0; c < 6; ++c) EXPECT_EQ(a.counterSteps[c], b.counterSteps[c]) << name << " counter " << c;
  EXPECT_EQ(a.restarts, b.restarts) << name;
  EXPECT_EQ(a.gradientLength, b.gradientLength) << name;
  EXPECT_TRUE(sameBits(a.gradient, b.gradient)) << name;
}

TEST(RestartMemoTest, GivesARunAgainOnlyWhenEveryInputIsBitIdentical) {
  LimitedChain fixture;
  ChainFixture& chain = fixture.chain;
  VpSysVarDesc& s = chain.variables();
  VpMinimizer m(chain.root(), &s);
  ChainFixture::configure(m);
  VpRestartMemo memo;
  memo.open();
  const VpVector start = chain.start(0.3);
  Outcome first = minimizeThrough(memo, m, start, false);
  ASSERT_EQ(memo.solvedCount(), 1);
  Outcome again = minimizeThrough(memo, m, start, false);
  EXPECT_EQ(memo.reusedCount(), 1);
  EXPECT_EQ(memo.solvedCount(), 1);
  EXPECT_GT(memo.savedKernelCalls(), 0);
  expectSameOutcome(again, first, "repeat");

  // Each change makes a different minimisation: it must be solved afresh,
  // and give what a minimiser without the memo gives.
  struct Case {
    const char* name;
    std::function<void(VpVector&, bool&)> change;  // of the start, the kernels or the set
    std::function<void()> undo;
  };
  double savedUpper = s.upperBound[5];
  double savedWeight = s.lowerWeight[7];
  const Case cases[] = {
      {"the last bit of one starting value",
       [](VpVector& x, bool&) {
         uint64_t word;
         std::memcpy(&word, &x.values[2], sizeof word);
         word ^= 1u;
         std::memcpy(&x.values[2], &word, sizeof word);
       },
       [] {}},
      {"one upper limit", [&](VpVector&, bool&) { s.upperBound[5] = std::nextafter(savedUpper, 1.0); },
       [&] { s.upperBound[5] = savedUpper; }},
      {"one limit weight", [&](VpVector&, bool&) { s.lowerWeight[7] = 10.0; },
       [&] { s.lowerWeight[7] = savedWeight; }},
      {"the iteration limit", [&](VpVector&, bool&) { m.iterationLimit = 7; }, [&] { m.iterationLimit = 200; }},
      {"the alternative kernels", [](VpVector&, bool& alternative) { alternative = true; }, [] {}},
  };
  for (const Case& c : cases) {
    VpVector x(start);
    bool alternative = false;
    c.change(x, alternative);
    int64_t solved = memo.solvedCount(), reused = memo.reusedCount();
    Outcome memoised = minimizeThrough(memo, m, x, alternative);
    EXPECT_EQ(memo.solvedCount(), solved + 1) << c.name;
    EXPECT_EQ(memo.reusedCount(), reused) << c.name;
    VpRestartMemo closed;
    Outcome plain = minimizeThrough(closed, m, x, alternative);
    expectSameOutcome(memoised, plain, c.name);
    c.undo();
  }

  // A closed memo, and one opened again, solve every run.
  memo.close();
  int64_t solved = memo.solvedCount();
  minimizeThrough(memo, m, start, false);
  memo.open();
  minimizeThrough(memo, m, start, false);
  EXPECT_EQ(memo.solvedCount(), solved + 2);
}

// The two-pass solve (memo open) against its steps run with the memo
// closed: the same values, error and statistics, with restarts reused.
TEST(RestartMemoTest, TwoPassSolveGivesExactlyWhatItsUnmemoisedStepsGive) {
  for (bool alternative : {false, true}) {
    LimitedChain memoised, plain;
    VpMinimizer mm(memoised.chain.root(), &memoised.chain.variables());
    VpMinimizer mp(plain.chain.root(), &plain.chain.variables());
    ChainFixture::configure(mm);
    ChainFixture::configure(mp);
    VpVector xm = memoised.chain.start(0.3), xp = plain.chain.start(0.3);
    double em = alternative ? VpSolveCriticalTwoPassAlt(mm, xm, -2, 3, 1e-4) : VpSolveCriticalTwoPass(mm, xm, -2, 3, 1e-4);
    VpSolution* list = (alternative ? VpTryStartingPointsAlt : VpTryStartingPoints)(mp, xp, nullptr, -2);
    VpSelectBestSolution(list, xp);
    list = (alternative ? VpCriticalPassAlt : VpCriticalPass)(mp, xp, list, "Pass 1, ", 3, 1e-4);
    VpSelectBestSolution(list, xp);
    list = (alternative ? VpCriticalPassAlt : VpCriticalPass)(mp, xp, list, "Pass 2, ", 3, 1e-4);
    double ep = VpSelectBestSolution(list, xp);
    VpFreeSolutions(mp.workspace.solutions, list);
    EXPECT_EQ(mp.workspace.restarts.reusedCount(), 0) << alternative;
    EXPECT_GT(mm.workspace.restarts.reusedCount(), 0) << alternative;
    EXPECT_FALSE(mm.workspace.restarts.isOpen());
    EXPECT_EQ(em, ep) << alternative;
    EXPECT_TRUE(sameBits(xm, xp)) << alternative;
    for (int c = 0; c < 6; ++c) EXPECT_EQ(mm.counters[c], mp.counters[c]) << alternative << " counter " << c;
    EXPECT_TRUE(sameBits(mm.gradient, mp.gradient)) << alternative;
  }
}

// Markers whose terms hand state from one kernel call to the next (paired
// weights, averaged targets, emptied rays) make every run a fresh solve.
TEST(RestartMemoTest, KernelsThatKeepStateAreNeverReused) {
  struct Case {
    const char* name;
    int kind;     // of a marker added to bone 2, partnered with one of its Fixed markers
    bool asReal;  // that marker made Real instead
    bool stateless;
  };
  const Case cases[] = {
      {"Fixed with a Fixed partner", VpMarker::Fixed, false, true},
      {"Duplicate of a Real", VpMarker::Duplicate, true, true},
      {"Double of a Real", VpMarker::Double, true, false},
      {"Artificial", VpMarker::Artificial, false, false},
      {"DirectionPair", VpMarker::DirectionPair, false, false},
  };
  for (const Case& c : cases) {
    LimitedChain fixture;
    ChainFixture& chain = fixture.chain;
    VpMarker* host = chain.bone(2)->firstMarker;
    if (c.asReal) host->kind = VpMarker::Real;
    new VpMarker(99, c.kind, {0.05, 0.02, 0.01}, chain.bone(2), host);
    VpMinimizer m(chain.root(), &chain.variables());
    ChainFixture::configure(m);
    m.refreshActiveMarkers();
    EXPECT_EQ(VpKernelsKeepNoState(chain.root()), c.stateless) << c.name;
    VpRestartMemo memo;
    memo.open();
    VpVector x = chain.start(0.2), y = chain.start(0.2);
    memo.minimize(m, x, false);
    memo.minimize(m, y, false);
    EXPECT_EQ(memo.reusedCount(), c.stateless ? 1 : 0) << c.name;
  }
}

}  // namespace
