/*
 * Keeps one table of function pointers for the whole program and forwards model reading and
 * writing through it. An entry is tested before it is called, so the table has to be filled before
 * the first read or write.
 */
#include "model/model_services.h"

#include "toolkit/toolkit_services.h"

namespace {

// Filled once by the start-up code.
VaModelServices g_services;

}  // namespace

void VaSetModelServices(const VaModelServices& services)
{
    g_services = services;
}

const VaModelServices& VaModelServicesTable()
{
    return g_services;
}

void VaReadModelDataInto(VaGraphicModel& model, std::istream& in, const VtStr& directory,
                         const VtStr& name)
{
    if (!g_services.readModelData) VtMissingService("model", "readModelData");
    g_services.readModelData(model, in, directory, name);
}

void VaWriteModelDataFile(const VaGraphicModel& model, const char* path)
{
    if (!g_services.writeModelData) VtMissingService("model", "writeModelData");
    g_services.writeModelData(model, path);
}
