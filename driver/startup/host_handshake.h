#pragma once

#include "acquisition/acquire_hosts.h"
#include "toolkit/function.h"

// The start handshake with the live acquisition hosts: hosts that offer realtime messages
// are switched into message mode, every host gets 'R', 'f' (compact globs), 't' (when the
// driver waits) and the rate byte ('0' at 30 Hz, else '1'); when waiting, the answers are
// collected ('t' asks for timecode with '1', 'r' ends a host's answer) and every host gets
// 'g'. Finally the hosts in message mode are asked to monitor the frame and timecode rates.

struct HostHandshakeOptions
{
    bool compactGlobs = true;   // without -slowsend
    int acquisitionRate = 60;
    // The whole handshake must be answered within this many seconds.
    double deadlineSeconds = 30.0;
};

// Calls between waits; ends the run when a kill signal arrived.
using HandshakeSignalCheck = VtFunctionRef<void()>;

// Nothing without hosts or with a globs file as the only host. A protocol error, a failed
// write or silence past the deadline end the run through Terminate. Returns whether some
// host has timecode (the run's timecode-available flag).
bool runHostHandshake(HostTable& hosts, const HostHandshakeOptions& options,
                      HandshakeSignalCheck checkSignal);
