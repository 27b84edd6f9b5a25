/*
 * Turns DLT coefficients into viewing geometry in double precision and back again, and builds an
 * ordinary viewing camera from the result. File data first fills the coefficients; the geometry is
 * then derived by inverting each camera's matrix, and ray directions are read from that geometry
 * alone. Coefficients and vectors are separate state, so a change to one side reaches the other
 * only through updateGeometry or dltFromGeometry. Lens values are carried along but do not enter
 * the geometry or the rays.
 */
#include "calibration/dlt_model.h"

#include "calibration/calibration_model.h"
#include "math/lens_distortion.h"
#include "math/matrix_d.h"
#include "toolkit/status.h"

#include <cmath>
#include <cstring>

namespace {

constexpr VhDlt_t::Double3 kZero = {0.0, 0.0, 0.0};

// Looks at the first entry of the default status only; an empty status counts as no error.
bool newestIsError()
{
    return VtDefaultStatus.first() != nullptr && VtDefaultStatus.first()->isError();
}

// Number of cameras whose every per-camera array the data really holds.
int availableCameras(const VhCalibrationData& data)
{
    // The smallest of all the counts wins: a cameraCount of 4 with one coefficient array of 3
    // gives 3, so the copy loops never index past a short array.
    int n = data.cameraCount;
    if (data.extraParameters.count() < n) n = data.extraParameters.count();
    for (const VtDArray<float>& coefficients : data.dlt) {
        if (coefficients.count() < n) n = coefficients.count();
    }
    return n < 0 ? 0 : n;
}

bool isZero(const VhDlt_t::Double3& v)
{
    return v.x == 0.0 && v.y == 0.0 && v.z == 0.0;
}

VhDlt_t::Double3 fromRow(const double* row)
{
    return {row[0], row[1], row[2]};
}

// Needs a non-zero vector: a zero length divides 0 by 0 and gives NaN components.
void normalise(VtPoint& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    v.x /= length;
    v.y /= length;
    v.z /= length;
}

VtPoint cross(const VtPoint& a, const VtPoint& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

void VhDlt_t::setCameraCount(int n)
{
    if (n < 0) n = 0;
    extraParameters.resize(n);
    for (VtDArray<double>& coefficients : dlt) coefficients.resize(n, 0.0);
    position.resize(n, kZero);
    xAxis.resize(n, kZero);
    yAxis.resize(n, kZero);
    sightPoint.resize(n, kZero);
    cameraCount = n;
}

void VhDlt_t::setFromCalibrationData(const VhCalibrationData& data)
{
    // Cameras that existed before keep their old vectors here, which no longer match the new
    // coefficients until updateGeometry runs.
    setCameraCount(availableCameras(data));
    for (int c = 0; c < cameraCount; ++c) {
        extraParameters[c] = data.extraParameters[c];
        for (int j = 0; j < 11; ++j) dlt[j][c] = data.dlt[j][c];
    }
}

void VhDlt_t::setCalibration(const VhCalibrationData& data)
{
    setFromCalibrationData(data);
    updateGeometry();
}

bool VhDlt_t::readFile(const VtStr& path)
{
    // Reading into a local object keeps the model untouched when the read fails.
    VhCalibrationData data;
    data.read(path);
    if (newestIsError()) return false;
    setCalibration(data);
    return true;
}

void VhDlt_t::toCalibrationData(VhCalibrationData& data) const
{
    data.setCameraCount(cameraCount);
    for (int c = 0; c < cameraCount; ++c) {
        // Frame lists already in the target would otherwise stay beside the new static DLT.
        data.frames[c].clear();
        data.extraParameters[c] = extraParameters[c];
        for (int j = 0; j < 11; ++j) data.dlt[j][c] = static_cast<float>(dlt[j][c]);
    }
}

bool VhDlt_t::writeFile(const VtStr& path) const
{
    VhCalibrationData data;
    toCalibrationData(data);
    data.write(path);
    return !newestIsError();
}

void VhDlt_t::updateGeometry()
{
    for (int c = 0; c < cameraCount; ++c) {
        if (!isCameraCalibrated(c)) {
            position[c] = kZero;
            xAxis[c] = kZero;
            yAxis[c] = kZero;
            sightPoint[c] = kZero;
            continue;
        }
        const double l1 = dlt[0][c], l2 = dlt[1][c], l3 = dlt[2][c], l4 = dlt[3][c];
        const double l5 = dlt[4][c], l6 = dlt[5][c], l7 = dlt[6][c], l8 = dlt[7][c];
        const double l9 = dlt[8][c], l10 = dlt[9][c], l11 = dlt[10][c];
        // A world row (X, Y, Z, 1) times this matrix gives the u numerator, the v numerator, the
        // depth and 1.
        VtMatrix4d m = {{l1, l5, l9, 0.0, l2, l6, l10, 0.0,  //
                         l3, l7, l11, 0.0, 10.0 * l4, 10.0 * l8, 1.0, 1.0}};
        // The sign test is made in single precision, like the float geometry of the tracker.
        const float d1 = static_cast<float>(l5 * l10 - l9 * l6);
        const float d2 = static_cast<float>(l9 * l2 - l1 * l10);
        const float d3 = static_cast<float>(l1 * l6 - l5 * l2);
        const float det = static_cast<float>(d1 * l3 + d2 * l7 + d3 * l11);
        // Negating all three numerators leaves their ratios, and so the image, unchanged but makes
        // depth positive in front of the camera. With L1 = L6 = L11 = 1 and the rest 0, det is 1,
        // so the signs flip; the position is then (0, 0, -1) and the sight point (0, 0, -2).
        if (det > 0.0f) {
            for (int row = 0; row < 4; ++row) {
                for (int col = 0; col < 3; ++col) m(row, col) = -m(row, col);
            }
        }
        VtMatrix4d n;
        VtMatrix4dInverse(n, m);
        // The inverse maps numerators back to world. A fourth element of 1 yields a point,
        // including the translation; 0 yields a pure direction.
        const double origin[4] = {0.0, 0.0, 0.0, 1.0};
        const double unitX[4] = {1.0, 0.0, 0.0, 0.0};
        const double unitY[4] = {0.0, 1.0, 0.0, 0.0};
        const double centre[4] = {0.0, 0.0, 1.0, 1.0};
        double world[4];
        VtMatrix4dVectorTimes(world, origin, n);
        position[c] = fromRow(world);
        VtMatrix4dVectorTimes(world, unitX, n);
        xAxis[c] = fromRow(world);
        VtMatrix4dVectorTimes(world, unitY, n);
        yAxis[c] = fromRow(world);
        VtMatrix4dVectorTimes(world, centre, n);
        sightPoint[c] = fromRow(world);
    }
}

void VhDlt_t::dltFromGeometry(int c)
{
    const Double3& p = position[c];
    const Double3& x = xAxis[c];
    const Double3& y = yAxis[c];
    const Double3& s = sightPoint[c];
    // These rows are the inverse matrix that updateGeometry reads its vectors from; the third row
    // is the step of one unit in depth. Inverting it gives back the camera matrix, up to sign.
    const VtMatrix4d m = {{x.x, x.y, x.z, 0.0, y.x, y.y, y.z, 0.0,  //
                           s.x - p.x, s.y - p.y, s.z - p.z, 0.0, p.x, p.y, p.z, 1.0}};
    VtMatrix4d r;
    VtMatrix4dInverse(r, m);
    // Dividing by this element restores the constant 1 of the third numerator and cancels any sign
    // flip: in the flipped unit example w is -1 and r(0, 0) is -1, so L1 returns as 1. It must not
    // be 0, which happens when the world origin has zero depth.
    const double w = r(3, 2);
    dlt[0][c] = r(0, 0) / w;
    dlt[4][c] = r(0, 1) / w;
    dlt[8][c] = r(0, 2) / w;
    dlt[1][c] = r(1, 0) / w;
    dlt[5][c] = r(1, 1) / w;
    dlt[9][c] = r(1, 2) / w;
    dlt[2][c] = r(2, 0) / w;
    dlt[6][c] = r(2, 1) / w;
    dlt[10][c] = r(2, 2) / w;
    // The matrix holds 10 times L4 and L8, so the factor is taken out again.
    dlt[3][c] = r(3, 0) / 10.0 / w;
    dlt[7][c] = r(3, 1) / 10.0 / w;
}

bool VhDlt_t::isCameraCalibrated(int c) const
{
    for (const VtDArray<double>& coefficients : dlt) {
        if (!(coefficients[c] == 0.0)) return true;
    }
    return false;
}

bool VhDlt_t::hasGeometry(int c) const
{
    // All four vectors are tested because a camera located at the world origin has a zero
    // position.
    return !isZero(position[c]) || !isZero(xAxis[c]) || !isZero(yAxis[c]) ||
           !isZero(sightPoint[c]);
}

VhCalibrationData::ExtraParameters& VhDlt_t::resetCamera(int c)
{
    for (VtDArray<double>& coefficients : dlt) coefficients[c] = 0.0;
    position[c] = kZero;
    xAxis[c] = kZero;
    yAxis[c] = kZero;
    sightPoint[c] = kZero;
    VhCalibrationData::ExtraParameters& extra = extraParameters[c];
    VtLensDistortion::setDefault(extra.distortion, 0.0f);
    return extra;
}

VtPoint VhDlt_t::rayDirection(int c, float x, float y) const
{
    // Pixel y grows downwards and v upwards: the pixel (256, 256) gives u = v = 0, hence the line
    // of sight itself.
    const double u = static_cast<double>(x) - 256.0;
    const double v = 256.0 - static_cast<double>(y);
    const Double3& p = position[c];
    const Double3& s = sightPoint[c];
    const Double3& ax = xAxis[c];
    const Double3& ay = yAxis[c];
    return {static_cast<float>((s.x - p.x) + u * ax.x + v * ay.x),
            static_cast<float>((s.y - p.y) + u * ax.y + v * ay.y),
            static_cast<float>((s.z - p.z) + u * ax.z + v * ay.z)};
}

float angleBetween(ConstPointRef a, ConstPointRef b)
{
    const VtPoint pa = {a[0], a[1], a[2]};
    const VtPoint pb = {b[0], b[1], b[2]};
    const VtPoint n = cross(pa, pb);
    const float sine = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    const float cosine = pa.x * pb.x + pa.y * pb.y + pa.z * pb.z;
    // Both arguments scale with the lengths of a and b, so the inputs need not be normalised. The
    // result lies between 0 and pi and stays accurate for small angles, where an arc cosine loses
    // digits.
    return std::atan2(sine, cosine);
}

void CalibrationModel::cameraView(int c, float left, float right, float top, float bottom,
                                  VtCoordSystem& out, float& horizontalAngle,
                                  float& verticalAngle) const
{
    // Goes through file data to rebuild the geometry in double precision from the float
    // coefficients. This converts every camera on each call, and camera c needs a usable DLT.
    VhCalibrationData data;
    toCalibrationData(data);
    VhDlt_t model;
    model.setCalibration(data);

    const float cx = 0.5f * (left + right);
    const float cy = 0.5f * (top + bottom);
    VtPoint r1 = model.rayDirection(c, left, cy);
    VtPoint r2 = model.rayDirection(c, right, cy);
    VtPoint r3 = model.rayDirection(c, cx, top);
    VtPoint r4 = model.rayDirection(c, cx, bottom);
    normalise(r1);
    normalise(r2);
    normalise(r3);
    normalise(r4);
    horizontalAngle = angleBetween(r1, r2);
    verticalAngle = angleBetween(r3, r4);

    // The top and bottom rays have unit length, so their sum bisects the vertical angle; the minus
    // sign makes W point backwards.
    VtPoint w = {-(r3.x + r4.x) / 2.0f, -(r3.y + r4.y) / 2.0f, -(r3.z + r4.z) / 2.0f};
    normalise(w);
    const VhDlt_t::Double3& axis = model.xAxis[c];
    VtPoint x = {static_cast<float>(axis.x), static_cast<float>(axis.y),
                 static_cast<float>(axis.z)};
    normalise(x);
    // xAxis need not be perpendicular to W. Y is made perpendicular to both, then X is recomputed
    // from Y and W, which leaves a right-handed orthonormal frame.
    VtPoint y = cross(w, x);
    normalise(y);
    x = cross(y, w);
    normalise(x);

    const VhDlt_t::Double3& p = model.position[c];
    const float rows[16] = {x.x, x.y, x.z, 0.0f, y.x, y.y, y.z, 0.0f, w.x, w.y, w.z, 0.0f,
                            static_cast<float>(p.x), static_cast<float>(p.y),
                            static_cast<float>(p.z), 1.0f};
    std::memcpy(out.m, rows, sizeof(rows));
}

void CalibrationModel::cameraView(int c, float left, float right, float top, float bottom,
                                  float* out, float& horizontalAngle, float& verticalAngle) const
{
    VtCoordSystem view;
    cameraView(c, left, right, top, bottom, view, horizontalAngle, verticalAngle);
    std::memcpy(out, view.m, sizeof(view.m));
}
