#include "calibration/drift_output.h"

#include "system/file_utils.h"
#include "toolkit/replacing_file.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"

#include <cstdio>
#include <iostream>
#include <utility>

namespace {

constexpr int kDltSize = 11;

// The DLT of base camera c turned by offset.
void rotatedDlt(float (&dlt)[kDltSize], const Dlt_t& base, int c,
                const VhCalibrationDrift::RotationOffset& offset)
{
    float R[9];
    offsetRotationMatrix(R, offset);
    rotatedCameraDlt(dlt, base, c, R);
}

bool writeDriftDataFile(const VhCalibrationDrift& drift, const VtStr& path)
{
    VtReplacingFile out(path);
    if (!out.is_open()) return false;
    drift.writeDriftFile(out);
    return out.commit();
}

} // namespace

bool saveDriftData(const VhCalibrationDrift& drift, const Dlt_t& calibration,
                   const DriftOutputSettings& settings)
{
    if (drift.baseMissing) return true;
    bool saved = true;

    if (!settings.animationPath.isNull()) {
        const VhCalibrationData data = buildDriftAnimation(drift, drift.referenceOffsets);
        const bool written = data.write(settings.animationPath);
        const bool pendingError = VtReportStatus();
        // Without the animated calibration the other files would not match it: stop here.
        if (!written || pendingError) return false;
        std::cerr << "Saved " << settings.animationPath << "\n";
    }

    if (!settings.finalCalibrationPath.isNull()) {
        // The messages of a failed write stay on the default status for the caller.
        if (calibrationDataFromSet(calibration).write(settings.finalCalibrationPath)) {
            std::cerr << "Saved " << settings.finalCalibrationPath << "\n";
        } else {
            std::cerr << "Unable to save " << settings.finalCalibrationPath << "\n";
            saved = false;
        }
    }

    if (settings.acquiresLive) {
        if (writeDriftDataFile(drift, kDriftDataFileName)) {
            std::cerr << "Saved " << kDriftDataFileName << "\n";
        } else {
            std::cerr << "Unable to save " << kDriftDataFileName << "\n";
            saved = false;
        }
    }
    return saved;
}

VhCalibrationData buildDriftAnimation(
    const VhCalibrationDrift& drift,
    const VtDArray<VhCalibrationDrift::RotationOffset>& referenceOffsets)
{
    const Dlt_t& base = drift.base;
    const int n = base.cameraCount;
    const VtDArray<DriftHistory::Entry>& history = drift.history;

    // Per camera one key for frame 1, then per correction found in frame f a new key from
    // frame f + 1 (after the camera's last key), the previous key holding up to there.
    VtDArray<KeyedDlts> lists(n);
    float dlt[kDltSize];
    for (int i = 0; i < n; ++i) {
        // Reference offsets are empty after compensation was switched off: start at zero.
        const VhCalibrationDrift::RotationOffset start =
            i < referenceOffsets.count() ? referenceOffsets[i]
                                         : VhCalibrationDrift::RotationOffset{0.0f, 0.0f, 0.0f};
        rotatedDlt(dlt, base, i, start);
        lists[i].append(1, dlt);
    }
    for (const DriftHistory::Entry& entry : history) {
        const int c = entry.camera - 1;
        if (c < 0 || c >= n) continue;
        KeyedDlts& list = lists[c];
        rotatedDlt(dlt, base, c, {entry.x, entry.y, entry.z});
        list.append((entry.frame > list.frameCount() ? entry.frame : list.frameCount()) + 1, dlt);
    }

    // Names and lens models as in a plain file of the base; a keyed camera's static DLT is
    // neither used nor written, so it stays zero.
    VhCalibrationData data = calibrationDataFromSet(base);
    const float zeroDlt[kDltSize] = {};
    for (int i = 0; i < n; ++i) {
        data.setCameraDlt(i, zeroDlt);
        data.frames[i] = std::move(lists[i]);
    }
    return data;
}
