#pragma once

#include "solver/rays.h"

#include <memory>
#include <vector>

struct VpMarker;

// The temporary ray markers of one analysis, one per real marker, made once at set-up with
// room for their one ray. In a frame that uses every marker, a real marker seen along a
// single camera ray keeps its point term and borrows its temporary marker for the ray: the
// temporary marker sits on the marker's bone at the marker's local position, directly behind
// it in the bone's active chain, so the solve adds the ray term at its own weight. After the
// solve every borrowed marker is taken back, and the solver's markers are as before.
class RayMarkerPool
{
public:
    explicit RayMarkerPool(int markerCount = 0);
    ~RayMarkerPool();
    RayMarkerPool(RayMarkerPool&&) noexcept;
    RayMarkerPool& operator=(RayMarkerPool&&) noexcept;

    // Lends the temporary marker of markerIndex (0-based) to owner, at owner's local
    // position, with ray (weight 1 in the ray) and the marker weight. False, nothing lent,
    // when the index is outside the pool, the marker is lent already or owner is not in its
    // bone's active chain.
    bool lend(int markerIndex, VpMarker& owner, const VpImage_t& ray, double weight);
    // Takes back every lent marker from its owner.
    void takeBackAll();

    int count() const { return static_cast<int>(m_markers.size()); }
    // The owner markerIndex's temporary marker is lent to, or null.
    const VpMarker* ownerOf(int markerIndex) const;
    // The temporary marker itself (for inspection).
    const VpMarker& marker(int markerIndex) const { return *m_markers[static_cast<std::size_t>(markerIndex)]; }

private:
    std::vector<std::unique_ptr<VpMarker>> m_markers;
    std::vector<VpMarker*> m_owners;  // per marker, null when not lent
    int m_lentCount = 0;
};
