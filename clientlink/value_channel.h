#pragma once

// The value channel of server mode: a reader connected over TCP that receives the run's
// values. Only the socket form exists so far.
struct ValueChannel_t
{
    int descriptor = -1;  // the reader's connection
};

// Ends the channel: sends two zero 32-bit words (the end mark), prints "Waiting for reader
// to detach" on the standard error stream, reads until the reader closes, closes the
// descriptor and frees the channel.
void valueChannelClose(ValueChannel_t* channel);
