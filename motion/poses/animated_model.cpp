/*
 * Answers where a model body stands at a given frame and which frame ids the motion has. The
 * position comes from the frame's values when both mapping and motion are set, and otherwise from
 * the body itself; the id queries need only the motion.
 */
#include "motion/poses/animated_model.h"

#include "motion/poses/body_coord_systems.h"

void VaAnimatedModel::globalCoordSystem(VtCoordSystem& result, int bodyIndex, int frameId) const
{
    // Set before the checks, so that each early return leaves a defined result.
    result.setScalar(1.0f);
    if (m_model == nullptr || bodyIndex < 0 || bodyIndex >= m_model->bodies.count()) return;
    const VaBody* body = m_model->bodies[bodyIndex];
    if (body == nullptr) return;
    if (m_mapping != nullptr && m_motion != nullptr) {
        if (const VaFrame* frame = m_motion->findFrame(frameId))
            getBodyScaledGlobalCoordSystemForFrame(result, frame->values(), *m_mapping, *body);
        return;
    }
    VaBodyObj::globalCoordSystem(result, *body);
}

int VaAnimatedModel::firstFrameId() const
{
    if (m_motion == nullptr || m_motion->isEmpty()) return -1;
    return m_motion->frameAt(0)->frameId();
}

int VaAnimatedModel::lastFrameId() const
{
    if (m_motion == nullptr || m_motion->isEmpty()) return -1;
    return m_motion->frameAt(m_motion->frameCount() - 1)->frameId();
}

int VaAnimatedModel::nextFrameId(int frameId) const
{
    if (m_motion == nullptr || m_motion->isEmpty()) return -1;
    return m_motion->nextFrameId(frameId, 1);
}
