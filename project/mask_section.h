#pragma once

#include "project/project.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <istream>
#include <ostream>

// The project's glob-coordinate masks: one block gives one rectangle to a list of cameras.
//   ACQUIRED_IMAGE_GLOB_COORDS {
//     CAMERAS: 1-3 7
//     LEFT_EDGE_X: 10
//     ...
//   }

// Reads one block body from in: every camera listed gets the block's rectangle (all four
// edges 0 unless given). A block with an error (bad camera list, bad range, an edge that is
// not a number) changes nothing; the messages stay on status. Unknown tags only warn.
void readProjectMaskSection(VhProject::GlobCoordMasks& masks, std::istream& in, VtStatus& status);

// Writes one block under tag per distinct rectangle, in rectangle order, each listing its
// cameras as runs ("1-3 5 7-8"); every line led by indent. Nothing for an empty map.
void writeProjectMaskSection(std::ostream& out, const VtStr& tag,
                             const VhProject::GlobCoordMasks& masks, const VtStr& indent);

// --- Steps ---

// Most cameras one range may list; a longer range is a bad range.
inline constexpr int kMaxCamerasInRange = 1000;

// Parses a CAMERAS value into cameras (the numbers read before an error included); errors
// "Invalid integer value." and "Bad range." on status. False on error.
bool parseCameraList(const VtStr& value, VtDArray<int32_t>& cameras, VtStatus& status);
