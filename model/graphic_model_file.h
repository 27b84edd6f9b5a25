#pragma once

#include "model/body.h"
#include "model/graphic_model.h"
#include "toolkit/compressed_stream.h"

#include <iosfwd>

// The first line of every graphic model file.
constexpr const char* kGraphicModelFileId = "Vyr Graphic Model File";

// Checks the header of a graphic model file: the identifier line (a leading part of it, an
// empty line included, passes) and "v" with a version from 1.0 to 2.0. On success writes the
// version through version when it is not null; errors on the default status.
bool VaReadGraphicModelHeader(std::istream& in, float* version);
// VaReadGraphicModelHeader on a file (plain or compressed); "Unable to open '<path>'." when
// it cannot be opened.
bool VaReadGraphicModelFileHeader(const char* path, float* version);

// out := the skeleton of the graphic model read from in; out stays empty when the read or
// the linking fails (messages on the default status).
void VaReadSkeleton(VaBodyObjArray& out, std::istream& in);
// The same from a file.
void VaReadSkeletonFile(VaBodyObjArray& out, const char* path);

// --- Steps ---

// The identifier line (a leading part of it passes) and "v" with the version number, which is
// left unchecked in version; errors on status. Shared by both file versions.
bool VaReadGraphicModelHeaderLines(std::istream& in, double& version, VtStatus& status);
// Closes a file whose header alone was read; a decompressor's output is read to its end
// first, so that the decompressor finishes.
void VaCloseAfterHeader(VtCompIFStream& in);
// The next character that is not white space; 0 at the end of the stream.
char VaReadRecordTag(std::istream& in);
