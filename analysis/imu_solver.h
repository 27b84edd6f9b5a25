#pragma once

#include "analysis/analyze_manager.h"
#include "capture/imu_calibration.h"
#include "math/coord_system.h"
#include "math/point.h"
#include "problem/body_definition.h"
#include "problem/limits.h"
#include "problem/problem_definition.h"
#include "project/search_parameters.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

struct VpBone;
struct VpMarker;
struct VpVector;

class VhpIMUSolver;

// IMU constraints of an analysis problem. Every IMU adds two bodies under the world to the
// problem's working definitions: an orientation constraint body with three free translation
// variables and three artificial marker pairs to the IMU's body (a triangle that turns the
// body towards the sensed orientation), and a position constraint body with one pair (that
// pulls the mounting point towards the sensed position). After the manager is built the IMU
// solvers are connected to the solver markers of those pairs.

// The marker ids of one pair: body marker on the IMU's body, constraint marker on the
// constraint body.
struct ConstraintMarkerPair
{
    int bodyMarkerId = 0;
    int constraintMarkerId = 0;
};

// What one IMU added, kept during set-up only. The solver is not owned.
struct ProblemConstraints
{
    VtDArray<ConstraintMarkerPair> orientationPairs;  // three
    int translationVariableIds[3] = {0, 0, 0};        // X, Y, Z of the orientation body
    ConstraintMarkerPair positionPair;
    VhpIMUSolver* solver = nullptr;
};

// Copies definition and bodyDefinition, adds every IMU's constraints to the copies, builds
// the manager from them with critical-variable mode 0 and connects the solvers. False as soon
// as status holds an error.
bool setupWithIMUs(VhpAnalyzeManager& manager, const VhPDD& definition, const VhBD& bodyDefinition,
                   const VhSysVarLimitList& limits, const VhSearchParameters& searchParameters,
                   const VtDArray<VhpIMUSolver*>& solvers, VtStatus& status);
// The same for one IMU.
bool setupWithIMU(VhpAnalyzeManager& manager, const VhPDD& definition, const VhBD& bodyDefinition,
                  const VhSysVarLimitList& limits, const VhSearchParameters& searchParameters, VhpIMUSolver& solver,
                  VtStatus& status);

// --- Steps ---

// Adds the constraint bodies, variables and markers of every IMU (names suffixed 1, 2, ...
// when there are several) and returns what was added in constraints (replaced). An IMU body
// the definition lacks stops with "Unable to configure IMU solver." and "No body named
// <name>." on status.
void addIMUConstraints(VtDArray<ProblemConstraints>& constraints, VhPDD& definition, VhBD& bodyDefinition,
                       const VtDArray<VhpIMUSolver*>& solvers, VtStatus& status);
// Hands every IMU solver its bone and markers from the built manager. "Missing body <name>."
// on status and false for an IMU body without a bone; an empty list is success.
bool connectIMUSolvers(const VtDArray<ProblemConstraints>& constraints, const VhpAnalyzeManager& manager,
                       VtStatus& status);

// The alignment and constraint placement of one IMU. Poses are row-vector rigid poses
// (p x R + t) of floats.
class VhpIMUSolver
{
public:
    struct Pose
    {
        VtPoint position{0.0f, 0.0f, 0.0f};
        VtMatrix3f rotation = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
        bool isNull = true;

        static Pose identity();
        Pose inverse() const;
        // This pose followed by next: rotation R x next.R, position t x next.R + next.t.
        Pose then(const Pose& next) const;
        // f = 0 gives from, f = 1 gives to; the rotation through the rotation vector between.
        static Pose interpolate(const Pose& from, const Pose& to, float f);
    };

    VhpIMUSolver() = default;

    // Takes the calibration (magnetometer data, mount from the base pose, fixed world pose
    // from the world pose, frame rate, time offset) and the body name; the alignment becomes
    // unknown and both samples absent. Fixed flags are kept.
    void configure(const ImuCalibration& calibration, const VtStr& bodyName);
    // A sensor sample: raw angles (32767 = pi) and a position in tenths of the solver's unit.
    void addSample(int frame, const float rawAngles[3], const VtPoint& position);

    void setPositionFixed(bool fixed);
    void setOrientationFixed(bool fixed);
    void setAlignmentPosition(const VtPoint& position);
    void setAlignmentRotation(const VtMatrix3f& rotation);
    void setAlignment(const Pose& pose);
    void clearAlignmentPosition() { m_alignmentPositionNull = true; }
    void clearAlignmentRotation() { m_alignmentRotationNull = true; }
    void requestWorldPositionCapture() { m_capturePosition = true; }
    void requestWorldOrientationCapture() { m_captureOrientation = true; }
    bool worldPositionCaptureRequested() const { return m_capturePosition; }
    bool worldOrientationCaptureRequested() const { return m_captureOrientation; }
    void setOrientationWeight(float weight) { m_orientationWeight = weight; }
    void setPositionWeight(float weight) { m_positionWeight = weight; }

    // Before a solve: the orientation triangle and the position pair from the sample. With a
    // manager and values the orientation constraint body is also moved onto the IMU's body.
    void placeConstraintMarkers(VhpAnalyzeManager* manager, VpVector* values);
    // Constraint marker at world, body marker at body (in the body's frame), both weighted.
    void setPositionConstraint(const VtPoint& world, const VtPoint& body, float weight);
    // After a solve: the alignment from the solved pose of the IMU's body.
    void update();

    // The current sample through the alignment; null without a sample or alignment.
    Pose sampleInWorld() const;
    // The body pose the sample implies (sampleInWorld with the mount taken off).
    Pose bodyPoseFromSample() const;
    // Previous and current samples interpolated by f, aligned, mount taken off.
    Pose bodyPoseAt(float f) const;
    // A world pose as the current sample through the inverse alignment (null: no sample).
    void setSampleFromWorld(const Pose& pose);

    const VtStr& bodyName() const { return m_bodyName; }
    VpBone* body() const { return m_body; }
    const VtDArray<VpMarker*>& orientationConstraintMarkers() const { return m_orientationConstraintMarkers; }
    const VtDArray<VpMarker*>& orientationBodyMarkers() const { return m_orientationBodyMarkers; }
    VpMarker* positionConstraintMarker() const { return m_positionConstraintMarker; }
    VpMarker* positionBodyMarker() const { return m_positionBodyMarker; }
    const int* translationVariableIds() const { return m_translationVariableIds; }
    Pose alignment() const;
    bool alignmentPositionNull() const { return m_alignmentPositionNull; }
    bool alignmentRotationNull() const { return m_alignmentRotationNull; }

    // --- Steps ---
    // Connection to the built manager's records (connectIMUSolvers).
    void connect(VpBone* body, const VtDArray<VpMarker*>& orientationConstraint,
                 const VtDArray<VpMarker*>& orientationBody, const int translationIds[3],
                 VpMarker* positionConstraint, VpMarker* positionBody);
    // Triangle of radius 10 sqrt(weight) (a weight below 0 counts as 0) turned by rotation.
    void placeTriangle(const VtMatrix3f& rotation, float weight);
    void switchPositionPairOff();
    // The mount as a pose.
    Pose mount() const;

private:
    struct Sample
    {
        int frame = 0;
        Pose pose;
        bool absent = true;
        bool fresh = false;
    };

    VtPoint m_alignmentPosition{0.0f, 0.0f, 0.0f};
    bool m_alignmentPositionNull = true;
    VtMatrix3f m_alignmentRotation = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
    bool m_alignmentRotationNull = true;
    Sample m_current;
    Sample m_previous;
    float m_magScale[3] = {1.0f, 1.0f, 1.0f};
    float m_magOffset[3] = {0.0f, 0.0f, 0.0f};
    VtPoint m_mountPosition{0.0f, 0.0f, 0.0f};
    VtMatrix3f m_mountRotation = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
    VtPoint m_fixedWorldPosition{0.0f, 0.0f, 0.0f};
    VtMatrix3f m_fixedWorldRotation = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
    float m_frameRate = 100.0f;
    float m_timeOffset = 0.0f;
    VpBone* m_body = nullptr;
    VtDArray<VpMarker*> m_orientationConstraintMarkers;
    VtDArray<VpMarker*> m_orientationBodyMarkers;
    int m_translationVariableIds[3] = {0, 0, 0};
    VpMarker* m_positionConstraintMarker = nullptr;
    VpMarker* m_positionBodyMarker = nullptr;
    VtPoint m_targetPosition{0.0f, 0.0f, 0.0f};
    VtMatrix3f m_targetRotation = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
    VtStr m_bodyName;
    float m_orientationWeight = 1.0f;
    float m_positionWeight = 0.0f;
    bool m_positionFixed = false;
    bool m_orientationFixed = false;
    bool m_capturePosition = false;
    bool m_captureOrientation = false;
};
