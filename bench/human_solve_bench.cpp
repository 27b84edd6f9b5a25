// The closed-form human solve of one frame (solveHumanModel) on an openloop problem with
// hands (USE_HANDS, the hand markers and the hand solve), on markers generated from a bent
// pose of the posed human fixture. Counters: nanoseconds per frame, the share of the 8.3 ms
// frame of a 120 Hz capture, and heap allocations per frame.

#include "analysis/human_solve.h"
#include "bench/support/allocation_counter.h"
#include "tests/support/posed_human.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

namespace ph = posed_human;

constexpr double kFrameBudgetNanoseconds = 8.3333e6;

void BM_HumanSolve(benchmark::State& state)
{
    AnalysisModel model;
    ph::buildModel(model);
    Problem problem;
    ph::setupOpenloop(problem);
    ph::Pose pose;
    pose.hips[1] = 0.3f;
    pose.hip[0][0] = 0.4f, pose.hip[1][0] = -0.2f;
    pose.knee[0] = 0.7f, pose.knee[1] = 0.3f;
    pose.arm[0][2] = 0.5f, pose.arm[1][0] = 0.3f;
    pose.elbow[0] = -0.8f, pose.elbow[1] = -0.4f;
    std::vector<Point> markers(problem.markerCount);
    ph::openloopMarkers(model, problem, pose, markers.data());
    std::vector<float> values(problem.sysVarCount, 0.0f);

    std::uint64_t allocations = 0;
    double nanoseconds = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const allocation_counter::Snapshot before = allocation_counter::now();
        const auto start = std::chrono::steady_clock::now();
        solveHumanModel(model, problem, markers.data(), values.data());
        const auto end = std::chrono::steady_clock::now();
        allocations += allocation_counter::allocationsBetween(before, allocation_counter::now());
        nanoseconds += std::chrono::duration<double, std::nano>(end - start).count();
        benchmark::DoNotOptimize(values.data());
        ++frames;
    }
    const double perFrame = nanoseconds / static_cast<double>(frames);
    state.counters["ns_per_frame"] = perFrame;
    state.counters["frame_share_pct"] = 100.0 * perFrame / kFrameBudgetNanoseconds;
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(frames);
}

BENCHMARK(BM_HumanSolve);

} // namespace
