#pragma once

// In-memory input and output for the glob data file tests and benchmark.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace glob_test {

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values) out.push_back(static_cast<unsigned char>(v));
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A descriptor reader over a byte array: delivers what is left up to the request (a short
// count at the end). With failAt set, a request reaching past that offset fails with -1
// (the bytes before it are not delivered). Counts its calls.
struct MemoryReader
{
    explicit MemoryReader(Bytes data, long failAt = -1) : data(std::move(data)), failAt(failAt) {}

    int operator()(int, void* buffer, int count)
    {
        ++calls;
        if (count <= 0) return 0;
        if (failAt >= 0 && static_cast<long>(at) + count > failAt) return -1;
        const std::size_t left = data.size() - at;
        const std::size_t n = static_cast<std::size_t>(count) < left ? count : left;
        if (n > 0) std::memcpy(buffer, data.data() + at, n);
        at += n;
        return static_cast<int>(n);
    }
    // The same without a descriptor, as a byte reader.
    int operator()(void* buffer, int count) { return (*this)(0, buffer, count); }

    Bytes data;
    long failAt;
    std::size_t at = 0;
    int calls = 0;
};

// A FILE writing into memory.
class MemoryFile
{
public:
    MemoryFile() : file(open_memstream(&m_data, &m_size)) {}
    ~MemoryFile()
    {
        if (file) std::fclose(file);
        std::free(m_data);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Everything written so far.
    Bytes bytes()
    {
        std::fflush(file);
        return Bytes(m_data, m_data + m_size);
    }

    std::FILE* file;

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace glob_test
