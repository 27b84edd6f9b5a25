#pragma once

#include <string>

// Cursor over one zero-terminated JSON text in memory. Readers say what they expect next
// and receive members, elements and values through small handler interfaces; no tree is
// built. Errors and warnings go to the caller's error handler; nothing is thrown.
//
// Accepted syntax: null, numbers (whatever strtod converts, starting at '-' or a digit),
// strings between double quotes with the escapes \" \\ \/ \b \f \n \r \t \uXXXX (any other
// backslash pair is kept as written), arrays and objects nested at most kMaxDepth deep.
// The words true and false are not accepted. White space (blank, tab, LF, CR) is allowed
// before values and member names and after values, not between a member name and its ':'.
class VtJSonParser {
public:
    // Deepest accepted nesting of arrays and objects.
    static constexpr int kMaxDepth = 64;

    // Receives every error and warning of a parser.
    class ErrorHandler {
    public:
        virtual void error(VtJSonParser& parser, const std::string& message) = 0;
        virtual void warning(VtJSonParser& parser, const std::string& message) = 0;

    protected:
        ~ErrorHandler() = default;
    };

    // Drops every message: the parser reads silently.
    class IgnoreErrorHandler : public ErrorHandler {
    public:
        void error(VtJSonParser&, const std::string&) override {}
        void warning(VtJSonParser&, const std::string&) override {}
    };

    // Receives one value of any kind. Each operation returns true to go on, false to abort
    // (with an error already reported). For array and object the parser stands on the
    // opening bracket and the handler reads the container itself.
    class ValueHandler {
    public:
        virtual bool number(VtJSonParser& parser, double value) = 0;
        virtual bool string(VtJSonParser& parser, const std::string& value) = 0;
        virtual bool array(VtJSonParser& parser) = 0;
        virtual bool object(VtJSonParser& parser) = 0;
        virtual bool null(VtJSonParser& parser) = 0;

    protected:
        ~ValueHandler() = default;
    };

    // Receives the members of an object; the parser stands before the member's value,
    // which the reader is expected to read.
    class ObjectReader {
    public:
        virtual ~ObjectReader() = default;
        virtual bool member(const std::string& name, VtJSonParser& parser) = 0;
    };

    // Receives the elements of an array; the parser stands before the element.
    class ArrayReader {
    public:
        virtual ~ArrayReader() = default;
        virtual bool element(VtJSonParser& parser) = 0;
    };

    // Parser at the first character of text. The text must stay unchanged and
    // zero-terminated while the parser exists.
    VtJSonParser(const char* text, ErrorHandler& errorHandler);
    VtJSonParser(const VtJSonParser&) = delete;
    VtJSonParser& operator=(const VtJSonParser&) = delete;

    // The next character to read, and the start of the text.
    const char* position() const { return m_position; }
    const char* start() const { return m_start; }
    // Characters read so far (position minus start), as positioned messages report them.
    long offset() const { return static_cast<long>(m_position - m_start); }
    // Set by every read; cleared just before a member, element or nested value is handed
    // to a reader.
    bool valueConsumed() const { return m_valueConsumed; }

    // Peeking: these skip white space but consume nothing else.
    const char* skipWhitespace();
    // Skips white space and sets value consumed.
    void skipToValue();
    bool atString();
    bool atNumber();
    // Consumes "null" when the next four characters are that word; false otherwise.
    bool tryNull();

    // Reading: each skips white space first (expectChar excepted) and returns false after
    // reporting exactly one error.
    bool readValue(ValueHandler& handler);
    // The output receives the converted value in every case (0 when nothing converts).
    bool readNumber(double& out);
    // A whole number; on failure the output holds the truncated value.
    bool readInt(int& out);
    bool readString(std::string& out);
    // The same with the output passed by address (it must not be null).
    bool readNumber(double* out) { return readNumber(*out); }
    bool readInt(int* out) { return readInt(*out); }
    bool readString(std::string* out) { return readString(*out); }
    bool readNull();
    bool readArray(ArrayReader& reader);
    bool readObject(ObjectReader& reader);
    // Reads and drops one value of any kind.
    bool skipValue();
    // Consumes c at the position itself (no white space skipped).
    bool expectChar(char c);

    // Reporting, for readers.
    void error(const std::string& message);
    void warning(const std::string& message);
    // Error "Expecting " what ", but found " found ".".
    void expectingError(const std::string& what, const std::string& found);
    // expectingError with the character at the position, quoted.
    void unexpectedError(const std::string& what);
    // Error / warning "Unknown member '" name "'.".
    void unknownMemberError(const std::string& name);
    void unknownMemberWarning(const std::string& name);

    // "'" c "'", cut at the first zero character (so the terminator gives "'").
    static std::string quoteChar(char c);
    // The closing double quote of a string whose characters begin at from (escaped quotes
    // skipped), or the terminating zero when the string is not closed.
    static const char* findStringEnd(const char* from);

private:
    friend class JSonObjectIterator;

    // Reads a string whose opening quote is at the position.
    bool readQuoted(std::string& out);
    // Counts one more level of nesting; false (with an error) beyond kMaxDepth.
    bool enterContainer();
    bool readArrayElements(ArrayReader& reader);

    const char* m_position;
    const char* m_start;
    ErrorHandler& m_errorHandler;
    bool m_valueConsumed = false;
    int m_depth = 0;
};

// State of one object read: begin reads '{', then readMember and next alternate until done.
class JSonObjectIterator {
public:
    explicit JSonObjectIterator(VtJSonParser& parser) : parser(parser) {}

    // Consumes '{'; an immediately following '}' finishes the (empty) object.
    bool begin();
    // The member name and the ':' directly after its closing quote.
    bool readMemberName(std::string& name);
    // Name, then the reader's member operation; a value left unread is warned about and
    // skipped.
    bool readMember(VtJSonParser::ObjectReader& reader);
    // After a member: '}' finishes, ',' makes another member pending.
    bool next();

    VtJSonParser& parser;
    bool done = false;
    bool memberPending = false;
};

// Accepts and drops any value (containers are read to their end).
class JSonParser_IgnoreValueHandler : public VtJSonParser::ValueHandler {
public:
    bool number(VtJSonParser&, double) override { return true; }
    bool string(VtJSonParser&, const std::string&) override { return true; }
    bool array(VtJSonParser& parser) override;
    bool object(VtJSonParser& parser) override;
    bool null(VtJSonParser&) override { return true; }
};

// Reads and drops every element.
class JSonParser_IgnoreArrayReader : public VtJSonParser::ArrayReader {
public:
    bool element(VtJSonParser& parser) override;
};

// Reads and drops every member's value.
class JSonParser_IgnoreObjectReader : public VtJSonParser::ObjectReader {
public:
    bool member(const std::string& name, VtJSonParser& parser) override;
};

// Reads every element with the value handler given at construction (not owned).
class JSonParser_GenericArrayReader : public VtJSonParser::ArrayReader {
public:
    explicit JSonParser_GenericArrayReader(VtJSonParser::ValueHandler& handler)
        : m_handler(handler) {}
    bool element(VtJSonParser& parser) override;

private:
    VtJSonParser::ValueHandler& m_handler;
};
