/*
 * Runs the line searches, kinds 0 to 5, on one-dimensional error functions and checks the step
 * they return, the trials they make and the counters they update. The fixture passes itself as the
 * callback's context, so each evaluation made by a search is recorded with its step. A test sets
 * the function and tolerances first and then starts the search; the list of trials keeps growing
 * if the same fixture runs again.
 */
#include "solver/line_search.h"

#include "solver/minimizer.h"
#include "solver/numeric_vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// A search along the first axis from 0 on an error function of the step.
struct Search {
  VpMinimizer m;
  VpVector values{2};
  VpVector direction{2};
  std::function<double(double)> f;
  std::vector<double> trials;

  Search() {
    m.setVariableCount();  // no variable set: the vectors stay as given
    m.searchStart.resize(2);
    direction[0] = 1.0;
  }

  // A plain function pointer cannot capture, so the fixture comes back through the context
  // pointer. With the start at 0 and direction 1 along the first axis, x[0] is the step itself.
  static double call(void* context, const VpVector& x) {
    auto* s = static_cast<Search*>(context);
    s->trials.push_back(x[0]);
    return s->f(x[0]);
  }

  // f must be set before this call, since it is evaluated at 0 right away. That evaluation
  // bypasses call, so it is neither in trials nor among the counted calls. The step goes in as the
  // starting guess and comes out as the result.
  double run(int kind, double step, double slope = -1.0, double length = 1.0) {
    values[0] = 0.0;
    VpErrorFunction e;
    e.evaluate = call;
    e.context = this;
    VpRunLineSearch(kind, m, values, direction, &step, {f(0.0), slope, length}, e);
    // The search must also leave the vector at the accepted step, not at its last trial.
    EXPECT_EQ(values[0], step);
    return step;
  }
};

// Kind 5 ignores the incoming step of 7. It tries 0.05 for length 0.05 and 0.1 for length 3, and
// both lower the error from 100, to 99.0025 and 98.01, so one trial is enough.
TEST(LineSearchTest, BacktrackFirstTriesTheShorterOfLengthAndATenth) {
  for (double length : {0.05, 3.0}) {
    Search s;
    s.f = [](double t) { return (t - 10.0) * (t - 10.0); };
    double step = s.run(5, 7.0, -20.0, length);
    ASSERT_FALSE(s.trials.empty());
    EXPECT_EQ(s.trials[0], std::min(length, 0.1)) << length;
    EXPECT_EQ(step, s.trials.back());
    EXPECT_EQ(s.trials.size(), 1u);
  }
}

TEST(LineSearchTest, GoldenWithABetterFirstTrialInsideTheToleranceReturnsZero) {
  Search s;
  // The tolerance equals 1.618034 times the first step. The search gives up there and returns 0,
  // although the trial at 0.01 already lowers the error from 25 to 24.9001.
  s.m.searchTolerance = 1.618034 * 0.01;
  s.f = [](double t) { return (t - 5.0) * (t - 5.0); };
  EXPECT_EQ(s.run(0, 0.01), 0.0);
  EXPECT_EQ(s.values[0], 0.0);
}

// The slope -1.4 is the true derivative at 0, 2 * (0 - 0.7). Kind 5 is left out because it stops
// at a sufficient decrease and does not look for the minimum; kind 4 is held to a looser
// tolerance.
TEST(LineSearchTest, GoldenAndExpandFindTheMinimumOfAQuadratic) {
  for (int kind : {0, 1, 2, 3, 4}) {
    Search s;
    s.m.searchTolerance = 1e-9;
    s.f = [](double t) { return (t - 0.7) * (t - 0.7) + 1.0; };
    double step = s.run(kind, 0.1, -1.4);
    EXPECT_NEAR(step, 0.7, kind == 4 ? 1e-3 : 1e-6) << kind;
  }
}

// The error rises for every positive step, as its minimum lies behind the start at -1. These two
// kinds still return the tiny positive step 1e-14 and not 0.
TEST(LineSearchTest, SlopeAndBrentNeverGoBelowTheFloor) {
  for (int kind : {3, 4}) {
    Search s;
    s.f = [](double t) { return (t + 1.0) * (t + 1.0); };
    EXPECT_EQ(s.run(kind, 0.5, -1e-20), 1e-14) << kind;
  }
}

// Kinds 0 and 2 evaluate the function too but leave the counter at 0, so the counter alone does
// not give the total work.
TEST(LineSearchTest, OnlyTheCountingKindsCountErrorCalls) {
  for (int kind = 0; kind <= 5; ++kind) {
    Search s;
    s.m.searchTolerance = 1e-3;
    s.f = [](double t) { return (t - 0.7) * (t - 0.7); };
    s.run(kind, 0.1, -1.4);
    bool counts = kind == 1 || kind == 3 || kind == 4 || kind == 5;
    EXPECT_EQ(s.m.counters[VpMinimizer::ErrorCalls], counts ? static_cast<int>(s.trials.size()) : 0) << kind;
  }
}

TEST(LineSearchTest, ExpandCountsItsCurvatureCases) {
  Search up;
  up.f = [](double t) { return (t - 0.01) * (t - 0.01); };
  // The error rises from 0.0001 to 0.9801 at the first step, far above the line with slope -1. The
  // case's own counter leaves out one trial.
  up.run(1, 1.0);
  EXPECT_EQ(up.m.counters[VpMinimizer::ConcaveUp], 1);
  EXPECT_EQ(up.m.counters[VpMinimizer::ConcaveUpCalls], static_cast<int>(up.trials.size()) - 1);
  Search down;
  down.f = [](double t) { return (t - 5.0) * (t - 5.0); };
  // The trial gives 24.01, below the 24.9 that the passed slope of -1 predicts from 25. The true
  // slope is -10, so it is the default argument that makes this case look concave down.
  down.run(1, 0.1);
  EXPECT_EQ(down.m.counters[VpMinimizer::ConcaveDown], 1);
  EXPECT_EQ(down.m.counters[VpMinimizer::ConcaveDownCalls], static_cast<int>(down.trials.size()) - 1);
}

// Near 0 the far target gives a flat function, because small steps vanish in rounding against
// 1e150, and its square, 1e300, is still finite.
TEST(LineSearchTest, EveryKindEndsWithinItsCapOnAFarTargetAndOnUndefinedErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Surface {
    const char* name;
    std::function<double(double)> f;
  };
  const Surface surfaces[] = {
      {"target 1e150 away", [](double t) { return (t - 1e150) * (t - 1e150); }},
      {"all NaN", [nan](double) { return nan; }},
      {"NaN beyond 0.2", [nan](double t) { return t > 0.2 ? nan : (t - 1.0) * (t - 1.0); }},
  };
  for (const Surface& surface : surfaces) {
    for (int kind = 0; kind <= 5; ++kind) {
      Search s;  // zero tolerances: every phase relies on its cap
      s.f = surface.f;
      testing::internal::CaptureStderr();
      double step = s.run(kind, 0.05, -1.0, 1.0);
      // The second run on the same minimizer checks that a message is not repeated: both runs
      // together may print one line at most.
      s.run(kind, 0.05, -1.0, 1.0);
      std::string err = testing::internal::GetCapturedStderr();
      std::string what = std::string(surface.name) + ", kind " + std::to_string(kind);
      EXPECT_TRUE(std::isfinite(step)) << what;
      // Trials of both runs are in the list, hence the outer factor 2. Each run may use two capped
      // phases and 12 further calls.
      EXPECT_LE(s.trials.size(), static_cast<std::size_t>(2 * (2 * kLineSearchPhaseCap + 12))) << what;
      EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << what;
    }
  }
}

// A NaN must not win a comparison or spoil the result. The trial at 0.2 lowers the error from 1 to
// 0.64 and is returned exactly; when every positive step gives NaN, the search falls back to 0.
TEST(LineSearchTest, NonFiniteTrialsCountAsWorse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Search s;
  s.f = [nan](double t) { return t > 0.3 ? nan : (t - 1.0) * (t - 1.0); };
  double step = s.run(2, 0.2);  // the parabola through a NaN: the best trial
  EXPECT_EQ(step, 0.2);
  Search none;
  none.f = [nan](double t) { return t > 0.0 ? nan : 1.0; };
  EXPECT_EQ(none.run(1, 0.2), 0.0);
}

}  // namespace
