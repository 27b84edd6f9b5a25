/*
 * Exercises the text form of glob id records through string streams and temporary files: writing,
 * parsing, sorting, lookup and the messages for bad input. Each record is a frame and camera line
 * followed by one line of ids, and a whole read yields records ordered by frame and then camera. A
 * failed whole read leaves the collection empty and its reasons in the status list, which the
 * tests drain with takeStatusTexts before the next case.
 */
#include "capture/glob_id_text_file.h"

#include "tests/support/temp_dir.h"
#include "toolkit/status.h"
#include "tests/support/test_services.h" // each test fills the file checks as a program does
#include "tests/support/work_cost.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

// Ids are narrowed to short, so the values passed in have to fit one.
VhGIDFrameCam record(int frame, int camera, std::vector<int> ids)
{
    VhGIDFrameCam r(frame, camera, static_cast<int>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        r.ids[static_cast<int>(i)] = static_cast<short>(ids[i]);
    return r;
}

std::vector<int> idsOf(const VhGIDFrameCam& r)
{
    return std::vector<int>(r.ids.begin(), r.ids.end());
}

TEST(GlobIdTextFileTest, WritesBothFormsAndReadsThemBack)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    struct Case
    {
        std::vector<int> ids;
        const char* text;
    };
    // Ids from 0 to 999 go into columns three wide that may run together, so 1, 54 and 128 become
    // "  1 54128". One id outside that range switches the whole line to the "!" form with single
    // blanks between ids. This includes -1, although it would fit in three characters.
    const Case cases[] = {
        {{1, 54, 128}, "   12   3\n  1 54128\n"},
        {{5, 1200}, "   12   3\n!5 1200\n"},
        {{-1, 7}, "   12   3\n!-1 7\n"},
        {{999, 0}, "   12   3\n999  0\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        record(12, 3, c.ids).write(out);
        EXPECT_EQ(out.str(), c.text);

        std::istringstream in(out.str());
        VhGlobIdRecords records;
        ASSERT_TRUE(readGlobIdRecords(records, in)) << c.text;
        ASSERT_EQ(records.count(), 1);
        EXPECT_EQ(records[0]->frameNumber, 12);
        EXPECT_EQ(records[0]->cameraNumber, 3);
        EXPECT_EQ(idsOf(*records[0]), c.ids);
        // Filling a record from a stream must not count as a modification.
        EXPECT_FALSE(records[0]->modified);
    }
}

TEST(GlobIdTextFileTest, ReportsBadRecords)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    struct Case
    {
        const char* text;
        std::vector<std::string> messages;
    };
    const std::string longMessage =
        "This line must contain sets of three characters that indicate glob ids.  For example '  1 54128' "
        "means glob 1,54, and 128.  The number of characters in this line is not divisible by three, which "
        "indicates that possibly a glob id greater than 999 has been saved in the glob id data file which is "
        "invalid.";
    // The first id line has 8 characters, which is not a multiple of three. "1 2" has the right
    // length but its single column is not a number, and 70000 is too large for a short. The two
    // duplicate cases differ in order: one repeats the record directly, the other has frames 3 and
    // 6 between the two, so comparing neighbours as they arrive would not find it.
    const Case cases[] = {
        {"4 2\n  1  2 3\n",
         {longMessage, "Frame 4, Camera 2: Invalid data file formatting.", "Unable to read frame."}},
        {"4 2\n1 2\n", {"Invalid glob id.", "Unable to read frame."}},
        {"4 2\n!1 70000\n", {"Invalid glob id.", "Unable to read frame."}},
        {"4 x\n", {"Frame 4:  Error reading camera ID.", "Unable to read frame."}},
        {"4 0\n", {"Frame 4:  Invalid camera ID.", "Unable to read frame."}},
        {"4 2\n  1\n4 2\n  2\n", {"Frame 4, camera 2 is duplicated."}},
        {"5 1\n  1\n3 1\n  1\n6 1\n  1\n5 1\n  2\n", {"Frame 5, camera 1 is duplicated."}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        VhGlobIdRecords records;
        EXPECT_FALSE(readGlobIdRecords(records, in)) << c.text;
        // Records parsed before the bad one are dropped too, as in the duplicate cases where the
        // first record is valid.
        EXPECT_EQ(records.count(), 0) << c.text;
        EXPECT_EQ(takeStatusTexts(), c.messages) << c.text;
    }
}

TEST(GlobIdTextFileTest, SortsRecordsAndAcceptsTrailingBlanks)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    // The id line of frame 3, camera 2 is nine characters long, so its last column is entirely
    // blank and must add no id. The records arrive out of order in both frame and camera.
    std::istringstream in("5 1\n  1\n3 2\n  2  3   \n3 1\n  4\n");
    VhGlobIdRecords records;
    ASSERT_TRUE(readGlobIdRecords(records, in));
    ASSERT_EQ(records.count(), 3);
    EXPECT_EQ(records[0]->frameNumber, 3);
    EXPECT_EQ(records[0]->cameraNumber, 1);
    EXPECT_EQ(idsOf(*records[1]), (std::vector<int>{2, 3}));
    EXPECT_EQ(records[2]->frameNumber, 5);
    EXPECT_EQ(highestGlobIdFrame(records), 5);
    // The highest id, 4, belongs to the first sorted record, so the search cannot stop at the last
    // one.
    EXPECT_EQ(highestGlobId(records), 4);
    EXPECT_EQ(findGlobIdRecord(records, 3, 2), records[1]);
    VtList<VhGIDFrameCam*> frame3;
    globIdRecordsForFrame(records, 3, frame3);
    EXPECT_EQ(frame3.count, 2);
}

TEST(GlobIdTextFileTest, RecordsInAnyOrderCostNoMoreThanSortingThem)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    // The frame of the i-th of n records; two cameras per frame, camera 1 first or second.
    struct Case
    {
        const char* name;
        int (*frameAt)(int i, int n);
        bool cameraOneFirst;
    };
    // Every case yields the same set of records in a different order. In the scattered one,
    // multiplying by the prime 7919 modulo n / 2 visits each frame once while n / 2 is no multiple
    // of it, so no duplicates arise: for n = 4096, the pair at i = 2 gets 7919 % 2048 + 1 = 1776.
    const Case cases[] = {
        {"in order", [](int i, int) { return i / 2 + 1; }, true},
        {"cameras falling", [](int i, int) { return i / 2 + 1; }, false},
        {"falling", [](int i, int n) { return (n - i - 1) / 2 + 1; }, false},
        {"scattered", [](int i, int n) { return static_cast<int>((i / 2 * 7919LL) % (n / 2)) + 1; }, false},
    };
    for (const Case& c : cases) {
        test_support::expectLinearCost(
            c.name,
            [&](int multiple) {
                const int n = 4096 * multiple;
                std::string text;
                for (int i = 0; i < n; ++i)
                    text += std::to_string(c.frameAt(i, n)) + ((i % 2 == 0) == c.cameraOneFirst ? " 1\n  1\n" : " 2\n  1\n");
                std::istringstream in(text);
                VhGlobIdRecords records;
                // Only the read is measured; building the text and checking the order stay outside
                // the tally.
                const VtWorkTally work = test_support::workOf([&] { EXPECT_TRUE(readGlobIdRecords(records, in)); });
                EXPECT_EQ(records.count(), n) << c.name;
                for (int i = 0; i < records.count(); ++i) {
                    const VhGIDFrameCam& r = *records[i];
                    // Sorted, record i must be frame i / 2 + 1 and camera i % 2 + 1. The loop
                    // stops at the first mismatch to avoid thousands of failures.
                    if (r.frameNumber != i / 2 + 1 || r.cameraNumber != i % 2 + 1) {
                        ADD_FAILURE() << c.name << ": record " << i << " is frame " << r.frameNumber << " camera "
                                      << r.cameraNumber;
                        break;
                    }
                }
                return work.keysVisited + work.elementsCarried;
            },
            24); // the sort of records out of order: 16 log(16 n) / log n plus a little
    }
}

TEST(GlobIdTextFileTest, FileWritesOnlyRecordsWithIdsAndReadsOneFrame)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    TempDir dir;
    VhGlobIdRecords records;
    insertGlobIdRecord(records, new VhGIDFrameCam(record(2, 1, {0, 0})));
    insertGlobIdRecord(records, new VhGIDFrameCam(record(1, 2, {7})));
    insertGlobIdRecord(records, new VhGIDFrameCam(record(2, 3, {1, 2})));
    const std::string path = dir.file("ids.txt");
    ASSERT_TRUE(writeGlobIdFile(records, VtStr(path.c_str())));
    // The record of frame 2, camera 1 is left out because all its ids are zero, and the other two
    // come out in sorted order.
    EXPECT_EQ(dir.read("ids.txt"), "    1   2\n  7\n    2   3\n  1  2\n");

    VhGlobIdRecords back;
    ASSERT_TRUE(readGlobIdFileCompressed(back, VtStr(path.c_str())));
    EXPECT_EQ(back.count(), 2);
    int frames = 0, cameras = 0;
    ASSERT_TRUE(globIdFileStatistics(VtStr(path.c_str()), frames, cameras));
    EXPECT_EQ(frames, 2);
    // Only cameras 2 and 3 are in the file, so this is the highest camera number and not a count
    // of cameras.
    EXPECT_EQ(cameras, 3);

    VhGlobIdRecords byCamera;
    ASSERT_TRUE(readGlobIdFileFrame(VtStr(path.c_str()), 2, byCamera));
    // Here a record's index is its camera number less one. The list reaches up to camera 3, and
    // cameras without a record in the frame hold null.
    ASSERT_EQ(byCamera.count(), 3);
    EXPECT_EQ(byCamera[0], nullptr);
    ASSERT_NE(byCamera[2], nullptr);
    EXPECT_EQ(idsOf(*byCamera[2]), (std::vector<int>{1, 2}));

    std::istringstream far("7 1001\n  1\n");
    VhGlobIdRecords none;
    EXPECT_FALSE(readGlobIdFrame(far, 7, none));
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Invalid camera id (1001)"});
}

} // namespace
