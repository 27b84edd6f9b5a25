// One marker's 3-D point from its camera rays (markerPointFromCameraRays), at 2 to 32 rays:
// time per point and heap allocations per call. The rays come from the synthetic rig with
// one camera per ray and slightly noisy globs.

#include "bench/support/allocation_counter.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/rays_to_point.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kMarkers = 200;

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

} // namespace
