// Body maps of a 20-body skeleton, six transforms per body (one of them a combination of two
// terms). A frame applies every body map, reads and sets the value of every transform and
// looks every body map up by body id. Frames run at 1 and 4 threads, each thread on its own
// values. Counters: median and p99 microseconds per frame, their share of the 8.3 ms frame
// of a 120 Hz capture, heap allocations per frame, and whether every thread ends with the
// values of the one-thread run.

#include "bench/support/lockstep_threads.h"
#include "modeldata/graphic_mapping.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr int kBodies = 20;
constexpr int kValuesPerBody = 6;
constexpr int kValues = kBodies * kValuesPerBody;
constexpr int kFrames = 20000;
constexpr double kFrameBudgetMicroseconds = 8333.3;

// Body b (1-based) drives tx, ty, tz, ry, rx by one variable each and rz by the mean of two.
VaGraphicMapping skeletonMapping()
{
    VaGraphicMapping mapping;
    for (int b = 1; b <= kBodies; ++b) {
        const int base = (b - 1) * kValuesPerBody;
        VaExtBodyMap map(b);
        map.addTransform(1, base + 1);
        map.addTransform(2, base + 2);
        map.addTransform(3, base + 3);
        VtDArray<int> ids;
        ids.append(base + 4);
        ids.append(base + 5);
        VtDArray<float> coefficients(2, 0.5f);
        map.addCombTransform(6, ids, coefficients, 0.1f);
        map.addTransform(5, base + 5);
        map.addTransform(4, base + 6);
        map.completeSixDof();
        mapping.addBodyMap(map);
    }
    return mapping;
}

struct Worker
{
    VtDArray<VaVar> values;
    std::vector<double> times;
    float checksum = 0.0f;
};

void runFrame(const VaGraphicMapping& mapping, Worker& worker, int frame)
{
    VtCoordSystem cs;
    const float step = 1e-4f * static_cast<float>(frame % 7);
    for (int b = 1; b <= kBodies; ++b) {
        const VaUnlockedBodyMap* map = mapping.bodyMap(b);
        map->apply(worker.values, cs);
        worker.checksum += cs(3, 0) + cs(0, 1);
        for (const VaUnlockedTransform* t : *map) t->setValue(worker.values, t->value(worker.values) + step);
    }
}

void BM_BodyMapsFrame(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const VaGraphicMapping mapping = skeletonMapping();
    std::vector<Worker> workers(threads);
    for (Worker& w : workers) {
        w.values.resize(kValues);
        for (int i = 0; i < kValues; ++i) w.values[i] = VaVar(0.01f * static_cast<float>(i % 13));
        w.times.reserve(kFrames);
    }
    // The one-thread reference values.
    Worker reference = workers[0];
    for (int f = 0; f < kFrames; ++f) runFrame(mapping, reference, f);

    std::uint64_t allocations = 0;
    for (auto _ : state) {
        allocations += runInLockstep(threads, [&](int t) {
            Worker& w = workers[t];
            for (int f = 0; f < kFrames; ++f) {
                const auto start = std::chrono::steady_clock::now();
                runFrame(mapping, w, f);
                const auto end = std::chrono::steady_clock::now();
                w.times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            }
        });
    }

    std::vector<double> times;
    bool identical = true;
    for (const Worker& w : workers) {
        times.insert(times.end(), w.times.begin(), w.times.end());
        identical = identical && w.checksum == reference.checksum &&
                    std::memcmp(w.values.data(), reference.values.data(), sizeof(VaVar) * kValues) == 0;
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p99 = times[std::min(times.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(times.size())))];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.counters["median_budget_ratio"] = median / kFrameBudgetMicroseconds;
    state.counters["p99_budget_ratio"] = p99 / kFrameBudgetMicroseconds;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(threads * kFrames);
    state.counters["values_identical"] = identical ? 1.0 : 0.0;
}

BENCHMARK(BM_BodyMapsFrame)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
