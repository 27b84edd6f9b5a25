/*
 * Reads JSON by recursive descent over a single cursor. The first character of a value selects the
 * read; scalars reach the handler already converted, while a container is left at its bracket for
 * the handler to read through readArray or readObject, which call back for each element or member.
 * All levels share the cursor, the nesting count and one consumed flag. The flag is cleared before
 * each callback and set when a read starts, so a value the callback left alone is noticed and
 * skipped. A failure returns false up through the levels.
 */
#include "system/json_parser.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isJSonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the four hex digits at p, or -1 when they are not four hex digits.
// Stops at the terminator, which is no hex digit.
long hexUnit(const char* p) {
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexDigit(p[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

// Picks the shortest UTF-8 form for the size of code and puts six bits into each continuation
// byte: 0xE9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decodes the string characters from begin to end (the closing quote). A backslash pair
// that is no known escape is kept as written, so texts of peers that send plain
// backslashes read as before.
void decodeString(const char* begin, const char* end, std::string& out) {
    out.clear();
    // Decoding never lengthens the text (a six-character escape gives at most three bytes, a
    // surrogate pair of twelve gives four), so one reservation is enough.
    out.reserve(static_cast<std::size_t>(end - begin));
    const char* p = begin;
    while (p < end) {
        if (*p != '\\' || p + 1 >= end) {
            out += *p++;
            continue;
        }
        const char e = p[1];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // The length test keeps the digits inside the string. A short or malformed escape
                // yields just the backslash and the u here; the characters after them go through
                // the loop like any others.
                long unit = end - p >= 6 ? hexUnit(p + 2) : -1;
                if (unit < 0) {
                    out += "\\u";
                    break;
                }
                p += 6;
                // A high surrogate followed by an escaped low one is one code point; a lone
                // surrogate is encoded by itself.
                if (unit >= 0xD800 && unit < 0xDC00 && end - p >= 6 && p[0] == '\\' &&
                    p[1] == 'u') {
                    const long low = hexUnit(p + 2);
                    // If the second escape is no low surrogate, p stays before it and the next
                    // round decodes it on its own.
                    if (low >= 0xDC00 && low < 0xE000) {
                        // Each half carries ten bits: D83D followed by DE00 gives 0x10000 + (0x3D
                        // << 10) + 0x200 = 0x1F600.
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                        p += 6;
                    }
                }
                appendUtf8(out, unit);
                // Bypasses the common step of two below, since p is already past the six or twelve
                // characters.
                continue;
            }
            default:
                out += '\\';
                out += e;
                break;
        }
        p += 2;
    }
}

}  // namespace

VtJSonParser::VtJSonParser(const char* text, ErrorHandler& errorHandler)
    : m_position(text), m_start(text), m_errorHandler(errorHandler) {}

const char* VtJSonParser::skipWhitespace() {
    while (isJSonWhitespace(*m_position)) ++m_position;
    return m_position;
}

void VtJSonParser::skipToValue() {
    skipWhitespace();
    // Set before the value is actually read, so a read that then fails still counts as consumed
    // and draws no further warning about an unhandled value.
    m_valueConsumed = true;
}

bool VtJSonParser::atString() { return *skipWhitespace() == '"'; }

bool VtJSonParser::atNumber() {
    const char c = *skipWhitespace();
    return c == '-' || (c >= '0' && c <= '9');
}

bool VtJSonParser::tryNull() {
    skipWhitespace();
    // The comparison stops at the terminator, so a text that ends within the word is not read past
    // its end. What follows the four letters is not examined here; the next read meets it.
    if (std::strncmp(m_position, "null", 4) != 0) return false;
    m_position += 4;
    m_valueConsumed = true;
    return true;
}

const char* VtJSonParser::findStringEnd(const char* from) {
    const char* p = from;
    while (*p != '\0' && *p != '"') {
        // An escaped character never ends the string (an escaped terminator still does).
        if (*p == '\\' && p[1] != '\0') ++p;
        ++p;
    }
    return p;
}

bool VtJSonParser::readQuoted(std::string& out) {
    const char* begin = m_position + 1;
    const char* end = findStringEnd(begin);
    if (*end != '"') {
        // Moved before the error is reported, so that the handler sees the offset where the
        // closing quote was missed. The output keeps its former content.
        m_position = end;
        expectingError("\"", "end of string");
        return false;
    }
    decodeString(begin, end, out);
    m_position = end + 1;
    return true;
}

bool VtJSonParser::readValue(ValueHandler& handler) {
    skipToValue();
    const char c = *m_position;
    if (c == '"') {
        std::string text;
        if (!readQuoted(text)) return false;
        return handler.string(*this, text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        double value = 0;
        if (!readNumber(value)) return false;
        return handler.number(*this, value);
    }
    if (c == '[') {
        // skipToValue has just set the flag although the container is still unread. Cleared again,
        // it lets an enclosing array or object notice a handler that returned true without reading
        // the container, and skip it.
        m_valueConsumed = false;
        return handler.array(*this);
    }
    if (c == '{') {
        m_valueConsumed = false;
        return handler.object(*this);
    }
    if (tryNull()) return handler.null(*this);
    error(std::string("Unexpected character '") + c + "'.");
    return false;
}

bool VtJSonParser::readNumber(double& out) {
    skipToValue();
    char* end = nullptr;
    out = std::strtod(m_position, &end);
    // An unmoved end means that nothing was converted, as for a minus sign without digits.
    if (end == m_position) {
        unexpectedError("number");
        return false;
    }
    m_position = end;
    return true;
}

// Goes through double, which holds every 32-bit integer exactly, so other spellings of whole
// numbers are accepted: 3e2 gives 300. For 2.5 the output becomes 2 and an error is reported. The
// position is past the number by then, so the message quotes the value instead of the character at
// the cursor.
bool VtJSonParser::readInt(int& out) {
    double value = 0;
    if (!readNumber(value)) return false;
    // Out of range and not-a-number give INT_MIN, the processor's truncation result,
    // instead of an undefined conversion.
    const bool inRange = value > static_cast<double>(INT_MIN) - 1.0 &&
                         value < static_cast<double>(INT_MAX) + 1.0;
    out = inRange ? static_cast<int>(value) : INT_MIN;
    if (!inRange || static_cast<double>(out) != value) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", value);
        expectingError("integer", text);
        return false;
    }
    return true;
}

bool VtJSonParser::readString(std::string& out) {
    skipToValue();
    if (*m_position != '"') {
        unexpectedError("string");
        return false;
    }
    return readQuoted(out);
}

bool VtJSonParser::readNull() {
    if (tryNull()) return true;
    unexpectedError("null");
    return false;
}

bool VtJSonParser::expectChar(char c) {
    if (*m_position == c) {
        ++m_position;
        return true;
    }
    unexpectedError(std::string("'") + c + "'");
    return false;
}

bool VtJSonParser::enterContainer() {
    // The count is that of the containers already open, so 64 nested ones are accepted and the
    // 65th is refused. Since every level recurses on the call stack, this also bounds the stack
    // used. After a success the caller must lower m_depth again, whether or not reading the
    // container succeeds.
    if (m_depth >= kMaxDepth) {
        error("Arrays and objects are nested deeper than " + std::to_string(kMaxDepth) +
              " levels.");
        return false;
    }
    ++m_depth;
    return true;
}

bool VtJSonParser::readArray(ArrayReader& reader) {
    skipToValue();
    if (*m_position != '[') {
        unexpectedError("'['");
        return false;
    }
    if (!enterContainer()) return false;
    ++m_position;
    const bool ok = readArrayElements(reader);
    --m_depth;
    return ok;
}

bool VtJSonParser::readArrayElements(ArrayReader& reader) {
    if (*m_position == ']') {
        ++m_position;
        return true;
    }
    for (;;) {
        m_valueConsumed = false;
        if (!reader.element(*this)) return false;
        // The reader returned true without reading, so the position is still before the element.
        // Dropping it here brings the cursor to the ',' or ']' expected next.
        if (!m_valueConsumed) {
            warning("Unhandled element value.");
            if (!skipValue()) return false;
        }
        skipWhitespace();
        if (*m_position == ',') {
            ++m_position;
            // A comma always leads to another element, so after a trailing comma the reader finds
            // ']' where a value should start.
            continue;
        }
        if (*m_position == ']') {
            ++m_position;
            return true;
        }
        expectingError("',' or ']'", quoteChar(*m_position));
        return false;
    }
}

bool VtJSonParser::readObject(ObjectReader& reader) {
    skipToValue();
    // A missing '{' is left for begin() to report, which keeps it to a single error. The level is
    // counted, and later taken back, only when the brace is there.
    const bool entered = *m_position == '{';
    if (entered && !enterContainer()) return false;
    JSonObjectIterator members(*this);
    bool ok = members.begin();
    while (ok && !members.done) ok = members.readMember(reader) && members.next();
    if (entered) --m_depth;
    return ok;
}

bool VtJSonParser::skipValue() {
    // Uses the ordinary read with a handler that drops everything, so skipped values must still be
    // well formed and within the nesting limit.
    JSonParser_IgnoreValueHandler ignore;
    return readValue(ignore);
}

void VtJSonParser::error(const std::string& message) { m_errorHandler.error(*this, message); }

void VtJSonParser::warning(const std::string& message) {
    m_errorHandler.warning(*this, message);
}

void VtJSonParser::expectingError(const std::string& what, const std::string& found) {
    error("Expecting " + what + ", but found " + found + ".");
}

void VtJSonParser::unexpectedError(const std::string& what) {
    expectingError(what, quoteChar(*m_position));
}

void VtJSonParser::unknownMemberError(const std::string& name) {
    error("Unknown member '" + name + "'.");
}

void VtJSonParser::unknownMemberWarning(const std::string& name) {
    warning("Unknown member '" + name + "'.");
}

std::string VtJSonParser::quoteChar(char c) {
    std::string text = "'";
    if (c == '\0') return text;
    text += c;
    text += '\'';
    return text;
}

bool JSonObjectIterator::begin() {
    if (!parser.expectChar('{')) return false;
    if (*parser.m_position == '}') {
        ++parser.m_position;
        done = true;
        memberPending = false;
        return true;
    }
    memberPending = true;
    return true;
}

bool JSonObjectIterator::readMemberName(std::string& name) {
    return parser.readString(name) && parser.expectChar(':');
}

bool JSonObjectIterator::readMember(VtJSonParser::ObjectReader& reader) {
    std::string name;
    if (!readMemberName(name)) return false;
    memberPending = false;
    // Reading the name has set the flag too; from here on it must speak for the member's value
    // alone.
    parser.m_valueConsumed = false;
    if (!reader.member(name, parser)) return false;
    if (!parser.m_valueConsumed) {
        parser.warning("Unhandled value for member " + name + ".");
        if (!parser.skipValue()) return false;
    }
    return true;
}

bool JSonObjectIterator::next() {
    const char c = *parser.skipWhitespace();
    if (c == '}') {
        ++parser.m_position;
        done = true;
        return true;
    }
    if (c == ',') {
        ++parser.m_position;
        // done stays false, so readObject goes on to read a name; a '}' directly after the comma
        // is therefore reported as a missing string.
        memberPending = true;
        return true;
    }
    parser.unexpectedError("'}' or ','");
    return false;
}

// Nested containers come back here through the reader's callback; the nesting limit checked in
// readArray and readObject ends that recursion.
bool JSonParser_IgnoreValueHandler::array(VtJSonParser& parser) {
    JSonParser_IgnoreArrayReader reader;
    return parser.readArray(reader);
}

bool JSonParser_IgnoreValueHandler::object(VtJSonParser& parser) {
    JSonParser_IgnoreObjectReader reader;
    return parser.readObject(reader);
}

bool JSonParser_IgnoreArrayReader::element(VtJSonParser& parser) {
    JSonParser_IgnoreValueHandler ignore;
    return parser.readValue(ignore);
}

bool JSonParser_IgnoreObjectReader::member(const std::string&, VtJSonParser& parser) {
    JSonParser_IgnoreValueHandler ignore;
    return parser.readValue(ignore);
}

bool JSonParser_GenericArrayReader::element(VtJSonParser& parser) {
    // The same handler object serves every element, so state it keeps carries over from one
    // element to the next.
    return parser.readValue(m_handler);
}
