// The analyze manager's per-frame work on the synthetic subjects.
//
// SolveGroupsFullOrCritical: the humanoid (20 bodies, 63 variables, 50 markers) over 1200
// frames of smooth motion with 0.5 mm of normal noise on every marker (fixed seed); the
// first frame from zeros (cold), every later one warm-started from the frame before.
// Counters: median and p99 microseconds per warm frame and their share of the 8.3 ms frame
// of a 120 Hz capture, line searches per frame, mean error, the largest translation and
// rotation errors against the truth (with the variable and frame of the latter), and
// allocations per steady frame.
//
// ApplyKeyedSysVarValues: 100 keyed variables (lower and upper limits, guide value and guide
// weight, four keys each) of nine disjoint chains (108 variables) over 1200 frames; the
// same time and allocation counters.

#include "analysis/analyze_manager.h"
#include "bench/support/allocation_counter.h"
#include "bench/support/frame_times.h"
#include "tests/support/subject_targets.h"
#include "tests/support/synthetic_subject.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kFrames = 1200;

bool setUpManager(benchmark::State& state, VhpAnalyzeManager& manager, const SyntheticSubject& subject)
{
    VtStatus status;
    manager.setup(subject.definition, subject.bodyDefinition, subject.limits, subject.searchParameters, status);
    if (!manager.isBuilt()) state.SkipWithError("set-up failed");
    return manager.isBuilt();
}

void BM_SolveGroupsFullOrCritical(benchmark::State& state)
{
    const SyntheticSubject subject = SyntheticSubject::humanoid();
    VhpAnalyzeManager manager;
    if (!setUpManager(state, manager, subject)) return;
    std::mt19937 random(20261219);
    std::normal_distribution<double> noise(0.0, 0.5);
    std::vector<std::vector<double>> truths;
    std::vector<std::vector<std::array<double, 3>>> offsets;
    for (int f = 0; f < kFrames; ++f) {
        truths.push_back(subject.truthAt(f));
        std::vector<std::array<double, 3>> o(static_cast<std::size_t>(subject.markerCount()));
        for (std::array<double, 3>& p : o) p = {noise(random), noise(random), noise(random)};
        offsets.push_back(o);
    }

    for (auto _ : state) {
        VpVector values(static_cast<uint32_t>(subject.variableCount()));
        std::vector<double> times;
        times.reserve(kFrames);
        double errorSum = 0.0;
        double worstTranslation = 0.0;  // mm, the root's three translations
        double worstRotation = 0.0;     // radians, every other variable
        int worstRotationVariable = 0;
        int worstRotationFrame = 0;
        manager.printStatistics();
        std::uint64_t allocations = 0;
        for (int f = 0; f < kFrames; ++f) {
            setSubjectTargets(manager, subject, truths[static_cast<std::size_t>(f)],
                              &offsets[static_cast<std::size_t>(f)]);
            const auto before = allocation_counter::now();
            const auto start = std::chrono::steady_clock::now();
            const double error = manager.solveGroupsFullOrCritical(values, f > 0, nullptr, 0.0);
            const double elapsed = frame_times::microsecondsSince(start);
            if (f > 0) {
                allocations += allocation_counter::allocationsBetween(before, allocation_counter::now());
                times.push_back(elapsed);
            }
            errorSum += error;
            for (uint32_t i = 0; i < values.count; ++i) {
                const double miss = std::fabs(values[i] - truths[static_cast<std::size_t>(f)][i]);
                if (i < 3) {
                    worstTranslation = std::max(worstTranslation, miss);
                } else if (miss > worstRotation) {
                    worstRotation = miss;
                    worstRotationVariable = static_cast<int>(i) + 1;
                    worstRotationFrame = f;
                }
            }
        }
        frame_times::setCounters(state, times);
        state.counters["line_searches_per_frame"] = static_cast<double>(manager.lineSearchCount()) / kFrames;
        state.counters["mean_error"] = errorSum / kFrames;
        state.counters["worst_translation_error_mm"] = worstTranslation;
        state.counters["worst_rotation_error_rad"] = worstRotation;
        state.counters["worst_rotation_variable"] = worstRotationVariable;
        state.counters["worst_rotation_frame"] = worstRotationFrame;
        state.counters["allocs_per_frame"] = static_cast<double>(allocations) / (kFrames - 1);
    }
}
BENCHMARK(BM_SolveGroupsFullOrCritical)->Iterations(1)->Unit(benchmark::kMillisecond);

VhKeyedSysVarFloat keyedCurve(int id, float base, float swing)
{
    VhKeyedSysVarFloat record;
    record.sysVarId = id;
    for (int k = 0; k < 4; ++k)
        addFloatKey(record.curve, k * kFrames / 3, base + swing * static_cast<float>((k % 2 == 0) ? 1 : -1));
    return record;
}

void BM_ApplyKeyedSysVarValues(benchmark::State& state)
{
    const SyntheticSubject subject = SyntheticSubject::chain(9);
    VhpAnalyzeManager manager;
    if (!setUpManager(state, manager, subject)) return;
    // Two-sided limits on every keyed variable, so that both bounds are keyed.
    for (int id = 1; id <= 100; ++id) {
        VhSysVarLimit limit(id);
        limit.setLowerActive(true);
        limit.setUpperActive(true);
        limit.lower = -2.0f;
        limit.upper = 2.0f;
        manager.setSysVarLimits(limit);
    }
    std::array<VtDArray<VhKeyedSysVarFloat>, kSysVarPropertyCount> lists;
    for (int id = 1; id <= 100; ++id) {
        lists[kSysVarLowerLimit].append(keyedCurve(id, -1.0f, 0.5f));
        lists[kSysVarUpperLimit].append(keyedCurve(id, 1.0f, 0.5f));
        lists[kSysVarGuideValue].append(keyedCurve(id, 0.0f, 1.5f));
        lists[kSysVarGuideWeight].append(keyedCurve(id, 1.0f, 2.0f));
    }
    KeyedSysVarLists keyed;
    for (std::size_t k = 0; k < keyed.size(); ++k) keyed[k] = &lists[k];

    for (auto _ : state) {
        std::vector<double> times;
        times.reserve(kFrames);
        manager.applyKeyedSysVarValues(0, keyed);
        const auto before = allocation_counter::now();
        for (int f = 0; f < kFrames; ++f) {
            const auto start = std::chrono::steady_clock::now();
            manager.applyKeyedSysVarValues(f, keyed);
            times.push_back(frame_times::microsecondsSince(start));
        }
        const std::uint64_t allocations = allocation_counter::allocationsBetween(before, allocation_counter::now());
        frame_times::setCounters(state, times);
        state.counters["allocs_per_frame"] = static_cast<double>(allocations) / kFrames;
        state.counters["guide_of_variable_1"] = manager.guideValue(1);
    }
}
BENCHMARK(BM_ApplyKeyedSysVarValues)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
