/*
 * Feeds frames of points to a generator and checks the distance constraints it derives. Frames are
 * added first, computeStatistics then turns them into distance statistics for each pair of points,
 * and generate selects pairs and writes them as constraints. Points count from 0 in the generator
 * and from 1 in the pattern, so the pair (0, 2) becomes constraint 1-3. Most tests use rigid
 * shapes, whose distances do not vary, so the expected pairs can be worked out by hand.
 */
#include "problem/point_pattern_generator.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using Generator = VhPointPatternGenerator;

// Feeds one frame of the given points (all seen) to the generator.
void addFrame(Generator& generator, int frameNumber, std::vector<VtPoint> points)
{
    // The frame points into this function's own vector, which ends with the call, so those
    // pointers must not be used afterwards.
    Generator::Frame frame;
    frame.frameNumber = frameNumber;
    for (VtPoint& p : points) frame.points.append(&p);
    generator.addFrame(frame);
}

// A rigid shape moved by whole units over a few frames, so that every distance stays exact.
void addRigidFrames(Generator& generator, const std::vector<VtPoint>& shape)
{
    for (int f = 0; f < 4; ++f) {
        std::vector<VtPoint> moved = shape;
        for (VtPoint& p : moved) {
            // Frame f is shifted by (f, 0, -2f). Small whole numbers are exact in float, so the
            // distances come out identical in each frame and their deviation is exactly 0.
            p.x += static_cast<float>(f);
            p.z -= static_cast<float>(2 * f);
        }
        addFrame(generator, f, moved);
    }
}

using Pairs = std::vector<std::pair<int, int>>;

// The pairs keep the order of the constraints, so a comparison also checks that order and which id
// comes first.
Pairs pairsOf(const VhPointPattern& pattern)
{
    Pairs pairs;
    for (const VhPointPattern::Constraint& c : pattern.constraints) pairs.emplace_back(c.id1, c.id2);
    return pairs;
}

class PointPatternGeneratorTest : public ::testing::Test
{
protected:
    // The default status is shared by the tests, so a warning left by one must not reach the next.
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(PointPatternGeneratorTest, NoPointsGiveAnEmptyPatternAndKeepTheIncludes)
{
    Generator generator(0);
    VhPointPattern pattern;
    // This constraint must be gone after generate, while the include added below must survive it.
    pattern.constraints.append({1, 2, 5.0f, 1.0f});
    pattern.addInclude("other.ppf", 10);
    generator.computeStatistics();
    generator.generate(pattern, 3, 3.0f);
    EXPECT_TRUE(pattern.constraints.isEmpty());
    EXPECT_EQ(pattern.includes.count, 1);
}

TEST_F(PointPatternGeneratorTest, StatisticsFollowTheFramesAndASpreadOfThreeIsNoCandidate)
{
    Generator generator(3);
    // Points 0 and 1 at distances 1 and 7; point 2 only seen in a third frame with 0.
    Generator::Frame frame;
    VtPoint a{0, 0, 0}, b{1, 0, 0}, c{7, 0, 0}, d{0, 4, 0};
    frame.frameNumber = 10;
    frame.points.append(&a);
    frame.points.append(&b);
    generator.addFrame(frame);
    frame.frameNumber = 20;
    frame.points[1] = &c;
    generator.addFrame(frame);
    frame.frameNumber = 30;
    // A null pointer marks a point that was not seen in the frame. Point 2 takes part from here
    // on, at distance 4 from point 0.
    frame.points[1] = nullptr;
    frame.points.append(&d);
    generator.addFrame(frame);
    generator.computeStatistics();

    const Generator::Stat& s = generator.stat(0, 1);
    // The distances 1 and 7 have mean 4 and both deviate by 3. The deviation divides by the count,
    // sqrt((9 + 9) / 2) = 3; dividing by one less would give about 4.24.
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.mean, 4.0f);
    EXPECT_EQ(s.stddev, 3.0f);
    EXPECT_EQ(s.maxDeviation, 3.0f);
    EXPECT_EQ(s.frameAtMax, 20);
    EXPECT_EQ(s.frameOfMaxDeviation, 10);  // equal deviations: the smallest distance's frame
    EXPECT_EQ(generator.stat(1, 2).count, 0);
    EXPECT_EQ(generator.stat(0, 2).count, 1);

    VhPointPattern pattern;
    generator.generate(pattern, 0, 3.0f);
    // Only (0, 2) is a candidate: (0, 1) spreads by 3, (1, 2) was never seen together.
    EXPECT_EQ(pairsOf(pattern), (Pairs{{1, 3}}));
}

TEST_F(PointPatternGeneratorTest, EveryEdgeOfARigidTriangleBecomesAConstraint)
{
    Generator generator(3);
    addRigidFrames(generator, {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}});
    generator.computeStatistics();
    VhPointPattern pattern;
    generator.generate(pattern, 0, 3.0f);
    // A spanning tree of three points has two edges, and the third is the one replacement for
    // either of them, so all three appear even with a minimum degree of 0.
    EXPECT_EQ(pairsOf(pattern), (Pairs{{1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(pattern.constraints[2].average, 5.0f);
    // No spread: sigma is the margin over k, so the weight is 1 / (sigma * 0.4).
    EXPECT_NEAR(pattern.constraints[2].weight, 1.0f / ((0.4f / 3.0f) * 0.4f), 1e-3f);

    // A frame added after the statistics changes nothing until they are computed again.
    addFrame(generator, 9, {{0, 0, 0}, {3, 0, 0}, {0, 5, 0}});
    generator.generate(pattern, 0, 3.0f);
    EXPECT_EQ(pattern.constraints[2].average, 5.0f);
    // The new frame puts points 2 and 3 sqrt(34), about 5.83, apart, which lifts the average over
    // five frames to about 5.17.
    generator.computeStatistics();
    generator.generate(pattern, 0, 3.0f);
    EXPECT_GT(pattern.constraints[2].average, 5.0f);
}

TEST_F(PointPatternGeneratorTest, AChainGetsAlternativesForItsTreeEdgesAndTopsUpToTheMinimumDegree)
{
    Generator generator(4);
    // Collinear at 0, 1, 3 and 6: the tree is 0-1, 1-2, 2-3; losing 0-1 brings in 0-2 and
    // losing 2-3 brings in 1-3.
    addRigidFrames(generator, {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {6, 0, 0}});
    generator.computeStatistics();
    VhPointPattern pattern;
    generator.generate(pattern, 0, 3.0f);
    // The pair 1-4, the longest at 6, is the one left out.
    EXPECT_EQ(pairsOf(pattern), (Pairs{{1, 2}, {1, 3}, {2, 3}, {2, 4}, {3, 4}}));

    generator.generate(pattern, 3, 3.0f);
    // With four points, a degree of 3 means a constraint to each other point, hence all six pairs.
    ASSERT_EQ(pattern.constraints.count(), 6);
    // Ids start at 1, so slot 0 stays 0 and four points need five slots.
    std::vector<int> degree(5, 0);
    for (const VhPointPattern::Constraint& c : pattern.constraints) {
        ++degree[c.id1];
        ++degree[c.id2];
    }
    EXPECT_EQ(degree, (std::vector<int>{0, 3, 3, 3, 3}));
}

TEST_F(PointPatternGeneratorTest, TheWeightWidensTheRangeToTheLargestDeviation)
{
    // The weight is 1 / (sigma * k * sigma), where sigma is the standard deviation, or the largest
    // deviation plus the 0.4 margin divided by k if that is greater.
    struct Case
    {
        float stddev;
        float maxDeviation;
        float weight;
    };
    // k = 3: 0.2 + 0.4 > 3 * 0.1 gives sigma 0.2; 0.6 <= 3 * 0.5 keeps sigma 0.5.
    const Case cases[] = {{0.1f, 0.2f, 1.0f / (0.2f * 0.6f)}, {0.5f, 0.2f, 1.0f / (0.5f * 1.5f)}};
    for (const Case& c : cases) {
        Generator generator(2);
        // The statistics are written by hand instead of being computed from frames. Setting
        // statisticsValid below lets generate use them without a call to computeStatistics.
        Generator::Stat& s = generator.stats[0][1];
        s.count = 5;
        s.mean = 10.0f;
        s.stddev = c.stddev;
        s.maxDeviation = c.maxDeviation;
        generator.statisticsValid = 1;
        VhPointPattern pattern;
        generator.generate(pattern, 0, 3.0f);
        ASSERT_EQ(pattern.constraints.count(), 1) << c.stddev;
        EXPECT_NEAR(pattern.constraints[0].weight, c.weight, 1e-4f) << c.stddev;
        EXPECT_EQ(pattern.constraints[0].average, 10.0f);
    }
    // These two lines check the arithmetic of the expected weights themselves, 1 / 0.12 and 1 /
    // 0.75.
    EXPECT_NEAR(1.0f / (0.2f * 0.6f), 8.33f, 0.01f);
    EXPECT_NEAR(1.0f / (0.5f * 1.5f), 1.33f, 0.01f);
}

TEST_F(PointPatternGeneratorTest, TwoRigidGroupsMovingApartStayTwoComponents)
{
    Generator generator(6);
    for (int f = 0; f < 6; ++f) {
        // The second group moves 10 units a frame, so distances across the groups vary by tens of
        // units while those inside each group stay fixed.
        const float shift = static_cast<float>(10 * f);
        addFrame(generator, f,
                 {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {20 + shift, 0, 0}, {24 + shift, 0, 0}, {20 + shift, 1, 0}});
    }
    generator.computeStatistics();
    VhPointPattern pattern;
    generator.generate(pattern, 3, 3.0f);
    // The minimum degree of 3 cannot be met inside a group of three points. The generator must
    // then stop at two constraints a point and not reach across to the other group.
    EXPECT_EQ(pairsOf(pattern), (Pairs{{1, 2}, {1, 3}, {2, 3}, {4, 5}, {4, 6}, {5, 6}}));

    // The candidates of both groups: two components, labelled by their lowest point.
    VtDArray<Generator::Edge> edges;
    edges.append({0, 1, 1.0f});
    edges.append({4, 5, 1.0f});
    edges.append({3, 4, 1.0f});
    edges.append({1, 3, 1.0f});
    VtDArray<bool> flags(4, true);
    // The switched-off edge 1-3 is the one that would join the groups. Point 2 has no edge at all,
    // so it is labelled -1 and does not count as a component.
    flags[3] = false;
    VtDArray<int> labels;
    EXPECT_EQ(generator.countComponents(labels, edges, flags), 2);
    EXPECT_EQ(std::vector<int>(labels.begin(), labels.end()), (std::vector<int>{0, 0, -1, 1, 1, 1}));
}

TEST_F(PointPatternGeneratorTest, PointsPastTheGeneratorsCountAreIgnoredWithOneWarning)
{
    Generator generator(2);
    // Both frames hold too many points, yet a single warning is expected, the one for the first
    // frame.
    addFrame(generator, 1, {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {9, 0, 0}});
    addFrame(generator, 2, {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}});
    EXPECT_TRUE(VtDefaultStatus.isWarning());
    EXPECT_EQ(takeStatusTexts(),
              std::vector<std::string>{
                  "Frame 1 holds 4 points for a pattern generator of 2; the points past 2 are ignored."});
    generator.computeStatistics();
    // The points within the count are still used: 0 and 1 are 1 apart in both frames.
    EXPECT_EQ(generator.stat(0, 1).count, 2);
    EXPECT_EQ(generator.stat(0, 1).mean, 1.0f);
}

}  // namespace
