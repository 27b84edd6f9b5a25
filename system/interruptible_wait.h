#pragma once

// Waits of the main thread that a termination signal ends. With the signals deferred
// (VtDeferTerminationSignals) the handler only records the signal; these waits wake at least
// every kTerminationCheckMilliseconds and after every interruption and then run the recorded
// signal (VtRunPendingTermination, whose callback ends the process) before waiting on.

// The longest a wait sleeps between two looks at the recorded signal.
constexpr int kTerminationCheckMilliseconds = 100;

// Runs a recorded termination signal; returns when none is recorded (or it is held).
void VtGiveWayToTermination();

// Waits until fd has one of events (poll(2) flags), at most timeoutMs (negative: no limit),
// giving way to a termination signal meanwhile. 1 when ready (the events that came in
// *revents when given), 0 on time-out, -1 on a poll error or a negative fd (errno set).
int VtPollGivingWay(int fd, short events, int timeoutMs, short* revents = nullptr);
