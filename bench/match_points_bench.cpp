// Point-pattern matching as cluster identification runs it: one rigid 50-point pattern
// (each point constrained to its six nearest, standard deviation 3 mm) among 200 points (the
// pattern's 50 moved and jittered by 1 mm, plus 150 strays in the same volume), 5 passes,
// penalty 3. Time and allocations per call, for a reused matcher and for the one-off call.

#include "bench/support/allocation_counter.h"
#include "problem/point_pattern_matcher.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int kPatternPoints = 50;
constexpr int kPoints = 200;
// Must stay below kPatternPoints: each point has only 49 others to choose from, and the neighbour
// loop in makeScene indexes that list without a check.
constexpr int kNearest = 6;
constexpr int kPasses = 5;
constexpr float kPenalty = 3.0f;

struct Scene
{
    // Constraint ids are 1-based, body index plus one, which leaves 0 free to mean "no pattern
    // point".
    VhPointPattern pattern;
    VtDArray<VtPoint> points;
    // Parallel to points: entry i is the pattern id of points[i], or 0 for a stray.
    std::vector<int> trueIds;
};

// The generator's seed is fixed, so both benchmarks match the same scene and their counters can be
// compared.
Scene makeScene()
{
    std::mt19937 random(50);
    std::uniform_real_distribution<float> across(-200.0f, 200.0f);
    std::uniform_real_distribution<float> height(0.0f, 1700.0f);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    std::vector<VtPoint> body(kPatternPoints);
    for (VtPoint& p : body) p = {across(random), across(random) * 0.75f, height(random)};

    Scene scene;
    for (int a = 0; a < kPatternPoints; ++a) {
        std::vector<std::pair<float, int>> byDistance;
        for (int b = 0; b < kPatternPoints; ++b)
            if (b != a) byDistance.push_back({pointDistance(body[a], body[b]), b});
        std::sort(byDistance.begin(), byDistance.end());
        for (int j = 0; j < kNearest; ++j) {
            const int b = byDistance[j].second;
            bool known = false;
            // Nearness is often mutual, so a pair can turn up from both ends. With a = 2, b = 7
            // stored as (3, 8), the later visit a = 7, b = 2 finds it and adds nothing. The total
            // therefore lies between 150 and 300, and a point can carry more than six constraints.
            for (const VhPointPattern::Constraint& c : scene.pattern.constraints)
                known = known || (c.id1 == b + 1 && c.id2 == a + 1);
            // The rest length comes from the unjittered body; 1/9 is the inverse variance for a
            // deviation of 3 mm.
            if (!known)
                scene.pattern.constraints.append({a + 1, b + 1, byDistance[j].first, 1.0f / 9.0f});
        }
    }

    std::vector<std::pair<VtPoint, int>> all;
    for (int a = 0; a < kPatternPoints; ++a) {
        const VtPoint& p = body[a];
        // A pure shift by (900, -300, 0) keeps all distances, so only the jitter disturbs them.
        all.push_back({{p.x + 900.0f + jitter(random), p.y - 300.0f + jitter(random),
                        p.z + jitter(random)},
                       a + 1});
    }
    while (static_cast<int>(all.size()) < kPoints)
        all.push_back({{across(random) + 900.0f, across(random) - 300.0f, height(random)}, 0});
    // Without the shuffle, list order alone would reveal the ids, since the body points come first
    // and in order.
    std::shuffle(all.begin(), all.end(), random);
    for (const auto& [point, id] : all) {
        scene.points.append(point);
        scene.trueIds.push_back(id);
    }
    return scene;
}

// A stray left at 0 counts as correct, so an assignment of all zeros already scores 150 / 200 =
// 0.75. The assignment must be non-empty and no longer than trueIds.
double correctFraction(const Scene& scene, const VtDArray<int>& assignment)
{
    int correct = 0;
    for (int i = 0; i < assignment.count(); ++i) correct += assignment[i] == scene.trueIds[i];
    return static_cast<double>(correct) / static_cast<double>(assignment.count());
}

// Scores only the assignment left by the last call. The peak counter is the growth above the bytes
// live at the first snapshot, so the peak must be reset just before taking it.
void report(benchmark::State& state, const allocation_counter::Snapshot& before,
            const allocation_counter::Snapshot& after, const Scene& scene,
            const VtDArray<int>& assignment)
{
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs_per_call"] =
        static_cast<double>(allocation_counter::allocationsBetween(before, after)) / iterations;
    state.counters["peak_bytes"] = static_cast<double>(after.peakBytes - before.liveBytes);
    state.counters["constraints"] = scene.pattern.constraints.count();
    state.counters["ids_correct"] = correctFraction(scene, assignment);
}

void BM_MatchPointsReusedMatcher(benchmark::State& state)
{
    const Scene scene = makeScene();
    VhPointPatternMatcher matcher;
    VtDArray<int> assignment;
    // The first call sizes the matcher's tables; later calls reuse them.
    matcher.match(assignment, scene.points, scene.pattern, kPasses, kPenalty);
    allocation_counter::resetPeak();
    const allocation_counter::Snapshot before = allocation_counter::now();
    for (auto _ : state) {
        const float cost = matcher.match(assignment, scene.points, scene.pattern, kPasses,
                                         kPenalty);
        benchmark::DoNotOptimize(cost);
    }
    // The closing snapshot is taken as an argument, before report runs, so allocations made while
    // filling the counters are not charged to the matcher.
    report(state, before, allocation_counter::now(), scene, assignment);
}

void BM_MatchPointsOneOff(benchmark::State& state)
{
    const Scene scene = makeScene();
    VtDArray<int> assignment;
    // An untimed call first, as in the reused case, so both loops start with an assignment that
    // has already been through a match.
    scene.pattern.matchPoints(assignment, scene.points, kPasses, kPenalty);
    allocation_counter::resetPeak();
    const allocation_counter::Snapshot before = allocation_counter::now();
    for (auto _ : state) {
        const float cost = scene.pattern.matchPoints(assignment, scene.points, kPasses, kPenalty);
        benchmark::DoNotOptimize(cost);
    }
    report(state, before, allocation_counter::now(), scene, assignment);
}

BENCHMARK(BM_MatchPointsReusedMatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchPointsOneOff)->Unit(benchmark::kMillisecond);

}  // namespace
