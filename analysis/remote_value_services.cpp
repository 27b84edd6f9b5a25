#include "analysis/remote_value_services.h"

#include "toolkit/toolkit_services.h"

RemoteValueServices& remoteValueServices()
{
    // The services table: the hooks of the process, filled once by the start-up code.
    static RemoteValueServices table;
    return table;
}

void reportMissingRemoteValueService(const char* name)
{
    VtMissingService("remote", name);
}
