// The frame solve of one analyze problem (AnalyzeParams::solveFrame) on the synthetic humanoid
// (20 bodies, 63 variables, 50 markers) over up to 1200 frames of smooth motion with 0.5 mm of
// normal noise on every seen marker (fixed seed). In every frame 5 markers (10 %) are hidden
// and about 5 % of the others are seen along one camera ray only (a different choice each
// frame), as identification hands them over: hidden markers and single-ray markers have
// point weight 0, single-ray markers ray weight 1.
//
// Arguments: imus (0, or 2 on the pelvis and the chest with a default calibration, weight 1,
// fed one still sample per frame outside the timing) and settling (0: the settled analysis, every frame warm-started from the frame
// before; 1: every frame a settling frame, solved body by body from zero, over the first 240
// frames only).
// Counters: median and p99 microseconds per frame and their share of the 8.3 ms frame of a
// 120 Hz capture, allocations per frame (after the first two frames), the share of hidden and
// single-ray markers, and the largest translation (mm) and rotation (rad) errors against the
// truth.

#include "analysis/analysis_data.h"
#include "analysis/analysis_upkeep.h"
#include "analysis/frame_solve.h"
#include "bench/support/allocation_counter.h"
#include "bench/support/frame_times.h"
#include "capture/imu_calibration.h"
#include "tests/support/subject_analysis.h"
#include "tests/support/synthetic_subject.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 1200;
constexpr int kSettlingFrames = 240;
constexpr int kWarmUpFrames = 2;

// The frame's input of the problem, filled per frame, with the shares it handed over.
struct FrameInput : AnalysisFrameBuffers
{
    int hidden = 0;
    int singleRay = 0;

    using AnalysisFrameBuffers::AnalysisFrameBuffers;

    // Marker m (from 1) hidden when (f + m) % 10 == 0, else seen along a single ray from a
    // camera 4 m in front when (7 m + f) % 19 == 0.
    void observe(int f, const std::vector<std::array<double, 3>>& truth, std::mt19937& random,
                 std::normal_distribution<float>& noise)
    {
        const VtPoint camera{0.0f, -4000.0f, 1200.0f};
        for (std::size_t i = 0; i < truth.size(); ++i) {
            const int m = static_cast<int>(i) + 1;
            const VtPoint p{float(truth[i][0]) + noise(random), float(truth[i][1]) + noise(random),
                            float(truth[i][2]) + noise(random)};
            flags[i] = 1;
            targets[i] = p;
            pointWeights[i] = 1.0f;
            rayCounts[i] = 2;
            if ((f + m) % 10 == 0) {
                rayCounts[i] = 0;
                targets[i] = {0.0f, 0.0f, 0.0f};
                pointWeights[i] = 0.0f;
                ++hidden;
            } else if ((7 * m + f) % 19 == 0) {
                const VtPoint d{p.x - camera.x, p.y - camera.y, p.z - camera.z};
                const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                const float ray[6] = {camera.x, camera.y, camera.z, d.x / length, d.y / length, d.z / length};
                std::copy(ray, ray + 6, rays.begin() + 6 * static_cast<std::ptrdiff_t>(i));
                rayCounts[i] = 1;
                pointWeights[i] = 0.0f;
                ++singleRay;
            }
        }
    }
};

IMUParams imuOn(const char* name, const char* body, const std::string& calibrationFile)
{
    IMUParams imu;
    imu.name = name;
    imu.bodyName = body;
    imu.calibrationFile = calibrationFile.c_str();
    imu.weight = 1.0f;
    imu.posWeight = 0.0f;
    return imu;
}

void BM_SolveFrame(benchmark::State& state)
{
    test_support::fillTestSystemServices();
    test_support::fillTestToolkitServices();
    const bool withImus = state.range(0) != 0;
    const bool settling = state.range(1) != 0;
    const int frames = settling ? kSettlingFrames : kFrames;
    const SyntheticSubject subject = SyntheticSubject::humanoid();
    std::vector<std::vector<double>> truths;
    std::vector<std::vector<std::array<double, 3>>> positions;
    for (int f = 0; f < frames; ++f) {
        truths.push_back(subject.truthAt(f));
        positions.push_back(subject.markerPositions(truths.back()));
    }

    // A default calibration (identity poses, 100 Hz) for both IMUs.
    test_support::TempDir dir("mokar_bench");
    const std::string calibration = dir.file("imu.cal");
    if (withImus && !writeImuCalibrationFile(ImuCalibration(), calibration.c_str())) {
        state.SkipWithError("no calibration file");
        return;
    }

    for (auto _ : state) {
        AnalyzeParams params;
        params.autoConstraints = 0;
        if (withImus) {
            params.imus.append(imuOn("pelvis", "Pelvis", calibration));
            params.imus.append(imuOn("chest", "Chest", calibration));
        }
        VtStatus status;
        std::ostringstream messages;
        AnalysisData* data = buildSubjectAnalysis(params, subject, status, messages);
        if (data == nullptr || data->solverState == nullptr || status.first() != nullptr) {
            state.SkipWithError("set-up failed");
            return;
        }
        AnalysisSolverState& solver = *data->solverState;

        FrameInput input(subject.markerCount(), subject.variableCount());
        std::mt19937 random(20261219);
        std::normal_distribution<float> noise(0.0f, 0.5f);
        std::vector<double> times;
        times.reserve(static_cast<std::size_t>(frames));
        std::uint64_t allocations = 0;
        double worstTranslation = 0.0;
        double worstRotation = 0.0;
        for (int f = 0; f < frames; ++f) {
            input.observe(f, positions[static_cast<std::size_t>(f)], random, noise);
            const float angles[3] = {0.0f, 0.0f, 0.0f};
            for (VhpIMUSolver& imu : data->imuSolvers) imu.addSample(f, angles, {0.0f, 0.0f, 0.0f});
            if (settling) solver.settleCounter = 2;
            const AnalysisFrame frame = input.frame(f);

            const auto before = allocation_counter::now();
            const auto start = std::chrono::steady_clock::now();
            params.solveFrame(frame);
            const double elapsed = frame_times::microsecondsSince(start);
            clearAnalysisPending(params);  // the upkeep's settle countdown
            if (f < kWarmUpFrames) continue;
            allocations += allocation_counter::allocationsBetween(before, allocation_counter::now());
            times.push_back(elapsed);
            const std::vector<double>& truth = truths[static_cast<std::size_t>(f)];
            for (int k = 0; k < subject.variableCount(); ++k) {
                const double miss = std::fabs(input.sysVars[static_cast<std::size_t>(k)] - truth[static_cast<std::size_t>(k)]);
                if (k < 3)
                    worstTranslation = std::max(worstTranslation, miss);
                else
                    worstRotation = std::max(worstRotation, miss);
            }
        }
        const double measured = frames - kWarmUpFrames;
        frame_times::setCounters(state, times);
        state.counters["allocs_per_frame"] = static_cast<double>(allocations) / measured;
        const double markers = static_cast<double>(frames) * subject.markerCount();
        state.counters["hidden_share"] = input.hidden / markers;
        state.counters["single_ray_share"] = input.singleRay / markers;
        state.counters["worst_translation_error_mm"] = worstTranslation;
        state.counters["worst_rotation_error_rad"] = worstRotation;
    }
}
BENCHMARK(BM_SolveFrame)
    ->ArgNames({"imus", "settling"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
