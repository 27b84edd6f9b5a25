#pragma once

// The client pipe protocol requests that follow the controller's command byte 'Z'. Requests
// are not acted on yet: each is read whole and dropped, so the command stream stays in step.

// Reads the 32-bit big-endian length L and then L bytes from controllerDescriptor, through a
// fixed buffer, and prints "Client pipe protocol requests are not supported yet." on the
// standard error stream. L < 0 (or a failed read of it) prints "Invalid message length" and
// reads nothing more; a failed read of the bytes drops the request.
void readClientMessage(int controllerDescriptor);
