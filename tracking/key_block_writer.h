#pragma once

#include <ostream>

// Writer of indented key-block text: every line is indented by two blanks per level; a
// block is its key and " {" on one line, its entries one level deeper, and "}" back at
// the key's level. The stream is not owned. A writer closes its block when destroyed if
// closeBlock was not called, so a block is never left without its "}". Writers move but
// do not copy: one block, one close.
struct KeyBlockWriter
{
    KeyBlockWriter(std::ostream* out, int level = 0, bool open = false)
        : out(out), level(level), open(open)
    {}
    KeyBlockWriter(KeyBlockWriter&& other) noexcept;
    KeyBlockWriter& operator=(KeyBlockWriter&& other) noexcept;
    KeyBlockWriter(const KeyBlockWriter&) = delete;
    KeyBlockWriter& operator=(const KeyBlockWriter&) = delete;
    // closeBlock.
    ~KeyBlockWriter();

    std::ostream* out = nullptr;
    int level = 0;
    bool open = false; // true for the writer of a block that still needs its "}"

    // Writes the indentation of this level (two blanks per level).
    void indent() const;
    // Writes the indented key and " {" with a line end; returns the open writer one level
    // deeper through which the block's entries and its close go.
    KeyBlockWriter openBlock(const char* key) const;
    KeyBlockWriter openBlock(int key) const;
    // When open: lowers the level by one, writes "}" at that level with a line end and is
    // no longer open. Nothing otherwise.
    void closeBlock();
};
