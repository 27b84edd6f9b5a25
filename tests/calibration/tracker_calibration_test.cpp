/*
 * Checks how a calibration set is filled from DLT coefficients and what it derives from them:
 * camera matrix, projection, camera centre and viewing axes. Most tests build a set through
 * setFromCalibrationData, the step that also splits keyed cameras off into a DltKeying; others
 * load the three-camera fixture file. A keyed camera gets its DLT only when the keying applies a
 * frame to the set, so tests that need that camera do this first. Loading and writing report
 * through the process-wide VtDefaultStatus, which is cleared wherever old messages could disturb a
 * check.
 */
#include "calibration/tracker_calibration.h"

#include "calibration/calibration_test_support.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Dlt = std::array<float, 11>;

// L1, L6 and L11 are 1, so a point projects with x and y divided by z + 1, and the camera centre
// lies at (0, 0, -1).
const Dlt kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A set with one camera per DLT, installed the way a file is.
Dlt_t setWithDlts(const std::vector<Dlt>& dlts, DltKeying& keying)
{
    // The camera count has to be set first, as it makes room for the DLTs. No frames are added, so
    // the cameras are static and the keying lists none as keyed.
    VhCalibrationData data;
    data.setCameraCount(static_cast<int>(dlts.size()));
    for (int c = 0; c < data.cameraCount; ++c) {
        VtDArray<float> coefficients(11);
        for (int j = 0; j < 11; ++j) coefficients[j] = dlts[c][j];
        data.setCameraDlt(c, coefficients);
    }
    Dlt_t set;
    set.setFromCalibrationData(keying, data);
    return set;
}

// For tests that need no keying: the cameras are static, so the set is complete without it.
Dlt_t setWithDlts(const std::vector<Dlt>& dlts)
{
    DltKeying keying;
    return setWithDlts(dlts, keying);
}

// The tolerance is absolute, which suits the expected values here, whose size is at most 10.
void expectFloat3(const Dlt_t::Float3& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-5f) << what;
    EXPECT_NEAR(v.y, y, 1e-5f) << what;
    EXPECT_NEAR(v.z, z, 1e-5f) << what;
}

// The file has three cameras, of which the one at index 1 is keyed over three frames; tests below
// rely on that.
std::string fixturePath()
{
    return std::string(MOKAR_TEST_DATA_DIR) + "/three_cameras.cal";
}

// Holds in whatever order the tests of this file run, because the others work on sets of their
// own.
TEST(TrackerCalibrationTest, ProcessWideSetStartsEmpty)
{
    EXPECT_EQ(trackerCalibration.cameraCount, 0);
    EXPECT_TRUE(trackerCalibration.dlt.isEmpty());
}

// Image coordinates are measured from (256, 256) with y pointing down, so the second row of the
// DLT is subtracted. The offsets L4 and L8 count ten times.
TEST(TrackerCalibrationTest, ProjectsSimpleDlts)
{
    // With L9 to L11 at zero the denominator is 1 for all points, so no perspective division
    // shows: (10, 20, 5) gives 256 + 10 and 256 - 20.
    const Dlt flat = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    struct Case
    {
        const char* what;
        Dlt dlt;
        VtPoint point;
        float x;
        float y;
    };
    // In the perspective case the denominator is 1 + 1 = 2, so (3, 4, 1) lands at 256 + 1.5 and
    // 256 - 2. A negative denominator is still projected; zero or NaN yields (-1, -1). An all-zero
    // DLT has denominator 1 and gives the image centre.
    const Case cases[] = {
        {"affine", flat, {10, 20, 5}, 266, 236},
        {"affine origin", flat, {0, 0, 0}, 256, 256},
        {"L4 is scaled by 10", {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0}, {0, 0, 0}, 266, 256},
        {"L8 is scaled by 10", {1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}, {0, 0, 0}, 256, 246},
        {"perspective", kIdentity, {3, 4, 1}, 257.5f, 254},
        {"on the x axis ray", kIdentity, {-1, 0, -2}, 257, 256},
        {"zero denominator", kIdentity, {5, 6, -1}, -1, -1},
        {"NaN denominator", kIdentity, {0, 0, std::nanf("")}, -1, -1},
        {"no DLT", {}, {7, 8, 9}, 256, 256},
    };
    for (const Case& c : cases) {
        const Dlt_t set = setWithDlts({c.dlt});
        // Starting at 0, a value no case expects, shows that the call writes both outputs even
        // when the point cannot be projected.
        float x = 0, y = 0;
        set.projectPoint(c.point, 0, x, y);
        EXPECT_FLOAT_EQ(x, c.x) << c.what;
        EXPECT_FLOAT_EQ(y, c.y) << c.what;
    }
}

TEST(TrackerCalibrationTest, BuildsTheCameraMatrixWithScaledTranslation)
{
    // Eleven different coefficients reveal a swapped row or column. L4 and L8 become 40 and 80,
    // and the last element, which has no coefficient, is fixed at 1.
    const Dlt_t set = setWithDlts({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}});
    const float expected[3][4] = {{1, 2, 3, 40}, {5, 6, 7, 80}, {9, 10, 11, 1}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_EQ(set.cameraMatrix[0][i][j], expected[i][j]);
    }
}

// The centre is the point that the camera matrix maps to zero. In these cases the x axis, y axis
// and line of sight are the columns of the inverted left 3x3 part, after the sign has been
// settled.
TEST(TrackerCalibrationTest, DerivesCameraGeometry)
{
    struct Case
    {
        const char* what;
        Dlt dlt;
        Dlt_t::Float3 position, lineOfSight, xAxis, yAxis;
    };
    // For the identity the 3x3 part is negated, so its inverse has -1 on the diagonal and all
    // three directions come out negative. The centre does not depend on that sign.
    const Case cases[] = {
        // Positive determinant: the matrix is negated before the inversion.
        {"identity", kIdentity, {0, 0, -1}, {0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
        // Negative determinant: the signs stay.
        {"mirrored", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, -1}, {0, 0, 1}, {-1, 0, 0},
         {0, 1, 0}},
        // The sign comes from the middle cofactor: -(L1 L10 - L2 L9) L7 = -1.
        {"swapped rows", {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0},
         {0, 0, 1}},
        // And here from the first one: (L5 L10 - L6 L9) L3 = -1.
        {"reversed axes", {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, 1},
         {0, 1, 0}},
        {"L4 moves the centre by 10", {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1}, {-10, 0, -1},
         {0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        const Dlt_t set = setWithDlts({c.dlt});
        expectFloat3(set.position[0], c.position.x, c.position.y, c.position.z, c.what);
        expectFloat3(set.lineOfSight[0], c.lineOfSight.x, c.lineOfSight.y, c.lineOfSight.z,
                     c.what);
        expectFloat3(set.xAxis[0], c.xAxis.x, c.xAxis.y, c.xAxis.z, c.what);
        expectFloat3(set.yAxis[0], c.yAxis.x, c.yAxis.y, c.yAxis.z, c.what);
    }

    // A zero matrix has no inverse. The result need not be non-finite in all coordinates, so one
    // such coordinate is enough.
    const Dlt_t zero = setWithDlts({Dlt{}});
    EXPECT_FALSE(std::isfinite(zero.position[0].x) && std::isfinite(zero.position[0].y) &&
                 std::isfinite(zero.position[0].z));
}

// Ties the derived geometry to projectPoint: a point on the ray built from the centre, line of
// sight and axes must project to the pixel the ray was built for.
TEST(TrackerCalibrationTest, RaysProjectBackToTheirImagePoint)
{
    DltKeying keying;
    Dlt_t set;
    ASSERT_TRUE(set.loadCalibrationFile(fixturePath().c_str(), keying));
    VtDefaultStatus.clear();
    // Index 1 is left out because that camera is keyed and no frame is applied here.
    for (int c : {0, 2}) {
        for (const VtPoint2D image : {VtPoint2D{256, 256}, VtPoint2D{10, 480}, VtPoint2D{500, 30}}) {
            // Different distances along one ray must give the same pixel, which fails if the
            // centre is wrong.
            for (const float t : {0.5f, 1.0f, 4.0f}) {
                // Undoes the image convention of the projection: u grows to the right, v upwards.
                // Pixel (10, 480) becomes u = -246 and v = -224.
                const float u = image.x - 256, v = 256 - image.y;
                const Dlt_t::Float3& o = set.position[c];
                const Dlt_t::Float3& l = set.lineOfSight[c];
                const Dlt_t::Float3& xa = set.xAxis[c];
                const Dlt_t::Float3& ya = set.yAxis[c];
                const VtPoint p = {o.x + t * (l.x + u * xa.x + v * ya.x),
                                   o.y + t * (l.y + u * xa.y + v * ya.y),
                                   o.z + t * (l.z + u * xa.z + v * ya.z)};
                float x = 0, y = 0;
                set.projectPoint(p, c, x, y);
                EXPECT_NEAR(x, image.x, 0.01f) << c << " t=" << t;
                EXPECT_NEAR(y, image.y, 0.01f) << c << " t=" << t;
            }
        }
    }
}

// A camera matrix is defined only up to a factor, so the DLT must come back whatever the scale or
// sign.
TEST(TrackerCalibrationTest, DltFromCameraMatrixUndoesTheMatrix)
{
    const Dlt source = {0.5f, -1.25f, 2, 3.5f, 4, 5, -6, 0.75f, 1e-3f, -2e-3f, 5e-4f};
    Dlt_t set = setWithDlts({source});
    float scaled[3][4];
    for (int i = 0; i < 3; ++i) {
        // The factor has to be divided out through the last element, now -4. L4 is 3.5, stored as
        // 35 and scaled to -140; dividing by -4 and then by 10 gives 3.5 again.
        for (int j = 0; j < 4; ++j) scaled[i][j] = -4.0f * set.cameraMatrix[0][i][j];
    }
    float dlt[11];
    Dlt_t::dltFromCameraMatrix(dlt, scaled);
    for (int j = 0; j < 11; ++j) EXPECT_FLOAT_EQ(dlt[j], source[j]) << "L" << j + 1;
}

TEST(TrackerCalibrationTest, InstallsFileDataAndItsKeys)
{
    VhCalibrationData data;
    data.setCameraCount(3);
    // This camera has a K but keeps the default lens model: the K becomes k1, with centre 256 and
    // scale 1 as defaults.
    data.extraParameters[0].k = 0.5f;
    data.extraParameters[0].name = "zero";
    // The reverse case: no K, but a lens model of its own, which has to arrive unchanged.
    data.extraParameters[1].distortion.cx = 250.0f;
    data.extraParameters[1].distortion.k2 = 0.01f;
    const float key[11] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    // The second key repeats the DLT of the first but still extends the keyed range to two frames.
    data.frames[2].append(1, key);
    data.frames[2].append(2, key);
    VtDArray<float> fixed(11);
    for (int j = 0; j < 11; ++j) fixed[j] = kIdentity[j];
    data.setCameraDlt(1, fixed);

    DltKeying keying;
    Dlt_t set;
    set.setFromCalibrationData(keying, data);
    ASSERT_EQ(set.cameraCount, 3);
    EXPECT_EQ(set.names[0], "zero");
    EXPECT_TRUE(set.names[1].isNull());

    const VtLensDistortion& k = set.lensDistortion[0];
    EXPECT_EQ(k.k1, 0.5f);
    EXPECT_EQ(k.k2, 0.0f);
    EXPECT_EQ(k.cx, 256.0f);
    EXPECT_EQ(k.cy, 256.0f);
    EXPECT_EQ(k.sx, 1.0f);
    EXPECT_EQ(k.sy, 1.0f);
    EXPECT_EQ(set.lensDistortion[1].cx, 250.0f);
    EXPECT_EQ(set.lensDistortion[1].k2, 0.01f);

    // A correct projection shows that installing also builds the matrix of the static camera; no
    // further call is needed.
    float x = 0, y = 0;
    set.projectPoint({3, 4, 1}, 1, x, y);
    EXPECT_FLOAT_EQ(x, 257.5f);
    EXPECT_FLOAT_EQ(y, 254.0f);

    // The keying has an entry for each camera, static ones included with no frames, while
    // keyedCameras lists just the indices of those with keys.
    ASSERT_EQ(keying.cameras.count(), 3);
    EXPECT_TRUE(keying.cameras[0].frames.isEmpty());
    ASSERT_EQ(keying.cameras[2].frames.frameCount(), 2);
    EXPECT_EQ(keying.cameras[2].frames.dltAt(2)[10], 2.0f);
    ASSERT_EQ(keying.keyedCameras.count(), 1);
    EXPECT_EQ(keying.keyedCameras[0], 2);

    // The keyed camera takes its DLT from the keying.
    keying.applyFrame(set, 1);
    EXPECT_EQ(set.dlt[2][0], 2.0f);
    // The matrix is rebuilt along with the DLT: an L4 of 2 appears as 20.
    EXPECT_EQ(set.cameraMatrix[2][0][3], 20.0f);

    // Reinstalling smaller data shrinks the set and the keying.
    data.setCameraCount(1);
    // The camera at index 2 no longer exists, so an index left in keyedCameras would point past
    // the end of the set.
    set.setFromCalibrationData(keying, data);
    EXPECT_EQ(set.cameraCount, 1);
    EXPECT_EQ(set.dlt.count(), 1);
    EXPECT_EQ(set.names.count(), 1);
    EXPECT_EQ(keying.cameras.count(), 1);
    EXPECT_TRUE(keying.keyedCameras.isEmpty());
}

TEST(TrackerCalibrationTest, LoadsFilesAndKeepsTheSetOnFailure)
{
    VtDefaultStatus.clear();
    DltKeying keying;
    Dlt_t set;
    // An empty set accepts the number of cameras the file has; once filled, that number is what
    // later files must match.
    ASSERT_TRUE(set.loadCalibrationFile(fixturePath().c_str(), keying));
    EXPECT_EQ(set.cameraCount, 3);
    EXPECT_EQ(set.names[1], "keyed");
    ASSERT_EQ(keying.keyedCameras.count(), 1);
    EXPECT_EQ(keying.keyedCameras[0], 1);
    EXPECT_EQ(keying.cameras[1].frames.frameCount(), 3);
    EXPECT_FLOAT_EQ(set.lensDistortion[1].k1, 0.05f);

    // Four cameras in use: a file of three is refused and nothing changes.
    DltKeying fourKeying;
    Dlt_t four = setWithDlts({kIdentity, kIdentity, kIdentity, kIdentity}, fourKeying);
    EXPECT_FALSE(four.loadCalibrationFile(fixturePath().c_str(), fourKeying));
    ASSERT_NE(VtDefaultStatus.first(), nullptr);
    // The newest message comes first and tells of the failed load; the cause, the camera count, is
    // the one after it.
    const VtStatus::Message* inner = VtDefaultStatus.first()->next();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->text(), "The calibration file contains 3 cameras, but 4 cameras were expected.");
    VtDefaultStatus.clear();
    EXPECT_EQ(four.cameraCount, 4);
    EXPECT_EQ(four.dlt[3][0], 1.0f);
    // The fixture file names its cameras, so a null name shows that not even part of it was taken
    // over.
    EXPECT_TRUE(four.names[0].isNull());
    EXPECT_TRUE(fourKeying.keyedCameras.isEmpty());
    EXPECT_EQ(fourKeying.cameras.count(), 4);

    // A file that cannot be opened also leaves the loaded cameras as they were.
    EXPECT_FALSE(set.loadCalibrationFile("/nonexistent/cameras.cal", keying));
    VtDefaultStatus.clear();
    EXPECT_EQ(set.cameraCount, 3);
}

TEST(TrackerCalibrationTest, WritesTheSetAsStaticCalibration)
{
    VtDefaultStatus.clear();
    DltKeying keying;
    Dlt_t set;
    ASSERT_TRUE(set.loadCalibrationFile(fixturePath().c_str(), keying));
    // Puts the DLT of frame 3 into the set, so the written file holds the keyed camera as it
    // stands at that frame.
    keying.applyFrame(set, 3);

    const calibration_test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("set.cal");
    set.writeCalibrationFile(path.c_str());
    EXPECT_EQ(VtDefaultStatus.first(), nullptr);

    VhCalibrationData back;
    back.read(path.c_str());
    ASSERT_EQ(VtDefaultStatus.first(), nullptr);
    ASSERT_EQ(back.cameraCount, 3);
    // The set carries no keys, since those live in the keying, and so the file cannot be animated.
    EXPECT_FALSE(back.anyCameraHasFrames());
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(back.extraParameters[c].k, 0.0f);
        EXPECT_TRUE(back.extraParameters[c].imageRegion.isZero());
        // The comparison is exact, so the file has to keep the full precision of each float. The
        // file model is indexed by coefficient and then camera, the set the other way round.
        for (int j = 0; j < 11; ++j) EXPECT_EQ(back.dlt[j][c], set.dlt[c][j]) << c << " L" << j + 1;
    }
    // The K of the keyed camera now travels as its lens model.
    EXPECT_FLOAT_EQ(back.extraParameters[1].distortion.k1, 0.05f);
    EXPECT_EQ(back.extraParameters[0].distortion.cx, 250.5f);
    EXPECT_EQ(back.extraParameters[0].name, "left");
    EXPECT_TRUE(back.extraParameters[2].name.isNull());

    // The same conversion without a file: three cameras and no keyed frames.
    const VhCalibrationData data = calibrationDataFromSet(set);
    EXPECT_EQ(data.cameraCount, 3);
    EXPECT_FALSE(data.anyCameraHasFrames());
}

} // namespace
