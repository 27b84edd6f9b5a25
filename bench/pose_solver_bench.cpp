// The pose solver on the humanoid fixture (22 bones, two ForeArm, 53
// variables, 49 one-ray Real markers): one gradient kernel call, one forward
// kinematics pass, and the per-frame solves of types 1 (minimisation), 2
// (body by body from zero) and 3 (critical two-pass, then a minimisation;
// also with narrowed limits, so that its critical passes restart variables),
// warm-started from the previous frame with the analysis settings
// (iteration limit 200, budget 0, BFGS, line search kind 1, limit weight
// 2000); and the marker-to-ray update of 50 markers over 8 cameras.
// The per-frame solves print "state_hash", a 32-bit hash of every frame's
// solved variables (computed untimed; printed in full by
// --benchmark_format=json), which a faster solver must leave unchanged.

#include "bench/support/allocation_counter.h"
#include "solver/error_kernels.h"
#include "solver/forward_kinematics.h"
#include "solver/critical_variables.h"
#include "solver/image_set.h"
#include "solver/marker.h"
#include "solver/marker_rays.h"
#include "solver/minimizer.h"
#include "solver/restart_memo.h"
#include "solver/solve_modes.h"
#include "tests/support/skeleton_fixture.h"
#include "tests/support/solver_cameras.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Folds the bit patterns of every value into hash (FNV-1a over bytes).
void hashValues(std::uint32_t& hash, const VpVector& values) {
  for (std::uint32_t i = 0; i < values.count; ++i) {
    std::uint64_t word;
    std::memcpy(&word, &values.values[i], sizeof word);
    for (int b = 0; b < 8; ++b) {
      hash ^= static_cast<std::uint32_t>((word >> (8 * b)) & 0xffu);
      hash *= 16777619u;
    }
  }
}

// One iteration is a run of frames; every frame warm-starts from the last.
// solve(minimiser, values) runs one frame's solve and returns the number of
// minimisations it ran (each starts with one gradient evaluation).
// narrowLimits: the fixture's narrowed limits, so that critical passes have
// variables at limits to restart. Allocations are counted apart for the very
// first frame, which sizes the minimiser's workspace, and for the frames of
// the steady state after it.
template <typename Solve>
void solvePerFrame(benchmark::State& state, Solve solve, int frames = 240, bool narrowLimits = false) {
  SkeletonFixture f;
  if (narrowLimits) f.narrowLimits();
  VpMinimizer m(f.root(), &f.variables());
  m.initialStep = 0.03;
  m.stepTolerance = 0.0;
  m.gradientTolerance = 0.2 * 1e-3;
  m.searchTolerance = 0.00005;
  m.iterationLimit = 200;
  m.iterationBudget = 0;
  m.limitWeight = 2000.0;
  std::vector<double> times;
  double kernelCalls = 0, searches = 0, restarts = 0, minimisations = 0;
  std::uint64_t allocations = 0, firstAllocations = 0;
  std::uint32_t hash = 2166136261u;
  VpVector x;
  f.truePose(0, x);
  int frame = 0;
  for (auto _ : state) {
    for (int k = 0; k < frames; ++k) {
      state.PauseTiming();
      f.observe(++frame);
      m.counters[VpMinimizer::LineSearches] = m.counters[VpMinimizer::ErrorCalls] = 0;
      state.ResumeTiming();
      auto before = allocation_counter::now();
      auto start = std::chrono::steady_clock::now();
      int runs = solve(m, x);
      auto end = std::chrono::steady_clock::now();
      (frame == 1 ? firstAllocations : allocations) +=
          allocation_counter::allocationsBetween(before, allocation_counter::now());
      times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      int lineSearches = m.counters[VpMinimizer::LineSearches];
      searches += lineSearches;
      // Every line search is followed by one gradient evaluation, plus the
      // first of each minimisation.
      kernelCalls += m.counters[VpMinimizer::ErrorCalls] + lineSearches + runs;
      restarts += m.lastRestartCount;
      minimisations += runs;
      state.PauseTiming();
      hashValues(hash, x);
      state.ResumeTiming();
    }
  }
  std::sort(times.begin(), times.end());
  double n = static_cast<double>(times.size());
  double median = times[times.size() / 2];
  double p99 = times[std::min(times.size() - 1, static_cast<std::size_t>(0.99 * n))];
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  state.counters["minimisations_per_frame"] = minimisations / n;
  state.counters["kernel_calls_per_frame"] = kernelCalls / n;
  state.counters["line_searches_per_frame"] = searches / n;
  state.counters["last_restarts_per_frame"] = restarts / n;
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / (n - 1);
  state.counters["first_frame_allocs"] = static_cast<double>(firstAllocations);
  state.counters["frame_share_1_subject"] = median / 8333.3;
  state.counters["frame_share_4_subjects"] = 4.0 * median / 8333.3;
  state.counters["state_hash"] = static_cast<double>(hash);
  // Restart variants solved and given again by the memo, and the kernel
  // calls that were actually made (kernel_calls_per_frame counts every
  // minimisation, reused or not).
  const VpRestartMemo& memo = m.workspace.restarts;
  state.counters["restarts_solved_per_frame"] = static_cast<double>(memo.solvedCount()) / n;
  state.counters["restarts_reused_per_frame"] = static_cast<double>(memo.reusedCount()) / n;
  state.counters["kernel_calls_made_per_frame"] = (kernelCalls - static_cast<double>(memo.savedKernelCalls())) / n;
}

// Body-by-body levels, counted into levels (reset here) through the progress callback.
void countLevel(VpMinimizer*, void* data, double) { ++*static_cast<int*>(data); }
void countLevels(VpMinimizer& m, int& levels) {
  m.progressCallback = countLevel;
  m.progressData = &levels;
  levels = 0;
}

void BM_SolveTypeOnePerFrame(benchmark::State& state) {
  solvePerFrame(state, [](VpMinimizer& m, VpVector& x) {
    x.clampToLimits(*m.variables);
    double e = VpMinimizeQuasiNewton(m, x, nullptr, 0.0);
    benchmark::DoNotOptimize(e);
    return 1;
  });
}
BENCHMARK(BM_SolveTypeOnePerFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SolveTypeTwoPerFrame(benchmark::State& state) {
  int levels = 0;
  solvePerFrame(state, [&levels](VpMinimizer& m, VpVector& x) {
    countLevels(m, levels);
    x.zeroActive(*m.variables);
    double e = VpSolveBodyByBody(m, x);
    benchmark::DoNotOptimize(e);
    return levels;
  });
}
BENCHMARK(BM_SolveTypeTwoPerFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

// The steps of VpSolveCriticalTwoPass (-2, 3, 1e-4), run here so the
// candidates can be counted, then the final minimisation. The candidates go
// back to the minimiser's pool, and the restart memo is opened and closed,
// as the two-pass solve does.
int solveTypeThree(VpMinimizer& m, VpVector& x, int& levels) {
  countLevels(m, levels);
  m.workspace.restarts.open();
  VpSolution* list = VpTryStartingPoints(m, x, nullptr, -2);
  int starts = 0;
  for (VpSolution* node = list; node != nullptr; node = node->next) ++starts;
  VpSelectBestSolution(list, x);
  list = VpCriticalPass(m, x, list, "Pass 1, ", 3, 1e-4);
  VpSelectBestSolution(list, x);
  list = VpCriticalPass(m, x, list, "Pass 2, ", 3, 1e-4);
  VpSelectBestSolution(list, x);
  int candidates = 0;
  for (VpSolution* node = list; node != nullptr; node = node->next) ++candidates;
  VpFreeSolutions(m.workspace.solutions, list);
  m.workspace.restarts.close();
  double e = VpMinimizeQuasiNewton(m, x, nullptr, 0.0);
  benchmark::DoNotOptimize(e);
  return levels + (candidates - starts) + 1;
}

void BM_SolveTypeThreePerFrame(benchmark::State& state) {
  int levels = 0;
  solvePerFrame(state, [&levels](VpMinimizer& m, VpVector& x) { return solveTypeThree(m, x, levels); });
}
BENCHMARK(BM_SolveTypeThreePerFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

// Type 3 with variables at limits: about eight restarts of three variants
// per frame, each far costlier than a plain minimisation, so fewer frames.
void BM_SolveTypeThreeAtLimitsPerFrame(benchmark::State& state) {
  int levels = 0;
  solvePerFrame(
      state, [&levels](VpMinimizer& m, VpVector& x) { return solveTypeThree(m, x, levels); }, 12, true);
}
BENCHMARK(BM_SolveTypeThreeAtLimitsPerFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

// The analysis' per-frame image side: 50 markers seen by 8 cameras, every
// image point's ray through its camera, then every marker's rays and target.
// The links stay, so the ray counts are stable.
void BM_MarkerRayUpdate(benchmark::State& state) {
  constexpr int kCameras = 8, kMarkers = 50;
  std::vector<VpCamera> cameras;
  for (int j = 0; j < kCameras; ++j) {
    double angle = 2.0 * M_PI * j / kCameras;
    cameras.push_back(test_support::lookAtCamera({4.0 * std::cos(angle), 2.2 + 0.3 * (j % 2), 4.0 * std::sin(angle)},
                                                 {0.0, 1.0, 0.0}));
  }
  VpImageSet set;
  set.resetFrames(1);
  set.setCameraCount(kCameras);
  set.setMarkerCount(kMarkers);
  set.setMarkersInUse(kMarkers);
  std::vector<std::unique_ptr<VpMarker>> markers;
  std::vector<VpMarker*> pointers;
  for (int j = 1; j <= kCameras; ++j) set.setImagePointCount(1, j, kMarkers);
  for (int e = 1; e <= kMarkers; ++e) {
    VpPoint p{0.4 * std::sin(0.7 * e), 0.2 + 0.03 * e, 0.4 * std::cos(1.3 * e)};
    for (int j = 1; j <= kCameras; ++j) {
      set.setImagePoint(1, j, e, VpImagePoint(&cameras[j - 1], p));
      // Between two and eight rays per marker.
      if ((e + j) % 4 != 0 || j <= 2) set.setPointMarker(1, j, e, e);
    }
    markers.push_back(std::make_unique<VpMarker>(e, VpMarker::Real, VpPoint(), nullptr));
    pointers.push_back(markers.back().get());
  }
  set.updateMarkerRays(1, pointers.data(), nullptr, 1);
  auto before = allocation_counter::now();
  for (auto _ : state) {
    for (int j = 1; j <= kCameras; ++j)
      for (int k = 1; k <= kMarkers; ++k) set.imagePoint(1, j, k).updateRay(&cameras[j - 1]);
    set.updateMarkerRays(1, pointers.data(), nullptr, 1);
    benchmark::ClobberMemory();
  }
  double calls = static_cast<double>(state.iterations());
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(allocation_counter::allocationsBetween(before, allocation_counter::now())) / calls);
  state.counters["ns_per_marker"] = benchmark::Counter(
      kMarkers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MarkerRayUpdate);

}  // namespace
