// The pose solver on the humanoid fixture (22 bones, two ForeArm, 53
// variables, 49 one-ray Real markers): one gradient kernel call, one forward
// kinematics pass, and the per-frame solve (type 1) warm-started from the
// previous frame with the analysis settings (iteration limit 200, budget 0,
// BFGS, line search kind 1, limit weight 2000).

#include "bench/support/allocation_counter.h"
#include "solver/error_kernels.h"
#include "solver/forward_kinematics.h"
#include "solver/minimizer.h"
#include "tests/support/skeleton_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

void perCallCounters(benchmark::State& state, const SkeletonFixture& f, std::uint64_t allocations) {
  double calls = static_cast<double>(state.iterations());
  state.counters["allocs_per_call"] = benchmark::Counter(static_cast<double>(allocations) / calls);
  state.counters["ns_per_bone"] =
      benchmark::Counter(static_cast<double>(f.boneCount()), benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
  state.counters["ns_per_marker"] = benchmark::Counter(static_cast<double>(f.markers().size()),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_ErrorAndGradient(benchmark::State& state) {
  SkeletonFixture f;
  f.observe(10);
  VpVector x, g(f.variables().variableCount);
  f.truePose(9, x);
  VpErrorAndGradient(f.root(), x, f.variables(), g, nullptr, 2000.0, 0.0);
  auto before = allocation_counter::now();
  for (auto _ : state) {
    double e = VpErrorAndGradient(f.root(), x, f.variables(), g, nullptr, 2000.0, 0.0);
    benchmark::DoNotOptimize(e);
  }
  perCallCounters(state, f, allocation_counter::allocationsBetween(before, allocation_counter::now()));
}
BENCHMARK(BM_ErrorAndGradient);

void BM_ComputeGlobalFrames(benchmark::State& state) {
  SkeletonFixture f;
  VpVector x;
  f.truePose(9, x);
  auto before = allocation_counter::now();
  for (auto _ : state) {
    VpComputeGlobalFrames(f.root(), x);
    benchmark::ClobberMemory();
  }
  perCallCounters(state, f, allocation_counter::allocationsBetween(before, allocation_counter::now()));
}
BENCHMARK(BM_ComputeGlobalFrames);

// One iteration is a run of frames; every frame warm-starts from the last.
void BM_SolveTypeOnePerFrame(benchmark::State& state) {
  constexpr int kFrames = 240;
  SkeletonFixture f;
  VpMinimizer m(f.root(), &f.variables());
  m.initialStep = 0.03;
  m.stepTolerance = 0.0;
  m.gradientTolerance = 0.2 * 1e-3;
  m.searchTolerance = 0.00005;
  m.iterationLimit = 200;
  m.iterationBudget = 0;
  m.limitWeight = 2000.0;
  std::vector<double> times;
  double kernelCalls = 0, searches = 0, restarts = 0;
  std::uint64_t allocations = 0;
  VpVector x;
  f.truePose(0, x);
  int frame = 0;
  for (auto _ : state) {
    for (int k = 0; k < kFrames; ++k) {
      state.PauseTiming();
      f.observe(++frame);
      m.counters[VpMinimizer::LineSearches] = m.counters[VpMinimizer::ErrorCalls] = 0;
      state.ResumeTiming();
      auto before = allocation_counter::now();
      auto start = std::chrono::steady_clock::now();
      double e = VpMinimizeQuasiNewton(m, x, nullptr, 0.0);
      auto end = std::chrono::steady_clock::now();
      allocations += allocation_counter::allocationsBetween(before, allocation_counter::now());
      benchmark::DoNotOptimize(e);
      times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      int lineSearches = m.counters[VpMinimizer::LineSearches];
      searches += lineSearches;
      // Every line search is followed by one gradient evaluation, plus the first.
      kernelCalls += m.counters[VpMinimizer::ErrorCalls] + lineSearches + 1;
      restarts += m.lastRestartCount;
    }
  }
  std::sort(times.begin(), times.end());
  double n = static_cast<double>(times.size());
  double median = times[times.size() / 2];
  double p99 = times[std::min(times.size() - 1, static_cast<std::size_t>(0.99 * n))];
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  state.counters["kernel_calls_per_frame"] = kernelCalls / n;
  state.counters["line_searches_per_frame"] = searches / n;
  state.counters["restarts_per_frame"] = restarts / n;
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / n;
  state.counters["frame_share_1_subject"] = median / 8333.3;
  state.counters["frame_share_4_subjects"] = 4.0 * median / 8333.3;
}
BENCHMARK(BM_SolveTypeOnePerFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
