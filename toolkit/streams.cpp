/*
 * Formats text into a growing memory block, reads existing text in place through the standard
 * stream classes, and writes floating-point numbers with a set count of digits. Output fills the
 * put area until it is full; overflow then enlarges the block through growAndPut and resizeBlock,
 * which may move it, so a pointer from c_str() can go stale on growth. An input buffer keeps
 * m_block null and uses just the get area. m_size has to match the real allocation, because the
 * end of the put area is computed from it.
 */
#include "toolkit/streams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace
{

constexpr int32_t kBlockStep = 1024;

[[noreturn]] void abortWith(const char* message)
{
    // No allocation here: memory is exhausted.
    std::fputs(message, stderr);
    // abort() need not flush stdio buffers, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

} // namespace

// --- VtSStreamBuf ---

VtSStreamBuf::VtSStreamBuf()
{
    m_block = static_cast<char*>(std::malloc(kBlockStep));
    if (m_block)
    {
        m_size = kBlockStep;
        setp(m_block, m_block + m_size);
    }
    // Without a block the put area stays empty, so the first write reaches
    // overflow, which reports the failure.
}

VtSStreamBuf::VtSStreamBuf(const char* text)
{
    // The get area is read only: the standard buffer never writes into it
    // (a put-back of a different character is refused by pbackfail).
    char* begin = const_cast<char*>(text);
    setg(begin, begin, begin + std::strlen(text));
}

VtSStreamBuf::~VtSStreamBuf()
{
    std::free(m_block);
}

bool VtSStreamBuf::growAndPut(int_type c)
{
    const int32_t oldSize = m_size;
    // The size is a 32-bit count: a block that cannot grow further counts as
    // an allocation failure instead of wrapping round.
    if (oldSize > INT32_MAX - kBlockStep)
    {
        if (m_abortOnFailure)
            abortWith("\nUnable to increase stream buffer size, aborting.\n");
        return false;
    }
    // resizeBlock takes the new size from m_size, so it is set first and put back on failure, when
    // the old block is still in place.
    m_size = oldSize + kBlockStep;
    if (!resizeBlock())
    {
        m_size = oldSize;
        return false;
    }
    char* pos = m_block + oldSize;
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        *pos++ = traits_type::to_char_type(c);
    // setp also moves pbase: when a full block of 1024 receives c, c lands at index 1024 and the
    // put area becomes 1025 to 2048. That is why length() counts from m_block and not from pbase.
    setp(pos, m_block + m_size);
    return true;
}

bool VtSStreamBuf::resizeBlock()
{
    // The result goes into its own pointer because a failed realloc returns null and leaves the
    // old block allocated.
    char* grown = static_cast<char*>(std::realloc(m_block, static_cast<size_t>(m_size)));
    if (!grown)
    {
        if (m_abortOnFailure)
            abortWith("\nUnable to increase stream buffer size, aborting.\n");
        return false;
    }
    m_block = grown;
    return true;
}

void VtSStreamBuf::setText(const char* text)
{
    if (!m_block)
        return;
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(INT32_MAX))
    {
        if (m_abortOnFailure)
            abortWith("\nUnable to increase stream buffer size, aborting.\n");
        return;
    }
    // The block grows to exactly the text's length, leaving no spare byte: 3000 characters give a
    // full block of 3000, which c_str() later enlarges to 4024 to fit the terminator.
    if (static_cast<int32_t>(length) > m_size)
    {
        const int32_t oldSize = m_size;
        m_size = static_cast<int32_t>(length);
        if (!resizeBlock())
        {
            m_size = oldSize;
            return;
        }
    }
    std::memcpy(m_block, text, length);
    setp(m_block, m_block + m_size);
    // setp put the write position back at the start; this moves it behind the copied text, so
    // later output appends.
    pbump(static_cast<int>(length));
}

void VtSStreamBuf::dump() const
{
    std::cerr << "Buffer is '";
    if (pptr() > pbase())
        std::cerr.write(pbase(), pptr() - pbase());
    std::cerr << "'\n";
}

const char* VtSStreamBuf::c_str()
{
    if (!m_block)
        return "";
    // The terminator needs a free byte. Passing EOF grows the block without storing a character,
    // and the put position stays put, so length() does not count the terminator.
    if (pptr() == epptr())
        growAndPut(traits_type::eof());
    *pptr() = '\0';
    return m_block;
}

int VtSStreamBuf::length() const
{
    return m_block ? static_cast<int>(pptr() - m_block) : 0;
}

int VtSStreamBuf::sync()
{
    return 0;
}

VtSStreamBuf::int_type VtSStreamBuf::underflow()
{
    return traits_type::eof();
}

VtSStreamBuf::pos_type VtSStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                              std::ios_base::openmode which)
{
    if (m_block != nullptr || (which & std::ios_base::in) == 0) return pos_type(off_type(-1));
    char* base = direction == std::ios_base::beg   ? eback()
                 : direction == std::ios_base::cur ? gptr()
                                                   : egptr();
    // With "hello", an offset of -2 from the end gives 5 - 2 = 3. A target equal to the length is
    // accepted and leaves the reader at end of input.
    const off_type target = (base - eback()) + offset;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

VtSStreamBuf::pos_type VtSStreamBuf::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

VtSStreamBuf::int_type VtSStreamBuf::overflow(int_type c)
{
    if (!m_block)
    {
        if (m_abortOnFailure)
            abortWith("\nUnable to allocate stream buffer, aborting.\n");
        return traits_type::eof();
    }
    if (!growAndPut(c))
        return traits_type::eof();
    // A successful call with EOF must not return EOF, which would read as failure.
    return traits_type::not_eof(c);
}

// --- Streams ---

VtSStreamBase::VtSStreamBase() = default;

VtSStreamBase::VtSStreamBase(const char* text) : m_buf(text) {}

// The base holding m_buf is listed before std::ostream, so the buffer is built before the stream
// receives its address and destroyed after it.
VtOSStream::VtOSStream() : VtSStreamBase(), std::ostream(&m_buf) {}

VtOSStream::~VtOSStream() = default;

VtISStream::VtISStream(const char* text) : VtSStreamBase(text), std::istream(&m_buf) {}

VtISStream::~VtISStream() = default;

VtOFStream::~VtOFStream()
{
    if (is_open())
        close();
}

// --- Number formatting ---

std::ostream& VtWriteFloat(std::ostream& out, float value)
{
    const std::streamsize precision = out.precision();
    const std::ios::fmtflags flags = out.flags();
    // Nine significant digits are enough to read any float back exactly; 0.1f prints as
    // 0.100000001.
    out.precision(9);
    out.unsetf(std::ios::fixed);
    out << static_cast<double>(value);
    out.precision(precision);
    out.flags(flags);
    return out;
}

std::ostream& VtWriteDouble(std::ostream& out, double value)
{
    char text[256];
    int length = std::snprintf(text, sizeof text, "%.*g", 16, value);
    if (length < 0)
        return out;
    // snprintf returns the length the full text would have had, so it is cut to the 255 characters
    // that fit.
    if (length >= static_cast<int>(sizeof text))
        length = static_cast<int>(sizeof text) - 1;
    // Unformatted output: the stream's width, precision and flags have no effect here.
    out.write(text, length);
    return out;
}
