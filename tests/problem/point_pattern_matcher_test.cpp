/*
 * Checks the matching of a known six-point cluster to observed points, from the matrix it builds
 * on up to the full search. The cluster's constraints hold its exact distances, so a rigidly moved
 * copy fits them without error and the right ids are known in advance. Some tests step through a
 * matcher by hand, calling prepare before computeContextCosts, and look at single costs. Others
 * run the whole match among strays and compare the ids, where 0 means that a point belongs to no
 * pattern point.
 */
#include "problem/point_pattern_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr float kPenalty = 3.0f;

// A rigid six-point marker cluster with ids 3..8; every pair is a constraint whose average
// is the pair's distance, standard deviation 1.5.
const VtPoint kCluster[6] = {{0, 0, 0},    {120, 0, 0},   {0, 90, 0},
                             {40, 30, 110}, {150, 80, 60}, {70, 160, 20}};
// Starting at 3 keeps ids apart from indices, so mixing up the two would show in the results.
constexpr int kFirstId = 3;

VhPointPattern clusterPattern()
{
    VhPointPattern pattern;
    // This gives 15 constraints and five neighbours for each point. The weight is one over the
    // squared deviation, 1 / 2.25.
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
            pattern.constraints.append({kFirstId + a, kFirstId + b,
                                        pointDistance(kCluster[a], kCluster[b]),
                                        1.0f / (1.5f * 1.5f)});
    return pattern;
}

std::vector<int> valuesOf(const VtDArray<int>& a)
{
    return std::vector<int>(a.begin(), a.end());
}

// The cluster moved rigidly (turned about z and x, then shifted), with Gaussian noise, among
// strays in the same volume, in shuffled order; trueIds gets each point's id (0 for strays).
VtDArray<VtPoint> clusterAmongStrays(float noise, int strays, unsigned seed,
                                     std::vector<int>& trueIds)
{
    std::mt19937 random(seed);
    // A normal distribution needs a deviation above 0. For zero noise it gets 1 and is not drawn
    // from.
    std::normal_distribution<float> jitter(0.0f, noise > 0.0f ? noise : 1.0f);
    std::uniform_real_distribution<float> inBox(-50.0f, 250.0f);
    const float cz = std::cos(0.7f), sz = std::sin(0.7f), cx = std::cos(0.3f), sx = std::sin(0.3f);
    std::vector<std::pair<VtPoint, int>> all;
    for (int i = 0; i < 6; ++i) {
        const VtPoint& p = kCluster[i];
        const float x = cz * p.x - sz * p.y, y = sz * p.x + cz * p.y;
        VtPoint q{x + 500.0f, cx * y - sx * p.z - 200.0f, sx * y + cx * p.z + 1000.0f};
        if (noise > 0.0f) {
            q.x += jitter(random);
            q.y += jitter(random);
            q.z += jitter(random);
        }
        all.push_back({q, kFirstId + i});
    }
    // The box is shifted along with the cluster, so strays fall at x 400 to 700, y -300 to 0 and z
    // 900 to 1200, around the moved points.
    for (int i = 0; i < strays; ++i)
        all.push_back({{inBox(random) + 450.0f, inBox(random) - 250.0f, inBox(random) + 950.0f},
                       0});
    // Points and ids are shuffled as pairs and split afterwards, so trueIds[i] stays the id of
    // points[i].
    std::shuffle(all.begin(), all.end(), random);
    VtDArray<VtPoint> points;
    trueIds.clear();
    for (const auto& [point, id] : all) {
        points.append(point);
        trueIds.push_back(id);
    }
    return points;
}

TEST(MatrixTest, RowsFillAndColumnMinima)
{
    Matrix m(3, 2);
    EXPECT_EQ(m.count(), 3);
    EXPECT_EQ(m[2].count(), 2);
    m.fill(1.5f);
    EXPECT_EQ(m[1][1], 1.5f);
    const float entries[3][2] = {{4, -1}, {2, 5}, {7, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) m[r][c] = entries[r][c];
    // The column minima are 2 and -1, so the first row (4, -1) becomes (2, 0). A negative minimum
    // raises its column.
    m.subtractColumnMinima();
    const float expected[3][2] = {{2, 0}, {0, 6}, {5, 1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) EXPECT_EQ(m[r][c], expected[r][c]) << r << "," << c;
    // A row gained by setRowCount has no columns until it is given some.
    m.setRowCount(4);
    EXPECT_EQ(m[3].count(), 0);
    m.setRowCount(0);
    EXPECT_EQ(m.data(), nullptr);
}

TEST(PointPatternMatchTest, NoConstraintsOrNoPassesLeaveEveryPointUnassigned)
{
    std::vector<int> trueIds;
    const VtDArray<VtPoint> points = clusterAmongStrays(0.0f, 2, 1, trueIds);
    struct Case
    {
        const char* name;
        VhPointPattern pattern;
        int passes;
    };
    const Case cases[] = {
        {"empty pattern", VhPointPattern(), 5},
        {"no pass", clusterPattern(), 0},
        {"negative passes", clusterPattern(), -1},
    };
    for (const Case& c : cases) {
        // The assignment comes in with the wrong size and stale ids, so the match must resize it
        // to the number of points and clear it even when it has nothing to do.
        VtDArray<int> assignment(3, 7);
        EXPECT_EQ(c.pattern.matchPoints(assignment, points, c.passes, kPenalty), 0.0f) << c.name;
        EXPECT_EQ(valuesOf(assignment), std::vector<int>(points.count(), 0)) << c.name;
    }
}

TEST(PointPatternMatchTest, WithoutPointsEveryPatternPointCostsItsNeighboursAndItself)
{
    const VhPointPattern pattern = clusterPattern();
    VtDArray<int> assignment(2, 1);
    const float cost = pattern.matchPoints(assignment, VtDArray<VtPoint>(), 5, kPenalty);
    EXPECT_EQ(assignment.count(), 0);
    // Each of the six points pays for its five neighbours and for itself: 6 * 6 * 3 = 108. A
    // constraint is thus charged twice, once from each end.
    EXPECT_FLOAT_EQ(cost, 6 * (5 + 1) * kPenalty);
    EXPECT_FLOAT_EQ(cost, pattern.unassignedCost(kPenalty));
}

TEST(PointPatternMatchTest, FirstPassGivesExactCopiesContextCostZero)
{
    // Unmoved and noiseless: the averages are the very distances of the observed points.
    VtDArray<VtPoint> points;
    // The points are added in cluster order, so the index of a point is its id minus kFirstId. The
    // stray that follows gets index 6.
    for (const VtPoint& p : kCluster) points.append(p);
    points.append({400, 400, 400});
    VhPointPatternMatcher matcher;
    matcher.prepare(points, clusterPattern());
    ASSERT_EQ(matcher.patternPointCount(), 6);
    matcher.computeContextCosts(kPenalty);
    for (int h = 0; h < 6; ++h) {
        // Pattern points have an order of their own, so the id is looked up to find the observed
        // point that belongs to pattern point h.
        const int k = matcher.patternPointId(h) - kFirstId;
        EXPECT_NEAR(matcher.contextCost(k, h), 0.0f, 1e-5f) << "pattern point " << h;
        // The stray finds no neighbour: each of the five costs its penalty.
        EXPECT_FLOAT_EQ(matcher.contextCost(6, h), 5 * kPenalty) << "stray, pattern point " << h;
        // Row 7, one past the seven observed points, stands for leaving the pattern point without
        // a point. It costs the five neighbours plus the point itself, 6 * 3 = 18.
        EXPECT_FLOAT_EQ(matcher.contextCost(7, h), 6 * kPenalty) << "no point, pattern point "
                                                                   << h;
    }
}

TEST(PointPatternMatchTest, AUnaryCostOf40SaturatesTheNextContextCost)
{
    VtDArray<VtPoint> points;
    for (const VtPoint& p : kCluster) points.append(p);
    struct Case
    {
        float unary;
        float context;
    };
    const Case cases[] = {{40.0f, 1000.0f}, {55.0f, 1000.0f}, {39.5f, 0.0f}};
    for (const Case& c : cases) {
        VhPointPatternMatcher matcher;
        matcher.prepare(points, clusterPattern());
        // The unary cost must be set between prepare and computeContextCosts, which reads it. From
        // 40 upwards the context cost becomes 1000, while 39.5 leaves the perfect fit at 0.
        matcher.unaryCost(2, 2) = c.unary;
        matcher.computeContextCosts(kPenalty);
        EXPECT_NEAR(matcher.contextCost(2, 2), c.context, 1e-5f) << "unary " << c.unary;
    }
}

TEST(PointPatternMatchTest, FindsARigidClusterAmongStrays)
{
    const VhPointPattern pattern = clusterPattern();
    struct Case
    {
        const char* name;
        float noise;
        int strays;
        unsigned seed;
    };
    const Case cases[] = {
        {"exact, no strays", 0.0f, 0, 1},
        {"exact among strays", 0.0f, 14, 2},
        {"noisy among strays", 0.5f, 14, 3},
        {"noisier among more strays", 0.8f, 30, 4},
    };
    // This matcher first solves a problem of 66 points, more than any case below, so its tables
    // already hold old values when the cases run.
    VhPointPatternMatcher reused;
    {
        std::vector<int> trueIds;
        VtDArray<int> assignment;
        reused.match(assignment, clusterAmongStrays(1.0f, 60, 9, trueIds), pattern, 5, kPenalty);
    }
    for (const Case& c : cases) {
        std::vector<int> trueIds;
        const VtDArray<VtPoint> points = clusterAmongStrays(c.noise, c.strays, c.seed, trueIds);
        VtDArray<int> assignment;
        const float cost = pattern.matchPoints(assignment, points, 5, kPenalty);
        EXPECT_EQ(valuesOf(assignment), trueIds) << c.name;
        // A found cluster must be cheaper than assigning nothing.
        EXPECT_LT(cost, pattern.unassignedCost(kPenalty)) << c.name;
        // Pruning may drop points that do not pay off, but the right assignment has none and must
        // come through unchanged.
        pattern.pruneAssignment(assignment, points, kPenalty);
        EXPECT_EQ(valuesOf(assignment), trueIds) << c.name << ", pruned";

        // A matcher that has seen larger problems gives the same answer.
        VtDArray<int> again;
        // The costs are compared exactly, because the same steps on the same input must give the
        // same float whatever the matcher solved before.
        EXPECT_EQ(reused.match(again, points, pattern, 5, kPenalty), cost) << c.name;
        EXPECT_EQ(valuesOf(again), trueIds) << c.name << ", reused";
    }
}

}  // namespace
