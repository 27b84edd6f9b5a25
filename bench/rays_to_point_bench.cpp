// One marker's 3-D point from its camera rays (markerPointFromCameraRays), at 2 to 32 rays,
// every marker's point of a frame (computeMarkerPoints) and every marker's distance-weighted
// re-solve from a start point (rayPointWithDistanceWeights): time and heap allocations per
// call. The rays come from the synthetic rig with slightly noisy globs.

#include "bench/support/allocation_counter.h"
#include "bench/support/step_cost.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/rays_to_point.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace {

constexpr int kMarkers = 200;
constexpr double kFrameBudgetSeconds = 8.3e-3;

void BM_MarkerPointFromCameraRays(benchmark::State& state)
{
    test_support::SyntheticRigOptions options;
    options.cameraCount = static_cast<int>(state.range(0));
    options.markerCount = kMarkers;
    options.pixelNoise = 0.2f;
    const test_support::SyntheticRig rig(options);
    const test_support::SyntheticFrame frame = rig.frame(0);
    const int cameras = rig.cameraCount();

    // Rows of the markers that every camera sees.
    std::vector<const Glob_t*> rows;
    std::vector<const Glob_t*> row(cameras);
    for (int m = 0; m < kMarkers; ++m)
        if (test_support::trueMarkerRow(frame, m, row.data()) == cameras)
            rows.insert(rows.end(), row.begin(), row.end());
    const int markers = static_cast<int>(rows.size()) / cameras;
    if (markers == 0) {
        state.SkipWithError("no marker seen by every camera");
        return;
    }

    Point point;
    float record[6];
    int m = 0;
    const allocation_counter::Snapshot before = allocation_counter::now();
    for (auto _ : state) {
        const float error = markerPointFromCameraRays(rows.data() + m * cameras, cameras, point,
                                                      record, rig.calibration());
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(point);
        if (++m == markers) m = 0;
    }
    const allocation_counter::Snapshot after = allocation_counter::now();
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(allocation_counter::allocationsBetween(before, after)),
                           benchmark::Counter::kAvgIterations);
    state.counters["rays"] = static_cast<double>(cameras);
}
BENCHMARK(BM_MarkerPointFromCameraRays)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

test_support::SyntheticRigOptions frameOptions(const benchmark::State& state, float dropoutRate)
{
    test_support::SyntheticRigOptions options;
    options.cameraCount = static_cast<int>(state.range(0));
    options.markerCount = static_cast<int>(state.range(1));
    options.pixelNoise = 0.2f;
    options.dropoutRate = dropoutRate;
    return options;
}

// A frame of the rig with cameras x markers given by the bench's two arguments, and its
// marker ray table (rows of the cameras' true globs) with each marker's ray count.
struct MarkerRayFrame
{
    MarkerRayFrame(const benchmark::State& state, float dropoutRate)
        : rig(frameOptions(state, dropoutRate)), frame(rig.frame(0)), cameras(rig.cameraCount()),
          markers(rig.markerCount()), table(static_cast<std::size_t>(cameras) * markers),
          rayCounts(markers)
    {
        for (int m = 0; m < markers; ++m)
            rayCounts[m] = test_support::trueMarkerRow(frame, m, table.data() + m * cameras);
    }

    const test_support::SyntheticRig rig;
    const test_support::SyntheticFrame frame;
    const int cameras;
    const int markers;
    std::vector<const Glob_t*> table;
    std::vector<int> rayCounts;
};

// The whole marker ray table of a frame: cameras x markers, 10 % dropouts.
void BM_ComputeMarkerPoints(benchmark::State& state)
{
    const MarkerRayFrame f(state, 0.1f);
    const test_support::SyntheticRig& rig = f.rig;
    const int markers = f.markers;
    const std::vector<const Glob_t*>& table = f.table;
    const std::vector<int>& rayCounts = f.rayCounts;
    std::vector<Point> points(markers);
    std::vector<float> errors(markers);
    std::vector<float[6]> records(markers);

    const allocation_counter::Snapshot before = allocation_counter::now();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const bool exceeded =
            computeMarkerPoints(table.data(), points.data(), records.data(), rayCounts.data(),
                                errors.data(), markers, 1.0f, rig.calibration());
        benchmark::DoNotOptimize(exceeded);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const allocation_counter::Snapshot after = allocation_counter::now();
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(allocation_counter::allocationsBetween(before, after)),
                           benchmark::Counter::kAvgIterations);
    // Share of the 8.3 ms frame budget (120 Hz).
    state.counters["of budget"] =
        elapsed.count() / static_cast<double>(state.iterations()) / kFrameBudgetSeconds;
}
BENCHMARK(BM_ComputeMarkerPoints)->Args({12, 200})->Args({64, 1700})->Unit(benchmark::kMicrosecond);

// Every marker of a frame re-solved from a start point a few millimetres off its true point
// with distance-weighted rays, as Calc Marker does: cameras x markers, 30 % dropouts.
void BM_RayPointWithDistanceWeights(benchmark::State& state)
{
    const MarkerRayFrame f(state, 0.3f);
    const int cameras = f.cameras;
    const int markers = f.markers;
    std::vector<Point> starts(markers);
    for (int m = 0; m < markers; ++m) {
        const Point& p = f.frame.truePoints[m];
        starts[m] = Point{p.x + 3.0f, p.y - 2.0f, p.z + 1.0f};
    }
    std::vector<Point> points(markers);
    const auto solveAll = [&] {
        for (int m = 0; m < markers; ++m) {
            points[m] = starts[m];
            rayPointWithDistanceWeights(f.table.data() + m * cameras, points[m],
                                        f.rig.calibration(), 2.0f);
        }
    };

    solveAll();
    const StepCost cost;
    for (auto _ : state) {
        solveAll();
        benchmark::ClobberMemory();
    }
    cost.report(state);
}
BENCHMARK(BM_RayPointWithDistanceWeights)
    ->Args({12, 200})
    ->Args({32, 600})
    ->Args({64, 1700})
    ->Unit(benchmark::kMicrosecond);

} // namespace
