/*
 * Keeps the client closed: connect reports an error and leaves the descriptor at -1, and reads
 * deliver nothing.
 */
#include "acquisition/imu_server_client.h"

#include "toolkit/status.h"

bool IMUServerClient::connect(const VtStr& /*address*/)
{
    VtDefaultStatus.error("IMU servers are not supported yet.");
    return false;
}

void IMUServerClient::start()
{
}

bool IMUServerClient::isReadable() const
{
    return false;
}

bool IMUServerClient::receivePacket(ImuFrame& /*sample*/)
{
    return false;
}

void IMUServerClient::close()
{
    m_descriptor = -1;
}
