#pragma once

#include "toolkit/array.h"
#include "tracking/gen_markers_ray.h"
#include "tracking/marker_generation.h"

#include <vector>

// Marker generation by vertex colouring: the rays are linked as for the clique generator,
// then labelled directly. Every ray, fewest links first, joins the label of a group of rays
// to all of which it is linked and with which it agrees within the tolerance (the cheapest
// such label), or starts a label of its own; sweeps repeat until no label changes (at most
// kMaxColouringSweeps). Small labels are dropped, the rest numbered by size and agreement.
// Nothing in the tracker calls it; it stands beside vt_genmarkers::generateMarkers.

namespace vt_genmarkers2 {

class VertexColouringGenerator;

// As vt_genmarkers::generateMarkers: rayMarker gets the 1-based marker number of every ray,
// 0 for none; returns the number of markers. Allocates per call; frame code keeps a
// VertexColouringGenerator.
int generateMarkers(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                    float tolerance);

// The ray links, shared with the first generator.
using ::AddAdjacencyFunction;

constexpr int kMaxColouringSweeps = 10;

// The labelling of n rays: a label per ray and, per label, a chain of its members.
struct VertexColorInfo
{
    struct Links
    {
        int next = -1;      // next ray of the same label, -1 at the end
        int previous = -1;  // previous ray of the same label, -1 at the front
    };

    // n rays, no labels; storage kept.
    void reset(int n);
    // Pushes ray r (without label) at the front of label l's chain.
    void join(int r, int l);
    // Takes ray r out of its label's chain; the label keeps its slot even when empty.
    void leave(int r);
    // A new empty label; returns its index.
    int addLabel();
    // Removes the empty or dropped label l: its rays (if any) lose their label and the last
    // label moves into slot l.
    void removeLabel(int l);

    std::vector<int> label;     // per ray, -1 for none
    std::vector<Links> links;   // per ray
    std::vector<int> head;      // per label: its first ray, -1 when empty
    std::vector<int> size;      // per label
    int labelCount = 0;
};

// What the cost function sees: the rays and the squared tolerance.
struct ColouringCostContext
{
    const GenMarkersRays* rays;
    float toleranceSquared;
};

// The cost of list (count ray indices, the joining ray among them) as one label: t^2 for one
// ray, else (f (m - 1) + 3 t^2) / (m + 2) with f the largest squared ray distance from the
// list's point, replaced by the joining ray's when below t^2.
float colouringCost(const ColouringCostContext& context, const int* list, int count,
                    int joining);

// The generator's stage object: links, graph, labelling and scratch, grown only when a frame
// needs more.
class VertexColouringGenerator
{
public:
    int generate(VtDArray<int>& rayMarker, const GenMarkersRays& rays, int minRays,
                 float tolerance);
    // Sweeps the last call ran (at most kMaxColouringSweeps).
    int sweeps() const { return m_sweeps; }

    // --- Steps ---

    // One sweep over the rays in visiting order; true when some ray changed its label.
    bool sweep(const GenMarkersRays& rays, float toleranceSquared);
    const VertexColorInfo& labelling() const { return m_info; }

private:
    bool qualifies(int v, int l) const;
    bool linked(int v, int u) const;

    RayAdjacencyList m_links;
    RayGraph m_graph;
    VertexColorInfo m_info;
    RayPairScratch m_pairs;
    std::vector<int> m_visit;       // rays by link count, then index
    std::vector<int> m_candidates;  // labels of one ray's visit
    std::vector<int> m_members;     // one label's rays plus the joining ray
    std::vector<int> m_labelOrder;  // labels by ray count, error, index
    std::vector<int> m_labelRays;
    std::vector<float> m_labelErrors;
    int m_sweeps = 0;
};

} // namespace vt_genmarkers2
