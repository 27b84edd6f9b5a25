/*
 * Covers VtJSonValue, a tree of null, number, string, array and object nodes, and its way to and
 * from text. Most tests go through parse, which fills a tree from source text, and text, which
 * writes it back compactly, so trees can be compared as strings. The others look at ownership:
 * deep copies, assignment from a node inside the target, and the release of arrays and raw blocks.
 * sameTree compares node by node where equal text would not be proof enough, since writing rounds
 * numbers.
 */
#include "system/json_value.h"

#include "toolkit/function.h"
#include "toolkit/str.h"

#include "tests/support/work_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string text(const VtJSonValue& value) {
    std::ostringstream out;
    writeJSonValue(out, value);
    return out.str();
}

struct RecordingHandler : VtJSonParser::ErrorHandler {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    void error(VtJSonParser&, const std::string& m) override { errors.push_back(m); }
    void warning(VtJSonParser&, const std::string& m) override { warnings.push_back(m); }
};

// Reads one value and ignores what follows it. On failure the value keeps the part read so far,
// and the messages remain in the caller's handler.
bool parse(const std::string& source, VtJSonValue& value, RecordingHandler& handler) {
    VtJSonParser parser(source.c_str(), handler);
    return readJSonValue(parser, value);
}

// Structural equality of two trees (a NaN equals a NaN).
::testing::AssertionResult sameTree(const VtJSonValue& a, const VtJSonValue& b,
                                    const std::string& path = "$") {
    // Kinds are compared first, so the switch below can use the accessor for a's kind on both
    // values.
    if (a.kind() != b.kind()) {
        return ::testing::AssertionFailure()
               << path << ": kind " << a.kind() << " vs " << b.kind();
    }
    switch (a.kind()) {
        case VtJSonValue::kNumber:
            // A NaN is unequal to itself, hence the extra test. Zero and minus zero compare equal
            // here; the comparison of written text tells them apart.
            if (a.number() != b.number() && !(std::isnan(a.number()) && std::isnan(b.number()))) {
                return ::testing::AssertionFailure()
                       << path << ": " << a.number() << " vs " << b.number();
            }
            break;
        case VtJSonValue::kString:
            if (a.string() != b.string()) {
                return ::testing::AssertionFailure()
                       << path << ": \"" << a.string() << "\" vs \"" << b.string() << "\"";
            }
            break;
        case VtJSonValue::kArray:
            if (a.array().count() != b.array().count()) {
                return ::testing::AssertionFailure() << path << ": element counts differ";
            }
            for (int i = 0; i < a.array().count(); ++i) {
                // The path grows with the recursion, so a failure names its place, such as $[1].a
                // for member a of the second element.
                auto r = sameTree(a.array()[i], b.array()[i], path + "[" + std::to_string(i) + "]");
                if (!r) return r;
            }
            break;
        case VtJSonValue::kObject: {
            if (a.object().size() != b.object().size()) {
                return ::testing::AssertionFailure() << path << ": member counts differ";
            }
            // Walks both maps in step, which works because members are kept in name order. The
            // size check above keeps ib from running past the end.
            auto ib = b.object().begin();
            for (const auto& [name, member] : a.object()) {
                if (name != ib->first) {
                    return ::testing::AssertionFailure()
                           << path << ": member " << name << " vs " << ib->first;
                }
                auto r = sameTree(member, ib->second, path + "." + name);
                if (!r) return r;
                ++ib;
            }
            break;
        }
        default:
            break;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(JSonValueTest, WritesCompactTextWithMembersInNameOrder) {
    VtJSonValue object;
    object.setObject();
    object.object()["b"] = VtJSonValue(1.0);
    object.object()["a"] = VtJSonValue(std::string("x"));

    VtJSonValue names;
    names.setObject();
    // Indexing with a new name creates the member with a null value, so the bare expression is
    // enough to add it.
    for (const char* name : {"ab", "a", "B", "\xc3\xa9", ""}) names.object()[name];

    VtJSonValue list;
    list.setArray();
    list.array().append(VtJSonValue(3.0));
    list.array().append(VtJSonValue());
    list.array().append(object);

    struct Case {
        // Holds a reference, not a copy, so the values in the table must be named locals that
        // outlive it.
        const VtJSonValue& value;
        std::string text;
    };
    const VtJSonValue null;
    VtJSonValue emptyArray;
    emptyArray.setArray();
    VtJSonValue emptyObject;
    emptyObject.setObject();
    const VtJSonValue tenth(0.1), hundredMillion(1e8), half(0.5), rate(59.94), big(1234567.0);
    const VtJSonValue escaped(std::string("q\"b\\n\nt\tc\x01z"));
    VtJSonValue escapedName;
    escapedName.setObject()["a\"b"] = VtJSonValue(std::string("\r"));
    // Numbers are written with six significant digits: 1234567 becomes 1.23457e+06, which loses
    // the last digits. Names sort by unsigned byte, so the empty name comes first, then B before
    // a, and the two-byte \xc3\xa9 last.
    const std::vector<Case> cases = {
        {null, "null"},
        {emptyArray, "[]"},
        {emptyObject, "{}"},
        {tenth, "0.1"},
        {hundredMillion, "1e+08"},
        {half, "0.5"},
        {rate, "59.94"},
        {big, "1.23457e+06"},
        {object, "{\"a\":\"x\",\"b\":1}"},
        {names, "{\"\":null,\"B\":null,\"a\":null,\"ab\":null,\"\xc3\xa9\":null}"},
        {list, "[3,null,{\"a\":\"x\",\"b\":1}]"},
        {escaped, "\"q\\\"b\\\\n\\nt\\tc\\u0001z\""},
        {escapedName, "{\"a\\\"b\":\"\\r\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.value), c.text);
    }

    // Wrapping a value in VtJSonValueRef lets it be streamed in the middle of other output; the
    // writer takes the wrapper as well.
    std::ostringstream out;
    out << "msg=" << VtJSonValueRef{object} << ";";
    EXPECT_EQ(out.str(), "msg={\"a\":\"x\",\"b\":1};");
    std::ostringstream second;
    writeJSonValue(second, VtJSonValueRef{list});
    EXPECT_EQ(second.str(), text(list));
}

TEST(JSonValueTest, AcceptedDocumentsWriteBackAndReadAgainToTheSameTree) {
    struct Case {
        std::string source;
        std::string written;  // the compact text expected from the first read
    };
    // An empty written text means that the exact output is not checked, only that it reads back
    // the same. For a repeated name the later value wins, and hexadecimal or zero-padded numbers
    // come out in plain decimal. The sources use numbers that fit in six digits, as others would
    // change on the way.
    const std::vector<Case> cases = {
        {"[1,\"a\",null,[],{}]", "[1,\"a\",null,[],{}]"},
        {" { \"b\": [ 1 , 2.5 ], \"a\": {\"z\":null,\"y\":-3e-05}}", ""},
        {"{\"k\":1,\"k\":\"later\"}", "{\"k\":\"later\"}"},
        {"\"esc \\\" \\\\ \\/ \\n \\t \\u0007 \\u00e9 \\ud83d\\ude00 C:\\data\"", ""},
        {"{\"na\\\"me\":\"v\\u0000w\"}", "{\"na\\\"me\":\"v\\u0000w\"}"},
        {"[-inf,0x10,007,1e3,-0]", "[-inf,16,7,1000,-0]"},
        {"nullx", "null"},
        {"[[[[[[[[[[1]]]]]]]]]]", "[[[[[[[[[[1]]]]]]]]]]"},
        {"{\"cameras\":[{\"name\":\"cam 1\",\"number_settings\":[{\"name\":\"gain\","
         "\"value\":2}]}],\"\":{}}",
         "{\"\":{},\"cameras\":[{\"name\":\"cam 1\",\"number_settings\":[{\"name\":\"gain\","
         "\"value\":2}]}]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("source: " + c.source);
        RecordingHandler handler;
        VtJSonValue first;
        ASSERT_TRUE(parse(c.source, first, handler));
        const std::string written = text(first);
        if (!c.written.empty()) {
            EXPECT_EQ(written, c.written);
        }
        // The second read starts from the written text, not the source. Writing its tree must give
        // the same text again, so one pass through the writer settles the form.
        VtJSonValue second;
        ASSERT_TRUE(parse(written, second, handler)) << written;
        EXPECT_TRUE(sameTree(first, second));
        EXPECT_EQ(text(second), written);
        EXPECT_TRUE(handler.errors.empty());
        EXPECT_TRUE(handler.warnings.empty());
    }
}

TEST(JSonValueTest, ReadsKindsOfEveryElement) {
    RecordingHandler handler;
    VtJSonValue value;
    ASSERT_TRUE(parse("[1,\"a\",null,[],{}]", value, handler));
    ASSERT_EQ(value.kind(), VtJSonValue::kArray);
    ASSERT_EQ(value.array().count(), 5);
    // Spells out the numeric kinds: 0 null, 1 number, 2 string, 3 array, 4 object. Reordering the
    // enumeration would fail here.
    const int kinds[] = {1, 2, 0, 3, 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(value.array()[i].kind(), kinds[i]);
    EXPECT_EQ(value.array()[1].string(), "a");
}

TEST(JSonValueTest, ReadingLongArraysCostsInProportionToTheirLength) {
    // A long flat array, and a long array of short arrays and objects.
    struct Case {
        const char* name;
        const char* element;
    };
    const Case cases[] = {{"zeros", "0"}, {"pairs", "[0,{\"a\":[1,2]}]"}};
    for (const Case& c : cases) {
        // The callback builds an input of 4000 times the given multiple and returns the work
        // counted. Growth that moved the existing elements on every append would make that count
        // rise faster than the length.
        test_support::expectLinearCost(c.name, [&](int multiple) {
            const int n = 4000 * multiple;
            std::string source = "[";
            // Puts a comma before each element but the first and adds no spaces, so the source is
            // already in the writer's compact form and can be compared with it directly.
            for (int i = 0; i < n; ++i) source += std::string(i > 0 ? "," : "") + c.element;
            source += "]";
            RecordingHandler handler;
            VtJSonValue value;
            // Just the parse is measured; building the source and checking the result stay outside
            // the tally.
            const VtWorkTally work = test_support::workOf([&] {
                EXPECT_TRUE(parse(source, value, handler));
            });
            EXPECT_EQ(value.array().count(), n);
            EXPECT_EQ(text(value), source);
            return work.elementsCarried;
        });
    }
}

TEST(JSonValueTest, MalformedTextKeepsWhatWasReadAndReportsTheError) {
    struct Case {
        std::string source;
        std::string error;
        std::string partial;
    };
    // An array slot or a member exists before its value is read, so a bad value leaves a null
    // behind: "[1,2,x]" keeps [1,2,null]. When the colon is missing the member has not been
    // created yet, and b is absent. An empty partial means that the remaining tree is not
    // compared.
    const std::vector<Case> cases = {
        {"[1,2,x]", "Unexpected character 'x'.", "[1,2,null]"},
        {"{\"a\":1,\"b\":true}", "Unexpected character 't'.", "{\"a\":1,\"b\":null}"},
        {"{\"a\":1,\"b\" 2}", "Expecting ':', but found ' '.", "{\"a\":1}"},
        {"{\"a\":1,2}", "Expecting string, but found '2'.", "{\"a\":1}"},
        {"[\"open", "Expecting \", but found end of string.", "[null]"},
        {std::string(70, '['), "Arrays and objects are nested deeper than 64 levels.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("source: " + c.source);
        RecordingHandler handler;
        // Begins as a number, so the partial trees below also show that a failed read has already
        // replaced the old contents.
        VtJSonValue value(5.0);
        EXPECT_FALSE(parse(c.source, value, handler));
        ASSERT_EQ(handler.errors.size(), 1u);
        EXPECT_EQ(handler.errors[0], c.error);
        if (!c.partial.empty()) {
            EXPECT_EQ(text(value), c.partial);
        }
    }
}

// One value passes through string, object, number and null, so each read has to let go of a
// different kind of content before storing its own.
TEST(JSonValueTest, ReadingReplacesTheOldContents) {
    RecordingHandler handler;
    VtJSonValue value(std::string("old"));
    ASSERT_TRUE(parse("\"new\"", value, handler));
    EXPECT_EQ(value.string(), "new");
    ASSERT_TRUE(parse("{\"a\":[1]}", value, handler));
    EXPECT_EQ(text(value), "{\"a\":[1]}");
    ASSERT_TRUE(parse("7", value, handler));
    EXPECT_EQ(value.kind(), VtJSonValue::kNumber);
    ASSERT_TRUE(parse("null", value, handler));
    EXPECT_TRUE(value.isNull());
}

TEST(JSonValueTest, DeepCopiesShareNothingWithTheirSource) {
    RecordingHandler handler;
    // On the heap so that it can be deleted while the copies live on.
    auto* source = new VtJSonValue;
    ASSERT_TRUE(parse("{\"list\":[1,{\"s\":\"x\"}],\"n\":2}", *source, handler));
    const std::string expected = text(*source);

    VtJSonValue copy(*source);
    VtJSonValue assigned;
    assigned = *source;
    VtJSonValue viaCopyFrom;
    viaCopyFrom.copyFrom(*source);
    // Starts out holding a string: copyObject must drop the old contents and change the kind, not
    // just fill a map.
    VtJSonValue viaCopyObject(std::string("replaced"));
    viaCopyObject.copyObject(source->object());
    VtJSonValue viaCopyArray;
    viaCopyArray.copyArray(source->object()["list"].array());

    // Changes a string two containers down and then destroys the source. A copy that shared a
    // nested node would show the new text or read freed memory.
    source->object()["list"].array()[1].object()["s"].setString("changed");
    delete source;

    EXPECT_EQ(text(copy), expected);
    EXPECT_EQ(text(assigned), expected);
    EXPECT_EQ(text(viaCopyFrom), expected);
    EXPECT_EQ(text(viaCopyObject), expected);
    EXPECT_EQ(text(viaCopyArray), "[1,{\"s\":\"x\"}]");
}

TEST(JSonValueTest, AssignsFromAValueInsideItself) {
    RecordingHandler handler;
    VtJSonValue value;
    ASSERT_TRUE(parse("[[1,[2]],\"s\"]", value, handler));
    // The source lives inside the target, so the new contents must be secured before the old tree
    // is released. The value shrinks step by step: [[1,[2]],"s"] to [1,[2]], then [2], then 2,
    // through copy assignment, copyFrom and move assignment.
    value = value.array()[0];
    EXPECT_EQ(text(value), "[1,[2]]");
    value.copyFrom(value.array()[1]);
    EXPECT_EQ(text(value), "[2]");
    value = std::move(value.array()[0]);
    EXPECT_EQ(text(value), "2");
    // Plain self-assignment has to leave the value as it is.
    value = value;
    EXPECT_EQ(text(value), "2");

    VtJSonValue object;
    ASSERT_TRUE(parse("{\"a\":{\"b\":\"t\"}}", object, handler));
    // The same hazard with a member's map, and below with a string: the argument refers to storage
    // that the call itself replaces.
    object.copyObject(object.object()["a"].object());
    EXPECT_EQ(text(object), "{\"b\":\"t\"}");
    object.setString(object.object()["b"].string());
    EXPECT_EQ(text(object), "\"t\"");
}

// Clearing is not the same as setting to null: a number keeps both kind and value, while an array
// gives up its elements and turns null. Code that needs a null cannot rely on clear for numbers.
TEST(JSonValueTest, ClearReleasesContainersAndKeepsNumbers) {
    VtJSonValue number(2.5);
    number.clear();
    EXPECT_EQ(number.kind(), VtJSonValue::kNumber);
    EXPECT_EQ(number.number(), 2.5);

    VtJSonValue array;
    array.setArray().append(VtJSonValue(std::string("x")));
    array.clear();
    EXPECT_TRUE(array.isNull());
    EXPECT_EQ(text(array), "null");
}

TEST(JSonValueTest, ValueArraysReleaseAndKeepElementsWhenResized) {
    VtJSonValue::Array values;
    for (int i = 0; i < 4; ++i) values.append(VtJSonValue(std::string(40, char('a' + i))));
    // Shrinking destroys the elements past the new count and leaves the first two in place.
    values.setCount(2);
    ASSERT_EQ(values.count(), 2);
    EXPECT_EQ(values[1].string(), std::string(40, 'b'));
    values.setCount(3);
    new (&values[2]) VtJSonValue(3.0);  // elements beyond the old count are raw
    EXPECT_EQ(values[2].number(), 3.0);
    // Destroys the elements still held, so the slot added above had to be constructed before this
    // call. At a count of zero the storage is given back as well, and data() is null.
    values.setCount(0);
    EXPECT_EQ(values.count(), 0);
    EXPECT_EQ(values.data(), nullptr);

    VtJSonValue::Array nulls;
    // Unlike setCount, resize constructs the new elements, so they can be read at once as nulls.
    nulls.resize(3);
    for (const auto& v : nulls) EXPECT_TRUE(v.isNull());
}

TEST(JSonValueTest, FreeJSonValueArrayReleasesABlock) {
    int count = 2;
    // The block comes from malloc, so its elements are constructed by hand with placement new.
    // Both must be live values before the block is released, since releasing it also ends the
    // values in it.
    auto* storage = static_cast<VtJSonValue*>(std::malloc(sizeof(VtJSonValue) * count));
    new (&storage[0]) VtJSonValue(std::string("a"));
    new (&storage[1]) VtJSonValue();
    storage[1].setArray().append(VtJSonValue(1.0));
    // Takes the pointer and the count by reference and resets both, which leaves the caller
    // without a dangling pointer.
    freeJSonValueArray(storage, count);
    EXPECT_EQ(storage, nullptr);
    EXPECT_EQ(count, 0);
    freeJSonValueArray2(storage, count);  // a null block does nothing
    EXPECT_EQ(storage, nullptr);
}

TEST(JSonValueTest, NullableStringListAssignReplacesTheList) {
    VtDArray<VtStr> first;
    first.append(VtStr("cam1"));
    first.append(VtStr("cam2"));
    VtDArray<VtStr> second;
    second.append(VtStr("cam3"));

    VtNullable<VtDArray<VtStr>> holder;
    holder.assign(first);
    ASSERT_FALSE(holder.isNull);
    ASSERT_EQ(holder.value.count(), 2);
    EXPECT_TRUE(holder.value[1] == "cam2");
    // Assigning replaces the list and does not append: the count is 1 afterwards, not 3.
    holder.assign(second);
    ASSERT_EQ(holder.value.count(), 1);
    EXPECT_TRUE(holder.value[0] == "cam3");
    // The argument is the holder's own list, so emptying it before copying would lose cam3.
    holder.assign(holder.value);
    ASSERT_EQ(holder.value.count(), 1);
    holder.assign(VtDArray<VtStr>());
    // An empty list is still a value: the holder stays non-null with a count of 0.
    EXPECT_FALSE(holder.isNull);
    EXPECT_EQ(holder.value.count(), 0);
}
