/*
 * Exercises reading and writing camera calibration files, from the text to the per-camera DLT,
 * lens values, names and keyed frames, and back to text. Most tests write a small file, read it
 * and then look at both the data and the messages, which collect in the shared default status and
 * are emptied each time they are taken. Frame DLTs are stored as keys that hold until the next
 * key, yet are written out for each frame. Failures are reported as chains of messages, from the
 * cause out to the file. Frame ids and the camera numbers in messages count from 1, camera indexes
 * in the code from 0.
 */
#include "calibration/calibration_file.h"

#include "calibration/calibration_test_support.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kHeader = "Vyr Camera Calibration File\nv1.00\n";

using calibration_test::dltsByFrame;
using calibration_test::fileText;

class CalibrationFileTest : public calibration_test::TempDirTest
{
protected:
    // Reads text as a calibration file expecting the given camera count.
    VhCalibrationData readText(const std::string& text, int expected = 0)
    {
        VhCalibrationData data;
        // The count set before reading is the number of cameras the file must have; 0 accepts any
        // number.
        data.setCameraCount(expected);
        // The file name is the same in every call, so tests can build the expected path as
        // path("in.cal"). Errors are not returned: they wait in the default status until the test
        // takes them.
        data.read(writeText("in.cal", text).c_str());
        return data;
    }
};

TEST_F(CalibrationFileTest, WriterOutputReadsAndWritesBackByteIdentically)
{
    const std::string fixture = std::string(MOKAR_TEST_DATA_DIR) + "/three_cameras.cal";
    VhCalibrationData data;
    data.read(fixture.c_str());
    // Taking the texts also empties the status, so the check after the write sees only what the
    // write reported.
    ASSERT_TRUE(takeStatusTexts().empty());
    ASSERT_EQ(data.cameraCount, 3);
    EXPECT_EQ(data.extraParameters[0].name, "left");
    EXPECT_FLOAT_EQ(data.extraParameters[0].distortion.cx, 250.5f);
    EXPECT_FLOAT_EQ(data.extraParameters[0].imageRegion.bottomEdgeY, 440.0f);
    EXPECT_FLOAT_EQ(data.extraParameters[1].k, 0.05f);
    EXPECT_EQ(data.frames[1].frameCount(), 3);
    // A camera without a NAME line has a null name, and the writer then leaves the line out, which
    // the comparison below relies on.
    EXPECT_TRUE(data.extraParameters[2].name.isNull());

    data.write(path("out.cal").c_str());
    EXPECT_TRUE(takeStatusTexts().empty());
    EXPECT_EQ(fileText(path("out.cal")), fileText(fixture));
}

TEST_F(CalibrationFileTest, DltCoefficientsSurviveWithNineDigits)
{
    // The list holds the awkward floats: the smallest normal and the largest finite value, a
    // denormal, fractions with no exact binary form, and -0. Nine significant digits are enough to
    // bring back any single-precision float exactly.
    const float values[11] = {0.123456789f, -1.17549435e-38f, 3.40282347e38f, 1e-45f,
                              -7.65432109e-5f, 2.0f / 3.0f, 1.0f / 7.0f, -12.3456789f,
                              1e-7f, 98765.4321f, -0.0f};
    VhCalibrationData data;
    data.setCameraCount(1);
    data.setCameraDlt(0, values);
    data.write(path("dlt.cal").c_str());

    VhCalibrationData back;
    back.read(path("dlt.cal").c_str());
    ASSERT_TRUE(takeStatusTexts().empty());
    ASSERT_EQ(back.cameraCount, 1);
    for (int j = 0; j < 11; ++j) {
        // Bits are compared because == would take 0 for -0. In this class the coefficient is the
        // first index of dlt and the camera the second.
        EXPECT_EQ(std::memcmp(&back.dlt[j][0], &values[j], sizeof(float)), 0) << "L" << j + 1;
    }
}

TEST_F(CalibrationFileTest, FrameKeysHoldThroughGapsAndWriteBackPerFrame)
{
    // Only frames 3 and 6 are keyed. The two blocks differ on purpose: id before or after the DLT,
    // and the DLT in braces or on one line, all of which the reader must accept.
    const std::string text = std::string(kHeader) +
                             "CAMERA {\n"
                             "  FRAME {\n    FRAME_ID: 3\n    DLT { \n 1 1 1 1 1 1 1 1 1 1 1\n }\n  }\n"
                             "  FRAME {\n    DLT: 6 6 6 6 6 6 6 6 6 6 6\n    FRAME_ID: 6\n  }\n"
                             "}\n";
    VhCalibrationData data = readText(text);
    ASSERT_TRUE(takeStatusTexts().empty());
    // The frame count is the last keyed id, 6, not the number of blocks; the key count is 2.
    ASSERT_EQ(data.frames[0].frameCount(), 6);
    EXPECT_EQ(data.frames[0].keyCount(), 2);
    const std::vector<std::vector<float>> frames = dltsByFrame(data.frames[0]);
    // Frames 1 and 2 come before the first key and take its value, 4 and 5 hold the key of frame
    // 3, and 6 has its own.
    const float expected[6] = {1, 1, 1, 1, 1, 6};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(frames[k], std::vector<float>(11, expected[k])) << k;
    VtDArray<float> dlt;
    data.getFrameDlt(dlt, 0, 4);
    EXPECT_EQ(dlt[0], 1.0f);
    // A frame past the last key gets the last key's DLT, so 900 gives the values of frame 6.
    data.getFrameDlt(dlt, 0, 900);
    EXPECT_EQ(dlt[10], 6.0f);

    data.write(path("frames.cal").c_str());
    const std::string written = fileText(path("frames.cal"));
    // Two spaces of indent mark a DLT at camera level; those inside FRAME blocks are indented
    // further and do not match. A camera with frames must not get one of its own.
    EXPECT_EQ(written.find("\n  DLT {"), std::string::npos);
    for (int k = 1; k <= 6; ++k) {
        // Writing fills the gaps: two keys come out as six FRAME blocks, numbered 1 to 6.
        EXPECT_NE(written.find("    FRAME_ID: " + std::to_string(k) + "\n"), std::string::npos);
    }
    EXPECT_EQ(written.find("FRAME_ID: 7"), std::string::npos);
}

// The body of a FRAME block keying frame id with all 11 coefficients equal to value.
std::string frameBody(int id, int value)
{
    // Only the inside of the block, without FRAME and the braces, because readFrame takes its
    // stream from that point. frameBlock adds the rest for use in a whole file.
    std::ostringstream body;
    body << "FRAME_ID: " << id << "\nDLT:";
    for (int j = 0; j < 11; ++j) body << ' ' << value;
    body << '\n';
    return body.str();
}

std::string frameBlock(int id, int value)
{
    std::string block = "  FRAME {\n";
    block += frameBody(id, value);
    block += "  }\n";
    return block;
}

// The first coefficient of the DLT of every frame (all 11 are checked equal).
std::vector<float> frameValues(const KeyedDlts& keyed)
{
    std::vector<float> values;
    for (const std::vector<float>& frame : dltsByFrame(keyed)) {
        // One value can stand for a frame only if all its coefficients agree, so a mixed DLT fails
        // here instead of going unnoticed.
        for (float value : frame) EXPECT_EQ(value, frame[0]);
        values.push_back(frame[0]);
    }
    return values;
}

TEST_F(CalibrationFileTest, ManyFramesAndGapsHoldOneKeyPerFrameBlock)
{
    // Camera 1: a long run of keys with gaps; camera 2: a run broken off by an error, whose
    // frames read before it stay.
    std::string text = std::string(kHeader) + "CAMERA {\n";
    std::vector<float> expected;
    int blocks = 0;
    // The ids run 2, 5, 9, 13 and on: 2 + 1 + 14 % 4 = 5, then 5 + 1 + 35 % 4 = 9. Starting at 2
    // also leaves a gap before the first key.
    for (int id = 2; id <= 3000; id += 1 + id * 7 % 4) {
        // Builds the expected list by holding the last value up to the frame before id. Before the
        // first key there is nothing to hold, so its own value is used: id 2 gives 2, 2 and id 5
        // then gives 2, 2, 2, 2, 5.
        while (static_cast<int>(expected.size()) < id - 1)
            expected.push_back(expected.empty() ? static_cast<float>(id) : expected.back());
        expected.push_back(static_cast<float>(id));
        text += frameBlock(id, id);
        ++blocks;
    }
    // Id 4 comes twice, and ids have to increase, so the third block is the error. The block for
    // frame 8 is not reached.
    text += "}\nCAMERA {\n" + frameBlock(2, 7) + frameBlock(4, 9) + frameBlock(4, 5) +
            frameBlock(8, 5) + "}\n";
    VhCalibrationData data = readText(text);
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{
                                  "Camera frames must be in order.",
                                  "Error reading FRAME parameters in camera 2.",
                                  "Unable to read calibration file '" + path("in.cal") + "'."}));
    ASSERT_EQ(data.frames.count(), 2);
    EXPECT_EQ(frameValues(data.frames[0]), expected);
    EXPECT_EQ(data.frames[0].keyCount(), blocks);
    // Frame 1 takes the value of key 2, frame 3 holds it, and frame 4 keeps the 9 of its first
    // block; the 5 of the refused one is not stored.
    EXPECT_EQ(frameValues(data.frames[1]), (std::vector<float>{7, 7, 7, 9}));
    EXPECT_EQ(data.frames[1].keyCount(), 2);
}

TEST_F(CalibrationFileTest, ReadFrameKeysOneFrameAtOnce)
{
    VhCalibrationData data;
    data.setCameraCount(2);
    // The bodies are kept in named strings because the streams are built from c_str(), a pointer
    // that is valid only while its string lives.
    const std::string first = frameBody(2, 4);
    const std::string second = frameBody(4, 6);
    VtISStream a(first.c_str());
    ASSERT_TRUE(data.readFrame(a, 1));
    EXPECT_EQ(frameValues(data.frames[1]), (std::vector<float>{4, 4}));
    VtISStream b(second.c_str());
    ASSERT_TRUE(data.readFrame(b, 1));
    EXPECT_EQ(frameValues(data.frames[1]), (std::vector<float>{4, 4, 4, 6}));
    // The second argument is a camera index from 0, so both keys went to the second camera and the
    // first has none yet.
    EXPECT_TRUE(data.frames[0].isEmpty());

    // Keys cost memory by key, not by frame: every camera may key the last frame allowed,
    // each with a single entry.
    const std::string last = frameBody(kMaxCalibrationFrameId, 1);
    for (int c = 0; c < 2; ++c) {
        VtISStream in(last.c_str());
        EXPECT_TRUE(data.readFrame(in, c)) << c;
    }
    EXPECT_TRUE(takeStatusTexts().empty());
    EXPECT_EQ(data.frames[0].frameCount(), kMaxCalibrationFrameId);
    EXPECT_EQ(data.frames[0].keyCount(), 1);
    EXPECT_EQ(data.frames[1].frameCount(), kMaxCalibrationFrameId);
    // Frames 2 and 4 were keyed above, and the last frame adds the third key, however wide the gap
    // between them.
    EXPECT_EQ(data.frames[1].keyCount(), 3);
    VtDArray<float> dlt;
    const int lastId = kMaxCalibrationFrameId;
    // These frames lie on and around the keys: before the first, held, on a key, just after it,
    // just before the last, on it and beyond it. Camera 1 must give 4 up to frame 3, then 6 up to
    // the one before the last, then 1.
    for (const int n : {1, 3, 4, 5, lastId - 1, lastId, lastId + 9}) {
        data.getFrameDlt(dlt, 1, n);
        EXPECT_EQ(dlt[0], n < 4 ? 4.0f : n < lastId ? 6.0f : 1.0f) << n;
        data.getFrameDlt(dlt, 0, n);
        EXPECT_EQ(dlt[10], 1.0f) << n;
    }
}

// Each case is one file; the messages are listed innermost first, "@" stands for the
// "Unable to read calibration file" line of the file's path and a leading "%" for the path.
TEST_F(CalibrationFileTest, ReportsReadErrorsAsMessageChains)
{
    // Three lines of text with a full set of coefficients, valid both in a FRAME and directly in a
    // CAMERA. Cases use it where the DLT itself is not what fails.
    const std::string dlt11 = "  DLT { \n 1 2 3 4 5 6 7 8 9 10 11\n }\n";
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> messages;
    };
    const std::string head = kHeader;
    const std::vector<Case> cases = {
        {"first character", "X\n", {"Invalid calibration file header.", "@"}},
        {"frame id zero",
         head + "CAMERA {\n  FRAME {\n    FRAME_ID: 0\n" + dlt11 + "  }\n}\n",
         {"Invalid value for FRAME_ID.", "Error reading FRAME parameters in camera 1.", "@"}},
        {"frame id not a number",
         head + "CAMERA {\n  FRAME {\n    FRAME_ID: abc\n  }\n}\n",
         {"Invalid integer value.", "Error reading FRAME_ID.",
          "Error reading FRAME parameters in camera 1.", "@"}},
        {"frame id beyond the limit",
         head + "CAMERA {\n  FRAME {\n    FRAME_ID: 10000001\n" + dlt11 + "  }\n}\n",
         {"FRAME_ID 10000001 is too large; at most 10000000 frames can be keyed.",
          "Error reading FRAME parameters in camera 1.", "@"}},
        {"frames out of order",
         head + "CAMERA {\n}\nCAMERA {\n  FRAME {\n    FRAME_ID: 6\n" + dlt11 + "  }\n" +
             "  FRAME {\n    FRAME_ID: 6\n" + dlt11 + "  }\n}\n",
         {"Camera frames must be in order.", "Error reading FRAME parameters in camera 2.", "@"}},
        {"frame id twice",
         head + "CAMERA {\n  FRAME {\n    FRAME_ID: 1\n    FRAME_ID: 2\n  }\n}\n",
         {"FRAME_ID specified multiple times.", "Error reading FRAME parameters in camera 1.",
          "@"}},
        {"frame dlt twice",
         head + "CAMERA {\n  FRAME {\n" + dlt11 + dlt11 + "  }\n}\n",
         {"DLT specified multiple times.", "Error reading FRAME parameters in camera 1.", "@"}},
        {"frame without dlt", head + "CAMERA {\n  FRAME {\n    FRAME_ID: 1\n  }\n}\n",
         {"No DLT specified.", "Error reading FRAME parameters in camera 1.", "@"}},
        {"frame without id", head + "CAMERA {\n  FRAME {\n" + dlt11 + "  }\n}\n",
         {"No FRAME_ID specified.", "Error reading FRAME parameters in camera 1.", "@"}},
        {"frame keyword", head + "CAMERA {\n  FRAME {\n    TIME: 1\n  }\n}\n",
         {"Unknown keyword TIME.", "Error reading FRAME parameters in camera 1.", "@"}},
        {"short frame dlt", head + "CAMERA {\n  FRAME {\n    FRAME_ID: 1\n    DLT: 1 2\n  }\n}\n",
         {"Error reading DLT parameters in camera 1.",
          "Error reading FRAME parameters in camera 1.", "@"}},
        {"ten dlt numbers", head + "CAMERA {\n}\nCAMERA {\n  DLT: 1 2 3 4 5 6 7 8 9 10\n}\n",
         {"Error reading DLT parameters in camera 2.", "@"}},
        {"dlt value beyond a float",
         head + "CAMERA {\n  DLT {\n 1 2 1e39 4 5 6 7 8 9 10 11\n }\n}\n",
         {"%, line 5: Invalid floating point value.", "Error reading DLT parameters in camera 1.",
          "@"}},
        {"dlt entry value beyond a float",
         head + "CAMERA {\n}\nCAMERA {\n  DLT: 1 2 3 4 5 6 7 8 9 10 1e39\n}\n",
         {"%, line 6: Invalid floating point value.", "Error reading DLT parameters in camera 2.",
          "@"}},
        {"frame dlt value beyond a float",
         head + "CAMERA {\n  FRAME {\n    FRAME_ID: 1\n    DLT {\n 1\n 2\n 3\n 4\n -1e39\n" +
             " 6 7 8 9 10 11\n    }\n  }\n}\n",
         {"%, line 11: Invalid floating point value.", "Error reading DLT parameters in camera 1.",
          "Error reading FRAME parameters in camera 1.", "@"}},
        {"k not a number", head + "CAMERA {\n  K: 0.1x\n}\n",
         {"%, line 4: Invalid K value in camera 1.", "@"}},
        {"k beyond a float", head + "CAMERA {\n  NAME: a\n  K: 1e39\n}\n",
         {"%, line 5: Invalid K value in camera 1.", "@"}},
        {"k and distortion",
         head + "CAMERA {\n  K: 0.1\n  DISTORTION {\n    RADIAL2: 0.01\n  }\n}\n",
         {"A camera cannot have both K and DISTORTION values\n", "@"}},
        {"distortion value", head + "CAMERA {\n  DISTORTION {\n    CENTER_X: left\n  }\n}\n",
         {"%, line 5: Invalid CENTER_X value.", "Error reading DISTORTION parameters in camera 1.",
          "@"}},
        {"distortion value beyond a float",
         head + "CAMERA {\n  DISTORTION {\n    # first\n    RADIAL1: 1e39\n  }\n}\n",
         {"%, line 6: Invalid RADIAL1 value.", "Error reading DISTORTION parameters in camera 1.",
          "@"}},
        {"image region value",
         head + "CAMERA {\n  IMAGE_REGION {\n    TOP_EDGE_Y: top\n  }\n}\n",
         {"%, line 5: Invalid TOP_EDGE_Y value.",
          "Error reading IMAGE_REGION parameters in camera 1.", "@"}},
        {"image region value beyond a float",
         head + "CAMERA {\n  IMAGE_REGION {\n    LEFT_EDGE_X: -1e39\n  }\n}\n",
         {"%, line 5: Invalid LEFT_EDGE_X value.",
          "Error reading IMAGE_REGION parameters in camera 1.", "@"}},
        {"file keyword", head + "CAMERA {\n}\nLENS {\n}\n", {"Invalid keyword \"LENS\".", "@"}},
    };
    for (const Case& c : cases) {
        // The data is not looked at; only the messages left in the status matter here.
        readText(c.text);
        // The cases are constant, so the placeholders are filled in on a copy.
        std::vector<std::string> expected = c.messages;
        for (std::string& m : expected) {
            if (m == "@") m = "Unable to read calibration file '" + path("in.cal") + "'.";
            if (m[0] == '%') m = path("in.cal") + m.substr(1);
        }
        EXPECT_EQ(takeStatusTexts(), expected) << c.what;
    }
}

TEST_F(CalibrationFileTest, HeaderOfAnotherFormatIsRefused)
{
    // The camera part is valid, so the first header line is what must stop the read.
    readText("Vyr Project File\nv1.00\nCAMERA {\n}\n");
    const std::vector<std::string> messages = takeStatusTexts();
    // At least two messages are needed: a reason and the closing line about the file. The wording
    // of the reason is left open.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.back(), "Unable to read calibration file '" + path("in.cal") + "'.");
}

TEST_F(CalibrationFileTest, CameraCountMustMatchTheExpectedCount)
{
    VhCalibrationData data =
        readText(std::string(kHeader) + "CAMERA {\n}\nCAMERA {\n}\n", 3);
    EXPECT_EQ(takeStatusTexts(),
              (std::vector<std::string>{
                  "The calibration file contains 2 cameras, but 3 cameras were expected.",
                  "Unable to read calibration file '" + path("in.cal") + "'."}));
    // After a mismatch the data still has the count that was asked for, not the 2 found in the
    // file.
    EXPECT_EQ(data.cameraCount, 3);

    data = readText(std::string(kHeader) + "CAMERA {\n}\nCAMERA {\n}\n", 2);
    EXPECT_TRUE(takeStatusTexts().empty());
    // A file with only the header is valid when no count is expected; it holds zero cameras.
    data = readText(kHeader);
    EXPECT_TRUE(takeStatusTexts().empty());
    EXPECT_EQ(data.cameraCount, 0);
}

TEST_F(CalibrationFileTest, MissingFileIsReportedOnce)
{
    VhCalibrationData data;
    data.read(path("none.cal").c_str());
    // When the file cannot be opened, that is the whole report: the "Unable to read" line that
    // closes the other chains is not added.
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Cannot open calibration data file '" +
                                                       path("none.cal") + "'."});
}

TEST_F(CalibrationFileTest, AcceptsWhatTheWriterNeverProduces)
{
    // The first camera shows what is tolerated: a twelfth DLT number is dropped, the last NAME
    // wins, K: 0 counts as no K beside DISTORTION, and a second DISTORTION block adds to the
    // first. The second has a K next to a DISTORTION that sets only CENTER_X: 256, which does not
    // bring the error that RADIAL2 does.
    const std::string text = std::string(kHeader) +
                             "# comment\n"
                             "CAMERA {\n"
                             "  DLT: 1 2 3 4 5 6 7 8 9 10 11 12\n"
                             "  NAME: first\n"
                             "  NAME: renamed\n"
                             "  K: 0\n"
                             "  DISTORTION {\n    SCALE_Y: 2\n    WARP: 1\n  }\n"
                             "  DISTORTION {\n    RADIAL3: 0.5\n  }\n"
                             "}\n"
                             "CAMERA {\n"
                             "  K: 0.1\n"
                             "  DISTORTION {\n    CENTER_X: 256\n  }\n"
                             "  LENS {\n  }\n"
                             "  NAME: ignored\n"
                             "}\n"
                             "CAMERA {\n"
                             "}\n";
    ::testing::internal::CaptureStderr();
    // The two unknown keywords take different ways: WARP inside DISTORTION is only printed to
    // stderr, while LENS inside a camera becomes a warning in the default status.
    VhCalibrationData data = readText(text);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Unknown keyword WARP\n");
    ASSERT_EQ(VtDefaultStatus.first() != nullptr, true);
    // The kind of message has to be checked before takeStatusTexts empties the status.
    EXPECT_TRUE(VtDefaultStatus.first()->isWarning());
    EXPECT_EQ(takeStatusTexts(),
              std::vector<std::string>{"Unknown keyword \"LENS\" in camera 2."});
    // Reading goes on after the unknown LENS section, so the third camera is there.
    ASSERT_EQ(data.cameraCount, 3);

    EXPECT_EQ(data.dlt[0][0], 1.0f);
    EXPECT_EQ(data.dlt[10][0], 11.0f);
    EXPECT_EQ(data.extraParameters[0].name, "renamed");
    // SCALE_Y comes from the first DISTORTION block and RADIAL3 from the second, so the second did
    // not reset the values of the first.
    EXPECT_EQ(data.extraParameters[0].distortion.sy, 2.0f);
    EXPECT_EQ(data.extraParameters[0].distortion.k3, 0.5f);
    EXPECT_FLOAT_EQ(data.extraParameters[1].k, 0.1f);
    // The NAME after the unknown section was not taken, so the rest of that camera is lost
    // although the file was accepted.
    EXPECT_TRUE(data.extraParameters[1].name.isNull());

    // An empty camera keeps every default.
    const VhCalibrationData::ExtraParameters& empty = data.extraParameters[2];
    EXPECT_FALSE(data.isCameraCalibrated(2));
    EXPECT_EQ(empty.k, 0.0f);
    EXPECT_FALSE(empty.hasDistortion());
    EXPECT_TRUE(empty.imageRegion.isZero());
    EXPECT_TRUE(empty.name.isNull());
}

TEST_F(CalibrationFileTest, WritesOnlyTheLensValuesThatDifferFromTheDefaults)
{
    // One camera for each form of output: all defaults, a changed distortion, and a K, which is
    // written in place of the distortion.
    VhCalibrationData data;
    data.setCameraCount(3);
    data.extraParameters[1].distortion.cx = 250.0f;
    data.extraParameters[2].k = 0.123456789f;
    data.extraParameters[2].distortion.cx = 250.0f; // hidden by K
    data.extraParameters[2].name = "k";
    data.write(path("lens.cal").c_str());
    ASSERT_TRUE(takeStatusTexts().empty());

    // A DLT that was not set is still written, as eleven zeros.
    std::string zeros;
    for (int j = 0; j < 11; ++j) zeros += "    0\n";
    const std::string camera = "CAMERA {\n  DLT {\n" + zeros + "  }\n";
    // K is written with six significant digits, so 0.123456789 comes out as 0.123457, unlike the
    // DLT coefficients, which survive exactly.
    EXPECT_EQ(fileText(path("lens.cal")),
              std::string(kHeader) + camera + "}\n" + camera +
                  "  DISTORTION {\n    CENTER_X: 250\n  }\n}\n" +
                  "CAMERA {\n  NAME: k\n  DLT {\n" + zeros + "  }\n  K: 0.123457\n}\n");
}

TEST_F(CalibrationFileTest, ReportsWriteFailures)
{
    VhCalibrationData data;
    data.setCameraCount(1);

    // A refused path leaves only the check's own explanation.
    data.write(path("missing/dir.cal").c_str());
    std::vector<std::string> messages = takeStatusTexts();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().find("Unable to write"), std::string::npos);

    // Data that never reaches the file is a failure, not a success.
    data.write("/dev/full");
    messages = takeStatusTexts();
    EXPECT_EQ(messages, (std::vector<std::string>{"Cannot write calibration data file '/dev/full'.",
                                                  "Unable to write calibration file '/dev/full'."}));
}

TEST_F(CalibrationFileTest, CameraAccessorsCopyWholeCameras)
{
    VhCalibrationData data;
    data.setCameraCount(2);
    EXPECT_FALSE(data.anyCameraHasFrames());
    // This is coefficient 3 of camera 1. NaN is unequal to everything, zero included, so a test
    // for "not zero" finds it.
    data.dlt[3][1] = std::nanf("");
    EXPECT_TRUE(data.isCameraCalibrated(1)); // a NaN coefficient counts as set

    CalibrationCamera camera;
    // The sequence starts at 1, so the coefficients are 1 to 11 and a shift by one would show in
    // the copy.
    camera.dlt = VtDArray<float>::iota(11);
    camera.k = 0.25f;
    camera.distortion = data.extraParameters[0].distortion;
    camera.distortion.sx = 3.0f;
    camera.imageRegion = VtImageEdges::fullExtent();
    camera.name = "side";
    const std::vector<float> key(11, 9.0f);
    // A single key at frame 4 gives four frames, and frame 2, read below, takes its value.
    camera.frames.append(4, key.data());
    data.setCamera(0, camera);

    const CalibrationCamera copy = data.getCamera(0);
    EXPECT_EQ(copy.dlt.count(), 11);
    EXPECT_EQ(copy.dlt[10], 11.0f);
    EXPECT_EQ(copy.k, 0.25f);
    EXPECT_EQ(copy.distortion.sx, 3.0f);
    EXPECT_EQ(copy.imageRegion, VtImageEdges::fullExtent());
    EXPECT_EQ(copy.name, "side");
    ASSERT_EQ(copy.frames.frameCount(), 4);
    EXPECT_EQ(copy.frames.dltAt(2)[5], 9.0f);
    EXPECT_TRUE(data.anyCameraHasFrames());

    // Resetting clears the frames, the DLT and the distortion but keeps K and the name, so a
    // caller that wants an empty camera has to clear those two itself.
    data.resetCamera(0);
    EXPECT_FALSE(data.hasFrames(0));
    EXPECT_FALSE(data.isCameraCalibrated(0));
    EXPECT_FALSE(data.extraParameters[0].hasDistortion());
    EXPECT_EQ(data.extraParameters[0].k, 0.25f);
    EXPECT_EQ(data.extraParameters[0].name, "side");

    data.setCameraCount(1);
    EXPECT_EQ(data.cameraCount, 1);
    // Each coefficient has its own array with one entry per camera, so after shrinking to one
    // camera its length is 1, not 11.
    EXPECT_EQ(data.dlt[0].count(), 1);
    EXPECT_EQ(data.frames.count(), 1);
}

} // namespace
