// Motion (system-variable) files: one frame record of 120 values with a master timecode
// written and read in the text and binary forms, and whole files of 72,000 frames (10 min
// at 120 Hz) written and read, plain and gzip-compressed, plus the frame number scan of the
// binary file. Counters: microseconds per frame, the share of the 8.3 ms frame budget per frame,
// and heap allocations per frame (0 for the record writers and readers; a frame read into
// a motion allocates the frame and its values).

#include "bench/support/allocation_counter.h"
#include "motion/sys_var_file.h"
#include "system/system_services.h"
#include "tests/support/temp_dir.h"
#include "toolkit/toolkit_services.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>
#include <unistd.h>

namespace {

constexpr int kValues = 120;
constexpr int kFileFrames = 72000;
constexpr double kFrameBudgetSeconds = 8.3e-3;

// Output buffer that drops everything, so a record's cost is its formatting alone.
class NullBuffer : public std::streambuf
{
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

VaFrame sampleFrame(int frameId)
{
    VaFrame frame(frameId, kValues);
    for (int v = 0; v < kValues; ++v) frame[v] = -180.0f + 3.0012345f * static_cast<float>(v) + 0.001f * frameId;
    frame.setTimecode("master", VtPackTimecode(10, frameId / 7200 % 60, frameId / 120 % 60, frameId / 4 % 30, 30),
                      0.125f);
    return frame;
}

VaMotion sampleMotion(int type)
{
    VaMotion motion;
    motion.setFileType(type);
    for (int f = 1; f <= kFileFrames; ++f) motion.addFrame(sampleFrame(f));
    motion.setFrameRate(120.0f);
    motion.setTimecodeRate(30.0f);
    return motion;
}

// The allocation count and time at the start of a timed loop.
struct Measure
{
    allocation_counter::Snapshot before = allocation_counter::now();
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void setCounters(benchmark::State& state, const Measure& measure, double framesPerIteration)
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - measure.start;
    const double frames = framesPerIteration * static_cast<double>(state.iterations());
    const auto allocations = allocation_counter::allocationsBetween(measure.before, allocation_counter::now());
    state.counters["us_per_frame"] = 1e6 * elapsed.count() / frames;
    state.counters["budget_ratio"] = elapsed.count() / frames / kFrameBudgetSeconds;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
}

void BM_WriteTextRecord(benchmark::State& state)
{
    const VaFrame frame = sampleFrame(4321);
    NullBuffer buffer;
    std::ostream out(&buffer);
    VtStatus status;
    const Measure measure;
    for (auto _ : state) frame.writeText(out, status);
    setCounters(state, measure, 1.0);
}
BENCHMARK(BM_WriteTextRecord);

void BM_WriteBinaryRecord(benchmark::State& state)
{
    const VaFrame frame = sampleFrame(4321);
    NullBuffer buffer;
    std::ostream out(&buffer);
    VtStatus status;
    const int recordSize = 4 * kValues + 13;
    const Measure measure;
    for (auto _ : state) frame.writeBinary(out, recordSize, true, status);
    setCounters(state, measure, 1.0);
}
BENCHMARK(BM_WriteBinaryRecord);

// Reads records of one form again and again from 1000 of them in memory.
template <typename Read, typename Write>
void readRecords(benchmark::State& state, Write write, Read read)
{
    std::ostringstream text;
    for (int f = 1; f <= 1000; ++f) write(sampleFrame(f), text);
    std::istringstream in(text.str());
    VaFrame frame(0, 0);
    int inBlock = 0;
    read(frame, in); // first read sizes the frame
    const Measure measure;
    for (auto _ : state) {
        if (++inBlock == 1000) {
            in.clear();
            in.seekg(0);
            inBlock = 0;
        }
        read(frame, in);
    }
    setCounters(state, measure, 1.0);
    if (VtDefaultStatus.hasMessages()) state.SkipWithError("a record did not read back");
}

void BM_ReadTextRecord(benchmark::State& state)
{
    VtStatus status;
    readRecords(
        state, [&](const VaFrame& f, std::ostream& out) { f.writeText(out, status); },
        [](VaFrame& f, std::istream& in) { f.readText(in, kValues); });
}
BENCHMARK(BM_ReadTextRecord);

void BM_ReadBinaryRecord(benchmark::State& state)
{
    VtStatus status;
    const int recordSize = 4 * kValues + 13;
    readRecords(
        state, [&](const VaFrame& f, std::ostream& out) { f.writeBinary(out, recordSize, true, status); },
        [&](VaFrame& f, std::istream& in) { f.readBinary(in, kValues, true, recordSize); });
}
BENCHMARK(BM_ReadBinaryRecord);

// A file path in a fresh directory of its own.
std::string benchPath(const char* name)
{
    static const test_support::TempDir dir("motion_bench");
    if (!dir.ok()) std::abort();
    return dir.file(name);
}

void fillServices()
{
    VtSetToolkitServices(VtSystemToolkitServices());
}

void BM_SaveMotionFile(benchmark::State& state, int type, const char* name)
{
    fillServices();
    const VaMotion motion = sampleMotion(type);
    const std::string path = benchPath(name);
    VtStatus status;
    const Measure measure;
    for (auto _ : state) motion.save(path.c_str(), status);
    setCounters(state, measure, kFileFrames);
    if (status.hasMessages()) state.SkipWithError("the save failed");
}

void BM_ReadMotionFile(benchmark::State& state, const char* name)
{
    fillServices();
    const std::string path = benchPath(name);
    VaMotion motion;
    const Measure measure;
    for (auto _ : state) readMotionFile(motion, path.c_str(), 0.0f);
    setCounters(state, measure, kFileFrames);
    if (motion.frameCount() != kFileFrames || VtDefaultStatus.hasMessages()) state.SkipWithError("the file did not read back");
}

void BM_ReadFrameIds(benchmark::State& state)
{
    fillServices();
    VtDArray<int> ids;
    const Measure measure;
    for (auto _ : state) readSysVarFileFrameIds(benchPath("motion.bsv").c_str(), ids);
    setCounters(state, measure, kFileFrames);
    if (ids.count() != kFileFrames) state.SkipWithError("the ids did not read back");
}

BENCHMARK_CAPTURE(BM_SaveMotionFile, text, VaMotion::kText, "motion.sv")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveMotionFile, binary, VaMotion::kBinary, "motion.bsv")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveMotionFile, text_gz, VaMotion::kText, "motion.sv.gz")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveMotionFile, binary_gz, VaMotion::kBinary, "motion.bsv.gz")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadMotionFile, text, "motion.sv")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadMotionFile, binary, "motion.bsv")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadMotionFile, text_gz, "motion.sv.gz")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadMotionFile, binary_gz, "motion.bsv.gz")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFrameIds)->Unit(benchmark::kMillisecond);

} // namespace
