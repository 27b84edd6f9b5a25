/*
 * Carries out the tracking stages' calls by gathering settings, stage tables and per-marker state
 * into the input records of the identification, pattern, reassignment and normality steps, then
 * running them. An identification pass is handed the cost matrices, and the cost lookups, benefit
 * terms and, on request, prediction reassignment read them afterwards, so the order of calls
 * within a frame matters. The forbidden pairs are shared in the same way: emptied at frame start,
 * then given to identification, reassignment and the normality check. The stages must be attached
 * and the frame context set before a step that reads them runs.
 */
#include "driver/run/run_stage_seams.h"

#include "clientlink/client_output.h"
#include "params/pattern_constraints.h"
#include "toolkit/check.h"
#include "tracking/identification_state.h"
#include "tracking/marker_relabelling.h"

#include <emmintrin.h>

#include <algorithm>

namespace {

// Candidate points of pattern re-identification need this many rays.
constexpr int kPatternMinRays = 2;

// Below this many globs the assigned glob costs are looked up on the calling thread: waking
// the pool would cost more than it saves.
constexpr int kPooledBenefitGlobs = 8000;

}  // namespace

// m has to fit in 16 bits, because the block search narrows it to a short before comparing.
int packedRowPosition(const short* row, const short* areaEnd, int m)
{
    // Eight entries at a time while the area holds them; entries past the end mark are read
    // but never taken. The entries are ascending and unique, so m is listed exactly when it
    // comes before the end mark.
    const __m128i key = _mm_set1_epi16(static_cast<short>(m));
    // The comparison with zero is signed, so any negative entry counts as the end mark, just as in
    // the scalar loop below.
    const __m128i zero = _mm_setzero_si128();
    int k = 0;
    // A block is loaded only while eight entries remain in the area. A row close to the area's end
    // leaves the loop early and the scalar loop carries on from the same k.
    for (; areaEnd - (row + k) >= 8; k += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, key)));
        const unsigned ended = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi16(v, zero)));
        // The masks hold two bits per entry. Isolating the lowest end bit and subtracting one
        // keeps just the bits before the end mark. For the row 3, 7, 12, -1 and m = 12, equal has
        // bits 4 and 5, ended starts at bit 6, before is 0x3F, and the lowest common bit 4 halves
        // to position 2. A leftover 12 behind the end mark would be masked away.
        const unsigned before = ended != 0 ? (ended & (0u - ended)) - 1 : 0xFFFFu;
        if ((equal & before) != 0) return k + __builtin_ctz(equal & before) / 2;
        if (ended != 0) return -1;
    }
    // Fewer than eight entries of the area are left here, so this loop relies on the row's end
    // mark lying inside the area.
    for (; row[k] >= 0; ++k) {
        if (row[k] == m) return k;
    }
    return -1;
}

// Sizes the per-marker scratch for kMaxMarkers rather than the present marker count, so a later
// change of problems needs no resizing of it.
RunStageSeams::RunStageSeams(const RunStageSeamSettings& settings,
                             const TrackingStageTables& tables, WorkerPool* pool)
    : m_settings(settings), m_tables(tables), m_pool(pool), m_pattern(pool)
{
    const int cameras = tables.globs->count();
    m_matrices.resize(cameras);
    m_has3D.assign(kMaxMarkers, false);
    m_normality.rayTable.assign(cameras * kMaxMarkers, nullptr);
    m_normality.rayCounts.assign(kMaxMarkers, 0);
    m_identify.setAssignmentAccuracy(settings.assignmentAccuracy);
    m_reassignment.setAssignmentAccuracy(settings.assignmentAccuracy);
    // Comes last because it derives the ranges, patterns and left-out flags from the tables copied
    // above. It does not touch the stages, which are not attached yet.
    problemsChanged(tables.markerCount);
}

void RunStageSeams::problemsChanged(int markerCount)
{
    // The count goes into the object's own copy of the tables, where the pattern, reassignment,
    // normality and drift calls read it.
    m_tables.markerCount = markerCount;
    m_ranges = problemMarkerRanges(*m_tables.problems);
    collectPatternConstraints(m_trackerPattern, m_patterns, *m_tables.problems);
    m_leftOut.assign(markerCount, 0);
    for (int m = 0; m < markerCount; ++m) {
        // Without an inactive table no marker is left out.
        m_leftOut[m] = m_tables.inactiveMarkers != nullptr && m_tables.inactiveMarkers[m] != 0;
    }
}

// Builds the run record mostly from pointers to members and tables, so the pass works on this
// object's state in place. Only the ray counts and the ray table flag are copied back to the
// caller. The call's marker count must not exceed kMaxMarkers, the size of m_has3D.
void RunStageSeams::identifyGlobs(IdentifyCall& call)
{
    const int M = call.markerCount;
    for (int m = 0; m < M; ++m) m_has3D[m] = call.predictedValid[m] != 0;
    IdentifyRunValues run;
    run.calibration = m_tables.calibration;
    run.markerCount = M;
    run.predictionWeight = m_settings.predictionWeight;
    run.errorTolerance = m_settings.errorTolerance;
    run.rayTable = m_stages->rayTable();
    run.results = m_tables.results;
    run.recent = m_tables.recent;
    run.older = m_tables.older;
    run.predicted = call.predicted;
    run.has3D = m_has3D.data();
    run.forbidden = &m_forbidden;
    run.problemRanges = &m_ranges;
    // The flag and the pointer are switched together: the step gets reference positions exactly
    // when it is told they are in use.
    const bool referenceRead = call.referenceOn && m_settings.referencePositions != nullptr;
    run.referencePositions = referenceRead ? m_settings.referencePositions : nullptr;
    run.constraints = m_tables.constraints;
    run.motion = m_tables.motion;
    run.feedback = m_settings.feedback;
    run.normalityThreshold = m_settings.normality;
    run.rerefFrame = m_settings.rerefFrame != nullptr ? *m_settings.rerefFrame : -1;
    run.minVisibility = m_settings.minVisibility;
    run.minKeepVisibility = m_settings.minKeepVisibility;
    run.rayCounts = &m_rayCounts;
    run.frame = m_frame;
    // An empty member array stands in for a missing list, because the step takes a reference and a
    // temporary array would have to be built on each call.
    const VtDArray<bool>& disabled =
        m_settings.disabledCameras != nullptr ? *m_settings.disabledCameras : m_noDisabledCameras;
    ::identifyGlobs(*call.globs, m_pool, *m_tables.markerStatistics, call.radii, m_matrices,
                    *call.occlusions, disabled, call.inactiveMarkers, referenceRead, run,
                    m_identify);
    for (int m = 0; m < M; ++m) call.identifyCounts[m] = m_rayCounts[m];
    call.rayTableCurrent = m_identify.summary().rayTableCurrent;
}

// A null result means the pair is not a candidate, which callers can tell apart from a real cost.
// Cameras, markers and globs beyond the matrix give null as well.
VtNullable<float> RunStageSeams::candidateCost(int c, int m, int globIndex)
{
    if (c < 0 || c >= m_matrices.count()) return {};
    const CostMatrix_t& matrix = m_matrices[c];
    if (m < 0 || m >= matrix.size || globIndex >= matrix.row_count) return {};
    // Only listed rows have their cell read. The list ends at a negative entry, so a negative
    // globIndex can never match, and a marker without a list skips the loop.
    for (const short* k = matrix.col_valid_rows[m]; k != nullptr && *k >= 0; ++k) {
        if (*k == globIndex) return VtNullable<float>(matrix.cost(globIndex, m));
    }
    return {};
}

namespace {

// Walks camera c's globs in order, calling each(i, cost) with the cost read beside the packed
// row lists (packedCandidateCost, the row list searched eight entries at a time): null where
// the glob is unassigned or not a candidate of its marker.
template <class Each>
void forPackedGlobCosts(const GlobLists& globs, int c, const RowCandidateLists& lists,
                        const CostMatrix_t& matrix, Each each)
{
    const short* const* rows = lists.rows[c];
    const float* const* rowCosts = lists.rowCosts[c];
    const short* areaEnd = lists.entries[c] + kCandidateIndexAreaSize;
    const Glob_t* cameraGlobs = globs[c].globs;
    // The camera may hold more globs than the matrix has rows. With 5 globs and 3 rows, globs 0 to
    // 2 are looked up here and globs 3 and 4 get null from the last loop, so each is called once
    // per glob, in order.
    const int rowCount = std::min(globs[c].count, matrix.row_count);
    for (int i = 0; i < rowCount; ++i) {
        const int m = cameraGlobs[i].markerId;
        // The range test also covers unassigned globs, whose negative marker must not reach the
        // search. The position found in the row list indexes the cost list beside it.
        const int k = m >= 0 && m < matrix.size ? packedRowPosition(rows[i], areaEnd, m) : -1;
        each(i, k >= 0 ? VtNullable<float>(rowCosts[i][k]) : VtNullable<float>());
    }
    for (int i = rowCount; i < globs[c].count; ++i) each(i, VtNullable<float>());
}

}  // namespace

// Each camera writes only its own globs' slots. Where the last Identify pass packed a camera's
// lists with the costs of its current matrix, the costs come from beside the row lists, read
// in glob order, instead of from the scattered cells: the same values.
void RunStageSeams::assignedGlobCosts(const GlobLists& globs,
                                      VtDArray<VtNullable<float>>& costs)
{
    // The array must have its final size before the pool starts, since the threads write into it
    // through plain pointers.
    sizeGlobCosts(globs, costs);
    const RowCandidateLists& lists = m_identify.rowLists();
    runHomeWorkItems(benefitPool(globs), globs.count(), [&](int, int c) {
        // Packed costs count only while they belong to this camera's current matrix; otherwise the
        // cells themselves are read.
        if (c >= m_matrices.count() || !packedCostsCurrent(lists, c, m_matrices[c])) {
            assignedCameraCosts(globs, c, costs);
            return;
        }
        // Slots are laid out by camera with a fixed stride: glob 5 of camera 2 is at 2 x kCapacity
        // + 5.
        VtNullable<float>* out = costs.data() + c * GlobList_t::kCapacity;
        forPackedGlobCosts(globs, c, lists, m_matrices[c],
                           [&](int i, VtNullable<float> cost) { out[i] = cost; });
    });
}

// As assignedGlobCosts; on the packed lists each camera writes its terms straight away.
void RunStageSeams::assignedGlobTerms(const GlobLists& globs, float threshold,
                                      BenefitTerms& terms)
{
    sizeBenefitTerms(globs, terms);
    runHomeWorkItems(benefitPool(globs), globs.count(),
                     [&](int, int c) { cameraBenefitTerms(globs, c, threshold, terms); });
}

// Uses the same per-camera packing as assignedGlobTerms, so both give the same terms. Adding them
// in a fixed order matters because a float sum depends on the order of its additions.
float RunStageSeams::assignedGlobBenefit(const GlobLists& globs, float threshold,
                                         BenefitTerms& terms, int& costless)
{
    sizeBenefitTerms(globs, terms);
    return buildAndSumBenefitTerms(
        benefitPool(globs), terms, globs.count(),
        [&](int c) { cameraBenefitTerms(globs, c, threshold, terms); }, costless);
}

void RunStageSeams::cameraBenefitTerms(const GlobLists& globs, int c, float threshold,
                                       BenefitTerms& terms)
{
    const RowCandidateLists& lists = m_identify.rowLists();
    if (c >= m_matrices.count() || !packedCostsCurrent(lists, c, m_matrices[c])) {
        // Without current packed lists the work takes two passes: the costs are first stored in
        // terms.costs, then packed from there.
        assignedCameraCosts(globs, c, terms.costs);
        packCameraTerms(globs, c, threshold, terms);
        return;
    }
    const Glob_t* cameraGlobs = globs[c].globs;
    CameraBenefitTerms camera(terms, c, threshold);
    forPackedGlobCosts(globs, c, lists, m_matrices[c], [&](int i, VtNullable<float> cost) {
        camera.add(cameraGlobs[i].markerId, cost);
    });
    // The terms are closed only after every glob has been added, including those past the matrix
    // rows, which are added with a null cost.
    camera.finish();
}

// The decision rests on the globs of all cameras together: 20 cameras with 500 globs each make
// 10000, which is above the limit although no single camera is near it.
WorkerPool* RunStageSeams::benefitPool(const GlobLists& globs) const
{
    int total = 0;
    for (int c = 0; c < globs.count(); ++c) total += globs[c].count;
    return poolForWork(m_pool, total, kPooledBenefitGlobs);
}

void RunStageSeams::identifyPointPatterns(GlobLists& globs, VtDArray<int>& results,
                                          int passCounter, bool dataPending)
{
    TrackingMarkerState& s = m_stages->markers();
    MarkerPredCostData& cost = m_predCost;
    // The cost function's inputs are refilled on each call, so that it follows the stages' present
    // arrays and the present frame's reasonable cost.
    cost.predictedPositions = s.predicted;
    cost.predictedValid = s.predictedValid;
    cost.variances = s.radii;
    cost.results = m_tables.results;
    cost.rayTable = m_stages->rayTable();
    cost.rayTableStride = globs.count();
    cost.calibration = m_tables.calibration;
    cost.errorTolerance = m_settings.errorTolerance;
    cost.statsThreshold = m_frame->reasonableCost;

    PatternStageInputs inputs;
    inputs.problems = m_tables.problems;
    inputs.markerCount = m_tables.markerCount;
    inputs.table = m_tables.results;
    inputs.calibration = m_tables.calibration;
    inputs.errorTolerance = m_settings.errorTolerance;
    inputs.patternTolerance = m_settings.patternTolerance;
    inputs.acquisitionRate = m_settings.acquisitionRate;
    inputs.feedback = m_settings.feedback;
    inputs.frame = m_frame;
    // Clears what an earlier call left. The array is not resized here, so the caller must bring it
    // in the size it needs.
    for (int& r : results) r = 0;
    ::identifyPointPatterns(globs, m_patternLevels, results, m_pattern, *m_tables.markerStatistics,
                            m_leftOut, kPatternMinRays, m_trackerPattern, m_patterns, &m_predCost,
                            dataPending, passCounter, inputs);
}

int RunStageSeams::predReassign(GlobLists& globs, const Point* targets, bool useCostMatrices)
{
    TrackingMarkerState& s = m_stages->markers();
    const int M = m_tables.markerCount;
    // m_has3D is shared with identifyGlobs, which fills it from its own call's flags, so it is
    // rebuilt from the stages' current ones.
    for (int m = 0; m < M; ++m) m_has3D[m] = s.predictedValid[m] != 0;
    PredReassignFrame frame;
    frame.markerCount = M;
    frame.reasonableCost = m_frame->reasonableCost;
    frame.errorTolerance = m_settings.errorTolerance;
    frame.motion = m_tables.motion;
    frame.lastRayCounts = s.lastRayCounts;
    frame.earlierRayCounts = s.earlierRayCounts;
    frame.relabelMarkers = &relabelMarkers;
    // The matrices and the recent table are given or withheld together, according to
    // useCostMatrices.
    const bool changed = m_reassignment.predReassign(
        globs, m_stages->rayTable(), s.predicted, m_has3D.data(), s.radii, m_forbidden,
        *m_tables.results, globs.count(), *m_tables.occlusions, m_tables.inactiveMarkers,
        m_settings.markerRadius, targets, *m_tables.calibration,
        useCostMatrices ? &m_matrices : nullptr, useCostMatrices ? m_tables.recent : nullptr,
        frame);
    return changed ? 1 : 0;
}

// Takes the radii from the caller instead of the stages' own array, and passes firstPass through
// by reference so that the step can change it.
void RunStageSeams::runNormalityCheck(const float* radii, const VtDArray<float>& errors,
                                      bool& firstPass)
{
    TrackingMarkerState& s = m_stages->markers();
    NormalityInputs in;
    in.globs = m_tables.globs;
    in.predictionsAvailable = true;
    in.recent = m_tables.recent;
    in.solved = s.solved;
    in.variances = radii;
    in.problemErrors = &errors;
    in.table = m_tables.results;
    // The inactive markers are handed over as the ones whose labels are to be kept.
    in.keepLabels = m_tables.inactiveMarkers;
    in.normality = m_settings.normality;
    in.speed = m_settings.speed;
    in.markerWeights = m_tables.markerWeights;
    in.constrained = s.framePositions;
    in.constrainedFlags = s.framePresent;
    in.ranges = &m_ranges;
    in.markerCount = m_tables.markerCount;
    in.cameraCount = m_tables.globs->count();
    in.reasonableCost = m_frame->reasonableCost;
    in.errorTolerance = m_settings.errorTolerance;
    ::runNormalityCheck(m_forbidden, in, firstPass, m_normality);
}

// The index must come from the list that patterns() returns; neither it nor a null list is checked
// here.
float RunStageSeams::patternAssignmentCost(int patternIndex)
{
    return patternFitCost(m_patterns.value[patternIndex], *m_tables.results);
}

// The pointer leads to a member that problemsChanged collects anew, so it should be fetched again
// after the problems change.
const VtDArray<PatternInfo>* RunStageSeams::patterns()
{
    return m_patterns.isNull ? nullptr : &m_patterns.value;
}

void RunStageSeams::compensateDrift(const MarkerResultTable& table, GlobLists& globs,
                                    int inputFrameNumber)
{
    // Compensation needs both the drift record and a calibration it may modify; with either
    // missing the call does nothing.
    if (m_settings.drift == nullptr || m_settings.calibration == nullptr) return;
    m_drift.run(table, globs, *m_settings.drift, *m_settings.calibration, inputFrameNumber,
                nullptr, m_tables.markerCount);
}

void RunStageSeams::writeToClient(const unsigned char* bytes, int count)
{
    // Without a controller the bytes are dropped silently, so callers need not test for one.
    // Otherwise count must not be negative, since it is converted to an unsigned size.
    if (m_settings.controllerDescriptor < 0) return;
    MOKAR_CHECK(m_settings.output != nullptr);  // a controller descriptor needs its output
    ::writeToClient(*m_settings.output, m_settings.controllerDescriptor, bytes,
                    static_cast<size_t>(count));
}
