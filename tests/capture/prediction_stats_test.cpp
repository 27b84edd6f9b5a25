/*
 * Covers the tables of prediction statistics: writing the default file, loading it, and solving
 * for a threshold on the loaded curve. A table is a list of points with rising distance and
 * falling value, stored by squared distance, plus an index that speeds up finding the right
 * segment. Single tables are read from memory, whole files from a temporary directory. Read errors
 * come back as text, while an unwritable default file and failed assertions end the process, so
 * those tests run as death tests.
 */
#include "capture/prediction_stats.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using test_support::TempDir;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads one table from text; the error text when it fails, "" on success.
std::string readTable(const char* text, StatsTable& table)
{
    // The const_cast is harmless because the stream is opened for reading. The length leaves out
    // the terminating zero, so the table ends where the text ends.
    std::FILE* file = fmemopen(const_cast<char*>(text), std::strlen(text), "r");
    VtStr error;
    const bool ok = readStatsTable(table, file, error);
    std::fclose(file);
    return ok ? "" : error.c_str();
}

TEST(PredictionStatsTest, MissingFileGetsTheDefaultInANewDirectoryAndLoads)
{
    TempDir dir;
    // Neither tracker nor sub exists yet, so the writer has to create both levels before the file.
    const std::string path = dir.file("tracker/sub/stats.dat");
    writeDefaultStatsFile(path.c_str());

    EXPECT_EQ(readFile(path), readFile(MOKAR_TEST_DATA_DIR "/default_stats.dat"));
    EXPECT_EQ(readFile(path).size(), 1525u);

    PredictionStats stats;
    VtStr error;
    ASSERT_TRUE(readStatsFile(VtStr(path.c_str()), stats, error)) << error.c_str();
    const int counts[] = {20, 20, 23, 20, 25};
    for (int t = 0; t < PredictionStats::kTableCount; ++t)
        EXPECT_EQ(stats.tables[t].count, counts[t]) << "table " << t + 1;

    const StatsTable& first = stats.tables[0];
    // The expected numbers fit an index in which slot j stands for squared distance j / 2 and
    // holds the first entry above it. Slot 180 means 90.0, and entry 19 at 9.5 squared, 90.25, is
    // the next above. Slot 181 means 90.5, past the last entry, so it holds the count, 20.
    EXPECT_EQ(first.index[0], 1);
    EXPECT_EQ(first.index[1], 2);
    EXPECT_EQ(first.index[180], 19);
    for (int j = 181; j < StatsTable::kIndexSize; ++j)
        ASSERT_EQ(first.index[j], 20) << j;
    EXPECT_FLOAT_EQ(first.entries[19].xSquared, 90.25f);
    // The slot behind the last entry is zeroed, since the index can point to it.
    EXPECT_EQ(first.entries[20].xSquared, 0.0f);
}

TEST(PredictionStatsTest, ThresholdSearchOverTheDefaultTable)
{
    TempDir dir;
    const std::string path = dir.file("stats.dat");
    writeDefaultStatsFile(path.c_str());
    PredictionStats stats;
    VtStr error;
    ASSERT_TRUE(readStatsFile(VtStr(path.c_str()), stats, error));

    EXPECT_NEAR(solveStatsThreshold(stats.tables[0], 20.0f), 13.76953f, 1e-4f);
    EXPECT_NEAR(solveStatsThreshold(stats.tables[0], 40.0f), 19.43359f, 1e-4f);
    // Between entries the curve is the straight line in squared distance.
    EXPECT_NEAR(stats.tables[0].value(0.5f), -0.0136625f + (0.25f / 0.75f) * (-0.0651995f + 0.0136625f), 1e-6f);
}

TEST(PredictionStatsTest, RefusesBadTables)
{
    struct Case
    {
        const char* text;
        const char* error;
    };
    // Distances must rise and values must fall strictly, so an equal neighbour in either column is
    // misordered, with entries counted from 0. A table of 51 is refused on its count alone, before
    // an entry is read. Comment lines count towards the reported line number.
    const Case cases[] = {
        {"1\n0 -1\n", "Must be at least two entries in table!\n"},
        {"2\n0 -1\n1 0.1\n", "Invalid value (0.1) in stats file!\n"},
        {"2\n1 -1\n1 -2\n", "misordered entry 1!\n"},
        {"3\n0 -1\n1 -2\n2 -2\n", "misordered entry 2!\n"},
        {"51\n", "Must be at most 50 entries in table!\n"},
        {"# only a comment\n", "Failed to read number of stats\n"},
        {"2\n0 -1\n", "Failed to read stats line.\n"},
        {"# x beyond a float\n2\n0 -1\n1e39 -2\n", "Line 4: Invalid floating point value in stats file!\n"},
        {"2\n0 -1e39\n1 -2\n", "Line 2: Invalid floating point value in stats file!\n"},
    };
    for (const Case& c : cases) {
        StatsTable table;
        EXPECT_EQ(readTable(c.text, table), c.error) << c.text;
    }
}

TEST(PredictionStatsTest, FullTableEndsOnItsZeroSlotAndLastTableNeedsNoLineEnd)
{
    std::string text = "# comment\n# another\n50\n";
    // Builds the distances 0, 0.5, 1 up to 24.5 with the values -1 to -50. The last line gets no
    // line end, which a file may lack as well.
    for (int k = 0; k < 50; ++k)
        text += std::to_string(k / 2) + (k % 2 ? ".5 " : " ") + std::to_string(-k - 1) + (k < 49 ? "\n" : "");
    StatsTable table;
    ASSERT_EQ(readTable(text.c_str(), table), "");
    EXPECT_EQ(table.index[StatsTable::kIndexSize - 1], 50);
    // With 50 entries, the largest count allowed, the zero slot is number 50, so the array needs
    // room for 51.
    EXPECT_EQ(table.entries[50].xSquared, 0.0f);
    EXPECT_EQ(table.entries[50].y, 0.0f);
}

TEST(PredictionStatsTest, ReadFailuresNameTheFile)
{
    TempDir dir;
    VtStr error;
    PredictionStats stats;
    const VtStr missing = dir.file("none.dat").c_str();
    EXPECT_FALSE(readStatsFile(missing, stats, error));
    EXPECT_EQ(std::string(error.c_str()), "Cannot open " + std::string(missing.c_str()) + "\n");

    // The first table is valid and the second announces one entry, so the failure comes from a
    // later table of the same file.
    const std::string bad = dir.write("bad.dat", "2\n0 -1\n1 -2\n1\n");
    EXPECT_FALSE(readStatsFile(VtStr(bad.c_str()), stats, error));
    EXPECT_EQ(std::string(error.c_str()), "Unable to read " + bad + ": Must be at least two entries in table!\n");
}

TEST(PredictionStatsTest, LoadHandsTheErrorToTheReporter)
{
    TempDir dir;
    const std::string bad = dir.write("bad.dat", "x");
    std::string reported;
    std::string fatalMessage;
    auto fatal = [&](const char* message) { fatalMessage = message; };
    // The reporter receives the fatal function and decides when to call it. Here that function
    // merely records its text and returns, so the test can go on and look at both messages.
    auto reporter = [&](const char* what, int, StatsFatalFunction f) {
        reported = what;
        f("ended");
    };
    PredictionStats stats;
    loadPredictionStats(VtStr(bad.c_str()), stats, fatal, reporter);
    EXPECT_EQ(reported, "Unable to read " + bad + ": Failed to read number of stats\n");
    EXPECT_EQ(fatalMessage, "ended");
}

TEST(PredictionStatsDeathTest, UnwritableDefaultEndsTheProcess)
{
    TempDir dir;
    const std::string blocker = dir.write("file", "x");
    // A regular file stands where a directory is needed, so creating the path fails whatever
    // rights the test runs with.
    const std::string path = blocker + "/stats.dat";
    EXPECT_EXIT(writeDefaultStatsFile(path.c_str()), ::testing::ExitedWithCode(1),
                "Unable to create " + path);
}

TEST(PredictionStatsDeathTest, ThresholdSearchOverAnUnloadedTableEndsTheRun)
{
    test_support::fillTestSystemServices();
    EXPECT_EXIT(solveStatsThreshold(StatsTable(), 20.0f), ::testing::ExitedWithCode(1),
                "Terminate: message=Assertion failed: table.count >= 2\nfile .*prediction_stats.cpp\n");
}

TEST(PredictionStatsDeathTest, FailedAssertionEndsTheRunNamingWhereItFailed)
{
    test_support::fillTestSystemServices();
    // A condition that holds must return quietly; otherwise the test itself would end here,
    // outside the child process of the death test.
    checkAssertion(true, "count > 0", "stats.cpp", 12);
    EXPECT_EXIT(checkAssertion(false, "count > 0", "stats.cpp", 12), ::testing::ExitedWithCode(1),
                "Terminate: message=Assertion failed: count > 0\nfile stats.cpp\nline 12\n");
}

} // namespace
