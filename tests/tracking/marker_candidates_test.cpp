#include "tracking/marker_candidates.h"

#include "bench/support/allocation_counter.h"
#include "tests/support/gen_rays.h"
#include "tests/support/plain_thread_pool.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/marker_generation.h"
#include "tracking/rays_to_point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

using test_support::rayThrough;
using test_support::ringCamera;
using vt_genmarkers::CliqueList;
using vt_genmarkers::Marker;

namespace {

const VtPoint kTarget{10.0f, 20.0f, -5.0f};

// count cameras on a ring aiming at kTarget; the rays listed in off aim 200 units beside it.
GenMarkersRays ringRays(int count, std::vector<int> off = {})
{
    GenMarkersRays rays;
    for (int k = 0; k < count; ++k) {
        VtPoint target = kTarget;
        if (std::find(off.begin(), off.end(), k) != off.end()) target.y += 200.0f;
        rays.append(rayThrough(k + 1, ringCamera(k, count), target));
    }
    return rays;
}

CliqueList cliquesOf(std::vector<std::vector<int>> cliques)
{
    CliqueList list;
    for (const std::vector<int>& c : cliques) list.append(c.data(), static_cast<int>(c.size()));
    return list;
}

std::vector<int> sortedRays(const Marker& m)
{
    std::vector<int> rays = m.rays;
    std::sort(rays.begin(), rays.end());
    return rays;
}

// Random rays, and rays whose sums meet the pivot rule: axis directions (pivots of exactly 0),
// a zero origin and direction (signed zeros in the sums), directions that are not a number or
// infinite.
GenMarkersRays awkwardRays(std::mt19937& random)
{
    std::uniform_real_distribution<float> box(-100.0f, 100.0f);
    GenMarkersRays rays;
    for (int r = 0; r < 40; ++r) {
        const VtPoint origin{box(random) * 30.0f, box(random) * 30.0f, 3000.0f};
        const VtPoint through{box(random), box(random), box(random)};
        rays.append(rayThrough(r % 5 + 1, origin, through, r));
    }
    const VtPoint axes[] = {{1.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f},
                            {-0.0f, 0.0f, -0.0f}, {NAN, 0.0f, 0.0f}, {0.0f, INFINITY, 0.0f}};
    for (const VtPoint& d : axes) {
        VtGenMarkersRay ray = rays[0];
        ray.direction = d;
        rays.append(ray);
        ray.origin = VtPoint{-0.0f, 0.0f, -0.0f};
        rays.append(ray);
    }
    return rays;
}

// The bits of a number; every value that is not a number alike, as the scalar sums themselves
// do not fix which operand's not-a-number a sum passes on.
std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return std::isnan(v) ? std::uint32_t{0x7fc00000u} : b;
}

} // namespace

TEST(MarkerCandidates, SelectsMarkersFromCliquesByTheCasesOfTheSelection)
{
    struct Case
    {
        const char* name;
        int rayCount;
        std::vector<int> offRays;
        std::vector<std::vector<int>> cliques;
        int minRays;
        std::vector<std::vector<int>> expected;  // rays of each accepted marker, sorted
    };
    const Case cases[] = {
        {"no cliques", 3, {}, {}, 2, {}},
        {"cliques below minRays", 3, {}, {{0, 1}, {1, 2}}, 3, {}},
        {"identical cliques give one marker", 3, {}, {{0, 1, 2}, {0, 1, 2}}, 2, {{0, 1, 2}}},
        {"three exact rays", 3, {}, {{0, 1, 2}}, 2, {{0, 1, 2}}},
        {"exact subset of four accepted, the others deleted", 4, {3}, {{0, 1, 2, 3}}, 2,
         {{0, 1, 2}}},
        {"twelve rays with one far are peeled to eleven", 12, {5}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
         2, {{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}}},
        {"a bad candidate of minRays is deleted, not split", 3, {2}, {{0, 1, 2}}, 3, {}},
        {"larger markers win the shared rays", 4, {}, {{0, 1}, {0, 1, 2, 3}}, 2, {{0, 1, 2, 3}}},
        {"a candidate that lost a ray to a larger marker is tried with the rest", 6, {},
         {{3, 4, 5}, {0, 1, 2, 3}}, 2, {{0, 1, 2, 3}, {4, 5}}},
    };
    for (const Case& c : cases) {
        const GenMarkersRays rays = ringRays(c.rayCount, c.offRays);
        VtDArray<Marker> markers;
        markers.resize(5);  // surplus entries are removed
        cliquesToMarkerCandidates(markers, rays, cliquesOf(c.cliques), c.minRays, 1.0f);
        ASSERT_EQ(markers.count(), static_cast<int>(c.expected.size())) << c.name;
        for (int k = 0; k < markers.count(); ++k) {
            EXPECT_EQ(sortedRays(markers[k]), c.expected[k]) << c.name;
            EXPECT_LE(markers[k].error, 1.0f) << c.name;
            EXPECT_NEAR(markers[k].position.y, kTarget.y, 0.01f) << c.name;
        }
    }
}

TEST(MarkerCandidates, AcceptsAnErrorOfExactlyTheToleranceSquared)
{
    // Two skew lines 1 apart: their point is midway, 0.5 from each, error exactly 0.25.
    GenMarkersRays rays;
    rays.append(VtGenMarkersRay{{-100.0f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.0f}, 1, 0});
    rays.append(VtGenMarkersRay{{0.0f, -100.0f, -0.5f}, {0.0f, 1.0f, 0.0f}, 2, 0});
    const CliqueList cliques = cliquesOf({{0, 1}});
    struct Case
    {
        float tolerance;
        int expected;
    };
    for (const Case c : {Case{0.5f, 1}, Case{0.49f, 0}}) {
        VtDArray<Marker> markers;
        cliquesToMarkerCandidates(markers, rays, cliques, 2, c.tolerance);
        ASSERT_EQ(markers.count(), c.expected) << c.tolerance;
        if (c.expected == 1) {
            EXPECT_EQ(markers[0].error, 0.25f);
        }
    }
}

TEST(MarkerCandidates, OfEqualErrorsTheCandidateListedFirstWinsASharedRay)
{
    // Three lines along the axes through the origin: every pair meets there exactly, so both
    // cliques have the error 0 and the one listed first is accepted.
    GenMarkersRays rays;
    rays.append(VtGenMarkersRay{{-100.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 1, 0});
    rays.append(VtGenMarkersRay{{0.0f, -100.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 2, 0});
    rays.append(VtGenMarkersRay{{0.0f, 0.0f, -100.0f}, {0.0f, 0.0f, 1.0f}, 3, 0});
    struct Case
    {
        std::vector<std::vector<int>> cliques;
        std::vector<int> expected;
    };
    const Case cases[] = {{{{0, 1}, {1, 2}}, {0, 1}}, {{{1, 2}, {0, 1}}, {1, 2}}};
    for (const Case& c : cases) {
        VtDArray<Marker> markers;
        cliquesToMarkerCandidates(markers, rays, cliquesOf(c.cliques), 2, 1.0f);
        ASSERT_EQ(markers.count(), 1);
        EXPECT_EQ(markers[0].error, 0.0f);
        EXPECT_EQ(sortedRays(markers[0]), c.expected);
    }
}

TEST(MarkerCandidates, OfCandidatesSharingARayTheOneOfLeastErrorWinsWhateverTheirOrder)
{
    // Candidate k holds ray 0, through the target, and two rays through a point k tenths
    // beside it, so the errors rise with k; all share ray 0, so only the least is accepted,
    // and it is the one the order by error takes first. Few candidates of a size and more
    // than a few are ordered alike.
    struct Case
    {
        const char* name;
        std::vector<int> order;  // candidates in list order
    };
    std::vector<int> many(20);
    for (int k = 0; k < 20; ++k) many[k] = (7 * k + 3) % 20;
    const Case cases[] = {
        {"one", {0}},
        {"least last", {2, 1, 0}},
        {"least in the middle", {3, 4, 0, 2, 1}},
        {"sixteen, least last", {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"twenty", many},
    };
    for (const Case& c : cases) {
        const int candidates = static_cast<int>(c.order.size());
        const int rayCount = 1 + 2 * candidates;
        GenMarkersRays rays;
        rays.append(rayThrough(1, ringCamera(0, rayCount), kTarget));
        for (int k = 0; k < candidates; ++k) {
            const VtPoint beside{kTarget.x, kTarget.y + 0.1f * static_cast<float>(k), kTarget.z};
            for (int j = 1; j <= 2; ++j) {
                const int camera = 2 * k + j;
                rays.append(rayThrough(camera + 1, ringCamera(camera, rayCount), beside));
            }
        }
        std::vector<std::vector<int>> cliques;
        for (int k : c.order) cliques.push_back({0, 2 * k + 1, 2 * k + 2});
        VtDArray<Marker> markers;
        cliquesToMarkerCandidates(markers, rays, cliquesOf(cliques), 3, 1.0f);
        ASSERT_EQ(markers.count(), 1) << c.name;
        EXPECT_EQ(sortedRays(markers[0]), (std::vector<int>{0, 1, 2})) << c.name;
    }
}

TEST(MarkerCandidates, NotANumberNeverPasses)
{
    GenMarkersRays rays = ringRays(3);
    rays[1].direction.x = std::numeric_limits<float>::quiet_NaN();
    VtDArray<Marker> markers;
    cliquesToMarkerCandidates(markers, rays, cliquesOf({{0, 1, 2}}), 3, 1.0f);
    EXPECT_EQ(markers.count(), 0);
}

TEST(MarkerCandidates, SelectorGivesTheSameMarkersWhenReused)
{
    vt_genmarkers::MarkerCandidateSelector selector;
    const GenMarkersRays far = ringRays(12, {5});
    const GenMarkersRays near = ringRays(4, {3});
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(selector.select(far, cliquesOf({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}), 2, 1.0f), 1);
        EXPECT_EQ(selector.accepted(0).rays.size(), 11u);
        ASSERT_EQ(selector.select(near, cliquesOf({{0, 1, 2, 3}}), 2, 1.0f), 1);
        EXPECT_EQ(sortedRays(selector.accepted(0)), (std::vector<int>{0, 1, 2}));
    }
}

// The accepted markers of the selector's last call, each with its rays sorted.
std::vector<std::vector<int>> acceptedSets(const vt_genmarkers::MarkerCandidateSelector& selector)
{
    std::vector<std::vector<int>> sets;
    for (int k = 0; k < selector.acceptedCount(); ++k) {
        const vt_genmarkers::CliqueRays rays = selector.acceptedRays(k);
        sets.emplace_back(rays.begin(), rays.end());
        std::sort(sets.back().begin(), sets.back().end());
    }
    return sets;
}

namespace {

// A selection's input, named for the way it grows a selector.
struct SelectionCall
{
    const char* name;
    GenMarkersRays rays;
    CliqueList cliques;
};

} // namespace

TEST(MarkerCandidates, ReusedSelectorMatchesAFreshOneAndAllocatesNothingOnceGrown)
{
    // Calls that grow the selector in turn: longer ray slots after shorter ones (peeling
    // twelve rays after four), then a pool of split candidates (eight rays, three far).
    SelectionCall calls[] = {
        {"four rays", ringRays(4, {3}), cliquesOf({{0, 1, 2, 3}})},
        {"twelve rays peeled", ringRays(12, {5}),
         cliquesOf({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}})},
        {"eight rays split", ringRays(8, {1, 4, 6}), cliquesOf({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 2}})},
    };
    vt_genmarkers::MarkerCandidateSelector reused;
    for (int round = 0; round < 2; ++round) {
        for (const SelectionCall& c : calls) {
            vt_genmarkers::MarkerCandidateSelector fresh;
            fresh.select(c.rays, c.cliques, 2, 1.0f);
            const allocation_counter::Snapshot before = allocation_counter::now();
            reused.select(c.rays, c.cliques, 2, 1.0f);
            const allocation_counter::Snapshot after = allocation_counter::now();
            EXPECT_EQ(acceptedSets(reused), acceptedSets(fresh)) << c.name << ", round " << round;
            EXPECT_FALSE(acceptedSets(fresh).empty()) << c.name;
            if (round == 1) {
                EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u) << c.name;
            }
        }
    }
}

TEST(MarkerCandidates, ReusedSelectorTakesEachCallsCliquesAsThatCallFilesThem)
{
    // When every clique has minRays rays, candidate i is clique i, and the small ones are read
    // from the list; a clique below minRays first makes the next one candidate 0. Each call
    // after the others must select what a fresh selector does, in order.
    SelectionCall calls[] = {
        {"every clique a candidate", ringRays(12, {7}),
         cliquesOf({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11}, {0, 9}})},
        {"a one-ray clique first", ringRays(12), cliquesOf({{4}, {0, 1, 2}, {6, 7}})},
        {"two-ray cliques only", ringRays(12, {1}), cliquesOf({{1, 2}, {0, 3}, {2, 3}})},
        {"a one-ray clique last", ringRays(12), cliquesOf({{5, 6, 7}, {0, 1}, {8}})},
    };
    vt_genmarkers::MarkerCandidateSelector reused;
    for (int round = 0; round < 2; ++round) {
        for (const SelectionCall& c : calls) {
            vt_genmarkers::MarkerCandidateSelector fresh;
            fresh.select(c.rays, c.cliques, 2, 1.0f);
            reused.select(c.rays, c.cliques, 2, 1.0f);
            EXPECT_EQ(acceptedSets(reused), acceptedSets(fresh)) << c.name << ", round " << round;
            EXPECT_FALSE(acceptedSets(fresh).empty()) << c.name;
        }
    }
}

TEST(MarkerCandidates, SelectorReservedToAnothersCapacityAllocatesNothingForWhatGrewIt)
{
    // Calls that grow a selector in different ways (long slots, many split candidates in
    // several buckets, many rays); a second selector reserved to the first one's capacity
    // runs each of them, in the other order, with no allocation and the same markers.
    SelectionCall calls[] = {
        {"twelve rays peeled", ringRays(12, {5}),
         cliquesOf({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}})},
        {"nine rays split", ringRays(9, {1, 4, 7}),
         cliquesOf({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 2, 3, 5, 6, 8}, {1, 4}})},
        {"eight rays split twice", ringRays(8, {1, 4, 6}),
         cliquesOf({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 2}})},
        {"forty rays", ringRays(40, {3, 17, 29}), cliquesOf({{0, 1, 2, 3, 4}, {20, 21, 22}})},
    };
    vt_genmarkers::MarkerCandidateSelector grown;
    for (const SelectionCall& c : calls) grown.select(c.rays, c.cliques, 2, 1.0f);
    const vt_genmarkers::MarkerCandidateSelector::Capacity capacity = grown.capacity();
    EXPECT_GE(capacity.slotRays, 12);
    EXPECT_GE(capacity.rays, 40);

    vt_genmarkers::MarkerCandidateSelector reserved;
    reserved.reserve(capacity);
    for (int k = static_cast<int>(std::size(calls)) - 1; k >= 0; --k) {
        const SelectionCall& c = calls[k];
        vt_genmarkers::MarkerCandidateSelector fresh;
        fresh.select(c.rays, c.cliques, 2, 1.0f);
        const allocation_counter::Snapshot before = allocation_counter::now();
        reserved.select(c.rays, c.cliques, 2, 1.0f);
        const allocation_counter::Snapshot after = allocation_counter::now();
        EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u) << c.name;
        EXPECT_EQ(acceptedSets(reserved), acceptedSets(fresh)) << c.name;
        EXPECT_FALSE(acceptedSets(fresh).empty()) << c.name;
    }
    const vt_genmarkers::MarkerCandidateSelector::Capacity after = reserved.capacity();
    EXPECT_EQ(after.candidates, capacity.candidates);
    EXPECT_EQ(after.slotRays, capacity.slotRays);
    EXPECT_EQ(after.rays, capacity.rays);
}

namespace {

// 1500 points seen by `seen` cameras each (six unless given): a clique of each point's
// rays, every fifth with one ray aimed beside it (split into candidates a ray smaller), and
// cliques joining two points' rays (refiled once either is taken), so every size holds many
// candidates.
void manyCandidatesScene(GenMarkersRays& rays, CliqueList& cliques, int seen = 6)
{
    std::mt19937 random(57);
    std::uniform_real_distribution<float> box(-900.0f, 900.0f);
    std::vector<int> clique;
    for (int m = 0; m < 1500; ++m) {
        const VtPoint target{box(random), box(random), box(random)};
        clique.clear();
        for (int k = 0; k < seen; ++k) {
            VtPoint aim = target;
            if (m % 5 == 0 && k == 2) aim.x += 30.0f;
            clique.push_back(rays.count());
            rays.append(rayThrough(k + 1, ringCamera((k + m) % 24, 24, 4000.0f), aim, m));
        }
        cliques.append(clique.data(), seen);
        if (m % 3 == 1) {
            const int joined[] = {clique[0], clique[1], clique[3], clique[0] - seen,
                                  clique[1] - seen + 1, clique[2] - seen + 2,
                                  clique[3] - seen + 3};
            cliques.append(joined, 7);
        }
    }
}

// The same markers in the same order: rays in order, points and errors bit for bit.
void expectSameMarkers(const vt_genmarkers::MarkerCandidateSelector& expected,
                       const vt_genmarkers::MarkerCandidateSelector& actual, const char* label)
{
    ASSERT_EQ(actual.acceptedCount(), expected.acceptedCount()) << label;
    for (int k = 0; k < expected.acceptedCount(); ++k) {
        const Marker a = expected.accepted(k), b = actual.accepted(k);
        ASSERT_EQ(b.rays, a.rays) << label << ", marker " << k;
        EXPECT_EQ(std::memcmp(&a.position, &b.position, sizeof a.position), 0) << label << k;
        EXPECT_EQ(std::memcmp(&a.error, &b.error, sizeof a.error), 0) << label << k;
    }
}

// The same ids handed out and left free, in the same order: an id handed out twice or a
// free one lost may leave every marker as it was.
void expectSameIds(const vt_genmarkers::MarkerCandidateSelector& expected,
                   const vt_genmarkers::MarkerCandidateSelector& actual, const std::string& label)
{
    EXPECT_EQ(actual.idsUsed(), expected.idsUsed()) << label;
    EXPECT_EQ(actual.freeIds(), expected.freeIds()) << label;
    EXPECT_EQ(actual.capacity().candidates, expected.capacity().candidates) << label;
}

// The axis lines of a side x side x side lattice of points 10 apart, each moved off it by one
// of gaps drawn from random (x-line (i, j): y = 10 i, z = 10 j; camera axis + 1), and the
// cliques of the three lines through each lattice point, shuffled by random after the lines.
void appendLatticeLines(GenMarkersRays& rays, int side, const std::vector<float>& gaps,
                        std::mt19937& random)
{
    std::uniform_int_distribution<int> anyGap(0, static_cast<int>(gaps.size()) - 1);
    const auto line = [&](float x, float y, float z, int axis) {
        VtGenMarkersRay ray{{x, y, z}, {0.0f, 0.0f, 0.0f}, axis + 1, 0};
        (&ray.origin.x)[axis] = -1000.0f;
        (&ray.origin.x)[(axis + 1) % 3] += gaps[anyGap(random)];
        (&ray.direction.x)[axis] = 1.0f;
        rays.append(ray);
    };
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            line(0.0f, 10.0f * i, 10.0f * j, 0);
            line(10.0f * i, 0.0f, 10.0f * j, 1);
            line(10.0f * i, 10.0f * j, 0.0f, 2);
        }
    }
}

std::vector<std::vector<int>> latticePoints(int side, std::mt19937& random)
{
    const auto lineOf = [side](int axis, int i, int j) { return 3 * (i * side + j) + axis; };
    std::vector<std::vector<int>> points;
    for (int a = 0; a < side; ++a)
        for (int b = 0; b < side; ++b)
            for (int d = 0; d < side; ++d)
                points.push_back({lineOf(0, b, d), lineOf(1, a, d), lineOf(2, a, b)});
    std::shuffle(points.begin(), points.end(), random);
    return points;
}

} // namespace

TEST(MarkerCandidates, PooledSelectionEqualsTheSerialOneBitForBit)
{
    // Six-ray points go through the recorded check; eight-ray ones, the smallest the fill
    // writes as candidates, and eleven-ray ones through the plain check, whose candidates may
    // keep the point a peel found. A clique of 70 rays of one more point, listed among the
    // others, has the buckets filled without counts kept apart.
    struct Case
    {
        int seen;
        int longClique;  // rays of the clique listed in the middle, or 0
    };
    for (const Case c : {Case{6, 0}, Case{8, 0}, Case{11, 0}, Case{6, 70}}) {
        GenMarkersRays rays;
        CliqueList cliques;
        manyCandidatesScene(rays, cliques, c.seen);
        if (c.longClique > 0) {
            CliqueList mixed;
            const int half = cliques.count() / 2;
            for (int i = 0; i < half; ++i)
                mixed.append(cliques[i].rays.begin(), cliques[i].rays.size());
            std::vector<int> clique;
            for (int k = 0; k < c.longClique; ++k) {
                clique.push_back(rays.count());
                rays.append(rayThrough(k % 24 + 1, ringCamera(k, c.longClique, 4000.0f),
                                       VtPoint{950.0f, 950.0f, 950.0f}, k));
            }
            mixed.append(clique.data(), c.longClique);
            for (int i = half; i < cliques.count(); ++i)
                mixed.append(cliques[i].rays.begin(), cliques[i].rays.size());
            cliques = mixed;
        }
        vt_genmarkers::MarkerCandidateSelector serial, pooled;
        const int expected = serial.select(rays, cliques, 2, 1.0f);
        EXPECT_GT(expected, 1400) << c.seen;
        for (const int threads : {1, 3, 7}) {
            test_support::PlainThreadPool pool(threads);
            ASSERT_EQ(pooled.select(rays, cliques, 2, 1.0f, &pool), expected) << c.seen;
            EXPECT_GT(pool.runs, 0) << c.seen;
            const std::string label = std::to_string(c.seen) + " rays, a clique of " +
                                      std::to_string(c.longClique) + ", " +
                                      std::to_string(threads) + " pool threads";
            expectSameMarkers(serial, pooled, label.c_str());
            expectSameIds(serial, pooled, label);
        }
    }
}

TEST(MarkerCandidates, PooledSelectionOfEqualErrorsTakesThemInListOrder)
{
    // Lines along the axes through the points of a 12-cube lattice: a clique of the three
    // lines through each point, listed in a shuffled order. Without gaps every clique and
    // every pair left of it meets at its point exactly, so all errors are 0 and only the list
    // order (the place in each bucket) decides which wins a shared line, in the three-ray
    // bucket and in the two-ray bucket its losers are refiled to; those ties cross many runs
    // of the pooled check and sort. With each line moved off the lattice by one of a few
    // gaps, the cliques share a few errors over several octaves, so the ties also lie in
    // many bins and groups of the pooled sort.
    constexpr int kSide = 12;
    struct Case
    {
        const char* label;
        std::vector<float> gaps;
        int fewestAccepted;
    };
    const Case cases[] = {
        {"no gaps", {0.0f}, kSide * kSide + 1},
        {"gaps over octaves", {0.0f, 0.0625f, 0.5f, 2.0f, 8.0f, 32.0f}, 100},
    };
    for (const Case& c : cases) {
        std::mt19937 random(91);
        GenMarkersRays rays;
        appendLatticeLines(rays, kSide, c.gaps, random);
        const std::vector<std::vector<int>> points = latticePoints(kSide, random);
        const CliqueList cliques = cliquesOf(points);

        vt_genmarkers::MarkerCandidateSelector serial, pooled;
        const int expected = serial.select(rays, cliques, 2, 1.0f);
        ASSERT_GE(expected, c.fewestAccepted) << c.label;
        if (c.gaps.size() == 1) {
            for (int k = 0; k < expected; ++k) ASSERT_EQ(serial.accepted(k).error, 0.0f) << k;
        }
        for (const int threads : {1, 3, 7}) {
            test_support::PlainThreadPool pool(threads);
            ASSERT_EQ(pooled.select(rays, cliques, 2, 1.0f, &pool), expected) << c.label;
            const std::string label =
                std::string(c.label) + ", " + std::to_string(threads) + " pool threads";
            expectSameMarkers(serial, pooled, label.c_str());
            expectSameIds(serial, pooled, label);
        }
    }
}

TEST(MarkerCandidates, PooledSortOfManyCandidatesKeepsTheSerialOrderWhateverSplitsIt)
{
    // The pooled sort of a large bucket splits it by the errors of the last large sort of
    // that size, so each scene runs after each as well as after itself: splits that put
    // every error in one part, that fall on errors many candidates share, and that were
    // found for other errors must all give the serial order. The cliques of the three axis
    // lines through each point of a 14-cube lattice fill the three-ray bucket and, as they
    // lose lines to the markers accepted, the two-ray one; all errors are 0 with no gaps,
    // a few values over several octaves with gaps, and a few cliques meet a line that is not
    // a number (the comparison's sort, over runs the check grouped). With one line in 60
    // far off, a few three-ray cliques end past the tolerance: too few for the pool to walk
    // them, so the walk that reads the others' records in sorted order reads theirs where
    // the check left them.
    constexpr int kSide = 14;
    std::vector<float> fewFarOff(59, 0.0f);
    fewFarOff.push_back(32.0f);
    struct Scene
    {
        const char* label;
        std::vector<float> gaps;
        int everyNotANumber;  // every so many cliques meet the line that is not a number
        GenMarkersRays rays;
        CliqueList cliques;
    };
    Scene scenes[] = {
        {"no gaps", {0.0f}, 0, {}, {}},
        {"gaps over octaves", {0.0f, 0.0625f, 0.5f, 2.0f, 8.0f, 32.0f}, 0, {}, {}},
        {"gaps and a line not a number", {0.0f, 0.0625f, 0.5f, 2.0f, 8.0f, 32.0f}, 97, {}, {}},
        {"one line in 60 far off", fewFarOff, 0, {}, {}},
    };
    for (Scene& c : scenes) {
        std::mt19937 random(23);
        appendLatticeLines(c.rays, kSide, c.gaps, random);
        const int notANumber = c.rays.count();
        c.rays.append(VtGenMarkersRay{{0.0f, 0.0f, 0.0f}, {NAN, 0.0f, 0.0f}, 4, 0});
        std::vector<std::vector<int>> points = latticePoints(kSide, random);
        if (c.everyNotANumber > 0) {
            for (std::size_t k = 0; k < points.size(); k += c.everyNotANumber)
                points[k][1] = notANumber;
        }
        c.cliques = cliquesOf(points);
    }
    for (const Scene& c : scenes) {
        vt_genmarkers::MarkerCandidateSelector serial;
        const int expected = serial.select(c.rays, c.cliques, 2, 1.0f);
        ASSERT_GT(expected, 100) << c.label;
        for (const Scene& before : scenes) {
            vt_genmarkers::MarkerCandidateSelector pooled;
            for (const int threads : {7, 3, 7}) {
                test_support::PlainThreadPool pool(threads);
                pooled.select(before.rays, before.cliques, 2, 1.0f, &pool);
                ASSERT_EQ(pooled.select(c.rays, c.cliques, 2, 1.0f, &pool), expected);
                const std::string label = std::string(c.label) + " after " + before.label +
                                          ", " + std::to_string(threads) + " pool threads";
                expectSameMarkers(serial, pooled, label.c_str());
                expectSameIds(serial, pooled, label);
            }
        }
    }
}

namespace {

// The released rays of a 48-camera frame, each marker seen by few cameras, and their
// cliques: thousands of two to a few rays, many split and refiled in a selection.
void rigFrameCliques(GenMarkersRays& rays, CliqueList& cliques)
{
    test_support::SyntheticRigOptions o = test_support::rigOptions(48, 700);
    o.pixelNoise = 0.4f;
    o.dropoutRate = 0.93f;
    o.spuriousGlobs = 2;
    o.labelGlobs = false;
    const test_support::SyntheticRig rig(o);
    rays = test_support::globRays(rig.frame(0).globs, rig.calibration());
    RayAdjacencyList links;
    RayGraph graph;
    RayPairScratch scratch;
    linkRays(links, graph, rays, 2.0f, scratch);
    growRayCliques(graph, rays, cliques);
    std::vector<int> order;
    normaliseRayCliques(cliques, order);
}

} // namespace

TEST(MarkerCandidates, AcceptedMarkersHaveThePointAndErrorOfTheirRaysBitForBit)
{
    // Points and errors are found four candidates at a time for few rays, four rays at a
    // time for more: every accepted marker has the point and error computeMarkerPosition
    // gives its rays. A rig frame, and random overlapping cliques of two to seven and of
    // eight to thirteen of the awkward rays, whose lanes meet points and errors that are not
    // numbers beside ones that are.
    std::mt19937 random(23);
    GenMarkersRays awkward = awkwardRays(random);
    std::uniform_int_distribution<int> anyRay(0, awkward.count() - 1);
    const auto awkwardCliquesOf = [&](int fewest, int most) {
        CliqueList list;
        std::uniform_int_distribution<int> size(fewest, most);
        for (int i = 0; i < 300; ++i) {
            std::vector<int> clique;
            const int n = size(random);
            while (static_cast<int>(clique.size()) < n) {
                const int r = anyRay(random);
                if (std::find(clique.begin(), clique.end(), r) == clique.end())
                    clique.push_back(r);
            }
            list.append(clique.data(), n);
        }
        return list;
    };
    const CliqueList awkwardCliques = awkwardCliquesOf(2, 7);
    const CliqueList largerAwkwardCliques = awkwardCliquesOf(8, 13);
    GenMarkersRays rigRays;
    CliqueList rigCliques;
    rigFrameCliques(rigRays, rigCliques);
    struct Case
    {
        const char* label;
        const GenMarkersRays& rays;
        const CliqueList& cliques;
        int minRays;
        float tolerance;
        int fewestAccepted;
    };
    const Case cases[] = {
        {"rig, minRays 2", rigRays, rigCliques, 2, 2.0f, 200},
        {"rig, minRays 3", rigRays, rigCliques, 3, 2.0f, 200},
        {"awkward rays", awkward, awkwardCliques, 2, 1e4f, 10},
        {"awkward rays, larger cliques", awkward, largerAwkwardCliques, 2, 1e4f, 5},
    };
    for (const Case& c : cases) {
        vt_genmarkers::MarkerCandidateSelector selector;
        const int accepted = selector.select(c.rays, c.cliques, c.minRays, c.tolerance);
        EXPECT_GE(accepted, c.fewestAccepted) << c.label;
        for (int k = 0; k < accepted; ++k) {
            const Marker m = selector.accepted(k);
            Marker expected;
            expected.rays = m.rays;
            computeMarkerPosition(expected, c.rays);
            EXPECT_EQ(bits(m.position.x), bits(expected.position.x)) << c.label << ", " << k;
            EXPECT_EQ(bits(m.position.y), bits(expected.position.y)) << c.label << ", " << k;
            EXPECT_EQ(bits(m.position.z), bits(expected.position.z)) << c.label << ", " << k;
            EXPECT_EQ(bits(m.error), bits(expected.error)) << c.label << ", " << k;
        }
    }
}

TEST(MarkerCandidates, PooledSelectionOfARigFrameEqualsTheSerialOneBitForBit)
{
    // With minRays 3 the 2-ray cliques are left out as the candidates are made.
    GenMarkersRays rays;
    CliqueList cliques;
    rigFrameCliques(rays, cliques);
    ASSERT_GT(cliques.count(), 2000);

    for (const int minRays : {2, 3}) {
        vt_genmarkers::MarkerCandidateSelector serial, pooled;
        const int expected = serial.select(rays, cliques, minRays, 2.0f);
        EXPECT_GT(expected, 200) << minRays;
        for (const int threads : {1, 3, 7}) {
            test_support::PlainThreadPool pool(threads);
            // Twice, the second time on the storage the first call left.
            for (int round = 0; round < 2; ++round) {
                ASSERT_EQ(pooled.select(rays, cliques, minRays, 2.0f, &pool), expected);
                const char* const label = minRays == 2 ? "minRays 2" : "minRays 3";
                expectSameMarkers(serial, pooled, label);
                // The ids are handed out as the serial walk hands them out: the same ids
                // are left free and the pool grows to the same size.
                expectSameIds(serial, pooled, label);
            }
            EXPECT_GT(pool.runs, 0);
        }
    }
}

TEST(MarkerCandidates, SelectorWithRoomForLongerSlotsGivesTheMarkersOfAFreshOne)
{
    // A call lays its slots out as long as its own largest clique, whatever room earlier
    // calls left: thousands of candidates of at most seven rays live at once (and grow the
    // pool) after a selector has held cliques of 12 to 64 rays, and a long clique follows.
    GenMarkersRays rays;
    CliqueList cliques;
    manyCandidatesScene(rays, cliques);
    const GenMarkersRays longRays = ringRays(40, {5, 17});
    std::vector<int> all(40);
    for (int k = 0; k < 40; ++k) all[k] = k;
    const CliqueList longCliques = cliquesOf({all, {0, 1, 2, 3, 4, 5}});
    vt_genmarkers::MarkerCandidateSelector fresh, freshLong;
    ASSERT_GT(fresh.select(rays, cliques, 2, 1.0f), 1400);
    ASSERT_GT(freshLong.select(longRays, longCliques, 2, 1.0f), 0);

    struct Case
    {
        const char* name;
        int reservedSlot;        // room reserved first, 0 for none
        int earlierCliqueRays;   // rays of a ring clique selected first, 0 for none
    };
    const Case cases[] = {
        {"reserved for 64 rays", 64, 0},
        {"after a 12-ray clique", 0, 12},
        {"reserved for 64 rays, after a 12-ray clique", 64, 12},
    };
    for (const Case& c : cases) {
        vt_genmarkers::MarkerCandidateSelector selector;
        if (c.reservedSlot > 0) selector.reserve({0, c.reservedSlot, 0});
        if (c.earlierCliqueRays > 0) {
            std::vector<int> ring(c.earlierCliqueRays);
            for (int k = 0; k < c.earlierCliqueRays; ++k) ring[k] = k;
            ASSERT_EQ(selector.select(ringRays(c.earlierCliqueRays, {5}), cliquesOf({ring}), 2,
                                      1.0f),
                      1)
                << c.name;
        }
        selector.select(rays, cliques, 2, 1.0f);
        expectSameMarkers(fresh, selector, c.name);
        selector.select(longRays, longCliques, 2, 1.0f);
        expectSameMarkers(freshLong, selector, c.name);
    }
}

namespace {

// Radix-sorts entries and expects the order of a stable sort by error (each entry's id tells
// its place before the sort).
void expectRadixSortedAsStableSort(std::vector<vt_genmarkers::ErrorSortEntry>& entries,
                                   std::vector<vt_genmarkers::ErrorSortEntry>& spare,
                                   const char* label)
{
    std::vector<vt_genmarkers::ErrorSortEntry> expected = entries;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.error < b.error; });
    radixSortByErrorBits(entries, spare);
    ASSERT_EQ(entries.size(), expected.size()) << label;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(entries[k].id, expected[k].id) << label << ", " << expected.size()
                                                 << " entries, " << k;
        ASSERT_EQ(std::memcmp(&entries[k].error, &expected[k].error, sizeof(float)), 0) << label;
    }
}

} // namespace

TEST(MarkerCandidates, CliqueListKeepsItsCliquesAsItGrowsAndAllocatesNothingWithinItsRoom)
{
    // Cliques of 1 to 11 rays, far more rays in all than the first room holds.
    std::vector<std::vector<int>> cliques;
    for (int i = 0; i < 300; ++i) {
        std::vector<int> clique;
        for (int k = 0; k <= i % 11; ++k) clique.push_back(7 * i + k);
        cliques.push_back(clique);
    }
    // The cliques appended one by one, or in runs of 1 to 6 whose rays lie one after another
    // (with single appends between runs).
    const auto appendOneByOne = [&cliques](CliqueList& list) {
        for (const std::vector<int>& c : cliques) list.append(c.data(), static_cast<int>(c.size()));
    };
    std::vector<int> flat;  // every clique's rays, one clique after another
    std::vector<int> begins;
    for (const std::vector<int>& c : cliques) {
        begins.push_back(static_cast<int>(flat.size()));
        flat.insert(flat.end(), c.begin(), c.end());
    }
    begins.push_back(static_cast<int>(flat.size()));
    const auto appendInRuns = [&](CliqueList& list) {
        const int n = static_cast<int>(cliques.size());
        for (int i = 0, length = 1; i < n;) {
            if (length > 6) {
                list.append(cliques[i].data(), static_cast<int>(cliques[i].size()));
                ++i;
                length = 1;
                continue;
            }
            const int m = std::min(length, n - i);
            list.appendRun(flat.data() + begins[i], begins[i + m] - begins[i], m,
                           [&cliques, i](int j) {
                               return static_cast<int>(cliques[i + j].size());
                           });
            i += m;
            ++length;
        }
    };
    const auto expectCliques = [&cliques](const CliqueList& list, const std::string& name) {
        ASSERT_EQ(list.count(), static_cast<int>(cliques.size())) << name;
        for (int i = 0; i < list.count(); ++i) {
            const vt_genmarkers::CliqueRays rays = list[i].rays;
            EXPECT_EQ(std::vector<int>(rays.begin(), rays.end()), cliques[i]) << name << " " << i;
        }
    };
    const struct
    {
        const char* name;
        std::function<void(CliqueList&)> appendAll;
    } fillers[] = {{"one by one", appendOneByOne}, {"in runs", appendInRuns}};
    for (const auto& filler : fillers) {
        const std::string name = filler.name;
        CliqueList list;
        list.reserve(4, 10);
        filler.appendAll(list);
        expectCliques(list, name + ", grown past its room");

        list.clear();
        allocation_counter::Snapshot before = allocation_counter::now();
        filler.appendAll(list);
        allocation_counter::Snapshot after = allocation_counter::now();
        expectCliques(list, name + ", cleared and filled again");
        EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u) << name;

        // Room reserved for exactly these cliques is used up to the last ray.
        int rays = 0;
        for (const std::vector<int>& c : cliques) rays += static_cast<int>(c.size());
        CliqueList reserved;
        reserved.reserve(static_cast<int>(cliques.size()), rays);
        before = allocation_counter::now();
        filler.appendAll(reserved);
        after = allocation_counter::now();
        expectCliques(reserved, name + ", reserved for them");
        EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u) << name;
    }
}

TEST(MarkerCandidates, RadixSortOrdersByErrorThenPlace)
{
    // Errors with many ties, zeros, tiny, huge and infinite ones, in runs long and short.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_real_distribution<float> spread(0.0f, 50.0f);
    std::vector<vt_genmarkers::ErrorSortEntry> entries, spare;
    for (const int count : {1, 300, 5000}) {
        entries.clear();
        for (int k = 0; k < count; ++k) {
            const int kind = pick(random);
            const float error = kind == 0   ? 0.0f
                                : kind == 1 ? 1e-30f
                                : kind == 2 ? 3e30f
                                : kind == 3 ? INFINITY
                                : kind < 6  ? 2.5f
                                            : spread(random);
            entries.push_back({error, 7 * k});
        }
        expectRadixSortedAsStableSort(entries, spare, "mixed");
    }
    // Errors that share some digits (the passes of those are skipped) or all of them: in
    // tenths, how many are the lowest error, the rest spread up to the highest. Fewer
    // entries are sorted by digits of 8 bits, more by digits of 11.
    struct Range
    {
        const char* name;
        float low, high;
        int lowTenths;
    };
    const Range ranges[] = {
        {"all equal", 2.5f, 2.5f, 3},                   // no pass
        {"the lowest digit differs", 1.0f, 1.0001f, 3},  // passes: one of 11 bits, two of 8
        {"the two lower digits differ", 1.0f, 1.01f, 3},  // two of 11 bits, three of 8
        {"a few exponents", 0.25f, 3.0f, 3},            // three of 11 bits, four of 8
        {"most errors equal", 0.5f, 40.0f, 8},          // every digit mostly one value
    };
    for (const int count : {1000, 3000}) {
        for (const Range& r : ranges) {
            std::uniform_real_distribution<float> within(r.low, r.high);
            entries.clear();
            for (int k = 0; k < count; ++k) {
                const float error =
                    pick(random) < r.lowTenths ? r.low : std::min(within(random), r.high);
                entries.push_back({error, 3 * k + 1});
            }
            expectRadixSortedAsStableSort(entries, spare, r.name);
        }
    }
}

TEST(MarkerCandidates, PositionIsTheLeastSquaresPointOfTheRays)
{
    const GenMarkersRays rays = ringRays(5);
    Marker m;
    m.rays = {0, 2, 4};
    computeMarkerPosition(m, rays);
    EXPECT_NEAR(m.position.x, kTarget.x, 1e-3f);
    EXPECT_NEAR(m.position.y, kTarget.y, 1e-3f);
    EXPECT_NEAR(m.position.z, kTarget.z, 1e-3f);
    EXPECT_LT(m.error, 1e-6f);
    Marker empty;
    computeMarkerPosition(empty, rays);
    EXPECT_EQ(empty.error, 0.0f);
}

TEST(MarkerCandidates, PairPointsAreThoseOfTheTwoRayLeastSquaresPointBitForBit)
{
    // A ray paired with itself too.
    std::mt19937 random(11);
    const GenMarkersRays rays = awkwardRays(random);
    const int n = rays.count();
    std::vector<int> others(n);
    for (int r = 0; r < n; ++r) others[r] = r;
    std::shuffle(others.begin(), others.end(), random);
    // Every count up to a few blocks of four, so the last block is full or partial.
    for (const int a : {0, 7, n - 1, n - 4, n - 11}) {
        for (const int count : {1, 2, 3, 4, 5, 8, 11, n}) {
            std::vector<float> x(count + 1, 7.0f), y(count + 1, 7.0f), z(count + 1, 7.0f);
            rayPairPoints(rays, a, others.data(), count, x.data(), y.data(), z.data());
            for (int i = 0; i < count; ++i) {
                const int pair[2] = {a, others[i]};
                VtPoint p;
                rayIndexPoint(rays, pair, 2, p);
                EXPECT_EQ(bits(x[i]), bits(p.x)) << a << " with " << others[i];
                EXPECT_EQ(bits(y[i]), bits(p.y)) << a << " with " << others[i];
                EXPECT_EQ(bits(z[i]), bits(p.z)) << a << " with " << others[i];
            }
            // Nothing past the last pair is written.
            EXPECT_EQ(x[count], 7.0f);
            EXPECT_EQ(y[count], 7.0f);
            EXPECT_EQ(z[count], 7.0f);
        }
    }
}

TEST(MarkerCandidates, IndexPointAndErrorHaveTheBitsOfTheScalarSumsAndDistances)
{
    // Lists of every length up to all the rays, in random orders, with repeats: the point as
    // RayNormalEquations adds and solves, the error as the largest rayDistanceSquared, the
    // first distance that is not a number ending it.
    std::mt19937 random(5);
    const GenMarkersRays rays = awkwardRays(random);
    const int n = rays.count();
    std::uniform_int_distribution<int> anyRay(0, n - 1);
    for (int round = 0; round < 200; ++round) {
        const int count = round % (n + 1);
        std::vector<int> list(count);
        for (int& r : list) r = anyRay(random);
        // Most lists keep to the plain rays, so that points and errors are numbers.
        if (round % 3 != 0)
            for (int& r : list) r %= 40;
        RayNormalEquations equations;
        for (const int r : list) equations.add(rays[r].origin, rays[r].direction);
        VtPoint expected;
        equations.solve(expected);
        VtPoint point{7.0f, 7.0f, 7.0f};
        rayIndexPoint(rays, list.data(), count, point);
        EXPECT_EQ(bits(point.x), bits(expected.x)) << round;
        EXPECT_EQ(bits(point.y), bits(expected.y)) << round;
        EXPECT_EQ(bits(point.z), bits(expected.z)) << round;
        float largest = 0.0f;
        for (const int r : list) {
            const float d = rayDistanceSquared(expected, rays[r]);
            if (!(d <= largest)) largest = d;
            if (std::isnan(largest)) break;
        }
        EXPECT_EQ(bits(rayIndexError(rays, list.data(), count, expected)), bits(largest)) << round;
    }
}

namespace {

// A clique selected alone (two rays at least, tolerance 1): its first marker is the rest of
// a plain peel that agrees (the clique itself if it does), with the same rays, point and
// error to the bit, and no marker has the rays of a rest that does not. The plain peel takes off,
// one at a time, the first ray at the largest distance that is a number from the rest's
// least-squares point (the first ray if none is), until the rest agrees or one ray is left.
// Returns the rays the plain peel took off the agreeing rest (-1 if none agrees).
int expectFirstMarkerIsThePlainPeel(const GenMarkersRays& rays, const std::vector<int>& clique,
                                    float limit, const std::string& name)
{
    std::vector<int> rest = clique;
    VtPoint point;
    rayIndexPoint(rays, rest.data(), static_cast<int>(rest.size()), point);
    float error = rayIndexError(rays, rest.data(), static_cast<int>(rest.size()), point);
    while (!(error <= limit) && rest.size() >= 2) {
        int worst = 0;
        float worstDistance = -1.0f;
        for (int k = 0; k < static_cast<int>(rest.size()); ++k) {
            const float d = rayDistanceSquared(point, rays[rest[k]]);
            if (d > worstDistance) worstDistance = d, worst = k;
        }
        rest.erase(rest.begin() + worst);
        const int n = static_cast<int>(rest.size());
        rayIndexPoint(rays, rest.data(), n, point);
        error = n >= 2 ? rayIndexError(rays, rest.data(), n, point) : 0.0f;
    }

    vt_genmarkers::MarkerCandidateSelector selector;
    selector.select(rays, cliquesOf({clique}), 2, 1.0f);
    if (rest.size() < 2 || !(error <= limit)) {
        for (int k = 0; k < selector.acceptedCount(); ++k)
            EXPECT_NE(selector.accepted(k).rays, rest) << name;
        return -1;
    }
    const int peeled = static_cast<int>(clique.size() - rest.size());
    EXPECT_GE(selector.acceptedCount(), 1) << name;
    if (selector.acceptedCount() < 1) return peeled;
    const Marker m = selector.accepted(0);
    EXPECT_EQ(m.rays, rest) << name;
    EXPECT_EQ(bits(m.position.x), bits(point.x)) << name;
    EXPECT_EQ(bits(m.position.y), bits(point.y)) << name;
    EXPECT_EQ(bits(m.position.z), bits(point.z)) << name;
    EXPECT_EQ(bits(m.error), bits(error)) << name;
    return peeled;
}

} // namespace

TEST(MarkerCandidates, PeeledRestHasTheRaysPointAndErrorOfAPlainPeelBitForBit)
{
    // One clique of rays near a point and outliers at several distances: the first marker
    // accepted is the rest of its peel. The plain peel takes off, one at a time, the first
    // ray at the largest distance that is a number from the rest's least-squares point (the
    // first ray if none is), until the rest agrees or one ray is left. Outliers of the same
    // origin and direction tie; a ray that is not a number makes every distance not one.
    struct Case
    {
        const char* name;
        int near;                  // rays through points within 0.3 of the target
        std::vector<float> off;    // outliers: how far beside the target each aims
        bool notANumber;           // the last ray's direction is not a number
    };
    const Case cases[] = {
        {"ten rays, one outlier", 9, {6.0f}, false},
        {"outliers at many distances", 20, {3.0f, 40.0f, 9.0f, 1.5f, 18.0f, 5.0f}, false},
        {"tied outliers", 14, {7.0f, 7.0f, 2.5f, 7.0f}, false},
        {"thirty-one rays, a few far", 28, {25.0f, 4.0f, 60.0f}, false},
        {"a ray that is not a number", 12, {5.0f}, true},
        {"sixty rays, many far", 53, {30.0f, 6.0f, 12.0f, 45.0f, 3.0f, 80.0f, 9.0f}, false},
        {"sixty-one rays, ties far", 57, {50.0f, 50.0f, 8.0f, 50.0f}, false},
    };
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const Case& c : cases) {
        GenMarkersRays rays;
        const int count = c.near + static_cast<int>(c.off.size()) + (c.notANumber ? 1 : 0);
        const auto origin = [&](int k) { return ringCamera(k, count, 1500.0f + 40.0f * k); };
        for (int k = 0; k < c.near; ++k) {
            const VtPoint target{kTarget.x + 0.3f * unit(random), kTarget.y + 0.3f * unit(random),
                                 kTarget.z + 0.3f * unit(random)};
            rays.append(rayThrough(k + 1, origin(k), target));
        }
        for (std::size_t j = 0; j < c.off.size(); ++j) {
            const int k = rays.count();
            const VtPoint target{kTarget.x + c.off[j], kTarget.y, kTarget.z - 0.5f * c.off[j]};
            // A tie repeats the first outlier of its distance exactly.
            const auto first = std::find(c.off.begin(), c.off.end(), c.off[j]) - c.off.begin();
            const VtPoint from = origin(static_cast<int>(c.near + first));
            rays.append(rayThrough(k + 1, from, target));
        }
        if (c.notANumber) {
            VtGenMarkersRay ray = rays[0];
            ray.direction.y = NAN;
            rays.append(ray);
        }
        std::vector<int> clique(count);
        for (int k = 0; k < count; ++k) clique[k] = k;
        std::shuffle(clique.begin(), clique.end(), random);

        const float limit = 1.0f;
        VtPoint point;
        rayIndexPoint(rays, clique.data(), count, point);
        ASSERT_FALSE(rayIndexError(rays, clique.data(), count, point) <= limit) << c.name;
        expectFirstMarkerIsThePlainPeel(rays, clique, limit, c.name);
    }
}

TEST(MarkerCandidates, PeeledRestOfRandomCliquesHasThePointAndErrorOfAPlainPeelBitForBit)
{
    // Cliques of 3 to 80 rays in random order: most near a point, the others aimed beside it
    // by 3 to 23 units, by hundreds or thousands (far), or repeating another outlier exactly
    // (a tie of the largest distance).
    std::mt19937 random(29);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int longPeels = 0;
    for (int count = 3; count <= 80; ++count) {
        for (int round = 0; round < 3; ++round) {
            const std::string name = std::to_string(count) + " rays, round " + std::to_string(round);
            const int outliers =
                1 + static_cast<int>(random() % static_cast<unsigned>(std::max(1, count / 3)));
            const auto origin = [&](int k) { return ringCamera(k, count, 1500.0f + 40.0f * k); };
            GenMarkersRays rays;
            for (int k = 0; k < count - outliers; ++k) {
                const VtPoint target{kTarget.x + 0.3f * unit(random),
                                     kTarget.y + 0.3f * unit(random),
                                     kTarget.z + 0.3f * unit(random)};
                rays.append(rayThrough(k + 1, origin(k), target));
            }
            const int firstOutlier = rays.count();
            for (int k = firstOutlier; k < count; ++k) {
                const unsigned kind = random() % 4;
                if (kind == 3 && k > firstOutlier) {
                    VtGenMarkersRay tie =
                        rays[firstOutlier + static_cast<int>(random() % (k - firstOutlier))];
                    tie.camera = k + 1;
                    rays.append(tie);
                    continue;
                }
                const float off = kind == 2 ? 200.0f + 4800.0f * std::abs(unit(random))
                                            : 3.0f + 20.0f * std::abs(unit(random));
                const VtPoint target{kTarget.x + off, kTarget.y + 0.5f * off * unit(random),
                                     kTarget.z - 0.5f * off};
                rays.append(rayThrough(k + 1, origin(k), target));
            }
            std::vector<int> clique(count);
            for (int k = 0; k < count; ++k) clique[k] = k;
            std::shuffle(clique.begin(), clique.end(), random);
            if (expectFirstMarkerIsThePlainPeel(rays, clique, 1.0f, name) >= 2) ++longPeels;
        }
    }
    // Most take more than one ray off, each sum after the first going on from a partial one.
    EXPECT_GE(longPeels, 150);
}

TEST(MarkerCandidates, PeeledRestThatLosesRaysBeforeItsTurnGetsThePointOfTheRaysItKept)
{
    // A peel finds the rest's point and error on its way; they hold only while the rest
    // keeps its rays. A 14-ray clique of 12 rays through the target and two outliers is
    // peeled to its 12 good rays; a 13-ray marker accepted next takes shared of them, so
    // the rest is checked again at 12 with fewer rays. Every accepted marker has the point
    // and error of its own rays, bit for bit.
    struct Case
    {
        const char* name;
        int shared;  // good rays of the peeled clique the 13-ray marker takes
    };
    const Case cases[] = {{"none taken", 0}, {"one taken", 1}, {"two taken", 2},
                          {"three taken", 3}, {"four taken", 4}};
    std::mt19937 random(29);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Dropping rays may raise the error or lower it; several draws of the rays meet both.
    for (int draw = 0; draw < 6; ++draw) {
        for (const Case& c : cases) {
            GenMarkersRays rays;
            const int count = 27;
            const auto aim = [&](const VtPoint& target) {
                const int k = rays.count();
                rays.append(rayThrough(k + 1, ringCamera(k, count, 1500.0f + 30.0f * k), target));
            };
            const auto near = [&] {
                aim(VtPoint{kTarget.x + 0.2f * unit(random), kTarget.y + 0.2f * unit(random),
                            kTarget.z + 0.2f * unit(random)});
            };
            for (int k = 0; k < 12; ++k) near();
            for (const float off : {8.0f, 20.0f})
                aim(VtPoint{kTarget.x + off, kTarget.y, kTarget.z - 0.5f * off});
            for (int k = 14; k < count; ++k) near();
            std::vector<int> peeled(14), agreeing;
            for (int k = 0; k < 14; ++k) peeled[k] = k;
            std::shuffle(peeled.begin(), peeled.end(), random);
            for (int k = 0; k < c.shared; ++k) agreeing.push_back(k);
            for (int k = 14; static_cast<int>(agreeing.size()) < 13; ++k) agreeing.push_back(k);

            vt_genmarkers::MarkerCandidateSelector selector;
            const int accepted = selector.select(rays, cliquesOf({peeled, agreeing}), 2, 1.0f);
            ASSERT_GE(accepted, 2) << c.name;
            EXPECT_EQ(selector.accepted(0).rays.size(), 13u) << c.name;
            EXPECT_GE(selector.accepted(1).rays.size(), static_cast<std::size_t>(12 - c.shared))
                << c.name;
            for (int k = 0; k < accepted; ++k) {
                const Marker m = selector.accepted(k);
                Marker expected;
                expected.rays = m.rays;
                computeMarkerPosition(expected, rays);
                EXPECT_EQ(bits(m.position.x), bits(expected.position.x)) << c.name << ", " << k;
                EXPECT_EQ(bits(m.position.y), bits(expected.position.y)) << c.name << ", " << k;
                EXPECT_EQ(bits(m.position.z), bits(expected.position.z)) << c.name << ", " << k;
                EXPECT_EQ(bits(m.error), bits(expected.error)) << c.name << ", " << k;
            }
        }
    }
}

TEST(MarkerCandidates, DeferredCandidateThatLostRaysInADeferredPassIsRefiledBeforeTheNextSize)
{
    // Two peeled (deferred) candidates: a 14-ray one, then a 13-ray one that agrees once it
    // loses one ray. A 12-ray marker takes that ray, so the deferred pass at 12 accepts the
    // 13-ray candidate's other 12 rays, among them four of the 14-ray candidate, which that
    // pass has already checked. No candidate has 11 rays. At 11 the deferred candidates get
    // a fresh look: the 14-ray candidate, now 10 rays that disagree, goes back to the
    // 10-ray bucket and is peeled there, which yields the 6-ray marker its rays hold. Were
    // the look left to the pass at 10, those 10 rays would stay deferred (no fewer than 10),
    // and only the 3-ray halves of that marker would be found.
    GenMarkersRays rays;
    const auto add = [&](const VtPoint& origin, const VtPoint& target) {
        rays.append(rayThrough(rays.count() + 1, origin, target));
        return rays.count() - 1;
    };
    const VtPoint p = kTarget;
    const VtPoint p2{p.x, p.y, p.z + 30.0f};
    // The 13-ray candidate: rays 0-5 through p from a ring, 6-8 and 9-11 nearly vertical
    // lines 0.9 to either side of p, and ray 12 1.05 to the side of 9-11. The peel takes
    // 6-8 off (12 pulls the point away from them), not 12; without 12 the rest agree at p.
    std::vector<int> deferredLater;
    for (int k = 0; k < 6; ++k) deferredLater.push_back(add(ringCamera(k, 6), p));
    const auto vertical = [&](float dx, int k) {
        const VtPoint target{p.x + dx, p.y, p.z};
        return add(VtPoint{target.x, target.y + 1000.0f, target.z + static_cast<float>(k)}, target);
    };
    for (int k = 0; k < 3; ++k) deferredLater.push_back(vertical(-0.9f, 20 + k));
    for (int k = 0; k < 3; ++k) deferredLater.push_back(vertical(0.9f, 30 + k));
    const int taken = vertical(1.05f, 40);
    deferredLater.push_back(taken);
    // The 12-ray marker: ray 12 and rays 13-23 through a point far along its line.
    const VtGenMarkersRay& line = rays[taken];
    const VtPoint far{line.origin.x + 700.0f * line.direction.x,
                      line.origin.y + 700.0f * line.direction.y,
                      line.origin.z + 700.0f * line.direction.z};
    std::vector<int> marker{taken};
    for (int k = 0; k < 11; ++k) marker.push_back(add(ringCamera(k, 11, 900.0f), far));
    // The 14-ray candidate: rays 0-3, rays 24-26 through p and within 0.3 of p2, rays 27-29
    // through p2, rays 30-33 through points 12 to 14 from p2. Its peel keeps 0-3 and 24-26
    // (they meet at p); the peel of 24-33 keeps 24-29 (near p2).
    std::vector<int> deferredFirst{0, 1, 2, 3};
    const float nearP2[3][2] = {{0.3f, 0.0f}, {-0.15f, 0.26f}, {-0.15f, -0.26f}};
    for (const auto& offset : nearP2) {
        const VtPoint target{p2.x + offset[0], p2.y + offset[1], p2.z};
        const VtPoint origin{p.x - 40.0f * (target.x - p.x), p.y - 40.0f * (target.y - p.y),
                             p.z - 40.0f * (target.z - p.z)};
        deferredFirst.push_back(add(origin, target));
    }
    for (int k = 0; k < 3; ++k) deferredFirst.push_back(add(ringCamera(2 * k + 1, 6), p2));
    const VtPoint junk[4] = {{p2.x + 9.0f, p2.y + 7.0f, p2.z - 5.0f},
                             {p2.x - 8.0f, p2.y + 6.0f, p2.z + 7.0f},
                             {p2.x + 6.0f, p2.y - 9.0f, p2.z + 8.0f},
                             {p2.x - 7.0f, p2.y - 8.0f, p2.z - 6.0f}};
    for (int k = 0; k < 4; ++k) deferredFirst.push_back(add(ringCamera(k, 4, 1100.0f), junk[k]));

    vt_genmarkers::MarkerCandidateSelector selector;
    ASSERT_EQ(selector.select(rays, cliquesOf({deferredFirst, deferredLater, marker}), 3, 1.0f),
              3);
    std::vector<int> sortedMarker = marker;
    std::sort(sortedMarker.begin(), sortedMarker.end());
    const std::vector<std::vector<int>> expected = {
        sortedMarker, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {24, 25, 26, 27, 28, 29}};
    EXPECT_EQ(acceptedSets(selector), expected);
    for (int k = 0; k < selector.acceptedCount(); ++k) {
        EXPECT_LE(selector.accepted(k).error, 1.0f) << k;
    }
}

TEST(MarkerCandidates, SplitPartsMadeBeforeAMarkerOfTheirSizeIsAcceptedLoseTheRaysItTook)
{
    // Three 4-ray cliques, each of rays aimed at one point, in list order: 0-3 with a ray
    // whose direction is not a number (its error is not a number, and the sort of such
    // errors leaves it first), 1-4 that agree, and 5-8 with such a ray again. The walk
    // splits the first, accepts the second, then splits the third. The first's part 1-2-3
    // agrees but lost its rays to that marker after the split; the third's part 6-7-8
    // keeps its rays. Any ray in two markers, or a missing 6-7-8, is the fault.
    GenMarkersRays rays = ringRays(9);
    rays[0].direction.x = std::numeric_limits<float>::quiet_NaN();
    rays[5].direction.x = std::numeric_limits<float>::quiet_NaN();
    const CliqueList cliques = cliquesOf({{0, 1, 2, 3}, {1, 2, 3, 4}, {5, 6, 7, 8}});
    vt_genmarkers::MarkerCandidateSelector selector;
    for (int round = 0; round < 2; ++round) {
        selector.select(rays, cliques, 2, 1.0f);
        const std::vector<std::vector<int>> expected = {{1, 2, 3, 4}, {6, 7, 8}};
        EXPECT_EQ(acceptedSets(selector), expected) << round;
    }
}

TEST(MarkerCandidates, PooledWalkOfCandidatesPastTheToleranceMatchesTheSerialOneAndItsIds)
{
    // Points seen by eight rays each. Rays 0-3 of each point agree and are accepted first;
    // after them in the walk come the candidates of four rays of different points, each
    // listed one to four times in a row (the copies lie across the runs the pool takes):
    // their rays are taken or not, so they are deleted, refiled or split, and the splits take
    // the ids the copies and the losers freed, ids freed before, or fresh ones. Rays 4-6 of
    // each point agree too and are accepted first among three rays: every split part and
    // refiled candidate then loses its rays and is deleted, so the ids they were handed end
    // up in the free list. The pooled walk must give the markers of the serial one and hand
    // out the same ids.
    std::mt19937 random(7);
    constexpr int kPoints = 300;
    constexpr int kSeen = 8;
    std::uniform_real_distribution<float> box(-500.0f, 500.0f);
    GenMarkersRays rays;
    for (int p = 0; p < kPoints; ++p) {
        const VtPoint target{box(random), box(random), box(random)};
        for (int k = 0; k < kSeen; ++k)
            rays.append(rayThrough(k + 1, ringCamera((k * 5 + p) % 30, 30, 3000.0f), target, p));
    }
    std::uniform_int_distribution<int> anyPoint(0, kPoints - 1);
    std::uniform_int_distribution<int> anySeen(0, kSeen - 1);
    std::uniform_int_distribution<int> copies(1, 4);
    CliqueList cliques;
    for (int p = 0; p < kPoints; ++p) {
        const int agreeing[] = {p * kSeen, p * kSeen + 1, p * kSeen + 2, p * kSeen + 3};
        cliques.append(agreeing, 4);
        const int agreeingThree[] = {p * kSeen + 4, p * kSeen + 5, p * kSeen + 6};
        cliques.append(agreeingThree, 3);
    }
    for (int m = 0; m < 3 * kPoints; ++m) {
        int mixed[4];
        // Only the first ray may be one of the four agreeing ones or the eighth.
        for (int k = 0; k < 4; ++k) {
            const int seen = k == 0 ? anySeen(random) : 4 + anySeen(random) % 3;
            mixed[k] = anyPoint(random) * kSeen + seen;
        }
        if (std::set<int>(mixed, mixed + 4).size() < 4) continue;
        for (int n = copies(random); n > 0; --n) cliques.append(mixed, 4);
    }
    for (const float tolerance : {1.0f, 40.0f}) {
        vt_genmarkers::MarkerCandidateSelector serial;
        const int expected = serial.select(rays, cliques, 2, tolerance);
        EXPECT_GE(expected, 2 * kPoints) << tolerance;
        for (const int threads : {1, 3, 7}) {
            test_support::PlainThreadPool pool(threads);
            vt_genmarkers::MarkerCandidateSelector pooled;
            for (int round = 0; round < 2; ++round) {
                ASSERT_EQ(pooled.select(rays, cliques, 2, tolerance, &pool), expected);
                const std::string label = std::to_string(tolerance) + ", " +
                                          std::to_string(threads) + " pool threads";
                expectSameMarkers(serial, pooled, label.c_str());
                expectSameIds(serial, pooled, label);
            }
        }
    }
}
