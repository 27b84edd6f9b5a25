/*
 * Turns one frame's measured marker positions into solver input and runs the solve, or skips it.
 * createMotion first writes the loss line, then asks solveIsWanted and frameNeedsSolve. A skipped
 * frame clears the prediction flags and returns 0. Otherwise the measured positions replace the
 * predictions in place, and filtering, scaling, weight update and solve all work on that same
 * array, so their order matters.
 */
#include "driver/run/create_motion.h"

#include "clientlink/parameter_changed_message.h"
#include "driver/output/result_files.h"
#include "toolkit/check.h"

#include <cmath>

namespace {

constexpr int kMarkerSlots = MarkerMotionState::kSlots;

int fieldNumberOf(const CreateMotionOptions& options, int frameCounter)
{
    return markerLossFieldNumber(options.startId, options.startOffset, frameCounter,
                                 options.trackingSkip, options.reverseIds);
}

// Each marker seen this frame and identified moves towards its last solved position,
// or, after a frame without a solve, towards its identified position when that is moving.
void filterPositions(CreateMotionMarkers& markers, float g)
{
    const MarkerMotionState& motion = *markers.motion;
    for (int m = 0; m < markers.markerCount; ++m) {
        if (markers.rayCounts[m] == 0 || !motion.visible[m]) continue;
        if (markers.previousSolvedValid[m] != 0) {
            filterPointTowards(markers.predictedPositions[m], markers.previousSolvedPositions[m], g);
        } else if (motion.velocityValid[m]) {
            filterPointTowards(markers.predictedPositions[m], motion.finalPositions[m], g);
        }
    }
}

void setAll(unsigned char* bytes, int count, unsigned char value)
{
    for (int m = 0; m < count; ++m) bytes[m] = value;
}

}  // namespace

void filterPointTowards(Point& point, const Point& target, float g)
{
    const Point delta{target.x - point.x, target.y - point.y, target.z - point.z};
    // The negated test below also returns when the sum is NaN, which leaves the point unchanged.
    const float denominator = std::sqrt(pointDot(delta, delta)) + g;
    // g = 0 with P = T would divide 0 by 0: nothing to move then, as for any g = 0.
    if (!(denominator > 0.0f)) return;
    // With g = 1, a point 1 away from its target moves 0.5, while one 9 away moves only 0.9. For
    // positive g the step stays shorter than g.
    const float t = g / denominator;
    point.set(point.x + delta.x * t, point.y + delta.y * t, point.z + delta.z * t);
}

bool solveIsWanted(const CreateMotionOptions& options)
{
    return options.controllerMode || options.valueChannelServer || options.motionFileOpen ||
           options.predictionWeight != 0.0f;
}

bool frameNeedsSolve(const CreateMotionMarkers& markers, const CreateMotionOptions& options,
                     const CreateMotionFrame& frame, int lastSolveFrame)
{
    for (int m = 0; m < markers.markerCount; ++m) {
        if (markers.framePresent[m] == 0) continue;
        // A present marker without a prediction forces a solve, whatever the skip settings say.
        if (markers.predictedValid[m] == 0) return true;
        if (options.frameSkip == 0 && !markers.motion->solvedVelocityValid[m]) return true;
    }
    // The distance since the last solve is scaled by trackingSkip. With trackingSkip 2 and
    // frameSkip 4, two frames give 4, which is not above 4, and the third gives 6 and solves.
    const int skipped = (frame.frameCounter - lastSolveFrame) * options.trackingSkip;
    const bool plainRule = options.frameSkip <= 0 || skipped > options.frameSkip;
    if (options.adaptiveFrameSkip != 0) {
        // Pending input puts the solve off only up to this limit; a negative maxFrameSkip means no
        // limit. With frameSkip 0, trackingSkip 1 and maxFrameSkip 3, waiting input holds back
        // three frames and the fourth solves, unless a marker forced one earlier.
        if (options.maxFrameSkip >= 0 && skipped > options.maxFrameSkip) return plainRule;
        return frame.dataPending ? false : plainRule;
    }
    return plainRule;
}

void createMotionDebugHook(const int*, const PredictionSpheres&, const Point*, int) {}

int createMotion(CreateMotionMarkers& markers, const CreateMotionOptions& options,
                 const CreateMotionFrame& frame, AnalysisModel& model, VtDArray<Problem>& problems,
                 CreateMotionSeams& seams, int& lastSolveFrame, int& analysedFrames)
{
    const int count = markers.markerCount;
    MOKAR_CHECK(count >= 0 && count <= kMarkerSlots);  // the run's tables hold 1700 markers
    MOKAR_CHECK(markers.spheres.pointWeights != nullptr && markers.spheres.rayWeights != nullptr);
    const int k = frame.frameCounter;
    // The loss line and the solve share this number, so both tag the frame alike.
    const int fieldNumber = fieldNumberOf(options, k);

    // Written before the solve decision, so skipped frames get their line too.
    if (options.markerLossFile != nullptr && count > 0) {
        writeMarkerLossLine(options.markerLossFile, fieldNumber, markers.rayCounts, count,
                            options.markerLossFileName);
    }

    if (!solveIsWanted(options) || !frameNeedsSolve(markers, options, frame, lastSolveFrame)) {
        // Only the flags are cleared; the positions stay for the message below. lastSolveFrame
        // also stays, so the skip distance keeps growing until a solve.
        setAll(markers.predictedValid, count, 0);
        // The controller sees the predictions of a frame without a solve.
        if (options.markerSwitch && options.controllerMode) {
            seams.sendMarkerPositions(markers.predictedPositions, count);
        }
        if (options.controllerMode) seams.sendFrameEnd();
        return 0;
    }

    // This must follow the decision above, because frameNeedsSolve reads the predictedValid flags
    // that are overwritten here.
    for (int m = 0; m < count; ++m) {
        markers.predictedPositions[m] = markers.framePositions[m];
        markers.predictedValid[m] = markers.framePresent[m];
    }
    if (options.filterLevel > 0.0f && k > 0 && frame.predictionReseedFrames == 0 && count > 0) {
        filterPositions(markers, options.filterLevel);
    }
    // The copy is taken after filtering but before predictedValid is set to 1 throughout, so
    // outputValid still tells which markers were present.
    for (int m = 0; m < count; ++m) {
        markers.outputPositions[m] = markers.predictedPositions[m];
        markers.outputValid[m] = markers.predictedValid[m];
    }

    if (model.scalingFinished == 0 && !frame.reinitActive && options.autoScale != 0) {
        seams.autoScaleModels(model, markers.predictedPositions, markers.rayCounts, problems);
        // The flag is tested again because the step above may have just set it; the values go out
        // in the frame that finishes scaling.
        if (model.scalingFinished != 0) seams.sendSubjectValues();
    }
    if (options.markerSwitch && options.controllerMode) {
        seams.sendMarkerPositions(markers.predictedPositions, count);
    }

    // Copying this record copies two pointers, so the weights filled through it are the same
    // arrays the solve input receives.
    const PredictionSpheres spheres = markers.spheres;
    // With lastMotionFrame at its default of -1, frame 0 passes 1.
    seams.updatePredictionSpheres(spheres, markers, options, frame, k - frame.lastMotionFrame);
    createMotionDebugHook(markers.rayCounts, spheres, markers.outputPositions, count);

    // Pending resets come before the solve so that those problems start over with this frame's
    // positions.
    for (int p = 0; p < problems.count(); ++p) {
        if (problems[p].resetPending) seams.resetAnalyzeManager(problems[p]);
    }
    setAll(markers.predictedValid, count, 1);

    SolveAllProblemsInput input;
    input.model = &model;
    input.positions = markers.predictedPositions;
    input.positionValid = markers.predictedValid;
    input.rays = markers.rays;
    input.rayCounts = markers.rayCounts;
    input.markerCount = count;
    input.sysVarValues = frame.sysVarValues;
    input.sysVarCount = frame.sysVarCount;
    input.spheres = spheres;
    input.problems = &problems;
    input.fieldNumber = fieldNumber;
    input.mappedIds = frame.mappedIds;
    input.frameCounter = k;
    // This object lives on the stack, so the pointer to it is valid only until createMotion
    // returns.
    SendParameterChangedMessageFunction toClient;
    input.parameterChanged = &toClient;
    seams.solveAllProblems(input);

    ++analysedFrames;
    lastSolveFrame = k;
    return 1;
}
