// Per-frame calibration costs: projecting every predicted marker into every camera, and
// installing the keyed DLTs of a frame.
#include "calibration/tracker_calibration.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kCameras = 16;
constexpr int kMarkers = 1700;

// A DLT of a camera on a circle around the capture volume, looking at its centre.
void ringDlt(int c, float* dlt)
{
    const double angle = 2.0 * M_PI * c / kCameras;
    const double cx = 3000.0 * std::cos(angle), cy = 3000.0 * std::sin(angle), cz = 1800.0;
    double f[3] = {-cx, -cy, 900.0 - cz};
    const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& v : f) v /= fl;
    double r[3] = {f[1], -f[0], 0.0};
    const double rl = std::sqrt(r[0] * r[0] + r[1] * r[1]);
    for (double& v : r) v /= rl;
    const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2],
                         r[0] * f[1] - r[1] * f[0]};
    const double focal = 600.0 + c;
    const double* rows[3] = {r, u, f};
    const double scale[3] = {focal, focal, 1.0};
    double m[3][4];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = scale[i] * rows[i][j];
        m[i][3] = -(m[i][0] * cx + m[i][1] * cy + m[i][2] * cz);
    }
    float mf[3][4];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) mf[i][j] = static_cast<float>(m[i][j]);
    }
    Dlt_t::dltFromCameraMatrix(dlt, mf);
}

// A set of 16 cameras with a keying of two keys per camera (frames 1 and 2).
void buildSet(Dlt_t& set, DltKeying& keying)
{
    VhCalibrationData data;
    data.setCameraCount(kCameras);
    for (int c = 0; c < kCameras; ++c) {
        float dlt[11];
        ringDlt(c, dlt);
        data.frames[c].append(1, dlt);
        dlt[3] += 0.5f; // a small shift for the second frame
        data.frames[c].append(2, dlt);
    }
    set.setFromCalibrationData(keying, data);
    keying.applyFrame(set, 1);
}

void BM_ProjectAllMarkers(benchmark::State& state)
{
    Dlt_t set;
    DltKeying keying;
    buildSet(set, keying);
    std::vector<VtPoint> markers(kMarkers);
    for (int i = 0; i < kMarkers; ++i) {
        markers[i] = {static_cast<float>((i * 37) % 2000 - 1000),
                      static_cast<float>((i * 53) % 2000 - 1000),
                      static_cast<float>((i * 17) % 1800)};
    }
    std::vector<float> out(2 * kMarkers * kCameras);
    for (auto _ : state) {
        float* o = out.data();
        for (int c = 0; c < kCameras; ++c) {
            for (const VtPoint& p : markers) {
                set.projectPoint(p, c, o[0], o[1]);
                o += 2;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMarkers * kCameras);
}
BENCHMARK(BM_ProjectAllMarkers);

// Steady state: the frame's keys are already installed.
void BM_ApplyFrameUnchangedKeys(benchmark::State& state)
{
    Dlt_t set;
    DltKeying keying;
    buildSet(set, keying);
    for (auto _ : state) {
        keying.applyFrame(set, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ApplyFrameUnchangedKeys);

// Every frame installs a new key in all 16 cameras (matrix and geometry rebuilt).
void BM_ApplyFrameChangingKeys(benchmark::State& state)
{
    Dlt_t set;
    DltKeying keying;
    buildSet(set, keying);
    int frame = 1;
    for (auto _ : state) {
        frame = 3 - frame;
        keying.applyFrame(set, frame);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ApplyFrameChangingKeys);

} // namespace
