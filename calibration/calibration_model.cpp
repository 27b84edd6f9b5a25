/*
 * Keeps a set of cameras as 11-coefficient DLTs and derives from them the projection centre, image
 * axes and line of sight used to project points and cast rays. A DLT arrives from calibration file
 * data, a keyed frame or a camera matrix, and code that stores one must then call updateGeometry,
 * because project and pixelToRay read the derived vectors. Keyed frames sit beside the current
 * DLT: applyFrame copies one in, setFrame stores the current one. Matrices act on row vectors, so
 * a product reads left to right from world to image. The lens model stays outside the DLT and is
 * applied before or after it.
 */
#include "calibration/calibration_model.h"

#include "math/lens_distortion.h"
#include "math/matrix_d.h"
#include "system/file_utils.h"
#include "toolkit/replacing_file.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"

#include <cstring>
#include <fstream>

namespace {

constexpr float kZero3[3] = {0.0f, 0.0f, 0.0f};

// The stream reader returns nothing and reports on the default status, so read uses this to tell
// failure from success. An empty status counts as no error.
bool newestIsError()
{
    return VtDefaultStatus.first() != nullptr && VtDefaultStatus.first()->isError();
}

void setVector(float (&v)[3], const float* from)
{
    v[0] = from[0];
    v[1] = from[1];
    v[2] = from[2];
}

// Expects 16 floats, row by row, with the translation in the last row; the float* overloads below
// go through it.
VtCoordSystem coordSystemFrom(const float* m)
{
    VtCoordSystem result;
    std::memcpy(result.m, m, sizeof(result.m));
    return result;
}

// Exact comparison without tolerance; a NaN in either lens makes them differ.
bool sameLens(const VtLensDistortion& a, const VtLensDistortion& b)
{
    return a.k1 == b.k1 && a.k2 == b.k2 && a.k3 == b.k3 && a.p1 == b.p1 && a.p2 == b.p2 &&
           a.cx == b.cx && a.cy == b.cy && a.sx == b.sx && a.sy == b.sy;
}

}  // namespace

// --- Construction and copying --------------------------------------------------------------

CalibrationModel::CalibrationModel() = default;

CalibrationModel::CalibrationModel(const VhCalibrationData& data)
{
    setFromCalibrationData(data);
}

// The fields are listed by hand here and in operator=, so a new field has to be added to both or
// copies lose it.
CalibrationModel::CalibrationModel(const CalibrationModel& other)
    : frames(other.frames),
      cameraCount(other.cameraCount),
      position(other.position),
      xAxis(other.xAxis),
      yAxis(other.yAxis),
      lineOfSight(other.lineOfSight),
      sightPoint(other.sightPoint),
      extraParameters(other.extraParameters),
      valid(other.valid)
{
    for (int j = 0; j < 11; ++j) dlt[j] = other.dlt[j];
}

CalibrationModel& CalibrationModel::operator=(const CalibrationModel& other)
{
    if (this == &other) return *this;
    cameraCount = other.cameraCount;
    valid = other.valid;
    frames = other.frames;
    extraParameters = other.extraParameters;
    for (int j = 0; j < 11; ++j) dlt[j] = other.dlt[j];
    position = other.position;
    xAxis = other.xAxis;
    yAxis = other.yAxis;
    lineOfSight = other.lineOfSight;
    sightPoint = other.sightPoint;
    return *this;
}

bool CalibrationModel::operator==(const CalibrationModel& other) const
{
    // Must come first: the loop indexes the other model's arrays with this model's count.
    if (cameraCount != other.cameraCount) return false;
    for (int c = 0; c < cameraCount; ++c) {
        // Compares validity, keyed frames, K, lens and DLT. The geometry is left out because it is
        // derived from the DLT; image region and name do not take part either.
        if (valid[c] != other.valid[c]) return false;
        if (frames[c] != other.frames[c]) return false;
        const VhCalibrationData::ExtraParameters& a = extraParameters[c];
        const VhCalibrationData::ExtraParameters& b = other.extraParameters[c];
        if (!(a.k == b.k) || !sameLens(a.distortion, b.distortion)) return false;
        for (int j = 0; j < 11; ++j) {
            // Written as a negated equality so that a NaN coefficient makes the models unequal,
            // even against a copy of itself.
            if (!(dlt[j][c] == other.dlt[j][c])) return false;
        }
    }
    return true;
}

// --- File data -----------------------------------------------------------------------------

void CalibrationModel::setFromCalibrationData(const VhCalibrationData& data)
{
    // Data without cameras does not shrink the model: the count stays and n below becomes 0, so
    // nothing is copied.
    if (data.cameraCount > 0) setCameraCount(data.cameraCount);
    // Only cameras the data really holds have a source; the others stay as they are.
    int n = cameraCount;
    if (data.cameraCount < n) n = data.cameraCount;
    if (data.extraParameters.count() < n) n = data.extraParameters.count();
    if (data.frames.count() < n) n = data.frames.count();
    for (int j = 0; j < 11; ++j) {
        if (data.dlt[j].count() < n) n = data.dlt[j].count();
    }
    for (int i = 0; i < n; ++i) {
        extraParameters[i] = data.extraParameters[i];
        // Has to follow the copy of extraParameters: a nonzero K replaces the lens just copied,
        // while K 0 keeps it.
        applyK(i);
        frames[i] = data.frames[i];
        // Only a camera without keys takes the static DLT here; a keyed one gets its DLT and valid
        // flag from applyFrame at the end.
        if (frames[i].isEmpty()) {
            bool any = false;
            for (int j = 0; j < 11; ++j) {
                dlt[j][i] = data.dlt[j][i];
                // A NaN coefficient also counts as nonzero. A camera whose 11 coefficients are all
                // 0 is marked as not calibrated.
                if (!(data.dlt[j][i] == 0.0f)) any = true;
            }
            valid[i] = any ? 1 : 0;
        }
    }
    updateAllGeometry();
    // Puts the DLT in force at frame 1 into the keyed cameras and recomputes their geometry; the
    // static cameras were done by the call above.
    applyFrame(1);
}

void CalibrationModel::toCalibrationData(VhCalibrationData& data) const
{
    data.setCameraCount(cameraCount);
    for (int c = 0; c < cameraCount; ++c) {
        data.frames[c] = frames[c];
        data.extraParameters[c] = extraParameters[c];
        for (int j = 0; j < 11; ++j) data.dlt[j][c] = dlt[j][c];
    }
}

void CalibrationModel::flattenAtFrame(VhCalibrationData* data, int n) const
{
    if (data == nullptr) return;
    data->setCameraCount(cameraCount);
    for (int c = 0; c < cameraCount; ++c) {
        // The result has static DLTs only: the one in force at frame n for a keyed camera,
        // otherwise the current one.
        data->frames[c].clear();
        data->extraParameters[c] = extraParameters[c];
        const float* keyed = frameDlt(c, n);
        for (int j = 0; j < 11; ++j) data->dlt[j][c] = keyed != nullptr ? keyed[j] : dlt[j][c];
    }
}

bool CalibrationModel::read(std::istream& in)
{
    // Reading into a separate object leaves the model untouched when the input is refused.
    VhCalibrationData data;
    // Hands the present camera count to the reader as the expected number; 0 accepts any.
    data.setCameraCount(cameraCount);
    data.readFromStream(in);
    if (newestIsError()) return false;
    setFromCalibrationData(data);
    return true;
}

bool CalibrationModel::readFile(const VtStr& path)
{
    std::ifstream in(path.c_str());
    if (!in.is_open()) {
        VtErrorf("Cannot open calibration file '%s'.", path.c_str());
        return false;
    }
    if (read(in)) return true;
    // Follows the messages pushed by read, so the cause comes first and the path last.
    VtErrorf("Unable to read %s", path.c_str());
    return false;
}

bool CalibrationModel::write(std::ostream& out) const
{
    VhCalibrationData data;
    toCalibrationData(data);
    data.writeCameras(out);
    return !out.fail();
}

bool CalibrationModel::writeFile(const VtStr& path) const
{
    if (!VtFileCheckWritable(path, VtDefaultStatus)) return false;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtErrorf("Cannot create calibration file '%s'.", path.c_str());
        return false;
    }
    write(out);
    // A write that did not reach the file (a full disk, say) must not pass for a success.
    if (!out.commit()) {
        VtErrorf("Unable to write calibration file '%s'.", path.c_str());
        return false;
    }
    return true;
}

// --- Cameras and frames --------------------------------------------------------------------

void CalibrationModel::setCameraCount(int n)
{
    // A negative count is treated as 0.
    if (n < 0) n = 0;
    const int old = cameraCount;
    frames.resize(n);
    position.resize(n, kZero3);
    xAxis.resize(n, kZero3);
    yAxis.resize(n, kZero3);
    lineOfSight.resize(n, kZero3);
    sightPoint.resize(n, kZero3);
    for (VtDArray<float>& coefficients : dlt) coefficients.resize(n, 0.0f);
    extraParameters.resize(n);
    valid.resize(n, 0);
    cameraCount = n;
    // Runs after all arrays have their new size, since resetCamera indexes them. Going from 2 to 4
    // cameras resets 2 and 3 and keeps 0 and 1; shrinking resets none.
    for (int c = old; c < n; ++c) resetCamera(c);
}

// Clears DLT, geometry, K, lens and keys, but leaves the image region and the name as they are.
void CalibrationModel::resetCamera(int c)
{
    valid[c] = 0;
    for (VtDArray<float>& coefficients : dlt) coefficients[c] = 0.0f;
    setVector(position[c], kZero3);
    setVector(xAxis[c], kZero3);
    setVector(yAxis[c], kZero3);
    setVector(lineOfSight[c], kZero3);
    setVector(sightPoint[c], kZero3);
    extraParameters[c].k = 0.0f;
    VtLensDistortion::setDefault(extraParameters[c].distortion, 0.0f);
    frames[c].clear();
}

// Drops the keys and valid flags only; coefficients, geometry and lens values stay in the arrays.
void CalibrationModel::invalidateAll()
{
    for (int c = 0; c < cameraCount; ++c) {
        valid[c] = 0;
        frames[c].clear();
    }
}

// The keyed frames of camera c are not touched. The geometry is recomputed from the copied DLT
// instead of being copied.
void CalibrationModel::copyCamera(int c, const CalibrationModel& source, int s)
{
    for (int j = 0; j < 11; ++j) dlt[j][c] = source.dlt[j][s];
    extraParameters[c] = source.extraParameters[s];
    valid[c] = source.valid[s];
    if (valid[c] != 0) updateGeometry(c);
}

bool CalibrationModel::isEmpty() const
{
    for (int c = 0; c < cameraCount; ++c) {
        if (valid[c] != 0 || !frames[c].isEmpty()) return false;
    }
    return true;
}

// Always replaces the whole lens, so K 0 brings back the default one. applyK differs: it leaves
// the lens alone when K is 0.
void CalibrationModel::setK(int c, float k)
{
    extraParameters[c].k = k;
    VtLensDistortion::setDefault(extraParameters[c].distortion, k);
}

void CalibrationModel::applyK(int c)
{
    const float k = extraParameters[c].k;
    if (k != 0.0f) VtLensDistortion::setDefault(extraParameters[c].distortion, k);
}

VtDArray<int> CalibrationModel::frameNumbers(int c) const
{
    return VtDArray<int>::iota(frameCount(c));
}

// Null means that no keyed DLT applies, and callers then stay with the current one.
const float* CalibrationModel::frameDlt(int c, int n) const
{
    return frames[c].dltAt(n);
}

void CalibrationModel::setDltFromFrame(int c, const float* coefficients)
{
    for (int j = 0; j < 11; ++j) dlt[j][c] = coefficients[j];
    valid[c] = 1;
    updateGeometry(c);
}

// Overwrites the current DLT of keyed cameras and marks them valid; cameras without keys keep
// theirs.
void CalibrationModel::applyFrame(int n)
{
    for (int c = 0; c < cameraCount; ++c) {
        const float* keyed = frameDlt(c, n);
        if (keyed != nullptr) setDltFromFrame(c, keyed);
    }
}

void CalibrationModel::setFrame(int c, int k)
{
    // Coefficients are stored per coefficient and then per camera, so the 11 values of one camera
    // must be gathered into a contiguous array first.
    float current[11];
    for (int j = 0; j < 11; ++j) current[j] = dlt[j][c];
    frames[c].setFrame(k, current);
}

// --- Geometry ------------------------------------------------------------------------------

void CalibrationModel::cameraMatrix4(VtCoordSystem& out, int c) const
{
    const float l1 = dlt[0][c], l2 = dlt[1][c], l3 = dlt[2][c], l4 = dlt[3][c];
    const float l5 = dlt[4][c], l6 = dlt[5][c], l7 = dlt[6][c], l8 = dlt[7][c];
    const float l9 = dlt[8][c], l10 = dlt[9][c], l11 = dlt[10][c];
    // A row vector (x, y, z, 1) times this matrix gives the two numerators, the denominator and 1,
    // as in projectNumerators. L4 and L8 are stored at a tenth of their size here: L4 = 2 becomes
    // 20 in the last row.
    const float rows[16] = {l1, l5, l9, 0.0f, l2, l6, l10, 0.0f,
                            l3, l7, l11, 0.0f, 10.0f * l4, 10.0f * l8, 1.0f, 1.0f};
    std::memcpy(out.m, rows, sizeof(rows));
    const float det = (l1 * l6 - l5 * l2) * l11 + (l5 * l10 - l9 * l6) * l3 +
                      (l9 * l2 - l1 * l10) * l7;
    // Fixes which way along the line of sight the geometry points; projections are unchanged.
    if (det > 0.0f) {
        // Negating three columns changes the sign of the 3x3 determinant, so it never stays
        // positive. Both numerators and the denominator change sign together, which is why their
        // quotients hold.
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 3; ++col) out(row, col) = -out(row, col);
        }
    }
}

void CalibrationModel::cameraMatrix4(float* out, int c) const
{
    VtCoordSystem m;
    cameraMatrix4(m, c);
    std::memcpy(out, m.m, sizeof(m.m));
}

void CalibrationModel::inverseCameraMatrix4(VtCoordSystem& out, int c) const
{
    VtCoordSystem m;
    cameraMatrix4(m, c);
    // The last column is 0, 0, 0, 1, so the affine inverse is enough. The coefficients must give
    // an invertible 3x3 part.
    out.setAffineInverse(m);
}

void CalibrationModel::inverseCameraMatrix4(float* out, int c) const
{
    VtCoordSystem m;
    inverseCameraMatrix4(m, c);
    std::memcpy(out, m.m, sizeof(m.m));
}

void CalibrationModel::updateGeometry(int c)
{
    VtCoordSystem n;
    inverseCameraMatrix4(n, c);
    struct Target
    {
        float (&vector)[3];
        float row[4];
    };
    // Each row is a point (last element 1) or a direction (last element 0) in numerator space,
    // carried back to the world. The projection centre is where numerators and denominator are all
    // 0; the line of sight is the step that raises the denominator by 1, so sightPoint equals
    // position plus lineOfSight.
    const Target targets[5] = {
        {position[c], {0.0f, 0.0f, 0.0f, 1.0f}},    {xAxis[c], {1.0f, 0.0f, 0.0f, 0.0f}},
        {yAxis[c], {0.0f, 1.0f, 0.0f, 0.0f}},       {lineOfSight[c], {0.0f, 0.0f, 1.0f, 0.0f}},
        {sightPoint[c], {0.0f, 0.0f, 1.0f, 1.0f}},
    };
    for (const Target& target : targets) {
        float world[4];
        VtVector4fTimesMatrix(world, target.row, n);
        setVector(target.vector, world);
    }
}

void CalibrationModel::updateAllGeometry()
{
    for (int c = 0; c < cameraCount; ++c) {
        if (valid[c] != 0) updateGeometry(c);
    }
}

void CalibrationModel::setCameraMatrix(const VtCoordSystem& m, int c)
{
    // Scales the matrix so that the DLT's constant term becomes 1; m(3, 2) must not be 0. This
    // also undoes the sign change of cameraMatrix4: there m(3, 2) is -1, so s = -1 and -20 in the
    // last row gives -20 * -1 / 10 = 2 for L4. The last column of m is not used.
    const float s = 1.0f / m(3, 2);
    dlt[0][c] = m(0, 0) * s;
    dlt[4][c] = m(0, 1) * s;
    dlt[8][c] = m(0, 2) * s;
    dlt[1][c] = m(1, 0) * s;
    dlt[5][c] = m(1, 1) * s;
    dlt[9][c] = m(1, 2) * s;
    dlt[2][c] = m(2, 0) * s;
    dlt[6][c] = m(2, 1) * s;
    dlt[10][c] = m(2, 2) * s;
    dlt[3][c] = m(3, 0) * s / 10.0f;
    dlt[7][c] = m(3, 1) * s / 10.0f;
    valid[c] = 1;
    updateGeometry(c);
}

void CalibrationModel::setCameraMatrix(const float* m, int c)
{
    setCameraMatrix(coordSystemFrom(m), c);
}

void CalibrationModel::setFromViewFrame(const VtCoordSystem& view, int c)
{
    VtCoordSystem camera = view;
    // The view frame's third row is the back axis; the camera looks the other way.
    for (int col = 0; col < 4; ++col) camera(2, col) = -camera(2, col);
    VtCoordSystem inverse;
    // The frame maps camera to world, whereas setCameraMatrix wants world to camera.
    inverse.setAffineInverse(camera);
    setCameraMatrix(inverse, c);
}

void CalibrationModel::setFromViewFrame(const float* view, int c)
{
    setFromViewFrame(coordSystemFrom(view), c);
}

void CalibrationModel::setFromCameraToWorld(const VtCoordSystem& m, int c)
{
    VtCoordSystem inverse;
    inverse.setInverse(m);
    setCameraMatrix(inverse, c);
}

void CalibrationModel::setFromCameraToWorld(const float* m, int c)
{
    setFromCameraToWorld(coordSystemFrom(m), c);
}

// Moves the camera by x: a world point p times x is afterwards seen where p was seen before. It
// carries four reference points to the world, moves them, and solves for the matrix that gives
// them their old numerators. The arithmetic is in double to limit rounding over two products and
// an inverse.
void CalibrationModel::moveCamera(const VtCoordSystem& x, int c)
{
    VtCoordSystem inverse;
    inverseCameraMatrix4(inverse, c);
    VtMatrix4d n, xd;
    for (int i = 0; i < 16; ++i) {
        n[i] = inverse[i];
        xd[i] = x[i];
    }
    // Rows: unit-depth points of the image positions (512, 256), (256, 0), (256, 256) and the
    // projection centre, in numerator space.
    const VtMatrix4d s = {{256.0, 0.0, 1.0, 1.0, 0.0, 256.0, 1.0, 1.0,  //
                           0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0}};
    VtMatrix4d sn, q;
    VtMatrix4dMultiply(sn, s, n);
    VtMatrix4dMultiply(q, sn, xd);
    for (int row = 0; row < 4; ++row) {
        const double w = q(row, 3);
        // Brings the moved points back to a last element of 1, which x may have changed; the solve
        // below relies on it.
        for (int col = 0; col < 3; ++col) q(row, col) /= w;
        q(row, 3) = 1.0;
    }
    VtMatrix4d qInverse, moved;
    VtMatrix4dInverse(qInverse, q);
    // Solves q * moved = s, with the moved points as the rows of q.
    VtMatrix4dMultiply(moved, qInverse, s);
    VtCoordSystem result;
    for (int i = 0; i < 16; ++i) result[i] = static_cast<float>(moved[i]);
    setCameraMatrix(result, c);
}

void CalibrationModel::moveCamera(const float* x, int c)
{
    moveCamera(coordSystemFrom(x), c);
}

// Changes the world coordinates under the camera: a point p is now seen where p times t was seen
// before. With a translation of 10 along x, the origin appears where (10, 0, 0) did. This is the
// opposite direction to moveCamera.
void CalibrationModel::transformWorld(const VtCoordSystem& t, int c)
{
    VtCoordSystem old, result;
    cameraMatrix4(old, c);
    result.setProduct(t, old);
    setCameraMatrix(result, c);
}

void CalibrationModel::transformWorld(const float* t, int c)
{
    transformWorld(coordSystemFrom(t), c);
}

void CalibrationModel::shiftImage(int c, float dx, float dy)
{
    // Adds dx times the denominator to the first numerator and subtracts dy times it from the
    // second; the minus is there because image y runs downwards. With dx = 10 and dy = 5, a point
    // at (300, 200) has quotients 44 and 56, which become 54 and 51, so it lands at (310, 205).
    const float r[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, dx, -dy, 1.0f};
    VtCoordSystem t;
    t.setScalar(1.0f);
    t.setRotation(r);
    VtCoordSystem old, result;
    cameraMatrix4(old, c);
    result.setProduct(old, t);
    setCameraMatrix(result, c);
    VhCalibrationData::ExtraParameters& extra = extraParameters[c];
    // With a nonzero K, a later applyK would rebuild the default lens and lose the shifted centre.
    extra.k = 0.0f;
    extra.distortion.cx += dx;
    extra.distortion.cy += dy;
}

// --- Projection and rays -------------------------------------------------------------------

void CalibrationModel::projectNumerators(ConstPointRef p, int c, PointRef out) const
{
    const float x = p[0], y = p[1], z = p[2];
    out[0] = dlt[0][c] * x + dlt[1][c] * y + dlt[2][c] * z + 10.0f * dlt[3][c];
    out[1] = dlt[4][c] * x + dlt[5][c] * y + dlt[6][c] * z + 10.0f * dlt[7][c];
    out[2] = dlt[8][c] * x + dlt[9][c] * y + dlt[10][c] * z + 1.0f;
}

bool CalibrationModel::project(ConstPointRef p, int c, float& x, float& y) const
{
    float n[3];
    // x and y are written even when the result is false, so the caller must check it before using
    // them.
    projectNumerators(p, c, n);
    x = n[0] / n[2] + 256.0f;
    y = 256.0f - n[1] / n[2];
    const float* centre = position[c];
    const float* sight = lineOfSight[c];
    // The sign of the denominator cannot tell front from back, as scaling the constant term to 1
    // may have reversed it. The line of sight has a settled direction; it is not of unit length,
    // but only the sign counts.
    const float depth = (p[0] - centre[0]) * sight[0] + (p[1] - centre[1]) * sight[1] +
                        (p[2] - centre[2]) * sight[2];
    return depth > 0.0f;
}

bool CalibrationModel::projectToRaw(ConstPointRef p, int c, float& x, float& y) const
{
    const bool inFront = project(p, c, x, y);
    // In this class undistortFloat leads from the DLT's image position to the raw image, and
    // distortFloat leads from a raw pixel back.
    VtLensDistortion::undistortFloat(x, y, extraParameters[c].distortion);
    return inFront;
}

bool CalibrationModel::isPointVisible(ConstPointRef p, int c) const
{
    if (valid[c] == 0) return false;
    float x, y;
    if (!project(p, c, x, y)) return false;
    if (!isImageCoordinateInRange(x, y)) return false;
    const VtLensDistortion& lens = extraParameters[c].distortion;
    float rawX = x, rawY = y;
    VtLensDistortion::undistortFloat(rawX, rawY, lens);
    float backX = rawX, backY = rawY;
    VtLensDistortion::distortFloat(backX, backY, lens);
    const float ex = backX - x, ey = backY - y;
    // Refuses positions where the lens model does not invert (NaN included).
    if (!(ex * ex + ey * ey <= 1.0f)) return false;
    VtImageEdges region = extraParameters[c].imageRegion;
    // An unset region stands for the default one, 512 wide and 440 high. The limits are tested
    // against the raw position, not the corrected one.
    if (region.isZero()) {
        region.leftEdgeX = 0.0f;
        region.rightEdgeX = 512.0f;
        region.topEdgeY = 0.0f;
        region.bottomEdgeY = 440.0f;
    }
    return region.leftEdgeX <= rawX && rawX <= region.rightEdgeX && region.topEdgeY <= rawY &&
           rawY <= region.bottomEdgeY;
}

void CalibrationModel::pixelToRay(PointRef origin, PointRef direction, int c, float x,
                                  float y) const
{
    float cx = x, cy = y;
    // Takes the raw pixel to the position the DLT works with, before the axes are applied.
    VtLensDistortion::distortFloat(cx, cy, extraParameters[c].distortion);
    const float u = cx - 256.0f, v = 256.0f - cy;
    for (int i = 0; i < 3; ++i) {
        origin[i] = position[c][i];
        // The direction is not normalised: origin plus direction is the point with denominator 1.
        // A corrected position of (356, 156) gives u = 100 and v = 100, and project maps that
        // point back to (356, 156). The camera's geometry must be up to date.
        direction[i] = u * xAxis[c][i] + lineOfSight[c][i] + v * yAxis[c][i];
    }
}
