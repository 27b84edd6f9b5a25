/*
 * Checks the text and state of nested blocks written to one shared stream. Each openBlock prints a
 * header at the parent's level and returns a writer one level deeper; closing, by call or by
 * destructor, steps back a level and prints the brace there.
 */
#include "tracking/key_block_writer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace {

TEST(KeyBlockWriterTest, NestsBlocksWithTwoBlanksPerLevel)
{
    std::ostringstream out;
    KeyBlockWriter root{&out};
    KeyBlockWriter input = root.openBlock("input");
    input.indent();
    out << "n_markers: 3\n";
    KeyBlockWriter cameras = input.openBlock("cameras");
    KeyBlockWriter first = cameras.openBlock(0);
    first.indent();
    out << "x: 1.5\n";
    first.closeBlock();
    KeyBlockWriter empty = cameras.openBlock(1);
    empty.closeBlock();
    cameras.closeBlock();
    input.closeBlock();

    EXPECT_EQ(out.str(),
              "input {\n"
              "  n_markers: 3\n"
              "  cameras {\n"
              "    0 {\n"
              "      x: 1.5\n"
              "    }\n"
              "    1 {\n"
              "    }\n"
              "  }\n"
              "}\n");
    // Closing lowers the level: input was at 1 while open, first at 3.
    EXPECT_EQ(input.level, 0);
    EXPECT_EQ(first.level, 2);
}

TEST(KeyBlockWriterTest, ClosesOnlyAnOpenWriterAndOnlyOnce)
{
    std::ostringstream out;
    // A root at level 2 that is not open: closing it prints nothing and keeps the level.
    KeyBlockWriter root{&out, 2, false};
    root.closeBlock();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(root.level, 2);

    KeyBlockWriter block = root.openBlock("b");
    EXPECT_TRUE(block.open);
    EXPECT_EQ(block.level, 3);
    block.closeBlock();
    block.closeBlock();
    EXPECT_EQ(out.str(), "    b {\n    }\n");
    EXPECT_FALSE(block.open);
}

TEST(KeyBlockWriterTest, ClosesWhatIsStillOpenWhenDestroyed)
{
    std::ostringstream out;
    {
        // The inner scope ends the writers before out is read; they are destroyed in reverse
        // order, so inner's brace precedes outer's.
        const KeyBlockWriter root{&out};
        KeyBlockWriter outer = root.openBlock("outer");
        KeyBlockWriter inner = outer.openBlock("inner");
        // An early return leaves both blocks open; a moved-from writer closes nothing.
        KeyBlockWriter moved = std::move(inner);
    }
    EXPECT_EQ(out.str(), "outer {\n  inner {\n  }\n}\n");
}

} // namespace
