#pragma once

#include "toolkit/status.h"
#include "toolkit/streams.h"

#include <ios>

class ClientOutput;

// The one way the main program ends, normally or on a fatal condition. It runs the shutdown
// steps that the run's resources registered when they were opened, in a fixed order of
// phases, delivers the message to exactly one place (the controller, else the tracking error
// file, else the standard error stream) and exits.

// With a message: "Terminate: message=<message>" on the standard error stream, then the
// shutdown steps; exit status 1 with a message, else 0, and 1 as well when a step marks the
// shutdown failed (a result file that fails to close). On
// the main thread only: called on a pool thread it hands its message to the main thread (the
// first message wins), ends that thread, and the stage's poster terminates with it
// (terminateIfWorkerEnded).
// A call while a shutdown runs prints its message and exits at once. Never returns.
[[noreturn]] void Terminate(const char* message);

// A step of the run's shutdown; receives Terminate's message (null for a normal end) and
// the argument it was registered with.
using ShutdownStep = void (*)(const char* message, void* arg);

// Where a step runs in the shutdown. Phases run in this order whatever the order the steps
// were added in; within a phase, steps run in the order they were added. The message goes to
// the tracking error file (else the standard error stream) after the Message phase unless a
// step there delivered it.
enum class ShutdownPhase {
    AudioRecorder,   // the audio child stopped
    DriftData,       // the drift outputs saved
    MarkerLossFile,  // the marker loss file
    Recordings,      // the backups and the raw data of a new project
    Steps,           // what other parts of the driver release (the worker pool's join)
    Message,         // the message to the controller
    OutputChannel,   // the output pipe
    Controller,      // the shutdown message and the controller's drain
    ListenSocket,
    ValueChannel,
    Statistics,      // the run statistics on a terminal
    OutputMap,
    MotionFile,      // its trailer and its close
};

// Appends a step to the shutdown's phase. False (with a line on the standard error stream)
// when the fixed table of steps is full.
bool addShutdownStep(ShutdownStep step, void* arg = nullptr,
                     ShutdownPhase phase = ShutdownPhase::Steps);

// Called by a step: the process exits with status 1 even on a normal end (a result file that
// failed to close).
void markShutdownFailed();
// Called by a Message step that delivered the message: it is not written to the error file.
void markShutdownMessageDelivered();

// The crash path: the announcement has already been written (async-signal-safe) by the
// caller, so it is not printed again; otherwise Terminate(message).
[[noreturn]] void terminateAnnounced(const char* message);

// When a pool thread's Terminate is pending: Terminate with its message on this thread.
void terminateIfWorkerEnded();

// Terminate with "No timing source.  Optical capture must be enabled or there must be an IMU
// that has fixed world position and orientation" when the run has no clock IMU.
void requireTimingSource();

// Opens path for output with mode (output is added); the stream's failure state tells
// whether it opened.
void openErrorFileStream(VtOFStream& stream, const char* path, std::ios::openmode mode);

// --- Steps ---

// How long the shutdown waits for the controller to close its end.
constexpr int kControllerDrainSeconds = 5;
// The error message (type 7) for the controller: 00 00 00 07, the text length (16 bits), the
// text cut to 65535 bytes; each piece through writeToClient on output.
void sendErrorMessage(ClientOutput& output, int descriptor, const char* message);
// The shutdown message (type 17) for the controller: 00 00 00 11.
void sendShutdownMessage(ClientOutput& output, int descriptor);
