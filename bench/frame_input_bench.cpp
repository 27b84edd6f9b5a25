// One frame of the run loop's Reading stage from a glob data file: 16 cameras with 1700
// globs each read, lens-corrected and turned into unit rays by readFrame. Counters: time per
// frame in ms, its share of the 8.3 ms frame budget and heap allocations per steady frame
// (expected 0).

#include "acquisition/acquire_hosts.h"
#include "bench/support/allocation_counter.h"
#include "calibration/tracker_calibration.h"
#include "capture/glob_data_file.h"
#include "driver/input/frame_input.h"
#include "driver/run/run_state.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Writes a one-frame file to a temporary directory, opens it through the run state and times
// readFrame on that same frame again and again by moving the descriptor back. Opening and
// calibration fill process-wide state (runState, acquireHostTable, trackerCalibration) that
// readFrame is not handed as arguments, so both come before the first read. One untimed read
// checks the result and takes first-use allocations out of the counters.
constexpr int kCameras = 16;
constexpr int kGlobs = 1700;
constexpr double kFrameBudgetSeconds = 8.3e-3;

// Writes the header and one full timecoded frame; returns false when it cannot.
bool writeFullFrameFile(const char* path)
{
    GlobLists lists(kCameras);
    // The fixed seed repeats the same pixels on each run, so timings stay comparable.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> pixel(0.0f, 511.0f);
    for (int c = 0; c < kCameras; ++c) {
        lists[c].count = kGlobs;
        for (int g = 0; g < kGlobs; ++g) {
            lists[c].globs[g] = Glob_t{pixel(random), pixel(random), -1, 0.0f, {}};
        }
    }
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    writeGlobDataFileHeader(file, kCameras, 1);
    VtTimecode timecode;
    timecode.hours = 1;
    writeGlobDataFrame(file, lists, kCameras, true, true, timecode);
    // fclose writes out what stdio still buffers, so a failure of that last write also returns
    // false.
    return std::fclose(file) == 0;
}

// Every camera with a random lens and a plain viewing geometry.
void setCalibration()
{
    Dlt_t& calibration = trackerCalibration;
    calibration.cameraCount = kCameras;
    calibration.lensDistortion.resize(kCameras);
    calibration.xAxis.resize(kCameras);
    calibration.yAxis.resize(kCameras);
    calibration.lineOfSight.resize(kCameras);
    VtRandomSeed(11);
    for (int c = 0; c < kCameras; ++c) {
        VtLensDistortion::setRandom(calibration.lensDistortion[c]);
        // Terms in c turn each camera a little differently: camera 0 looks along (0, 0, -1),
        // camera 15 along (1.5, 0, -1) with x axis (0.002, 0, 0.0015).
        calibration.xAxis[c] = Dlt_t::Float3{0.002f, 0.0f, 0.0001f * c};
        calibration.yAxis[c] = Dlt_t::Float3{0.0f, 0.002f, 0.0f};
        calibration.lineOfSight[c] = Dlt_t::Float3{0.1f * c, 0.0f, -1.0f};
    }
}

void BM_ReadCorrectAndRayFrame(benchmark::State& state)
{
    const test_support::TempDir dir("mokar_frame_input_bench");
    const std::string path = dir.file("frames.glb");
    if (!dir.ok() || !writeFullFrameFile(path.c_str())) {
        state.SkipWithError("cannot write the glob data file");
        return;
    }
    RunState& run = runState();
    run.settings.globsFile = path.c_str();
    run.cameraCount = openGlobsFile();
    // The open descriptor keeps the data readable after the name is gone.
    unlink(path.c_str());
    setCalibration();
    const int fd = acquireHostTable.hosts[0].fd;
    // The offset at which openGlobsFile left the descriptor is taken as the start of the frame.
    const off_t frameStart = lseek(fd, 0, SEEK_CUR);

    RawDataInput raw;
    GlobLists lists(kCameras);
    bool loop = false;
    int frameNumber = 1;
    readFrame(raw, lists, frameNumber++, nullptr, false, &loop, false);
    if (lists[kCameras - 1].count != kGlobs) {
        state.SkipWithError("the frame did not read back");
        return;
    }
    const allocation_counter::Snapshot before = allocation_counter::now();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The file holds a single frame, so without this seek the next read would start at its
        // end. The seek is part of the measured time.
        lseek(fd, frameStart, SEEK_SET);
        readFrame(raw, lists, frameNumber++, nullptr, false, &loop, false);
        benchmark::DoNotOptimize(lists[kCameras - 1].globs[kGlobs - 1].direction.z);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const allocation_counter::Snapshot after = allocation_counter::now();
    const double frames = static_cast<double>(state.iterations());
    // For example, 0.00415 s per frame gives ms_per_frame 4.15 and budget_ratio 0.5.
    const double secondsPerFrame = elapsed.count() / frames;
    state.counters["ms_per_frame"] = secondsPerFrame * 1e3;
    state.counters["budget_ratio"] = secondsPerFrame / kFrameBudgetSeconds;
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocation_counter::allocationsBetween(before, after)) / frames;
}
BENCHMARK(BM_ReadCorrectAndRayFrame)->Unit(benchmark::kMillisecond);

} // namespace
