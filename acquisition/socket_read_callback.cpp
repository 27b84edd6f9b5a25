/*
 * Repeats read() until the request is filled. After a partial transfer the caller gets no count of
 * the bytes already stored in the buffer.
 */
#include "acquisition/socket_read_callback.h"

#include <unistd.h>

#include <cstddef>

int readSocketCallback(int descriptor, void* buffer, int count)
{
    if (count < 1) return 0;
    char* p = static_cast<char*>(buffer);
    std::size_t left = static_cast<std::size_t>(count);
    while (left > 0) {
        const ssize_t n = read(descriptor, p, left);
        if (n <= 0) return static_cast<int>(n);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return count;
}
