#pragma once

#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/str.h"

// One FLEX effect of a vertex set: the weighted vertices follow the motion of a body.
class VaMDFlexVEffects
{
public:
    struct Weight
    {
        float weight = 0.0f;
        // 1-based, greater than 0.
        int vertex = 0;
    };

    VtStr body;
    VtDArray<Weight> weights;
};

// One BLEND effect of a vertex set: offsets of vertices driven by one slider of a group.
class VaMDBlendVEffects
{
public:
    struct Vector
    {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        // 1-based.
        int vertex = 0;
    };

    VtStr sliderGroup;
    // The slider's position within the group's sliders; -1 until resolved.
    int sliderPosition = -1;
    VtDArray<Vector> vectors;
};

// One VERTICES section (a vertex set): named vertex positions with their effects (owned,
// in file order). Sets made from a graphic model are named after their body + "_vertices".
class VaMDVertices
{
public:
    VaMDVertices() = default;
    VaMDVertices(const VaMDVertices& other);
    VaMDVertices& operator=(const VaMDVertices& other);
    ~VaMDVertices();

    // Name null, no coordinates, every effect deleted.
    void clear();
    // clear, then a deep copy of other's name, coordinates and effects.
    void assign(const VaMDVertices& other);

    VtStr name;
    VtDArray<VtPoint> coordinates;
    VtList<VaMDFlexVEffects*> flexEffects;
    VtDArray<VaMDBlendVEffects*> blendEffects;
};

// The suffix of a vertex set named after its body.
constexpr const char* kVerticesSuffix = "_vertices";
constexpr int kVerticesSuffixLength = 9;
