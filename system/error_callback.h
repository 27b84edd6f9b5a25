#pragma once

#include "toolkit/function.h"

// How fatal reports travel: a reporter builds the message and hands it, with the callback
// that ends the program (Terminate in the main program), to an invoker, which makes the call.

// Receives a complete message; the program's callback does not return.
using VtErrorCallback = VtFunctionRef<void(const char* message)>;
// Calls callback with message.
using VtErrorInvoker = void (*)(VtErrorCallback callback, const char* message);

// The plain invoker: calls callback with message; an empty callback does nothing.
void invokeErrorCallback(VtErrorCallback callback, const char* message);
