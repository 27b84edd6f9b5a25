/*
 * Checks the glob data file writers and readers against exact byte sequences, so that a change in
 * the file format shows up as a differing byte, result code or message. Small helpers build
 * big-endian counts and short or long records; writers run into an in-memory file, while readers
 * take their bytes from a callable that stands in for a descriptor. Most cases sit in tables with
 * one loop that runs the call and compares the outcome. Sentinel values placed in outputs
 * beforehand reveal whether a failing call wrote to them. Real files, a directory and a read-only
 * stream cover opening, end of file, system errors and the read-ahead.
 */
#include "capture/glob_data_file.h"

#include "calibration/calibration_test_support.h"
#include "capture/glob_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using glob_test::Bytes;
using glob_test::bytes;
using glob_test::MemoryFile;
using glob_test::MemoryReader;
using glob_test::operator+;

// A short list record for pixel steps (x, y): big-endian u16 each.
Bytes shortRecord(int x, int y)
{
    // High byte first: x = 1750 becomes 0x06, 0xd6. One step is 1/128 pixel, so shortRecord(128,
    // 64) stands for the position (1.0, 0.5).
    return bytes({x >> 8, x & 0xff, y >> 8, y & 0xff});
}

// A long list record: little-endian floats and a little-endian signed size.
Bytes longRecord(float x, float y, int size)
{
    // The floats are copied in the machine's own byte order, so the record matches the
    // little-endian layout on a little-endian host. Eight bytes of coordinates plus two of size
    // give ten bytes per record.
    Bytes out(10);
    std::memcpy(out.data(), &x, 4);
    std::memcpy(out.data() + 4, &y, 4);
    // Masking keeps the two's complement pattern of negative sizes: -3 is stored as 0xfd, 0xff.
    out[8] = static_cast<unsigned char>(size & 0xff);
    out[9] = static_cast<unsigned char>((size >> 8) & 0xff);
    return out;
}

Bytes count16(int n)
{
    return bytes({n >> 8, n & 0xff});
}

// Glob lists of three cameras, the middle one empty; short-form values are whole 1/128 steps.
GlobLists threeCameras()
{
    // The coordinates must survive the short form without rounding, or the equality checks after
    // reading back would fail. 0.0078125 is step 1 and 511.9921875 is step 65535, the two ends of
    // the nonzero range; 256.25 is step 32800, which needs the top bit and would turn negative in
    // a signed 16-bit value.
    GlobLists lists(3);
    lists[0].count = 3;
    lists[0].globs[0] = Glob_t{1.0f, 2.5f, 4, 0.0f, {}};
    lists[0].globs[1] = Glob_t{0.0078125f, 511.9921875f, -1, 0.0f, {}};
    lists[0].globs[2] = Glob_t{256.25f, 100.0f, 2, 0.0f, {}};
    // An empty camera still occupies its two-byte count in the frame, so a reader that skipped it
    // would take the third camera's count for the second's.
    lists[1].count = 0;
    lists[2].count = 1;
    lists[2].globs[0] = Glob_t{12.0f, 13.5f, 0, 0.0f, {}};
    return lists;
}

// --- Writing and the round trip ---

TEST(GlobDataFileTest, WriteReadRewriteIsByteIdenticalInBothFormsWithAndWithoutTimecode)
{
    // Four combinations run: short and long records, each with and without a timecode block before
    // the lists. In the short form without timecode, the file is a 2-byte header and two frames of
    // 22 bytes (three counts and four 4-byte records), 46 bytes in all.
    for (const bool shortForm : {true, false}) {
        for (const int flag : {0, 1}) {
            const GlobLists lists = threeCameras();
            VtTimecode timecode;
            timecode.hours = 1;
            timecode.minutes = 2;
            timecode.seconds = 3;
            timecode.frames = 4;

            MemoryFile first;
            writeGlobDataFileHeader(first.file, 3, flag);
            for (int frame = 0; frame < 2; ++frame) {
                writeGlobDataFrame(first.file, lists, 3, shortForm, flag != 0, timecode);
            }
            // Taken before anything is read back, this is the reference for the rewritten file at
            // the end.
            const Bytes written = first.bytes();

            MemoryReader reader(written);
            int cameras = 0, fileFlag = -1, runFlag = -1;
            VtTimecode start;
            // The leading 0 is a descriptor argument; the bytes come from the reader object passed
            // last. The flag is delivered twice, through two separate outputs, and both are
            // checked.
            ASSERT_EQ(readGlobDataFileHeader(0, false, cameras, start, fileFlag, runFlag, reader),
                      nullptr);
            EXPECT_EQ(cameras, 3);
            EXPECT_EQ(fileFlag, flag);
            EXPECT_EQ(runFlag, flag);

            MemoryFile second;
            writeGlobDataFileHeader(second.file, cameras, fileFlag);
            GlobLists read(3);
            std::ostringstream errors;
            for (int frame = 1; frame <= 2; ++frame) {
                // Without timecode blocks this record keeps its defaults; with them it carries
                // what was read into the second file, so a wrongly decoded field would change the
                // rewritten bytes.
                VtTimecode frameTimecode;
                ASSERT_EQ(readGlobDataFrame(0, cameras, read, shortForm, fileFlag != 0, false,
                                            frameTimecode, frame, errors, false, reader),
                          1);
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(read[c].count, lists[c].count) << c;
                    for (int g = 0; g < read[c].count; ++g) {
                        EXPECT_EQ(read[c].globs[g].x, lists[c].globs[g].x);
                        EXPECT_EQ(read[c].globs[g].y, lists[c].globs[g].y);
                        // Marker ids are not part of either record form. The lists written here
                        // hold ids 4, -1, 2 and 0, yet the reader sets -1 for all of them.
                        EXPECT_EQ(read[c].globs[g].markerId, -1);
                    }
                }
                writeGlobDataFrame(second.file, read, cameras, shortForm, fileFlag != 0,
                                   frameTimecode);
            }
            VtTimecode unused;
            // After the two frames nothing is left, so a third read has to report a plain end with
            // 0 and leave the error stream empty.
            EXPECT_EQ(readGlobDataFrame(0, cameras, read, shortForm, fileFlag != 0, false,
                                        unused, 3, errors, false, reader),
                      0);
            // Comparing bytes rather than values also catches differences in header form, counts
            // and size fields that the checks on the globs would not see.
            EXPECT_EQ(second.bytes(), written) << "short " << shortForm << " flag " << flag;
            EXPECT_EQ(errors.str(), "");
        }
    }
}

// Pins down the writers' bytes one call at a time, including how out-of-range values are handled:
// coordinates clamp to the 16-bit range, while the flag, the timecode frames and single bytes keep
// their low eight bits.
TEST(GlobDataFileTest, WritesTheHeaderFormsTheShortCoordinatesAndTheRecords)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*write)(std::FILE*);
        Bytes expected;
    };
    // A nonzero flag selects the longer header: a zero word where a plain file has its camera
    // count, the block length 5, the camera count, a start timecode length of 0 and the flag byte.
    // With flag 0 just the count is written, so 258 cameras give 0x01, 0x02. Flag 0x102 is stored
    // as 2.
    const Case cases[] = {
        {"flagged header for 3 cameras", [](std::FILE* f) { writeGlobDataFileHeader(f, 3, 1); },
         bytes({0, 0, 0, 5, 0, 3, 0, 0, 1})},
        {"flag low byte", [](std::FILE* f) { writeGlobDataFileHeader(f, 3, 0x102); },
         bytes({0, 0, 0, 5, 0, 3, 0, 0, 2})},
        {"plain header", [](std::FILE* f) { writeGlobDataFileHeader(f, 258, 0); }, bytes({1, 2})},
        {"x = 1.0",
         [](std::FILE* f) {
             // 1.0 times 128 is step 128, written as 0x00, 0x80.
             const Glob_t g{1.0f, 0.0f, 0, 0.0f, {}};
             writeGlobList(f, &g, 1, true);
         },
         bytes({0, 1, 0x00, 0x80, 0, 0})},
        {"x = 1/256 rounds half up",
         [](std::FILE* f) {
             // 1/256 of a pixel is half a step; truncation would store 0 here, rounding half up
             // stores 1.
             const Glob_t g{1.0f / 256.0f, 0.0f, 0, 0.0f, {}};
             writeGlobList(f, &g, 1, true);
         },
         bytes({0, 1, 0x00, 0x01, 0, 0})},
        {"negative clamps to 0, 600 to 65535",
         [](std::FILE* f) {
             // 600 times 128 is 76800, beyond 16 bits; without the clamp it would wrap to a small,
             // plausible-looking coordinate.
             const Glob_t g{-3.0f, 600.0f, 0, 0.0f, {}};
             writeGlobList(f, &g, 1, true);
         },
         bytes({0, 1, 0x00, 0x00, 0xff, 0xff})},
        {"just below 512 is the largest step",
         [](std::FILE* f) {
             // 511.999 is about step 65535.87, which rounds to 65536. The limit therefore has to
             // hold after rounding too, or this value would wrap to 0.
             const Glob_t g{511.9921875f, 511.999f, 0, 0.0f, {}};
             writeGlobList(f, &g, 1, true);
         },
         bytes({0, 1, 0xff, 0xff, 0xff, 0xff})},
        {"empty camera", [](std::FILE* f) { writeGlobList(f, nullptr, 0, true); }, bytes({0, 0})},
        {"long record",
         [](std::FILE* f) {
             // The two size bytes come out as 0x00, 0x01. They form a positive number in either
             // byte order, and a positive size is what the reader needs to keep a long record.
             const Glob_t g{1.0f, 2.0f, 0, 0.0f, {}};
             writeGlobList(f, &g, 1, false);
         },
         bytes({0, 1, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x01})},
        {"frame timecode block and byte",
         [](std::FILE* f) {
             GlobLists lists(1);
             lists[0].count = 0;
             VtTimecode t;
             t.hours = 10;
             t.minutes = 59;
             t.seconds = 58;
             // Does not fit a byte on purpose: the block stores 0x17. The two zero bytes after it
             // in the expected output are the count of the empty camera.
             t.frames = 0x117;
             writeGlobDataFrame(f, lists, 1, true, true, t);
             writeGlobDataByte(f, 0x1ff);
         },
         bytes({'t', 10, 59, 58, 0x17, 0, 0, 0xff})},
    };
    for (const Case& c : cases) {
        MemoryFile out;
        c.write(out.file);
        EXPECT_EQ(out.bytes(), c.expected) << c.name;
    }
}

// The writers return no status that is used here, so a caller learns of a failure from the
// stream's error indicator, which has to be still set after several writes.
TEST(GlobDataFileTest, WriteErrorsStayVisibleOnTheFile)
{
    // A stream opened for reading refuses output, which makes the writes fail without needing a
    // full disk.
    std::FILE* file = std::fopen("/dev/null", "r");
    ASSERT_NE(file, nullptr);
    writeGlobDataFileHeader(file, 2, 1);
    // Writes two cameras out of three lists: the camera count decides how many are written and may
    // be smaller than the number of lists.
    writeGlobDataFrame(file, threeCameras(), 2, true, false, VtTimecode{});
    EXPECT_TRUE(std::ferror(file));
    std::fclose(file);
}

TEST(GlobDataFileTest, OpensWhatItCreatedAndFailsOnAMissingFile)
{
    calibration_test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("globs.dat");
    const int out = createGlobDataFile(path.c_str());
    ASSERT_GE(out, 0);
    // The length is passed explicitly because the literal starts with a zero byte. The two bytes
    // form the big-endian count 2.
    ASSERT_EQ(write(out, "\0\2", 2), 2);
    close(out);

    const int in = openGlobDataFile(path.c_str());
    ASSERT_GE(in, 0);
    // Adapts the system read to the reader signature used throughout, with an int count and an int
    // result.
    auto plainRead = [](int fd, void* buffer, int count) {
        return static_cast<int>(read(fd, buffer, static_cast<size_t>(count)));
    };
    EXPECT_EQ(readGlobDataInt16(in, plainRead), 2);
    // The file held a single count, so this call meets the end of the file and gets -1 instead of
    // a value.
    EXPECT_EQ(readGlobDataInt16(in, plainRead), -1);
    close(in);
    EXPECT_EQ(openGlobDataFile(dir.file("missing.dat").c_str()), -1);
}

// --- Header ---

TEST(GlobDataFileTest, HeaderTable)
{
    // Covers both header forms. A nonzero first word is the camera count itself. A zero first word
    // is followed by N, the size of a block that holds the camera count and optionally a length L,
    // L bytes of start timecode and the timecode flag.
    struct Case
    {
        const char* name;
        Bytes input;
        const char* error; // null: success with the values below
        int cameras;
        int flag;
        bool startTimecode;
        VtTimecode start;
    };
    const VtTimecode none;
    // Expected start for a four-byte timecode, which has no room for a rate; rate30 below is the
    // same time with the rate from a fifth byte.
    VtTimecode rate0;
    rate0.hours = 10;
    rate0.minutes = 11;
    rate0.seconds = 12;
    rate0.frames = 13;
    VtTimecode rate30 = rate0;
    rate30.rate = 30;
    const char* invalidCount = "Invalid glob file: invalid camera count\n";
    // A block of N = 3 is a special layout: its third byte is the flag, with no L. From N = 4 on,
    // L follows the count and the flag comes after the timecode bytes, so L = 6 puts it at block
    // byte 10; it is 0 when the block ends before it. Any nonzero flag reads as 1, as the byte 9
    // shows. 1000 cameras are accepted and 1001 refused; 0 cameras pass only if the flag announces
    // timecode blocks. L = 10 in an 8-byte block exceeds the 4 bytes left.
    const Case cases[] = {
        {"plain", bytes({0, 7, 0xaa}), nullptr, 7, 0, false, none},
        {"plain 1000 cameras", bytes({0x03, 0xe8}), nullptr, 1000, 0, false, none},
        {"plain 1001 cameras", bytes({0x03, 0xe9}), invalidCount, 0, 0, false, none},
        {"N = 2: count only", bytes({0, 0, 0, 2, 0, 3}), nullptr, 3, 0, false, none},
        {"N = 3: count and flag", bytes({0, 0, 0, 3, 0, 3, 1}), nullptr, 3, 1, false, none},
        {"N = 4, L = 0: no room for the flag", bytes({0, 0, 0, 4, 0, 3, 0, 0}), nullptr, 3, 0,
         false, none},
        {"N = 5, L = 0", bytes({0, 0, 0, 5, 0, 3, 0, 0, 9}), nullptr, 3, 1, false, none},
        {"L = 4: rate 0", bytes({0, 0, 0, 9, 0, 3, 0, 4, 10, 11, 12, 13, 1}), nullptr, 3, 1, true,
         rate0},
        {"L = 5: rate from byte 8", bytes({0, 0, 0, 10, 0, 3, 0, 5, 10, 11, 12, 13, 30, 1}),
         nullptr, 3, 1, true, rate30},
        {"L = 6: byte 9 ignored, flag at 10",
         bytes({0, 0, 0, 11, 0, 3, 0, 6, 10, 11, 12, 13, 30, 1, 0}), nullptr, 3, 0, true, rate30},
        {"bytes after the flag ignored", bytes({0, 0, 0, 6, 0, 3, 0, 0, 1, 0xff}), nullptr, 3, 1,
         false, none},
        {"block 1000 cameras", bytes({0, 0, 0, 2, 0x03, 0xe8}), nullptr, 1000, 0, false, none},
        {"block 1001 cameras", bytes({0, 0, 0, 2, 0x03, 0xe9}), invalidCount, 0, 0, false, none},
        {"block with 0 cameras and timecode blocks", bytes({0, 0, 0, 3, 0, 0, 1}), nullptr, 0, 1,
         false, none},
        {"block with 0 cameras, no timecode blocks", bytes({0, 0, 0, 3, 0, 0, 0}), invalidCount, 0,
         0, false, none},
        {"L = 2, N = 6", bytes({0, 0, 0, 6, 0, 3, 0, 2, 1, 2}), "Invalid timecode in glob data file",
         0, 0, false, none},
        {"L = 10, N = 8", bytes({0, 0, 0, 8, 0, 3, 0, 10, 1, 2, 3, 4}),
         "Corrupted timecode length in glob data file", 0, 0, false, none},
        {"N = 1", bytes({0, 0, 0, 1, 5}), "No camera count in glob data file", 0, 0, false, none},
        {"N = 0", bytes({0, 0, 0, 0}), "No camera count in glob data file", 0, 0, false, none},
        {"empty input", bytes({}), "Invalid header in glob data file", 0, 0, false, none},
        {"one byte", bytes({3}), "Invalid header in glob data file", 0, 0, false, none},
        {"no block length", bytes({0, 0, 0}), "Invalid header in glob data file", 0, 0, false,
         none},
        {"block cut short", bytes({0, 0, 0, 5, 0, 3, 0}), "Invalid header in glob data file", 0, 0,
         false, none},
    };
    for (const Case& c : cases) {
        MemoryReader reader(c.input);
        // No header in the table yields -7, so this value surviving means that the output was not
        // written.
        int cameras = -7, flag = -7, flagCopy = -7;
        VtTimecode start;
        start.hours = 99; // shows whether the record was written
        const char* error =
            readGlobDataFileHeader(0, false, cameras, start, flag, flagCopy, reader);
        if (c.error) {
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_STREQ(error, c.error) << c.name;
            // On failure the caller's camera count must stay as it was; the other outputs are not
            // checked in this case.
            EXPECT_EQ(cameras, -7) << c.name;
            continue;
        }
        EXPECT_EQ(error, nullptr) << c.name << ": " << error;
        EXPECT_EQ(cameras, c.cameras) << c.name;
        EXPECT_EQ(flag, c.flag) << c.name;
        EXPECT_EQ(flagCopy, c.flag) << c.name;
        // A header without a start timecode must leave the caller's record alone, so the expected
        // value is then a default record with the same 99 hours as set above.
        const VtTimecode expected = c.startTimecode ? c.start : [] {
            VtTimecode untouched;
            untouched.hours = 99;
            return untouched;
        }();
        EXPECT_EQ(start.pack(), expected.pack()) << c.name;
    }
}

TEST(GlobDataFileTest, HeaderlessFilesHaveFourCamerasAndReadNothing)
{
    // These two bytes would parse as a plain header for nine cameras. Getting 4 and a call count
    // of 0 shows that they were not touched, which leaves them in place for the first frame.
    MemoryReader reader(bytes({0, 9}));
    int cameras = 0, flag = -1, flagCopy = -1;
    VtTimecode start;
    EXPECT_EQ(readGlobDataFileHeader(0, true, cameras, start, flag, flagCopy, reader), nullptr);
    EXPECT_EQ(cameras, 4);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(flagCopy, 0);
    EXPECT_EQ(reader.calls, 0);
}

// --- Glob lists ---

TEST(GlobDataFileTest, KeepsTheFirst1700GlobsReportsTheLimitAndStaysAligned)
{
    // Two empty cameras, then one with 50 globs over the limit of 1700, then a camera with a
    // single glob. The last one reads correctly only if the 200 bytes of surplus records were
    // consumed as well.
    Bytes input;
    for (int c = 0; c < 2; ++c) input = input + count16(0);
    input = input + count16(1750);
    for (int g = 0; g < 1750; ++g) input = input + shortRecord(g, 2 * g);
    input = input + count16(1) + shortRecord(128, 64);

    MemoryReader reader(input);
    GlobLists lists(4);
    std::ostringstream errors;
    VtTimecode timecode;
    ASSERT_EQ(readGlobDataFrame(0, 4, lists, true, false, false, timecode, 12, errors, false,
                                reader),
              1);
    // The report counts cameras from 1, so list index 2 is named camera 3; the frame number is
    // printed as passed in. Exceeding the limit does not fail the frame.
    EXPECT_EQ(errors.str(), "Glob limit exceeded (1750>1700) in camera 3 on frame 12\n");
    ASSERT_EQ(lists[2].count, 1700);
    // Division by 128 is exact in a float for these values, so plain equality is valid: 1699 steps
    // are 13.2734375 pixels.
    EXPECT_EQ(lists[2].globs[1699].x, 1699 / 128.0f);
    EXPECT_EQ(lists[2].globs[1699].y, 2 * 1699 / 128.0f);
    ASSERT_EQ(lists[3].count, 1);
    EXPECT_EQ(lists[3].globs[0].x, 1.0f);
    EXPECT_EQ(lists[3].globs[0].y, 0.5f);
    // The whole input is used up, with nothing left over and nothing read twice.
    EXPECT_EQ(reader.at, input.size());
}

TEST(GlobDataFileTest, LongRecordsWithoutPositiveSizeAreDroppedAndRayFieldsKept)
{
    // Sizes 5, 0, -3 and 2: the second and third records are dropped and the fourth moves up to
    // index 1, so the final count 2 is below the count 4 in the input.
    const Bytes input = count16(4) + longRecord(1.5f, 2.5f, 5) + longRecord(3.0f, 4.0f, 0) +
                        longRecord(5.0f, 6.0f, -3) + longRecord(-7.25f, 8.0f, 2);
    MemoryReader reader(input);
    GlobList_t list;
    // Prefilled so that the fields the reader sets can be told from those it leaves alone: marker
    // id 7 must become -1, while the ray error and direction must keep these values.
    for (Glob_t& g : list.globs) g = Glob_t{0.0f, 0.0f, 7, 0.5f, Point(1.0f, 2.0f, 3.0f)};
    std::ostringstream errors;
    ASSERT_EQ(readGlobListChecked(0, list, 0, false, 1, errors, reader), 1);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.globs[0].x, 1.5f);
    EXPECT_EQ(list.globs[0].y, 2.5f);
    EXPECT_EQ(list.globs[1].x, -7.25f);
    EXPECT_EQ(list.globs[1].y, 8.0f);
    for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(list.globs[g].markerId, -1);
        EXPECT_EQ(list.globs[g].rayError, 0.5f);
        EXPECT_EQ(list.globs[g].direction.y, 2.0f);
    }
}

// The single-list reader receives its camera index and frame number just for this message; index 4
// is reported as camera 5.
TEST(GlobDataFileTest, LimitReportOfASingleListNamesItsCameraAndFrame)
{
    Bytes input = count16(1701);
    for (int g = 0; g < 1701; ++g) input = input + longRecord(1.0f, 1.0f, 1);
    MemoryReader reader(input);
    GlobList_t list;
    std::ostringstream errors;
    ASSERT_EQ(readGlobListChecked(0, list, 4, false, 9, errors, reader), 1);
    EXPECT_EQ(list.count, 1700);
    EXPECT_EQ(errors.str(), "Glob limit exceeded (1701>1700) in camera 5 on frame 9\n");
}

// Separates the three results of the list reader: 1 for a complete list, 0 for input that ends, -1
// for a failure. The stored count changes only together with result 1, so a caller never sees a
// count for records that did not arrive.
TEST(GlobDataFileTest, ListResultsAtTheEndAndOnErrors)
{
    Bytes big = count16(1800);
    for (int g = 0; g < 1800; ++g) big = big + longRecord(1.0f, 1.0f, 1);
    struct Case
    {
        const char* name;
        Bytes input;
        // Byte position at which the reader starts to fail; -1 means it does not fail.
        long failAt;
        bool shortForm;
        int result;
        int count; // list count afterwards (-5: untouched)
    };
    // The same kind of problem gives different results depending on where it occurs. A failing
    // read of the count returns 0 like an ended input, but failing records return -1. Records cut
    // short return 0, yet a cut within the surplus beyond 1700 returns -1. Position 4 lies past
    // the two-byte count, inside the records.
    const Case cases[] = {
        {"empty camera", count16(0), -1, true, 1, 0},
        {"no count", bytes({}), -1, true, 0, -5},
        {"half a count", bytes({0}), -1, true, 0, -5},
        {"failing count", count16(1), 0, true, 0, -5},
        {"records cut short", count16(2) + shortRecord(1, 1), -1, true, 0, -5},
        {"failing records", count16(2) + shortRecord(1, 1) + shortRecord(2, 2), 4, true, -1, -5},
        {"surplus cut short", Bytes(big.begin(), big.end() - 5), -1, false, -1, -5},
        {"all surplus read", big, -1, false, 1, 1700},
    };
    for (const Case& c : cases) {
        MemoryReader reader(c.input, c.failAt);
        GlobList_t list;
        list.count = -5;
        std::ostringstream errors;
        EXPECT_EQ(readGlobListChecked(0, list, 0, c.shortForm, 1, errors, reader), c.result)
            << c.name;
        EXPECT_EQ(list.count, c.count) << c.name;
    }
}

TEST(GlobDataFileTest, FrameStopsAtTheFirstCameraThatEndsAndDebugNamesEveryList)
{
    // Camera 1 announces two globs but only one follows, so the frame ends there and camera 2 is
    // never reached.
    const Bytes input = count16(1) + shortRecord(1, 1) + count16(2) + shortRecord(1, 1);
    MemoryReader reader(input);
    GlobLists lists(3);
    // Must still be 9 afterwards, since the loop over the cameras stops before this list.
    lists[2].count = 9;
    std::ostringstream errors;
    VtTimecode timecode;
    EXPECT_EQ(readGlobDataFrame(0, 3, lists, true, false, false, timecode, 1, errors, true,
                                reader),
              0);
    EXPECT_EQ(lists[0].count, 1);
    EXPECT_EQ(lists[2].count, 9);
    // The debug line is printed before the records are read, so camera 1 appears although its list
    // is incomplete. Unlike the limit report, it numbers cameras from 0.
    EXPECT_EQ(errors.str(), "Reading 1 globs from camera 0\nReading 2 globs from camera 1\n");

    MemoryReader again(input);
    std::ostringstream quiet;
    // This variant takes no debug argument and has to return the same result with no output.
    EXPECT_EQ(readGlobDataFrameNoLog(0, 3, lists, true, false, false, timecode, 1, quiet, again),
              0);
    EXPECT_EQ(quiet.str(), "");
}

// Passing more cameras than lists is treated as a programming error that ends the process with
// status 1, not as a result code to handle.
TEST(GlobDataFileDeathTest, FrameWithMoreCamerasThanListsEndsTheProgram)
{
    GlobLists lists(1);
    MemoryReader reader(count16(0) + count16(0));
    std::ostringstream errors;
    VtTimecode timecode;
    test_support::fillTestSystemServices();
    // The call runs in a child process, whose exit status and error output are examined here; the
    // test process itself goes on.
    EXPECT_EXIT(readGlobDataFrame(0, 2, lists, true, false, false, timecode, 1, errors, false,
                                  reader),
                ::testing::ExitedWithCode(1), "fewer glob lists than cameras");
}

// --- Frame timecode ---

TEST(GlobDataFileTest, FrameTimecodeBlocks)
{
    struct Case
    {
        const char* name;
        Bytes input;
        bool rollover24;
        int result;
        int h, m, s, f; // expected record; the record starts as 1:2:3:4 rate 25
    };
    // With 24-frame rollover, 10:59:59:30 loses 24 frames, leaving 6, and the extra second carries
    // on to give 11:00:00:06. Hours wrap from 99 to 0, and frames 23 needs no carry. An hours byte
    // of 255 marks a block without a time: it is consumed successfully, but the record stays. A
    // block of four bytes instead of five returns 0 and also leaves the record alone.
    const Case cases[] = {
        {"plain", bytes({'t', 10, 20, 30, 28}), false, 1, 10, 20, 30, 28},
        {"24-frame carry through every field", bytes({'t', 10, 59, 59, 30}), true, 1, 11, 0, 0, 6},
        {"hours wrap past 99", bytes({'t', 99, 59, 59, 24}), true, 1, 0, 0, 0, 0},
        {"frames 23 stays", bytes({'t', 5, 6, 7, 23}), true, 1, 5, 6, 7, 23},
        {"hours 255: no timecode", bytes({'t', 255, 9, 9, 9}), false, 1, 1, 2, 3, 4},
        {"short block", bytes({'t', 1, 2, 3}), false, 0, 1, 2, 3, 4},
    };
    for (const Case& c : cases) {
        MemoryReader reader(c.input);
        VtTimecode timecode;
        timecode.hours = 1;
        timecode.minutes = 2;
        timecode.seconds = 3;
        timecode.frames = 4;
        timecode.rate = 25;
        // The result is tested first, so the hours byte is examined only for complete blocks.
        const bool changed = c.result == 1 && c.input[1] != 255;
        std::ostringstream errors;
        EXPECT_EQ(readGlobFrameTimecodeFromDescriptor(0, timecode, c.rollover24, errors, reader),
                  c.result)
            << c.name;
        EXPECT_EQ(timecode.hours, c.h) << c.name;
        EXPECT_EQ(timecode.minutes, c.m) << c.name;
        EXPECT_EQ(timecode.seconds, c.s) << c.name;
        EXPECT_EQ(timecode.frames, c.f) << c.name;
        // The block carries no rate, so storing a new time resets the rate to 0; an untouched
        // record keeps its 25.
        EXPECT_EQ(timecode.rate, changed ? 0 : 25) << c.name;
        EXPECT_EQ(errors.str(), "") << c.name;
    }
}

// A file may be padded with zeros at its end. A zero tag starts a check of the remaining input:
// zeros up to the end finish the file normally, while anything else after them makes the frame
// fail with -1.
TEST(GlobDataFileTest, ZeroTailEndsNormallyAndOtherBadTagsFailTheFrame)
{
    // Seven bytes, a timecode block and an empty list. It precedes each tail so that the fault
    // falls on frame 2, the number expected in the messages.
    const Bytes frame = bytes({'t', 1, 2, 3, 4}) + count16(0);
    struct Case
    {
        const char* name;
        Bytes tail;
        long failAt;
        int result;
        const char* errors;
    };
    // Five zeros are just one timecode block, the shortest padding tried. The read error is placed
    // 2048 bytes into the tail, after the first frame's 7 bytes, so it strikes during the zero
    // check and must not pass for a normal end. Printable tags are quoted in the message, others
    // are shown as numbers.
    const Case cases[] = {
        {"zero tail", Bytes(3000, 0), -1, 0, "File ended with zeros\n"},
        {"five zeros", Bytes(5, 0), -1, 0, "File ended with zeros\n"},
        {"zeros then data", Bytes(2000, 0) + bytes({0, 1}), -1, -1,
         "timecode buf[0] was 0, instead of 't'\nError reading timecode for frame 2\n"},
        {"zeros then a read error", Bytes(3000, 0), 7 + 2048, -1,
         "timecode buf[0] was 0, instead of 't'\nError reading timecode for frame 2\n"},
        {"control byte", bytes({7, 0, 0, 0, 0}), -1, -1,
         "timecode buf[0] was 7, instead of 't'\nError reading timecode for frame 2\n"},
        {"printable byte", bytes({'x', 0, 0, 0, 0}), -1, -1,
         "timecode buf[0] was 'x', instead of 't'\nError reading timecode for frame 2\n"},
        {"end of input", bytes({}), -1, 0, ""},
    };
    for (const Case& c : cases) {
        MemoryReader reader(frame + c.tail, c.failAt);
        GlobLists lists(1);
        std::ostringstream errors;
        VtTimecode timecode;
        ASSERT_EQ(readGlobDataFrame(0, 1, lists, true, true, false, timecode, 1, errors, false,
                                    reader),
                  1)
            << c.name;
        EXPECT_EQ(timecode.seconds, 3) << c.name;
        EXPECT_EQ(readGlobDataFrame(0, 1, lists, true, true, false, timecode, 2, errors, false,
                                    reader),
                  c.result)
            << c.name;
        EXPECT_EQ(errors.str(), c.errors) << c.name;
    }
}

// --- Frames of a glob data file ---

TEST(GlobDataFileTest, FileFrameEndsTellTheFrameBorderFromACutInsideTheFrame)
{
    // Frames of two cameras: camera 0 with two globs, camera 1 with one.
    const Bytes frame = count16(2) + shortRecord(128, 256) + shortRecord(1, 1) + count16(1) +
                        shortRecord(2, 2);
    // The same lists behind a timecode block; whether the block is expected comes from the layout,
    // not from the bytes.
    const Bytes timed = bytes({'t', 1, 2, 3, 4}) + frame;
    Bytes surplus = count16(1701);
    for (int g = 0; g < 1701; ++g) surplus = surplus + shortRecord(1, 1);
    // Cuts the last record in half. That is the single surplus glob, so the 1700 that would be
    // kept are all present and the frame must still count as incomplete.
    const Bytes cutSurplus(surplus.begin(), surplus.end() - 2);
    struct Case
    {
        const char* name;
        Bytes second;  // what follows one whole frame
        bool hasTimecode;
        GlobFileFrameEnd end;
        const char* errors;
    };
    using E = GlobFileFrameEnd;
    // End is reserved for input that stops exactly between two frames, or for zero padding in
    // place of a timecode block. Once a byte of a count or block has been read, or a complete
    // timecode block lacks its lists, the result is EndInsideFrame. A bad tag yields the message
    // about the tag alone, without the frame line that readGlobDataFrame adds.
    const Case cases[] = {
        {"another frame", frame, false, E::Frame, ""},
        {"nothing", bytes({}), false, E::End, ""},
        {"half a count", bytes({0}), false, E::EndInsideFrame, ""},
        {"records cut", count16(2) + shortRecord(1, 1), false, E::EndInsideFrame, ""},
        {"second camera missing", count16(0), false, E::EndInsideFrame, ""},
        {"second camera cut", count16(0) + count16(1) + bytes({0, 1}), false,
         E::EndInsideFrame, ""},
        {"surplus records cut", cutSurplus, false, E::EndInsideFrame, ""},
        {"timed: another frame", timed, true, E::Frame, ""},
        {"timed: nothing", bytes({}), true, E::End, ""},
        {"timed: block cut", bytes({'t', 1, 2}), true, E::EndInsideFrame, ""},
        {"timed: lists missing", bytes({'t', 1, 2, 3, 5}), true, E::EndInsideFrame, ""},
        {"timed: zero tail", Bytes(700, 0), true, E::End, "File ended with zeros\n"},
        {"timed: bad tag", bytes({'x', 0, 0, 0, 0}) + frame, true, E::BadTimecode,
         "timecode buf[0] was 'x', instead of 't'\n"},
    };
    for (const Case& c : cases) {
        const Bytes first = c.hasTimecode ? timed : frame;
        MemoryReader reader(first + c.second);
        GlobFrameLayout layout;
        layout.cameraCount = 2;
        layout.hasTimecode = c.hasTimecode;
        GlobLists lists(2);
        VtTimecode timecode;
        std::ostringstream errors;
        // A whole first frame has to read well, which ties the outcome of the next call to the
        // bytes after it.
        const GlobFileFrameRead one =
            readGlobDataFileFrame(0, layout, lists, timecode, 1, errors, reader);
        ASSERT_EQ(one.end, E::Frame) << c.name;
        EXPECT_EQ(lists[0].count, 2) << c.name;
        EXPECT_EQ(lists[0].globs[0].x, 1.0f) << c.name;
        EXPECT_EQ(lists[1].count, 1) << c.name;
        const GlobFileFrameRead two =
            readGlobDataFileFrame(0, layout, lists, timecode, 2, errors, reader);
        EXPECT_EQ(two.end, c.end) << c.name;
        // None of these cases involves a failed read, so the error number stays 0 even for cut
        // frames and bad tags.
        EXPECT_EQ(two.errorNumber, 0) << c.name;
        EXPECT_EQ(errors.str(), c.errors) << c.name;
    }
}

TEST(GlobDataFileTest, FileFrameReadErrorsCarryTheirSystemError)
{
    // The failure comes in the records of a second frame, or while the zero tail is checked;
    // each reports the errno of the failed read.
    const Bytes frame = count16(1) + shortRecord(1, 1);
    for (const bool hasTimecode : {false, true}) {
        const Bytes input = hasTimecode ? Bytes(2000, 0) : frame + frame;
        MemoryReader memory(input);
        // A frame is 6 bytes, so the second one's count occupies bytes 6 and 7 and its records
        // start at 8. Reading the count ends exactly at 8 and passes; the 4-byte record read would
        // reach 12 and fails. In the timecode case 1200 lies well inside the 2000 zeros, past the
        // first block.
        const long failAt = hasTimecode ? 1200 : 8;  // the second frame's records
        auto reader = [&](int descriptor, void* buffer, int count) {
            if (static_cast<long>(memory.at) + count > failAt) {
                // An error that reading does not normally produce, so finding it in the result
                // shows that it was taken from this failed call.
                errno = ENOSPC;
                return -1;
            }
            return memory(descriptor, buffer, count);
        };
        GlobFrameLayout layout;
        layout.cameraCount = 1;
        layout.hasTimecode = hasTimecode;
        GlobLists lists(1);
        VtTimecode timecode;
        std::ostringstream errors;
        GlobFileFrameRead read = readGlobDataFileFrame(0, layout, lists, timecode, 1, errors, reader);
        // With timecode blocks the input is nothing but zeros, so the first call already runs into
        // the failure; otherwise one good frame comes first.
        if (!hasTimecode) {
            ASSERT_EQ(read.end, GlobFileFrameEnd::Frame);
            read = readGlobDataFileFrame(0, layout, lists, timecode, 2, errors, reader);
        }
        EXPECT_EQ(read.end, GlobFileFrameEnd::ReadError) << hasTimecode;
        EXPECT_EQ(read.errorNumber, ENOSPC) << hasTimecode;
    }

    // A descriptor that cannot be read: a directory.
    test_support::TempDir dir("glob_frames");
    // A directory can be opened for reading, but reading bytes from it fails with EISDIR. This
    // takes the real byte reader through the same error path as the simulated one.
    const int fd = ::open(dir.file(".").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    GlobFrameLayout layout;
    layout.cameraCount = 1;
    GlobLists lists(1);
    VtTimecode timecode;
    std::ostringstream errors;
    const GlobFileFrameRead read =
        readGlobDataFileFrame(fd, layout, lists, timecode, 1, errors, readGlobDataFileBytes);
    ::close(fd);
    EXPECT_EQ(read.end, GlobFileFrameEnd::ReadError);
    EXPECT_EQ(read.errorNumber, EISDIR);
}

// A request larger than what remains returns the shorter count, not an error, and the next one
// returns 0. The frame readers depend on this difference to tell a cut from a clean end.
TEST(GlobDataFileTest, FileBytesReaderDeliversWhatIsLeftAtTheEnd)
{
    test_support::TempDir dir("glob_bytes");
    const std::string path = dir.file("five.glb");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite("abcde", 1, 5, file);
    std::fclose(file);
    const int fd = openGlobDataFile(path.c_str());
    ASSERT_GE(fd, 0);
    char buffer[8] = {};
    EXPECT_EQ(readGlobDataFileBytes(fd, buffer, 3), 3);
    EXPECT_EQ(readGlobDataFileBytes(fd, buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "de");
    EXPECT_EQ(readGlobDataFileBytes(fd, buffer, 8), 0);
    ::close(fd);
}

// The read-ahead answers every request as the plain reader does at the same position, for
// requests smaller and larger than its block and across the file's end; a directory fails
// with its errno, and after a reset it follows the descriptor's own position.
TEST(GlobDataFileTest, ReadAheadDeliversWhatThePlainReaderDelivers)
{
    test_support::TempDir dir("glob_read_ahead");
    const std::string path = dir.file("pattern.glb");
    // Long enough for several of the large requests below, with an odd length so that the end does
    // not fall on a round boundary.
    std::string pattern(200003, '\0');
    // Neighbouring bytes differ, so data delivered from a position slightly off shows up in the
    // comparison.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 7919) >> 3);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(pattern.data(), 1, pattern.size(), file);
    std::fclose(file);

    const int plainFd = openGlobDataFile(path.c_str());
    // Opened separately so that the two descriptors have their own file positions; a duplicated
    // descriptor would share one, and reading ahead would move the plain reader too.
    const int aheadFd = openGlobDataFile(path.c_str());
    ASSERT_GE(plainFd, 0);
    ASSERT_GE(aheadFd, 0);
    GlobFileReadAhead ahead;
    // The first seven requests add up to 148081 bytes, so the one for 70000 finds 51922 left and
    // must return that many. The four after it are past the end and must return 0, repeatedly.
    const int requests[] = {2, 4, 17000, 1, 65535, 65536, 3, 70000, 2, 40000, 9, 9};
    std::vector<char> plain(70000), read(70000);
    for (int count : requests) {
        const int expected = readGlobDataFileBytes(plainFd, plain.data(), count);
        ASSERT_EQ(ahead(aheadFd, read.data(), count), expected) << count;
        EXPECT_EQ(std::memcmp(plain.data(), read.data(), static_cast<size_t>(expected)), 0)
            << count;
    }
    EXPECT_EQ(ahead(aheadFd, read.data(), 5), 0) << "past the end";

    // Moving the descriptor alone does not inform the read-ahead, which has already reached the
    // end; the reset has to follow before the next request.
    ASSERT_EQ(::lseek(aheadFd, 10, SEEK_SET), 10);
    ahead.reset();
    ASSERT_EQ(ahead(aheadFd, read.data(), 4), 4);
    EXPECT_EQ(std::string(read.data(), 4), pattern.substr(10, 4));
    ::close(plainFd);
    ::close(aheadFd);

    const int directory = ::open(dir.file(".").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    GlobFileReadAhead fresh;
    // Cleared first, so that the EISDIR checked below can only come from this request.
    errno = 0;
    EXPECT_EQ(fresh(directory, read.data(), 2), -1);
    EXPECT_EQ(errno, EISDIR);
    ::close(directory);
}

// --- Completeness of buffered input ---

TEST(GlobDataFileTest, CompletenessChecksFollowTheBufferedBytes)
{
    // A cursor over buffered bytes, as the acquisition code keeps one per receive buffer.
    struct Cursor
    {
        Bytes data;
        std::size_t at = 0;
        // Despite its name this advances the position. It delivers fewer bytes than asked for when
        // the data runs out, which is how the checks notice incomplete input.
        int peek(void* buffer, int count)
        {
            const int n = static_cast<int>(std::min<std::size_t>(count, data.size() - at));
            std::memcpy(buffer, data.data() + at, static_cast<std::size_t>(n));
            at += static_cast<std::size_t>(n);
            return n;
        }
        int skip(int count)
        {
            const int n = static_cast<int>(std::min<std::size_t>(count, data.size() - at));
            at += static_cast<std::size_t>(n);
            return n;
        }
    };
    struct Case
    {
        const char* name;
        Bytes data;
        bool shortForm;
        bool fits;
    };
    // The size check looks at the count and the record length, not at the contents. Two short
    // records need 8 bytes, so the 10 bytes of one long record suffice with 2 to spare; two long
    // records need 20, and 8 are not enough. Extra bytes are no obstacle, as they may belong to
    // what follows.
    const Case cases[] = {
        {"short list complete", count16(2) + shortRecord(1, 1) + shortRecord(2, 2), true, true},
        {"short list missing a byte", count16(2) + shortRecord(1, 1) + bytes({0, 0, 0}), true,
         false},
        {"long list complete", count16(1) + longRecord(1.0f, 1.0f, 1), false, true},
        {"long list read as short is complete", count16(2) + longRecord(1.0f, 1.0f, 1), true, true},
        {"short read as long is not", count16(2) + shortRecord(1, 1) + shortRecord(2, 2), false,
         false},
        {"empty camera", count16(0), true, true},
        {"half a count", bytes({0}), true, false},
    };
    for (const Case& c : cases) {
        Cursor cursor{c.data};
        // Both callables refer to the same cursor, so skipping the records continues right after
        // the count that was read.
        auto peek = [&cursor](void* b, int n) { return cursor.peek(b, n); };
        auto skip = [&cursor](int n) { return cursor.skip(n); };
        EXPECT_EQ(globFrameSizeFits(c.shortForm, peek, skip), c.fits) << c.name;
    }

    // Seven bytes hold one five-byte block. The first check consumes it, so the second finds just
    // two bytes and fails; a caller that still needs the block must not run the check on its real
    // read position.
    Cursor block{bytes({'t', 1, 2, 3, 4, 0, 0})};
    auto skip = [&block](int n) { return block.skip(n); };
    EXPECT_TRUE(timecodeBlockAvailable(skip));
    EXPECT_FALSE(timecodeBlockAvailable(skip));

    // The timecode reader runs over the same peek reader.
    Cursor stamped{bytes({'t', 1, 2, 3, 4})};
    auto peek = [&stamped](void* b, int n) { return stamped.peek(b, n); };
    VtTimecode timecode;
    std::ostringstream errors;
    EXPECT_EQ(readGlobFrameTimecode(timecode, false, peek, errors), 1);
    EXPECT_EQ(timecode.frames, 4);
}

} // namespace
