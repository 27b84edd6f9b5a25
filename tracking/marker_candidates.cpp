#include "tracking/marker_candidates.h"

#include "math/ray_distance.h"
#include "tracking/rays_to_point.h"

#include <algorithm>
#include <cmath>

namespace vt_genmarkers {

void CliqueList::append(const int* rays, int n)
{
    m_spans.push_back(Span{static_cast<int>(m_rays.size()), n});
    m_rays.insert(m_rays.end(), rays, rays + n);
}

void CliqueList::keep(const int* order, int n)
{
    // Only the spans move; the rays stay where they are in the pool.
    m_spare.resize(n);
    for (int k = 0; k < n; ++k) m_spare[k] = m_spans[order[k]];
    m_spans.swap(m_spare);
}

int MarkerCandidateSelector::newCandidate()
{
    int c;
    if (!m_free.empty()) {
        c = m_free.back();
        m_free.pop_back();
    } else {
        c = static_cast<int>(m_pool.size());
        m_pool.emplace_back();
    }
    Marker& m = m_pool[c];
    m.position = {0.0f, 0.0f, 0.0f};
    m.error = 0.0f;
    m.rays.clear();
    return c;
}

bool MarkerCandidateSelector::removeUsedRays(int c)
{
    std::vector<int>& rays = m_pool[c].rays;
    const auto end =
        std::remove_if(rays.begin(), rays.end(), [this](int r) { return m_taken[r] != 0; });
    if (end == rays.end()) return false;
    rays.erase(end, rays.end());
    return true;
}

void MarkerCandidateSelector::acceptMarker(int c)
{
    for (int r : m_pool[c].rays) m_taken[r] = 1;
    m_accepted.push_back(c);
}

void MarkerCandidateSelector::refileCandidate(int c)
{
    const int n = static_cast<int>(m_pool[c].rays.size());
    if (n < m_minRays)
        deleteCandidate(c);
    else
        m_buckets[n].push_back(c);
}

// Takes the worst ray off a copy of the candidate until the rest agrees; the rest and the
// rays taken off become two new candidates.
void MarkerCandidateSelector::peelCandidate(int c)
{
    const int rest = newCandidate();
    const int peeled = newCandidate();
    Marker& e = m_pool[c];
    Marker& r = m_pool[rest];
    Marker& q = m_pool[peeled];
    r.position = e.position;
    r.error = e.error;
    r.rays = e.rays;
    for (;;) {
        int worst = 0;
        float worstDistance = -1.0f;
        for (int k = 0; k < static_cast<int>(r.rays.size()); ++k) {
            const float d = rayDistanceSquared(r.position, (*m_rays)[r.rays[k]]);
            if (d > worstDistance) {
                worstDistance = d;
                worst = k;
            }
        }
        q.rays.push_back(r.rays[worst]);
        r.rays.erase(r.rays.begin() + worst);
        if (r.rays.size() >= 2)
            computeMarkerPosition(r, *m_rays);
        else
            r.error = 0.0f;
        // A NaN error never counts as agreement; the loop still ends with one ray left.
        if (r.error <= m_limit || r.rays.size() < 2) break;
    }
    if (q.rays.size() >= 2)
        computeMarkerPosition(q, *m_rays);
    else
        q.error = 0.0f;
    refileCandidate(rest);
    refileCandidate(peeled);
    m_deferred.push_back(c);
}

// Every leave-one-out subset goes to the bucket below; the candidate itself is deleted.
void MarkerCandidateSelector::splitCandidate(int c, int size)
{
    const int n = static_cast<int>(m_pool[c].rays.size());
    for (int k = 0; k < n; ++k) {
        const int s = newCandidate();
        const std::vector<int>& from = m_pool[c].rays;
        std::vector<int>& to = m_pool[s].rays;
        to.insert(to.end(), from.begin(), from.begin() + k);
        to.insert(to.end(), from.begin() + k + 1, from.end());
        m_buckets[size - 1].push_back(s);
    }
    deleteCandidate(c);
}

// By error, smallest first; equal errors keep their bucket order (stable without the
// buffer a stable sort would allocate).
void MarkerCandidateSelector::sortBucket(std::vector<int>& bucket)
{
    for (int k = 0; k < static_cast<int>(bucket.size()); ++k) m_sortRank[bucket[k]] = k;
    std::sort(bucket.begin(), bucket.end(), [this](int a, int b) {
        const float ea = m_pool[a].error, eb = m_pool[b].error;
        if (ea < eb) return true;
        if (eb < ea) return false;
        return m_sortRank[a] < m_sortRank[b];
    });
}

void MarkerCandidateSelector::deferredPass(int size)
{
    int kept = 0;
    for (int k = 0; k < static_cast<int>(m_deferred.size()); ++k) {
        const int d = m_deferred[k];
        if (removeUsedRays(d)) {
            Marker& m = m_pool[d];
            const int n = static_cast<int>(m.rays.size());
            if (n < m_minRays) {
                deleteCandidate(d);
                continue;
            }
            computeMarkerPosition(m, *m_rays);
            if (n < size) {
                refileCandidate(d);
                continue;
            }
            if (m.error <= m_limit) {
                acceptMarker(d);
                continue;
            }
        }
        m_deferred[kept++] = d;
    }
    m_deferred.resize(kept);
}

int MarkerCandidateSelector::select(const GenMarkersRays& rays, const CliqueList& cliques,
                                    int minRays, float tolerance)
{
    m_rays = &rays;
    m_minRays = minRays;
    m_limit = tolerance * tolerance;
    m_accepted.clear();
    m_deferred.clear();
    // Every candidate of the last call is free again.
    m_free.clear();
    for (int c = static_cast<int>(m_pool.size()) - 1; c >= 0; --c) m_free.push_back(c);

    int largest = 0;
    for (int i = 0; i < cliques.count(); ++i)
        largest = std::max(largest, cliques[i].rays.size());
    if (static_cast<int>(m_buckets.size()) < largest + 1) m_buckets.resize(largest + 1);
    for (std::vector<int>& bucket : m_buckets) bucket.clear();
    m_taken.assign(rays.count(), 0);

    for (int i = 0; i < cliques.count(); ++i) {
        const CliqueRays clique = cliques[i].rays;
        if (clique.size() < minRays) continue;
        const int c = newCandidate();
        m_pool[c].rays.assign(clique.begin(), clique.end());
        m_buckets[clique.size()].push_back(c);
    }
    if (m_sortRank.size() < m_pool.size()) m_sortRank.resize(m_pool.size());
    if (largest < minRays) return 0;

    for (int v = largest; v >= minRays; --v) {
        std::vector<int>& bucket = m_buckets[v];
        int kept = 0;
        for (int k = 0; k < static_cast<int>(bucket.size()); ++k) {
            const int c = bucket[k];
            if (removeUsedRays(c)) {
                refileCandidate(c);
            } else {
                computeMarkerPosition(m_pool[c], rays);
                bucket[kept++] = c;
            }
        }
        bucket.resize(kept);
        // New candidates may have been made since the rank table was sized.
        if (m_sortRank.size() < m_pool.size()) m_sortRank.resize(m_pool.size());
        sortBucket(bucket);

        for (int k = 0; k < static_cast<int>(bucket.size()); ++k) {
            const int c = bucket[k];
            while (k + 1 < static_cast<int>(bucket.size())) {
                const Marker& e = m_pool[c];
                const Marker& next = m_pool[bucket[k + 1]];
                if (!(next.error == e.error && next.rays == e.rays)) break;
                deleteCandidate(bucket[k + 1]);
                ++k;
            }
            Marker& e = m_pool[c];
            const int n = static_cast<int>(e.rays.size());
            if (removeUsedRays(c))
                refileCandidate(c);
            else if (e.error <= m_limit)
                acceptMarker(c);
            else if (n <= minRays)
                deleteCandidate(c);
            else if (n >= 10)
                peelCandidate(c);
            else
                splitCandidate(c, v);
        }
        bucket.clear();
        deferredPass(v);
    }
    return acceptedCount();
}

} // namespace vt_genmarkers

void cliquesToMarkerCandidates(VtDArray<vt_genmarkers::Marker>& markers,
                               const GenMarkersRays& rays,
                               const vt_genmarkers::CliqueList& cliques, int minRays,
                               float tolerance)
{
    vt_genmarkers::MarkerCandidateSelector selector;
    const int n = selector.select(rays, cliques, minRays, tolerance);
    markers.resize(n);
    for (int k = 0; k < n; ++k) markers[k] = selector.accepted(k);
}

float rayDistanceSquared(ConstPointRef point, const VtGenMarkersRay& ray)
{
    return pointLineDistanceSquared(point, ray.origin, ray.direction);
}

void rayIndexPoint(const GenMarkersRays& rays, const int* indices, int count, PointRef point)
{
    RayNormalEquations equations;
    for (int k = 0; k < count; ++k) {
        const VtGenMarkersRay& ray = rays[indices[k]];
        equations.add(ray.origin, ray.direction);
    }
    equations.solve(point);
}

void computeMarkerPosition(vt_genmarkers::Marker& candidate, const GenMarkersRays& rays)
{
    const int n = static_cast<int>(candidate.rays.size());
    rayIndexPoint(rays, candidate.rays.data(), n, candidate.position);
    candidate.error = rayIndexError(rays, candidate.rays.data(), n, candidate.position);
}

float rayIndexError(const GenMarkersRays& rays, const int* indices, int count,
                    ConstPointRef point)
{
    // A distance that is not a number makes the error not a number, so it never passes.
    float largest = 0.0f;
    for (int k = 0; k < count; ++k) {
        const float d = rayDistanceSquared(point, rays[indices[k]]);
        if (!(d <= largest)) largest = d;
        if (std::isnan(largest)) break;
    }
    return largest;
}
