#include "driver/run/marker_pred_cost.h"

#include "tests/support/pinhole_camera.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/marker_ray_table.h"
#include "tracking/rays_to_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr double kCentres[3][3] = {{3000, 500, 0}, {0, -500, 3000}, {-3000, 500, 0}};

// Three pinhole cameras, one marker slot per test marker, and the cost's inputs over them.
class MarkerPredCostTest : public ::testing::Test
{
protected:
    static constexpr int kMarkers = 4;

    void SetUp() override
    {
        calibration = test_support::pinholeCameraSet(kCentres, 3);
        results = std::make_unique<MarkerResultTable>();
        std::memset(results.get(), 0, sizeof(MarkerResultTable));
        for (int m = 0; m < kMarkers; ++m) {
            predicted[m] = Point{10.0f * m, 5.0f, -20.0f};
            valid[m] = 1;
            variances[m] = 4.0f;
        }
        data.predictedPositions = predicted;
        data.predictedValid = valid;
        data.variances = variances;
        data.results = results.get();
        data.rayTable = rayTable;
        data.rayTableStride = 3;
        data.calibration = &calibration;
        data.errorTolerance = 0.5f;
        data.statsThreshold = 5.0f;
    }

    // A glob of camera c whose ray passes through point.
    Glob_t globThrough(int c, const Point& point) const
    {
        const Dlt_t::Float3& o = calibration.position[c];
        Point d{point.x - o.x, point.y - o.y, point.z - o.z};
        d.scale(1.0f / std::sqrt(pointDot(d, d)));
        return Glob_t{0.0f, 0.0f, 0, 0.0f, d};
    }

    // Marker m seen by cameras 0 and 1 through point; the table's point is at reconstructed.
    void twoRays(int m, const Point& through, const Point& reconstructed)
    {
        globs[m][0] = globThrough(0, through);
        globs[m][1] = globThrough(1, through);
        rayTable[m * 3 + 0] = &globs[m][0];
        rayTable[m * 3 + 1] = &globs[m][1];
        results->rayCounts[m] = 2;
        results->points[m] = reconstructed;
    }

    float expectedCost(float squaredDistance, int rays) const
    {
        const float base = gaussianBase(4.0f);
        return (gaussianEnergy(squaredDistance, 4.0f, 0.5f, base) - 5.0f) *
               (1.0f - std::pow(0.6f, static_cast<float>(rays)));
    }

    Dlt_t calibration;
    std::unique_ptr<MarkerResultTable> results;
    Point predicted[kMarkers];
    unsigned char valid[kMarkers];
    float variances[kMarkers];
    Glob_t globs[kMarkers][3];
    const Glob_t* rayTable[kMarkers * 3] = {};
    MarkerPredCostData data;
};

TEST(MarkerPredCostSteps, BaseAndEnergyOfTheGaussian)
{
    EXPECT_NEAR(gaussianBase(1.0f), 0.5f * std::log(6.2831855f), 1e-6f);
    EXPECT_NEAR(gaussianBase(4.0f), 0.5f * std::log(6.2831855f * 4.0f), 1e-6f);
    // d = 9 / (3 + 1) = 2.25; E = 0.5 / 2 x 2.25^2 + 1.
    EXPECT_FLOAT_EQ(gaussianEnergy(9.0f, 2.0f, 1.0f, 1.0f), 0.25f * 2.25f * 2.25f + 1.0f);
    EXPECT_FLOAT_EQ(gaussianEnergy(0.0f, 2.0f, 1.0f, 1.0f), 1.0f);
}

TEST_F(MarkerPredCostTest, NoPredictionIsNullAndNoRaysCostNothing)
{
    valid[0] = 0;
    const MarkerPredCostFunction cost(data);
    EXPECT_TRUE(cost.cost(0).isNull);
    const VtNullable<float> none = cost.cost(1);
    ASSERT_FALSE(none.isNull);
    EXPECT_EQ(none.value, 0.0f);
}

TEST_F(MarkerPredCostTest, TwoRaysAtThePredictionCostTheBaseBelowTheThreshold)
{
    twoRays(0, predicted[0], predicted[0]);
    const VtNullable<float> c = MarkerPredCostFunction(data).cost(0);
    ASSERT_FALSE(c.isNull);
    EXPECT_FLOAT_EQ(c.value, (gaussianBase(4.0f) - 5.0f) * 0.64f);
}

// The rays pass through the prediction but their joint point (as the table has it) lies 60
// units off: the cost is that of the rays' point nearest to the prediction. Below the
// threshold the table's point is used as it is.
TEST_F(MarkerPredCostTest, AFarTwoRayMarkerCostsAsItsNearestRayPoint)
{
    const Point far{predicted[0].x + 60.0f, predicted[0].y, predicted[0].z};
    twoRays(0, predicted[0], far);
    MarkerPredCostFunction cost(data);
    const VtNullable<float> c = cost.cost(0);
    ASSERT_FALSE(c.isNull);
    EXPECT_NEAR(c.value, expectedCost(0.0f, 2), 1e-3f);

    cost.statsThreshold = 1e9f;  // the far point's energy is below it: no replacement
    const float base = gaussianBase(4.0f);
    EXPECT_FLOAT_EQ(cost.cost(0).value, (gaussianEnergy(3600.0f, 4.0f, 0.5f, base) - 1e9f) * 0.64f);
}

// A one-ray marker's distance is that of its ray record's line, 3 units from the
// prediction, even when its ray table row passes through the prediction.
TEST_F(MarkerPredCostTest, AOneRayMarkerUsesItsRayLineNeverTheNearestRayPoint)
{
    globs[1][0] = globThrough(0, predicted[1]);
    rayTable[3] = &globs[1][0];
    results->rayCounts[1] = 1;
    float* ray = results->rayRecords[1];
    const Point& p = predicted[1];
    const float record[6] = {p.x - 100.0f, p.y + 3.0f, p.z, 1.0f, 0.0f, 0.0f};
    std::memcpy(ray, record, sizeof record);
    const VtNullable<float> c = MarkerPredCostFunction(data).cost(1);
    ASSERT_FALSE(c.isNull);
    EXPECT_NEAR(c.value, expectedCost(9.0f, 1), 1e-5f);
}

// Worker jobs call the cost concurrently: four callers over a synthetic frame get the
// single caller's results, and the shared result table is left as it was.
TEST(MarkerPredCostConcurrency, FourCallersLeaveTheTableUnchanged)
{
    test_support::SyntheticRigOptions options;
    options.cameraCount = 6;
    options.markerCount = 40;
    options.pixelNoise = 0.3f;
    const test_support::SyntheticRig rig(options);
    const test_support::SyntheticFrame frame = rig.frame(3);
    const int markers = options.markerCount;
    const int cameras = options.cameraCount;

    std::vector<const Glob_t*> rayTable(markers * cameras);
    auto results = std::make_unique<MarkerResultTable>();
    std::memset(results.get(), 0, sizeof(MarkerResultTable));
    buildMarkerRayTable(frame.globs, rayTable.data(), results->rayCounts, markers, cameras);
    computeMarkerPoints(rayTable.data(), results->points, results->rayRecords, results->rayCounts,
                        results->errors, markers, 1e9f, rig.calibration());
    std::vector<Point> predicted(markers);
    std::vector<unsigned char> valid(markers, 1);
    std::vector<float> variances(markers, 9.0f);
    for (int m = 0; m < markers; ++m) {
        predicted[m] = frame.truePoints[m];
        // Every third prediction is far off, so the nearest-ray-point path runs too.
        if (m % 3 == 0) predicted[m].x += 40.0f;
        if (m % 4 == 1) results->rayCounts[m] = 1;
    }
    MarkerPredCostData data;
    data.predictedPositions = predicted.data();
    data.predictedValid = valid.data();
    data.variances = variances.data();
    data.results = results.get();
    data.rayTable = rayTable.data();
    data.rayTableStride = cameras;
    data.calibration = &rig.calibration();
    data.errorTolerance = 1.0f;
    data.statsThreshold = 8.0f;
    const MarkerPredCostFunction cost(data);

    auto before = std::make_unique<MarkerResultTable>(*results);
    std::vector<float> serial(markers);
    for (int m = 0; m < markers; ++m) serial[m] = cost.cost(m).value;

    std::vector<std::vector<float>> parallel(4, std::vector<float>(markers));
    std::vector<std::thread> callers;
    for (int k = 0; k < 4; ++k) {
        callers.emplace_back([&, k] {
            for (int round = 0; round < 50; ++round) {
                for (int m = 0; m < markers; ++m) parallel[k][m] = cost.cost(m).value;
            }
        });
    }
    for (std::thread& t : callers) t.join();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(parallel[k], serial) << "caller " << k;
    EXPECT_EQ(std::memcmp(before.get(), results.get(), sizeof(MarkerResultTable)), 0);
}

}  // namespace
