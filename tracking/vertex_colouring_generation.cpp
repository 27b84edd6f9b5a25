/*
 * Groups rays into markers by moving one ray at a time between labels until a sweep changes
 * nothing or the cap is reached. generate links the rays, sorts the visiting order and runs sweep,
 * which weighs a ray's own label and its neighbours' labels through qualifies and colouringCost
 * and applies a move at once, so later rays see it. VertexColorInfo keeps label, links, head and
 * size in step, with labels packed as 0 to labelCount - 1. Small labels are then removed and the
 * rest ranked for numbering.
 */
#include "tracking/vertex_colouring_generation.h"

#include "tracking/marker_candidates.h"

#include <algorithm>
#include <cmath>

namespace vt_genmarkers2 {

int generateMarkers(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                    float tolerance)
{
    VertexColouringGenerator generator;
    return generator.generate(rayMarker, rays, minRays, tolerance);
}

void VertexColorInfo::reset(int n)
{
    label.assign(n, -1);
    links.assign(n, Links());
    head.clear();
    size.clear();
    labelCount = 0;
}

void VertexColorInfo::join(int r, int l)
{
    links[r].previous = -1;
    links[r].next = head[l];
    if (head[l] >= 0) links[head[l]].previous = r;
    head[l] = r;
    label[r] = l;
    ++size[l];
}

void VertexColorInfo::leave(int r)
{
    const int l = label[r];
    const Links link = links[r];
    // A ray without a previous one is the front of its chain, so head moves on; for a sole member
    // that leaves head at -1. Ray r must have a label here, since l indexes head and size.
    if (link.previous >= 0) links[link.previous].next = link.next;
    else head[l] = link.next;
    if (link.next >= 0) links[link.next].previous = link.previous;
    links[r] = Links();
    label[r] = -1;
    --size[l];
}

int VertexColorInfo::addLabel()
{
    if (static_cast<int>(head.size()) <= labelCount) {
        head.push_back(-1);
        size.push_back(0);
    }
    head[labelCount] = -1;
    size[labelCount] = 0;
    return labelCount++;
}

void VertexColorInfo::removeLabel(int l)
{
    for (int r = head[l]; r >= 0;) {
        const int next = links[r].next;
        links[r] = Links();
        label[r] = -1;
        r = next;
    }
    // Moving the last label into the gap keeps the indices dense, but it renumbers that label, so
    // an index held across this call may be stale.
    const int last = --labelCount;
    if (l != last) {
        head[l] = head[last];
        size[l] = size[last];
        for (int r = head[l]; r >= 0; r = links[r].next) label[r] = l;
    }
    head[last] = -1;
    size[last] = 0;
}

float colouringCost(const ColouringCostContext& context, const int* list, int count,
                    int joining)
{
    const float t2 = context.toleranceSquared;
    if (count == 1) return t2;
    const GenMarkersRays& rays = *context.rays;
    Point p;
    rayIndexPoint(rays, list, count, p);
    float f = rayIndexError(rays, list, count, p);
    if (f < t2) f = rayDistanceSquared(p, rays[joining]);
    const float m = static_cast<float>(count);
    // For m above 1 this is at most t2 just when f is, rounding aside, and more rays pull the cost
    // closer to f. With t2 = 4, m = 2 and f = 1 it is (1 + 12) / 4 = 3.25; with f = 7 it is 4.75,
    // above t2.
    return (f * (m - 1.0f) + 3.0f * t2) / (m + 2.0f);
}

bool VertexColouringGenerator::linked(int v, int u) const
{
    // The binary search needs each ray's neighbours in ascending order.
    const int* begin = m_graph.neighbours.data() + m_graph.offsets[v];
    return std::binary_search(begin, begin + m_graph.counts[v], u);
}

bool VertexColouringGenerator::qualifies(int v, int l) const
{
    for (int u = m_info.head[l]; u >= 0; u = m_info.links[u].next)
        if (u != v && !linked(v, u)) return false;
    return true;
}

bool VertexColouringGenerator::sweep(const GenMarkersRays& rays, float toleranceSquared)
{
    const ColouringCostContext context{&rays, toleranceSquared};
    bool changed = false;
    for (int v : m_visit) {
        const int own = m_info.label[v];
        m_candidates.clear();
        // The ray's own label goes first, and a later one must be strictly cheaper to win, so a
        // tie leaves the ray where it is.
        if (own >= 0) m_candidates.push_back(own);
        const int* nb = m_graph.neighbours.data() + m_graph.offsets[v];
        for (int k = 0; k < m_graph.counts[v]; ++k) {
            const int l = m_info.label[nb[k]];
            if (l >= 0 && std::find(m_candidates.begin(), m_candidates.end(), l) == m_candidates.end())
                m_candidates.push_back(l);
        }
        int winner = -1;
        float best = 0.0f;
        for (int l : m_candidates) {
            if (!qualifies(v, l)) continue;
            m_members.clear();
            for (int u = m_info.head[l]; u >= 0; u = m_info.links[u].next) m_members.push_back(u);
            if (l != own) m_members.push_back(v);
            const float cost =
                colouringCost(context, m_members.data(), static_cast<int>(m_members.size()), v);
            // Written as a negated test so that a cost that is not a number is rejected too. A ray
            // alone in its label costs exactly t2 and passes.
            if (!(cost <= toleranceSquared)) continue;
            if (winner < 0 || cost < best) {
                winner = l;
                best = cost;
            }
        }
        if (winner >= 0 && winner == own) continue;
        if (winner < 0) winner = m_info.addLabel();
        if (own >= 0) m_info.leave(v);
        m_info.join(v, winner);
        changed = true;
        // Done last because it may renumber the label just joined; winner is not used after this.
        if (own >= 0 && m_info.size[own] == 0) m_info.removeLabel(own);
    }
    return changed;
}

int VertexColouringGenerator::generate(VtDArray<int>& rayMarker, const GenMarkersRays& rays,
                                       int minRays, float tolerance)
{
    const int n = rays.count();
    const float t2 = tolerance * tolerance;
    linkRays(m_links, m_graph, rays, tolerance, m_pairs);
    m_info.reset(n);

    m_visit.resize(n);
    for (int r = 0; r < n; ++r) m_visit[r] = r;
    // The ray index as last key makes the order total, as a stable sort would, without the
    // buffer a stable sort allocates on every call.
    std::sort(m_visit.begin(), m_visit.end(), [this](int a, int b) {
        const int ca = m_graph.counts[a], cb = m_graph.counts[b];
        return ca != cb ? ca < cb : a < b;
    });

    m_sweeps = 0;
    while (m_sweeps < kMaxColouringSweeps) {
        ++m_sweeps;
        if (!sweep(rays, t2)) break;
    }

    // After a removal l stays put, because the former last label now sits in that slot and needs
    // its own test. With sizes 1, 4, 2 and minRays 2, slot 0 takes the label of size 2 and two
    // labels remain.
    for (int l = 0; l < m_info.labelCount;) {
        if (m_info.size[l] < minRays) m_info.removeLabel(l);
        else ++l;
    }

    const int labels = m_info.labelCount;
    m_labelRays.resize(labels);
    m_labelErrors.resize(labels);
    for (int l = 0; l < labels; ++l) {
        m_members.clear();
        for (int u = m_info.head[l]; u >= 0; u = m_info.links[u].next) m_members.push_back(u);
        m_labelRays[l] = m_info.size[l];
        m_labelErrors[l] = 0.0f;
        if (m_info.size[l] > 1) {
            Point p;
            rayIndexPoint(rays, m_members.data(), m_info.size[l], p);
            m_labelErrors[l] = rayIndexError(rays, m_members.data(), m_info.size[l], p);
            // Not a number sorts last, keeping the order strict.
            if (std::isnan(m_labelErrors[l])) m_labelErrors[l] = HUGE_VALF;
        }
    }
    m_labelOrder.resize(labels);
    for (int l = 0; l < labels; ++l) m_labelOrder[l] = l;
    std::sort(m_labelOrder.begin(), m_labelOrder.end(), [this](int a, int b) {
        if (m_labelRays[a] != m_labelRays[b]) return m_labelRays[a] > m_labelRays[b];
        if (m_labelErrors[a] != m_labelErrors[b]) return m_labelErrors[a] < m_labelErrors[b];
        return a < b;
    });
    // m_members is reused as the marker number of every label.
    m_members.assign(labels, 0);
    // Inverts the ranking: an order of 2, 0, 1 gives labels 0, 1, 2 the numbers 2, 3, 1.
    for (int k = 0; k < labels; ++k) m_members[m_labelOrder[k]] = k + 1;

    rayMarker.resize(n);
    for (int r = 0; r < n; ++r) rayMarker[r] = m_info.label[r] >= 0 ? m_members[m_info.label[r]] : 0;
    return labels;
}

} // namespace vt_genmarkers2
