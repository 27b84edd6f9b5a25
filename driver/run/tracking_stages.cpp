/*
 * Carries one tracked frame through its stages. runFrame predicts, repeats identification, marker
 * positions and motion creation until the glob ids settle, then checks problem reliability, writes
 * results and rolls the state over for the next frame. The passes share m_markers, the marker ray
 * table and the problem errors, while the glob ids in the globs table carry each step's outcome to
 * the next. TrackingStageSeams supplies the costs behind the frame's benefit, whose terms are
 * packed per camera and summed in a fixed order, with or without a pool. The order of the stages
 * matters, because finish replaces the previous-frame data that the earlier stages read.
 */
#include "driver/run/tracking_stages.h"

#include "analysis/analysis_upkeep.h"
#include "driver/output/backup_files.h"
#include "driver/output/result_files.h"
#include "driver/output/run_outputs.h"
#include "driver/run/frame_rollover.h"
#include "driver/commands/parameter_reread.h"
#include "driver/run/run_state.h"
#include "driver/run/timing_stack.h"
#include "driver/startup/snapshot.h"
#include "params/marker_ranges.h"
#include "toolkit/check.h"
#include "tracking/final_marker_positions.h"
#include "tracking/marker_points.h"
#include "tracking/marker_ray_table.h"
#include "tracking/prediction_variances.h"
#include "tracking/predictions.h"
#include "tracking/rays_to_point.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>

namespace {

// Counted down once after each pass that asks for another, so a frame makes at most 101 passes. A
// restart by the normality check does not refill it, which is what bounds the loop.
constexpr int kPassBudget = 101;
// From the fifth pass on, a pass counts as settled even when ids still move, so the normality
// check gets its turn.
constexpr int kPassesBeforeSettling = 5;
// Radius for a marker not seen yet that starts from its reference point; it replaces the computed
// radius.
constexpr float kUnseenRadius = 16.0f;

}  // namespace

// Camera c's glob i has its cost at slot c * kCapacity + i, whatever the glob counts are. The
// sizing comes first because assignedCameraCosts writes through a raw pointer and does not grow
// the array.
void TrackingStageSeams::assignedGlobCosts(const GlobLists& globs,
                                           VtDArray<VtNullable<float>>& costs)
{
    sizeGlobCosts(globs, costs);
    for (int c = 0; c < globs.count(); ++c) assignedCameraCosts(globs, c, costs);
}

// Grows the array and does not shrink it, so count() may exceed what the present cameras use.
// Readers have to go by the number of cameras and each camera's glob count.
void TrackingStageSeams::sizeGlobCosts(const GlobLists& globs,
                                       VtDArray<VtNullable<float>>& costs)
{
    const int slots = globs.count() * GlobList_t::kCapacity;
    if (costs.count() < slots) costs.resize(slots);
}

// Touches the slots of camera c alone. Slots past its glob count keep values of earlier frames,
// and a glob without a marker gets null, which must stay distinct from a cost of zero.
void TrackingStageSeams::assignedCameraCosts(const GlobLists& globs, int c,
                                             VtDArray<VtNullable<float>>& costs)
{
    VtNullable<float>* out = costs.data() + c * GlobList_t::kCapacity;
    for (int i = 0; i < globs[c].count; ++i) {
        const int m = globs[c].globs[i].markerId;
        out[i] = m < 0 ? VtNullable<float>() : candidateCost(c, m, i);
    }
}

// The costs are complete before any packing, since packCameraTerms reads them back from
// terms.costs.
void TrackingStageSeams::assignedGlobTerms(const GlobLists& globs, float threshold,
                                           BenefitTerms& terms)
{
    assignedGlobCosts(globs, terms.costs);
    sizeBenefitTerms(globs, terms);
    for (int c = 0; c < globs.count(); ++c) packCameraTerms(globs, c, threshold, terms);
}

// Needed before any camera is packed: growing an array later would move storage that is already
// being written. counts holds two entries per camera, the number of packed terms at 2 * c and the
// number of costless globs at 2 * c + 1.
void TrackingStageSeams::sizeBenefitTerms(const GlobLists& globs, BenefitTerms& terms)
{
    sizeGlobCosts(globs, terms.costs);
    const int slots = globs.count() * GlobList_t::kCapacity;
    if (terms.terms.count() < slots) terms.terms.resize(slots);
    if (terms.counts.count() < 2 * globs.count()) terms.counts.resize(2 * globs.count());
}

// Expects the costs of camera c to be in place and the arrays sized. It walks the globs in slot
// order, which becomes the order of summation.
void TrackingStageSeams::packCameraTerms(const GlobLists& globs, int c, float threshold,
                                         BenefitTerms& terms)
{
    const VtNullable<float>* costs = terms.costs.data() + c * GlobList_t::kCapacity;
    CameraBenefitTerms camera(terms, c, threshold);
    for (int i = 0; i < globs[c].count; ++i) camera.add(globs[c].globs[i].markerId, costs[i]);
    camera.finish();
}

// Returns the sum of the packed terms and sets costless to the number of globs that had an id but
// no cost, which identifyPass reports one by one.
float TrackingStageSeams::assignedGlobBenefit(const GlobLists& globs, float threshold,
                                              BenefitTerms& terms, int& costless)
{
    assignedGlobTerms(globs, threshold, terms);
    return sumBenefitTerms(terms, globs.count(), costless);
}

// Adds strictly by camera, then by term. Float addition depends on order, so
// buildAndSumBenefitTerms keeps the same order to give the same result. For two cameras with
// counts {3, 1, 2, 0} it adds terms 0 to 2 and then the two at kCapacity, and costless becomes 1.
float sumBenefitTerms(const BenefitTerms& terms, int cameras, int& costless)
{
    float sum = 0.0f;
    costless = 0;
    for (int c = 0; c < cameras; ++c) {
        const float* t = terms.terms.data() + c * GlobList_t::kCapacity;
        const int n = terms.counts[2 * c];
        for (int k = 0; k < n; ++k) sum += t[k];
        costless += terms.counts[2 * c + 1];
    }
    return sum;
}

namespace {

// buildAndSumBenefitTerms' state of one camera, a cache line from the next camera's, so that
// the threads that take and pack cameras and the one that waits for them do not share lines.
constexpr int kFree = 0, kTaken = 1, kPacked = 2;
// With 4-byte ints this is 16, so camera 3's state sits at index 48 and the entries between are
// padding.
constexpr int kStateStride = 64 / sizeof(int);
// The sum reads a cache line of terms at a time and asks for the line kSumAhead terms on.
constexpr int kSumBlock = 64 / sizeof(float);
// Eight blocks of 16 floats; the distance affects speed alone, not the sum.
constexpr int kSumAhead = 128;

}  // namespace

// Builds each camera once, on whichever thread claims it, while the calling thread adds the terms
// in camera order, so the sum is the one the serial path gives. terms.terms and terms.counts must
// already be large enough, because nothing here grows them. buildCamera has to tolerate being
// called for different cameras at the same time and must write just its own camera's terms and
// counts.
float buildAndSumBenefitTerms(WorkerPool* pool, BenefitTerms& terms, int cameras,
                              VtFunctionRef<void(int c)> buildCamera, int& costless)
{
    // With no pool, one camera or no pool threads there is nothing to share out, so the cameras
    // are built and summed in turn. Zero cameras give a sum of 0.
    if (pool == nullptr || cameras <= 1 || pool->threadCount() < 1) {
        for (int c = 0; c < cameras; ++c) buildCamera(c);
        return sumBenefitTerms(terms, cameras, costless);
    }
    // One state per camera, spread over whole lines. The array is grown before the pool starts,
    // since the threads keep the raw pointer taken below.
    if (terms.packState.count() < cameras * kStateStride)
        terms.packState.resize(cameras * kStateStride);
    int* state = terms.packState.data();
    // The states still say kPacked from the previous call. Without this reset the summing thread
    // would add terms that have not been built for this frame.
    for (int c = 0; c < cameras; ++c) state[c * kStateStride] = kFree;
    // The exchange lets exactly one thread win a camera. Relaxed order is enough, because a claim
    // hands over no data; the release store in pack and the acquire load in the sum do that.
    auto take = [state](int c) {
        int expected = kFree;
        return std::atomic_ref<int>(state[c * kStateStride])
            .compare_exchange_strong(expected, kTaken, std::memory_order_relaxed);
    };
    // The release store comes after buildCamera, so a thread that reads kPacked also sees the
    // finished terms and counts.
    auto pack = [&](int c) {
        buildCamera(c);
        std::atomic_ref<int>(state[c * kStateStride]).store(kPacked, std::memory_order_release);
    };
    const int threads = pool->threadCount();
    float sum = 0.0f;
    costless = 0;
    // Record index 0 is the calling thread, and it alone writes sum and costless, so neither needs
    // to be atomic.
    pool->runOnAvailableThreads([&](int recordIndex) {
        if (recordIndex != 0) {
            // Pool thread r packs cameras r - 1, r - 1 + threads, ... (the same cameras every
            // frame, in the order the sum needs them), then any camera still free, from the
            // last.
            for (int c = recordIndex - 1; c < cameras; c += threads)
                if (take(c)) pack(c);
            for (int c = cameras - 1; c >= 0; --c)
                if (take(c)) pack(c);
            return;
        }
        // The calling thread adds each camera's terms in camera order as soon as it is
        // packed. While the next camera is being packed it packs one itself: the next when no
        // thread has taken it (a thread slow to wake), else the last one free. The sum is kept
        // in a local, which no term store can alias. The terms were just written on other
        // cores: they are fetched kSumAhead terms ahead.
        float s = 0.0f;
        int back = cameras - 1;  // no camera past it is free
        for (int next = 0; next < cameras;) {
            const int at = std::atomic_ref<int>(state[next * kStateStride])
                               .load(std::memory_order_acquire);
            if (at != kPacked) {
                // The state may have been free at the load and taken before the exchange. take
                // then fails, and control falls through to helping with a later camera.
                if (at == kFree && take(next)) {
                    pack(next);
                    continue;
                }
                while (back > next && !take(back)) --back;
                // The scan stops either on a camera this thread has just claimed or at next
                // itself. One camera is packed and next is looked at again: with four cameras,
                // next = 1 in another thread's hands and camera 3 free, it packs 3, sets back to 2
                // and returns to camera 1. When nothing later is free it spins until next is
                // packed.
                if (back > next)
                    pack(back--);
                else
                    _mm_pause();
                continue;
            }
            const float* t = terms.terms.data() + next * GlobList_t::kCapacity;
            const int n = terms.counts[2 * next];
            int k = 0;
            // The inner loop still adds one term after another, so blocking does not alter the
            // rounding. With n = 40 the blocks cover terms 0 to 31 and the loop below takes 32 to
            // 39. A prefetch past the last term is harmless, as it cannot fault.
            for (; k + kSumBlock <= n; k += kSumBlock) {
                _mm_prefetch(reinterpret_cast<const char*>(t + k + kSumAhead), _MM_HINT_T0);
                for (int j = 0; j < kSumBlock; ++j) s += t[k + j];
            }
            for (; k < n; ++k) s += t[k];
            costless += terms.counts[2 * next + 1];
            ++next;
        }
        sum = s;
    });
    return sum;
}

// Sizes the working arrays once, by camera, problem or marker capacity, so that the stages can
// index them freely. tables, settings and seams must be fully set up by now, as the counts are
// read here.
TrackingStages::TrackingStages(const TrackingStageSettings& settings,
                               const TrackingStageTables& tables, TrackingStageSeams& seams)
    : m_settings(settings), m_tables(tables), m_seams(seams),
      m_markers(std::make_unique<TrackingMarkerState>())
{
    const int cameras = tables.globs->count();
    const int problems = tables.problems->count();
    // The table starts on a cache line, so that the cameras' blocks of its pooled build
    // write lines of their own.
    constexpr int kLineCells = 64 / sizeof(const Glob_t*);
    // One line of spare cells leaves room to move the start forward to a 64-byte boundary.
    m_rayTable.assign(cameras * kMaxMarkers + kLineCells, nullptr);
    const auto address = reinterpret_cast<std::uintptr_t>(m_rayTable.data());
    // Cells to skip to reach the boundary. With 8-byte pointers and an address 16 bytes past a
    // line, (64 - 16) / 8 gives 6; an address already on a line gives 0 thanks to the outer % 64.
    // The offset holds for this allocation, so m_rayTable must not be reallocated without working
    // it out again.
    m_rayTableStart = static_cast<int>((64 - address % 64) % 64 / sizeof(const Glob_t*));
    // One row of kMaxMarkers counters per block of cameras. The division rounds up, so a last
    // block that is only partly filled has its row too.
    m_blockRayCounts.assign(
        (cameras + kRayTableBlockCameras - 1) / kRayTableBlockCameras * kMaxMarkers, 0);
    m_savedIds.assign(cameras * GlobList_t::kCapacity, -1);
    m_unassignedGlobs.assign(cameras, 0);
    m_keptErrors.assign(problems, 0.0f);
    m_workingErrors.assign(problems, -1.0f);
    m_patternResults.assign(problems, 0);
    m_deactivate.assign(problems, false);
    m_solvedFlags.assign(kMaxMarkers, false);
    m_presentBytes.assign(kMaxMarkers, 0);
    m_pointWeights.assign(kMaxMarkers, 0.0f);
    m_rayWeights.assign(kMaxMarkers, 0.0f);
    m_problemOfMarker = markerProblemIndex(*tables.problems, tables.markerCount);
    MOKAR_CHECK(tables.countdowns != nullptr);
    MOKAR_CHECK(tables.timing != nullptr);
    m_context.countdowns = tables.countdowns;
    // Room for the largest globs message, so that sending it never allocates.
    m_message.setCount(65535 + 6);
    m_message.setCount(0);
}

// Brings the per-problem state in line after the problem list was changed. The kept errors follow
// their problems through problemMap and new problems start at 0, while the other per-problem
// arrays restart. Arrays sized by camera are left alone, so the number of cameras must be the same
// as at construction.
void TrackingStages::problemsChanged(int markerCount, const VtDArray<int>& problemMap)
{
    // The marker arrays have kMaxMarkers entries, so a larger count would run past them. The
    // clamped value is set first because the index below and the seams use it.
    m_tables.markerCount = std::clamp(markerCount, 0, kMaxMarkers);
    const int problems = m_tables.problems->count();
    m_keptErrors = carryProblemErrors(problemMap, m_keptErrors);
    m_keptErrors.resize(problems, 0.0f);
    m_workingErrors.assign(problems, -1.0f);
    m_patternResults.assign(problems, 0);
    m_deactivate.assign(problems, false);
    m_problemOfMarker = markerProblemIndex(*m_tables.problems, m_tables.markerCount);
    m_seams.problemsChanged(m_tables.markerCount);
}

// Runs the stages in their required order. The caller must have a timing section pushed already:
// the first switchTo closes it and its time is booked under Sending. After that each push is
// matched by a pop, so a new early return has to keep the stack balanced.
TrackingStageSummary TrackingStages::runFrame(const TrackingStageFrame& frame)
{
    // The pool threads slept through the frame's input; woken now, they are up by the time
    // Generate, the frame's first pooled step, hands out its cameras.
    const long long entries =
        static_cast<long long>(m_tables.globs->count()) * m_tables.markerCount;
    WorkerPool* wake = poolForWork(m_tables.pool, entries, kPooledGenerateEntries);
    if (wake != nullptr) wake->runOnAvailableThreads([](int) {});
    m_seams.startFrame();
    accumulate(Stage::Sending, m_tables.timing->switchTo("Generate"));
    generate();
    accumulate(Stage::Generate, m_tables.timing->pop());

    TrackingStageSummary summary = identificationPasses(frame);
    // Comes before the results, because it clears glob ids and lowers ray counts of deactivated
    // problems, and everything sent or recorded afterwards should agree with that.
    summary.deactivatedProblems = reliabilityCheck(frame);

    m_tables.timing->pushNow("Sending");
    sending(summary.motionCreated);
    accumulate(Stage::Sending, m_tables.timing->switchTo("Results"));
    results(frame, summary.motionCreated);
    accumulate(Stage::Results, m_tables.timing->switchTo("Drift"));
    drift(frame);
    accumulate(Stage::Drift, m_tables.timing->switchTo("Finish"));
    finish(frame, summary.motionCreated);
    accumulate(Stage::Finish, m_tables.timing->pop());
    writing(frame);
    return summary;
}

// Works from what finish left behind in the previous frame: the ray counts of the last two frames,
// the empty frame counters and the two prediction tables. It therefore has to run before anything
// in this frame changes them.
void TrackingStages::generate()
{
    const TrackingStageTables& t = m_tables;
    TrackingMarkerState& s = *m_markers;
    generateAndMovePredictions(*t.globs, t.emptyFrameCounters, *t.recent, *t.older, t.markerCount,
                               t.motion->finalPositions, t.motion->visible, s.lastRayCounts,
                               t.motion->previousFinalPositions, t.motion->velocityValid,
                               s.earlierRayCounts, *t.calibration, t.inactiveMarkers, t.pool);
}

// Gives each marker its predicted position and search radius before the first pass, and again
// whenever the normality check restarts the passes. A marker with a solved velocity is
// extrapolated, one with just a solved position stays there, and any other is marked as having no
// prediction.
void TrackingStages::prepareFirstPass(const TrackingStageFrame& frame)
{
    const TrackingStageTables& tb = m_tables;
    const MarkerMotionState& motion = *tb.motion;
    TrackingMarkerState& s = *m_markers;
    const int M = tb.markerCount;
    // Frames since the last motion frame. At frame 12 with the last motion on frame 10, t is 2, so
    // a marker moving 3 units a frame is predicted 6 units on.
    const int t = frame.frameCounter - *tb.lastMotionFrame;
    for (int m = 0; m < M; ++m) {
        if (motion.solvedVelocityValid[m]) {
            pointAddScaled(s.predicted[m], motion.lastSolvedPositions[m],
                           motion.solvedVelocities[m], static_cast<float>(t));
            s.predictedValid[m] = 1;
        } else if (motion.lastSolved[m]) {
            s.predicted[m] = motion.lastSolvedPositions[m];
            s.predictedValid[m] = 1;
        } else {
            s.predicted[m] = Point{0.0f, 0.0f, 0.0f};
            s.predictedValid[m] = 0;
        }
    }
    computePredictionRadii(s.radii, M, m_keptErrors, m_problemOfMarker, tb.markerWeights,
                           motion.solvedVelocities, m_settings.errorTolerance,
                           motion.solvedVelocityValid, s.lastRayCounts, m_settings.markerRadius);
    // When frames went by without a motion, the solved state is stale and the radii grow. g
    // reaches back to the previous frame: d is the squared distance between the final position and
    // the solved one extrapolated by g frames, and q the squared length of that extrapolation.
    if (t > 1) {
        const float g = static_cast<float>(t - 1);
        for (int m = 0; m < M; ++m) {
            if (!motion.visible[m] || !motion.lastSolved[m]) continue;
            const bool v = motion.solvedVelocityValid[m];
            Point p = motion.lastSolvedPositions[m];
            if (v) pointAddScaled(p, motion.lastSolvedPositions[m], motion.solvedVelocities[m], g);
            const float distance = pointDistance(motion.finalPositions[m], p);
            const float d = distance * distance;
            const float q = v ? pointDot(motion.solvedVelocities[m], motion.solvedVelocities[m])
                                    * g * g
                              : 0.0f;
            const float n = static_cast<float>(s.lastRayCounts[m]);
            // The weight of the measured deviation grows with the rays seen last and with the gap.
            // For t = 3 and n = 2 it is 2/3 * 2/3 = 4/9, so the radius gains 5/9 of q and 4/9 of
            // d. With no rays w is 0 and only q counts.
            const float w = n / (n + 1.0f) * g / static_cast<float>(t);
            s.radii[m] += (1.0f - w) * q + w * d;
        }
    }
    // Has to follow the radius steps above, which would otherwise overwrite the radius set here.
    // Marking the marker as seen stops the reference point from replacing its prediction on the
    // next call.
    if (m_settings.referenceOn && tb.referencePoints != nullptr) {
        for (int m = 0; m < M; ++m) {
            if (s.seen[m] != 0) continue;
            s.radii[m] = kUnseenRadius;
            s.seen[m] = 1;
            s.predicted[m] = tb.referencePoints[m];
            s.predictedValid[m] = 1;
        }
    }
    // Both hold one entry per problem; an element copy keeps the block (copyFrom reallocates).
    for (int p = 0; p < m_workingErrors.count(); ++p) m_workingErrors[p] = m_keptErrors[p];
}

// Chooses the point at which each marker is expected when globs are reassigned. Two or more rays
// and a marker seen before allow a point from the rays, started at the prediction; otherwise the
// filtered position serves. It reads the ray table and counts calcMarker worked with, so it must
// run before predReassign changes any id.
void TrackingStages::reassignmentTargets()
{
    const TrackingStageTables& tb = m_tables;
    TrackingMarkerState& s = *m_markers;
    const int cameras = tb.globs->count();
    for (int m = 0; m < tb.markerCount; ++m) {
        if (tb.results->rayCounts[m] > 1 && s.seen[m] != 0) {
            s.targets[m] = s.predicted[m];
            // A marker's rays form one row with a cell per camera: with 8 cameras, marker 3 starts
            // at cell 24. The target goes in as the prediction and is refined in place.
            rayPointNearPrediction(rayTable() + m * cameras, s.targets[m],
                                   *tb.calibration, s.radii[m], m_settings.errorTolerance);
        } else {
            s.targets[m] = s.filtered[m];
        }
    }
}

// Takes the ids before a later pass so that idsDifferFromSaved can tell whether the pass changed
// anything. The comparison is by slot, so globs must not be added, removed or reordered in
// between.
void TrackingStages::saveIds()
{
    const GlobLists& globs = *m_tables.globs;
    for (int c = 0; c < globs.count(); ++c) {
        int* saved = m_savedIds.data() + c * GlobList_t::kCapacity;
        for (int i = 0; i < globs[c].count; ++i) saved[i] = globs[c].globs[i].markerId;
    }
}

// Two globs that swapped ids count as a change, even though the set of ids is the same.
bool TrackingStages::idsDifferFromSaved() const
{
    const GlobLists& globs = *m_tables.globs;
    for (int c = 0; c < globs.count(); ++c) {
        const int* saved = m_savedIds.data() + c * GlobList_t::kCapacity;
        for (int i = 0; i < globs[c].count; ++i) {
            if (saved[i] != globs[c].globs[i].markerId) return true;
        }
    }
    return false;
}

void TrackingStages::filterTowardsIdentified(int k)
{
    // Nothing to pull towards on the first frame or during a prediction reseed. The negated
    // comparison also treats a NaN level as off.
    if (k <= 0 || !(m_settings.filterLevel > 0.0f) || m_context.predictionReseedFrames() != 0)
        return;
    const MarkerMotionState& motion = *m_tables.motion;
    TrackingMarkerState& s = *m_markers;
    for (int m = 0; m < m_tables.markerCount; ++m) {
        // A marker without rays in this pass, or without a visible previous state and a valid
        // velocity, keeps its filtered position.
        if (m_tables.results->rayCounts[m] == 0 || !motion.visible[m] || !motion.velocityValid[m]) {
            continue;
        }
        filterPointTowards(s.filtered[m], motion.finalPositions[m], m_settings.filterLevel);
    }
}

// Turns on a comparison of each reused ray table with a fresh one. The buffers are allocated here
// so that checkRayTable needs no allocation during a frame, and they are kept when the check is
// turned off.
void TrackingStages::setRayTableCheck(bool on)
{
    m_checkRayTable = on;
    if (!on) return;
    const int cells = m_tables.globs->count() * kMaxMarkers;
    if (m_checkTable.count() < cells) m_checkTable.resize(cells);
    if (m_checkCounts.count() < kMaxMarkers) m_checkCounts.resize(kMaxMarkers);
}

// Fills the table and the results' ray counts together from the glob ids. Whoever changes an id
// afterwards makes both stale and must rebuild them or clear m_rayTableCurrent.
void TrackingStages::buildRayTable()
{
    const TrackingStageTables& tb = m_tables;
    buildMarkerRayTable(*tb.globs, rayTable(), tb.results->rayCounts, tb.markerCount,
                        tb.globs->count(), tb.pool, m_blockRayCounts);
    m_rayTableCurrent = true;
}

// Rebuilds the table without the pool into separate buffers and compares it cell by cell, as
// pointers, and count by count. A mismatch means that ids were changed after the table was
// declared current.
void TrackingStages::checkRayTable()
{
    const TrackingStageTables& tb = m_tables;
    const int cameras = tb.globs->count();
    const int cells = tb.markerCount * cameras;
    // Sized when the check was turned on: a later, larger rig must turn it on again.
    MOKAR_CHECK(m_checkTable.count() >= cameras * kMaxMarkers);
    buildMarkerRayTable(*tb.globs, m_checkTable.data(), m_checkCounts.data(), tb.markerCount,
                        cameras);
    const Glob_t** table = rayTable();
    const bool sameCells = std::equal(table, table + cells, m_checkTable.data());
    MOKAR_CHECK(sameCells);
    const int* counts = tb.results->rayCounts;
    const bool sameCounts = std::equal(counts, counts + tb.markerCount, m_checkCounts.data());
    MOKAR_CHECK(sameCounts);
}

// The table is current only where identifyPass or patternPass, the steps right before every
// call on the passes' path, built it or identification reported it so; predReassign, the one
// step before the other call, leaves it stale. Calc Marker uses up the state, so that no
// later writer of glob ids has to clear it.
void TrackingStages::calcMarker(const TrackingStageFrame& frame)
{
    const TrackingStageTables& tb = m_tables;
    TrackingMarkerState& s = *m_markers;
    if (m_rayTableCurrent) {
        ++m_rayTableReuses;
        if (m_checkRayTable) checkRayTable();
    } else {
        buildRayTable();
    }
    m_rayTableCurrent = false;
    MarkerFrame markerFrame{*tb.results, rayTable(), tb.markerCount, *tb.calibration};
    applyConstraints(*tb.constraints, *tb.motion, markerFrame, s.filtered, s.framePositions,
                     s.framePresent, *tb.markerStatistics, m_errorCounter,
                     m_settings.calibrationError, m_settings.floorY, *tb.problems,
                     m_context, tb.pool);
    filterTowardsIdentified(frame.frameCounter);
}

// One pass's identification: the glob id mapping's ids checked, or identifyGlobs and the
// frame's benefit.
void TrackingStages::identifyPass(const TrackingStageFrame& frame)
{
    const TrackingStageTables& tb = m_tables;
    TrackingMarkerState& s = *m_markers;
    // Cleared up front, so the table counts as current only if one of the two branches below says
    // so.
    m_rayTableCurrent = false;
    if (frame.inputMap) m_tables.countdowns->clear();
    if (frame.mapped) {
        if (runState().stderrIsTerminal) {
            std::fputs("Frame is already identified from the mapping\n", stderr);
        }
        GlobLists& globs = *tb.globs;
        for (int c = 0; c < globs.count(); ++c) {
            for (int i = 0; i < globs[c].count; ++i) {
                int& id = globs[c].globs[i].markerId;
                // Runs before the table is built, where an id serves as a marker index. With 40
                // markers, id 39 stays, while id 40 is reported as 41, since messages count from
                // 1, and becomes unassigned.
                if (id == -1 || id < tb.markerCount) continue;
                std::fprintf(stderr, "Invalid ID %d in camera %d\n", id + 1, c + 1);
                id = -1;
            }
        }
        buildRayTable();
        computeAllMarkerPoints(*tb.results, rayTable(), tb.markerCount,
                               m_settings.errorToleranceSquared, *tb.calibration);
    } else {
        IdentifyCall call;
        call.globs = tb.globs;
        call.radii = s.radii;
        call.predicted = s.predicted;
        call.predictedValid = s.predictedValid;
        call.occlusions = tb.occlusions;
        call.inactiveMarkers = tb.inactiveMarkers;
        call.referenceOn = m_settings.referenceOn;
        call.identifyCounts = s.identifyCounts;
        call.markerCount = tb.markerCount;
        m_seams.identifyGlobs(call);
        // Identification's table has a row of calibration cameras per marker, this table one
        // of glob lists; only where the two agree is it the table Calc Marker would build.
        m_rayTableCurrent =
            call.rayTableCurrent && tb.globs->count() == tb.calibration->cameraCount;
        // The frame's benefit: threshold - cost over every assigned glob, summed in glob order.
        // The seams pack the terms and sum them.
        const GlobLists& globs = *tb.globs;
        int costless = 0;
        const float sum =
            m_seams.assignedGlobBenefit(globs, frame.statsThreshold, m_benefitTerms, costless);
        for (; costless > 0; --costless) std::fputs("Invalid glob ID\n", stderr);
        const int cells = globs.count() * tb.markerCount;
        BenefitAccumulator& benefit = tb.stages->benefit;
        // Normalized by the camera and marker slots, so rigs of different size compare: a sum of
        // 120 with 8 cameras and 30 markers adds 0.5. No cells would divide by zero and add
        // nothing. The count goes up on each pass, so it counts passes and not frames.
        if (cells > 0) benefit.sum += sum / static_cast<float>(cells);
        ++benefit.count;
    }
}

// Pattern identification; a problem whose pattern result is 2 or more has its markers reset.
void TrackingStages::patternPass(const TrackingStageFrame& frame, int passCounter)
{
    const TrackingStageTables& tb = m_tables;
    TrackingMarkerState& s = *m_markers;
    if (patternUseFlag(*tb.problems) && !m_context.reinitCountdownActive("pattern")) {
        // The step may drop outliers' ids even where no problem reports a change.
        m_rayTableCurrent = false;
        m_seams.identifyPointPatterns(*tb.globs, m_patternResults, passCounter,
                                      frame.dataPending);
        // The largest result decides for all problems: 0 leaves the table to be rebuilt by
        // calcMarker, 1 refreshes table and marker points here, and 2 or more also resets the
        // problems that reported it and clears the countdowns.
        int largest = 0;
        for (int r : m_patternResults) largest = std::max(largest, r);
        if (largest > 0) {
            buildRayTable();
            computeAllMarkerPoints(*tb.results, rayTable(), tb.markerCount,
                                   m_settings.errorToleranceSquared, *tb.calibration);
            if (largest != 1) {
                ProblemMarkerTables reset{tb.problems, tb.motion, &s, tb.emptyFrameCounters,
                                          tb.calibration};
                for (int p = 0; p < m_patternResults.count(); ++p) {
                    if (m_patternResults[p] >= 2)
                        resetProblemMarkers(p, *tb.recent, *tb.older, reset);
                }
                m_tables.countdowns->clear();
            }
        }
    }
}

// The CreateMotion stage of a pass; true when a motion was created.
bool TrackingStages::createMotionPass(const TrackingStageFrame& frame)
{
    const TrackingStageTables& tb = m_tables;
    TrackingMarkerState& s = *m_markers;
    m_tables.timing->pushNow("CreateMotion");
    // createMotion takes presence as bytes, so the flags are copied afresh on each pass;
    // calcMarker may have changed them since the last one.
    for (int m = 0; m < tb.markerCount; ++m) m_presentBytes[m] = s.framePresent[m] ? 1 : 0;
    CreateMotionMarkers markers;
    markers.framePositions = s.framePositions;
    markers.framePresent = m_presentBytes.data();
    markers.previousSolvedPositions = s.previousSolved;
    markers.previousSolvedValid = s.previousSolvedValid;
    markers.predictedPositions = s.predicted;
    markers.predictedValid = s.predictedValid;
    // The solution goes to s.solved while previousSolved stays as finish last set it, so repeated
    // passes of a frame start from the same previous solution.
    markers.outputPositions = s.solved;
    markers.outputValid = s.solvedValid;
    markers.rayCounts = tb.results->rayCounts;
    markers.previousRayCounts = s.lastRayCounts;
    markers.rays = &tb.results->rayRecords[0][0];
    markers.spheres = PredictionSpheres{m_pointWeights.data(), m_rayWeights.data()};
    markers.motion = tb.motion;
    markers.markerCount = tb.markerCount;
    CreateMotionFrame cm;
    cm.frameCounter = frame.frameCounter;
    // finish moves this on after the passes, so each pass of a frame sees the same gap to the last
    // motion.
    cm.lastMotionFrame = *tb.lastMotionFrame;
    cm.predictionReseedFrames = m_context.predictionReseedFrames();
    cm.reinitActive = m_context.reinitCountdownActive("createMotion");
    cm.dataPending = frame.dataPending;
    cm.mappedIds = frame.mapped;
    cm.impulse = m_settings.impulse;
    cm.sysVarValues = tb.sysVarValues;
    cm.sysVarCount = tb.sysVarCount != nullptr ? *tb.sysVarCount : 0;
    cm.problemErrors = &m_keptErrors;
    cm.problemOfMarker = &m_problemOfMarker;
    cm.markerWeights = tb.markerWeights;
    cm.markerRadius = m_settings.markerRadius;
    const bool created = createMotion(markers, m_settings.createMotion, cm, *tb.model,
                                      *tb.problems, *tb.createMotionSeams, *tb.lastSolveFrame,
                                      tb.stages->analysedFrames) != 0;
    accumulate(Stage::CreateMotion, m_tables.timing->pop());
    return created;
}

// Prediction reassignment after a solve of this frame; changed follows the moved globs.
void TrackingStages::postCreateMotion(const TrackingStageFrame& frame, bool idsSaved,
                                      bool& changed)
{
    const TrackingStageTables& tb = m_tables;
    TrackingMarkerState& s = *m_markers;
    // Reassignment needs a solution of this very frame to predict from. Ids that came from a
    // mapping are given and are not moved.
    if (changed && m_context.solveHoldFrames() < 2 && *tb.lastSolveFrame == frame.frameCounter &&
        !frame.mapped) {
        reassignmentTargets();
        const int moved = m_seams.predReassign(*tb.globs, s.targets,
                                               !m_context.reinitCountdownActive("predReassign"));
        // Moved globs make marker positions and ray counts outdated, so they are worked out again.
        // With feedback the ids are then compared once more: if reassignment put globs back where
        // they were before the pass, changed turns false and the pass counts as settled.
        if (moved > 0) {
            calcMarker(frame);
            if (!m_settings.feedback) m_workingErrors.assign(tb.problems->count(), -1.0f);
            else if (idsSaved) changed = idsDifferFromSaved();
        }
    }
}

// Before a feedback pass: every marker with a frame position that is not visible gets a 2-D
// prediction in each camera in use that has none.
void TrackingStages::predictUnseenMarkers()
{
    const TrackingStageTables& tb = m_tables;
    TrackingMarkerState& s = *m_markers;
    if (tb.globs->count() > 0) {
        for (int m = 0; m < tb.markerCount; ++m) {
            if (tb.motion->visible[m] || !s.framePresent[m]) continue;
            for (int c = 0; c < tb.globs->count(); ++c) {
                // A camera whose counter has passed 2 is treated as out of use, the same limit
                // reliabilityCheck applies.
                if (tb.emptyFrameCounters[c] > 2) continue;
                if ((*tb.recent)[c].entries[m].markerId >= 0) continue;
                predictMarkerInCamera(*tb.recent, c, m, s.filtered, *tb.calibration);
            }
        }
    }
}

// Repeats the passes until the ids hold still and the normality check accepts the result. With
// feedback on, a typical frame solves on pass 1, finds the same ids on pass 2, skips the solve,
// runs the check and leaves with passes = 2. Without feedback, or with mapped ids, there is one
// pass.
TrackingStageSummary TrackingStages::identificationPasses(const TrackingStageFrame& frame)
{
    const TrackingStageTables& tb = m_tables;
    TrackingMarkerState& s = *m_markers;
    TrackingStageSummary summary;
    m_context.frameCounter = frame.frameCounter;
    m_context.reasonableCost = frame.statsThreshold;
    m_context.searchMargin = frame.searchMargin;
    m_context.measuredFrameRate = frame.measuredFrameRate;
    // The seams get the frame's context before the first pass, since identification and
    // reassignment go through them.
    m_seams.frameContext(m_context);
    m_workingErrors.assign(tb.problems->count(), -1.0f);
    int passCounter = 0;
    int budget = kPassBudget;
    bool firstPass = true;
    bool idsSaved = false;
    bool changed = false;
    for (;;) {
        m_tables.timing->pushNow("Identify");
        if (firstPass) {
            prepareFirstPass(frame);
            firstPass = false;
            passCounter = 0;
            idsSaved = false;
        } else {
            if (m_settings.feedback) {
                saveIds();
                idsSaved = true;
            }
            // Later passes take their radii from the working errors, which the normality check is
            // handed, and no longer from the kept errors used by prepareFirstPass.
            computeProblemMarkerValues(s.radii, m_workingErrors.data(), *tb.problems,
                                       tb.markerWeights, m_settings.errorTolerance,
                                       m_settings.impulse);
        }
        identifyPass(frame);
        accumulate(Stage::Identify, m_tables.timing->switchTo("Pattern"));
        patternPass(frame, passCounter);
        accumulate(Stage::Pattern, m_tables.timing->switchTo("Identify"));
        // Without saved ids there is nothing to compare with, so the first pass counts as changed
        // and may go on to createMotionPass.
        changed = idsSaved ? idsDifferFromSaved() : true;
        ++passCounter;
        accumulate(Stage::Identify, m_tables.timing->switchTo("Calc Marker"));
        calcMarker(frame);
        accumulate(Stage::Marker, m_tables.timing->pop());

        if (changed && m_context.solveHoldFrames() < 2 && createMotionPass(frame))
            summary.motionCreated = true;
        m_tables.timing->pushNow("PostCreateMotion");
        postCreateMotion(frame, idsSaved, changed);
        accumulate(Stage::PostCreateMotion, m_tables.timing->pop());
        if (passCounter >= kPassesBeforeSettling) changed = false;
        // Counts from the last restart, as passCounter goes back to 0 on a first pass; it is not
        // the total of the frame.
        summary.passes = passCounter;

        if (!m_settings.feedback || frame.mapped || m_context.reinitCountdownActive("normality"))
            break;
        m_tables.timing->pushNow("Normality");
        if (!changed) {
            m_seams.runNormalityCheck(s.radii, m_workingErrors, firstPass);
            ++summary.normalityChecks;
        }
        accumulate(Stage::Normality, m_tables.timing->pop());
        // firstPass was cleared at the top of the pass, so if it is true here the normality check
        // has asked for a restart from prepareFirstPass.
        if (!changed && !firstPass) break;
        if (--budget == 0) break;
        predictUnseenMarkers();
    }
    return summary;
}

// Deactivates problems whose identification is judged unreliable and returns how many. Mapped ids
// were not found by identification, so they are not judged.
int TrackingStages::reliabilityCheck(const TrackingStageFrame& frame)
{
    const TrackingStageTables& tb = m_tables;
    if (frame.mapped) return 0;
    TrackingMarkerState& s = *m_markers;
    ReliabilityInput input;
    input.identifyCounts = s.identifyCounts;
    input.identifyCountSize = tb.markerCount;
    input.rayCounts = tb.results->rayCounts;
    input.patterns = m_seams.patterns();
    input.patternTolerance = m_settings.patternTolerance;
    auto cost = [this](int i) { return m_seams.patternAssignmentCost(i); };
    input.patternCost = cost;
    updateProblemReliability(*tb.problems, input, m_deactivate);
    int deactivated = 0;
    ProblemMarkerTables reset{tb.problems, tb.motion, &s, tb.emptyFrameCounters, tb.calibration};
    for (int p = 0; p < m_deactivate.count(); ++p) {
        if (!m_deactivate[p]) continue;
        ++deactivated;
        const Problem& problem = (*tb.problems)[p];
        std::fprintf(stderr, "Deactivating problem markers %d-%d on frame %d\n",
                     problem.markerIdOffset + 1, problem.markerIdOffset + problem.markerCount,
                     frame.reportedFrameNumber);
        resetProblemMarkers(p, *tb.recent, *tb.older, reset);
        tb.createMotionSeams->resetAnalyzeManager((*tb.problems)[p]);
        const int first = problem.markerIdOffset;
        // The end is limited to the marker arrays' capacity. For offset 20 and 10 markers, ids 20
        // to 29 are cleared and the message above names markers 21-30.
        const int end = std::min(first + problem.markerCount, kMaxMarkers);
        for (int m = first; m < end; ++m) s.framePresent[m] = false;
        GlobLists& globs = *tb.globs;
        for (int c = 0; c < globs.count(); ++c) {
            if (tb.emptyFrameCounters[c] > 2) continue;
            for (int i = 0; i < globs[c].count; ++i) {
                int& id = globs[c].globs[i].markerId;
                if (id < first || id >= end) continue;
                // The count is lowered before the id is lost, one for each glob given up, so that
                // ray counts and glob ids still agree when finish reads them.
                --tb.results->rayCounts[id];
                id = -1;
            }
        }
    }
    return deactivated;
}

void TrackingStages::sending(bool)
{
    // Marker positions, points, joint values and the value channel go through the client
    // link; with no consumer of them in this run nothing is sent here.
}

void TrackingStages::results(const TrackingStageFrame& frame, bool motionCreated)
{
    if (motionCreated) writeSolvedFrame(frame);
    // The globs message goes out once, when its countdown is no longer active, and again on
    // request. m_globsSent is set even if no message was written, so an unsent message is tried
    // again only by request.
    if ((!m_context.reinitCountdownActive("globs") && !m_globsSent) || m_globsRequested) {
        if (m_settings.controller &&
            buildGlobsMessage(*m_tables.globs, *m_tables.calibration, m_message)) {
            m_seams.writeToClient(m_message.data(), m_message.count());
        }
        m_globsSent = true;
        m_globsRequested = false;
    }
    if (m_tables.outputs != nullptr)
        recordFrameOutputs(*m_tables.outputs, *m_tables.frameInput, *m_tables.globs,
                           frame.inputFrameNumber, m_tables.ignoredCameras,
                           *m_tables.markerSelection);
    if (m_tables.snapshot != nullptr) {
        // writeSolvedFrame looks at the same pending flag, so it has to run before
        // finishRunSnapshot closes this frame's snapshot work.
        if (m_tables.snapshot->pending)
            saveGlobIdSnapshot(*m_tables.snapshot, *m_tables.globs, frame.inputFrameNumber,
                               m_tables.ignoredCameras, *m_tables.markerSelection);
        finishRunSnapshot(*m_tables.snapshot, *m_tables.problemFiles);
    }
}

// The motion record of a solved frame (-w) and, when a snapshot is pending, its one-frame
// motion file.
void TrackingStages::writeSolvedFrame(const TrackingStageFrame& frame)
{
    const TrackingStageTables& tb = m_tables;
    // Both the motion record and the snapshot need the values and the output list, so without
    // either one nothing is written.
    if (tb.sysVarValues == nullptr || tb.sysVarOutputList == nullptr) return;
    const int count = tb.sysVarCount != nullptr ? *tb.sysVarCount : 0;
    if (tb.outputs != nullptr && tb.outputs->motionFile != nullptr) {
        writeMotionRecord(tb.outputs->motionFile, frame.inputFrameNumber, frame.timecode,
                          tb.sysVarValues, count, *tb.sysVarOutputList, tb.motionFileName);
    }
    if (tb.snapshot != nullptr && tb.snapshot->pending) {
        saveMotionSnapshot(*tb.snapshot, tb.sysVarValues, count, frame.inputFrameNumber,
                           frame.timecode, *tb.sysVarOutputList);
    }
}

void TrackingStages::drift(const TrackingStageFrame& frame)
{
    // Drift compensation tolerates up to 3 hold frames, while solving needs fewer than 2, so it
    // can run on frames that create no motion.
    if (m_settings.driftOn && m_context.solveHoldFrames() <= 3 && !frame.dataPending) {
        m_seams.compensateDrift(*m_tables.results, *m_tables.globs, frame.inputFrameNumber);
    }
}

// Turns this frame's results into the previous-frame state that generate and prepareFirstPass read
// next time. Nothing in it may run before the passes are over, as they still rely on the old
// state.
void TrackingStages::finish(const TrackingStageFrame& frame, bool motionCreated)
{
    const TrackingStageTables& tb = m_tables;
    TrackingMarkerState& s = *m_markers;
    const int M = tb.markerCount;
    const int k = frame.frameCounter;
    // With a prediction weight of 0 the solution is kept out of the final positions, and the last
    // motion frame does not advance either.
    const bool withSolve = motionCreated && m_settings.predictionWeight > 0.0f;
    applyGlwToAnalyses(*tb.problems, m_settings.glwWeight);
    if (motionCreated) {
        for (int m = 0; m < M; ++m) {
            s.previousSolved[m] = s.solved[m];
            s.previousSolvedValid[m] = s.solvedValid[m];
        }
    } else {
        // Clearing the flags is enough: the positions stay behind but are no longer marked valid.
        for (int m = 0; m < M; ++m) s.previousSolvedValid[m] = 0;
    }
    for (int m = 0; m < M; ++m) m_solvedFlags[m] = s.solvedValid[m] != 0;
    computeIdentifiedMarkerPositions(*tb.motion, *tb.results, *tb.globs, s.radii,
                                     *tb.calibration, withSolve ? s.solved : nullptr,
                                     withSolve ? m_solvedFlags.data() : nullptr, s.filtered,
                                     s.framePresent, k, *tb.lastMotionFrame,
                                     m_tables.countdowns->reinit, m_settings.calibrationError, M);
    // Must follow the call above, which needs the old value to know the gap. If frame 12 is stored
    // here, frame 13 gets t = 1 and prepareFirstPass skips the widening of the radii.
    if (withSolve) *tb.lastMotionFrame = k;
    // Runs after reliabilityCheck has lowered the counts, so the history matches the ids that were
    // kept.
    rollOverRayCounts(s.earlierRayCounts, s.lastRayCounts, *tb.results, M);
    // The roll-over reads every glob, so it counts the unassigned ones on the way.
    const int cameras = tb.globs->count();
    // Counting on the way needs both arrays to cover each camera. Otherwise null is passed and the
    // unassigned globs are counted separately below.
    const bool counted = tb.recent->count() >= cameras && m_unassignedGlobs.count() >= cameras;
    rollOverPredictions(*tb.globs, tb.emptyFrameCounters, *tb.recent, *tb.older, M,
                        k < 1 || m_context.reinitCountdownActive("finish"), tb.pool,
                        counted ? m_unassignedGlobs.data() : nullptr);
    if (counted) {
        recordUnassignedGlobs(*tb.globs, m_unassignedGlobs.data(), tb.emptyFrameCounters,
                              *tb.status);
    } else {
        recordUnassignedGlobs(*tb.globs, tb.emptyFrameCounters, *tb.status);
    }
}

void TrackingStages::writing(const TrackingStageFrame& frame)
{
    // The outer pointer is followed anew on each frame, so the backup file may be opened or closed
    // between frames. The return comes before the timing push, which keeps the stack balanced.
    if (m_tables.globIdBackup == nullptr || *m_tables.globIdBackup == nullptr) return;
    m_tables.timing->pushNow("Writing");
    writeGlobIdBackupRecords(*m_tables.globIdBackup, m_tables.globIdBackupName, *m_tables.globs,
                             frame.inputFrameNumber);
    accumulate(Stage::Writing, m_tables.timing->pop());
}
