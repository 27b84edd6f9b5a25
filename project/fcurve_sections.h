#pragma once

#include "project/project.h"
#include "toolkit/scanner.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <optional>
#include <ostream>

// The project's keyed curves: marker local positions (MARKER_LOCAL_FCURVE), marker weights
// (MARKER_WEIGHT_FCURVE) and six properties of a system variable (LOWER_LIMIT_FCURVE ...).
//   MARKER_WEIGHT_FCURVE {
//     MARKER_ID: 3
//     KEY {
//       FRAME_ID: 10
//       VALUE: 0.5
//       TANGENTS { TYPE: fixed  VALUE: 2 }      (or IN { ... } and OUT { ... })
//     }
//   }
// Keys keep the order of the file. Messages go to the default status; a curve comes back
// only when every value was read.

std::optional<VhProject::MarkerPropertyFCurve<VtPoint>> readMarkerLocalFCurve(const VtStr& body);
std::optional<VhProject::MarkerPropertyFCurve<float>> readMarkerWeightFCurve(const VtStr& body);
std::optional<VhProject::SysVarPropertyFCurve> readSysVarFCurve(const VtStr& body);

void writeMarkerLocalFCurve(std::ostream& out, const VhProject::MarkerPropertyFCurve<VtPoint>& curve);
void writeMarkerWeightFCurve(std::ostream& out, const VhProject::MarkerPropertyFCurve<float>& curve);
// One block under tag per curve.
void writeSysVarFCurves(std::ostream& out, const char* tag,
                        const VtDArray<VhProject::SysVarPropertyFCurve>& curves);

// --- Steps ---

// Which ends of a key a TANGENTS text (or its IN / OUT part) gives.
enum class TangentEnds { Both, In, Out };

// Every KEY section of the scanner's current section, appended to keys; false at the first
// key that fails.
bool readFloatKeys(VhScanner& scanner, VtDArray<VhProject::FCurveKey<float>>& keys);
// Reads a TANGENTS text into tangents: TYPE (spline, fixed, flat, linear), VALUE, and at the
// top IN and OUT sections. Errors "Unexpected value of <word> for <tag>.", "Unable to read
// value for <tag>." and "Unable to read <IN|OUT> section." on status; false on error.
bool readFloatTangents(const VtStr& text, TangentEnds mode, VhProject::KeyTangents<float>& tangents,
                       VtStatus& status);
bool readPointTangents(const VtStr& text, TangentEnds mode, VhProject::KeyTangents<VtPoint>& tangents,
                       VtStatus& status);

// The KEY sections at the writer's indent.
void writeFloatKeys(std::ostream& out, const VtDArray<VhProject::FCurveKey<float>>& keys,
                    const char* indent);
// A TANGENTS block at indent: one end when both ends were given as one, else IN and OUT.
void writeFloatTangents(std::ostream& out, const VhProject::KeyTangents<float>& tangents,
                        const VtStr& indent);
void writePointTangents(std::ostream& out, const VhProject::KeyTangents<VtPoint>& tangents,
                        const VtStr& indent);
// One end: "TYPE: <word>", and for a fixed end "VALUE: <value>"; nothing for kind 0.
void writeFloatTangentEnd(std::ostream& out, int32_t kind, float value, const VtStr& indent);
void writePointTangentEnd(std::ostream& out, int32_t kind, const VtPoint& value, const VtStr& indent);
