/*
 * Enters the value channel functions in the remote value services table, so that code holding the
 * table can call them through its pointers.
 */
#include "clientlink/remote_channel_services.h"

#include "analysis/remote_value_services.h"
#include "clientlink/value_channel.h"
#include "clientlink/value_channel_reader.h"

void installRemoteChannelServices()
{
    RemoteValueServices& s = remoteValueServices();
    s.valueChannelConnect = &valueChannelConnect;
    s.valueChannelCount = &valueChannelCount;
    s.valueChannelRead = &valueChannelRead;
    s.valueChannelClose = &valueChannelClose;
}
