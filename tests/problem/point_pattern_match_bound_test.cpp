/*
 * Checks a lower bound on the cost of assigning a pattern's ids to a cluster of points. Clusters
 * of several kinds are built from a rigid body, and the bound for each is compared with the costs
 * of many assignments, none of which may be cheaper. Further checks cover the early stop at a
 * given limit and the inputs for which the bound falls back to 0. One scratch object is passed to
 * successive calls within a test, so results must not depend on what an earlier call left in it.
 */
#include "problem/point_pattern_match_bound.h"

#include "problem/point_pattern_matcher.h"
#include "tests/tracking/pattern_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr float kPenalty = 3.0f;
constexpr int kBodyPoints = 30;

// Clusters a pattern may meet: its own body with noise and strays, another body, strays
// only, and its body with half of its points missing.
std::vector<VtDArray<VtPoint>> clustersFor(const pattern_test::RigidBody& body, unsigned seed)
{
    // Callers pick clusters by index: 0 is the body's own and 2 holds strays only, so the order of
    // the pushes matters. All clusters draw from one random sequence, so reordering the steps also
    // changes the points.
    std::mt19937 random(seed);
    std::vector<VtDArray<VtPoint>> clusters;
    pattern_test::Candidates own;
    own.addBody(body, {500.0f, 0.0f, 0.0f}, 1.0f, false, random);
    own.addStrays(8, {500.0f, 0.0f, 0.0f}, 200.0f, random);
    clusters.push_back(own.points);
    pattern_test::Candidates other;
    other.addBody(pattern_test::makeRigidBody(1, kBodyPoints, 6, seed + 1000), {0, 0, 0}, 1.0f,
                  false, random);
    clusters.push_back(other.points);
    pattern_test::Candidates strays;
    strays.addStrays(40, {0, 0, 0}, 150.0f, random);
    clusters.push_back(strays.points);
    VtDArray<VtPoint> half;
    // Every second point is taken from the body's own cluster, strays included.
    for (int i = 0; i < own.points.count(); i += 2) half.append(own.points[i]);
    clusters.push_back(half);
    return clusters;
}

// Costs of assignments of the pattern's ids to the points: none, the matcher's pruned one,
// and random ones (distinct ids on random points, some points without).
std::vector<float> assignmentCosts(const VhPointPattern& pattern,
                                   const VtDArray<VtPoint>& points, std::mt19937& random)
{
    std::vector<float> costs;
    VtDArray<int> ids(points.count(), 0);
    // With all ids 0 this is the cost of assigning nothing.
    costs.push_back(pattern.assignmentCost(points, ids, kPenalty));
    VhPointPatternMatcher matcher;
    matcher.match(ids, points, pattern, 5, kPenalty);
    // Pruning works on the ids the matcher has just written and returns the cost of what remains.
    costs.push_back(pattern.pruneAssignment(ids, points, kPenalty));
    std::vector<int> order(points.count());
    for (int trial = 0; trial < 200; ++trial) {
        // Shuffling the point indices and taking them from the front puts each id on a different
        // point. The number taken runs from none to all points, capped by the pattern's largest
        // id.
        for (int i = 0; i < points.count(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (int& id : ids) id = 0;
        const int assigned = static_cast<int>(random() % (points.count() + 1));
        for (int k = 0; k < assigned && k < pattern.maxPointId(); ++k)
            ids[order[k]] = 1 + static_cast<int>(random() % pattern.maxPointId());
        costs.push_back(pattern.assignmentCost(points, ids, kPenalty));
    }
    return costs;
}

}  // namespace

TEST(PatternAssignmentCostBound, NeverExceedsTheCostOfAnAssignment)
{
    PatternCostBoundScratch scratch;
    std::mt19937 random(5);
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const pattern_test::RigidBody body = pattern_test::makeRigidBody(1, kBodyPoints, 6, seed);
        const std::vector<VtDArray<VtPoint>> clusters = clustersFor(body, seed);
        for (int k = 0; k < static_cast<int>(clusters.size()); ++k) {
            // An infinite limit switches the early stop off, so the full bound is compared.
            const double bound = patternAssignmentCostBound(
                body.pattern, clusters[k], kPenalty, std::numeric_limits<double>::infinity(),
                scratch);
            // The costs are floats and the bound is a double, so a relative slack of 1e-5 absorbs
            // the rounding.
            for (const float cost : assignmentCosts(body.pattern, clusters[k], random))
                EXPECT_LE(bound, cost * (1.0 + 1e-5)) << "seed " << seed << ", cluster " << k;
            // The body's own points can fit; points that are not the body cost clearly more.
            const double unassigned = body.pattern.unassignedCost(kPenalty);
            // Being below all costs is not enough, since a bound of 0 would pass too. A tenth of
            // the unassigned cost must therefore separate the body's own points from strays; the
            // other two clusters have no such demand.
            if (k == 0) {
                EXPECT_LT(bound, 0.1 * unassigned) << "seed " << seed;
            } else if (k == 2) {
                EXPECT_GT(bound, 0.1 * unassigned) << "seed " << seed;
            }
        }
    }
}

TEST(PatternAssignmentCostBound, StopsOnceAboveTheLimitAndRefusesInputsItCannotBound)
{
    PatternCostBoundScratch scratch;
    const pattern_test::RigidBody body = pattern_test::makeRigidBody(1, kBodyPoints, 6, 3);
    const VtDArray<VtPoint> strays = clustersFor(body, 3)[2];
    const double whole = patternAssignmentCostBound(
        body.pattern, strays, kPenalty, std::numeric_limits<double>::infinity(), scratch);
    // With a quarter of the full bound as limit, the sum must stop early: above the limit, but
    // short of the full value.
    const double partial =
        patternAssignmentCostBound(body.pattern, strays, kPenalty, whole / 4, scratch);
    EXPECT_GT(partial, whole / 4);
    EXPECT_LT(partial, whole);
    // The stop needs a value above the limit. Here the full bound only equals it, so the result is
    // the same as without a limit.
    EXPECT_EQ(patternAssignmentCostBound(body.pattern, strays, kPenalty, whole, scratch), whole);

    // Each call below has one unusable input: a coordinate that is not a number, a negative weight
    // or a zero penalty. The limit of 1e30 is far too high to play a part, and the changes are
    // made on copies so the other arguments stay valid.
    VtDArray<VtPoint> notFinite = strays;
    notFinite[3].y = std::nanf("");
    VhPointPattern negative = body.pattern;
    negative.constraints[0].weight = -1.0f;
    EXPECT_EQ(patternAssignmentCostBound(body.pattern, notFinite, kPenalty, 1e30, scratch), 0.0);
    EXPECT_EQ(patternAssignmentCostBound(negative, strays, kPenalty, 1e30, scratch), 0.0);
    EXPECT_EQ(patternAssignmentCostBound(body.pattern, strays, 0.0f, 1e30, scratch), 0.0);
}
