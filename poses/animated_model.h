#pragma once

#include "math/coord_system.h"
#include "model/graphic_model.h"
#include "modeldata/graphic_mapping.h"
#include "motion/interp_curve.h"
#include "motion/motion.h"

class VaAnimatedModel;

// Called before each interpolated frame of a retiming with the output motion, the caller's
// data and the new frame id (and, when stretching, the step number); false aborts.
using VaResampleProgress = bool (*)(const VaAnimatedModel& model, VaMotion& out, void* data, int newFrameId);
using VaStretchProgress = bool (*)(const VaAnimatedModel& model, VaMotion& out, void* data, int newFrameId,
                                   float step);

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

    // --- Retiming: output frames are appended to out; the motion itself is only read ---
    // Rebuilds [start, end] with count frames taken along the curve (null: evenly) and
    // renumbers the frames after it. False when progress aborts or a frame that an
    // interpolated frame needs is missing ("Frame %d is not in the motion." on the default
    // status); out then holds the frames produced so far.
    bool resampleRange(int start, int end, int count, VaMotion& out, const VtInterpCurve* curve,
                       VaResampleProgress progress, void* data) const;
    // Rebuilds [start, end] over a length of frames (a float).
    bool stretchRange(int start, int end, VaMotion& out, const VtInterpCurve* curve, VaStretchProgress progress,
                      float length, void* data) const;
    // resampleRange along a speed ramp from startSpeed to endSpeed (source frames per output
    // frame) when count >= 2, evenly otherwise.
    bool changeSpeed(int start, int end, int count, VaMotion& out, VaResampleProgress progress, float startSpeed,
                     float endSpeed, void* data) const;
    // changeSpeed with frameCountForSpeeds frames.
    bool changeSpeedAverage(int start, int end, VaMotion& out, VaResampleProgress progress, void* data,
                            float startSpeed, float endSpeed) const;
    // The frame rate := the motion's FRAME_RATE when it has one; -1 without a motion.
    void updateFrameRate();
    float frameRate() const { return m_frameRate; }

    // --- Steps ---
    // Appends copies of the frames with ids from..to; returns the id that stopped the walk
    // (-1 when the motion ended).
    int copyFramesUpTo(VaMotion& out, int from, int to) const;
    // Appends copies of the frames from fromId to the end, the first numbered newId, the
    // others keeping their distances.
    void appendRenumberedFrames(int fromId, VaMotion& out, int newId) const;
    // result = the frame at p = u (last - first) + first, u = curve(t) or t: frame trunc(p),
    // interpolated towards trunc(p) + 1 by the fraction of p. False (message pushed) when a
    // needed frame is missing.
    bool frameAt(VaFrame& result, int first, int last, const VtInterpCurve* curve, float t) const;

    const VaGraphicModel* model() const { return m_model; }
    const VaGraphicMapping* mapping() const { return m_mapping; }
    void setMapping(const VaGraphicMapping* mapping) { m_mapping = mapping; }
    const VaMotion* motion() const { return m_motion; }
    void setMotion(const VaMotion* motion) { m_motion = motion; }

private:
    const VaGraphicModel* m_model;
    const VaGraphicMapping* m_mapping;
    const VaMotion* m_motion;
    float m_frameRate = -1.0f;
};

// int((end - start) / ((startSpeed + endSpeed) / 2) + 1.5): the number of output frames when
// the speed changes evenly from startSpeed to endSpeed.
int frameCountForSpeeds(int start, int end, float startSpeed, float endSpeed);

// The speed-ramp easing curve of changeSpeed: 100 samples of the cubic whose slope is
// startSpeed at the first output frame and endSpeed at the last and which covers the range.
VtInterpFloatArrayCurve speedRampCurve(int start, int end, int count, float startSpeed, float endSpeed);
