/*
 * Exercises CalibrationModel through GoogleTest: reading and writing calibration text, keyed
 * frames, camera bookkeeping, projection and camera motion. A test either loads the three-camera
 * file made by the fixture or calls setCameraCount and then installs coefficients with setDlt,
 * since cameras are addressed by index. kCamera has answers that can be worked out by hand, while
 * kOblique serves the round trips, where one operation is checked against another within a
 * tolerance. Image positions follow x = 256 + u and y = 256 - v, so the optical axis of kCamera
 * lands on pixel (256, 256).
 */
#include "calibration/calibration_model.h"

#include "calibration/calibration_test_support.h"
#include "math/coord_system.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A pinhole camera at (0, 0, 1000) looking down -z with a focal length of 500 pixels:
// u = 500 X / (1000 - Z), v = 500 Y / (1000 - Z).
constexpr float kCamera[11] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -0.001f};

// A camera of a real set-up: oblique, off the origin, no coefficient special.
constexpr float kOblique[11] = {0.0912460387f,  0.109495245f,    0.0f,           0.0f,
                                -0.0245903675f, 0.0204919726f,   0.138890043f,   -12.500103f,
                                -0.000177830472f, 0.000148192063f, -5.33491402e-05f};

std::string dltBlock(const float* l, const std::string& indent)
{
    std::ostringstream out;
    // Nine significant digits bring a float back exactly from text. With the stream's default of
    // six, 0.109495245 would be written as 0.109495, an error of about 2.5e-7, which exceeds the
    // 1.1e-7 that expectDlt allows for that coefficient.
    out.precision(9);
    out << indent << "DLT {\n";
    for (int j = 0; j < 11; ++j) out << indent << "  " << l[j] << "\n";
    out << indent << "}\n";
    return out.str();
}


// Replaces the current DLT of camera c, from which position and axes then follow. Keyed frames
// stay as they are until setFrame stores the current DLT into one of them.
void setDlt(CalibrationModel& model, int c, const float* l)
{
    model.setDltFromFrame(c, l);
}

VtCoordSystem identity()
{
    VtCoordSystem m;
    m.setScalar(1.0f);
    return m;
}

// A rigid motion: a turn about a slanted axis and a translation.
VtCoordSystem rigidMotion()
{
    VtCoordSystem m = identity();
    // The axis has a length of about 1.0002 (0.09 + 0.64 + 0.2704 = 1.0004 before the root), so it
    // is given practically as a unit vector.
    m.rotate(VtPoint{0.3f, 0.8f, 0.52f}, 0.4f);
    m.translate(40.0f, -25.0f, 60.0f);
    return m;
}

// Adds a keyed calibration file to the temporary directory and status handling of TempDirTest. The
// cameras numbered 1 to 3 in the comment below have indices 0 to 2 in the model.
class CalibrationModelTest : public calibration_test::TempDirTest
{
protected:
    // Camera 1 keyed at frames 1, 2, 3 (the frames differ in L4), camera 2 static with K,
    // camera 3 without any DLT.
    std::string writeKeyedFile()
    {
        std::string text = "Vyr Camera Calibration File\nv1.00\nCAMERA {\n  NAME: keyed\n";
        for (int k = 1; k <= 3; ++k) {
            text += "  FRAME {\n    FRAME_ID: " + std::to_string(k) + "\n" +
                    dltBlock(frameDlt(k).data(), "    ") + "  }\n";
        }
        // The static camera has its DLT block directly inside CAMERA instead of within a FRAME,
        // and the last camera is an empty block that still counts as a camera.
        text += "}\nCAMERA {\n" + dltBlock(kOblique, "  ") + "  K: 0.1\n}\nCAMERA {\n}\n";
        return writeText("keyed.cal", text);
    }

    // Returns a vector by value, so the pointer from data() lasts only to the end of the full
    // expression. Passing it straight to a function works; keeping it in a variable would leave it
    // dangling.
    static std::vector<float> frameDlt(int k)
    {
        std::vector<float> l(kCamera, kCamera + 11);
        l[3] = static_cast<float>(k - 1);  // shifts the image by 10 (k - 1) pixels in x
        return l;
    }
};

// Compares the current DLT of camera c, stored as dlt[coefficient][camera], with l. The relative
// part of the bound is zero for a zero coefficient, so with the default tolerance a zero must
// match exactly; results of matrix arithmetic therefore pass a small absolute tolerance.
void expectDlt(const CalibrationModel& model, int c, const float* l, float tolerance = 0.0f)
{
    for (int j = 0; j < 11; ++j) {
        EXPECT_NEAR(model.dlt[j][c], l[j], tolerance + 1e-6f * std::fabs(l[j]))
            << "camera " << c << " L" << j + 1;
    }
}

TEST_F(CalibrationModelTest, ReadsKeyedAndStaticCamerasAndInstallsFrames)
{
    CalibrationModel model;
    ASSERT_TRUE(model.readFile(writeKeyedFile().c_str()));
    EXPECT_TRUE(takeStatusTexts().empty());
    ASSERT_EQ(model.cameraCount, 3);
    EXPECT_EQ(model.tag, 9532010);

    EXPECT_TRUE(model.isCameraValid(0));
    EXPECT_TRUE(model.isCameraValid(1));
    EXPECT_FALSE(model.isCameraValid(2));
    EXPECT_FALSE(model.isEmpty());
    EXPECT_EQ(model.frameCount(0), 3);
    EXPECT_EQ(model.frameCount(1), 0);
    // A static camera has no frame list, so asking for its frame 1 gives null rather than its
    // static DLT.
    EXPECT_EQ(model.frameDlt(1, 1), nullptr);
    const VtDArray<int> numbers = model.frameNumbers(0);
    ASSERT_EQ(numbers.count(), 3);
    EXPECT_EQ(numbers[2], 3);
    EXPECT_FLOAT_EQ(model.extraParameters[1].distortion.k1, 0.1f);
    EXPECT_EQ(model.extraParameters[0].name, "keyed");
    expectDlt(model, 0, frameDlt(1).data());
    expectDlt(model, 1, kOblique);

    // Frames outside the keyed range are clamped to its ends: 0 and -4 install frame 1, and 7
    // installs frame 3.
    const struct
    {
        int frame;
        int installed;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {7, 3}, {-4, 1}};
    for (const auto& c : cases) {
        model.applyFrame(c.frame);
        expectDlt(model, 0, frameDlt(c.installed).data());
        // Applying a frame must not touch the static camera, whatever the frame number.
        expectDlt(model, 1, kOblique);
        float x, y;
        model.project(VtPoint{0, 0, 0}, 0, x, y);
        EXPECT_FLOAT_EQ(x, 256.0f + 10.0f * (c.installed - 1)) << "frame " << c.frame;
    }

    // The camera without coefficients is never visible.
    EXPECT_FALSE(model.isPointVisible(VtPoint{0, 0, 0}, 2));
}

TEST_F(CalibrationModelTest, WritesAndReadsBackTheSameModel)
{
    CalibrationModel model;
    ASSERT_TRUE(model.readFile(writeKeyedFile().c_str()));
    // A region other than the default is set before writing, so that a writer or reader that
    // dropped it would be noticed.
    model.extraParameters[1].imageRegion = VtImageEdges{10, 500, 5, 430};
    ASSERT_TRUE(model.writeFile(path("out.cal").c_str()));
    EXPECT_TRUE(takeStatusTexts().empty());

    CalibrationModel back;
    ASSERT_TRUE(back.readFile(path("out.cal").c_str()));
    EXPECT_TRUE(takeStatusTexts().empty());
    // Equality ignores the camera name and the image region, which is why both are compared
    // separately below.
    EXPECT_TRUE(back == model);
    EXPECT_TRUE(back.extraParameters[1].imageRegion == model.extraParameters[1].imageRegion);
    EXPECT_EQ(back.extraParameters[0].name, "keyed");

    // The copy constructor and the stream writer give the same text.
    const CalibrationModel copy(model);
    std::ostringstream a, b;
    ASSERT_TRUE(model.write(a));
    ASSERT_TRUE(copy.write(b));
    EXPECT_EQ(a.str(), b.str());
    EXPECT_NE(a.str().find("FRAME_ID: 3"), std::string::npos);
}

TEST_F(CalibrationModelTest, FileErrorsLeaveTheModelUnchanged)
{
    CalibrationModel model;
    ASSERT_TRUE(model.readFile(writeKeyedFile().c_str()));
    const CalibrationModel before(model);

    const std::string missing = path("missing.cal");
    EXPECT_FALSE(model.readFile(missing.c_str()));
    EXPECT_EQ(takeStatusTexts(),
              std::vector<std::string>{"Cannot open calibration file '" + missing + "'."});

    const std::string bad = writeText("bad.cal", "Something else\n");
    EXPECT_FALSE(model.readFile(bad.c_str()));
    // The first message gives the cause and the last names the file. Only these two are checked,
    // so further messages in between are allowed.
    std::vector<std::string> messages = takeStatusTexts();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Invalid calibration file header.");
    EXPECT_EQ(messages.back(), "Unable to read " + bad);

    // The model's camera count is the expected count of a read.
    const std::string two = writeText("two.cal", "Vyr Camera Calibration File\nv1.00\n"
                                                 "CAMERA {\n}\nCAMERA {\n}\n");
    EXPECT_FALSE(model.readFile(two.c_str()));
    messages = takeStatusTexts();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Unable to read " + two);
    // One comparison after three failed reads covers a missing file, a bad header and a wrong
    // camera count: none may leave part of its data in the model.
    EXPECT_TRUE(model == before);

    // The directory no/such is never created, so the file cannot be opened for writing.
    EXPECT_FALSE(model.writeFile(path("no/such/dir.cal").c_str()));
    EXPECT_FALSE(takeStatusTexts().empty());
}

TEST_F(CalibrationModelTest, FlattensKeyedCamerasAtAFrame)
{
    CalibrationModel model;
    ASSERT_TRUE(model.readFile(writeKeyedFile().c_str()));
    VhCalibrationData data;
    // Flattening resolves each camera to a single DLT: the keyed camera gives its frame 2, the
    // static one its only DLT, and the result holds no frames.
    model.flattenAtFrame(&data, 2);
    ASSERT_EQ(data.cameraCount, 3);
    EXPECT_FALSE(data.anyCameraHasFrames());
    EXPECT_FLOAT_EQ(data.dlt[3][0], frameDlt(2)[3]);
    EXPECT_FLOAT_EQ(data.dlt[0][1], kOblique[0]);
    EXPECT_FLOAT_EQ(data.extraParameters[1].k, 0.1f);
    // A null destination must be accepted without a crash; there is no result to check.
    model.flattenAtFrame(nullptr, 2);

    // In contrast to flattenAtFrame, this conversion keeps the keyed frames.
    VhCalibrationData full;
    model.toCalibrationData(full);
    EXPECT_EQ(full.frames[0].frameCount(), 3);
}

TEST_F(CalibrationModelTest, SetFrameOverwritesOrAppendsTheCurrentDlt)
{
    CalibrationModel model;
    ASSERT_TRUE(model.readFile(writeKeyedFile().c_str()));
    setDlt(model, 0, kOblique);

    // Three frames are keyed, so 4 is the next free number and the current DLT is appended.
    model.setFrame(0, 4);
    ASSERT_EQ(model.frameCount(0), 4);
    for (int j = 0; j < 11; ++j) EXPECT_EQ(model.frameDlt(0, 4)[j], kOblique[j]);

    // Frame 1 exists already and is overwritten in place; the check on frame 2 shows that its
    // neighbour keeps the old coefficients.
    model.setFrame(0, 1);
    EXPECT_EQ(model.frameDlt(0, 1)[0], kOblique[0]);
    EXPECT_EQ(model.frameDlt(0, 2)[3], frameDlt(2)[3]);

    // Frames beyond the next one are not invented.
    model.setFrame(0, 9);
    model.setFrame(0, 0);
    EXPECT_EQ(model.frameCount(0), 4);

    // A static camera becomes keyed by its first frame.
    model.setFrame(1, 1);
    EXPECT_EQ(model.frameCount(1), 1);
}

TEST_F(CalibrationModelTest, CamerasAreResetCopiedAndCompared)
{
    CalibrationModel model;
    model.setCameraCount(2);
    // Being empty depends on valid cameras, not on the count: two cameras without coefficients
    // still make an empty model.
    EXPECT_TRUE(model.isEmpty());
    EXPECT_FALSE(model.isCameraValid(1));
    EXPECT_FLOAT_EQ(model.extraParameters[1].distortion.cx, 256.0f);

    setDlt(model, 0, kCamera);
    model.setK(0, 0.2f);
    EXPECT_FLOAT_EQ(model.extraParameters[0].distortion.k1, 0.2f);
    model.setFrame(0, 1);
    EXPECT_FALSE(model.isEmpty());

    CalibrationModel other;
    other.setCameraCount(3);
    // Copies camera 0 of model into slot 2. The current DLT and the position derived from it come
    // along, but the keyed frame does not, so the copy is static.
    other.copyCamera(2, model, 0);
    EXPECT_TRUE(other.isCameraValid(2));
    expectDlt(other, 2, kCamera);
    EXPECT_FLOAT_EQ(other.position[2][2], 1000.0f);
    EXPECT_EQ(other.frameCount(2), 0);

    CalibrationModel assigned;
    assigned = model;
    // Self-assignment must leave the contents intact, which the comparison with model then
    // confirms.
    assigned = assigned;
    EXPECT_TRUE(assigned == model);
    // Name and image region do not take part in equality, whereas the lens coefficient changed
    // further down does.
    assigned.extraParameters[0].name = "renamed";
    assigned.extraParameters[0].imageRegion = VtImageEdges{1, 2, 3, 4};
    EXPECT_TRUE(assigned == model);
    assigned.setK(0, 0.3f);
    EXPECT_FALSE(assigned == model);

    // Invalidating only marks the cameras as unusable; the coefficients stay in the array.
    // resetCamera below is what clears them to zero.
    model.invalidateAll();
    EXPECT_TRUE(model.isEmpty());
    EXPECT_EQ(model.dlt[0][0], kCamera[0]);

    model.setCameraCount(3);
    model.resetCamera(0);
    EXPECT_EQ(model.dlt[0][0], 0.0f);
    EXPECT_EQ(model.extraParameters[0].k, 0.0f);
    EXPECT_EQ(model.extraParameters[0].distortion.k1, 0.0f);
    EXPECT_FALSE(model.isCameraValid(2));
}

TEST_F(CalibrationModelTest, GeometryFollowsTheDlt)
{
    CalibrationModel model;
    model.setCameraCount(1);
    setDlt(model, 0, kCamera);
    // The pointers refer to the model's own arrays, so the DLT has to be installed first. At Z = 0
    // one pixel spans 2 units (u = 0.5 X), hence axes of length 2, and the line of sight runs from
    // the position at Z = 1000 to the sight point at the origin.
    const struct
    {
        const float* vector;
        VtPoint expected;
    } cases[] = {{model.position[0], {0, 0, 1000}},     {model.xAxis[0], {2, 0, 0}},
                 {model.yAxis[0], {0, 2, 0}},           {model.lineOfSight[0], {0, 0, -1000}},
                 {model.sightPoint[0], {0, 0, 0}}};
    for (const auto& c : cases) {
        EXPECT_NEAR(c.vector[0], c.expected.x, 1e-3f);
        EXPECT_NEAR(c.vector[1], c.expected.y, 1e-3f);
        EXPECT_NEAR(c.vector[2], c.expected.z, 1e-3f);
    }

    // The camera matrix and its inverse; the matrix gives the DLT back.
    VtCoordSystem m, n, product;
    model.cameraMatrix4(m, 0);
    model.inverseCameraMatrix4(n, 0);
    product.setProduct(m, n);
    EXPECT_TRUE(product.isNear(identity()));
    CalibrationModel rebuilt;
    rebuilt.setCameraCount(1);
    rebuilt.setCameraMatrix(m, 0);
    EXPECT_TRUE(rebuilt.isCameraValid(0));
    expectDlt(rebuilt, 0, kCamera);
    rebuilt.setFromCameraToWorld(n, 0);
    // Here the camera is rebuilt from the inverse matrix, so rounding can leave tiny values where
    // kCamera has zeros; the absolute tolerance admits them.
    expectDlt(rebuilt, 0, kCamera, 1e-6f);

    // A positive determinant flips the signs: the camera of coefficients (1, ..., 1).
    const float flipped[11] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The left 3x3 block of these coefficients has determinant 1, while that of kCamera has 0.5 *
    // 0.5 * -0.001 = -0.00025. The sign change turns the constant 1 of the denominator into -1 in
    // the matrix, but the centre stays where Z + 1 = 0, at Z = -1.
    setDlt(model, 0, flipped);
    model.cameraMatrix4(m, 0);
    EXPECT_EQ(m(3, 2), -1.0f);
    EXPECT_FLOAT_EQ(model.position[0][2], -1.0f);
    EXPECT_FLOAT_EQ(model.xAxis[0][0], -1.0f);
    EXPECT_FLOAT_EQ(model.lineOfSight[0][2], -1.0f);
}

TEST_F(CalibrationModelTest, ProjectsPointsAndTellsFrontFromBack)
{
    CalibrationModel model;
    model.setCameraCount(1);
    setDlt(model, 0, kCamera);

    float n[3];
    // The numerators are the values before the division: 0.5 * 100 = 50, 0.5 * 50 = 25 and the
    // denominator 1 - 0.001 * 0 = 1.
    model.projectNumerators(VtPoint{100, 50, 0}, 0, n);
    EXPECT_FLOAT_EQ(n[0], 50.0f);
    EXPECT_FLOAT_EQ(n[1], 25.0f);
    EXPECT_FLOAT_EQ(n[2], 1.0f);

    float x, y;
    // With u = 50 and v = 25 the pixel is (256 + 50, 256 - 25) = (306, 231); y runs against v.
    EXPECT_TRUE(model.project(VtPoint{100, 50, 0}, 0, x, y));
    EXPECT_FLOAT_EQ(x, 306.0f);
    EXPECT_FLOAT_EQ(y, 231.0f);
    // At Z = 2000 the denominator is 1 - 2 = -1, so the point lies behind the camera and project
    // reports false.
    EXPECT_FALSE(model.project(VtPoint{100, 50, 2000}, 0, x, y));
    EXPECT_FALSE(model.isPointVisible(VtPoint{0, 0, 2000}, 0));

    // A lens: the raw position is where distortion brings the projection back.
    model.extraParameters[0].distortion = VtLensDistortion{0.5f, 0, 0, 0.001f, 0, 250, 260, 300, 300};
    float rawX, rawY;
    EXPECT_TRUE(model.projectToRaw(VtPoint{100, 50, 0}, 0, rawX, rawY));
    // The lens must move the point noticeably; otherwise the round trip below would also pass if
    // projectToRaw ignored the distortion.
    EXPECT_GT(std::fabs(rawX - 306.0f) + std::fabs(rawY - 231.0f), 0.1f);
    // distortFloat changes its arguments in place and maps a raw position to the projected one,
    // the direction opposite to projectToRaw.
    VtLensDistortion::distortFloat(rawX, rawY, model.extraParameters[0].distortion);
    EXPECT_NEAR(rawX, 306.0f, 1e-3f);
    EXPECT_NEAR(rawY, 231.0f, 1e-3f);
}

TEST_F(CalibrationModelTest, VisibilityUsesTheImageRegion)
{
    CalibrationModel model;
    model.setCameraCount(1);
    setDlt(model, 0, kCamera);
    // The image point (x, y) of the plane Z = 0 is (2 (x - 256), 2 (256 - y), 0).
    auto pointAt = [](float x, float y) { return VtPoint{2 * (x - 256), 2 * (256 - y), 0}; };

    // Region limits are inclusive and ordered as x range, then y range: in {100, 300, 50, 200} the
    // corner (100, 200) is visible, but x = 99 or y = 201 is not. The last case lies inside its
    // region and is refused by the fixed bounds, as 900 > 768.
    const struct
    {
        VtImageEdges region;
        float x, y;
        bool visible;
    } cases[] = {
        {{}, 500, 430, true},       {{}, 500, 450, false},      {{}, 512, 440, true},
        {{}, -1, 200, false},       {{100, 300, 50, 200}, 100, 200, true},
        {{100, 300, 50, 200}, 99, 100, false}, {{100, 300, 50, 200}, 200, 201, false},
        {{0, 1000, 0, 1000}, 900, 700, false},  // outside [-256, 768]
    };
    for (const auto& c : cases) {
        model.extraParameters[0].imageRegion = c.region;
        EXPECT_EQ(model.isPointVisible(pointAt(c.x, c.y), 0), c.visible)
            << "(" << c.x << ", " << c.y << ")";
    }

    // A lens whose model has no inverse far from its centre: such positions are refused.
    model.extraParameters[0].imageRegion.clear();
    model.extraParameters[0].distortion = VtLensDistortion{-0.5f, 0, 0, 0, 0, 256, 256, 256, 256};
    EXPECT_TRUE(model.isPointVisible(pointAt(300, 256), 0));
    // This point is 200 pixels from the lens centre, the one before only 44. The default region
    // accepts x = 500 above, so the refusal comes from the lens and not from the region.
    EXPECT_FALSE(model.isPointVisible(pointAt(456, 256), 0));

    model.invalidateAll();
    EXPECT_FALSE(model.isPointVisible(pointAt(256, 256), 0));
}

// Casts a ray through a raw pixel and projects points of that ray again. The ray takes the lens
// into account but project does not, so the result is compared with the pixel after distortFloat.
TEST_F(CalibrationModelTest, RaysOfPixelsProjectBackToThem)
{
    CalibrationModel model;
    model.setCameraCount(1);
    setDlt(model, 0, kOblique);
    model.extraParameters[0].distortion = VtLensDistortion{-0.02f, 0, 0, 0, 0, 250, 250, 512, 512};

    const float pixels[][2] = {{256, 256}, {10, 400}, {480, 30}};
    for (const auto& pixel : pixels) {
        float origin[3], direction[3];
        model.pixelToRay(origin, direction, 0, pixel[0], pixel[1]);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(origin[i], model.position[0][i]);
        float cx = pixel[0], cy = pixel[1];
        VtLensDistortion::distortFloat(cx, cy, model.extraParameters[0].distortion);
        // Two distances along the ray are tried because all points in front of the camera on one
        // ray must share a projection; a wrong direction could not satisfy both.
        for (float t : {0.5f, 2.0f}) {
            const VtPoint p = {origin[0] + t * direction[0], origin[1] + t * direction[1],
                               origin[2] + t * direction[2]};
            float x, y;
            EXPECT_TRUE(model.project(p, 0, x, y));
            EXPECT_NEAR(x, cx, 2e-2f);
            EXPECT_NEAR(y, cy, 2e-2f);
        }
    }
}

TEST_F(CalibrationModelTest, ShiftImageMovesProjectionsAndLensCentre)
{
    CalibrationModel model;
    model.setCameraCount(1);
    setDlt(model, 0, kOblique);
    model.setK(0, 0.1f);
    const VtPoint points[] = {{0, 0, 0}, {120, -40, 30}, {-60, 80, -20}};
    float before[3][2];
    for (int i = 0; i < 3; ++i) model.project(points[i], 0, before[i][0], before[i][1]);

    // The shift is built into the DLT, so projections at different depths all move by the same (5,
    // -3) pixels. The lens centre has to follow, from (256, 256) to (261, 253), to keep the
    // distortion aligned with the image.
    model.shiftImage(0, 5.0f, -3.0f);
    for (int i = 0; i < 3; ++i) {
        float x, y;
        EXPECT_TRUE(model.project(points[i], 0, x, y));
        EXPECT_NEAR(x, before[i][0] + 5.0f, 2e-3f);
        EXPECT_NEAR(y, before[i][1] - 3.0f, 2e-3f);
    }
    // After the shift k is zero, while the full lens description keeps the coefficient in k1
    // together with the moved centre.
    EXPECT_EQ(model.extraParameters[0].k, 0.0f);
    EXPECT_FLOAT_EQ(model.extraParameters[0].distortion.k1, 0.1f);
    EXPECT_FLOAT_EQ(model.extraParameters[0].distortion.cx, 261.0f);
    EXPECT_FLOAT_EQ(model.extraParameters[0].distortion.cy, 253.0f);
}

TEST_F(CalibrationModelTest, TransformWorldAndMoveCameraKeepWhatTheCameraSees)
{
    CalibrationModel model;
    model.setCameraCount(2);
    setDlt(model, 0, kOblique);
    // Camera 1 becomes a copy of camera 0 and later shows that moving camera 0 leaves the others
    // alone.
    model.copyCamera(1, model, 0);

    model.transformWorld(identity(), 0);
    expectDlt(model, 0, kOblique, 1e-7f);

    const VtCoordSystem x = rigidMotion();
    VtCoordSystem scaled = x;
    // The uniform scale makes the motion no longer rigid, so both operations are also tested where
    // an inverse cannot be formed by transposing the rotation alone.
    scaled.scaleLocal(1.5f, 1.5f, 1.5f);
    const VtPoint points[] = {{0, 0, 0}, {120, -40, 30}, {-60, 80, -20}};
    for (const VtCoordSystem& motion : {x, scaled}) {
        CalibrationModel moved(model);
        // moveCamera and transformWorld act in opposite directions: the moved camera sees q =
        // motion(p) where the old one saw p.
        moved.moveCamera(motion, 0);
        CalibrationModel transformed(model);
        transformed.transformWorld(motion, 0);
        for (const VtPoint& p : points) {
            VtPoint q;
            motion.transformPoint(q, p);
            float x0, y0, x1, y1, x2, y2;
            model.project(p, 0, x0, y0);
            EXPECT_TRUE(moved.project(q, 0, x1, y1));
            EXPECT_NEAR(x1, x0, 2e-2f);
            EXPECT_NEAR(y1, y0, 2e-2f);
            // The transformed camera sees p where the old one saw q.
            model.project(q, 0, x0, y0);
            transformed.project(p, 0, x2, y2);
            EXPECT_NEAR(x2, x0, 2e-2f);
            EXPECT_NEAR(y2, y0, 2e-2f);
        }
        // Only the moved camera changes, and its centre moves with the motion.
        expectDlt(moved, 1, kOblique);
        VtPoint centre = {model.position[0][0], model.position[0][1], model.position[0][2]};
        // Source and destination are the same point here, so transformPoint has to cope with
        // overlapping arguments.
        motion.transformPoint(centre, centre);
        EXPECT_NEAR(moved.position[0][0], centre.x, 0.05f);
        EXPECT_NEAR(moved.position[0][1], centre.y, 0.05f);
        EXPECT_NEAR(moved.position[0][2], centre.z, 0.05f);
    }
}

TEST_F(CalibrationModelTest, ViewFrameRoundTripsThroughTheCamera)
{
    CalibrationModel model;
    model.setCameraCount(2);
    setDlt(model, 0, kOblique);

    VtCoordSystem view;
    float horizontal, vertical;
    // The window spans 400 pixels each way and is centred on 256. The view frame holds the camera
    // position in row 3.
    model.cameraView(0, 56, 456, 56, 456, view, horizontal, vertical);
    EXPECT_TRUE(view.isOrthogonal());
    // A positive determinant means the frame is right-handed; orthogonality alone would also admit
    // a mirrored one.
    EXPECT_GT(VtMatrix4fDeterminant(view), 0.0f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(view(3, i), model.position[0][i], 1e-2f);

    // The camera of a view frame gives the frame back.
    model.setFromViewFrame(view, 1);
    EXPECT_TRUE(model.isCameraValid(1));
    VtCoordSystem again;
    float h2, v2;
    model.cameraView(1, 56, 456, 56, 456, again, h2, v2);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(again[i], view[i], 1e-2f) << "element " << i;
    // Its angle of view follows from the frame alone: 200 pixels either side of the centre.
    EXPECT_NEAR(h2, 2.0f * std::atan(200.0f), 1e-5f);

    // The overload filling a plain array must give the same 16 elements in the same order, so they
    // are compared exactly.
    float raw[16];
    model.cameraView(0, 56, 456, 56, 456, raw, h2, v2);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(raw[i], view[i]);
}

}  // namespace
