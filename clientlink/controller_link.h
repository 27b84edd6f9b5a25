#pragma once

#include <cstdint>

// The controller connection: the one client program that steers the run.

// Prints "Waiting for connection", accepts one connection on listenDescriptor (waiting as
// long as it takes, giving way to a termination signal), prints "Client connected" and then the peer ("Client address
// <dotted address> port <port>"), and returns the connected descriptor. A failed accept
// prints "Could not accept a connection." and exits with status 1. Lines go to the standard
// error stream.
int acceptController(int listenDescriptor);

// How long the arguments of one controller command may take to arrive, counted from its
// command byte; a command still incomplete then ends the run.
constexpr int kControllerArgumentSeconds = 5;

// The deadline for the arguments of a command whose byte was read now, in microseconds on
// the clock of timingNow.
int64_t controllerArgumentDeadline();
