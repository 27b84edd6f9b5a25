/*
 * Tests the reader for a text file that lists during which frames a marker is hidden from a
 * camera. A line holds marker id, camera id, first frame and last frame. The ids are checked
 * against given limits, and marker ids are then translated through a map into internal numbers.
 * Errors come back as text that names the line.
 */
#include "capture/occlusion_map.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using test_support::TempDir;

// Marker ids 1..5 map to internal indices 4, 3, 2, 1, -1 (id 5 has none).
MarkerIdMap reversedIds()
{
    MarkerIdMap map;
    map.indices.resize(5);
    const int indices[] = {4, 3, 2, 1, -1};
    for (int i = 0; i < 5; ++i)
        map.indices[i] = indices[i];
    return map;
}

// Owns the entries handed out by the reader, so a test can return early without leaking them.
struct Read
{
    bool ok = false;
    int count = -1;
    std::unique_ptr<OcclusionMapEntry[]> entries;
    std::string error;
};

Read readMap(const TempDir& dir, const std::string& text)
{
    const std::string path = dir.write("occlusion.txt", text);
    Read result;
    OcclusionMapEntry* entries = nullptr;
    VtStr error;
    // The limits are four cameras and five marker ids, which is why camera 5 is refused below
    // while marker 5 is accepted.
    result.ok = readOcclusionMap(path.c_str(), result.count, entries, 4, 5, reversedIds(), error);
    result.entries.reset(entries);
    result.error = error.c_str();
    return result;
}

TEST(OcclusionMapTest, ReadsEntriesWithInternalMarkers)
{
    TempDir dir;
    // Blank lines, indented comments and trailing blanks are skipped. The words "end of map" stop
    // the reading, so the line behind them is not counted.
    const Read read = readMap(dir, "3 2 100 200\n\n  # a comment\n3 2 300 300  \n5 1 1 9\nend of map\n1 1 1 1\n");
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.count, 3);
    // Id 3 maps to index 2, and the entry stores the index plus one, again 3. That leaves 0 free
    // for an id mapped to -1.
    EXPECT_EQ(read.entries[0].marker, 3);
    EXPECT_EQ(read.entries[0].camera, 2);
    EXPECT_EQ(read.entries[0].firstFrame, 100);
    EXPECT_EQ(read.entries[0].lastFrame, 200);
    EXPECT_EQ(read.entries[1].firstFrame, 300);
    EXPECT_EQ(read.entries[2].marker, 0); // id 5 has no internal marker
}

TEST(OcclusionMapTest, ReportsBadLines)
{
    struct Case
    {
        const char* text;
        const char* error;
    };
    // Line numbers count blank and comment lines too: in the first case the short line is the
    // third of the file.
    const Case cases[] = {
        {"1 1 1 1\n\n1 2 3\n", "Error reading occlusion map line 3"},
        {"# comment\n1 2 3\n", "Error reading occlusion map line 2"},
        {"0 1 1 1\n", "Error reading occlusion map line 1\nInvalid marker id (0)"},
        {"6 1 1 1\n", "Error reading occlusion map line 1\nInvalid marker id (6)"},
        {"1 0 1 1\n", "Error reading occlusion map line 1\nInvalid camera id (0)"},
        {"1 5 1 1\n", "Error reading occlusion map line 1\nInvalid camera id (5)"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const Read read = readMap(dir, c.text);
        EXPECT_FALSE(read.ok) << c.text;
        // The count keeps its starting value even where valid lines came before the bad one.
        EXPECT_EQ(read.count, -1) << c.text;
        EXPECT_EQ(read.error, c.error) << c.text;
    }
}

TEST(OcclusionMapTest, EmptyAndMissingFiles)
{
    TempDir dir;
    const Read empty = readMap(dir, "");
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.count, 0);

    int count = -1;
    OcclusionMapEntry* entries = nullptr;
    VtStr error;
    const std::string missing = dir.file("missing.txt");
    EXPECT_FALSE(readOcclusionMap(missing.c_str(), count, entries, 4, 5, reversedIds(), error));
    EXPECT_EQ(std::string(error.c_str()), "Cannot open occlusion map '" + missing + "'");
}

} // namespace
