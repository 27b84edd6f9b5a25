/*
 * Checks the double precision camera model against hand-worked geometry, against the single
 * precision CalibrationModel, and through a file round trip. Most tests load coefficients with
 * dataWith and setCalibration, which also derives position, axes and sight point; dltFromGeometry
 * runs the other way and must give the coefficients back. The last tests turn to CalibrationModel,
 * checking the view and opening angles that cameraView computes from the DLT installed at that
 * moment. Coefficients are indexed by coefficient first and camera second in both VhDlt_t and
 * VhCalibrationData.
 */
#include "calibration/dlt_model.h"

#include "calibration/calibration_model.h"
#include "calibration/calibration_test_support.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// With L1 = L6 = L11 = 1 the camera equations are x = 0, y = 0 and z + 1 = 0, which puts the
// centre at (0, 0, -1).
constexpr float kUnit[11] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kOblique[11] = {0.0912460387f,  0.109495245f,    0.0f,           0.25f,
                                -0.0245903675f, 0.0204919726f,   0.138890043f,   -12.500103f,
                                -0.000177830472f, 0.000148192063f, -5.33491402e-05f};

VhCalibrationData dataWith(const float* first, const float* second)
{
    VhCalibrationData data;
    data.setCameraCount(2);
    for (int j = 0; j < 11; ++j) {
        data.dlt[j][0] = first[j];
        data.dlt[j][1] = second[j];
    }
    return data;
}

// The default tolerance suits values computed in double; comparisons with float results must pass
// a wider one.
void expectNear(const VhDlt_t::Double3& v, double x, double y, double z, double tolerance = 1e-12)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

TEST(DltModelTest, GeometryOfAUnitCameraAndBack)
{
    const float zero[11] = {};
    VhDlt_t model;
    model.setCalibration(dataWith(kUnit, zero));
    ASSERT_EQ(model.cameraCount, 2);
    expectNear(model.position[0], 0, 0, -1);
    expectNear(model.xAxis[0], -1, 0, 0);
    expectNear(model.yAxis[0], 0, -1, 0);
    // The sight point is the position plus the line of sight: (0, 0, -1) + (0, 0, -1).
    expectNear(model.sightPoint[0], 0, 0, -2);
    EXPECT_TRUE(model.hasGeometry(0));

    // A camera without coefficients has no geometry.
    EXPECT_FALSE(model.isCameraCalibrated(1));
    EXPECT_FALSE(model.hasGeometry(1));
    // One NaN among zeros is enough to make the camera count as calibrated, since NaN does not
    // compare equal to zero.
    model.dlt[4][1] = std::nan("");
    EXPECT_TRUE(model.isCameraCalibrated(1));

    // The coefficients are wiped first, so the values checked below can come only from the
    // geometry.
    for (int j = 0; j < 11; ++j) model.dlt[j][0] = 0.0;
    model.dltFromGeometry(0);
    for (int j = 0; j < 11; ++j) EXPECT_NEAR(model.dlt[j][0], kUnit[j], 1e-15) << "L" << j + 1;

    // The ray directions span the image around the line of sight.
    const VtPoint centre = model.rayDirection(0, 256, 256);
    const VtPoint corner = model.rayDirection(0, 257, 255);
    EXPECT_FLOAT_EQ(centre.z, -1.0f);
    // One pixel right of the centre adds xAxis (-1, 0, 0). Going from y 256 to 255 adds yAxis (0,
    // -1, 0), so image y runs against yAxis.
    EXPECT_FLOAT_EQ(corner.x, -1.0f);
    EXPECT_FLOAT_EQ(corner.y, -1.0f);
    EXPECT_FLOAT_EQ(corner.z, -1.0f);
}

TEST(DltModelTest, AgreesWithTheSinglePrecisionModelAndInvertsGeneralCameras)
{
    VhCalibrationData data = dataWith(kOblique, kUnit);
    VhDlt_t model;
    model.setCalibration(data);
    const CalibrationModel single(data);
    for (int c = 0; c < 2; ++c) {
        const struct
        {
            const VhDlt_t::Double3& mine;
            const float* theirs;
        } vectors[] = {{model.position[c], single.position[c]},
                       {model.xAxis[c], single.xAxis[c]},
                       {model.yAxis[c], single.yAxis[c]},
                       {model.sightPoint[c], single.sightPoint[c]}};
        for (const auto& v : vectors) {
            // The tolerance grows with the size of the vector, because float rounding error is
            // relative; the added 1 keeps it above zero for a zero vector.
            const double scale = 1e-4 * (1.0 + std::fabs(v.theirs[0]) + std::fabs(v.theirs[1]) +
                                         std::fabs(v.theirs[2]));
            expectNear(v.mine, v.theirs[0], v.theirs[1], v.theirs[2], scale);
        }
        double before[11];
        for (int j = 0; j < 11; ++j) before[j] = model.dlt[j][c];
        model.dltFromGeometry(c);
        for (int j = 0; j < 11; ++j) {
            EXPECT_NEAR(model.dlt[j][c], before[j], 1e-9 * (1.0 + std::fabs(before[j])));
        }
    }
}

TEST(DltModelTest, ResetKeepsKAndClearsTheRest)
{
    VhCalibrationData data = dataWith(kOblique, kUnit);
    data.extraParameters[0].k = 0.2f;
    // The distortion gets a non-zero k as well, so the zero k1 checked after the reset is a real
    // change if setDefault stores k there.
    VtLensDistortion::setDefault(data.extraParameters[0].distortion, 0.2f);
    data.extraParameters[0].name = "cam";
    VhDlt_t model;
    model.setCalibration(data);

    // The returned reference is the model's own entry, so writing through it changes the model.
    VhCalibrationData::ExtraParameters& extra = model.resetCamera(0);
    EXPECT_EQ(&extra, &model.extraParameters[0]);
    EXPECT_EQ(extra.k, 0.2f);
    EXPECT_EQ(extra.distortion.k1, 0.0f);
    EXPECT_EQ(extra.name, "cam");
    EXPECT_FALSE(model.isCameraCalibrated(0));
    EXPECT_FALSE(model.hasGeometry(0));
    // Resetting camera 0 must not disturb its neighbour.
    EXPECT_TRUE(model.hasGeometry(1));

    // Growing the model gives the new camera default lens values, with the distortion centre at
    // 256, but no geometry.
    model.setCameraCount(3);
    EXPECT_FALSE(model.hasGeometry(2));
    EXPECT_FLOAT_EQ(model.extraParameters[2].distortion.cx, 256.0f);
}

TEST(DltModelTest, AngleBetweenVectors)
{
    const struct
    {
        VtPoint a, b;
        float angle;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, 0.0f},
        {{1, 2, 3}, {-2, -4, -6}, static_cast<float>(M_PI)},
        {{3, 0, 0}, {0, 0, 0.5f}, static_cast<float>(M_PI / 2)},
        {{1, 0, 0}, {1, 1, 0}, static_cast<float>(M_PI / 4)},
    };
    // Parallel and opposite vectors are the delicate cases: a cosine rounded just past 1 or -1
    // would make acos return NaN.
    for (const auto& c : cases) EXPECT_NEAR(angleBetween(c.a, c.b), c.angle, 1e-6f);
}

using DltModelFileTest = calibration_test::TempDirTest;

TEST_F(DltModelFileTest, WritesAndReadsStaticCameras)
{
    VhCalibrationData data = dataWith(kOblique, kUnit);
    data.extraParameters[1].name = "second";
    data.extraParameters[1].imageRegion = VtImageEdges{0, 512, 0, 440};
    VhDlt_t model;
    model.setCalibration(data);
    model.dlt[0][0] = 0.1;  // rounded to a float on the way out

    const std::string out = path("out.cal");
    ASSERT_TRUE(model.writeFile(out.c_str()));
    VhDlt_t back;
    ASSERT_TRUE(back.readFile(out.c_str()));
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(back.cameraCount, 2);
    // The file holds floats, so the value comes back as 0.1f widened to double, not as the double
    // 0.1 that was set.
    EXPECT_EQ(back.dlt[0][0], static_cast<double>(0.1f));
    EXPECT_EQ(back.dlt[10][1], 1.0);
    EXPECT_EQ(back.extraParameters[1].name, "second");
    EXPECT_TRUE(back.extraParameters[1].imageRegion == data.extraParameters[1].imageRegion);
    EXPECT_TRUE(back.hasGeometry(0));

    // A failed read leaves the model as it was.
    EXPECT_FALSE(back.readFile(path("missing.cal").c_str()));
    EXPECT_TRUE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(back.cameraCount, 2);
    EXPECT_EQ(back.dlt[10][1], 1.0);
}

TEST(CameraViewTest, UnitCameraLooksDownItsLineOfSight)
{
    CalibrationModel model;
    model.setCameraCount(1);
    model.setDltFromFrame(0, kUnit);
    VtCoordSystem view;
    float horizontal, vertical;
    model.cameraView(0, 156, 356, 156, 356, view, horizontal, vertical);
    // Four values to a row: x axis, y axis, the reversed line of sight, then the position. The
    // view therefore looks along its own negative z.
    const float expected[16] = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(view[i], expected[i], 1e-6f) << "element " << i;
    EXPECT_FLOAT_EQ(horizontal, vertical);
    // The region reaches 100 pixels either side of 256, and axis and line of sight both have
    // length 1, so the half angle is atan(100).
    EXPECT_NEAR(horizontal, 2.0f * std::atan(100.0f), 1e-6f);

    // A wide region gives a wider horizontal angle.
    model.cameraView(0, 56, 456, 156, 356, view, horizontal, vertical);
    EXPECT_NEAR(horizontal, 2.0f * std::atan(200.0f), 1e-6f);
    EXPECT_NEAR(vertical, 2.0f * std::atan(100.0f), 1e-6f);
}

TEST(CameraViewTest, UsesTheInstalledFrameOfKeyedCameras)
{
    CalibrationModel model;
    model.setCameraCount(1);
    model.setDltFromFrame(0, kUnit);
    // setFrame keys the DLT installed just before it, so each setDltFromFrame must come ahead of
    // its setFrame.
    model.setFrame(0, 1);
    float shifted[11];
    std::copy(kUnit, kUnit + 11, shifted);
    shifted[3] = 0.5f;  // moves the camera to x = -5
    model.setDltFromFrame(0, shifted);
    model.setFrame(0, 2);

    VtCoordSystem view;
    float horizontal, vertical;
    model.applyFrame(2);
    model.cameraView(0, 156, 356, 156, 356, view, horizontal, vertical);
    // Element (3, 0) is the x of the position; the next step goes back to frame 1 to show that the
    // earlier key survives.
    EXPECT_NEAR(view(3, 0), -5.0f, 1e-5f);
    model.applyFrame(1);
    model.cameraView(0, 156, 356, 156, 356, view, horizontal, vertical);
    EXPECT_NEAR(view(3, 0), 0.0f, 1e-5f);
}

}  // namespace
