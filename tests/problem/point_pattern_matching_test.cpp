#include "problem/point_pattern.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

constexpr float kPenalty = 3.0f;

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
    const VtDArray<VtPoint> points = pointsOf({{10, 0, 0}, {10, 60, 80}});
    EXPECT_EQ(pattern.assignmentCost(points, idsOf({1, 2}), kPenalty), 0.0f);
    EXPECT_EQ(pattern.assignmentCost(points, idsOf({1, 0}), kPenalty), 3 * kPenalty);
    EXPECT_EQ(pattern.assignmentCost(points, idsOf({0, 0}), kPenalty), 4 * kPenalty);
    EXPECT_EQ(pattern.unassignedCost(kPenalty), 4 * kPenalty);
}

TEST(PointPatternCostTest, IdsBeyondTheFileLimitStillCount)
{
    const int high = VhPointPattern::kMaxPointId + 5;
    const VhPointPattern pattern = patternOf({{1, high, 10.0f, 1.0f}});
    const VtDArray<VtPoint> points = pointsOf({{0, 0, 0}, {0, 0, 12}});
    EXPECT_FLOAT_EQ(pattern.assignmentCost(points, idsOf({1, high}), kPenalty), 8.0f);
    EXPECT_FLOAT_EQ(pattern.unassignedCost(kPenalty), 4 * kPenalty);
}

}  // namespace
