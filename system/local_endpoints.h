#pragma once

#include "system/environment.h"
#include "toolkit/str.h"

// The program's local endpoints: its listening TCP sockets, reachable from this machine only
// unless QUARN_MOKAR_LISTEN names another address, and its output FIFO.

// Listens on the port (backlog as given, no SO_REUSEADDR) at 127.0.0.1, or at the IPv4
// address QUARN_MOKAR_LISTEN holds ("0.0.0.0": every address). The descriptor, or -1 with
// error set: "Invalid QUARN_MOKAR_LISTEN address '<value>'" for a value that is no dotted
// IPv4 address, else the failing call and the system's text.
int listenOnLocalPort(int port, int backlog, VtAbstractEnv& environment, VtStr& error);
int listenOnLocalPort(int port, int backlog, VtStr& error);

// Creates the FIFO at path with mode 0600 (no shell) and opens it write-only, waiting for a
// reader, without following a symbolic link. -1 with error set: "<path> already exists" when
// anything is at the path, "Cannot open <path>" when it cannot be opened, and a refusal when
// what was opened is not a FIFO of this user.
int createOutputPipe(const char* path, VtStr& error);
