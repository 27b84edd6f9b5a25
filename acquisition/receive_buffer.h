#pragma once

// What is waiting on a host connection. The hosts' frames are read straight from their
// sockets, so the socket's own receive queue is the receive buffer.

// True when unread bytes are queued for the descriptor; false when none are, and for a
// descriptor that cannot say (closed, not a socket or pipe).
bool receiveBufferHasData(int descriptor);

// Marks the receive side of the connection as ended (shutdown for reading): later reads see
// the end of the stream. Called before a host connection is closed; a descriptor that is no
// socket is left as it is.
void markReceiveBufferClosed(int descriptor);
