#include "problem/point_pattern.h"

#include "toolkit/check.h"
#include "toolkit/forest.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <ostream>
#include <unordered_map>
#include <vector>

namespace {

// A per-id table of one evaluation, ids 1..highestId, every entry starting at fill. Ids up
// to kMaxPointId use storage on the stack, so the per-frame callers allocate nothing; larger
// ids (set by hand, never read from a file) fall back to the heap.
template <typename T>
class IdTable
{
public:
    IdTable(int highestId, T fill) : m_size(highestId + 1)
    {
        if (m_size > kStackSize) m_heap.resize(m_size);
        m_entries = m_size > kStackSize ? m_heap.data() : m_stack;
        for (int id = 0; id < m_size; ++id) m_entries[id] = fill;
    }
    IdTable(const IdTable&) = delete;
    IdTable& operator=(const IdTable&) = delete;

    int highestId() const { return m_size - 1; }
    bool holds(int id) const { return id >= 1 && id < m_size; }
    T& operator[](int id) { return m_entries[id]; }

private:
    static constexpr int kStackSize = VhPointPattern::kMaxPointId + 1;

    int m_size;
    T* m_entries;
    T m_stack[kStackSize];
    std::vector<T> m_heap;
};

// The point that carries each pattern id, -1 for none; with several points on one id the
// last one counts.
class PointOfId : public IdTable<int>
{
public:
    PointOfId(const VhPointPattern& pattern, const VtDArray<int>& assignment)
        : IdTable<int>(pattern.maxPointId(), -1)
    {
        for (int i = 0; i < assignment.count(); ++i)
            if (holds(assignment[i])) (*this)[assignment[i]] = i;
    }
    int find(int id) { return holds(id) ? (*this)[id] : -1; }
};

float distanceBetween(const VtDArray<VtPoint>& points, int a, int b)
{
    return pointDistance(points[a], points[b]);
}

// assignmentCost; with a stream, also the report of every assigned constraint over penalty.
float costOf(const VhPointPattern& pattern, const VtDArray<VtPoint>& points,
             const VtDArray<int>& assignment, float penalty, std::ostream* report)
{
    MOKAR_CHECK(assignment.count() == points.count());
    PointOfId pointOf(pattern, assignment);
    IdTable<char> charged(pattern.maxPointId(), 0);

    // An id below 1 never carries a point and is not a distinct id of its own.
    auto chargeMissing = [&](int id, float& cost) {
        if (!charged.holds(id) || charged[id]) return;
        charged[id] = 1;
        cost += penalty;
    };

    float cost = 0.0f;
    for (const VhPointPattern::Constraint& c : pattern.constraints) {
        const int a = pointOf.find(c.id1);
        const int b = pointOf.find(c.id2);
        float g;
        if (a >= 0 && b >= 0) {
            const float d = distanceBetween(points, a, b);
            g = c.cost(d);
            if (report != nullptr && g > penalty) {
                float low, high;
                c.range(penalty, low, high);
                *report << "Error " << g << ": " << c.id1 << "<->" << c.id2 << ": dist=" << d
                        << ", range=(" << low << "," << high << ")\n";
            }
        } else {
            g = penalty;
            if (a < 0) chargeMissing(c.id1, cost);
            if (b < 0) chargeMissing(c.id2, cost);
        }
        cost += 2.0f * g;
    }
    return cost;
}

}  // namespace

float VhPointPattern::assignmentCost(const VtDArray<VtPoint>& points,
                                     const VtDArray<int>& assignment, float penalty) const
{
    return costOf(*this, points, assignment, penalty, nullptr);
}

float VhPointPattern::unassignedCost(float penalty) const
{
    return assignmentCost(VtDArray<VtPoint>(), VtDArray<int>(), penalty);
}

float VhPointPattern::reportAssignmentErrors(const VtDArray<VtPoint>& points,
                                             const VtDArray<int>& assignment,
                                             float penalty) const
{
    return reportAssignmentErrors(points, assignment, penalty, std::cerr);
}

float VhPointPattern::reportAssignmentErrors(const VtDArray<VtPoint>& points,
                                             const VtDArray<int>& assignment, float penalty,
                                             std::ostream& out) const
{
    return costOf(*this, points, assignment, penalty, &out);
}

// A point's score is what unassigning it saves: its constraints' costs over the penalty
// (both ends assigned) or the penalty they already pay for the other end, less the penalty
// its own id would then cost. Only the point that carries an id can score above 0, so the
// scores are kept per id and ties go to the lower point index.
float VhPointPattern::pruneAssignment(VtDArray<int>& assignment, const VtDArray<VtPoint>& points,
                                      float penalty) const
{
    MOKAR_CHECK(assignment.count() == points.count());
    PointOfId pointOf(*this, assignment);
    IdTable<float> score(maxPointId(), 0.0f);
    for (;;) {
        for (int id = 1; id <= score.highestId(); ++id)
            score[id] = pointOf[id] >= 0 ? -2.0f * penalty : 0.0f;
        for (const Constraint& c : constraints) {
            const int a = pointOf.find(c.id1);
            const int b = pointOf.find(c.id2);
            if (a >= 0 && b >= 0) {
                const float excess = c.cost(distanceBetween(points, a, b)) - penalty;
                score[c.id1] += 2.0f * excess;
                score[c.id2] += 2.0f * excess;
            } else if (a >= 0) {
                score[c.id1] += (penalty - 2.0f * penalty) * 2.0f;
            } else if (b >= 0) {
                score[c.id2] += (penalty - 2.0f * penalty) * 2.0f;
            }
        }
        float bestScore = 0.0f;
        int bestId = 0;
        for (int id = 1; id <= score.highestId(); ++id) {
            const int point = pointOf[id];
            if (point < 0) continue;
            if (score[id] > bestScore || (bestId > 0 && score[id] == bestScore &&
                                          point < pointOf[bestId])) {
                bestScore = score[id];
                bestId = id;
            }
        }
        if (bestId == 0) break;
        assignment[pointOf[bestId]] = 0;
        pointOf[bestId] = -1;
    }
    return assignmentCost(points, assignment, penalty);
}

float VhPointPattern::maxSpanningTreeRange(float penalty) const
{
    // Vertices are numbered by the first appearance of their id.
    std::unordered_map<int, int> vertexOfId;
    const auto vertexOf = [&vertexOfId](int id) {
        return vertexOfId.try_emplace(id, static_cast<int>(vertexOfId.size())).first->second;
    };
    VtDArray<VtMinimumSpanningTreeCreator::Edge> edges;
    edges.resize(constraints.count());
    for (int j = 0; j < constraints.count(); ++j) {
        const Constraint& c = constraints[j];
        float low, high;
        c.range(penalty, low, high);
        const int vertex1 = vertexOf(c.id1);
        const int vertex2 = vertexOf(c.id2);
        edges[j] = {vertex1, vertex2, high};
    }
    VtDArray<bool> selected;
    const VtMinimumSpanningTreeCreator forest(selected, edges, static_cast<int>(vertexOfId.size()));
    float range = 0.0f;
    for (int j = 0; j < edges.count(); ++j)
        if (selected[j]) range = std::max(range, edges[j].weight);
    return range;
}
