// Offline frame input and raw recording: a binary raw data file of 12 cameras x 200 globs with a
// glob id mapping that labels every glob, delivered camera by camera; and the recorder writing
// the same frame. Reports time and heap allocations per frame.

#include "bench/support/allocation_counter.h"
#include "capture/raw_data_file.h"
#include "capture/raw_data_input.h"
#include "capture/raw_data_recorder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int kCameras = 12;
constexpr int kGlobs = 200;
constexpr int kFrames = 500;

VhRDFrame makeFrame(int number, std::mt19937& random)
{
    std::uniform_real_distribution<float> pixel(0.0f, 511.0f);
    VhRDFrame frame;
    frame.frameNumber = number;
    frame.setCameraCount(kCameras);
    for (int c = 0; c < kCameras; ++c) {
        VhRDCamera& camera = frame.cameraAt(c);
        camera.globs.resize(kGlobs);
        for (VhRDGlob& glob : camera.globs)
            glob = {1, pixel(random), pixel(random)};
    }
    return frame;
}

// The input files, written once per process.
struct Files
{
    Files()
    {
        raw = directory + "/input.raw";
        mapping = directory + "/map.txt";
        std::mt19937 random(7);
        RawDataRecorder recorder;
        recorder.open(VtStr(raw.c_str()), 0, kCameras, VhRawData::kBinary);
        std::ofstream map(mapping);
        for (int f = 1; f <= kFrames; ++f) {
            recorder.writeFrame(makeFrame(f, random));
            for (int c = 1; c <= kCameras; ++c) {
                VhGIDFrameCam record(f, c, kGlobs);
                for (int g = 0; g < kGlobs; ++g)
                    record.ids[g] = static_cast<short>(g % 150);
                record.write(map);
            }
        }
        recorder.close();
    }

    test_support::TempDir temp{"mokar_raw_bench"};
    const std::string directory = temp.path();
    std::string raw, mapping;
};

Files& files()
{
    static Files instance;
    return instance;
}

bool ended = false;

void onError(const char* message)
{
    if (message) {
        std::fprintf(stderr, "%s\n", message);
        std::abort();
    }
    ended = true;
}

void openInput(RawDataInput& input)
{
    // The open's progress lines are not the benchmark's output.
    std::ofstream discard;
    std::streambuf* saved = std::cerr.rdbuf(discard.rdbuf());
    input.open(VtStr(files().raw.c_str()), onError);
    input.openMapping(VtStr(files().mapping.c_str()), onError);
    std::cerr.rdbuf(saved);
}

void BM_ReadRawFrameWithMapping(benchmark::State& state)
{
    // The recorder and the input check their files through the toolkit's services.
    test_support::fillTestToolkitServices();
    RawDataInput input;
    openInput(input);
    VtDArray<int> table = VtDArray<int>::iota(200);
    auto lists = std::make_unique<GlobList_t[]>(kCameras);
    VtTimecode timecode;
    const FrameNumbering numbering;
    int framesLeft = kFrames;

    // One frame first, so that every buffer has seen its size.
    for (int c = 0; c < kCameras; ++c)
        input.readCamera(table, lists[c], c, timecode, numbering, 200, onError);
    --framesLeft;

    // The mapping's closing line at the end of each pass is not the benchmark's output either.
    std::ofstream discard;
    std::streambuf* saved = std::cerr.rdbuf(discard.rdbuf());
    std::uint64_t allocations = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        if (framesLeft == 0) {
            state.PauseTiming();
            openInput(input);
            framesLeft = kFrames;
            state.ResumeTiming();
        }
        const auto before = allocation_counter::now();
        for (int c = 0; c < kCameras; ++c)
            input.readCamera(table, lists[c], c, timecode, numbering, 200, onError);
        allocations += allocation_counter::allocationsBetween(before, allocation_counter::now());
        --framesLeft;
        ++frames;
        benchmark::DoNotOptimize(lists[kCameras - 1].globs[kGlobs - 1].markerId);
    }
    std::cerr.rdbuf(saved);
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
    state.counters["globs_per_frame"] = kCameras * kGlobs;
}
BENCHMARK(BM_ReadRawFrameWithMapping)->Unit(benchmark::kMicrosecond);

void BM_RecorderWriteFrame(benchmark::State& state)
{
    test_support::fillTestToolkitServices();
    std::mt19937 random(3);
    const VhRDFrame frame = makeFrame(1, random);
    RawDataRecorder recorder;
    // The stream's formatting and writing, without the disk.
    recorder.open(VtStr("/dev/null"), 0, kCameras, VhRawData::kBinary);
    recorder.writeFrame(frame);

    const auto before = allocation_counter::now();
    for (auto _ : state)
        recorder.writeFrame(frame);
    const auto after = allocation_counter::now();
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocation_counter::allocationsBetween(before, after)) / state.iterations();
    recorder.close();
}
BENCHMARK(BM_RecorderWriteFrame)->Unit(benchmark::kMicrosecond);

} // namespace
