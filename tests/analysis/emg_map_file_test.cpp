/*
 * Checks the text form of an emg map: a decimal count line, then one line per entry with a decimal
 * key and two hexadecimal values. Entries go out through writeEmgMapFile and come back through
 * readEmgMapFile, while handwritten texts and unusable paths exercise the ways reading and writing
 * can fail. A failure shows both in the return value and in the messages of VtDefaultStatus, which
 * the tests share, so messages left by one test would be seen by the next unless they are cleared.
 */
#include "analysis/emg_map_file.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(EmgMapFile, WritesReadsAndWritesBackTheSameText)
{
    test_support::fillTestToolkitServices();
    test_support::TempDir dir;
    VtDArray<EmgMapEntry> entries;
    // Values are padded to six hex digits but not cut: 0xabc is written as 000abc, while 0x1000000
    // keeps its seven digits and 0xffffffff its eight.
    entries.append({3, {0xabc, 0x123456}});
    entries.append({-1, {0, 0xffffffffu}});
    entries.append({70, {0x1000000, 7}});
    const std::string path = dir.file("map.emg");
    ASSERT_TRUE(writeEmgMapFile(path.c_str(), entries));
    const std::string text = "3\n3 000abc 123456\n-1 000000 ffffffff\n70 1000000 000007\n";
    EXPECT_EQ(test_support::fileText(path), text);

    VtDArray<EmgMapEntry> read;
    read.append({9, {9, 9}});  // emptied first
    ASSERT_TRUE(readEmgMapFile(path.c_str(), read));
    ASSERT_EQ(read.count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i].key, entries[i].key) << i;
        EXPECT_EQ(read[i].values[0], entries[i].values[0]) << i;
        EXPECT_EQ(read[i].values[1], entries[i].values[1]) << i;
    }
    // Writing the entries that were read gives the same text only if the reader kept the order,
    // the negative key and all 32 bits of each value.
    const std::string again = dir.file("again.emg");
    ASSERT_TRUE(writeEmgMapFile(again.c_str(), read));
    EXPECT_EQ(test_support::fileText(again), text);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

TEST(EmgMapFile, ReadFailuresLeaveNoEntries)
{
    test_support::TempDir dir;
    struct Case
    {
        const char* name;
        const char* text;  // null: no file
        const char* error;
    };
    const Case cases[] = {
        {"fewer entries than counted", "3\n1 a b\n2 c d\n",
         "Invalid emg map file - file is incomplete."},
        {"an entry cut short", "2\n1 a b\n2 c\n", "Invalid emg map file - file is incomplete."},
        {"count 0", "0\n", "Invalid emg map file - entry count < 1."},
        {"negative count", "-4\n1 2 3\n", "Invalid emg map file - entry count < 1."},
        {"no count", "many\n1 2 3\n", "Invalid emg map file - no entry count."},
        {"empty file", "", "Invalid emg map file - no entry count."},
        {"no file", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Each case compares the whole list of messages, so one left by the case before would fail
        // it.
        VtDefaultStatus.clear();
        const std::string path =
            c.text != nullptr ? dir.write("map.emg", c.text) : dir.file("absent.emg");
        VtDArray<EmgMapEntry> entries;
        // The stale entry makes a count of 0 meaningful: the reader has to empty the array even
        // when the file cannot be opened.
        entries.append({9, {9, 9}});
        const bool read = readEmgMapFile(path.c_str(), entries);
        const std::vector<std::string> texts = takeStatusTexts();
        EXPECT_FALSE(read) << c.name;
        EXPECT_EQ(entries.count(), 0) << c.name;
        // This message contains the temporary path, which is known only at run time, so it cannot
        // stand in the table.
        if (c.text == nullptr) {
            EXPECT_EQ(texts, std::vector<std::string>{"Cannot open '" + path + "'."}) << c.name;
        } else {
            EXPECT_EQ(texts, std::vector<std::string>{c.error}) << c.name;
        }
    }
}

TEST(EmgMapFile, FieldsMayBeSeparatedByAnyWhiteSpace)
{
    test_support::TempDir dir;
    VtDefaultStatus.clear();
    VtDArray<EmgMapEntry> whitespace;
    // Text after the last counted entry is not read.
    const std::string path = dir.write("ws.emg", "2 1\tff 7\n\n  1   a 2 more");
    EXPECT_TRUE(readEmgMapFile(path.c_str(), whitespace));
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(whitespace.count(), 2);
    // The digits carry no 0x prefix but are still hexadecimal: ff is 255 and a is 10.
    EXPECT_EQ(whitespace[0].values[0], 0xffu);
    EXPECT_EQ(whitespace[0].values[1], 7u);
    EXPECT_EQ(whitespace[1].key, 1);
    EXPECT_EQ(whitespace[1].values[0], 0xau);
    EXPECT_EQ(whitespace[1].values[1], 2u);
}

TEST(EmgMapFile, UnwritablePathIsAnError)
{
    test_support::TempDir dir;
    VtDefaultStatus.clear();
    // The parent directories do not exist, so opening the file for writing fails.
    const std::string path = dir.file("no/such/dir/map.emg");
    EXPECT_FALSE(writeEmgMapFile(path.c_str(), VtDArray<EmgMapEntry>()));
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Couldn't open file '" + path + "'."});
}

} // namespace
