#pragma once

#include "toolkit/str.h"

#include <iosfwd>

class VaGraphicModel;

// The services of the model-data library that the graphic model calls: model/ cannot
// include modeldata/, which builds on it. The program's start-up code fills the table once
// (fillServiceTables, from VaModelDataServices), and so does a test fixture. Calling a
// service whose entry is empty stops the program with "Missing model service: <entry>."
// (abort): nothing falls back silently.
struct VaModelServices
{
    // Reads the model data that follows a version-2 header in into model (empty), its
    // includes resolved, and converts it. directory resolves texture names; name is the
    // file's path (may be null). Failures on the default status: a parse failure leaves the
    // model empty, a conversion failure what was built.
    void (*readModelData)(VaGraphicModel& model, std::istream& in, const VtStr& directory,
                          const VtStr& name) = nullptr;
    // Converts model into model data (its equal vertex positions merged per body) and
    // writes it to path as a version-2 file. Failures on the default status; a model the
    // conversion refuses gives "Unable to convert to vyr format v2.0." and writes nothing.
    void (*writeModelData)(const VaGraphicModel& model, const char* path) = nullptr;
};

// Replaces the whole table.
void VaSetModelServices(const VaModelServices& services);
// The table as filled.
const VaModelServices& VaModelServicesTable();

// Calls the readModelData entry.
void VaReadModelDataInto(VaGraphicModel& model, std::istream& in, const VtStr& directory,
                         const VtStr& name);
// Calls the writeModelData entry.
void VaWriteModelDataFile(const VaGraphicModel& model, const char* path);
