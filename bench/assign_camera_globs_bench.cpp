// The per-camera glob assignment pipeline (assignCameraGlobs) on frames of the typical scene:
// 12 cameras, 4 x 50 markers, 0.2 px image noise, 5 % dropouts, 2 spurious globs per camera,
// with the labels of two markers swapped in each of two cameras so that the pipeline has
// markers to repair. Every call starts from the frame as the per-camera assignment left it.
// Median and 99th percentile of the call time, heap allocations per call in steady state,
// and the median's share of the 8.3 ms frame budget (120 Hz).

#include "bench/support/allocation_counter.h"
#include "tests/support/assignment_frame_fixture.h"
#include "tracking/camera_glob_assignment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr double kFrameBudgetSeconds = 8.3e-3;
constexpr float kReasonableCost = 10.0f;
constexpr float kTolerance = 6.0f;
constexpr float kCandidateRadius = 8.0f;
constexpr int kFrames = 8;

struct BenchFrame
{
    std::unique_ptr<test_support::AssignmentFrameFixture> scene;
    GlobLists pristine;  // the labels to start every call from
    std::vector<float> variances;
};

// Two markers that camera c sees close together in its image.
std::pair<int, int> closePair(const test_support::AssignmentFrameFixture& f, int c)
{
    std::pair<int, int> best{-1, -1};
    float nearest = 1e30f;
    for (int a = 0; a < f.M; ++a) {
        const int ga = f.truth.globOfMarker[c][a];
        if (ga < 0) continue;
        for (int b = a + 1; b < f.M; ++b) {
            const int gb = f.truth.globOfMarker[c][b];
            if (gb < 0) continue;
            const Glob_t& p = f.globs[c].globs[ga];
            const Glob_t& q = f.globs[c].globs[gb];
            const float d = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
            if (d < nearest) {
                nearest = d;
                best = {a, b};
            }
        }
    }
    return best;
}

void makeFrame(BenchFrame& frame, int frameIndex)
{
    test_support::SyntheticRigOptions options;
    options.cameraCount = 12;
    options.markerCount = 200;
    options.pixelNoise = 0.2f;
    options.dropoutRate = 0.05f;
    options.spuriousGlobs = 2;
    frame.scene = std::make_unique<test_support::AssignmentFrameFixture>(options, kReasonableCost,
                                                                         kTolerance);
    test_support::AssignmentFrameFixture& f = *frame.scene;
    f.loadRigFrame(frameIndex, kCandidateRadius);
    for (int c : {2, 9}) {
        const auto [a, b] = closePair(f, c);
        f.candidate(c, f.truth.globOfMarker[c][a], b, 6.0f);
        f.candidate(c, f.truth.globOfMarker[c][b], a, 6.0f);
        f.swapLabels(c, a, b);
    }
    f.build();
    frame.pristine = f.globs;
    frame.variances.assign(f.M, kTolerance * kTolerance);
}

void restore(BenchFrame& frame)
{
    test_support::AssignmentFrameFixture& f = *frame.scene;
    for (int c = 0; c < f.C; ++c) f.globs[c] = frame.pristine[c];
    f.rebuildTable();
}

void BM_AssignCameraGlobs(benchmark::State& state)
{
    std::vector<BenchFrame> frames(kFrames);
    for (int i = 0; i < kFrames; ++i) makeFrame(frames[i], 5 * i);
    auto assigner = std::make_unique<CameraGlobAssigner>();

    std::vector<std::unique_ptr<bool[]>> has3D;
    for (BenchFrame& frame : frames) {
        has3D.emplace_back(new bool[frame.scene->M]);
        std::fill(has3D.back().get(), has3D.back().get() + frame.scene->M, true);
    }
    auto predictionsOf = [&](int i) {
        return MarkerPredictionInputs{frames[i].scene->truth.truePoints.data(), has3D[i].get(),
                                      frames[i].variances.data()};
    };

    // Warm-up: every buffer grows to the largest frame.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kFrames; ++i) {
            restore(frames[i]);
            assignCameraGlobs(frames[i].scene->frame, predictionsOf(i), *assigner);
        }
    }

    // Globs whose label differs from the truth after a call, over all frames: pairs of
    // markers whose projections nearly coincide in a camera and whose rays pass both points
    // cannot be told apart by cost or geometry.
    int wrongLabels = 0;
    for (int i = 0; i < kFrames; ++i) {
        restore(frames[i]);
        assignCameraGlobs(frames[i].scene->frame, predictionsOf(i), *assigner);
        wrongLabels += frames[i].scene->wrongLabels();
    }

    std::vector<double> seconds;
    seconds.reserve(1 << 16);
    std::uint64_t allocations = 0;
    std::uint64_t calls = 0;
    int next = 0;
    for (auto _ : state) {
        BenchFrame& frame = frames[next];
        restore(frame);
        const MarkerPredictionInputs predictions = predictionsOf(next);
        const allocation_counter::Snapshot before = allocation_counter::now();
        const auto start = std::chrono::steady_clock::now();
        const CameraGlobAssignmentSummary summary =
            assignCameraGlobs(frame.scene->frame, predictions, *assigner);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const allocation_counter::Snapshot after = allocation_counter::now();
        benchmark::DoNotOptimize(summary);
        state.SetIterationTime(elapsed.count());
        if (seconds.size() < seconds.capacity()) seconds.push_back(elapsed.count());
        allocations += allocation_counter::allocationsBetween(before, after);
        ++calls;
        next = (next + 1) % kFrames;
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    const double p99 = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)];
    state.counters["median us"] = median * 1e6;
    state.counters["p99 us"] = p99 * 1e6;
    state.counters["allocs/call"] = static_cast<double>(allocations) / static_cast<double>(calls);
    state.counters["of budget"] = median / kFrameBudgetSeconds;
    state.counters["wrong labels/frame"] = static_cast<double>(wrongLabels) / kFrames;
}
BENCHMARK(BM_AssignCameraGlobs)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
