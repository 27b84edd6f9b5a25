#include "tracking/cost_matrices.h"

#include "bench/support/allocation_counter.h"
#include "tests/tracking/cost_matrix_scene.h"
#include "tracking/cost_matrix_assignment.h"
#include "tracking/cost_matrix_portable.h"
#include "tracking/row_candidate_lists.h"

#include "math/ray_distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <utility>

namespace {

using cost_matrix_test::PlainThreadPool;
using cost_matrix_test::Scene;
using test_support::SyntheticRigOptions;

SyntheticRigOptions smallRig()
{
    SyntheticRigOptions o = test_support::rigOptions(2, 4);
    return o;
}

float singleCost(float dist)
{
    return 0.8f * dist * std::sqrt(dist);
}

TEST(CostMatricesTest, CameraWithoutGlobsHasSizeZero)
{
    Scene s(smallRig());
    s.addGlob(1, 100, 100);
    s.predict(1, 0, 100, 100);
    s.build();
    EXPECT_EQ(s.matrices[0].size, 0);
    EXPECT_EQ(s.matrices[0].row_count, 0);
    EXPECT_EQ(s.matrices[1].size, s.M);
    EXPECT_EQ(s.matrices[1].row_count, 1);
}

TEST(CostMatricesTest, SinglePredictionCostsGrowWithDistanceAndAProjectionCosts1Point5More)
{
    Scene s(smallRig());
    s.predict(0, 0, 100, 100, 0.0f);   // observed last frame
    s.predict(0, 1, 300, 300, 2.5f);   // projected from 3-D
    s.predict(0, 2, 100, 400, 0.0f);   // no glob in reach
    s.addGlob(0, 103, 100);
    s.addGlob(0, 300, 303);
    s.build();
    const CostMatrix_t& m = s.matrices[0];
    ASSERT_EQ(s.candidates(0, 0), std::vector<int>({0}));
    ASSERT_EQ(s.candidates(0, 1), std::vector<int>({1}));
    EXPECT_TRUE(s.candidates(0, 2).empty());
    EXPECT_TRUE(s.candidates(0, 3).empty());  // no prediction at all
    EXPECT_FLOAT_EQ(m.cost(0, 0), singleCost(3.0f));
    EXPECT_FLOAT_EQ(m.cost(1, 1), singleCost(3.0f) + 1.5f);
}

TEST(CostMatricesTest, TwoPredictionsUseTheExtrapolatedPointAndNoneWhenCDoesNotExceedK)
{
    struct Case
    {
        const char* name;
        float c;
        float motion;
        bool candidate;
    };
    const Case cases[] = {
        {"room above K", 20.0f, 2.0f, true},
        {"c below K", 2.0f, 100.0f, false},
    };
    for (const Case& k : cases) {
        Scene s(smallRig());
        s.c = k.c;
        s.predict(0, 0, 110, 100, 0.0f, k.motion);
        s.predictOlder(0, 0, 100, 100, 0.0f, k.motion);
        s.addGlob(0, 120, 100);  // exactly at 2 recent - older
        s.addGlob(0, 115, 100);  // 5 pixels off the extrapolation
        s.build();
        const float sigma = 0.3f * k.motion + 1.0f;
        const float K = 0.5f * std::log(6.28318530718f * sigma * sigma);
        if (!k.candidate) {
            EXPECT_GE(K, k.c) << k.name;
            EXPECT_TRUE(s.candidates(0, 0).empty()) << k.name;
            continue;
        }
        ASSERT_EQ(s.candidates(0, 0), std::vector<int>({0, 1})) << k.name;
        EXPECT_NEAR(s.matrices[0].cost(0, 0), K, 1e-5f) << k.name;
        EXPECT_NEAR(s.matrices[0].cost(1, 0), 0.5f / (sigma * sigma) * 25.0f + K, 1e-4f)
            << k.name;
    }
}

TEST(CostMatricesTest, OcclusionsAndForbiddenPairsRemoveOnlyTheirCandidates)
{
    Scene s(smallRig());
    for (int m = 0; m < 3; ++m) {
        s.predict(0, m, 100.0f + 2.0f * m, 100);
        s.predict(1, m, 100.0f + 2.0f * m, 100);
    }
    for (int g = 0; g < 3; ++g) {
        s.addGlob(0, 100.0f + 2.0f * g, 101);
        s.addGlob(1, 100.0f + 2.0f * g, 101);
    }
    s.build();
    const std::vector<int> all = {0, 1, 2};
    for (int m = 0; m < 3; ++m) ASSERT_EQ(s.candidates(0, m), all);

    s.occlusions[0].count = 1;
    s.occlusions[0].markers[0] = 2;
    s.forbidden.records[0] = {0, 1, 0};  // camera 0, glob 1, marker 0
    s.forbidden.count = 1;
    s.build();
    EXPECT_EQ(s.candidates(0, 0), std::vector<int>({0, 2}));
    EXPECT_EQ(s.candidates(0, 1), all);
    EXPECT_TRUE(s.candidates(0, 2).empty());
    for (int m = 0; m < 3; ++m) EXPECT_EQ(s.candidates(1, m), all) << "camera 1, marker " << m;
    EXPECT_FLOAT_EQ(s.matrices[0].cost(2, 0), singleCost(std::sqrt(17.0f)));
}

// A matrix reused after a frame with more globs and markers, occlusions and a forbidden
// pair (its cells are left in place) equals one built fresh in every list, listed cell and
// list cost; building again allocates nothing.
TEST(CostMatricesTest, AReusedMatrixEqualsAFreshOneInEveryListedCellAndAllocatesNothing)
{
    Scene before = cost_matrix_test::rigScene(3, 60);
    for (int c = 0; c < before.C; ++c) {
        before.occlusions[c].count = 2;
        before.occlusions[c].markers[0] = 7;
        before.occlusions[c].markers[1] = 31;
    }
    before.forbidden.records[0] = {1, 2, 4};
    before.forbidden.records[1] = {0, 5, 12};
    before.forbidden.count = 2;
    before.build();

    Scene reused = cost_matrix_test::rigScene(3, 25);
    Scene fresh = cost_matrix_test::rigScene(3, 25);
    reused.matrices = std::move(before.matrices);
    reused.build();
    fresh.build();
    int candidates = 0;
    for (int c = 0; c < fresh.C; ++c) {
        const CostMatrix_t& a = reused.matrices[c];
        const CostMatrix_t& b = fresh.matrices[c];
        a.ensureCells();  // the cells as a user of whole cells sees them
        b.ensureCells();
        ASSERT_LT(b.row_count, before.globs[c].count) << "camera " << c;
        ASSERT_EQ(a.size, b.size);
        ASSERT_EQ(a.row_count, b.row_count);
        ASSERT_TRUE(a.listCostsCurrent && b.listCostsCurrent);
        for (int m = 0; m < b.size; ++m) {
            const std::vector<int> rows = fresh.candidates(c, m);
            ASSERT_EQ(reused.candidates(c, m), rows) << "camera " << c << ", marker " << m;
            ASSERT_EQ(a.col_valid_rows[m] - a.indexArea.data(),
                      b.col_valid_rows[m] - b.indexArea.data());
            const std::ptrdiff_t at = b.col_valid_rows[m] - b.indexArea.data();
            for (std::size_t k = 0; k < rows.size(); ++k) {
                const int cell = rows[k] * b.size + m;
                EXPECT_EQ(std::memcmp(&a.values[cell], &b.values[cell], 4), 0)
                    << "camera " << c << ", cell " << rows[k] << " " << m;
                EXPECT_EQ(std::memcmp(&a.listCosts[at + k], &b.values[cell], 4), 0);
            }
            candidates += static_cast<int>(rows.size());
        }
    }
    EXPECT_GT(candidates, 3 * 15);

    const allocation_counter::Snapshot start = allocation_counter::now();
    reused.build();
    EXPECT_EQ(allocation_counter::allocationsBetween(start, allocation_counter::now()), 0u);
}

unsigned floatBits(float x)
{
    unsigned u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Random forbidden pairs (listed ones, unlisted ones, other cameras, out of range) and
// occlusions give the lists and costs of pruning on dense cells: the costs of a build
// without them written into cells, the reasonable cost written into every forbidden cell and
// every cell of an occluded column, and each list kept where its cell is below it (when
// there is any forbidden pair or an occlusion of that camera). Every listed cost() and list
// cost equals that cell bit for bit, a pruned pair reads as unlisted, and ensureCells gives
// the same cells; serial and pooled builds alike.
TEST(CostMatricesTest, ForbiddenPairsAndOcclusionsGiveTheCostsOfPruningOnDenseCells)
{
    std::mt19937 random(11);
    PlainThreadPool pool(3);
    int pruned = 0, kept = 0;
    for (int round = 0; round < 6; ++round) {
        const int cameras = 3 + round % 3;
        const int markers = 40 + 25 * round;
        Scene plain = cost_matrix_test::rigScene(cameras, markers);
        plain.build();
        Scene s = cost_matrix_test::rigScene(cameras, markers);
        const float T = s.c;
        // Cells of the build without pairs or occlusions (NaN where nothing is listed).
        std::vector<std::vector<float>> cells(cameras);
        for (int c = 0; c < cameras; ++c) {
            const CostMatrix_t& m = plain.matrices[c];
            cells[c].assign(static_cast<std::size_t>(m.size) * m.row_count, std::nanf(""));
            for (int k = 0; k < m.size; ++k)
                for (int g : plain.candidates(c, k)) cells[c][g * m.size + k] = m.cost(g, k);
        }
        s.forbidden.count = round == 0 ? 0 : 10 + 15 * (round % 3);
        for (int i = 0; i < s.forbidden.count; ++i) {
            const int c = static_cast<int>(random() % cameras);
            const int M = plain.matrices[c].size, R = plain.matrices[c].row_count;
            int m = static_cast<int>(random() % (M + 2)) - 1;
            int g = static_cast<int>(random() % (R + 2)) - 1;
            if (i % 2 == 0 && m >= 0 && m < M && !plain.candidates(c, m).empty()) {
                const std::vector<int> rows = plain.candidates(c, m);
                g = rows[random() % rows.size()];  // a listed pair
            }
            s.forbidden.records[i] = {i % 7 == 6 ? cameras + 1 : c, g, m};
        }
        for (int c = 0; c < cameras; ++c) {
            s.occlusions[c].count = (round + c) % 3 == 0 ? 0 : 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < s.occlusions[c].count; ++i)
                s.occlusions[c].markers[i] = static_cast<int>(random() % (markers + 2)) - 1;
        }
        s.build(round % 2 == 0 ? nullptr : &pool);

        for (int c = 0; c < cameras; ++c) {
            const CostMatrix_t& matrix = s.matrices[c];
            const int M = matrix.size;
            std::vector<float>& expected = cells[c];
            for (int i = 0; i < s.forbidden.count; ++i) {
                const ForbiddenPair& f = s.forbidden.records[i];
                if (f.camera == c && f.glob >= 0 && f.glob < matrix.row_count && f.marker >= 0 &&
                    f.marker < M)
                    expected[f.glob * M + f.marker] = T;
            }
            for (int i = 0; i < s.occlusions[c].count; ++i) {
                const int m = s.occlusions[c].markers[i];
                if (m < 0 || m >= M) continue;
                for (int g = 0; g < matrix.row_count; ++g) expected[g * M + m] = T;
            }
            const bool prune = s.forbidden.count > 0 || s.occlusions[c].count > 0;
            ASSERT_TRUE(matrix.cellsPending && matrix.listCostsCurrent);
            for (int m = 0; m < M; ++m) {
                std::vector<int> rows;
                for (int g : plain.candidates(c, m)) {
                    if (!prune || expected[g * M + m] < T) {
                        rows.push_back(g);
                    } else {
                        EXPECT_EQ(matrix.cost(g, m), T) << "camera " << c << ", " << g << " " << m;
                        ++pruned;
                    }
                }
                ASSERT_EQ(s.candidates(c, m), rows) << "round " << round << ", camera " << c << ", marker " << m;
                const float* beside =
                    matrix.listCosts.data() + (matrix.col_valid_rows[m] - matrix.indexArea.data());
                for (std::size_t k = 0; k < rows.size(); ++k, ++kept) {
                    const unsigned cell = floatBits(expected[rows[k] * M + m]);
                    ASSERT_EQ(floatBits(matrix.cost(rows[k], m)), cell) << rows[k] << " " << m;
                    ASSERT_EQ(floatBits(beside[k]), cell) << rows[k] << " " << m;
                }
            }
            matrix.ensureCells();
            EXPECT_FALSE(matrix.cellsPending);
            for (int m = 0; m < M; ++m)
                for (int g : s.candidates(c, m))
                    ASSERT_EQ(floatBits(matrix.value(g, m)), floatBits(expected[g * M + m]));
        }
    }
    EXPECT_GT(pruned, 50);
    EXPECT_GT(kept, 1000);
}

// The cost of glob g in a pending list as an entry by entry walk finds it: the cost beside the
// first entry that is g, unless the end mark or an entry above g comes first (FLT_MAX).
float walkedPendingCost(const CostMatrix_t& matrix, int g, int m)
{
    const short* list = matrix.col_valid_rows[m];
    const float* costs = matrix.listCosts.data() + (list - matrix.indexArea.data());
    for (int k = 0; list[k] >= 0 && list[k] <= g; ++k)
        if (list[k] == g) return costs[k];
    return FLT_MAX;
}

// While the cells are pending cost() reads the lists: for lists of every length around the
// eight entries read at once, placed anywhere in the index area up to its very end, with
// entries ascending or not, every glob (also ones past the rows and beyond a short) reads
// the cost the walk finds, bit for bit.
TEST(CostMatricesTest, PendingCostsAreThoseOfTheListWalkWhereverAListLies)
{
    struct Case
    {
        const char* what;
        std::vector<short> entries;  // without the end mark
        int tail;  // >= 0: its end mark lies that many entries before the area's last; -1: anywhere
    };
    const std::vector<Case> cases = {
        {"empty", {}, -1},
        {"empty at the area's end", {}, 0},
        {"one", {5}, -1},
        {"seven", {0, 2, 3, 9, 11, 12, 30}, -1},
        {"eight", {1, 2, 4, 8, 16, 32, 64, 128}, -1},
        {"nine", {1, 2, 4, 8, 16, 32, 64, 128, 256}, -1},
        {"twenty", {0, 1, 2, 3, 5, 7, 9, 10, 11, 13, 14, 15, 17, 19, 20, 22, 23, 25, 29, 31}, -1},
        {"glob zero last of a block", {3, 4, 5, 6, 7, 8, 9, 0, 1}, -1},
        {"not ascending", {7, 3, 9, 1, 12, 2, 20, 15, 4, 30, 6}, -1},
        {"at the area's end", {2, 4, 6}, 0},
        {"eight to the area's end", {1, 3, 5, 7, 9, 11, 13}, 0},
        {"nine to the area's end", {1, 3, 5, 7, 9, 11, 13, 15}, 0},
        {"eleven before the area's end", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21}, 1},
        {"some way before the end", {2, 4, 6, 8, 10}, 6},
        {"large globs", {1000, 1699, 32000, 32767}, -1},
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-5.0f, 50.0f);
    CostMatrix_t matrix;
    matrix.listCosts.setCount(kCandidateIndexAreaSize);
    for (float& cost : matrix.listCosts) cost = value(random);
    matrix.size = 1;
    matrix.row_count = 40;
    matrix.cellsPending = true;
    std::vector<int> globs;
    for (int g = -2; g <= 70; ++g) globs.push_back(g);
    for (int g : {127, 128, 255, 256, 999, 1000, 1699, 31999, 32000, 32766, 32767, 32768, 40000})
        globs.push_back(g);
    int found = 0;
    for (const Case& c : cases) {
        // Whatever follows the end mark is read with it but must not count: small globs there.
        short* area = matrix.indexArea.data();
        for (int k = 0; k < kCandidateIndexAreaSize; ++k) area[k] = static_cast<short>(random() % 40);
        const int n = static_cast<int>(c.entries.size());
        short* list = c.tail >= 0 ? area + kCandidateIndexAreaSize - 1 - c.tail - n
                                  : area + random() % 1000;
        std::copy(c.entries.begin(), c.entries.end(), list);
        list[n] = -1;
        matrix.col_valid_rows[0] = list;
        for (int g : globs) {
            const float expected = walkedPendingCost(matrix, g, 0);
            if (expected != FLT_MAX) ++found;
            ASSERT_EQ(floatBits(matrix.cost(g, 0)), floatBits(expected)) << c.what << ", glob " << g;
        }
    }
    EXPECT_GT(found, 80);
}

// On builds with random forbidden pairs and occlusions, serial and pooled, cost() of every
// glob and marker reads the cost beside a listed pair's entry and the build's reasonable
// cost elsewhere (what the cells of its forbidden and occluded pairs held); the packed row
// costs agree with it wherever they list the pair.
TEST(CostMatricesTest, PendingCostsOfBuildsEqualTheirListsAndThePackedRowCosts)
{
    std::mt19937 random(23);
    PlainThreadPool pool(3);
    RowCandidateLists lists;
    int listed = 0;
    for (int round = 0; round < 4; ++round) {
        const int cameras = 3 + round % 2;
        const int markers = 50 + 40 * round;
        Scene s = cost_matrix_test::rigScene(cameras, markers);
        s.forbidden.count = round == 0 ? 0 : 20;
        for (int i = 0; i < s.forbidden.count; ++i)
            s.forbidden.records[i] = {static_cast<int>(random() % cameras),
                                      static_cast<int>(random() % 60),
                                      static_cast<int>(random() % markers)};
        for (int c = 0; c < cameras; ++c) {
            s.occlusions[c].count = (round + c) % 2 == 0 ? 0 : 2;
            for (int i = 0; i < s.occlusions[c].count; ++i)
                s.occlusions[c].markers[i] = static_cast<int>(random() % markers);
        }
        s.build(round % 2 == 0 ? nullptr : &pool);
        lists.reserve(cameras);
        for (int c = 0; c < cameras; ++c) {
            const CostMatrix_t& matrix = s.matrices[c];
            ASSERT_TRUE(matrix.cellsPending);
            const bool packed = c % 2 == 0;
            if (packed) {
                packRowCandidateLists(lists, c, matrix);
                ASSERT_TRUE(packedCostsCurrent(lists, c, matrix));
            }
            for (int m = 0; m < matrix.size; ++m) {
                const std::vector<int> rows = s.candidates(c, m);
                const float* beside =
                    matrix.listCosts.data() + (matrix.col_valid_rows[m] - matrix.indexArea.data());
                for (int g = -1; g <= matrix.row_count; ++g) {
                    const auto at = std::find(rows.begin(), rows.end(), g);
                    const float expected = at == rows.end() ? s.c : beside[at - rows.begin()];
                    const float cost = matrix.cost(g, m);
                    ASSERT_EQ(floatBits(cost), floatBits(expected))
                        << "round " << round << ", camera " << c << ", glob " << g << ", marker " << m;
                    // One walk tells whether the pair is listed and gives its cost.
                    float listedCost = 0.0f;
                    ASSERT_EQ(matrix.listedCost(g, m, listedCost), at != rows.end())
                        << "round " << round << ", camera " << c << ", glob " << g << ", marker " << m;
                    if (at == rows.end()) continue;
                    ASSERT_EQ(floatBits(listedCost), floatBits(cost));
                    ++listed;
                    float row = 0.0f;
                    if (packed) {
                        ASSERT_TRUE(packedCandidateCost(lists, c, matrix, g, m, row));
                        ASSERT_EQ(floatBits(row), floatBits(cost));
                    }
                }
            }
            // With the cells filled the lists are walked whole and the cells read.
            matrix.ensureCells();
            for (int m = 0; m < matrix.size; ++m) {
                for (const int g : s.candidates(c, m)) {
                    float filled = 0.0f;
                    ASSERT_TRUE(matrix.listedCost(g, m, filled));
                    ASSERT_EQ(floatBits(filled), floatBits(matrix.value(g, m)));
                }
                float none = 0.0f;
                ASSERT_FALSE(matrix.listedCost(matrix.row_count, m, none));
            }
        }
    }
    EXPECT_GT(listed, 500);
}

// A camera build writes no cell: on matrices that go through scenes of 60, 25 and 90 markers
// (so their storage is reused, then grown), every cell keeps its bits across a build and
// cost() reads the list costs; ensureCells then writes exactly the listed cells, with the
// costs of a fresh matrix's cells, and leaves the others as they were.
TEST(CostMatricesTest, ABuildWritesNoCellAndEnsureCellsWritesTheListedOnes)
{
    CostMatrices matrices;
    int listed = 0, grownCameras = 0;
    for (const int markers : {60, 25, 90}) {
        Scene s = cost_matrix_test::rigScene(3, markers);
        Scene fresh = cost_matrix_test::rigScene(3, markers);
        if (matrices.count() > 0) s.matrices = std::move(matrices);
        std::vector<std::vector<unsigned>> before(s.C);
        for (int c = 0; c < s.C; ++c) {
            // A pattern in every cell the storage has: quiet NaNs numbered by cell.
            VtDArray<float>& values = s.matrices[c].values;
            for (int i = 0; i < values.count(); ++i) {
                const unsigned bits = 0x7fc00000u | static_cast<unsigned>(i);
                std::memcpy(&values[i], &bits, 4);
                before[c].push_back(bits);
            }
        }
        s.build();
        fresh.build();
        for (int c = 0; c < s.C; ++c) {
            CostMatrix_t& matrix = s.matrices[c];
            ASSERT_TRUE(matrix.cellsPending);
            ASSERT_EQ(matrix.values.count(), static_cast<int>(before[c].size()));
            for (int i = 0; i < matrix.values.count(); ++i)
                ASSERT_EQ(floatBits(matrix.values[i]), before[c][i]) << markers << " markers, cell " << i;
            std::vector<bool> isListed(static_cast<std::size_t>(matrix.size) * matrix.row_count);
            for (int m = 0; m < matrix.size; ++m) {
                const float* beside =
                    matrix.listCosts.data() + (matrix.col_valid_rows[m] - matrix.indexArea.data());
                const std::vector<int> rows = s.candidates(c, m);
                for (std::size_t k = 0; k < rows.size(); ++k) {
                    ASSERT_EQ(floatBits(matrix.cost(rows[k], m)), floatBits(beside[k]));
                    isListed[rows[k] * matrix.size + m] = true;
                }
            }
            matrix.ensureCells();
            fresh.matrices[c].ensureCells();
            const bool grown = matrix.values.count() != static_cast<int>(before[c].size());
            if (grown) ++grownCameras;
            ASSERT_GE(matrix.values.count(), matrix.size * matrix.row_count);
            for (int i = 0; i < matrix.size * matrix.row_count; ++i) {
                const int g = i / matrix.size, m = i % matrix.size;
                if (isListed[i]) {
                    ++listed;
                    ASSERT_EQ(floatBits(matrix.values[i]), floatBits(fresh.matrices[c].value(g, m)));
                    ASSERT_EQ(floatBits(matrix.cost(g, m)), floatBits(matrix.values[i]));
                } else {
                    // Storage grown by ensureCells starts at 0.
                    ASSERT_EQ(floatBits(matrix.values[i]), grown ? 0u : before[c][i])
                        << markers << " markers, unlisted cell " << i;
                }
            }
        }
        matrices = std::move(s.matrices);
    }
    EXPECT_GT(listed, 3 * 60);
    EXPECT_EQ(grownCameras, 2 * 3);  // the first scene and the last
}

TEST(CostMatricesTest, AMarkerKeepsAtMost127CandidatesInAscendingGlobOrder)
{
    Scene s(smallRig());
    s.predict(0, 0, 200, 200);
    // 128 globs within 4 pixels, inserted so that the scan does not meet them in index order.
    for (int g = 0; g < 128; ++g)
        s.addGlob(0, 196.0f + 0.5f * static_cast<float>((g * 37) % 16),
                  198.0f + 0.5f * static_cast<float>(g % 8));
    s.build();
    const std::vector<int> rows = s.candidates(0, 0);
    ASSERT_EQ(rows.size(), 127u);
    for (size_t k = 1; k < rows.size(); ++k) EXPECT_LT(rows[k - 1], rows[k]);
}

// The same globs in another order: every list is ascending in its own numbering and holds
// the same globs, each with the same cost bit for bit in its cell and beside its entry, for
// observed and projected single predictions, two predictions and the 3-D term. The scan meets
// the globs in cell order, so costs that did not move with their globs when a list is put in
// order would differ between the two numberings.
TEST(CostMatricesTest, EveryCostStaysWithItsGlobWhateverTheGlobOrder)
{
    Scene scenes[2] = {cost_matrix_test::rigScene(3, 90), cost_matrix_test::rigScene(3, 90)};
    for (Scene& s : scenes) {
        for (int c = 0; c < s.C; ++c) {
            for (int m = 0; m < s.M; ++m) {
                if (m % 3 == 1) s.older[c].entries[m].markerId = -1;  // single prediction
                if (m % 6 == 1) s.recent[c].entries[m].weight = 1.25f;  // projected
            }
        }
    }
    // Scene 1's globs reversed: glob g of scene 0 is glob count - 1 - g there.
    for (int c = 0; c < scenes[1].C; ++c) {
        GlobList_t& list = scenes[1].globs[c];
        std::reverse(list.globs, list.globs + list.count);
    }
    for (Scene& s : scenes) s.build();
    int candidates = 0, several = 0;
    for (int c = 0; c < scenes[0].C; ++c) {
        const int count = scenes[0].globs[c].count;
        for (int m = 0; m < scenes[0].M; ++m) {
            // Per scene: (glob in scene 0's numbering, cost bits of the cell and the entry).
            std::vector<std::pair<int, std::pair<unsigned, unsigned>>> entries[2];
            for (int i = 0; i < 2; ++i) {
                const CostMatrix_t& matrix = scenes[i].matrices[c];
                matrix.ensureCells();
                ASSERT_TRUE(matrix.listCostsCurrent);
                const short* list = matrix.col_valid_rows[m];
                const float* listCosts =
                    matrix.listCosts.data() + (list - matrix.indexArea.data());
                for (int k = 0; list[k] >= 0; ++k) {
                    if (k > 0) {
                        ASSERT_LT(list[k - 1], list[k]) << "camera " << c << ", marker " << m;
                    }
                    unsigned cell, beside;
                    std::memcpy(&cell, &matrix.values[list[k] * matrix.size + m], 4);
                    std::memcpy(&beside, &listCosts[k], 4);
                    entries[i].push_back({i == 0 ? list[k] : count - 1 - list[k], {cell, beside}});
                }
            }
            std::reverse(entries[1].begin(), entries[1].end());
            ASSERT_EQ(entries[0], entries[1]) << "camera " << c << ", marker " << m;
            for (const auto& entry : entries[0])
                ASSERT_EQ(entry.second.first, entry.second.second) << "camera " << c << ", marker " << m;
            candidates += static_cast<int>(entries[0].size());
            several += entries[0].size() >= 2 ? 1 : 0;
        }
    }
    EXPECT_GT(candidates, 3 * 60);
    EXPECT_GT(several, 20);
}

// Builds camera 0 of s with each way of writing a block of the scan (where the processor has
// the packed one) and calls check(globs, matrix) after each build.
template <class Check>
void buildWithEachScan(Scene& s, Check&& check)
{
    s.scratch.resize(1);
    for (bool packedScan : {false, true}) {
        SCOPED_TRACE(packedScan ? "packed scan" : "scan lane by lane");
        s.scratch[0].packedScan = packedScan;
        s.build();
        check(s.globs[0], s.matrices[0]);
    }
}

// Clumps of 1 to 127 globs, numbered in random order, each searched by an observed and a
// projected single prediction and by two predictions: every list holds exactly the globs a
// scalar test of every glob passes, ascending, each with that test's cost bit for bit in its
// cell and beside its entry, and every glob's row count is the number of lists that hold
// it. Row runs of every length (empty ones too), lists of every size the search sorts and
// counts differently (1, up to 8, 9 to 16, longer, at and next to full) and globs near the
// cost limit show up.
TEST(CostMatricesTest, EveryListHoldsExactlyTheGlobsThatPassWithTheirCosts)
{
    const int clumpSizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 23, 40, 64, 100, 119, 123, 126, 127};
    // Observed single, projected single, two predictions observed and projected, and two
    // predictions whose window is shut: by a margin and motion that leave no radius, and by a
    // spread whose log term is above the reasonable cost; two predictions whose larger motion
    // meets a not-a-number: the older one's (the recent one's kept, open) and the recent one's
    // (taken, shut) (152 markers: the windows of each batch of sixteen and of a last, short
    // one).
    constexpr int kKinds = 8;
    const int clumps = static_cast<int>(std::size(clumpSizes));
    Scene s(test_support::rigOptions(1, clumps * kKinds));
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    struct Position
    {
        float x, y;
    };
    std::vector<Position> positions;
    std::vector<Position> centres;
    for (int j = 0; j < clumps; ++j) {
        const Position centre{40.0f + 60.0f * static_cast<float>(j % 8),
                              40.0f + 60.0f * static_cast<float>(j / 8)};
        centres.push_back(centre);
        // The clump within 6 pixels (every glob passes for all kinds), a ring of 6 at 7 to 12
        // pixels for the small clumps (some pass, some do not).
        for (int k = 0; k < clumpSizes[j]; ++k) {
            const float r = 6.0f * std::sqrt(unit(random));
            const float a = 6.2831853f * unit(random);
            positions.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
        }
        if (clumpSizes[j] <= 17) {
            for (int k = 0; k < 6; ++k) {
                const float r = 7.0f + 5.0f * unit(random);
                const float a = 6.2831853f * unit(random);
                positions.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
            }
        }
    }
    std::shuffle(positions.begin(), positions.end(), random);
    for (const Position& p : positions) s.addGlob(0, p.x, p.y);
    for (int j = 0; j < clumps; ++j) {
        const float x = centres[j].x + 0.3f;
        const float y = centres[j].y - 0.2f;
        s.predict(0, kKinds * j, x, y, 0.0f);
        s.predict(0, kKinds * j + 1, x, y, 1.25f);
        s.predict(0, kKinds * j + 2, x, y, 0.0f, 1.0f);
        s.predictOlder(0, kKinds * j + 2, x - 0.4f, y + 0.1f, 0.0f, 0.5f);
        s.predict(0, kKinds * j + 3, x + 0.2f, y, 1.25f, 0.5f);
        s.predictOlder(0, kKinds * j + 3, x, y - 0.3f, 0.625f, 1.5f);
        s.predict(0, kKinds * j + 4, x, y, 0.0f, -s.e - 2.0f);
        s.predictOlder(0, kKinds * j + 4, x, y, 0.0f, -s.e - 1.0f);
        s.predict(0, kKinds * j + 5, x, y, 0.0f, 1e9f);
        s.predictOlder(0, kKinds * j + 5, x, y, 0.0f, 0.0f);
        const float notANumber = std::numeric_limits<float>::quiet_NaN();
        s.predict(0, kKinds * j + 6, x, y, 0.0f, 1.0f);
        s.predictOlder(0, kKinds * j + 6, x - 0.4f, y + 0.1f, 0.0f, notANumber);
        s.predict(0, kKinds * j + 7, x, y, 0.0f, notANumber);
        s.predictOlder(0, kKinds * j + 7, x, y, 0.0f, 0.5f);
    }
    // Both ways of writing a block of the scan (where the processor has the packed one).
    buildWithEachScan(s, [&](const GlobList_t& globs, const CostMatrix_t& matrix) {
        ASSERT_TRUE(matrix.listCostsCurrent);
        // The build leaves the cells pending: fill them to see that they match the lists.
        matrix.ensureCells();
        int lengths[5] = {};  // lists of 1, 2-8, 9-16, 17-122 and 123-127 globs
        std::vector<int> rowCounts(globs.count, 0);
        for (int m = 0; m < s.M; ++m) {
            const PrevGlobEntry& r = s.recent[0].entries[m];
            const PrevGlobEntry& o = s.older[0].entries[m];
            std::vector<std::pair<int, unsigned>> expected;
            for (int g = 0; g < globs.count; ++g) {
                float cost;
                bool passes;
                if (o.markerId == -1) {
                    const float dx = globs.globs[g].x - r.x;
                    const float dy = globs.globs[g].y - r.y;
                    const float dist = std::sqrt(dx * dx + dy * dy);
                    cost = singleCost(dist) + (r.weight > 0.0f ? 1.5f : 0.0f);
                    passes = cost < s.c;
                } else {
                    const float dx = globs.globs[g].x - (2.0f * r.x - o.x);
                    const float dy = globs.globs[g].y - (2.0f * r.y - o.y);
                    const float d2 = dx * dx + dy * dy;
                    const float motion = std::max(r.motion, o.motion);
                    const float sigma = 0.3f * (r.weight + o.weight + motion) + 1.0f;
                    const float K = 0.5f * std::log(6.28318530717958647692f * sigma * sigma) +
                                    (r.weight > 0.0f ? 1.5f : 0.0f);
                    const float alpha = 0.5f / (sigma * sigma);
                    const float R0 = s.e + motion;
                    cost = alpha * d2 + K;
                    passes = R0 > 0.0f && s.c > K && d2 < R0 * R0 && d2 < (s.c - K) / alpha;
                }
                unsigned bits;
                std::memcpy(&bits, &cost, 4);
                if (passes) expected.push_back({g, bits});
            }
            ASSERT_LE(expected.size(), 127u) << "marker " << m;
            std::vector<std::pair<int, unsigned>> listed;
            const short* list = matrix.col_valid_rows[m];
            const float* listCosts = matrix.listCosts.data() + (list - matrix.indexArea.data());
            for (int k = 0; list[k] >= 0; ++k) {
                unsigned cell, beside;
                std::memcpy(&cell, &matrix.values[list[k] * matrix.size + m], 4);
                std::memcpy(&beside, &listCosts[k], 4);
                ASSERT_EQ(cell, beside) << "marker " << m << ", glob " << list[k];
                listed.push_back({list[k], cell});
                ++rowCounts[list[k]];
            }
            ASSERT_EQ(listed, expected) << "marker " << m;
            const int n = static_cast<int>(listed.size());
            if (n >= 1) ++lengths[n == 1 ? 0 : n <= 8 ? 1 : n <= 16 ? 2 : n < 123 ? 3 : 4];
        }
        const int least[5] = {2, 3, 3, 3, 3};
        for (int group = 0; group < 5; ++group)
            EXPECT_GE(lengths[group], least[group]) << "group " << group;
        ASSERT_TRUE(matrix.rowCountsCurrent());
        EXPECT_EQ(matrix.listEntryCount,
                  std::accumulate(rowCounts.begin(), rowCounts.end(), 0));
        for (int g = 0; g < globs.count; ++g)
            EXPECT_EQ(matrix.rowEntryCounts[g], rowCounts[g]) << "glob " << g;
    });
}

// Two-prediction windows around and beyond a block of globs, wholly outside it on every side
// and corner, across each edge, on its corners, inside, one larger than the whole block and
// one at a position that is not a number (two batches of windows, the second short): each
// list holds exactly the globs that a test of every glob passes, with that test's costs.
TEST(CostMatricesTest, WindowsAtAndBeyondTheGlobBlockFindExactlyThePassingGlobs)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Window
    {
        float x, y, motion;
    };
    // With motion 0 a window reaches about 6.2 pixels; the globs span 200 to 228.
    const Window windows[] = {
        {214, 214, 0},     {200, 200, 0},     {228, 228, 0},     {200, 228, 0},
        {196, 214, 0},     {232, 214, 0},     {214, 195, 0},     {214, 233, 0},
        {194.5f, 214, 0},  {233.5f, 214, 0},  {190, 214, 0},     {240, 214, 0},
        {214, 186, 0},     {214, 242, 0},     {190, 190, 0},     {240, 240, 0},
        {214, 214, 1e6f},  {nan, 214, 0},     {214, nan, 0},     {-1e9f, 214, 0},
    };
    const int M = static_cast<int>(std::size(windows));
    Scene s(test_support::rigOptions(1, M));
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) s.addGlob(0, 200.0f + 7.0f * j, 200.0f + 7.0f * i);
    for (int m = 0; m < M; ++m) {
        s.predict(0, m, windows[m].x, windows[m].y, 0.0f, windows[m].motion);
        s.predictOlder(0, m, windows[m].x, windows[m].y, 0.0f, windows[m].motion);
    }
    buildWithEachScan(s, [&](const GlobList_t& globs, const CostMatrix_t& matrix) {
        int windowsWithGlobs = 0;
        for (int m = 0; m < M; ++m) {
            const Window& w = windows[m];
            const float sigma = 0.3f * w.motion + 1.0f;
            const float K = 0.5f * std::log(6.28318530717958647692f * sigma * sigma);
            const float alpha = 0.5f / (sigma * sigma);
            const float R0 = s.e + w.motion;
            std::vector<std::pair<int, unsigned>> expected;
            for (int g = 0; g < globs.count; ++g) {
                const float dx = globs.globs[g].x - (2.0f * w.x - w.x);
                const float dy = globs.globs[g].y - (2.0f * w.y - w.y);
                const float d2 = dx * dx + dy * dy;
                if (!(s.c > K && d2 < R0 * R0 && d2 < (s.c - K) / alpha)) continue;
                const float cost = alpha * d2 + K;
                unsigned bits;
                std::memcpy(&bits, &cost, 4);
                expected.push_back({g, bits});
            }
            std::vector<std::pair<int, unsigned>> found;
            const short* list = matrix.col_valid_rows[m];
            const float* costs = matrix.listCosts.data() + (list - matrix.indexArea.data());
            for (int k = 0; list[k] >= 0; ++k) {
                unsigned bits;
                std::memcpy(&bits, &costs[k], 4);
                found.push_back({list[k], bits});
            }
            EXPECT_EQ(found, expected) << "window " << m;
            windowsWithGlobs += found.empty() ? 0 : 1;
        }
        // The inside, corner, edge-crossing and overlapping windows (ten) and the large one
        // find globs, the large one every glob.
        EXPECT_EQ(windowsWithGlobs, 11);
        EXPECT_EQ(s.candidates(0, 16).size(), 25u);
    });
}

// More than 127 globs pass for one marker: the list keeps the first 127 of the scan over
// the 18 x 18 grid of the glob box (cells left to right, globs ascending in a cell), here
// every glob of the left cell and the 27 lowest of the right one, interleaved by index.
TEST(CostMatricesTest, AFullListKeepsTheGlobsThe18By18GridMeetsFirst)
{
    Scene s(smallRig());
    s.c = 200.0f;  // globs within about 40 pixels pass
    s.addGlob(0, 0.0f, 0.0f);  // the corners make cells of 511 / 18 pixels
    s.addGlob(0, 511.0f, 511.0f);
    std::vector<int> expected;
    for (int j = 0; j < 100; ++j) {
        const float x = 2.1f * static_cast<float>(j % 10);
        const float y = 200.0f + 2.5f * static_cast<float>(j / 10);
        expected.push_back(s.addGlob(0, 205.0f + x, y));  // cell (7, 7)
        const int right = s.addGlob(0, 230.0f + x, y);    // cell (8, 7)
        if (j < 27) expected.push_back(right);
    }
    s.predict(0, 0, 227.7f, 213.0f);
    s.build();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(s.candidates(0, 0), expected);
}

TEST(CostMatricesTest, KeptLabelsAndDisabledCamerasGiveOnlyLabelledGlobsAtCostZero)
{
    Scene s(smallRig());
    s.keepLabels[1] = 1;
    s.disabled[1] = true;
    for (int c = 0; c < 2; ++c) {
        s.predict(c, 0, 100, 100);
        s.predict(c, 1, 300, 300);
        s.addGlob(c, 100, 101);      // near marker 0, unlabelled
        s.addGlob(c, 50, 450, 1);    // far from any prediction, labelled 1
        s.addGlob(c, 400, 60, 1);
        s.addGlob(c, 300, 300, 0);   // labelled 0, at marker 1's prediction
    }
    s.build();
    EXPECT_EQ(s.candidates(0, 0), std::vector<int>({0}));
    EXPECT_EQ(s.candidates(0, 1), std::vector<int>({1, 2}));
    EXPECT_EQ(s.matrices[0].cost(1, 1), 0.0f);
    EXPECT_EQ(s.matrices[0].cost(2, 1), 0.0f);
    // The disabled camera contributes only what arrived labelled.
    EXPECT_EQ(s.candidates(1, 0), std::vector<int>({3}));
    EXPECT_EQ(s.candidates(1, 1), std::vector<int>({1, 2}));
    EXPECT_EQ(s.matrices[1].cost(3, 0), 0.0f);
}

// Camera 0 of the rig with marker 0's true point imaged; 3-D data for marker 0.
struct ThreeDScene : Scene
{
    ThreeDScene() : Scene(smallRig())
    {
        const Point truth = rig.markerPosition(0, 0);
        rig.calibration().projectPoint(VtPoint{truth.x, truth.y, truth.z}, 0, x, y);
        predict(0, 0, x, y);
        addGlob(0, x + 1.0f, y);
        U = 1.0f;
        has3D[0] = true;
        predicted[0] = truth;
        const float sigma = 2.0f;
        w[0] = U * 0.5f * std::log(6.28318530718f * sigma * sigma);
        v[0] = U / (2.0f * sigma * sigma);
        spheres.resize(1);
        spheres[0] = {0, 0, 0, 0, 0, M};
    }
    float x = 0.0f;
    float y = 0.0f;
};

TEST(CostMatricesTest, ThreeDTermAddsTheRayDistanceCostAndDropsRaysOffTheSphere)
{
    ThreeDScene s;
    s.build();
    ASSERT_EQ(s.candidates(0, 0), std::vector<int>({0}));
    const Glob_t& glob = s.globs[0].globs[0];
    const Dlt_t::Float3& p = s.rig.calibration().position[0];
    const Point origin{p.x, p.y, p.z};
    const float s2 = pointLineDistanceSquared(s.predicted[0], origin, glob.direction);
    const float t = s2 / (std::sqrt(s2) + s.d);
    EXPECT_NEAR(s.matrices[0].cost(0, 0), singleCost(1.0f) + s.w[0] + s.v[0] * t * t, 1e-3f);

    // A prediction 50 units off the ray is beyond the sphere (r3 below 20 here).
    Point side{0, 0, 0};
    pointCross(side, glob.direction, Point{0, 1, 0});
    side.scale(50.0f / std::sqrt(pointDot(side, side)));
    s.predicted[0].add(side);
    s.build();
    EXPECT_TRUE(s.candidates(0, 0).empty());
}

TEST(CostMatricesTest, MarkersOfAProblemOutOfViewHaveNoCandidatesUnlessTheyLack3D)
{
    ThreeDScene s;
    s.predict(0, 1, s.x, s.y + 2.0f);
    // Behind camera 0: the problem's sphere is out of its view.
    const Dlt_t::Float3& p = s.rig.calibration().position[0];
    s.predicted[0] = Point{2.0f * p.x, 2.0f * p.y, 2.0f * p.z};
    s.build();
    EXPECT_TRUE(s.candidates(0, 0).empty());
    EXPECT_EQ(s.candidates(0, 1), std::vector<int>({0}));  // marker 1 has no 3-D prediction

    s.U = 0.0f;  // no frustum test, no 3-D term
    s.build();
    EXPECT_EQ(s.candidates(0, 0), std::vector<int>({0}));
    EXPECT_FLOAT_EQ(s.matrices[0].cost(0, 0), singleCost(1.0f));
}

TEST(CostMatricesTest, ViewPlanesBoundThePixelBoxInFrontOfTheCamera)
{
    Scene s(smallRig());
    const Dlt_t& calibration = s.rig.calibration();
    const Dlt_t::Float3& p = calibration.position[0];
    // Points on the rays of pixels in and outside the box, in front of the camera (nearest
    // to the origin it looks at).
    auto sphereAt = [&](float x, float y) {
        const Point d = s.rig.pixelRay(0, x, y);
        const float t = -(p.x * d.x + p.y * d.y + p.z * d.z);
        const ProbSphere sphere{p.x + t * d.x, p.y + t * d.y, p.z + t * d.z, 1.0f, 0, 0};
        float px = 0.0f;
        float py = 0.0f;
        calibration.projectPoint(VtPoint{sphere.x, sphere.y, sphere.z}, 0, px, py);
        EXPECT_NEAR(px, x, 0.01f);
        EXPECT_NEAR(py, y, 0.01f);
        return sphere;
    };
    const GlobBox box{250, 350, 50, 100};
    float planes[15];
    cameraViewPlanes(planes, calibration, 0, box);
    EXPECT_TRUE(sphereInView(sphereAt(300, 75), planes));
    EXPECT_FALSE(sphereInView(sphereAt(300, 437), planes));  // mirrored about the centre
    EXPECT_FALSE(sphereInView(sphereAt(200, 75), planes));
    EXPECT_FALSE(sphereInView(sphereAt(300, 120), planes));
    // Behind the camera, on the line of a pixel inside the box.
    const Point d = s.rig.pixelRay(0, 300, 75);
    const float t = p.x * d.x + p.y * d.y + p.z * d.z;
    EXPECT_FALSE(sphereInView(ProbSphere{p.x + t * d.x, p.y + t * d.y, p.z + t * d.z, 1, 0, 0},
                              planes));
    for (int i = 0; i < 4; ++i) {
        const float* n = planes + 3 + 3 * i;
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
    }
}

TEST(CostMatricesTest, ProblemSphereHoldsEveryMarkerSphere)
{
    const MarkerSphere markers[3] = {{{0, 0, 0}, 1.0f}, {{10, 0, 0}, 2.0f}, {{0, 4, 0}, 1.0f}};
    ProbSphere sphere{0, 0, 0, 0, 0, 3};
    computeProblemSphere(sphere, markers);
    EXPECT_FLOAT_EQ(sphere.x, 5.5f);  // box x from -1 to 12
    EXPECT_FLOAT_EQ(sphere.y, 1.5f);  // box y from -2 to 5
    for (const MarkerSphere& m : markers)
        EXPECT_LE(pointDistance(Point{sphere.x, sphere.y, sphere.z}, m.centre) + m.radius,
                  sphere.radius + 1e-5f);
    // Markers without a 3-D prediction (radius -1) take no part.
    const MarkerSphere without[2] = {{{50, 50, 50}, -1.0f}, {{1, 2, 3}, 0.5f}};
    ProbSphere one{0, 0, 0, 0, 0, 2};
    computeProblemSphere(one, without);
    EXPECT_FLOAT_EQ(one.x, 1.0f);
    EXPECT_FLOAT_EQ(one.radius, 0.5f);
    ProbSphere none{7, 7, 7, 7, 2, 2};
    computeProblemSphere(none, markers);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.radius, 0.0f);
}

// Camera c's matrices of two scenes built from the same frame: the same lists, every listed
// cell's bits, the same row counts and the same solved ids; adds the camera's listed
// candidates to candidates.
void expectSameCamera(Scene& x, Scene& y, int c, const std::string& what, int& candidates)
{
    const CostMatrix_t& a = x.matrices[c];
    const CostMatrix_t& b = y.matrices[c];
    a.ensureCells();  // the cells as a user of whole cells sees them
    b.ensureCells();
    ASSERT_EQ(a.size, b.size) << what;
    ASSERT_EQ(a.row_count, b.row_count) << what;
    ASSERT_EQ(a.rowCountsCurrent(), b.rowCountsCurrent()) << what;
    if (a.rowCountsCurrent()) {
        ASSERT_EQ(a.listEntryCount, b.listEntryCount) << what;
        for (int g = 0; g < a.row_count; ++g)
            ASSERT_EQ(a.rowEntryCounts[g], b.rowEntryCounts[g]) << what << ", glob " << g;
    }
    for (int m = 0; m < a.size; ++m) {
        const std::vector<int> rows = x.candidates(c, m);
        ASSERT_EQ(rows, y.candidates(c, m)) << what;
        candidates += static_cast<int>(rows.size());
        for (int g : rows)
            ASSERT_EQ(std::memcmp(&a.values[g * a.size + m], &b.values[g * b.size + m], 4), 0)
                << what << ", cell " << g << " " << m;
    }
    std::vector<int> solvedX(a.row_count), solvedY(b.row_count);
    solveMatrixBySparseAssignment(a, solvedX.data(), x.c);
    solveMatrixBySparseAssignment(b, solvedY.data(), y.c);
    EXPECT_EQ(solvedX, solvedY) << what;
}

// The same matrices and the same solved ids whatever the thread count, also when the cameras'
// glob counts differ widely (a pooled build takes each thread's cameras largest first), and
// whichever way the scans write their blocks: the reference scans lane by lane, the pooled
// builds with the packed stores where the processor has them.
TEST(CostMatricesTest, MatricesAndSolvedIdsAreIdenticalAtEveryThreadCount)
{
    // Cameras keep a quarter, half, three quarters or all of their globs.
    const auto thin = [](Scene& s) {
        for (int c = 0; c < s.C; ++c) s.globs[c].count = s.globs[c].count * (c % 4 + 1) / 4;
    };
    for (bool uneven : {false, true}) {
        Scene reference = cost_matrix_test::rigScene(8, 120);
        if (uneven) thin(reference);
        reference.scratch.resize(1);
        reference.scratch[0].packedScan = false;
        reference.build();
        for (int threads : {1, 3, 4, 7, 8}) {
            const std::string what =
                std::to_string(threads) + " threads" + (uneven ? ", uneven cameras" : "");
            Scene s = cost_matrix_test::rigScene(8, 120);
            if (uneven) thin(s);
            PlainThreadPool pool(threads);
            // Twice: the second build asks for the lines the first one wrote.
            s.build(&pool);
            s.build(&pool);
            int candidates = 0;
            for (int c = 0; c < s.C; ++c)
                ASSERT_NO_FATAL_FAILURE(expectSameCamera(reference, s, c,
                                                         what + ", camera " + std::to_string(c),
                                                         candidates));
            EXPECT_GT(candidates, uneven ? 8 * 50 : 8 * 100) << what;
        }
    }
}

TEST(CostMatrixAssignmentTest, BothFormsAssignEveryGlobToItsNearestPrediction)
{
    Scene s(smallRig());
    for (int m = 0; m < 4; ++m) s.predict(0, m, 100.0f + 5.0f * m, 100);
    const int order[4] = {2, 0, 3, 1};
    for (int m : order) s.addGlob(0, 100.0f + 5.0f * m, 100.5f);
    s.addGlob(0, 400, 400);  // a stray
    s.build();
    short rows[5][kRowListStride];
    transposeCandidateLists(&rows[0][0], s.matrices[0]);
    const short* rowLists[5] = {rows[0], rows[1], rows[2], rows[3], rows[4]};
    int viaRows[5];
    int viaMatrix[5];
    const float total = solveCostMatrixAssignment(s.matrices[0], rowLists, viaRows, s.c);
    EXPECT_FLOAT_EQ(solveMatrixBySparseAssignment(s.matrices[0], viaMatrix, s.c), total);
    for (int g = 0; g < 4; ++g) EXPECT_EQ(viaRows[g], order[g]);
    EXPECT_EQ(viaRows[4], -1);
    EXPECT_EQ(std::vector<int>(viaRows, viaRows + 5), std::vector<int>(viaMatrix, viaMatrix + 5));
    EXPECT_NEAR(total, 4.0f * singleCost(0.5f) + s.c, 1e-4f);
}

// A built matrix's row lists are packed with every cell's cost beside its entry, and the
// assignment on them equals the one on the cells bit for bit; a matrix whose cells were
// written by hand (reserveCells) is packed without costs and solved on its cells.
TEST(CostMatrixAssignmentTest, PackedCostsEqualTheCellsAndGiveTheSameAssignment)
{
    Scene s = cost_matrix_test::rigScene(3, 40);
    s.build();
    RowCandidateLists lists;
    lists.reserve(s.C);
    AssignmentSolver solver;
    int listed = 0;
    for (int c = 0; c < s.C; ++c) {
        const CostMatrix_t& matrix = s.matrices[c];
        packRowCandidateLists(lists, c, matrix);
        ASSERT_TRUE(lists.costsPacked[c]);
        for (int g = 0; g < matrix.row_count; ++g) {
            for (int k = 0; lists.row(c, g)[k] >= 0; ++k, ++listed) {
                const float cell = matrix.cost(g, lists.row(c, g)[k]);
                ASSERT_EQ(std::memcmp(&lists.rowCosts[c][g][k], &cell, 4), 0) << g << " " << k;
            }
        }
        std::vector<int> packed(matrix.row_count), cells(matrix.row_count);
        const float a = solveCostMatrixAssignment(matrix, lists, c, packed.data(), s.c, solver);
        const float b =
            solveCostMatrixAssignment(matrix, lists.rows[c], cells.data(), s.c, solver);
        EXPECT_EQ(packed, cells) << "camera " << c;
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "camera " << c;
    }
    EXPECT_GT(listed, 3 * 30);

    CostMatrix_t& byHand = s.matrices[0];
    byHand.reserveCells();
    packRowCandidateLists(lists, 0, byHand);
    EXPECT_FALSE(lists.costsPacked[0]);
}

// The cost read beside the packed row lists is candidateCost of the matrix bit for bit at
// every (glob, marker), listed or not, on built matrices and on random ones (random lists,
// random costs, off-list cells holding other values); a rebuilt or hand-written matrix makes
// the packed costs stale until they are packed again.
TEST(CostMatrixAssignmentTest, PackedCandidateCostsEqualTheCellLookupEverywhere)
{
    const auto expectSameLookup = [](const CostMatrix_t& matrix, const RowCandidateLists& lists,
                                     int c, const char* what) {
        ASSERT_TRUE(packedCostsCurrent(lists, c, matrix)) << what;
        int listed = 0;
        for (int g = -1; g <= matrix.row_count; ++g) {
            for (int m = -1; m <= matrix.size; ++m) {
                float packed = 0.0f;
                const bool found = packedCandidateCost(lists, c, matrix, g, m, packed);
                const float cell = g >= 0 && g < matrix.row_count ? candidateCost(matrix, g, m)
                                                                  : FLT_MAX;
                ASSERT_EQ(found, cell != FLT_MAX) << what << " glob " << g << " marker " << m;
                if (!found) continue;
                ++listed;
                ASSERT_EQ(std::memcmp(&packed, &cell, sizeof cell), 0)
                    << what << " glob " << g << " marker " << m;
            }
        }
        EXPECT_GT(2 * listed, matrix.size) << what;
    };

    Scene s = cost_matrix_test::rigScene(4, 120);
    s.build();
    RowCandidateLists lists;
    lists.reserve(s.C);
    for (int c = 0; c < s.C; ++c) {
        packRowCandidateLists(lists, c, s.matrices[c]);
        expectSameLookup(s.matrices[c], lists, c, "built");
    }
    s.build();
    EXPECT_FALSE(packedCostsCurrent(lists, 0, s.matrices[0])) << "rebuilt, not repacked";

    std::mt19937 random(7);
    for (int trial = 0; trial < 20; ++trial) {
        CostMatrix_t& matrix = s.matrices[trial % s.C];
        matrix.size = 1 + static_cast<int>(random() % 200);
        matrix.row_count = 1 + static_cast<int>(random() % 300);
        matrix.reserveCells();
        EXPECT_FALSE(packedCostsCurrent(lists, trial % s.C, matrix)) << "written by hand";
        std::uniform_real_distribution<float> value(-5.0f, 50.0f);
        for (int i = 0; i < matrix.size * matrix.row_count; ++i) matrix.values[i] = value(random);
        short* area = matrix.indexArea.data();
        for (int m = 0; m < matrix.size; ++m) {
            matrix.col_valid_rows[m] = area;
            for (int g = 0; g < matrix.row_count; ++g) {
                if (random() % 4 == 0) *area++ = static_cast<short>(g);
            }
            *area++ = -1;
        }
        copyListCosts(matrix);
        packRowCandidateLists(lists, trial % s.C, matrix);
        expectSameLookup(matrix, lists, trial % s.C, "random");
    }
}

// Camera c's row lists packed the plain way: per glob row the markers whose column lists it,
// ascending, each row ended by -1 and the rows one after another; beside every entry its list
// cost, 0 beside every end mark. Returns the entries needed, end marks included.
int packByCounting(const CostMatrix_t& matrix, std::vector<short>& entries,
                   std::vector<float>& costs, std::vector<int>& starts)
{
    std::vector<std::vector<std::pair<short, float>>> rows(matrix.row_count);
    for (int m = 0; m < matrix.size; ++m) {
        const short* list = matrix.col_valid_rows[m];
        const float* beside = matrix.listCosts.data() + (list - matrix.indexArea.data());
        for (int k = 0; list[k] >= 0; ++k) rows[list[k]].push_back({short(m), beside[k]});
    }
    entries.clear();
    costs.clear();
    starts.clear();
    for (const auto& row : rows) {
        starts.push_back(static_cast<int>(entries.size()));
        for (const auto& [m, cost] : row) {
            entries.push_back(m);
            costs.push_back(cost);
        }
        entries.push_back(-1);
        costs.push_back(0.0f);
    }
    return static_cast<int>(entries.size());
}

// Packing a camera build's row lists gives the plain packing byte for byte (entries, costs
// beside them and beside the end marks, row and cost pointers, the entries needed) on random
// builds with forbidden pairs, occlusions, kept labels, a disabled camera and cameras without
// globs, serial and pooled, and again after a later pruning of the built lists (cells written
// or still pending). When the entries needed exceed the entry area nothing is written, the
// costs are not packed and the count is returned. A list moved out of the index area gives
// the same lists without costs; lists out of column order or with another end mark than -1
// give the plain packing too.
TEST(CostMatrixAssignmentTest, PackingABuildEqualsThePlainPackingByteForByte)
{
    std::mt19937 random(23);
    PlainThreadPool pool(3);
    std::vector<short> entries;
    std::vector<float> costs;
    std::vector<int> starts;
    int packedEntries = 0;
    const auto expectPlainPacking = [&](const CostMatrix_t& matrix, RowCandidateLists& lists,
                                        int c, const std::string& what) {
        std::vector<int> scratch(GlobList_t::kCapacity, 7);
        const int needed = packRowCandidateLists(lists, c, matrix, scratch.data());
        ASSERT_EQ(needed, packByCounting(matrix, entries, costs, starts)) << what;
        if (matrix.row_count == 0) return;
        ASSERT_TRUE(lists.costsPacked[c]) << what;
        ASSERT_TRUE(packedCostsCurrent(lists, c, matrix)) << what;
        const short* area = lists.entries[c];
        const float* packed = lists.costs[c].data();
        ASSERT_EQ(std::memcmp(area, entries.data(), needed * sizeof(short)), 0) << what;
        ASSERT_EQ(std::memcmp(packed, costs.data(), needed * sizeof(float)), 0) << what;
        for (int g = 0; g < matrix.row_count; ++g) {
            ASSERT_EQ(lists.rows[c][g] - area, starts[g]) << what << " row " << g;
            ASSERT_EQ(lists.rowCosts[c][g] - packed, starts[g]) << what << " row " << g;
        }
        packedEntries += needed - matrix.row_count;
    };
    for (int round = 0; round < 6; ++round) {
        const int cameras = 3 + round % 3;
        const int markers = 50 + 30 * round;
        Scene s = cost_matrix_test::rigScene(cameras, markers);
        s.forbidden.count = round == 0 ? 0 : 20 + 10 * round;
        for (int i = 0; i < s.forbidden.count; ++i) {
            const int c = static_cast<int>(random() % cameras);
            const int R = std::max(1, s.globs[c].count);
            s.forbidden.records[i] = {c, static_cast<int>(random() % R),
                                      static_cast<int>(random() % markers)};
        }
        for (int c = 0; c < cameras; ++c) {
            s.occlusions[c].count = (round + c) % 3 == 0 ? 0 : 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < s.occlusions[c].count; ++i)
                s.occlusions[c].markers[i] = static_cast<int>(random() % markers);
        }
        // Kept labels on every fourth marker, their globs labelled here and there; one camera
        // disabled in odd rounds, one without globs from the third round on.
        for (int m = 0; m < markers; m += 4) s.keepLabels[m] = 1;
        for (int c = 0; c < cameras; ++c)
            for (int g = 0; g < s.globs[c].count; ++g)
                if (random() % 5 == 0) s.globs[c].globs[g].markerId = static_cast<int>(random() % markers);
        if (round % 2 == 1) s.disabled[1] = true;
        if (round >= 2) s.globs[cameras - 1].count = 0;
        s.build(round % 2 == 0 ? nullptr : &pool);

        RowCandidateLists lists;
        lists.reserve(cameras);
        for (int c = 0; c < cameras; ++c) {
            const std::string what = "round " + std::to_string(round) + ", camera " + std::to_string(c);
            expectPlainPacking(s.matrices[c], lists, c, what + ", built");
            // A later pruning keeps the counts: on pending cells, then on written ones.
            pruneCandidates(s.matrices[c], 0.6f * s.c);
            expectPlainPacking(s.matrices[c], lists, c, what + ", pruned while pending");
            s.matrices[c].ensureCells();
            pruneCandidates(s.matrices[c], 0.3f * s.c);
            expectPlainPacking(s.matrices[c], lists, c, what + ", pruned on cells");
        }
    }
    EXPECT_GT(packedEntries, 3000);

    // An entry area too small for the lists: nothing written.
    Scene s = cost_matrix_test::rigScene(2, 60);
    s.build();
    CostMatrix_t& matrix = s.matrices[0];
    RowCandidateLists lists;
    lists.reserve(2);
    packRowCandidateLists(lists, 0, matrix);
    ASSERT_TRUE(lists.costsPacked[0]);
    std::vector<short> before(lists.entries[0], lists.entries[0] + kCandidateIndexAreaSize);
    const int listed = matrix.listEntryCount;
    matrix.listEntryCount = kCandidateIndexAreaSize - matrix.row_count + 1;
    EXPECT_EQ(packRowCandidateLists(lists, 0, matrix), kCandidateIndexAreaSize + 1);
    EXPECT_FALSE(lists.costsPacked[0]);
    EXPECT_EQ(std::memcmp(before.data(), lists.entries[0], kCandidateIndexAreaSize * sizeof(short)), 0);
    matrix.listEntryCount = listed;
    EXPECT_EQ(packRowCandidateLists(lists, 0, matrix), packByCounting(matrix, entries, costs, starts));
    EXPECT_TRUE(lists.costsPacked[0]);

    // A column's list moved out of the index area, the counts still current: the same lists
    // without costs, also when the pack has already filled the rows of the columns above it.
    const int needed = matrix.row_count + matrix.listEntryCount;
    const std::vector<short> inArea(lists.entries[0], lists.entries[0] + needed);
    for (const int m : {0, matrix.size / 3, matrix.size - 1}) {
        short* list = matrix.col_valid_rows[m];
        std::vector<short> moved(list, list + kMaxMarkerCandidates + 1);
        matrix.col_valid_rows[m] = moved.data();
        std::vector<int> scratch(GlobList_t::kCapacity, 7);
        EXPECT_EQ(packRowCandidateLists(lists, 0, matrix, scratch.data()), needed) << m;
        EXPECT_FALSE(lists.costsPacked[0]) << m;
        EXPECT_EQ(std::memcmp(inArea.data(), lists.entries[0], needed * sizeof(short)), 0) << m;
        for (int g = 0; g < matrix.row_count; ++g)
            ASSERT_EQ(lists.rows[0][g] - lists.entries[0], starts[g]) << m << " row " << g;
        matrix.col_valid_rows[m] = list;
    }

    // Lists in the area but not in column order, or one ended by another negative mark than
    // -1: the counts still current, the same packing as the plain one.
    const int one = 1;
    int other = one + 2;
    while (other < matrix.size &&
           *matrix.col_valid_rows[other] == *matrix.col_valid_rows[one])
        ++other;
    ASSERT_LT(other, matrix.size);
    std::swap(matrix.col_valid_rows[one], matrix.col_valid_rows[other]);
    expectPlainPacking(matrix, lists, 0, "columns swapped");
    std::swap(matrix.col_valid_rows[one], matrix.col_valid_rows[other]);
    short* mark = matrix.col_valid_rows[other] - 1;
    *mark = -2;
    expectPlainPacking(matrix, lists, 0, "an end mark of -2");
    *mark = -1;
    expectPlainPacking(matrix, lists, 0, "restored");
}

// A camera build's pack notes its rows, row costs, entries and costs as the memory written
// right after the camera's next build. Rebuilds whose matrices carry such ranges, the packs'
// own or ranges over a buffer of other data, give the lists, list costs and row counts of
// fresh matrices bit for bit, serial and pooled at 1, 4 and 8 threads, and leave that
// buffer as it was.
TEST(CostMatrixAssignmentTest, WriteAheadRangesOfAPackChangeNoBuildAndNoMemory)
{
    Scene fresh = cost_matrix_test::rigScene(6, 150);
    fresh.build();
    int listed = 0;
    const auto expectSameBuilds = [&](const Scene& s, const std::string& what) {
        for (int c = 0; c < s.C; ++c) {
            const CostMatrix_t& a = s.matrices[c];
            const CostMatrix_t& b = fresh.matrices[c];
            ASSERT_EQ(a.size, b.size) << what;
            ASSERT_EQ(a.row_count, b.row_count) << what;
            ASSERT_EQ(a.listEntryCount, b.listEntryCount) << what << ", camera " << c;
            const int used = a.listEntryCount + a.size;
            ASSERT_EQ(std::memcmp(a.indexArea.data(), b.indexArea.data(), used * sizeof(short)), 0)
                << what << ", camera " << c;
            for (int i = 0; i < used; ++i) {
                if (a.indexArea[i] < 0) continue;  // an end mark: no cost beside it
                ASSERT_EQ(std::memcmp(&a.listCosts[i], &b.listCosts[i], sizeof(float)), 0)
                    << what << ", camera " << c << ", entry " << i;
            }
            ASSERT_EQ(std::memcmp(a.rowEntryCounts.data(), b.rowEntryCounts.data(),
                                  a.row_count * sizeof(int)),
                      0)
                << what << ", camera " << c;
            listed += a.listEntryCount;
        }
    };

    for (int threads : {0, 1, 4, 8}) {
        const std::string what = std::to_string(threads) + " pool threads";
        Scene s = cost_matrix_test::rigScene(6, 150);
        PlainThreadPool pool(std::max(threads, 1));
        WorkerPool* used = threads > 0 ? &pool : nullptr;
        s.build(used);
        RowCandidateLists lists;
        lists.reserve(s.C);
        for (int c = 0; c < s.C; ++c) {
            const CostMatrix_t& matrix = s.matrices[c];
            const int needed = packRowCandidateLists(lists, c, matrix);
            ASSERT_TRUE(lists.costsPacked[c]);
            const auto bytes = [](const void* p) { return static_cast<const char*>(p); };
            const int R = matrix.row_count;
            const char* expected[4][2] = {
                {bytes(lists.rows[c]), bytes(lists.rows[c] + R)},
                {bytes(lists.rowCosts[c]), bytes(lists.rowCosts[c] + R)},
                {bytes(lists.entries[c]), bytes(lists.entries[c] + needed)},
                {bytes(lists.costs[c].data()), bytes(lists.costs[c].data() + needed)}};
            ASSERT_EQ(matrix.writeAheadCount, 4) << what;
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(matrix.writeAhead[i].begin, expected[i][0]) << what << ", range " << i;
                EXPECT_EQ(matrix.writeAhead[i].end, expected[i][1]) << what << ", range " << i;
            }
        }
        s.build(used);
        expectSameBuilds(s, what + ", the packs' ranges");

        // Ranges over other data: only asked for, never read into a build or written.
        std::vector<char> other(1 << 20);
        for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<char>(i * 37);
        const std::vector<char> kept = other;
        for (int c = 0; c < s.C; ++c) {
            s.matrices[c].writeAheadCount = 0;
            for (int i = 0; i < CostMatrix_t::kWriteAheadRanges + 1; ++i) {
                const std::size_t quarter = other.size() / 4;
                s.matrices[c].noteWriteAhead(other.data() + (i % 4) * quarter,
                                             other.data() + (i % 4 + 1) * quarter);
            }
            ASSERT_EQ(s.matrices[c].writeAheadCount, CostMatrix_t::kWriteAheadRanges);
        }
        s.build(used);
        expectSameBuilds(s, what + ", ranges over other data");
        EXPECT_EQ(other, kept) << what;
    }
    EXPECT_GT(listed, 8 * 6 * 150);
}

TEST(CostMatrixPortableTest, RoundTripKeepsListsCostsAndRowLists)
{
    Scene s(smallRig());
    for (int m = 0; m < 3; ++m) s.predict(0, m, 100.0f + 3.0f * m, 100);
    for (int g = 0; g < 3; ++g) s.addGlob(0, 104.0f - 2.0f * g, 100);
    s.build();
    VtDArray<MatchMatrix> records;
    records.append(matchMatrixFromCostMatrix(s.matrices[0]));
    records.append(matchMatrixFromCostMatrix(s.matrices[1]));  // no globs: size 0

    CostMatrices back;
    VtDArray<short* [kMaxMarkers]> rowPointers;
    VtDArray<short[kCandidateIndexAreaSize]> rowEntries;
    costMatricesFromMatchMatrices(back, records, rowPointers, rowEntries);
    ASSERT_EQ(back.count(), 2);
    EXPECT_EQ(back[1].size, 0);
    const CostMatrix_t& a = s.matrices[0];
    const CostMatrix_t& b = back[0];
    ASSERT_EQ(b.size, a.size);
    ASSERT_EQ(b.row_count, a.row_count);
    short rows[3][kRowListStride];
    transposeCandidateLists(&rows[0][0], a);
    for (int m = 0; m < a.size; ++m) {
        int k = 0;
        for (; a.col_valid_rows[m][k] >= 0; ++k) {
            const int g = a.col_valid_rows[m][k];
            ASSERT_EQ(b.col_valid_rows[m][k], g);
            EXPECT_EQ(b.cost(g, m), a.cost(g, m));
        }
        EXPECT_EQ(b.col_valid_rows[m][k], -1);
    }
    for (int g = 0; g < 3; ++g) {
        int k = 0;
        for (; rows[g][k] >= 0; ++k) ASSERT_EQ(rowPointers[0][g][k], rows[g][k]);
        EXPECT_EQ(rowPointers[0][g][k], -1);
    }
}

TEST(CostMatrixPortableTest, DumpWritesIndentedBlocks)
{
    Scene s(smallRig());
    s.predict(0, 1, 100, 100);
    s.addGlob(0, 101, 100);
    s.addGlob(0, 100, 100);
    s.build();
    std::ostringstream out;
    KeyBlockWriter writer{&out, 1, false};
    dumpCostMatrix(writer, "camera0", s.matrices[0]);
    std::ostringstream costs;
    costs << s.matrices[0].cost(0, 1);
    EXPECT_EQ(out.str(), "  camera0 {\n"
                         "    size: 4\n"
                         "    row_count: 2\n"
                         "    col_valid_rows {\n"
                         "      0:\n"
                         "      1: 0 " + costs.str() + " 1 0\n"
                         "      2:\n"
                         "      3:\n"
                         "    }\n"
                         "  }\n");
}

TEST(CostMatrixPortableTest, AColumnWithoutListIsReported)
{
    MatchMatrix record;
    record.size = 2;
    record.row_count = 1;
    record.columns.append(1);
    record.candidateRows.resize(1);
    record.candidateRows[0].append(0);
    record.candidateCosts.resize(1);
    record.candidateCosts[0].append(3.0f);
    VtDArray<MatchMatrix> records;
    records.append(record);
    CostMatrices back;
    VtDArray<short* [kMaxMarkers]> rowPointers;
    VtDArray<short[kCandidateIndexAreaSize]> rowEntries;
    testing::internal::CaptureStderr();
    costMatricesFromMatchMatrices(back, records, rowPointers, rowEntries);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("matrix.col_valid_rows[0] was not set\n&matrix = "), 0u) << err;
    EXPECT_EQ(rowPointers[0][0][0], 1);
    EXPECT_EQ(rowPointers[0][0][1], -1);
    EXPECT_EQ(back[0].value(0, 1), 3.0f);
}


// The run loop's scene (a): 12 cameras, 200 markers in four problems, frame after frame on
// the same matrices and grid scratch, so that lists and scratch left by the frame before
// (from another thread at 4 threads) are in place. Every candidate list, every candidate
// cell and the solved ids must equal the 1-thread build's, which scans lane by lane.
SyntheticRigOptions runLoopSceneRig()
{
    SyntheticRigOptions o = test_support::rigOptions(12, 200);
    o.seed = 26;
    o.markerSpread = 900.0f;
    o.markerAmplitude = 4.0f;
    o.subjectAmplitude = 150.0f;
    o.pixelNoise = 0.2f;
    o.dropoutRate = 0.05f;
    o.spuriousGlobs = 2;
    o.labelGlobs = false;
    return o;
}

// Frame k's globs, predictions from frames k - 1 and k - 2, 3-D predictions at the true
// positions for four markers in five.
void loadRigFrame(Scene& s, int k)
{
    const test_support::SyntheticFrame now = s.rig.frame(k);
    const test_support::SyntheticFrame before = s.rig.frame(k - 1);
    const test_support::SyntheticFrame earlier = s.rig.frame(k - 2);
    for (int c = 0; c < s.C; ++c) {
        s.globs[c] = now.globs[c];
        for (int m = 0; m < s.M; ++m) {
            s.recent[c].entries[m] = {0, 0, -1, -1, 0, -1};
            s.older[c].entries[m] = {0, 0, -1, -1, 0, -1};
            const int g1 = before.globOfMarker[c][m];
            const int g0 = earlier.globOfMarker[c][m];
            const GlobList_t& b = before.globs[c];
            const GlobList_t& e = earlier.globs[c];
            if (g1 >= 0) s.predict(c, m, b.globs[g1].x, b.globs[g1].y, 0, 1);
            if (g0 >= 0) s.predictOlder(c, m, e.globs[g0].x, e.globs[g0].y, 0, 1);
        }
    }
    s.U = 1.0f;
    for (int m = 0; m < s.M; ++m) {
        s.has3D[m] = m % 5 != 0;
        s.predicted[m] = s.rig.markerPosition(m, k);
        s.w[m] = 0.5f * std::log(6.28318530718f * 9.0f);
        s.v[m] = 1.0f / 18.0f;
    }
    s.spheres.resize(4);
    for (int p = 0; p < 4; ++p) s.spheres[p] = {0, 0, 0, 0, p * 50, p * 50 + 50};
}

TEST(CostMatricesTest, RunLoopSceneFrameAfterFrameIsIdenticalAtOneAndFourThreads)
{
    Scene one(runLoopSceneRig());
    Scene four(runLoopSceneRig());
    one.scratch.resize(1);
    one.scratch[0].packedScan = false;
    PlainThreadPool pool(3);
    int candidates = 0;
    for (int k = 2; k < 12; ++k) {
        loadRigFrame(one, k);
        loadRigFrame(four, k);
        one.build();
        four.build(&pool);
        for (int c = 0; c < one.C; ++c)
            ASSERT_NO_FATAL_FAILURE(expectSameCamera(
                one, four, c, "frame " + std::to_string(k) + ", camera " + std::to_string(c),
                candidates));
    }
    EXPECT_GT(candidates, 10 * 12 * 150);
}

}  // namespace
