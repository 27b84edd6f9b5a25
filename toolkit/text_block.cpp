/*
 * Formats the integers that the inline fast paths decline, and empties the block into the stream.
 */
#include "toolkit/text_block.h"

#include <charconv>
#include <cstring>

void VtTextBlock::putAnyInt(int value, int width)
{
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const int length = static_cast<int>(end - digits);
    for (int blanks = width - length; blanks > 0; --blanks) put(' ');
    // Spilling first keeps the copy inside the block; an int has at most 11 characters.
    if (m_used + length > kBytes) spill();
    std::memcpy(m_text + m_used, digits, static_cast<size_t>(length));
    m_used += length;
}

void VtTextBlock::spill()
{
    if (m_used > 0) std::fwrite(m_text, 1, static_cast<size_t>(m_used), m_file);
    m_used = 0;
}
