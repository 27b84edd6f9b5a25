// Per-sample recording costs: a stream timing line per camera frame or IMU sample, an IMU
// data line per sample, and the raw-angle rotation of every IMU sample. Each reports its
// heap allocations per iteration, which must be 0.
#include "bench/support/allocation_counter.h"
#include "capture/imu_calibration.h"
#include "capture/imu_data_file.h"
#include "capture/stream_timing.h"

#include <benchmark/benchmark.h>

namespace {

// Takes the closing snapshot itself, so it has to run straight after the timed loop. The total is
// divided by the iteration count: 5 allocations over 1000 iterations report 0.005, so even a rare
// buffer growth shows.
void reportAllocations(benchmark::State& state, const allocation_counter::Snapshot& before)
{
    // Read before state.counters is touched, since inserting a counter allocates a map node.
    const auto allocations = allocation_counter::allocationsBetween(before, allocation_counter::now());
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_StreamTimingLogFrame(benchmark::State& state)
{
    StreamDescriptorList list;
    list.add(VhStreamTimingDataNamespace::kStreamCameras, VtStr(""));
    for (const char* name : {"left", "right", "head", "back"}) list.add(VhStreamTimingDataNamespace::kStreamImu, VtStr(name));
    StreamTimingWriter writer;
    // Writing to the null device keeps disk speed and file growth out of the timing.
    writer.open("/dev/null", list);
    const VtStr name("back");
    uint64_t time = 1000000;
    int frame = 0;
    // Taken after the list, the writer and the name are set up, so their allocations are not
    // counted.
    const auto before = allocation_counter::now();
    for (auto _ : state) {
        // Frame and time advance on every pass: the first line gets 1 and 1008333, the second 2
        // and 1016666.
        writer.logFrame(VhStreamTimingDataNamespace::kStreamImu, ++frame, name, time += 8333);
    }
    // Comes before close, so that closing the writer adds nothing to the count.
    reportAllocations(state, before);
    writer.close();
}
BENCHMARK(BM_StreamTimingLogFrame);

void BM_ImuDataWriteSample(benchmark::State& state)
{
    ImuDataWriter writer;
    writer.open("/dev/null", true, VtDefaultStatus);
    ImuFrame sample;
    sample.hours = 10;
    sample.minutes = 20;
    sample.seconds = 30;
    sample.frames = 4;
    // Runs from -1234.5 to 1335.5, turning positive at i = 4 (50.5), so both signs get written.
    for (int i = 0; i < 9; ++i) sample.values[i] = -1234.5f + 321.25f * static_cast<float>(i);
    const VtStr name("left");
    const auto before = allocation_counter::now();
    for (auto _ : state) {
        ++sample.frame;
        writer.writeSample(sample, name);
    }
    reportAllocations(state, before);
    writer.close();
}
BENCHMARK(BM_ImuDataWriteSample);

void BM_ImuRawAnglesToMatrix(benchmark::State& state)
{
    float raw[3] = {1200.0f, -3400.0f, 5600.0f};
    const auto before = allocation_counter::now();
    for (auto _ : state) {
        // Changing the input each pass keeps the compiler from computing the rotation once outside
        // the loop.
        raw[0] += 1.0f;
        VtMatrix3f rotation = imuRawAnglesToMatrix(raw);
        benchmark::DoNotOptimize(rotation);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_ImuRawAnglesToMatrix);

} // namespace
