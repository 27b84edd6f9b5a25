/*
 * Scans keyed sections of a text block in place by moving one pointer, m_pos, through
 * zero-terminated text. The key tests work on a local pointer and store it in m_pos only once the
 * key has matched, so after a mismatch the next key can be tried at the same place. Line tails go
 * through two helpers: one accepts only spaces and a comment, the other skips whatever is left,
 * continuations included. Nested blocks are measured by VtParseTagValue, whose two returned
 * positions are equal when it fails.
 */
#include "toolkit/text_cursor.h"

#include "toolkit/tag_reader.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool isWordChar(char c)
{
    // The cast keeps bytes above 127 from reaching isalnum as negative values, which it does not
    // accept.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Past the spaces at p.
const char* afterSpaces(const char* p)
{
    while (*p == ' ') ++p;
    return p;
}

// When p holds only spaces and an optional "#" comment up to the line end: the position after
// that line end (or the terminating zero); otherwise null.
const char* afterBlankLineRest(const char* p)
{
    p = afterSpaces(p);
    if (*p == '#')
        while (*p != '\0' && !isLineEnd(*p)) ++p;
    if (*p == '\0') return p;
    if (isLineEnd(*p)) return p + 1;
    return nullptr;
}

// Skips the rest of the line at p, a backslash before a line end continuing it; returns the
// position after the line end, or the terminating zero.
const char* afterContinuedLine(const char* p)
{
    // Without this test the increment below would step over the terminating zero and out of the
    // text.
    if (*p == '\0') return p;
    const int first = static_cast<unsigned char>(*p++);
    VtSkipContinuedLine(first, p);
    return p;
}

}  // namespace

void VtTextCursor::skipSpaces()
{
    m_pos = afterSpaces(m_pos);
}

bool VtTextCursor::atKeyword(const char* keyword) const
{
    const char* p = m_pos;
    // Text shorter than the keyword ends the loop too, because its terminating zero differs from
    // the keyword's character.
    for (; *keyword != '\0'; ++keyword, ++p)
        if (*p != *keyword) return false;
    // A longer word is another key: "size" does not match at "sizes:".
    return !isWordChar(*p);
}

VtCursorEntry VtTextCursor::readNameEntry(const char* keyword, VtStr& name, VtStatus& status)
{
    if (!atKeyword(keyword)) return VtCursorEntry::NotHere;
    const char* colon = m_pos + std::strlen(keyword);
    if (*colon != ':') return VtCursorEntry::NotHere;
    m_pos = afterSpaces(colon + 1);
    if (!readName(name, status)) {
        status.error(VtStr("Invalid value for ") + keyword + ".");
        return VtCursorEntry::Failed;
    }
    // readName stopped at a line end or at the terminating zero; only the former may be stepped
    // over.
    if (isLineEnd(*m_pos)) ++m_pos;
    return VtCursorEntry::Read;
}

bool VtTextCursor::readName(VtStr& name, VtStatus& status)
{
    const char* start = m_pos;
    const char* p = m_pos;
    while (*p != '\0' && *p != ' ' && *p != '\t' && !isLineEnd(*p) &&
           !(*p == '\\' && isLineEnd(p[1])))
        ++p;
    const char* end = p;
    while (*p == ' ' || *p == '\t') ++p;
    // For "left arm" the first loop ends after "left" and p now stands on "a", so the name is
    // refused before name or m_pos changes.
    if (*p != '\0' && !isLineEnd(*p)) {
        status.error("Names cannot contain spaces.");
        return false;
    }
    name = VtStr(start, static_cast<int>(end - start));
    m_pos = p;
    return true;
}

bool VtTextCursor::openBlock(const char* keyword)
{
    if (!atKeyword(keyword)) return false;
    const char* p = afterSpaces(m_pos + std::strlen(keyword));
    if (*p != '{') return false;
    const char* next = afterBlankLineRest(p + 1);
    if (next == nullptr) return false;
    m_pos = next;
    return true;
}

VtCursorEntry VtTextCursor::readIntEntry(const char* keyword, int& value, VtStatus& status)
{
    if (!atKeyword(keyword)) return VtCursorEntry::NotHere;
    const char* colon = m_pos + std::strlen(keyword);
    if (*colon != ':') return VtCursorEntry::NotHere;
    const char* start = afterSpaces(colon + 1);
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(start, &end, 10);
    // ERANGE catches overflow where long is as narrow as int; the limit tests catch it where long
    // is wider.
    if (end == start || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
        status.error("Invalid int value.");
        status.error(VtStr("Unable to read ") + keyword + ".");
        m_pos = start;
        return VtCursorEntry::Failed;
    }
    value = static_cast<int>(number);
    m_pos = afterContinuedLine(end);
    return VtCursorEntry::Read;
}

bool VtTextCursor::checkLineEnd(VtStatus& status)
{
    const char* next = afterBlankLineRest(m_pos);
    if (next == nullptr) {
        // Moves to the offending character so that the message can show it.
        m_pos = afterSpaces(m_pos);
        status.errorf("Invalid character ('%c') trailing '}'.", *m_pos);
        return false;
    }
    m_pos = next;
    return true;
}

bool VtTextCursor::closeSection(const char* key, VtStatus& status)
{
    bool closed = false;
    if (*m_pos == '}') {
        ++m_pos;
        closed = checkLineEnd(status);
    } else if (*m_pos == '\0') {
        status.error("Hit end of file without reading '}'.");
    }
    if (!closed) status.error(VtStr("Error at end of ") + key + " section.");
    return closed;
}

bool VtTextCursor::skipUnknownEntry(VtStatus& status)
{
    const char* p = m_pos;
    while (isWordChar(*p)) ++p;
    const VtStr identifier(m_pos, static_cast<int>(p - m_pos));
    if (*p == ':') {
        m_pos = afterContinuedLine(p + 1);
        return true;
    }
    const char* brace = afterSpaces(p);
    const char* body = *brace == '{' ? afterBlankLineRest(brace + 1) : nullptr;
    if (body == nullptr) {
        VtTagMissingColonError(identifier, status);
        return false;
    }
    const auto [closing, after] = VtParseTagValue(body, identifier, status);
    // Equal positions are the failure result; m_pos still stands on the identifier then.
    if (closing == after) return false;
    m_pos = after;
    return true;
}

bool VtTextCursor::takeBlockText(const char* key, VtStr& text, VtStatus& status)
{
    const auto [closing, after] = VtParseTagValue(m_pos, VtStr(key), status);
    if (closing == after) {
        text.clear();
        return false;
    }
    // The closing line starts after the line end before its brace.
    const char* lineStart = closing;
    while (lineStart > m_pos && !isLineEnd(lineStart[-1])) --lineStart;
    // The text keeps its last line end but not the blanks that indent the closing brace; a brace
    // on the first line gives an empty text.
    text = VtStr(m_pos, static_cast<int>(lineStart - m_pos));
    m_pos = after;
    return true;
}

bool VtTextCursor::readFloat(float& value, VtStatus& status)
{
    skipSpaces();
    if ((*m_pos == '0' || *m_pos == '1') && (m_pos[1] == ' ' || isLineEnd(m_pos[1]))) {
        value = *m_pos == '1' ? 1.0f : 0.0f;
        ++m_pos;
        return true;
    }
    char* end = nullptr;
    const float number = std::strtof(m_pos, &end);
    if (end == m_pos) {
        status.error("Invalid float value.");
        value = 0.0f;
        return false;
    }
    value = number;
    m_pos = end;
    return true;
}

bool VtTextCursor::readFloats(float* values, int count, VtStatus& status)
{
    for (int i = 0; i < count; ++i) {
        if (!readFloat(values[i], status)) {
            // Values already read are cleared too, though the cursor stays past them.
            for (int k = 0; k < count; ++k) values[k] = 0.0f;
            return false;
        }
    }
    return true;
}

bool VtTextCursor::readVertexIndex(int& index, VtStatus& status)
{
    constexpr int kMaxDigits = 9;
    const char* p = afterSpaces(m_pos);
    const char* start = p;
    // A leading zero is refused, so neither "0" nor "012" is an index.
    if (*p >= '1' && *p <= '9') {
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        // Nine digits give at most 999999999, which fits an int, so the sum below cannot overflow;
        // ten digits are refused whatever their value.
        if (p - start <= kMaxDigits) {
            int number = 0;
            for (const char* d = start; d < p; ++d) number = number * 10 + (*d - '0');
            index = number;
            m_pos = p;
            return true;
        }
    }
    status.error("Invalid vertex index value.");
    return false;
}
