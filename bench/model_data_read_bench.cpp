// Reading a version-2 graphic model file into a graphic model: generated model data of
// 50,000 and 200,000 coordinates in ten vertex sets (a grid of quads each, every vertex
// flexed toward the parent body and a second body, every fourth one blended by a slider),
// read from memory through the graphic model reader with the model-data services. Counters:
// milliseconds per file, microseconds and heap allocations per 1,000 coordinates, for the
// whole read and for the parse alone (the parse allocates per section, never per line).

#include "bench/support/allocation_counter.h"
#include "model/graphic_model.h"
#include "model/model_services.h"
#include "modeldata/model_data.h"
#include "modeldata/model_data_services.h"
#include "system/system_services.h"
#include "toolkit/status.h"
#include "toolkit/toolkit_services.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

constexpr int kBodies = 10;
// Vertices per grid row.
constexpr int kRowLength = 50;

// The text of a model-data file of coordinateCount coordinates.
std::string generatedModel(int coordinateCount)
{
    std::ostringstream out;
    out << "Vyr Graphic Model File\nv2.00\n";
    out << "MATERIAL {\n  NAME: skin\n}\n";
    out << "SLIDER_GROUP {\n  NAME: face\n  SLIDERS {\n    blink\n    smile\n  }\n}\n";
    for (int b = 0; b < kBodies; ++b) {
        out << "BODY {\n  NAME: body" << b << "\n  ID: " << b + 1
            << "\n  COORDINATE_SYSTEM {\n    TRANSLATION: 0 0 " << b
            << "\n    ROTATION: 0 0 0.1 Z Y X\n  }\n  PARENT_NAME: "
            << (b == 0 ? std::string("GLOBAL") : "body" + std::to_string(b - 1)) << "\n}\n";
    }
    const int perBody = coordinateCount / kBodies;
    const int rows = perBody / kRowLength;
    for (int b = 0; b < kBodies; ++b) {
        out << "VERTICES {\n  NAME: body" << b << "_vertices\n  COORDINATES {\n";
        for (int i = 0; i < rows * kRowLength; ++i)
            out << "    " << 0.25 * (i % kRowLength) << ' ' << 0.5 * (i / kRowLength) << ' '
                << 0.001 * (i % 7) << '\n';
        out << "  }\n  EFFECTS {\n";
        out << "    BLEND {\n      SLIDER_GROUP: face\n      SLIDER_NAME: smile\n      VECTORS {\n";
        for (int i = 0; i < rows * kRowLength; i += 4)
            out << "        " << (i % 3 == 0 ? "0 0 1" : "0.125 -0.5 0.25") << ' ' << i + 1 << '\n';
        out << "      }\n    }\n";
        const std::string parent = b == 0 ? "body1" : "body" + std::to_string(b - 1);
        const std::string other = "body" + std::to_string((b + 2) % kBodies);
        for (const std::string& target : {parent, other}) {
            out << "    FLEX {\n      BODY: " << target << "\n      WEIGHTS {\n";
            for (int i = 0; i < rows * kRowLength; ++i) out << "        0.25 " << i + 1 << '\n';
            out << "      }\n    }\n";
        }
        out << "  }\n}\n";
        out << "GEOMETRY {\n  BODY: body" << b << "\n  VERTICES: body" << b
            << "_vertices\n  MATERIAL_GROUP {\n    MATERIAL: skin\n    POLYGONS {\n";
        for (int r = 0; r + 1 < rows; ++r)
            for (int c = 0; c + 1 < kRowLength; ++c) {
                const int v = r * kRowLength + c + 1;
                out << "      " << v << ' ' << v + 1 << ' ' << v + kRowLength + 1 << ' '
                    << v + kRowLength << '\n';
            }
        out << "    }\n  }\n}\n";
    }
    return out.str();
}

void fillServices()
{
    VtSetToolkitServices(VtSystemToolkitServices());
    VaSetModelServices(VaModelDataServices());
}

struct Measure
{
    allocation_counter::Snapshot before = allocation_counter::now();
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void setCounters(benchmark::State& state, const Measure& measure, int coordinates)
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - measure.start;
    const double reads = static_cast<double>(state.iterations());
    const double thousands = coordinates / 1000.0 * reads;
    const auto allocations =
        allocation_counter::allocationsBetween(measure.before, allocation_counter::now());
    state.counters["ms_per_file"] = 1e3 * elapsed.count() / reads;
    state.counters["us_per_1000_coordinates"] = 1e6 * elapsed.count() / thousands;
    state.counters["allocs_per_1000_coordinates"] = static_cast<double>(allocations) / thousands;
}

void requireClean(const char* what)
{
    if (!VtDefaultStatus.hasMessages()) return;
    std::fprintf(stderr, "%s: %s\n", what, VtDefaultStatus.first()->text().c_str());
    std::abort();
}

// Times read(text) over state's coordinate count.
template <typename Read>
void timeReads(benchmark::State& state, Read read)
{
    fillServices();
    const int coordinates = static_cast<int>(state.range(0));
    const std::string text = generatedModel(coordinates);
    const Measure measure;
    for (auto _ : state) {
        std::istringstream in(text);
        read(in);
    }
    setCounters(state, measure, coordinates);
}

void BM_ReadGraphicModel(benchmark::State& state)
{
    timeReads(state, [](std::istream& in) {
        VaGraphicModel model;
        model.read(in, ".");
        requireClean("read");
        benchmark::DoNotOptimize(model.polygons.size());
    });
}
BENCHMARK(BM_ReadGraphicModel)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_ParseModelData(benchmark::State& state)
{
    timeReads(state, [](std::istream& in) {
        VaModelData data;
        data.readWithHeader(in, ".", true);
        requireClean("parse");
        benchmark::DoNotOptimize(data.vertexSets.count());
    });
}
BENCHMARK(BM_ParseModelData)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
