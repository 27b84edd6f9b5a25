#pragma once

// Small builders for graphic-model tests: frames, polygons and a fixture that starts and ends
// every test with an empty default status.

#include "math/coord_system.h"
#include "model/polygon.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace test_support {

class DefaultStatusTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// The identity moved to (x, y, z).
inline VtCoordSystem translationFrame(float x, float y, float z)
{
    VtCoordSystem m;
    m.setScalar(1.0f);
    m.setTranslation(VtPoint{x, y, z});
    return m;
}

// A polygon of body bodyId with one vertex (without effects) per point.
inline VaPolygon polygonAt(int bodyId, std::initializer_list<VtPoint> points, int materialId = 1)
{
    VaPolygon p;
    p.bodyId = bodyId;
    p.materialId = materialId;
    VtDArray<VaVertex> vertices;
    for (const VtPoint& q : points) vertices.append(VaVertex(q.x, q.y, q.z));
    p.setVertices(vertices);
    return p;
}

}  // namespace test_support
