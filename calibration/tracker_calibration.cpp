/*
 * Turns the eleven DLT coefficients of each camera into the projection matrix, position, axes and
 * line of sight, and moves whole calibrations between the file form and the working set.
 * setFromCalibrationData is the way in: it sizes the per-camera arrays together, derives matrix
 * and geometry for static cameras, and hands frame lists to the keying state, leaving keyed
 * cameras to be completed by applyFrame. The way out is calibrationDataFromSet, which copies the
 * current coefficients back camera by camera. The matrix and geometry are derived data, so whoever
 * changes a camera's coefficients must update both again.
 */
#include "calibration/tracker_calibration.h"

#include "solver/invert_matrix.h"
#include "toolkit/status.h"

#include <cmath>
#include <cstdlib>
#include <limits>

// The program's one calibration in use: start-up code and the run touch it, every function
// below takes a calibration as an argument.
Dlt_t trackerCalibration;

namespace {

// A 3x4 projection matrix has twelve elements. The last is fixed at 1, which leaves eleven to
// store.
constexpr int kDltSize = 11;

bool newestIsError(const VtStatus& status)
{
    return status.first() != nullptr && status.first()->isError();
}

// p = inverse . (x, y, z, w), first three components.
Dlt_t::Float3 applyInverse(double* const* inverse, double x, double y, double z, double w)
{
    double r[3];
    for (int i = 0; i < 3; ++i) {
        // With w = 1 the inverse's translation column is added and the result is a point. With w =
        // 0 it drops out and the result is a direction.
        r[i] = inverse[i][0] * x + inverse[i][1] * y + inverse[i][2] * z + inverse[i][3] * w;
    }
    return {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2])};
}

} // namespace

void Dlt_t::updateCameraMatrix(int c)
{
    const float* l = dlt[c];
    float (&m)[3][4] = cameraMatrix[c];
    m[0][0] = l[0];
    m[0][1] = l[1];
    m[0][2] = l[2];
    // The fourth column is held ten times larger than in the DLT: a coefficient of 0.5 becomes 5.
    // dltFromCameraMatrix divides by the same factor, so the two must change together.
    m[0][3] = 10.0f * l[3];
    m[1][0] = l[4];
    m[1][1] = l[5];
    m[1][2] = l[6];
    m[1][3] = 10.0f * l[7];
    m[2][0] = l[8];
    m[2][1] = l[9];
    m[2][2] = l[10];
    m[2][3] = 1.0f;
}

// Extends the 3x4 projection with the row 0 0 0 1 so that it can be inverted, then reads the
// geometry off the inverse. It works from dlt[c] and not from cameraMatrix, so it doesn't depend
// on updateCameraMatrix having run.
void Dlt_t::updateCameraGeometry(int c)
{
    const float* l = dlt[c];
    double p[4][4] = {
        {l[0], l[1], l[2], 10.0 * l[3]},
        {l[4], l[5], l[6], 10.0 * l[7]},
        {l[8], l[9], l[10], 1.0},
        {0.0, 0.0, 0.0, 1.0},
    };

    // Determinant of the left 3x3 block, expanded along its last column with the
    // cofactors rounded to single precision. A positive one flips the matrix so that the
    // line of sight points the way the projection looks.
    const double l1 = l[0], l2 = l[1], l5 = l[4], l6 = l[5], l9 = l[8], l10 = l[9];
    const float cofactor0 = static_cast<float>(l5 * l10 - l6 * l9);
    const float cofactor1 = static_cast<float>(-(l1 * l10 - l2 * l9));
    const float cofactor2 = static_cast<float>(l1 * l6 - l2 * l5);
    const float det = static_cast<float>(static_cast<double>(cofactor0) * l[2] +
                                         static_cast<double>(cofactor1) * l[6] +
                                         static_cast<double>(cofactor2) * l[10]);
    // Negating three rows changes the determinant's sign. With an identity left block the
    // determinant is 1, the rows are negated and the line of sight becomes (0, 0, -1). The fourth
    // column is negated too, so the camera position is the same either way.
    if (det > 0.0f) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 4; ++j) p[i][j] = -p[i][j];
        }
    }

    double* rows[4] = {p[0], p[1], p[2], p[3]};
    double storage[4][4];
    double* inverse[4] = {storage[0], storage[1], storage[2], storage[3]};
    int perm[4];
    VpInvertMatrix(rows, 4, inverse, perm);

    // The camera centre is the point whose three projected components are all zero.
    const Float3 centre = applyInverse(inverse, 0.0, 0.0, 0.0, 1.0);
    // This point projects to (0, 0, 1), so it lies on the ray through the image origin.
    // Subtracting the centre leaves the viewing direction.
    const Float3 ahead = applyInverse(inverse, 0.0, 0.0, 1.0, 1.0);
    position[c] = centre;
    lineOfSight[c] = {ahead.x - centre.x, ahead.y - centre.y, ahead.z - centre.z};
    // The axes are the first two columns of the inverse. Like the line of sight, they are not
    // scaled to unit length.
    xAxis[c] = applyInverse(inverse, 1.0, 0.0, 0.0, 0.0);
    yAxis[c] = applyInverse(inverse, 0.0, 1.0, 0.0, 0.0);
}

void Dlt_t::setFromCalibrationData(DltKeying& keying, const VhCalibrationData& data)
{
    const int n = data.cameraCount;
    cameraCount = n;
    dlt.resize(n);
    cameraMatrix.resize(n);
    position.resize(n);
    xAxis.resize(n);
    yAxis.resize(n);
    lineOfSight.resize(n);
    VtLensDistortion defaultLens;
    VtLensDistortion::setDefault(defaultLens, 0.0f);
    lensDistortion.resize(n, defaultLens);
    names.resize(n);

    for (int i = 0; i < n; ++i) {
        const VhCalibrationData::ExtraParameters& extra = data.extraParameters[i];
        names[i] = extra.name;
        // A usable single coefficient k takes precedence over the full distortion model. Zero or
        // NaN selects the full model.
        if (extra.k != 0.0f && !std::isnan(extra.k)) {
            VtLensDistortion::setDefault(lensDistortion[i], extra.k);
        } else {
            lensDistortion[i] = extra.distortion;
        }
        if (data.hasFrames(i)) {
            // Never equal to a key: the first applyFrame installs the keyed DLT in full.
            for (float& value : dlt[i]) value = std::numeric_limits<float>::quiet_NaN();
            // Matrix and geometry are not derived here, because they would be calculated from the
            // NaN placeholders.
            continue;
        }
        // The file form is indexed by coefficient and then camera, the set by camera and then
        // coefficient. The copy must come before the two updates, which read dlt[i].
        for (int j = 0; j < kDltSize; ++j) dlt[i][j] = data.dlt[j][i];
        updateCameraMatrix(i);
        updateCameraGeometry(i);
    }

    // Building a new array drops whatever per-camera keying state an earlier calibration left
    // behind.
    VtDArray<DltKeying::Camera> cameras(n);
    for (int i = 0; i < n; ++i) cameras[i].frames = data.frames[i];
    keying.cameras = cameras;
    // Rebuilt from scratch in ascending order: with frame lists on cameras 0 and 2 of three, it
    // holds 0 and 2.
    keying.keyedCameras.resize(0);
    for (int i = 0; i < n; ++i) {
        if (!keying.cameras[i].frames.isEmpty()) keying.keyedCameras.append(i);
    }
}

bool Dlt_t::loadCalibrationFile(const VtStr& path, DltKeying& keying)
{
    VhCalibrationData data;
    data.setCameraCount(cameraCount);
    data.read(path);
    // Returning here leaves the set and the keying state as they were. An error found after
    // setFromCalibrationData also gives false, but by then both have been replaced.
    if (newestIsError(VtDefaultStatus)) return false;
    setFromCalibrationData(keying, data);
    return !newestIsError(VtDefaultStatus);
}

void Dlt_t::dltFromCameraMatrix(float* out, const float m[3][4])
{
    // Dividing by the last element makes the overall scale of the matrix irrelevant, but that
    // element must not be zero. With w = 2 and m[0][3] = 10, out[3] is 0.5, which
    // updateCameraMatrix turns into 5, the original 10 divided by w.
    const float w = m[2][3];
    out[0] = m[0][0] / w;
    out[1] = m[0][1] / w;
    out[2] = m[0][2] / w;
    out[3] = m[0][3] / (10.0f * w);
    out[4] = m[1][0] / w;
    out[5] = m[1][1] / w;
    out[6] = m[1][2] / w;
    out[7] = m[1][3] / (10.0f * w);
    out[8] = m[2][0] / w;
    out[9] = m[2][1] / w;
    out[10] = m[2][2] / w;
}

VhCalibrationData calibrationDataFromSet(const Dlt_t& set)
{
    VhCalibrationData data;
    data.setCameraCount(set.cameraCount);
    // Frame lists are not copied. A keyed camera contributes the DLT the set holds at this moment.
    for (int i = 0; i < set.cameraCount; ++i) data.setCameraFromSet(set, i);
    return data;
}

void VhCalibrationData::setCameraFromSet(const Dlt_t& set, int i)
{
    ExtraParameters& extra = extraParameters[i];
    extra.name = set.names[i];
    // A zero k makes setFromCalibrationData use the distortion model copied below when the data is
    // loaded again.
    extra.k = 0.0f;
    extra.distortion = set.lensDistortion[i];
    extra.imageRegion.clear();
    for (int j = 0; j < kDltSize; ++j) dlt[j][i] = set.dlt[i][j];
}

void Dlt_t::writeCalibrationFile(const VtStr& path) const
{
    calibrationDataFromSet(*this).write(path);
}
