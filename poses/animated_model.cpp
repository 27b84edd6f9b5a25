/*
 * Poses a model's bodies from a motion frame and builds retimed copies of a motion. A retiming
 * fills one output motion in three stages: frames before the range are copied, the range is
 * rebuilt through frameAt, and the frames after it are appended with shifted ids. The speed-change
 * methods only choose a frame count and an easing curve and leave the rest to resampleRange. The
 * source motion is not modified, so an aborted retiming leaves a partial output beside an intact
 * source.
 */
#include "poses/animated_model.h"

#include "poses/body_coord_systems.h"
#include "poses/frame_interpolation.h"
#include "toolkit/status.h"

void VaAnimatedModel::globalCoordSystem(VtCoordSystem& result, int bodyIndex, int frameId) const
{
    // Set first, so that the early returns and a frame missing from the motion all leave identity.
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

// --- Retiming ---

void VaAnimatedModel::updateFrameRate()
{
    if (m_motion == nullptr) {
        m_frameRate = -1.0f;
        return;
    }
    float rate = 0.0f;
    // A motion without a rate keeps the earlier value. setMotion does not refresh the rate, so
    // call this after changing the motion.
    if (m_motion->frameRate(rate)) m_frameRate = rate;
}

int VaAnimatedModel::copyFramesUpTo(VaMotion& out, int from, int to) const
{
    if (m_motion == nullptr) return -1;
    // The id from need not exist; the walk then starts at the next id present.
    int id = m_motion->findFrame(from) != nullptr ? from : m_motion->nextFrameId(from, 1);
    while (id != -1 && id <= to) {
        out.addFrame(*m_motion->findFrame(id));
        id = m_motion->nextFrameId(id, 1);
    }
    return id;
}

void VaAnimatedModel::appendRenumberedFrames(int fromId, VaMotion& out, int newId) const
{
    if (m_motion == nullptr) return;
    int previous = -1;
    for (int i = m_motion->lowerBound(fromId); i < m_motion->frameCount(); ++i) {
        const VaFrame& frame = *m_motion->frameAt(i);
        // Gaps between ids are carried over: source ids 20, 22 and 25 with newId 15 become 15, 17
        // and 20.
        if (previous >= 0) newId += frame.frameId() - previous;
        previous = frame.frameId();
        VaFrame* added = out.addFrame(frame);
        added->setFrameId(newId);
    }
}

bool VaAnimatedModel::frameAt(VaFrame& result, int first, int last, const VtInterpCurve* curve, float t) const
{
    const float u = curve != nullptr ? curve->evaluate(t) : t;
    const float p = u * static_cast<float>(last - first) + static_cast<float>(first);
    // With first 10, last 20 and u = 0.25, p is 12.5, so frame 12 is blended halfway towards frame
    // 13.
    const int id = static_cast<int>(p);
    const VaFrame* lower = m_motion != nullptr ? m_motion->findFrame(id) : nullptr;
    if (lower == nullptr) {
        VtDefaultStatus.errorf("Frame %d is not in the motion.", id);
        return false;
    }
    result = *lower;
    const float fraction = p - static_cast<float>(id);
    // A whole p needs no upper frame, so u = 1 works even when last is the motion's final frame.
    if (fraction != 0.0f) {
        const VaFrame* upper = m_motion->findFrame(id + 1);
        if (upper == nullptr) {
            VtDefaultStatus.errorf("Frame %d is not in the motion.", id + 1);
            return false;
        }
        interpolateFrame(result, *lower, *upper, m_mapping, false, fraction);
    }
    return true;
}

bool VaAnimatedModel::resampleRange(int start, int end, int count, VaMotion& out, const VtInterpCurve* curve,
                                    VaResampleProgress progress, void* data) const
{
    if (m_motion == nullptr) return false;
    const int first = firstFrameId();
    VaFrame frame(0, 0);
    // Fewer than two frames cannot hold both ends of the range. A count of 1 replaces it by the
    // frame at t = 0.5, a count of 0 drops it; the next source frame then gets the id start +
    // count.
    if (count < 2) {
        copyFramesUpTo(out, first, start - 1);
        if (count == 1) {
            if (!frameAt(frame, start, end, curve, 0.5f)) return false;
            frame.setFrameId(start);
            out.addFrame(frame);
        }
        const int after = m_motion->nextFrameId(end, 1);
        if (after != -1) appendRenumberedFrames(after, out, start + count);
        return true;
    }
    // Both end frames are copied, not interpolated. With start 10, end 20 and count 6, frame 10 is
    // kept, new frames 11 to 14 are taken at t = 0.2 to 0.8, frame 20 becomes 15 and frame 21
    // becomes 16.
    copyFramesUpTo(out, first, start);
    for (int i = 1; i <= count - 2; ++i) {
        if (progress != nullptr && !progress(*this, out, data, start + i)) return false;
        if (!frameAt(frame, start, end, curve, static_cast<float>(i) / static_cast<float>(count - 1))) return false;
        frame.setFrameId(start + i);
        out.addFrame(frame);
    }
    appendRenumberedFrames(end, out, start + count - 1);
    return true;
}

bool VaAnimatedModel::stretchRange(int start, int end, VaMotion& out, const VtInterpCurve* curve,
                                   VaStretchProgress progress, float length, void* data) const
{
    if (m_motion == nullptr) return false;
    copyFramesUpTo(out, firstFrameId(), start);
    // The length may be fractional, and then the last step stops short of t = 1: a length of 5.5
    // gives n = 4.5 and steps 1 to 4, while a length of 6 gives five steps, the fifth at t = 1.
    const float n = length - 1.0f;
    VaFrame frame(0, 0);
    for (int i = 1; static_cast<float>(i) <= n; ++i) {
        if (progress != nullptr && !progress(*this, out, data, start + i, static_cast<float>(i))) return false;
        if (!frameAt(frame, start, end, curve, static_cast<float>(i) / n)) return false;
        frame.setFrameId(start + i);
        out.addFrame(frame);
    }
    // The loop has already produced the range's closing frames, so the tail starts after end,
    // unlike in resampleRange. With start 10, end 20 and length 6, frame 21 gets 15 + (21 - 20) =
    // 16.
    const int after = m_motion->nextFrameId(end, 1);
    if (after != -1)
        appendRenumberedFrames(after, out, static_cast<int>(static_cast<float>(start) + length - 1.0f) + (after - end));
    return true;
}

bool VaAnimatedModel::changeSpeed(int start, int end, int count, VaMotion& out, VaResampleProgress progress,
                                  float startSpeed, float endSpeed, void* data) const
{
    // The ramp divides by count - 1, so it is built only for two or more frames.
    if (count < 2) return resampleRange(start, end, count, out, nullptr, progress, data);
    const VtInterpFloatArrayCurve ramp = speedRampCurve(start, end, count, startSpeed, endSpeed);
    return resampleRange(start, end, count, out, &ramp, progress, data);
}

bool VaAnimatedModel::changeSpeedAverage(int start, int end, VaMotion& out, VaResampleProgress progress, void* data,
                                         float startSpeed, float endSpeed) const
{
    return changeSpeed(start, end, frameCountForSpeeds(start, end, startSpeed, endSpeed), out, progress, startSpeed,
                       endSpeed, data);
}

int frameCountForSpeeds(int start, int end, float startSpeed, float endSpeed)
{
    // Distance over average speed gives the steps; the 1.5 adds the first frame and rounds to
    // nearest. For 0 to 10 at speeds 1 and 3: 10 / 2 + 1.5 = 6.5, so 6 frames.
    return static_cast<int>(static_cast<float>(end - start) / ((startSpeed + endSpeed) * 0.5f) + 1.5f);
}

VtInterpFloatArrayCurve speedRampCurve(int start, int end, int count, float startSpeed, float endSpeed)
{
    constexpr int kSamples = 100;
    const float D = static_cast<float>(end - start);
    const float f = static_cast<float>(count - 1);
    const float p = startSpeed;
    const float q = endSpeed;
    // g and k are the cubic and quadratic coefficients that make the position reach D at h = f
    // with slope q there. With D = 10, f = 10, p = 0.5 and q = 1.5, g is 0 and k is 0.5, so h = 5
    // gives position 3.75 and h = 10 gives 10.
    const float g = (-2.0f * D / f + p + q) / f;
    const float k = 3.0f * D / f - 2.0f * p - q;
    VtDArray<float> samples(kSamples);
    samples[0] = 1.0f;
    samples[kSamples - 1] = 0.0f;
    for (int i = 1; i < kSamples - 1; ++i) {
        const float h = static_cast<float>(i) * f / static_cast<float>(kSamples - 1);
        float position = ((h * g + k) * h / f + p) * h;
        // Unequal speeds can make the cubic leave 0..D; clamping keeps the samples from asking for
        // frames outside the range.
        if (position < 0.0f) position = 0.0f;
        // Samples hold the share of the range still to go, hence 1 at the start and 0 at the end.
        samples[i] = 1.0f - (position < D ? position : D) / D;
    }
    return VtInterpFloatArrayCurve(samples);
}
