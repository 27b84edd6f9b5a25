/*
 * Checks reading and writing of search parameter files, which hold four numbers in a fixed order,
 * and the building of a per-body list from several such files. Single reads fill the record number
 * by number, so a failure leaves the earlier fields changed. The list builder works the other way:
 * it replaces its entries only when every file could be read. Failures are reported through
 * VtDefaultStatus, which the tests clear before use.
 */
#include "project/search_parameters.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(SearchParametersTest, ReadsTheFourLinesInFileOrderAndWritesThemBack)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    VtDefaultStatus.clear();
    // Text after a number and the blank line must both be passed over, so that 1e-5 is still taken
    // as the third number.
    const std::string path = dir.write("walk.sch", "0.5  # initial step\n1e-4\n\n1e-5\n3\n");
    VhSearchParameters p;
    ASSERT_TRUE(readBodySearchDataFile(p, path.c_str()));
    EXPECT_EQ(p.initialStep, 0.5f);
    EXPECT_EQ(p.stepTolerance, 1e-4f);
    EXPECT_EQ(p.gradientTolerance, 1e-5f);
    EXPECT_EQ(p.fourthParameter, 3.0f);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    const std::string copy = dir.file("copy.sch");
    ASSERT_TRUE(writeSearchParametersFile(p, copy.c_str()));
    // Numbers are written with six decimals, right-aligned in ten columns. 1e-5 becomes 0.000010;
    // a value below 0.0000005 would be written as zero and lost on reading back.
    EXPECT_EQ(test_support::fileText(copy), "  0.500000\n  0.000100\n  0.000010\n  3.000000\n");
}

TEST(SearchParametersTest, ShortFileNamesTheMissingEntryAndKeepsWhatWasRead)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    VtDefaultStatus.clear();
    const std::string path = dir.write("short.sch", "0.5\n1e-4\n1e-5\n");
    VhSearchParameters p;
    // A value set beforehand shows that the missing fourth entry leaves its field alone and does
    // not reset it.
    p.fourthParameter = 7.0f;
    EXPECT_FALSE(readBodySearchDataFile(p, path.c_str()));
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"Error reading file.", "Unable to read entry #4.",
                                                           "Unable to read \"" + path + "\"."}));
    EXPECT_EQ(p.initialStep, 0.5f);
    EXPECT_EQ(p.stepTolerance, 1e-4f);
    EXPECT_EQ(p.gradientTolerance, 1e-5f);
    EXPECT_EQ(p.fourthParameter, 7.0f);
}

TEST(SearchParametersTest, SkipsAtMostEightyCharactersAfterANumber)
{
    // The second number sits after 80 characters of the first line, so it is read from there.
    std::istringstream in("1" + std::string(80, ' ') + "2\n3\n4\n");
    VtDefaultStatus.clear();
    VhSearchParameters p;
    // If the rest of the first line were dropped whole, only 1, 3 and 4 would remain and the read
    // would fail at the fourth entry.
    ASSERT_TRUE(readSearchParameters(p, in));
    EXPECT_EQ(p.initialStep, 1.0f);
    EXPECT_EQ(p.stepTolerance, 2.0f);
    EXPECT_EQ(p.gradientTolerance, 3.0f);
    EXPECT_EQ(p.fourthParameter, 4.0f);
}

TEST(SearchParametersTest, WritingToAFailedStreamStopsAtTheFirstEntry)
{
    std::ostringstream out;
    // A stream with its bad bit set refuses all output, so an attempt at each entry would report
    // four errors; only entry #1 may appear.
    out.setstate(std::ios::badbit);
    VtDefaultStatus.clear();
    EXPECT_FALSE(writeSearchParameters(VhSearchParameters(), out));
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"Error while writing.", "Unable to write entry #1."}));
}

TEST(SearchParametersTest, BodySearchDataKeepsItsOldListWhenAFileFails)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    VtDefaultStatus.clear();
    const std::string hips = dir.write("hips.sch", "1\n2\n3\n4\n");
    const std::string chest = dir.write("chest.sch", "5\n6\n7\n8\n");

    VtDArray<VhBodySearchParamsPaths::Entry> entries;
    entries.append({"hips", hips.c_str()});
    entries.append({"chest", chest.c_str()});
    VhBodySearchData data;
    ASSERT_TRUE(VhBodySearchData::build(data, entries, VtDefaultStatus));
    ASSERT_EQ(data.entries.count(), 2);
    EXPECT_EQ(data.entries[0].bodyName, "hips");
    EXPECT_EQ(data.entries[0].parameters.initialStep, 1.0f);
    EXPECT_EQ(data.entries[1].bodyName, "chest");
    EXPECT_EQ(data.entries[1].parameters.gradientTolerance, 7.0f);

    VtDArray<VhBodySearchParamsPaths::Entry> broken;
    // The first file is readable and the second is missing, so the build fails after one success.
    // The old hips and chest must survive, with no trace of head.
    broken.append({"head", hips.c_str()});
    broken.append({"feet", dir.file("missing.sch").c_str()});
    EXPECT_FALSE(VhBodySearchData::build(data, broken, VtDefaultStatus));
    EXPECT_TRUE(VtDefaultStatus.first() != nullptr && VtDefaultStatus.first()->isError());
    ASSERT_EQ(data.entries.count(), 2);  // the old list
    EXPECT_EQ(data.entries[0].bodyName, "hips");
    EXPECT_EQ(data.entries[1].bodyName, "chest");
    VtDefaultStatus.clear();

    // An empty list is no error: the build succeeds and replaces the two old entries with none.
    EXPECT_TRUE(VhBodySearchData::build(data, VtDArray<VhBodySearchParamsPaths::Entry>(), VtDefaultStatus));
    EXPECT_TRUE(data.entries.isEmpty());
}

}  // namespace
