// Both conversions of the raw data converter on a 16-camera recording of 200 globs per camera:
// raw data (binary and gzip) to glob data, and glob data back to raw data (binary and gzip).
// Reports frames per second, time per frame and the heap peak of one conversion, for 3,600 and
// 36,000 frames: the peak stays the same as the file grows, one frame being in memory at a time.

#include "bench/support/allocation_counter.h"
#include "capture/raw_data.h"
#include "capture/raw_data_recorder.h"
#include "system/system_services.h"
#include "tests/support/temp_dir.h"
#include "toolkit/status.h"
#include "toolkit/toolkit_services.h"
#include "tools/rawconv/raw_conversion.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>

namespace {

constexpr int kCameras = 16;
constexpr int kGlobs = 200;

// The input files of one frame count, written on first use and removed at exit.
struct Recording
{
    std::string raw;
    std::string rawGz;
    std::string glob;
};

struct Directory
{
    Directory()
    {
        std::signal(SIGPIPE, SIG_IGN);
        VtSetToolkitServices(VtSystemToolkitServices());
    }
    test_support::TempDir temp{"mokar_rawconv_bench"};
    const std::string path = temp.path();
};

Directory& directory()
{
    static Directory d;
    return d;
}

void writeRaw(const std::string& path, int frames)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> pixel(0.0f, 511.0f);
    VhRDFrame frame;
    frame.setCameraCount(kCameras);
    frame.noTimecode = false;
    RawDataRecorder recorder;
    recorder.open(VtStr(path.c_str()), 0, kCameras, VhRawData::kBinary);
    for (int f = 1; f <= frames; ++f) {
        frame.frameNumber = f;
        frame.timecode = VtPackTimecode(10 + f / 432000, f / 7200 % 60, f / 120 % 60, f % 120, 0);
        for (int c = 0; c < kCameras; ++c) {
            VhRDCamera& camera = frame.cameraAt(c);
            camera.globs.resize(kGlobs);
            for (int g = 0; g < kGlobs; ++g) camera.globs[g] = {1, pixel(random), pixel(random)};
        }
        recorder.writeFrame(frame);
    }
    recorder.close();
}

const Recording& recording(int frames)
{
    static std::map<int, Recording> recordings;
    auto found = recordings.find(frames);
    if (found != recordings.end()) return found->second;
    const std::string base = directory().path + "/r" + std::to_string(frames);
    Recording r{base + ".raw", base + ".raw.gz", base + ".glb"};
    writeRaw(r.raw, frames);
    writeRaw(r.rawGz, frames);
    std::ostream quiet(nullptr);
    convertRawToGlobData(r.raw.c_str(), r.glob.c_str(), true, quiet);
    VtDefaultStatus.clear();
    return recordings.emplace(frames, r).first->second;
}

void report(benchmark::State& state, int frames, const allocation_counter::Snapshot& after)
{
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
    // Seconds per frame (the goal: 1/20 of a 120 Hz frame, 417 us).
    state.counters["perFrame"] = benchmark::Counter(
        static_cast<double>(frames),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peakHeapMiB"] = static_cast<double>(after.peakBytes) / (1024.0 * 1024.0);
}

// Argument 0: frames; argument 1: 1 for the gzip raw data file.
void BM_RawToGlobData(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const Recording& r = recording(frames);
    const std::string& input = state.range(1) ? r.rawGz : r.raw;
    const std::string output = directory().path + "/out.glb";
    std::ostream quiet(nullptr);
    allocation_counter::resetPeak();
    for (auto _ : state) {
        const RawConversionEnd end = convertRawToGlobData(input.c_str(), output.c_str(), true, quiet);
        if (end != RawConversionEnd::Converted) state.SkipWithError("conversion failed");
    }
    report(state, frames, allocation_counter::now());
    VtDefaultStatus.clear();
}

void BM_GlobDataToRaw(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const Recording& r = recording(frames);
    const std::string output = directory().path + (state.range(1) ? "/out.raw.gz" : "/out.raw");
    std::ostream quiet(nullptr);
    allocation_counter::resetPeak();
    for (auto _ : state) {
        const RawConversionEnd end =
            convertGlobDataToRaw(r.glob.c_str(), output.c_str(), false, true, quiet);
        if (end != RawConversionEnd::Converted) state.SkipWithError("conversion failed");
    }
    report(state, frames, allocation_counter::now());
    VtDefaultStatus.clear();
}

}  // namespace

BENCHMARK(BM_RawToGlobData)
    ->ArgsProduct({{3600, 36000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GlobDataToRaw)
    ->ArgsProduct({{3600, 36000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
