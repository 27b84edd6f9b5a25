#pragma once

// Builders shared by the pose tests and the pose benchmark: bodies with a settable uniform
// scale, six-DOF body maps and a 22-body human chain with its mapping.

#include "model/body.h"
#include "model/graphic_model.h"
#include "modeldata/graphic_mapping.h"
#include "motion/frame.h"

#include <memory>
#include <vector>

// A body whose uniform scale can be set; linked to its parent on creation.
class PoseTestBody : public VaBodyObj
{
public:
    PoseTestBody(int id, PoseTestBody* parent, const VtCoordSystem& local)
    {
        setId(id);
        setParentId(parent ? parent->id() : -1);
        setCoordinateSystem(local);
        if (parent != nullptr) {
            setParent(parent);
            parent->children.append(this);
        }
    }
    void setScale(float scale) { m_scale = scale; }
};

inline VtCoordSystem poseTestOffset(float x, float y, float z)
{
    VtCoordSystem cs;
    cs.setScalar(1.0f);
    cs.setTranslation(VtPoint{x, y, z});
    return cs;
}

// A body map of six plain transforms: translations along X, Y, Z by ids t[0..2], then the
// rotations in the given 1-based axis order by the ids of r (per axis); id 0 is locked.
inline VaExtBodyMap sixDofBodyMap(int bodyId, const int* t, const int* rotationOrder, const int* r)
{
    VaExtBodyMap map(bodyId);
    for (int a = 0; a < 3; ++a) map.addTransform(1 + a, t[a]);
    for (int k = 0; k < 3; ++k) {
        const int axis = rotationOrder[k] - 1;
        map.addTransform(4 + axis, r[axis]);
    }
    return map;
}

constexpr int kPoseChainBodies = 22;

// Root (id 0) and 22 bodies: pelvis, three spine bodies, neck, head, two arms of clavicle,
// upper arm, forearm and hand, two legs of thigh, shin, foot and toe. The pelvis drives six
// DOFs, every other body three rotations (order z, y, x; the spine's z rotation through a
// combination of two variables). Variables are numbered body by body.
inline const char* const kPoseChainNames[kPoseChainBodies + 1] = {
    "ReferenceSystemZero", "pelvis", "spine1", "spine2", "spine3", "neck", "head",
    "lclavicle", "lupperarm", "lforearm", "lhand", "rclavicle", "rupperarm", "rforearm", "rhand",
    "lthigh", "lshin", "lfoot", "ltoe", "rthigh", "rshin", "rfoot", "rtoe"};

struct PoseChain
{
    std::vector<std::unique_ptr<PoseTestBody>> bodies; // index = body id
    VaGraphicMapping mapping;
    int valueCount = 0;

    PoseChain()
    {
        const float offsets[kPoseChainBodies + 1][4] = {
            // parent, x, y, z
            {-1, 0, 0, 0},                                                  // 0 root
            {0, 0, 0, 38},     {1, 0, 0, 4},    {2, 0, 0, 5},   {3, 0, 0, 5},   // pelvis, spine 1-3
            {4, 0, 0, 6},      {5, 0, 0, 4},                                    // neck, head
            {4, 2, 0, 4},      {7, 5, 0, 0},    {8, 11, 0, 0},  {9, 10, 0, 0},  // left arm
            {4, -2, 0, 4},     {11, -5, 0, 0},  {12, -11, 0, 0}, {13, -10, 0, 0}, // right arm
            {1, 4, 0, -2},     {15, 0, 0, -17}, {16, 0, 0, -17}, {17, 0, 5, -3},  // left leg
            {1, -4, 0, -2},    {19, 0, 0, -17}, {20, 0, 0, -17}, {21, 0, 5, -3},  // right leg
        };
        bodies.resize(kPoseChainBodies + 1);
        for (int id = 0; id <= kPoseChainBodies; ++id) {
            const int parent = static_cast<int>(offsets[id][0]);
            bodies[id] = std::make_unique<PoseTestBody>(id, parent < 0 ? nullptr : bodies[parent].get(),
                                                        poseTestOffset(offsets[id][1], offsets[id][2], offsets[id][3]));
        }
        const int order[3] = {3, 2, 1};
        int next = 1;
        for (int id = 1; id <= kPoseChainBodies; ++id) {
            int t[3] = {0, 0, 0};
            if (id == 1)
                for (int& v : t) v = next++;
            int r[3];
            for (int& v : r) v = next++;
            VaExtBodyMap map = sixDofBodyMap(id, t, order, r);
            if (id == 2) {
                // z of the first spine body: the mean of its own variable and an extra one.
                VtDArray<int> ids;
                ids.append(r[2]);
                ids.append(next++);
                VtDArray<float> coefficients(2, 0.5f);
                const std::unique_ptr<VaUnlockedTransform> comb(VaMakeCombTransform(6, ids, coefficients, 0.0f));
                map.replaceAt(3, *comb);
            }
            mapping.addBodyMap(map);
        }
        valueCount = next - 1;
        mapping.setNumSystemVariables(valueCount);
    }

    const PoseTestBody& body(int id) const { return *bodies[id]; }

    // The same bodies as a graphic model (names from kPoseChainNames), every offset times
    // scale; the model must be empty.
    void buildModel(VaGraphicModel& model, float scale = 1.0f) const
    {
        model.addRootBody();
        for (int id = 1; id <= kPoseChainBodies; ++id) {
            VtCoordSystem local;
            bodies[id]->coordinateSystem(local);
            local(3, 0) *= scale;
            local(3, 1) *= scale;
            local(3, 2) *= scale;
            model.addBody(id, bodies[id]->parentId(), kPoseChainNames[id], local);
        }
        model.linkBodies();
    }

    // Values that bend every joint a little, varied by seed.
    VtDArray<VaVar> values(int seed) const
    {
        VtDArray<VaVar> v(valueCount);
        for (int i = 0; i < valueCount; ++i)
            v[i] = VaVar(0.05f * static_cast<float>((i * 7 + seed * 3) % 11) - 0.25f);
        return v;
    }
};
