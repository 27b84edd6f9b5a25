/*
 * Checks the wording of messages that carry a file and line, and the line counting of VtStreamLine
 * over standard string and file streams, VtISStream and C FILE handles. One text with a blank line
 * and leading spaces goes through all four, so they must agree on the lines, and reads that follow
 * a query show that it left the position alone. The last test covers seeking in VtISStream and the
 * position VtOSStream reports.
 */
#include "toolkit/file_line.h"

#include "tests/support/temp_dir.h"
#include "toolkit/streams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>


namespace {

TEST(FileLineTest, MessagesNameWhatIsKnownOfThePlace)
{
    EXPECT_EQ(VtFileLineMessage(VtFileLine{VtStr("a.cal"), 12}, "Bad."), "a.cal, line 12: Bad.");
    EXPECT_EQ(VtFileLineMessage(VtFileLine{VtStr(), 3}, "Bad."), "Line 3: Bad.");
    EXPECT_EQ(VtFileLineMessage(VtFileLine{VtStr("a.cal"), 0}, "Bad."), "Bad.");
    const VtFileLine known{VtStr("a"), 4};
    const VtFileLine unknown{VtStr("a"), 0};
    EXPECT_EQ(known.below(2).line, 6);
    // An unknown line stays unknown: 0 does not become 2.
    EXPECT_EQ(unknown.below(2).line, 0);
}

// Reads the first three numbers of in, each with the line it ended on.
std::string numbersWithLines(std::istream& in)
{
    std::string out;
    for (int k = 0; k < 3; ++k) {
        double value = 0.0;
        in >> value;
        out += std::to_string(static_cast<int>(value)) + "@" + std::to_string(VtStreamLine(in)) + " ";
    }
    return out;
}

TEST(FileLineTest, StreamLineOfFileStringAndSystemStreamsKeepsThePosition)
{
    const std::string text = "1\n\n  2 3\n4";
    std::istringstream standard(text);
    EXPECT_EQ(numbersWithLines(standard), "1@1 2@3 3@3 ");
    int rest = 0;
    standard >> rest;
    EXPECT_EQ(rest, 4);
    EXPECT_EQ(VtStreamLine(standard), 4);
    EXPECT_TRUE(standard.eof());  // the state is kept

    VtISStream own(text.c_str());
    EXPECT_EQ(numbersWithLines(own), "1@1 2@3 3@3 ");
    own >> rest;
    EXPECT_EQ(rest, 4);

    const test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("numbers.txt", text);
    std::ifstream file(path);
    EXPECT_EQ(numbersWithLines(file), "1@1 2@3 3@3 ");

    std::FILE* c = std::fopen(path.c_str(), "r");
    ASSERT_NE(c, nullptr);
    int a = 0, b = 0;
    ASSERT_EQ(std::fscanf(c, "%d %d", &a, &b), 2);
    EXPECT_EQ(VtStreamLine(c), 3);
    ASSERT_EQ(std::fscanf(c, "%d", &a), 1);
    EXPECT_EQ(a, 3);  // the position is kept
    std::fclose(c);
}

TEST(FileLineTest, OwnInputStreamsSeekWithinTheirTextOnly)
{
    VtISStream in("abcdef");
    in.seekg(4);
    EXPECT_EQ(in.get(), 'e');
    EXPECT_EQ(in.tellg(), std::streampos(5));
    in.seekg(-3, std::ios::cur);
    EXPECT_EQ(in.get(), 'c');
    // The text has six characters, so 7 lies past its end and the seek fails.
    in.seekg(7);
    EXPECT_TRUE(in.fail());

    VtOSStream out;
    out << "xy";
    EXPECT_EQ(out.tellp(), std::streampos(-1));
}

}  // namespace
