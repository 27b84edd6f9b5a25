/*
 * Checks that a camera set takes on the right DLT as the frame number changes. Small helpers build
 * calibration text, readFromStream parses it into VhCalibrationData, and setFromCalibrationData
 * fills the Dlt_t set and the DltKeying together. applyFrame then overwrites the coefficients of
 * keyed cameras in the set, along with the matrix and geometry derived from them, and leaves
 * static cameras untouched. The value written as L1 and L4 doubles as a label, so reading L1 back
 * tells which key is installed.
 */
#include "calibration/dlt_keying.h"

#include "calibration/tracker_calibration.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A DLT block with L1 = L4 = value, L6 = L11 = 1 and zeros elsewhere (finite geometry).
std::string dltText(int value)
{
    const std::string v = std::to_string(value);
    return "DLT {\n" + v + " 0 0 " + v + "\n0 1 0 0\n0 0 1\n}\n";
}

// The text closes its own FRAME brace, so several can be joined inside one CAMERA block, as kFile
// does for camera 1.
std::string frameText(int id, int value)
{
    return "FRAME {\nFRAME_ID: " + std::to_string(id) + "\n" + dltText(value) + "}\n";
}

// Camera 0 is static (all 7); camera 1 is keyed at frames 1 and 5 (values 1 and 5); camera
// 2 is keyed at frame 10 only (value 10).
const std::string kFile = std::string("Vyr Camera Calibration File\nv1.00\n") +
                          "CAMERA {\n" + dltText(7) + "}\n" +
                          "CAMERA {\n" + frameText(1, 1) + frameText(5, 5) + "}\n" +
                          "CAMERA {\n" + frameText(10, 10) + "}\n";

class DltKeyingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // VtDefaultStatus outlives a single test, so messages left by an earlier one would fail
        // the check after the read.
        VtDefaultStatus.clear();
        VhCalibrationData data;
        VtISStream in(kFile.c_str());
        data.readFromStream(in);
        ASSERT_EQ(VtDefaultStatus.first(), nullptr);
        ASSERT_EQ(data.cameraCount, 3);
        set.setFromCalibrationData(keying, data);
    }

    // The value of L1 (and L4) installed for camera c.
    float installed(int c) const { return set.dlt[c][0]; }

    Dlt_t set;
    DltKeying keying;
};

TEST_F(DltKeyingTest, InstallsTheKeyInForceAtEachFrame)
{
    // Camera 0 has no FRAME block, so the list holds the camera indices 1 and 2.
    ASSERT_EQ(keying.keyedCameras.count(), 2);
    EXPECT_EQ(keying.keyedCameras[0], 1);
    EXPECT_EQ(keying.keyedCameras[1], 2);
    // One entry per key, whatever the frames they cover.
    EXPECT_EQ(keying.cameras[1].frames.frameCount(), 5);
    // The frame count is the number of the last key: keys at 1 and 5 give five frames but two
    // stored entries.
    EXPECT_EQ(keying.cameras[1].frames.keyCount(), 2);
    EXPECT_EQ(keying.cameras[2].frames.frameCount(), 10);
    EXPECT_EQ(keying.cameras[2].frames.keyCount(), 1);

    struct Case
    {
        int frame;
        float camera1;
        float camera2;
    };
    // Before, at, between and after the keys; frames below 1 count as frame 1.
    const Case cases[] = {{1, 1, 10},  {3, 1, 10},   {5, 5, 10}, {10, 5, 10}, {500, 5, 10},
                          {4, 1, 10},  {0, 1, 10},   {-7, 1, 10}, {6, 5, 10}};
    for (const Case& c : cases) {
        // The cases jump back and forth, from 500 to 4 and on to 0, so the result must depend on
        // the frame asked for and not on the one before.
        keying.applyFrame(set, c.frame);
        EXPECT_EQ(installed(1), c.camera1) << "frame " << c.frame;
        EXPECT_EQ(installed(2), c.camera2) << "frame " << c.frame;
        // The derived data follows the installed key.
        EXPECT_EQ(set.cameraMatrix[1][0][3], 10.0f * c.camera1) << "frame " << c.frame;
        EXPECT_EQ(set.dlt[1][10], 1.0f);
    }
}

TEST_F(DltKeyingTest, GeometryFollowsTheInstalledKey)
{
    keying.applyFrame(set, 5);
    Dlt_t reference;
    DltKeying unused;
    VhCalibrationData data;
    data.setCameraCount(1);
    VtDArray<float> dlt(11);
    // Copying the installed row gives a one-camera static calibration with the same coefficients,
    // whose geometry then comes from the normal load path.
    std::memcpy(dlt.data(), set.dlt[1], sizeof set.dlt[1]);
    data.setCameraDlt(0, dlt);
    reference.setFromCalibrationData(unused, data);

    // Compared bit for bit: both sides start from equal coefficients, so not even a rounding
    // difference is accepted.
    EXPECT_EQ(std::memcmp(&set.position[1], &reference.position[0], sizeof(Dlt_t::Float3)), 0);
    EXPECT_EQ(std::memcmp(&set.lineOfSight[1], &reference.lineOfSight[0], sizeof(Dlt_t::Float3)),
              0);
    EXPECT_EQ(std::memcmp(&set.xAxis[1], &reference.xAxis[0], sizeof(Dlt_t::Float3)), 0);
    EXPECT_EQ(std::memcmp(&set.yAxis[1], &reference.yAxis[0], sizeof(Dlt_t::Float3)), 0);
}

TEST_F(DltKeyingTest, LeavesStaticCamerasAlone)
{
    // A static camera keeps whatever it holds, as drift compensation may have changed it.
    set.dlt[0][3] = 42.0f;
    // Writing into dlt leaves the derived data stale; these two calls bring the matrix and then
    // the geometry up to date.
    set.updateCameraMatrix(0);
    set.updateCameraGeometry(0);
    const Dlt_t::Float3 position = set.position[0];

    for (int frame : {1, 5, 11}) keying.applyFrame(set, frame);
    EXPECT_EQ(set.dlt[0][0], 7.0f);
    EXPECT_EQ(set.dlt[0][3], 42.0f);
    // This matrix entry is ten times L4, so 42 gives 420.
    EXPECT_EQ(set.cameraMatrix[0][0][3], 420.0f);
    EXPECT_EQ(std::memcmp(&set.position[0], &position, sizeof position), 0);
}

TEST_F(DltKeyingTest, ReinstallsAKeyOverAChangedDlt)
{
    keying.applyFrame(set, 2);
    // Drift compensation moved the keyed camera; the same frame puts the key back.
    set.dlt[1][0] = 99.0f;
    set.updateCameraMatrix(1);
    set.updateCameraGeometry(1);
    keying.applyFrame(set, 2);
    EXPECT_EQ(set.dlt[1][0], 1.0f);
    EXPECT_EQ(set.cameraMatrix[1][0][0], 1.0f);
}

TEST(DltKeyingFarKeyTest, AKeyAtTheLastFrameAllowedHoldsOneEntry)
{
    VtDefaultStatus.clear();
    const std::string text = std::string("Vyr Camera Calibration File\nv1.00\n") + "CAMERA {\n" +
                             frameText(3, 3) + frameText(kMaxCalibrationFrameId, 8) + "}\n";
    VhCalibrationData data;
    VtISStream in(text.c_str());
    data.readFromStream(in);
    ASSERT_EQ(VtDefaultStatus.first(), nullptr);
    Dlt_t set;
    DltKeying keying;
    set.setFromCalibrationData(keying, data);
    ASSERT_EQ(keying.cameras.count(), 1);
    EXPECT_EQ(keying.cameras[0].frames.frameCount(), kMaxCalibrationFrameId);
    EXPECT_EQ(keying.cameras[0].frames.keyCount(), 2);
    const int last = kMaxCalibrationFrameId;
    // Frame last - 1 still takes the key of frame 3, while last and the far larger 2000000000 take
    // the second key, value 8.
    for (const int frame : {1, 3, 4, last - 1, last, 2000000000}) {
        keying.applyFrame(set, frame);
        EXPECT_EQ(set.dlt[0][0], frame < last ? 3.0f : 8.0f) << frame;
    }
}

TEST(DltKeyingWithoutFramesTest, ChangesNothing)
{
    VtDefaultStatus.clear();
    VhCalibrationData data;
    const std::string text = std::string("Vyr Camera Calibration File\nv1.00\nCAMERA {\n") +
                             dltText(3) + "}\n";
    VtISStream in(text.c_str());
    data.readFromStream(in);
    ASSERT_EQ(VtDefaultStatus.first(), nullptr);
    Dlt_t set;
    DltKeying keying;
    set.setFromCalibrationData(keying, data);
    // Without a FRAME block no camera counts as keyed, yet the camera still has its entry in
    // cameras.
    EXPECT_TRUE(keying.keyedCameras.isEmpty());
    EXPECT_EQ(keying.cameras.count(), 1);
    keying.applyFrame(set, 1);
    EXPECT_EQ(set.dlt[0][0], 3.0f);
}

} // namespace
