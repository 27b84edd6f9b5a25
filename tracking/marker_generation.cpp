#include "tracking/marker_generation.h"

#include <algorithm>
#include <cfloat>

namespace {

// Calls f(i, j) for every adjacent pair, cameras in number order (the lower first).
template <class F>
void enumerateAdjacentPairs(const GenMarkersRays& rays, float threshold,
                            std::vector<int>& order, std::vector<int>& start, F&& f)
{
    const int cameras = sortRaysByCamera(rays, order, start);
    for (int a = 1; a <= cameras; ++a) {
        for (int b = a + 1; b <= cameras; ++b) {
            for (int p = start[a]; p < start[a + 1]; ++p) {
                const int i = order[p];
                for (int q = start[b]; q < start[b + 1]; ++q) {
                    const int j = order[q];
                    if (rayPairAdjacent(rays[i], rays[j], threshold)) f(i, j);
                }
            }
        }
    }
}

// Grows a plain int array to at least n entries, keeping its contents.
void growTo(VtDArray<int>& array, int n)
{
    if (array.count() < n) array.reallocate(n);
}

// Keeps the entries of list (ascending) that are in the ascending neighbour list nb, with
// their parallel values; returns the new length.
int keepNeighbours(int* list, float* values, int count, const int* nb, int nbCount)
{
    int kept = 0;
    int q = 0;
    for (int p = 0; p < count; ++p) {
        while (q < nbCount && nb[q] < list[p]) ++q;
        if (q < nbCount && nb[q] == list[p]) {
            list[kept] = list[p];
            if (values != nullptr) values[kept] = values[p];
            ++kept;
        }
    }
    return kept;
}

bool cliqueBefore(const vt_genmarkers::GraphClique& a, const vt_genmarkers::GraphClique& b)
{
    if (a.rays.size() != b.rays.size()) return a.rays.size() > b.rays.size();
    return std::lexicographical_compare(a.rays.begin(), a.rays.end(), b.rays.begin(),
                                        b.rays.end());
}

} // namespace

bool rayPairAdjacent(const VtGenMarkersRay& ri, const VtGenMarkersRay& rj, float T)
{
    if (ri.camera == rj.camera) return false;
    const VtPoint& di = ri.direction;
    const VtPoint& dj = rj.direction;
    const float wx = rj.origin.x - ri.origin.x;
    const float wy = rj.origin.y - ri.origin.y;
    const float wz = rj.origin.z - ri.origin.z;
    // w x d_i; its length is also the distance of o_j from ray i's line.
    const float cx = wy * di.z - wz * di.y;
    const float cy = wz * di.x - wx * di.z;
    const float cz = wx * di.y - wy * di.x;
    const float H = cx * dj.x + cy * dj.y + cz * dj.z;
    if (!(H < T)) return false;
    const float c = di.x * dj.x + di.y * dj.y + di.z * dj.z;
    const float sine2 = 1.0f - c * c;
    // Line distance squared H^2 / sine2 at most T^2, without dividing: parallel lines fail.
    if (!(sine2 > 0.0f) || !(H * H <= T * T * sine2)) return false;
    const float nearOrigin = 4.0f * T * T;
    if (!(cx * cx + cy * cy + cz * cz > nearOrigin)) return false;
    const float ex = wy * dj.z - wz * dj.y;
    const float ey = wz * dj.x - wx * dj.z;
    const float ez = wx * dj.y - wy * dj.x;
    if (!(ex * ex + ey * ey + ez * ez > nearOrigin)) return false;
    // Closest-point parameters s = (A - c f) / sine2 and t = (A c - f) / sine2 have the signs
    // of their numerators.
    const float A = di.x * wx + di.y * wy + di.z * wz;
    const float f = dj.x * wx + dj.y * wy + dj.z * wz;
    return A - c * f > 0.0f && A * c - f > 0.0f;
}

int sortRaysByCamera(const GenMarkersRays& rays, std::vector<int>& order,
                     std::vector<int>& start)
{
    int cameras = 0;
    for (const VtGenMarkersRay& ray : rays) cameras = std::max(cameras, ray.camera);
    start.assign(cameras + 2, 0);
    for (const VtGenMarkersRay& ray : rays)
        if (ray.camera >= 1) ++start[ray.camera + 1];
    for (int k = 1; k <= cameras + 1; ++k) start[k] += start[k - 1];
    order.resize(start[cameras + 1]);
    // start[k + 1] serves as camera k's fill position and ends at its end.
    for (int r = 0; r < rays.count(); ++r)
        if (rays[r].camera >= 1) order[start[rays[r].camera]++] = r;
    for (int k = cameras; k >= 1; --k) start[k] = start[k - 1];
    start[0] = 0;
    return cameras;
}

void RayAdjacencyList::reset(int n)
{
    growTo(heads, n);
    for (int r = 0; r < n; ++r) heads[r] = -1;
    edgeCount = 0;
    vertexCount = n;
}

void RayAdjacencyList::addHalfEdge(int a, int b)
{
    if (edgeCount == targets.count()) {
        const int size = std::max(64, 2 * targets.count());
        targets.reallocate(size);
        next.reallocate(size);
    }
    targets[edgeCount] = b;
    next[edgeCount] = heads[a];
    heads[a] = edgeCount;
    ++edgeCount;
}

void forEachAdjacentRayPair(const GenMarkersRays& rays,
                            const VtFunctionBase<void(int, int)>& callback, float threshold)
{
    std::vector<int> order, start;
    enumerateAdjacentPairs(rays, threshold, order, start,
                           [&callback](int i, int j) { callback(i, j); });
}

void linkRays(RayAdjacencyList& links, RayGraph& graph, const GenMarkersRays& rays,
              float tolerance, std::vector<int>& order, std::vector<int>& start)
{
    links.reset(rays.count());
    const AddAdjacencyFunction link{&links};
    enumerateAdjacentPairs(rays, 2.0f * tolerance, order, start, link);
    buildRayGraph(graph, links);
}

void buildRayGraph(RayGraph& graph, const RayAdjacencyList& list)
{
    const int n = list.vertexCount;
    growTo(graph.neighbours, list.edgeCount);
    growTo(graph.offsets, n);
    growTo(graph.counts, n);
    int offset = 0;
    for (int r = 0; r < n; ++r) {
        int count = 0;
        for (int e = list.heads[r]; e >= 0; e = list.next[e]) graph.neighbours[offset + count++] = list.targets[e];
        graph.offsets[r] = offset;
        graph.counts[r] = count;
        std::sort(graph.neighbours.data() + offset, graph.neighbours.data() + offset + count);
        offset += count;
    }
}

void normaliseRayCliques(vt_genmarkers::CliqueList& cliques, std::vector<int>& order)
{
    const int count = cliques.count();
    for (int i = 0; i < count; ++i) std::sort(cliques[i].rays.begin(), cliques[i].rays.end());
    order.resize(count);
    for (int i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&cliques](int a, int b) {
        if (cliqueBefore(cliques[a], cliques[b])) return true;
        if (cliqueBefore(cliques[b], cliques[a])) return false;
        return a < b;
    });
    int kept = 0;
    for (int k = 0; k < count; ++k) {
        if (kept > 0 && cliques[order[k]].rays == cliques[order[kept - 1]].rays) continue;
        order[kept++] = order[k];
    }
    if (kept < count) cliques.keep(order.data(), kept);
}

void growRayCliques(const RayGraph& graph, const GenMarkersRays& rays,
                    vt_genmarkers::CliqueList& cliques)
{
    CliqueGrowthScratch scratch;
    growRayCliques(graph, rays, cliques, scratch);
}

void growRayCliques(const RayGraph& graph, const GenMarkersRays& rays,
                    vt_genmarkers::CliqueList& cliques, CliqueGrowthScratch& scratch)
{
    const int n = rays.count();
    scratch.retired.assign(n, 0);
    scratch.clique.resize(n);
    scratch.common.resize(n);
    scratch.candidateDistances.resize(n);
    int* clique = scratch.clique.data();
    int* common = scratch.common.data();
    float* distances = scratch.candidateDistances.data();
    const int* neighbours = graph.neighbours.data();

    for (int a = 0; a < n; ++a) {
        if (scratch.retired[a]) continue;
        const int* nbA = neighbours + graph.offsets[a];
        const int countA = graph.counts[a];
        for (int k = 0; k < countA; ++k) {
            const int b = nbA[k];
            if (b <= a || scratch.retired[b]) continue;
            const int* nbB = neighbours + graph.offsets[b];
            const int countB = graph.counts[b];
            const int commonCount =
                static_cast<int>(std::set_intersection(nbA, nbA + countA, nbB, nbB + countB, common) - common);

            int size = 0;
            clique[size++] = a;
            clique[size++] = b;
            VtPoint p;
            rayIndexPoint(rays, clique, 2, p);
            for (int c = 0; c < commonCount; ++c) distances[c] = rayDistanceSquared(p, rays[common[c]]);

            int left = commonCount;
            while (left > 0) {
                float best = FLT_MAX;
                int pick = -1;
                for (int c = 0; c < left; ++c) {
                    if (distances[c] < best) {
                        best = distances[c];
                        pick = c;
                    }
                }
                // Distances that are not numbers (or infinite) are never picked.
                if (pick < 0) break;
                const int r = common[pick];
                clique[size++] = r;
                left = keepNeighbours(common, distances, left, neighbours + graph.offsets[r], graph.counts[r]);
            }
            cliques.append(clique, size);
            if (size > 12) {
                for (int c = 0; c < size; ++c) scratch.retired[clique[c]] = 1;
                break;
            }
        }
    }
}

namespace vt_genmarkers {

int MarkerGenerator::generate(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                              float tolerance)
{
    const int n = rays.count();
    linkRays(m_links, m_graph, rays, tolerance, m_cameraOrder, m_cameraStart);
    m_cliques.clear();
    growRayCliques(m_graph, rays, m_cliques, m_growth);
    normaliseRayCliques(m_cliques, m_order);

    const int found = m_selector.select(rays, m_cliques, minRays, tolerance);
    rayMarker.resize(n);
    for (int r = 0; r < n; ++r) rayMarker[r] = 0;
    for (int k = 0; k < found; ++k)
        for (int r : m_selector.accepted(k).rays) rayMarker[r] = k + 1;
    return found;
}

int generateMarkers(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                    float tolerance)
{
    MarkerGenerator generator;
    return generator.generate(rayMarker, rays, minRays, tolerance);
}

} // namespace vt_genmarkers
