#pragma once

#include "calibration/calibration_file.h"
#include "math/coord_system.h"
#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <cstdint>
#include <istream>
#include <ostream>

// An editable single-precision model of a whole camera calibration: the contents of a
// calibration file plus, per camera, the geometry derived from its current DLT and a
// validity flag. Image points are pixels with the centre at (256, 256); the DLT works in
// u = x - 256, v = 256 - y, and L4, L8 enter the camera matrix multiplied by 10.
//
// 4x4 matrices are row-major VtCoordSystems in the row-vector convention; the "transposed
// camera matrix" maps a world row (X, Y, Z, 1) to the projection numerators and 1. Camera
// indices are not checked: callers pass 0 <= c < cameraCount. Singular matrices are not
// detected and give non-finite coefficients. File failures go on the default status.
class CalibrationModel
{
public:
    static constexpr std::int64_t kTag = 9532010;

    // Empty model (no cameras).
    CalibrationModel();
    // The cameras of the file data, installed with setFromCalibrationData.
    explicit CalibrationModel(const VhCalibrationData& data);
    CalibrationModel(const CalibrationModel& other);
    // Copies everything; self-assignment does nothing.
    CalibrationModel& operator=(const CalibrationModel& other);
    // Equal camera counts, valid flags and frames, and per camera equal K, lens values and
    // DLT (floats compared with ==). Image regions, names and geometry are not compared.
    bool operator==(const CalibrationModel& other) const;
    bool operator!=(const CalibrationModel& other) const { return !(*this == other); }

    // --- File data -----------------------------------------------------------------------

    // Installs file data: cameras, lens values (K applied), frame lists, static DLTs; then
    // refreshes the geometry and installs frame 1 of every keyed camera. Data with no
    // cameras leaves the model's cameras as they are.
    void setFromCalibrationData(const VhCalibrationData& data);
    // data gets the model's cameras: frame lists, extra parameters and current DLTs.
    void toCalibrationData(VhCalibrationData& data) const;
    // As toCalibrationData without frame lists: a keyed camera gets the DLT of frame
    // min(max(n, 1), d). Nothing when data is null.
    void flattenAtFrame(VhCalibrationData* data, int n) const;
    // Reads a calibration file from in, expecting the model's camera count (0 = any), and
    // installs it when the read ends without an error. False on an error.
    bool read(std::istream& in);
    // Opens and reads a calibration file; false with a message on the default status.
    bool readFile(const VtStr& path);
    // Writes the model as a calibration file; false when the stream failed.
    bool write(std::ostream& out) const;
    // Checks and creates the file and writes the model; false with a message on failure.
    bool writeFile(const VtStr& path) const;

    // --- Cameras and frames --------------------------------------------------------------

    // Resizes every per-camera array to n; new cameras are reset (invalid, zero DLT).
    void setCameraCount(int n);
    // Invalid, zero DLT and geometry, K 0, default lens values, no frames.
    void resetCamera(int c);
    // Every camera invalid and without frames; DLTs and geometry stay.
    void invalidateAll();
    // Copies DLT, extra parameters and valid flag of camera s of source into camera c.
    void copyCamera(int c, const CalibrationModel& source, int s);
    // No camera is valid or has frames.
    bool isEmpty() const;
    bool isCameraValid(int c) const { return valid[c] != 0; }
    // Sets K and the lens values to the default lens with radial coefficient K.
    void setK(int c, float k);
    // When K is not 0, lens values = the default lens with radial coefficient K.
    void applyK(int c);
    // The last keyed frame of camera c (0 without frames).
    int frameCount(int c) const { return frames[c].frameCount(); }
    // 1, 2, ..., frameCount(c).
    VtDArray<int> frameNumbers(int c) const;
    // The 11 coefficients in force at frame min(max(n, 1), d) of camera c; null when it has
    // no frames. Read-only: a key may hold for many frames (edit frames with setFrame).
    const float* frameDlt(int c, int n) const;
    // Camera c's DLT = the 11 values; valid, geometry refreshed.
    void setDltFromFrame(int c, const float* coefficients);
    // Installs frame min(max(n, 1), d) in every keyed camera.
    void applyFrame(int n);
    // Frame k (1-based) of camera c = its current DLT; k = frameCount + 1 appends a frame.
    // Other k outside 1 ... frameCount + 1 are ignored.
    void setFrame(int c, int k);

    // --- Geometry ------------------------------------------------------------------------

    // The transposed camera matrix of c, signs chosen so that the left 3x3 block has a
    // determinant of at most 0.
    void cameraMatrix4(VtCoordSystem& out, int c) const;
    void cameraMatrix4(float* out, int c) const;
    // Affine inverse of the transposed camera matrix: numerator rows to world rows.
    void inverseCameraMatrix4(VtCoordSystem& out, int c) const;
    void inverseCameraMatrix4(float* out, int c) const;
    // position, xAxis, yAxis, lineOfSight and sightPoint of camera c from its DLT.
    void updateGeometry(int c);
    // updateGeometry for every valid camera.
    void updateAllGeometry();
    // New DLT from a transposed camera matrix (normalised by element (3, 2)); valid.
    void setCameraMatrix(const VtCoordSystem& m, int c);
    void setCameraMatrix(const float* m, int c);
    // New DLT from a view frame of the form cameraView produces (rows: x axis, y axis, back
    // axis, position).
    void setFromViewFrame(const VtCoordSystem& view, int c);
    void setFromViewFrame(const float* view, int c);
    // New DLT from a general camera-to-world matrix (its inverse is the camera matrix).
    void setFromCameraToWorld(const VtCoordSystem& m, int c);
    void setFromCameraToWorld(const float* m, int c);
    // Moves camera c with the world transform x: for an affine x the moved camera sees p x
    // where the old one saw p. Computed in double precision.
    void moveCamera(const VtCoordSystem& x, int c);
    void moveCamera(const float* x, int c);
    // The camera now sees q where it saw q t before.
    void transformWorld(const VtCoordSystem& t, int c);
    void transformWorld(const float* t, int c);
    // Moves every projection of camera c by (dx, dy) pixels; K becomes 0 and the lens
    // centre moves with the image.
    void shiftImage(int c, float dx, float dy);

    // --- Projection and rays -------------------------------------------------------------

    // (L1 X + L2 Y + L3 Z + 10 L4, L5 X + L6 Y + L7 Z + 10 L8, L9 X + L10 Y + L11 Z + 1).
    void projectNumerators(ConstPointRef p, int c, PointRef out) const;
    // Image position of p without lens model (the third numerator is not tested); true when
    // p lies in front of the camera.
    bool project(ConstPointRef p, int c, float& x, float& y) const;
    // project, then the inverse lens model: the position the camera itself reports.
    bool projectToRaw(ConstPointRef p, int c, float& x, float& y) const;
    // Valid camera, p in front, projection in range, lens model invertible there (within 1
    // pixel) and the reported position inside the image region (0..512 x 0..440 when the
    // region is not set).
    bool isPointVisible(ConstPointRef p, int c) const;
    // The ray of a reported pixel: origin the projection centre, direction (not normalised)
    // through the lens-corrected position.
    void pixelToRay(PointRef origin, PointRef direction, int c, float x, float y) const;

    // An ordinary viewing camera for camera c over an image region: out gets the rows
    // (X, 0), (Y, 0), (W, 0), (position, 1) of a right-handed frame looking along -W, with X
    // along the image x direction and Y upwards; the angles are the horizontal and vertical
    // angles of view in radians. Uses every camera's current DLT (dlt_model.cpp).
    void cameraView(int c, float left, float right, float top, float bottom, VtCoordSystem& out,
                    float& horizontalAngle, float& verticalAngle) const;
    void cameraView(int c, float left, float right, float top, float bottom, float* out,
                    float& horizontalAngle, float& verticalAngle) const;

    // Per camera the keyed DLTs of frames 1 ... frameCount(c), held by key.
    VtDArray<KeyedDlts> frames;
    std::int64_t tag = kTag;
    int cameraCount = 0;
    VtDArray<float[3]> position;     // projection centre
    VtDArray<float[3]> xAxis;        // world direction of +1 in u at unit depth
    VtDArray<float[3]> yAxis;        // world direction of +1 in v at unit depth
    VtDArray<float[3]> lineOfSight;  // centre to the image-centre point at unit depth
    VtDArray<float[3]> sightPoint;   // that point itself
    VtDArray<float> dlt[11];         // array j holds L(j+1) of every camera
    VtDArray<VhCalibrationData::ExtraParameters> extraParameters;
    VtDArray<int> valid;             // non-zero: usable calibration
};
