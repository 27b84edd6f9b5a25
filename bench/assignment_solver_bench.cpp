// One camera's glob-to-marker assignment on its cost matrix (solveCostMatrixAssignment on
// the stage's solver, as the per-camera assignment calls it) at 150, 400 and 1700 globs: markers spread over the 512 x 512 image, one glob
// near each visible marker plus a few strays, candidates within the reasonable cost 20 by
// the single-prediction cost 0.8 d^1.5, as the cost matrices give them.

#include "bench/support/allocation_counter.h"
#include "bench/support/step_cost.h"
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
    const StepCost cost;
    for (auto _ : state) {
        const float total = solveCostMatrixAssignment(matrix, p.rows.data(), assignment.data(),
                                                      kReasonableCost, solver);
        benchmark::DoNotOptimize(total);
    }
    cost.report(state);
    std::size_t candidates = 0;
    for (const std::vector<short>& list : p.lists) candidates += list.size() - 1;
    state.counters["candidates_per_glob"] =
        static_cast<double>(candidates) / static_cast<double>(p.globCount);
}

BENCHMARK(BM_CameraAssignment)->Arg(150)->Arg(400)->Arg(1700)->Unit(benchmark::kMicrosecond);

// The same camera with its costs beside the row lists, as the per-camera assignment holds
// them once its lists are packed: form 0 solves through the per-row value pointers
// (solveSparseAssignmentByRows), form 1 through the packed area (solvePackedSparseAssignment).
void BM_PackedCameraAssignment(benchmark::State& state)
{
    const CameraProblem p = makeCamera(static_cast<int>(state.range(0)));
    const bool packedForm = state.range(1) != 0;
    std::vector<short> entries;
    std::vector<float> costs;
    for (int g = 0; g < p.globCount; ++g) {
        for (const short m : p.lists[g]) {
            entries.push_back(m);
            costs.push_back(m >= 0 ? p.values[static_cast<std::size_t>(g) * p.markerCount + m]
                                   : 0.0f);
        }
    }
    std::vector<const short*> rows;
    std::vector<const float*> rowCosts;
    for (std::size_t g = 0, at = 0; g < p.lists.size(); at += p.lists[g].size(), ++g) {
        rows.push_back(entries.data() + at);
        rowCosts.push_back(costs.data() + at);
    }
    std::vector<int> assignment(p.globCount);
    AssignmentSolver solver;
    auto solve = [&] {
        if (packedForm) {
            return solver.solvePackedSparseAssignment(
                entries.data(), costs.data(), static_cast<int>(entries.size()), rows.data(),
                rowCosts.data(), p.markerCount, p.globCount, assignment.data(), kReasonableCost);
        }
        return solver.solveSparseAssignmentByRows(rows.data(), rowCosts.data(), p.markerCount,
                                                  p.globCount, assignment.data(),
                                                  kReasonableCost);
    };
    solve();
    const StepCost cost;
    for (auto _ : state) {
        const float total = solve();
        benchmark::DoNotOptimize(total);
    }
    cost.report(state);
}

BENCHMARK(BM_PackedCameraAssignment)
    ->ArgNames({"globs", "packed"})
    ->ArgsProduct({{400, 1700}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
