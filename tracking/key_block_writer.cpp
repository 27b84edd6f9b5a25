/*
 * Writes nested blocks to one shared stream; a parent does not track its open children, so a child
 * must close before the parent writes again.
 */
#include "tracking/key_block_writer.h"

KeyBlockWriter::KeyBlockWriter(KeyBlockWriter&& other) noexcept
    : out(other.out), level(other.level), open(other.open)
{
    // Otherwise the source's destructor would write a second "}".
    other.open = false;
}

KeyBlockWriter& KeyBlockWriter::operator=(KeyBlockWriter&& other) noexcept
{
    if (this != &other) {
        // Done first, since the old block's "}" needs the old stream and level.
        closeBlock();
        out = other.out;
        level = other.level;
        open = other.open;
        other.open = false;
    }
    return *this;
}

KeyBlockWriter::~KeyBlockWriter()
{
    closeBlock();
}

void KeyBlockWriter::indent() const
{
    for (int i = 0; i < level; ++i) *out << "  ";
}

KeyBlockWriter KeyBlockWriter::openBlock(const char* key) const
{
    indent();
    *out << key << " {\n";
    return KeyBlockWriter{out, level + 1, true};
}

KeyBlockWriter KeyBlockWriter::openBlock(int key) const
{
    indent();
    *out << key << " {\n";
    return KeyBlockWriter{out, level + 1, true};
}

void KeyBlockWriter::closeBlock()
{
    if (!open) return;
    // A block opened from level 0 has level 1, so its "}" gets no blanks.
    --level;
    indent();
    *out << "}\n";
    open = false;
}
