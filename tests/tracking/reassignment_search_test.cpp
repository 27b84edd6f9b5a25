#include "tracking/reassignment_search.h"

#include "bench/support/allocation_counter.h"
#include "tests/support/assignment_frame_fixture.h"
#include "tests/support/plain_thread_pool.h"
#include "tracking/rays_to_point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float kT = 10.0f;
constexpr float kE = 2.0f;

const Point kA{0.0f, 0.0f, 0.0f};
const Point kB{0.0f, 300.0f, 0.0f};

struct Search
{
    Search(int markers, int cameras) : f(markers, cameras, kT, kE), flags(cameras, 1)
    {
        lists.reset(markers, cameras);
    }
    Search(const test_support::SyntheticRigOptions& options, float errorTolerance)
        : f(options, kT, errorTolerance), flags(options.cameraCount, 1)
    {
        lists.reset(options.markerCount, options.cameraCount);
    }
    void build()
    {
        f.build();
        buildGlobNumbering(numbering, f.frame);
    }
    SearchSummary all(const SearchOptions& options = SearchOptions())
    {
        return searchAllGlobs(f.frame, numbering, flags.data(), lists, scratch, options);
    }
    SearchSummary assigned(const SearchOptions& options = SearchOptions())
    {
        return searchAssignedGlobs(f.frame, numbering, flags.data(), lists, scratch, options);
    }
    int label(int c, int slot) const { return f.globs[c].globs[slot].markerId; }

    test_support::AssignmentFrameFixture f;
    std::vector<unsigned char> flags;
    MarkerCameraLists lists;
    GlobNumbering numbering;
    SearchScratch scratch;
};

// Marker 0 on A in cameras 0 and 1; camera 2's unassigned glob towards A lists marker 0.
struct UnassignedGlobScene : Search
{
    UnassignedGlobScene() : Search(1, 3)
    {
        f.addRay(0, 0, kA, 1.0f);
        f.addRay(0, 1, kA, 1.0f);
        slot = f.addGlob(2, kA);
        f.candidate(2, slot, 0, 2.0f);
        build();
    }
    int slot;
};

// Rig frames: 0.2 px of noise puts true rays up to about 5 apart.
constexpr float kRigE = 6.0f;

test_support::SyntheticRigOptions scrambledRigOptions()
{
    test_support::SyntheticRigOptions options = test_support::rigOptions(12, 80);
    options.pixelNoise = 0.2f;
    options.dropoutRate = 0.05f;
    options.spuriousGlobs = 2;
    options.markerSpread = 100.0f;
    return options;
}

// Rig frame frameIndex with wrong labels: in every camera two pairs of seen markers swap
// labels (each glob listing the other marker too), one glob loses its label, and the globs
// of the next camera's swapped markers lose theirs, so they can join their markers only once
// those are mended. In each camera the globs of a third pair list each other's marker too,
// for swapLaterPairs.
struct ScrambledRigFrame
{
    std::vector<std::pair<int, int>> swapped;  // per camera, twice
    std::vector<std::pair<int, int>> later;    // per camera
};

ScrambledRigFrame scrambleRigFrame(test_support::AssignmentFrameFixture& f, int frameIndex)
{
    f.loadRigFrame(frameIndex, 12.0f);
    std::mt19937 random(17u + static_cast<unsigned>(frameIndex));
    ScrambledRigFrame scene;
    for (int c = 0; c < f.C; ++c) {
        std::vector<int> seen;
        for (int m = 0; m < f.M; ++m)
            if (f.truth.globOfMarker[c][m] >= 0) seen.push_back(m);
        std::shuffle(seen.begin(), seen.end(), random);
        for (int i = 0; i < 6; i += 2) {
            const int a = seen[i], b = seen[i + 1];
            f.candidate(c, f.truth.globOfMarker[c][a], b, 5.0f + 0.1f * static_cast<float>(i));
            f.candidate(c, f.truth.globOfMarker[c][b], a, 5.5f);
            if (i < 4) {
                f.swapLabels(c, a, b);
                scene.swapped.push_back({a, b});
            } else {
                scene.later.push_back({a, b});
            }
        }
        f.globs[c].globs[f.truth.globOfMarker[c][seen[6]]].markerId = -1;
    }
    for (int c = 0; c + 1 < f.C; ++c)
        for (int i = 0; i < 2; ++i)
            for (int m : {scene.swapped[2 * (c + 1) + i].first, scene.swapped[2 * (c + 1) + i].second}) {
                const int g = f.truth.globOfMarker[c][m];
                if (g >= 0 && f.globs[c].globs[g].markerId == m) f.globs[c].globs[g].markerId = -1;
            }
    return scene;
}

// Swaps the later pairs wherever both globs still carry their own marker.
void swapLaterPairs(test_support::AssignmentFrameFixture& f, const ScrambledRigFrame& scene)
{
    for (int c = 0; c < f.C; ++c) {
        const auto [a, b] = scene.later[c];
        const int ga = f.truth.globOfMarker[c][a], gb = f.truth.globOfMarker[c][b];
        if (f.globs[c].globs[ga].markerId == a && f.globs[c].globs[gb].markerId == b)
            f.swapLabels(c, a, b);
    }
    f.rebuildTable();
}

// Everything a search leaves behind, compared bit for bit.
void expectSameSearchState(const Search& a, const Search& b, const std::string& name)
{
    for (int c = 0; c < a.f.C; ++c)
        for (int g = 0; g < a.f.globs[c].count; ++g)
            ASSERT_EQ(a.label(c, g), b.label(c, g)) << name << " camera " << c << " glob " << g;
    const MarkerResultTable& x = *a.f.results;
    const MarkerResultTable& y = *b.f.results;
    const std::size_t M = static_cast<std::size_t>(a.f.M);
    EXPECT_EQ(std::memcmp(x.points, y.points, M * sizeof(Point)), 0) << name;
    EXPECT_EQ(std::memcmp(x.rayCounts, y.rayCounts, M * sizeof(int)), 0) << name;
    EXPECT_EQ(std::memcmp(x.errors, y.errors, M * sizeof(float)), 0) << name;
    EXPECT_EQ(std::memcmp(x.rayRecords, y.rayRecords, M * sizeof(x.rayRecords[0])), 0) << name;
    for (int m = 0; m < a.f.M; ++m) {
        ASSERT_EQ(a.lists.count(m), b.lists.count(m)) << name << " marker " << m;
        for (int i = 0; i < a.lists.count(m); ++i)
            EXPECT_EQ(a.lists.list(m)[i], b.lists.list(m)[i]) << name << " marker " << m;
    }
}

} // namespace

TEST(ReassignmentSearch, GlobNumberingAndBestMarkers)
{
    Search s(3, 2);
    const int g0 = s.f.addGlob(0, kA), g1 = s.f.addGlob(0, kA);
    const int h0 = s.f.addGlob(1, kA);
    s.f.candidate(0, g0, 0, 4.0f);
    s.f.candidate(0, g0, 2, 3.0f);
    s.f.candidate(0, g0, 1, 3.0f);  // ties: the first in list order (marker 1)
    s.f.candidate(0, g1, 0, kT);    // not below T
    (void)h0;
    s.build();
    EXPECT_EQ(s.numbering.globCount, 3);
    EXPECT_EQ(s.numbering.offsets[1], 2);
    EXPECT_EQ(s.numbering.bestMarkers[0], 1);
    EXPECT_EQ(s.numbering.bestMarkers[1], -1);
    EXPECT_EQ(s.numbering.bestMarkers[2], -1);
}

// Best markers read from the costs packed beside the row lists equal those read from the
// cells, serial and on pools of 1, 3 and 8 threads; once the matrix has had a new build of its
// list costs since the packing, the cells decide.
TEST(ReassignmentSearch, BestMarkersFromPackedCostsEqualTheCellsUntilTheMatrixIsRebuilt)
{
    // Enough globs (above 4000) for the pooled form to use the pool.
    test_support::SyntheticRigOptions options = scrambledRigOptions();
    options.markerCount = 400;
    Search s(options, kRigE);
    s.f.loadRigFrame(4, 12.0f);
    s.build();  // the fixture packs without costs: the cells are read
    ASSERT_GT(s.numbering.globCount, 4000);
    const std::vector<short> fromCells(s.numbering.bestMarkers.begin(),
                                       s.numbering.bestMarkers.begin() + s.numbering.globCount);
    for (int c = 0; c < s.f.C; ++c) {
        copyListCosts(s.f.costs[c]);
        packRowCandidateLists(s.f.rowLists, c, s.f.costs[c]);
        ASSERT_TRUE(packedCostsCurrent(s.f.rowLists, c, s.f.costs[c])) << "camera " << c;
    }
    test_support::PlainThreadPool pool(3);
    test_support::PlainThreadPool pool1(1);
    test_support::PlainThreadPool pool8(8);
    struct Run
    {
        const char* name;
        WorkerPool* pool;
    };
    for (const Run& run : {Run{"serial", nullptr}, Run{"pool of 1", &pool1},
                           Run{"pool of 3", &pool}, Run{"pool of 8", &pool8}}) {
        GlobNumbering packed;
        buildGlobNumbering(packed, s.f.frame, run.pool);
        ASSERT_EQ(packed.globCount, s.numbering.globCount) << run.name;
        for (int i = 0; i < packed.globCount; ++i)
            EXPECT_EQ(packed.bestMarkers[i], fromCells[i]) << run.name << ", glob " << i;
    }
    int listed = 0, several = 0;
    for (int c = 0; c < s.f.C; ++c)
        for (int g = 0; g < s.f.globs[c].count; ++g) {
            int n = 0;
            for (const short* m = s.f.frame.rowList(c, g); *m >= 0; ++m) ++n;
            listed += fromCells[s.numbering.offsets[c] + g] >= 0 ? 1 : 0;
            several += n >= 2 ? 1 : 0;
        }
    EXPECT_GT(listed, s.numbering.globCount / 2);
    EXPECT_GT(several, 20);

    // A glob of camera 1 with two candidates: its second-best marker becomes the cheapest in
    // the cells and the list costs are built anew, the packed ones left as they were.
    const int c = 1;
    CostMatrix_t& matrix = s.f.costs[c];
    int glob = -1, other = -1;
    for (int g = 0; g < s.f.globs[c].count && glob < 0; ++g) {
        const short best = fromCells[s.numbering.offsets[c] + g];
        for (const short* m = s.f.frame.rowList(c, g); *m >= 0 && best >= 0; ++m)
            if (*m != best) {
                glob = g;
                other = *m;
                break;
            }
    }
    ASSERT_GE(glob, 0);
    matrix.value(glob, other) = 0.25f;
    copyListCosts(matrix);
    ASSERT_FALSE(packedCostsCurrent(s.f.rowLists, c, matrix));
    buildGlobNumbering(s.numbering, s.f.frame, &pool);
    for (int i = 0; i < s.numbering.globCount; ++i) {
        const short expected = i == s.numbering.offsets[c] + glob ? short(other) : fromCells[i];
        EXPECT_EQ(s.numbering.bestMarkers[i], expected) << "glob " << i;
    }
}

// Best markers from packed costs, read eight entries at a time with masks or with four-lane
// compares, are those of the one-by-one walk over the cells: rows shorter than, as long as
// and longer than eight, the lowest in either eight, ties within and across eights (the
// first), costs not a number or not below T, zeros of both signs; the last row, too near the
// end of the packed costs for whole eights, is walked.
TEST(ReassignmentSearch, BestMarkersOfPackedRowsReadInEightsAreThoseOfTheCells)
{
    const float nan = std::nanf("");
    struct Row
    {
        const char* name;
        std::vector<float> costs;  // entry j: marker j's cost
        int best;
    };
    const std::vector<float> equalLater = {1, 5, 5, 5, 5, 5, 5, 5, 1, 5, 5, 5, 5, 5, 5, 5, 1};
    std::vector<float> lowerThird(19, 6.0f);
    lowerThird[16] = 0.5f;
    lowerThird[18] = 0.5f;
    std::vector<float> last(20, 7.0f);
    last[13] = 1.0f;
    const std::vector<Row> rows = {
        {"no candidate", {}, -1},
        {"one", {5}, 0},
        {"lowest last of seven", {9, 8, 7, 6, 5, 4, 3}, 6},
        {"lowest last of eight", {9, 9, 9, 9, 9, 9, 9, 2}, 7},
        {"lowest ninth", {5, 5, 5, 5, 5, 5, 5, 5, 1}, 8},
        {"tie across eights", {3, 4, 4, 4, 4, 4, 4, 2, 2, 4}, 7},
        {"tie within an eight", {4, 1, 4, 1}, 1},
        {"later eights only equal", equalLater, 0},
        {"third eight lower", lowerThird, 16},
        {"not a number and T", {nan, kT, kT + 1, 2, nan}, 3},
        {"none below T", {kT, nan, 11}, -1},
        {"negative zero first", {3, -0.0f, 0.0f}, 1},
        {"positive zero first", {0.0f, -0.0f}, 0},
        {"last, walked", last, 13},
    };
    Search s(24, 1);
    for (const Row& row : rows) {
        const int g = s.f.addGlob(0, kA);
        for (int j = 0; j < static_cast<int>(row.costs.size()); ++j)
            s.f.candidate(0, g, j, row.costs[j]);
    }
    s.build();  // packed without costs: the cells are read
    const std::vector<short> fromCells(s.numbering.bestMarkers.begin(),
                                       s.numbering.bestMarkers.begin() + s.numbering.globCount);
    copyListCosts(s.f.costs[0]);
    packRowCandidateLists(s.f.rowLists, 0, s.f.costs[0]);
    ASSERT_TRUE(packedCostsCurrent(s.f.rowLists, 0, s.f.costs[0]));
    for (const bool masked : {true, false}) {
        GlobNumbering packed;
        packed.maskedLanes = masked;
        buildGlobNumbering(packed, s.f.frame);
        ASSERT_EQ(packed.globCount, static_cast<int>(rows.size()));
        for (int g = 0; g < packed.globCount; ++g) {
            EXPECT_EQ(fromCells[g], rows[g].best) << rows[g].name;
            EXPECT_EQ(packed.bestMarkers[g], rows[g].best)
                << rows[g].name << (masked ? ", masks" : ", four lanes");
        }
    }
}

// Random rows of every length from none to well past two eights, their costs drawn from a
// few values so that ties (zeros of both signs among them), costs not a number, infinite or
// not below T are common: packed rows read with masks, with four-lane compares and the
// cells walked one by one give the same best markers.
TEST(ReassignmentSearch, BestMarkersOfRandomPackedRowsAreTheSameReadEitherWay)
{
    const float nan = std::nanf("");
    const float values[] = {0.0f, -0.0f, 1.0f, 1.0f, 2.5f, 2.5f, 9.0f, kT, kT + 1, nan, INFINITY};
    // Cameras of 150 globs: no marker lists more than its list's room in a camera.
    constexpr int kMarkers = 24, kCameras = 8;
    Search s(kMarkers, kCameras);
    std::mt19937 random(288);
    using Entry = std::pair<int, float>;  // marker, cost
    std::vector<std::vector<Entry>> rows;  // per glob of the cameras, markers ascending
    for (int c = 0; c < kCameras; ++c)
        for (int g = 0; g < 150; ++g) {
            const int slot = s.f.addGlob(c, kA);
            const int length = static_cast<int>(random() % 21);
            std::vector<Entry> row;
            for (int m = 0; m < kMarkers; ++m)
                if (static_cast<int>(random() % (kMarkers - m)) < length - static_cast<int>(row.size())) {
                    row.push_back({m, values[random() % std::size(values)]});
                    s.f.candidate(c, slot, m, row.back().second);
                }
            rows.push_back(row);
        }
    s.build();  // packed without costs: the cells are read
    for (int c = 0; c < kCameras; ++c) {
        copyListCosts(s.f.costs[c]);
        packRowCandidateLists(s.f.rowLists, c, s.f.costs[c]);
        ASSERT_TRUE(packedCostsCurrent(s.f.rowLists, c, s.f.costs[c]));
    }
    // The walk of the cells, worked out here from the drawn costs: the first of the lowest.
    std::vector<short> expected;
    int found = 0, ties = 0;
    for (const std::vector<Entry>& row : rows) {
        short best = -1;
        float lowest = kT;
        int equal = 0;
        for (const Entry& entry : row) {
            equal += entry.second == lowest ? 1 : 0;
            if (entry.second < lowest) {
                lowest = entry.second;
                best = static_cast<short>(entry.first);
                equal = 0;
            }
        }
        expected.push_back(best);
        found += best >= 0 ? 1 : 0;
        ties += best >= 0 && equal > 0 ? 1 : 0;
    }
    EXPECT_GT(found, 900);
    EXPECT_GT(ties, 200);
    for (int i = 0; i < s.numbering.globCount; ++i)
        ASSERT_EQ(s.numbering.bestMarkers[i], expected[i]) << "cells, glob " << i;
    for (const bool masked : {true, false}) {
        GlobNumbering packed;
        packed.maskedLanes = masked;
        buildGlobNumbering(packed, s.f.frame);
        ASSERT_EQ(packed.globCount, static_cast<int>(expected.size()));
        for (int i = 0; i < packed.globCount; ++i)
            ASSERT_EQ(packed.bestMarkers[i], expected[i])
                << (masked ? "masks" : "four lanes") << ", glob " << i;
    }
}

TEST(ReassignmentSearch, CameraListsNameTheCellsOfTheRowThatHoldAGlob)
{
    // Rows of 6 cameras: empty, full, one glob at either end, gaps of every length. A list
    // built from its row, or from the mask of those cameras, names them ascending; a present
    // list is kept as it is.
    const char* const rows[] = {"......", "xxxxxx", "x.....", ".....x", "x.x..x", ".xx.x."};
    constexpr int C = 6;
    Glob_t glob{};
    MarkerCameraLists lists;
    lists.reset(1, C);
    for (const char* pattern : rows) {
        const Glob_t* row[C];
        std::vector<int> expected;
        for (int c = 0; c < C; ++c) {
            row[c] = pattern[c] == 'x' ? &glob : nullptr;
            if (row[c] != nullptr) expected.push_back(c);
        }
        int cameras[C];
        const int n = listRowCameras(row, C, cameras);
        EXPECT_EQ(std::vector<int>(cameras, cameras + n), expected) << pattern;
        lists.drop(0);
        const int* list = lists.ensure(0, row);
        EXPECT_EQ(std::vector<int>(list, list + lists.count(0)), expected) << pattern;
        const Glob_t* empty[C] = {};
        lists.ensure(0, empty);
        EXPECT_EQ(std::vector<int>(lists.list(0), lists.list(0) + lists.count(0)), expected)
            << pattern;
        // The same list from its mask, and a present list kept by that form too.
        const std::uint64_t mask = cameraMask(expected.data(), static_cast<int>(expected.size()));
        lists.ensureFromMask(0, 0);
        EXPECT_EQ(std::vector<int>(lists.list(0), lists.list(0) + lists.count(0)), expected)
            << pattern;
        lists.drop(0);
        lists.ensureFromMask(0, mask);
        EXPECT_EQ(std::vector<int>(lists.list(0), lists.list(0) + lists.count(0)), expected)
            << pattern;
    }
    // Masks of 64 cameras, the lowest and highest bits included.
    const std::vector<int> wide[] = {{0, 31, 32, 63}, {63}, {}};
    MarkerCameraLists wideLists;
    wideLists.reset(1, 64);
    for (const std::vector<int>& cameras : wide) {
        const int n = static_cast<int>(cameras.size());
        std::uint64_t expected = 0;
        for (int c : cameras) expected |= std::uint64_t{1} << c;
        EXPECT_EQ(cameraMask(cameras.data(), n), expected) << n << " cameras";
        wideLists.drop(0);
        const int* list = wideLists.ensureFromMask(0, expected);
        EXPECT_EQ(std::vector<int>(list, list + wideLists.count(0)), cameras) << n << " cameras";
    }
}

TEST(ReassignmentSearch, ListsFromMasksOfEveryCameraCountNameTheirBitsAndStayInTheirRoom)
{
    // Marker 1's list from masks, between full lists of markers 0 and 2: camera counts with
    // and without a last part byte, masks empty, full, sparse, dense and with one bit at
    // either end. Its list names the mask's bits ascending and writes nothing outside its room.
    std::mt19937 random(7);
    for (int C : {1, 5, 8, 12, 33, 40, 63, 64}) {
        const std::uint64_t all = C == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << C) - 1;
        const std::uint64_t draws[] = {random(), random(), random()};
        std::vector<std::uint64_t> masks = {0, all, all & 0x5555555555555555ull,
                                            all & 0xaaaaaaaaaaaaaaaaull, 1,
                                            std::uint64_t{1} << (C - 1), all & ~std::uint64_t{1},
                                            all & ~(std::uint64_t{1} << (C - 1))};
        for (std::uint64_t draw : draws) {
            const std::uint64_t wide = (draw << 32) ^ random();
            masks.push_back(wide & all);                  // about half the bits
            masks.push_back((wide | (wide >> 7)) & all);  // dense
        }
        std::vector<int> full(C);
        for (int c = 0; c < C; ++c) full[c] = c;
        for (std::uint64_t mask : masks) {
            MarkerCameraLists lists;
            lists.reset(3, C);
            for (int m : {0, 2}) {
                lists.clear(m);
                for (int c = 0; c < C; ++c) lists.append(m, c);
            }
            std::vector<int> expected;
            for (int c = 0; c < C; ++c)
                if ((mask >> c) & 1) expected.push_back(c);
            const int* list = lists.ensureFromMask(1, mask);
            const std::string name = std::to_string(C) + " cameras, mask " + std::to_string(mask);
            EXPECT_EQ(list, lists.list(1)) << name;
            EXPECT_EQ(std::vector<int>(list, list + lists.count(1)), expected) << name;
            for (int m : {0, 2})
                EXPECT_EQ(std::vector<int>(lists.list(m), lists.list(m) + C), full) << name;
        }
    }
}

TEST(ReassignmentSearch, RowCamerasOfEveryCameraCountNameTheCellsThatHoldAGlob)
{
    // Rows of camera counts below, at and past blocks of eight, with cells empty, full,
    // alternating, one at either end and drawn at random. The list names the cells that hold
    // a glob ascending and writes nothing past the row's room.
    constexpr int kSentinel = -7;
    std::mt19937 random(5);
    Glob_t glob{};
    for (int C : {1, 7, 8, 9, 15, 16, 17, 40, 63, 64}) {
        std::vector<std::vector<bool>> patterns = {std::vector<bool>(C, false),
                                                   std::vector<bool>(C, true)};
        std::vector<bool> alternating(C), first(C, false), last(C, false);
        for (int c = 0; c < C; ++c) alternating[c] = c % 2 == 1;
        first[0] = true;
        last[C - 1] = true;
        patterns.insert(patterns.end(), {alternating, first, last});
        for (int draw = 0; draw < 4; ++draw) {
            std::vector<bool> cells(C);
            for (int c = 0; c < C; ++c) cells[c] = random() % 3 != 0;
            patterns.push_back(cells);
        }
        for (const std::vector<bool>& cells : patterns) {
            std::vector<const Glob_t*> row(C);
            std::vector<int> expected;
            std::string name = std::to_string(C) + " cameras ";
            for (int c = 0; c < C; ++c) {
                row[c] = cells[c] ? &glob : nullptr;
                if (cells[c]) expected.push_back(c);
                name += cells[c] ? 'x' : '.';
            }
            std::vector<int> cameras(C + 8, kSentinel);
            const int n = listRowCameras(row.data(), C, cameras.data());
            EXPECT_EQ(std::vector<int>(cameras.begin(), cameras.begin() + n), expected) << name;
            EXPECT_EQ(std::vector<int>(cameras.begin() + C, cameras.end()),
                      std::vector<int>(8, kSentinel))
                << name;
        }
    }
}

TEST(ReassignmentSearch, AnInsertedCameraGoesAfterTheLastCameraNotAboveIt)
{
    // Lists of every length up to 13 and of 63 (steps of four and the tail beyond them), each
    // ascending with gaps and also unordered, with the new camera below, between, equal to
    // and above their cameras. It lands after the last camera not above it, the cameras after
    // that move up one place, and nothing past the new end is written.
    constexpr int kSentinel = -7;
    std::mt19937 random(11);
    std::vector<int> lengths;
    for (int n = 0; n <= 13; ++n) lengths.push_back(n);
    lengths.push_back(63);
    for (int n : lengths) {
        std::vector<int> ascending(n);
        for (int i = 0; i < n; ++i) ascending[i] = 2 * i + 1;
        std::vector<int> unordered(n);
        for (int i = 0; i < n; ++i) unordered[i] = static_cast<int>(random() % 40);
        for (const std::vector<int>* list : {&ascending, &unordered}) {
            for (int c = -1; c <= 2 * n + 1; ++c) {
                std::vector<int> expected(*list);
                int place = n;
                while (place > 0 && expected[place - 1] > c) --place;
                expected.insert(expected.begin() + place, c);
                std::vector<int> cameras(*list);
                cameras.resize(n + 4, kSentinel);
                const std::string name = std::to_string(n) + " cameras" +
                                         (list == &ascending ? "" : " unordered") +
                                         ", camera " + std::to_string(c);
                ASSERT_EQ(insertListCamera(cameras.data(), n, c), n + 1) << name;
                EXPECT_EQ(std::vector<int>(cameras.begin(), cameras.begin() + n + 1), expected)
                    << name;
                EXPECT_EQ(std::vector<int>(cameras.begin() + n + 1, cameras.end()),
                          std::vector<int>(3, kSentinel))
                    << name;
            }
        }
    }
}

TEST(ReassignmentSearch, UnassignedGlobMovesToAFreeCellOfItsMarker)
{
    UnassignedGlobScene s;
    EXPECT_EQ(s.assigned().changes, 0);
    EXPECT_EQ(s.label(2, s.slot), -1);
    const SearchSummary summary = s.all();
    EXPECT_EQ(summary.end, PassLoopEnd::Settled);
    EXPECT_EQ(s.label(2, s.slot), 0);
    EXPECT_EQ(s.f.rays(0), 3);
    EXPECT_EQ(s.f.inconsistency(), "");
}

TEST(ReassignmentSearch, CameraWithFlagZeroIsNeverVisited)
{
    UnassignedGlobScene s;
    s.flags[2] = 0;
    const SearchSummary summary = s.all();
    EXPECT_EQ(summary.passes, 1);
    EXPECT_EQ(summary.changes, 0);
    EXPECT_EQ(s.label(2, s.slot), -1);
}

TEST(ReassignmentSearch, LoweredPassCapWarnsAndLeavesAConsistentState)
{
    UnassignedGlobScene s;
    SearchOptions options;
    options.maxPasses = 1;
    testing::internal::CaptureStderr();
    const SearchSummary summary = s.all(options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: reassignment search stopped after 1 passes.\n");
    EXPECT_EQ(summary.end, PassLoopEnd::PassCap);
    EXPECT_EQ(s.f.inconsistency(), "");
}

TEST(ReassignmentSearch, GuardsKeepGlobsOfBigMarkersOutOfSmallOnes)
{
    // Marker 0 holds camera 0's glob with `rays` rays on A; marker 1, cheaper for that glob,
    // has `targetRays` rays on A in other cameras (or none).
    struct Case
    {
        const char* name;
        int rays;        // 0: the glob is unassigned
        int targetRays;
        bool moves;
    };
    const Case cases[] = {
        {"5 rays never into an empty marker", 5, 0, false},
        {"4 rays may go into an empty marker", 4, 0, true},
        {"7 rays never into a one-ray marker", 7, 1, false},
        {"6 rays may go into a one-ray marker", 6, 1, true},
        {"an unassigned glob is not held back", 0, 0, true},
    };
    for (const Case& k : cases) {
        Search s(2, 9);
        const int slot = s.f.addGlob(0, kA, k.rays > 0 ? 0 : -1);
        s.f.candidate(0, slot, 0, 5.0f);
        s.f.candidate(0, slot, 1, 1.0f);
        for (int c = 1; c < k.rays; ++c) s.f.addRay(0, c, kA, 1.0f);
        for (int c = 0; c < k.targetRays; ++c) s.f.addRay(1, 8 - c, kA, 1.0f);
        s.build();
        s.all();
        EXPECT_EQ(s.label(0, slot), k.moves ? 1 : (k.rays > 0 ? 0 : -1)) << k.name;
        EXPECT_EQ(s.f.inconsistency(), "") << k.name;
    }
}

TEST(ReassignmentSearch, MoveIntoABigMarkerFarFromTheGlobRayIsRefusedBeforeEvaluation)
{
    // Marker 1's rays all meet A, so an evaluation would accept camera 0's glob; its stored
    // point is placed off the glob's ray, which alone refuses the move above 6 rays.
    struct Case
    {
        const char* name;
        int targetRays;
        float offset;  // of the stored point from A
        bool moves;
    };
    const Case cases[] = {
        {"8 rays, 0.75 x distance x 8/9 above e", 8, 4.0f, false},
        {"8 rays, the point on the ray", 8, 0.0f, true},
        {"6 rays: no distance guard", 6, 4.0f, true},
    };
    for (const Case& k : cases) {
        Search s(2, 10);
        const int slot = s.f.addGlob(0, kA, 0);
        s.f.candidate(0, slot, 0, 5.0f);
        s.f.candidate(0, slot, 1, 1.0f);
        s.f.addRay(0, 1, kA, 1.0f);
        for (int c = 0; c < k.targetRays; ++c) s.f.addRay(1, 2 + c, kA, 1.0f);
        s.build();
        s.f.results->points[1].y += k.offset;
        int displaced = -1;
        EXPECT_EQ(tryMoveGlob(s.f.frame, s.lists, 0, slot, 0, 1, displaced), k.moves) << k.name;
        EXPECT_EQ(s.label(0, slot), k.moves ? 1 : 0) << k.name;
        EXPECT_EQ(s.f.rays(1), k.targetRays + (k.moves ? 1 : 0)) << k.name;
    }
}

TEST(ReassignmentSearch, TwoGlobsOfACameraSwapMarkersWhenBothStayConsistent)
{
    // Camera 0's globs towards A and B carry each other's marker; markers 0 (A) and 1 (B)
    // also have rays in cameras 1 and 2.
    Search s(2, 3);
    const int toA = s.f.addGlob(0, kA, 1);
    const int toB = s.f.addGlob(0, kB, 0);
    s.f.candidate(0, toA, 0, 1.0f);
    s.f.candidate(0, toA, 1, 5.0f);
    s.f.candidate(0, toB, 1, 1.0f);
    s.f.candidate(0, toB, 0, 5.0f);
    for (int c = 1; c < 3; ++c) {
        s.f.addRay(0, c, kA, 1.0f);
        s.f.addRay(1, c, kB, 1.0f);
    }
    s.build();
    EXPECT_GT(s.f.results->errors[0], kE * kE);
    const SearchSummary summary = s.all();
    EXPECT_EQ(summary.changes, 1);
    EXPECT_EQ(s.label(0, toA), 0);
    EXPECT_EQ(s.label(0, toB), 1);
    EXPECT_LT(s.f.results->errors[0], kE * kE);
    EXPECT_LT(s.f.results->errors[1], kE * kE);
    EXPECT_EQ(s.f.inconsistency(), "");
}

TEST(ReassignmentSearch, KeepLabelsGlobsAreNeverMoved)
{
    // Marker 0 (keep-labels) holds camera 0's glob, which prefers marker 1; an unassigned
    // glob of camera 0 that prefers marker 0 does not take its place either.
    Search s(2, 3);
    s.f.keep[0] = 1;
    const int held = s.f.addGlob(0, kA, 0);
    s.f.candidate(0, held, 0, 0.0f);
    s.f.candidate(0, held, 1, -1.0f);
    const int other = s.f.addGlob(0, kA);
    s.f.candidate(0, other, 0, -2.0f);
    s.f.addRay(0, 1, kA, 0.0f);
    s.build();
    s.all();
    EXPECT_EQ(s.label(0, held), 0);
    EXPECT_EQ(s.label(0, other), -1);
    EXPECT_EQ(s.f.inconsistency(), "");
}

TEST(ReassignmentSearch, NotANumberCostIsNoGain)
{
    Search s(1, 3);
    s.f.addRay(0, 0, kA, 1.0f);
    s.f.addRay(0, 1, kA, 1.0f);
    const int slot = s.f.addGlob(2, kA);
    s.f.candidate(2, slot, 0, std::nanf(""));
    s.build();
    const SearchSummary summary = s.all();
    EXPECT_EQ(summary.changes, 0);
    EXPECT_EQ(summary.passes, 1);
    EXPECT_EQ(s.label(2, slot), -1);
}

TEST(ReassignmentSearch, MoveThatMendsAMarkerReopensTheGlobsThatListIt)
{
    // Camera 0's unassigned glob g towards A lists marker 1, whose ray from camera 1 points
    // at B: the move is refused in the first pass. Camera 1's glob h then moves from marker 1
    // to the cheaper marker 2 (on B), which leaves marker 1 on A, and g's next visit moves
    // it in. Camera 2's glob q towards A lists only marker 0 (on C), which no move touches:
    // after its first refused visit it is passed over.
    const Point kC{300.0f, 0.0f, 0.0f};
    struct Run
    {
        const char* name;
        bool skipSettled;
        long long visits;
        long long skipped;
    };
    const Run runs[] = {{"skipping settled globs", true, 4, 1}, {"visiting all", false, 5, 0}};
    for (const Run& run : runs) {
        Search s(3, 4);
        const int g = s.f.addGlob(0, kA);
        s.f.candidate(0, g, 1, 1.0f);
        const int h = s.f.addGlob(1, kB, 1);
        s.f.candidate(1, h, 1, 5.0f);
        s.f.candidate(1, h, 2, 1.0f);
        for (int c = 2; c < 4; ++c) s.f.addRay(1, c, kA, 1.0f);
        for (int c = 2; c < 4; ++c) s.f.addRay(2, c, kB, 1.0f);
        for (int c = 0; c < 2; ++c) s.f.addRay(0, c, kC, 1.0f);
        const int q = s.f.addGlob(2, kA);
        s.f.candidate(2, q, 0, 1.0f);
        s.build();
        ASSERT_GT(s.f.results->errors[1], kE * kE);
        SearchOptions options;
        options.skipSettledGlobs = run.skipSettled;
        const SearchSummary summary = s.all(options);
        EXPECT_EQ(summary.changes, 2) << run.name;
        EXPECT_EQ(summary.passes, 3) << run.name;
        EXPECT_EQ(s.label(1, h), 2) << run.name;
        EXPECT_EQ(s.label(0, g), 1) << run.name;
        EXPECT_EQ(s.label(2, q), -1) << run.name;
        EXPECT_EQ(s.scratch.visits, run.visits) << run.name;
        EXPECT_EQ(s.scratch.skippedVisits, run.skipped) << run.name;
        EXPECT_EQ(s.f.inconsistency(), "") << run.name;
    }
}

TEST(ReassignmentSearch, GlobThatListedNoMoveIsVisitedAgainWhenItsCamerasCellIsFreed)
{
    // Camera 0's glob g on A carries marker 1 and prefers marker 0, whose cell there holds
    // glob h, which does not list marker 1: g's first visit lists no move. h then moves to
    // its cheaper marker 2 (on A), which frees marker 0's cell, and g's next visit takes it.
    // With h ahead of g, h moves first and g's first visit already takes the freed cell,
    // though its list made ahead was empty. Cameras 1 and 2 give markers 0, 1 and 2 their
    // rays on A.
    test_support::PlainThreadPool pool(2);
    struct Run
    {
        const char* name;
        bool skipSettled;
        bool onPool;  // the first pass's moves listed ahead there
    };
    const Run runs[] = {{"visiting all", false, false},
                        {"skipping settled globs", true, false},
                        {"listing ahead on the pool", true, true}};
    for (const bool freedFirst : {false, true})
        for (const Run& run : runs) {
            const std::string name =
                std::string(run.name) + (freedFirst ? ", h first" : ", g first");
            Search s(3, 3);
            int g = -1, h = -1;
            for (int i = 0; i < 2; ++i) {
                if ((i == 0) != freedFirst) {
                    g = s.f.addGlob(0, kA, 1);
                    s.f.candidate(0, g, 0, 1.0f);
                    s.f.candidate(0, g, 1, 5.0f);
                } else {
                    h = s.f.addGlob(0, kA, 0);
                    s.f.candidate(0, h, 0, 5.0f);
                    s.f.candidate(0, h, 2, 1.0f);
                }
            }
            for (int m = 0; m < 3; ++m)
                for (int c = 1; c < 3; ++c) s.f.addRay(m, c, kA, 1.0f);
            s.build();
            SearchOptions options;
            options.skipSettledGlobs = run.skipSettled;
            options.pooledGlobs = 0;
            const SearchSummary summary = searchAllGlobs(s.f.frame, s.numbering, s.flags.data(),
                                                         s.lists, s.scratch, options,
                                                         run.onPool ? &pool : nullptr);
            EXPECT_EQ(summary.changes, 2) << name;
            EXPECT_EQ(summary.passes, freedFirst ? 2 : 3) << name;
            EXPECT_EQ(s.label(0, h), 2) << name;
            EXPECT_EQ(s.label(0, g), 0) << name;
            EXPECT_EQ(s.f.inconsistency(), "") << name;
        }
}

TEST(ReassignmentSearch, GlobDisplacedBelowTheVisitedOneWaitsForTheNextPass)
{
    // Camera 0's glob p holds marker 0 on A, its best marker, so it is not searchable at the
    // start. The unassigned glob u after it lists marker 1 (on B, refused) and marker 0, which
    // it takes, pushing p out. u stays searchable and p becomes so; both are next visited in
    // the second pass, in slot order, and neither moves again.
    struct Run
    {
        const char* name;
        bool skipSettled;
        long long joined;
    };
    const Run runs[] = {{"skipping settled globs", true, 1}, {"visiting all", false, 0}};
    for (const Run& run : runs) {
        Search s(2, 3);
        const int p = s.f.addGlob(0, kA, 0);
        s.f.candidate(0, p, 0, 1.0f);
        const int u = s.f.addGlob(0, kA);
        s.f.candidate(0, u, 0, 0.5f);
        s.f.candidate(0, u, 1, 0.2f);
        for (int c = 1; c < 3; ++c) s.f.addRay(0, c, kA, 1.0f);
        for (int c = 1; c < 3; ++c) s.f.addRay(1, c, kB, 1.0f);
        s.build();
        SearchOptions options;
        options.skipSettledGlobs = run.skipSettled;
        const SearchSummary summary = s.all(options);
        EXPECT_EQ(summary.changes, 1) << run.name;
        EXPECT_EQ(summary.passes, 2) << run.name;
        EXPECT_EQ(s.label(0, u), 0) << run.name;
        EXPECT_EQ(s.label(0, p), -1) << run.name;
        EXPECT_EQ(s.scratch.visits, 3) << run.name;
        EXPECT_EQ(s.scratch.skippedVisits, 0) << run.name;
        EXPECT_EQ(s.scratch.slotsJoined, run.joined) << run.name;
        EXPECT_EQ(s.f.inconsistency(), "") << run.name;
    }
}

TEST(ReassignmentSearch, GlobStampedIdleThenDisplacedOutOfTheSearchIsNeitherVisitedNorSkipped)
{
    // Camera 0's glob q holds marker 0 on A, its one candidate, at a cost above T: it has no
    // best marker, and its visit lists no move and stamps it idle. The unassigned glob u after
    // it takes marker 0, pushing q out:
    // without a marker and without a best one q is no longer searchable, and the second pass
    // must neither visit it nor count it as passed over, though its stamp's reads (none) are
    // unchanged. u, now on its best marker, is not searchable either.
    for (bool skipSettled : {true, false}) {
        const std::string name = skipSettled ? "skipping settled globs" : "visiting all";
        Search s(1, 3);
        const int q = s.f.addGlob(0, kA, 0);
        s.f.candidate(0, q, 0, kT + 2.0f);
        const int u = s.f.addGlob(0, kA);
        s.f.candidate(0, u, 0, 0.5f);
        for (int c = 1; c < 3; ++c) s.f.addRay(0, c, kA, 1.0f);
        s.build();
        SearchOptions options;
        options.skipSettledGlobs = skipSettled;
        const SearchSummary summary = s.all(options);
        EXPECT_EQ(summary.changes, 1) << name;
        EXPECT_EQ(summary.passes, 2) << name;
        EXPECT_EQ(s.label(0, u), 0) << name;
        EXPECT_EQ(s.label(0, q), -1) << name;
        EXPECT_FALSE(s.scratch.searchable[s.numbering.offsets[0] + q]) << name;
        EXPECT_EQ(s.scratch.visits, 2) << name;
        EXPECT_EQ(s.scratch.skippedVisits, 0) << name;
        EXPECT_EQ(s.f.inconsistency(), "") << name;
    }
}

TEST(ReassignmentSearch, SkippingSettledGlobsAndListingAheadOnThePoolLeaveResultsBitIdentical)
{
    // Scrambled rig frames searched over all globs, then more labels are swapped and the same
    // scratch serves a second search. The reference visits every searchable glob on every
    // pass; the others pass over settled globs, and one lists the first pass's moves, and
    // decides their first tries, ahead on a pool of three threads, and builds the camera lists
    // its walk noted on that pool; the last does so reading the costs packed beside the row
    // lists instead of the matrix cells. Lists made ahead on 1, 4 and 8 threads give the same
    // visits and lists as on three.
    test_support::PlainThreadPool pool(3);
    test_support::PlainThreadPool pool1(1);
    test_support::PlainThreadPool pool4(4);
    test_support::PlainThreadPool pool8(8);
    SearchOptions visitAll;
    visitAll.skipSettledGlobs = false;
    SearchOptions listAhead;
    listAhead.pooledGlobs = 0;
    listAhead.pooledLists = 0;
    struct Run
    {
        const char* name;
        const SearchOptions* options;
        WorkerPool* pool;
        bool packedCosts;
    };
    const Run runs[] = {{"visiting all", &visitAll, nullptr, false},
                        {"skipping settled globs", nullptr, nullptr, false},
                        {"listing ahead on the pool", &listAhead, &pool, false},
                        {"reading packed costs", &listAhead, &pool, true},
                        {"listing ahead on 1 thread", &listAhead, &pool1, false},
                        {"listing ahead on 4 threads", &listAhead, &pool4, false},
                        {"listing ahead on 8 threads", &listAhead, &pool8, false}};
    constexpr int kRuns = sizeof(runs) / sizeof(runs[0]);
    for (int frameIndex : {0, 3, 9}) {
        const std::string frame = "frame " + std::to_string(frameIndex);
        std::unique_ptr<Search> searches[kRuns];
        ScrambledRigFrame scene;
        SearchSummary summaries[kRuns][2];
        long long skipped[kRuns] = {}, taken[kRuns] = {}, known[kRuns] = {}, visits[kRuns] = {};
        long long accepts[kRuns] = {}, idleKept[kRuns] = {};
        long long joined = 0;
        for (int i = 0; i < 2; ++i) {
            for (int r = 0; r < kRuns; ++r) {
                const SearchOptions options = runs[r].options ? *runs[r].options : SearchOptions();
                if (i == 0) {
                    searches[r] = std::make_unique<Search>(scrambledRigOptions(), kRigE);
                    scene = scrambleRigFrame(searches[r]->f, frameIndex);
                    searches[r]->build();
                    test_support::AssignmentFrameFixture& f = searches[r]->f;
                    for (int c = 0; c < f.C && runs[r].packedCosts; ++c) {
                        copyListCosts(f.costs[c]);
                        packRowCandidateLists(f.rowLists, c, f.costs[c]);
                        ASSERT_TRUE(packedCostsCurrent(f.rowLists, c, f.costs[c])) << c;
                    }
                    if (runs[r].packedCosts) buildGlobNumbering(searches[r]->numbering, f.frame);
                } else {
                    swapLaterPairs(searches[r]->f, scene);
                    searches[r]->lists.reset(searches[r]->f.M, searches[r]->f.C);
                    buildGlobNumbering(searches[r]->numbering, searches[r]->f.frame);
                }
                Search& s = *searches[r];
                summaries[r][i] = searchAllGlobs(s.f.frame, s.numbering, s.flags.data(), s.lists,
                                                 s.scratch, options, runs[r].pool);
                if (r == 1) joined += s.scratch.slotsJoined;
                if (i == 0) {
                    skipped[r] = s.scratch.skippedVisits;
                    taken[r] = s.scratch.listsTaken;
                    known[r] = s.scratch.triesKnown;
                    accepts[r] = s.scratch.acceptsKnown;
                    visits[r] = s.scratch.visits;
                    idleKept[r] = s.scratch.idleListsKept;
                }
            }
            for (int r = 1; r < kRuns; ++r) {
                const std::string name =
                    frame + ", " + runs[r].name + ", search " + std::to_string(i + 1);
                EXPECT_EQ(summaries[r][i].end, summaries[0][i].end) << name;
                EXPECT_EQ(summaries[r][i].passes, summaries[0][i].passes) << name;
                EXPECT_EQ(summaries[r][i].changes, summaries[0][i].changes) << name;
                expectSameSearchState(*searches[0], *searches[r], name);
                EXPECT_EQ(searches[r]->f.inconsistency(), "") << name;
            }
        }
        EXPECT_GE(summaries[0][0].passes, 3) << frame;
        EXPECT_GT(summaries[0][1].changes, 0) << frame;
        EXPECT_EQ(skipped[0], 0) << frame;
        EXPECT_GT(skipped[1], 0) << frame;
        EXPECT_LT(visits[1], visits[0]) << frame;
        // Displaced globs that were not searchable at the start join the walk in slot order.
        EXPECT_GT(joined, 0) << frame;
        EXPECT_EQ(taken[1], 0) << frame;
        // Some lists made ahead are used, and some are found stale and made again.
        EXPECT_GT(taken[2], 0) << frame;
        EXPECT_LT(taken[2], visits[2]) << frame;
        EXPECT_GT(known[2], 0) << frame;
        EXPECT_EQ(known[1], 0) << frame;
        // Accepted tries decided ahead are made without being tried again.
        EXPECT_GT(accepts[2], 0) << frame;
        EXPECT_EQ(accepts[1], 0) << frame;
        // Packed costs are the cells' floats: the same visits, skips, lists and tries.
        EXPECT_EQ(visits[3], visits[2]) << frame;
        EXPECT_EQ(skipped[3], skipped[2]) << frame;
        EXPECT_EQ(taken[3], taken[2]) << frame;
        EXPECT_EQ(known[3], known[2]) << frame;
        EXPECT_EQ(accepts[3], accepts[2]) << frame;
        // Empty lists made ahead pass visits through after kept moves in their cameras.
        EXPECT_GT(idleKept[2], 0) << frame;
        EXPECT_EQ(idleKept[1], 0) << frame;
        for (int r = 3; r < kRuns; ++r) {
            const std::string name = frame + ", " + runs[r].name;
            EXPECT_EQ(visits[r], visits[2]) << name;
            EXPECT_EQ(taken[r], taken[2]) << name;
            EXPECT_EQ(idleKept[r], idleKept[2]) << name;
        }
    }
}

TEST(ReassignmentSearch, CollectedSearchGlobsAreThoseMarkSearchGlobsFlags)
{
    // A scrambled rig frame (swapped, unlabelled and best-marker globs) with keep-labels flags
    // on some markers: both forms of markSearchGlobs flag the same globs, the flagged cameras'
    // collected flags are those, and the collected slots are exactly the flagged searchable
    // globs, ascending.
    Search s(scrambledRigOptions(), kRigE);
    scrambleRigFrame(s.f, 4);
    for (int m = 0; m < s.f.M; m += 7) s.f.keep[m] = 1;
    s.build();
    for (int c = 0; c < s.f.C; ++c) s.flags[c] = c % 3 == 1 ? 0 : 1;
    for (const bool includeUnassigned : {false, true}) {
        const std::string name = includeUnassigned ? "with unassigned" : "assigned only";
        VtDArray<bool> reference;
        markSearchGlobs(reference, s.f.frame, s.numbering, includeUnassigned);
        const VtDArray<bool> fromLists =
            markSearchGlobs(s.numbering.offsets, s.f.globs, s.numbering.bestMarkers,
                            s.f.keep.data(), includeUnassigned);
        ASSERT_EQ(fromLists.count(), s.numbering.globCount) << name;
        for (int i = 0; i < s.numbering.globCount; ++i)
            ASSERT_EQ(fromLists[i], reference[i]) << name << ", glob " << i;
        SearchScratch scratch;
        beginSearchStamps(scratch, s.f.M, s.f.C, s.numbering.globCount);
        collectSearchGlobs(scratch, s.f.frame, s.numbering, s.flags.data(), includeUnassigned);
        int searchable = 0;
        for (int c = 0; c < s.f.C; ++c) {
            const int offset = s.numbering.offsets[c];
            std::vector<int> slots;
            for (int g = 0; g < s.f.globs[c].count; ++g) {
                if (!reference[offset + g]) continue;
                if (s.flags[c] != 0) slots.push_back(g);
                ++searchable;
            }
            std::vector<int> collected;
            for (int i = 0; i < scratch.slotCounts[c]; ++i)
                collected.push_back(scratch.slots[offset + i].slot);
            EXPECT_EQ(collected, slots) << name << ", camera " << c;
            for (int g = 0; s.flags[c] != 0 && g < s.f.globs[c].count; ++g)
                EXPECT_EQ(scratch.searchable[offset + g], reference[offset + g])
                    << name << ", camera " << c << ", glob " << g;
        }
        EXPECT_GT(searchable, 0) << name;
    }
}

namespace {

// The markers noted in entry (camera k) while its moves were listed ahead are those that
// noteEntryReads notes for marker, the glob's marker at listing.
void expectReadsNotedAfresh(const GlobAssignmentFrame& frame, int k,
                            const SearchScratch::SearchSlot& entry, int marker,
                            const std::string& name)
{
    SearchScratch::SearchSlot fresh{};
    fresh.slot = entry.slot;
    noteEntryReads(frame, k, marker, fresh);
    ASSERT_EQ(entry.readCount, fresh.readCount) << name;
    if (fresh.readCount < 0) return;
    EXPECT_EQ(entry.readsFor, fresh.readsFor) << name;
    EXPECT_EQ(std::memcmp(entry.reads, fresh.reads, fresh.readCount * sizeof(short)), 0) << name;
}

} // namespace

TEST(ReassignmentSearch, SearchGlobsCollectedAndListedOnThePoolEqualThoseOfOneThread)
{
    // A scrambled rig frame with every other camera flagged, its searchable globs collected
    // (with and without room for listing) and their moves listed ahead, by the caller alone
    // and on a pool of three threads: flags, entries (with the markers their visits read),
    // rooms and listed records are the same.
    test_support::PlainThreadPool pool(3);
    Search s(scrambledRigOptions(), kRigE);
    scrambleRigFrame(s.f, 9);
    s.build();
    for (int c = 0; c < s.f.C; ++c) s.flags[c] = c % 2 == 0 ? 1 : 0;
    const int G = s.numbering.globCount;
    for (bool withRoom : {false, true}) {
        SearchScratch scratches[2];
        WorkerPool* pools[2] = {nullptr, &pool};
        for (int r = 0; r < 2; ++r) {
            SearchScratch& scratch = scratches[r];
            beginSearchStamps(scratch, s.f.M, s.f.C, G);
            collectSearchGlobs(scratch, s.f.frame, s.numbering, s.flags.data(), true, pools[r],
                               withRoom);
            if (withRoom) {
                ASSERT_TRUE(listMovesAhead(s.f.frame, s.numbering, s.flags.data(), 0, s.lists,
                                           scratch, pools[r]));
            }
        }
        const SearchScratch& one = scratches[0];
        const SearchScratch& pooled = scratches[1];
        const std::string name = withRoom ? "listed" : "collected";
        int entries = 0;
        for (int c = 0; c < s.f.C; ++c) {
            const int offset = s.numbering.offsets[c];
            const int count = one.slotCounts[c];
            ASSERT_EQ(pooled.slotCounts[c], count) << name << ", camera " << c;
            EXPECT_EQ(pooled.slotRoom[c], one.slotRoom[c]) << name << ", camera " << c;
            if (s.flags[c] == 0) {
                EXPECT_EQ(count, 0) << name << ", camera " << c;
                continue;
            }
            entries += count;
            EXPECT_EQ(std::memcmp(pooled.searchable.data() + offset, one.searchable.data() + offset,
                                  s.f.globs[c].count * sizeof(bool)),
                      0)
                << name << ", camera " << c;
            for (int i = 0; i < count; ++i) {
                const SearchScratch::SearchSlot& a = one.slots[offset + i];
                const SearchScratch::SearchSlot& b = pooled.slots[offset + i];
                EXPECT_EQ(b.slot, a.slot) << name << ", camera " << c << ", entry " << i;
                EXPECT_EQ(b.listed, a.listed) << name << ", camera " << c << ", entry " << i;
                ASSERT_EQ(b.readCount, a.readCount) << name << ", camera " << c << ", entry " << i;
                if (!withRoom) continue;
                if (a.readCount >= 0) {
                    EXPECT_EQ(b.readsFor, a.readsFor) << "camera " << c << ", entry " << i;
                    EXPECT_EQ(std::memcmp(b.reads, a.reads, a.readCount * sizeof(short)), 0)
                        << "camera " << c << ", entry " << i;
                }
                const SearchScratch::ListedGlob& x = one.listed[a.listed];
                const SearchScratch::ListedGlob& y = pooled.listed[b.listed];
                expectReadsNotedAfresh(s.f.frame, c, a, x.marker,
                                       "camera " + std::to_string(c) + ", entry " +
                                           std::to_string(i));
                EXPECT_EQ(y.start, x.start) << "camera " << c << ", entry " << i;
                ASSERT_EQ(y.count, x.count) << "camera " << c << ", entry " << i;
                EXPECT_EQ(y.marker, x.marker) << "camera " << c << ", entry " << i;
                ASSERT_EQ(y.refused, x.refused) << "camera " << c << ", entry " << i;
                EXPECT_EQ(std::memcmp(pooled.refusedTries.data() + y.start,
                                      one.refusedTries.data() + x.start,
                                      x.refused * sizeof(FirstTry)),
                          0)
                    << "camera " << c << ", entry " << i;
                EXPECT_EQ(std::memcmp(pooled.listedMoves.data() + y.start,
                                      one.listedMoves.data() + x.start,
                                      x.count * sizeof(GlobMove)),
                          0)
                    << "camera " << c << ", entry " << i;
            }
        }
        EXPECT_GT(entries, 0) << name;
    }
}

TEST(ReassignmentSearch, RoomFromACameraBuildsRowCountsIsItsEntriesRowListLengths)
{
    // A scrambled rig frame whose matrices are made camera builds (list costs and row entry
    // counts current) with their row lists packed from the counts: with the counts current and
    // with them stale, each flagged camera's room, and each entry's place in it, are its
    // entries' row-list lengths summed in turn, the moves listed ahead fit in their places, and
    // the markers each entry's visit reads, noted while listing from the packed costs, are
    // those noteEntryReads notes.
    Search s(scrambledRigOptions(), kRigE);
    scrambleRigFrame(s.f, 9);
    s.build();
    for (int c = 0; c < s.f.C; ++c) {
        s.flags[c] = c % 3 == 2 ? 0 : 1;
        CostMatrix_t& matrix = s.f.costs[c];
        if (matrix.listCosts.count() < matrix.indexArea.count())
            matrix.listCosts.resize(matrix.indexArea.count());
        std::fill(matrix.rowEntryCounts.data(), matrix.rowEntryCounts.data() + matrix.row_count, 0);
        matrix.listEntryCount = 0;
        for (int m = 0; m < matrix.size; ++m) {
            for (const short* g = matrix.col_valid_rows[m]; *g >= 0; ++g) {
                matrix.listCosts[g - matrix.indexArea.data()] = matrix.cost(*g, m);
                ++matrix.rowEntryCounts[*g];
                ++matrix.listEntryCount;
            }
        }
        matrix.listCostsCurrent = true;
        matrix.listCostsBuild = 1;
        matrix.rowCountsBuild = 1;
        packRowCandidateLists(s.f.rowLists, c, matrix);
        ASSERT_TRUE(matrix.rowCountsCurrent() && packedCostsCurrent(s.f.rowLists, c, matrix));
    }
    const int G = s.numbering.globCount;
    for (const bool countsCurrent : {true, false}) {
        const std::string name = countsCurrent ? "counts current" : "counts stale";
        for (int c = 0; c < s.f.C; ++c) s.f.costs[c].rowCountsBuild = countsCurrent ? 1 : -1;
        SearchScratch scratch;
        beginSearchStamps(scratch, s.f.M, s.f.C, G);
        collectSearchGlobs(scratch, s.f.frame, s.numbering, s.flags.data(), true, nullptr, true);
        std::vector<std::vector<int>> lengths(s.f.C);
        int entries = 0;
        for (int c = 0; c < s.f.C; ++c) {
            const int offset = s.numbering.offsets[c];
            int room = 0;
            for (int i = 0; i < scratch.slotCounts[c]; ++i) {
                const SearchScratch::SearchSlot& entry = scratch.slots[offset + i];
                EXPECT_EQ(entry.listed, room) << name << ", camera " << c << ", entry " << i;
                const short* list = s.f.frame.rowList(c, entry.slot);
                int length = 0;
                while (list[length] >= 0) ++length;
                lengths[c].push_back(length);
                room += length;
                ++entries;
            }
            EXPECT_EQ(scratch.slotRoom[c], room) << name << ", camera " << c;
        }
        ASSERT_GT(entries, 0) << name;
        ASSERT_TRUE(listMovesAhead(s.f.frame, s.numbering, s.flags.data(), 0, s.lists, scratch,
                                   nullptr))
            << name;
        for (int c = 0; c < s.f.C; ++c) {
            for (int i = 0; i < scratch.slotCounts[c]; ++i) {
                const SearchScratch::SearchSlot& entry = scratch.slots[s.numbering.offsets[c] + i];
                const int listed = entry.listed;
                EXPECT_LE(scratch.listed[listed].count, lengths[c][i])
                    << name << ", camera " << c << ", entry " << i;
                expectReadsNotedAfresh(s.f.frame, c, entry, scratch.listed[listed].marker,
                                       name + ", camera " + std::to_string(c) + ", entry " +
                                           std::to_string(i));
            }
        }
    }
}

namespace {

// How many markers a kept move of s's last search changed; each must hold, bit for bit,
// what its rays give now.
int expectChangedMarkersHoldTheirRaysPoints(Search& s, const std::string& name)
{
    const MarkerResultTable& results = *s.f.results;
    int changed = 0;
    for (int m = 0; m < s.f.M; ++m) {
        if (s.scratch.markerChangedAt[m] <= s.scratch.searchStart) continue;
        ++changed;
        const Glob_t** row = s.f.frame.row(m);
        const int* cameras = s.lists.ensure(m, row);
        Point point;
        float record[6];
        const float error =
            markerPointFromRays(row, cameras, s.lists.count(m), point, record, s.f.calibration());
        EXPECT_EQ(std::memcmp(&point, &results.points[m], sizeof(Point)), 0)
            << name << " marker " << m;
        EXPECT_EQ(std::memcmp(&error, &results.errors[m], sizeof(float)), 0)
            << name << " marker " << m;
        EXPECT_EQ(std::memcmp(record, results.rayRecords[m], sizeof(record)), 0)
            << name << " marker " << m;
    }
    return changed;
}

} // namespace

TEST(ReassignmentSearch, MarkersChangedByKeptMovesHoldWhatTheirRaysGiveAfresh)
{
    // A kept move's markers take the points and errors its try intersected, tried in turn or
    // decided ahead on the pool, instead of intersecting again. Scrambled rig frames (swaps,
    // unassigned globs joining markers), and a hand frame: camera 0's glob g (towards A) leaves
    // marker 0, whose three other rays run towards B, for marker 1 (two rays towards A).
    test_support::PlainThreadPool pool(3);
    SearchOptions listAhead;
    listAhead.pooledGlobs = 0;
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), static_cast<WorkerPool*>(&pool)}) {
        const std::string run = p ? "decided ahead" : "tried in turn";
        for (int frameIndex : {0, 9}) {
            const std::string name = run + ", frame " + std::to_string(frameIndex);
            Search s(scrambledRigOptions(), kRigE);
            scrambleRigFrame(s.f, frameIndex);
            s.build();
            const SearchSummary summary = searchAllGlobs(s.f.frame, s.numbering, s.flags.data(),
                                                         s.lists, s.scratch, listAhead, p);
            EXPECT_GT(summary.changes, 0) << name;
            if (p != nullptr) {
                EXPECT_GT(s.scratch.acceptsKnown, 0) << name;
            }
            EXPECT_GT(expectChangedMarkersHoldTheirRaysPoints(s, name), 0) << name;
        }
        const std::string name = run + ", hand frame";
        Search s(2, 4);
        const int g = s.f.addGlob(0, kA, 0);
        s.f.candidate(0, g, 0, 5.0f);
        s.f.candidate(0, g, 1, 1.0f);
        for (int c = 1; c < 4; ++c) s.f.addRay(0, c, kB, 1.0f);
        for (int c = 1; c < 3; ++c) s.f.addRay(1, c, kA, 1.0f);
        s.build();
        const SearchSummary summary = searchAssignedGlobs(s.f.frame, s.numbering, s.flags.data(),
                                                          s.lists, s.scratch, listAhead, p);
        EXPECT_EQ(summary.changes, 1) << name;
        EXPECT_EQ(s.label(0, g), 1) << name;
        EXPECT_EQ(s.scratch.acceptsKnown, p ? 1 : 0) << name;
        EXPECT_EQ(expectChangedMarkersHoldTheirRaysPoints(s, name), 2) << name;
    }
}

TEST(ReassignmentSearch, SettledChecksFromNotedMarkersEqualThoseFromTheRowLists)
{
    // After a search of a scrambled rig frame the markers carry stamps of many kept moves.
    // Every glob's entry, its reads noted for its marker, for no marker or for its best one,
    // must be judged settled at every sampled time exactly as its row list judges it: noted
    // reads of another marker than the glob's own must not be used.
    for (int frameIndex : {0, 9}) {
        const std::string frame = "frame " + std::to_string(frameIndex);
        Search s(scrambledRigOptions(), kRigE);
        scrambleRigFrame(s.f, frameIndex);
        s.build();
        ASSERT_GT(s.all().changes, 0) << frame;
        const SearchScratch& scratch = s.scratch;
        const long long span = scratch.clock - scratch.searchStart;
        ASSERT_GT(span, 8) << frame;
        int noted = 0, settled = 0, unsettled = 0;
        for (int k = 0; k < s.f.C; ++k) {
            for (int g = 0; g < s.f.globs[k].count; ++g) {
                const int a = s.label(k, g);
                const int notedFor[] = {a, -1, s.numbering.bestMarkers[s.numbering.offsets[k] + g]};
                for (int m : notedFor) {
                    SearchScratch::SearchSlot entry{};
                    entry.slot = g;
                    noteEntryReads(s.f.frame, k, m, entry);
                    if (m == a && entry.readCount >= 0) ++noted;
                    for (int step = 0; step < 8; ++step) {
                        const long long t = scratch.searchStart + span * step / 8;
                        entry.settledAt = t;
                        const bool expected = globSettled(s.f.frame, k, g, t, scratch);
                        ASSERT_EQ(entrySettled(s.f.frame, k, entry, scratch), expected)
                            << frame << ", camera " << k << ", glob " << g << ", noted for "
                            << m << ", time " << t;
                        ++(expected ? settled : unsettled);
                    }
                }
            }
        }
        EXPECT_GT(noted, 0) << frame;
        EXPECT_GT(settled, 0) << frame;
        EXPECT_GT(unsettled, 0) << frame;
    }
}

TEST(ReassignmentSearch, MovesListedAheadHoldWhileTheCellsTheyWereListedFromAreUnchanged)
{
    // A visit takes a list made ahead after its camera's kept moves when none of them changed
    // the camera's cell of a marker the glob costs less for: its moves are listed from those
    // cells' holders alone. After searches of scrambled rig frames with lists made ahead on a
    // pool, every listed glob whose cells of those markers hold what they held at listing must
    // list the same moves afresh, bit for bit, also in cameras that kept moves since.
    test_support::PlainThreadPool pool(3);
    SearchOptions listAhead;
    listAhead.pooledGlobs = 0;
    for (int frameIndex : {0, 3, 9}) {
        const std::string frame = "frame " + std::to_string(frameIndex);
        Search s(scrambledRigOptions(), kRigE);
        scrambleRigFrame(s.f, frameIndex);
        s.build();
        const std::vector<const Glob_t*> listedFrom = s.f.table;
        const SearchSummary summary = searchAllGlobs(s.f.frame, s.numbering, s.flags.data(),
                                                     s.lists, s.scratch, listAhead, &pool);
        ASSERT_GT(summary.changes, 0) << frame;
        const SearchScratch& scratch = s.scratch;
        int compared = 0, inChangedCameras = 0;
        std::vector<GlobMove> fresh(kMaxGlobMoves);
        for (int k = 0; k < s.f.C; ++k) {
            const SearchScratch::SearchSlot* entries =
                scratch.slots.data() + s.numbering.offsets[k];
            for (int i = 0; i < scratch.slotCounts[k]; ++i) {
                if (entries[i].listed < 0) continue;
                const SearchScratch::ListedGlob& record = scratch.listed[entries[i].listed];
                const int slot = entries[i].slot;
                SearchScratch::SearchSlot reads{};
                reads.slot = slot;
                noteEntryReads(s.f.frame, k, record.marker, reads);
                if (reads.readCount < 0) continue;
                bool cellsKept = true;
                for (int r = 0; r < reads.readCount; ++r) {
                    const int at = reads.reads[r] * s.f.C + k;
                    cellsKept = cellsKept && s.f.table[at] == listedFrom[at];
                }
                if (!cellsKept) continue;
                const int count = listGlobMoves(s.f.frame, k, slot, record.marker, fresh.data());
                const std::string name = frame + ", camera " + std::to_string(k) + ", glob " +
                                         std::to_string(slot);
                ASSERT_EQ(count, record.count) << name;
                for (int j = 0; j < count; ++j) {
                    const GlobMove& listed = scratch.listedMoves[record.start + j];
                    EXPECT_EQ(std::memcmp(&listed.gain, &fresh[j].gain, sizeof(float)), 0) << name;
                    EXPECT_EQ(listed.target, fresh[j].target) << name;
                    EXPECT_EQ(listed.displaced, fresh[j].displaced) << name;
                }
                ++compared;
                if (scratch.cameraChangedAt[k] > scratch.listedClock) ++inChangedCameras;
            }
        }
        EXPECT_GT(compared, 0) << frame;
        EXPECT_GT(inChangedCameras, 0) << frame;
    }
}

TEST(ReassignmentSearch, ReusedScratchAllocatesNothingOnceGrown)
{
    // The same scrambled frame searched twice with one scratch, its moves listed ahead through
    // a pool whose caller does all the work.
    test_support::CallerOnlyPool pool;
    SearchOptions options;
    options.pooledGlobs = 0;
    Search s(scrambledRigOptions(), kRigE);
    for (int round = 0; round < 2; ++round) {
        scrambleRigFrame(s.f, 3);
        s.build();
        s.lists.reset(s.f.M, s.f.C);
        const allocation_counter::Snapshot before = allocation_counter::now();
        const SearchSummary summary = searchAllGlobs(s.f.frame, s.numbering, s.flags.data(),
                                                     s.lists, s.scratch, options, &pool);
        const allocation_counter::Snapshot after = allocation_counter::now();
        EXPECT_GT(summary.changes, 0) << round;
        EXPECT_GT(s.scratch.listsTaken, 0) << round;
        if (round == 1) {
            EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u);
        }
    }
}

TEST(ReassignmentSearch, FirstTriesDecidedAheadMoveAndBuildListsAsTriesMadeInTurn)
{
    // Camera 0's unassigned glob towards A prefers marker 2 (on A) to marker 1 (on A): its
    // first try is accepted. Camera 7's prefers marker 0 (on B) to marker 3 (on B) to marker
    // 1: its first two tries are refused after building marker 0's and marker 3's camera
    // lists, and the third is accepted. Both accepted moves are made as decided ahead. A second
    // glob of camera 0 towards A lists only marker 4 (on B): its one try, refused, builds
    // marker 4's list, also when it is dropped as decided ahead with no move left. One pass
    // only, as a later visit of those globs would build the lists again.
    test_support::PlainThreadPool pool(2);
    SearchOptions listAhead;
    listAhead.pooledGlobs = 0;
    listAhead.maxPasses = 1;
    struct Run
    {
        const char* name;
        WorkerPool* pool;
        long long listsTaken;
        long long triesKnown;
        long long acceptsKnown;
    };
    const Run runs[] = {{"tried in turn", nullptr, 0, 0, 0}, {"decided ahead", &pool, 3, 3, 2}};
    for (const Run& run : runs) {
        Search s(5, 8);
        for (int c = 1; c < 3; ++c) s.f.addRay(0, c, kB, 1.0f);
        for (int c = 1; c < 3; ++c) s.f.addRay(4, c, kB, 1.0f);
        for (int c = 3; c < 5; ++c) s.f.addRay(1, c, kA, 1.0f);
        for (int c = 5; c < 7; ++c) s.f.addRay(2, c, kA, 1.0f);
        for (int c = 5; c < 7; ++c) s.f.addRay(3, c, kB, 1.0f);
        const int first = s.f.addGlob(0, kA);
        s.f.candidate(0, first, 2, 1.0f);
        s.f.candidate(0, first, 1, 2.0f);
        const int refused = s.f.addGlob(0, kA);
        s.f.candidate(0, refused, 4, 1.0f);
        const int second = s.f.addGlob(7, kA);
        s.f.candidate(7, second, 0, 1.0f);
        s.f.candidate(7, second, 3, 1.5f);
        s.f.candidate(7, second, 1, 2.0f);
        s.build();
        testing::internal::CaptureStderr();
        const SearchSummary summary = searchAllGlobs(s.f.frame, s.numbering, s.flags.data(),
                                                     s.lists, s.scratch, listAhead, run.pool);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(summary.changes, 2) << run.name;
        EXPECT_EQ(s.label(0, first), 2) << run.name;
        EXPECT_EQ(s.label(7, second), 1) << run.name;
        EXPECT_EQ(s.lists.count(0), 2) << run.name;
        EXPECT_EQ(s.lists.count(3), 2) << run.name;
        EXPECT_TRUE(s.lists.present(0) && s.lists.present(3)) << run.name;
        EXPECT_EQ(s.label(0, refused), -1) << run.name;
        ASSERT_TRUE(s.lists.present(4)) << run.name;
        EXPECT_EQ(std::vector<int>(s.lists.list(4), s.lists.list(4) + s.lists.count(4)),
                  (std::vector<int>{1, 2}))
            << run.name;
        EXPECT_EQ(s.scratch.listsTaken, run.listsTaken) << run.name;
        EXPECT_EQ(s.scratch.triesKnown, run.triesKnown) << run.name;
        EXPECT_EQ(s.scratch.acceptsKnown, run.acceptsKnown) << run.name;
        EXPECT_EQ(s.f.inconsistency(), "") << run.name;
    }
}

TEST(ReassignmentSearch, FirstTryDecidedAheadIsRedoneWhenTheGlobsMarkerChangedSince)
{
    // Camera 1's glob g (towards A, marker 1 on B) and h (towards B, marker 0 on A) gain by
    // swapping, which marker 1's extra ray from camera 0 (towards A) refuses at first. Camera
    // 0's glob moves from marker 1 to the cheaper marker 2 (on A) before g's visit, so the
    // swap decided ahead as refused must be tried again, and it is kept.
    test_support::PlainThreadPool pool(2);
    SearchOptions listAhead;
    listAhead.pooledGlobs = 0;
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), static_cast<WorkerPool*>(&pool)}) {
        const std::string name = p ? "decided ahead" : "tried in turn";
        Search s(3, 6);
        const int w = s.f.addGlob(0, kA, 1);
        s.f.candidate(0, w, 1, 5.0f);
        s.f.candidate(0, w, 2, 1.0f);
        const int g = s.f.addGlob(1, kA, 1);
        s.f.candidate(1, g, 0, 1.0f);
        s.f.candidate(1, g, 1, 5.0f);
        const int h = s.f.addGlob(1, kB, 0);
        s.f.candidate(1, h, 0, 1.0f);
        s.f.candidate(1, h, 1, 3.0f);
        for (int c = 2; c < 4; ++c) {
            s.f.addRay(0, c, kA, 1.0f);
            s.f.addRay(1, c, kB, 1.0f);
        }
        for (int c = 4; c < 6; ++c) s.f.addRay(2, c, kA, 1.0f);
        s.build();
        const SearchSummary summary = searchAllGlobs(s.f.frame, s.numbering, s.flags.data(),
                                                     s.lists, s.scratch, listAhead, p);
        EXPECT_EQ(summary.changes, 2) << name;
        EXPECT_EQ(s.label(0, w), 2) << name;
        EXPECT_EQ(s.label(1, g), 0) << name;
        EXPECT_EQ(s.label(1, h), 1) << name;
        EXPECT_EQ(s.f.inconsistency(), "") << name;
    }
}

TEST(ReassignmentSearch, AcceptedTryDecidedAheadIsRedoneWhenItsTargetChangedSince)
{
    // Camera 1's glob g (towards A, on marker 0 of five rays) gains by moving to marker 2,
    // whose one ray (camera 0's glob w, towards A) makes that move pass its guards: decided
    // ahead, it is accepted. Camera 0's w moves to the cheaper marker 3 before g's visit,
    // leaving marker 2 without rays, so g's move must be tried again, and the guard keeping a
    // big marker's glob out of an empty one refuses it.
    test_support::PlainThreadPool pool(2);
    SearchOptions listAhead;
    listAhead.pooledGlobs = 0;
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), static_cast<WorkerPool*>(&pool)}) {
        const std::string name = p ? "decided ahead" : "tried in turn";
        Search s(4, 6);
        const int w = s.f.addGlob(0, kA, 2);
        s.f.candidate(0, w, 2, 5.0f);
        s.f.candidate(0, w, 3, 1.0f);
        const int g = s.f.addGlob(1, kA, 0);
        s.f.candidate(1, g, 0, 5.0f);
        s.f.candidate(1, g, 2, 1.0f);
        for (int c = 2; c < 6; ++c) s.f.addRay(0, c, kA, 1.0f);
        s.build();
        const SearchSummary summary = searchAllGlobs(s.f.frame, s.numbering, s.flags.data(),
                                                     s.lists, s.scratch, listAhead, p);
        EXPECT_EQ(summary.changes, 1) << name;
        EXPECT_EQ(s.label(0, w), 3) << name;
        EXPECT_EQ(s.label(1, g), 0) << name;
        EXPECT_EQ(s.scratch.listsTaken, p ? 2 : 0) << name;
        EXPECT_EQ(s.f.inconsistency(), "") << name;
    }
}

TEST(ReassignmentSearch, EntriesStampedInASearchHoldTheReadsOfTheirGlobsMarkerNow)
{
    // The walk passes over an entry stamped in this search from its noted reads alone, without
    // reading its glob: a stamp must not outlive a change of the glob's marker, whether the
    // glob moved itself or was displaced. After searches of scrambled rig frames, serial and
    // with lists made ahead on a pool, every stamped entry with reads noted has them noted for
    // its glob's marker now, and they are those noting afresh gives. After the first pass the
    // walk also takes a stamped entry's glob for searchable without reading its flag: every
    // stamped entry is, while entries of globs that have become unsearchable exist.
    test_support::PlainThreadPool pool(3);
    SearchOptions listAhead;
    listAhead.pooledGlobs = 0;
    const struct
    {
        const char* name;
        WorkerPool* pool;
    } runs[] = {{"serial", nullptr}, {"listing ahead on the pool", &pool}};
    for (const auto& run : runs) {
        for (int frameIndex : {0, 3, 9}) {
            const std::string frame =
                std::string(run.name) + ", frame " + std::to_string(frameIndex);
            Search s(scrambledRigOptions(), kRigE);
            scrambleRigFrame(s.f, frameIndex);
            s.build();
            const SearchSummary summary = searchAllGlobs(s.f.frame, s.numbering, s.flags.data(),
                                                         s.lists, s.scratch, listAhead, run.pool);
            ASSERT_GE(summary.passes, 3) << frame;
            const SearchScratch& scratch = s.scratch;
            int stamped = 0;
            int unsearchable = 0;
            for (int k = 0; k < s.f.C; ++k) {
                const SearchScratch::SearchSlot* entries =
                    scratch.slots.data() + s.numbering.offsets[k];
                for (int i = 0; i < scratch.slotCounts[k]; ++i) {
                    const SearchScratch::SearchSlot& entry = entries[i];
                    const std::string name = frame + ", camera " + std::to_string(k) +
                                             ", glob " + std::to_string(entry.slot);
                    const bool searchable =
                        scratch.searchable[s.numbering.offsets[k] + entry.slot];
                    if (!searchable) ++unsearchable;
                    if (entry.settledAt < scratch.searchStart) continue;
                    EXPECT_TRUE(searchable) << name;
                    if (entry.readCount < 0) continue;
                    const int a = s.label(k, entry.slot);
                    ASSERT_EQ(entry.readsFor, a) << name;
                    SearchScratch::SearchSlot fresh{};
                    fresh.slot = entry.slot;
                    noteEntryReads(s.f.frame, k, a, fresh);
                    ASSERT_EQ(fresh.readCount, entry.readCount) << name;
                    EXPECT_EQ(
                        std::memcmp(fresh.reads, entry.reads, entry.readCount * sizeof(short)), 0)
                        << name;
                    ++stamped;
                }
            }
            EXPECT_GT(stamped, 0) << frame;
            EXPECT_GT(unsearchable, 0) << frame;
        }
    }
}

TEST(ReassignmentSearch, LaterPassesVisitAndPassOverTheGlobsTheyDidBefore)
{
    // After the first pass the walk passes most entries over from their stamps and noted reads
    // alone. Scrambled rig frames, whose kept moves change markers that other globs read, are
    // searched over all globs serially and with lists made ahead on pools of 1, 3 and 7
    // threads: the results are those of visiting every glob, and the visits and passed-over
    // globs are the counts this walk gave when it tested every entry in full; with lists made
    // ahead, so are the lists taken and the idle lists kept after a camera's kept moves.
    test_support::PlainThreadPool pool1(1);
    test_support::PlainThreadPool pool3(3);
    test_support::PlainThreadPool pool7(7);
    SearchOptions visitAll;
    visitAll.skipSettledGlobs = false;
    SearchOptions listAhead;
    listAhead.pooledGlobs = 0;
    listAhead.pooledLists = 0;
    WorkerPool* const pools[] = {nullptr, &pool1, &pool3, &pool7};
    const struct
    {
        int frame;
        long long visits;
        long long skipped;
        long long taken;
        long long kept;
    } cases[] = {{0, 151, 78, 80, 4}, {3, 160, 74, 92, 5}, {9, 180, 68, 113, 2}};
    for (const auto& c : cases) {
        Search reference(scrambledRigOptions(), kRigE);
        scrambleRigFrame(reference.f, c.frame);
        reference.build();
        const SearchSummary expected = reference.all(visitAll);
        for (int p = 0; p < 4; ++p) {
            const std::string name =
                "frame " + std::to_string(c.frame) + ", pool " + std::to_string(p);
            Search s(scrambledRigOptions(), kRigE);
            scrambleRigFrame(s.f, c.frame);
            s.build();
            const SearchSummary summary = searchAllGlobs(s.f.frame, s.numbering, s.flags.data(),
                                                         s.lists, s.scratch, listAhead, pools[p]);
            EXPECT_EQ(summary.passes, expected.passes) << name;
            EXPECT_EQ(summary.changes, expected.changes) << name;
            expectSameSearchState(reference, s, name);
            EXPECT_EQ(s.scratch.visits, c.visits) << name;
            EXPECT_EQ(s.scratch.skippedVisits, c.skipped) << name;
            if (p == 0) continue;
            EXPECT_EQ(s.scratch.listsTaken, c.taken) << name;
            EXPECT_EQ(s.scratch.idleListsKept, c.kept) << name;
        }
    }
}

TEST(ReassignmentSearch, GlobHeldBackByItsBigMarkerIsVisitedAgainOnceTheMarkerLosesARay)
{
    // Camera 0's glob g of marker 0 (5 rays on A) lists the cheaper marker 1, which has no
    // rays: the guard refuses it. Camera 4's glob h then leaves marker 0 for the cheaper marker
    // 2 (2 rays on A). Marker 1, the only one g reads, is unchanged, but g's own marker now has
    // 4 rays, so g's next visit is made and moves it.
    test_support::PlainThreadPool pool(3);
    SearchOptions visitAll;
    visitAll.skipSettledGlobs = false;
    SearchOptions listAhead;
    listAhead.pooledGlobs = 0;
    const struct
    {
        const char* name;
        const SearchOptions* options;
        WorkerPool* pool;
    } runs[] = {{"visiting all", &visitAll, nullptr},
                {"skipping settled globs", nullptr, nullptr},
                {"listing ahead on the pool", &listAhead, &pool}};
    for (const auto& run : runs) {
        Search s(3, 7);
        const int g = s.f.addGlob(0, kA, 0);
        s.f.candidate(0, g, 0, 5.0f);
        s.f.candidate(0, g, 1, 1.0f);
        for (int c = 1; c < 4; ++c) s.f.addRay(0, c, kA, 1.0f);
        const int h = s.f.addGlob(4, kA, 0);
        s.f.candidate(4, h, 0, 5.0f);
        s.f.candidate(4, h, 2, 1.0f);
        for (int c = 5; c < 7; ++c) s.f.addRay(2, c, kA, 1.0f);
        s.build();
        const SearchOptions options = run.options ? *run.options : SearchOptions();
        const SearchSummary summary = searchAllGlobs(s.f.frame, s.numbering, s.flags.data(),
                                                     s.lists, s.scratch, options, run.pool);
        EXPECT_EQ(summary.changes, 2) << run.name;
        EXPECT_EQ(summary.passes, 3) << run.name;
        EXPECT_EQ(s.label(4, h), 2) << run.name;
        EXPECT_EQ(s.label(0, g), 1) << run.name;
        EXPECT_EQ(s.f.inconsistency(), "") << run.name;
    }
}
