#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

#include <cstdint>
#include <istream>
#include <utility>

// Tagged-entry syntax shared by every text data file:
//   TAG: value            a value entry (a trailing backslash continues it)
//   TAG {                 a block, whose body runs to the matching "}" line
//     ...
//   }
// with '#' comment lines and blank lines anywhere.

// Reads the next entry from in. A value entry sets tag, value and *isValue
// true; a block sets tag, the normalised body as value (lines without their
// indentation, comment lines empty, closing lines "}", line ends as LF) and
// *isValue false; isValue may be null. At the end of the input returns true
// and leaves tag and value unchanged (callers pass a null tag and take a tag
// still null as the end). A syntax error is pushed on status and gives false.
bool VtReadTag(std::istream& in, VtStr& tag, VtStr& value, bool* isValue, VtStatus& status);
// The lines VtReadTag has taken from one stream, so that readers can say where an entry
// is: keep one per stream across the calls. In a block's body, read again from its value,
// body line k is line entry + k of the block's stream.
struct VtTagLines
{
    int read = 0;   // lines taken so far (set it when the stream did not start at line 1)
    int entry = 0;  // 1-based line of the newest entry's tag; 0 before the first entry
};
// As above, counting the lines it takes in lines.
bool VtReadTag(std::istream& in, VtStr& tag, VtStr& value, bool* isValue, VtStatus& status,
               VtTagLines& lines);
// As above with the value flag as a reference, or without it.
inline bool VtReadTag(std::istream& in, VtStr& tag, VtStr& value, bool& isValue, VtStatus& status)
{
    return VtReadTag(in, tag, value, &isValue, status);
}
inline bool VtReadTag(std::istream& in, VtStr& tag, VtStr& value, VtStatus& status)
{
    return VtReadTag(in, tag, value, static_cast<bool*>(nullptr), status);
}

// Finds the end of a block whose body starts at text (just after the opening
// line) in a zero-terminated text owned by the caller; tag names the block in
// messages. Returns the position of the closing '}' and the position after the
// line end that follows it (or the terminating zero). After an error, pushed
// on status, both positions are the one where scanning stopped.
std::pair<const char*, const char*> VtParseTagValue(const char* text, const VtStr& tag, VtStatus& status);

// Pushes "No ':' or '{' following tag '<text>'." (text inserted literally).
void VtTagMissingColonError(const VtStr& text, VtStatus& status);
// Pushes "Hit end of file without reading '}' for tag <tag>".
void VtTagMissingBraceError(const VtStr& tag, VtStatus& status);

// Moves cursor past the first line feed or carriage return and returns it;
// at the terminating zero returns -1 and leaves cursor on the zero.
int VtSkipToLineEnd(const char*& cursor);
// As VtSkipToLineEnd, starting with c, the character just taken before
// cursor; a backslash followed by a line end does not end the line.
int VtSkipContinuedLine(int c, const char*& cursor);

// Text collected for a block: a chain of 1024-byte blocks appended in order.
class VtChunkedText
{
public:
    static constexpr int kBlockSize = 1024;

    struct Block
    {
        char text[kBlockSize];
        Block* next = nullptr;
    };

    VtChunkedText() = default;
    // Frees every block.
    ~VtChunkedText() { release(); }
    VtChunkedText(const VtChunkedText&) = delete;
    VtChunkedText& operator=(const VtChunkedText&) = delete;

    // Appends n bytes, linking new blocks as needed; false when a block cannot
    // be obtained (the text collected so far stays).
    bool append(const char* bytes, int64_t n);
    bool append(char c) { return append(&c, 1); }
    // Links a new block behind the last one; false when memory is exhausted.
    bool addBlock();
    // Number of bytes collected.
    int64_t size() const;
    // Frees every block; the text becomes empty.
    void release();

    const Block* firstBlock() const { return m_first; }
    const Block* lastBlock() const { return m_last; }
    // End of the used part of the last block.
    const char* writeCursor() const { return m_cursor; }

private:
    char* m_cursor = nullptr;
    char* m_limit = nullptr;
    Block* m_first = nullptr;
    Block* m_last = nullptr;
};

// Copies the whole collected text, in order, to dest (size() bytes, no
// terminator added).
void copyChunkedText(const VtChunkedText& text, char* dest);

// Reads a stream for the block collection in pieces of at most 79 characters
// of one line (the line feed follows when the rest of the line fitted), so it
// never reads past the line being collected.
class VtTagLineReader
{
public:
    explicit VtTagLineReader(std::istream& in) : m_in(in) {}

    // The next character without taking it; -1 at the end of the input.
    int peek() { return (m_cursor < m_end || fill()) ? static_cast<unsigned char>(*m_cursor) : -1; }
    // Takes the next character; -1 at the end of the input.
    int get() { return (m_cursor < m_end || fill()) ? static_cast<unsigned char>(*m_cursor++) : -1; }
    // Characters left in the current piece, and their start.
    const char* cursor() const { return m_cursor; }
    int available() const { return static_cast<int>(m_end - m_cursor); }
    // Takes n characters of the current piece (n <= available()).
    void advance(int n) { m_cursor += n; }

private:
    static constexpr int kPieceChars = 79;

    // Reads the next piece; false at the end of the input.
    bool fill();

    std::istream& m_in;
    char m_piece[kPieceChars + 2] = {};
    const char* m_cursor = m_piece;
    const char* m_end = m_piece;
};
