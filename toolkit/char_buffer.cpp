/*
 * Works on plain zero-terminated character buffers: bounded copying and appending, formatting,
 * heap copies, trimming, case-blind comparison and line wrapping. The bounded functions take the
 * destination's capacity and cut what does not fit, while the heap functions measure the text
 * first and allocate exactly what it needs. The trimming functions edit the caller's buffer and
 * never lengthen the text.
 */
#include "toolkit/char_buffer.h"

#include "toolkit/array.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The cast matters because the <cctype> functions accept only EOF and values of unsigned char; a
// negative char would be undefined behaviour.
bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int upperCase(char c)
{
    return std::toupper(static_cast<unsigned char>(c));
}

void* allocateOrAbort(void* block, size_t bytes)
{
    if (block == nullptr) VtReportAllocationFailure(static_cast<int>(bytes), bytes);
    return block;
}

} // namespace

char* VtStrCopy(char* dest, size_t size, const char* source)
{
    if (size == 0) return dest;
    // One byte is kept back for the terminator, so with size 4 "abcdef" becomes "abc". The size 0
    // case has to return earlier, as size - 1 would wrap around.
    const size_t n = strnlen(source, size - 1);
    std::memmove(dest, source, n);
    dest[n] = '\0';
    return dest;
}

char* VtStrNCopy(char* dest, size_t size, const char* source, size_t n)
{
    if (n > size) n = size;
    size_t i = 0;
    for (; i < n && source[i] != '\0'; ++i) dest[i] = source[i];
    for (; i < n; ++i) dest[i] = '\0';
    return dest;
}

char* VtStrCat(char* dest, size_t size, const char* source)
{
    const size_t used = strnlen(dest, size);
    if (used >= size) return dest; // no terminator within the buffer: nothing fits
    // With size 8 and "abcde" in dest, used is 5 and at most 2 characters are added, leaving the
    // last byte for the terminator.
    const size_t n = strnlen(source, size - 1 - used);
    std::memmove(dest + used, source, n);
    dest[used + n] = '\0';
    return dest;
}

int VtVsnprintf(char* buffer, size_t size, const char* format, va_list args)
{
    return std::vsnprintf(buffer, size, format, args);
}

int VtSnprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = VtVsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

VtStr VtStrVFormat(const char* format, va_list args)
{
    // The result is cut to 1023 characters, since the text is built in this buffer before it
    // becomes a VtStr.
    char buffer[1024];
    VtVsnprintf(buffer, sizeof buffer, format, args);
    return VtStr(buffer);
}

char* VtStrDup(const char* text)
{
    const size_t bytes = std::strlen(text) + 1;
    char* copy = static_cast<char*>(allocateOrAbort(std::malloc(bytes), bytes));
    std::memcpy(copy, text, bytes);
    return copy;
}

char* VtStrAppendAlloc(char* text, const char* more)
{
    const size_t length = std::strlen(text);
    const size_t moreBytes = std::strlen(more) + 1;
    const size_t bytes = length + moreBytes;
    // The old pointer is invalid after realloc, so more must not point into text.
    char* grown = static_cast<char*>(allocateOrAbort(std::realloc(text, bytes), bytes));
    std::memcpy(grown + length, more, moreBytes);
    return grown;
}

const char* VtStrFindLast(const char* text, char c)
{
    return std::strrchr(text, c);
}

char* VtTrimLeading(char* text)
{
    size_t skip = 0;
    while (text[skip] != '\0' && isSpace(text[skip])) ++skip;
    // The ranges overlap, hence memmove; the extra byte carries the terminator along.
    if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

char* VtTrimTrailing(char* text)
{
    size_t end = std::strlen(text);
    while (end > 0 && isSpace(text[end - 1])) --end;
    text[end] = '\0';
    return text;
}

char* VtTrim(char* text)
{
    return VtTrimTrailing(VtTrimLeading(text));
}

int VtStrCaseCmp(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const int difference = upperCase(*a) - upperCase(*b);
        // With no difference, a zero in a means b ends here too, so neither string is read past
        // its end.
        if (difference != 0 || *a == '\0') return difference;
    }
}

int VtStrNCaseCmp(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const int difference = upperCase(a[i]) - upperCase(b[i]);
        if (difference != 0 || a[i] == '\0') return difference;
    }
    return 0;
}

// Scans ahead while remembering the last blank, and breaks there once the column passes width.
// With width 5, "ab cd ef" reaches column 6 at the second blank and gives "ab cd", a line break
// and "ef". A word longer than width has no blank to break at, so it runs on to the next one.
VtStr VtStrWrap(const char* text, int width, int tab)
{
    VtStr result("");
    if (text == nullptr) return result;
    int segment = 0;
    int column = 0;
    int candidate = segment;
    int i = segment;
    while (text[i] != '\0') {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') candidate = i;
        // With tab 8, a tab at column 3 leads to column 8; with tab 0 or less it counts as one
        // column.
        column = c == '\t' && tab > 0 ? tab * (column / tab + 1) : column + 1;
        if ((c == '\n' || column > width) && candidate > segment) {
            result.insert(result.length(), text + segment, candidate - segment);
            result.append("\n");
            // The blanks at the break are dropped together with one line end, and the scan
            // restarts there, so characters after the break are counted again for the new line.
            int next = candidate;
            while (text[next] == ' ' || text[next] == '\t') ++next;
            if (text[next] == '\n') ++next;
            segment = next;
            column = 0;
            candidate = segment;
            i = segment;
            continue;
        }
        ++i;
    }
    return result.append(text + segment);
}
