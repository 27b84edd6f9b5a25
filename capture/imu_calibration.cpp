/*
 * Turns IMU calibration files into ImuCalibration values and back, and converts raw sensor angles.
 * Reading goes from the file header to a scanner, then through small key readers that return false
 * at the first failure. Errors collect on the default status, so callers note its front message
 * before the work and ask failedSince afterwards. Writing picks one of two layouts, and the
 * optional keys it leaves out match the defaults of a fresh ImuCalibration. The raw angle
 * functions at the end do not depend on the file code.
 */
#include "capture/imu_calibration.h"

#include "capture/status_since.h"
#include "math/point.h"
#include "math/point_parsers.h"
#include "math/rotation.h"
#include "toolkit/data_header.h"
#include "toolkit/file_line.h"
#include "toolkit/replacing_file.h"
#include "toolkit/scanner.h"
#include "toolkit/tag_tree.h"
#include "toolkit/token_parsers.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace {

constexpr const char* kIdentifier = "Quarn IMU Calibration File";
constexpr float kVersion = 1.0f;
constexpr float kDegreesToRadians = 0.017453292f;
// Euler axis list of the raw angles: Z, then Y, then X.
constexpr int kRawAngleAxes[3] = {3, 2, 1};

bool failedSince(const VtStatus::Message* mark)
{
    return errorPushedSince(VtDefaultStatus, mark);
}

// After the numbers of the current value could not be read: "Line <n>: Invalid value for
// <path>." (the line when the scanner knows it).
void reportBadNumbers(const VhScanner& scanner)
{
    VtError(VtFileLineMessage(VtFileLine{VtStr(), scanner.currentLine()},
                              "Invalid value for " + scanner.currentPath() + "."));
}

// Three numbers of a single value (OFFSET, SCALE, TRANSLATION).
bool readImuPoint(VhScanner& scanner, const char* key, float* out)
{
    // A false here means nothing was entered, so leaveSection must not run; past this line each
    // path goes through the leaveSection at the end, which keeps the scanner's section stack
    // balanced.
    if (!scanner.enterValueDefault(key)) return false;
    VtPoint point{};
    const bool taken = scanner.takeValue(VtDefaultStatus);
    const bool ok = taken && VtParsePoint(scanner.valueBuffer, point, VtDefaultStatus);
    // The message takes its path from the scanner, so it must come before leaveSection.
    if (taken && !ok) reportBadNumbers(scanner);
    if (ok) {
        out[0] = point.x;
        out[1] = point.y;
        out[2] = point.z;
        scanner.checkValueConsumed(VtDefaultStatus);
    }
    scanner.leaveSection();
    return ok;
}

bool readImuFloat(VhScanner& scanner, const char* key, float& out)
{
    if (!scanner.enterValueDefault(key)) return false;
    const bool taken = scanner.takeValue(VtDefaultStatus);
    const bool ok = taken && VtParseFloat(scanner.valueBuffer, out, VtDefaultStatus);
    if (taken && !ok) reportBadNumbers(scanner);
    if (ok) scanner.checkValueConsumed(VtDefaultStatus);
    scanner.leaveSection();
    return ok;
}

bool readImuOffsetScale(VhScanner& scanner, const char* key, float* offset, float* scale)
{
    if (!scanner.enterValueDefault(key)) return false;
    const bool ok = scanner.expectSection() && readImuPoint(scanner, "OFFSET", offset) &&
                    readImuPoint(scanner, "SCALE", scale);
    scanner.leaveSection();
    return ok;
}

// A rotation vector and an optional unit word, "RAD" (the default) or "DEG".
bool readImuRotation(VhScanner& scanner, VtMatrix3f& rotation)
{
    if (!scanner.enterValueDefault("ROTATION")) return false;
    float v[3] = {};
    // The value is taken once and each parse eats from the same valueBuffer: for 0 0 90 DEG the
    // loop takes the numbers and leaves DEG.
    bool ok = scanner.takeValue(VtDefaultStatus);
    for (int k = 0; k < 3 && ok; ++k) {
        ok = VtParseFloat(scanner.valueBuffer, v[k], VtDefaultStatus);
        if (!ok) reportBadNumbers(scanner);
    }
    if (ok) {
        float factor = 1.0f;
        // The unit is optional, so a failed attempt to read one goes to a throwaway status; on the
        // default status it could fail the whole file.
        VtStatus quiet;
        VtStr unit;
        if (VtParseIdentifier(scanner.valueBuffer, unit, quiet)) {
            if (unit == "DEG") {
                factor = kDegreesToRadians;
            } else if (unit != "RAD") {
                VtError("Invalid units for " + scanner.currentPath() + ".");
                ok = false;
            }
        }
        if (ok) {
            // The vector's length is the angle, so scaling all three components converts the unit:
            // 0 0 90 DEG becomes about 0 0 1.5708. rotation is written only on this path and keeps
            // its value after an error.
            const VtPoint vector{v[0] * factor, v[1] * factor, v[2] * factor};
            VtMatrix3fFromRotationVector(rotation, vector);
            scanner.checkValueConsumed(VtDefaultStatus);
        }
    }
    scanner.leaveSection();
    return ok;
}

bool readImuPose(VhScanner& scanner, const char* key, ImuPose& pose)
{
    if (!scanner.enterValueDefault(key)) return false;
    const bool ok = scanner.expectSection() && readImuPoint(scanner, "TRANSLATION", pose.translation) &&
                    readImuRotation(scanner, pose.rotation);
    scanner.leaveSection();
    return ok;
}

// The keys of one IMU in the open section; false at the first failing step.
bool readImuBody(VhScanner& scanner, ImuCalibration& calibration)
{
    // ANGULAR_VELOCITY and LINEAR_ACCEL are parsed and dropped; a malformed one still fails the
    // IMU.
    float unusedOffset[3];
    float unusedScale[3];
    for (const char* key : {"ANGULAR_VELOCITY", "LINEAR_ACCEL"}) {
        if (scanner.has(key) && !readImuOffsetScale(scanner, key, unusedOffset, unusedScale)) return false;
    }
    if (scanner.has("MAG") && !readImuOffsetScale(scanner, "MAG", calibration.offset, calibration.scale))
        return false;
    // BASE_POSE and FRAME_RATE have no has() test before them, so a file without them fails here,
    // while absent optional keys keep the defaults already in calibration.
    if (!readImuPose(scanner, "BASE_POSE", calibration.basePose)) return false;
    if (!readImuFloat(scanner, "FRAME_RATE", calibration.frameRate)) return false;
    if (scanner.has("WORLD_POSE") && !readImuPose(scanner, "WORLD_POSE", calibration.worldPose)) return false;
    if (scanner.has("TIME_OFFSET") && !readImuFloat(scanner, "TIME_OFFSET", calibration.timeOffset)) return false;
    // Written as a negated comparison so that NaN is refused along with zero and negative rates;
    // frameRate <= 0 would let NaN through.
    if (!(calibration.frameRate > 0.0f)) {
        VtError("Invalid value for FRAME_RATE.");
        return false;
    }
    return true;
}

// Puts the messages of status on the default status as warnings, oldest first.
void warnWith(const VtStatus& status)
{
    VtDArray<VtStr> texts;
    for (const VtStatus::Message* m = status.first(); m != nullptr; m = m->next()) texts.append(m->text());
    for (int i = texts.count() - 1; i >= 0; --i) VtWarning(texts[i]);
}

// The NAME of an IMU section: an identifier. A name that cannot be read is a warning and
// leaves name unchanged.
void readImuName(VhScanner& scanner, VtStr& name)
{
    // A local status keeps name errors off the default status, where read's callers would take
    // them for a failed file; warnWith passes them on as warnings instead.
    VtStatus local;
    if (!scanner.enterValue("NAME", local)) {
        warnWith(local);
        return;
    }
    VtStr identifier;
    if (!scanner.takeValue(local)) {
        warnWith(local);
    } else if (!VtParseIdentifier(scanner.valueBuffer, identifier, local)) {
        warnWith(local);
        VtWarning("Unable to read " + scanner.currentPath() + ".");
    } else {
        name = identifier;
    }
    scanner.leaveSection();
}

void writeNumberLine(VtTagWriter& writer, const char* name, float value)
{
    writer.stream() << writer.indent().c_str() << name << ": " << value << '\n';
}

void writeImuPose(VtTagWriter& writer, const ImuPose& pose, bool withUnit)
{
    writer.writePoint("TRANSLATION", pose.translation[0], pose.translation[1], pose.translation[2]);
    VtPoint vector{};
    VtMatrix3fToRotationVector(pose.rotation, vector);
    // Both forms read back alike, since readImuRotation takes a missing unit as radians, which is
    // what the vector holds.
    writer.stream() << writer.indent().c_str() << "ROTATION: " << vector.x << ' ' << vector.y << ' '
                    << vector.z << (withUnit ? " RAD" : "") << '\n';
}

// The keys of one IMU; the simple mode of the top-level form writes the unused sections as
// well and the rotation without a unit word.
void writeImuBody(VtTagWriter& writer, const ImuCalibration& c, bool simple)
{
    if (simple) {
        for (const char* key : {"ANGULAR_VELOCITY", "LINEAR_ACCEL"}) {
            writer.beginBlock(key);
            writer.writeValue("OFFSET", "0 0 0");
            writer.writeValue("SCALE", "1 1 1");
            writer.endBlock();
        }
    }
    // Exact comparison with the defaults of ImuCalibration: a section left out gives the same
    // scale and offset when read back.
    const bool plainMag = c.scale[0] == 1.0f && c.scale[1] == 1.0f && c.scale[2] == 1.0f &&
                          c.offset[0] == 0.0f && c.offset[1] == 0.0f && c.offset[2] == 0.0f;
    if (simple || !plainMag) {
        writer.beginBlock("MAG");
        writer.writePoint("OFFSET", c.offset[0], c.offset[1], c.offset[2]);
        writer.writePoint("SCALE", c.scale[0], c.scale[1], c.scale[2]);
        writer.endBlock();
    }
    writer.beginBlock("BASE_POSE");
    writeImuPose(writer, c.basePose, !simple);
    writer.endBlock();
    // The simple form does not write a world pose; write picks that form only when the pose is the
    // identity, so nothing is lost.
    if (!simple && !c.worldPose.isIdentity()) {
        writer.beginBlock("WORLD_POSE");
        writeImuPose(writer, c.worldPose, true);
        writer.endBlock();
    }
    writeNumberLine(writer, "FRAME_RATE", c.frameRate);
    if (c.timeOffset != 0.0f) writeNumberLine(writer, "TIME_OFFSET", c.timeOffset);
}

// 32767 gives 1.0 and so pi, -32767 gives -pi. The division is done in float and the product in
// double before rounding back, so reordering the steps can change the last bits.
float imuRawToRadians(float raw)
{
    const float turns = raw / 32767.0f;
    return static_cast<float>(static_cast<double>(turns) * std::numbers::pi);
}

} // namespace

// --- Reading ----------------------------------------------------------------------------

bool ImuPose::isIdentity() const
{
    static constexpr VtMatrix3f kIdentity = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
    return translation[0] == 0.0f && translation[1] == 0.0f && translation[2] == 0.0f &&
           VtMatrix3fEqual(rotation, kIdentity);
}

bool readImuCalibration(ImuCalibration& out, const char* path, const VtStr& imuName)
{
    const VtStatus::Message* mark = VtDefaultStatus.first();
    std::ifstream in(path);
    if (!in.is_open()) {
        VtError(VtStr("Unable to open ") + path + ".");
        return false;
    }
    VhIMUCalibData data;
    data.read(in);
    if (!failedSince(mark)) {
        // found points into data, which ends with this function, so the calibration is copied out.
        // A failed lookup leaves an error that the check below picks up.
        const ImuCalibration* found = data.find(imuName, VtDefaultStatus);
        if (found != nullptr) out = *found;
    }
    if (failedSince(mark)) {
        VtError(VtStr("Unable to read ") + path + ".");
        return false;
    }
    return true;
}

bool readImuCalibration(ImuCalibration& out, std::istream& in)
{
    const VtStatus::Message* mark = VtDefaultStatus.first();
    VhIMUCalibData data;
    data.read(in);
    if (failedSince(mark)) return false;
    const ImuCalibration* found = data.find(VtStr(""), VtDefaultStatus);
    if (found == nullptr) return false;
    out = *found;
    return true;
}

bool readImuCalibration(ImuCalibration& out, const char* path)
{
    return readImuCalibration(out, path, VtStr(""));
}

void VhIMUCalibData::read(std::istream& in)
{
    const VtStatus::Message* mark = VtDefaultStatus.first();
    VtReadDataFileHeader(in, VtStr(kIdentifier), VtDefaultStatus, kVersion);
    if (failedSince(mark)) return;

    VhScanner scanner(in);
    // Collected apart from imus and assigned as the last step, so each early return leaves the old
    // list as it was.
    VtDArray<IMU> list;
    const bool sections = scanner.has("IMU");
    if (failedSince(mark)) return; // the file's syntax is broken
    if (!sections) {
        IMU imu;
        imu.name = VtStr("");
        if (!readImuBody(scanner, imu.calibration)) return;
        list.append(imu);
    } else {
        const int n = scanner.count("IMU");
        for (int i = 0; i < n; ++i) {
            scanner.enterSection("IMU", i);
            // An IMU given as a plain value has no keys to read, so it is skipped with a warning.
            // It must still be left before the next one is entered.
            if (scanner.stack[scanner.stack.count() - 1]->isValue) {
                VtWarning("Invalid value for IMU.");
                scanner.leaveSection();
                continue;
            }
            IMU imu;
            imu.name = VtStr("");
            if (scanner.has("NAME")) readImuName(scanner, imu.name);
            if (!readImuBody(scanner, imu.calibration)) return;
            scanner.reportUnknownValues();
            list.append(imu);
            scanner.leaveSection();
        }
    }
    imus = list;
}

bool VhIMUCalibData::readFile(const VtStr& path, VtStatus& /*status*/)
{
    const VtStatus::Message* mark = VtDefaultStatus.first();
    std::ifstream in(path.c_str());
    if (!in.is_open()) {
        VtError("Unable to open " + path + ".");
        return false;
    }
    read(in);
    return !failedSince(mark);
}

// The single unnamed IMU is tried before names, so a file in the top-level form answers any
// request. The pointer refers to an element of imus and must not be kept after read or addImu
// changes the list.
const ImuCalibration* VhIMUCalibData::find(const VtStr& name, VtStatus& status) const
{
    if (imus.count() == 1 && imus[0].name.length() == 0) return &imus[0].calibration;
    for (const IMU& imu : imus) {
        if (std::strcmp(imu.name.c_str(), name.c_str()) == 0) return &imu.calibration;
    }
    if (name.length() == 0)
        status.error("No unnamed IMU found.");
    else
        status.error("No IMU named " + name + ".");
    return nullptr;
}

// --- Writing ----------------------------------------------------------------------------

void VhIMUCalibData::write(std::ostream& out) const
{
    VtWriteDataFileHeader(out, kIdentifier, kVersion);
    // Nine significant digits are enough to bring a float back bit for bit. Clearing floatfield
    // matters: with fixed or scientific set, precision would count decimals instead. Both settings
    // are put back at the end because the stream belongs to the caller.
    const std::streamsize precision = out.precision(9);
    const std::ios::fmtflags flags = out.flags();
    out.unsetf(std::ios::floatfield);
    VtTagWriter writer(out);
    // A name or a world pose other than the identity needs an IMU section, so either one rules out
    // the simple form.
    if (imus.count() == 1 && imus[0].name.length() == 0 && imus[0].calibration.worldPose.isIdentity()) {
        writeImuBody(writer, imus[0].calibration, true);
    } else {
        for (const IMU& imu : imus) {
            writer.beginBlock("IMU");
            if (imu.name.length() > 0) writer.writeValue("NAME", imu.name);
            writeImuBody(writer, imu.calibration, false);
            writer.endBlock();
        }
    }
    out.flags(flags);
    out.precision(precision);
}

bool VhIMUCalibData::writeFile(const VtStr& path, VtStatus& status) const
{
    VtReplacingFile out(path);
    if (out.is_open()) {
        write(out);
        if (out.commit()) return true;
    }
    status.error("Unable to create " + path + ".");
    return false;
}

void VhIMUCalibData::addImu(const ImuCalibration& calibration, const VtStr& name)
{
    IMU imu;
    imu.name = name.isNull() ? VtStr("") : name;
    imu.calibration = calibration;
    imus.append(imu);
}

void writeImuCalibration(const ImuCalibration& calibration, std::ostream& out)
{
    VhIMUCalibData data;
    data.addImu(calibration, VtStr(""));
    data.write(out);
}

bool writeImuCalibrationFile(const ImuCalibration& calibration, const char* path)
{
    // The braces matter: with parentheses the line would declare a function taking a VtStr named
    // path.
    VtReplacingFile out{VtStr(path)};
    if (out.is_open()) {
        writeImuCalibration(calibration, out);
        if (out.commit()) return true;
    }
    VtError(VtStr("Unable to open ") + path);
    return false;
}

// --- Raw angles -------------------------------------------------------------------------

VtMatrix3f imuRawAnglesToMatrix(const float raw[3])
{
    const float angles[3] = {imuRawToRadians(raw[0]), imuRawToRadians(raw[1]), imuRawToRadians(raw[2])};
    VtMatrix3f rotation;
    VtMatrix3fFromEulerAngles(rotation, angles, kRawAngleAxes);
    return rotation;
}

std::array<float, 3> imuRawAnglesToRadians(const float raw[3])
{
    return {imuRawToRadians(raw[0]), imuRawToRadians(raw[1]), imuRawToRadians(raw[2])};
}

// Different raw triples can describe one rotation, so the triple returned may differ from the one
// a matrix was built from. The values are whole numbers held in float.
std::array<float, 3> imuMatrixToRawAngles(const float* rotation)
{
    float angles[3];
    VtMatrix3fToEulerAngles(angles, kRawAngleAxes, rotation);
    return {static_cast<float>(radiansToImuRaw(angles[0])), static_cast<float>(radiansToImuRaw(angles[1])),
            static_cast<float>(radiansToImuRaw(angles[2]))};
}

int radiansToImuRaw(float angle)
{
    // Adding 0.5 before floor rounds to the nearest step, halves upward: 16383.4 gives 16383 and
    // 16383.5 gives 16384.
    const double raw = std::floor(static_cast<double>(angle) / std::numbers::pi * 32767.0 + 0.5);
    // NaN and infinity must stop here, because converting them to int below is undefined.
    if (!std::isfinite(raw)) return 0;
    // Shifts the range to start at zero, takes the remainder and shifts back: 40000 becomes 72768,
    // then 7232, then -25536. fmod keeps the sign of its first argument, so -40000 gives -7232 and
    // needs the added 65536 to end at 25536.
    double wrapped = std::fmod(raw + 32768.0, 65536.0);
    if (wrapped < 0.0) wrapped += 65536.0;
    return static_cast<int>(wrapped) - 32768;
}
