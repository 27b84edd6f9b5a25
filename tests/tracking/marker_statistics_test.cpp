/*
 * Checks the per-subject figures kept about a frame: how many markers had no ray or a single one,
 * and how badly the patterns fit, in percent. The MarkerStatistics object is passed in and
 * updated, so a result can depend on earlier calls as well as on the new input. The tests
 * therefore call the functions repeatedly on one object and also watch how the subject array grows
 * and shrinks.
 */
#include "tracking/marker_statistics.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Half-open: {0, 300} covers markers 0 to 299, and marker 300 belongs to the next range.
struct Range
{
    int first;
    int end;
};

std::unique_ptr<MarkerResultTable> tableWithRays(int markerCount, int rays)
{
    auto table = std::make_unique<MarkerResultTable>();
    for (int m = 0; m < markerCount; ++m) table->rayCounts[m] = rays;
    return table;
}

TEST(MarkerStatisticsTest, VisibilityCountsKeepTheLargestOfTheFrameCappedAt255)
{
    std::unique_ptr<MarkerResultTable> table = tableWithRays(400, 0);
    for (int m = 300; m < 310; ++m) table->rayCounts[m] = 1;
    // Markers with three rays count neither as unseen nor as one-ray.
    for (int m = 310; m < 400; ++m) table->rayCounts[m] = 3;
    VtDArray<Range> ranges;
    ranges.append({0, 300});    // 300 markers without rays
    ranges.append({300, 400});  // 10 one-ray markers
    MarkerStatistics stats;
    recordCameraGlobUsage(stats, *table, 400, ranges);
    ASSERT_EQ(stats.subjects.count(), 2);
    EXPECT_EQ(stats.subjects[0].unseen, 255);
    EXPECT_EQ(stats.subjects[0].oneRay, 0);
    EXPECT_EQ(stats.subjects[1].unseen, 0);
    EXPECT_EQ(stats.subjects[1].oneRay, 10);
    // No pattern error has been recorded yet, and 255 is what a newly sized subject shows until
    // then.
    EXPECT_EQ(stats.subjects[1].patternError, 255);
    EXPECT_EQ(stats.unseenTotal, 255);
    EXPECT_EQ(stats.oneRayTotal, 10);

    // A later count in the same frame keeps the larger values.
    for (int m = 0; m < 300; ++m) table->rayCounts[m] = 2;
    // The fresh count of unseen markers is now 0, so the 255 below can only be the value kept from
    // the first call.
    recordCameraGlobUsage(stats, *table, 400, ranges);
    EXPECT_EQ(stats.subjects[0].unseen, 255);
    EXPECT_EQ(stats.unseenTotal, 255);

    // The subject array follows the ranges, not the marker count, which is still 400.
    recordCameraGlobUsage(stats, *table, 400, VtDArray<Range>());
    EXPECT_EQ(stats.subjects.count(), 0);
}

TEST(MarkerStatisticsTest, PatternErrorsReportTheWorstPatternOfEachProblem)
{
    struct Case
    {
        const char* name;
        float cost;
        float unassigned;
        int expected;
    };
    // The result is cost / unassignedCost in percent, rounded up (37.2 gives 38) and capped at 100
    // (9 / 3 would be 300). A zero unassigned cost cannot be divided by and gives 255.
    const Case cases[] = {
        {"37.2 percent", 37.2f, 100.0f, 38},
        {"exactly half", 1.0f, 2.0f, 50},
        {"above the unassigned cost", 9.0f, 3.0f, 100},
        {"no unassigned cost", 5.0f, 0.0f, 255},
    };
    for (const Case& k : cases) {
        MarkerStatistics stats;
        stats.subjects.resize(1);
        VtDArray<PatternInfo> patterns(1);
        patterns[0].unassignedCost = k.unassigned;
        recordMarkerResidualPercent(stats, patterns, VtDArray<float>(1, k.cost),
                                    VtDArray<int>(1, 0));
        EXPECT_EQ(stats.subjects[0].patternError, k.expected) << k.name;
    }

    // Two patterns of problem 0 and one of no problem (index 1 = the problem count).
    MarkerStatistics stats;
    stats.subjects.resize(1);
    stats.subjects[0].patternError = 7;  // from an earlier frame
    VtDArray<PatternInfo> patterns(4);
    VtDArray<float> costs;
    VtDArray<int> problems;
    // Columns are cost, unassigned cost and problem index. Problem 0 gets 10 and 30 percent, and
    // the worse one wins; the row without an unassigned cost does not push it to 255. The last row
    // gives 2 / 10 = 20 percent.
    const float values[4][3] = {{10, 100, 0}, {30, 100, 0}, {5, 0, 0}, {2, 10, 1}};
    for (int i = 0; i < 4; ++i) {
        patterns[i].unassignedCost = values[i][1];
        costs.append(values[i][0]);
        problems.append(static_cast<int>(values[i][2]));
    }
    recordMarkerResidualPercent(stats, patterns, costs, problems);
    // Problem index 1 lies past the single subject, so the array grows by one slot whose counts
    // start at 0.
    ASSERT_EQ(stats.subjects.count(), 2);
    EXPECT_EQ(stats.subjects[0].patternError, 30);
    EXPECT_EQ(stats.subjects[1].patternError, 20);
    EXPECT_EQ(stats.subjects[1].unseen, 0);

    // The next visibility count sizes the array back to the problems.
    std::unique_ptr<MarkerResultTable> table = tableWithRays(4, 2);
    VtDArray<Range> ranges;
    ranges.append({0, 4});
    recordCameraGlobUsage(stats, *table, 4, ranges);
    EXPECT_EQ(stats.subjects.count(), 1);
}

// A pattern whose cost is the number of assigned points.
struct CountingPattern
{
    // A negative entry means an unassigned point and costs the penalty; the first argument plays
    // no part.
    float assignmentCost(const VtDArray<int>&, const VtDArray<int>& assignment, float penalty) const
    {
        float cost = 0.0f;
        for (int a : assignment) cost += a >= 0 ? 1.0f : penalty;
        return cost;
    }
};
struct CountingPatternInfo
{
    CountingPattern pattern;
    float unassignedCost;
};

TEST(MarkerStatisticsTest, SubjectPatternErrorsComeFromTheAssignmentCosts)
{
    VtDArray<CountingPatternInfo> patterns;
    patterns.append({CountingPattern{}, 10.0f});
    VtDArray<int> assignment;
    for (int a : {0, -1, 2}) assignment.append(a);
    MarkerStatistics stats;
    // The statistics start without subjects, so the call itself has to make room for problem 0.
    computeSubjectPatternErrors(stats, VtDArray<int>(), assignment, patterns, VtDArray<int>(1, 0),
                                3.0f);
    ASSERT_EQ(stats.subjects.count(), 1);
    EXPECT_EQ(stats.subjects[0].patternError, 50);  // (1 + 3 + 1) / 10
}

}  // namespace
