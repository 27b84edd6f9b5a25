/*
 * Checks the half-open marker range of each problem, from its offset up to offset plus count, and
 * the reverse map from a marker to the problem that owns it. Both are computed from problems that
 * carry only an offset and a count.
 */
#include "params/marker_ranges.h"

#include "params/problem.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

VtDArray<Problem> problemsWithRanges(std::initializer_list<std::pair<int, int>> ranges)
{
    VtDArray<Problem> problems(static_cast<int>(ranges.size()));
    int i = 0;
    for (const auto& [offset, count] : ranges) {
        problems[i].markerIdOffset = offset;
        problems[i].markerCount = count;
        ++i;
    }
    return problems;
}

std::vector<int> values(const VtDArray<int>& array) { return {array.begin(), array.end()}; }

TEST(MarkerRangesTest, RangesRunFromTheOffsetOverTheMarkerCount)
{
    // The problem without markers still gets an entry, the empty range 3..3, so a range's index
    // stays equal to its problem's index.
    const VtDArray<Problem> problems = problemsWithRanges({{0, 3}, {3, 0}, {5, 2}});
    const VtDArray<MarkerRange> ranges = problemMarkerRanges(problems);
    ASSERT_EQ(ranges.count(), 3);
    EXPECT_EQ(ranges[0].first, 0);
    EXPECT_EQ(ranges[0].end, 3);
    EXPECT_EQ(ranges[1].first, 3);
    EXPECT_EQ(ranges[1].end, 3);
    EXPECT_EQ(ranges[2].first, 5);
    EXPECT_EQ(ranges[2].end, 7);
    EXPECT_EQ(problemMarkerRanges(VtDArray<Problem>()).count(), 0);
}

TEST(MarkerRangesTest, ProblemMapMarksOwnersAndLetsTheLaterProblemWin)
{
    // Problem 2 overlaps problem 0 at markers 2 and 3 and reaches past the total.
    const VtDArray<Problem> problems = problemsWithRanges({{0, 4}, {4, 1}, {2, 7}});
    // Problem 2 also takes marker 4, the only one of problem 1, so index 1 vanishes from the map.
    // Markers without an owner read -1, as the next check shows.
    EXPECT_EQ(values(markerProblemIndex(problems, 8)),
              (std::vector<int>{0, 0, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(values(markerProblemIndex(problemsWithRanges({{1, 1}}), 3)),
              (std::vector<int>{-1, 0, -1}));
    EXPECT_EQ(markerProblemIndex(problems, 0).count(), 0);
}

}  // namespace
