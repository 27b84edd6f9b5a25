#pragma once

#include "clientlink/value_channel.h"

// The reading end of a TCP value channel, as remote problems use it. The writer greets the
// reader with its value count n (a big-endian 16-bit word), then sends one record per frame:
// n again, then per value its 16.16 fixed-point form (toolkit/fixed_point.h); a count of 0
// ends the stream. Every wait is bounded, so a writer that stalls cannot hold the run. Main
// thread only; messages are lines on the standard error stream.

// The connection and the greeting together take at most this long.
constexpr int kValueChannelConnectMilliseconds = 5000;
// A record takes at most this long to arrive whole.
constexpr int kValueChannelRecordMilliseconds = 1000;

// Connects to port of host, names the peer ("Connected to port <port> of host <host>
// (<address>)"), reads the greeting and prints "Received <n> as the variabled count". None
// on failure, after "Could not create a socket", "Could not connect to port <port> of host
// <host>" or, for a greeting that is not a positive count or does not come in time, "Error
// reading variable count". The caller owns the result (valueChannelClose).
ValueChannel_t* valueChannelConnect(const char* host, int port);

// Reads the next record into values (the channel's count of floats): 1 when read; 0 when
// the writer ended the stream, sent another count, closed, failed or took longer than a
// record may. A reader channel only.
int valueChannelRead(ValueChannel_t* channel, float* values);
