/*
 * Stores the rotation offset of each drifted camera as text next to the reference calibration it
 * was measured against, and on reading gives an offset back only to a camera that still has that
 * calibration. Reading runs from openCalibrationDriftFile through the top-level tag loop into
 * readCameraBlock, which collects one block in local variables and touches the shared record only
 * once the block has parsed and found its camera. Errors pass through the status object, which is
 * tested after the steps that can fail, while unknown tags and unmatched cameras are merely noted
 * on the message stream. Angles are radians in memory and degrees in the file.
 */
#include "calibration/drift_file.h"

#include "toolkit/data_header.h"
#include "toolkit/streams.h"
#include "toolkit/tag_reader.h"
#include "toolkit/token_parsers.h"

#include <cmath>
#include <ios>
#include <numbers>

namespace {

constexpr const char* kIdentifier = "Quarn Calibration Drift File";
constexpr float kVersion = 1.0f;
constexpr int kDltSize = 11;

// An empty status counts as no error. Only the message that first() returns is examined, so
// callers test directly after the step they care about.
bool newestIsError(const VtStatus& status)
{
    return status.first() != nullptr && status.first()->isError();
}

void writeUnknownTag(std::ostream& messages, const char* section, const VtStr& tag)
{
    messages << "Unknown tag in " << section << " section: " << tag << "\n";
}

// A NaN component counts as non-zero, so such an offset is never dropped.
bool isZeroOffset(const VhCalibrationDrift::RotationOffset& offset)
{
    // Negative zero compares equal to 0.0f, so it counts as zero too.
    return offset.x == 0.0f && offset.y == 0.0f && offset.z == 0.0f;
}

// Degrees as the file holds them: 180 * angle in single precision, divided by pi in double.
double toDegrees(float angle)
{
    // For 0.1 radians this gives 18, and the division by pi then gives about 5.72958 degrees.
    const float scaled = 180.0f * angle;
    return static_cast<double>(scaled) / std::numbers::pi;
}

// The entries of a ROTATION_OFFSET body into offset.
void readRotationOffset(const VtStr& body, VhCalibrationDrift::RotationOffset& offset,
                        VtStatus& status, std::ostream& messages)
{
    // Components the body doesn't mention keep the value the caller put in offset. If a value
    // fails to parse, those read before it are already in offset, but readCameraBlock then returns
    // without storing them.
    VtISStream in(body.c_str());
    for (;;) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, nullptr, VtDefaultStatus) || tag.isNull()) return;
        float* target = nullptr;
        if (tag == "X") {
            target = &offset.x;
        } else if (tag == "Y") {
            target = &offset.y;
        } else if (tag == "Z") {
            target = &offset.z;
        }
        if (target == nullptr) {
            writeUnknownTag(messages, "ROTATION_OFFSET", tag);
            // An unknown entry is skipped whole, so the components after it are still read.
            continue;
        }
        readDegrees(value, *target, status);
        if (newestIsError(status)) return;
    }
}

// Index of the first calibration camera with the block camera's name and exactly its
// static DLT, or -1.
int findMatchingCamera(const VhCalibrationData& calibration, const VhCalibrationData& block)
{
    // The block must hold at least one camera, since its name and DLT are taken from index 0.
    const VtStr& name = block.extraParameters[0].name;
    for (int i = 0; i < calibration.cameraCount; ++i) {
        if (calibration.extraParameters[i].name != name) continue;
        float largest = 0.0f;
        for (int j = 0; j < kDltSize; ++j) {
            // The DLT array is indexed by coefficient first and camera second. The block has a
            // single camera, hence the fixed 0.
            const float difference = std::fabs(calibration.dlt[j][i] - block.dlt[j][0]);
            if (difference > largest) largest = difference; // a NaN difference is ignored
        }
        // There is no tolerance: if ten coefficients agree and one differs by 0.001, largest is
        // 0.001 and the camera is passed over.
        if (!(largest > 0.0f)) return i;
    }
    return -1;
}

// One CAMERA block body: its reference camera, name and offset, then the match.
void readCameraBlock(const VtStr& body, DriftFileReader& reader, VtStatus& status)
{
    VhCalibrationData camera;
    // Makes room for the one camera that REFERENCE and NAME fill at index 0.
    camera.setCameraCount(1);
    VhCalibrationDrift::RotationOffset offset{0.0f, 0.0f, 0.0f};
    bool offsetRead = false;

    VtISStream in(body.c_str());
    for (;;) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, nullptr, VtDefaultStatus) || tag.isNull()) break;
        if (tag == "REFERENCE") {
            VtISStream reference(value.c_str());
            camera.readCameraKeywords(reference, 0, status);
            // Adds the section to the parser's own message. The newest message is still an error,
            // so the check at the end of the loop body ends the block.
            if (newestIsError(status)) status.error("Unable to read REFERENCE section.");
        } else if (tag == "ROTATION_OFFSET") {
            if (offsetRead) {
                status.error("Multiple ROTATION_OFFSET sections.");
            } else {
                offsetRead = true;
                readRotationOffset(value, offset, status, reader.messages);
                if (newestIsError(status)) status.error("Unable to read ROTATION_OFFSET section.");
            }
        } else if (tag == "NAME") {
            camera.extraParameters[0].name = value;
        } else {
            writeUnknownTag(reader.messages, "CAMERA", tag);
        }
        if (newestIsError(status)) return;
    }
    if (newestIsError(status)) return;

    // Matching waits until the whole body has been read, so NAME, REFERENCE and ROTATION_OFFSET
    // may come in any order. A block whose reference leaves the camera uncalibrated is rejected
    // here, before its DLT is compared.
    if (!camera.isCameraCalibrated(0)) {
        status.error("Missing REFERENCE section.");
        return;
    }
    const int i = findMatchingCamera(reader.record.calibration, camera);
    // A camera that was recalibrated, renamed or removed ends up here. This is a note and not an
    // error, so the following blocks are still read.
    if (i < 0) {
        reader.messages << "Calibration Drift Info: No matching camera\n";
        return;
    }
    if (reader.used[i]) {
        status.error("Duplicate cameras.");
        return;
    }
    // The camera is marked even when the block had no ROTATION_OFFSET, so a second block for it is
    // an error in either case.
    reader.used[i] = true;
    // Without a ROTATION_OFFSET entry the offset already in the record stays.
    if (offsetRead) reader.record.offsets[i] = offset;
}

} // namespace

void openCalibrationDriftFile(std::istream& in, DriftFileRecord& record, VtStatus& status,
                              std::ostream& messages)
{
    VtReadDataFileHeader(in, kIdentifier, status, kVersion);
    if (newestIsError(status)) return;
    const int n = record.calibration.cameraCount;
    // A matched camera's offset is stored by its index: every camera needs a slot.
    if (record.offsets.count() < n) {
        // An array that already has enough entries is left alone, so cameras the file doesn't
        // mention keep their earlier offsets.
        record.offsets.resize(n, VhCalibrationDrift::RotationOffset{0.0f, 0.0f, 0.0f});
    }
    // The flags cover exactly the indices findMatchingCamera can return. The reader refers to
    // record and messages, so both must outlive it.
    DriftFileReader reader{record, VtDArray<bool>(n, false), messages};
    readCalibrationDriftFile(in, reader, "", status);
}

void readCalibrationDriftFile(std::istream& in, DriftFileReader& reader, const VtStr& section,
                              VtStatus& status)
{
    for (;;) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, nullptr, VtDefaultStatus) || tag.isNull()) return;
        if (tag == "CAMERA") {
            readCameraBlock(value, reader, status);
            // Stops at the first bad block. Offsets stored by earlier blocks remain in the record,
            // so after an error it may be partly updated.
            if (newestIsError(status)) return;
        } else {
            writeUnknownTag(reader.messages, section.c_str(), tag);
        }
    }
}

void writeCalibrationDriftFile(std::ostream& out, const DriftFileRecord& record)
{
    VtWriteDataFileHeader(out, kIdentifier, kVersion);
    const VhCalibrationData& calibration = record.calibration;
    // The two counts may differ. With 2 offsets and 4 cameras only cameras 0 and 1 are considered,
    // which keeps both lookups below in range.
    const int n = record.offsets.count() < calibration.cameraCount ? record.offsets.count()
                                                                    : calibration.cameraCount;
    for (int j = 0; j < n; ++j) {
        const VhCalibrationDrift::RotationOffset& offset = record.offsets[j];
        if (isZeroOffset(offset)) continue;
        out << "CAMERA {\n";
        const VtStr& name = calibration.extraParameters[j].name;
        if (!name.isNull()) out << "  NAME: " << name << "\n";
        out << "  REFERENCE {\n";
        // Nine significant digits are enough to bring a float back unchanged from decimal text.
        // findMatchingCamera needs that, because a DLT rounded more coarsely would no longer equal
        // its original.
        const std::streamsize precision = out.precision(9);
        calibration.writeDltBlock(out, j, "    ");
        calibration.writeDistortion(out, j, "    ");
        // Gives the caller's precision back before the angles are written. They are not compared
        // on reading, so they don't need the nine digits.
        out.precision(precision);
        out << "  }\n";
        out << "  ROTATION_OFFSET {\n";
        out << "    X: " << toDegrees(offset.x) << "\n";
        out << "    Y: " << toDegrees(offset.y) << "\n";
        out << "    Z: " << toDegrees(offset.z) << "\n";
        out << "  }\n";
        out << "}\n";
    }
}

bool readDegrees(const VtStr& value, float& result, VtStatus& status)
{
    VtStr line = value;
    float degrees = 0.0f;
    if (VtParseFloat(line, degrees, status)) {
        // Calculated in double and rounded to float once: 90 degrees becomes about 1.5708.
        result = static_cast<float>(static_cast<double>(degrees) * std::numbers::pi / 180.0);
    }
    return true;
}
