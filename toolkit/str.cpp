/*
 * Implements a string handle that shares reference-counted text buffers and copies them only
 * before writing. A VtStr holds a representation and an offset into it: its text runs from the
 * offset to the buffer's terminator, so characters can be dropped from the front by moving the
 * offset. Writing methods other than truncateInPlace go through makePrivate and then resize the
 * buffer with grow, setSize or truncate, which may move it. A string without a representation is
 * null, which equality, printing and the token functions treat differently from an empty one. The
 * functions after the class build new strings from these methods.
 */
#include "toolkit/str.h"

#include "toolkit/array.h"
#include "toolkit/char_buffer.h"
#include "toolkit/check.h"
#include "toolkit/finite_float.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <vector>

namespace {

// Buffers are allocated in 4-byte granules without further spare room.
uint64_t allocatedBytes(uint64_t size)
{
    // Rounds up to a multiple of 4: 5 gives 8, 8 stays 8. A size of 0 still gets 4 bytes, so a
    // buffer can always hold a terminator.
    const uint64_t bytes = (size + 3) & ~uint64_t(3);
    return bytes == 0 ? 4 : bytes;
}

char* allocateBuffer(uint64_t size)
{
    const uint64_t bytes = allocatedBytes(size);
    char* buffer = new (std::nothrow) char[bytes];
    if (buffer == nullptr) VtReportAllocationFailure(static_cast<int>(bytes), bytes);
    return buffer;
}

template <typename... Args>
VtStrRep* newRep(Args... args)
{
    VtStrRep* rep = new (std::nothrow) VtStrRep(args...);
    if (rep == nullptr) VtReportAllocationFailure(1, sizeof(VtStrRep));
    return rep;
}

bool isSpace(char c)
{
    // The cast matters for characters above 127: a negative char is outside what isspace accepts.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

char upperCase(char c)
{
    return std::islower(static_cast<unsigned char>(c)) ? static_cast<char>(c - 32) : c;
}

// Kept out of line: inlined into callers that still hold another handle on the
// representation, the compiler cannot see that the count stays positive and
// warns about a use after free.
[[gnu::noinline]] void destroyRep(VtStrRep* rep)
{
    delete rep;
}

int clampInt(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

} // namespace

// ---------------------------------------------------------------------------
// VtStrRep

VtStrRep::VtStrRep(const char* text)
{
    init(text);
}

VtStrRep::VtStrRep(const char* text, int n)
{
    if (n < 0) n = 0;
    // m_size counts the terminator, so it is n + 1; text must have n readable bytes, as no
    // terminator is looked for.
    m_size = static_cast<uint64_t>(n) + 1;
    m_data = allocateBuffer(m_size);
    std::memcpy(m_data, text, static_cast<size_t>(n));
    m_data[n] = '\0';
}

VtStrRep::VtStrRep(const VtStrRep& other) : m_size(other.m_size)
{
    m_data = allocateBuffer(m_size);
    std::memcpy(m_data, other.m_data, m_size);
}

VtStrRep::~VtStrRep()
{
    delete[] m_data;
}

void VtStrRep::init(const char* text)
{
    m_size = std::strlen(text) + 1;
    m_data = allocateBuffer(m_size);
    std::memcpy(m_data, text, m_size);
}

VtStrRep& VtStrRep::operator=(const char* text)
{
    // The new buffer is made before the old one goes, so text may lie in it.
    char* old = m_data;
    init(text);
    delete[] old;
    return *this;
}

void VtStrRep::freeText()
{
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
}

void VtStrRep::setSize(uint64_t newSize)
{
    // Sizes within the same 4-byte granule only change the number: 6 to 8 stays in 8 bytes. No
    // terminator is written on this path, so callers set it for the new size.
    if (m_data != nullptr && allocatedBytes(newSize) == allocatedBytes(m_size)) {
        m_size = newSize;
        return;
    }
    char* buffer = allocateBuffer(newSize);
    const uint64_t oldEnd = m_size > 0 ? m_size - 1 : 0;
    // Keeps the shorter of old and new text, terminators left out: from 6 to 10 it copies 5 bytes,
    // from 10 to 6 the first 5.
    const uint64_t keep = newSize > 0 && newSize - 1 < oldEnd ? newSize - 1 : oldEnd;
    if (keep > 0) std::memcpy(buffer, m_data, keep);
    buffer[keep] = '\0';
    delete[] m_data;
    m_data = buffer;
    m_size = newSize;
}

void VtStrRep::grow(int n)
{
    setSize(m_size + static_cast<uint64_t>(n));
}

void VtStrRep::truncate(int pos)
{
    setSize(static_cast<uint64_t>(pos) + 1);
    m_data[pos] = '\0';
}

void VtStrRep::extend(int n)
{
    setSize(m_size + static_cast<uint64_t>(n));
    m_data[m_size - 1] = '\0';
}

// ---------------------------------------------------------------------------
// Construction, assignment, release

VtStr::VtStr(const char* text)
{
    // A null pointer leaves the string null, without a representation; "" gives it an empty one.
    if (text != nullptr) setRep(newRep(text), 0);
}

VtStr::VtStr(const char* text, int n)
{
    if (text != nullptr) setRep(newRep(text, n), 0);
}

VtStr::VtStr(const VtStr& other)
{
    if (other.m_rep != nullptr) setRep(other.m_rep, other.m_offset);
}

VtStr::~VtStr()
{
    release();
}

VtStr& VtStr::operator=(const VtStr& other)
{
    if (this != &other) assignRep(other);
    return *this;
}

VtStr& VtStr::operator=(const char* text)
{
    if (text == nullptr) {
        release();
        return *this;
    }
    // Text that is the tail of the own buffer, such as c_str() + 3, needs no copy: moving the
    // offset is enough. VtStrRight is built on this.
    if (pointsIntoBuffer(text)) {
        const char* data = m_rep->data();
        const char* terminator = data + m_rep->size() - 1;
        // The buffer may have spare bytes past the terminator, so the position is tested before
        // strlen runs; the second test makes sure that no other terminator lies between.
        if (text <= terminator && text + std::strlen(text) == terminator) {
            m_offset = static_cast<uint64_t>(text - data);
            return *this;
        }
    }
    // Made before the release, since text may still point into the old buffer.
    VtStrRep* rep = newRep(text);
    release();
    setRep(rep, 0);
    return *this;
}

void VtStr::clear()
{
    release();
}

void VtStr::detach()
{
    // The copy starts at the current offset, so the new representation has no skipped front and
    // its offset is 0; pointers and offsets taken earlier no longer hold.
    VtStrRep* rep = newRep(c_str());
    release();
    setRep(rep, 0);
}

void VtStr::assignRep(const VtStr& other)
{
    VtStrRep* rep = other.m_rep;
    const uint64_t offset = other.m_offset;
    if (rep != nullptr) rep->addRef();
    release();
    m_rep = rep;
    m_offset = offset;
}

void VtStr::release()
{
    if (m_rep != nullptr) {
        m_rep->removeRef();
        if (m_rep->refCount() <= 0) destroyRep(m_rep);
    }
    m_rep = nullptr;
    m_offset = 0;
}

void VtStr::setRep(VtStrRep* rep, uint64_t offset)
{
    rep->addRef();
    m_rep = rep;
    m_offset = offset;
}

void VtStr::ensureRep()
{
    if (m_rep == nullptr) setRep(newRep(""), 0);
}

void VtStr::makePrivate()
{
    // Call before any write into the buffer: it guarantees a representation with a single handle.
    // Read m_offset and data() after it, as detach changes both.
    ensureRep();
    if (m_rep->refCount() > 1) detach();
}

bool VtStr::pointsIntoBuffer(const char* p) const
{
    if (m_rep == nullptr || m_rep->data() == nullptr) return false;
    // Compares addresses as integers because the language gives no dependable order to pointers
    // from unrelated buffers; the spare bytes of the granule count as inside.
    const auto begin = reinterpret_cast<uintptr_t>(m_rep->data());
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= begin && at < begin + allocatedBytes(m_rep->size());
}

// ---------------------------------------------------------------------------
// Access

void VtStr::setChar(int pos, char c)
{
    makePrivate();
    // pos is used as a direct index from the start of the text and must lie within it.
    m_rep->data()[m_offset + static_cast<uint64_t>(pos)] = c;
}

char* VtStr::dupText() const
{
    // The caller owns the copy and frees it with delete[].
    const size_t bytes = static_cast<size_t>(length()) + 1;
    char* copy = new (std::nothrow) char[bytes];
    if (copy == nullptr) VtReportAllocationFailure(static_cast<int>(bytes), bytes);
    std::memcpy(copy, c_str(), bytes);
    return copy;
}

const char* VtStr::terminatorPtr() const
{
    if (m_rep == nullptr) return nullptr;
    const char* text = c_str();
    const char* end = text + std::strlen(text);
    // Text and buffer must end at the same place; a zero byte inside the text would break this.
    MOKAR_CHECK(end == m_rep->data() + m_rep->size() - 1);
    return end;
}

// ---------------------------------------------------------------------------
// Changing the text in place

VtStr& VtStr::append(const char* text)
{
    return insert(length(), text);
}

VtStr& VtStr::appendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vformat(true, format, args);
    va_end(args);
    return *this;
}

VtStr& VtStr::appendFill(int n, char c)
{
    // A null string becomes an empty one even when nothing is appended.
    ensureRep();
    return n > 0 ? appendChars(n, c) : *this;
}

VtStr& VtStr::appendChars(int n, char c)
{
    makePrivate();
    if (n <= 0) return *this;
    const int len = length();
    m_rep->grow(n);
    char* text = m_rep->data() + m_offset;
    std::memset(text + len, c, static_cast<size_t>(n));
    text[len + n] = '\0';
    return *this;
}

VtStr& VtStr::appendPadded(const char* text, int width)
{
    ensureRep();
    if (width <= 0) return *this;
    const size_t len = std::strlen(text);
    // The result always gains width characters: for width 5, "ab" gets three blanks and "abcdefg"
    // is cut to "abcde".
    if (len >= static_cast<size_t>(width)) return insert(length(), text, width);
    insert(length(), text, static_cast<int>(len));
    return appendChars(width - static_cast<int>(len), ' ');
}

VtStr& VtStr::prependFill(int n, char c)
{
    ensureRep();
    if (n <= 0) return *this;
    makePrivate();
    const int len = length();
    m_rep->grow(n);
    char* text = m_rep->data() + m_offset;
    // Moves the text with its terminator, then fills the gap in front; the regions overlap, so
    // memcpy would not do.
    std::memmove(text + n, text, static_cast<size_t>(len) + 1);
    std::memset(text, c, static_cast<size_t>(n));
    return *this;
}

VtStr& VtStr::insert(int pos, const char* text)
{
    return insert(pos, text, static_cast<int>(std::strlen(text)));
}

VtStr& VtStr::insert(int pos, const char* text, int n)
{
    ensureRep();
    if (n <= 0) return *this;
    if (pointsIntoBuffer(text)) {
        // The buffer may move while it grows: insert from a copy.
        const VtStr copy(text, n);
        return insertBytes(pos, copy.c_str(), n);
    }
    return insertBytes(pos, text, n);
}

VtStr& VtStr::insertBytes(int pos, const char* bytes, int n)
{
    makePrivate();
    if (n <= 0) return *this;
    const int len = length();
    pos = clampInt(pos, 0, len);
    m_rep->grow(n);
    char* text = m_rep->data() + m_offset;
    // Opens a gap of n bytes at pos, terminator included in the move: putting "XY" at 1 in "abc"
    // gives "aXYbc".
    std::memmove(text + pos + n, text + pos, static_cast<size_t>(len - pos) + 1);
    std::memcpy(text + pos, bytes, static_cast<size_t>(n));
    return *this;
}

VtStr& VtStr::insertChar(int pos, char c)
{
    // c is a local, so the check for text in the own buffer can be skipped.
    return insertBytes(pos, &c, 1);
}

VtStr& VtStr::erase(int pos, int n)
{
    ensureRep();
    const int len = length();
    pos = clampInt(pos, 0, len);
    n = clampInt(n, 0, len - pos);
    if (n == 0) return *this;
    if (pos == 0) {
        const uint64_t newOffset = m_offset + static_cast<uint64_t>(n);
        // Cutting at the front just moves the offset while the buffer is shared, or while the
        // skipped part stays under half of it. With "abcdefghij" (size 11, limit 5) erasing 3
        // gives offset 3; erasing 2 more would reach 5, so the bytes are moved instead.
        if (m_rep->refCount() > 1 || newOffset < (m_rep->size() - 1) / 2) {
            m_offset = newOffset;
            return *this;
        }
    }
    makePrivate();
    removeBytes(pos, n);
    return *this;
}

void VtStr::removeBytes(int pos, int n)
{
    const int len = length();
    char* text = m_rep->data() + m_offset;
    // The tail is moved before setSize, which may reallocate and keeps only the front.
    std::memmove(text + pos, text + pos + n, static_cast<size_t>(len - pos - n) + 1);
    m_rep->setSize(m_rep->size() - static_cast<uint64_t>(n));
    m_rep->data()[m_rep->size() - 1] = '\0';
}

VtStr& VtStr::eraseChar(int pos)
{
    return erase(pos, 1);
}

VtStr& VtStr::eraseRange(int a, int b)
{
    return erase(a, b - a);
}

VtStr& VtStr::removeFirst(const char* pattern)
{
    int pos = 0;
    if (find(pattern, &pos)) erase(pos, static_cast<int>(std::strlen(pattern)));
    return *this;
}

VtStr& VtStr::replaceFirst(const char* pattern, const char* replacement)
{
    int pos = 0;
    if (!find(pattern, &pos)) return *this;
    const size_t patternLength = std::strlen(pattern);
    const size_t replacementLength = std::strlen(replacement);
    if (patternLength == replacementLength) {
        // The replacement may lie in the own buffer, and memcpy must not be given overlapping
        // ranges. Equal lengths need no move of the tail.
        const VtStr copy(replacement);
        makePrivate();
        std::memcpy(m_rep->data() + m_offset + pos, copy.c_str(), replacementLength);
        return *this;
    }
    return replaceAt(pos, static_cast<int>(patternLength), replacement);
}

VtStr& VtStr::replaceAt(int pos, int n, const char* text)
{
    const VtStr copy(text); // text may lie in the own buffer, which may move
    makePrivate();
    const int len = length();
    pos = clampInt(pos, 0, len);
    n = clampInt(n, 0, len - pos);
    const int textLength = copy.length();
    const int tail = len - pos - n;
    // Growing makes room before the tail moves right; shrinking moves it left before the size
    // drops. In "abcdef", replacing 1 byte at 2 by "XYZ" grows by 2, shifts "def" from 3 to 5 and
    // gives "abXYZdef".
    if (textLength > n) {
        m_rep->grow(textLength - n);
        char* at = m_rep->data() + m_offset + pos;
        std::memmove(at + textLength, at + n, static_cast<size_t>(tail) + 1);
    } else if (textLength < n) {
        char* at = m_rep->data() + m_offset + pos;
        std::memmove(at + textLength, at + n, static_cast<size_t>(tail) + 1);
        m_rep->setSize(m_rep->size() - static_cast<uint64_t>(n - textLength));
        m_rep->data()[m_rep->size() - 1] = '\0';
    }
    std::memcpy(m_rep->data() + m_offset + pos, copy.c_str(), static_cast<size_t>(textLength));
    return *this;
}

VtStr& VtStr::replaceAll(const char* pattern, const char* replacement)
{
    ensureRep();
    // strstr finds an empty pattern at every position, so the loop might never move on.
    if (*pattern == '\0') return *this;
    const VtStr patternCopy(pattern);
    const VtStr replacementCopy(replacement);
    const int patternLength = patternCopy.length();
    const int replacementLength = replacementCopy.length();
    int start = 0;
    while (start <= length()) {
        // Fetched anew each round, because a replacement may move the buffer or the offset.
        const char* text = c_str();
        const char* hit = std::strstr(text + start, patternCopy.c_str());
        if (hit == nullptr) break;
        const int pos = static_cast<int>(hit - text);
        if (patternLength == replacementLength) {
            makePrivate();
            std::memcpy(m_rep->data() + m_offset + pos, replacementCopy.c_str(),
                        static_cast<size_t>(replacementLength));
        } else {
            erase(pos, patternLength);
            insert(pos, replacementCopy.c_str(), replacementLength);
        }
        // Continues behind the inserted text, so a replacement that contains the pattern is not
        // replaced again: "a" by "aa" in "aba" gives "aabaa".
        start = pos + replacementLength;
    }
    return *this;
}

VtStr& VtStr::setLength(int n)
{
    ensureRep();
    if (n < 0) n = 0;
    const int len = length();
    if (n < len) {
        makePrivate();
        // makePrivate may have reset the offset to 0, so it is read only now; truncate counts from
        // the buffer's start, not the text's.
        m_rep->truncate(static_cast<int>(m_offset) + n);
    } else if (n > len) {
        appendChars(n - len, ' ');
    }
    return *this;
}

VtStr& VtStr::truncateInPlace(int pos)
{
    ensureRep();
    // Cuts the representation without makePrivate, so other strings that share it are shortened as
    // well; setLength is the one that leaves them alone.
    m_rep->truncate(static_cast<int>(m_offset) + clampInt(pos, 0, length()));
    return *this;
}

VtStr& VtStr::trimLeading(bool keepLineEnds)
{
    ensureRep();
    const char* text = c_str();
    int n = 0;
    while (text[n] != '\0' && isSpace(text[n])) {
        // With keepLineEnds the trim stops at the first line end: blanks before it go, the line
        // end and what follows stay.
        if (keepLineEnds && (text[n] == '\r' || text[n] == '\n')) break;
        ++n;
    }
    return erase(0, n);
}

VtStr& VtStr::trimTrailing()
{
    ensureRep();
    const char* text = c_str();
    int end = length();
    while (end > 0 && isSpace(text[end - 1])) --end;
    return setLength(end);
}

VtStr& VtStr::removeWhiteSpace()
{
    ensureRep();
    const char* text = c_str();
    int first = 0;
    while (text[first] != '\0' && !isSpace(text[first])) ++first;
    // Without white space there is nothing to write, and a shared buffer stays shared.
    if (text[first] == '\0') return *this;
    makePrivate();
    char* chars = m_rep->data() + m_offset;
    int kept = first;
    for (int i = first; chars[i] != '\0'; ++i) {
        if (!isSpace(chars[i])) chars[kept++] = chars[i];
    }
    m_rep->truncate(static_cast<int>(m_offset) + kept);
    return *this;
}

VtStr& VtStr::toUpper()
{
    makePrivate();
    for (char* p = m_rep->data() + m_offset; *p != '\0'; ++p) *p = upperCase(*p);
    return *this;
}

VtStr& VtStr::toLower()
{
    makePrivate();
    for (char* p = m_rep->data() + m_offset; *p != '\0'; ++p) {
        if (std::isupper(static_cast<unsigned char>(*p))) *p = static_cast<char>(*p + 32);
    }
    return *this;
}

VtStr& VtStr::format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vformat(false, format, args);
    va_end(args);
    return *this;
}

void VtStr::vformat(bool appendMode, const char* format, va_list args)
{
    // Formatted into a local buffer first, so the arguments may use the own text.
    char buffer[1024];
    VtVsnprintf(buffer, sizeof buffer, format, args);
    if (appendMode) {
        append(buffer);
    } else {
        *this = buffer;
    }
}

VtStr& VtStr::removeCommonIndent()
{
    std::vector<VtStr> lines;
    VtStr rest(*this);
    for (VtStr line = VtStrTakeLine(rest); !line.isNull(); line = VtStrTakeLine(rest)) {
        lines.push_back(line);
    }

    // Each pass strips one kind of indent character, as far as all non-empty lines share it. With
    // two lines starting with a tab and two blanks, the first pass takes the tab, the second the
    // blanks, and the third finds 0 and stops.
    for (;;) {
        char indentChar = '\0';
        int indent = INT_MAX;
        for (const VtStr& line : lines) {
            if (line.length() == 0) continue;
            const char* text = line.c_str();
            int count = 0;
            if (isSpace(text[0])) {
                if (indentChar == '\0') indentChar = text[0];
                while (text[count] == indentChar) ++count;
            }
            if (count < indent) indent = count;
        }
        if (indent == 0 || indent == INT_MAX) break;
        for (VtStr& line : lines) {
            if (line.length() != 0) line.erase(0, indent);
        }
    }

    VtStr joined("");
    for (const VtStr& line : lines) {
        // The separator is added only once there is text, so empty lines at the start are dropped.
        if (joined.length() != 0) joined.append("\n");
        joined.append(line.c_str());
    }
    *this = joined;
    return *this;
}

// ---------------------------------------------------------------------------
// Search and comparison

bool VtStr::find(const char* pattern, int* pos) const
{
    const char* text = c_str();
    const char* hit = std::strstr(text, pattern);
    if (hit == nullptr) return false;
    if (pos != nullptr) *pos = static_cast<int>(hit - text);
    return true;
}

bool VtStr::find(char c, int* pos) const
{
    const char* text = c_str();
    const char* hit = std::strchr(text, c);
    if (hit == nullptr) return false;
    if (pos != nullptr) *pos = static_cast<int>(hit - text);
    return true;
}

bool VtStr::findNth(char c, int n, int* pos) const
{
    // n counts from 1: the second '.' in "a.b.c" is at 3.
    if (n < 1) return false;
    const char* text = c_str();
    for (int i = 0; text[i] != '\0'; ++i) {
        if (text[i] == c && --n == 0) {
            if (pos != nullptr) *pos = i;
            return true;
        }
    }
    return false;
}

bool VtStr::findLast(char c, int* pos) const
{
    const char* text = c_str();
    for (int i = length() - 1; i >= 0; --i) {
        if (text[i] == c) {
            if (pos != nullptr) *pos = i;
            return true;
        }
    }
    return false;
}

int VtStr::lastIndexOf(char c) const
{
    // Stays INT_MAX when c does not occur; callers test for that, not for a negative number.
    int pos = INT_MAX;
    findLast(c, &pos);
    return pos;
}

int VtStr::countChar(char c) const
{
    int count = 0;
    for (const char* p = c_str(); *p != '\0'; ++p) count += *p == c ? 1 : 0;
    return count;
}

bool VtStr::findFirstDigit(int* pos) const
{
    const char* text = c_str();
    for (int i = 0; text[i] != '\0'; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            if (pos != nullptr) *pos = i;
            return true;
        }
    }
    return false;
}

int VtStr::countTrailingSlashes() const
{
    const char* text = c_str();
    int end = length();
    int count = 0;
    while (end > 0 && text[end - 1] == '/') {
        --end;
        ++count;
    }
    return count;
}

bool VtStr::findToken(const char* delimiters, int& start, int& end) const
{
    const char* text = c_str();
    const size_t skip = std::strspn(text, delimiters);
    if (text[skip] == '\0') {
        start = -1;
        end = -1;
        return false;
    }
    start = static_cast<int>(skip);
    // end is one past the token: in "  ab,c" with blank and comma as delimiters, start is 2 and
    // end is 4.
    end = start + static_cast<int>(std::strcspn(text + skip, delimiters));
    return true;
}

int VtStr::compare(const char* text) const
{
    return std::strcmp(c_str(), text);
}

int VtStr::compareN(const char* text, int n) const
{
    return n > 0 ? std::strncmp(c_str(), text, static_cast<size_t>(n)) : 0;
}

int VtStr::startsWith(const char* text) const
{
    // Gives 0 when the string does start with text, like strncmp; it is not a truth value.
    return std::strncmp(c_str(), text, std::strlen(text));
}

int VtStr::compareNoCaseN(const char* text, int n) const
{
    const char* own = c_str();
    for (int i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(upperCase(own[i]));
        const auto b = static_cast<unsigned char>(upperCase(text[i]));
        if (a != b) return a < b ? -1 : 1;
        // Both strings end here together; if only one had ended, the test above would have
        // returned. Neither is read past its terminator.
        if (a == '\0') break;
    }
    return 0;
}

int VtStr::compareNoCase(const char* text) const
{
    const int otherLength = static_cast<int>(std::strlen(text));
    // The longer length makes a mere prefix compare unequal.
    return compareNoCaseN(text, length() > otherLength ? length() : otherLength);
}

int VtStr::startsWithNoCase(const char* text) const
{
    return compareNoCaseN(text, static_cast<int>(std::strlen(text)));
}

int VtStr::collate(const VtStr& other) const
{
    VtFixLocale();
    return std::strcoll(c_str(), other.c_str());
}

bool VtStr::endsWith(const char* text) const
{
    const size_t n = std::strlen(text);
    const size_t len = static_cast<size_t>(length());
    return len >= n && std::memcmp(c_str() + len - n, text, n) == 0;
}

bool VtStr::operator==(const char* text) const
{
    // Null equals only null; it differs from "".
    if (m_rep == nullptr) return text == nullptr;
    return text != nullptr && std::strcmp(c_str(), text) == 0;
}

bool VtStr::operator==(const VtStr& other) const
{
    if (m_rep == nullptr || other.m_rep == nullptr) return m_rep == other.m_rep;
    return std::strcmp(c_str(), other.c_str()) == 0;
}

bool VtStr::operator<(const VtStr& other) const { return std::strcmp(c_str(), other.c_str()) < 0; }
bool VtStr::operator>(const VtStr& other) const { return std::strcmp(c_str(), other.c_str()) > 0; }
bool VtStr::operator<=(const VtStr& other) const { return std::strcmp(c_str(), other.c_str()) <= 0; }
bool VtStr::operator>=(const VtStr& other) const { return std::strcmp(c_str(), other.c_str()) >= 0; }
bool VtStr::operator<(const char* text) const { return std::strcmp(c_str(), text) < 0; }
bool VtStr::operator>(const char* text) const { return std::strcmp(c_str(), text) > 0; }
bool VtStr::operator<=(const char* text) const { return std::strcmp(c_str(), text) <= 0; }
bool VtStr::operator>=(const char* text) const { return std::strcmp(c_str(), text) >= 0; }

bool operator==(const char* text, const VtStr& s) { return s == text; }
bool operator!=(const char* text, const VtStr& s) { return !(s == text); }
bool operator<(const char* text, const VtStr& s) { return std::strcmp(text, s.c_str()) < 0; }
bool operator>(const char* text, const VtStr& s) { return std::strcmp(text, s.c_str()) > 0; }
bool operator<=(const char* text, const VtStr& s) { return std::strcmp(text, s.c_str()) <= 0; }
bool operator>=(const char* text, const VtStr& s) { return std::strcmp(text, s.c_str()) >= 0; }

// ---------------------------------------------------------------------------
// Conversions

bool VtStr::toDouble(double& out, bool allowNonFinite) const
{
    const char* text = c_str();
    char* end = nullptr;
    out = std::strtod(text, &end);
    // The whole text must be used up, so "1.5x" and "1.5 " fail, while leading blanks pass. out is
    // written either way.
    if (end == text || *end != '\0') return false;
    return allowNonFinite || std::isfinite(out);
}

bool VtStr::toFloat(float* out, bool allowNonFinite) const
{
    double value = 0.0;
    const bool ok = toDouble(value, allowNonFinite);
    if (out != nullptr) *out = static_cast<float>(value);
    // A value can be finite as a double and still not fit a float, hence the second check.
    return ok && (allowNonFinite || VtFiniteFloat(value).has_value());
}

bool VtStr::toLong(long& out) const
{
    const char* text = c_str();
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end != text && *end == '\0';
}

bool VtStr::toInt(int& out) const
{
    long value = 0;
    const bool ok = toLong(value);
    out = static_cast<int>(value);
    return ok;
}

bool VtStr::toIntHex(int& out) const
{
    const char* text = c_str();
    char* end = nullptr;
    out = static_cast<int>(std::strtol(text, &end, 16));
    return end != text && *end == '\0';
}

bool VtStr::parseLeadingInt(int& value, int& consumed) const
{
    const char* text = c_str();
    char* end = nullptr;
    errno = 0;
    value = static_cast<int>(std::strtol(text, &end, 10));
    // consumed is left alone on overflow. Otherwise "12ab" gives 12 and 2; text without a number
    // gives 0 and 0 and still counts as success, so callers look at consumed.
    if (errno == ERANGE) return false;
    consumed = static_cast<int>(end - text);
    return true;
}

bool VtStr::toBool(bool& out) const
{
    // out is written only on a match; words are compared without regard to case, so "on" and "Yes"
    // work.
    const bool isOne = m_rep != nullptr && std::strcmp(c_str(), "1") == 0;
    if (isOne || compareNoCase("TRUE") == 0 || compareNoCase("ON") == 0 || compareNoCase("YES") == 0) {
        out = true;
        return true;
    }
    const bool isZero = m_rep != nullptr && std::strcmp(c_str(), "0") == 0;
    if (isZero || compareNoCase("FALSE") == 0 || compareNoCase("OFF") == 0 || compareNoCase("NO") == 0) {
        out = false;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Streams

std::ostream& operator<<(std::ostream& out, const VtStr& s)
{
    if (s.isNull()) {
        // A null string fails the stream, unlike an empty one; code that may hold a null writes
        // c_str() instead.
        out.setstate(std::ios::badbit);
    } else {
        out << s.c_str();
    }
    return out;
}

std::istream& operator>>(std::istream& in, VtStr& s)
{
    return s.readWord(in);
}

std::istream& VtStr::readWord(std::istream& in)
{
    in >> std::ws;
    if (in.fail() || in.bad()) return in;
    *this = "";
    char buffer[256];
    int buffered = 0;
    bool readAny = false;
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            if (!readAny) return in;
            // get at the end sets the fail flag though a word was read; clearing it lets this read
            // succeed, and the next one fails.
            in.clear();
            break;
        }
        readAny = true;
        if (isSpace(static_cast<char>(c))) {
            // The white space stays in the stream, so a following readLine still sees the line
            // end.
            in.unget();
            break;
        }
        buffer[buffered++] = static_cast<char>(c);
        if (buffered == 255) {
            insert(length(), buffer, buffered);
            buffered = 0;
        }
    }
    insert(length(), buffer, buffered);
    return in;
}

std::istream& VtStr::readLine(std::istream& in)
{
    bool first = true;
    for (;;) {
        char buffer[256];
        in.get(buffer, sizeof buffer, '\n');
        int n = static_cast<int>(in.gcount());
        // End of input before any character: the string turns null, which tells it from an empty
        // line, and the stream stays failed.
        if (in.eof() && n == 0) {
            clear();
            return in;
        }
        if (in.fail()) {
            // get fails when it stores nothing, which here means an empty line, so the flag is
            // cleared.
            in.clear();
            n = 0;
        }
        if (n > 0 && buffer[n - 1] == '\r') --n;
        buffer[n] = '\0';
        if (first) {
            *this = buffer;
            first = false;
        } else {
            append(buffer);
        }
        const int next = in.peek();
        if (next == '\n' || next == '\r') {
            in.get();
            // A CR that fell just past a full chunk: its LF belongs to the same line end.
            if (next == '\r' && in.peek() == '\n') in.get();
            return in;
        }
        if (next == std::char_traits<char>::eof()) {
            // The last line has no line end; the flags set by reading past it are cleared so that
            // the line counts.
            in.clear();
            return in;
        }
    }
}

std::istream& VtStr::getFromStream(std::istream& in, int n, char delim)
{
    const int count = n > 0 ? n : 0;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(count) + 1]);
    if (!buffer) VtReportAllocationFailure(count + 1, static_cast<uint64_t>(count) + 1);
    // get may store nothing when count is 0. n includes the terminator, so 5 reads at most 4
    // characters, and delim stays in the stream.
    buffer[0] = '\0';
    in.get(buffer.get(), count, delim);
    *this = buffer.get();
    return in;
}

// ---------------------------------------------------------------------------
// New strings from strings

VtStr operator+(const VtStr& a, const char* b)
{
    VtStr result(a.c_str());
    return result.append(b);
}

VtStr operator+(const VtStr& a, const VtStr& b)
{
    // Shares a's buffer for a moment; append makes it private before it writes, so a is unchanged.
    VtStr result(a);
    return result.append(b.c_str());
}

VtStr operator+(const char* a, const VtStr& b)
{
    VtStr result(a);
    return result.append(b.c_str());
}

VtStr VtStrLeft(const VtStr& s, int n)
{
    VtStr result(s);
    // setLength also lengthens: 4 characters of "ab" give "ab" and two blanks.
    return result.setLength(n);
}

VtStr VtStrRight(const VtStr& s, int n)
{
    if (n <= 0 || s.isNull()) return VtStr("");
    VtStr result(s);
    const int len = result.length();
    if (n < len) result = result.c_str() + (len - n); // moves the offset only
    return result;
}

VtStr VtStrFrom(const VtStr& s, int n)
{
    return VtStrRight(s, s.length() - n);
}

VtStr VtStrDropLast(const VtStr& s, int n)
{
    return VtStrLeft(s, s.length() - n);
}

VtStr VtStrMid(const VtStr& s, int pos, int len)
{
    if (len <= 0) return s;
    VtStr result = VtStrRight(s, s.length() - pos);
    // Pads with blanks when fewer than len characters follow pos; VtStrSubstring cuts len instead.
    return result.setLength(len);
}

VtStr VtStrSubstring(const VtStr& s, int pos, int len)
{
    const int rest = s.length() - pos;
    const int count = len < rest ? len : rest;
    // Decided here because VtStrMid returns the whole string for a length of 0.
    if (count <= 0) return VtStr("");
    return VtStrMid(s, pos, count);
}

VtStr VtStrErase(const VtStr& s, int pos, int n)
{
    VtStr result(s);
    return result.erase(pos, n);
}

VtStr VtStrFirstToken(const VtStr& s, const char* delimiters)
{
    int start = 0;
    int end = 0;
    if (s.isNull() || !s.findToken(delimiters, start, end)) return VtStr();
    return VtStrMid(s, start, end - start);
}

VtStr VtStrNextToken(VtStr& source, const char* delimiters)
{
    if (source.isNull()) return VtStr();
    int start = 0;
    int end = 0;
    if (!source.findToken(delimiters, start, end)) {
        source.clear();
        return VtStr();
    }
    VtStr token = VtStrMid(source, start, end - start);
    // Null means used up. "a,,b" gives "a", leaves ",b", then gives "b" and leaves null; empty
    // tokens never appear.
    if (end == source.length()) {
        source.clear();
    } else {
        source.erase(0, end + 1);
    }
    return token;
}

VtStr VtStrTakeLine(VtStr& source)
{
    if (source.isNull()) return VtStr();
    int pos = 0;
    if (!source.find('\n', &pos)) {
        // The rest without a line end is the last line; only then does source turn null. So "a"
        // plus a line end gives "a" and then an empty line before null.
        VtStr line(source);
        source.clear();
        return line;
    }
    if (pos == 0) {
        source.erase(0, 1);
        return VtStr("");
    }
    VtStr line = VtStrLeft(source, pos);
    source = VtStrRight(source, source.length() - pos - 1);
    return line;
}

// ---------------------------------------------------------------------------
// Locale

void VtFixLocale()
{
    // The locale belongs to the process, so it is fixed once per process.
    static bool done = false;
    if (done) return;
    const char* lang = std::getenv("LANG");
    if (lang == nullptr) {
        std::fputs("LANG environment variable is not defined!\n", stderr);
    } else {
        char name[32];
        VtStrCopy(name, sizeof name, lang);
        if (char* dot = std::strchr(name, '.')) *dot = '\0';
        // The name decides only whether to switch, not to what: "en_US.UTF-8" is cut to "en_US",
        // which is not empty, so POSIX is set, and LANG follows for programs started later.
        if (name[0] != '\0') {
            if (const char* switched = std::setlocale(LC_ALL, "POSIX")) {
                setenv("LANG", switched, 1);
            }
        }
    }
    // Set on every path, so the message about a missing LANG appears once at most.
    done = true;
}
