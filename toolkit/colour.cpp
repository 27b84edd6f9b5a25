/*
 * Converts between colour text and packed integers, and checks names for printable characters. The
 * text parser reports where the colour starts and ends, so callers can either cut it out of a
 * longer line or insist that it fills the whole text. The name checks share one character test and
 * differ only in the message they put on the status.
 */
#include "toolkit/colour.h"

#include <cctype>
#include <cstdlib>

namespace {

bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool endsItem(char c)
{
    return c == '\0' || std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Expects a character that isHexDigit accepted; anything outside 0-9 and a-f is treated as A-F.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

} // namespace

bool VtParseColorText(int& color, int& start, int& end, const char* text)
{
    end = 0;
    if (text == nullptr || *text == '\0') return false;
    while (std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    // start is set as soon as the white space is passed, so it is also written when the parse then
    // fails, but not for null or empty text.
    start = end;

    if (text[end] == '#') {
        ++end;
        const int digits = end;
        while (end - digits < 6 && isHexDigit(text[end])) ++end;
        // The scan stops after six digits, so in "#1234567" the 7 is found here and the text is
        // refused.
        if (end - digits != 6 || !endsItem(text[end])) return false;
        unsigned value = 0;
        for (int i = digits; i < end; ++i) value = value * 16 + static_cast<unsigned>(hexValue(text[i]));
        color = static_cast<int>(value);
        return true;
    }
    if (text[end] == '0' && text[end + 1] == 'x') {
        end += 2;
        const int digits = end;
        while (isHexDigit(text[end])) ++end;
        if (end == digits || !endsItem(text[end])) return false;
        // The whole number from the '0' on, as "%lx" reads it; its low 32 bits.
        const unsigned long value = std::strtoul(text + start, nullptr, 16);
        color = static_cast<int>(static_cast<unsigned>(value & 0xffffffffUL));
        return true;
    }
    return false;
}

bool VtParseColorWhole(int& color, const char* text)
{
    int value = 0;
    int start = 0;
    int end = 0;
    // The parser allows white space on both sides, so a nonzero start or a character left at end
    // means the colour is not the whole text.
    if (!VtParseColorText(value, start, end, text) || start != 0 || text[end] != '\0') return false;
    color = value;
    return true;
}

VtStr VtColorToString(int color)
{
    const unsigned c = static_cast<unsigned>(color);
    VtStr text;
    text.format("#%02x%02x%02x", (c >> 16) & 0xffu, (c >> 8) & 0xffu, c & 0xffu);
    return text;
}

int VtColorSwapRB(int color)
{
    // Unsigned, so shifting right brings in no sign bits. 0x112233 becomes 0x332211.
    const unsigned c = static_cast<unsigned>(color);
    return static_cast<int>(((c & 0xffu) << 16) | (c & 0xff00u) | ((c >> 16) & 0xffu));
}

void VtColorSwapRBInto(int& result, int color)
{
    result = VtColorSwapRB(color);
}

bool VtIsPrintableName(const VtStr& name)
{
    for (const char* p = name.c_str(); *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && !std::ispunct(c)) return false;
    }
    return true;
}

bool VtCheckBodyName(const VtStr& name, VtStatus& status)
{
    if (VtIsPrintableName(name)) return true;
    status.errorf("Body name \"%s\" has invalid characters.", name.c_str());
    return false;
}

bool VtCheckBodyNameSuffix(const VtStr& suffix, VtStatus& status)
{
    if (VtIsPrintableName(suffix)) return true;
    status.errorf("Body name suffix \"%s\" has invalid characters.", suffix.c_str());
    return false;
}
