#include "acquisition/receive_buffer.h"

#include <sys/ioctl.h>

bool receiveBufferHasData(int descriptor)
{
    int queued = 0;
    if (::ioctl(descriptor, FIONREAD, &queued) != 0) return false;
    return queued > 0;
}
