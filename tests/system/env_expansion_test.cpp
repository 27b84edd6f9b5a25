/*
 * Pins down the text helpers around environment variables: expanding $NAME references, replacing a
 * leading directory by a variable, splitting lists, and handling numbered names. Most tests run a
 * table of inputs, with a MapEnv standing in for the environment so that the real one plays no
 * part. The copying and in-place forms must agree, and so must the variants that read the process
 * environment, which get a variable set just for them. Expansion and abbreviation are also checked
 * against each other by a round trip.
 */
#include "system/env_expansion.h"

#include "system/map_env.h"
#include "system/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {



TEST(EnvExpansionTest, ExpandsReferencesInPlainAndPathForm)
{
    // Some values end in a slash because that is where the two forms differ: "/d/" before
    // "/model/arm.gm" gives "/d//model/arm.gm" in the plain form, while the path form drops one
    // slash. "$A/sub/" checks that references inside a value are expanded as well.
    MapEnv env{{"QUARN_DATA_DIR", "/d/"},
               {"HOME", "/home/u/"},
               {"ROOT", "/"},
               {"A", "/a"},
               {"NESTED", "$A/sub/"},
               {"EMPTY", ""}};
    struct Case {
        const char* text;
        const char* plain;
        const char* path;
    };
    // An unknown name stays in the text as written, and scanning goes on behind it: "$UNSET/$A"
    // becomes "$UNSET//a". An empty value differs from an unknown one, since its reference
    // disappears. Besides a slash, a space, tab, newline or the end of the text closes a name.
    const Case cases[] = {
        {"$QUARN_DATA_DIR/model/arm.gm", "/d//model/arm.gm", "/d/model/arm.gm"},
        {"$HOME/notes", "/home/u//notes", "/home/u/notes"},
        {"$UNSET/x.gm", "$UNSET/x.gm", "$UNSET/x.gm"},
        {"$ROOT/etc", "//etc", "/etc"},
        {"$NESTED/f", "/a/sub//f", "/a/sub/f"},
        {"$UNSET/$A", "$UNSET//a", "$UNSET//a"},
        {"x $A y\t$A\n$A", "x /a y\t/a\n/a", "x /a y\t/a\n/a"},
        // The first name runs to the '/' ("A$A", unknown); the second reference is "$A".
        {"$A$A/z", "$A/a/z", "$A/a/z"},
        {"pre$EMPTY/post", "pre/post", "pre/post"},
        {"no references", "no references", "no references"},
        {"$", "$", "$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const VtStr given(c.text);
        EXPECT_EQ(str(VtStrExpandVariables(given, env)), c.plain);
        EXPECT_EQ(str(VtStrExpandPathVariables(given, env)), c.path);
        EXPECT_EQ(str(given), c.text);  // the copying forms leave the argument alone

        VtStr inPlace(c.text);
        inPlace.expandVariablesFrom(env);
        EXPECT_EQ(str(inPlace), c.plain);
        inPlace = c.text;
        inPlace.expandPathVariables(env);
        EXPECT_EQ(str(inPlace), c.path);
    }
    // A null string has to stay null and must not turn into an empty one.
    VtStr null;
    EXPECT_TRUE(null.expandVariables(env, true).isNull());
}

TEST(EnvExpansionTest, SelfReferringValuesStillFinish)
{
    // Expanding values again could go on forever with these. SELF grows with each round, so its
    // length is bounded; PING and PONG swap without growing, so there the number of lookups is
    // what shows that the work stopped.
    MapEnv env{{"SELF", "$SELF/x"}, {"PING", "$PONG"}, {"PONG", "$PING"}};
    const std::string self = str(VtStrExpandVariables("$SELF/end", env));
    EXPECT_EQ(self.rfind("$SELF/x/x", 0), 0u) << self;
    EXPECT_EQ(self.substr(self.size() - 6), "/x/end");
    EXPECT_LT(self.size(), 10000u);

    const std::string cycle = str(VtStrExpandVariables("$PING", env));
    // Which of the two names is left depends on where the expansion gives up, so both are
    // accepted.
    EXPECT_TRUE(cycle == "$PING" || cycle == "$PONG") << cycle;
    EXPECT_LT(env.lookups, 1000);
}

TEST(EnvExpansionTest, SystemFormsReadTheProcessEnvironment)
{
    setenv("MOKAR_EXPAND_TEST", "/s/", 1);
    EXPECT_EQ(str(VtStrExpandSystemVariables("$MOKAR_EXPAND_TEST/f")), "/s//f");
    EXPECT_EQ(str(VtStrExpandSystemPathVariables("$MOKAR_EXPAND_TEST/f")), "/s/f");
    VtStr s("$MOKAR_EXPAND_TEST/g");
    EXPECT_EQ(str(s.expandSystemPathVariables()), "/s/g");
    s = "$MOKAR_EXPAND_TEST/g";
    EXPECT_EQ(str(s.expandSystemVariables()), "/s//g");
    unsetenv("MOKAR_EXPAND_TEST");
}

TEST(EnvAbbreviationTest, ReplacesALeadingValueByTheVariable)
{
    struct Case {
        const char* value;  // null: variable unset
        const char* path;
        bool abbreviated;
        const char* result;
    };
    // The value must end at a path component: "/data" does not abbreviate "/data2/a.gm". A
    // trailing slash on the value makes no difference, and a doubled slash after the prefix
    // shrinks to one, so "/d//x" gives "$QUARN_DATA_DIR/x".
    const Case cases[] = {
        {"/d", "/d/model/a.gm", true, "$QUARN_DATA_DIR/model/a.gm"},
        {"/home/u/ws/", "/home/u/ws/model/arm.gm", true, "$QUARN_DATA_DIR/model/arm.gm"},
        {"/home/u/ws/", "/home/u/ws", true, "$QUARN_DATA_DIR"},
        {"/d", "/d//x", true, "$QUARN_DATA_DIR/x"},
        {"/home/u/ws", "/home/u/wsx/a", false, "/home/u/wsx/a"},
        {"/data", "/data2/a.gm", false, "/data2/a.gm"},
        {"/d", "/other/a.gm", false, "/other/a.gm"},
        {nullptr, "/d/a.gm", false, "/d/a.gm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        MapEnv env{};
        if (c.value) env.setValue("QUARN_DATA_DIR", c.value);
        // Starts as the opposite of the expected answer, so the call has to write the flag in both
        // outcomes to pass.
        bool done = !c.abbreviated;
        const VtStr copy = VtStrAbbreviateWithVariable(c.path, "QUARN_DATA_DIR", env, &done);
        EXPECT_EQ(done, c.abbreviated);
        EXPECT_EQ(str(copy), c.result);

        VtStr inPlace(c.path);
        EXPECT_EQ(inPlace.abbreviateWithVariable("QUARN_DATA_DIR", env), c.abbreviated);
        EXPECT_EQ(str(inPlace), c.result);
        // Expanding the abbreviation in the path form gives the path back.
        if (c.abbreviated && std::strstr(c.path, "//") == nullptr) {
            // Paths with a doubled slash are left out because the abbreviation loses it: "/d//x"
            // would come back as "/d/x".
            EXPECT_EQ(str(VtStrExpandPathVariables(copy, env)), c.path);
        }
    }
}

TEST(EnvAbbreviationTest, SystemFormReadsTheProcessEnvironment)
{
    setenv("MOKAR_ABBREV_TEST", "/ws/", 1);
    bool done = false;
    EXPECT_EQ(str(VtStrAbbreviateWithSystemVariable("/ws/a/b", "MOKAR_ABBREV_TEST", &done)),
              "$MOKAR_ABBREV_TEST/a/b");
    EXPECT_TRUE(done);
    VtStr s("/ws/c");
    s.abbreviateWithSystemVariable("MOKAR_ABBREV_TEST");
    EXPECT_EQ(str(s), "$MOKAR_ABBREV_TEST/c");
    unsetenv("MOKAR_ABBREV_TEST");
    // done is still true from the first call, so the check after this shows that a failed
    // abbreviation clears it.
    EXPECT_EQ(str(VtStrAbbreviateWithSystemVariable("/ws/a", "MOKAR_ABBREV_TEST", &done)), "/ws/a");
    EXPECT_FALSE(done);
}

TEST(TextListsTest, SplitsListsAndLines)
{
    using V = std::vector<std::string>;
    // Plain splitting keeps empty pieces, even at the end, and turns empty text into one empty
    // piece. Path lists drop empty entries, so an empty list has none.
    EXPECT_EQ(strings(VtStrSplit("a,,b", ',')), (V{"a", "", "b"}));
    EXPECT_EQ(strings(VtStrSplit("a,", ',')), (V{"a", ""}));
    EXPECT_EQ(strings(VtStrSplit("", ',')), (V{""}));
    EXPECT_EQ(strings(VtStrSplit("abc", ',')), (V{"abc"}));
    EXPECT_EQ(strings(VtStrSplitLines("one\ntwo\n")), (V{"one", "two", ""}));
    EXPECT_EQ(strings(VtSplitPathList("/a::/b")), (V{"/a", "/b"}));
    EXPECT_EQ(strings(VtSplitPathList(":/a:")), (V{"/a"}));
    EXPECT_EQ(strings(VtSplitPathList("")), V{});
}

TEST(TextListsTest, NumberedNames)
{
    struct Case {
        const char* text;
        const char* stem;
        int number;
        const char* next;
    };
    // A name without digits counts as number 1, so its successor is 2. The last row's number is
    // the largest int: its successor no longer fits in one, yet the next name must still come out
    // right.
    const Case cases[] = {
        {"take12", "take", 12, "take13"},
        {"take", "take", 1, "take2"},
        {"take09", "take", 9, "take10"},
        {"7", "", 7, "8"},
        {"", "", 1, "2"},
        {"take2147483647", "take", INT_MAX, "take2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VtStr stem;
        // No row expects 0, so a call that fails to write the number is noticed.
        int number = 0;
        VtStrSplitTrailingNumber(c.text, stem, number);
        EXPECT_EQ(str(stem), c.stem);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(str(VtStrNextNumberedName(c.text)), c.next);
    }
}

int sign(int v)
{
    // Reduces a comparison result to -1, 0 or 1, so the table depends on its sign and not its
    // size.
    return (v > 0) - (v < 0);
}

TEST(TextListsTest, NaturalOrderComparesDigitRunsAsNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Leading zeros do not count, so "file07" and "file7" compare equal although the texts differ.
    // Equal numbers pass the decision on to what follows: "x1y10" comes after "x1y2" because 10 is
    // greater than 2.
    const Case cases[] = {
        {"file7", "file10", -1},
        {"file10", "file7", 1},
        {"file7", "file7", 0},
        {"file07", "file7", 0},
        {"file7a", "file7b", -1},
        {"x1y10", "x1y2", 1},
        {"abc1", "abd1", -1},
        {"file7", "file7x", -1},
        {"file7x", "file7", 1},
        {"a1", "ab1", -1},  // first digits at different positions: plain text order
        {"alpha", "beta", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sign(VtStrCompareNatural(c.a, c.b)), c.expected) << c.a << " vs " << c.b;

    // No two of these names compare equal, so the sorted order is unique even though std::sort is
    // not stable. "file007b" follows "file7" because the numbers tie and the extra letter decides.
    std::vector<std::string> names = {"file10", "file7", "file1", "file007b"};
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return VtStrCompareNatural(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"file1", "file7", "file007b", "file10"}));
}

}  // namespace
