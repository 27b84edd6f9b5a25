#pragma once

#include "math/coord_system.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <array>
#include <istream>
#include <ostream>

// IMU calibration file ("Quarn IMU Calibration File", v1.00): a keyword file describing one
// IMU at the top level or one "IMU" section per IMU (with an identifier "NAME"). Keys of an
// IMU: MAG, ANGULAR_VELOCITY and LINEAR_ACCEL sections of OFFSET and SCALE; the BASE_POSE
// (required) and WORLD_POSE sections of TRANSLATION and ROTATION (a rotation vector, then
// optionally "RAD" or "DEG"); FRAME_RATE (required, above 0); TIME_OFFSET.
// Also the conversion of the IMU's raw 16-bit angles (32767 = pi) to rotations.

struct ImuCalibration;

// Reads the calibration of the IMU called imuName (empty: the unnamed one) from the file.
// "Unable to open <path>." when it cannot be opened; after any reading or lookup error
// "Unable to read <path>." follows; false then (errors on the default status). out is
// written only when the IMU was found.
bool readImuCalibration(ImuCalibration& out, const char* path, const VtStr& imuName);

// A pose of the sensor: p' = p rotation + translation (row vectors).
struct ImuPose
{
    float translation[3] = {0.0f, 0.0f, 0.0f};
    VtMatrix3f rotation = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};

    // Zero translation and exactly the identity rotation.
    bool isIdentity() const;
};

// The calibration of one IMU, with the defaults of a freshly read one.
struct ImuCalibration
{
    float scale[3] = {1.0f, 1.0f, 1.0f};  // MAG.SCALE
    float offset[3] = {0.0f, 0.0f, 0.0f}; // MAG.OFFSET
    ImuPose basePose;                     // the sensor on its body
    ImuPose worldPose;                    // its reference frame in the world
    float frameRate = 100.0f;             // samples per second
    float timeOffset = 0.0f;
};

// The IMUs of a calibration file, in file order.
class VhIMUCalibData
{
public:
    struct IMU
    {
        VtStr name; // empty for an unnamed IMU
        ImuCalibration calibration;
    };

    // Reads a whole file; every message goes to the default status. On success the list is
    // replaced by the IMUs read, on failure it is left unchanged.
    void read(std::istream& in);
    // Opens path and reads it; false when it cannot be opened or the read failed. Like
    // read, it reports on the default status ("Unable to open <path>."); status is unused.
    bool readFile(const VtStr& path, VtStatus& status);
    // A single unnamed IMU answers every name; else the first IMU with the name. Not found:
    // "No unnamed IMU found." or "No IMU named <name>." on status, null.
    const ImuCalibration* find(const VtStr& name, VtStatus& status) const;

    // Writes the file: the simple top-level form for a single unnamed IMU whose world pose
    // is the identity, else one IMU section each. Numbers with 9 significant digits.
    void write(std::ostream& out) const;
    // write into path (replaced only once complete); "Unable to create <path>." on status.
    bool writeFile(const VtStr& path, VtStatus& status) const;
    void addImu(const ImuCalibration& calibration, const VtStr& name);

    VtDArray<IMU> imus;
};

// The unnamed IMU of a stream or a file (readImuCalibration with an empty name).
bool readImuCalibration(ImuCalibration& out, std::istream& in);
bool readImuCalibration(ImuCalibration& out, const char* path);
// A file holding the calibration as its one unnamed IMU.
void writeImuCalibration(const ImuCalibration& calibration, std::ostream& out);
// "Unable to open <path>" on the default status and false when the file cannot be made.
bool writeImuCalibrationFile(const ImuCalibration& calibration, const char* path);

// --- Raw angles -------------------------------------------------------------------------

// The rotation of three raw angles (each r gives (r / 32767) pi radians), built as Euler
// angles for the axis list 3, 2, 1 (raw[k] the angle about axis k + 1). Keeps no state.
VtMatrix3f imuRawAnglesToMatrix(const float raw[3]);
// The three angles in radians.
std::array<float, 3> imuRawAnglesToRadians(const float raw[3]);
// The raw angles of a rotation (Euler angles for the axis list 3, 2, 1).
std::array<float, 3> imuMatrixToRawAngles(const float* rotation);
// floor(angle / pi * 32767 + 0.5), wrapped into -32768..32767.
int radiansToImuRaw(float angle);
