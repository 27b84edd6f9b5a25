#pragma once

#include "acquisition/acquire_hosts.h"
#include "acquisition/realtime_message_handler.h"
#include "toolkit/array.h"

// Waits until every waited-for host has started its next frame, and tells when the first
// one did, in seconds on the run's clock (timingNow); false when the wait failed.
class VhAbstractFrameWaiter
{
public:
    virtual ~VhAbstractFrameWaiter() = default;
    virtual bool waitForFrames(double* arrivalTime, RealtimeMessageHandler& handler) = 0;
};

// The waiter over the listed hosts of the table. Live hosts are not supported yet.
class FrameWaiter : public VhAbstractFrameWaiter
{
public:
    // hostIndices: the table records to wait for (those whose fd is not -1), in table order.
    // Borrows both.
    FrameWaiter(const VtDArray<int>& hostIndices, const HostTable& table)
        : m_hostIndices(hostIndices), m_table(table) {}

    // Without hosts, takes the time (when arrivalTime is given) and returns true. With hosts,
    // ends the run with "Live acquisition hosts are not supported yet." (VtTerminate).
    bool waitForFrames(double* arrivalTime, RealtimeMessageHandler& handler) override;

private:
    const VtDArray<int>& m_hostIndices;
    const HostTable& m_table;
};
