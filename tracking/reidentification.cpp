/*
 * Settles globs whose ray fits a rival marker nearer to the camera than their own, in one pass
 * over cameras and globs. For such a glob it prices three outcomes as lost cost margin and applies
 * the cheapest: the glob loses its marker, it takes the rival, or it stays and the rival's globs
 * go elsewhere. Ray table, ray counts, marker points and marker ids are changed in place through
 * the context, so later globs see earlier decisions, and a marker's point must be recomputed once
 * its rays have changed.
 */
#include "tracking/reidentification.h"

#include "math/rays_to_position.h"
#include "tracking/marker_points.h"
#include "tracking/ray_set_evaluation.h"
#include "tracking/rays_to_point.h"
#include "tracking/tracking_report.h"

#include <cfloat>
#include <cmath>

namespace {

// One row of cameraCount cells per marker: with 8 cameras, marker 2 in camera 3 is cell 19. The
// reference lets callers write the cell.
const Glob_t*& cell(const ReidentifyContext& x, int m, int c)
{
    return x.rayTable[m * x.calibration.cameraCount + c];
}

int globIndex(const ReidentifyContext& x, int c, const Glob_t* glob)
{
    return int(glob - x.globs[c].globs);
}

float crossSquared(const Point& a, const Point& b)
{
    Point cross;
    pointCross(cross, a, b);
    return pointDot(cross, cross);
}

// A marker without rays gives depth 0, since solvedMarkerOffset then leaves the preset offset
// alone.
float depthAlong(const ReidentifyContext& x, int m, int c, const Glob_t& glob)
{
    Point offset{0, 0, 0};
    solvedMarkerOffset(offset, m, c, x.solved, x.table, x.calibration);
    return pointDot(glob.direction, offset);
}

void recompute(const ReidentifyContext& x, int m)
{
    setMarkerPointFromRayTable(m, x.rayTable, x.table, x.calibration);
}

// Glob g of camera c leaves marker m (its cell and one ray).
void leave(const ReidentifyContext& x, int m, int c, Glob_t& glob)
{
    // The marker's point still includes this ray until the caller recomputes it.
    glob.markerId = -1;
    if (cell(x, m, c) == &glob) cell(x, m, c) = nullptr;
    --x.table.rayCounts[m];
}

void join(const ReidentifyContext& x, int m, int c, Glob_t& glob)
{
    // Overwrites the cell without updating a glob already there, so an occupant must leave first,
    // or the marker would count two rays for one cell.
    glob.markerId = m;
    cell(x, m, c) = &glob;
    ++x.table.rayCounts[m];
}

// The change of re-identification for glob i of camera c, when one beats keeping it.
bool reidentifyGlob(const ReidentifyContext& x, int c, int i)
{
    Glob_t& R = x.globs[c].globs[i];
    const int S = R.markerId;
    // Adding k lets a rival lying up to k behind the glob's own marker still count as nearer.
    const float X = depthAlong(x, S, c, R) + x.k;

    int better = 0;
    int o = S;
    float nearest = X;
    for (const short* w = x.rowLists.row(c, i); *w >= 0; ++w) {
        if (*w == S) continue;
        const float f = rayFitsSolvedMarker(x, *w, c, X, X, R);
        if (!(f < X)) continue;
        ++better;
        if (f < nearest) {
            nearest = f;
            o = *w;
        }
    }
    // With no rival in the row list, the first fitting keep-labels marker is taken, not the
    // nearest. better stays 0 then, so w stays FLT_MAX and that marker's globs are not sent
    // elsewhere.
    if (o == S && x.k > 0.0f) {
        for (int m = 0; m < x.markerCount; ++m) {
            if (x.keepLabels[m] && m != S && rayFitsSolvedMarker(x, m, c, X, X, R) < X) {
                o = m;
                break;
            }
        }
    }
    if (o == S) return false;

    const int C = x.calibration.cameraCount;
    const Glob_t* held = cell(x, o, c);
    const int n = held ? globIndex(x, c, held) : -1;
    const float U = candidateMargin(x, c, i, S);
    // U is the margin lost by unassigning the glob, F the margin lost by giving it o and
    // unassigning o's glob here. With margins 6 for S, 3 for o and 2 for the held glob, F = 6 - 3
    // + 2 = 5, below U = 6, so taking o is cheaper.
    float F = U - candidateMargin(x, c, i, o) + (held ? candidateMargin(x, c, n, o) : 0.0f);
    // The move of o's globs to their alternatives: only its glob in camera c, or all of them.
    float w = FLT_MAX;
    bool onlyThisCamera = false;
    if (better == 1) {
        if (held && x.table.rayCounts[o] == 2) {
            w = candidateMargin(x, c, n, o);
            onlyThisCamera = true;
        } else {
            w = 0.0f;
            for (int k = 0; k < C; ++k) {
                const Glob_t* glob = cell(x, o, k);
                if (!glob) continue;
                const int g = globIndex(x, k, glob);
                w += candidateMargin(x, k, g, o);
                // In camera c the answer is -1, so the glob there counts its full margin as lost:
                // it has to clear the ray.
                const int alternative = bestAlternativeMarker(x, g, k, o, c);
                if (alternative >= 0) w -= candidateMargin(x, k, g, alternative);
            }
        }
    }
    // T is at least U while costs are not negative, so this rules out the takeover and leaves the
    // other two outcomes.
    if (F < U && F < w && !globFitsMarker(x, c, R, o)) F = x.T;

    // Ties favour unassigning the glob, then moving o's globs away.
    if (F >= U && w >= U) {
        leave(x, S, c, R);
        recompute(x, S);
    } else if (F >= w) {
        for (int k = 0; k < C; ++k) {
            const Glob_t* glob = cell(x, o, k);
            if (!glob || (onlyThisCamera && k != c)) continue;
            // Alternatives are searched again here, after earlier globs of o have already moved.
            // Only the receiving marker is recomputed inside, hence the recompute of o after the
            // loop.
            reassignGlob(x, globIndex(x, k, glob), k, o, c);
        }
        recompute(x, o);
    } else {
        leave(x, S, c, R);
        recompute(x, S);
        if (held) leave(x, o, c, x.globs[c].globs[n]);
        join(x, o, c, R);
        recompute(x, o);
    }
    return true;
}

}  // namespace

void solvedMarkerOffset(Point& out, int marker, int c, const Point* solved,
                        const MarkerResultTable& table, const Dlt_t& calibration)
{
    const int rays = table.rayCounts[marker];
    if (rays <= 0) return;
    Point position = table.points[marker];
    // One ray does not fix a depth, so the solved position is projected onto that ray's line.
    if (rays == 1) {
        const float* record = table.rayRecords[marker];
        VtPoint p = toVtPoint(solved[marker]);
        projectPointOntoLine(p, VtPoint{record[0], record[1], record[2]},
                             VtPoint{record[3], record[4], record[5]});
        position = toPoint(p);
    }
    out = position;
    out.subtract(calibration.position[c]);
}

// Returns the marker's depth along the glob's ray when it fits and is below bound, else FLT_MAX,
// so callers can compare the result directly. A marker with at most one ray is considered only if
// it has a cell in camera c.
float rayFitsSolvedMarker(const ReidentifyContext& x, int a, int c, float bound,
                          float referenceDepth, const Glob_t& glob)
{
    const int rays = x.table.rayCounts[a];
    const Glob_t* own = cell(x, a, c);
    if (rays <= 1 && !own) return FLT_MAX;
    Point V{0, 0, 0};
    solvedMarkerOffset(V, a, c, x.solved, x.table, x.calibration);
    const Point& u = glob.direction;
    const float f = pointDot(u, V);
    if (!(f < bound)) return FLT_MAX;
    // The tolerance grows with depth: k = 2, f = 50 and referenceDepth = 100 give 3.
    const float s = x.k * (1.0f + f / referenceDepth);
    // When the marker has a glob in this camera, that glob's ray at the marker's depth is compared
    // instead of the solved point.
    if (own) {
        Point W = own->direction;
        W.scale(pointDot(V, own->direction));
        return std::sqrt(crossSquared(W, u)) < s ? f : FLT_MAX;
    }
    // The extra allowance is the full e when k is 0 and shrinks as k grows: e2 = 9 gives 3 for k =
    // 0 but 1 for k = 6.
    const float limit = s + x.e2 / (std::sqrt(x.e2) + x.k);
    if (!(std::sqrt(crossSquared(V, u)) < limit)) return FLT_MAX;
    // Two nearly parallel rays fix their crossing poorly, so such a marker is refused.
    if (rays != 2) return f;
    const Glob_t* pair[2] = {nullptr, nullptr};
    int found = 0;
    for (int k = 0; k < x.calibration.cameraCount && found < 2; ++k) {
        if (cell(x, a, k)) pair[found++] = cell(x, a, k);
    }
    if (found < 2) {
        reportTrackingLine("Didn't find two rays");
        return FLT_MAX;
    }
    if (crossSquared(pair[0]->direction, pair[1]->direction) < kMinRayCrossSquared)
        return FLT_MAX;
    return f;
}

// Tests marker m's row with the glob put in place of its cell in camera c, without changing the
// table.
bool globFitsMarker(const ReidentifyContext& x, int c, const Glob_t& glob, int m)
{
    const int C = x.calibration.cameraCount;
    const Glob_t* row[kMaxRowRays];
    int rays = 0;
    for (int k = 0; k < C; ++k) {
        row[k] = k == c ? &glob : cell(x, m, k);
        if (row[k]) ++rays;
    }
    if (rays <= 1) return 0.0f < x.e2;
    Point point;
    return markerRowPointError(row, point, x.calibration) < x.e2;
}

// Picks the cheapest marker below T that is free in camera c, has at least as many rays as
// current, fits the glob and is not hidden behind a nearer fitting candidate; -1 when none
// qualifies.
int bestAlternativeMarker(const ReidentifyContext& x, int g, int c, int current,
                          int excludedCamera)
{
    if (c == excludedCamera) return -1;
    const Glob_t& glob = x.globs[c].globs[g];
    const short* candidates = x.rowLists.row(c, g);
    int chosen = -1;
    float best = x.T;
    for (const short* e = candidates; *e >= 0; ++e) {
        if (*e == current || cell(x, *e, c)) continue;
        if (x.table.rayCounts[*e] < x.table.rayCounts[current]) continue;
        const float cost = x.matrices[c].cost(g, *e);
        if (!(cost < best) || !globFitsMarker(x, c, glob, *e)) continue;
        const float depth = depthAlong(x, *e, c, glob);
        bool hidden = false;
        for (const short* E = candidates; *E >= 0 && !hidden; ++E) {
            if (*E == current || *E == *e) continue;
            hidden = rayFitsSolvedMarker(x, *E, c, depth + x.k, depth, glob) < depth;
        }
        if (hidden) continue;
        chosen = *e;
        best = cost;
    }
    return chosen;
}

void reassignGlob(const ReidentifyContext& x, int g, int c, int current, int excludedCamera)
{
    const int alternative = bestAlternativeMarker(x, g, c, current, excludedCamera);
    Glob_t& glob = x.globs[c].globs[g];
    leave(x, current, c, glob);
    if (alternative < 0) return;
    join(x, alternative, c, glob);
    recompute(x, alternative);
}

// A pair that is no candidate has margin 0, the same as being unassigned; with T = 10, a cost of 4
// gives 6.
float candidateMargin(const ReidentifyContext& x, int c, int g, int m)
{
    const float cost = candidateCost(x.matrices[c], g, m);
    return cost == FLT_MAX ? 0.0f : x.T - cost;
}

bool reidentifyAfterMotion(const ReidentifyContext& x)
{
    bool changed = false;
    for (int c = 0; c < x.calibration.cameraCount; ++c) {
        const int count = x.globs[c].count;
        for (int i = 0; i < count; ++i) {
            // Read afresh for each glob, because an earlier step may have unassigned it or given
            // it another marker.
            const int S = x.globs[c].globs[i].markerId;
            if (S < 0 || S >= x.markerCount || x.keepLabels[S]) continue;
            if (reidentifyGlob(x, c, i)) changed = true;
        }
    }
    return changed;
}
