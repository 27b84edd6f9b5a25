/*
 * Checks the tag lists that frames carry: printing and parsing them in the colon and plain forms,
 * and the functions that set, copy, merge and remove pairs. Those functions take the list pointer
 * by reference, creating the list for its first pair and deleting it with its last, so a null
 * pointer is the normal form of no tags. The tests hold such pointers in ListOwner and compare
 * contents as ordered pairs through pairsOf.
 */
#include "motion/frame_tags.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A null list and a list without pairs both give an empty result, so tests that care about the
// difference check the pointer too.
Pairs pairsOf(const VaTagList* list)
{
    Pairs pairs;
    if (list != nullptr) {
        list->forEach([&](const VaTagPair& p) { pairs.emplace_back(p.tag.c_str(), p.value.c_str()); });
    }
    return pairs;
}

// Holds a pointer that the tested functions may create, replace or delete, and frees whatever is
// left at the end. It must not be copied, since both copies would delete the same list.
struct ListOwner
{
    VaTagList* list = nullptr;
    ~ListOwner() { delete list; }
};

TEST(FrameTagsTest, PrintThenReadKeepsValuesWithBlanksBackslashesAndQuotes)
{
    for (bool colonForm : {true, false}) {
        ListOwner source;
        setTagValue(source.list, "plain", "1");
        setTagValue(source.list, "blanks", "a b  c");
        // A value ending in a backslash is the hard case: unescaped, that backslash would hide the
        // closing quote.
        setTagValue(source.list, "slashes", "x\\y\\");
        setTagValue(source.list, "quotes", "say \"hi\" \\\"");
        setTagValue(source.list, "empty", "");
        VtStr text = printTagList(source.list, colonForm);
        ListOwner read;
        VtStatus status;
        readTagList(text, read.list, colonForm, status);
        EXPECT_FALSE(status.hasMessages()) << colonForm;
        EXPECT_EQ(pairsOf(read.list), pairsOf(source.list)) << colonForm;
    }
}

// Pairs are separated by two blanks, and a quote inside a value gets a backslash. A null list
// prints as empty text.
TEST(FrameTagsTest, PrintsTheColonAndPlainForms)
{
    ListOwner tags;
    setTagValue(tags.list, "A", "1");
    setTagValue(tags.list, "B", "x\"y");
    EXPECT_STREQ(printTagList(tags.list, true).c_str(), ":A \"1\"  :B \"x\\\"y\"");
    EXPECT_STREQ(printTagList(tags.list, false).c_str(), "A \"1\"  B \"x\\\"y\"");
    EXPECT_STREQ(printTagList(static_cast<const VaTagList*>(nullptr), true).c_str(), "");
}

// The two forms differ on a tag without a value: the colon form drops it silently, the plain form
// reports it. The column header holds no colon tag and so reads as no tags, which lets the header
// line of a frame record pass without a message.
TEST(FrameTagsTest, ReadingCases)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool colonForm;
        Pairs pairs;
        std::vector<std::string> messages; // newest first
    };
    const std::vector<Case> cases = {
        {"column header", "    Value      #   Description", true, {}, {}},
        {"repeated tag keeps the last value", ":A \"1\"  :A \"2\"", true, {{"A", "2"}}, {}},
        {"plain form tag alone", "A", false, {}, {"Unable to read tag value pair.", "No value exists for tag: \"A\""}},
        {"colon form tag alone", ":A", true, {}, {}},
        {"colon form tag then colon item", ":A :B \"1\"", true, {}, {}},
        {"quoted tag", "\"A 1", false, {}, {"Unable to read tag value pair.", "Invalid tag: \"\"A\""}},
        {"unclosed value", "A \"1", false, {},
         {"Unable to read tag value pair.", "Unable to read value for tag \"A\".", "No closing '\"' found."}},
        {"unquoted values", "A 1 B two", false, {{"A", "1"}, {"B", "two"}}, {}},
    };
    for (const Case& c : cases) {
        VtStr text(c.text);
        ListOwner tags;
        VtStatus status;
        readTagList(text, tags.list, c.colonForm, status);
        EXPECT_EQ(pairsOf(tags.list), c.pairs) << c.name;
        EXPECT_EQ(statusTexts(status), c.messages) << c.name;
        // A read that yields no pairs, failed or not, must leave the pointer null and not an empty
        // list.
        EXPECT_EQ(tags.list == nullptr, c.pairs.empty()) << c.name;
    }
}

// Null means that the tag is absent, while an empty string is a value of its own. Callers tell the
// two apart with isNull(), not by the length.
TEST(FrameTagsTest, EmptyQuotesGiveAnEmptyNotANullValue)
{
    VtStr text("A \"\"");
    ListOwner tags;
    VtStatus status;
    readTagList(text, tags.list, false, status);
    ASSERT_NE(tags.list, nullptr);
    const VtStr value = getTagValue(tags.list, "A");
    EXPECT_FALSE(value.isNull());
    EXPECT_EQ(value.length(), 0);
    EXPECT_TRUE(getTagValue(tags.list, "B").isNull());
}

// Setting A a second time changes it in place, so it stays ahead of B. A null value removes the
// tag, and for C, which was not there, does nothing.
TEST(FrameTagsTest, SetTagValueNullRemovesAndEmptyKeeps)
{
    ListOwner tags;
    setTagValue(tags.list, "A", "1");
    setTagValue(tags.list, "B", "");
    setTagValue(tags.list, "A", "2");
    EXPECT_EQ(pairsOf(tags.list), (Pairs{{"A", "2"}, {"B", ""}}));
    setTagValue(tags.list, "C", VtStr());
    setTagValue(tags.list, "A", VtStr());
    EXPECT_EQ(pairsOf(tags.list), (Pairs{{"B", ""}}));
    setTagValue(tags.list, "B", VtStr());
    EXPECT_EQ(tags.list, nullptr); // a list left empty goes
}

// Refuses empty names, names with blanks, tabs or line ends, and names starting with $$, the
// prefix of the timecode tags; a single $ is allowed. setTagValue does not apply this test, as
// other tests here set $$ names with it.
TEST(FrameTagsTest, ValidTagNames)
{
    const std::vector<std::pair<const char*, bool>> cases = {
        {"", false}, {"$$x", false}, {"a b", false}, {"a\tb", false}, {"a\n", false}, {"FRAME_RATE", true}, {"$x", true}};
    for (const auto& [name, valid] : cases) EXPECT_EQ(isValidTagName(name), valid) << name;
}

// Two null pointers are equal. After that, a missing pair or a different value for the same tag is
// enough to make the lists unequal.
TEST(FrameTagsTest, ListsCompareByPairsInOrder)
{
    ListOwner a, b;
    EXPECT_TRUE(tagListsEqual(a.list, b.list));
    setTagValue(a.list, "A", "1");
    EXPECT_FALSE(tagListsEqual(a.list, b.list));
    setTagValue(b.list, "A", "1");
    EXPECT_TRUE(tagListsEqual(a.list, b.list));
    setTagValue(a.list, "B", "2");
    setTagValue(b.list, "B", "3");
    EXPECT_FALSE(tagListsEqual(a.list, b.list));
}

// The flag false filters by the prefix $$tc_, so $$other stays. Assigning replaces the old
// contents, and a null source deletes the destination.
TEST(FrameTagsTest, AssignWithoutTimecodesDropsOnlyTimecodeTags)
{
    ListOwner source, copy;
    setTagValue(source.list, "$$tc_ltc", "01:02:03:04.5000");
    setTagValue(source.list, "$$other", "x");
    setTagValue(source.list, "A", "1");
    assignTagList(copy.list, source.list, false);
    EXPECT_EQ(pairsOf(copy.list), (Pairs{{"$$other", "x"}, {"A", "1"}}));
    assignTagList(copy.list, source.list, true);
    EXPECT_EQ(pairsOf(copy.list), pairsOf(source.list));
    assignTagList(copy.list, nullptr, true);
    EXPECT_EQ(copy.list, nullptr);
}

// On a shared tag the merge takes the source's value, A = 2, while addMissingTags keeps the
// destination's, A = 1. With false the latter also leaves out $$tc_x.
TEST(FrameTagsTest, MergeReplacesAndAddMissingKeeps)
{
    ListOwner destination, source;
    setTagValue(destination.list, "A", "1");
    setTagValue(source.list, "A", "2");
    setTagValue(source.list, "B", "3");
    setTagValue(source.list, "$$tc_x", "00:00:00:00");

    ListOwner merged;
    assignTagList(merged.list, destination.list, true);
    mergeTagList(merged.list, source.list);
    EXPECT_EQ(pairsOf(merged.list), (Pairs{{"A", "2"}, {"B", "3"}, {"$$tc_x", "00:00:00:00"}}));

    addMissingTags(destination.list, source.list, false);
    EXPECT_EQ(pairsOf(destination.list), (Pairs{{"A", "1"}, {"B", "3"}}));

    ListOwner empty;
    // Starts from a null pointer, so the list has to be created here.
    addMissingTags(empty.list, source.list, false);
    EXPECT_EQ(pairsOf(empty.list), (Pairs{{"A", "2"}, {"B", "3"}}));
}

TEST(FrameTagsTest, AppendClearAndRemoveLast)
{
    // Lives on the stack, unlike the lists above: these functions empty the list but must not
    // delete it.
    VaTagList list;
    appendTag(list, VaTagPair{"A", "1"});
    appendTag(list, VaTagPair{"A", "2"}); // no uniqueness test
    appendTag(list, VaTagPair{"B", "3"});
    removeLastTag(list);
    EXPECT_EQ(pairsOf(&list), (Pairs{{"A", "1"}, {"A", "2"}}));
    clearTagList(list);
    EXPECT_EQ(list.count, 0);
    // Removing from an empty list is allowed and does nothing.
    removeLastTag(list);
}

} // namespace
