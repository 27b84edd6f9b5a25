#pragma once

#include "toolkit/function.h"
#include "toolkit/str.h"

#include <iostream>
#include <ostream>

// Receives the events of the hosts' and the camera server's realtime messages. Built on the
// stack wherever host messages may arrive, over the rates the hosts report (owned by the
// driver, null until a host reports one) and a log stream.
class RealtimeMessageHandler
{
public:
    RealtimeMessageHandler(VtNullable<float>& frameRate, VtNullable<float>& timecodeRate,
                           std::ostream& log = std::cerr)
        : m_frameRate(frameRate), m_timecodeRate(timecodeRate), m_log(log) {}

    // "Got frame rate: <rate>" on the log; the frame rate becomes rate.
    void frameRate(float rate);
    // "Got timecode rate: <rate>" on the log; the timecode rate becomes rate.
    void timecodeRate(float rate);
    // "Got unknown message: <text>" on the log.
    void unknownMessage(const VtStr& text);

private:
    VtNullable<float>& m_frameRate;
    VtNullable<float>& m_timecodeRate;
    std::ostream& m_log;
};

// The message function handed to readFramePrefixFromHost. No message kind is parsed yet:
// every text is reported as unknown.
void handleServerMessageCallback(RealtimeMessageHandler& handler, const VtStr& text);
