/*
 * Walks a host table and sends a monitor request to each host that is connected and in message
 * mode, lending the host's descriptor to a temporary socket object.
 */
#include "clientlink/host_monitoring.h"

#include "acquisition/kavra_protocol.h"
#include "acquisition/system_socket.h"

void requestHostMonitoring(HostTable& hosts, int kind)
{
    for (int h = 0; h < hosts.count; ++h) {
        AcquisitionHost& host = hosts.hosts[h];
        if (host.fd < 0 || !host.realtimeMessages) continue;
        VhSystemSocket socket(host.fd);
        VhKavraProtocol::requestMonitoring(socket, kind);
        socket.fd = -1;  // the host keeps its connection
    }
}

void requestHostMonitoring(int kind)
{
    requestHostMonitoring(acquireHostTable, kind);
}
