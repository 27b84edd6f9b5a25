/*
 * Checks a reference-counted string whose handles (VtStr) share a buffer (VtStrRep) and see it
 * through an offset. Copies, suffixes and cuts at the front can reuse the buffer; a change to
 * shared text gives the handle its own copy first. Many checks therefore look at rep, refCount and
 * offset as well as at the text. A null string is a state of its own, apart from the empty one,
 * and the functions that take tokens and lines use it to signal the end. The locale tests change
 * process-wide settings and so run in child processes.
 */
#include "toolkit/str.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// c_str gives "" for a null string as well, so this helper cannot tell null from empty; tests that
// care about the difference ask isNull.
std::string text(const VtStr& s)
{
    return s.c_str();
}

// The attribute lets the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it in this position on a definition.
VtStr formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
VtStr formatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The result is held in a variable because va_end has to run before the function returns.
    VtStr result = VtStrVFormat(format, args);
    va_end(args);
    return result;
}

// ---------------------------------------------------------------------------
// Null and empty strings, sharing and copy on write

TEST(VtStrTest, NullDiffersFromEmpty)
{
    const VtStr byDefault;
    const VtStr fromNull(static_cast<const char*>(nullptr));
    const VtStr empty("");
    // The pointer is null, so the count of 3 must not lead to any read.
    const VtStr fromNullCount(nullptr, 3);

    EXPECT_TRUE(byDefault.isNull());
    EXPECT_TRUE(fromNull.isNull());
    EXPECT_TRUE(fromNullCount.isNull());
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.length(), 0);
    EXPECT_EQ(byDefault.length(), 0);
    EXPECT_STREQ(byDefault.c_str(), "");
    // The size of a representation includes the terminator, so an empty string has size 1 and
    // length 0.
    EXPECT_EQ(empty.rep()->size(), 1u);

    EXPECT_TRUE(byDefault == fromNull);
    // Equality keeps null and empty apart, while compare and the ordering operators below treat
    // them as the same text. A zero from compare therefore does not imply that == is true.
    EXPECT_FALSE(byDefault == empty);
    EXPECT_TRUE(byDefault != empty);
    EXPECT_TRUE(byDefault == static_cast<const char*>(nullptr));
    EXPECT_FALSE(byDefault == "");
    EXPECT_FALSE(empty == static_cast<const char*>(nullptr));
    EXPECT_TRUE(empty == "");
    EXPECT_TRUE("" == empty);
    EXPECT_TRUE("" != byDefault);

    // Other operations read a null string as the empty text.
    EXPECT_FALSE(byDefault.find('a'));
    EXPECT_EQ(byDefault.compare(""), 0);
    EXPECT_FALSE(byDefault < empty);
    int value = 7;
    EXPECT_FALSE(byDefault.toInt(value));
}

TEST(VtStrTest, ChangingANullStringGivesItARepresentation)
{
    VtStr s;
    s.append("ab");
    EXPECT_EQ(text(s), "ab");

    VtStr t;
    t.trimTrailing();
    // Even an edit that has nothing to remove turns a null string into an empty one; clear goes
    // the other way and makes the string null.
    EXPECT_FALSE(t.isNull());

    VtStr u("x");
    u.clear();
    EXPECT_TRUE(u.isNull());
}

TEST(VtStrTest, ConstructsFromCountedCharacters)
{
    const VtStr s("abcdef", 3);
    EXPECT_EQ(text(s), "abc");
    // Three characters and the terminator.
    EXPECT_EQ(s.rep()->size(), 4u);
}

TEST(VtStrTest, CopiesShareUntilOneChanges)
{
    VtStr first("hello");
    VtStr second(first);
    EXPECT_EQ(first.rep(), second.rep());
    EXPECT_EQ(first.rep()->refCount(), 2);

    // The first change while two handles share the buffer: second gets its own copy, and both
    // counts drop to 1.
    second.toUpper();
    EXPECT_EQ(text(first), "hello");
    EXPECT_EQ(text(second), "HELLO");
    EXPECT_NE(first.rep(), second.rep());
    EXPECT_EQ(first.rep()->refCount(), 1);
    EXPECT_EQ(second.rep()->refCount(), 1);

    VtStr third;
    third = first;
    // setChar separates third from first; without that step first would read "jello".
    third.setChar(0, 'j');
    third.append("!");
    EXPECT_EQ(text(first), "hello");
    EXPECT_EQ(text(third), "jello!");

    third = third; // self-assignment keeps the string
    EXPECT_EQ(text(third), "jello!");
    EXPECT_EQ(third.rep()->refCount(), 1);
}

TEST(VtStrTest, DetachCopiesOnlyTheHandlesText)
{
    VtStr whole("abcdef");
    VtStr suffix = VtStrRight(whole, 3);
    // The suffix is the same buffer seen from offset 3, so no text has been copied yet.
    EXPECT_EQ(suffix.rep(), whole.rep());
    suffix.detach();
    EXPECT_NE(suffix.rep(), whole.rep());
    EXPECT_EQ(suffix.offset(), 0u);
    // Only "def" and its terminator are copied, not the three characters in front. The old buffer
    // loses one handle.
    EXPECT_EQ(suffix.rep()->size(), 4u);
    EXPECT_EQ(text(suffix), "def");
    EXPECT_EQ(whole.rep()->refCount(), 1);
}

TEST(VtStrTest, ErasingTheFrontOfASharedStringMovesOnlyTheOffset)
{
    VtStr original("abcdef");
    VtStr copy(original);
    // No character is written, so sharing can go on: the copy just starts one position later in
    // the same buffer.
    copy.erase(0, 1);
    EXPECT_EQ(text(original), "abcdef");
    EXPECT_EQ(text(copy), "bcdef");
    EXPECT_EQ(copy.rep(), original.rep());
    EXPECT_EQ(original.rep()->refCount(), 2);
    EXPECT_EQ(copy.offset(), 1u);

    copy.erase(0, 3); // past half the buffer, still only the offset while shared
    EXPECT_EQ(text(copy), "ef");
    EXPECT_EQ(copy.rep(), original.rep());
    EXPECT_EQ(copy.offset(), 4u);
    EXPECT_EQ(text(original), "abcdef");
}

TEST(VtStrTest, ErasingTheFrontOfAPrivateStringMovesTextAtHalfTheBuffer)
{
    VtStr s("abcdefghij"); // size 11, half is 5
    // The buffer belongs to s alone, and offset 4 is still below the half of 5, so nothing is
    // moved.
    s.erase(0, 4);
    EXPECT_EQ(s.offset(), 4u);
    EXPECT_EQ(text(s), "efghij");

    s.erase(0, 1); // new offset 5 reaches half: the text moves down
    EXPECT_EQ(s.offset(), 4u);
    EXPECT_EQ(text(s), "fghij");
    // Moving the text down by one place shortens the used size from 11 to 10, while the offset
    // stays at 4.
    EXPECT_EQ(s.rep()->size(), 10u);
    EXPECT_EQ(std::string(s.rep()->data(), 4), "abcd"); // characters before the offset stay
}

TEST(VtStrTest, AssigningOwnSuffixMovesOnlyTheOffset)
{
    VtStr s("abcdefg");
    const VtStrRep* rep = s.rep();
    // The source points into the string's own buffer. Releasing the buffer before reading the
    // source would leave a dangling pointer, so the assignment only advances the offset.
    s = s.c_str() + 3;
    EXPECT_EQ(s.rep(), rep);
    EXPECT_EQ(s.offset(), 3u);
    EXPECT_EQ(text(s), "defg");

    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.isNull());
}

TEST(VtStrTest, BufferGrowsInFourByteGranulesKeepingTheFront)
{
    VtStr s("ab"); // size 3 in a 4-byte buffer
    // Kept only to compare addresses. It must not be read after the second append, which moves the
    // text to another buffer.
    const char* buffer = s.rep()->data();
    s.append("c"); // size 4: same granule
    EXPECT_EQ(s.rep()->data(), buffer);
    s.append("d"); // size 5: new 8-byte buffer
    EXPECT_NE(s.rep()->data(), buffer);
    EXPECT_EQ(text(s), "abcd");

    VtStr t("abcdefgh");
    t.erase(0, 2);
    t.append("xyz");
    // The text in front of the offset still takes up room: 2 hidden characters, 9 visible ones and
    // the terminator give 12 bytes.
    EXPECT_EQ(t.offset(), 2u);
    EXPECT_EQ(text(t), "cdefghxyz");
    EXPECT_EQ(std::string(t.rep()->data(), 2), "ab");
}

TEST(VtStrTest, RepresentationSizeOperations)
{
    VtStrRep rep("abcdef"); // size 7, 8-byte buffer
    // The count is kept by the handles, and a representation built directly has none.
    EXPECT_EQ(rep.refCount(), 0);
    EXPECT_EQ(rep.length(), 6);

    rep.setSize(6); // same granule: only the size changes
    EXPECT_EQ(rep.size(), 6u);
    // setSize does not write a terminator, so the 'f' is still where the new end lies. truncate
    // below does write one.
    EXPECT_EQ(rep.data()[5], 'f');

    rep.truncate(3);
    EXPECT_STREQ(rep.data(), "abc");
    EXPECT_EQ(rep.size(), 4u);

    rep.extend(5); // reallocated, the terminator at the new end
    // extend adds to the size: 4 + 5 = 9, with the last byte at index 8. Of the text, only the
    // three characters from before are checked.
    EXPECT_EQ(rep.size(), 9u);
    EXPECT_EQ(rep.data()[8], '\0');
    EXPECT_EQ(std::string(rep.data(), 3), "abc");

    VtStrRep copy(rep);
    EXPECT_EQ(copy.size(), rep.size());
    EXPECT_NE(copy.data(), rep.data());

    rep = "xy";
    EXPECT_STREQ(rep.data(), "xy");
    rep.freeText();
    EXPECT_EQ(rep.data(), nullptr);
    EXPECT_EQ(rep.size(), 0u);
}

TEST(VtStrTest, TerminatorIntegrityCheck)
{
    VtStr s("abc");
    EXPECT_EQ(s.terminatorPtr(), s.c_str() + 3);
    EXPECT_EQ(VtStr().terminatorPtr(), nullptr);

    // The caller owns the array and has to release it with delete[].
    char* copy = s.dupText();
    EXPECT_STREQ(copy, "abc");
    delete[] copy;

    // Writes a zero byte into the middle of the text, so the end found by scanning no longer
    // agrees with the stored size. The check ends the process, which is why the statement runs in
    // a child.
    EXPECT_DEATH(
        {
            VtStr broken("abc");
            broken.rep()->data()[1] = '\0';
            broken.terminatorPtr();
        },
        "str\\.cpp:[0-9]+: check failed: end == ");
}

// ---------------------------------------------------------------------------
// Changing the text in place

TEST(VtStrTest, EditsInPlace)
{
    struct Case {
        const char* name;
        const char* start;
        std::function<void(VtStr&)> edit;
        const char* expected;
    };
    // Each edit is written as a function, so that one loop can apply it to a private and to a
    // shared string. The cases that pass the string's own c_str matter most: the edit may move or
    // overwrite the buffer its argument points into. Inserting "abc" into itself at 1, for
    // example, has to give a + abc + bc.
    const std::vector<Case> cases = {
        {"insert middle", "abef", [](VtStr& s) { s.insert(2, "cd"); }, "abcdef"},
        {"insert front", "b", [](VtStr& s) { s.insert(0, "a"); }, "ab"},
        {"insert counted", "ad", [](VtStr& s) { s.insert(1, "bcxx", 2); }, "abcd"},
        {"insert own text", "abc", [](VtStr& s) { s.insert(1, s.c_str(), 3); }, "aabcbc"},
        {"insert char", "ac", [](VtStr& s) { s.insertChar(1, 'b'); }, "abc"},
        {"append own text", "ab", [](VtStr& s) { s.append(s.c_str()); }, "abab"},
        {"append fill", "a", [](VtStr& s) { s.appendFill(3, '-'); }, "a---"},
        {"append fill negative", "a", [](VtStr& s) { s.appendFill(-2, '-'); }, "a"},
        {"append padded", "<", [](VtStr& s) { s.appendPadded("ab", 4).append(">"); }, "<ab  >"},
        {"append padded cut", "<", [](VtStr& s) { s.appendPadded("abcdef", 3); }, "<abc"},
        {"prepend fill", "x", [](VtStr& s) { s.prependFill(2, '0'); }, "00x"},
        {"prepend fill zero", "x", [](VtStr& s) { s.prependFill(0, '0'); }, "x"},
        {"erase middle", "abcdef", [](VtStr& s) { s.erase(2, 2); }, "abef"},
        {"erase char", "abc", [](VtStr& s) { s.eraseChar(1); }, "ac"},
        {"erase range", "abcdef", [](VtStr& s) { s.eraseRange(1, 4); }, "aef"},
        {"remove first", "a-b-c", [](VtStr& s) { s.removeFirst("-"); }, "ab-c"},
        {"remove first absent", "abc", [](VtStr& s) { s.removeFirst("x"); }, "abc"},
        {"replace first same length", "aXbX", [](VtStr& s) { s.replaceFirst("X", "Y"); }, "aYbX"},
        {"replace first longer", "aXbX", [](VtStr& s) { s.replaceFirst("X", "123"); }, "a123bX"},
        {"replace first shorter", "a123b", [](VtStr& s) { s.replaceFirst("123", ""); }, "ab"},
        {"replace at", "abcdef", [](VtStr& s) { s.replaceAt(1, 3, "X"); }, "aXef"},
        {"replace all", "a.b.c", [](VtStr& s) { s.replaceAll(".", "::"); }, "a::b::c"},
        {"replace all same length", "a.b.c", [](VtStr& s) { s.replaceAll(".", "/"); }, "a/b/c"},
        {"replace all never rescans", "aa", [](VtStr& s) { s.replaceAll("a", "aa"); }, "aaaa"},
        {"replace all at front", "xxab", [](VtStr& s) { s.replaceAll("x", ""); }, "ab"},
        {"replace all empty pattern", "abc", [](VtStr& s) { s.replaceAll("", "z"); }, "abc"},
        {"set length cut", "abcdef", [](VtStr& s) { s.setLength(2); }, "ab"},
        {"set length pad", "ab", [](VtStr& s) { s.setLength(4).append("|"); }, "ab  |"},
        {"trim leading", " \t\r\nab ", [](VtStr& s) { s.trimLeading(); }, "ab "},
        {"trim leading keeps line ends", " \r\n ab", [](VtStr& s) { s.trimLeading(true); }, "\r\n ab"},
        {"trim trailing", " ab \t\n", [](VtStr& s) { s.trimTrailing(); }, " ab"},
        {"trim trailing blanks only", "   ", [](VtStr& s) { s.trimTrailing(); }, ""},
        {"remove white space", " a b\tc\n", [](VtStr& s) { s.removeWhiteSpace(); }, "abc"},
        {"to upper", "aZ1-q", [](VtStr& s) { s.toUpper(); }, "AZ1-Q"},
        {"to lower", "aZ1-Q", [](VtStr& s) { s.toLower(); }, "az1-q"},
        {"format own text", "ab", [](VtStr& s) { s.format("[%s|%d]", s.c_str(), 7); }, "[ab|7]"},
        {"append format", "x=", [](VtStr& s) { s.appendFormat("%03d", 5); }, "x=005"},
        {"truncate in place", "abcdef", [](VtStr& s) { s.truncateInPlace(3); }, "abc"},
    };
    for (const Case& c : cases) {
        for (const bool shared : {false, true}) {
            // truncateInPlace requires a private representation.
            if (shared && std::strcmp(c.name, "truncate in place") == 0) continue;
            VtStr s(c.start);
            VtStr other;
            // The assignment shares the buffer, so an edit that forgets to make its own copy shows
            // up as a change in other.
            if (shared) other = s; // a second handle must never see the edit
            c.edit(s);
            EXPECT_EQ(text(s), c.expected) << c.name << (shared ? " (shared)" : "");
            // The text check alone stops at the first zero byte. This one also fails when the
            // stored size does not match the new length.
            EXPECT_EQ(s.terminatorPtr(), s.c_str() + std::strlen(c.expected)) << c.name;
            if (shared) {
                EXPECT_EQ(text(other), c.start) << c.name;
            }
        }
    }
}

// The limit applies to the formatted piece: format replaces the text and ends at 1023 characters,
// while appendFormat keeps the two already there and reaches 1025.
TEST(VtStrTest, FormatCutsAt1023Characters)
{
    const std::string longText(2000, 'x');
    VtStr s("old");
    s.format("%s", longText.c_str());
    EXPECT_EQ(s.length(), 1023);

    VtStr t("ab");
    t.appendFormat("%s", longText.c_str());
    EXPECT_EQ(t.length(), 1025);

    EXPECT_EQ(formatted("%s", longText.c_str()).length(), 1023);
    EXPECT_EQ(text(formatted("%d-%s", 4, "b")), "4-b");
}

// The smallest indent found on the lines with text is removed from all of them: indents of 4, 6
// and 4 blanks lose 4 and leave 0, 2 and 0. Blanks and tabs are counted separately, so a line that
// starts with the other kind brings the common indent to 0.
TEST(VtStrTest, RemovesCommonIndent)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"    a\n      b\n    c", "a\n  b\nc"},
        {"\n\n  a\n  b", "a\nb"},                 // leading empty lines vanish
        {"  a\n\n  b", "a\n\nb"},                 // inner empty lines stay
        {"a\n  b", "a\n  b"},                     // a line without indent stops it
        {"  a\n\tb", "  a\n\tb"},                 // a different white space counts 0
        {"\t\t  a\n\t\t  b", "a\nb"},            // tabs first, then blanks in a second pass
        {"  a\n  b\n", "a\nb\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        VtStr s(c.input);
        s.removeCommonIndent();
        EXPECT_EQ(text(s), c.expected) << c.input;
    }
}

// ---------------------------------------------------------------------------
// Search and comparison

TEST(VtStrTest, Searches)
{
    // The positions below refer to a=0, /=1, b=2, c=3, /=4, b=5, c=6, /=7, /=8.
    const VtStr s("a/bc/bc//");
    int pos = -1;
    EXPECT_TRUE(s.find("bc", &pos));
    EXPECT_EQ(pos, 2);
    EXPECT_FALSE(s.find("x", &pos));
    EXPECT_TRUE(s.find('/', &pos));
    EXPECT_EQ(pos, 1);
    EXPECT_TRUE(s.find("c/"));
    // Occurrences are counted from 1, so the second slash is the one at 4. There are four of them,
    // and asking for a fifth fails.
    EXPECT_TRUE(s.findNth('/', 2, &pos));
    EXPECT_EQ(pos, 4);
    EXPECT_FALSE(s.findNth('/', 5, &pos));
    EXPECT_TRUE(s.findLast('b', &pos));
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(s.lastIndexOf('c'), 6);
    // Absence is signalled by INT_MAX and not by -1, so a caller cannot test for a negative
    // result.
    EXPECT_EQ(s.lastIndexOf('z'), INT_MAX);
    EXPECT_EQ(s.countChar('/'), 4);
    EXPECT_EQ(s.countTrailingSlashes(), 2);
    EXPECT_FALSE(s.findFirstDigit(&pos));
    EXPECT_TRUE(VtStr("take12").findFirstDigit(&pos));
    EXPECT_EQ(pos, 4);
    EXPECT_TRUE(s.isValidIndex(0));
    // Index 9 is the length, the place of the terminator, and does not count as a valid index.
    EXPECT_FALSE(s.isValidIndex(9));
    EXPECT_FALSE(s.isValidIndex(-1));
}

TEST(VtStrTest, FindsTokensBetweenDelimiters)
{
    int start = 0;
    int end = 0;
    // The first argument is a set of single characters, not a separator string. The end lies one
    // past the token: "ab" covers 2 and 3, so end is 4.
    EXPECT_TRUE(VtStr(" ,ab, c").findToken(", ", start, end));
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 4);
    EXPECT_FALSE(VtStr(" ,, ").findToken(", ", start, end));
    // When there is no token, start is set to -1 and does not keep its old value.
    EXPECT_EQ(start, -1);
    EXPECT_FALSE(VtStr().findToken(", ", start, end));
}

TEST(VtStrTest, Compares)
{
    const VtStr s("Hello");
    EXPECT_EQ(s.compare("Hello"), 0);
    EXPECT_LT(s.compare("Help"), 0);
    EXPECT_EQ(s.compareN("Help", 3), 0);
    // Zero means a match here, as with strncmp, whereas endsWith returns a bool. Used directly as
    // a condition, startsWith would read the wrong way round.
    EXPECT_EQ(s.startsWith("He"), 0);
    EXPECT_EQ(s.startsWith(""), 0);
    EXPECT_NE(s.startsWith("Hex"), 0);
    EXPECT_TRUE(s.endsWith("llo"));
    EXPECT_TRUE(s.endsWith(""));
    EXPECT_FALSE(s.endsWith("xHello"));

    EXPECT_EQ(s.compareNoCase("hELLO"), 0);
    EXPECT_NE(s.compareNoCase("hell"), 0); // compared over the longer length
    EXPECT_EQ(s.compareNoCaseN("HELP", 3), 0);
    // The first three letters agree and 'l' comes before 'p', which gives -1.
    EXPECT_EQ(s.compareNoCaseN("HELP", 4), -1);
    EXPECT_EQ(VtStr("b").compareNoCaseN("A", 1), 1);
    EXPECT_EQ(VtStr("ab").compareNoCaseN("abc", 3), -1); // ending first orders first
    // With a count of zero no character is compared, so two different texts are equal.
    EXPECT_EQ(s.compareNoCaseN("xyz", 0), 0);
    EXPECT_EQ(s.startsWithNoCase("hel"), 0);
    EXPECT_NE(s.startsWithNoCase("help"), 0);

    const VtStr a("abc");
    const VtStr b("abd");
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a <= a);
    EXPECT_TRUE(a >= a);
    EXPECT_FALSE(b <= a);
    EXPECT_TRUE(a < "abd");
    EXPECT_TRUE(a > "ab");
    EXPECT_TRUE(a <= "abc");
    EXPECT_TRUE(a >= "abc");
    // A literal on the left needs operators of its own; these lines make sure that their direction
    // is not reversed.
    EXPECT_TRUE("abd" > a);
    EXPECT_TRUE("ab" < a);
    EXPECT_TRUE("abc" <= a);
    EXPECT_TRUE("abc" >= a);
    EXPECT_TRUE(VtStr() < a); // null orders as the empty text
}

// ---------------------------------------------------------------------------
// New strings from strings

TEST(VtStrTest, Concatenates)
{
    const VtStr a("ab");
    const VtStr b("cd");
    EXPECT_EQ(text(a + "x"), "abx");
    EXPECT_EQ(text(a + b), "abcd");
    EXPECT_EQ(text("x" + a), "xab");
    // Both operands are the same string, so the result has to be built without changing either of
    // them.
    EXPECT_EQ(text(a + a), "abab");
    EXPECT_EQ(text(VtStr() + "x"), "x");
    EXPECT_EQ(text(a), "ab");
    // After the sums above no other handle still holds the buffer of a.
    EXPECT_EQ(a.rep()->refCount(), 1);
}

TEST(VtStrTest, TakesPartsOfStrings)
{
    const VtStr s("abcdef");

    const VtStr right = VtStrRight(s, 2);
    EXPECT_EQ(text(right), "ef");
    EXPECT_EQ(right.rep(), s.rep()); // shares the buffer

    const VtStr emptyRight = VtStrRight(VtStr(), 0);
    // Taking part of a null string gives an empty string, not a null one.
    EXPECT_FALSE(emptyRight.isNull());
    EXPECT_EQ(emptyRight.length(), 0);

    struct Case {
        const char* name;
        VtStr result;
        const char* expected;
    };
    // The functions treat short input differently: VtStrLeft and VtStrMid fill up with blanks to
    // the requested length, while VtStrSubstring returns just what is there. A count of 0 makes
    // VtStrMid return the whole text and ignore the start position.
    const Case cases[] = {
        {"left cut", VtStrLeft(s, 2), "ab"},
        {"left pads", VtStrLeft(s, 8), "abcdef  "},
        {"right whole", VtStrRight(s, 6), "abcdef"},
        {"right zero", VtStrRight(s, 0), ""},
        {"from", VtStrFrom(s, 4), "ef"},
        {"from all", VtStrFrom(s, 6), ""},
        {"drop last", VtStrDropLast(s, 2), "abcd"},
        {"mid", VtStrMid(s, 1, 3), "bcd"},
        {"mid pads", VtStrMid(s, 4, 4), "ef  "},
        {"mid whole", VtStrMid(s, 2, 0), "abcdef"},
        {"substring", VtStrSubstring(s, 1, 3), "bcd"},
        {"substring short", VtStrSubstring(s, 4, 10), "ef"},
        {"substring at end", VtStrSubstring(s, 6, 3), ""},
        {"erase", VtStrErase(s, 1, 2), "adef"},
        {"first token", VtStrFirstToken(VtStr("  ab cd"), " "), "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.result.isNull()) << c.name;
        EXPECT_EQ(text(c.result), c.expected) << c.name;
    }
    EXPECT_EQ(text(s), "abcdef");
    // Null means that no token was found.
    EXPECT_TRUE(VtStrFirstToken(VtStr(" , "), ", ").isNull());
    EXPECT_TRUE(VtStrFirstToken(VtStr(), ", ").isNull());
}

TEST(VtStrTest, NextTokenConsumesTheSource)
{
    VtStr source("a, b");
    VtStr token = VtStrNextToken(source, ", ");
    EXPECT_EQ(text(token), "a");
    // The token and the one delimiter behind it are removed. The blank remains and is skipped at
    // the start of the next call.
    EXPECT_EQ(text(source), " b");
    token = VtStrNextToken(source, ", ");
    EXPECT_EQ(text(token), "b");
    // Once the last token is taken the source becomes null, and every further call returns null as
    // well.
    EXPECT_TRUE(source.isNull());
    EXPECT_TRUE(VtStrNextToken(source, ", ").isNull());

    VtStr onlyDelimiters(" ,, ");
    EXPECT_TRUE(VtStrNextToken(onlyDelimiters, ", ").isNull());
    EXPECT_TRUE(onlyDelimiters.isNull());

    // A path list taken apart until the result is null; empty pieces give no token.
    VtStr path("/usr/bin::/bin:");
    std::vector<std::string> pieces;
    // The loop has to test the token and not the source: the source is already null after a last
    // token with no delimiter behind it, while that token still needs handling.
    for (VtStr piece = VtStrNextToken(path, ":"); !piece.isNull(); piece = VtStrNextToken(path, ":")) {
        pieces.push_back(text(piece));
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"/usr/bin", "/bin"}));
}

TEST(VtStrTest, TakesLinesOffTheSource)
{
    VtStr source("one\n\ntwo\nthree");
    std::vector<std::string> lines;
    // An empty line comes back as an empty string that is not null, so testing the length instead
    // of isNull would stop at the second line.
    for (VtStr line = VtStrTakeLine(source); !line.isNull(); line = VtStrTakeLine(source)) {
        lines.push_back(text(line));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "two", "three"}));
    EXPECT_TRUE(source.isNull());

    VtStr trailing("x\n");
    EXPECT_EQ(text(VtStrTakeLine(trailing)), "x");
    // The text after the final line break is empty but still counts as a line, so "x\n" gives "x",
    // then "", then null.
    EXPECT_FALSE(trailing.isNull());
    EXPECT_EQ(text(VtStrTakeLine(trailing)), "");
    EXPECT_TRUE(VtStrTakeLine(trailing).isNull());
}

// ---------------------------------------------------------------------------
// Conversions

TEST(VtStrTest, ConvertsNumbers)
{
    struct Case {
        const char* input;
        bool ok;
        double value;
    };
    // The result is false when anything follows the number, even a blank, but the number read so
    // far is stored all the same: "3x" fails and leaves 3. Leading blanks are accepted. Infinity
    // is refused unless the caller allows it.
    const Case doubles[] = {
        {"1.5", true, 1.5}, {"  -2e3", true, -2000.0}, {"3x", false, 3.0},
        {"3 ", false, 3.0}, {"", false, 0.0},          {"inf", false, HUGE_VAL},
    };
    for (const Case& c : doubles) {
        double value = -1.0;
        EXPECT_EQ(VtStr(c.input).toDouble(value), c.ok) << c.input;
        EXPECT_EQ(value, c.value) << c.input; // written in every case
    }
    double value = 0.0;
    EXPECT_TRUE(VtStr("inf").toDouble(value, true));
    EXPECT_TRUE(VtStr("nan").toDouble(&value, true));
    EXPECT_FALSE(VtStr("nan").toDouble(value));

    float f = 0.0f;
    EXPECT_TRUE(VtStr("0.25").toFloat(f));
    EXPECT_EQ(f, 0.25f);
    EXPECT_FALSE(VtStr("2.5m").toFloat(&f));
    EXPECT_EQ(f, 2.5f);
    // Without an argument the call only tests whether the text is a number.
    EXPECT_TRUE(VtStr("1").toFloat());
    // Finite as a double, but not as a float.
    EXPECT_FALSE(VtStr("1e39").toFloat(f));
    EXPECT_FALSE(VtStr("-1e39").toFloat(f));
    EXPECT_TRUE(VtStr("1e39").toFloat(f, true));
    EXPECT_TRUE(std::isinf(f));

    int i = 0;
    EXPECT_TRUE(VtStr(" -42").toInt(i));
    EXPECT_EQ(i, -42);
    EXPECT_FALSE(VtStr("12a").toInt(i));
    EXPECT_EQ(i, 12);
    EXPECT_FALSE(VtStr("").toInt(i));
    EXPECT_TRUE(VtStr("4294967297").toInt(i)); // no range check: truncated to 32 bits
    // 4294967297 is 2^32 + 1, so the low 32 bits hold 1.
    EXPECT_EQ(i, 1);

    long l = 0;
    EXPECT_TRUE(VtStr("9000000000").toLong(l));
    EXPECT_EQ(l, 9000000000L);

    EXPECT_TRUE(VtStr("ff").toIntHex(i));
    EXPECT_EQ(i, 255);
    EXPECT_FALSE(VtStr("fg").toIntHex(&i));

    int consumed = -1;
    // Here text behind the number is allowed: consumed tells how many characters were used, so the
    // caller can go on from there.
    EXPECT_TRUE(VtStr("12ab").parseLeadingInt(i, consumed));
    EXPECT_EQ(i, 12);
    EXPECT_EQ(consumed, 2);
    consumed = -1;
    EXPECT_FALSE(VtStr("99999999999999999999x").parseLeadingInt(i, consumed));
    // On overflow consumed is not written, so it still has the -1 set just before.
    EXPECT_EQ(consumed, -1);
}

TEST(VtStrTest, ConvertsTruthWords)
{
    struct Case {
        const char* input;
        bool ok;
        bool value;
    };
    const Case cases[] = {
        {"1", true, true},    {"yes", true, true},  {"On", true, true},   {"TRUE", true, true},
        {"0", true, false},   {"no", true, false},  {"oFF", true, false}, {"False", true, false},
        {"2", false, false},  {" 1", false, false}, {"yes ", false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        // Each word runs with both starting values, which shows that a refused word leaves the
        // variable alone. The number conversions above do store a value on failure.
        for (const bool initial : {false, true}) {
            bool value = initial;
            EXPECT_EQ(VtStr(c.input).toBool(value), c.ok) << c.input;
            EXPECT_EQ(value, c.ok ? c.value : initial) << c.input;
        }
    }
    bool value = true;
    EXPECT_FALSE(VtStr().toBool(value));
}

// ---------------------------------------------------------------------------
// Streams

TEST(VtStrTest, ReadsLinesOfAnyLength)
{
    // Longer than two chunks of 255 characters, so the line has to be put together from several
    // reads.
    const std::string longLine(600, 'q');
    std::istringstream in("first\r\n\n" + longLine + "\nlast");
    VtStr line("old");
    // The loop below ends on a null string, which readLine leaves when the input is used up; the
    // empty second line is not null and is kept. The carriage return of the first line is removed.
    std::vector<std::string> lines;
    while (line.readLine(in), !line.isNull()) lines.push_back(text(line));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", longLine, "last"}));
    // The last line has no line break, so it is still delivered, and only the read after it finds
    // nothing and sets both flags.
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(in.fail());
}

TEST(VtStrTest, CrlfJustPastAFullChunkEndsOneLine)
{
    // The CR of these lines falls right after a 255-character chunk.
    for (const int length : {255, 510}) {
        // With 255 or 510 characters the text fills whole chunks, and the next read starts at the
        // carriage return. Handled chunk by chunk, that return could end up in the text or give an
        // extra empty line.
        const std::string body(static_cast<size_t>(length), 'x');
        std::istringstream in(body + "\r\nnext\n");
        VtStr line;
        std::vector<std::string> lines;
        while (line.readLine(in), !line.isNull()) lines.push_back(text(line));
        EXPECT_EQ(lines, (std::vector<std::string>{body, "next"})) << length;
    }
}

TEST(VtStrTest, ReadsWords)
{
    // Longer than one chunk of 255 characters, so a word must also be joined from several reads.
    const std::string longWord(300, 'w');
    std::istringstream in("  alpha\tbeta\n" + longWord);
    VtStr word;
    std::vector<std::string> words;
    while (in >> word) words.push_back(text(word));
    EXPECT_EQ(words, (std::vector<std::string>{"alpha", "beta", longWord}));

    std::istringstream failed("x");
    failed.setstate(std::ios::failbit);
    VtStr untouched("keep");
    // On a stream that has already failed nothing is read, and the old text is kept instead of
    // being cleared.
    untouched.readWord(failed);
    EXPECT_EQ(text(untouched), "keep");
}

TEST(VtStrTest, GetsFromStreamUpToADelimiter)
{
    std::istringstream in("abcdef;rest");
    VtStr s;
    // As with istream::get, the count includes the terminator, so 4 yields three characters.
    s.getFromStream(in, 4, ';');
    EXPECT_EQ(text(s), "abc");
    s.getFromStream(in, 10, ';');
    EXPECT_EQ(text(s), "def");
    // The delimiter stays in the stream. The caller has to remove it, or the next call would stop
    // at once, as in the case below.
    EXPECT_EQ(in.peek(), ';');

    std::istringstream atDelimiter(";x");
    VtStr empty("old");
    empty.getFromStream(atDelimiter, 10, ';');
    // Meeting the delimiter straight away replaces the old text with an empty string that is not
    // null.
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.length(), 0);
}

TEST(VtStrTest, WritesToStreams)
{
    std::ostringstream out;
    out << VtStr("abc");
    EXPECT_EQ(out.str(), "abc");
    EXPECT_TRUE(out.good());
    out << VtStr();
    // A null string writes nothing and marks the stream bad, and output sent to that stream
    // afterwards is discarded until its state is cleared.
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(out.str(), "abc");
}

// ---------------------------------------------------------------------------
// Locale fix: once per process, so each case runs in a child process.

void collateWithLang(const char* lang)
{
    // Prepares the environment before the first collate call of the process. The empty name passed
    // to setlocale below makes the C library take its locale from these variables.
    if (lang != nullptr) {
        setenv("LANG", lang, 1);
    } else {
        unsetenv("LANG");
    }
    std::setlocale(LC_ALL, "");
}

TEST(VtStrLocaleTest, SwitchesToPosixForANameWithEncoding)
{
    // Failed expectations in the child would not reach the parent, so the outcome is passed back
    // as the exit code. It is 0 when LANG was changed and now names the locale in force.
    EXPECT_EXIT(
        {
            collateWithLang("en_US.UTF-8");
            VtStr("a").collate(VtStr("b"));
            const char* lang = std::getenv("LANG");
            const char* current = std::setlocale(LC_ALL, nullptr);
            const bool ok = lang != nullptr && std::strcmp(lang, current) == 0
                            && std::strcmp(lang, "en_US.UTF-8") != 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(VtStrLocaleTest, KeepsLangHoldingOnlyAnEncoding)
{
    // The locale name is copied into a std::string first, because a later setlocale call may
    // overwrite the buffer it returned.
    EXPECT_EXIT(
        {
            collateWithLang(".UTF-8");
            const std::string before = std::setlocale(LC_ALL, nullptr);
            VtStr("a").collate(VtStr("b"));
            const bool ok = std::strcmp(std::getenv("LANG"), ".UTF-8") == 0
                            && before == std::setlocale(LC_ALL, nullptr);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(VtStrLocaleTest, ReportsUnsetLangOnce)
{
    // collate is called twice, and the matcher compares the whole error output, so a second copy
    // of the message would fail the test. The comparison itself must still work, with "a" before
    // "b", and the locale must stay the same.
    EXPECT_EXIT(
        {
            collateWithLang(nullptr);
            const std::string before = std::setlocale(LC_ALL, nullptr);
            const int order = VtStr("a").collate(VtStr("b"));
            VtStr("a").collate(VtStr("b"));
            std::exit(order < 0 && before == std::setlocale(LC_ALL, nullptr) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        ::testing::Eq(std::string("LANG environment variable is not defined!\n")));
}

} // namespace
