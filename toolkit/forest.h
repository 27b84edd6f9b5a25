#pragma once

#include "toolkit/array.h"

#include <cstdint>

// Minimum spanning forest (Kruskal's method) over weighted edges between vertices numbered
// 0 to n - 1, with component labelling. Roots are found by walking parent chains, which
// suits the few dozen vertices of a point pattern.
class VtMinimumSpanningTreeCreator {
public:
    struct Edge {
        int32_t vertex1;  // one end, a vertex index from 0
        int32_t vertex2;  // the other end
        float weight;     // cost of the edge
    };

    // Builds the forest of the edges over n vertices, lightest edges first. selected (passed
    // in empty) is resized to the edge count, new flags false; flag j becomes true when edge
    // j belongs to the forest. An edge with an end outside 0 to n - 1 is refused: its flag
    // stays false, it touches no vertex, and isValid() reports false afterwards.
    VtMinimumSpanningTreeCreator(VtDArray<bool>& selected, const VtDArray<Edge>& edges, int n);

    // False when the constructor refused at least one edge for an end outside 0 to n - 1.
    bool isValid() const { return refusedEdges == 0; }

    // The root of the vertex's tree, found by following the parents. A vertex that is the
    // end of no edge is its own answer; a vertex outside 0 to n - 1 gives -1.
    int findRoot(int vertex) const;

    // Resizes labels (passed in empty) to the vertex count, new elements -1, and gives every
    // vertex that is the end of an edge its component number: 0, 1, ... in the order of
    // each component's lowest vertex. Vertices on no edge keep -1. Returns the count.
    int labelComponents(VtDArray<int>& labels) const;

private:
    // Per vertex: -2 on no edge, -1 a root, otherwise a vertex nearer the root.
    VtArray<int> parent;
    int refusedEdges = 0;
};

// Sorts keys[first..last] in place, ascending for order 0 and descending for order 1 (any
// other order moves nothing), moving companion[i] along with every move of keys[i]. Not
// stable. Nothing when last < 0; the range is cut to the indices that both arrays hold.
void quickSortWithCompanion(VtArray<float>& keys, VtArray<int>& companion, int order, int first,
                            int last);
void quickSortWithCompanion(VtArray<float>& keys, VtArray<float>& companion, int order, int first,
                            int last);

// The median of the values (the mean of the middle two for an even count); the array is
// left unchanged. An empty array gives 0.
float VtMedian(const VtArray<float>& values);
// The same median of values[0 .. count - 1], found in place: reorders them and allocates
// nothing. A count of 0 or less gives 0.
float VtMedianInPlace(float* values, int count);
