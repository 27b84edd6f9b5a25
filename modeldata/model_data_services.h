#pragma once

#include "model/model_services.h"

// The model-data library's entries for the graphic model's services table: readModelData
// reads the model data (includes resolved) and converts it with toGraphicModel;
// writeModelData converts with fromGraphicModel and writes the result with writeFile.
VaModelServices VaModelDataServices();
