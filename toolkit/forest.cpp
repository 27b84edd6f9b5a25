#include "toolkit/forest.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int kNoEdge = -2;
constexpr int kRoot = -1;

template <typename C>
void swapBoth(VtArray<float>& keys, VtArray<C>& companion, int a, int b) {
    std::swap(keys[a], keys[b]);
    std::swap(companion[a], companion[b]);
}

// Middle-element pivot; the left part recurses, the right part loops. Keys equal to the
// pivot stay on its right.
template <typename C>
void sortRange(VtArray<float>& keys, VtArray<C>& companion, int order, int first, int last) {
    while (first < last) {
        const int mid = (first + last) / 2;
        swapBoth(keys, companion, first, mid);
        const float pivot = keys[first];
        int i = first;
        for (int j = first + 1; j <= last; ++j) {
            const bool before = (order == 0 && pivot > keys[j]) || (order == 1 && keys[j] > pivot);
            if (before) {
                ++i;
                swapBoth(keys, companion, i, j);
            }
        }
        swapBoth(keys, companion, first, i);
        sortRange(keys, companion, order, first, i - 1);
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
    sortRange(keys, companion, order, first, last);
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
