/*
 * Corrects, once per frame, at most one camera whose direction has drifted. The stage gathers
 * marker positions, ray directions and camera centres into scratch buffers and hands them to the
 * drift search. When that names a camera, the calibration is turned, that camera's globs get new
 * ray directions, and the new offset is stored and added to the history. estimateCameraDrift takes
 * the same path with buffers of its own but leaves the history alone. The base calibration has to
 * exist before the search or a correction reads it. The remaining functions write the search's
 * inputs as nested text blocks.
 */
#include "tracking/drift_compensation.h"

#include "toolkit/streams.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace {

void fillCameraPositions(const Dlt_t& calibration, VtDArray<VtPoint>& positions)
{
    // Sized by the calibration's own camera count, which can differ from the number of glob lists;
    // run limits the ray lists to this count for that reason.
    positions.resize(calibration.cameraCount);
    for (int c = 0; c < calibration.cameraCount; ++c) positions[c] = calibration.position[c];
}

// Ids of one list; ids at or above markerCount become -1.
void fillGlobMarkerIds(const GlobList_t& list, int markerCount, VtDArray<int>& ids)
{
    ids.resize(list.count);
    for (int g = 0; g < list.count; ++g) {
        const int id = list.globs[g].markerId;
        // Only the upper bound is tested, so a negative id passes through as it is: with
        // markerCount 50, ids 7, 50 and -1 become 7, -1 and -1. The entry is kept rather than
        // dropped so that ids[g] still belongs to points[g] from fillGlobImagePoints.
        ids[g] = id < markerCount ? id : -1;
    }
}

void fillGlobImagePoints(const GlobList_t& list, VtDArray<VtPoint2D>& points)
{
    points.resize(list.count);
    for (int g = 0; g < list.count; ++g) points[g] = VtPoint2D{list.globs[g].x, list.globs[g].y};
}

// Marker positions and ray counts of the table's first markerCount slots; a position
// counts only with more than one ray.
void fillDriftMarkers(const MarkerResultTable& table, int markerCount, DriftMarkers& markers)
{
    // The table is read by index without a check, so markerCount must lie within 0 .. kSlots; run
    // limits it beforehand.
    markers.positions.resize(markerCount);
    markers.rayCounts.resize(markerCount);
    for (int i = 0; i < markerCount; ++i) {
        const int count = table.rayCounts[i];
        markers.rayCounts[i] = count;
        // A marker with one ray keeps its count of 1 but gets the zero position, so a reader has
        // to test the count before using the position. Counts 0, 1 and 3 give zero, zero and the
        // table's point.
        markers.positions[i] = count > 1 ? toVtPoint(table.points[i]) : VtPoint{0.0f, 0.0f, 0.0f};
    }
}

// What one estimate reads besides the records it changes: glob ids at or above markerCount
// count as unidentified; report gets the message of an applied offset.
struct DriftEstimateInputs
{
    // These are references, so the struct must not outlive the call it is built for.
    const DriftMarkers& markers;
    const DriftRays& rays;
    // Read-only through this reference, yet in run the offsets argument is this same object's
    // rotationOffsets, so an applied correction does change it.
    const VhCalibrationDrift& drift;
    float rotationWeight;
    int markerCount;
    DriftMessageFunction report;
};

// The estimate with the caller's buffers; applies an accepted offset. The minimisation
// starts from the camera's offset, with rays of its base geometry.
CameraDriftEstimate estimateAndApply(const DriftEstimateInputs& inputs, Dlt_t& calibration,
                                     VtDArray<VhCalibrationDrift::RotationOffset>& offsets,
                                     GlobLists& globLists, DriftStageScratch& scratch)
{
    const VhCalibrationDrift& drift = inputs.drift;
    const int markerCount = inputs.markerCount;
    // The centres come from the calibration in use, the geometry from drift's base. Both are
    // refilled on every call because scratch may still hold the previous frame's values.
    fillCameraPositions(calibration, scratch.positions);
    scratch.base.assign(drift.base);
    auto globs = [&](int c, VtDArray<int>& ids, VtDArray<VtPoint2D>& points) {
        // c is 0-based and has to exist in the glob lists, the offsets and the base calibration
        // alike. With 8 lists, 8 offsets and 6 base cameras, indexes 6 and 7 are refused and the
        // output arrays stay untouched.
        if (c < 0 || c >= globLists.count() || c >= offsets.count() ||
            c >= drift.base.cameraCount) {
            return false;
        }
        fillGlobMarkerIds(globLists[c], markerCount, ids);
        fillGlobImagePoints(globLists[c], points);
        return true;
    };
    // The weight is the caller's choice, while the threshold is the same for both entry paths.
    const DriftEstimateOptions options{inputs.rotationWeight, kDriftThreshold};
    const CameraDriftEstimate estimate =
        estimateDriftedCamera({scratch.positions, inputs.rays, inputs.markers}, scratch.base,
                              offsets, options, globs, scratch.search);
    // Applied only after the search has returned, because the correction rewrites the glob lists
    // and offsets that the search works from.
    if (!estimate.none) {
        applyCameraDrift(estimate, calibration, drift, globLists, offsets, inputs.report);
    }
    return estimate;
}

// Rewrites the ray direction of every glob of the list from its image point and the axes.
void writeRays(GlobList_t& list, const VtPoint& lineOfSight, const VtPoint& xAxis,
               const VtPoint& yAxis)
{
    // Unidentified globs are rewritten too, since the direction depends on the image point and the
    // axes, not on the marker id. The image point is left alone, so repeating the call with the
    // same axes gives the same directions.
    for (int g = 0; g < list.count; ++g) {
        Glob_t& glob = list.globs[g];
        const VtPoint d = globRayFromPixel(VtPoint2D{glob.x, glob.y}, lineOfSight, xAxis, yAxis);
        glob.direction.set(d.x, d.y, d.z);
    }
}

// --- dump helpers ---

// A value line keyed by a name or by an index.
template <typename Key>
void writeFloatValue(const KeyBlockWriter& writer, Key key, float value)
{
    // The key goes through the stream's own output operator, so a name prints as text and index 3
    // prints as "3: ".
    writer.indent();
    *writer.out << key << ": ";
    VtWriteFloat(*writer.out, value);
    *writer.out << "\n";
}

void writeIntValue(const KeyBlockWriter& writer, const char* key, int value)
{
    writer.indent();
    *writer.out << key;
    // Supplies the colon and the line end, so the key above is written without them.
    writeIntValueLine(*writer.out, value);
}

void dumpLensDistortion(const KeyBlockWriter& writer, const VtLensDistortion& lens)
{
    writeFloatValue(writer, "RADIAL1", lens.k1);
    writeFloatValue(writer, "RADIAL2", lens.k2);
    writeFloatValue(writer, "RADIAL3", lens.k3);
    writeFloatValue(writer, "TANGENTIAL1", lens.p1);
    writeFloatValue(writer, "TANGENTIAL2", lens.p2);
    writeFloatValue(writer, "CENTER_X", lens.cx);
    writeFloatValue(writer, "CENTER_Y", lens.cy);
    writeFloatValue(writer, "SCALE_X", lens.sx);
    writeFloatValue(writer, "SCALE_Y", lens.sy);
}

} // namespace

void printDriftMessage(const char* message)
{
    // Adds no line end, because the stage's messages bring their own.
    std::cerr << message;
}

DriftStage::DriftStage(DriftMessageFunction report) : m_report(report) {}

bool DriftStage::run(const MarkerResultTable& table, GlobLists& globLists,
                     VhCalibrationDrift& drift, Dlt_t& calibration, int frame,
                     const char* dumpPath, int markerCount)
{
    // Limited before any use, because marker slots are read by index up to this count. A count of
    // -5 becomes 0, and then every id from 0 up counts as out of range.
    markerCount = std::clamp(markerCount, 0, static_cast<int>(MarkerResultTable::kSlots));
    // Has to come first: both the dump's "orig_dlt" block and the search read drift.base.
    if (drift.baseMissing) drift.adoptCalibration(calibration);

    // Written before the estimate, so the file shows the offsets and ray directions the search
    // starts from, not those a correction leaves behind. A file that cannot be created is reported
    // and the frame goes on.
    if (dumpPath != nullptr) {
        VtOFStream dump(dumpPath, std::ios::out | std::ios::trunc);
        const bool created = dump.is_open();
        const std::string line =
            std::string(created ? "Created " : "Failed to create ") + dumpPath + "\n";
        // The text lives in a local string, so a receiver that wants to keep it has to copy it.
        m_report(line.c_str());
        if (created) {
            dumpDriftInput(dump, calibration, drift.rotationOffsets, drift, globLists, markerCount);
        }
    }

    fillDriftMarkers(table, markerCount, m_scratch.markers);
    // Rays only for cameras that the calibration has: positions are indexed by them.
    const int cameraCount = std::min(globLists.count(), calibration.cameraCount);
    const int skipped =
        collectIdentifiedRays(globLists, cameraCount, markerCount, m_scratch.rays);
    // Warns only when bad ids appear after a frame without them: skipped counts of 0, 2, 3, 0, 1
    // over five frames warn in the second and the fifth.
    if (skipped > 0 && !m_reportedBadIds) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "WARNING: Drift: %d globs carry marker ids beyond the marker count %d; "
                      "they are treated as unidentified.\n",
                      skipped, markerCount);
        m_report(line);
    }
    // Set on every frame, also when nothing was skipped, so that a later recurrence is reported
    // again.
    m_reportedBadIds = skipped > 0;

    const CameraDriftEstimate result =
        estimateAndApply({m_scratch.markers, m_scratch.rays, drift, kDriftRotationWeight,
                          markerCount, m_report},
                         calibration, drift.rotationOffsets, globLists, m_scratch);
    if (result.none) return false;
    // The recorded offset is the camera's whole rotation from its base, not the step from its
    // previous offset, so entries for one camera must not be summed.
    drift.history.append(DriftHistory::Entry{frame, result.cameraNumber, result.offset.x,
                                             result.offset.y, result.offset.z});
    return true;
}

bool compensateDrift(const MarkerResultTable& table, GlobLists& globLists,
                     VhCalibrationDrift& drift, Dlt_t& calibration, int frame,
                     const char* dumpPath, int markerCount)
{
    // Messages go to the default printDriftMessage. The history still grows across calls, because
    // it belongs to drift and not to the stage.
    DriftStage stage;
    return stage.run(table, globLists, drift, calibration, frame, dumpPath, markerCount);
}

DriftRays collectIdentifiedRays(const GlobLists& globLists)
{
    DriftRays rays;
    rays.directions.resize(globLists.count());
    rays.markerIds.resize(globLists.count());
    for (int c = 0; c < globLists.count(); ++c) {
        const GlobList_t& list = globLists[c];
        for (int g = 0; g < list.count; ++g) {
            const Glob_t& glob = list.globs[g];
            // Only negative ids are left out. There is no upper limit here, so a caller that
            // indexes marker arrays with these ids has to know that they fit.
            if (glob.markerId < 0) continue;
            rays.directions[c].append(toVtPoint(glob.direction));
            rays.markerIds[c].append(glob.markerId);
        }
    }
    return rays;
}

// Makes two passes over each list: the first counts the rays to keep so that the arrays are sized
// once, the second fills them. cameraCount must not exceed the number of glob lists.
int collectIdentifiedRays(const GlobLists& globLists, int cameraCount, int markerCount,
                          DriftRays& rays)
{
    rays.directions.resize(cameraCount);
    rays.markerIds.resize(cameraCount);
    int skipped = 0;
    for (int c = 0; c < cameraCount; ++c) {
        const GlobList_t& list = globLists[c];
        int n = 0;
        for (int g = 0; g < list.count; ++g) {
            const int id = list.globs[g].markerId;
            // With markerCount 50, ids -1, 3, 50 and 7 give skipped 1 and n 2; the -1 is counted
            // in neither.
            if (id >= markerCount) ++skipped;
            else if (id >= 0) ++n;
        }
        VtDArray<VtPoint>& directions = rays.directions[c];
        VtDArray<int>& ids = rays.markerIds[c];
        directions.resize(n);
        ids.resize(n);
        int k = 0;
        for (int g = 0; g < list.count; ++g) {
            const Glob_t& glob = list.globs[g];
            // Must stay the exact opposite of the counting test above. Otherwise k would run past
            // n, or entries at the end of the reused arrays would stay unwritten.
            if (glob.markerId < 0 || glob.markerId >= markerCount) continue;
            directions[k] = toVtPoint(glob.direction);
            ids[k] = glob.markerId;
            ++k;
        }
    }
    return skipped;
}

CameraDriftEstimate estimateCameraDrift(const DriftMarkers& markers, Dlt_t& calibration,
                                        VtDArray<VhCalibrationDrift::RotationOffset>& rotationOffsets,
                                        const VhCalibrationDrift& drift, GlobLists& globLists,
                                        const DriftRays& rays, float rotationWeight)
{
    DriftStageScratch scratch;
    // The marker count is the length of the caller's rayCounts, so ids beyond the supplied markers
    // count as unidentified in the search. The rays are used as given.
    return estimateAndApply({markers, rays, drift, rotationWeight, markers.rayCounts.count(),
                             &printDriftMessage},
                            calibration, rotationOffsets, globLists, scratch);
}

void applyCameraDrift(int cameraNumber, const VhCalibrationDrift::RotationOffset& offset,
                      Dlt_t& calibration, const VhCalibrationDrift& drift, GlobLists& globLists,
                      VtDArray<VhCalibrationDrift::RotationOffset>& rotationOffsets,
                      DriftMessageFunction report)
{
    // Camera numbers start at 1 and indexes at 0, so camera 3 is index 2. The number is not
    // checked here; it has to name a camera present in the calibration, the glob lists and the
    // offsets.
    const int c = cameraNumber - 1;
    // Must precede writeRays, which reads the axes turned here; in the other order the globs would
    // get directions of the old orientation.
    applyRotationOffset(calibration, c, offset, drift);
    writeRays(globLists[c], calibration.lineOfSight[c], calibration.xAxis[c],
              calibration.yAxis[c]);
    // Copied before the overwrite so that the message can show both the old and the new angles.
    const VhCalibrationDrift::RotationOffset old = rotationOffsets[c];
    rotationOffsets[c] = offset;

    char line[256];
    std::snprintf(line, sizeof line, "Drift camera %d: from (%.3f, %.3f, %.3f) to (%.3f, %.3f, %.3f)\n",
                  cameraNumber, old.x, old.y, old.z, offset.x, offset.y, offset.z);
    report(line);
}

void applyCameraDrift(const CameraDriftEstimate& correction, Dlt_t& calibration,
                      const VhCalibrationDrift& drift, GlobLists& globLists,
                      VtDArray<VhCalibrationDrift::RotationOffset>& rotationOffsets,
                      DriftMessageFunction report)
{
    applyCameraDrift(correction.cameraNumber, correction.offset, calibration, drift, globLists,
                     rotationOffsets, report);
}

VtDArray<VtPoint> cameraPositions(const Dlt_t& calibration)
{
    VtDArray<VtPoint> positions;
    fillCameraPositions(calibration, positions);
    return positions;
}

VtDArray<int> globMarkerIds(const GlobList_t& list)
{
    VtDArray<int> ids;
    ids.resize(list.count);
    // Ids are copied without the upper limit that fillGlobMarkerIds applies.
    for (int g = 0; g < list.count; ++g) ids[g] = list.globs[g].markerId;
    return ids;
}

VtDArray<VtPoint2D> globImagePoints(const GlobList_t& list)
{
    VtDArray<VtPoint2D> points;
    fillGlobImagePoints(list, points);
    return points;
}

void recomputeCameraRays(int cameraIndex, GlobLists& globLists, const CameraGeometry& geometry)
{
    // cameraIndex is 0-based, unlike the camera number of applyCameraDrift. The axes come from the
    // given geometry, so the calibration in use plays no part.
    writeRays(globLists[cameraIndex], geometry.lineOfSight[cameraIndex],
              geometry.xAxis[cameraIndex], geometry.yAxis[cameraIndex]);
}

// --- Drift input dump ---

void writeIntValueLine(std::ostream& out, int value)
{
    out << ": " << value << "\n";
}

void dumpDriftInput(std::ostream& out, const Dlt_t& calibration,
                    const VtDArray<VhCalibrationDrift::RotationOffset>& rotationOffsets,
                    const VhCalibrationDrift& drift, const GlobLists& globLists, int markerCount)
{
    // The root writer starts at depth 0. Blocks are closed in the reverse order of their opening,
    // so a new sibling starts only when the previous one has ended.
    const KeyBlockWriter top{&out, 0, false};
    KeyBlockWriter input = top.openBlock("input");

    KeyBlockWriter dlt = input.openBlock("dlt");
    dumpCalibration(dlt, calibration);
    dlt.closeBlock();

    KeyBlockWriter offsets = input.openBlock("rotation_offsets");
    dumpRotationOffsets(offsets, rotationOffsets);
    offsets.closeBlock();

    KeyBlockWriter orig = input.openBlock("orig_dlt");
    // Uses the same layout as the "dlt" block, so the base and the calibration in use can be
    // compared entry by entry.
    dumpCalibration(orig, drift.base);
    orig.closeBlock();

    KeyBlockWriter lists = input.openBlock("glob_lists");
    // Marker ids are written as the globs carry them, so those at or above "n_markers" remain
    // visible in the dump.
    dumpGlobLists(lists, globLists);
    lists.closeBlock();

    writeIntValue(input, "n_markers", markerCount);
    input.closeBlock();
}

void dumpCalibration(const KeyBlockWriter& writer, const Dlt_t& calibration)
{
    writeIntValue(writer, "num_cams", calibration.cameraCount);
    KeyBlockWriter cameras = writer.openBlock("cameras");
    dumpCameras(cameras, calibration, calibration.cameraCount);
    cameras.closeBlock();
}

void dumpCameras(const KeyBlockWriter& writer, const Dlt_t& calibration, int cameraCount)
{
    for (int c = 0; c < cameraCount; ++c) {
        KeyBlockWriter camera = writer.openBlock(c);
        KeyBlockWriter lens = camera.openBlock("lens_distortion");
        dumpLensDistortion(lens, calibration.lensDistortion[c]);
        lens.closeBlock();
        KeyBlockWriter coefficients = camera.openBlock("d_o");
        // The coefficients are keyed 0 to 10.
        for (int j = 0; j < 11; ++j) writeFloatValue(coefficients, j, calibration.dlt[c][j]);
        coefficients.closeBlock();
        camera.closeBlock();
    }
}

void dumpRotationOffsets(const KeyBlockWriter& writer,
                         const VtDArray<VhCalibrationDrift::RotationOffset>& rotationOffsets)
{
    // The count is that of the offsets array itself, which need not match the calibration's camera
    // count.
    for (int i = 0; i < rotationOffsets.count(); ++i) {
        KeyBlockWriter entry = writer.openBlock(i);
        writeFloatValue(entry, "x", rotationOffsets[i].x);
        writeFloatValue(entry, "y", rotationOffsets[i].y);
        writeFloatValue(entry, "z", rotationOffsets[i].z);
        entry.closeBlock();
    }
}

void dumpGlobLists(const KeyBlockWriter& writer, const GlobLists& globLists)
{
    for (int c = 0; c < globLists.count(); ++c) {
        KeyBlockWriter camera = writer.openBlock(c);
        const GlobList_t& list = globLists[c];
        // An empty list still gets its block, with a count of 0 and an empty "globs" block, so the
        // block keys stay equal to the camera indexes.
        writeIntValue(camera, "glob_count", list.count);
        KeyBlockWriter globs = camera.openBlock("globs");
        dumpGlobs(globs, list, list.count);
        globs.closeBlock();
        camera.closeBlock();
    }
}

void dumpGlobs(const KeyBlockWriter& writer, const GlobList_t& list, int globCount)
{
    // globCount must not exceed list.count, since the globs are read by index without a check.
    for (int g = 0; g < globCount; ++g) {
        const Glob_t& glob = list.globs[g];
        KeyBlockWriter entry = writer.openBlock(g);
        writeFloatValue(entry, "x", glob.x);
        writeFloatValue(entry, "y", glob.y);
        writeIntValue(entry, "number", glob.markerId);
        writeFloatValue(entry, "pred_dist", glob.rayError);
        KeyBlockWriter direction = entry.openBlock("los_dir");
        writeFloatValue(direction, 0, glob.direction.x);
        writeFloatValue(direction, 1, glob.direction.y);
        writeFloatValue(direction, 2, glob.direction.z);
        direction.closeBlock();
        entry.closeBlock();
    }
}
