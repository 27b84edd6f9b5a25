/*
 * Collects error and warning messages in a singly linked chain and prints them as one report. Each
 * push makes a new head that takes over the older messages, so the newest message decides whether
 * the status counts as failed and which prefix the whole report gets. Messages own what lies
 * behind them, which is why the copying and freeing code works in loops and unlinks before
 * deleting. The free functions at the end do the same work on the process-wide default status or
 * turn a chain into text.
 */
#include "toolkit/status.h"

#include "toolkit/char_buffer.h"
#include "toolkit/streams.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace
{

// Formatted message texts are cut at 1023 characters.
constexpr size_t kFormatBufferSize = 1024;

// The indents below carry as many blanks as these prefixes have characters, 7 and 9; change a
// prefix and its indent together.
const char kErrorPrefix[] = "ERROR: ";
const char kWarningPrefix[] = "WARNING: ";
// Continuation lines line up under the text after the prefix.
const char kErrorIndent[] = "\n       ";
const char kWarningIndent[] = "\n         ";

// Declared apart from its body because GCC does not accept the attribute in this place on a
// definition; the 0 says that the arguments come as a va_list and cannot be checked.
VtStr formatText(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

VtStr formatText(const char* format, va_list args)
{
    char buffer[kFormatBufferSize];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return VtStr(buffer);
}

} // namespace

// The message sink of code that is given no status: one per process by design.
constinit VtStatus VtDefaultStatus;

// --- VtStatus::Message ---

VtStatus::Message::Message(bool isWarning, const VtStr& text, Message* next)
    : m_isWarning(isWarning), m_text(text), m_next(next)
{
}

VtStatus::Message::Message(const Message& other)
    : m_isWarning(other.m_isWarning), m_text(other.m_text), m_next(copyChain(other.m_next))
{
}

VtStatus::Message& VtStatus::Message::operator=(const Message& other)
{
    if (this == &other)
        return *this;
    // Copy before freeing: other may be one of the messages behind this one.
    Message* copy = copyChain(other.m_next);
    VtStr text = other.m_text;
    const bool isWarning = other.m_isWarning;
    destroyChain();
    m_isWarning = isWarning;
    m_text = text;
    m_next = copy;
    return *this;
}

VtStatus::Message::~Message()
{
    destroyChain();
}

void VtStatus::Message::destroyChain()
{
    // Iterative, newest first, so that a long chain cannot exhaust the stack.
    Message* message = m_next;
    m_next = nullptr;
    while (message)
    {
        Message* older = message->m_next;
        // With its link cut, the deleted message's own destructor finds nothing to free, so
        // deletes do not nest.
        message->m_next = nullptr;
        delete message;
        message = older;
    }
}

VtStatus::Message* VtStatus::Message::copyChain(const Message* from)
{
    Message* head = nullptr;
    // tail points at the link to fill next, first head and then each copy's m_next, which keeps
    // the order newest first without a special case for the first message.
    Message** tail = &head;
    for (; from; from = from->m_next)
    {
        *tail = new Message(from->m_isWarning, from->m_text, nullptr);
        tail = &(*tail)->m_next;
    }
    return head;
}

void VtStatus::Message::appendLine(const VtStr& line)
{
    m_text = m_text + "\n" + line;
}

void VtStatus::Message::prependLine(const VtStr& line)
{
    m_text = line + "\n" + m_text;
}

void VtStatus::Message::print(std::ostream& out, const char* prefix, int mode) const
{
    out << std::endl << std::endl;
    out << prefix;
    VtPrintMessageText(out, m_isWarning, m_text, mode);
    out << std::endl;
    const std::streamsize indent = static_cast<std::streamsize>(std::strlen(prefix));
    for (const Message* older = m_next; older; older = older->m_next)
    {
        for (std::streamsize i = 0; i < indent; ++i)
            out.put(' ');
        // Older messages take the indent of the newest one's kind, not their own, so that the
        // report stays in one column.
        VtPrintMessageText(out, m_isWarning, older->m_text, mode);
        out << std::endl;
    }
    out << std::endl;
    out.flush();
}

// --- VtStatus ---

VtStatus::VtStatus(const VtStatus& other)
    : m_first(other.m_first ? new Message(*other.m_first) : nullptr)
{
}

VtStatus& VtStatus::operator=(const VtStatus& other)
{
    if (this == &other)
        return *this;
    Message* copy = other.m_first ? new Message(*other.m_first) : nullptr;
    freeMessages();
    m_first = copy;
    return *this;
}

VtStatus::~VtStatus()
{
    freeMessages();
}

void VtStatus::freeMessages()
{
    delete m_first;
    m_first = nullptr;
}

void VtStatus::removeNewerThan(const Message* mark)
{
    while (m_first != nullptr && m_first != mark) {
        Message* newest = m_first;
        m_first = newest->m_next;
        // Unlinking first is essential: the destructor frees everything behind a message, mark
        // included. With a chain C, B, A and mark A, C and B go and A stays.
        newest->m_next = nullptr;
        delete newest;
    }
}

void VtStatus::push(bool isWarning, const VtStr& text)
{
    // The new message is given the old head and owns it from here on.
    m_first = new Message(isWarning, text, m_first);
}

void VtStatus::error(const VtStr& text)
{
    push(false, text);
}

void VtStatus::pushError(const VtStr& text)
{
    push(false, text);
}

// Takes a va_list so that variadic wrappers such as VtErrorf can hand their arguments on.
void VtStatus::pushErrorV(const char* format, va_list args)
{
    push(false, formatText(format, args));
}

void VtStatus::errorf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    pushErrorV(format, args);
    va_end(args);
}

void VtStatus::reportErrorf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    pushErrorV(format, args);
    va_end(args);
}

void VtStatus::warning(const VtStr& text)
{
    push(true, text);
}

void VtStatus::pushWarning(const VtStr& text)
{
    push(true, text);
}

void VtStatus::warningf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    push(true, formatText(format, args));
    va_end(args);
}

void VtStatus::reportWarningf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    push(true, formatText(format, args));
    va_end(args);
}

void VtStatus::appendDetailf(const char* format, ...)
{
    if (!m_first)
        return;
    va_list args;
    va_start(args, format);
    m_first->appendLine(formatText(format, args));
    va_end(args);
}

void VtStatus::prependContextf(const char* format, ...)
{
    if (!m_first)
        return;
    va_list args;
    va_start(args, format);
    m_first->prependLine(formatText(format, args));
    va_end(args);
}

bool VtStatus::report(std::ostream& out)
{
    if (!m_first)
        return false;
    // Read before the chain is freed. Only the newest message counts: an error followed by a
    // warning is printed as a warning report and gives false.
    const bool failed = m_first->isError();
    VtStatusPrint(out, m_first, 0);
    freeMessages();
    return failed;
}

bool VtStatus::reportToCerr()
{
    return report(std::cerr);
}

// --- Default status ---

void VtError(const VtStr& text)
{
    VtDefaultStatus.error(text);
}

void VtErrorf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VtDefaultStatus.pushErrorV(format, args);
    va_end(args);
}

void VtWarning(const VtStr& text)
{
    VtDefaultStatus.warning(text);
}

void VtWarningf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VtDefaultStatus.warning(formatText(format, args));
    va_end(args);
}

bool VtReportStatus()
{
    return VtDefaultStatus.report(std::cerr);
}

bool VtReportStatusf(const char* format, ...)
{
    const VtStatus::Message* newest = VtDefaultStatus.first();
    // Context is added to errors alone; pushing it on a warning would turn the result into a
    // failure.
    if (newest && newest->isError())
    {
        va_list args;
        va_start(args, format);
        VtDefaultStatus.pushErrorV(format, args);
        va_end(args);
    }
    return VtReportStatus();
}

// --- Printing ---

std::ostream& VtStatusPrint(std::ostream& out, const VtStatus::Message* chain, int mode)
{
    if (chain)
        chain->print(out, chain->isWarning() ? kWarningPrefix : kErrorPrefix, mode);
    return out;
}

std::ostream& VtStatusPrint(std::ostream& out, const VtStatus& status, int mode)
{
    return VtStatusPrint(out, status.first(), mode);
}

void VtPrintMessageText(std::ostream& out, bool isWarning, const VtStr& text, int mode)
{
    // A null text prints as an empty one (never sets the stream's bad flag).
    const VtStr laidOut = mode == 0 ? VtStrWrap(text.c_str(), 70, 8) : text;
    const char* indent = isWarning ? kWarningIndent : kErrorIndent;
    const std::streamsize indentLength = static_cast<std::streamsize>(std::strlen(indent));
    const char* rest = laidOut.c_str();
    // Each line end in the text is replaced by the indent, which begins with a line end of its
    // own. In an error, a second line thus starts seven columns in; the last line gets no line end
    // here, print adds it.
    while (const char* lineEnd = std::strchr(rest, '\n'))
    {
        out.write(rest, lineEnd - rest);
        out.write(indent, indentLength);
        rest = lineEnd + 1;
    }
    out << rest;
}

VtStr statusMessageText(const VtStatus& status)
{
    // Goes through the printer, so the text includes the prefix and the blank lines around the
    // report; mode 1 keeps the lines unwrapped.
    VtOSStream text;
    VtStatusPrint(text, status.first(), 1);
    return text.str();
}

void statusChainText(const VtStatus::Message* chain, VtStr& text)
{
    VtOSStream out;
    VtStatusPrint(out, chain, 0);
    text = out.str();
}

// --- Cancel hook ---

bool VtCheckCanceled()
{
    // Nothing in this system cancels a read or a write part-way.
    return false;
}
