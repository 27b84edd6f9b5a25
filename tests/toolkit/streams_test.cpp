/*
 * Exercises in-memory and file stream classes together with the helpers that read a line or write
 * a float or double through them. The buffer tests attach a standard ostream to a buffer and watch
 * its length and block size change as text goes in. The stream tests write values, take the
 * resulting text and compare it or feed it back through an input stream. The number tests set a
 * stream format first, then check both the digits written and that the format is still in force
 * afterwards. Each test builds its own streams, so no state passes between them.
 */
#include "toolkit/streams.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

// Output buffer that shows its block: start and capacity.
class ProbeBuf : public VtSStreamBuf
{
public:
    // Distance from the first byte of the block to the end of the put area, so it counts used and
    // free bytes alike.
    int capacity() const { return static_cast<int>(epptr() - blockStart()); }

private:
    // Steps back from the put pointer by the number of characters written. This holds only while
    // length() counts exactly the characters between the block start and pptr().
    const char* blockStart() const { return pptr() - length(); }
};

using test_support::fileText;
using test_support::TempDir;

TEST(VtSStreamBufTest, GrowsInStepsOf1024Bytes)
{
    ProbeBuf buf;
    std::ostream out(&buf);
    EXPECT_EQ(buf.capacity(), 1024);

    // Exactly fills the first block. Growth waits for the character after it, so the capacity
    // stays at 1024 here.
    out << std::string(1024, 'a');
    EXPECT_EQ(buf.length(), 1024);
    EXPECT_EQ(buf.capacity(), 1024);

    // What the stream calls when the put area is full.
    EXPECT_EQ(buf.overflow('b'), 'b');
    EXPECT_EQ(buf.capacity(), 2048);
    EXPECT_EQ(std::string(buf.c_str()), std::string(1024, 'a') + "b");

    // 1025 characters are already held, so these bring the total to 3073, one more than three
    // blocks hold. A fourth step of 1024 is needed, giving 4096.
    out << std::string(2048, 'c');
    EXPECT_EQ(buf.capacity(), 4096);
    EXPECT_EQ(buf.length(), 1025 + 2048);
}

TEST(VtSStreamBufTest, TakingTheTextOfAFullBlockMakesRoomForTheTerminator)
{
    ProbeBuf buf;
    std::ostream out(&buf);
    out << std::string(1024, 'x');
    // All 1024 bytes are taken, so the terminating null needs a new block: capacity doubles to
    // 2048 while length stays 1024, as the null is not counted.
    EXPECT_EQ(std::string(buf.c_str()), std::string(1024, 'x'));
    EXPECT_EQ(buf.capacity(), 2048);
    EXPECT_EQ(buf.length(), 1024);
}

TEST(VtSStreamBufTest, SetTextReplacesThePutAreaAndGrowsToTheTextLength)
{
    ProbeBuf buf;
    std::ostream out(&buf);
    out << "old contents";
    buf.setText("new");
    // Lands directly behind "new", which shows that setText leaves the put position at the end of
    // the new text and that nothing of the longer old text remains.
    out << "er";
    EXPECT_STREQ(buf.c_str(), "newer");

    const std::string longText(3000, 'z');
    buf.setText(longText.c_str());
    EXPECT_EQ(buf.length(), 3000);
    out << "!";
    EXPECT_EQ(std::string(buf.c_str()), longText + "!");
}

TEST(VtSStreamBufTest, DumpWritesThePutAreaToStderr)
{
    VtSStreamBuf buf;
    std::ostream out(&buf);
    out << "abc";
    testing::internal::CaptureStderr();
    buf.dump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Buffer is 'abc'\n");
}

TEST(VtSStreamBufDeathTest, FailedGrowthPrintsTheReportAndAborts)
{
    // The statement runs in a child process, so the lowered memory limit and the abort do not
    // touch the test runner.
    EXPECT_DEATH(
        {
            // Hold a large text, then cap the address space so that growing
            // the block to its length cannot succeed.
            const std::string big(64 << 20, 'q');
            VtSStreamBuf buf;
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            long pages = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r"))
            {
                // The first field of statm is the total size of the address space in pages.
                if (std::fscanf(statm, "%ld", &pages) != 1)
                    pages = 0;
                std::fclose(statm);
            }
            limit.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (16 << 20);
            setrlimit(RLIMIT_AS, &limit);
            buf.setText(big.c_str());
        },
        "\nUnable to increase stream buffer size, aborting.\n");
}

TEST(VtOSStreamTest, FormatsIntoMemoryAndKeepsWritingAfterTakingTheText)
{
    VtOSStream out;
    out << "value " << 42 << ' ' << 1.5;
    EXPECT_STREQ(out.c_str(), "value 42 1.5");
    EXPECT_EQ(out.length(), 12);
    // The terminator is not output: the next write overwrites it.
    out << "!";
    EXPECT_EQ(out.str(), "value 42 1.5!");
}

TEST(VtOSStreamTest, HoldsLongTextsWhole)
{
    VtOSStream out;
    std::string expected;
    // Produces 2890 digits and 1000 commas, 3890 characters in all, so the text crosses several
    // 1024-byte block boundaries in small writes.
    for (int i = 0; i < 1000; ++i)
    {
        out << i << ',';
        expected += std::to_string(i) + ',';
    }
    EXPECT_EQ(std::string(out.c_str()), expected);
}

TEST(VtISStreamTest, ReadsTheTextInPlaceUntilEndOfInput)
{
    const char text[] = "12.5 word";
    VtISStream in(text);
    double number = 0;
    std::string word;
    in >> number >> word;
    // Reading "word" runs into the end of the text and sets eofbit, but a stream converts to false
    // only on failbit or badbit. The next extraction finds no characters and sets failbit.
    EXPECT_TRUE(static_cast<bool>(in));
    EXPECT_DOUBLE_EQ(number, 12.5);
    EXPECT_EQ(word, "word");

    std::string more;
    in >> more;
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(in.fail());
    EXPECT_STREQ(text, "12.5 word");
}

TEST(VtISStreamTest, RoundTripsWhatAnOutputStreamWrote)
{
    VtOSStream out;
    out << 7 << ' ' << -3.25 << ' ' << VtStr("name");
    // Held in a named variable so that the characters outlive the input stream reading them.
    const VtStr text = out.str();

    VtISStream in(text.c_str());
    int i = 0;
    double d = 0;
    VtStr name;
    in >> i >> d >> name;
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(i, 7);
    EXPECT_DOUBLE_EQ(d, -3.25);
    EXPECT_EQ(name, "name");
}

TEST(VtISStreamTest, EmptyTextIsAtEndOfInput)
{
    VtISStream in("");
    int value = 5;
    in >> value;
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(in.fail());
}

TEST(VtISStreamTest, ReadLineDropsCarriageReturnsAndEndsWithTheNullString)
{
    const char text[] = "first line\r\n\nlast";
    VtISStream in(text);
    VtStr line;
    // The blank second line must come back empty but not null, since null is what marks the end of
    // input. The last line has no newline and still counts as a line.
    const char* expected[] = {"first line", "", "last"};
    for (const char* want : expected)
    {
        line.readLine(in);
        EXPECT_FALSE(line.isNull());
        EXPECT_EQ(line, want);
    }
    line.readLine(in);
    EXPECT_TRUE(line.isNull());
    EXPECT_TRUE(in.eof());
}

TEST(VtISStreamTest, ReadLineTakesLongLinesWhole)
{
    // Lengths around the line reader's 255-character chunks and the output
    // stream's 1024-byte blocks.
    for (int length : {254, 256, 600, 1023, 1024, 5000})
    {
        const std::string longLine(static_cast<size_t>(length), 'x');
        VtOSStream out;
        // At length 254 the carriage return is the 255th character and the newline falls beyond
        // it; at 1023 the carriage return is the 1024th byte. Reading "next" afterwards proves
        // that no tail of the long line was left behind.
        out << longLine << "\r\n" << "next\n";
        const VtStr text = out.str();

        VtISStream in(text.c_str());
        VtStr line;
        line.readLine(in);
        EXPECT_EQ(std::string(line.c_str()), longLine) << "length " << length;
        line.readLine(in);
        EXPECT_EQ(line, "next") << "length " << length;
        line.readLine(in);
        EXPECT_TRUE(line.isNull()) << "length " << length;
    }
}

TEST(VtOFStreamTest, WritesTheFileAndClosesItWhenDestroyed)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("out.txt");
    {
        std::ofstream old(path);
        old << "old contents that are replaced";
    }
    {
        // The inner scope destroys the stream before the file is read back, which flushes and
        // closes it. The new text is shorter than the old, so a file that was not truncated would
        // show leftovers.
        VtOFStream out(path.c_str());
        ASSERT_FALSE(out.fail());
        out << "line\n";
    }
    EXPECT_EQ(fileText(path), "line\n");
}

TEST(VtOFStreamTest, OpenFailureLeavesTheStreamFailed)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The directory "missing" is never created, and opening a file for output does not create
    // parent directories.
    VtOFStream out(dir.file("missing/out.txt").c_str());
    EXPECT_TRUE(out.fail());
    EXPECT_FALSE(out.is_open());

    VtOFStream later;
    later.open(dir.path().c_str()); // a directory cannot be opened for writing
    EXPECT_TRUE(later.fail());
}

TEST(VtWriteFloatTest, WritesNineSignificantDigitsAndRestoresTheStream)
{
    struct Case
    {
        float value;
        std::ios::fmtflags flags;
        std::streamsize precision;
        const char* expected;
    };
    // The 1.0f case shows that fixed is set aside: nine fixed decimals would give "1.000000000",
    // not "1". Scientific stays in effect, and there the precision counts digits after the point,
    // hence nine of them in "1.000000020e+20". 123456789 has no exact float; the nearest is
    // 123456792.
    const Case cases[] = {
        {0.1f, std::ios::fixed, 2, "0.100000001"},
        {0.1f, std::ios::fmtflags{}, 6, "0.100000001"},
        {1.0f, std::ios::fixed, 4, "1"},
        {123456789.0f, std::ios::fmtflags{}, 3, "123456792"},
        {1e20f, std::ios::scientific, 3, "1.000000020e+20"},
        {-2.5e-8f, std::ios::fmtflags{}, 6, "-2.50000003e-08"},
    };
    for (const Case& c : cases)
    {
        VtOSStream out;
        out.flags(c.flags);
        out.precision(c.precision);
        VtWriteFloat(out, c.value);
        EXPECT_EQ(std::string(out.c_str()), c.expected) << "value " << c.value;
        EXPECT_EQ(out.flags(), c.flags);
        EXPECT_EQ(out.precision(), c.precision);
    }
}

TEST(VtWriteFloatTest, LaterValuesUseTheStreamsOwnFormat)
{
    VtOSStream out;
    out << std::fixed;
    out.precision(2);
    // The helper returns the stream, so the second 0.1f goes through the ordinary operator and
    // shows fixed with two decimals back in force.
    VtWriteFloat(out, 0.1f) << ' ' << 0.1f;
    EXPECT_EQ(out.str(), "0.100000001 0.10");
}

TEST(NumberFormatTest, DefaultSixDigitsBesideFloatNineAndDoubleSixteen)
{
    VtOSStream out;
    const double third = 1.0 / 3.0;
    out << third << ' ';
    VtWriteFloat(out, static_cast<float>(third)) << ' ';
    // The closing 123456789.0 comes out as 1.23457e+08 only if the default precision of six has
    // been restored after both helpers.
    VtWriteDouble(out, third) << ' ' << 123456789.0;
    EXPECT_STREQ(out.c_str(), "0.333333 0.333333343 0.3333333333333333 1.23457e+08");
}

TEST(VtWriteDoubleTest, WritesSixteenSignificantDigitsWhateverTheStreamFormat)
{
    struct Case
    {
        double value;
        const char* expected;
    };
    // Sixteen digits keep 0.1 as "0.1"; a seventeenth would print 0.10000000000000001. The value
    // 1e300 would run to 301 digits if the stream's fixed flag applied.
    const Case cases[] = {
        {1.0 / 3.0, "0.3333333333333333"},
        {2.0, "2"},
        {-1234567.125, "-1234567.125"},
        {1e300, "1e+300"},
        {0.1, "0.1"},
    };
    for (const Case& c : cases)
    {
        VtOSStream out;
        out << std::fixed;
        out.precision(2);
        // The trailing 0.5 must print as "0.50", so the restored format is checked by its effect
        // as well as through the getters below.
        VtWriteDouble(out, c.value) << ' ' << 0.5;
        EXPECT_EQ(std::string(out.c_str()), std::string(c.expected) + " 0.50");
        EXPECT_EQ(out.precision(), 2);
        EXPECT_TRUE(out.flags() & std::ios::fixed);
    }
}

} // namespace
