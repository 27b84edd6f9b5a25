/*
 * Moves data between a graphic model and model-data text through a temporary VaModelData record.
 * Both functions test the default status after their first step, so an error there skips the
 * second. They are reached from outside only through the function pointers in the returned table.
 */
#include "modeldata/model_data_services.h"

#include "model/graphic_model.h"
#include "modeldata/model_data.h"
#include "modeldata/model_data_tags.h"

namespace {

void readModelData(VaGraphicModel& model, std::istream& in, const VtStr& directory,
                   const VtStr& name)
{
    VaModelData data;
    data.read(in, directory, true, name);
    // A parse failure leaves the model empty; the conversion keeps what it built.
    if (VaMDErrorPending()) return;
    data.toGraphicModel(model);
}

void writeModelData(const VaGraphicModel& model, const char* path)
{
    VaModelData data;
    data.fromGraphicModel(model, true);
    if (VaMDErrorPending()) {
        VtError("Unable to convert to vyr format v2.0.");
        return;
    }
    data.writeFile(path);
}

}  // namespace

VaModelServices VaModelDataServices()
{
    VaModelServices services;
    services.readModelData = &readModelData;
    services.writeModelData = &writeModelData;
    return services;
}
