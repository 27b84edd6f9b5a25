#pragma once

#include "toolkit/function.h"
#include "toolkit/str.h"

#include <iostream>
#include <ostream>

// The rates the acquisition hosts report in their realtime messages; null until one arrives.
// Owned by the driver and read by its rate estimates.
struct HostReportedRates
{
    VtNullable<float> frameRate;
    VtNullable<float> timecodeRate;
};

// Receives the events of the hosts' and the camera server's realtime messages. Built on the
// stack wherever host messages may arrive, over the run's rates and a log stream.
class RealtimeMessageHandler
{
public:
    explicit RealtimeMessageHandler(HostReportedRates& rates, std::ostream& log = std::cerr)
        : m_rates(rates), m_log(log) {}

    // "Got frame rate: <rate>" on the log; the frame rate becomes rate.
    void frameRate(float rate);
    // "Got timecode rate: <rate>" on the log; the timecode rate becomes rate.
    void timecodeRate(float rate);
    // "Got unknown message: <text>" on the log.
    void unknownMessage(const VtStr& text);

private:
    HostReportedRates& m_rates;
    std::ostream& m_log;
};

// The message function handed to readFramePrefixFromHost. No message kind is parsed yet:
// every text is reported as unknown.
void handleServerMessageCallback(RealtimeMessageHandler& handler, const VtStr& text);
