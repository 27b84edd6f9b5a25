#pragma once

// Rigid point patterns for the pattern identification tests and benchmark: a body of points
// with each point constrained to its nearest neighbours at their true distances, copies of
// it moved to a place with image-like noise, and stray points.

#include "math/point.h"
#include "params/pattern_info.h"
#include "problem/point_pattern.h"
#include "toolkit/array.h"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace pattern_test {

// A rigid body of pointCount points with ids firstId .. firstId + pointCount - 1, random
// within a box of half-size extent, each point constrained to its `nearest` nearest
// neighbours (standard deviation sigma).
struct RigidBody
{
    std::vector<VtPoint> local;
    VhPointPattern pattern;
    int firstId = 1;
};

inline RigidBody makeRigidBody(int firstId, int pointCount, int nearest, unsigned seed,
                               float extent = 150.0f, float sigma = 3.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> across(-extent, extent);
    RigidBody body;
    body.firstId = firstId;
    body.local.resize(pointCount);
    for (VtPoint& p : body.local) p = {across(random), across(random), across(random)};
    const float weight = 1.0f / (sigma * sigma);
    for (int a = 0; a < pointCount; ++a) {
        std::vector<std::pair<float, int>> byDistance;
        for (int b = 0; b < pointCount; ++b)
            if (b != a) byDistance.push_back({pointDistance(body.local[a], body.local[b]), b});
        std::sort(byDistance.begin(), byDistance.end());
        for (int j = 0; j < nearest && j < static_cast<int>(byDistance.size()); ++j) {
            const int b = byDistance[j].second;
            bool known = false;
            for (const VhPointPattern::Constraint& c : body.pattern.constraints)
                known = known || (c.id1 == firstId + b && c.id2 == firstId + a);
            if (!known)
                body.pattern.constraints.append(
                    {firstId + a, firstId + b, byDistance[j].first, weight});
        }
    }
    return body;
}

// The PatternInfo that splitting gives a connected pattern (penalty 3).
inline PatternInfo patternInfoOf(const VhPointPattern& pattern)
{
    PatternInfo info;
    info.pattern = pattern;
    info.range = pattern.maxSpanningTreeRange(3.0f);
    info.unassignedCost = pattern.unassignedCost(3.0f);
    info.maxPointId = pattern.maxPointId();
    info.minPointCount = pattern.pointCount();
    info.requireAllPoints = false;
    return info;
}

// Candidate points and their ids as the matcher takes them, with the true id of each.
struct Candidates
{
    VtDArray<VtPoint> points;
    VtDArray<int> ids;
    std::vector<int> trueIds;

    // The body's points shifted by offset with Gaussian noise; ids are the true ids when
    // labelled, else 0.
    void addBody(const RigidBody& body, VtPoint offset, float noise, bool labelled,
                 std::mt19937& random)
    {
        std::normal_distribution<float> jitter(0.0f, noise > 0.0f ? noise : 1.0f);
        for (int i = 0; i < static_cast<int>(body.local.size()); ++i) {
            const VtPoint& p = body.local[i];
            VtPoint q = {p.x + offset.x, p.y + offset.y, p.z + offset.z};
            if (noise > 0.0f) {
                q.x += jitter(random);
                q.y += jitter(random);
                q.z += jitter(random);
            }
            points.append(q);
            ids.append(labelled ? body.firstId + i : 0);
            trueIds.push_back(body.firstId + i);
        }
    }
    // count points without id spread over a box of half-size extent around centre.
    void addStrays(int count, VtPoint centre, float extent, std::mt19937& random)
    {
        std::uniform_real_distribution<float> across(-extent, extent);
        for (int i = 0; i < count; ++i) {
            points.append({centre.x + across(random), centre.y + across(random),
                           centre.z + across(random)});
            ids.append(0);
            trueIds.push_back(0);
        }
    }
};

}  // namespace pattern_test
