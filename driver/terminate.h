#pragma once

// The one way the main program ends, normally or on a fatal condition.

// A step of the run's shutdown; receives Terminate's message (null for a normal end) and
// the argument it was registered with.
using ShutdownStep = void (*)(const char* message, void* arg);

// Appends a step to the shutdown; steps run in the order they were added. False (with a
// line on the standard error stream) when the fixed table of steps is full.
bool addShutdownStep(ShutdownStep step, void* arg = nullptr);

// With a message, prints "Terminate: message=<message>" on the standard error stream; then
// saves the drift outputs of currentCalibrationDrift (when set), runs the shutdown steps
// and exits with status 1 when a message was given, else 0. A call
// made while a shutdown is already running (from a step, a crash or another thread) prints
// its message and ends the process at once, without running the steps again. Never returns.
[[noreturn]] void Terminate(const char* message);
