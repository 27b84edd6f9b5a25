#pragma once

#include "calibration/calibration_drift.h"
#include "calibration/calibration_file.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <istream>
#include <ostream>

// Drift file ("Quarn Calibration Drift File", v1.00): the rotation offsets of the drift
// correction, each with a copy of the camera's reference calibration so that a later run
// takes an offset over only for the very camera (same name, identical DLT) it was measured
// for. Text, tagged-entry syntax.

// What the reader fills and the writer writes.
struct DriftFileRecord
{
    VhCalibrationData calibration;                          // reference calibration
    VtDArray<VhCalibrationDrift::RotationOffset> offsets;  // one per camera, radians
};

// Reading state: the record, one "used" flag per calibration camera and the stream for notes
// that are not errors (unknown tags, cameras without a match).
struct DriftFileReader
{
    DriftFileRecord& record;
    VtDArray<bool> used;
    std::ostream& messages;
};

// Reads a whole drift file: header check, then the CAMERA blocks. Offsets of matching
// cameras replace those in record.offsets; errors go to status (header, values, structure)
// and end the reading; notes go to messages.
void openCalibrationDriftFile(std::istream& in, DriftFileRecord& record, VtStatus& status,
                              std::ostream& messages);
// Reads the entries after the header; section names the enclosing section in notes (empty
// at the top level). Tag syntax errors go to the default status.
void readCalibrationDriftFile(std::istream& in, DriftFileReader& reader, const VtStr& section,
                              VtStatus& status);
// Writes the header and one CAMERA block per camera whose offset is not all zeros.
void writeCalibrationDriftFile(std::ostream& out, const DriftFileRecord& record);
// Parses an angle in degrees into result as radians (result kept on a parse error, which
// goes to status). Always answers true: the entry counts as handled.
bool readDegrees(const VtStr& value, float& result, VtStatus& status);
