#pragma once

#include <cstdio>

// Text gathered in a fixed block on the stack and handed to a stream in large pieces, for
// writers that would otherwise make one formatted call per number. The bytes reach the
// stream in the order they were put; nothing is allocated. Write errors stay visible on the
// stream (ferror), as with fwrite. The stream must outlive the block.
class VtTextBlock
{
public:
    explicit VtTextBlock(std::FILE* file) : m_file(file) {}
    ~VtTextBlock() { spill(); }
    VtTextBlock(const VtTextBlock&) = delete;
    VtTextBlock& operator=(const VtTextBlock&) = delete;

    void put(char c)
    {
        if (m_used == kBytes) spill();
        m_text[m_used++] = c;
    }
    // The value in decimal, right-aligned with blanks to at least width characters: what
    // "%<width>d" prints.
    void putInt(int value, int width = 0);
    // Hands the gathered text to the stream with one fwrite.
    void spill();

private:
    static constexpr int kBytes = 8192;

    std::FILE* m_file;
    int m_used = 0;
    char m_text[kBytes];
};
