/*
 * Checks a minimum spanning forest, a quicksort that moves a companion array along with its keys,
 * and two median functions. The forest marks its chosen edges in an array of the caller while it
 * is constructed, and then answers queries for roots and component labels. The sort is held to the
 * exact swaps of a simple reference version, since the companion shows where equal keys ended up,
 * and its count of visited keys is held to a bound for inputs with many duplicates.
 */
#include "toolkit/forest.h"

#include "tests/support/work_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

using Edge = VtMinimumSpanningTreeCreator::Edge;

VtDArray<Edge> edgesOf(std::initializer_list<Edge> list) {
    VtDArray<Edge> edges;
    for (const Edge& e : list) edges.append(e);
    return edges;
}

// Copies into a std::vector, which gtest can compare and print as a whole.
template <typename T>
std::vector<T> toVector(const VtArray<T>& array) {
    return std::vector<T>(array.begin(), array.end());
}

template <typename T>
VtDArray<T> arrayOf(std::initializer_list<T> list) {
    VtDArray<T> array;
    for (const T& v : list) array.append(v);
    return array;
}

TEST(SpanningForestTest, ChoosesLightestEdgesAndLabelsComponents) {
    struct Case {
        const char* name;
        std::vector<Edge> edges;
        int n;
        // One flag per edge in the order the edges were given, not in order of weight.
        std::vector<bool> selected;
        // One label per vertex. A vertex on no edge gets -1 and is not counted in components.
        std::vector<int> labels;
        int components;
    };
    // In the square, the edges of weight 1.0, 1.2 and 1.5 already join all four vertices, so the
    // diagonal of 2.0 and the side of 4.0 would close a cycle and stay out. In the duplicate row
    // the self edge is the lightest but joins nothing, and after 0-1 is taken at 1.0 the same pair
    // at 2.0 closes a cycle.
    const Case cases[] = {
        {"triangle drops its heaviest edge", {{0, 1, 1.0f}, {1, 2, 2.0f}, {0, 2, 3.0f}}, 3,
         {true, true, false}, {0, 0, 0}, 1},
        {"order of the edges does not matter", {{0, 2, 3.0f}, {1, 2, 2.0f}, {0, 1, 1.0f}}, 3,
         {false, true, true}, {0, 0, 0}, 1},
        {"two separate pairs", {{2, 3, 0.5f}, {0, 1, 9.0f}}, 4, {true, true}, {0, 0, 1, 1}, 2},
        {"vertex on no edge", {{0, 2, 1.0f}, {3, 4, 1.0f}}, 5, {true, true}, {0, -1, 0, 1, 1}, 2},
        {"components numbered by lowest vertex", {{4, 3, 1.0f}, {1, 4, 2.0f}, {0, 2, 5.0f}}, 5,
         {true, true, true}, {0, 1, 0, 1, 1}, 2},
        {"square with a diagonal", {{0, 1, 1.0f}, {1, 2, 1.5f}, {2, 3, 1.2f}, {3, 0, 4.0f}, {0, 2, 2.0f}},
         4, {true, true, true, false, false}, {0, 0, 0, 0}, 1},
        {"duplicate and self edges are skipped", {{1, 1, 0.1f}, {0, 1, 1.0f}, {1, 0, 2.0f}}, 2,
         {false, true, false}, {0, 0}, 1},
        {"no edges", {}, 3, {}, {-1, -1, -1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtDArray<Edge> edges;
        for (const Edge& e : c.edges) edges.append(e);
        VtDArray<bool> selected;
        VtMinimumSpanningTreeCreator forest(selected, edges, c.n);
        EXPECT_TRUE(forest.isValid());
        EXPECT_EQ(toVector(selected), c.selected);
        // The labels start empty; labelComponents extends them to one entry per vertex.
        VtDArray<int> labels;
        EXPECT_EQ(forest.labelComponents(labels), c.components);
        EXPECT_EQ(toVector(labels), c.labels);
    }
}

TEST(SpanningForestTest, RootsFollowParentsAndIsolatedVerticesStandAlone) {
    // A chain 0-1-2-3 joined lightest first, plus vertex 4 on no edge.
    const VtDArray<Edge> edges = edgesOf({{2, 3, 3.0f}, {1, 2, 2.0f}, {0, 1, 1.0f}});
    VtDArray<bool> selected;
    VtMinimumSpanningTreeCreator forest(selected, edges, 5);
    // Which vertex of the chain becomes the root is left open, so the test asks for agreement with
    // vertex 0 instead of a fixed number.
    const int root = forest.findRoot(0);
    for (int v = 0; v < 4; ++v) EXPECT_EQ(forest.findRoot(v), root) << "vertex " << v;
    // A vertex on no edge is its own root, although labelComponents gives such a vertex -1.
    // Numbers outside the vertices also give -1, here for 5 and -1.
    EXPECT_EQ(forest.findRoot(4), 4);
    EXPECT_EQ(forest.findRoot(5), -1);
    EXPECT_EQ(forest.findRoot(-1), -1);
}

TEST(SpanningForestTest, RefusesEdgesWithEndsOutsideTheVertices) {
    // Edge 1 names vertex 3 of a three-vertex graph and edge 2 a negative one: both are
    // refused, the rest of the forest is still built.
    const VtDArray<Edge> edges = edgesOf({{0, 1, 1.0f}, {1, 3, 0.5f}, {-1, 2, 0.2f}, {1, 2, 2.0f}});
    VtDArray<bool> selected;
    VtMinimumSpanningTreeCreator forest(selected, edges, 3);
    EXPECT_FALSE(forest.isValid());
    // The two refused edges are the lightest of the four, yet they do not stop the others from
    // being chosen. They keep their places as false, so the flags still line up with the edges.
    EXPECT_EQ(toVector(selected), (std::vector<bool>{true, false, false, true}));
    VtDArray<int> labels;
    EXPECT_EQ(forest.labelComponents(labels), 1);
    EXPECT_EQ(toVector(labels), (std::vector<int>{0, 0, 0}));

    // No vertices at all: every edge is refused.
    VtDArray<bool> none;
    VtMinimumSpanningTreeCreator empty(none, edgesOf({{0, 1, 1.0f}}), 0);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(toVector(none), (std::vector<bool>{false}));
    VtDArray<int> noLabels;
    EXPECT_EQ(empty.labelComponents(noLabels), 0);
    EXPECT_EQ(noLabels.count(), 0);
}

TEST(SpanningForestTest, LabelsOnlyTheVerticesTheCallerLeftUnlabelled) {
    VtDArray<bool> selected;
    VtMinimumSpanningTreeCreator forest(selected, edgesOf({{0, 1, 1.0f}, {2, 3, 1.0f}}), 5);
    VtDArray<int> labels;
    labels.append(7);  // vertex 0 already labelled: its component takes that label
    // The count covers newly numbered components, here just 2-3, and the numbering starts at 0
    // whatever labels the caller supplied. The array grows from one entry to five.
    EXPECT_EQ(forest.labelComponents(labels), 1);
    EXPECT_EQ(toVector(labels), (std::vector<int>{7, 7, 0, 0, -1}));
}

TEST(CompanionSortTest, SortsKeysAndCarriesTheCompanion) {
    struct Case {
        const char* name;
        std::vector<float> keys;
        // Order 0 sorts ascending and 1 descending; first and last are both part of the range.
        int order, first, last;
        std::vector<float> sortedKeys;
        std::vector<int> companion;
    };
    // The equal keys show the swaps at work: the middle key goes to the front as pivot, turning
    // the companion 0, 1, 2 into 1, 0, 2. No key is smaller than the pivot, so nothing else moves,
    // and the remaining range 1..2 has its middle at 1 already. The unknown order takes the same
    // path, because no comparison applies to it.
    const Case cases[] = {
        {"ascending", {3, 1, 2}, 0, 0, 2, {1, 2, 3}, {1, 2, 0}},
        {"descending", {3, 1, 2}, 1, 0, 2, {3, 2, 1}, {0, 2, 1}},
        {"only the named range", {9, 5, 4, 3, 0}, 0, 1, 3, {9, 3, 4, 5, 0}, {0, 3, 2, 1, 4}},
        {"equal keys stay behind the pivot", {1, 1, 1}, 0, 0, 2, {1, 1, 1}, {1, 0, 2}},
        {"last below zero sorts nothing", {2, 1}, 0, 0, -1, {2, 1}, {0, 1}},
        {"unknown order moves nothing but the pivot swaps", {1, 2, 3}, 2, 0, 2, {2, 1, 3}, {1, 0, 2}},
        {"range cut to the arrays", {3, 2, 1}, 0, -4, 10, {1, 2, 3}, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtDArray<float> keys;
        VtDArray<int> companion;
        for (int i = 0; i < int(c.keys.size()); ++i) {
            keys.append(c.keys[i]);
            // The companion starts as the index of its key, so afterwards it tells where each key
            // came from.
            companion.append(i);
        }
        quickSortWithCompanion(keys, companion, c.order, c.first, c.last);
        EXPECT_EQ(toVector(keys), c.sortedKeys);
        EXPECT_EQ(toVector(companion), c.companion);
    }
}

TEST(CompanionSortTest, LargeInputsKeepEveryPairTogether) {
    // Many duplicates and a long sorted run, both orders, with a float companion.
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
        VtDArray<float> keys;
        VtDArray<float> companion;
        for (int i = 0; i < 2000; ++i) {
            // The first 1000 keys form an ascending run; the other 1000 fall on the values 0 to
            // 36, so they repeat one another and part of the run.
            const float key = i < 1000 ? float(i) : float((i * 7919) % 37);
            keys.append(key);
            // The companion follows from the key, so a torn pair can be seen after the sort
            // without knowing where either half started.
            companion.append(key * 10.0f + 0.5f);
        }
        quickSortWithCompanion(keys, companion, order, 0, keys.count() - 1);
        for (int i = 0; i < keys.count(); ++i) {
            EXPECT_EQ(companion[i], keys[i] * 10.0f + 0.5f) << "index " << i;
            if (i > 0) {
                if (order == 0) {
                    EXPECT_LE(keys[i - 1], keys[i]) << "index " << i;
                } else {
                    EXPECT_GE(keys[i - 1], keys[i]) << "index " << i;
                }
            }
        }
    }
}

// The companion sort compared key by key in every pass: the moves the sort must repeat.
void referenceSort(std::vector<float>& keys, std::vector<int>& companion, int order, int first,
                   int last) {
    const auto swapBoth = [&](int a, int b) {
        std::swap(keys[a], keys[b]);
        std::swap(companion[a], companion[b]);
    };
    // Recurses into the part before the pivot and loops on the part behind it. An empty range,
    // with first beyond last, does nothing.
    while (first < last) {
        // Swapping in the middle key keeps the passes balanced on input that is already sorted.
        swapBoth(first, (first + last) / 2);
        const float pivot = keys[first];
        int i = first;
        for (int j = first + 1; j <= last; ++j) {
            // The comparisons are strict, so keys equal to the pivot stay behind it. NaN compares
            // false both ways and stays behind too, and an order other than 0 or 1 moves nothing
            // here.
            if ((order == 0 && pivot > keys[j]) || (order == 1 && keys[j] > pivot)) swapBoth(++i, j);
        }
        // Now i is the last key that belongs before the pivot, so this swap puts the pivot in its
        // final place.
        swapBoth(first, i);
        referenceSort(keys, companion, order, first, i - 1);
        first = i + 1;
    }
}

TEST(CompanionSortTest, EqualKeysEndInTheOrderOfAKeyByKeySort) {
    // Few distinct keys (with NaN, -0 and 0 among them) in random orders and ranges.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> palettes[] = {{5.0f}, {1.0f, 2.0f}, {0.0f, -0.0f, 3.0f},
                                           {1.0f, nan, 2.0f, 2.0f}, {nan}, {7.0f, 1.0f, 4.0f, 9.0f, 2.0f, 8.0f}};
    // The fixed seed gives the same rounds on each run, so a reported round can be repeated.
    std::mt19937 random(35);
    for (int round = 0; round < 600; ++round) {
        const std::vector<float>& palette = palettes[round % 6];
        const int n = 1 + static_cast<int>(random() % 300);
        // Every seventh round uses the unknown order 2, where just the pivot swaps remain.
        const int order = round % 7 == 6 ? 2 : round % 2;
        const int first = round % 5 == 0 ? static_cast<int>(random() % n) : 0;
        // When the round is a multiple of 15 both ends are random and last may lie before first,
        // which must sort nothing.
        const int last = round % 3 == 0 ? static_cast<int>(random() % n) : n - 1;
        std::vector<float> expectedKeys(n);
        std::vector<int> expectedCompanion(n);
        VtDArray<float> keys;
        VtDArray<int> companion;
        for (int i = 0; i < n; ++i) {
            expectedKeys[i] = palette[random() % palette.size()];
            expectedCompanion[i] = i;
            keys.append(expectedKeys[i]);
            companion.append(i);
        }
        referenceSort(expectedKeys, expectedCompanion, order, first, last);
        quickSortWithCompanion(keys, companion, order, first, last);
        // The companion holds the original indices, so this comparison tells equal keys apart.
        ASSERT_EQ(toVector(companion), expectedCompanion)
            << "round " << round << ", n " << n << ", order " << order << ", range " << first << ".." << last;
        // Compared as bytes, since NaN differs from itself and -0 equals 0 under the float
        // comparison.
        ASSERT_EQ(std::memcmp(keys.data(), expectedKeys.data(), n * sizeof(float)), 0) << "round " << round;
    }
}

// With all keys equal, the partition in referenceSort splits off just the pivot in each pass,
// about n * n / 2 comparisons: for 2000 keys some two million. The sort under test must reach the
// same order with far fewer visits.
TEST(CompanionSortTest, ManyEqualKeysCostLittleMoreThanDistinctOnes) {
    struct Case {
        const char* name;
        float (*keyAt)(int i);
    };
    const Case cases[] = {
        {"all equal", [](int) { return 1.0f; }},
        {"two values", [](int i) { return float((i * 7919) % 2); }},
        {"ten values", [](int i) { return float((i * 7919) % 10); }},
        {"equal but one", [](int i) { return i == 3 ? 0.0f : 1.0f; }},
        {"equal and NaN", [](int i) { return i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : 2.0f; }},
    };
    for (int order = 0; order < 2; ++order) {
        for (const Case& c : cases) {
            test_support::expectLinearCost(
                c.name,
                [&](int multiple) {
                    const int n = 2000 * multiple;
                    VtDArray<float> keys;
                    VtDArray<int> companion;
                    for (int i = 0; i < n; ++i) {
                        keys.append(c.keyAt(i));
                        companion.append(i);
                    }
                    // Only the sort runs inside workOf, so filling the arrays adds nothing to the
                    // tally.
                    const VtWorkTally work = test_support::workOf(
                        [&] { quickSortWithCompanion(keys, companion, order, 0, n - 1); });
                    for (int i = 1; i < n; ++i) {
                        // Comparisons with NaN are false, so neighbours of a NaN pass here. The
                        // break limits the output to one failure per run.
                        if (order == 0 ? keys[i - 1] > keys[i] : keys[i - 1] < keys[i]) {
                            ADD_FAILURE() << c.name << ": out of order at " << i;
                            break;
                        }
                    }
                    return work.keysVisited;
                },
                24);  // n log n
        }
    }
}

TEST(CompanionSortTest, ShorterCompanionLimitsTheRange) {
    VtDArray<float> keys = arrayOf<float>({4, 3, 2, 1});
    VtDArray<int> companion = arrayOf<int>({0, 1});
    // Two companion entries cut the range 0..3 to 0..1, so 4 and 3 trade places while 2 and 1 stay
    // as they were.
    quickSortWithCompanion(keys, companion, 0, 0, 3);
    EXPECT_EQ(toVector(keys), (std::vector<float>{3, 4, 2, 1}));
    EXPECT_EQ(toVector(companion), (std::vector<int>{1, 0}));
}

TEST(MedianTest, MiddleValueOrMeanOfTheMiddleTwo) {
    struct Case {
        std::vector<float> values;
        float median;
    };
    // An even count averages the middle two, so 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5. An empty input
    // gives 0.
    const Case cases[] = {
        {{5, 1, 3}, 3.0f}, {{4, 1, 3, 2}, 2.5f}, {{7}, 7.0f}, {{2, -2}, 0.0f}, {{1, 1, 1, 9, 9}, 1.0f}, {{}, 0.0f},
    };
    for (const Case& c : cases) {
        VtDArray<float> values;
        for (float v : c.values) values.append(v);
        EXPECT_EQ(VtMedian(values), c.median) << "count " << c.values.size();
        EXPECT_EQ(toVector(values), c.values) << "the input keeps its order";
        // The in-place variant may reorder what it is given, so it works on a copy and only its
        // result is compared. In the empty row it gets a count of 0 and a pointer that may be
        // null.
        std::vector<float> reordered = c.values;
        EXPECT_EQ(VtMedianInPlace(reordered.data(), static_cast<int>(reordered.size())), c.median)
            << "in place, count " << c.values.size();
    }
}

}  // namespace
