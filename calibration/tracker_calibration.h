#pragma once

#include "calibration/calibration_file.h"
#include "calibration/dlt_keying.h"
#include "math/lens_distortion.h"
#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <cmath>

// The calibration the tracker works with: per camera (index c, from 0) the 11 DLT
// coefficients, the 3x4 projection matrix built from them, the camera geometry derived from
// them, the lens model and the name, as parallel arrays. Image points are pixels with y
// growing downwards; the DLT works in u = x - 256, v = 256 - y. Camera indices are not
// checked: callers pass 0 <= c < cameraCount.
struct Dlt_t
{
    // Three floats x, y, z: the calibration's vectors are the toolkit's points, so they
    // pass to the ray and marker code as they are (conversions: math/point.h).
    using Float3 = VtPoint;

    // Rebuilds cameraMatrix[c] from dlt[c]: rows (L1 L2 L3 10 L4), (L5 L6 L7 10 L8),
    // (L9 L10 L11 1).
    void updateCameraMatrix(int c);
    // Rebuilds position, xAxis, yAxis and lineOfSight of camera c from dlt[c]. A singular
    // DLT gives non-finite values; nothing is reported.
    void updateCameraGeometry(int c);
    // Image position of a world point in camera c, without lens model; (-1, -1) when the
    // denominator is 0 or NaN. Single precision, allocation-free.
    inline void projectPoint(const VtPoint& p, int c, float& x, float& y) const;

    // Makes the set mirror the file data and rebuilds the keying from its frame lists.
    // Keyed cameras get their DLT from the first DltKeying::applyFrame.
    void setFromCalibrationData(DltKeying& keying, const VhCalibrationData& data);
    // Reads a calibration file expecting cameraCount cameras (0 = any) and installs it.
    // False on a read error, with the messages on the default status; the set and the
    // keying are then unchanged.
    bool loadCalibrationFile(const VtStr& path, DltKeying& keying);
    // The DLT whose camera matrix is m (up to the scale m[2][3]).
    static void dltFromCameraMatrix(float* dlt, const float m[3][4]);
    // Writes the set as a calibration file (static DLTs only); failures on the default status.
    void writeCalibrationFile(const VtStr& path) const;

    VtDArray<VtLensDistortion> lensDistortion;
    VtDArray<VtStr> names;               // null when the file gave none
    int cameraCount = 0;
    VtDArray<float[3][4]> cameraMatrix;  // projection matrix, row-major
    VtDArray<Float3> position;           // projection centre
    VtDArray<Float3> xAxis;              // one pixel in +x at unit depth
    VtDArray<Float3> yAxis;              // one pixel upwards (-y) at unit depth
    VtDArray<Float3> lineOfSight;        // centre to the image centre point at unit depth
    VtDArray<float[11]> dlt;             // L1 ... L11
};

// The file model of the current set: names, lens models and static DLTs, K 0, no image
// region and no keyed frames.
VhCalibrationData calibrationDataFromSet(const Dlt_t& set);

// The process-wide calibration in use; written on the main thread only.
extern Dlt_t trackerCalibration;

inline void Dlt_t::projectPoint(const VtPoint& p, int c, float& x, float& y) const
{
    const float (&m)[3][4] = cameraMatrix[c];
    const float den = m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + 1.0f;
    if (den == 0.0f || std::isnan(den)) {
        x = -1.0f;
        y = -1.0f;
        return;
    }
    x = (m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3]) / den + 256.0f;
    y = 256.0f - (m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3]) / den;
}
