/*
 * Connects the lower libraries to the functions they reach through service tables, in one pass.
 */
#include "driver/shell/service_tables.h"

#include "analysis/analysis_services.h"
#include "clientlink/params_client_services.h"
#include "clientlink/remote_channel_services.h"
#include "driver/shell/terminate.h"
#include "model/model_services.h"
#include "modeldata/model_data_services.h"
#include "system/system_services.h"
#include "toolkit/toolkit_services.h"

void fillServiceTables()
{
    VtSetToolkitServices(VtSystemToolkitServices());
    VtSystemServices system;
    // Only this entry is set here; the others keep what VtSystemServices starts with.
    system.terminate = &Terminate;
    VtSetSystemServices(system);
    VaSetModelServices(VaModelDataServices());
    installAnalysisServices();
    installParamsClientServices();
    installRemoteChannelServices();
}
