/*
 * Checks that IMU samples survive the trip through their text form and that bad input is refused
 * without losing the place in the stream. A sample is one line: an optional name before a colon,
 * the frame number, a timecode and nine values. Functions for single lines are tested on string
 * streams, the reader and writer objects on files in a temporary directory. File errors are
 * collected as status texts, and taking these texts also empties the list, while errors of the
 * line reader go to stderr.
 */
#include "capture/imu_data_file.h"

#include "calibration/calibration_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using calibration_test::fileText;

namespace {

using Messages = std::vector<std::string>;

// Fills the nine values with consecutive numbers from first, so -2.5 gives -2.5, -1.5 and so on up
// to 5.5, and a value read into the wrong slot shows up. In the timecode fields 255 stands for a
// missing field.
ImuFrame makeSample(int frame, int h, int m, int s, int f, float first = 1.0f)
{
    ImuFrame sample;
    sample.frame = frame;
    sample.hours = h;
    sample.minutes = m;
    sample.seconds = s;
    sample.frames = f;
    for (int i = 0; i < 9; ++i) sample.values[i] = first + static_cast<float>(i);
    return sample;
}

void expectSameSample(const ImuFrame& a, const ImuFrame& b, const std::string& what)
{
    EXPECT_EQ(a.frame, b.frame) << what;
    EXPECT_EQ(a.hours, b.hours) << what;
    EXPECT_EQ(a.minutes, b.minutes) << what;
    EXPECT_EQ(a.seconds, b.seconds) << what;
    EXPECT_EQ(a.frames, b.frames) << what;
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(a.values[i], b.values[i]) << what << " value " << i;
}

using ImuDataTest = calibration_test::TempDirTest;

TEST(ImuSampleLine, WritesTheFixedLayout)
{
    ImuFrame wide = makeSample(123456, 1, 2, 3, 4);
    // Six significant digits are written, so 1234567 comes out as 1.23457e+06. Its eleven
    // characters overrun the column, and the two blanks in front still keep it apart from the
    // timecode.
    wide.values[0] = 1234567.0f;
    wide.values[1] = -0.5f;
    wide.values[2] = 0.000123f;
    struct Case { const char* name; ImuFrame sample; const char* sampleName; const char* line; };
    const Case cases[] = {
        {"unnamed", makeSample(42, 1, 2, 3, 4), "",
         "   42  01:02:03:04       1      2      3       4      5      6       7      8      9\n"},
        {"named", makeSample(7, 10, 20, 30, 24), "left",
         "left:7  10:20:30:24       1      2      3       4      5      6       7      8      9\n"},
        {"no timecode", makeSample(1, 255, 255, 255, 255, 0.0f), "",
         "    1  --:--:--:--       0      1      2       3      4      5       6      7      8\n"},
        {"wide numbers", wide, "",
         "123456  01:02:03:04  1.23457e+06   -0.5 0.000123       4      5      6       7      8      9\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        writeImuSampleLine(out, c.sample, VtStr(c.sampleName));
        EXPECT_EQ(out.str(), c.line) << c.name;
    }
}

TEST_F(ImuDataTest, SamplesReadBackAsWritten)
{
    struct Case { ImuFrame sample; const char* name; };
    // Names may hold colons themselves: a:b with frame 12 must come back whole, so the number is
    // what follows the last colon. Frame -3 mixes 255 with real minutes and seconds, so a missing
    // timecode field has to be kept field by field.
    const Case cases[] = {
        {makeSample(42, 1, 2, 3, 4), ""},
        {makeSample(7, 10, 20, 30, 24, -2.5f), "left"},
        {makeSample(12, 255, 255, 255, 255), "a:b"},
        {makeSample(-3, 255, 2, 3, 255, 1e-7f), "right"},
        {makeSample(100000, 23, 59, 59, 29, 32767.0f), "x:"},
    };
    for (bool header : {true, false}) {
        ImuDataWriter imuDataWriter;
        ImuDataReader imuDataReader;
        ASSERT_TRUE(imuDataWriter.open(path("imu.dat").c_str(), header, VtDefaultStatus));
        for (const Case& c : cases) imuDataWriter.writeSample(c.sample, VtStr(c.name));
        ASSERT_TRUE(imuDataWriter.close());
        // Searching backwards from position 0 can match at the very start and nowhere else. In the
        // second pass this also shows that open replaced the file of the first.
        EXPECT_EQ(fileText(path("imu.dat")).rfind("Quarn Studios IMU Data File\nv1.00\n---\n", 0) == 0, header);

        ASSERT_TRUE(imuDataReader.open(path("imu.dat").c_str(), VtDefaultStatus));
        for (const Case& c : cases) {
            ImuFrame sample;
            VtStr name;
            ASSERT_TRUE(imuDataReader.readSample(sample, name)) << c.name;
            EXPECT_STREQ(name.c_str(), c.name);
            expectSameSample(sample, c.sample, c.name);
        }
        ImuFrame sample;
        VtStr name;
        EXPECT_FALSE(imuDataReader.readSample(sample, name));
        imuDataReader.close();
    }
    EXPECT_TRUE(takeStatusTexts().empty());
}

// Each case puts one bad line before a good one and reads twice: the first call has to fail, and
// the second has to deliver the good sample from its beginning.
TEST_F(ImuDataTest, MalformedLinesFailAndAreConsumed)
{
    const std::string good = "left:5  01:02:03:04  1 2 3  4 5 6  7 8 9\n";
    struct Case { const char* name; const char* line; const char* error; };
    // The short lines show that a missing field must not be taken from the following line, though
    // plain stream extraction would skip the line end and read on. 1e39 is well formed but above
    // the largest float, about 3.4e38.
    const Case cases[] = {
        {"empty line", "", ""},
        {"blanks only", "   ", ""},
        {"eight values", "left:5  01:02:03:04  1 2 3  4 5 6  7 8", ""},
        {"not a value", "left:5  01:02:03:04  1 2 3  4 5 6  7 8 x", ""},
        {"bad frame number", "left:five  01:02:03:04  1 2 3  4 5 6  7 8 9", ""},
        {"bad timecode", "5  01:02:03  1 2 3  4 5 6  7 8 9", ""},
        {"no timecode", "5", "Failed to read timecode string\n"},
        {"no timecode, blanks", "5   ", "Failed to read timecode string\n"},
        {"value beyond a float", "left:5  01:02:03:04  1 2 3  4 1e39 6  7 8 9",
         "imu.dat, line 1: Invalid floating point value in IMU sample.\n"},
    };
    for (const Case& c : cases) {
        std::istringstream in(std::string(c.line) + "\n" + good);
        ImuFrame sample;
        VtStr name;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(readImuSampleLine(in, sample, name, VtStr("imu.dat"))) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.name;
        ASSERT_TRUE(readImuSampleLine(in, sample, name)) << c.name;
        EXPECT_EQ(sample.frame, 5) << c.name;
        EXPECT_FLOAT_EQ(sample.values[8], 9.0f) << c.name;
    }
    // The ninth value needs a line end behind it.
    std::istringstream last("5  01:02:03:04  1 2 3  4 5 6  7 8 9");
    ImuFrame sample;
    VtStr name;
    EXPECT_FALSE(readImuSampleLine(last, sample, name));
    EXPECT_FALSE(readImuSampleLine(last, sample, name));
}

TEST_F(ImuDataTest, HeaderIsReadOnlyWhenTheFileStartsWithQ)
{
    const std::string sample = "   42  01:02:03:04  1 2 3  4 5 6  7 8 9\n";
    struct Case { const char* name; std::string text; bool opens; bool firstSample; };
    // A header that runs to the end of the file still opens, with no samples behind it. In the
    // case of the header further down, three blanks come first, so open takes the file as bare
    // samples and the failure moves to the first readSample.
    const Case cases[] = {
        {"tag lines ignored", "Quarn Studios IMU Data File\nv1.00\nRATE: 100\nSOURCES {\n  left: 1\n}\n---\n" + sample,
         true, true},
        {"header to the end", "Quarn Studios IMU Data File\nv1.00\nRATE: 100\n", true, false},
        {"no header", sample, true, true},
        {"header further down", sample.substr(0, 3) + "Quarn Studios IMU Data File\n", true, false},
        {"blank line before the separator", "Quarn Studios IMU Data File\nv1.00\nRATE: 100\n\n---\n" + sample, false,
         false},
        {"wrong version", "Quarn Studios IMU Data File\nv2.00\n---\n" + sample, false, false},
        {"wrong identifier", "Quarn Studios Stream File\nv1.00\n---\n" + sample, false, false},
    };
    for (const Case& c : cases) {
        const std::string file = writeText("imu.dat", c.text);
        ImuDataReader reader;
        EXPECT_EQ(reader.open(file.c_str(), VtDefaultStatus), c.opens) << c.name;
        EXPECT_EQ(takeStatusTexts().empty(), c.opens) << c.name;
        if (!c.opens) continue;
        ImuFrame frame;
        VtStr name;
        EXPECT_EQ(reader.readSample(frame, name), c.firstSample) << c.name;
    }
    ImuDataReader reader;
    EXPECT_FALSE(reader.open(path("none.dat").c_str(), VtDefaultStatus));
    EXPECT_EQ(takeStatusTexts(), Messages{"Couldn't open " + path("none.dat") + "."});
    ImuDataWriter writer;
    EXPECT_FALSE(writer.open(path("missing/imu.dat").c_str(), false, VtDefaultStatus));
    EXPECT_EQ(takeStatusTexts(), Messages{"Couldn't open " + path("missing/imu.dat") + "."});
}

// A blank or a line break inside a name would break up the sample line. The writer drops such a
// sample with a warning and stays usable for the next one.
TEST_F(ImuDataTest, WriterRefusesNamesTheReaderCouldNotGiveBack)
{
    ImuDataWriter writer;
    ASSERT_TRUE(writer.open(path("imu.dat").c_str(), true, VtDefaultStatus));
    const ImuFrame sample = makeSample(1, 1, 2, 3, 4);
    // Two passes over four names make eight refused calls but four warnings, so a name that was
    // already reported is dropped silently.
    for (int pass = 0; pass < 2; ++pass) {
        for (const char* name : {"a b", "tab\t", "line\nend", "bell\a"}) writer.writeSample(sample, VtStr(name));
    }
    writer.writeSample(sample, VtStr("ok"));
    ASSERT_TRUE(writer.close());
    const Messages warnings = takeStatusTexts();
    EXPECT_EQ(warnings.size(), 4u);
    EXPECT_EQ(fileText(path("imu.dat")), "Quarn Studios IMU Data File\nv1.00\n---\n"
                                         "ok:1  01:02:03:04       1      2      3       4      5      6       7      8      9\n");
}

TEST_F(ImuDataTest, CloseReportsAFailedWrite)
{
    ImuDataWriter writer;
    // This Linux device opens normally and fails on writing as a full disk does, so the fault
    // appears after open has succeeded.
    ASSERT_TRUE(writer.open("/dev/full", false, VtDefaultStatus));
    // At 85 characters a line this is about 85 KB, more than a stream buffer usually holds. An
    // error met during these calls has to be remembered until close, which reports it once.
    for (int i = 0; i < 1000; ++i) writer.writeSample(makeSample(i, 1, 2, 3, 4), VtStr(""));
    EXPECT_FALSE(writer.close());
    EXPECT_EQ(takeStatusTexts(), Messages{"Couldn't write /dev/full."});
    // The first close has settled the failure, so closing again succeeds.
    EXPECT_TRUE(writer.close());
}

} // namespace
