#include "params/params_services.h"

#include "toolkit/toolkit_services.h"

ParamsServices& paramsServices()
{
    // The services table: the hooks of the process, filled once by the start-up code.
    static ParamsServices table;
    return table;
}

void reportMissingParamsService(const char* name)
{
    VtMissingService("params", name);
}
