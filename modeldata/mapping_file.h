#pragma once

#include "modeldata/body_map.h"
#include "modeldata/graphic_mapping.h"
#include "toolkit/str.h"

#include <cstdio>
#include <istream>
#include <ostream>

// The mapping file: the text form of a graphic mapping. A header line "Vyr Graphic Mapping
// File", a version line "v1.0", the number of system variables and of body maps, the
// body-map records as whitespace-separated numbers, then tagged sections
// (MATERIAL_TEXTURE_INDEX_MAPS, BLEND_EFFECT_MAP, INCLUDE) up to the end or a tag "END:".
// The readers and writers are members of VaGraphicMapping and VaUnlockedBodyMap (declared
// with them, defined with this file); every message goes to the default status.
//
// Body-map record: the body id; the six DOF numbers (1..3 translation X, Y, Z, 4..6 rotation
// X, Y, Z) in application order; then one value per DOF in the order 1..6: a system-variable
// id (0 locked), or -(n + 1), a constant and n pairs of id and coefficient for a combination.

// Reads and tests the header and version lines: the first line must begin with the 24
// header characters, the version's whole part must be 1. False with a message otherwise.
bool VaCheckMappingHeader(std::istream& in);
// The same on a stdio stream (first line read with a limit of 30 characters).
bool VaCheckMappingHeader(std::FILE* file);
// Opens path, tests its header and closes it; false ("Unable to open file '%s'.", or the
// header's messages with "Unable to validate datafile header." and "Invalid datafile.").
bool VaCheckMappingFile(const VtStr& path);

// A new body map (body id -1, no transforms, no attributes) holding the next record of in;
// null, the map deleted and the messages on the default status, when the record fails.
VaUnlockedBodyMap* VaReadBodyMap(std::istream& in);

// VaGraphicMapping::write; the stream.
std::ostream& operator<<(std::ostream& out, const VaGraphicMapping& mapping);

// Deepest chain of includes below the file read first.
constexpr int kVaMaxMappingIncludeDepth = 16;
