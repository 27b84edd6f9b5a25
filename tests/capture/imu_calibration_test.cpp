/*
 * Covers IMU calibration files and the conversion between raw angle counts and rotations. Most
 * tests compose file text from a common header and body, read it, and compare both the resulting
 * values and the exact status messages. A file comes in two forms, a single unnamed calibration at
 * the top level or a series of IMU sections, and both are written and read back. Messages gather
 * in a shared default status, so each test takes them before the next check depends on them.
 */
#include "capture/imu_calibration.h"

#include "calibration/calibration_test_support.h"
#include "math/rotation.h"
#include "tests/support/work_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

using calibration_test::fileText;

namespace {

using Messages = std::vector<std::string>;

constexpr const char* kHeader = "Quarn IMU Calibration File\nv1.00\n";

void expectNearMatrix(const float* actual, const float* expected, float tolerance, const std::string& what)
{
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " element " << i;
}

// Scalars are compared within a few units in the last place. Rotations get an absolute tolerance
// instead, because a file stores them as rotation vectors and the matrix is rebuilt on reading.
void expectSameCalibration(const ImuCalibration& a, const ImuCalibration& b, const std::string& what)
{
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(a.scale[k], b.scale[k]) << what;
        EXPECT_FLOAT_EQ(a.offset[k], b.offset[k]) << what;
        EXPECT_FLOAT_EQ(a.basePose.translation[k], b.basePose.translation[k]) << what;
        EXPECT_FLOAT_EQ(a.worldPose.translation[k], b.worldPose.translation[k]) << what;
    }
    expectNearMatrix(a.basePose.rotation, b.basePose.rotation, 1e-6f, what + " base");
    expectNearMatrix(a.worldPose.rotation, b.worldPose.rotation, 1e-6f, what + " world");
    EXPECT_FLOAT_EQ(a.frameRate, b.frameRate) << what;
    EXPECT_FLOAT_EQ(a.timeOffset, b.timeOffset) << what;
}

std::string imuBody(const char* rotation, const char* frameRate = "FRAME_RATE: 100\n")
{
    return std::string("BASE_POSE {\n  TRANSLATION: 1 2 3\n  ROTATION: ") + rotation + "\n}\n" + frameRate;
}

// The values differ between axes, so a swapped or dropped component shows up. The world pose keeps
// its default, which lets the sample be written in the simple form without losing anything.
ImuCalibration sampleCalibration()
{
    ImuCalibration c;
    c.scale[0] = 1.5f;
    c.offset[2] = -0.25f;
    c.basePose.translation[1] = 0.1f;
    const VtPoint base{0.3f, -0.2f, 1.1f};
    VtMatrix3fFromRotationVector(c.basePose.rotation, base);
    c.frameRate = 120.0f;
    c.timeOffset = 0.004f;
    return c;
}

using ImuCalibrationTest = calibration_test::TempDirTest;

TEST_F(ImuCalibrationTest, LooksUpImusByName)
{
    const std::string file = writeText("imu.cal", std::string(kHeader) +
                                                      "IMU {\n  NAME: left\n" + imuBody("0 0 0", "FRAME_RATE: 50\n") +
                                                      "}\nIMU {\n  NAME: right\n" + imuBody("0 0 0", "FRAME_RATE: 60\n") +
                                                      "}\n");
    ImuCalibration out;
    // The wanted IMU is the second, so a lookup that returned the first section would give 50.
    ASSERT_TRUE(readImuCalibration(out, file.c_str(), VtStr("right")));
    EXPECT_FLOAT_EQ(out.frameRate, 60.0f);
    EXPECT_FLOAT_EQ(out.basePose.translation[2], 3.0f);

    ImuCalibration untouched;
    EXPECT_FALSE(readImuCalibration(untouched, file.c_str(), VtStr("back")));
    // A failed lookup adds two messages, the specific reason first and then the file. A file that
    // cannot be opened, further down, adds just one.
    EXPECT_EQ(takeStatusTexts(), (Messages{"No IMU named back.", "Unable to read " + file + "."}));
    // 100 is the default frame rate: the output must not take values from an IMU that did not
    // match.
    EXPECT_FLOAT_EQ(untouched.frameRate, 100.0f);
    // Leaving out the name asks for an unnamed IMU, and neither of the two named ones will do.
    EXPECT_FALSE(readImuCalibration(untouched, file.c_str()));
    EXPECT_EQ(takeStatusTexts(), (Messages{"No unnamed IMU found.", "Unable to read " + file + "."}));

    // A single unnamed IMU answers every name.
    const std::string single = writeText("single.cal", std::string(kHeader) + imuBody("0 0 0", "FRAME_RATE: 75\n"));
    for (const char* name : {"", "left", "anything"}) {
        ImuCalibration c;
        ASSERT_TRUE(readImuCalibration(c, single.c_str(), VtStr(name))) << name;
        EXPECT_FLOAT_EQ(c.frameRate, 75.0f);
    }
    EXPECT_FALSE(readImuCalibration(out, path("none.cal").c_str(), VtStr("left")));
    EXPECT_EQ(takeStatusTexts(), Messages{"Unable to open " + path("none.cal") + "."});
}

TEST_F(ImuCalibrationTest, RotationUnits)
{
    float quarterY[9];
    rotationMatrixY(quarterY, static_cast<float>(std::numbers::pi / 2));
    struct Case { const char* rotation; float tolerance; };
    // Without a unit the rotation is in radians. 1.5708 is a rounded quarter turn, about 4e-6 too
    // large, so those cases need a wider tolerance than the 90 degrees.
    const Case cases[] = {{"0 90 0 DEG", 1e-6f}, {"0 1.5708 0", 1e-4f}, {"0 1.5708 0 RAD", 1e-4f}};
    for (const Case& c : cases) {
        std::istringstream in(std::string(kHeader) + imuBody(c.rotation));
        ImuCalibration out;
        ASSERT_TRUE(readImuCalibration(out, in)) << c.rotation;
        expectNearMatrix(out.basePose.rotation, quarterY, c.tolerance, c.rotation);
    }
    struct Failure { std::string text; const char* message; };
    // The message names the full path of the value, so the same mistake inside a section gets the
    // prefix IMU.
    const Failure failures[] = {
        {imuBody("0 90 0 TURNS"), "Invalid units for BASE_POSE.ROTATION."},
        {"IMU {\n" + imuBody("0 90 0 TURNS") + "}\n", "Invalid units for IMU.BASE_POSE.ROTATION."},
    };
    for (const Failure& f : failures) {
        std::istringstream in(kHeader + f.text);
        ImuCalibration out;
        EXPECT_FALSE(readImuCalibration(out, in));
        EXPECT_EQ(takeStatusTexts(), Messages{f.message});
    }
}

TEST_F(ImuCalibrationTest, ReadErrorsFailTheWholeRead)
{
    // The translation has two numbers where three are required.
    const std::string twoAxes = "BASE_POSE {\n  TRANSLATION: 1 2\n  ROTATION: 0 0 0\n}\nFRAME_RATE: 100\n";
    struct Case { const char* name; std::string text; const char* message; };
    // 1e39 is beyond the largest float, about 3.4e38, and has to be rejected instead of becoming
    // infinity. Line numbers count blank and comment lines as well: the blank line moves ROTATION
    // from 5 to 6, and "# rate" moves FRAME_RATE from 7 to 8. The text of a malformed number
    // carries its line, whereas missing, repeated or out of range values are reported without one.
    const Case cases[] = {
        {"zero frame rate", imuBody("0 0 0", "FRAME_RATE: 0\n"), "Invalid value for FRAME_RATE."},
        {"negative frame rate", imuBody("0 0 0", "FRAME_RATE: -5\n"), "Invalid value for FRAME_RATE."},
        {"no frame rate", imuBody("0 0 0", ""), "No value specified for FRAME_RATE."},
        {"no base pose", "FRAME_RATE: 100\n", "No value specified for BASE_POSE."},
        {"no rotation", "BASE_POSE {\n  TRANSLATION: 1 2 3\n}\nFRAME_RATE: 100\n",
         "No value specified for BASE_POSE.ROTATION."},
        {"two frame rates", imuBody("0 0 0") + "FRAME_RATE: 90\n", "Multiple values specified for FRAME_RATE."},
        {"short translation", twoAxes, "Line 4: Invalid value for BASE_POSE.TRANSLATION."},
        {"translation beyond a float", "BASE_POSE {\n  TRANSLATION: 1 2 1e39\n  ROTATION: 0 0 0\n}\n",
         "Line 4: Invalid value for BASE_POSE.TRANSLATION."},
        {"rotation beyond a float", "BASE_POSE {\n  TRANSLATION: 1 2 3\n\n  ROTATION: 0 -1e39 0\n}\n",
         "Line 6: Invalid value for BASE_POSE.ROTATION."},
        {"frame rate beyond a float", imuBody("0 0 0", "# rate\nFRAME_RATE: 1e39\n"),
         "Line 8: Invalid value for FRAME_RATE."},
        {"bad mag", imuBody("0 0 0") + "MAG {\n  OFFSET: 0 0 0\n}\n", "No value specified for MAG.SCALE."},
        {"bad unused section", imuBody("0 0 0") + "LINEAR_ACCEL {\n  OFFSET: 0 0 0\n  SCALE: x\n}\n",
         "Line 10: Invalid value for LINEAR_ACCEL.SCALE."},
        {"pose as value", "BASE_POSE: 1 2 3\nFRAME_RATE: 100\n",
         "BASE_POSE specifies a single value, but should be a section."},
    };
    for (const Case& c : cases) {
        VhIMUCalibData data;
        // An entry present beforehand shows that a failed read neither clears nor extends the
        // list.
        data.addImu(ImuCalibration(), VtStr("kept"));
        std::istringstream in(kHeader + c.text);
        data.read(in);
        const Messages messages = takeStatusTexts();
        // Only the last message is compared, so a case may report others before it.
        EXPECT_EQ(messages.empty() ? "" : messages.back(), c.message) << c.name;
        ASSERT_EQ(data.imus.count(), 1) << c.name;
        EXPECT_STREQ(data.imus[0].name.c_str(), "kept") << c.name;
    }
    std::istringstream wrongHeader("Quarn IMU Calibration File\nv2.00\n" + imuBody("0 0 0"));
    ImuCalibration out;
    EXPECT_FALSE(readImuCalibration(out, wrongHeader));
    // A different version is refused; the wording of that message is left open here.
    EXPECT_FALSE(takeStatusTexts().empty());
}

TEST_F(ImuCalibrationTest, SectionProblemsAreWarnings)
{
    // Three things named IMU go in and two come out. The first is a plain value rather than a
    // section and is skipped. The second is kept although "1st" is no valid identifier, so its
    // name stays empty, and its unknown COLOUR is ignored.
    const std::string text = std::string(kHeader) + "IMU: loose\n" +
                             "IMU {\n  NAME: 1st\n  COLOUR: red\n" + imuBody("0 0 0", "FRAME_RATE: 30\n") + "}\n" +
                             "IMU {\n  NAME: ok\n" + imuBody("0 0 0 # note", "FRAME_RATE: 40\n") + "}\n";
    std::istringstream in(text);
    VhIMUCalibData data;
    data.read(in);
    ASSERT_EQ(data.imus.count(), 2);
    EXPECT_STREQ(data.imus[0].name.c_str(), "");
    EXPECT_STREQ(data.imus[1].name.c_str(), "ok");
    EXPECT_FLOAT_EQ(data.imus[1].calibration.frameRate, 40.0f);
    const Messages messages = takeStatusTexts();
    // Messages follow the order of the file. The bad name accounts for two of them, the cause and
    // then the value it affects.
    EXPECT_EQ(messages, (Messages{"Invalid value for IMU.", "Invalid identifier.", "Unable to read IMU.NAME.",
                                  "Unknown value: IMU.COLOUR."}));
    // Warnings only: the default status does not hold an error.
    std::istringstream again(text);
    data.read(again);
    // The status has to be inspected before takeStatusTexts empties it.
    ASSERT_NE(VtDefaultStatus.first(), nullptr);
    EXPECT_TRUE(VtDefaultStatus.first()->isWarning());
    // Clears the warnings of the second read so that they do not reach a later test.
    takeStatusTexts();
}

TEST_F(ImuCalibrationTest, SimpleFormWritesEveryBlockAndReadsBack)
{
    ImuCalibration c = sampleCalibration();
    std::ostringstream out;
    writeImuCalibration(c, out);
    const std::string text = out.str();
    // The simple form writes all sensor blocks, even those with default values, and puts the scale
    // and offset of the calibration under MAG. Floats are printed with nine significant digits, as
    // in 0.100000001, enough to recover the same float on reading.
    const char* expectedStart = "Quarn IMU Calibration File\nv1.00\n"
                                "ANGULAR_VELOCITY {\n  OFFSET: 0 0 0\n  SCALE: 1 1 1\n}\n"
                                "LINEAR_ACCEL {\n  OFFSET: 0 0 0\n  SCALE: 1 1 1\n}\n"
                                "MAG {\n  OFFSET: 0 0 -0.25\n  SCALE: 1.5 1 1\n}\n"
                                "BASE_POSE {\n  TRANSLATION: 0 0.100000001 0\n  ROTATION: ";
    // Finding the text at position 0 means the output starts with it.
    EXPECT_EQ(text.rfind(expectedStart, 0), 0u) << text;
    // This form writes rotations without a unit, which the reader takes as radians.
    EXPECT_EQ(text.find(" RAD"), std::string::npos) << text;
    EXPECT_NE(text.find("}\nFRAME_RATE: 120\nTIME_OFFSET: 0.00400000019\n"), std::string::npos) << text;

    ASSERT_TRUE(writeImuCalibrationFile(c, path("imu.cal").c_str()));
    EXPECT_EQ(fileText(path("imu.cal")), text);
    ImuCalibration back;
    // The file holds a single unnamed IMU, so whatever name is asked for finds it.
    ASSERT_TRUE(readImuCalibration(back, path("imu.cal").c_str(), VtStr("any")));
    expectSameCalibration(back, c, "simple");
    EXPECT_TRUE(takeStatusTexts().empty());

    EXPECT_FALSE(writeImuCalibrationFile(c, path("missing/imu.cal").c_str()));
    EXPECT_EQ(takeStatusTexts(), Messages{"Unable to open " + path("missing/imu.cal")});
}

// Covers the form with one section per IMU, which names each unit of rotation and is the one that
// carries world poses.
TEST_F(ImuCalibrationTest, SectionFormWritesNamesAndReadsBack)
{
    VhIMUCalibData data;
    ImuCalibration plain;
    plain.frameRate = 60.0f;
    ImuCalibration placed = sampleCalibration();
    placed.worldPose.translation[0] = 5.0f;
    const VtPoint world{0.0f, 0.5f, 0.0f};
    VtMatrix3fFromRotationVector(placed.worldPose.rotation, world);
    data.addImu(plain, VtStr("left"));
    data.addImu(placed, VtStr("right"));

    std::ostringstream out;
    data.write(out);
    const std::string text = out.str();
    // Blocks with default values are left out here: "left" has no sensor block, world pose or time
    // offset between its braces. This is the opposite of the simple form.
    EXPECT_EQ(text.rfind("Quarn IMU Calibration File\nv1.00\nIMU {\n  NAME: left\n  BASE_POSE {\n"
                         "    TRANSLATION: 0 0 0\n    ROTATION: 0 0 0 RAD\n  }\n  FRAME_RATE: 60\n}\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find("ANGULAR_VELOCITY"), std::string::npos);
    EXPECT_NE(text.find("  WORLD_POSE {\n    TRANSLATION: 5 0 0\n    ROTATION: 0 0.5 0 RAD\n  }\n"),
              std::string::npos)
        << text;

    ASSERT_TRUE(data.writeFile(VtStr(path("imu.cal").c_str()), VtDefaultStatus));
    VhIMUCalibData back;
    ASSERT_TRUE(back.readFile(VtStr(path("imu.cal").c_str()), VtDefaultStatus));
    ASSERT_EQ(back.imus.count(), 2);
    const ImuCalibration* right = back.find(VtStr("right"), VtDefaultStatus);
    ASSERT_NE(right, nullptr);
    expectSameCalibration(*right, placed, "right");
    // A calibration whose blocks were omitted must read back with the same defaults.
    expectSameCalibration(*back.find(VtStr("left"), VtDefaultStatus), plain, "left");

    // One unnamed IMU with a world pose keeps the section form.
    VhIMUCalibData unnamed;
    unnamed.addImu(placed, VtStr(""));
    std::ostringstream unnamedOut;
    unnamed.write(unnamedOut);
    // With an empty name the NAME line is omitted, so MAG directly follows the opening brace.
    EXPECT_NE(unnamedOut.str().find("IMU {\n  MAG {"), std::string::npos) << unnamedOut.str();
    EXPECT_FALSE(data.writeFile(VtStr(path("missing/imu.cal").c_str()), VtDefaultStatus));
    EXPECT_EQ(takeStatusTexts(), Messages{"Unable to create " + path("missing/imu.cal") + "."});
}

TEST_F(ImuCalibrationTest, ReadingCostGrowsInProportionToTheSections)
{
    // Growing the list must not move all earlier entries for each new section, since the number of
    // carried elements would then rise with the square of n.
    test_support::expectLinearCost("elements carried", [&](int multiple) {
        const int n = 1000 * multiple;
        std::string text = kHeader;
        for (int i = 0; i < n; ++i)
            text += "IMU {\n  NAME: imu" + std::to_string(i) + "\n" + imuBody("0 0 0") + "}\n";
        std::istringstream in(text);
        VhIMUCalibData data;
        const VtWorkTally work = test_support::workOf([&] { data.read(in); });
        // Having no messages shows that the generated text is valid and the tally measures a
        // complete read.
        EXPECT_EQ(takeStatusTexts(), Messages{});
        EXPECT_EQ(data.imus.count(), n);
        EXPECT_STREQ(data.imus[n - 1].name.c_str(), ("imu" + std::to_string(n - 1)).c_str());
        return work.elementsCarried;
    });
}

TEST(ImuRawAngles, ConvertBetweenRawAnglesAndRotations)
{
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    const VtMatrix3f identity = imuRawAnglesToMatrix(zero);
    const float expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Zero angles must give the identity exactly, hence the tolerance of 0.
    expectNearMatrix(identity, expected, 0.0f, "zero");

    // A half turn is 32767 counts, so -16383.5 is minus a quarter turn.
    const float halfTurn[3] = {32767.0f, -16383.5f, 0.0f};
    const std::array<float, 3> radians = imuRawAnglesToRadians(halfTurn);
    // The full half turn is compared exactly, not just within rounding.
    EXPECT_EQ(radians[0], static_cast<float>(std::numbers::pi));
    EXPECT_FLOAT_EQ(radians[1], static_cast<float>(-std::numbers::pi / 2));

    // raw[k] turns about axis k + 1; the axis list 3, 2, 1 gives the product X Y Z.
    const float raw[3] = {3000.0f, -2000.0f, 1000.0f};
    const std::array<float, 3> angles = imuRawAnglesToRadians(raw);
    float x[9], y[9], z[9], xy[9], xyz[9];
    rotationMatrixX(x, angles[0]);
    rotationMatrixY(y, angles[1]);
    rotationMatrixZ(z, angles[2]);
    // Rotations about different axes do not commute, so with three nonzero angles another order of
    // multiplication would give a different matrix.
    VtMatrix3fMultiply(xy, x, y);
    VtMatrix3fMultiply(xyz, xy, z);
    const VtMatrix3f rotation = imuRawAnglesToMatrix(raw);
    expectNearMatrix(rotation, xyz, 1e-6f, "order");

    // Going through a float matrix and back may shift an angle by up to one count.
    const std::array<float, 3> back = imuMatrixToRawAngles(rotation);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], raw[k], 1.0f) << k;

    struct Case { double angle; int raw; };
    // Angles scale by 32767 / pi, are rounded, and wrap like a signed 16-bit number. 1.5 pi is
    // 49150.5, which rounds to 49151 and wraps to 49151 - 65536 = -16385. A full turn is 65534
    // counts, two short of 65536, so it comes out as -2 and not 0.
    const Case cases[] = {{0.0, 0},
                          {std::numbers::pi, 32767},
                          {-std::numbers::pi, -32767},
                          {1.5 * std::numbers::pi, -16385},
                          {2.0 * std::numbers::pi, -2},
                          {std::numbers::pi / 2, 16384}};
    for (const Case& c : cases) EXPECT_EQ(radiansToImuRaw(static_cast<float>(c.angle)), c.raw) << c.angle;
}

} // namespace
