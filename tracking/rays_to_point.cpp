#include "tracking/rays_to_point.h"

#include "math/ray_distance.h"

#include <cmath>
#include <cstddef>

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace {

// The camera position of the calibration set as the origin of that camera's rays.
inline const float* rayOrigin(const Dlt_t& calibration, int c)
{
    return &calibration.position[c].x;
}

using NormalEquations = RayNormalEquations;

// Four rays, one per SSE lane: origin and direction components.
struct RayLanes
{
    __m128 ox, oy, oz, dx, dy, dz;
};

// (v[0], v[1], v[2], 0), reading exactly three floats.
inline __m128 load3(const float* v)
{
    // The first two floats as one 8-byte value, through memcpy: v need not be 8-byte aligned.
    double pair;
    std::memcpy(&pair, v, sizeof pair);
    const __m128 xy = _mm_castpd_ps(_mm_set_sd(pair));
    return _mm_movelh_ps(xy, _mm_load_ss(v + 2));
}

// The four rays (origins[k], directions[k]) turned into one ray per lane.
inline RayLanes gatherRayLanes(const float* const* origins, const float* const* directions)
{
    RayLanes r;
    __m128 ow, dw;
    r.ox = load3(origins[0]), r.oy = load3(origins[1]);
    r.oz = load3(origins[2]), ow = load3(origins[3]);
    _MM_TRANSPOSE4_PS(r.ox, r.oy, r.oz, ow);
    r.dx = load3(directions[0]), r.dy = load3(directions[1]);
    r.dz = load3(directions[2]), dw = load3(directions[3]);
    _MM_TRANSPOSE4_PS(r.dx, r.dy, r.dz, dw);
    return r;
}

// Lane by lane exactly pointLineDistanceSquared(p, o, d) of the point (px, py, pz).
inline __m128 laneDistanceSquared(const RayLanes& r, __m128 px, __m128 py, __m128 pz)
{
    const __m128 rx = _mm_sub_ps(px, r.ox);
    const __m128 ry = _mm_sub_ps(py, r.oy);
    const __m128 rz = _mm_sub_ps(pz, r.oz);
    const __m128 cx = _mm_sub_ps(_mm_mul_ps(ry, r.dz), _mm_mul_ps(rz, r.dy));
    const __m128 cy = _mm_sub_ps(_mm_mul_ps(rz, r.dx), _mm_mul_ps(rx, r.dz));
    const __m128 cz = _mm_sub_ps(_mm_mul_ps(rx, r.dy), _mm_mul_ps(ry, r.dx));
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)), _mm_mul_ps(cz, cz));
}

// Ray sums taken four rays at a time, one per SSE lane: each lane goes through the same
// operations as NormalEquations::add(o, d) (unweighted) or add(o, d, w) with
// w = 1 + |ray distance of point| (distance-weighted), and each ray's terms are added to the
// sums before the next ray's, so every sum sees the same additions as ray by ray.
template <bool kDistanceWeighted>
class LaneRaySums
{
public:
    LaneRaySums() requires(!kDistanceWeighted) = default;

    explicit LaneRaySums(const float* point) requires kDistanceWeighted
        : m_px(_mm_set1_ps(point[0])), m_py(_mm_set1_ps(point[1])), m_pz(_mm_set1_ps(point[2]))
    {
    }

    void add(const float* o, const Point& d)
    {
        m_origins[m_lanes] = o;
        m_directions[m_lanes] = &d.x;
        if (++m_lanes == 4) {
            addLanes(gatherRayLanes(m_origins, m_directions), 4);
            m_lanes = 0;
        }
    }

    NormalEquations finish()
    {
        if (m_lanes > 0) {
            // Unused lanes repeat the first ray; their terms are never added.
            for (int k = m_lanes; k < 4; ++k) {
                m_origins[k] = m_origins[0];
                m_directions[k] = m_directions[0];
            }
            addLanes(gatherRayLanes(m_origins, m_directions), m_lanes);
            m_lanes = 0;
        }
        return equations();
    }

    // Lane by lane exactly NormalEquations::add(o, d), or add(o, d, w) with w = 1 + sqrt of
    // pointLineDistanceSquared(point, o, d); the terms of the first `lanes` rays go into the
    // sums, ray k's before those of ray k + 1.
    void addLanes(const RayLanes& r, int lanes)
    {
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r.dx, r.ox), _mm_mul_ps(r.dy, r.oy)),
                                    _mm_mul_ps(r.dz, r.oz));
        __m128 xx = _mm_sub_ps(one, _mm_mul_ps(r.dx, r.dx));
        __m128 yy = _mm_sub_ps(one, _mm_mul_ps(r.dy, r.dy));
        __m128 zz = _mm_sub_ps(one, _mm_mul_ps(r.dz, r.dz));
        __m128 vx = _mm_sub_ps(r.ox, _mm_mul_ps(r.dx, s));
        __m128 vy = _mm_sub_ps(r.oy, _mm_mul_ps(r.dy, s));
        __m128 vz = _mm_sub_ps(r.oz, _mm_mul_ps(r.dz, s));
        __m128 negX = _mm_xor_ps(r.dx, sign);
        __m128 negY = _mm_xor_ps(r.dy, sign);
        if constexpr (kDistanceWeighted) {
            const __m128 w =
                _mm_add_ps(one, _mm_sqrt_ps(laneDistanceSquared(r, m_px, m_py, m_pz)));
            xx = _mm_mul_ps(w, xx);
            yy = _mm_mul_ps(w, yy);
            zz = _mm_mul_ps(w, zz);
            vx = _mm_mul_ps(w, vx);
            vy = _mm_mul_ps(w, vy);
            vz = _mm_mul_ps(w, vz);
            // w * -d[0] * d[1] multiplies w first.
            negX = _mm_mul_ps(w, negX);
            negY = _mm_mul_ps(w, negY);
        }
        __m128 xy = _mm_mul_ps(negX, r.dy);
        __m128 xz = _mm_mul_ps(negX, r.dz);
        __m128 yz = _mm_mul_ps(negY, r.dz);
        // Turn ray-per-lane into one vector of terms per ray.
        _MM_TRANSPOSE4_PS(xx, yy, zz, xy);
        _MM_TRANSPOSE4_PS(xz, yz, vx, vy);
        alignas(16) float vzTerms[4];
        _mm_store_ps(vzTerms, vz);
        const __m128 firstTerms[4] = {xx, yy, zz, xy};
        const __m128 secondTerms[4] = {xz, yz, vx, vy};
        for (int k = 0; k < lanes; ++k) {
            m_first = _mm_add_ps(m_first, firstTerms[k]);
            m_second = _mm_add_ps(m_second, secondTerms[k]);
            m_vz += vzTerms[k];
        }
    }

    NormalEquations equations() const
    {
        alignas(16) float first[4], second[4];
        _mm_store_ps(first, m_first);
        _mm_store_ps(second, m_second);
        NormalEquations equations;
        equations.xx = first[0];
        equations.yy = first[1];
        equations.zz = first[2];
        equations.xy = first[3];
        equations.xz = second[0];
        equations.yz = second[1];
        equations.vx = second[2];
        equations.vy = second[3];
        equations.vz = m_vz;
        return equations;
    }

private:
    __m128 m_px = _mm_setzero_ps(), m_py = _mm_setzero_ps(), m_pz = _mm_setzero_ps();
    const float* m_origins[4];
    const float* m_directions[4];
    int m_lanes = 0;
    __m128 m_first = _mm_setzero_ps();  // xx, yy, zz, xy
    __m128 m_second = _mm_setzero_ps(); // xz, yz, vx, vy
    float m_vz = 0.0f;
};

// Ray k of a list as origin and direction pointers: camera cameras[k]'s position and the
// direction of globs[k] (glob list) or of row[cameras[k]] (marker row with camera list).
struct ListedGlobRays
{
    const Glob_t* const* globs;
    const int* cameras;
    const Dlt_t& calibration;

    const float* origin(int k) const { return rayOrigin(calibration, cameras[k]); }
    const float* direction(int k) const { return &globs[k]->direction.x; }
};

struct ListedRowRays
{
    const Glob_t* const* row;
    const int* cameras;
    const Dlt_t& calibration;

    const float* origin(int k) const { return rayOrigin(calibration, cameras[k]); }
    const float* direction(int k) const { return &row[cameras[k]]->direction.x; }
};

// Rays first .. first + 3 of a list in lanes; past count, lanes repeat ray first.
template <class Rays>
RayLanes listedRayLanes(const Rays& rays, int first, int count)
{
    const float* origins[4];
    const float* directions[4];
    for (int l = 0; l < 4; ++l) {
        const int k = first + l < count ? first + l : first;
        origins[l] = rays.origin(k);
        directions[l] = rays.direction(k);
    }
    return gatherRayLanes(origins, directions);
}

// The largest of the lanes' values as `if (d2 > largest) largest = d2` from 0 over them gives
// it: a lane holds such a maximum over some of the rays (never a NaN), and the maximum of
// numbers does not depend on their order.
inline float largestLane(__m128 largest)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, largest);
    float result = 0.0f;
    for (float v : lanes)
        if (v > result) result = v;
    return result;
}

// Largest squared distance of the point from the count listed rays, four at a time:
// _mm_max_ps(d2, largest) is `d2 > largest ? d2 : largest` per lane, so a NaN distance is
// passed over as ray by ray; a lane repeating a ray adds no new value.
template <class Rays>
float listedRaysLargestDistance(const Rays& rays, int count, ConstPointRef point)
{
    const __m128 px = _mm_set1_ps(point[0]);
    const __m128 py = _mm_set1_ps(point[1]);
    const __m128 pz = _mm_set1_ps(point[2]);
    __m128 largest = _mm_setzero_ps();
    for (int first = 0; first < count; first += 4)
        largest = _mm_max_ps(laneDistanceSquared(listedRayLanes(rays, first, count), px, py, pz),
                             largest);
    return largestLane(largest);
}

// The first rays of a list held by pointer: kKeptRays of them at most.
constexpr int kKeptGroups = 16;
constexpr int kKeptRays = 4 * kKeptGroups;

// Origin and direction pointers of the first min(count, kKeptRays) listed rays, with the loads
// of the directions started; returns how many. The globs of a marker lie in as many cameras'
// lists, so their misses overlap instead of holding up the sums a group at a time, and the
// sums then read each direction through one pointer, not through the camera list and the row
// again. The last group is filled up with its first ray, as listedRayLanes does.
template <class Rays>
int fetchListedRays(const Rays& rays, int count, const float** origins,
                    const float** directions)
{
    const int kept = std::clamp(count, 0, kKeptRays);
    for (int k = 0; k < kept; ++k) {
        const float* d = rays.direction(k);
        __builtin_prefetch(d);
        __builtin_prefetch(d + 2);
        directions[k] = d;
        origins[k] = rays.origin(k);
    }
    for (int k = kept; k % 4 != 0; ++k) {
        origins[k] = origins[k & ~3];
        directions[k] = directions[k & ~3];
    }
    return kept;
}

// The least-squares point of the count listed rays into point, and the largest squared
// distance of the rays from it: the same bits as intersectRays then maxRayDistanceSquared
// (or their glob-list forms). The lanes of the first rays are kept for the distances.
template <class Rays>
float listedRaysPointError(const Rays& rays, int count, PointRef point)
{
    const float* origins[kKeptRays];
    const float* directions[kKeptRays];
    const int kept = fetchListedRays(rays, count, origins, directions);
    RayLanes keptLanes[kKeptGroups];
    LaneRaySums<false> sums;
    for (int first = 0; first < kept; first += 4) {
        const RayLanes lanes = gatherRayLanes(origins + first, directions + first);
        keptLanes[first / 4] = lanes;
        sums.addLanes(lanes, std::min(4, count - first));
    }
    for (int first = kKeptRays; first < count; first += 4)
        sums.addLanes(listedRayLanes(rays, first, count), std::min(4, count - first));
    sums.equations().solve(point);
    const __m128 px = _mm_set1_ps(point[0]);
    const __m128 py = _mm_set1_ps(point[1]);
    const __m128 pz = _mm_set1_ps(point[2]);
    __m128 largest = _mm_setzero_ps();
    for (int first = 0; first < kept; first += 4)
        largest = _mm_max_ps(laneDistanceSquared(keptLanes[first / 4], px, py, pz), largest);
    for (int first = kKeptRays; first < count; first += 4)
        largest = _mm_max_ps(laneDistanceSquared(listedRayLanes(rays, first, count), px, py, pz),
                             largest);
    return largestLane(largest);
}

// Sets equations to the sums of every non-null column of the row; returns how many there were.
int addRowRays(NormalEquations& equations, const Glob_t* const* row, const Dlt_t& calibration)
{
    LaneRaySums<false> rays;
    int n = 0;
    for (int c = 0; c < calibration.cameraCount; ++c) {
        if (row[c] == nullptr) continue;
        rays.add(rayOrigin(calibration, c), row[c]->direction);
        ++n;
    }
    equations = rays.finish();
    return n;
}

// Ray record of the single ray (camera c, glob).
void setRayRecord(float* rayRecord, const Dlt_t& calibration, int c, const Glob_t& glob)
{
    const float* o = rayOrigin(calibration, c);
    rayRecord[0] = o[0];
    rayRecord[1] = o[1];
    rayRecord[2] = o[2];
    rayRecord[3] = glob.direction.x;
    rayRecord[4] = glob.direction.y;
    rayRecord[5] = glob.direction.z;
}

void clearRayRecord(float* rayRecord)
{
    for (int k = 0; k < 6; ++k) rayRecord[k] = 0.0f;
}

void clearPoint(PointRef point)
{
    point[0] = 0.0f;
    point[1] = 0.0f;
    point[2] = 0.0f;
}

} // namespace

float markerPointFromCameraRays(const Glob_t* const* row, int rayCount, PointRef point,
                                float* rayRecord, const Dlt_t& calibration)
{
    if (rayCount > 1) {
        int cameras[kMaxRowRays];
        int count = 0;
        for (int c = 0; c < calibration.cameraCount && count < kMaxRowRays; ++c)
            if (row[c] != nullptr) cameras[count++] = c;
        // The list, not rayCount, decides which rays are used: a camera that labelled two
        // globs with this marker counts twice but has one cell.
        clearRayRecord(rayRecord);
        return intersectRaysWithError(row, cameras, count, point, calibration);
    }
    clearPoint(point);
    clearRayRecord(rayRecord);
    if (rayCount == 1) {
        for (int c = 0; c < calibration.cameraCount; ++c) {
            if (row[c] == nullptr) continue;
            setRayRecord(rayRecord, calibration, c, *row[c]);
            break;
        }
    }
    return 0.0f;
}

float markerPointFromRays(const Glob_t* const* row, const int* cameras, int count,
                          PointRef point, float* rayRecord, const Dlt_t& calibration)
{
    if (count > 1) {
        clearRayRecord(rayRecord);
        return intersectRaysWithError(row, cameras, count, point, calibration);
    }
    clearPoint(point);
    if (count == 1)
        setRayRecord(rayRecord, calibration, cameras[0], *row[cameras[0]]);
    else
        clearRayRecord(rayRecord);
    return 0.0f;
}

bool computeMarkerPoints(const Glob_t* const* rayTable, Point* points, float (*rayRecords)[6],
                         const int* rayCounts, float* errors, int markerCount, float threshold,
                         const Dlt_t& calibration)
{
    const int stride = calibration.cameraCount;
    bool exceeded = false;
    for (int i = 0; i < markerCount; ++i) {
        float error = 0.0f;
        if (stride >= 1) {
            error = markerPointFromCameraRays(rayTable + static_cast<std::ptrdiff_t>(i) * stride,
                                              rayCounts[i], points[i], rayRecords[i],
                                              calibration);
        } else {
            points[i].set(0.0f, 0.0f, 0.0f);
            clearRayRecord(rayRecords[i]);
        }
        errors[i] = error;
        if (error > threshold) exceeded = true;
    }
    return exceeded;
}

void rayPointWithPrior(const Glob_t* const* row, PointRef point, const Dlt_t& calibration,
                       float variance, float scale, float priorFactor)
{
    NormalEquations equations;
    const int n = addRowRays(equations, row, calibration);
    if (n == 0) return;
    const float w = priorFactor * scale / (static_cast<float>(n) * std::sqrt(variance));
    // An infinite pull keeps the prior; a NaN one has no meaning either.
    if (!std::isfinite(w)) return;
    equations.addPrior(point.v, w);
    equations.solve(point);
}

void rayPointNearPrediction(const Glob_t* const* row, PointRef point, const Dlt_t& calibration,
                            float variance, float scale)
{
    rayPointWithPrior(row, point, calibration, variance, scale, kPredictionPriorFactor);
}

void rayPointWithDistanceWeights(const Glob_t* const* row, PointRef point,
                                 const Dlt_t& calibration, float pull)
{
    LaneRaySums<true> rays(point.v);
    int n = 0;
    for (int c = 0; c < calibration.cameraCount; ++c) {
        if (row[c] == nullptr) continue;
        rays.add(rayOrigin(calibration, c), row[c]->direction);
        ++n;
    }
    if (n == 0) return;
    NormalEquations equations = rays.finish();
    equations.addPrior(point.v, pull / static_cast<float>(n));
    equations.solve(point);
}

void rayPointWithDistanceWeights(const Glob_t* const* row, const int* cameras, int count,
                                 PointRef point, const Dlt_t& calibration, float pull)
{
    if (count == 0) return;
    // Four listed rays per step, each group's terms added in ray order as the row form's.
    const ListedRowRays rays{row, cameras, calibration};
    const float* origins[kKeptRays];
    const float* directions[kKeptRays];
    const int kept = fetchListedRays(rays, count, origins, directions);
    LaneRaySums<true> sums(point.v);
    for (int first = 0; first < kept; first += 4)
        sums.addLanes(gatherRayLanes(origins + first, directions + first),
                      std::min(4, count - first));
    for (int first = kKeptRays; first < count; first += 4)
        sums.addLanes(listedRayLanes(rays, first, count), std::min(4, count - first));
    NormalEquations equations = sums.equations();
    equations.addPrior(point.v, pull / static_cast<float>(count));
    equations.solve(point);
}

void intersectRays(const Glob_t* const* row, const int* cameras, int count, PointRef point,
                   const Dlt_t& calibration)
{
    LaneRaySums<false> rays;
    for (int k = 0; k < count; ++k)
        rays.add(rayOrigin(calibration, cameras[k]), row[cameras[k]]->direction);
    rays.finish().solve(point);
}

void intersectMarkerRays(const Glob_t* const* row, PointRef point, const Dlt_t& calibration)
{
    NormalEquations equations;
    addRowRays(equations, row, calibration);
    equations.solve(point);
}

void intersectGlobRays(const Glob_t* const* globs, const int* cameras, int count,
                       PointRef point, const Dlt_t& calibration)
{
    LaneRaySums<false> rays;
    for (int k = 0; k < count; ++k)
        rays.add(rayOrigin(calibration, cameras[k]), globs[k]->direction);
    rays.finish().solve(point);
}

void intersectRayArrays(const Point* directions, const Point* origins, int count,
                        PointRef point)
{
    intersectRayArrays(count, origins, directions, point);
}

void intersectRayArrays(int count, const Point* origins, const Point* directions,
                        PointRef point)
{
    NormalEquations equations;
    for (int k = 0; k < count; ++k) equations.add(origins[k], directions[k]);
    equations.solve(point);
}

void intersectWeightedRayArrays(const Point* origins, const Point* directions,
                                const float* weights, int count, PointRef point)
{
    NormalEquations equations;
    for (int k = 0; k < count; ++k) equations.add(origins[k], directions[k], weights[k]);
    equations.solve(point);
}

void intersectMaskedRayArrays(const Point* origins, const Point* directions, const int* use,
                              int count, PointRef point)
{
    NormalEquations equations;
    for (int k = 0; k < count; ++k)
        if (use[k] != 0) equations.add(origins[k], directions[k]);
    equations.solve(point);
}

float maxRayDistanceSquared(const Glob_t* const* row, const int* cameras, int count,
                            ConstPointRef point, const Dlt_t& calibration)
{
    return listedRaysLargestDistance(ListedRowRays{row, cameras, calibration}, count, point);
}

float maxGlobRayDistanceSquared(const Glob_t* const* globs, const int* cameras, int count,
                                ConstPointRef point, const Dlt_t& calibration)
{
    return listedRaysLargestDistance(ListedGlobRays{globs, cameras, calibration}, count, point);
}

float intersectRaysWithError(const Glob_t* const* row, const int* cameras, int count,
                             PointRef point, const Dlt_t& calibration)
{
    return listedRaysPointError(ListedRowRays{row, cameras, calibration}, count, point);
}

float intersectGlobRaysWithError(const Glob_t* const* globs, const int* cameras, int count,
                                 PointRef point, const Dlt_t& calibration)
{
    return listedRaysPointError(ListedGlobRays{globs, cameras, calibration}, count, point);
}
