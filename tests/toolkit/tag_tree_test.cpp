/*
 * Reads tag text into VtTagNode trees, looks up and changes nodes by dotted paths, and writes the
 * trees back as text. readTree and writeTree are the two ends of that round trip, and the tests
 * compare the written text, the tree read again, or single nodes. Errors from reading, writing and
 * file access land in the shared VtDefaultStatus, so a test that provokes several clears it in
 * between. VtTagWriter is also driven directly, and the last tests cover growing byte buffers and
 * moving them to and from files.
 */
#include "toolkit/tag_tree.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"
#include "toolkit/timecode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

struct Point3
{
    float x, y, z;
};

// The tree comes back even when the read failed, so a test can look at the entries read before the
// error; ok then holds false.
VtTagNode readTree(const char* text, bool* ok = nullptr)
{
    VtTagNode root;
    VtISStream in(text);
    const bool result = root.read(in);
    if (ok)
        *ok = result;
    return root;
}

// Writes the children without the root itself, and with a null indent, so top-level entries start
// in the first column.
std::string writeTree(const VtTagNode& root)
{
    std::ostringstream out;
    root.writeChildrenTo(out, VtStr());
    return out.str();
}

// VtDefaultStatus outlives a test, so it is cleared on both sides: a message left behind would
// make a later hasMessages() check fail.
class TagTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(TagTreeTest, WriterEntriesHaveTheTagLayout)
{
    struct Case
    {
        const char* what;
        void (*write)(VtTagWriter&);
        const char* expected;
    };
    // Each line break inside a value is written as a backslash and a line feed, and empty lines
    // are left out, so a final line feed adds no continuation. Continued lines get no indent,
    // since their leading blanks would become part of the value. Lines of a block sit two blanks
    // deeper than its name: 4 + 2 = 6 here.
    const Case cases[] = {
        {"value", [](VtTagWriter& w) { w.writeValue("A", "1 2"); }, "    A: 1 2\n"},
        {"multi-line value, empty lines dropped",
         [](VtTagWriter& w) { w.writeValue("A", "one\n\n  two\nthree\n"); },
         "    A: one\\\n  two\\\nthree\n"},
        {"empty value", [](VtTagWriter& w) { w.writeValue("A", ""); }, "    A: \n"},
        {"value of line feeds only", [](VtTagWriter& w) { w.writeValue("A", "\n\n"); }, "    A: \n"},
        {"quoted backslash and quote", [](VtTagWriter& w) { w.writeQuoted("N", "a\\\"b"); },
         "    N: \"a\\\\\\\"b\"\n"},
        {"point", [](VtTagWriter& w) { w.writePoint("P", Point3{1.5f, -2.0f, 0.125f}); },
         "    P: 1.5 -2 0.125\n"},
        {"hex with prefix", [](VtTagWriter& w) { w.writeHex("H", 0xBEEF00ull, true); },
         "    H: 0xbeef00\n"},
        {"hex without prefix", [](VtTagWriter& w) { w.writeHex("H", 0, false); }, "    H: 0\n"},
        {"timecode with rate",
         [](VtTagWriter& w) { w.writeTimecode("TC", VtPackTimecode(1, 2, 3, 4, 25), true); },
         "    TC: 01:02:03:04/25\n"},
        {"block, indent grows and shrinks",
         [](VtTagWriter& w) {
             w.writeBlock("B", "x: 1\n\ny: 2");
             w.writeValue("C", "3");
         },
         "    B {\n      x: 1\n      y: 2\n    }\n    C: 3\n"},
        {"block of line feeds only", [](VtTagWriter& w) { w.writeBlock("B", "\n\n"); }, "    B {\n    }\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        VtTagWriter writer(out, "    ");
        c.write(writer);
        EXPECT_EQ(out.str(), c.expected) << c.what;
        EXPECT_EQ(writer.indent(), "    ") << c.what;
    }
}

TEST_F(TagTreeTest, HexLeavesTheStreamDecimal)
{
    std::ostringstream out;
    VtTagWriter writer(out);
    writer.writeHex("H", 255, false);
    // Prints ff instead of 255 if writeHex leaves its number base set on the caller's stream.
    out << 255;
    EXPECT_EQ(out.str(), "H: ff\n255");
}

TEST_F(TagTreeTest, NullNameStopsTheStream)
{
    std::ostringstream out;
    VtTagWriter writer(out);
    // A null name puts the stream into the bad state, and a stream in that state takes no more
    // output, so the valid entry after it is lost as well.
    writer.writeValue(VtStr(), "x");
    writer.writeValue("A", "1");
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(out.str().find("A: 1"), std::string::npos);
}

TEST_F(TagTreeTest, PathsUnderTheDataDirectoryAreWrittenWithItsVariable)
{
    const char* old = std::getenv("QUARN_DATA_DIR");
    // Copied at once because setenv may make the pointer from getenv invalid; later old is only
    // tested for null.
    const std::string saved = old ? old : "";
    ::setenv("QUARN_DATA_DIR", "/data/ws/", 1);
    std::ostringstream out;
    VtTagWriter writer(out);
    writer.writePath("FILE", "/data/ws/subjects/a.mdl");
    writer.writePath("OTHER", "/elsewhere/b.mdl");
    // A variable that was not set has to be removed again, as set to an empty string is not the
    // same as unset.
    if (old)
        ::setenv("QUARN_DATA_DIR", saved.c_str(), 1);
    else
        ::unsetenv("QUARN_DATA_DIR");
    EXPECT_EQ(out.str(), "FILE: $QUARN_DATA_DIR/subjects/a.mdl\nOTHER: /elsewhere/b.mdl\n");
}

TEST_F(TagTreeTest, TreeReadAndWrittenBackHasNormalisedLayout)
{
    const char* text = "# header comment\n"
                       "\n"
                       "NAME:   first   \n"
                       "NOTES: line one\\\n"
                       "  line two\\\n"
                       "line three\n"
                       "EMPTY:\n"
                       "OUTER {   # comment\n"
                       "        # inside\n"
                       "    A: 1\n"
                       "\tINNER {\n"
                       "\t\tB:2\n"
                       "\t}\n"
                       "    ONLY_COMMENTS {\n"
                       "      # nothing\n"
                       "    }\n"
                       "}\n"
                       "BLANK {\n"
                       "}\n"
                       "NAME: second\n";
    bool ok = false;
    const VtTagNode root = readTree(text, &ok);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    const std::string written = writeTree(root);
    // EMPTY, ONLY_COMMENTS and BLANK hold neither a value nor children and do not appear in the
    // text. Both NAME entries stay, in their order.
    EXPECT_EQ(written, "NAME: first\n"
                       "NOTES: line one\\\n"
                       "  line two\\\n"
                       "line three\n"
                       "OUTER {\n"
                       "  A: 1\n"
                       "  INNER {\n"
                       "    B: 2\n"
                       "  }\n"
                       "}\n"
                       "NAME: second\n");
    ASSERT_NE(root.find("NOTES"), nullptr);
    EXPECT_EQ(root.find("NOTES")->value(), "line one\n  line two\nline three");

    // Reading the written text gives the same tree again.
    EXPECT_EQ(readTree(written.c_str()), root);
}

TEST_F(TagTreeTest, ValueEndingInBackslashSurvivesTheRoundTrip)
{
    VtTagNode root;
    root.setValue("DIR", "C:\\data\\");
    root.setValue("NEXT", "1");
    const std::string written = writeTree(root);
    // The blank after the last backslash keeps it from being a continuation, which would draw
    // "NEXT: 1" into the value of DIR. The reader strips blanks at the end of a value, so the
    // blank is gone again after reading.
    EXPECT_EQ(written, "DIR: C:\\data\\ \nNEXT: 1\n");
    const VtTagNode back = readTree(written.c_str());
    EXPECT_EQ(back, root);
    EXPECT_EQ(back.find("DIR")->value(), "C:\\data\\");
}

TEST_F(TagTreeTest, AwkwardValuesReadBackEqualOrAreRefusedByTheWriter)
{
    // Blanks around a value are not part of it in the syntax, so none are tried here.
    const char* const values[] = {
        "x {", "{", "}", "x }", "a: b", "a:b", "#x", "x # y", "x#", "{ x }", "x {{", "x{",
 ": {", "\\{", "x \\", "x { # y", "x {# y", "x {\ny", "y\nx {", "a { b",
    };
    for (const char* value : values) {
        // Nesting matters because a block's body is collected by its braces: inside B a line such
        // as "A: x {" opens a further level, while at the top level it is just a value.
        for (const bool nested : {false, true}) {
            VtTagNode tree;
            tree.setValue(nested ? "B.A" : "A", value);
            // An entry after the awkward value shows whether that value swallowed the next line or
            // closed the block too early.
            tree.setValue(nested ? "B.C" : "C", "after");
            VtDefaultStatus.clear();
            const std::string text = writeTree(tree);
            if (VtDefaultStatus.hasMessages()) {
                // A value the syntax cannot carry is reported, naming it; at the top level
                // every value can be carried.
                EXPECT_TRUE(nested) << value;
                EXPECT_NE(std::string(VtDefaultStatus.first()->text().c_str()).find(value),
                          std::string::npos) << value;
                continue;
            }
            bool ok = false;
            const VtTagNode back = readTree(text.c_str(), &ok);
            EXPECT_TRUE(ok) << "[" << value << "] nested " << nested << "\n" << text;
            EXPECT_TRUE(back == tree) << "[" << value << "] nested " << nested << "\n" << text;
        }
    }
}

TEST_F(TagTreeTest, ReadingStopsAtSyntaxErrorsAndUnfinishedContinuations)
{
    bool ok = true;
    VtTagNode root = readTree("A: 1\nno colon here\nB: 2\n", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(writeTree(root), "A: 1\n");
    EXPECT_EQ(statusMessageText(VtDefaultStatus).length() > 0, true);
    VtDefaultStatus.clear();

    // The value still waits for another line when the input ends, so B is left out of the tree,
    // yet the read counts as a success.
    root = readTree("A: 1\nB: 2\\", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(writeTree(root), "A: 1\n");
}

// depth blocks named a, one inside the other, around the entry x: 1.
std::string nestedBlocks(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "a {\n";
    text += "x: 1\n";
    for (int i = 0; i < depth; ++i)
        text += "}\n";
    return text;
}

TEST_F(TagTreeTest, BlocksNestedDeeperThanTheLimitAreRefused)
{
    const int limit = VtTagNode::kMaxBlockDepth;
    bool ok = false;
    VtTagNode root = readTree(nestedBlocks(limit).c_str(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(VtDefaultStatus.first() == nullptr);
    std::string leaf;
    for (int i = 0; i < limit; ++i)
        leaf += "a.";
    ASSERT_NE(root.find((leaf + "x").c_str()), nullptr);

    // One level more, and far more, stop with an error; the entries before the
    // deep block stay.
    for (const int depth : {limit + 1, 20 * limit}) {
        // Without this, first() could still give the message of the previous depth and hide that
        // the present one reported nothing.
        VtDefaultStatus.clear();
        root = readTree(("before: 1\n" + nestedBlocks(depth) + "after: 2\n").c_str(), &ok);
        EXPECT_FALSE(ok) << depth;
        ASSERT_NE(VtDefaultStatus.first(), nullptr);
        // The 256 is written out here while the depths come from kMaxBlockDepth, so a change of
        // the limit has to look at this text too.
        EXPECT_STREQ(VtDefaultStatus.first()->text().c_str(), "Tag blocks are nested deeper than 256 levels.");
        EXPECT_NE(root.find("before"), nullptr);
        EXPECT_EQ(root.find("after"), nullptr);
    }
}

TEST_F(TagTreeTest, PathSplitAndParent)
{
    struct Split
    {
        const char* component;
        const char* name;
        int index;
    };
    // The number at the end counts from one and the index from zero: "cam11" gives 11 - 1 = 10,
    // and "cam007" gives 6. Zero is no such number, so "cam0" stays a whole name with index 0, and
    // so does "123", which has no name before its digits.
    const Split splits[] = {
        {"point2", "point", 1}, {"cam1", "cam", 0}, {"cam11", "cam", 10}, {"cam007", "cam", 6},
        {"cam0", "cam0", 0},    {"123", "123", 0},  {"cam", "cam", 0},
    };
    for (const Split& s : splits) {
        VtStr name;
        int index = -1;
        VtTagPathSplitIndex(s.component, name, index);
        EXPECT_EQ(name, s.name) << s.component;
        EXPECT_EQ(index, s.index) << s.component;
    }
    struct Parent
    {
        const char* path;
        const char* parent;
    };
    const Parent parents[] = {{"a.b.c", "a.b"}, {"abc", ""}, {".abc", ""}, {"a.", "a"}};
    for (const Parent& p : parents)
        EXPECT_EQ(VtTagPathParent(p.path), p.parent) << p.path;
}

TEST_F(TagTreeTest, FindAndCountFollowTheIndexRule)
{
    const VtTagNode root = readTree("cam: first\n"
                                    "cam: second\n"
                                    "cam1: own name\n"
                                    "cam0: zero\n"
                                    "G {\n  point: p1\n  point: p2\n}\n");
    struct Case
    {
        const char* path;
        const char* value; // null: not found
    };
    // "cam1" means the first node named cam, so the node whose own name is cam1 is not reached by
    // that path. "cam3" finds nothing because only two nodes are named cam. Empty components at
    // the start or in the middle are passed over, as in ".G..point", but a path ending in a dot
    // finds nothing.
    const Case cases[] = {
        {"cam", "first"},   {"cam1", "first"},      {"cam2", "second"},   {"cam3", nullptr},
        {"cam0", "zero"},   {"G.point2", "p2"},     {".G..point", "p1"},  {"G.point.", nullptr},
        {"", nullptr},      {"missing.x", nullptr},
    };
    for (const Case& c : cases) {
        const VtTagNode* node = root.find(c.path);
        if (!c.value) {
            EXPECT_EQ(node, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(node, nullptr) << c.path;
        EXPECT_EQ(node->value(), c.value) << c.path;
    }
    EXPECT_EQ(root.count("cam"), 2);
    EXPECT_EQ(root.count("cam1"), 1); // the last component is a plain name
    EXPECT_EQ(root.count("G.point"), 2);
    EXPECT_EQ(root.count("missing.point"), 0);
    EXPECT_EQ(root.count("G."), 0);
    EXPECT_EQ(root.count(""), 0);
}

TEST_F(TagTreeTest, FindOrCreateAndAppendBuildMissingNodes)
{
    VtTagNode root;
    // Asking for the third b creates the block a and all three b nodes, because an index is only a
    // position among siblings of the same name.
    VtTagNode* third = root.findOrCreate("a.b3");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(root.count("a"), 1);
    EXPECT_EQ(root.count("a.b"), 3);
    EXPECT_EQ(third, root.find("a.b3"));
    EXPECT_TRUE(third->isBlock());
    EXPECT_EQ(root.findOrCreate("a.b2"), root.find("a.b2"));
    EXPECT_EQ(root.count("a.b"), 3);

    // append adds even when the name exists, and takes the name as it is.
    VtTagNode* appended = root.append("a.b");
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(root.count("a.b"), 4);
    // findOrCreate would read CAMERA1 as the first node named CAMERA; append keeps the digit in
    // the name.
    EXPECT_EQ(root.append("x.CAMERA1")->name(), "CAMERA1");
    EXPECT_EQ(root.count("x.CAMERA1"), 1);
    EXPECT_EQ(root.append("top")->name(), "top");
    EXPECT_EQ(root.count("top"), 1);
    EXPECT_EQ(root.append("a."), nullptr);
}

TEST_F(TagTreeTest, SetValueReplacesOrRemoves)
{
    VtTagNode root;
    root.setValue("blk.child", "1");
    root.setValue("keep", "k");
    EXPECT_EQ(writeTree(root), "blk {\n  child: 1\n}\nkeep: k\n");

    // A non-empty value turns a block into a value node.
    root.setValue("blk", "flat");
    EXPECT_EQ(writeTree(root), "blk: flat\nkeep: k\n");

    // An empty value on the only child of a block removes the child, then the block.
    root.setValue("outer.inner.leaf", "v");
    root.setValue("outer.inner.leaf", "");
    // The removal climbs: without leaf, inner is empty and goes, and then outer is empty and goes
    // too.
    EXPECT_EQ(root.find("outer"), nullptr);
    EXPECT_EQ(writeTree(root), "blk: flat\nkeep: k\n");

    // An empty value on a missing path leaves no trace.
    root.setValue("ghost.x", VtStr());
    root.setValue("ghost.y", "");
    EXPECT_EQ(root.find("ghost"), nullptr);

    root.setValuef("n", "%d-%s", 7, "x");
    EXPECT_EQ(root.find("n")->value(), "7-x");
}

TEST_F(TagTreeTest, SetSubtreeRemoveAndClear)
{
    VtTagNode root = readTree("S {\n  a: 1\n  b: 2\n}\nL {\n  only: x\n}\nv: 3\n");
    VtTagNode copy;
    // The new node takes its name from the path, T, and only the content from S.
    copy.setSubtree("T", *root.find("S"));
    EXPECT_EQ(writeTree(copy), "T {\n  a: 1\n  b: 2\n}\n");
    // A node from the same tree is copied before the target changes.
    root.setSubtree("S.b", *root.find("S"));
    EXPECT_EQ(root.count("S.b.a"), 1);
    root.setSubtree("v", *root.find("L.only"));
    EXPECT_EQ(root.find("v")->value(), "x");

    root.remove("L.only"); // parent left empty goes as well
    EXPECT_EQ(root.find("L"), nullptr);
    root.remove("S.nothing");
    EXPECT_NE(root.find("S"), nullptr);

    VtTagNode* child = root.find("S.a");
    // The pointer is set to null whether or not a node was removed, so a caller cannot learn from
    // it what happened.
    root.removeChild(&child); // not a direct child: stays
    EXPECT_EQ(child, nullptr);
    EXPECT_NE(root.find("S.a"), nullptr);
    child = root.find("v");
    root.removeChild(&child);
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(root.find("v"), nullptr);

    VtTagNode* s = root.find("S");
    s->clear();
    EXPECT_EQ(s->name(), "S");
    EXPECT_TRUE(s->isBlock());
    EXPECT_TRUE(s->children().empty());
}

TEST_F(TagTreeTest, EqualityCopiesAndCheckWord)
{
    const VtTagNode a = readTree("x: 1\nB {\n  y: 2\n}\n");
    VtTagNode b(a);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b.checkWord(), 0x1122eeffu);
    b.setValue("B.y", "3");
    EXPECT_NE(b, a);
    EXPECT_EQ(a.find("B.y")->value(), "2"); // deep copy
    VtTagNode c;
    // Assigned on a line of its own so that the assignment operator runs; "VtTagNode c = a" would
    // use the copy constructor.
    c = a;
    EXPECT_EQ(c, a);
    EXPECT_EQ(VtTagNode().checkWord(), 0x1122eeffu);
}

TEST_F(TagTreeTest, WriteToRoundsTheIndentToPairsOfBlanks)
{
    const VtTagNode root = readTree("B {\n  a: 1\n}\n");
    std::ostringstream out;
    // An indent of three characters holds one whole pair, 3 / 2 = 1, so B is written after two
    // blanks and its child after four; the tabs themselves are not copied. Unlike writeChildrenTo,
    // writeTo includes the node itself.
    root.find("B")->writeTo(out, "\t\t\t");
    EXPECT_EQ(out.str(), "  B {\n    a: 1\n  }\n");
}

// --- Byte buffer ---

class ByteBufferTest : public TagTreeTest
{
protected:
    void SetUp() override
    {
        // This override hides the base version, so without the call the services would not be
        // filled and the status not cleared.
        TagTreeTest::SetUp();
        ASSERT_TRUE(m_dir.ok());
    }
    test_support::TempDir m_dir;
};

TEST_F(ByteBufferTest, GrowKeepsTheBytesBeforeTheCursor)
{
    VtByteBuffer buffer;
    char* cursor = nullptr;
    VtGrowBuffer(buffer, cursor, 1024);
    ASSERT_NE(buffer.begin, nullptr);
    EXPECT_EQ(buffer.end - buffer.begin, 1024);
    EXPECT_EQ(cursor, buffer.begin);

    std::memcpy(cursor, "abcdef", 6);
    cursor += 6;
    // The last argument is the room wanted after the cursor, not a total: 6 bytes kept + 10 = 16,
    // so the buffer may even shrink from 1024. The cursor is moved to the same offset in the new
    // memory.
    VtGrowBuffer(buffer, cursor, 10);
    EXPECT_EQ(buffer.end - buffer.begin, 16);
    EXPECT_EQ(cursor - buffer.begin, 6);
    EXPECT_EQ(std::memcmp(buffer.begin, "abcdef", 6), 0);
    // The buffer is not freed on its own; whoever holds it has to release it with delete[].
    delete[] buffer.begin;
}

TEST_F(ByteBufferTest, FileRoundTripAndFailures)
{
    const std::string path = m_dir.file("data.bin");
    const char bytes[] = {'a', '\0', '\n', '\xff', 'z'};
    VtByteBuffer out;
    // begin is not const, hence the cast; the bytes are only read for writing the file. This
    // buffer points at a local array and must not get the delete[] that the one filled from the
    // file needs.
    out.begin = const_cast<char*>(bytes);
    out.end = out.begin + sizeof bytes;
    ASSERT_TRUE(VtWriteBufferToFile(out, path.c_str()));

    VtByteBuffer in;
    ASSERT_TRUE(VtReadFileIntoBuffer(in, path.c_str()));
    ASSERT_EQ(in.end - in.begin, static_cast<long>(sizeof bytes));
    EXPECT_EQ(std::memcmp(in.begin, bytes, sizeof bytes), 0);
    delete[] in.begin;
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    VtByteBuffer missing;
    EXPECT_FALSE(VtReadFileIntoBuffer(missing, m_dir.file("none").c_str()));
    EXPECT_EQ(missing.begin, nullptr);
    EXPECT_TRUE(VtDefaultStatus.first() && VtDefaultStatus.first()->isError());
    // Cleared so that the error checked at the end can only come from the failed write.
    VtDefaultStatus.clear();

    EXPECT_FALSE(VtWriteBufferToFile(out, m_dir.file("no/dir/file").c_str()));
    EXPECT_TRUE(VtDefaultStatus.first() && VtDefaultStatus.first()->isError());
}

} // namespace
