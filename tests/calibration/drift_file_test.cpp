/*
 * Tests the text file that stores the rotation offset of each drifted camera beside the reference
 * calibration it was measured against. Writing puts out a CAMERA block for cameras with a non-zero
 * offset, in degrees, while memory holds radians. Reading matches a block to a camera of the
 * loaded calibration by name and reference values, and then sets that camera's offset. Three
 * outlets are checked separately: a status for errors in the content, a message stream for notes
 * that do not stop reading, and VtDefaultStatus for tag syntax errors.
 */
#include "calibration/drift_file.h"

#include "calibration/drift_fixture.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>

namespace {

using drift_fixture::messageAt;

constexpr const char* kHeader = "Quarn Calibration Drift File\nv1.00\n";
constexpr VhCalibrationDrift::RotationOffset kZero{0.0f, 0.0f, 0.0f};

// The offsets are sized to the camera count and zeroed, so a non-zero offset after a read must
// come from the file or from the test itself.
DriftFileRecord threeCameraRecord()
{
    DriftFileRecord record{drift_fixture::threeCameras(), {}};
    record.offsets.resize(drift_fixture::kCameraCount, kZero);
    return record;
}

std::string written(const DriftFileRecord& record)
{
    std::ostringstream out;
    writeCalibrationDriftFile(out, record);
    return out.str();
}

// The REFERENCE body the writer produces for camera c.
std::string referenceBody(const VhCalibrationData& calibration, int c)
{
    std::ostringstream out;
    // Nine significant digits are enough to bring a float back exactly, which the matching of
    // reference values depends on.
    out.precision(9);
    calibration.writeDltBlock(out, c, "    ");
    calibration.writeDistortion(out, c, "    ");
    return out.str();
}

// A CAMERA block for camera c of the calibration with the given ROTATION_OFFSET body.
std::string cameraBlock(const VhCalibrationData& calibration, int c, const std::string& offset)
{
    // A NAME line is written even for an empty name, so this helper matches the writer only for
    // named cameras.
    return "CAMERA {\n  NAME: " + std::string(calibration.extraParameters[c].name.c_str()) +
           "\n  REFERENCE {\n" + referenceBody(calibration, c) + "  }\n" + offset + "}\n";
}

struct ReadResult
{
    DriftFileRecord record;
    VtStatus status;
    std::string messages;
};

// Reads into a fresh three-camera record. Tests that need other offsets or a changed calibration
// beforehand call openCalibrationDriftFile themselves.
ReadResult readText(const std::string& text)
{
    ReadResult result{threeCameraRecord(), {}, {}};
    std::istringstream in(text);
    std::ostringstream messages;
    openCalibrationDriftFile(in, result.record, result.status, messages);
    result.messages = messages.str();
    return result;
}

// first() is the newest message, so an older error followed by a plain note would not count here.
bool isError(const VtStatus& status)
{
    return status.first() != nullptr && status.first()->isError();
}

class DriftFileTest : public ::testing::Test
{
protected:
    // Cleared on both sides of each test, because the tag syntax test leaves an error in this
    // shared status.
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(DriftFileTest, AllZeroOffsetsWriteTheHeaderOnly)
{
    EXPECT_EQ(written(threeCameraRecord()), kHeader);
}

TEST_F(DriftFileTest, WritesOffsetInDegreesWithReferenceCalibration)
{
    DriftFileRecord record = threeCameraRecord();
    record.offsets[1] = {0.1f, 0.0f, 0.0f};
    std::ostringstream out;
    writeCalibrationDriftFile(out, record);

    // 180 * 0.1f is exactly 18 in single precision: X is 18 / pi to six digits.
    const std::string offset = "  ROTATION_OFFSET {\n    X: 5.72958\n    Y: 0\n    Z: 0\n  }\n";
    EXPECT_EQ(out.str(), kHeader + cameraBlock(record.calibration, 1, offset));
    // Nine digits for the lens values of the reference, the stream's precision put back.
    EXPECT_NE(out.str().find("      RADIAL1: -0.0123456791\n"), std::string::npos) << out.str();
    // The writer raises the precision for the reference values, so it has to restore the stream's
    // default of 6.
    EXPECT_EQ(out.precision(), 6);
}

TEST_F(DriftFileTest, CameraWithoutNameHasNoNameLineAndNaNCountsAsNonZero)
{
    DriftFileRecord record = threeCameraRecord();
    record.calibration.extraParameters[0].name = VtStr();
    // NaN compares unequal to zero, so a camera with a NaN offset is written and not dropped as
    // undrifted.
    record.offsets[0] = {0.0f, std::nanf(""), 0.0f};
    const std::string text = written(record);
    EXPECT_EQ(text.find("NAME"), std::string::npos);
    const std::string start = "CAMERA {\n  REFERENCE {\n";
    // REFERENCE follows the CAMERA line directly, which shows that the whole NAME line is gone and
    // not just its value.
    EXPECT_EQ(text.substr(std::string(kHeader).size(), start.size()), start);
}

TEST_F(DriftFileTest, RoundTripsOffsetsOfMatchingCameras)
{
    DriftFileRecord source = threeCameraRecord();
    source.offsets[0] = {0.01f, -0.002f, 0.0003f};
    source.offsets[2] = {-0.25f, 0.0f, 1.5f};

    ReadResult result = readText(written(source));
    ASSERT_FALSE(result.status.hasMessages()) << messageAt(result.status, 0);
    EXPECT_EQ(result.messages, "");
    for (int c = 0; c < drift_fixture::kCameraCount; ++c) {
        const VhCalibrationDrift::RotationOffset& want = source.offsets[c];
        const VhCalibrationDrift::RotationOffset& got = result.record.offsets[c];
        // Six significant digits of degrees.
        EXPECT_NEAR(got.x, want.x, 1e-6f * (1.0f + std::fabs(want.x))) << c;
        EXPECT_NEAR(got.y, want.y, 1e-6f * (1.0f + std::fabs(want.y))) << c;
        EXPECT_NEAR(got.z, want.z, 1e-6f * (1.0f + std::fabs(want.z))) << c;
    }
    // Camera 1 had a zero offset and so no block in the file; its zero is the one the record
    // started with.
    EXPECT_EQ(result.record.offsets[1].x, 0.0f);
}

TEST_F(DriftFileTest, ChangedDltOrNameNoLongerMatches)
{
    DriftFileRecord source = threeCameraRecord();
    source.offsets[1] = {0.1f, 0.0f, 0.0f};
    const std::string text = written(source);

    struct Case
    {
        const char* what;
        void (*change)(VhCalibrationData&);
    };
    // nextafter moves L11 of camera 1 by the smallest step a float allows, so even that much makes
    // the camera a different one.
    const Case cases[] = {
        {"last DLT digit",
         [](VhCalibrationData& d) { d.dlt[10][1] = std::nextafter(d.dlt[10][1], 1.0f); }},
        {"name", [](VhCalibrationData& d) { d.extraParameters[1].name = "other"; }},
    };
    for (const Case& c : cases) {
        ReadResult result{threeCameraRecord(), {}, {}};
        c.change(result.record.calibration);
        std::istringstream in(text);
        std::ostringstream messages;
        openCalibrationDriftFile(in, result.record, result.status, messages);
        EXPECT_FALSE(result.status.hasMessages()) << c.what;
        // A block without a matching camera earns a note in the messages, not an error in the
        // status, and its offset is dropped.
        EXPECT_EQ(messages.str(), "Calibration Drift Info: No matching camera\n") << c.what;
        EXPECT_EQ(result.record.offsets[1].x, 0.0f) << c.what;
    }
}

TEST_F(DriftFileTest, CamerasNotInTheFileKeepTheirOffsets)
{
    DriftFileRecord source = threeCameraRecord();
    source.offsets[2] = {0.2f, 0.0f, 0.0f};
    ReadResult result{threeCameraRecord(), {}, {}};
    // This value stands in the record before the read; the file has a block for camera 2 only, so
    // it must survive.
    result.record.offsets[0] = {0.5f, 0.5f, 0.5f};
    std::istringstream in(written(source));
    std::ostringstream messages;
    openCalibrationDriftFile(in, result.record, result.status, messages);
    EXPECT_FALSE(result.status.hasMessages());
    EXPECT_EQ(result.record.offsets[0].x, 0.5f);
    EXPECT_NEAR(result.record.offsets[2].x, 0.2f, 1e-6f);
}

TEST_F(DriftFileTest, UnknownTagsAreNotedAndReadingGoesOn)
{
    const VhCalibrationData calibration = drift_fixture::threeCameras();
    const std::string offset = "  ROTATION_OFFSET {\n    W: 3\n    Y: 90\n  }\n  COLOR: red\n";
    ReadResult result = readText(std::string(kHeader) + "FOO: 1\n" +
                                 cameraBlock(calibration, 0, offset));
    EXPECT_FALSE(result.status.hasMessages()) << messageAt(result.status, 0);
    // The top-level section has no name to print, which leaves two blanks in the first note. The
    // notes follow the order of the tags in the file.
    EXPECT_EQ(result.messages,
              "Unknown tag in  section: FOO\n"
              "Unknown tag in ROTATION_OFFSET section: W\n"
              "Unknown tag in CAMERA section: COLOR\n");
    // The unknown W before it does not end the section: Y is still read, and 90 degrees become pi
    // / 2.
    EXPECT_FLOAT_EQ(result.record.offsets[0].y, static_cast<float>(std::numbers::pi / 2));
}

TEST_F(DriftFileTest, CameraWithoutRotationOffsetKeepsItsOffset)
{
    const VhCalibrationData calibration = drift_fixture::threeCameras();
    ReadResult result{threeCameraRecord(), {}, {}};
    result.record.offsets[2] = {0.3f, 0.0f, 0.0f};
    // The block matches camera 2 but holds no offset, so there is nothing to set and the 0.3
    // stays.
    std::istringstream in(std::string(kHeader) + cameraBlock(calibration, 2, ""));
    std::ostringstream messages;
    openCalibrationDriftFile(in, result.record, result.status, messages);
    EXPECT_FALSE(result.status.hasMessages());
    EXPECT_EQ(result.record.offsets[2].x, 0.3f);
}

TEST_F(DriftFileTest, MalformedFilesGiveTheirErrors)
{
    const VhCalibrationData calibration = drift_fixture::threeCameras();
    const std::string offsetX1 = "  ROTATION_OFFSET {\n    X: 1\n  }\n";
    struct Case
    {
        const char* what;
        std::string text;
        // Message 0 is the newest, the summary for the section, and message 1 the cause reported
        // before it. A nullptr skips the text check, but an error is still required.
        const char* newest;
        const char* older; // nullptr: not checked
    };
    const Case cases[] = {
        {"wrong identifier", "Quarn Something Else\nv1.00\n", nullptr, nullptr},
        {"bad degrees",
         kHeader + cameraBlock(calibration, 0, "  ROTATION_OFFSET {\n    X: abc\n  }\n"),
         "Unable to read ROTATION_OFFSET section.", "Invalid floating point value."},
        {"empty degrees",
         kHeader + cameraBlock(calibration, 0, "  ROTATION_OFFSET {\n    Z:\n  }\n"),
         "Unable to read ROTATION_OFFSET section.", "No value given."},
        {"two offsets", kHeader + cameraBlock(calibration, 0, offsetX1 + offsetX1),
         "Multiple ROTATION_OFFSET sections.", nullptr},
        {"no reference", std::string(kHeader) + "CAMERA {\n  NAME: cam1\n" + offsetX1 + "}\n",
         "Missing REFERENCE section.", nullptr},
        {"bad reference",
         std::string(kHeader) + "CAMERA {\n  NAME: cam1\n  REFERENCE {\n    DLT {\n      1\n"
                                "    }\n  }\n" + offsetX1 + "}\n",
         "Unable to read REFERENCE section.", "Error reading DLT parameters in camera 1."},
        {"duplicate", kHeader + cameraBlock(calibration, 0, offsetX1) +
                          cameraBlock(calibration, 0, offsetX1),
         "Duplicate cameras.", nullptr},
    };
    for (const Case& c : cases) {
        ReadResult result = readText(c.text);
        // Asserted, not just expected, since the message lookups below need at least one message
        // to read.
        ASSERT_TRUE(isError(result.status)) << c.what;
        if (c.newest != nullptr) {
            EXPECT_EQ(messageAt(result.status, 0), c.newest) << c.what;
        }
        if (c.older != nullptr) {
            EXPECT_EQ(messageAt(result.status, 1), c.older) << c.what;
        }
    }
}

TEST_F(DriftFileTest, ErrorStopsReadingButKeepsEarlierOffsets)
{
    const VhCalibrationData calibration = drift_fixture::threeCameras();
    const std::string offsetX1 = "  ROTATION_OFFSET {\n    X: 1\n  }\n";
    // The middle block lacks its REFERENCE. Camera 0 comes before it and keeps 1 degree, about
    // 0.01745 radians; camera 2 comes after it and is never reached.
    const std::string text = kHeader + cameraBlock(calibration, 0, offsetX1) +
                             "CAMERA {\n  NAME: cam2\n}\n" + cameraBlock(calibration, 2, offsetX1);
    ReadResult result = readText(text);
    EXPECT_EQ(messageAt(result.status, 0), "Missing REFERENCE section.");
    EXPECT_NEAR(result.record.offsets[0].x, std::numbers::pi / 180, 1e-7);
    EXPECT_EQ(result.record.offsets[2].x, 0.0f);
}

TEST_F(DriftFileTest, TagSyntaxErrorGoesToTheDefaultStatus)
{
    // The text ends inside the CAMERA block, so its closing brace is missing. The tag reader
    // reports this to VtDefaultStatus, and a caller who looks only at the status passed in will
    // not see it.
    ReadResult result = readText(std::string(kHeader) + "CAMERA {\n  NAME: cam1\n");
    EXPECT_TRUE(isError(VtDefaultStatus));
    EXPECT_EQ(result.messages, "");
}

TEST_F(DriftFileTest, ReadDegreesConvertsOrKeepsTheTarget)
{
    VtStatus status;
    float angle = 7.0f;
    EXPECT_TRUE(readDegrees("180", angle, status));
    EXPECT_FALSE(status.hasMessages());
    EXPECT_FLOAT_EQ(angle, static_cast<float>(std::numbers::pi));

    angle = 7.0f;
    // The return value is true for bad text as well, so success has to be judged from the status.
    // The target keeps its old value of 7.
    EXPECT_TRUE(readDegrees("x1", angle, status));
    EXPECT_EQ(messageAt(status, 0), "Invalid floating point value.");
    EXPECT_EQ(angle, 7.0f);
}

} // namespace

TEST_F(DriftFileTest, ReferencesKeyedAtTheLastFrameAllowedCostOneKeyEach)
{
    // Three REFERENCE blocks, each keyed at the last frame a calibration may key: every one
    // is read (none matches a camera of the calibration), and its keyed DLTs take one entry,
    // not one per frame.
    const std::string body = "FRAME {\nFRAME_ID: 10000000\nDLT {\n1 0 0 0 0 1 0 0 0 0 0\n}\n}\n";
    // The block has neither NAME nor ROTATION_OFFSET; the reference alone takes it as far as
    // camera matching.
    const std::string reference = "CAMERA {\nREFERENCE {\n" + body + "}\n}\n";
    const std::string text = kHeader + reference + reference + reference;
    // The header takes 35 characters and each block 84, so 35 + 3 * 84 = 287: a tiny file that
    // names very high frame numbers.
    ASSERT_EQ(text.size(), 287u);

    ReadResult result = readText(text);
    EXPECT_FALSE(result.status.hasMessages());
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    const std::string note = "Calibration Drift Info: No matching camera\n";
    // Three identical blocks give three notes and no duplicate error, because none of them matched
    // a camera.
    EXPECT_EQ(result.messages, note + note + note);
    for (int c = 0; c < drift_fixture::kCameraCount; ++c) EXPECT_EQ(result.record.offsets[c].x, 0.0f);

    // The REFERENCE body as the reader takes it in: one key for its ten million frames.
    VhCalibrationData camera;
    camera.setCameraCount(1);
    VtISStream in(body.c_str());
    VtStatus status;
    // The body is read directly as the content of camera 0, without the CAMERA braces around it.
    camera.readCameraKeywords(in, 0, status);
    EXPECT_FALSE(status.hasMessages());
    EXPECT_EQ(camera.frames[0].frameCount(), 10000000);
    EXPECT_EQ(camera.frames[0].keyCount(), 1);
}
