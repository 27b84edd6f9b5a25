#pragma once

#include "capture/marker_id_map.h"
#include "toolkit/str.h"

#include <istream>

// Reference marker files: a known 3-D position for every marker of a subject, numbered by
// marker id. Two forms are accepted: a point list (a count, then that many x y z triples)
// and a results point file (recognised by the 'G' of its first line " Global
// Coordinates"), whose point k is the point numbered k. Tables are float[3] per internal
// marker (0-based); entries a read does not write keep their values.

// The path of a reference name: the name itself when it starts with "/", "./" or "../",
// else <tracker directory>/reference/<name> (an unset tracker directory ends the run).
VtStr referenceFilePath(const char* name);

// Reads the table of the run from path: readReferenceMarkers with capacity needed; a
// count other than needed ends the run with "<n> markers in reference file, but <needed>
// markers are needed".
void loadReferenceMarkers(float (*table)[3], int needed, const char* path, const MarkerIdMap* map);

// Opens the file and reads it with readReferencePointsMapped; a file that cannot be opened
// ends the run with "Error reading <path>: <system error text>". Returns the points read.
int readReferenceMarkers(float (*table)[3], int capacity, const char* path, const MarkerIdMap* map);

// --- Steps ---

// Reads either form into out[0 .. n-1] and returns n (at most capacity). On failure error
// receives the reason and 0 is returned; error is null on success. Reasons: "Invalid
// reference file" (with the results reader's messages below it), "Invalid point count in
// reference file" (above capacity or negative), "Point <k> is missing from the reference
// file.", "reading point count in reference points file", "reading point <k> in reference
// file", and for a coordinate that is not finite as a float "<path>, line <l>: Invalid
// floating point value for point <k> in reference file" (path, which names the file, may be
// null). A results file without points gives 0 and no error.
int readReferencePoints(float (*out)[3], int capacity, std::istream& in, VtStr& error,
                        const VtStr& path = VtStr());

// readReferencePoints; a failure ends the run with its reason.
int readReferencePointsOrTerminate(float (*out)[3], int capacity, std::istream& in,
                                   const VtStr& path = VtStr());

// Without a map: readReferencePointsOrTerminate. With one, internal marker i (i below the
// count n read) receives file point ids[i] when that id lies in 1..n and keeps its value
// otherwise; an i beyond the map prints "number is <i>, but the max number is <entries-1>"
// on the standard error stream and keeps its value. Returns n.
int readReferencePointsMapped(float (*out)[3], int capacity, std::istream& in, const MarkerIdMap* map,
                              const VtStr& path = VtStr());
