#pragma once

// Slot through which system code ends the program on a fatal condition. The main program
// installs its own termination (which runs the shutdown of the run); system code cannot
// reach it directly because it sits above this library.

// Receives the message (or null for a normal end); must not return.
using VtTerminateHandler = void (*)(const char* message);

// Installs the handler; null restores the default.
void VtSetTerminateHandler(VtTerminateHandler handler);
// The installed handler, or null when the default is in use.
VtTerminateHandler VtInstalledTerminateHandler();

// Hands the message to the installed handler. Without one (or should it return), prints
// "Terminate: message=" and the message on the standard error stream when a message is
// given and exits with status 1, else 0. Never returns.
[[noreturn]] void VtTerminate(const char* message);
