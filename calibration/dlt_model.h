#pragma once

#include "calibration/calibration_file.h"
#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

// Double-precision DLT model of a calibration: per camera the 11 coefficients as doubles,
// the file's extra parameters and the derived geometry, with conversions both ways between
// coefficients and geometry. Conventions as in the tracker's calibration set: image centre
// (256, 256), u = x - 256, v = 256 - y, L4 and L8 scaled by 10. Camera indices are not
// checked; singular matrices give non-finite values and are not reported.
struct VhDlt_t
{
    struct Double3
    {
        double x;
        double y;
        double z;
    };

    // Resizes every array to n; new cameras get default extra parameters and zero
    // coefficients and vectors.
    void setCameraCount(int n);
    // Camera count, extra parameters and static DLTs of the data; frame lists are ignored.
    void setFromCalibrationData(const VhCalibrationData& data);
    // setFromCalibrationData, then updateGeometry.
    void setCalibration(const VhCalibrationData& data);
    // Reads a calibration file (any camera count) and installs it; false, with the model
    // unchanged and the messages on the default status, when the read ends with an error.
    bool readFile(const VtStr& path);
    // data gets the model's cameras: extra parameters and DLTs rounded to floats, no frames.
    void toCalibrationData(VhCalibrationData& data) const;
    // Writes the model as a calibration file; false when the writer reported an error.
    bool writeFile(const VtStr& path) const;

    // position, xAxis, yAxis and sightPoint of every camera from its coefficients (all zero
    // for a camera whose coefficients are all 0).
    void updateGeometry();
    // The 11 coefficients of camera c from its four vectors.
    void dltFromGeometry(int c);
    // Some coefficient of c is not 0 (a NaN counts as not 0).
    bool isCameraCalibrated(int c) const;
    // Some component of c's four vectors is not 0.
    bool hasGeometry(int c) const;
    // Zero coefficients and vectors, default lens values (K stays); returns the camera's
    // extra parameters.
    VhCalibrationData::ExtraParameters& resetCamera(int c);
    // (sightPoint - position) + (x - 256) xAxis + (256 - y) yAxis, not normalised.
    VtPoint rayDirection(int c, float x, float y) const;

    VtDArray<VhCalibrationData::ExtraParameters> extraParameters;
    VtDArray<double> dlt[11];         // array j holds L(j+1) of every camera
    VtDArray<Double3> position;       // projection centre
    VtDArray<Double3> xAxis;          // world direction of +1 in u at unit depth
    VtDArray<Double3> yAxis;          // world direction of +1 in v at unit depth
    VtDArray<Double3> sightPoint;     // the image-centre point at unit depth
    int cameraCount = 0;
};

// The angle between a and b, atan2(|a x b|, a . b), in radians (single precision).
float angleBetween(ConstPointRef a, ConstPointRef b);
