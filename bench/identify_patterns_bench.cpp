// Threaded pattern identification as re-identification runs it: patterns of 50 rigid points
// (each point tied to its six nearest, standard deviation 3 mm), copies of every body moved
// apart with 1 mm noise and all labels cleared, 10 stray points near each body; penalty 3,
// pattern tolerance 0.125. Time per call against the 8.3 ms frame budget, allocations per
// call once the context has seen the scene, and the share of true ids found.

#include "bench/support/allocation_counter.h"
#include "driver/worker_pool/thread_worker_pool.h"
#include "tests/tracking/pattern_scene.h"
#include "tracking/pattern_matcher.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace {

constexpr double kFrameBudgetMs = 8.3;
constexpr int kBodyPoints = 50;
constexpr float kPenalty = 3.0f;
constexpr float kTolerance = 0.125f;

struct Scene
{
    std::vector<PatternInfo> infos;
    VtDArray<PatternInfo*> patterns;
    VtDArray<float> fitCosts;
    pattern_test::Candidates candidates;
};

Scene makeScene(int patternCount)
{
    Scene scene;
    std::mt19937 random(77);
    scene.infos.reserve(patternCount);
    for (int k = 0; k < patternCount; ++k) {
        const pattern_test::RigidBody body =
            pattern_test::makeRigidBody(1 + k * kBodyPoints, kBodyPoints, 6, 100 + k);
        const VtPoint place = {1200.0f * (k % 4), 0.0f, 1200.0f * (k / 4)};
        scene.candidates.addBody(body, place, 1.0f, false, random);
        scene.candidates.addStrays(10, place, 250.0f, random);
        scene.infos.push_back(pattern_test::patternInfoOf(body.pattern));
    }
    for (PatternInfo& info : scene.infos) {
        scene.patterns.append(&info);
        scene.fitCosts.append(info.unassignedCost);
    }
    return scene;
}

void BM_IdentifyPatternsInThreads(benchmark::State& state)
{
    const int patternCount = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    Scene scene = makeScene(patternCount);
    ThreadWorkerPool pool;
    pool.start(threads - 1);  // the calling thread works too
    PatternMatchContext context(&pool);
    VtDArray<int> ids = scene.candidates.ids;
    identifyPatternsInThreads(ids, scene.candidates.points, scene.patterns, scene.fitCosts,
                              context, kPenalty, kTolerance);  // sizes the context

    allocation_counter::resetPeak();
    const allocation_counter::Snapshot before = allocation_counter::now();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < ids.count(); ++i) ids[i] = scene.candidates.ids[i];
        identifyPatternsInThreads(ids, scene.candidates.points, scene.patterns, scene.fitCosts,
                                  context, kPenalty, kTolerance);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    const allocation_counter::Snapshot after = allocation_counter::now();
    pool.stop();

    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs_per_call"] =
        static_cast<double>(allocation_counter::allocationsBetween(before, after)) / iterations;
    state.counters["peak_bytes"] = static_cast<double>(after.peakBytes - before.liveBytes);
    state.counters["budget_ratio"] = elapsed.count() / iterations / kFrameBudgetMs;
    state.counters["cluster_evaluations"] = context.evaluations;
    int correct = 0;
    int labelled = 0;
    for (int i = 0; i < ids.count(); ++i) {
        if (scene.candidates.trueIds[i] == 0) continue;
        ++labelled;
        correct += ids[i] == scene.candidates.trueIds[i];
    }
    state.counters["ids_correct"] = static_cast<double>(correct) / labelled;
}

BENCHMARK(BM_IdentifyPatternsInThreads)
    ->ArgNames({"patterns", "threads"})
    ->ArgsProduct({{4, 12}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
