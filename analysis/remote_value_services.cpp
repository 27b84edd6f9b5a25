#include "analysis/remote_value_services.h"

#include "toolkit/toolkit_services.h"

RemoteValueServices& remoteValueServices()
{
    // Process-wide like the other services tables: the hooks filled once by the start-up code.
    static RemoteValueServices table;
    return table;
}

void reportMissingRemoteValueService(const char* name)
{
    VtMissingService("remote", name);
}
