#include "tracking/marker_ray_table.h"

#include "tests/support/synthetic_rig.h"
#include "tracking/marker_points.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using test_support::SyntheticFrame;
using test_support::SyntheticRig;
using test_support::SyntheticRigOptions;

TEST(BuildMarkerRayTable, LaterGlobOfACameraWinsTheCellButBothCount)
{
    GlobLists globs(2);
    globs[0].count = 4;
    globs[0].globs[0].markerId = 2;
    globs[0].globs[1].markerId = 2;
    globs[0].globs[2].markerId = -1;
    globs[0].globs[3].markerId = 3;  // outside the 3 markers
    globs[1].count = 1;
    globs[1].globs[0].markerId = 0;
    const Glob_t* table[3 * 2];
    for (const Glob_t*& cell : table) cell = &globs[1].globs[0];  // stale contents
    int rays[3] = {9, 9, 9};
    buildMarkerRayTable(globs, table, rays, 3, 2);
    EXPECT_EQ(rays[0], 1);
    EXPECT_EQ(rays[1], 0);
    EXPECT_EQ(rays[2], 2);
    EXPECT_EQ(table[2 * 2 + 0], &globs[0].globs[1]);
    EXPECT_EQ(table[0 * 2 + 1], &globs[1].globs[0]);
    EXPECT_EQ(table[0 * 2 + 0], nullptr);
    EXPECT_EQ(table[1 * 2 + 0], nullptr);
    EXPECT_EQ(table[2 * 2 + 1], nullptr);

    const Glob_t* found[2];
    EXPECT_EQ(findMarkerGlobs(found, globs, 2, -1, 2), 1);
    EXPECT_EQ(found[0], &globs[0].globs[0]) << "the first labelled glob";
    EXPECT_EQ(findMarkerGlobs(found, globs, 0, 1, 2), 0);
    EXPECT_EQ(found[1], nullptr);
}

class RigMarkerPointsTest : public ::testing::Test
{
protected:
    RigMarkerPointsTest() : rig(options())
    {
        rig.generate(3, frame);
        M = rig.markerCount();
        C = rig.cameraCount();
        table.resize(M * C);
        buildMarkerRayTable(frame.globs, table.data(), results->rayCounts, M, C);
    }
    static SyntheticRigOptions options()
    {
        SyntheticRigOptions o = test_support::rigOptions(6, 30);
        o.dropoutRate = 0.3f;
        o.spuriousGlobs = 5;
        return o;
    }

    SyntheticRig rig;
    SyntheticFrame frame;
    int M = 0;
    int C = 0;
    std::vector<const Glob_t*> table;
    std::unique_ptr<MarkerResultTable> results = std::make_unique<MarkerResultTable>();
};

TEST_F(RigMarkerPointsTest, AllMarkerPointsMatchTheTruthAndTheSingleWriters)
{
    EXPECT_FALSE(computeAllMarkerPoints(*results, table.data(), M, 1.0f, rig.calibration()));
    EXPECT_TRUE(computeAllMarkerPoints(*results, table.data(), M, -1.0f, rig.calibration()));
    auto single = std::make_unique<MarkerResultTable>();
    std::memcpy(single->rayCounts, results->rayCounts, sizeof single->rayCounts);
    int seenByTwo = 0;
    for (int m = 0; m < M; ++m) {
        std::vector<const Glob_t*> row(C);
        EXPECT_EQ(results->rayCounts[m], test_support::trueMarkerRow(frame, m, row.data()));
        setMarkerPointFromRayTable(m, table.data(), *single, rig.calibration());
        EXPECT_EQ(std::memcmp(&single->points[m], &results->points[m], sizeof(Point)), 0);
        EXPECT_EQ(single->errors[m], results->errors[m]);
        EXPECT_EQ(std::memcmp(single->rayRecords[m], results->rayRecords[m], 6 * sizeof(float)),
                  0);
        if (results->rayCounts[m] < 2) continue;
        ++seenByTwo;
        EXPECT_NEAR(results->points[m].distanceTo(frame.truePoints[m]), 0.0f, 0.05f) << m;
    }
    EXPECT_GT(seenByTwo, M / 2);
}

TEST_F(RigMarkerPointsTest, CameraListWriterUsesOnlyTheListedRays)
{
    int m = 0;
    while (m < M && results->rayCounts[m] < 3) ++m;
    ASSERT_LT(m, M);
    const Glob_t* const* row = table.data() + m * C;
    std::vector<int> cameras;
    for (int c = 0; c < C; ++c)
        if (row[c] != nullptr) cameras.push_back(c);
    setMarkerPointFromRays(m, row, cameras.data(), 1, *results, rig.calibration());
    EXPECT_EQ(results->errors[m], 0.0f);
    EXPECT_EQ(results->points[m].x, 0.0f);
    const Dlt_t::Float3& origin = rig.calibration().position[cameras[0]];
    EXPECT_EQ(results->rayRecords[m][0], origin.x);
    EXPECT_EQ(results->rayRecords[m][3], row[cameras[0]]->direction.x);
    setMarkerPointFromRays(m, row, cameras.data(), 2, *results, rig.calibration());
    EXPECT_NEAR(results->points[m].distanceTo(frame.truePoints[m]), 0.0f, 0.05f);
    EXPECT_EQ(results->rayRecords[m][0], 0.0f);
}

} // namespace
