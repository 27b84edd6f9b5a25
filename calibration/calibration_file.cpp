/*
 * Reads and writes the text file that holds a DLT, lens model, image region and optional per-frame
 * DLTs for each camera, and gives access to them by camera index. Reading checks the header, then
 * takes one CAMERA block at a time, adds an empty camera to the arrays and fills it from the
 * block's keywords; nested blocks are parsed from their own text. Errors go to a status object,
 * and callers look at its first message to decide whether to stop. Writing mirrors the reader's
 * rules, leaving out values that equal their defaults. Coefficients are stored by coefficient
 * first and camera second.
 */
#include "calibration/calibration_file.h"

#include "system/file_utils.h"
#include "toolkit/data_header.h"
#include "toolkit/finite_float.h"
#include "toolkit/replacing_file.h"
#include "toolkit/streams.h"
#include "toolkit/tag_reader.h"
#include "toolkit/token_parsers.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

namespace {

// The line where an entry's text begins: the tag's own line for a value entry, the line
// after it for a block's body.
VtFileLine textStart(const VtFileLine& entry, bool isValue)
{
    // Keeps line numbers in messages right for both ways of writing an entry, on one line or as a
    // block.
    return isValue ? entry : entry.below(1);
}

constexpr const char* kIdentifier = "Vyr Camera Calibration File";
constexpr float kVersion = 1.0f;
constexpr int kDltSize = 11;

// The nine lens values in file order, with their keys and defaults.
struct LensKey
{
    // The member pointer lets one table serve the reader, the writer and hasDistortion, so a new
    // lens value needs just a new row here.
    const char* key;
    float VtLensDistortion::*member;
    float defaultValue;
};

// The defaults must equal what defaultLens() produces. If they differed, an untouched camera would
// count as having distortion, and one with a K value would be rejected on reading.
constexpr LensKey kLensKeys[] = {
    {"RADIAL1", &VtLensDistortion::k1, 0.0f},      {"RADIAL2", &VtLensDistortion::k2, 0.0f},
    {"RADIAL3", &VtLensDistortion::k3, 0.0f},      {"TANGENTIAL1", &VtLensDistortion::p1, 0.0f},
    {"TANGENTIAL2", &VtLensDistortion::p2, 0.0f},  {"CENTER_X", &VtLensDistortion::cx, 256.0f},
    {"CENTER_Y", &VtLensDistortion::cy, 256.0f},   {"SCALE_X", &VtLensDistortion::sx, 1.0f},
    {"SCALE_Y", &VtLensDistortion::sy, 1.0f},
};

// The image-region keys in file order.
struct EdgeKey
{
    // There is no default per key, unlike the lens table: the region is written whole or, when it
    // is zero, not at all.
    const char* key;
    float VtImageEdges::*member;
};

constexpr EdgeKey kEdgeKeys[] = {
    {"LEFT_EDGE_X", &VtImageEdges::leftEdgeX},
    {"RIGHT_EDGE_X", &VtImageEdges::rightEdgeX},
    {"TOP_EDGE_Y", &VtImageEdges::topEdgeY},
    {"BOTTOM_EDGE_Y", &VtImageEdges::bottomEdgeY},
};

bool newestIsError(const VtStatus& status)
{
    // An empty status is no error. Functions that return nothing, such as readImageEdgeKeywords,
    // report failure to their callers through this check.
    return status.first() != nullptr && status.first()->isError();
}

VtLensDistortion defaultLens()
{
    VtLensDistortion lens;
    return VtLensDistortion::setDefault(lens, 0.0f);
}

// "Error reading <keyword> parameters in camera <n>." on the given status.
void reportParameterReadError(const char* keyword, int cameraNumber, VtStatus& status)
{
    // Callers push this after the specific message, so it adds the camera and block to an error
    // already reported.
    status.errorf("Error reading %s parameters in camera %d.", keyword, cameraNumber);
}

// Takes 11 numbers off the text (read as doubles, stored as floats); numbers after the
// eleventh are ignored. False when fewer than 11 numbers can be extracted, or when one is
// not finite as a float: then "<where>: Invalid floating point value." goes on status, where
// being the line of the number (text begins on line first).
bool extractDlt(const VtStr& text, float* out, const VtFileLine& first, VtStatus& status)
{
    VtISStream in(text.c_str());
    for (int j = 0; j < kDltSize; ++j) {
        double value = 0.0;
        in >> value;
        // Too few numbers gives no message here; the callers add the general one. On either
        // failure, out may already hold the first coefficients.
        if (in.fail()) return false;
        // Reading as double and narrowing separately catches values such as 1e300, which are
        // finite as a double but not as a float.
        const std::optional<float> narrowed = VtFiniteFloat(value);
        if (!narrowed) {
            status.error(VtFileLineMessage(first.below(VtStreamLine(in) - 1),
                                           "Invalid floating point value."));
            return false;
        }
        out[j] = *narrowed;
    }
    return true;
}

// Parses a lens value into target; "Invalid <key> value." on the default status, after
// "<where>: ", when the text is not a finite float.
bool readFloatKeyword(const VtStr& key, const VtStr& value, float& target,
                      const VtFileLine& where)
{
    // The message goes to the default status, whichever status the caller was given.
    if (value.toFloat(&target)) return true;
    VtError(VtFileLineMessage(where, VtStr().appendFormat("Invalid %s value.", key.c_str())));
    return false;
}

// Reads the DISTORTION keywords of a block body into lens. False when a value cannot be
// read or the body is malformed (messages on the default status). block: the line that
// opened the block.
bool readDistortionKeywords(VtLensDistortion& lens, std::istream& body, const VtFileLine& block)
{
    VtTagLines lines;
    for (;;) {
        VtStr tag;
        VtStr value;
        // False means malformed text, while a null tag is the normal end of the body, so the two
        // are tested apart.
        if (!VtReadTag(body, tag, value, nullptr, VtDefaultStatus, lines)) return false;
        if (tag.isNull()) return true;
        const LensKey* match = nullptr;
        for (const LensKey& entry : kLensKeys) {
            if (tag == entry.key) match = &entry;
        }
        if (match == nullptr) {
            // An unknown lens keyword is only noted on stderr and the rest of the block is still
            // read; in a FRAME block the same thing is an error.
            std::cerr << "Unknown keyword " << tag << "\n";
            continue;
        }
        if (!readFloatKeyword(tag, value, lens.*(match->member), block.below(lines.entry)))
            return false;
    }
}

// One FRAME block as read: its FRAME_ID and DLT.
struct KeyedFrame
{
    // Filled by parseFrame and valid only when that returns true; the DLT may be written before a
    // later check fails.
    int id;
    float dlt[kDltSize];
};

// Reads a FRAME block body: FRAME_ID and DLT, each exactly once. False on an error
// (pushed on the default status); c numbers the camera in messages, block is the line that
// opened the FRAME block.
bool parseFrame(std::istream& body, int c, KeyedFrame& frame,
                const VtFileLine& block = VtFileLine())
{
    // The flags catch repeats inside the loop and missing keywords after it, so FRAME_ID and DLT
    // may come in either order.
    bool haveId = false;
    bool haveDlt = false;
    int32_t frameId = 0;
    VtTagLines lines;

    for (;;) {
        VtStr tag;
        VtStr value;
        bool isValue = false;
        if (!VtReadTag(body, tag, value, &isValue, VtDefaultStatus, lines)) return false;
        if (tag.isNull()) break;

        if (tag == "FRAME_ID") {
            if (haveId) {
                VtError("FRAME_ID specified multiple times.");
                return false;
            }
            if (!VtParseIntDefault(value, frameId)) {
                VtError("Error reading FRAME_ID.");
                return false;
            }
            // Frames are numbered from 1, so zero and negative ids are refused before the upper
            // limit is tested.
            if (frameId <= 0) {
                VtError("Invalid value for FRAME_ID.");
                return false;
            }
            if (frameId > kMaxCalibrationFrameId) {
                VtErrorf("FRAME_ID %d is too large; at most %d frames can be keyed.", frameId,
                         kMaxCalibrationFrameId);
                return false;
            }
            haveId = true;
        } else if (tag == "DLT") {
            if (haveDlt) {
                VtError("DLT specified multiple times.");
                return false;
            }
            // The DLT may stand on the tag's line or in a block; isValue tells which, so that a
            // bad number is reported on its true line.
            if (!extractDlt(value, frame.dlt, textStart(block.below(lines.entry), isValue),
                            VtDefaultStatus)) {
                reportParameterReadError("DLT", c + 1, VtDefaultStatus);
                return false;
            }
            haveDlt = true;
        } else {
            VtErrorf("Unknown keyword %s.", tag.c_str());
            return false;
        }
    }

    // Tested only at the end of the body, when no further keyword can supply the missing part.
    if (!haveId) {
        VtError("No FRAME_ID specified.");
        return false;
    }
    if (!haveDlt) {
        VtError("No DLT specified.");
        return false;
    }
    frame.id = frameId;
    return true;
}

// A new FRAME_ID must follow the camera's last keyed frame.
bool checkFrameOrder(int frameId, int known)
{
    // Gaps are allowed but repeats are not: after frame 4, frame 9 is accepted and frame 4 is
    // refused.
    if (frameId <= known) {
        VtError("Camera frames must be in order.");
        return false;
    }
    return true;
}

} // namespace

// --- ExtraParameters -----------------------------------------------------------------------

VhCalibrationData::ExtraParameters::ExtraParameters() : k(0.0f), distortion(defaultLens()) {}

bool VhCalibrationData::ExtraParameters::hasDistortion() const
{
    // Any single value away from its default is enough. This decides both whether a DISTORTION
    // block is written and whether a K value conflicts with it.
    for (const LensKey& entry : kLensKeys) {
        // Written as a negated equality so that a NaN counts as changed.
        if (!(distortion.*(entry.member) == entry.defaultValue)) return true;
    }
    return false;
}

void readImageEdgeKeywords(VtImageEdges& edges, std::istream& body, VtStatus& status,
                           const VtFileLine& block)
{
    VtTagLines lines;
    for (;;) {
        VtStr tag;
        VtStr value;
        // A malformed body and a normal end both return here; the caller tells them apart by
        // looking at status.
        if (!VtReadTag(body, tag, value, nullptr, status, lines) || tag.isNull()) return;
        const EdgeKey* match = nullptr;
        for (const EdgeKey& entry : kEdgeKeys) {
            if (tag == entry.key) match = &entry;
        }
        if (match == nullptr) {
            // A warning does not stop the camera from being read, as the caller tests for errors
            // only.
            status.warningf("Unknown keyword %s.", tag.c_str());
            continue;
        }
        // Values go straight into edges, so those read before a bad one stay set.
        if (!value.toFloat(&(edges.*(match->member)))) {
            status.error(VtFileLineMessage(block.below(lines.entry),
                                           VtStr().appendFormat("Invalid %s value.", tag.c_str())));
            return;
        }
    }
}

// --- Reading -------------------------------------------------------------------------------

void VhCalibrationData::read(const VtStr& path)
{
    std::ifstream in(path.c_str());
    if (!in.is_open()) {
        VtErrorf("Cannot open calibration data file '%s'.", path.c_str());
        return;
    }
    readFromStream(in, path);
    // Adds the path after the more specific message from the parser.
    if (newestIsError(VtDefaultStatus)) {
        VtErrorf("Unable to read calibration file '%s'.", path.c_str());
    }
}

void VhCalibrationData::readFromStream(std::istream& in, const VtStr& path)
{
    for (ExtraParameters& extra : extraParameters) extra.k = 0.0f;
    // peek leaves the character in the stream, so the header reader still sees the whole line. An
    // empty stream fails here as well. Returning at this point keeps the stored DLTs and frames,
    // although K has already been zeroed.
    if (in.peek() != kIdentifier[0]) {
        VtError("Invalid calibration file header.");
        return;
    }
    readCameras(in, path);
}

void VhCalibrationData::readCameras(std::istream& in, const VtStr& path)
{
    // The cameras are emptied but cameraCount is kept, because it serves below as the number of
    // cameras to expect.
    for (VtDArray<float>& coefficients : dlt) coefficients.resize(0);
    extraParameters.resize(0);
    frames.resize(0);

    VtReadDataFileHeader(in, kIdentifier, VtDefaultStatus, kVersion);
    if (newestIsError(VtDefaultStatus)) return;

    // Lines are counted from where the header ended; a stream that cannot tell gives none.
    const int headerEnd = VtStreamLine(in);
    VtTagLines lines;
    lines.read = headerEnd > 0 ? headerEnd - 1 : 0;
    for (;;) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, nullptr, VtDefaultStatus, lines)) return;
        // Taken before the append below, so it is both the number of finished cameras and the
        // index of the next one.
        const int camerasRead = extraParameters.count();
        if (tag.isNull()) {
            // A count of 0 accepts whatever the file holds. Otherwise the file must match: with 8
            // expected and 6 read, an error is reported, the 6 cameras stay in the arrays and
            // cameraCount remains 8.
            if (cameraCount == 0) {
                cameraCount = camerasRead;
            } else if (camerasRead != cameraCount) {
                VtErrorf("The calibration file contains %d cameras, but %d cameras were expected.",
                         camerasRead, cameraCount);
            }
            return;
        }
        if (tag != "CAMERA") {
            VtErrorf("Invalid keyword \"%s\".", tag.c_str());
            return;
        }

        // All per-camera arrays grow together before the block is parsed, since readCameraKeywords
        // writes to index camerasRead in each of them.
        for (VtDArray<float>& coefficients : dlt) coefficients.append(0.0f);
        extraParameters.append(ExtraParameters());
        frames.append(KeyedDlts());

        VtISStream body(value.c_str());
        const VtFileLine block{path, headerEnd > 0 ? lines.entry : 0};
        readCameraKeywords(body, camerasRead, VtDefaultStatus, block);
        if (newestIsError(VtDefaultStatus)) return;
        // Checked once the block is complete, because K and DISTORTION may come in either order. A
        // K of 0 or a DISTORTION block holding only default values does not conflict.
        const ExtraParameters& extra = extraParameters[camerasRead];
        if (extra.k != 0.0f && extra.hasDistortion()) {
            VtError("A camera cannot have both K and DISTORTION values\n");
            return;
        }
    }
}

void VhCalibrationData::readCameraKeywords(std::istream& body, int c, VtStatus& status,
                                           const VtFileLine& block)
{
    const int n = c + 1;
    // This reference stays valid through the loop, as nothing here resizes extraParameters.
    ExtraParameters& extra = extraParameters[c];
    VtTagLines lines;
    for (;;) {
        VtStr tag;
        VtStr value;
        bool isValue = false;
        if (!VtReadTag(body, tag, value, &isValue, status, lines) || tag.isNull()) return;
        const VtFileLine where = block.below(lines.entry);

        // A repeated DLT, NAME or K replaces the earlier one, while FRAME blocks add up.
        if (tag == "DLT") {
            // Read into a local array first, so that a DLT that breaks off does not leave the
            // camera with a mix of old and new coefficients.
            float coefficients[kDltSize];
            if (!extractDlt(value, coefficients, textStart(where, isValue), status)) {
                reportParameterReadError("DLT", n, status);
                return;
            }
            for (int j = 0; j < kDltSize; ++j) dlt[j][c] = coefficients[j];
        } else if (tag == "NAME") {
            extra.name = value;
        } else if (tag == "K") {
            if (!value.toFloat(&extra.k)) {
                status.error(VtFileLineMessage(where, VtStr().appendFormat("Invalid K value in camera %d.", n)));
                return;
            }
        } else if (tag == "DISTORTION") {
            VtISStream inner(value.c_str());
            // This reader and parseFrame put their messages on the default status, not on the
            // status argument. readCameras passes the default status, so there both are the same.
            if (!readDistortionKeywords(extra.distortion, inner, where)) {
                reportParameterReadError("DISTORTION", n, VtDefaultStatus);
                return;
            }
        } else if (tag == "IMAGE_REGION") {
            VtISStream inner(value.c_str());
            readImageEdgeKeywords(extra.imageRegion, inner, status, where);
            // The region reader returns nothing, so its failure shows only in status.
            if (newestIsError(status)) {
                reportParameterReadError("IMAGE_REGION", n, VtDefaultStatus);
                return;
            }
        } else if (tag == "FRAME") {
            VtISStream inner(value.c_str());
            KeyedFrame frame;
            // The order check runs only if the block parsed, as frame.id is not set otherwise. A
            // frame is appended only after passing both.
            if (!parseFrame(inner, c, frame, where) ||
                !checkFrameOrder(frame.id, frames[c].frameCount())) {
                reportParameterReadError("FRAME", n, VtDefaultStatus);
                return;
            }
            frames[c].append(frame.id, frame.dlt);
        } else {
            // The rest of this camera is skipped; reading goes on with the next camera.
            VtWarningf("Unknown keyword \"%s\" in camera %d.", tag.c_str(), n);
            return;
        }
    }
}

bool VhCalibrationData::readFrame(std::istream& body, int c)
{
    // Uses the same checks as a FRAME block in a file but has no file position to give in
    // messages. When it returns false, the camera's frames are unchanged.
    KeyedFrame frame;
    if (!parseFrame(body, c, frame) || !checkFrameOrder(frame.id, frames[c].frameCount()))
        return false;
    frames[c].append(frame.id, frame.dlt);
    return true;
}

// --- Writing -------------------------------------------------------------------------------

bool VhCalibrationData::write(const VtStr& path) const
{
    // Checked before the output is opened; the reason for a refusal goes on the default status.
    if (!VtFileCheckWritable(path, VtDefaultStatus)) return false;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtErrorf("Cannot write calibration data file '%s'.", path.c_str());
        return false;
    }
    writeCameras(out);
    // A write that did not reach the file (a full disk, say) must not pass for a success.
    if (!out.commit()) VtErrorf("Cannot write calibration data file '%s'.", path.c_str());
    // Covers a failed commit as well, since that has just put its error on the default status.
    if (newestIsError(VtDefaultStatus)) {
        VtErrorf("Unable to write calibration file '%s'.", path.c_str());
        return false;
    }
    return true;
}

void VhCalibrationData::writeCameras(std::ostream& out) const
{
    VtWriteDataFileHeader(out, kIdentifier, kVersion);
    // After a failed read the arrays may hold fewer cameras than the expected count.
    const int count = cameraCount < extraParameters.count() ? cameraCount : extraParameters.count();
    // Stopping at the smaller count keeps the index inside the arrays: with 8 cameras expected and
    // 6 read, 6 are written.
    for (int c = 0; c < count; ++c) {
        const ExtraParameters& extra = extraParameters[c];
        out << "CAMERA {\n";
        if (!extra.name.isNull()) out << "  NAME: " << extra.name << "\n";
        const KeyedDlts& keyed = frames[c];
        // A camera with keyed frames gets FRAME blocks in place of its plain DLT.
        if (keyed.isEmpty()) writeDltBlock(out, c, "  ");
        // One FRAME block per frame up to the last key, each key written over its span.
        for (int i = 0; i < keyed.keyCount(); ++i) {
            const float* dlt = keyed.key(i).dlt;
            // With keys at frames 1 and 4, the first key's DLT is written for frames 1, 2 and 3.
            // The ids come out rising, which checkFrameOrder requires when the file is read back.
            for (int k = keyed.key(i).frame; k <= keyed.lastFrameOfKey(i); ++k) {
                out << "  FRAME {\n";
                out << "    FRAME_ID: " << k << "\n";
                out << "    DLT {\n";
                for (int j = 0; j < kDltSize; ++j) {
                    out << "      ";
                    VtWriteFloat(out, dlt[j]);
                    out << "\n";
                }
                out << "    }\n";
                out << "  }\n";
            }
        }
        writeDistortion(out, c, "  ");
        // An all-zero region is left out; otherwise the four edges are written together, zero or
        // not.
        if (!extra.imageRegion.isZero()) {
            out << "  IMAGE_REGION {\n";
            for (const EdgeKey& entry : kEdgeKeys) {
                out << "    " << entry.key << ": " << extra.imageRegion.*(entry.member) << "\n";
            }
            out << "  }\n";
        }
        out << "}\n";
    }
}

void VhCalibrationData::writeDltBlock(std::ostream& out, int c, const VtStr& indent) const
{
    out << indent << "DLT {\n";
    // Writes one number per line in coefficient order, the order extractDlt reads them in.
    for (int j = 0; j < kDltSize; ++j) {
        out << indent << "  ";
        VtWriteFloat(out, dlt[j][c]);
        out << "\n";
    }
    out << indent << "}\n";
}

void VhCalibrationData::writeDistortion(std::ostream& out, int c, const VtStr& indent) const
{
    const ExtraParameters& extra = extraParameters[c];
    // With a K value the DISTORTION block is never written, because readCameras refuses a camera
    // that has both.
    if (extra.k != 0.0f) { // true for a NaN as well
        out << indent << "K: " << extra.k << "\n";
        return;
    }
    if (!extra.hasDistortion()) return;
    out << indent << "DISTORTION {\n";
    for (const LensKey& entry : kLensKeys) {
        const float value = extra.distortion.*(entry.member);
        // Omitted values survive a round trip, since the reader starts each camera from the
        // default lens and changes only the keys it finds.
        if (!(value == entry.defaultValue)) {
            out << indent << "  " << entry.key << ": " << value << "\n";
        }
    }
    out << indent << "}\n";
}

// --- Access --------------------------------------------------------------------------------

void VhCalibrationData::setCameraCount(int n)
{
    // Also sets the number of cameras a later read will expect. Added cameras start with a zero
    // DLT, which isCameraCalibrated takes as not calibrated.
    cameraCount = n;
    for (VtDArray<float>& coefficients : dlt) coefficients.resize(n, 0.0f);
    extraParameters.resize(n);
    frames.resize(n);
}

void VhCalibrationData::setAllDlt(const VtDArray<float>* arrays)
{
    // arrays must point to 11 arrays, one per coefficient, each with a value for every camera
    // present; arrays[2][5] is the third coefficient of camera index 5.
    const int count = extraParameters.count();
    for (int j = 0; j < kDltSize; ++j) {
        for (int i = 0; i < count; ++i) dlt[j][i] = arrays[j][i];
    }
}

void VhCalibrationData::setCameraDlt(int c, const VtArray<float>& coefficients)
{
    setCameraDlt(c, coefficients.data());
}

void VhCalibrationData::setCameraDlt(int c, const float* coefficients)
{
    // Spreads one camera's 11 values over the 11 coefficient arrays. The source must hold that
    // many, and c must be an existing camera.
    for (int j = 0; j < kDltSize; ++j) dlt[j][c] = coefficients[j];
}

void VhCalibrationData::getDlt(VtArray<float>& out, int c) const
{
    // Resizes only when needed, so a caller that reuses out for many cameras keeps its array.
    if (out.count() != kDltSize) out.resize(kDltSize);
    for (int j = 0; j < kDltSize; ++j) out[j] = dlt[j][c];
}

void VhCalibrationData::getFrameDlt(VtArray<float>& out, int c, int n) const
{
    // When there is no keyed DLT for frame n, the camera's plain DLT is returned instead.
    const float* keyed = frames[c].dltAt(n);
    if (keyed == nullptr) {
        getDlt(out, c);
        return;
    }
    if (out.count() != kDltSize) out.resize(kDltSize);
    for (int j = 0; j < kDltSize; ++j) out[j] = keyed[j];
}

bool VhCalibrationData::anyCameraHasFrames() const
{
    for (const KeyedDlts& keyed : frames) {
        if (!keyed.isEmpty()) return true;
    }
    return false;
}

bool VhCalibrationData::isCameraCalibrated(int c) const
{
    // Tested first because a camera with keyed frames may have an all-zero plain DLT: reading
    // FRAME blocks does not fill it.
    if (hasFrames(c)) return true;
    for (int j = 0; j < kDltSize; ++j) {
        if (dlt[j][c] != 0.0f) return true; // true for a NaN as well
    }
    return false;
}

void VhCalibrationData::resetCamera(int c)
{
    // Clears the plain DLT, the lens model and the keyed frames, which leaves the camera
    // uncalibrated. Its name, K value and image region are kept.
    for (int j = 0; j < kDltSize; ++j) dlt[j][c] = 0.0f;
    extraParameters[c].distortion = defaultLens();
    frames[c].clear();
}

CalibrationCamera VhCalibrationData::getCamera(int c) const
{
    CalibrationCamera camera;
    // Sizes camera.dlt to 11 values, which is what setCamera needs when the record is put back.
    getDlt(camera.dlt, c);
    const ExtraParameters& extra = extraParameters[c];
    camera.k = extra.k;
    camera.distortion = extra.distortion;
    camera.imageRegion = extra.imageRegion;
    camera.name = extra.name;
    camera.frames = frames[c];
    return camera;
}

void VhCalibrationData::setCamera(int c, const CalibrationCamera& camera)
{
    // Replaces everything getCamera collects, keyed frames included. The camera must already
    // exist, as nothing is appended here.
    setCameraDlt(c, camera.dlt);
    ExtraParameters& extra = extraParameters[c];
    extra.k = camera.k;
    extra.distortion = camera.distortion;
    extra.imageRegion = camera.imageRegion;
    extra.name = camera.name;
    frames[c] = camera.frames;
}
