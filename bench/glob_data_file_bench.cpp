// Reading one frame of a glob data file (short form): 16 cameras with 1700 globs each, from
// memory and from a file in the page cache. Counters: the frame's share of the 8.3 ms frame
// budget and heap allocations per frame (expected 0).

#include "acquisition/socket_read_callback.h"
#include "bench/support/allocation_counter.h"
#include "capture/glob_data_file.h"
#include "tests/capture/glob_test_support.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace {

// Builds a header and one frame in memory with the file writer, then times readGlobDataFrame on
// those bytes, from memory in one benchmark and through a descriptor in the other. Both read the
// header first, which yields the camera count and leaves the source at the frame, then remember
// that position and give runFrames a callable that rewinds before reading. runFrames does the
// checking, timing and counters for both.
constexpr int kCameras = 16;
constexpr int kGlobs = 1700;
constexpr double kFrameBudgetSeconds = 8.3e-3;

// The header and one full frame, as the writer produces them.
glob_test::Bytes fullFrameFile()
{
    GlobLists lists(kCameras);
    std::mt19937 random(3);
    // Coordinates are multiples of 1/128 from 0 to 511.9921875, which a float holds exactly; step
    // 12800 gives 100.
    std::uniform_int_distribution<int> step(0, 65535);
    for (int c = 0; c < kCameras; ++c) {
        lists[c].count = kGlobs;
        for (int g = 0; g < kGlobs; ++g) {
            lists[c].globs[g] = Glob_t{step(random) / 128.0f, step(random) / 128.0f, -1, 0.0f, {}};
        }
    }
    glob_test::MemoryFile out;
    writeGlobDataFileHeader(out.file, kCameras, 0);
    writeGlobDataFrame(out.file, lists, kCameras, true, false, VtTimecode{});
    return out.bytes();
}

// Times the loop body's frame reads and sets the counters.
template <class ReadFrame>
void runFrames(benchmark::State& state, ReadFrame readFrame)
{
    // One set of lists serves all frames, so creating it is not counted as an allocation per
    // frame.
    GlobLists lists(kCameras);
    // This untimed first read must return 1 and fill the last camera completely. It also moves
    // first-use allocations ahead of the snapshot.
    if (readFrame(lists) != 1 || lists[kCameras - 1].count != kGlobs) {
        state.SkipWithError("the frame did not read back");
        return;
    }
    const allocation_counter::Snapshot before = allocation_counter::now();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The callable rewinds its source as well, so that small cost is inside the measured time.
        benchmark::DoNotOptimize(readFrame(lists));
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const allocation_counter::Snapshot after = allocation_counter::now();
    const double frames = static_cast<double>(state.iterations());
    // For example, 830 microseconds per frame gives a ratio of 0.1.
    state.counters["budget_ratio"] = elapsed.count() / frames / kFrameBudgetSeconds;
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocation_counter::allocationsBetween(before, after)) / frames;
}

void BM_ReadGlobDataFrameFromMemory(benchmark::State& state)
{
    glob_test::MemoryReader reader(fullFrameFile());
    int cameras = 0, flag = 0, flagCopy = 0;
    VtTimecode start;
    // A null result means the header was accepted. The bytes come from reader, so 0 merely fills
    // the descriptor argument.
    if (readGlobDataFileHeader(0, false, cameras, start, flag, flagCopy, reader) != nullptr) {
        state.SkipWithError("bad header");
        return;
    }
    const std::size_t frameStart = reader.at;
    std::ostringstream errors;
    VtTimecode timecode;
    runFrames(state, [&](GlobLists& lists) {
        reader.at = frameStart;
        return readGlobDataFrame(0, cameras, lists, true, false, false, timecode, 1, errors,
                                 false, reader);
    });
}
BENCHMARK(BM_ReadGlobDataFrameFromMemory)->Unit(benchmark::kMicrosecond);

void BM_ReadGlobDataFrameFromCachedFile(benchmark::State& state)
{
    const test_support::TempDir dir("mokar_glob_bench");
    const std::string path = dir.file("frames.glb");
    const glob_test::Bytes bytes = fullFrameFile();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after close, so a failed final flush counts as not written, and fd then becomes -1
    // without an open.
    const bool written = dir.ok() && out.good();
    const int fd = written ? openGlobDataFile(path.c_str()) : -1;
    // Done before the check on fd so that the name is removed on the failure path too.
    unlink(path.c_str());
    if (fd < 0) {
        state.SkipWithError("cannot write the glob data file");
        return;
    }
    int cameras = 0, flag = 0, flagCopy = 0;
    VtTimecode start;
    if (readGlobDataFileHeader(fd, false, cameras, start, flag, flagCopy, readSocketCallback) !=
        nullptr) {
        // This function owns the descriptor, so the early return has to close it.
        close(fd);
        state.SkipWithError("bad header");
        return;
    }
    const off_t frameStart = lseek(fd, 0, SEEK_CUR);
    std::ostringstream errors;
    VtTimecode timecode;
    runFrames(state, [&](GlobLists& lists) {
        lseek(fd, frameStart, SEEK_SET);
        return readGlobDataFrame(fd, cameras, lists, true, false, false, timecode, 1, errors,
                                 false, readSocketCallback);
    });
    // Also reached when runFrames gives up on a bad first read, since it returns here normally.
    close(fd);
}
BENCHMARK(BM_ReadGlobDataFrameFromCachedFile)->Unit(benchmark::kMicrosecond);

} // namespace
