#include "problem/point_pattern.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A broken precondition: report where, then abort.
void checkPrecondition(bool condition, const char* text, int line)
{
    if (condition) return;
    std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, line, text);
    std::abort();
}

#define PATTERN_CHECK(condition) checkPrecondition((condition), #condition, __LINE__)

// Per-id tables of one cost evaluation: the point that carries each id (-1: none) and
// whether the id's missing point has been charged. Ids up to kMaxPointId use storage on
// the stack, so the per-frame callers allocate nothing; larger ids (set by hand, never read
// from a file) fall back to the heap.
class IdTables
{
public:
    explicit IdTables(int highestId) : m_size(highestId + 1)
    {
        if (m_size > kStackSize) {
            m_heapPoints.resize(m_size);
            m_heapFlags.resize(m_size);
        }
        m_points = m_size > kStackSize ? m_heapPoints.data() : m_stackPoints;
        m_flags = m_size > kStackSize ? m_heapFlags.data() : m_stackFlags;
        for (int id = 0; id < m_size; ++id) {
            m_points[id] = -1;
            m_flags[id] = 0;
        }
    }
    IdTables(const IdTables&) = delete;
    IdTables& operator=(const IdTables&) = delete;

    bool holds(int id) const { return id >= 1 && id < m_size; }
    int& pointOf(int id) { return m_points[id]; }
    char& flagged(int id) { return m_flags[id]; }

private:
    static constexpr int kStackSize = VhPointPattern::kMaxPointId + 1;

    int m_size;
    int* m_points;
    char* m_flags;
    int m_stackPoints[kStackSize];
    char m_stackFlags[kStackSize];
    std::vector<int> m_heapPoints;
    std::vector<char> m_heapFlags;
};

}  // namespace

float VhPointPattern::assignmentCost(const VtDArray<VtPoint>& points,
                                     const VtDArray<int>& assignment, float penalty) const
{
    PATTERN_CHECK(assignment.count() == points.count());
    IdTables tables(maxPointId());
    for (int i = 0; i < assignment.count(); ++i)
        if (tables.holds(assignment[i])) tables.pointOf(assignment[i]) = i;

    // An id below 1 never carries a point and is not a distinct id of its own.
    auto chargeMissing = [&](int id, float& cost) {
        if (!tables.holds(id) || tables.flagged(id)) return;
        tables.flagged(id) = 1;
        cost += penalty;
    };

    float cost = 0.0f;
    for (const Constraint& c : constraints) {
        const int a = tables.holds(c.id1) ? tables.pointOf(c.id1) : -1;
        const int b = tables.holds(c.id2) ? tables.pointOf(c.id2) : -1;
        float g;
        if (a >= 0 && b >= 0) {
            const VtPoint& p = points[a];
            const VtPoint& q = points[b];
            const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            g = c.cost(std::sqrt((dx * dx + dy * dy) + dz * dz));
        } else {
            g = penalty;
            if (a < 0) chargeMissing(c.id1, cost);
            if (b < 0) chargeMissing(c.id2, cost);
        }
        cost += 2.0f * g;
    }
    return cost;
}

float VhPointPattern::unassignedCost(float penalty) const
{
    return assignmentCost(VtDArray<VtPoint>(), VtDArray<int>(), penalty);
}
