#pragma once

// The value channel operations of the client link that remote problems read their values
// through (clientlink/value_channel_reader.h). The client link sits above this library, so
// the program fills the table once at start-up (fillServiceTables), tests with a peer of
// their own or with fakes. Calling an operation whose entry is empty stops the program with
// "Missing remote service: <entry>." (abort): nothing falls back silently.

struct ValueChannel_t;  // the client link's channel record, only handed back to it here

struct RemoteValueServices
{
    // Connects to port of host and reads the server's value count; null on failure (the
    // reason printed).
    ValueChannel_t* (*valueChannelConnect)(const char* host, int port) = nullptr;
    // Values per record of the channel.
    int (*valueChannelCount)(const ValueChannel_t* channel) = nullptr;
    // Reads the next record into values (the channel's count of floats); 0 when the server
    // disconnected, stalled or failed, else 1.
    int (*valueChannelRead)(ValueChannel_t* channel, float* values) = nullptr;
    // Closes and frees the channel.
    void (*valueChannelClose)(ValueChannel_t* channel) = nullptr;
};

// The process-wide table. Written at start-up only.
RemoteValueServices& remoteValueServices();

// --- Steps ---

// The entry; stops naming it when it is empty.
template <typename F>
F requireRemoteValueService(F entry, const char* name);
[[noreturn]] void reportMissingRemoteValueService(const char* name);

template <typename F>
F requireRemoteValueService(F entry, const char* name)
{
    if (entry == nullptr) reportMissingRemoteValueService(name);
    return entry;
}
