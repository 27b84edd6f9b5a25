/*
 * Checks the steps that carry a set of problems over a reload. matchReloadedProblems gives, for
 * each new problem, the index of the old one it continues, or -1; remapMarkerIndices spreads such
 * a problem map over the marker ranges; remapMarkerFlags and remapMarkerPoints rearrange marker
 * tables by a marker map. Each step gets hand-written input rather than the result of the step
 * before. The maps all read the same way: the position is the new index and the value is the old
 * one.
 */
#include "params/problem_reload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Lists = VtDArray<VtDArray<ProblemParamEntry>>;

VtDArray<ProblemParamEntry> list(std::initializer_list<ProblemParamEntry> entries)
{
    VtDArray<ProblemParamEntry> l;
    for (const ProblemParamEntry& e : entries) l.append(e);
    return l;
}

Lists lists(std::initializer_list<VtDArray<ProblemParamEntry>> items)
{
    Lists l;
    for (const auto& item : items) l.append(item);
    return l;
}

VtDArray<MarkerRange> ranges(std::initializer_list<MarkerRange> items)
{
    VtDArray<MarkerRange> r;
    for (const MarkerRange& m : items) r.append(m);
    return r;
}

// Each point gets its own x, so that a shifted range shows up: points(4, 10) has x 10, 11, 12 and
// 13.
VtDArray<VtPoint> points(int n, float base)
{
    VtDArray<VtPoint> p;
    for (int i = 0; i < n; ++i) p.append(VtPoint{base + static_cast<float>(i), 0.0f, 0.0f});
    return p;
}

std::vector<int> values(const VtDArray<int>& a) { return std::vector<int>(a.begin(), a.end()); }

const VtDArray<ProblemParamEntry> kMarkerAt0 = list({{"PROBLEM_TYPE", "marker"}, {"EXTRA_MARKERS", "1"}});
// The order of the entries matters, because a test below changes EXTRA_MARKERS through index 2.
const VtDArray<ProblemParamEntry> kMarkerAt2 =
    list({{"PROBLEM_TYPE", "marker"}, {"MARKER_ID_OFFSET", "2"}, {"EXTRA_MARKERS", "1"}});

TEST(ProblemReloadTest, MatchesUnchangedAndSwappedProblems)
{
    const VtDArray<VtPoint> reference = points(4, 10.0f);
    // Ranges are half-open: {0, 2} covers markers 0 and 1, and {2, 4} covers 2 and 3.
    const VtDArray<MarkerRange> old = ranges({{0, 2}, {2, 4}});
    const Lists oldLists = lists({kMarkerAt0, kMarkerAt2});
    EXPECT_EQ(values(matchReloadedProblems(reference, reference, oldLists, oldLists, old)), (std::vector<int>{0, 1}));

    // The same two problems, listed the other way round with their offsets swapped: the
    // reference points follow the offsets.
    VtDArray<VtPoint> swapped = reference;
    std::swap(swapped[0], swapped[2]);
    std::swap(swapped[1], swapped[3]);
    // New problem 0 has offset 2, where swapped holds x 10 and 11. Old problem 0 had these values
    // at offset 0, so the match is 0 although the MARKER_ID_OFFSET entries differ.
    const Lists newLists = lists({kMarkerAt2, kMarkerAt0});
    // Equal lists: the first old problem whose points agree with the new offset.
    EXPECT_EQ(values(matchReloadedProblems(swapped, reference, newLists, oldLists, old)), (std::vector<int>{0, 1}));
    VtDArray<ProblemParamEntry> first = list({{"PROBLEM_TYPE", "marker"}, {"EXTRA_MARKERS", "1"}, {"USE_HANDS", "0"}});
    VtDArray<ProblemParamEntry> second = kMarkerAt0;
    // The second list has no offset entry, yet its old range is {2, 4}: the old position comes
    // from the ranges argument. USE_HANDS now tells the two problems apart, so the new order has
    // to give {1, 0}.
    const Lists distinctOld = lists({first, second});
    VtDArray<ProblemParamEntry> firstMoved = first;
    firstMoved.append({"MARKER_ID_OFFSET", "2"});
    const Lists distinctNew = lists({kMarkerAt0, firstMoved});
    EXPECT_EQ(values(matchReloadedProblems(swapped, reference, distinctNew, distinctOld, old)), (std::vector<int>{1, 0}));
}

TEST(ProblemReloadTest, ChangedOrShortReferencesGiveNewProblems)
{
    const VtDArray<VtPoint> reference = points(4, 10.0f);
    const VtDArray<MarkerRange> old = ranges({{0, 2}, {2, 4}});
    const Lists oldLists = lists({kMarkerAt0, kMarkerAt2});

    VtDArray<ProblemParamEntry> changed = kMarkerAt2;
    // Any other difference than the offset makes the problem new; the untouched problem 0 keeps
    // its match.
    changed[2].value = "2";
    EXPECT_EQ(values(matchReloadedProblems(reference, reference, lists({kMarkerAt0, changed}), oldLists, old)),
              (std::vector<int>{0, -1}));

    VtDArray<VtPoint> moved = reference;
    moved[3].y = 1.0f;
    EXPECT_EQ(values(matchReloadedProblems(moved, reference, oldLists, oldLists, old)), (std::vector<int>{0, -1}));
    // A NaN coordinate does not count as a change, so problem 1 matches again. A plain equality
    // test would break this, since NaN is unequal to every number.
    moved[3].y = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(values(matchReloadedProblems(moved, reference, oldLists, oldLists, old)), (std::vector<int>{0, 1}));

    // With three points the range {2, 4} is not fully covered, so problem 1 cannot be confirmed,
    // while {0, 2} still can.
    EXPECT_EQ(values(matchReloadedProblems(points(3, 10.0f), reference, oldLists, oldLists, old)),
              (std::vector<int>{0, -1}));
    // Without reference points only the lists count; two identical lists take two problems.
    EXPECT_EQ(values(matchReloadedProblems({}, reference, lists({kMarkerAt0, kMarkerAt0}),
                                           lists({kMarkerAt0, kMarkerAt0}), old)),
              (std::vector<int>{0, 1}));
}

TEST(ProblemReloadTest, MarkerMapFollowsTheProblems)
{
    struct Case
    {
        const char* name;
        int total;
        std::vector<int> problemMap;
        VtDArray<MarkerRange> newRanges;
        std::vector<int> expected;
    };
    const VtDArray<MarkerRange> old = ranges({{0, 2}, {2, 5}});
    // In the swapped case, new range {0, 3} takes old problem 1 at {2, 5} and yields 2, 3, 4; then
    // {3, 5} takes old problem 0 and yields 0, 1. A marker past the end of its old range gets -1,
    // as index 2 does in the last case.
    const Case cases[] = {
        {"identity", 5, {0, 1}, ranges({{0, 2}, {2, 5}}), {0, 1, 2, 3, 4}},
        {"swapped", 5, {1, 0}, ranges({{0, 3}, {3, 5}}), {2, 3, 4, 0, 1}},
        {"rebuilt and appended", 7, {0, -1, 1}, ranges({{0, 2}, {2, 4}, {4, 7}}), {0, 1, -1, -1, 2, 3, 4}},
        {"removed", 2, {0}, ranges({{0, 2}}), {0, 1}},
        {"longer new range maps the old length", 6, {0, 1}, ranges({{0, 3}, {3, 6}}), {0, 1, -1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        VtDArray<int> problemMap;
        for (int v : c.problemMap) problemMap.append(v);
        EXPECT_EQ(values(remapMarkerIndices(c.total, problemMap, c.newRanges, old)), c.expected) << c.name;
    }
}

TEST(ProblemReloadTest, TablesFollowTheMarkerMap)
{
    struct Case
    {
        const char* name;
        std::vector<int> map;
        int count;
        std::vector<unsigned char> expected;
    };
    // The cycle fails if an entry is overwritten before it has been read. The last case reads
    // index 4 although just two entries remain, so the sources are bound by the old count.
    const Case cases[] = {
        {"identity", {0, 1, 2, 3}, 4, {10, 11, 12, 13}},
        {"cycle", {1, 2, 0}, 4, {11, 12, 10}},
        {"new and dropped", {3, -1, 0}, 4, {13, 0, 10}},
        {"grown", {0, 1, -1, -1, 2}, 3, {10, 11, 0, 0, 12}},
        {"source beyond the new count", {4, 0}, 5, {14, 10}},
    };
    for (const Case& c : cases) {
        unsigned char table[kMaxRunMarkers] = {10, 11, 12, 13, 14};
        // The count goes in as the old number of markers and comes back as the length of the map.
        int count = c.count;
        VtDArray<int> map;
        for (int v : c.map) map.append(v);
        remapMarkerFlags(map, table, count);
        EXPECT_EQ(count, static_cast<int>(c.expected.size())) << c.name;
        EXPECT_EQ(std::vector<unsigned char>(table, table + count), c.expected) << c.name;
    }
    VtPoint positions[kMaxRunMarkers] = {{1, 1, 1}, {2, 2, 2}};
    int count = 2;
    VtDArray<int> map;
    map.append(1);
    // A -1 entry has no old point and becomes the zero point.
    map.append(-1);
    remapMarkerPoints(map, positions, count);
    EXPECT_FLOAT_EQ(positions[0].x, 2.0f);
    EXPECT_FLOAT_EQ(positions[1].z, 0.0f);
}

TEST(ProblemReloadTest, CollectsEveryProblemsList)
{
    VtDArray<Problem> problems(2);
    problems[1].params = kMarkerAt2;
    const Lists collected = collectProblemParamLists(problems);
    ASSERT_EQ(collected.count(), 2);
    // A problem without parameters still gets an empty list, which keeps list index and problem
    // index equal.
    EXPECT_TRUE(collected[0].isEmpty());
    EXPECT_EQ(collected[1].count(), 3);
}

}  // namespace
