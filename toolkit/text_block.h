#pragma once

#include <cstdio>

// "%3d" of every value 0 .. 999, for VtTextBlock::putInt.
struct VtThreeWideNumbers
{
    char text[1000][3];
    constexpr VtThreeWideNumbers() : text{}
    {
        for (int v = 0; v < 1000; ++v) {
            text[v][0] = v >= 100 ? static_cast<char>('0' + v / 100) : ' ';
            text[v][1] = v >= 10 ? static_cast<char>('0' + v / 10 % 10) : ' ';
            text[v][2] = static_cast<char>('0' + v % 10);
        }
    }
};
inline constexpr VtThreeWideNumbers kVtThreeWideNumbers{};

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
    void putInt(int value, int width = 0)
    {
        // Most numbers written are small: "%3d" of 0 .. 999 is copied from a table, other
        // small ones have their digits put straight into the block.
        if (width == 3 && value >= 0 && value <= 999 && m_used + 3 <= kBytes) {
            const char* text = kVtThreeWideNumbers.text[value];
            m_text[m_used] = text[0];
            m_text[m_used + 1] = text[1];
            m_text[m_used + 2] = text[2];
            m_used += 3;
            return;
        }
        if (value >= 0 && value <= 999 && width <= 3 && m_used + 3 <= kBytes) {
            const int digits = value < 10 ? 1 : value < 100 ? 2 : 3;
            const int length = digits > width ? digits : width;
            char* p = m_text + m_used + length;
            int rest = value;
            for (int d = 0; d < digits; ++d, rest /= 10) *--p = static_cast<char>('0' + rest % 10);
            for (int b = digits; b < length; ++b) *--p = ' ';
            m_used += length;
            return;
        }
        putAnyInt(value, width);
    }
    // Hands the gathered text to the stream with one fwrite.
    void spill();

private:
    static constexpr int kBytes = 8192;

    void putAnyInt(int value, int width);

    std::FILE* m_file;
    int m_used = 0;
    char m_text[kBytes];
};
