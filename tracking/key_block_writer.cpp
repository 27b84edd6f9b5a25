#include "tracking/key_block_writer.h"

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
    --level;
    indent();
    *out << "}\n";
    open = false;
}
