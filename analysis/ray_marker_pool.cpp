/*
 * Keeps a fixed set of markers and links each to a caller's marker as its companion until it is
 * taken back. lend fills and links an entry, and takeBackAll unlinks the lent ones. The owners
 * array and the lent count must change together, and an owner must stay alive until its entry is
 * taken back.
 */
#include "analysis/ray_marker_pool.h"

#include "solver/marker.h"

RayMarkerPool::RayMarkerPool(int markerCount)
{
    const std::size_t count = markerCount > 0 ? static_cast<std::size_t>(markerCount) : 0;
    m_markers.reserve(count);
    m_owners.assign(count, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
        // Id 0: no problem marker; the ray arrays keep one entry for good.
        auto marker = std::make_unique<VpMarker>(0, VpMarker::Real, VpPoint(), nullptr);
        marker->rays.resize(1, VpInitWeightImage_t{});
        marker->rayWeights.resize(1, 1.0);
        marker->rayTargets.resize(1, VpPosVector{});
        m_markers.push_back(std::move(marker));
    }
}

RayMarkerPool::~RayMarkerPool()
{
    takeBackAll();
}

RayMarkerPool::RayMarkerPool(RayMarkerPool&&) noexcept = default;

RayMarkerPool& RayMarkerPool::operator=(RayMarkerPool&& other) noexcept
{
    if (this == &other) return *this;
    // Owners still linked to this pool's markers must be unlinked before the next line frees those
    // markers.
    takeBackAll();
    m_markers = std::move(other.m_markers);
    m_owners = std::move(other.m_owners);
    m_lentCount = other.m_lentCount;
    other.m_lentCount = 0;
    return *this;
}

bool RayMarkerPool::lend(int markerIndex, VpMarker& owner, const VpImage_t& ray, double weight)
{
    if (markerIndex < 0 || markerIndex >= count()) return false;
    const std::size_t i = static_cast<std::size_t>(markerIndex);
    if (m_owners[i] != nullptr) return false;
    VpMarker& marker = *m_markers[i];
    // Linking comes before the writes, so a refusal leaves the entry not lent, its ray and weight
    // untouched.
    if (!owner.linkCompanion(marker)) return false;
    marker.localCoordinates = owner.localCoordinates;
    marker.rays[0] = ray;
    marker.weight = weight;
    m_owners[i] = &owner;
    ++m_lentCount;
    return true;
}

void RayMarkerPool::takeBackAll()
{
    // Stops once the count reaches 0; the size bound ends the loop for a moved-from pool, whose
    // owners array is empty while its count may not be 0.
    for (std::size_t i = 0; m_lentCount > 0 && i < m_owners.size(); ++i) {
        if (m_owners[i] == nullptr) continue;
        m_owners[i]->unlinkCompanion(*m_markers[i]);
        m_owners[i] = nullptr;
        --m_lentCount;
    }
}

const VpMarker* RayMarkerPool::ownerOf(int markerIndex) const
{
    if (markerIndex < 0 || markerIndex >= count()) return nullptr;
    return m_owners[static_cast<std::size_t>(markerIndex)];
}
