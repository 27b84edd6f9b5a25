/*
 * Checks how a pattern prices an assignment of its ids to points, and the pruning, reporting and
 * range functions that rest on that price. A constraint with both ends assigned costs its weighted
 * squared distance error twice, once for each end. A constraint with a missing end costs twice the
 * penalty, and each missing id adds one penalty more. Small patterns with whole distances keep the
 * expected values easy to work out by hand.
 */
#include "problem/point_pattern.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <vector>

namespace {

constexpr float kPenalty = 3.0f;

// Each constraint is written as two ids, the average distance and the weight.
VhPointPattern patternOf(std::initializer_list<VhPointPattern::Constraint> constraints)
{
    VhPointPattern pattern;
    for (const VhPointPattern::Constraint& c : constraints) pattern.constraints.append(c);
    return pattern;
}

VtDArray<int> idsOf(std::initializer_list<int> ids)
{
    VtDArray<int> out;
    for (int id : ids) out.append(id);
    return out;
}

VtDArray<VtPoint> pointsOf(std::initializer_list<VtPoint> points)
{
    VtDArray<VtPoint> out;
    for (const VtPoint& p : points) out.append(p);
    return out;
}

TEST(PointPatternCostTest, EmptyPatternCostsNothing)
{
    const VhPointPattern empty;
    EXPECT_EQ(empty.unassignedCost(kPenalty), 0.0f);
    EXPECT_EQ(empty.assignmentCost(pointsOf({{0, 0, 0}}), idsOf({1}), kPenalty), 0.0f);
}

TEST(PointPatternCostTest, ChargesDistanceErrorsMissingEndsAndEachMissingIdOnce)
{
    // Points 1-2 at 100 and 1-3 at 52 apart; the pattern wants 100 and 50.
    const VhPointPattern pattern = patternOf({{1, 2, 100.0f, 1.0f}, {1, 3, 50.0f, 0.5f}});
    const VtDArray<VtPoint> points = pointsOf({{0, 0, 0}, {0, 100, 0}, {0, 0, 52}});
    const float p = kPenalty;
    struct Case
    {
        const char* name;
        VtDArray<int> assignment;
        float expected;
    };
    // With all ids present only 1-3 errs: 2 squared times 0.5, counted twice, is 4. Without id 1
    // both constraints fail, giving p + 2p + 2p = 15. In the last case id 2 is on two points and
    // the later one counts, at distance 52 instead of 100: 48 squared is 2304, counted twice, and
    // id 3 is missing as well.
    const Case cases[] = {
        {"all assigned", idsOf({1, 2, 3}), 2 * (4 * 0.5f)},
        {"id 3 missing", idsOf({1, 2, 0}), p + 2 * p},
        {"id 1 missing, met by both constraints", idsOf({0, 2, 3}), p + 2 * p + 2 * p},
        {"nothing assigned", idsOf({0, 0, 0}), 3 * p + 4 * p},
        {"an id above the pattern's is ignored", idsOf({1, 2, 4}), p + 2 * p},
        {"the last point on an id counts", idsOf({1, 2, 2}), 2 * 2304.0f + p + 2 * p},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(pattern.assignmentCost(points, c.assignment, p), c.expected) << c.name;
    EXPECT_FLOAT_EQ(pattern.unassignedCost(p), 7 * p);
}

TEST(PointPatternCostTest, SinglePairMatchesTheWorkedExample)
{
    const VhPointPattern pattern = patternOf({{1, 2, 100.0f, 1.0f}});
    // The points differ by (0, 60, 80) and so lie exactly 100 apart.
    const VtDArray<VtPoint> points = pointsOf({{10, 0, 0}, {10, 60, 80}});
    EXPECT_EQ(pattern.assignmentCost(points, idsOf({1, 2}), kPenalty), 0.0f);
    EXPECT_EQ(pattern.assignmentCost(points, idsOf({1, 0}), kPenalty), 3 * kPenalty);
    // The constraint costs 2p whether one end is missing or both. The second missing id adds just
    // its own penalty, so 3p becomes 4p.
    EXPECT_EQ(pattern.assignmentCost(points, idsOf({0, 0}), kPenalty), 4 * kPenalty);
    EXPECT_EQ(pattern.unassignedCost(kPenalty), 4 * kPenalty);
}

TEST(PointPatternCostTest, IdsBeyondTheFileLimitStillCount)
{
    // The two ids are far apart, and the ids between them, which no constraint names, must not be
    // charged as missing. The distance is 2 too long, which costs 4 for each end.
    const int high = VhPointPattern::kMaxPointId + 5;
    const VhPointPattern pattern = patternOf({{1, high, 10.0f, 1.0f}});
    const VtDArray<VtPoint> points = pointsOf({{0, 0, 0}, {0, 0, 12}});
    EXPECT_FLOAT_EQ(pattern.assignmentCost(points, idsOf({1, high}), kPenalty), 8.0f);
    EXPECT_FLOAT_EQ(pattern.unassignedCost(kPenalty), 4 * kPenalty);
}

std::vector<int> valuesOf(const VtDArray<int>& a)
{
    return std::vector<int>(a.begin(), a.end());
}

TEST(PointPatternPruneTest, UnassignsTheWorstPointWhileThatHelps)
{
    // A triangle 1-2-3 with sides 30, 40, 50 (weight 1).
    const VhPointPattern triangle =
        patternOf({{1, 2, 30.0f, 1.0f}, {2, 3, 40.0f, 1.0f}, {1, 3, 50.0f, 1.0f}});
    const VtDArray<VtPoint> exact = pointsOf({{0, 0, 0}, {30, 0, 0}, {30, 40, 0}});
    const VtDArray<VtPoint> thirdAstray = pointsOf({{0, 0, 0}, {30, 0, 0}, {30, 40, 20}});
    // A single pair 100 apart whose points lie 200 apart: both ends score the same.
    const VhPointPattern pair = patternOf({{1, 2, 100.0f, 1.0f}});
    const VtDArray<VtPoint> farApart = pointsOf({{0, 0, 0}, {0, 0, 200}});
    const float p = kPenalty;
    struct Case
    {
        const char* name;
        const VhPointPattern& pattern;
        const VtDArray<VtPoint>& points;
        std::vector<int> before;
        std::vector<int> after;
    };
    // The third point is 20 out of place, so its sides measure about 44.7 and 53.9 instead of 40
    // and 50. Keeping it costs about 74, dropping it 5p = 15. For the pair, an error of 100
    // squared makes dropping one end pay off, 9 against 20000. Dropping the other end as well
    // would raise the cost to 12, so it stays.
    const Case cases[] = {
        {"a fitting assignment stays", triangle, exact, {1, 2, 3}, {1, 2, 3}},
        {"a point with no fitting constraint stays", triangle, exact, {1, 2, 0}, {1, 2, 0}},
        {"the misplaced point goes, the others stay", triangle, thirdAstray, {1, 2, 3},
         {1, 2, 0}},
        {"equal scores: the lower index goes first", pair, farApart, {1, 2}, {0, 2}},
        {"equal scores: by index, not by id", pair, farApart, {2, 1}, {0, 1}},
    };
    for (const Case& c : cases) {
        VtDArray<int> assignment;
        for (int id : c.before) assignment.append(id);
        const float cost = c.pattern.pruneAssignment(assignment, c.points, p);
        EXPECT_EQ(valuesOf(assignment), c.after) << c.name;
        // The returned cost must be that of the assignment as pruned, not as passed in.
        EXPECT_FLOAT_EQ(cost, c.pattern.assignmentCost(c.points, assignment, p)) << c.name;
    }
}

TEST(PointPatternReportTest, WritesEveryAssignedConstraintOverThePenalty)
{
    // Penalty 4 and weight 1: the range is the average -+ 2.
    const VhPointPattern pattern = patternOf({{1, 2, 100.0f, 1.0f}, {2, 3, 50.0f, 1.0f}});
    const VtDArray<VtPoint> points = pointsOf({{0, 0, 0}, {0, 110, 0}, {0, 110, 51}});
    const VtDArray<int> assignment = idsOf({1, 2, 3});
    std::ostringstream out;
    const float cost = pattern.reportAssignmentErrors(points, assignment, 4.0f, out);
    // The distance 110 errs by 10, and 100 is over the penalty of 4. The distance 51 errs by 1 and
    // is not reported.
    EXPECT_EQ(out.str(), "Error 100: 1<->2: dist=110, range=(98,102)\n");
    // The report gives the error once, but the cost counts each constraint from both ends: 2 *
    // (100 + 1) = 202.
    EXPECT_EQ(cost, pattern.assignmentCost(points, assignment, 4.0f));
}

TEST(PointPatternRangeTest, LargestUpperBoundOfTheSpanningForest)
{
    // Upper bounds with penalty 4 and weight 1: average + 2.
    struct Case
    {
        const char* name;
        VhPointPattern pattern;
        float range;
    };
    // The upper bound is the average plus sqrt(penalty / weight), so a weight of 4 adds 1 instead
    // of 2. In the triangle the bounds are 12, 22 and 52; the two shorter sides already connect
    // all points, which leaves 22 as the largest. Ids 5 and 6 form a tree of their own, and its
    // bound of 32 counts too.
    const Case cases[] = {
        {"empty", VhPointPattern(), 0.0f},
        {"the longest side of a triangle is left out",
         patternOf({{1, 2, 10.0f, 1.0f}, {2, 3, 20.0f, 1.0f}, {1, 3, 50.0f, 1.0f}}), 22.0f},
        {"a second part counts",
         patternOf({{1, 2, 10.0f, 1.0f}, {5, 6, 30.0f, 1.0f}, {2, 3, 20.0f, 1.0f}}), 32.0f},
        {"the weight narrows the bound", patternOf({{4, 9, 10.0f, 4.0f}}), 11.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.pattern.maxSpanningTreeRange(4.0f), c.range) << c.name;
}

}  // namespace
