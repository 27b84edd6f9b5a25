// The Drift stage on a synthetic frame: 8 cameras, 50 markers seen by all of them, with
// and without one camera turned by 0.002 rad.

#include "bench/support/allocation_counter.h"
#include "calibration/calibration_file.h"
#include "calibration/dlt_keying.h"
#include "tracking/drift_compensation.h"
#include "tests/support/pinhole_camera.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

namespace {

constexpr int kCameras = 8;
// Also passed to the stage's run as its last argument, so it has to match the number of table
// entries and globs per camera that Frame fills.
constexpr int kMarkers = 50;
// Zero-based, so it must stay below kCameras.
constexpr int kDriftedCamera = 3;

// The stage's messages ("Drift camera ...") are the product's; the benchmark prints only
// its table.
void silent(const char*) {}

// One synthetic input in which images and rays disagree on purpose: glob positions come from a
// turned copy of the calibration, while ray directions come from the unturned one. With a zero
// turn the two describe the same cameras.
struct Frame
{
    explicit Frame(const VhCalibrationDrift::RotationOffset& turn)
        : table(std::make_unique<MarkerResultTable>())
    {
        VhCalibrationData data;
        data.setCameraCount(kCameras);
        for (int i = 0; i < kCameras; ++i) {
            // Spaces the cameras 45 degrees apart on a circle of radius 1000 at height 300; camera
            // 1, for instance, sits at 0.785 + 0.3 = 1.085 rad.
            const double angle = 2.0 * 3.14159265358979 * i / kCameras + 0.3;
            const double centre[3] = {1000.0 * std::cos(angle), 300.0, 1000.0 * std::sin(angle)};
            float dlt[11];
            test_support::pinholeDlt(dlt, centre[0], centre[1], centre[2]);
            // The calibration data is indexed by coefficient first and camera second, so each
            // camera fills one column.
            for (int j = 0; j < 11; ++j) data.dlt[j][i] = dlt[j];
        }
        DltKeying keying;
        calibration.setFromCalibrationData(keying, data);
        // The turn goes into a copy, with its own drift base, so that the calibration and drift
        // members stay unturned.
        Dlt_t actual = calibration;
        VhCalibrationDrift base;
        base.adoptCalibration(calibration);
        applyRotationOffset(actual, kDriftedCamera, turn, base);

        // The fixed seed gives every Frame the same marker positions, so two frames built with the
        // same turn are interchangeable.
        std::mt19937 random(5);
        std::uniform_real_distribution<float> coordinate(-250.0f, 250.0f);
        lists.resize(kCameras);
        // The counts must start at zero because the marker loop appends through count++.
        for (int c = 0; c < kCameras; ++c) lists[c].count = 0;
        for (int i = 0; i < kMarkers; ++i) {
            const VtPoint p{coordinate(random), coordinate(random), coordinate(random)};
            table->points[i].set(p.x, p.y, p.z);
            table->rayCounts[i] = kCameras;
            for (int c = 0; c < kCameras; ++c) {
                // Every camera receives every marker in the same order, so glob i of each list
                // carries marker i, which agrees with the ray count of kCameras set above.
                Glob_t& glob = lists[c].globs[lists[c].count++];
                actual.projectPoint(p, c, glob.x, glob.y);
                glob.markerId = i;
                glob.rayError = 0.0f;
                const Dlt_t::Float3& los = calibration.lineOfSight[c];
                const Dlt_t::Float3& ax = calibration.xAxis[c];
                const Dlt_t::Float3& ay = calibration.yAxis[c];
                // Offsets from the image centre (256, 256) with y flipped to point up: a glob at
                // (300, 200) gives u = 44 and v = 56.
                const float u = glob.x - 256.0f;
                const float v = 256.0f - glob.y;
                VtPoint d{los.x + u * ax.x + v * ay.x, los.y + u * ax.y + v * ay.y,
                          los.z + u * ax.z + v * ay.z};
                // Scales the ray to unit length before it is stored.
                const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                glob.direction.set(d.x / l, d.y / l, d.z / l);
            }
        }
        drift.adoptCalibration(calibration);
    }

    Dlt_t calibration;
    GlobLists lists;
    std::unique_ptr<MarkerResultTable> table;
    VhCalibrationDrift drift;
};

void BM_CompensateDriftNoDrift(benchmark::State& state)
{
    Frame frame(VhCalibrationDrift::RotationOffset{0.0f, 0.0f, 0.0f});
    DriftStage stage(&silent);
    // One frame grows the stage's buffers; steady state starts after it.
    stage.run(*frame.table, frame.lists, frame.drift, frame.calibration, 1, nullptr, kMarkers);
    const allocation_counter::Snapshot before = allocation_counter::now();
    // Nothing is restored between iterations, so each call continues from the state the previous
    // one left.
    for (auto _ : state) {
        const bool corrected = stage.run(*frame.table, frame.lists, frame.drift,
                                         frame.calibration, 1, nullptr, kMarkers);
        benchmark::DoNotOptimize(corrected);
    }
    const allocation_counter::Snapshot after = allocation_counter::now();
    state.counters["allocs/iter"] = benchmark::Counter(
        static_cast<double>(allocation_counter::allocationsBetween(before, after)),
        benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CompensateDriftNoDrift)->Unit(benchmark::kMicrosecond);

void BM_CompensateDriftTurnedCamera(benchmark::State& state)
{
    // Stays untouched as the source for the resets in the loop; frame is built with the same seed
    // and turn and so starts out equal to it.
    const Frame original(VhCalibrationDrift::RotationOffset{0.0f, 0.002f, 0.0f});
    Frame frame(VhCalibrationDrift::RotationOffset{0.0f, 0.002f, 0.0f});
    DriftStage stage(&silent);
    int corrections = 0;
    // Only the stage's own allocations count, not those of the paused frame reset.
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Members are copied one by one because the unique_ptr to the table makes Frame
        // non-copyable. Without this reset, a correction made in one iteration would carry over
        // into the next.
        frame.lists = original.lists;
        frame.calibration = original.calibration;
        frame.drift = original.drift;
        state.ResumeTiming();
        const allocation_counter::Snapshot before = allocation_counter::now();
        // The bool result adds 0 or 1, so the averaged counter is the share of iterations in which
        // run returned true.
        corrections += stage.run(*frame.table, frame.lists, frame.drift, frame.calibration, 1,
                                 nullptr, kMarkers);
        allocations += allocation_counter::allocationsBetween(before, allocation_counter::now());
    }
    state.counters["corrected"] =
        benchmark::Counter(corrections, benchmark::Counter::kAvgIterations);
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CompensateDriftTurnedCamera)->Unit(benchmark::kMicrosecond);

} // namespace
