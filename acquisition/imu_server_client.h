#pragma once

#include "capture/imu_data_file.h"
#include "toolkit/str.h"

// The client of one IMU server: connects, starts the stream and receives its packets as IMU
// samples. Live IMU servers are not supported yet: connecting fails, so the client stays
// closed and delivers nothing.
class IMUServerClient
{
public:
    IMUServerClient() = default;
    ~IMUServerClient() { close(); }
    IMUServerClient(const IMUServerClient&) = delete;
    IMUServerClient& operator=(const IMUServerClient&) = delete;

    // address is a host name, optionally followed by ':' and a port (default 4142). Leaves
    // the error "IMU servers are not supported yet." on the default status and returns false.
    bool connect(const VtStr& address);
    // Sends the start command; nothing while closed.
    void start();
    // A packet is waiting now (a poll that never blocks); false while closed.
    bool isReadable() const;
    // Reads one packet into sample; false on a bad packet and while closed.
    bool receivePacket(ImuFrame& sample);
    void close();

    bool isOpen() const { return m_descriptor != -1; }
    // Frame number of the last packet received, -1 before the first.
    int lastFrame() const { return m_lastFrame; }

private:
    int m_descriptor = -1;
    int m_lastFrame = -1;
};

inline constexpr int kDefaultImuServerPort = 4142;
