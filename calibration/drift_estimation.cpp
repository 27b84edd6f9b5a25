/*
 * Estimates which camera has drifted and by what rotation. Identified rays are triangulated into
 * markers, the camera whose rays miss their markers worst is chosen, and a direction-set search
 * looks for the rotation that brings its glob rays back into agreement with the other cameras'
 * rays. The search runs in layers: the direction-set loop calls the line search, which calls the
 * error function, which rotates the rays and sums residuals. Scratch structs carry buffers between
 * calls; the minimiser must be reset and given its steps and tolerances before each search, and
 * the error object refers to scratch arrays that must stay untouched while it lives.
 */
#include "calibration/drift_estimation.h"

#include "math/coord_system.h"
#include "toolkit/forest.h"

#include <cmath>
#include <iostream>
#include <utility>

namespace {

// Bounds that keep a search from running forever on an error that never meets its exit
// tests (NaN compares false to everything). Converging searches stay far below them:
// a bracket phase passes |t| = 1000 after about 50 steps even from the smallest step,
// and the refinement shrinks the bracket by at least a tenth of a side per step.
constexpr int kMaxBracketSteps = 200;
// A bracket narrower than the tolerance, a better or an equal error normally ends the refinement
// long before this count; reaching it makes the line search fail.
constexpr int kMaxRefineSteps = 1000;
// This cap matters when maxIterations is 0, as searchRotation leaves it. Reaching it counts as a
// failure, whereas reaching a positive maxIterations ends the search as settled with the point
// found so far.
constexpr int kMaxDirectionSetIterations = 500;

float squaredLength(float x, float y, float z)
{
    return x * x + y * y + z * z;
}

// Also filters out unidentified globs, whose id is -1, so callers need no separate test before
// they index by id.
bool idInRange(int id, int count)
{
    return id >= 0 && id < count;
}

// trial = point + t direction.
void pointAlong(VtArray<float>& trial, const VtArray<float>& point, const VtArray<float>& direction,
                float t)
{
    // trial is written by index and not resized, so it must already have the dimension of point;
    // PowellMinimiser::reset sees to that.
    for (int i = 0; i < point.count(); ++i) trial[i] = point[i] + t * direction[i];
}

// The bracket-and-refine search; false when it fails, meets a NaN error or does not settle.
bool searchLine(PowellMinimiser& m, float& error, float& step, const VtArray<float>& point,
                const VtArray<float>& direction, PowellErrorFunction f)
{
    // The step must be positive. With 0, t would stay at 0 until the step limit, and with a
    // negative value the forward phase could not place sHi above sMid. Callers therefore pass
    // magnitudes, although the step handed back is signed.
    const float h = step;
    float sLo = 0.0f, sMid = 0.0f, sHi = 0.0f;
    float eLo = error, eHi = error;
    // Being a reference, it writes each improvement straight into the caller's error, even if the
    // search fails afterwards; lineMinimise evaluates the error again in that case.
    float& e0 = error; // the error at sMid

    // Forward.
    float t = h;
    // Walks outwards in steps growing by half until the error rises. For an error of (t - 0.2)^2
    // and h = 0.1, the trials 0.1, 0.15 and 0.225 each improve and 0.3375 is worse, which leaves
    // sLo = 0.15, sMid = 0.225 and sHi = 0.3375.
    for (int n = 0;; ++n) {
        if (n == kMaxBracketSteps) return false;
        pointAlong(m.trial, point, direction, t);
        const float e = f(m.trial);
        if (m.verbose) std::cout << "step=" << t << ", error=" << e << '\n';
        if (std::isnan(e)) return false;
        // Beyond 1000 the search gives up only while the error still has not risen; a rise at that
        // distance closes the bracket as usual.
        if (t > 1000.0f && e <= e0) return false;
        if (e > e0) {
            sHi = t;
            eHi = e;
        } else if (e < e0) {
            // The old middle becomes the lower end, so after one forward improvement the lower
            // side is already bracketed and the backward phase ends without evaluating anything.
            sLo = sMid;
            eLo = e0;
            sMid = t;
            e0 = e;
        }
        // An equal error changes neither end nor middle, but t still grows, so a flat stretch is
        // stepped over instead of ending the search.
        t *= 1.5f;
        if (sMid < sHi && e0 < eHi) break;
    }

    // Backward.
    t = -h;
    for (int n = 0;; ++n) {
        // Tested before the first evaluation because the forward phase may have bracketed both
        // sides. If its first change was a rise, sLo and sMid are both still 0 and the walk to
        // negative t is needed.
        if (sLo < sMid && e0 < eLo) break;
        if (n == kMaxBracketSteps) return false;
        pointAlong(m.trial, point, direction, t);
        const float e = f(m.trial);
        if (m.verbose) std::cout << "step=" << t << ", error=" << e << '\n';
        if (std::isnan(e)) return false;
        if (t < -1000.0f && e <= e0) return false;
        if (e > e0) {
            sLo = t;
            eLo = e;
        } else if (e < e0) {
            // Mirror of the forward case: the old middle becomes the upper end, which keeps sMid
            // strictly between the two ends and its error below both.
            sHi = sMid;
            eHi = e0;
            sMid = t;
            e0 = e;
        }
        t *= 1.5f;
    }

    // Refine by the vertex of the parabola through the three points.
    for (int n = 0; sHi - sLo > m.tolerance; ++n) {
        if (n == kMaxRefineSteps) return false;
        if (m.verbose) {
            std::cout << "step2=" << sLo << ", error2=" << eLo << '\n'
                      << "current_step=" << sMid << ", current_error=" << e0 << '\n'
                      << "step1=" << sHi << ", error1=" << eHi << '\n';
        }
        const float a = sLo - sMid;
        const float b = sHi - sMid;
        const float fa = eLo - e0;
        const float fb = eHi - e0;
        // With a < 0 < b and fa, fb > 0, both terms of the denominator are positive. The vertex
        // lies within half a side of sMid, so t stays inside the bracket. In the example above a =
        // -0.075, b = 0.1125, fa = 0.001875 and fb = 0.01828125 give an offset of -0.025, hence t
        // = 0.2.
        t = sMid + (fa * b * b - fb * a * a) / (2.0f * (fa * b - fb * a));
        // Never closer to sMid than a tenth of the interval on its side.
        if (t < sMid && (sMid - sLo) / 10.0f > sMid - t) {
            t = sMid - (sMid - sLo) / 10.0f;
            if (m.verbose) std::cout << "Adjusting change in the step so it isn't too small.\n";
        } else if (t >= sMid && (sHi - sMid) / 10.0f > t - sMid) {
            t = sMid + (sHi - sMid) / 10.0f;
            if (m.verbose) std::cout << "Adjusting change in the step so it isn't too small.\n";
        }
        pointAlong(m.trial, point, direction, t);
        const float e = f(m.trial);
        if (m.verbose) std::cout << "step=" << t << ", error=" << e << " (delta=" << e - e0 << ")\n";
        // The first trial that beats the middle ends the search; the bracket is not narrowed
        // further, since the outer iteration searches along the directions again.
        if (e < e0) {
            e0 = e;
            sMid = t;
            break;
        }
        if (e > e0) {
            // A worse trial becomes the new end on its own side, while sMid stays the best point
            // known.
            if (t > sMid) {
                sHi = t;
                eHi = e;
            } else {
                sLo = t;
                eLo = e;
            }
            continue;
        }
        if (e == e0) break;
        return false; // NaN: no comparison holds
    }

    step = sMid;
    return true;
}

// Settled means that the point reached may be used, not that a minimum was proven: it also covers
// a disabled search, an exhausted maxIterations and a pass in which no direction gave a minimum.
// Failed makes searchRotation reject the result.
enum class SearchEnd { Settled, Failed };

// Powell's direction-set iteration from x with error E (in/out).
SearchEnd runDirectionSet(PowellMinimiser& m, VtDArray<float>& x, float& E, PowellErrorFunction f)
{
    const int n = x.count();
    if (m.verbose) std::cout << "Starting error = " << E << '\n';
    if (m.maxIterations < 0) return SearchEnd::Settled;
    for (int iteration = 0;; ++iteration) {
        if (m.maxIterations > 0 && iteration >= m.maxIterations) return SearchEnd::Settled;
        if (iteration == kMaxDirectionSetIterations) return SearchEnd::Failed;
        if (m.verbose) std::cout << "powell: current_error=" << E << '\n';
        // Kept so that the net displacement of the whole pass can be formed after the line
        // searches have moved x one direction after another.
        for (int i = 0; i < n; ++i) m.start[i] = x[i];

        float maxTravel = 0.0f;
        int best = -1;
        for (int j = 0; j < n; ++j) {
            float h = m.steps[j];
            if (lineMinimise(m, E, h, x, m.directions[j], f)) {
                if (m.verbose) std::cout << "Direction " << j << " travel = " << h << '\n';
                // The travel is signed, but the next pass needs a positive first step. The lower
                // bound keeps a direction that did not move from starting its next search with a
                // step of 0.
                const float L = std::fmax(m.minStep, std::fabs(h));
                m.steps[j] = L;
                if (L > maxTravel) {
                    maxTravel = L;
                    best = j;
                }
            } else {
                if (m.verbose) std::cout << "No minimum found for direction " << j << ".\n";
                m.steps[j] = m.minStep;
            }
            // Checked after failed line searches too, because lineMinimise then sets E to a fresh
            // evaluation at the unmoved point.
            if (!std::isfinite(E)) return SearchEnd::Failed;
        }
        if (m.verbose) std::cout << "max travel = " << maxTravel << '\n';
        // When minStep equals tolerance, as searchRotation sets it, one successful line search
        // already makes maxTravel reach the tolerance. This test then ends the search only if no
        // direction succeeded, and the displacement test below detects convergence.
        if (m.tolerance > maxTravel || best < 0) return SearchEnd::Settled;

        // Drop the direction of the largest travel; the iteration's displacement replaces it.
        for (int j = best; j + 1 < n; ++j) {
            std::swap(m.directions[j], m.directions[j + 1]);
            m.steps[j] = m.steps[j + 1];
        }
        VtDArray<float>& last = m.directions[n - 1];
        float len2 = 0.0f;
        for (int i = 0; i < n; ++i) {
            last[i] = x[i] - m.start[i];
            len2 += last[i] * last[i];
        }
        const float len = std::sqrt(len2);
        // Must come before the division: with a positive tolerance it catches a displacement of 0.
        // A NaN length passes this comparison and is caught by the next line.
        if (m.tolerance > len) return SearchEnd::Settled;
        if (!std::isfinite(len)) return SearchEnd::Failed;
        for (int i = 0; i < n; ++i) last[i] /= len;

        // The direction has unit length, so the first trial goes as far again as the pass just
        // moved. The result flag is not needed: on failure x stays, h becomes 0 and the stored
        // step falls back to minStep.
        float h = len;
        lineMinimise(m, E, h, x, last, f);
        m.steps[n - 1] = std::fmax(m.minStep, std::fabs(h));
        if (m.verbose) std::cout << "Final travel = " << h << '\n';
        if (!std::isfinite(E)) return SearchEnd::Failed;
    }
}

VhCalibrationDrift::RotationOffset offsetOf(const VtArray<float>& p)
{
    return {p[0], p[1], p[2]};
}

// Writes the indices of the usable globs to usable (room for markerIds.count()); their count.
int fillUsableGlobs(const VtDArray<int>& markerIds, const VtDArray<int>& rayCounts, int* usable)
{
    int count = 0;
    for (int j = 0; j < markerIds.count(); ++j) {
        const int id = markerIds[j];
        // Rays are counted over all cameras, so the count includes the searched camera's own ray.
        // A marker with a count of 2 may thus have a single ray from the other cameras.
        if (idInRange(id, rayCounts.count()) && rayCounts[id] > 1) usable[count++] = j;
    }
    return count;
}

// markerRayDistances of usable[0 .. count - 1] into distances.
void fillMarkerRayDistances(const int* usable, int count, const VtDArray<VtPoint>& directions,
                            const VtDArray<int>& markerIds, const VtDArray<VtPoint>& positions,
                            const VtPoint& cameraPosition, float* distances)
{
    for (int i = 0; i < count; ++i) {
        const int k = usable[i];
        const VtPoint& d = directions[k];
        const VtPoint& P = positions[markerIds[k]];
        const VtPoint r{P.x - cameraPosition.x, P.y - cameraPosition.y, P.z - cameraPosition.z};
        VtPoint cross;
        // For a unit direction the length of d x r is the distance of the marker from the ray's
        // line. With d = (0, 0, 1) and r = (3, 4, 10) the product is (-4, 3, 0), giving 25 for a
        // distance of 5. The squared value is kept, which is why selectDriftedCamera squares its
        // threshold.
        VtPointCross(cross, d, r);
        distances[i] = squaredLength(cross.x, cross.y, cross.z);
    }
}

// Grows array to at least n elements; never shrinks it.
template <typename T>
void growTo(VtDArray<T>& array, int n)
{
    // After growth for a larger camera the array may hold more elements than are in use, so
    // callers must carry the live count themselves and not rely on count().
    if (array.count() < n) array.resize(n);
}

// The search of powellMinimise on a built error, in the scratch's minimiser and point.
RotationEstimate searchRotation(const CameraRotationError& error,
                                const VhCalibrationDrift::RotationOffset& start,
                                RotationSearchScratch& scratch)
{
    const RotationEstimate rejected{{0.0f, 0.0f, 0.0f}, true};
    error.residuals(start, scratch.before);

    PowellMinimiser& m = scratch.minimiser;
    // The reset also restores the default tolerance, minStep and zero steps, so the settings below
    // have to follow it.
    m.reset(3);
    VtDArray<float>& x = scratch.point;
    x.resize(3);
    x[0] = start.x;
    x[1] = start.y;
    x[2] = start.z;
    for (int j = 0; j < 3; ++j) m.steps[j] = 0.1f;
    m.tolerance = 1e-6f;
    m.minStep = m.tolerance;

    auto f = [&error](const VtArray<float>& p) { return error.evaluate(offsetOf(p)); };
    float E = f(x);
    if (!std::isfinite(E)) return rejected;
    if (runDirectionSet(m, x, E, f) == SearchEnd::Failed || !std::isfinite(E)) return rejected;

    const VhCalibrationDrift::RotationOffset found = offsetOf(x);
    error.residuals(found, scratch.after);
    int improved = 0;
    for (int k = 0; k < scratch.before.count(); ++k) {
        // These residuals leave out the rotation penalty, so acceptance depends on ray agreement
        // alone. Equal residuals and NaN do not count as improved.
        if (scratch.before[k] > scratch.after[k]) ++improved;
    }
    // The halving is an integer division: 4 or 5 usable globs both need 3 improvements, and 1
    // needs 1. With no usable globs 0 > 0 is false, so the result is rejected.
    if (improved > error.usableGlobs.count() / 2) return {found, false};
    return rejected;
}

} // namespace

// --- Records ---------------------------------------------------------------------------

CameraGeometry::CameraGeometry(const Dlt_t& calibration)
{
    assign(calibration);
}

// The copy is independent of the calibration, so later changes to the calibration do not reach
// rays computed from this snapshot.
void CameraGeometry::assign(const Dlt_t& calibration)
{
    const int n = calibration.cameraCount;
    positions.resize(n);
    lineOfSight.resize(n);
    xAxis.resize(n);
    yAxis.resize(n);
    for (int c = 0; c < n; ++c) {
        positions[c] = calibration.position[c];
        lineOfSight[c] = calibration.lineOfSight[c];
        xAxis[c] = calibration.xAxis[c];
        yAxis[c] = calibration.yAxis[c];
    }
}

PowellMinimiser::PowellMinimiser(int n)
{
    reset(n);
}

void PowellMinimiser::reset(int n)
{
    trial.assign(n, 0.0f);
    steps.assign(n, 0.0f);
    start.assign(n, 0.0f);
    // Each direction is rewritten completely, because a previous search replaces axes with
    // displacement directions and leaves them in another order.
    directions.resize(n);
    for (int j = 0; j < n; ++j) {
        directions[j].assign(n, 0.0f);
        directions[j][j] = 1.0f;
    }
    maxIterations = 0;
    tolerance = 1e-4f;
    verbose = false;
    minStep = 0.0f;
}

CameraRotationError::CameraRotationError(int markerCount, const VtDArray<VtPoint>& cameraPositions,
                                         const DriftRays& rays, const VtDArray<VtPoint>& globRays,
                                         const VtDArray<int>& globMarkerIds,
                                         const VtDArray<int>& usableGlobs, int cameraIndex,
                                         float rotationWeight)
    : CameraRotationError(markerCount, cameraPositions, rays, globRays, globMarkerIds,
                          usableGlobs, cameraIndex, rotationWeight,
                          VtDArray<VtRaysToPositionCalculator>{})
{
}

CameraRotationError::CameraRotationError(int markerCount, const VtDArray<VtPoint>& cameraPositions,
                                         const DriftRays& rays, const VtDArray<VtPoint>& globRays,
                                         const VtDArray<int>& globMarkerIds,
                                         const VtDArray<int>& usableGlobs, int cameraIndex,
                                         float rotationWeight,
                                         VtDArray<VtRaysToPositionCalculator>&& markerRayBuffer)
    : markerCount(markerCount),
      cameraPositions(cameraPositions),
      rays(rays),
      globRays(globRays),
      globMarkerIds(globMarkerIds),
      usableGlobs(usableGlobs),
      cameraIndex(cameraIndex),
      rotationWeight(rotationWeight),
      markerRays(std::move(markerRayBuffer))
{
    // The searched camera is left out so that its own unrotated rays do not hold the marker points
    // in place while the search turns its glob rays.
    accumulateOtherCameraRays(markerCount, cameraPositions, rays, cameraIndex, markerRays);
}

// The camera centre stays fixed and only the ray directions turn. Offsets apply to the base rays
// and not to the previous offset, so an offset found replaces the old one. With a weight of 1000,
// an offset of (0.01, 0, 0) adds a penalty of 0.1.
float CameraRotationError::evaluate(const VhCalibrationDrift::RotationOffset& offset) const
{
    float R[9];
    offsetRotationMatrix(R, offset);
    const VtPoint& origin = cameraPositions[cameraIndex];
    float sum = 0.0f;
    for (const int g : usableGlobs) {
        VtPoint rotated;
        VtMatrix3fVectorTimes(rotated, globRays[g], R);
        // The id needs no check here: usableGlobs holds only globs whose id lies within rayCounts,
        // and powellMinimise passes the size of rayCounts as markerCount.
        sum += markerRays[globMarkerIds[g]].rayResidual(origin, rotated);
    }
    return sum + rotationWeight * squaredLength(offset.x, offset.y, offset.z);
}

VtDArray<float> CameraRotationError::residuals(const VhCalibrationDrift::RotationOffset& offset) const
{
    VtDArray<float> result;
    residuals(offset, result);
    return result;
}

void CameraRotationError::residuals(const VhCalibrationDrift::RotationOffset& offset,
                                    VtDArray<float>& result) const
{
    float R[9];
    offsetRotationMatrix(R, offset);
    const VtPoint& origin = cameraPositions[cameraIndex];
    result.resize(usableGlobs.count());
    // Entry k belongs to usableGlobs[k] for whatever offset is given, which lets searchRotation
    // compare the residuals before and after the search glob by glob.
    for (int k = 0; k < usableGlobs.count(); ++k) {
        const int g = usableGlobs[k];
        VtPoint rotated;
        VtMatrix3fVectorTimes(rotated, globRays[g], R);
        result[k] = markerRays[globMarkerIds[g]].rayResidual(origin, rotated);
    }
}

// --- Markers and rays ------------------------------------------------------------------

void triangulateMarkers(const DriftRays& rays, const VtDArray<VtPoint>& cameraPositions,
                        int markerCount, VtDArray<VtPoint>& positions, VtDArray<int>& rayCounts)
{
    positions.assign(markerCount, VtPoint{0.0f, 0.0f, 0.0f});
    rayCounts.assign(markerCount, 0);
    VtDArray<VtRaysToPositionCalculator> calculators =
        accumulateOtherCameraRays(markerCount, cameraPositions, rays, -1);
    for (int c = 0; c < rays.markerIds.count(); ++c) {
        for (const int id : rays.markerIds[c]) {
            // This counts rays, not cameras: an id that occurs twice in one camera adds two.
            if (idInRange(id, markerCount)) ++rayCounts[id];
        }
    }
    for (int i = 0; i < markerCount; ++i) {
        // A single ray does not fix a point along its length, so such markers keep the zero
        // position, and users must check the count before reading it.
        if (rayCounts[i] > 1) positions[i] = calculators[i].solve();
    }
}

DriftMarkers triangulateDriftMarkers(const DriftRays& rays,
                                     const VtDArray<VtPoint>& cameraPositions, int markerCount)
{
    DriftMarkers markers;
    triangulateMarkers(rays, cameraPositions, markerCount, markers.positions, markers.rayCounts);
    return markers;
}

VtDArray<VtPoint> globRaysFromPixels(const VtDArray<VtPoint2D>& points, const VtPoint& lineOfSight,
                                     const VtPoint& xAxis, const VtPoint& yAxis)
{
    VtDArray<VtPoint> result;
    globRaysFromPixels(points, lineOfSight, xAxis, yAxis, result);
    return result;
}

void globRaysFromPixels(const VtDArray<VtPoint2D>& points, const VtPoint& lineOfSight,
                        const VtPoint& xAxis, const VtPoint& yAxis, VtDArray<VtPoint>& rays)
{
    rays.resize(points.count());
    for (int k = 0; k < points.count(); ++k) {
        rays[k] = globRayFromPixel(points[k], lineOfSight, xAxis, yAxis);
    }
}

VtPoint globRayFromPixel(const VtPoint2D& point, const VtPoint& lineOfSight, const VtPoint& xAxis,
                         const VtPoint& yAxis)
{
    // Pixel (256, 256) gives the line of sight itself. Image y grows opposite to yAxis, hence the
    // reversed subtraction: pixel (266, 246) gives u = 10 and v = 10.
    const float u = point.x - 256.0f;
    const float v = 256.0f - point.y;
    const float wx = lineOfSight.x + u * xAxis.x + v * yAxis.x;
    const float wy = lineOfSight.y + u * xAxis.y + v * yAxis.y;
    const float wz = lineOfSight.z + u * xAxis.z + v * yAxis.z;
    const float len = std::sqrt(squaredLength(wx, wy, wz));
    return {wx / len, wy / len, wz / len};
}

VtDArray<int> selectUsableGlobs(const VtDArray<int>& markerIds, const VtDArray<int>& rayCounts)
{
    VtDArray<int> usable;
    selectUsableGlobs(markerIds, rayCounts, usable);
    return usable;
}

void selectUsableGlobs(const VtDArray<int>& markerIds, const VtDArray<int>& rayCounts,
                       VtDArray<int>& usable)
{
    // Sized once: the kept count, then the indices.
    int count = 0;
    for (int j = 0; j < markerIds.count(); ++j) {
        const int id = markerIds[j];
        // This condition must stay identical to the one in fillUsableGlobs, which writes without a
        // bounds check into the array sized from this count.
        if (idInRange(id, rayCounts.count()) && rayCounts[id] > 1) ++count;
    }
    usable.resize(count);
    if (count > 0) fillUsableGlobs(markerIds, rayCounts, usable.data());
}

VtDArray<float> markerRayDistances(const VtDArray<int>& usable, const VtDArray<VtPoint>& directions,
                                   const VtDArray<int>& markerIds,
                                   const VtDArray<VtPoint>& positions, const VtPoint& cameraPosition)
{
    VtDArray<float> result(usable.count());
    fillMarkerRayDistances(usable.data(), usable.count(), directions, markerIds, positions,
                           cameraPosition, result.data());
    return result;
}

VtDArray<VtRaysToPositionCalculator> accumulateOtherCameraRays(
    int markerCount, const VtDArray<VtPoint>& cameraPositions, const DriftRays& rays,
    int excludedCamera)
{
    VtDArray<VtRaysToPositionCalculator> calculators;
    accumulateOtherCameraRays(markerCount, cameraPositions, rays, excludedCamera, calculators);
    return calculators;
}

void accumulateOtherCameraRays(int markerCount, const VtDArray<VtPoint>& cameraPositions,
                               const DriftRays& rays, int excludedCamera,
                               VtDArray<VtRaysToPositionCalculator>& calculators)
{
    // Assigning fresh calculators drops the rays that a reused buffer still holds from an earlier
    // search.
    calculators.assign(markerCount, VtRaysToPositionCalculator{});
    for (int j = 0; j < rays.directions.count(); ++j) {
        if (j == excludedCamera) continue;
        const VtDArray<VtPoint>& directions = rays.directions[j];
        const VtDArray<int>& ids = rays.markerIds[j];
        for (int k = 0; k < directions.count(); ++k) {
            if (!idInRange(ids[k], markerCount)) continue;
            // cameraPositions, directions and markerIds share the camera index j, and the last two
            // also share the ray index k; a mismatch would attach rays to the wrong marker.
            calculators[ids[k]].addRay(cameraPositions[j], directions[k]);
        }
    }
}

// --- Minimisation ----------------------------------------------------------------------

bool lineMinimise(PowellMinimiser& m, float& error, float& step, VtDArray<float>& point,
                  const VtArray<float>& direction, PowellErrorFunction f)
{
    if (searchLine(m, error, step, point, direction, f)) {
        // The point moves only here, after success. searchLine works on m.trial, so a failed
        // search has nothing to undo in point.
        for (int i = 0; i < point.count(); ++i) point[i] += step * direction[i];
        return true;
    }
    // searchLine may already have lowered error to that of a trial point which is now discarded,
    // so it has to be evaluated again at the point that is kept.
    error = f(point);
    step = 0.0f;
    return false;
}

RotationEstimate powellMinimise(int cameraIndex, const VtDArray<int>& globMarkerIds,
                                const VtDArray<VtPoint2D>& globPoints,
                                const VtDArray<int>& rayCounts,
                                const VtDArray<VtPoint>& cameraPositions,
                                const VhCalibrationDrift::RotationOffset& start,
                                float rotationWeight, const CameraGeometry& base,
                                const DriftRays& rays)
{
    RotationSearchScratch scratch;
    return powellMinimise(cameraIndex, globMarkerIds, globPoints, rayCounts, cameraPositions,
                          start, rotationWeight, base, rays, scratch);
}

RotationEstimate powellMinimise(int cameraIndex, const VtDArray<int>& globMarkerIds,
                                const VtDArray<VtPoint2D>& globPoints,
                                const VtDArray<int>& rayCounts,
                                const VtDArray<VtPoint>& cameraPositions,
                                const VhCalibrationDrift::RotationOffset& start,
                                float rotationWeight, const CameraGeometry& base,
                                const DriftRays& rays, RotationSearchScratch& scratch)
{
    // The usable globs and their rays must be complete before the error is built, because it keeps
    // references to both scratch arrays.
    selectUsableGlobs(globMarkerIds, rayCounts, scratch.usableGlobs);
    globRaysFromPixels(globPoints, base.lineOfSight[cameraIndex], base.xAxis[cameraIndex],
                       base.yAxis[cameraIndex], scratch.globRays);
    // The calculators live in the scratch between searches and in the error during one.
    CameraRotationError error(rayCounts.count(), cameraPositions, rays, scratch.globRays,
                              globMarkerIds, scratch.usableGlobs, cameraIndex, rotationWeight,
                              std::move(scratch.markerRays));
    const RotationEstimate estimate = searchRotation(error, start, scratch);
    // Hands the calculators' storage back for the next call. The error must not be evaluated after
    // this line.
    scratch.markerRays = std::move(error.markerRays);
    return estimate;
}

// --- Camera choice and the whole estimate ------------------------------------------------

float driftScore(const VtDArray<float>& distances)
{
    // selectDriftedCamera forms the same product itself, because it also needs the median alone
    // for the threshold test.
    return static_cast<float>(distances.count()) * VtMedian(distances);
}

DriftedCameraChoice selectDriftedCamera(const VtDArray<VtPoint>& cameraPositions,
                                        const DriftRays& rays, const DriftMarkers& markers,
                                        float threshold)
{
    DriftChoiceScratch scratch;
    return selectDriftedCamera(cameraPositions, rays, markers, threshold, scratch);
}

DriftedCameraChoice selectDriftedCamera(const VtDArray<VtPoint>& cameraPositions,
                                        const DriftRays& rays, const DriftMarkers& markers,
                                        float threshold, DriftChoiceScratch& scratch)
{
    float best = 0.0f;
    float bestMedian = 0.0f;
    int bestCamera = -1;
    for (int i = 0; i < rays.directions.count(); ++i) {
        const VtDArray<int>& ids = rays.markerIds[i];
        growTo(scratch.usableGlobs, ids.count());
        growTo(scratch.distances, ids.count());
        // The scratch arrays are refilled from the start for each camera, so leftovers of a larger
        // camera beyond count are not read, and the order of distances after the median does not
        // matter.
        const int count = fillUsableGlobs(ids, markers.rayCounts, scratch.usableGlobs.data());
        fillMarkerRayDistances(scratch.usableGlobs.data(), count, rays.directions[i], ids,
                               markers.positions, cameraPositions[i], scratch.distances.data());
        const float median = VtMedianInPlace(scratch.distances.data(), count);
        const float score = static_cast<float>(count) * median;
        // Weighting by count favours a camera with many moderate misses: 10 rays with a median of
        // 0.02 score 0.2 and beat 3 rays with 0.05, which score 0.15. A score of 0 or NaN is not
        // chosen.
        if (score > best) {
            best = score;
            bestMedian = median;
            bestCamera = i;
        }
    }
    // The medians are squared distances, so a threshold of 0.1 is compared as 0.01. Only the
    // best-scoring camera is tested. The index test is still needed with a threshold of 0, where 0
    // > 0 would let the missing camera through.
    if (threshold * threshold > bestMedian || bestCamera < 0) return {0, true};
    return {bestCamera, false};
}

DriftRays raysFromGlobPoints(const VtDArray<VtDArray<int>>& markerIds,
                             const VtDArray<VtDArray<VtPoint2D>>& points,
                             const CameraGeometry& geometry)
{
    const int n = markerIds.count();
    DriftRays rays;
    rays.directions.resize(n);
    rays.markerIds.resize(n);
    VtDArray<VtPoint2D> identified;
    for (int c = 0; c < n; ++c) {
        identified.resize(0);
        for (int k = 0; k < markerIds[c].count(); ++k) {
            if (markerIds[c][k] < 0) continue;
            // Point and id are appended together, so the rays computed from identified keep the
            // same order as the ids. Ids too large for the marker count stay in here and are
            // skipped by the later range checks.
            identified.append(points[c][k]);
            rays.markerIds[c].append(markerIds[c][k]);
        }
        rays.directions[c] = globRaysFromPixels(identified, geometry.lineOfSight[c],
                                                geometry.xAxis[c], geometry.yAxis[c]);
    }
    return rays;
}

CameraDriftEstimate estimateDriftedCamera(const DriftObservations& observations,
                                          const CameraGeometry& base,
                                          const VtDArray<VhCalibrationDrift::RotationOffset>& offsets,
                                          const DriftEstimateOptions& options,
                                          DriftGlobSource globs, DriftSearchScratch& scratch)
{
    const CameraDriftEstimate none{0, {0.0f, 0.0f, 0.0f}, true};
    const DriftedCameraChoice choice =
        selectDriftedCamera(observations.cameraPositions, observations.rays, observations.markers,
                            options.threshold, scratch.choice);
    if (choice.none) return none;

    const int c = choice.cameraIndex;
    // The source is asked only once a camera has been chosen, so globs are fetched for one camera
    // at most.
    if (!globs(c, scratch.globMarkerIds, scratch.globPoints)) return none;
    const VhCalibrationDrift::RotationOffset start =
        c < offsets.count() ? offsets[c] : VhCalibrationDrift::RotationOffset{0.0f, 0.0f, 0.0f};
    const RotationEstimate estimate = powellMinimise(
        c, scratch.globMarkerIds, scratch.globPoints, observations.markers.rayCounts,
        observations.cameraPositions, start, options.rotationWeight, base, observations.rays,
        scratch.rotation);
    if (estimate.rejected) return none;
    // Indices are 0-based internally and the reported number is 1-based, so camera index 0 becomes
    // 1 and stays distinct from the 0 of an empty result.
    return {c + 1, estimate.offset, false};
}

CameraDriftEstimate estimateCameraDriftFromGlobs(
    const VtDArray<VtDArray<int>>& markerIds, const VtDArray<VtDArray<VtPoint2D>>& points,
    const CameraGeometry& geometry, const VtDArray<VhCalibrationDrift::RotationOffset>& offsets,
    int markerCount, float rotationWeight, float threshold)
{
    const DriftRays rays = raysFromGlobPoints(markerIds, points, geometry);
    const DriftMarkers markers = triangulateDriftMarkers(rays, geometry.positions, markerCount);
    // Copies the camera's complete lists, including unidentified globs; their negative ids are
    // filtered out later by selectUsableGlobs.
    auto globs = [&](int c, VtDArray<int>& ids, VtDArray<VtPoint2D>& globPoints) {
        ids = markerIds[c];
        globPoints = points[c];
        return true;
    };
    DriftSearchScratch scratch;
    // The observations refer to the local rays and markers, which live until the call returns. The
    // two options are both floats filled by position, so their order must match
    // DriftEstimateOptions; a swap would still compile.
    return estimateDriftedCamera({geometry.positions, rays, markers}, geometry, offsets,
                                 {rotationWeight, threshold}, globs, scratch);
}
