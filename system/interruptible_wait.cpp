/*
 * Cuts a wait on a descriptor into short poll slices and looks for a recorded termination signal
 * before each one, so that a deferred signal is noticed after at most about one slice.
 */
#include "system/interruptible_wait.h"

#include "system/crash_handler.h"
#include "system/timing_clock.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>

void VtGiveWayToTermination()
{
    if (VtPendingTerminationSignal() != 0) VtRunPendingTermination();
}

int VtPollGivingWay(int fd, short events, int timeoutMs, short* revents)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    const int64_t deadline = timingNow() + int64_t{timeoutMs} * 1000;
    for (;;) {
        VtGiveWayToTermination();
        int slice = kTerminationCheckMilliseconds;
        if (timeoutMs >= 0) {
            const int64_t left = deadline - timingNow();
            if (left <= 0) return 0;
            // Rounded up: with 300 microseconds left the slice is 1 ms, where truncation would
            // give 0 and a busy loop.
            const int64_t leftMs = (left + 999) / 1000;
            if (leftMs < slice) slice = static_cast<int>(leftMs);
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, slice);
        if (r > 0) {
            if (revents != nullptr) *revents = p.revents;
            return 1;
        }
        if (r < 0 && errno != EINTR) return -1;
    }
}
