#include "params/params_services.h"

#include "toolkit/toolkit_services.h"

ParamsServices& paramsServices()
{
    static ParamsServices table;
    return table;
}

void reportMissingParamsService(const char* name)
{
    VtMissingService("params", name);
}
