#pragma once

#include "toolkit/str.h"

#include <cstdarg>
#include <ostream>

// A chain of error and warning messages that an operation hands back to its
// caller. The newest message comes first; a status counts as failed when its
// newest message is an error (first() && first()->isError()).
class VtStatus
{
public:
    // One message of a chain; it owns the older messages behind it.
    class Message
    {
    public:
        // An error with a null text and no next message.
        Message() = default;
        // A message with the given flag, text and (owned) next message.
        Message(bool isWarning, const VtStr& text, Message* next);
        // Deep copies: the flag, the text and every message behind it.
        Message(const Message& other);
        Message& operator=(const Message& other);
        // Frees the messages behind this one.
        ~Message();
        // Frees the messages behind this one; it becomes the last.
        void destroyChain();

        bool isError() const { return !m_isWarning; }
        bool isWarning() const { return m_isWarning; }
        void setWarning() { m_isWarning = true; }
        void setError() { m_isWarning = false; }
        // A copy of the text.
        VtStr text() const { return m_text; }
        bool hasNext() const { return m_next != nullptr; }
        Message* next() { return m_next; }
        const Message* next() const { return m_next; }

        // Appends "\n" and line to the text.
        void appendLine(const VtStr& line);
        // Puts line and "\n" in front of the text.
        void prependLine(const VtStr& line);
        // Writes this chain as a report with the given prefix; mode 0 wraps
        // each text at 70 columns, mode 1 writes it as it is.
        void print(std::ostream& out, const char* prefix, int mode) const;

    private:
        friend class VtStatus;

        // New deep copy of a chain (null for null).
        static Message* copyChain(const Message* from);

        bool m_isWarning = false;
        VtStr m_text;
        Message* m_next = nullptr;
    };

    // Empty status.
    constexpr VtStatus() noexcept = default;
    // Deep copies of the other's chain.
    VtStatus(const VtStatus& other);
    VtStatus& operator=(const VtStatus& other);
    // Frees the chain.
    ~VtStatus();

    // Free the chain; the status becomes empty.
    void clear() { freeMessages(); }
    void freeMessages();

    // The newest message, or null.
    Message* first() { return m_first; }
    const Message* first() const { return m_first; }
    bool hasMessages() const { return m_first != nullptr; }
    // True when the newest message is a warning; false for an error or none.
    bool isWarning() const { return m_first && m_first->isWarning(); }

    // Frees the messages pushed after mark, a message of the chain (or null, the chain's
    // end), so that what was on the status before a step stays. A mark that is not in the
    // chain empties the status.
    void removeNewerThan(const Message* mark);

    // Push an error with a copy of text.
    void error(const VtStr& text);
    void pushError(const VtStr& text);
    // Push an error formatted printf-style (cut at 1023 characters).
    void errorf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void reportErrorf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void pushErrorV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // Push a warning with a copy of text.
    void warning(const VtStr& text);
    void pushWarning(const VtStr& text);
    // Push a warning formatted printf-style (cut at 1023 characters).
    void warningf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void reportWarningf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Appends "\n" and a formatted line to the newest message; nothing when empty.
    void appendDetailf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Puts a formatted line and "\n" in front of the newest message; nothing when empty.
    void prependContextf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Writes the chain to out (wrapped layout) and frees it. True when the
    // newest message was an error; false, with no output, when empty.
    bool report(std::ostream& out);
    // report to the standard error stream.
    bool reportToCerr();

private:
    void push(bool isWarning, const VtStr& text);

    Message* m_first = nullptr;
};

// The process-wide default status, empty at start, freed at exit. Unguarded:
// used from the main thread only.
extern VtStatus VtDefaultStatus;

// Push operations on the default status.
void VtError(const VtStr& text);
void VtErrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VtWarning(const VtStr& text);
void VtWarningf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reports the default status to stderr and clears it; true when its newest
// message was an error.
bool VtReportStatus();
// When the default status's newest message is an error, first pushes a
// further formatted error as context in front of it; then VtReportStatus.
bool VtReportStatusf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a message chain (newest first) as one report without freeing it:
// two line ends, "ERROR: " or "WARNING: " after the newest message's kind,
// the texts with older ones indented under the first. Mode 0 wraps each text
// at 70 columns (tab stops every 8), mode 1 writes them as they are. A null
// chain writes nothing. Returns out.
std::ostream& VtStatusPrint(std::ostream& out, const VtStatus::Message* chain, int mode = 0);
std::ostream& VtStatusPrint(std::ostream& out, const VtStatus& status, int mode = 0);
// Writes one message text of a report (isWarning: the report's kind), with
// continuation lines indented under the prefix.
void VtPrintMessageText(std::ostream& out, bool isWarning, const VtStr& text, int mode);
// The text VtStatusPrint writes for the status's chain in mode 1 (empty when
// the status is empty).
VtStr statusMessageText(const VtStatus& status);
// The text VtStatusPrint writes for a chain in mode 0, assigned to text.
void statusChainText(const VtStatus::Message* chain, VtStr& text);

// The cancel hook the long readers ask: this system registers no cancel callback, so the
// answer is always false and the default status is left unchanged.
bool VtCheckCanceled();
