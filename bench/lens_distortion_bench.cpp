// Cost of correcting one frame of globs: every glob of every camera passes through its
// camera's lens model in place, as the frame input does.
#include "math/lens_distortion.h"
#include "math/point.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kCameras = 16;
constexpr int kGlobsPerCamera = 1700;

void BM_DistortFullFrame(benchmark::State& state) {
    VtRandomSeed(2024);
    std::vector<VtLensDistortion> lenses(kCameras);
    for (auto& lens : lenses) {
        VtLensDistortion::setRandom(lens);
        // Normalising scales of real cameras are about the image size.
        lens.sx = VtRandomUniform(480.0f, 560.0f);
        lens.sy = VtRandomUniform(480.0f, 560.0f);
    }
    std::vector<VtPoint2D> source(kCameras * kGlobsPerCamera);
    for (auto& g : source) {
        g.x = VtRandomUniform(0.0f, 512.0f);
        g.y = VtRandomUniform(0.0f, 512.0f);
    }
    std::vector<VtPoint2D> globs(source.size());

    // Each pass corrects the same raw positions: read a raw glob, correct it in place in
    // the frame's list, as the frame input does after filling the list.
    for (auto _ : state) {
        for (int c = 0; c < kCameras; ++c) {
            const VtLensDistortion& lens = lenses[c];
            const VtPoint2D* raw = source.data() + c * kGlobsPerCamera;
            VtPoint2D* camera = globs.data() + c * kGlobsPerCamera;
            for (int i = 0; i < kGlobsPerCamera; ++i) {
                camera[i] = raw[i];
                VtLensDistortion::distortFloat(camera[i].x, camera[i].y, lens);
            }
        }
        benchmark::DoNotOptimize(globs.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCameras * kGlobsPerCamera);
    state.SetLabel("16 cameras x 1700 globs per iteration");
}
BENCHMARK(BM_DistortFullFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
