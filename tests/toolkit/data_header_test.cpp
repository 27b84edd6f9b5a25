/*
 * Checks the two-line header of data files: an identifier line, then a version line made of a
 * marker character and a number. The writer must leave the formatting of its stream as it found
 * it, and the reader must stop at the first line after the header. Versions are compared by their
 * whole-number parts. The readHeader() helpers turn a reading into the list of messages it gave,
 * so an empty list means the header was accepted.
 */
#include "toolkit/data_header.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr const char* kId = "Vyr Camera Calibration File";

// Message texts of a status in the order they were added.
std::vector<std::string> readHeader(std::istream& in, float version)
{
    VtStatus status;
    VtReadDataFileHeader(in, VtStr(kId), status, version);
    return statusTextsInOrder(status);
}

std::vector<std::string> readHeader(const std::string& file, float version)
{
    std::istringstream in(file);
    return readHeader(in, version);
}

TEST(DataFileHeaderTest, WritesIdentifierAndTwoDecimalVersionAndRestoresFormatting)
{
    std::ostringstream out;
    // With nine digits and scientific notation left in force, 1.0 would come out as
    // 1.000000000e+00. The expected "v1.00" shows that the writer sets its own format.
    out.precision(9);
    out.setf(std::ios::scientific, std::ios::floatfield);
    const std::ios::fmtflags before = out.flags();

    VtWriteDataFileHeader(out, kId, 1.0f);
    VtWriteDataFileHeader(out, "X", 2.5f);
    EXPECT_EQ(out.str(), std::string(kId) + "\nv1.00\nX\nv2.50\n");
    EXPECT_EQ(out.flags(), before);
    EXPECT_EQ(out.precision(), 9);
}

TEST(DataFileHeaderTest, NullIdentifierWritesNothingAndMarksStreamBad)
{
    std::ostringstream out;
    VtWriteDataFileHeader(out, nullptr, 1.0f);
    // The bad state is the only sign of the refusal, as the writer takes no status.
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(out.str(), "");
}

TEST(DataFileHeaderTest, WrittenHeaderReadsBackAndLeavesStreamAtFirstLineAfterIt)
{
    std::stringstream file;
    VtWriteDataFileHeader(file, kId, 1.0f);
    file << "CAMERAS: 4\n";
    VtStatus status;
    VtReadDataFileHeader(file, VtStr(kId), status, 1.0f);
    EXPECT_FALSE(status.hasMessages());
    std::string rest;
    // Getting the complete line here shows that the reader consumed the newline of the version
    // line and nothing beyond it.
    std::getline(file, rest);
    EXPECT_EQ(rest, "CAMERAS: 4");
}

TEST(DataFileHeaderTest, AcceptsFilesWhoseWholeNumberVersionMatches)
{
    struct Case
    {
        const char* file;
        float version;
    };
    // Both sides are rounded down before comparing: 2.99 in the file and 2.5 in the application
    // each count as 2. In "x1e0" the x is the marker and 1e0 reads as 1.
    const Case cases[] = {
        {"Vyr Camera Calibration File\nv2.00\n", 2.0f},
        {"Vyr Camera Calibration File\nv2.99\n", 2.0f},
        {"Vyr Camera Calibration File\nv2.00\n", 2.5f},
        // Further words and carriage-return line ends after the identifier.
        {"Vyr Camera Calibration File (written by hand)\nv1.00\n", 1.0f},
        {"Vyr Camera Calibration File\r\nv1.00\r\n", 1.0f},
        // Blank lines before the version line, any marker, blank after it,
        // exponent form.
        {"Vyr Camera Calibration File\n\n  \nV 1.5\n", 1.0f},
        {"Vyr Camera Calibration File\nx1e0\n", 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(readHeader(c.file, c.version).empty()) << c.file;
}

TEST(DataFileHeaderTest, RefusesOtherWholeNumberVersionsWithBothNumbers)
{
    struct Case
    {
        const char* file;
        float version;
        const char* message;
    };
    // The message shows both versions with two decimals, so 3.5 appears as 3.50. Rounding -0.5
    // down gives -1, which differs from 0; cutting off the fraction would have let it pass.
    const Case cases[] = {
        {"Vyr Camera Calibration File\nv3.00\n", 2.0f,
         "Unsupported datafile version 3.00. Application uses version 2.00."},
        {"Vyr Camera Calibration File\nv1.99\n", 2.0f,
         "Unsupported datafile version 1.99. Application uses version 2.00."},
        {"Vyr Camera Calibration File\nv3.5\n", 2.0f,
         "Unsupported datafile version 3.50. Application uses version 2.00."},
        // Without a marker the first digit is taken as the marker.
        {"Vyr Camera Calibration File\n2.00\n", 2.0f,
         "Unsupported datafile version 0.00. Application uses version 2.00."},
        // Whole-number parts are taken towards minus infinity.
        {"Vyr Camera Calibration File\nv-0.5\n", 0.0f,
         "Unsupported datafile version -0.50. Application uses version 0.00."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readHeader(c.file, c.version), std::vector<std::string>{c.message}) << c.file;
}

TEST(DataFileHeaderTest, ReportsUnreadableOrForeignHeaders)
{
    // Follows the specific message whenever the identifier line fails; a failure on the version
    // line comes without it.
    const std::string notA = std::string("File is not a ") + kId;
    struct Case
    {
        std::string file;
        std::vector<std::string> messages;
    };
    const std::string longLine(200, 'x');
    // An empty first line is an error, although blank lines before the version are skipped. The
    // identifier must match in case and full length. In "version 1" the v is the marker, and
    // "ersion 1" is no number.
    const Case cases[] = {
        {"", {"Unable to read data file header.", notA}},
        {"\nVyr Camera Calibration File\nv1.00\n", {"Unable to read data file header.", notA}},
        {"Vyr Camera\nv1.00\n", {"Invalid datafile header id.", notA}},
        {"vyr camera calibration file\nv1.00\n", {"Invalid datafile header id.", notA}},
        {"Vyr Camera Calibration File\n", {"Unable to read data file version."}},
        {"Vyr Camera Calibration File\n\n   \n", {"Unable to read data file version."}},
        {"Vyr Camera Calibration File\nv\n", {"Unable to read data file version."}},
        {"Vyr Camera Calibration File\nversion 1\n", {"Unable to read data file version."}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readHeader(c.file, 1.0f), c.messages) << c.file;
}

TEST(DataFileHeaderTest, OnlyTheFirst79CharactersOfLineOneCount)
{
    // An identifier of 80 characters can never match.
    const std::string longId(80, 'I');
    std::istringstream in(longId + "\nv1.00\n");
    VtStatus status;
    VtReadDataFileHeader(in, VtStr(longId.c_str()), status, 1.0f);
    // ASSERT rather than EXPECT, because first() is dereferenced next.
    ASSERT_TRUE(status.hasMessages());
    EXPECT_EQ(std::string(status.first()->text().c_str()), "File is not a " + longId);

    // 79 + 80 characters of line 1 are consumed; the rest is the version line.
    const std::string line1 = std::string(kId) + std::string(159 - std::string(kId).size(), '.') + "v1.25";
    // kId has 27 characters, so 132 dots fill the line up to 159 and "v1.25" begins right there.
    // Its whole-number part 1 matches the 1.0 asked for.
    std::istringstream file(line1 + "\nNEXT\n");
    EXPECT_TRUE(readHeader(file, 1.0f).empty());
    std::string next;
    std::getline(file, next);
    EXPECT_EQ(next, "NEXT");
}

} // namespace
