#pragma once

// The value channel of server mode: a reader connected over TCP that receives the run's
// values, or the controller's local channel, which so far only keeps its value count and
// drops the records written to it; or the reading end of a TCP channel
// (clientlink/value_channel_reader.h).
struct ValueChannel_t
{
    int descriptor = -1;  // the connection; -1 for the local channel
    int valueCount = 0;   // values per record
    bool reader = false;  // the reading end of a TCP channel
};

// The controller's local value channel of valueCount values per record (key: the controller
// port). Not carried yet: the channel keeps its count and drops every record; the first
// channel of the process prints "The value channel is not supported yet." on the standard
// error stream. The caller owns the result (valueChannelClose).
ValueChannel_t* valueChannelCreateShm(int valueCount, int key);

// In a forked child (the audio recorder): lets go of the local channel without ending it
// for the parent (no end mark, nothing removed) and frees this process's record of it. The
// local channel holds no shared segment yet, so only the record goes.
void valueChannelDetachShm(ValueChannel_t* channel);

// Writes one record of the channel's value count; 1 on success. The local channel drops it.
int valueChannelWrite(ValueChannel_t* channel, const float* values);

// The channel's values per record; 0 without a channel.
int valueChannelCount(const ValueChannel_t* channel);

// Ends the channel: sends two zero 32-bit words (the end mark), prints "Waiting for reader
// to detach" on the standard error stream, reads until the reader closes, closes the
// descriptor and frees the channel. A reading end only closes its descriptor and is freed.
void valueChannelClose(ValueChannel_t* channel);
