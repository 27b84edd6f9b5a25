// Body poses on a 22-body human chain: the posed global coordinate system of a body
// (getBodyGlobalCoordSystemForFrame, cycling over all bodies) and setting a body's values so
// that its transform list reaches a coordinate system (setBodyCoordSystem without the check,
// as the problem analysis fixes IMU-driven bodies), at 1 and 8 threads, each thread on its own
// values. Counters: nanoseconds per call, heap allocations per call, whether every thread ends
// with the values of the one-thread run, and the share of the 8.3 ms frame of a 120 Hz capture
// taken by fixing 10 bodies in each of 4 problems (per fix: the parent's global system, the
// pose setting and the body's own global system).

#include "bench/support/allocation_counter.h"
#include "bench/support/lockstep_threads.h"
#include "poses/body_coord_systems.h"
#include "poses/pose_setting.h"
#include "tests/poses/pose_chain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr int kCalls = 200000;
constexpr double kFrameBudgetNanoseconds = 8.3333e6;
constexpr int kFixesPerFrame = 10 * 4;

enum Operation { kGlobal = 0, kSet = 1 };

struct Worker
{
    VtDArray<VaVar> values;
    VtDArray<VaVar> reference;
    double nanoseconds = 0.0;
    float checksum = 0.0f;
};

// The transform-list targets of every body for a second set of values.
std::vector<VtCoordSystem> targets(const PoseChain& chain)
{
    const VtDArray<VaVar> other = chain.values(5);
    std::vector<VtCoordSystem> out(kPoseChainBodies + 1);
    for (int id = 1; id <= kPoseChainBodies; ++id) chain.mapping.bodyMap(id)->apply(other, out[id]);
    return out;
}

void run(Operation operation, const PoseChain& chain, const std::vector<VtCoordSystem>& wanted, Worker& worker)
{
    VtCoordSystem cs;
    for (int call = 0; call < kCalls; ++call) {
        const int id = 1 + call % kPoseChainBodies;
        if (operation == kGlobal) {
            getBodyGlobalCoordSystemForFrame(cs, chain.body(id), chain.mapping, worker.values);
            worker.checksum += cs(3, 0) + cs(0, 1);
        } else {
            setBodyCoordSystem(wanted[id], worker.values, {chain.mapping.bodyMap(id), nullptr}, &worker.reference,
                               VaPoseSetOptions());
        }
    }
}

void BM_BodyPose(benchmark::State& state)
{
    const Operation operation = static_cast<Operation>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const PoseChain chain;
    const std::vector<VtCoordSystem> wanted = targets(chain);
    std::vector<Worker> workers(threads);
    for (Worker& w : workers) {
        w.values = chain.values(1);
        w.reference = chain.values(2);
    }
    Worker serial = workers[0];
    run(operation, chain, wanted, serial);

    std::uint64_t allocations = 0;
    for (auto _ : state) {
        allocations += runInLockstep(threads, [&](int t) {
            Worker& w = workers[t];
            w.checksum = 0.0f;
            const auto start = std::chrono::steady_clock::now();
            run(operation, chain, wanted, w);
            const auto end = std::chrono::steady_clock::now();
            w.nanoseconds = std::chrono::duration<double, std::nano>(end - start).count();
        });
    }

    double nanoseconds = 0.0;
    bool identical = true;
    for (const Worker& w : workers) {
        nanoseconds += w.nanoseconds;
        identical = identical && w.checksum == serial.checksum &&
                    std::memcmp(w.values.data(), serial.values.data(),
                                sizeof(VaVar) * static_cast<size_t>(serial.values.count())) == 0;
    }
    const double perCall = nanoseconds / (static_cast<double>(threads) * kCalls);
    state.counters["ns_per_call"] = perCall;
    state.counters["allocs_per_call"] =
        static_cast<double>(allocations) / (static_cast<double>(threads) * kCalls * state.iterations());
    state.counters["values_identical"] = identical ? 1.0 : 0.0;
    state.SetLabel(operation == kGlobal ? "getBodyGlobalCoordSystemForFrame" : "setBodyCoordSystem");
}

// Fixing one body: the parent's posed global system, the pose setting, the body's global system.
void BM_FortyFixes(benchmark::State& state)
{
    const PoseChain chain;
    const std::vector<VtCoordSystem> wanted = targets(chain);
    VtDArray<VaVar> values = chain.values(1);
    const VtDArray<VaVar> reference = chain.values(2);
    float checksum = 0.0f;
    const auto frame = [&] {
        VtCoordSystem cs;
        for (int fix = 0; fix < kFixesPerFrame; ++fix) {
            const int id = 2 + fix % (kPoseChainBodies - 1);
            getBodyGlobalCoordSystemForFrame(cs, *chain.body(id).parent(), chain.mapping, values);
            setBodyCoordSystem(wanted[id], values, {chain.mapping.bodyMap(id), nullptr}, &reference,
                               VaPoseSetOptions());
            getBodyGlobalCoordSystemForFrame(cs, chain.body(id), chain.mapping, values);
            checksum += cs(3, 2);
        }
    };
    // Allocations over untimed frames, apart from the benchmark's own bookkeeping.
    constexpr int kCountedFrames = 1000;
    const auto before = allocation_counter::now();
    for (int f = 0; f < kCountedFrames; ++f) frame();
    const auto after = allocation_counter::now();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) frame();
    const double elapsed =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(checksum);
    const double perFrame = elapsed / static_cast<double>(state.iterations());
    state.counters["ns_per_frame"] = perFrame;
    state.counters["frame_budget_ratio"] = perFrame / kFrameBudgetNanoseconds;
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocation_counter::allocationsBetween(before, after)) / kCountedFrames;
}

BENCHMARK(BM_BodyPose)
    ->Args({kGlobal, 1})
    ->Args({kGlobal, 8})
    ->Args({kSet, 1})
    ->Args({kSet, 8})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FortyFixes)->Unit(benchmark::kMicrosecond);

} // namespace
