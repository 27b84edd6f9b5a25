#pragma once

// The process entry of the tracking program and its signal routes into Terminate.

// main's steps before the driver: the crash handler (crashedCallback) and the kill handler
// (killedCallback, deferred to the main thread), the rate thresholds, the run clock and
// whether the standard error stream is a terminal.
void startProcess();

// The driver: the one-argument forms, the option pass, then the run. Every run ends through
// Terminate or exit; returns 1 only when -motion_est gave no frame ids.
int mokarMain(int argc, char** argv);

// Terminate with "mokar was killed".
[[noreturn]] void killedCallback();
// Writes "Terminate: message=mokar crashed" with write(2), then Terminate's steps with that
// message; a second fault or a hang within the crash guard ends the process with status 1.
[[noreturn]] void crashedCallback();

// Between start-up steps, in waits and once per frame: a kill signal recorded since the last
// check ends the run through killedCallback on this (the main) thread.
void checkTerminationSignal();
