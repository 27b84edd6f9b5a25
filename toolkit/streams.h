#pragma once

#include "toolkit/str.h"

#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>
#include <streambuf>

// In-memory stream buffer. As an output buffer it writes into one malloc'ed
// block that grows in steps of 1024 bytes; the text always runs from the
// block's start to the put position. As an input buffer it reads a caller's
// zero-terminated text in place (no block, never refilled).
// Memory exhaustion is fatal: a fixed report on stderr, then abort.
class VtSStreamBuf : public std::streambuf
{
public:
    // Output buffer on a fresh block of 1024 bytes.
    VtSStreamBuf();
    // Input buffer whose get area is text up to its terminator; the text is
    // not copied and must stay alive and unchanged while the buffer is used.
    explicit VtSStreamBuf(const char* text);
    // Frees the block when there is one.
    ~VtSStreamBuf() override;

    VtSStreamBuf(const VtSStreamBuf&) = delete;
    VtSStreamBuf& operator=(const VtSStreamBuf&) = delete;

    // Enlarges the block by 1024 bytes, moves the put position to the end of
    // the old block and puts c there unless c is EOF. True on success.
    bool growAndPut(int_type c);
    // Reallocates the block to the current size. A failure prints a fixed
    // report and aborts (or answers false when abort-on-failure is clear).
    bool resizeBlock();
    // When a block exists: the put area holds a copy of text (without its
    // terminator), growing the block to the text's length when needed.
    void setText(const char* text);
    // Writes "Buffer is '", the put start .. put position, and "'\n" to stderr.
    void dump() const;
    // Put area full: grows the block (see growAndPut) and answers c, or EOF when
    // that fails; with no block at all, a fixed report and abort.
    int_type overflow(int_type c) override;

    // Terminates the text (growing the block when it is full) and returns the
    // block, or "" when there is none. Later writes overwrite the terminator.
    const char* c_str();
    // Number of characters from the block's start to the put position.
    int length() const;

protected:
    // Nothing to flush: answers 0.
    int sync() override;
    // End of input: an input buffer is never refilled.
    int_type underflow() override;
    // An input buffer moves its read position within the text (offsets from the text's
    // start); an output buffer, or a position outside the text, answers -1.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    char* m_block = nullptr;
    int32_t m_size = 0;
    bool m_abortOnFailure = true;
};

// Stream base holding one VtSStreamBuf, installed as the stream's buffer.
class VtSStreamBase : virtual public std::ios
{
public:
    VtSStreamBuf* buffer() { return &m_buf; }
    const VtSStreamBuf* buffer() const { return &m_buf; }

protected:
    // Output buffer on a fresh 1024-byte block.
    VtSStreamBase();
    // Input buffer reading text in place.
    explicit VtSStreamBase(const char* text);
    ~VtSStreamBase() override = default;

    VtSStreamBuf m_buf;
};

// Output stream formatting into memory. The text is taken with c_str() or
// str() once writing is done.
class VtOSStream : public VtSStreamBase, public std::ostream
{
public:
    // Output stream on a new 1024-byte block.
    VtOSStream();
    // Frees the block.
    ~VtOSStream() override;

    // The zero-terminated text written so far; valid until the next write.
    const char* c_str() { return m_buf.c_str(); }
    // A copy of the text written so far.
    VtStr str() { return VtStr(m_buf.c_str()); }
    // Number of characters written so far.
    int length() const { return m_buf.length(); }
};

// Input stream reading a caller's zero-terminated text in place; the text must
// stay alive and unchanged as long as the stream is used.
class VtISStream : public VtSStreamBase, public std::istream
{
public:
    explicit VtISStream(const char* text);
    ~VtISStream() override;
};

// The system's output file stream; destroying it closes the file.
class VtOFStream : public std::ofstream
{
public:
    using std::ofstream::ofstream;
    VtOFStream() = default;
    ~VtOFStream() override;
};

// Writes a float in general notation with 9 significant digits (scientific
// when the stream is set so); the stream's precision and flags are kept.
std::ostream& VtWriteFloat(std::ostream& out, float value);
// Writes a double as "%.*g" with 16 significant digits.
std::ostream& VtWriteDouble(std::ostream& out, double value);
