// One camera's glob-to-marker assignment on its cost matrix (solveCostMatrixAssignment on
// the stage's solver, as the per-camera assignment calls it) at 150, 400 and 1700 globs: markers spread over the 512 x 512 image, one glob
// near each visible marker plus a few strays, candidates within the reasonable cost 20 by
// the single-prediction cost 0.8 d^1.5, as the cost matrices give them.

#include "bench/support/allocation_counter.h"
#include "tracking/cost_matrix_assignment.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr float kReasonableCost = 20.0f;
constexpr int kMaxCandidates = 127;

struct CameraProblem
{
    int markerCount = 0;
    int globCount = 0;
    std::vector<float> values;              // globCount x markerCount
    std::vector<std::vector<short>> lists;  // per glob, ended by -1
    std::vector<const short*> rows;
};

CameraProblem makeCamera(int globCount)
{
    std::mt19937 random(static_cast<unsigned>(globCount));
    std::uniform_real_distribution<float> pixel(0.0f, 512.0f);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    CameraProblem p;
    p.markerCount = globCount;
    p.globCount = globCount;
    std::vector<float> mx(p.markerCount), my(p.markerCount);
    for (int m = 0; m < p.markerCount; ++m) {
        mx[m] = pixel(random);
        my[m] = pixel(random);
    }
    std::vector<float> gx(globCount), gy(globCount);
    for (int g = 0; g < globCount; ++g) {
        // Nineteen globs in twenty belong to a marker (in shuffled order), the rest are strays.
        const int m = static_cast<int>(random() % p.markerCount);
        const bool stray = g % 20 == 19;
        gx[g] = stray ? pixel(random) : mx[m] + noise(random);
        gy[g] = stray ? pixel(random) : my[m] + noise(random);
    }
    p.values.assign(static_cast<std::size_t>(globCount) * p.markerCount, 0.0f);
    p.lists.resize(globCount);
    for (int g = 0; g < globCount; ++g) {
        for (int m = 0; m < p.markerCount; ++m) {
            const float d = std::hypot(gx[g] - mx[m], gy[g] - my[m]);
            const float cost = 0.8f * d * std::sqrt(d);
            if (cost >= kReasonableCost || p.lists[g].size() == kMaxCandidates) continue;
            p.values[static_cast<std::size_t>(g) * p.markerCount + m] = cost;
            p.lists[g].push_back(static_cast<short>(m));
        }
        p.lists[g].push_back(-1);
    }
    for (const std::vector<short>& list : p.lists) p.rows.push_back(list.data());
    return p;
}

void BM_CameraAssignment(benchmark::State& state)
{
    const CameraProblem p = makeCamera(static_cast<int>(state.range(0)));
    CostMatrix_t matrix;
    matrix.size = p.markerCount;
    matrix.row_count = p.globCount;
    matrix.reserveCells();
    for (std::size_t i = 0; i < p.values.size(); ++i)
        matrix.values[static_cast<int>(i)] = p.values[i];
    std::vector<int> assignment(p.globCount);
    // The stage's solver: the first solve sizes its front-end buffers; later frames reuse them.
    AssignmentSolver solver;
    solveCostMatrixAssignment(matrix, p.rows.data(), assignment.data(), kReasonableCost, solver);
    const allocation_counter::Snapshot before = allocation_counter::now();
    for (auto _ : state) {
        const float total = solveCostMatrixAssignment(matrix, p.rows.data(), assignment.data(),
                                                      kReasonableCost, solver);
        benchmark::DoNotOptimize(total);
    }
    const allocation_counter::Snapshot after = allocation_counter::now();
    state.counters["allocs_per_call"] =
        static_cast<double>(allocation_counter::allocationsBetween(before, after)) /
        static_cast<double>(state.iterations());
    std::size_t candidates = 0;
    for (const std::vector<short>& list : p.lists) candidates += list.size() - 1;
    state.counters["candidates_per_glob"] =
        static_cast<double>(candidates) / static_cast<double>(p.globCount);
}

BENCHMARK(BM_CameraAssignment)->Arg(150)->Arg(400)->Arg(1700)->Unit(benchmark::kMicrosecond);

}  // namespace
