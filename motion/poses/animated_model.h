#pragma once

#include "math/coord_system.h"
#include "model/graphic_model.h"
#include "modeldata/graphic_mapping.h"
#include "motion/motion.h"

// A graphic model held with an optional mapping and an optional motion, none owned.
class VaAnimatedModel
{
public:
    VaAnimatedModel(const VaGraphicModel* model, const VaGraphicMapping* mapping, const VaMotion* motion)
        : m_model(model), m_mapping(mapping), m_motion(motion)
    {
    }

    // The global system of model body bodyIndex: posed and scaled by the frame frameId with a
    // mapping and a motion (identity when the motion lacks the frame), else the rest pose.
    // Identity when bodyIndex names no body.
    void globalCoordSystem(VtCoordSystem& result, int bodyIndex, int frameId) const;
    // Ids of the motion's first and last frame, and of the first frame after frameId; -1
    // without a motion, without frames or when there is none.
    int firstFrameId() const;
    int lastFrameId() const;
    int nextFrameId(int frameId) const;

    const VaGraphicModel* model() const { return m_model; }
    const VaGraphicMapping* mapping() const { return m_mapping; }
    void setMapping(const VaGraphicMapping* mapping) { m_mapping = mapping; }
    const VaMotion* motion() const { return m_motion; }
    void setMotion(const VaMotion* motion) { m_motion = motion; }

private:
    const VaGraphicModel* m_model;
    const VaGraphicMapping* m_mapping;
    const VaMotion* m_motion;
};
