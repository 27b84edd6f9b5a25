// The per-frame solve of every problem of a run: 1, 2, 4 and 8 synthetic humanoids (20
// bodies, 63 variables, 50 markers, two IMUs, keyed limits on 5 variables and keyed guides on
// 5 others: 20 keyed curves each), one analyze problem each, over 1200 frames on the run's
// worker pool of 1, 2, 4 and 8 threads (the caller included, as QUARN_MOKAR_THREADS counts
// them). Each frame the markers are seen with 0.5 mm of normal noise, about 10 % hidden and
// 5 % along a single ray (fixed seed); settling restarts every 200 frames (settle counter
// back to 2), so that 12 frames are settling frames and the rest steady ones.
//
// Counters, for steady and settling frames apart: median and p99 milliseconds per frame,
// the calling thread's median CPU milliseconds per frame (not stretched by a loaded machine),
// the p99's share of the 8.3 ms frame of a 120 Hz capture ("budget_share"), the speed-up of
// the steady median over the same subjects on one thread, line searches per solve group and
// frame ("iterations_per_group"), heap allocations per frame (every thread), and over the
// steady frames the RMS error of the solved variables against the truth (all variables,
// and translations in mm and rotations in radians apart). "state_hash" hashes every
// frame's variables: equal at every thread count.
//
// All 16 runs take several minutes (the pose solves cost about 5 ms of CPU per humanoid and
// frame); --benchmark_filter=subjects:4/ runs the four-subject row alone.

#include "analysis/analysis_data.h"
#include "analysis/analysis_services.h"
#include "analysis/analysis_upkeep.h"
#include "analysis/frame_solve.h"
#include "analysis/problem_solve.h"
#include "bench/support/allocation_counter.h"
#include "driver/worker_pool/thread_worker_pool.h"
#include "tests/support/subject_problems.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

namespace {

constexpr int kFrames = 1200;
constexpr int kSettlingRestartFrames = 200;
constexpr double kFrameBudgetMs = 8.3;

using test_support::SubjectProblems;
using test_support::SubjectRunFrame;

// Steady medians on one thread by subject count, for the speed-up.
std::map<int, double>& singleThreadMedians()
{
    static std::map<int, double> medians;
    return medians;
}

class IgnoreChanges final : public ParameterChangedFunction
{
public:
    void changed(const VtStr& /*name*/, const VtStr& /*value*/) override { ++count; }
    int count = 0;
};

struct FrameTimes
{
    std::vector<double> ms;
    std::vector<double> callerCpuMs;
    std::uint64_t allocations = 0;
    long long lineSearches = 0;

    static double quantile(std::vector<double> sorted, double q)
    {
        std::sort(sorted.begin(), sorted.end());
        const std::size_t last = sorted.size() - 1;
        return sorted[std::min(last, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
    }
    double quantile(double q) const { return quantile(ms, q); }
};

// CPU time of the calling thread: unlike the wall time, not stretched by other processes.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

// The solver states of the problems' analysis data.
std::vector<AnalysisSolverState*> solverStates(VtDArray<Problem>& problems)
{
    std::vector<AnalysisSolverState*> states;
    for (int i = 0; i < problems.count(); ++i) {
        auto* data = dynamic_cast<AnalysisData*>(problems[i].analysis.analysisData.get());
        states.push_back(data != nullptr ? data->solverState.get() : nullptr);
    }
    return states;
}

long long lineSearches(const std::vector<AnalysisSolverState*>& states)
{
    long long total = 0;
    for (const AnalysisSolverState* s : states) total += s->analyzeManager.lineSearchCount();
    return total;
}

// FNV-1a over the bits of the floats.
void hashFloats(std::uint32_t& hash, const std::vector<float>& values)
{
    for (float v : values) {
        std::uint32_t word;
        std::memcpy(&word, &v, sizeof word);
        for (int b = 0; b < 4; ++b) {
            hash ^= (word >> (8 * b)) & 0xffu;
            hash *= 16777619u;
        }
    }
}

void BM_SolveAllProblems(benchmark::State& state)
{
    const int subjects = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    test_support::fillTestSystemServices();
    installAnalysisServices();

    test_support::TempDir directory("mokar_solve_bench");
    SubjectProblems run;
    test_support::SubjectProblemsOptions options;
    options.subjects = subjects;
    const std::string failure = run.build(options, directory.path());
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const std::vector<AnalysisSolverState*> states = solverStates(run.problems);
    int groups = 0;
    for (const AnalysisSolverState* s : states) {
        if (s == nullptr) {
            state.SkipWithError("an analysis without a solver state");
            return;
        }
        groups += s->analyzeManager.groupCount();
    }

    ThreadWorkerPool pool;
    pool.start(threads - 1);
    AnalysisModel model;
    ProblemSolveContext context;
    context.model = &model;
    IgnoreChanges changes;
    SubjectRunFrame frame = run.makeFrame();

    for (auto _ : state) {
        FrameTimes steady;
        FrameTimes settling;
        double squaredAll = 0.0;
        double squaredTranslation = 0.0;
        double squaredRotation = 0.0;
        long long countAll = 0;
        long long countTranslation = 0;
        std::uint32_t hash = 2166136261u;
        for (int f = 0; f < kFrames; ++f) {
            if (f > 0 && f % kSettlingRestartFrames == 0)
                for (AnalysisSolverState* s : states) s->settleCounter = 2;
            const bool isSettling = states.front()->settleCounter > 0;
            run.observe(f, frame);
            FrameTimes& times = isSettling ? settling : steady;

            const long long searchesBefore = lineSearches(states);
            const auto before = allocation_counter::now();
            const double cpuStart = threadCpuMs();
            const auto start = std::chrono::steady_clock::now();
            solveAllProblems(context, frame.markers.data(), frame.flags.data(), frame.rays.data(), run.markerCount(),
                             frame.rayCounts.data(), frame.sysVars.data(), frame.pointWeights.data(),
                             frame.rayWeights.data(), run.sysVarCount(), run.problems, &pool, changes,
                             SolveFrameTag{f, 0}, f);
            const auto end = std::chrono::steady_clock::now();
            times.callerCpuMs.push_back(threadCpuMs() - cpuStart);
            times.allocations += allocation_counter::allocationsBetween(before, allocation_counter::now());
            times.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            times.lineSearches += lineSearches(states) - searchesBefore;
            clearAnalysisPending(run.problems);
            hashFloats(hash, frame.sysVars);

            if (isSettling) continue;
            for (int s = 0; s < subjects; ++s) {
                const std::vector<double> truth = run.truthAt(s, f);
                const float* solved = frame.sysVars.data() + s * run.subject.variableCount();
                for (std::size_t k = 0; k < truth.size(); ++k) {
                    const double miss = static_cast<double>(solved[k]) - truth[k];
                    squaredAll += miss * miss;
                    ++countAll;
                    if (k < 3) {
                        squaredTranslation += miss * miss;
                        ++countTranslation;
                    } else {
                        squaredRotation += miss * miss;
                    }
                }
            }
        }

        const double steadyMedian = steady.quantile(0.5);
        if (threads == 1) singleThreadMedians()[subjects] = steadyMedian;
        const auto one = singleThreadMedians().find(subjects);
        const auto report = [&](const char* prefix, const FrameTimes& times) {
            const std::string p = prefix;
            const double frames = static_cast<double>(times.ms.size());
            state.counters[p + "median_ms"] = times.quantile(0.5);
            state.counters[p + "p99_ms"] = times.quantile(0.99);
            state.counters[p + "caller_cpu_median_ms"] = FrameTimes::quantile(times.callerCpuMs, 0.5);
            state.counters[p + "budget_share"] = times.quantile(0.99) / kFrameBudgetMs;
            state.counters[p + "iterations_per_group"] = static_cast<double>(times.lineSearches) / (frames * groups);
            state.counters[p + "allocs_per_frame"] = static_cast<double>(times.allocations) / frames;
        };
        report("", steady);
        report("settling_", settling);
        state.counters["speed_up"] = one != singleThreadMedians().end() ? one->second / steadyMedian : 0.0;
        state.counters["rms_var_err"] = std::sqrt(squaredAll / static_cast<double>(countAll));
        state.counters["rms_trans_err_mm"] = std::sqrt(squaredTranslation / static_cast<double>(countTranslation));
        state.counters["rms_rot_err_rad"] =
            std::sqrt(squaredRotation / static_cast<double>(countAll - countTranslation));
        state.counters["groups"] = groups;
        state.counters["state_hash"] = static_cast<double>(hash);
        state.counters["changes_reported"] = changes.count;
    }
}

void subjectsByThreads(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"subjects", "threads"});
    for (int subjects : {1, 2, 4, 8})
        for (int threads : {1, 2, 4, 8}) b->Args({subjects, threads});
}
BENCHMARK(BM_SolveAllProblems)->Apply(subjectsByThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
