/*
 * Runs VtJSonParser over short literal texts and checks the result, the message and the place
 * where reading stopped. The parser walks a text from front to back and pushes what it finds into
 * readers and value handlers, while problems go to the error handler given at construction. Small
 * recording handlers and readers defined at the top stand at the receiving end. A reader callback
 * either consumes its value through the parser or leaves it, and returns false to end the read.
 * Several tests reuse one handler across parsers, so their message indexes depend on the order of
 * the calls.
 */
#include "system/json_parser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Keeps every message with the offset at which it was reported.
struct RecordingHandler : VtJSonParser::ErrorHandler {
    struct Message {
        bool isError;
        std::string text;
        long offset;
    };
    std::vector<Message> messages;

    // The offset has to be taken during the call, since the parser may move on after a warning.
    void error(VtJSonParser& parser, const std::string& text) override {
        messages.push_back({true, text, parser.offset()});
    }
    void warning(VtJSonParser& parser, const std::string& text) override {
        messages.push_back({false, text, parser.offset()});
    }
    int errorCount() const {
        int n = 0;
        for (const auto& m : messages) n += m.isError ? 1 : 0;
        return n;
    }
    // Gives an empty text when no error was recorded, which lets table cases compare against an
    // empty expectation on success.
    std::string firstError() const {
        for (const auto& m : messages) {
            if (m.isError) return m.text;
        }
        return "";
    }
};

// Builds depth copies of open, then inner, then depth copies of close: nested(2, "[", "]", "1")
// gives "[[1]]". A container passed as inner adds one more level.
std::string nested(int depth, const std::string& open, const std::string& close,
                   const std::string& inner) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// Reads each element as any value and counts them.
struct CountingArrayReader : VtJSonParser::ArrayReader {
    int elements = 0;
    // Skipping consumes the whole element, nested containers included, so [3,[4,5]] counts as two.
    bool element(VtJSonParser& parser) override {
        ++elements;
        return parser.skipValue();
    }
};

// Reads member values by name: numbers into the map, names listed in `leave` are left
// unread, and a member named "stop" aborts the read.
struct NumberObjectReader : VtJSonParser::ObjectReader {
    std::vector<std::pair<std::string, double>> read;
    std::vector<std::string> leave;
    bool member(const std::string& name, VtJSonParser& parser) override {
        // Reports its own error before returning false; the parser adds no message for a callback
        // that fails.
        if (name == "stop") {
            parser.error("stopped");
            return false;
        }
        for (const auto& l : leave) {
            // Returning true without touching the parser is allowed: the parser notices the unread
            // value, warns and skips it itself.
            if (l == name) return true;
        }
        double value = 0;
        if (!parser.readNumber(value)) return false;
        read.emplace_back(name, value);
        return true;
    }
};

// Overrides the string callback alone; the base class deals with the other kinds of value.
struct StringCapture : JSonParser_IgnoreValueHandler {
    std::string text;
    bool string(VtJSonParser&, const std::string& value) override {
        text = value;
        return true;
    }
};

}  // namespace

// Drives skipValue, which reads exactly one value and leaves the rest to the caller. Trailing text
// is therefore no error: "nullx" succeeds with "x" left, and white space after a value stays
// unread too.
TEST(JSonParserTest, AcceptsAndRejectsDocumentsWithTheirMessages) {
    struct Case {
        std::string text;
        bool ok;
        std::string error;  // first error, when not ok
        std::string rest;   // text left for the caller, when ok
    };
    // The literals true and false are refused, as are an empty array written with a space inside
    // and a space before a colon. The message for the empty text contains a NUL character, hence
    // the explicit length of 25. The nesting limit counts the innermost container: 63 objects
    // around "{}" make 64 levels and pass, 64 around "{}" make 65 and fail.
    const std::vector<Case> cases = {
        {"null", true, "", ""},
        {"nullx", true, "", "x"},
        {"  12.5e1 ,", true, "", " ,"},
        {"-inf", true, "", ""},
        {"0x10", true, "", ""},
        {"\"text\"", true, "", ""},
        {"[]", true, "", ""},
        {"{}", true, "", ""},
        {" [ 1 , {\"k\": [ 2, null ] ,\"j\":\"v\" } , \"s\" ] tail", true, "", " tail"},
        {"true", false, "Unexpected character 't'.", ""},
        {"false", false, "Unexpected character 'f'.", ""},
        {"+1", false, "Unexpected character '+'.", ""},
        {".5", false, "Unexpected character '.'.", ""},
        {"\f1", false, "Unexpected character '\f'.", ""},
        {"", false, std::string("Unexpected character '\0'.", 25), ""},
        {"[nul]", false, "Unexpected character 'n'.", ""},
        {"[ ]", false, "Unexpected character ']'.", ""},
        {"[1,]", false, "Unexpected character ']'.", ""},
        {"[1, 2", false, "Expecting ',' or ']', but found '.", ""},
        {"[1 2]", false, "Expecting ',' or ']', but found '2'.", ""},
        {"{\"a\" :1}", false, "Expecting ':', but found ' '.", ""},
        {"{ }", false, "Expecting string, but found '}'.", ""},
        {"{1:2}", false, "Expecting string, but found '1'.", ""},
        {"{\"a\":1 \"b\":2}", false, "Expecting '}' or ',', but found '\"'.", ""},
        {"{\"a\":1,}", false, "Expecting string, but found '}'.", ""},
        {"{\"a\"", false, "Expecting ':', but found '.", ""},
        {"\"abc", false, "Expecting \", but found end of string.", ""},
        {"\"abc\\\"", false, "Expecting \", but found end of string.", ""},
        {nested(64, "[", "]", ""), true, "", ""},
        {nested(64, "{\"a\":", "}", "{}"), false,
         "Arrays and objects are nested deeper than 64 levels.", ""},
        {nested(63, "{\"a\":", "}", "{}"), true, "", ""},
        {nested(65, "[", "]", "1"), false, "Arrays and objects are nested deeper than 64 levels.",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        RecordingHandler handler;
        VtJSonParser parser(c.text.c_str(), handler);
        EXPECT_EQ(parser.skipValue(), c.ok);
        if (c.ok) {
            EXPECT_EQ(handler.errorCount(), 0);
            EXPECT_EQ(std::string(parser.position()), c.rest);
        } else {
            // Exactly one error, however deep the failure: the enclosing arrays and objects pass
            // the failure up without reporting again.
            EXPECT_EQ(handler.errorCount(), 1);
            EXPECT_EQ(handler.firstError(), c.error);
        }
    }
}

// In "[1,2 x]" the x has index 5. The blank at index 4 is skipped before the separator is looked
// for, so the report points at the offending character, while start() still gives the beginning of
// the text.
TEST(JSonParserTest, ReportsTheOffsetOfTheFailure) {
    RecordingHandler handler;
    VtJSonParser parser("[1,2 x]", handler);
    EXPECT_FALSE(parser.skipValue());
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages[0].offset, 5);
    EXPECT_EQ(parser.start()[0], '[');
}

// The text fails because of the literal true; the failure must still reach the caller as a return
// value when the handler discards the message.
TEST(JSonParserTest, IgnoreHandlerReadsSilently) {
    VtJSonParser::IgnoreErrorHandler handler;
    VtJSonParser parser("[1, true]", handler);
    EXPECT_FALSE(parser.skipValue());
}

TEST(JSonParserTest, DecodesStringEscapes) {
    struct Case {
        std::string text;
        std::string value;
        std::string rest;
    };
    const std::vector<Case> cases = {
        {"\"a\\\"b\"x", "a\"b", "x"},
        {"\"a\\\\\"b", "a\\", "b"},
        {"\"\\n\\t\\r\\b\\f\\/\"", "\n\t\r\b\f/", ""},
        {"\"\\u0041\\u00e9\\u20AC\"", "A\xc3\xa9\xe2\x82\xac", ""},
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80", ""},
        {"\"\\u0000z\"", std::string("\0z", 2), ""},
        // Backslash pairs that are no escape stay as written.
        {"\"C:\\data\\x\"", "C:\\data\\x", ""},
        {"\"\\u12\"", "\\u12", ""},
        {"\"\\u12G4\"", "\\u12G4", ""},
        {"\"tab\tin\"", "tab\tin", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        RecordingHandler handler;
        VtJSonParser parser(c.text.c_str(), handler);
        StringCapture capture;
        ASSERT_TRUE(parser.readValue(capture));
        EXPECT_EQ(capture.text, c.value);
        EXPECT_EQ(std::string(parser.position()), c.rest);

        // Reads the same text a second time through readString, so the handler route and the
        // direct route are held to the same decoding.
        VtJSonParser direct(c.text.c_str(), handler);
        std::string out;
        ASSERT_TRUE(direct.readString(out));
        EXPECT_EQ(out, c.value);
        EXPECT_TRUE(handler.messages.empty());
    }
}

// readNumber is more lenient than skipValue: it takes "+5" and ".5", which the generic read
// refuses at the first character.
TEST(JSonParserTest, ReadsNumbersAsStrtodDoes) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const std::vector<Case> cases = {
        {"0x10", true, 16.0}, {"1e3", true, 1000.0}, {"007", true, 7.0},
        {" -2.5", true, -2.5}, {"+5", true, 5.0},    {".5", true, 0.5},
        {"x", false, 0.0},    {"", false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingHandler handler;
        VtJSonParser parser(c.text, handler);
        // Starts at a value no case expects, so a result of 0 after a failed read shows that the
        // parser wrote it.
        double value = 99;
        EXPECT_EQ(parser.readNumber(value), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(handler.errorCount(), c.ok ? 0 : 1);
    }
    RecordingHandler handler;
    VtJSonParser parser("x", handler);
    double value = 0;
    parser.readNumber(value);
    EXPECT_EQ(handler.firstError(), "Expecting number, but found 'x'.");

    // The handler still holds the error from "x"; this part looks at the return value and the
    // number alone.
    VtJSonParser inf("-inf", handler);
    EXPECT_TRUE(inf.readNumber(value));
    EXPECT_TRUE(std::isinf(value) && value < 0);
}

// A refused number still writes the output: fractions are cut towards zero, so -2.5 gives -2, and
// numbers outside the int range give INT_MIN, even the positive 1e10. Callers have to go by the
// return value, not by the number.
TEST(JSonParserTest, ReadIntRefusesFractionsAndOutOfRangeNumbers) {
    struct Case {
        const char* text;
        bool ok;
        int value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"42", true, 42, ""},
        {"-7", true, -7, ""},
        {"2147483647", true, INT_MAX, ""},
        {"2.5", false, 2, "Expecting integer, but found 2.5."},
        {"-2.5", false, -2, "Expecting integer, but found -2.5."},
        {"1e10", false, INT_MIN, "Expecting integer, but found 1e+10."},
        {"-inf", false, INT_MIN, "Expecting integer, but found -inf."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingHandler handler;
        VtJSonParser parser(c.text, handler);
        int value = 99;
        EXPECT_EQ(parser.readInt(value), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(handler.firstError(), c.error);
    }
}

// One handler collects from all the parsers here, so the message order is the call order: indexes
// 0 to 4 come from the failed reads, 5 and 6 from the unknown-member reports.
TEST(JSonParserTest, TypedReadsReportWhatTheyExpected) {
    RecordingHandler handler;
    std::string text;
    VtJSonParser notString(" 1", handler);
    EXPECT_FALSE(notString.readString(text));
    VtJSonParser notNull("nul", handler);
    EXPECT_FALSE(notNull.readNull());
    // Array and object readers are handed over although the opening bracket is wrong; the check on
    // the bracket comes first and names the character found.
    VtJSonParser notArray("{}", handler);
    CountingArrayReader elements;
    EXPECT_FALSE(notArray.readArray(elements));
    VtJSonParser notObject("[]", handler);
    NumberObjectReader members;
    EXPECT_FALSE(notObject.readObject(members));
    VtJSonParser noChar(" x", handler);
    EXPECT_FALSE(noChar.expectChar('x'));  // no white space is skipped
    ASSERT_EQ(handler.messages.size(), 5u);
    EXPECT_EQ(handler.messages[0].text, "Expecting string, but found '1'.");
    EXPECT_EQ(handler.messages[1].text, "Expecting null, but found 'n'.");
    EXPECT_EQ(handler.messages[2].text, "Expecting '[', but found '{'.");
    EXPECT_EQ(handler.messages[3].text, "Expecting '{', but found '['.");
    EXPECT_EQ(handler.messages[4].text, "Expecting 'x', but found ' '.");

    VtJSonParser known("x", handler);
    known.unknownMemberWarning("size");
    known.unknownMemberError("mode");
    EXPECT_EQ(handler.messages[5].text, "Unknown member 'size'.");
    EXPECT_FALSE(handler.messages[5].isError);
    EXPECT_EQ(handler.messages[6].text, "Unknown member 'mode'.");
    EXPECT_TRUE(handler.messages[6].isError);
}

// The peeks move the position past white space but consume no value, so they can be asked one
// after another before deciding how to read.
TEST(JSonParserTest, PeeksSkipOnlyWhiteSpace) {
    RecordingHandler handler;
    VtJSonParser parser(" \t\"s\"", handler);
    EXPECT_TRUE(parser.atString());
    EXPECT_FALSE(parser.atNumber());
    // Two characters of white space are gone, and the position rests on the opening quote.
    EXPECT_EQ(parser.offset(), 2);
    EXPECT_FALSE(parser.valueConsumed());

    VtJSonParser number("\n-1", handler);
    EXPECT_TRUE(number.atNumber());
    VtJSonParser null("\r null]", handler);
    // On a match tryNull consumes the word, which leaves the closing bracket. On "nil" below it
    // returns false with the offset still 0, so the caller can try another kind.
    EXPECT_TRUE(null.tryNull());
    EXPECT_TRUE(null.valueConsumed());
    EXPECT_EQ(std::string(null.position()), "]");
    VtJSonParser notNull("nil", handler);
    EXPECT_FALSE(notNull.tryNull());
    EXPECT_EQ(notNull.offset(), 0);
}

// Member b is left unread. Its value is skipped as a whole, so the nested name c is not passed to
// the reader, and d after it is read as usual.
TEST(JSonParserTest, ObjectMembersLeftUnreadAreWarnedAboutAndSkipped) {
    RecordingHandler handler;
    VtJSonParser parser("{\"a\":1,\"b\":[2,{\"c\":3}],\"d\":4}", handler);
    NumberObjectReader reader;
    reader.leave = {"b"};
    ASSERT_TRUE(parser.readObject(reader));
    ASSERT_EQ(reader.read.size(), 2u);
    EXPECT_EQ(reader.read[0], (std::pair<std::string, double>("a", 1)));
    EXPECT_EQ(reader.read[1], (std::pair<std::string, double>("d", 4)));
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_FALSE(handler.messages[0].isError);
    EXPECT_EQ(handler.messages[0].text, "Unhandled value for member b.");
}

// The read stops inside the callback for "stop": a has been stored by then and stays stored, while
// d is not reached.
TEST(JSonParserTest, ReaderFailureEndsTheRead) {
    RecordingHandler handler;
    VtJSonParser parser("{\"a\":1,\"stop\":2,\"d\":4}", handler);
    NumberObjectReader reader;
    EXPECT_FALSE(parser.readObject(reader));
    EXPECT_EQ(reader.read.size(), 1u);
    EXPECT_EQ(handler.firstError(), "stopped");
    EXPECT_EQ(handler.messages.size(), 1u);
}

// A reader that consumes nothing still gets one call per top-level element. The nested [2, 3]
// counts once, which makes three calls and three warnings.
TEST(JSonParserTest, ArrayElementsLeftUnreadAreWarnedAboutAndSkipped) {
    struct LazyReader : VtJSonParser::ArrayReader {
        int calls = 0;
        bool element(VtJSonParser&) override {
            ++calls;
            return true;
        }
    };
    RecordingHandler handler;
    VtJSonParser parser("[1, [2, 3], \"x\"]", handler);
    LazyReader reader;
    ASSERT_TRUE(parser.readArray(reader));
    EXPECT_EQ(reader.calls, 3);
    ASSERT_EQ(handler.messages.size(), 3u);
    for (const auto& m : handler.messages) {
        EXPECT_FALSE(m.isError);
        EXPECT_EQ(m.text, "Unhandled element value.");
    }
}

// The numbers at the top level arrive in order. The 9 inside the nested array does not reach the
// number callback, and the other kinds are consumed without a warning.
TEST(JSonParserTest, GenericArrayReaderHandsEachElementToItsHandler) {
    struct Numbers : JSonParser_IgnoreValueHandler {
        std::vector<double> values;
        bool number(VtJSonParser&, double value) override {
            values.push_back(value);
            return true;
        }
    };
    RecordingHandler handler;
    VtJSonParser parser("[1,\"a\",2,null,[9],3]", handler);
    Numbers numbers;
    JSonParser_GenericArrayReader reader(numbers);
    ASSERT_TRUE(parser.readArray(reader));
    EXPECT_EQ(numbers.values, (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(handler.messages.empty());
}

// Shows the order the iterator needs: begin, then for each member the name, its value through the
// parser, and next. Leaving out the value read would put next in front of the value instead of a
// comma or closing brace.
TEST(JSonParserTest, ObjectIteratorWalksMembersStepByStep) {
    RecordingHandler handler;
    VtJSonParser parser("{\"x\":1, \"y\":2}", handler);
    JSonObjectIterator it(parser);
    ASSERT_TRUE(it.begin());
    EXPECT_TRUE(it.memberPending);
    std::vector<std::string> names;
    while (!it.done) {
        std::string name;
        ASSERT_TRUE(it.readMemberName(name));
        names.push_back(name);
        ASSERT_TRUE(parser.skipValue());
        ASSERT_TRUE(it.next());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(*parser.position(), '\0');

    VtJSonParser empty("{}", handler);
    JSonObjectIterator none(empty);
    ASSERT_TRUE(none.begin());
    // An empty object is done straight after begin, so a loop on done runs zero times and reads no
    // name.
    EXPECT_TRUE(none.done);
    EXPECT_TRUE(handler.messages.empty());
}

// The position carries over from one read to the next, and each read skips the blank in front of
// its own value.
TEST(JSonParserTest, ReadsSeveralValuesOneAfterAnother) {
    RecordingHandler handler;
    VtJSonParser parser("1 \"two\" [3]", handler);
    double one = 0;
    std::string two;
    CountingArrayReader three;
    EXPECT_TRUE(parser.readNumber(one));
    EXPECT_TRUE(parser.readString(two));
    EXPECT_TRUE(parser.readArray(three));
    EXPECT_EQ(one, 1);
    EXPECT_EQ(two, "two");
    EXPECT_EQ(three.elements, 1);
}
