#include "toolkit/tag_reader.h"

#include <cstring>
#include <new>

namespace {

constexpr int kEnd = -1;

bool isBlank(int c)
{
    return c == ' ' || c == '\t';
}

// Tag text before position pos of line, without surrounding white space.
VtStr tagBefore(const VtStr& line, int pos)
{
    VtStr tag = VtStrSubstring(line, 0, pos);
    tag.trimLeading();
    tag.trimTrailing();
    return tag;
}

void reportTrailingChar(int c, const VtStr& tag, VtStatus& status)
{
    status.errorf("Invalid character ('%c') trailing '%c' for '%s'.", c, '}', tag.c_str());
}

// Collects the body of a block from the stream into a chunk chain, applying
// the block rules; the closing line is consumed but not collected. Line ends
// are the line feeds of the stream; a carriage return just before one that
// ends a line is dropped.
class BlockCollector
{
public:
    BlockCollector(VtTagLineReader& reader, VtChunkedText& text, const VtStr& tag, VtStatus& status)
        : m_reader(reader), m_text(text), m_tag(tag), m_status(status)
    {}

    // False after an error, which is on the status.
    bool collect()
    {
        int depth = 1;
        for (;;) {
            int c = skipBlanks();
            if (c == kEnd)
                return missingBrace();
            if (c == '}') {
                m_reader.get();
                bool atEnd = false;
                if (!finishClosingLine(atEnd))
                    return false;
                if (--depth == 0)
                    return true;
                put("}\n", 2);
                if (atEnd)
                    return missingBrace();
            } else if (c == '#') {
                // A comment line: only its line end is kept.
                if (!skipThroughNewline())
                    return missingBrace();
                put('\n');
            } else {
                bool opens = false;
                if (!collectLine(opens))
                    return false;
                if (opens)
                    ++depth;
            }
            if (m_outOfMemory) {
                m_status.error("Insufficient memory.");
                return false;
            }
        }
    }

private:
    void put(char c) { put(&c, 1); }
    void put(const char* bytes, int64_t n)
    {
        if (!m_outOfMemory && !m_text.append(bytes, n))
            m_outOfMemory = true;
    }

    bool missingBrace()
    {
        VtTagMissingBraceError(m_tag, m_status);
        return false;
    }

    int skipBlanks()
    {
        int c = m_reader.peek();
        while (isBlank(c)) {
            m_reader.get();
            c = m_reader.peek();
        }
        return c;
    }

    // Copies the characters up to the next one of stops (or the end of the
    // input) in runs taken straight from the reader's pieces.
    void copyRun(const char* stops)
    {
        while (m_reader.peek() != kEnd) {
            const char* start = m_reader.cursor();
            const int available = m_reader.available();
            int n = 0;
            while (n < available && std::strchr(stops, start[n]) == nullptr)
                ++n;
            put(start, n);
            m_reader.advance(n);
            if (n < available)
                return;
        }
    }

    // After a closing brace: blanks, tabs and a '#' comment may follow, then
    // the line end (consumed) or the end of the input (atEnd set).
    bool finishClosingLine(bool& atEnd)
    {
        int c = skipBlanks();
        if (c == '#') {
            while (c != kEnd && c != '\n') {
                m_reader.get();
                c = m_reader.peek();
            }
        }
        if (c == '\r') {
            m_reader.get();
            const int next = m_reader.peek();
            if (next != '\n' && next != kEnd) {
                reportTrailingChar('\r', m_tag, m_status);
                return false;
            }
            c = next;
        }
        if (c != '\n' && c != kEnd) {
            reportTrailingChar(c, m_tag, m_status);
            return false;
        }
        atEnd = c == kEnd;
        if (!atEnd)
            m_reader.get();
        return true;
    }

    // Consumes through the next line feed; false at the end of the input.
    bool skipThroughNewline()
    {
        for (;;) {
            const int c = m_reader.get();
            if (c == kEnd)
                return false;
            if (c == '\n')
                return true;
        }
    }

    // Handles a carriage return just taken: dropped when a line feed follows
    // (which is then taken and collected, true), otherwise collected.
    bool takeCarriageReturn()
    {
        if (m_reader.peek() == '\n') {
            m_reader.get();
            put('\n');
            return true;
        }
        put('\r');
        return false;
    }

    // Collects the rest of a line with continuation: a backslash right before
    // the line feed carries on with the next line, which is collected as it is
    // (its carriage returns included).
    bool collectContinued(bool continued)
    {
        for (;;) {
            copyRun("\n\r\\");
            const int c = m_reader.get();
            if (c == kEnd)
                return missingBrace();
            if (c == '\n') {
                put('\n');
                return true;
            }
            if (c == '\r') {
                if (!continued && takeCarriageReturn())
                    return true;
                if (continued)
                    put('\r');
                continue;
            }
            put('\\');
            const int next = m_reader.peek();
            if (next == '\n' || next == '\r') {
                m_reader.get();
                put(static_cast<char>(next));
                continued = continued || next == '\n';
            }
        }
    }

    // An ordinary body line. opens is set when the line ends right after a
    // '{' (blanks, tabs and a comment aside).
    bool collectLine(bool& opens)
    {
        for (;;) {
            copyRun("\n\r{\\");
            const int c = m_reader.get();
            if (c == kEnd)
                return missingBrace();
            if (c == '\n') {
                put('\n');
                return true;
            }
            if (c == '\r') {
                if (takeCarriageReturn())
                    return true;
                continue;
            }
            if (c == '{') {
                put('{');
                int next = m_reader.peek();
                while (isBlank(next)) {
                    put(static_cast<char>(m_reader.get()));
                    next = m_reader.peek();
                }
                if (next == '#') {
                    opens = true;
                    return collectContinued(false);
                }
                if (next == '\n') {
                    m_reader.get();
                    put('\n');
                    opens = true;
                    return true;
                }
                if (next == '\r') {
                    m_reader.get();
                    if (takeCarriageReturn()) {
                        opens = true;
                        return true;
                    }
                }
                continue;
            }
            // Backslash: collected; a line feed after it continues the line,
            // any other character is handled by the rules above.
            put('\\');
            const int next = m_reader.peek();
            if (next == '\n') {
                m_reader.get();
                put('\n');
                return collectContinued(true);
            }
            if (next == '\r') {
                m_reader.get();
                put('\r');
            }
        }
    }

    VtTagLineReader& m_reader;
    VtChunkedText& m_text;
    const VtStr& m_tag;
    VtStatus& m_status;
    bool m_outOfMemory = false;
};

// Reads the body of the block named tag and sets value to it.
bool readBlockBody(std::istream& in, const VtStr& tag, VtStr& value, VtStatus& status)
{
    VtTagLineReader reader(in);
    VtChunkedText text;
    BlockCollector collector(reader, text, tag, status);
    if (!collector.collect())
        return false;
    const int64_t size = text.size();
    VtStr body("");
    body.appendChars(static_cast<int>(size), ' ');
    copyChunkedText(text, body.rep()->data() + body.offset());
    value = body;
    return true;
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

} // namespace

bool VtChunkedText::addBlock()
{
    Block* block = new (std::nothrow) Block;
    if (!block)
        return false;
    if (m_last)
        m_last->next = block;
    else
        m_first = block;
    m_last = block;
    m_cursor = block->text;
    m_limit = block->text + kBlockSize;
    return true;
}

bool VtChunkedText::append(const char* bytes, int64_t n)
{
    while (n > 0) {
        if (m_cursor == m_limit && !addBlock())
            return false;
        const int64_t room = m_limit - m_cursor;
        const int64_t k = n < room ? n : room;
        std::memcpy(m_cursor, bytes, static_cast<size_t>(k));
        m_cursor += k;
        bytes += k;
        n -= k;
    }
    return true;
}

int64_t VtChunkedText::size() const
{
    if (!m_last)
        return 0;
    int64_t total = 0;
    for (const Block* b = m_first; b != m_last; b = b->next)
        total += kBlockSize;
    return total + (m_cursor - m_last->text);
}

void VtChunkedText::release()
{
    Block* block = m_first;
    while (block) {
        Block* next = block->next;
        delete block;
        block = next;
    }
    m_first = m_last = nullptr;
    m_cursor = m_limit = nullptr;
}

void copyChunkedText(const VtChunkedText& text, char* dest)
{
    for (const VtChunkedText::Block* b = text.firstBlock(); b; b = b->next) {
        const int64_t n = (b == text.lastBlock()) ? text.writeCursor() - b->text : VtChunkedText::kBlockSize;
        std::memcpy(dest, b->text, static_cast<size_t>(n));
        dest += n;
    }
}

bool VtTagLineReader::fill()
{
    if (!m_in.good())
        return false;
    m_in.getline(m_piece, kPieceChars + 1);
    int n = static_cast<int>(m_in.gcount());
    if (m_in.eof()) {
        // Last line without a line feed; nothing stored when n is 0.
    } else if (m_in.fail()) {
        // Piece of an over-long line: no line feed taken yet.
        m_in.clear();
    } else {
        // The line feed was taken (and counted); put it behind the text.
        m_piece[n - 1] = '\n';
    }
    m_cursor = m_piece;
    m_end = m_piece + n;
    return n > 0;
}

void VtTagMissingColonError(const VtStr& text, VtStatus& status)
{
    status.error(VtStr("No ':' or '{' following tag '") + text + "'.");
}

void VtTagMissingBraceError(const VtStr& tag, VtStatus& status)
{
    status.error(VtStr("Hit end of file without reading '}' for tag ") + tag);
}

int VtSkipToLineEnd(const char*& cursor)
{
    for (;;) {
        const char c = *cursor;
        if (c == '\0')
            return kEnd;
        ++cursor;
        if (isLineEnd(c))
            return static_cast<unsigned char>(c);
    }
}

int VtSkipContinuedLine(int c, const char*& cursor)
{
    for (;;) {
        if (c == kEnd || c == '\0')
            return kEnd;
        if (isLineEnd(static_cast<char>(c)))
            return c;
        if (c == '\\' && isLineEnd(*cursor))
            ++cursor;
        if (*cursor == '\0')
            return kEnd;
        c = static_cast<unsigned char>(*cursor++);
    }
}

std::pair<const char*, const char*> VtParseTagValue(const char* text, const VtStr& tag, VtStatus& status)
{
    const char* p = text;
    auto fail = [&p]() { return std::make_pair(p, p); };
    auto missingBrace = [&]() {
        VtTagMissingBraceError(tag, status);
        return fail();
    };
    int depth = 1;
    for (;;) {
        while (isBlank(*p))
            ++p;
        if (*p == '\0')
            return missingBrace();

        if (*p == '}') {
            const char* brace = p++;
            while (isBlank(*p))
                ++p;
            if (*p == '#') {
                while (*p != '\0' && !isLineEnd(*p))
                    ++p;
            }
            if (*p != '\0' && !isLineEnd(*p)) {
                reportTrailingChar(static_cast<unsigned char>(*p), tag, status);
                return fail();
            }
            if (--depth == 0)
                return std::make_pair(brace, *p == '\0' ? p : p + 1);
            if (*p == '\0')
                return missingBrace();
            ++p;
            continue;
        }

        if (*p == '#') {
            if (VtSkipToLineEnd(p) == kEnd)
                return missingBrace();
            continue;
        }

        // Ordinary line.
        for (;;) {
            const char c = *p;
            if (c == '\0')
                return missingBrace();
            ++p;
            if (isLineEnd(c))
                break;
            if (c == '{') {
                while (isBlank(*p))
                    ++p;
                if (*p == '#') {
                    ++p;
                    if (VtSkipContinuedLine('#', p) == kEnd)
                        return missingBrace();
                    ++depth;
                    break;
                }
                if (isLineEnd(*p)) {
                    ++p;
                    ++depth;
                    break;
                }
            } else if (c == '\\' && isLineEnd(*p)) {
                // The continuation line is taken whole.
                ++p;
                if (*p == '\0')
                    return missingBrace();
                const int first = static_cast<unsigned char>(*p++);
                if (VtSkipContinuedLine(first, p) == kEnd)
                    return missingBrace();
                break;
            }
        }
    }
}

bool VtReadTag(std::istream& in, VtStr& tag, VtStr& value, bool* isValue, VtStatus& status)
{
    VtTagLines lines;
    return VtReadTag(in, tag, value, isValue, status, lines);
}

bool VtReadTag(std::istream& in, VtStr& tag, VtStr& value, bool* isValue, VtStatus& status,
               VtTagLines& lines)
{
    for (;;) {
        VtStr line;
        line.readLine(in);
        if (line.isNull())
            return true;
        ++lines.read;
        if (isValue)
            *isValue = false;
        line.trimLeading();
        if (line.length() == 0 || line.c_str()[0] == '#')
            continue;

        lines.entry = lines.read;
        int pos = 0;
        if (line.find(':', &pos)) {
            tag = tagBefore(line, pos);
            VtStr text = VtStrFrom(line, pos + 1);
            while (text.length() > 0 && text.c_str()[text.length() - 1] == '\\') {
                text.setChar(text.length() - 1, '\n');
                VtStr next;
                next.readLine(in);
                if (next.isNull())
                    break;
                ++lines.read;
                text.append(next.c_str());
            }
            text.trimLeading();
            text.trimTrailing();
            value = text;
            if (isValue)
                *isValue = true;
            return true;
        }

        if (line.find('{', &pos)) {
            tag = tagBefore(line, pos);
            VtStr rest = VtStrFrom(line, pos + 1);
            rest.trimLeading();
            if (rest.length() > 0 && rest.c_str()[0] != '#') {
                status.errorf("Invalid characters trailing '{' for '%s'.", tag.c_str());
                return false;
            }
            if (!readBlockBody(in, tag, value, status))
                return false;
            // Every body line ends in one line feed; the closing line follows them.
            const char* body = value.c_str();
            for (int k = 0; k < value.length(); ++k)
                lines.read += body[k] == '\n' ? 1 : 0;
            ++lines.read;
            return true;
        }

        VtTagMissingColonError(line, status);
        return false;
    }
}
