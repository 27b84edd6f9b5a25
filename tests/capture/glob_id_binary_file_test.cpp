/*
 * Pins the binary glob id format byte for byte: a packed record is written, the raw file is
 * compared with literal bytes, and the same file is then read back. Reading continues from the
 * current position of the FILE, so in a complete file the header check has to run before the first
 * record is read. Header problems come back as text, while record reading signals its end with
 * null.
 */
#include "capture/glob_id_binary_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

// Null, the result for a good header, becomes an empty string so that each case compares as text.
std::string checkHeaderOf(const TempDir& dir, const std::string& bytes)
{
    const std::string path = dir.write("ids.bin", bytes);
    std::FILE* file = openGlobIdFileForRead(path.c_str());
    const char* error = checkGlobIdFileHeader(file);
    closeGlobIdFile(file);
    return error ? error : "";
}

TEST(GlobIdBinaryFileTest, RecordsRoundTripInTheirByteLayout)
{
    TempDir dir;
    const std::string path = dir.file("ids.bin");
    std::FILE* out = createGlobIdFile(path.c_str());
    ASSERT_NE(out, nullptr);
    unsigned char record[10];
    // The head is big-endian: 70000 is 0x011170 and fills three bytes, then the camera takes one
    // and the count two. Each id takes two more, here 1 and 0x012C, which is 300.
    ASSERT_TRUE(packGlobIdRecordHead(record, 70000, 2, 2));
    const unsigned char ids[] = {0x00, 0x01, 0x01, 0x2C};
    std::memcpy(record + 6, ids, 4);
    ASSERT_TRUE(writeGlobIdRecord(out, record));
    closeGlobIdFile(out);

    const std::string bytes = dir.read("ids.bin");
    EXPECT_EQ(bytes.substr(0, 41), "Vyr Glob Identification File Binary\nv1.0\n");
    const std::vector<unsigned char> body(bytes.begin() + 41, bytes.end());
    EXPECT_EQ(body, (std::vector<unsigned char>{0x01, 0x11, 0x70, 0x02, 0x00, 0x02, 0x00, 0x01, 0x01, 0x2C}));

    std::FILE* in = openGlobIdFileForRead(path.c_str());
    EXPECT_EQ(checkGlobIdFileHeader(in), nullptr);
    int frame = 0, camera = 0, count = 0;
    unsigned char* read = readGlobIdRecord(in, frame, camera, count);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(frame, 70000);
    EXPECT_EQ(camera, 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::memcmp(read, record, 10), 0);
    freeGlobIdRecord(read);
    EXPECT_EQ(readGlobIdRecord(in, frame, camera, count), nullptr);
    closeGlobIdFile(in);
}

TEST(GlobIdBinaryFileTest, HeaderChecks)
{
    TempDir dir;
    const std::string header = "Vyr Glob Identification File Binary\n";
    EXPECT_EQ(checkHeaderOf(dir, ""), "Missing binary glob id file header");
    EXPECT_EQ(checkHeaderOf(dir, "Vyr Glob Identification File Binary\r\nv1.0\n"), "Invalid binary glob id file header");
    EXPECT_EQ(checkHeaderOf(dir, "Vyr Glob Identification File Binary!\nv1.0\n"), "Invalid binary glob id file header");
    EXPECT_EQ(checkHeaderOf(dir, header), "Missing binary glob id file version");
    EXPECT_EQ(checkHeaderOf(dir, header + "v1.1\n"), "Invalid binary glob id file version");
    EXPECT_EQ(checkHeaderOf(dir, header + "v1.0\n"), "");
}

TEST(GlobIdBinaryFileTest, ShortOrEmptyRecordsEndTheFile)
{
    TempDir dir;
    // The explicit length keeps the zero bytes. The head announces two ids, four bytes, but three
    // follow, so the read fails after count is already 2.
    const std::string path = dir.write("ids.bin", std::string("\x00\x00\x01\x01\x00\x02\x00\x05\x00", 9));
    std::FILE* in = openGlobIdFileForRead(path.c_str());
    int frame = 0, camera = 0, count = 0;
    EXPECT_EQ(readGlobIdRecord(in, frame, camera, count), nullptr);
    EXPECT_EQ(count, 2);
    closeGlobIdFile(in);

    const std::string zero = dir.write("zero.bin", std::string("\x00\x00\x01\x01\x00\x00", 6));
    in = openGlobIdFileForRead(zero.c_str());
    EXPECT_EQ(readGlobIdRecord(in, frame, camera, count), nullptr);
    closeGlobIdFile(in);
}

TEST(GlobIdBinaryFileTest, HeadRefusesValuesItsFieldsCannotHold)
{
    struct Case
    {
        int frame, camera, count;
        bool fits;
    };
    // The first case is the largest value of three, one and two bytes; the next three each go one
    // past a limit.
    const Case cases[] = {{16777215, 255, 65535, true}, {16777216, 1, 1, false}, {1, 256, 1, false},
                          {1, 1, 65536, false},         {-1, 1, 1, false}};
    for (const Case& c : cases) {
        unsigned char head[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(packGlobIdRecordHead(head, c.frame, c.camera, c.count), c.fits) << c.frame << " " << c.camera;
        if (!c.fits) {
            // A refused head must not be partly written, so the first byte still holds its 9.
            EXPECT_EQ(head[0], 9);
        }
    }
}

} // namespace
