#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

#include <iosfwd>

// The model-data file is the version-2 graphic model file: the identifier line "Vyr Graphic
// Model File", "v2.00", then named sections up to "END" or the end of the file. Reading and
// writing are members of VaModelData (modeldata/model_data.h); the header check is here.

// Reads the two header lines: the identifier (a leading part of it passes) and "v" with
// exactly version 2 ("Unsupported datafile version 2.01. Application supports version
// 2.00."). On success puts the version through version when it is not null; errors on
// status. The stream is left after the version number.
bool VaReadModelDataHeader(std::istream& in, float* version, VtStatus& status);
// VaReadModelDataHeader on a file (plain or compressed); false when it cannot be opened
// (the opening's messages on status).
bool VaReadModelDataFileHeader(const VtStr& path, float* version, VtStatus& status);
