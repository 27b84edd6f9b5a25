#include "toolkit/forest.h"

#include "toolkit/work_tally.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

constexpr int kNoEdge = -2;
constexpr int kRoot = -1;

template <typename C>
void swapBoth(VtArray<float>& keys, VtArray<C>& companion, int a, int b) {
    std::swap(keys[a], keys[b]);
    std::swap(companion[a], companion[b]);
}

// True when key a goes before key b: a smaller key for order 0, a larger one for order 1;
// never for another order, nor when either key is NaN.
bool goesBefore(float a, float b, int order) {
    return (order == 0 && b > a) || (order == 1 && a > b);
}

// A bound on the keys of a range that are numbers: none of them goes before key. Keys that
// leave the range leave it a bound.
struct FrontKey {
    bool known = false;
    bool any = false;  // some key was a number
    float key = 0.0f;

    void add(float k, int order) {
        if (std::isnan(k)) return;
        if (!any || goesBefore(k, key, order)) {
            any = true;
            key = k;
        }
    }
    // True when no key of the range goes before the pivot, a key of the range.
    bool nothingBefore(float pivot) const {
        return known && (std::isnan(pivot) || (any && pivot == key));
    }
};

// Middle-element pivot; the left part recurses, the right part loops. Keys equal to the
// pivot stay on its right. Many equal keys make many passes in which no key goes before the
// pivot, so that nothing moves but the pivot swap. After one such pass the pivot bounds the
// keys right of it, and the passes that follow with a pivot equal to the bound are made
// without comparing every key: the moves are exactly those of comparing them.
// visited grows by the keys compared.
template <typename C>
void sortRange(VtArray<float>& keys, VtArray<C>& companion, int order, int first, int last,
               std::uint64_t& visited) {
    if (order != 0 && order != 1) {
        // No key goes before another: every pass only swaps the middle key to the front.
        for (; first < last; ++first) swapBoth(keys, companion, first, (first + last) / 2);
        return;
    }
    FrontKey front;
    while (first < last) {
        const int mid = (first + last) / 2;
        swapBoth(keys, companion, first, mid);
        const float pivot = keys[first];
        if (front.nothingBefore(pivot)) {
            ++visited;
            ++first;
            continue;
        }
        visited += static_cast<std::uint64_t>(last - first);
        int i = first;
        const auto partition = [&](auto before) {
            for (int j = first + 1; j <= last; ++j) {
                if (before(keys[j])) {
                    ++i;
                    swapBoth(keys, companion, i, j);
                }
            }
        };
        if (order == 0)
            partition([pivot](float k) { return pivot > k; });
        else
            partition([pivot](float k) { return k > pivot; });
        swapBoth(keys, companion, first, i);
        sortRange(keys, companion, order, first, i - 1, visited);
        front = FrontKey();
        if (i == first) {
            // Nothing went before the pivot. A NaN pivot bounds nothing: look at the keys once.
            front.known = true;
            if (std::isnan(pivot)) {
                visited += static_cast<std::uint64_t>(last - first);
                for (int j = first + 1; j <= last; ++j) front.add(keys[j], order);
            } else {
                front.add(pivot, order);
            }
        }
        first = i + 1;
    }
}

template <typename C>
void sortWithCompanion(VtArray<float>& keys, VtArray<C>& companion, int order, int first,
                       int last) {
    if (last < 0) return;
    // Never reach past either array, whatever range the caller names.
    last = std::min(last, std::min(keys.count(), companion.count()) - 1);
    first = std::max(first, 0);
    std::uint64_t visited = 0;
    sortRange(keys, companion, order, first, last, visited);
    VtCountKeysVisited(visited);
}

}  // namespace

VtMinimumSpanningTreeCreator::VtMinimumSpanningTreeCreator(VtDArray<bool>& selected,
                                                           const VtDArray<Edge>& edges, int n)
    : parent(n, kNoEdge) {
    const int m = edges.count();
    selected.resize(m, false);
    if (m == 0) return;

    VtArray<float> weights(m);
    VtArray<int> order(m);
    for (int j = 0; j < m; ++j) {
        weights[j] = edges[j].weight;
        order[j] = j;
    }
    quickSortWithCompanion(weights, order, 0, 0, m - 1);

    const auto inRange = [n](int v) { return v >= 0 && v < n; };
    VtArray<bool> usable(m, false);
    for (int j = 0; j < m; ++j) {
        const Edge& e = edges[j];
        if (!inRange(e.vertex1) || !inRange(e.vertex2)) {
            ++refusedEdges;
            continue;
        }
        usable[j] = true;
        parent[e.vertex1] = kRoot;
        parent[e.vertex2] = kRoot;
    }

    for (int k = 0; k < m; ++k) {
        const int j = order[k];
        if (!usable[j]) continue;
        const int root1 = findRoot(edges[j].vertex1);
        const int root2 = findRoot(edges[j].vertex2);
        if (root1 != root2) {
            parent[root2] = root1;
            selected[j] = true;
        }
    }
}

int VtMinimumSpanningTreeCreator::findRoot(int vertex) const {
    if (vertex < 0 || vertex >= parent.count()) return -1;
    while (parent[vertex] >= 0) vertex = parent[vertex];
    return vertex;
}

int VtMinimumSpanningTreeCreator::labelComponents(VtDArray<int>& labels) const {
    const int n = parent.count();
    labels.resize(n, -1);
    int count = 0;
    for (int v = 0; v < n; ++v) {
        if (parent[v] == kNoEdge || labels[v] != -1) continue;
        // Walk up to the nearest labelled vertex or the root; a root takes the next number.
        int top = v;
        while (labels[top] == -1 && parent[top] >= 0) top = parent[top];
        if (labels[top] == -1) labels[top] = count++;
        const int label = labels[top];
        for (int u = v; u != top; u = parent[u]) labels[u] = label;
    }
    return count;
}

void quickSortWithCompanion(VtArray<float>& keys, VtArray<int>& companion, int order, int first,
                            int last) {
    sortWithCompanion(keys, companion, order, first, last);
}

void quickSortWithCompanion(VtArray<float>& keys, VtArray<float>& companion, int order, int first,
                            int last) {
    sortWithCompanion(keys, companion, order, first, last);
}

float VtMedian(const VtArray<float>& values) {
    if (values.count() == 0) return 0.0f;
    VtArray<float> copy(values);
    return VtMedianInPlace(copy.begin(), copy.count());
}

float VtMedianInPlace(float* values, int count) {
    if (count <= 0) return 0.0f;
    float* const end = values + count;
    if (count % 2 == 1) {
        std::nth_element(values, values + count / 2, end);
        return values[count / 2];
    }
    const int low = (count - 1) / 2;
    std::nth_element(values, values + low, end);
    const float lower = values[low];
    std::nth_element(values, values + low + 1, end);
    return (lower + values[low + 1]) * 0.5f;
}
