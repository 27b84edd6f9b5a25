/*
 * Loads a camera calibration and keeps it turned by small per-camera rotation corrections. Set-up
 * loads the file, applies the keys of one frame and copies the result into the drift state as its
 * base, then reads saved offsets and turns each camera by its own. The turned DLT is computed from
 * the base and written into the calibration in use, so corrections do not pile up. A base must be
 * adopted before offsets are read, because reading returns at once without one.
 */
#include "calibration/calibration_drift.h"

#include "calibration/drift_file.h"
#include "math/coord_system.h"
#include "math/rotation.h"
#include "system/file_utils.h"

#include <fstream>
#include <iostream>

namespace {

constexpr VhCalibrationDrift::RotationOffset kZeroOffset{0.0f, 0.0f, 0.0f};

bool newestIsError(const VtStatus& status)
{
    // A status with no messages counts as free of errors, and a warning in first place does too.
    return status.first() != nullptr && status.first()->isError();
}

// Makes target a copy of source's cameras (names, lens models, DLTs) and rebuilds their
// matrices and geometry from the copied DLTs.
void copyCameras(Dlt_t& target, const Dlt_t& source)
{
    // The arrays are sized before the loop because it assigns by index. Only names, lens models
    // and DLTs are copied; matrix and geometry follow from the DLT, so they are rebuilt once all
    // 11 coefficients are in place.
    const int n = source.cameraCount;
    resizeCalibrationSet(target, n);
    for (int i = 0; i < n; ++i) {
        target.names[i] = source.names[i];
        target.lensDistortion[i] = source.lensDistortion[i];
        for (int j = 0; j < 11; ++j) target.dlt[i][j] = source.dlt[i][j];
        target.updateCameraMatrix(i);
        target.updateCameraGeometry(i);
    }
}

void zeroOffsets(VtDArray<VhCalibrationDrift::RotationOffset>& offsets, int n)
{
    resizeOffsetArray(offsets, n);
    // Needed even after the resize, which keeps old offsets and leaves added ones unset.
    for (VhCalibrationDrift::RotationOffset& offset : offsets) offset = kZeroOffset;
}

DriftFileRecord recordOf(const VhCalibrationDrift& drift)
{
    return DriftFileRecord{calibrationDataFromSet(drift.base), drift.rotationOffsets};
}

} // namespace

void resizeCalibrationSet(Dlt_t& set, int n)
{
    // Count and arrays change together, so an index below cameraCount is valid in each of them.
    set.cameraCount = n;
    set.dlt.resize(n);
    set.cameraMatrix.resize(n);
    set.position.resize(n);
    set.xAxis.resize(n);
    set.yAxis.resize(n);
    set.lineOfSight.resize(n);
    VtLensDistortion defaultLens;
    VtLensDistortion::setDefault(defaultLens, 0.0f);
    set.lensDistortion.resize(n, defaultLens);
    set.names.resize(n);
}


// --- Drift state -------------------------------------------------------------------------

void VhCalibrationDrift::restart()
{
    referenceOffsets = rotationOffsets;
    if (!history.isEmpty()) history.resize(0);
}

void VhCalibrationDrift::applyOriginalCalibration(Dlt_t& calibration)
{
    if (!baseMissing) copyCameras(calibration, base);
    // After clearBase the base has 0 cameras, so this empties the offsets instead of zeroing them.
    zeroOffsets(rotationOffsets, base.cameraCount);
    referenceOffsets.resize(0);
    history.resize(0);
}

void VhCalibrationDrift::readDriftFile(std::istream& in, VtStatus& status, std::ostream& messages)
{
    if (baseMissing) {
        std::cerr << "No orig dlt for drift\n";
        return;
    }
    // The parser works on a copy of the base and offsets. The members are assigned only after the
    // error check, so a file that fails halfway leaves the drift state as it was.
    DriftFileRecord record = recordOf(*this);
    openCalibrationDriftFile(in, record, status, messages);
    if (newestIsError(status)) return;
    rotationOffsets = record.offsets;
    referenceOffsets = rotationOffsets;
    history.resize(0);
}

void VhCalibrationDrift::writeDriftFile(std::ostream& out) const
{
    writeCalibrationDriftFile(out, recordOf(*this));
}

void VhCalibrationDrift::adoptCalibration(const Dlt_t& calibration)
{
    baseMissing = false;
    // The base is a copy of its own, so turning cameras of calibration later does not change it.
    copyCameras(base, calibration);
    zeroOffsets(rotationOffsets, base.cameraCount);
    referenceOffsets = rotationOffsets;
    history.resize(0);
}

void VhCalibrationDrift::clearBase()
{
    resizeCalibrationSet(base, 0);
    baseMissing = true;
}

// --- Rotated cameras -----------------------------------------------------------------------

void resizeOffsetArray(VtDArray<VhCalibrationDrift::RotationOffset>& offsets, int n)
{
    offsets.setCount(n);
}

void offsetRotationMatrix(float* R, const VhCalibrationDrift::RotationOffset& offset)
{
    // The turns below act on what R already holds, so it must start as the identity. Rotations do
    // not commute, so another order would give another matrix for the same three angles.
    VtMatrix3fSetScalar(R, 1.0f);
    VtMatrix3fRotateLocalZ(R, offset.z);
    VtMatrix3fRotateLocalY(R, offset.y);
    VtMatrix3fRotateLocalX(R, offset.x);
}

void applyRotationOffset(Dlt_t& calibration, int c,
                         const VhCalibrationDrift::RotationOffset& offset,
                         const VhCalibrationDrift& drift)
{
    float R[9];
    offsetRotationMatrix(R, offset);
    setRotatedCamera(calibration, c, R, drift);
}

void setRotatedCamera(Dlt_t& calibration, int c, const float* R, const VhCalibrationDrift& drift)
{
    // Reads the base and writes calibration, which is why repeated calls do not add up. The DLT
    // comes first, as the matrix and geometry are derived from it.
    rotatedCameraDlt(calibration.dlt[c], drift.base, c, R);
    calibration.updateCameraMatrix(c);
    calibration.updateCameraGeometry(c);
}

void rotatedCameraDlt(float* result, const Dlt_t& base, int c, const float* R)
{
    const float (&M)[3][4] = base.cameraMatrix[c];

    // A maps homogeneous world rows to homogeneous image rows: its columns are M's rows.
    VtCoordSystem A;
    // The loop fills columns 0 to 2 only. Column 3 keeps the 0, 0, 0, 1 of the identity, which
    // completes the 3x4 matrix to a 4x4 one that can be inverted.
    A.setScalar(1.0f);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 4; ++k) A(k, r) = M[r][k];
    }

    // B maps image back to world; its translation row is the projection centre, about
    // which the camera turns.
    VtCoordSystem B;
    B.setInverse(A);
    const VtPoint centre = B.translation();
    // Moving the centre to the origin before the turn and back after it leaves the centre where it
    // was; rotating directly would swing it around the world origin.
    B.translate(VtPoint{-centre.x, -centre.y, -centre.z});
    B.rotateBy(R);
    B.translate(centre);

    VtCoordSystem turned;
    // Inverting again returns to the world-to-image direction, and the loop below undoes the
    // transposition made when A was filled.
    turned.setInverse(B);
    float moved[3][4];
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 4; ++k) moved[r][k] = turned(k, r);
    }
    Dlt_t::dltFromCameraMatrix(result, moved);
}

void cameraMatrixFromRotation(float result[3][4], const VtPoint& centre, const float* a,
                              const float* b)
{
    float aT[9];
    VtMatrix3fTranspose(aT, a);
    float left[9];
    VtMatrix3fMultiply(left, b, aT);
    float ba[9];
    VtMatrix3fMultiply(ba, b, a);
    VtPoint column;
    VtMatrix3fTimesVector(column, ba, VtPoint{-centre.x, -centre.y, -centre.z});
    const float t[3] = {column.x, column.y, column.z};
    for (int r = 0; r < 3; ++r) {
        // left is row-major: row 1, column 2 is left[5].
        for (int k = 0; k < 3; ++k) result[r][k] = left[3 * r + k];
        result[r][3] = t[r];
    }
}

// --- Set-up ------------------------------------------------------------------------------

bool setupTrackingCalibration(const VtStr& calibrationPath, int frame, const VtStr& driftPath,
                              bool driftEnabled, bool opticalInputNeeded, bool noProblems,
                              Dlt_t& calibration, DltKeying& keying, VhCalibrationDrift& drift,
                              VtFunctionRef<void(const char*)> errorHandler)
{
    if (!opticalInputNeeded || noProblems) {
        if (!opticalInputNeeded) resizeCalibrationSet(calibration, 0);
        return true;
    }
    if (calibrationPath.isNull()) {
        errorHandler("No calibration file specified.");
        return false;
    }
    if (!calibration.loadCalibrationFile(calibrationPath, keying)) {
        errorHandler(statusMessageText(VtDefaultStatus).c_str());
        return false;
    }
    // Keys are applied before the base is adopted, so the base holds the DLTs of this frame.
    keying.applyFrame(calibration, frame);

    if (!drift.baseMissing) drift.clearBase();
    drift.adoptCalibration(calibration);

    if (!driftEnabled) {
        std::cerr << "Drift comp is disabled\n";
        return true;
    }

    std::ifstream in(driftPath.c_str());
    // A drift file that cannot be opened is not a failure: the run goes on with the zero offsets
    // set by adoptCalibration.
    if (!in.is_open()) {
        std::cerr << "Missing file " << VtFileAbsolutePathOf(driftPath) << "\n";
        return true;
    }
    drift.readDriftFile(in, VtDefaultStatus, std::cerr);
    if (newestIsError(VtDefaultStatus)) {
        errorHandler(statusMessageText(VtDefaultStatus).c_str());
        return false;
    }
    // Reading the file changed only the offsets; the cameras in use are turned here.
    for (int c = 0; c < calibration.cameraCount; ++c) {
        applyRotationOffset(calibration, c, drift.rotationOffsets[c], drift);
    }
    return true;
}
