#pragma once

#include "toolkit/str.h"

// A TCP socket descriptor with error reporting: every failing operation adds
// an error to the default status (VtDefaultStatus) and leaves the object
// usable. Copied as a plain value; nothing closes the descriptor on
// destruction, so the owner calls close() or closeIfOpen(). Operations that
// can fail return true on success.
class VtSocket
{
public:
    // Closed (descriptor -1), backlog 5.
    VtSocket() = default;

    // New socket with SO_REUSEADDR set; "Error creating socket: %s" on failure.
    bool create();
    bool isOpen() const { return m_fd != -1; }
    // Closes; the descriptor becomes -1 even when closing fails
    // ("Error closing socket: %s").
    bool close();
    bool closeIfOpen();

    // Binds to the port on all local addresses; "Error binding socket: %s".
    bool bind(int port);
    // Listens with the backlog field; "Could not listen on invalid socket"
    // when closed, "Error listening on socket: %s" when listen fails.
    bool listen();
    // Accepts one connection into other (-1 there on failure); "Error
    // accepting connection on socket: %s".
    bool accept(VtSocket& other);
    // Connects to host and port; a failure adds "Error connecting to <host>
    // on port <port>" with the resolver's or the system's error text. A
    // connect in progress on a non-blocking socket counts as success.
    bool connect(const char* host, int port);

    // One VtSocketWrite; its result.
    int write(const void* data, int length);
    // Sends the whole buffer; "Error sending data on socket: %s" on failure.
    bool send(const void* data, int length);
    // True when data, a connection or the peer's close is waiting.
    bool isReadable() const;
    // Zero-fills the buffer, then reads exactly length bytes: length, fewer
    // when the peer closed, or -1 ("Error receiving data on socket: %s").
    int receive(void* buffer, int length);
    // One recv(2); its result.
    int recv(void* buffer, int length);

    // O_NONBLOCK state; false with "Error getting socket options: %s" when
    // the flags cannot be read.
    bool isNonBlocking() const;
    // Sets or clears O_NONBLOCK, keeping the other status flags.
    bool setNonBlocking(bool nonBlocking);
    void setNoDelay(bool on);

    // Dotted text of the own / the peer's address; null when unknown.
    VtStr localAddress() const;
    VtStr peerAddress() const;

    int descriptor() const { return m_fd; }
    int backlog() const { return m_backlog; }

private:
    int m_fd = -1;
    int m_backlog = 5;
};
