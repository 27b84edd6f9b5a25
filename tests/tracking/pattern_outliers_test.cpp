/*
 * Checks the step that removes markers contradicting a pattern's distances, along with the scores
 * and costs of such contradictions. OutlierScene builds a marker table that satisfies its pattern
 * exactly; a test then moves a marker or lowers its ray count, while the pattern keeps its
 * distances. A drop shows in three places: the marker's ray count becomes 0, its globs lose their
 * id in both cameras, and the pattern's level becomes 1. Table and glob indices start at 0,
 * pattern ids at 1.
 */
#include "tracking/pattern_outliers.h"

#include "tests/tracking/pattern_scene.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

constexpr float kPenalty = 3.0f;

// Five markers (ids 1..5): a triangle 1-2-3, marker 4 tied to 1 and 5, marker 5 tied to 4,
// 2 and 3; every distance exact unless a marker is moved. Two cameras, one glob of each
// marker in each.
struct OutlierScene
{
    OutlierScene()
    {
        const VtPoint places[5] = {{0, 0, 0}, {100, 0, 0}, {40, 90, 0}, {-60, 40, 30},
                                   {60, 50, 120}};
        for (int m = 0; m < 5; ++m) {
            table->points[m] = toPoint(places[m]);
            table->rayCounts[m] = 2;
        }
        // The order matters: the score test reads costs[3] as constraint 4-1 and costs[4] as 4-5.
        const int pairs[7][2] = {{1, 2}, {2, 3}, {1, 3}, {4, 1}, {4, 5}, {5, 2}, {5, 3}};
        for (const auto& p : pairs)
            pattern.constraints.append(
                {p[0], p[1], pointDistance(places[p[0] - 1], places[p[1] - 1]), 1.0f});
        patterns.append(pattern_test::patternInfoOf(pattern));
        calibration.cameraCount = 2;
        globs.resize(2);
        for (GlobList_t& list : globs) {
            list.count = 5;
            // Glob m carries marker index m, which lets the tests compare markerId with the glob's
            // own index.
            for (int m = 0; m < 5; ++m) list.globs[m] = {0, 0, m, 0, {0, 0, 1}};
        }
        levels.append(0);
    }

    void move(int id, VtPoint by)
    {
        // Moves the table point alone. After 60 along z, marker 4 lies about 115.3 from marker 1
        // where the pattern asks for 78.1, and about 124.1 from marker 5 instead of 150.3.
        Point& p = table->points[id - 1];
        p = {p.x + by.x, p.y + by.y, p.z + by.z};
    }

    void run(const PointCostFunctionInterface* costFunction = nullptr)
    {
        dropPatternOutliers(1, globs, levels, patterns, *table, calibration, kPenalty,
                            costFunction, scratch);
    }

    // Ids whose marker lost its globs.
    std::vector<int> droppedIds() const
    {
        std::vector<int> ids;
        // The ids come out ascending, not in the order of dropping, so expected lists must be
        // sorted as well.
        for (int m = 0; m < 5; ++m)
            if (table->rayCounts[m] == 0) ids.push_back(m + 1);
        return ids;
    }

    std::unique_ptr<MarkerResultTable> table = std::make_unique<MarkerResultTable>();
    VhPointPattern pattern;
    VtDArray<PatternInfo> patterns;
    Dlt_t calibration;
    GlobLists globs;
    VtDArray<int> levels;
    PatternOutlierScratch scratch;
};

class KeyedCost final : public PointCostFunctionInterface
{
public:
    explicit KeyedCost(std::map<int, float> keys) : m_keys(std::move(keys)) {}
    VtNullable<float> cost(int markerIndex) const override
    {
        auto it = m_keys.find(markerIndex);
        // An empty result differs from a value of 0: the marker is then ranked by its score.
        if (it == m_keys.end()) return VtNullable<float>();
        return it->second;
    }

private:
    std::map<int, float> m_keys;
};

TEST(DropPatternOutliersTest, TheMarkerContradictingMostConstraintsGoesFirst)
{
    struct Case
    {
        const char* name;
        bool moveFour;
        std::map<int, float> keys;  // cost function values by marker index
        std::vector<int> dropped;
    };
    const Case cases[] = {
        {"a consistent pattern keeps every marker", false, {}, {}},
        // 4 contradicts 4-1 and 4-5, 5 only 4-5: dropping 4 leaves 5 consistent.
        {"the marker of two contradictions is dropped, its partner stays", true, {}, {4}},
        {"without a value of its own a marker is ranked by its score", true, {{0, -5.0f}}, {4}},
        // 1 scores above 0 through 4-1; its value puts it first, then 4 still goes.
        {"the cost function's value outranks the score", true, {{0, 1.0e6f}}, {1, 4}},
    };
    for (const Case& c : cases) {
        OutlierScene scene;
        if (c.moveFour) scene.move(4, {0, 0, 60});
        KeyedCost costs(c.keys);
        scene.run(&costs);
        EXPECT_EQ(scene.droppedIds(), c.dropped) << c.name;
        EXPECT_EQ(scene.levels[0], c.dropped.empty() ? 0 : 1) << c.name;
        for (const GlobList_t& list : scene.globs) {
            for (int g = 0; g < list.count; ++g) {
                const bool dropped = std::find(c.dropped.begin(), c.dropped.end(), g + 1) !=
                                     c.dropped.end();
                EXPECT_EQ(list.globs[g].markerId, dropped ? -1 : g) << c.name;
            }
        }
    }
}

TEST(DropPatternOutliersTest, MarkersWithoutRaysAreNeitherScoredNorDropped)
{
    OutlierScene scene;
    scene.move(4, {0, 0, 60});
    scene.table->rayCounts[3] = 0;  // marker 4 is not seen
    scene.run();
    EXPECT_TRUE(scene.droppedIds() == std::vector<int>({4}));  // its count was 0 already
    // A ray count of 0 cannot tell a dropped marker from an unseen one, so the globs decide: those
    // of marker 4 must still carry index 3.
    for (const GlobList_t& list : scene.globs)
        for (int g = 0; g < list.count; ++g) EXPECT_EQ(list.globs[g].markerId, g);
    EXPECT_EQ(scene.levels[0], 0);
}

TEST(PatternScoresTest, ScoresChargeMappedIdsAndCostlyConstraints)
{
    OutlierScene scene;
    scene.move(4, {0, 0, 60});
    scene.table->rayCounts[4] = 0;  // id 5 unmapped
    VtDArray<int> idMap;
    visibleMarkersOfPattern(idMap, *scene.table, scene.pattern, 1);
    ASSERT_GE(idMap.count(), 5);
    EXPECT_EQ(idMap[3], 3);
    EXPECT_EQ(idMap[4], -1);
    VtDArray<float> costs;
    patternConstraintCosts(costs, scene.pattern, idMap, *scene.table, kPenalty);
    EXPECT_FLOAT_EQ(costs[0], 0.0f);
    EXPECT_FLOAT_EQ(costs[4], kPenalty) << "4-5 has an unmapped end";
    // The cost of a broken distance is not capped at the penalty of 3.
    EXPECT_GT(costs[3], 100.0f);
    const float p = 1.8f;
    VtDArray<float> scores;
    scorePatternMarkers(scores, idMap, scene.pattern, costs, p);
    // Id 4 starts at -p, adds the cost minus 2p for 4-1 and gets -2p for 4-5, whose charge of 3 is
    // left out because an end is unmapped. Id 2 has three constraints without cost: -1.8 - 3 * 3.6
    // = -12.6.
    EXPECT_FLOAT_EQ(scores[3], -p + (costs[3] - 2 * p) - 2 * p);
    EXPECT_FLOAT_EQ(scores[1], -p + 3 * (-2 * p) + 0.0f);
    EXPECT_FLOAT_EQ(scores[4], 0.0f);
}

TEST(PatternTotalCostTest, ChargesMissingEndsTwiceAndEachMissingIdOnce)
{
    OutlierScene scene;
    // With a penalty of 3 the expected sum is 2 * 6 + 3 = 15.
    scene.table->rayCounts[3] = 1;  // id 4 counts as missing: fewer than two rays
    // 4-1 and 4-5 miss an end (2 x 2p), id 4 is missing once (p); the rest is exact.
    EXPECT_FLOAT_EQ(patternTotalCost(*scene.table, scene.pattern, kPenalty), 5 * kPenalty);
}

}  // namespace
