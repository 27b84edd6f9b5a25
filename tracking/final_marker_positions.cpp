/*
 * Turns a frame's rays, constrained points and solved points into final marker positions and
 * velocities kept in the motion state. Without a solve, a marker takes its constrained point or
 * stays where it was. With a solve, the rays are summed per marker, the solved velocities are
 * renewed, and each marker's rays are then combined with a prior point. Both paths end in Update,
 * which derives the velocity from the old position before replacing it.
 */
#include "tracking/final_marker_positions.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kVelocitySmoothing = 0.95f;
constexpr float kFinalPriorFactor = 0.01f;

// Writes one marker's outcome into the motion state; the methods are const but change the state
// through the reference. k is at least 1, so dividing by it is defined.
struct Update
{
    MarkerMotionState& state;
    bool velocityAllowed;  // the settling countdown is 0
    const Point* solvedVelocity;  // null without a solve
    float k;

    void withPoint(int m, const Point& p) const
    {
        // A velocity needs a previous position, so a marker that was not visible starts without
        // one instead of appearing to jump from the zero position.
        if (state.visible[m] && velocityAllowed) {
            Point v = p;
            v.subtract(state.finalPositions[m]);
            if (solvedVelocity != nullptr && state.solvedVelocityValid[m]) {
                // Averages the latest move with k - 1 frames of solved velocity. On one axis, a
                // move of 2, a solved velocity of 1 and k = 4 give (2 + 3) / 4 = 1.25, and 1.1875
                // after smoothing. With k = 1 only the move counts.
                pointAddScaled(v, v, solvedVelocity[m], k - 1.0f);
                v.scale(1.0f / k);
            }
            v.scale(kVelocitySmoothing);
            state.velocities[m] = v;
            state.velocityValid[m] = true;
            state.previousFinalPositions[m] = state.finalPositions[m];
        } else {
            state.velocities[m] = Point{0.0f, 0.0f, 0.0f};
            state.velocityValid[m] = false;
        }
        // Comes after the velocity step, which still needs the old position and visibility.
        state.finalPositions[m] = p;
        state.visible[m] = true;
    }

    void lost(int m) const
    {
        // Saved before the position is cleared, and only for a marker visible until now, so
        // further lost frames do not replace the saved position with zero.
        if (state.visible[m] && velocityAllowed)
            state.previousFinalPositions[m] = state.finalPositions[m];
        state.velocities[m] = Point{0.0f, 0.0f, 0.0f};
        state.velocityValid[m] = false;
        state.finalPositions[m] = Point{0.0f, 0.0f, 0.0f};
        state.visible[m] = false;
    }
};

}  // namespace

void computeIdentifiedMarkerPositions(MarkerMotionState& state, const MarkerResultTable& table,
                                      const GlobLists& globs, const float* variances,
                                      const Dlt_t& calibration, const Point* solved,
                                      const bool* solvedFlags, const Point* constrained,
                                      const bool* constrainedFlags, int frameNow,
                                      int frameOfLastSolve, int settlingCountdown,
                                      float calibrationError, int markerCount)
{
    // The state arrays and the calculators are indexed up to M, so it must not exceed kSlots.
    const int M = std::clamp(markerCount, 0, MarkerMotionState::kSlots);
    // Frames between two solves; a repeated frame number counts as one.
    const int k = std::max(1, frameNow - frameOfLastSolve);
    if (solved == nullptr) {
        // Without a solve no final point reads the rays, so their sums are not made.
        const Update update{state, settlingCountdown == 0, nullptr, static_cast<float>(k)};
        for (int m = 0; m < M; ++m) {
            if (constrainedFlags[m]) {
                update.withPoint(m, constrained[m]);
            } else if (state.visible[m]) {
                // Feeding the old position back gives a move of 0 and so velocity 0, while the
                // marker stays visible.
                const Point p = state.finalPositions[m];
                update.withPoint(m, p);
            } else {
                update.lost(m);
            }
        }
        return;
    }

    VtRaysToPositionCalculator calculators[MarkerMotionState::kSlots];
    // A ray needs both a glob list and a camera centre, so surplus cameras on either side are left
    // out.
    const int cameras = std::min(globs.count(), calibration.cameraCount);
    for (int c = 0; c < cameras; ++c) {
        const VtPoint& origin = calibration.position[c];
        const GlobList_t& list = globs[c];
        for (int g = 0; g < list.count; ++g) {
            const Glob_t& glob = list.globs[g];
            if (glob.markerId < 0 || glob.markerId >= M) continue;
            calculators[glob.markerId].addRay(origin, toVtPoint(glob.direction));
        }
    }

    const float inverse = 1.0f / static_cast<float>(k);
    for (int m = 0; m < M; ++m) {
        if (state.lastSolved[m]) {
            Point v = solved[m];
            // Taken before lastSolvedPositions is overwritten below. A coordinate going from 10 to
            // 16 over k = 3 frames gives 2 per frame.
            v.subtract(state.lastSolvedPositions[m]);
            v.scale(inverse);
            state.solvedVelocities[m] = v;
            state.solvedVelocityValid[m] = true;
        } else {
            state.solvedVelocities[m] = Point{0.0f, 0.0f, 0.0f};
        }
        state.lastSolvedPositions[m] = solved[m];
        // The solved point is stored even when its flag is false; this flag then keeps the next
        // solve from deriving a velocity from it.
        state.lastSolved[m] = solvedFlags[m];
    }

    const Update update{state, settlingCountdown == 0, state.solvedVelocities,
                        static_cast<float>(k)};
    for (int m = 0; m < M; ++m) {
        const int n = table.rayCounts[m];
        if (n >= 2 || constrainedFlags[m] || solvedFlags[m]) {
            Point p;
            // velocityValid is still the previous frame's value here, because withPoint updates it
            // only afterwards.
            solveFinalMarkerPoint(p, n, constrained[m], solved[m], state.velocityValid[m],
                                  calculators[m], variances[m], calibrationError);
            update.withPoint(m, p);
        } else {
            update.lost(m);
        }
    }
}

void solveFinalMarkerPoint(Point& out, int n, const Point& constrained, const Point& solved,
                           bool velocityValid, const VtRaysToPositionCalculator& calculator,
                           float variance, float calibrationError)
{
    Point prior = solved;
    if (velocityValid) pointMidpoint(prior, solved, constrained);
    out = prior;
    if (n >= 1) {
        // The prior's weight falls with more rays and with larger variance: error 2, 4 rays and
        // variance 0.25 give 0.02 / (4 * 0.5) = 0.01. A variance of 0 makes it non-finite, and out
        // keeps the prior.
        const float w = calibrationError * kFinalPriorFactor /
                        (static_cast<float>(n) * std::sqrt(variance));
        if (std::isfinite(w)) {
            // Works on a copy, as the caller's sums are const. Adding w to the diagonal and w
            // times the prior to the right-hand side acts as a squared pull towards the prior.
            VtRaysToPositionCalculator sums = calculator;
            sums.a00 += w;
            sums.a11 += w;
            sums.a22 += w;
            sums.b0 += w * prior.x;
            sums.b1 += w * prior.y;
            sums.b2 += w * prior.z;
            out = toPoint(sums.solve());
        }
        // Applies to the fallback as well: with solved 0 and constrained 8 on one axis, the prior
        // is 4 and the result 6.
        if (velocityValid) pointMidpoint(out, out, constrained);
    }
}
