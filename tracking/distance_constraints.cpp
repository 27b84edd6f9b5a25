/*
 * Predicts each marker's position for the frame, pulls poorly seen markers towards the lengths of
 * their distance constraints and turns the resulting start points and the rays into output points.
 * applyConstraints drives that path: open constraints are rescaled first, then start points and
 * their flags are extrapolated, corrected and finally consumed by refineMarkerPoints, so each step
 * relies on the one before. The start arrays live on its stack for one call, while the constraint
 * list keeps its rescaled lengths between calls. The two scoring functions stand apart from this
 * path: they only read constraints and the result table, and flag the markers that carry the most
 * blame for broken distances.
 */
#include "tracking/distance_constraints.h"

#include "math/coord_system.h"
#include "math/ray_distance.h"
#include "math/rays_to_position.h"
#include "params/problem_types.h"
#include "tracking/rays_to_point.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// softClamp for x >= 0; a limit of 0 or less (ref at min or max) clamps hard instead of
// dividing by zero.
float limitedExcess(float x, float limit)
{
    // The negated comparison also sends a NaN limit here. A result of 0 makes the caller's target
    // distance exactly ref.
    if (!(limit > 0.0f)) return 0.0f;
    return softClamp(x, limit);
}

// Two rays are the least that fix a point in space; a single ray leaves the depth along it open.
// Correction therefore treats markers with no ray and with one ray alike.
bool wellSeen(const MarkerResultTable& table, int m)
{
    return table.rayCounts[m] > 1;
}

// Callers pass the record as two triples, the second starting at element 3, which together define
// the marker's line. It is read only for markers with exactly one ray.
const float* rayRecord(const MarkerResultTable& table, int m)
{
    return table.rayRecords[m];
}

// Marker m's output point of refineMarkerPoints. rays, when given, lists m's row (needed
// only with a pull, for a marker with a start point or more than one ray); the listed
// solves give the bits of the row's.
void refineMarkerPoint(const MarkerFrame& frame, int m, const Point* startPoints,
                       const bool* startFlags, Point* outputPoints, bool* outputFlags,
                       float pull, std::optional<float> floorY, const RowRays* rays)
{
    const MarkerResultTable& table = frame.table;
    const int n = table.rayCounts[m];
    const Glob_t* const* row =
        frame.rayTable + static_cast<std::ptrdiff_t>(m) * frame.calibration.cameraCount;
    Point& point = outputPoints[m];
    if (pull > 0.0f) {
        // The start point is written into the output first because the solver takes that same
        // variable as its input and overwrites it with the result.
        if (startFlags[m]) {
            point = startPoints[m];
            if (rays != nullptr)
                rayPointWithDistanceWeights(row, rays->cameras, rays->count, point,
                                            frame.calibration, pull);
            else
                rayPointWithDistanceWeights(row, point, frame.calibration, pull);
            outputFlags[m] = true;
        } else if (n > 1) {
            if (rays != nullptr)
                intersectRays(row, rays->cameras, rays->count, point, frame.calibration);
            else
                intersectMarkerRays(row, point, frame.calibration);
            outputFlags[m] = true;
        } else {
            point = Point{0.0f, 0.0f, 0.0f};
            outputFlags[m] = false;
        }
    } else if (n > 1) {
        // The flag is not written on this path, so the value the caller passed in stands and also
        // decides whether the floor applies below.
        point = table.points[m];
    } else if (!startFlags[m]) {
        point = Point{0.0f, 0.0f, 0.0f};
        outputFlags[m] = false;
    } else {
        point = startPoints[m];
        // With one ray the camera fixes the line and the prediction supplies the depth: the start
        // point moves to its projection on the ray. For a ray along z through the origin, (1, 0,
        // 5) becomes (0, 0, 5).
        if (n == 1) {
            const float* ray = rayRecord(table, m);
            VtPoint p = toVtPoint(point);
            projectPointOntoLine(p, toVtPoint(ray), toVtPoint(ray + 3));
            point = toPoint(p);
        }
        outputFlags[m] = true;
    }
    // The flag is tested because markers without a result hold a zero point, which a floor above 0
    // would otherwise lift into a position that looks real.
    if (floorY && outputFlags[m] && point.y < *floorY) point.y = *floorY;
}

// Markers first .. end - 1 of refineMarkerPoints. With a pull, the rays of the marker two
// ahead are listed and fetched while one is solved.
void refineMarkerRange(const MarkerFrame& frame, int first, int end, const Point* startPoints,
                       const bool* startFlags, Point* outputPoints, bool* outputFlags,
                       float pull, std::optional<float> floorY)
{
    const int cameraCount = frame.calibration.cameraCount;
    // Without a pull nothing reads the rows; a row longer than a list takes the row forms.
    if (!(pull > 0.0f) || cameraCount > kMaxRowRays) {
        for (int m = first; m < end; ++m)
            refineMarkerPoint(frame, m, startPoints, startFlags, outputPoints, outputFlags, pull,
                              floorY, nullptr);
        return;
    }
    // Three lists serve as a ring: the marker being solved and the two ahead of it. Listing m + 2
    // reuses the slot of m - 1, which is already solved; with first = 32, marker 35 takes slot 0
    // from marker 32. A ring with fewer slots would overwrite a list still needed.
    constexpr int kAhead = 2;
    RowRays listed[kAhead + 1];
    const auto rays = [&](int m) -> RowRays& { return listed[(m - first) % (kAhead + 1)]; };
    // The condition mirrors the two solving branches of refineMarkerPoint. A skipped marker leaves
    // an older marker's list in its slot, which is harmless only because that marker then takes
    // the branch that reads no rays; change both places together.
    const auto list = [&](int m) {
        if (startFlags[m] || frame.table.rayCounts[m] > 1)
            listRowRays(frame.rayTable + static_cast<std::ptrdiff_t>(m) * cameraCount,
                        cameraCount, rays(m));
    };
    // Fills the slots of the first two markers, which the loop below never lists itself since it
    // always works two ahead. The min covers ranges shorter than that.
    for (int m = first; m < std::min(end, first + kAhead); ++m) list(m);
    for (int m = first; m < end; ++m) {
        if (m + kAhead < end) list(m + kAhead);
        refineMarkerPoint(frame, m, startPoints, startFlags, outputPoints, outputFlags, pull,
                          floorY, &rays(m));
    }
}

}  // namespace

bool applyConstraints(TrackerConstraints& constraints, const MarkerMotionState& motion,
                      const MarkerFrame& frame, Point* outputCopy, Point* outputPoints,
                      bool* outputFlags, MarkerStatistics& stats, int& errorCounter,
                      float calibrationError, std::optional<float> floorY,
                      const VtDArray<Problem>& problems, const TrackingFrameContext& context,
                      WorkerPool* pool)
{
    const int M = std::min(frame.markerCount, MarkerMotionState::kSlots);
    // Because ray counts are passed, a constraint becomes final only in a frame where both its
    // markers have at least two rays. Once all are final, usable skips the walk over the list.
    if (!context.reinitCountdownActive("ScaleConstraints") && !constraints.usable)
        checkDistanceConstraints(constraints, frame.table.points, frame.table.rayCounts, true);

    // Only the first M entries are read, so only they are cleared.
    Point startPoints[MarkerMotionState::kSlots];
    bool startFlags[MarkerMotionState::kSlots];
    for (int m = 0; m < M; ++m) {
        startPoints[m] = Point{0.0f, 0.0f, 0.0f};
        startFlags[m] = false;
    }
    // Corrections need both ends of a constraint extrapolated, so this comes first. During the
    // countdown the start points stay purely extrapolated.
    extrapolateMarkerPositions(motion, M, startPoints, startFlags);
    if (!context.reinitCountdownActive("applyConstraints"))
        applyConstraintCorrections(constraints, frame.table, startPoints, startFlags, M);

    const bool result = refineMarkerPoints(frame, startPoints, startFlags, outputPoints,
                                           outputFlags, stats, calibrationError, errorCounter,
                                           floorY, pool);
    // Copied after refinement, so the copy includes the ray solve and the floor.
    for (int m = 0; m < M; ++m) outputCopy[m] = outputPoints[m];
    recordProblemVisibility(stats, frame.table, M, problems.count(),
                            [&problems](int p, int& first, int& end) {
                                problemMarkerRange(first, end, p, problems);
                            });
    return result;
}

void checkDistanceConstraints(TrackerConstraints& constraints, const Point* points,
                              const int* rayCounts, bool mark)
{
    // Starts optimistic: any constraint left open below clears it again, and an empty list counts
    // as usable.
    constraints.usable = true;
    for (Constraint_t& k : constraints.list) {
        // A scaled constraint is final; its lengths are not measured again here.
        if (k.scaled) continue;
        if (rayCounts != nullptr) {
            if (rayCounts[k.marker1] <= 1 || rayCounts[k.marker2] <= 1) {
                constraints.usable = false;
                continue;
            }
        } else if (mark && k.scaleFromReference == 0) {
            constraints.usable = false;
            continue;
        }
        // The negated tests below also catch NaN, so neither a zero divisor nor an invalid length
        // can spoil min and max.
        const float d = pointDistance(points[k.marker1], points[k.marker2]);
        if (!(d > 0.0f) || !(k.ref > 0.0f)) {
            // No ratio to scale by: the lengths stay and the constraint stays open.
            constraints.usable = false;
            continue;
        }
        // The ratio must be taken before ref is overwritten. With ref 100, min 90, max 120 and a
        // measured 110, r is 1.1 and the range becomes 99 to 132.
        const float r = d / k.ref;
        k.ref = d;
        k.min *= r;
        k.max *= r;
        // Without mark the lengths follow the measurement but the constraint stays open, so a
        // later call can rescale it again from the new ref with the same proportions.
        if (mark)
            k.scaled = 1;
        else
            constraints.usable = false;
    }
}

void extrapolateMarkerPositions(const MarkerMotionState& motion, int markerCount,
                                Point* points, bool* flags)
{
    for (int m = 0; m < markerCount; ++m) {
        flags[m] = motion.velocityValid[m];
        // The point is left as it was, so a caller that reads unflagged points has to initialise
        // them beforehand.
        if (!flags[m]) continue;
        // No time factor is applied: the velocity acts as the displacement over one step.
        pointAdd(points[m], motion.finalPositions[m], motion.velocities[m]);
    }
}

void applyConstraintCorrections(const TrackerConstraints& constraints,
                                const MarkerResultTable& table, Point* startPoints,
                                const bool* startFlags, int markerCount)
{
    // Corrections are collected here and applied only after the loop, so every constraint is
    // measured against the same uncorrected start points and an earlier one does not shift the
    // input of a later one.
    Point corrections[MarkerMotionState::kSlots];
    int counts[MarkerMotionState::kSlots];
    for (int m = 0; m < markerCount; ++m) {
        corrections[m] = Point{0.0f, 0.0f, 0.0f};
        counts[m] = 0;
    }
    for (const Constraint_t& k : constraints.list) {
        const int a = k.marker1;
        const int b = k.marker2;
        if (a < 0 || b < 0 || a >= markerCount || b >= markerCount) continue;
        if (!startFlags[a] || !startFlags[b]) continue;
        const bool seenA = wellSeen(table, a);
        const bool seenB = wellSeen(table, b);
        // A well seen end serves as the anchor and the other takes the full move. If neither is
        // well seen, each takes half, so a gap of 10 closes by 5 from both sides. If both are well
        // seen, nothing moves.
        if (!seenA && seenB) {
            applyDistanceCorrection(corrections[a], startPoints[b], startPoints[a], k.min, k.max,
                                    k.ref, 1.0f);
            ++counts[a];
        } else if (!seenA && !seenB) {
            applyDistanceCorrection(corrections[b], startPoints[a], startPoints[b], k.min, k.max,
                                    k.ref, 0.5f);
            ++counts[b];
            applyDistanceCorrection(corrections[a], startPoints[b], startPoints[a], k.min, k.max,
                                    k.ref, 0.5f);
            ++counts[a];
        } else if (seenA && !seenB) {
            applyDistanceCorrection(corrections[b], startPoints[a], startPoints[b], k.min, k.max,
                                    k.ref, 1.0f);
            ++counts[b];
        }
    }
    // Averaging keeps a marker with many constraints from overshooting: requests of +4 and +2
    // along an axis move it by +3. A constraint whose points coincide adds no move but still
    // counts in the divisor.
    for (int m = 0; m < markerCount; ++m) {
        if (counts[m] == 0) continue;
        corrections[m].scale(1.0f / static_cast<float>(counts[m]));
        startPoints[m].add(corrections[m]);
    }
}

void applyDistanceCorrection(Point& correction, const Point& partner, const Point& own,
                             float min, float max, float ref, float gain)
{
    Point delta = partner;
    delta.subtract(own);
    const float m = std::sqrt(pointDot(delta, delta));
    // Coincident points give no direction to move in, and the division by m below would fail.
    if (!(m > 0.0f)) return;
    // The deviation from ref is limited by the room on its own side: ref - min when too short, max
    // - ref when too long.
    const float target = ref > m ? ref - limitedExcess(ref - m, ref - min)
                                 : ref + limitedExcess(m - ref, max - ref);
    // delta points from own to partner, so a positive factor moves own closer and a negative one
    // pushes it away. With ref = max = 100, m = 120 and gain 1, the factor is 20 / 120 and the
    // move is 20, leaving a distance of 100.
    pointAddScaled(correction, correction, delta, gain * (m - target) / m);
}

bool refineMarkerPoints(const MarkerFrame& frame, const Point* startPoints,
                        const bool* startFlags, Point* outputPoints, bool* outputFlags,
                        MarkerStatistics& stats, float pull, int& errorCounter,
                        std::optional<float> floorY, WorkerPool* pool)
{
    const MarkerResultTable& table = frame.table;
    const int M = frame.markerCount;
    // The sums are gathered here on the calling thread, before any block is handed out, so stats
    // and errorCounter need no locking. The two grow together, which lets the sum be turned into a
    // mean.
    for (int m = 0; m < M; ++m) {
        if (table.rayCounts[m] <= 1) continue;
        stats.markerErrorSum += table.errors[m];
        ++errorCounter;
    }
    // Each marker's point depends on its own row and start point only, so blocks of markers
    // may go to any thread. Only a pull re-solves from the rays; the rest is copying.
    const long long cells = pull > 0.0f ? static_cast<long long>(M) * frame.calibration.cameraCount
                                        : 0;
    // Compared with markers times cameras: 200 markers and 40 cameras make 8000 cells. Without a
    // pull the work counts as 0.
    constexpr long long kPooledCells = 8000;
    constexpr int kBlockMarkers = 32;
    // Rounds up so the last, partial block is kept: 70 markers give 3 blocks, the last covering 64
    // to 69.
    const int blocks = (M + kBlockMarkers - 1) / kBlockMarkers;
    runHomeWorkItems(poolForWork(pool, cells, kPooledCells), blocks, [&](int, int block) {
        // Blocks do not overlap, and each writes only its own markers' output entries; the ray
        // lists are local to the call.
        const int first = block * kBlockMarkers;
        refineMarkerRange(frame, first, std::min(M, first + kBlockMarkers), startPoints,
                          startFlags, outputPoints, outputFlags, pull, floorY);
    });
    return true;
}

bool scoreConstraintViolations(const TrackerConstraints& constraints, const float* values,
                               bool* outputFlags, const MarkerResultTable& table,
                               const bool* excluded, int markerCount)
{
    float scores[MarkerResultTable::kSlots];
    int involved[MarkerResultTable::kSlots];
    for (int m = 0; m < markerCount; ++m) {
        scores[m] = 0.0f;
        involved[m] = 0;
        outputFlags[m] = false;
    }
    for (const Constraint_t& k : constraints.list) {
        const int a = k.marker1;
        const int b = k.marker2;
        if (a < 0 || b < 0 || a >= markerCount || b >= markerCount) continue;
        // An unscaled length is only a rough guess, so its range is widened: 90 to 120 becomes 45
        // to 240.
        const float min = k.scaled ? k.min : 0.5f * k.min;
        const float max = k.scaled ? k.max : 2.0f * k.max;
        const int raysA = table.rayCounts[a];
        const int raysB = table.rayCounts[b];
        if (raysA < 1 || raysB < 1) continue;
        ++involved[a];
        ++involved[b];
        // Half the width of the range is the unit of violation, so a tolerant constraint needs a
        // larger miss for the same score. With 90 to 110, h is 10 and a distance of 118 scores
        // 0.8.
        const float h = 0.5f * (max - min);
        // The marker with the larger value takes more blame: values 3 and 1 split a violation into
        // 0.75 and 0.25.
        const float t = values[a] / (values[a] + values[b]);
        if (raysA >= 2 && raysB >= 2) {
            const float d = pointDistance(table.points[a], table.points[b]);
            float violation = 0.0f;
            if (d < min)
                violation = (min - d) / h;
            else if (d > max)
                violation = (d - max) / h;
            if (violation > 0.0f) {
                scores[a] += t * violation;
                scores[b] += (1.0f - t) * violation;
            }
            continue;
        }
        // Seen by one camera, a marker's distance is only a lower bound: the upper one counts.
        float d = 0.0f;
        // The branches order the pair so that the point comes from the end with several rays and
        // the line from the end with one; the last case has two lines and takes the distance
        // between them.
        if (raysA == 1 && raysB >= 2) {
            d = std::sqrt(pointLineDistanceSquared(table.points[b], rayRecord(table, a),
                                                   rayRecord(table, a) + 3));
        } else if (raysA >= 2) {
            d = std::sqrt(pointLineDistanceSquared(table.points[a], rayRecord(table, b),
                                                   rayRecord(table, b) + 3));
        } else {
            float cosine = 0.0f;
            d = std::sqrt(rayRayDistanceSquared(rayRecord(table, a), rayRecord(table, b), cosine));
        }
        // A lower bound below max proves nothing, since the marker may lie further along its ray.
        // The negated form also skips NaN.
        if (!(d >= max)) continue;
        const float violation = (d - max) / h;
        if (!(violation > 0.0f)) continue;
        // Only one-ray ends are blamed. The share of a well seen partner is dropped, not passed on
        // to the other end.
        if (raysA == 1) scores[a] += t * violation;
        if (raysB == 1) scores[b] += (1.0f - t) * violation;
    }
    float s = 0.0f;
    for (int m = 0; m < markerCount; ++m) s = std::max(s, scores[m]);
    // The threshold applies to a marker's summed share, not to a single violation: a violation of
    // 0.8 split evenly gives 0.4 each and is not enough alone, but several such constraints on one
    // marker add up.
    if (s < 0.75f) return false;
    for (int m = 0; m < markerCount; ++m) {
        // Exclusion comes after the maximum was taken, so an excluded marker can hold the top
        // score; the function then returns true even if no marker is flagged.
        if (excluded != nullptr && excluded[m]) continue;
        // Exact comparison works because s is a copy of one of these scores; markers that tie are
        // all flagged.
        if (involved[m] > 0 && scores[m] == s) outputFlags[m] = true;
    }
    return true;
}

bool scoreConstraintViolationsFromCosts(const TrackerConstraints& constraints,
                                        const float* costs, bool* outputFlags,
                                        const MarkerResultTable& table, const bool* excluded,
                                        int markerCount)
{
    // Only the values of the constraints' ends are read: each is taken once, the rest stay
    // unset.
    float values[MarkerResultTable::kSlots];
    bool taken[MarkerResultTable::kSlots];
    std::fill(taken, taken + std::max(markerCount, 0), false);
    const auto take = [&](int m) {
        if (taken[m]) return;
        // With exponentials the blame split depends only on the difference of the two costs: equal
        // costs share evenly, and a cost higher by about 1.1 takes roughly three quarters.
        values[m] = std::exp(costs[m]);
        taken[m] = true;
    };
    // The range check matches the one in scoreConstraintViolations, so every value read there has
    // been set here. Keep the two in step, or unset values would enter the scores.
    for (const Constraint_t& k : constraints.list) {
        const int a = k.marker1;
        const int b = k.marker2;
        if (a < 0 || b < 0 || a >= markerCount || b >= markerCount) continue;
        take(a);
        take(b);
    }
    return scoreConstraintViolations(constraints, values, outputFlags, table, excluded,
                                     markerCount);
}
