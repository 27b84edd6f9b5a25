/*
 * Works out per-marker and per-problem values for the tracking stages in tables the caller owns,
 * keeping no state of its own between calls. A problem is a run of 0-based marker indices, while
 * pattern constraints and id lists hold 1-based ids, hence the recurring id - 1. The reliability
 * check is the longest path: a frame's contribution is blended into the problem's stored score,
 * and a score under the floor leads on to the costlier pattern test. Packing globs and recording
 * unassigned ones stand apart and share a one-byte count limit.
 */
#include "driver/run/stage_steps.h"

#include "math/lens_distortion.h"
#include "tracking/predictions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Step and keep add up to 1, so a score of 1 with a full contribution stays at 1. With
// contributions of 0 it decays to 0.815 after five updates and 0.783 after six, so the sixth is
// the first one under the floor.
constexpr float kReliabilityStep = 0.04f;
constexpr float kReliabilityKeep = 0.96f;
constexpr float kReliabilityFloor = 0.8f;
constexpr int kGlobsMessageType = 3;
constexpr int kGlobRecordBytes = 9;
constexpr int kMaxMessageLength = 65535;

// Half-open and 0-based; first == end means no markers.
struct MarkerRange
{
    int first;
    int end;
};

// The problem's markers clipped to the tables.
MarkerRange clippedRange(const Problem& problem)
{
    const int first = std::clamp(problem.markerIdOffset, 0, kMaxMarkers);
    // The lower bound is first, so a negative count or an offset past the tables gives an empty
    // range, not a reversed one. Offset -2 with 5 markers gives [0, 3).
    const int end = std::clamp(problem.markerIdOffset + problem.markerCount, first, kMaxMarkers);
    return {first, end};
}

// Fills from the last byte back, lowest bits first: 300 in two bytes becomes 0x01, 0x2C. Bits
// beyond the given byte count are dropped.
void putBigEndian(unsigned char* out, unsigned value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

int clampedCount(int count)
{
    return std::clamp(count, 0, 255);
}

// The patterns whose first constraint's first id - 1 lies in [first, end), by index.
template <class Visit>
void forEachPatternOfRange(const VtDArray<PatternInfo>& patterns, int first, int end, Visit visit)
{
    for (int i = 0; i < patterns.count(); ++i) {
        const auto& constraints = patterns[i].pattern.constraints;
        // The first constraint alone decides which range a pattern belongs to, so a pattern
        // without constraints belongs to none.
        if (constraints.count() == 0) continue;
        const int m = constraints[0].id1 - 1;
        if (m >= first && m < end) visit(i);
    }
}

}  // namespace

void resetProblemMarkers(int problemIndex, PrevGlobLists& recent, PrevGlobLists& older,
                         const ProblemMarkerTables& tables)
{
    Problem& problem = (*tables.problems)[problemIndex];
    problem.resetPending = true;
    const MarkerRange r = clippedRange(problem);
    invalidatePredictionRange(recent, r.first, r.end, tables.emptyFrameCounters,
                              *tables.calibration);
    invalidatePredictionRange(older, r.first, r.end, tables.emptyFrameCounters,
                              *tables.calibration);
    MarkerMotionState& motion = *tables.motion;
    TrackingMarkerState& markers = *tables.markers;
    // Just the flags are cleared. The stored positions and velocities keep their old values, so
    // readers must test the flags first.
    for (int m = r.first; m < r.end; ++m) {
        motion.visible[m] = false;
        motion.velocityValid[m] = false;
        motion.lastSolved[m] = false;
        motion.solvedVelocityValid[m] = false;
        markers.seen[m] = 0;
        markers.previousSolvedValid[m] = 0;
    }
}

void computeProblemMarkerValues(float* radii, const float* errors,
                                const VtDArray<Problem>& problems, const float* weights,
                                float errorTolerance, const VtNullable<float>& impulse)
{
    const float b = impulse.isNull ? errorTolerance : (errorTolerance + impulse.value) / 2.0f;
    for (int p = 0; p < problems.count(); ++p) {
        const MarkerRange r = clippedRange(problems[p]);
        const float e = errors[p];
        for (int m = r.first; m < r.end; ++m) {
            // The radius is the square of d / 2. With e = 2, weight 1 and tolerance 4, d is 6 and
            // the radius 9; an impulse of 8 raises b to 6, d to 8 and the radius to 16. Where
            // ranges overlap, the later problem's value stands.
            const float d = e / weights[m] + b;
            radii[m] = d * d * 0.25f;
        }
    }
}

int problemOfMarker(int entryIndex, const VtDArray<VtDArray<int>>& idLists,
                    const VtDArray<Problem>& problems)
{
    const VtDArray<int>& ids = idLists[entryIndex];
    // The problem count doubles as "not found", so the result must be compared with it before it
    // is used as an index.
    if (ids.count() == 0) return problems.count();
    const int m = ids[0] - 1;
    for (int p = 0; p < problems.count(); ++p) {
        const Problem& problem = problems[p];
        if (m >= problem.markerIdOffset && m < problem.markerIdOffset + problem.markerCount) {
            return p;
        }
    }
    return problems.count();
}

bool patternUseFlag(const VtDArray<Problem>& problems)
{
    for (const Problem& p : problems) {
        if (p.autoPattern != 0 || p.pattern.constraints.count() > 0 || !p.patternFile.isNull()) {
            return true;
        }
    }
    return false;
}

bool buildGlobsMessage(const GlobLists& globs, const Dlt_t& calibration,
                       VtArray<unsigned char>& out)
{
    // Emptied before the size check, so a refused message leaves no bytes of an earlier one
    // behind.
    out.setCount(0);
    const int cameras = clampedCount(globs.count());
    long length = 1;
    // Uses the same clamped counts as the writing loop below; if the two differed, the length
    // field and the buffer size would not match the records. Cameras with 3 and 0 globs give 1 +
    // 28 + 1 = 30.
    for (int c = 0; c < cameras; ++c) length += 1 + kGlobRecordBytes * clampedCount(globs[c].count);
    if (length > kMaxMessageLength) {
        std::fputs("Too many globs to send.\n", stderr);
        return false;
    }
    // The 6 extra bytes are the type and the length field itself, which the length does not count.
    unsigned char* p = out.setCount(static_cast<int>(6 + length));
    putBigEndian(p, kGlobsMessageType, 4);
    putBigEndian(p + 4, static_cast<unsigned>(length), 2);
    p[6] = static_cast<unsigned char>(cameras);
    p += 7;
    for (int c = 0; c < cameras; ++c) {
        const GlobList_t& list = globs[c];
        const int n = clampedCount(list.count);
        *p++ = static_cast<unsigned char>(n);
        for (int i = 0; i < n; ++i) {
            const Glob_t& glob = list.globs[i];
            float x = glob.x;
            float y = glob.y;
            if (c < calibration.lensDistortion.count()) {
                VtLensDistortion::undistortFloat(x, y, calibration.lensDistortion[c]);
            }
            // Records are 9 bytes long, so the floats can fall on unaligned addresses and are
            // copied bytewise.
            std::memcpy(p, &x, 4);
            std::memcpy(p + 4, &y, 4);
            const int id = glob.markerId + 1;
            // Marker 254 is sent as 255, the highest id one byte holds; marker 255 would be 256
            // and is sent as 0, like an unassigned glob.
            p[8] = id > 0 && id < 256 ? static_cast<unsigned char>(id) : 0;
            p += kGlobRecordBytes;
        }
    }
    return true;
}

namespace {

// The status byte of every camera in use from its unassigned count, count(c).
template <typename Count>
void recordUnassigned(const GlobLists& globs, const int* emptyFrameCounters,
                      TrackingStatus& status, Count count)
{
    const int cameras = std::min(globs.count(), status.perCameraBytes.count());
    for (int c = 0; c < cameras; ++c) {
        if (!cameraInUse(emptyFrameCounters[c])) continue;
        const unsigned char byte = static_cast<unsigned char>(clampedCount(count(c)));
        // The byte can only rise here, so it holds the largest count seen since it was last
        // cleared elsewhere.
        if (byte > status.perCameraBytes[c]) status.perCameraBytes[c] = byte;
    }
}

}  // namespace

void recordUnassignedGlobs(const GlobLists& globs, const int* emptyFrameCounters,
                           TrackingStatus& status)
{
    recordUnassigned(globs, emptyFrameCounters, status, [&](int c) {
        const GlobList_t& list = globs[c];
        int unassigned = 0;
        for (int i = 0; i < list.count; ++i) unassigned += list.globs[i].markerId < 0 ? 1 : 0;
        return unassigned;
    });
}

void recordUnassignedGlobs(const GlobLists& globs, const int* unassignedGlobs,
                           const int* emptyFrameCounters, TrackingStatus& status)
{
    recordUnassigned(globs, emptyFrameCounters, status,
                     [&](int c) { return unassignedGlobs[c]; });
}

float reliabilityContribution(int first, int count, const ReliabilityInput& input)
{
    // A range that the counts don't cover gets the full step, so missing data never lowers a
    // score. rayCounts must cover the range too, as its size is not passed.
    if (count <= 0 || first < 0 || first + count > input.identifyCountSize) {
        return kReliabilityStep;
    }
    int n = 0;
    int bad = 0;
    for (int m = first; m < first + count; ++m) {
        const int d = input.identifyCounts[m];
        const int r = input.rayCounts[m];
        // Exactly 2 identifications count as good whatever the rays; more than 2 are good with at
        // least two rays and bad otherwise. Fewer than 2 with several rays offset one bad marker
        // without entering n, so bad can go negative and the result exceed the step. Pairs (d, r)
        // of (3, 2), (2, 0), (4, 1) and (5, 0) give n = 4, bad = 2 and 0.02.
        if (d == 2 || (d > 2 && r > 1)) {
            ++n;
        } else if (d > 2) {
            ++n;
            ++bad;
        } else if (d < 2 && r > 1) {
            --bad;
        }
    }
    if (n == 0) return kReliabilityStep;
    return static_cast<float>(n - bad) / static_cast<float>(n) * kReliabilityStep;
}

bool shouldDeactivateProblem(int first, int count, const ReliabilityInput& input)
{
    if (input.patternTolerance == 1.0f) return false;
    const int end = first + std::max(count, 0);
    bool allMarked = true;
    bool costsAbove = true;
    // Both ids of every constraint of the range's patterns mark their markers; a marker of
    // the range is covered when some such constraint names it.
    for (int m = first; m < end && allMarked; ++m) {
        bool marked = false;
        // Without patterns the first marker stays unmarked and the function returns false, so a
        // non-empty range never reaches patternCost.
        if (input.patterns != nullptr) {
            forEachPatternOfRange(*input.patterns, first, end, [&](int i) {
                for (const auto& k : (*input.patterns)[i].pattern.constraints) {
                    if (k.id1 - 1 == m || k.id2 - 1 == m) marked = true;
                }
            });
        }
        allMarked = marked;
    }
    if (!allMarked) return false;
    if (input.patterns != nullptr) {
        forEachPatternOfRange(*input.patterns, first, end, [&](int i) {
            const float limit = input.patternTolerance * (*input.patterns)[i].unassignedCost;
            // Written as a negated "greater than" so that a NaN cost also counts as not above the
            // limit and keeps the problem active.
            if (!(input.patternCost(i) > limit)) costsAbove = false;
        });
    }
    return costsAbove;
}

void updateProblemReliability(VtDArray<Problem>& problems, const ReliabilityInput& input,
                              VtDArray<bool>& deactivate)
{
    deactivate.assign(problems.count(), false);
    for (int p = 0; p < problems.count(); ++p) {
        Problem& problem = problems[p];
        const float c = reliabilityContribution(problem.markerIdOffset, problem.markerCount, input);
        problem.problemReliability = kReliabilityKeep * problem.problemReliability + c;
        // The score is tested first, so patternCost is not called for problems that are doing
        // well. A low score that fails the pattern test is kept and tested again at the next
        // update.
        if (problem.problemReliability >= kReliabilityFloor) continue;
        if (!shouldDeactivateProblem(problem.markerIdOffset, problem.markerCount, input)) continue;
        // Starting again from 1 gives the problem at least six updates before it can fall under
        // the floor again, since a contribution is never negative.
        problem.problemReliability = 1.0f;
        deactivate[p] = true;
    }
}
