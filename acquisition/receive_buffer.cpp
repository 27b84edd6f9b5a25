/*
 * Asks the kernel how many bytes are queued, so looking for data consumes none.
 */
#include "acquisition/receive_buffer.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

bool receiveBufferHasData(int descriptor)
{
    int queued = 0;
    if (::ioctl(descriptor, FIONREAD, &queued) != 0) return false;
    return queued > 0;
}

void markReceiveBufferClosed(int descriptor)
{
    ::shutdown(descriptor, SHUT_RD);
}
