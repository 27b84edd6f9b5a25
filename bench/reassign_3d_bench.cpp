// The matrix work of Reassign 3D on its own: the point distance matrix of n markers against
// their reference positions (markers spread over a 1.8 m cube, references the points moved
// by 2 mm noise with every tenth pair swapped), the threshold search and the dense
// assignment, at the seeding threshold. "full": every cell computed (pointDistanceMatrix);
// "bounded": cells that cannot fall below the threshold skipped (pointDistanceMatrixBelow) and
// the assignment built from the listed cells.
// Both give the same threshold and assignment (checked once, untimed: "same"). Counters:
// heap allocations per steady call.

#include "bench/support/allocation_counter.h"
#include "driver/worker_pool/thread_worker_pool.h"
#include "tracking/marker_relabelling.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

struct Scene
{
    explicit Scene(int n) : points(n), references(n), assignment(n)
    {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> coordinate(-900.0f, 900.0f);
        std::normal_distribution<float> noise(0.0f, 2.0f);
        for (Point& p : points) p = Point{coordinate(random), coordinate(random), coordinate(random)};
        for (int i = 0; i < n; ++i) {
            const int from = i % 10 == 0 && i + 1 < n ? i + 1 : (i % 10 == 1 ? i - 1 : i);
            const Point& p = points[from];
            references[i] = Point{p.x + noise(random), p.y + noise(random), p.z + noise(random)};
        }
    }

    // The matrix, the threshold and the assignment; returns the threshold.
    float run(bool bounded, WorkerPool* pool)
    {
        const int n = static_cast<int>(points.size());
        if (bounded) {
            pointDistanceMatrixBelow(matrix, points.data(), references.data(), n,
                                     kReassignSeedingThreshold, pool);
        } else {
            pointDistanceMatrix(matrix, points.data(), references.data(), false, n, nullptr,
                                pool);
        }
        matrix.rows = n;
        const float T = bisectAssignmentThreshold(matrix, kReassignSeedingThreshold);
        solvePointDistanceAssignment(solver, matrix, assignment.data(), T);
        return T;
    }

    std::vector<Point> points, references;
    std::vector<int> assignment;
    PointDistanceMatrix matrix;
    AssignmentSolver solver;
};

void BM_Reassign3DMatrix(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const bool bounded = state.range(2) != 0;
    ThreadWorkerPool pool;
    if (threads > 1) pool.start(threads - 1);
    WorkerPool* workers = threads > 1 ? &pool : nullptr;

    Scene check(n);
    const float fullT = check.run(false, workers);
    const std::vector<int> fullAssignment = check.assignment;
    const float boundedT = check.run(true, workers);
    state.counters["same"] = fullT == boundedT && fullAssignment == check.assignment;

    Scene s(n);
    s.run(bounded, workers);
    const allocation_counter::Snapshot before = allocation_counter::now();
    for (auto _ : state) benchmark::DoNotOptimize(s.run(bounded, workers));
    const allocation_counter::Snapshot after = allocation_counter::now();
    state.counters["allocs_per_call"] =
        static_cast<double>(allocation_counter::allocationsBetween(before, after)) /
        static_cast<double>(state.iterations());
}

BENCHMARK(BM_Reassign3DMatrix)
    ->ArgNames({"markers", "threads", "bounded"})
    ->ArgsProduct({{600, 1700}, {1, 4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
