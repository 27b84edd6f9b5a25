#include "system/json_parser.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isJSonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

VtJSonParser::VtJSonParser(const char* text, ErrorHandler& errorHandler)
    : m_position(text), m_start(text), m_errorHandler(errorHandler) {}

const char* VtJSonParser::skipWhitespace() {
    while (isJSonWhitespace(*m_position)) ++m_position;
    return m_position;
}

void VtJSonParser::skipToValue() {
    skipWhitespace();
    m_valueConsumed = true;
}

bool VtJSonParser::atString() { return *skipWhitespace() == '"'; }

bool VtJSonParser::atNumber() {
    const char c = *skipWhitespace();
    return c == '-' || (c >= '0' && c <= '9');
}

bool VtJSonParser::tryNull() {
    skipWhitespace();
    if (std::strncmp(m_position, "null", 4) != 0) return false;
    m_position += 4;
    m_valueConsumed = true;
    return true;
}

const char* VtJSonParser::findStringEnd(const char* from) {
    const char* p = from;
    while (*p != '\0' && *p != '"') ++p;
    return p;
}

bool VtJSonParser::readQuoted(std::string& out) {
    const char* begin = m_position + 1;
    const char* end = findStringEnd(begin);
    if (*end != '"') {
        m_position = end;
        expectingError("\"", "end of string");
        return false;
    }
    // No escape sequences: the characters are taken literally.
    out.assign(begin, end);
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
    if (end == m_position) {
        unexpectedError("number");
        return false;
    }
    m_position = end;
    return true;
}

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
        if (!m_valueConsumed) {
            warning("Unhandled element value.");
            if (!skipValue()) return false;
        }
        skipWhitespace();
        if (*m_position == ',') {
            ++m_position;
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
    const bool entered = *m_position == '{';
    if (entered && !enterContainer()) return false;
    JSonObjectIterator members(*this);
    bool ok = members.begin();
    while (ok && !members.done) ok = members.readMember(reader) && members.next();
    if (entered) --m_depth;
    return ok;
}

bool VtJSonParser::skipValue() {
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
        memberPending = true;
        return true;
    }
    parser.unexpectedError("'}' or ','");
    return false;
}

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
    return parser.readValue(m_handler);
}
