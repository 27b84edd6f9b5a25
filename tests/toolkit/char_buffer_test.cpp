/*
 * Checks helpers for C strings: copying, appending and formatting into buffers of a given
 * capacity, heap duplicates, trimming, comparison without regard to case, and wrapping text to a
 * width. The buffer tests look at what happens at the limit, including which bytes must stay
 * untouched. The wrapping tests work with columns, where a tab counts up to the next tab stop.
 */
#include "toolkit/char_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(CharBufferTest, CopiesIntoBoundedBuffers)
{
    char buffer[8];
    EXPECT_EQ(VtStrCopy(buffer, sizeof buffer, "abc"), buffer);
    EXPECT_STREQ(buffer, "abc");
    VtStrCopy(buffer, sizeof buffer, "abcdefghij"); // cut to fit, still terminated
    EXPECT_STREQ(buffer, "abcdefg");

    std::strcpy(buffer, "ab");
    EXPECT_EQ(VtStrCat(buffer, sizeof buffer, "cd"), buffer);
    EXPECT_STREQ(buffer, "abcd");
    // The capacity counts the text already there: 4 characters and the terminator leave room for 3
    // of the 6 new ones.
    VtStrCat(buffer, sizeof buffer, "efghij");
    EXPECT_STREQ(buffer, "abcdefg");

    char untouched[2] = {'x', 'y'};
    // With capacity 0 there is no room even for a terminator, so nothing may be written.
    VtStrCopy(untouched, 0, "abc");
    EXPECT_EQ(untouched[0], 'x');
}

TEST(CharBufferTest, CountedCopyPadsWithZerosOrLeavesTheTerminatorToTheCaller)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // Two characters and three zeros make up the count of 5, and the sixth byte keeps its '#'. The
    // comparison gives a length because the expected text contains zeros.
    VtStrNCopy(buffer, sizeof buffer, "ab", 5);
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\0\0#", 6));

    std::memset(buffer, '#', sizeof buffer);
    // The source is longer than the count, so exactly 4 characters are written and no terminator.
    // The buffer is not a valid C string afterwards and has to be compared by length.
    VtStrNCopy(buffer, sizeof buffer, "abcdef", 4);
    EXPECT_EQ(std::string(buffer, 5), "abcd#");

    std::memset(buffer, '#', sizeof buffer);
    VtStrNCopy(buffer, 3, "abcdef", 6); // n limited to the capacity
    EXPECT_EQ(std::string(buffer, 4), "abc#");
}

TEST(CharBufferTest, FormatsIntoBuffers)
{
    char small[4];
    // The result is the length the full text would have had, 10, not the 3 characters stored. A
    // result at or above the capacity therefore means the text was cut.
    EXPECT_EQ(VtSnprintf(small, sizeof small, "%s", "0123456789"), 10);
    EXPECT_STREQ(small, "012");

    char buffer[32];
    EXPECT_EQ(VtSnprintf(buffer, sizeof buffer, "%d:%s", 12, "ab"), 5);
    EXPECT_STREQ(buffer, "12:ab");
}

TEST(CharBufferTest, DuplicatesAndAppendsOnTheHeap)
{
    char* text = VtStrDup("abc");
    EXPECT_STREQ(text, "abc");
    // The old pointer is replaced by the result, since appending may move the text. Only the
    // returned block is freed at the end.
    text = VtStrAppendAlloc(text, "defgh");
    EXPECT_STREQ(text, "abcdefgh");
    std::free(text);

    const char* path = "a/b/c";
    EXPECT_EQ(VtStrFindLast(path, '/'), path + 3);
    EXPECT_EQ(VtStrFindLast(path, 'x'), nullptr);
}

TEST(CharBufferTest, TrimsInPlace)
{
    struct Case {
        const char* input;
        const char* leading;
        const char* trailing;
        const char* both;
    };
    const Case cases[] = {
        {"  ab c \t\n", "ab c \t\n", "  ab c", "ab c"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {"ab", "ab", "ab", "ab"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.input);
        // Returning the start of the buffer means that the text is shifted to the front, not that
        // a pointer past the blanks is handed back.
        EXPECT_EQ(VtTrimLeading(buffer), buffer);
        EXPECT_STREQ(buffer, c.leading) << '"' << c.input << '"';
        // Each trim changes the buffer, so the input is restored before the next one.
        std::strcpy(buffer, c.input);
        EXPECT_EQ(VtTrimTrailing(buffer), buffer);
        EXPECT_STREQ(buffer, c.trailing) << '"' << c.input << '"';
        std::strcpy(buffer, c.input);
        EXPECT_EQ(VtTrim(buffer), buffer);
        EXPECT_STREQ(buffer, c.both) << '"' << c.input << '"';
    }
}

TEST(CharBufferTest, ComparesWithoutRegardToCase)
{
    EXPECT_EQ(VtStrCaseCmp("Hello", "hELLO"), 0);
    EXPECT_NE(VtStrCaseCmp("Hello", "Hell"), 0);
    EXPECT_NE(VtStrCaseCmp("a", "b"), 0);
    EXPECT_EQ(VtStrCaseCmp("", ""), 0);

    EXPECT_EQ(VtStrNCaseCmp("HELp", "help me", 4), 0);
    // The fifth position compares the terminator of "HELp" with the blank after "help", so the
    // strings differ there although the first four characters match.
    EXPECT_NE(VtStrNCaseCmp("HELp", "help me", 5), 0);
    EXPECT_EQ(VtStrNCaseCmp("ab", "AB", 10), 0); // both end equal before n
    EXPECT_EQ(VtStrNCaseCmp("x", "y", 0), 0);
}

TEST(CharBufferTest, WrapsTextAtWordBoundaries)
{
    std::string words;
    for (int i = 0; i < 100; ++i) words += i == 0 ? "a" : " a";
    const std::string wrapped = VtStrWrap(words.c_str(), 70, 8).c_str();
    const size_t firstEnd = wrapped.find('\n');
    // 35 one-letter words with 34 blanks take 69 columns; a 36th would need 71, over the width of
    // 70.
    ASSERT_EQ(firstEnd, 69u); // 35 words
    for (size_t start = 0; start < wrapped.size();) {
        size_t end = wrapped.find('\n', start);
        if (end == std::string::npos) end = wrapped.size();
        EXPECT_LE(end - start, 70u);
        EXPECT_NE(wrapped[start], ' ');
        start = end + 1;
    }
    // Turning the line feeds back into blanks must give the input again, so each break took the
    // place of exactly one blank and no word was lost.
    std::string joined = wrapped;
    for (char& c : joined) c = c == '\n' ? ' ' : c;
    EXPECT_EQ(joined, words);

    // A word longer than the width is not split: it gets a line of its own and runs past the
    // limit.
    const std::string longWord(90, 'w');
    EXPECT_STREQ(VtStrWrap(("ab " + longWord + " cd").c_str(), 70, 8).c_str(),
                 ("ab\n" + longWord + "\ncd").c_str());

    const std::string noBlanks(150, 'x');
    EXPECT_STREQ(VtStrWrap(noBlanks.c_str(), 70, 8).c_str(), noBlanks.c_str());
}

TEST(CharBufferTest, WrapKeepsLineFeedsAndBlankLines)
{
    struct Case {
        const char* input;
        int width;
        const char* expected;
    };
    // Width counts columns, with tab stops every 8. In "aaa\tb" the tab leads from column 3 to 8
    // and the b makes 9, so it fits width 9 but breaks at 8, where the line feed replaces the tab.
    // With "bbb" the line would reach 11, over the width of 10.
    const Case cases[] = {
        {"one\ntwo", 70, "one\ntwo"},
        {"one\n\ntwo", 70, "one\n\ntwo"},
        {"aaa bbb   ccc", 8, "aaa bbb \nccc"}, // blanks after the break are dropped
        {"aaa\tbbb", 10, "aaa\nbbb"},           // the tab moves the column to 8
        {"aaa\tb", 9, "aaa\tb"},
        {"aaa\tb", 8, "aaa\nb"},
        {"", 70, ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(VtStrWrap(c.input, c.width, 8).c_str(), c.expected) << c.input;
    }
}

} // namespace
