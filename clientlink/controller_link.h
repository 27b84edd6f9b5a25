#pragma once

// The controller connection: the one client program that steers the run.

// Prints "Waiting for connection", accepts one connection on listenDescriptor (waiting as
// long as it takes), prints "Client connected" and then the peer ("Client address
// <dotted address> port <port>"), and returns the connected descriptor. A failed accept
// prints "Could not accept a connection." and exits with status 1. Lines go to the standard
// error stream.
int acceptController(int listenDescriptor);
