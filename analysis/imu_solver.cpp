/*
 * Ties IMU samples to a body solve and keeps the alignment that carries sensor space into world
 * space. Setup extends copies of the problem definitions with constraint bodies, builds the
 * manager and then hands each solver its bone and markers. The cycle after that is addSample(),
 * placeConstraintMarkers(), the solve, update(): the sample becomes marker targets, and the solved
 * bone corrects the alignment used for the next placement. configure() has to come before setup,
 * because the constraints are attached to the body name it stores.
 */
#include "analysis/imu_solver.h"

#include "math/rotation.h"
#include "solver/bone.h"
#include "solver/marker.h"
#include "solver/numeric_vector.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

bool hasError(const VtStatus& status) { return status.first() != nullptr && status.first()->isError(); }

VtPoint add(const VtPoint& a, const VtPoint& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VtPoint subtract(const VtPoint& a, const VtPoint& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VtPoint scaled(const VtPoint& a, float f) { return {a.x * f, a.y * f, a.z * f}; }

VtPoint rowTimes(const VtPoint& v, const VtMatrix3f& m)
{
    VtPoint out;
    VtMatrix3fVectorTimes(out, v, m.m);
    return out;
}

VtMatrix3f product(const VtMatrix3f& a, const VtMatrix3f& b)
{
    VtMatrix3f out;
    VtMatrix3fMultiply(out.m, a.m, b.m);
    return out;
}

VtMatrix3f transposed(const VtMatrix3f& a)
{
    VtMatrix3f out;
    VtMatrix3fTranspose(out.m, a.m);
    return out;
}

// The rotation interpolated from a towards b by f.
VtMatrix3f interpolateRotation(const VtMatrix3f& a, const VtMatrix3f& b, float f)
{
    // transposed(a) times b is the turn that leads from a to b. The length of its rotation vector
    // is the angle, so scaling by f keeps the axis and takes that share: 90 degrees at f = 0.5
    // gives 45.
    VtPoint v;
    VtMatrix3fToRotationVector(product(transposed(a), b).m, v);
    VtMatrix3f step;
    VtMatrix3fFromRotationVector(step.m, scaled(v, f));
    return product(a, step);
}

VtPoint fromVp(const VpPoint& p)
{
    return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}

VpPoint toVp(const VtPoint& p) { return VpPoint(p.x, p.y, p.z); }

// The IMU's world pose from its body's solved frame: the mount, then the bone.
VhpIMUSolver::Pose boneFramePose(const VpBone& bone)
{
    const VpMatrix3& r = bone.globalFrame.rotation;
    VhpIMUSolver::Pose pose;
    pose.rotation = {{static_cast<float>(r.m00), static_cast<float>(r.m01), static_cast<float>(r.m02),
                      static_cast<float>(r.m10), static_cast<float>(r.m11), static_cast<float>(r.m12),
                      static_cast<float>(r.m20), static_cast<float>(r.m21), static_cast<float>(r.m22)}};
    pose.position = fromVp(bone.globalFrame.position);
    pose.isNull = false;
    return pose;
}

// A body under the world with an identity base, in both definitions.
VhPDDBodyMap* addConstraintBody(VhPDD& definition, VhBD& bodyDefinition, const VtStr& name)
{
    VhPDDBodyMap* body = definition.addBody(name, kReferenceSystemZero, definition.maxGraphicsNumber() + 1);
    VhBDBody geometry;
    geometry.name = name;
    bodyDefinition.addBody(geometry);
    return body;
}

// An artificial pair of weight 1 from the IMU's body to the constraint body, both at the origin.
ConstraintMarkerPair addConstraintPair(VhPDD& definition, VhBD& bodyDefinition, const VtStr& imuBody,
                                       const VtStr& constraintBody)
{
    // Ids follow the current maximum: with 40 the body marker becomes 41 and the constraint marker
    // 42. The next pair gets fresh ids only if maxMarkerId() counts the artificial markers added
    // here.
    const int m = definition.maxMarkerId();
    VhPDDArtificialMarker pair;
    pair.id = m + 1;
    pair.bodyName = imuBody;
    pair.secondId = m + 2;
    pair.secondBodyName = constraintBody;
    pair.weight = 1.0f;
    definition.addArtificialMarker(pair);
    bodyDefinition.addArtificialMarkerPair(VhBDMarker{m + 1, 0.0f, 0.0f, 0.0f}, VhBDMarker{m + 2, 0.0f, 0.0f, 0.0f});
    return ConstraintMarkerPair{m + 1, m + 2};
}

}  // namespace

// --- Set-up ---

void addIMUConstraints(VtDArray<ProblemConstraints>& constraints, VhPDD& definition, VhBD& bodyDefinition,
                       const VtDArray<VhpIMUSolver*>& solvers, VtStatus& status)
{
    constraints = VtDArray<ProblemConstraints>();
    const int n = solvers.count();
    for (int i = 0; i < n; ++i) {
        VhpIMUSolver* solver = solvers[i];
        const VtStr suffix = n == 1 ? VtStr("") : VtStr(std::to_string(i + 1).c_str());
        // Checked before anything is added for this solver, but earlier solvers have already
        // extended the definitions by then. After an error the definitions are therefore to be
        // dropped, as setupWithIMUs() does with its copies.
        if (!definition.hasBody(solver->bodyName())) {
            status.error("Unable to configure IMU solver.");
            status.error("No body named " + solver->bodyName() + ".");
            return;
        }
        ProblemConstraints added;
        added.solver = solver;
        const VtStr orientationName = VtStr("OrientConstraint") + suffix;
        VhPDDBodyMap* orientation = addConstraintBody(definition, bodyDefinition, orientationName);
        for (int k = 0; k < 3; ++k)
            added.orientationPairs.append(
                addConstraintPair(definition, bodyDefinition, solver->bodyName(), orientationName));
        static const char* const kAxes[3] = {" TX", " TY", " TZ"};
        for (int k = 0; k < 3; ++k) {
            // Each variable is appended before the next id is requested, so a maximum of 57 yields
            // 58, 59 and 60. Mapping them to the orientation body lets it slide freely, so its
            // triangle pulls on the rotation of the IMU's body and not on its place.
            const int id = definition.maxSysVarId() + 1;
            VtDArray<VhPDDSysVar> variable;
            variable.append(VhPDDSysVar{id, orientationName + kAxes[k]});
            definition.appendSysVars(variable);
            orientation->setMappingVar(k, id);
            added.translationVariableIds[k] = id;
        }
        const VtStr positionName = VtStr("PositionConstraint") + suffix;
        // No variable is mapped to this body and its base is identity, so it stays at the world
        // origin and its marker's local coordinates are world coordinates. setPositionConstraint()
        // depends on that.
        addConstraintBody(definition, bodyDefinition, positionName);
        added.positionPair = addConstraintPair(definition, bodyDefinition, solver->bodyName(), positionName);
        constraints.append(added);
    }
}

bool connectIMUSolvers(const VtDArray<ProblemConstraints>& constraints, const VhpAnalyzeManager& manager,
                       VtStatus& status)
{
    for (const ProblemConstraints& c : constraints) {
        VpBone* body = manager.findBody(c.solver->bodyName());
        if (body == nullptr) {
            status.error("Missing body " + c.solver->bodyName() + ".");
            return false;
        }
        VtDArray<VpMarker*> constraintMarkers;
        VtDArray<VpMarker*> bodyMarkers;
        for (const ConstraintMarkerPair& pair : c.orientationPairs) {
            constraintMarkers.append(manager.marker(pair.constraintMarkerId));
            bodyMarkers.append(manager.marker(pair.bodyMarkerId));
        }
        c.solver->connect(body, constraintMarkers, bodyMarkers, c.translationVariableIds,
                          manager.marker(c.positionPair.constraintMarkerId),
                          manager.marker(c.positionPair.bodyMarkerId));
    }
    return true;
}

bool setupWithIMUs(VhpAnalyzeManager& manager, const VhPDD& definition, const VhBD& bodyDefinition,
                   const VhSysVarLimitList& limits, const VhSearchParameters& searchParameters,
                   const VtDArray<VhpIMUSolver*>& solvers, VtStatus& status)
{
    VhPDD extended = definition;
    VhBD extendedBodies = bodyDefinition;
    VtDArray<ProblemConstraints> constraints;
    addIMUConstraints(constraints, extended, extendedBodies, solvers, status);
    if (hasError(status)) return false;
    manager.setup(extended, extendedBodies, limits, searchParameters, status);
    if (hasError(status) || !manager.isBuilt()) return false;
    manager.setCriticalVariableMode(0);
    return connectIMUSolvers(constraints, manager, status) && !hasError(status);
}

bool setupWithIMU(VhpAnalyzeManager& manager, const VhPDD& definition, const VhBD& bodyDefinition,
                  const VhSysVarLimitList& limits, const VhSearchParameters& searchParameters, VhpIMUSolver& solver,
                  VtStatus& status)
{
    VtDArray<VhpIMUSolver*> solvers;
    solvers.append(&solver);
    return setupWithIMUs(manager, definition, bodyDefinition, limits, searchParameters, solvers, status);
}

// --- Poses ---

VhpIMUSolver::Pose VhpIMUSolver::Pose::identity()
{
    Pose pose;
    pose.isNull = false;
    return pose;
}

VhpIMUSolver::Pose VhpIMUSolver::Pose::inverse() const
{
    Pose out;
    out.isNull = isNull;
    out.rotation = transposed(rotation);
    out.position = scaled(rowTimes(position, out.rotation), -1.0f);
    return out;
}

VhpIMUSolver::Pose VhpIMUSolver::Pose::then(const Pose& next) const
{
    Pose out;
    out.isNull = isNull || next.isNull;
    out.rotation = product(rotation, next.rotation);
    out.position = add(rowTimes(position, next.rotation), next.position);
    return out;
}

VhpIMUSolver::Pose VhpIMUSolver::Pose::interpolate(const Pose& from, const Pose& to, float f)
{
    // The end points are returned as they are, which avoids rounding through the rotation vector
    // and also keeps a null pose at the other end from making the result null.
    if (f == 0.0f) return from;
    if (f == 1.0f) return to;
    Pose out;
    out.isNull = from.isNull || to.isNull;
    out.position = add(from.position, scaled(subtract(to.position, from.position), f));
    out.rotation = interpolateRotation(from.rotation, to.rotation, f);
    return out;
}

// --- The solver ---

void VhpIMUSolver::configure(const ImuCalibration& calibration, const VtStr& bodyName)
{
    std::copy(calibration.scale, calibration.scale + 3, m_magScale);
    std::copy(calibration.offset, calibration.offset + 3, m_magOffset);
    m_mountPosition = {calibration.basePose.translation[0], calibration.basePose.translation[1],
                       calibration.basePose.translation[2]};
    m_mountRotation = calibration.basePose.rotation;
    m_fixedWorldPosition = {calibration.worldPose.translation[0], calibration.worldPose.translation[1],
                            calibration.worldPose.translation[2]};
    m_fixedWorldRotation = calibration.worldPose.rotation;
    m_frameRate = calibration.frameRate;
    m_timeOffset = calibration.timeOffset;
    m_bodyName = bodyName;
    // An alignment found with another mount or world pose no longer applies. setPositionFixed()
    // and setOrientationFixed() copy the fixed world pose into the alignment at the moment they
    // are called, so they have to be called after configure() to take effect on it.
    m_alignmentPositionNull = true;
    m_alignmentRotationNull = true;
    m_current = Sample();
    m_previous = Sample();
}

void VhpIMUSolver::addSample(int frame, const float rawAngles[3], const VtPoint& position)
{
    // After a gap the history is dropped, so bodyPoseAt() does not interpolate across it: the
    // first sample stands alone, and only the second has a previous one.
    if (m_current.absent) {
        m_previous = Sample();
        m_current.pose = Pose::identity();
    } else {
        m_previous = m_current;
    }
    m_current.frame = frame;
    m_current.pose.rotation = imuRawAnglesToMatrix(rawAngles);
    m_current.pose.position = {position.x / 10.0f, position.y / 10.0f, position.z / 10.0f};
    m_current.pose.isNull = false;
    m_current.absent = false;
    m_current.fresh = true;
}

void VhpIMUSolver::setPositionFixed(bool fixed)
{
    m_positionFixed = fixed;
    if (fixed) setAlignmentPosition(m_fixedWorldPosition);
}

void VhpIMUSolver::setOrientationFixed(bool fixed)
{
    m_orientationFixed = fixed;
    if (fixed) setAlignmentRotation(m_fixedWorldRotation);
}

void VhpIMUSolver::setAlignmentPosition(const VtPoint& position)
{
    m_alignmentPosition = position;
    m_alignmentPositionNull = false;
}

void VhpIMUSolver::setAlignmentRotation(const VtMatrix3f& rotation)
{
    m_alignmentRotation = rotation;
    m_alignmentRotationNull = false;
}

void VhpIMUSolver::setAlignment(const Pose& pose)
{
    setAlignmentPosition(pose.position);
    setAlignmentRotation(pose.rotation);
}

VhpIMUSolver::Pose VhpIMUSolver::alignment() const
{
    Pose pose;
    pose.position = m_alignmentPosition;
    pose.rotation = m_alignmentRotation;
    pose.isNull = m_alignmentPositionNull || m_alignmentRotationNull;
    return pose;
}

VhpIMUSolver::Pose VhpIMUSolver::mount() const
{
    Pose pose;
    pose.position = m_mountPosition;
    pose.rotation = m_mountRotation;
    pose.isNull = false;
    return pose;
}

void VhpIMUSolver::connect(VpBone* body, const VtDArray<VpMarker*>& orientationConstraint,
                           const VtDArray<VpMarker*>& orientationBody, const int translationIds[3],
                           VpMarker* positionConstraint, VpMarker* positionBody)
{
    m_body = body;
    m_orientationConstraintMarkers = orientationConstraint;
    m_orientationBodyMarkers = orientationBody;
    std::copy(translationIds, translationIds + 3, m_translationVariableIds);
    m_positionConstraintMarker = positionConstraint;
    m_positionBodyMarker = positionBody;
}

void VhpIMUSolver::placeTriangle(const VtMatrix3f& rotation, float weight)
{
    // The orientation weight sets the size of the triangle while the marker weights stay 1. Weight
    // 1 gives radius 10 and weight 4 gives 20, so the same angular error counts four times in
    // squared distance. Weight 0 collapses the corners to the origin, where they say nothing about
    // rotation.
    const float r = 10.0f * std::sqrt(std::max(weight, 0.0f));
    // -0.50000006 is the float one step beyond -0.5 (0xBF000001); 0.8660254 is 0x3F5DB3D7.
    const VtPoint corners[3] = {{r, 0.0f, 0.0f}, {-0.50000006f * r, 0.8660254f * r, 0.0f},
                                {-0.50000006f * r, -0.8660254f * r, 0.0f}};
    for (int i = 0; i < 3; ++i) {
        if (i < m_orientationConstraintMarkers.count() && m_orientationConstraintMarkers[i] != nullptr) {
            // Only the constraint side is turned. With a radius above 0, all pairs can coincide
            // only when the body's own rotation equals the given one.
            m_orientationConstraintMarkers[i]->localCoordinates = toVp(rowTimes(corners[i], rotation));
            m_orientationConstraintMarkers[i]->weight = 1.0;
        }
        if (i < m_orientationBodyMarkers.count() && m_orientationBodyMarkers[i] != nullptr) {
            m_orientationBodyMarkers[i]->localCoordinates = toVp(corners[i]);
            m_orientationBodyMarkers[i]->weight = 1.0;
        }
    }
}

void VhpIMUSolver::switchPositionPairOff() { setPositionConstraint({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f); }

void VhpIMUSolver::setPositionConstraint(const VtPoint& world, const VtPoint& body, float weight)
{
    if (m_positionConstraintMarker != nullptr) {
        m_positionConstraintMarker->localCoordinates = toVp(world);
        m_positionConstraintMarker->weight = weight;
    }
    if (m_positionBodyMarker != nullptr) {
        m_positionBodyMarker->localCoordinates = toVp(body);
        m_positionBodyMarker->weight = weight;
    }
}

void VhpIMUSolver::placeConstraintMarkers(VhpAnalyzeManager* manager, VpVector* values)
{
    // The first branch also runs while the rotation is unknown; sampleInWorld() is then null and
    // both constraints are neutralised. The orientation-only branch is left for a known rotation
    // with an unknown position.
    if (!m_alignmentPositionNull || m_alignmentRotationNull) {
        const Pose world = sampleInWorld();
        if (world.isNull) {
            placeTriangle(Pose::identity().rotation, 0.0f);
        } else {
            // The triangle sits on the body's axes, so the mount is taken off to get the pose the
            // body should have. The position pair needs no such step, as its body marker lies at
            // the mount point itself.
            const Pose target = mount().inverse().then(world);
            m_targetPosition = target.position;
            m_targetRotation = target.rotation;
            placeTriangle(target.rotation, m_orientationWeight);
            setPositionConstraint(world.position, m_mountPosition, m_positionWeight);
        }
        if (world.isNull) switchPositionPairOff();
    } else {
        // Orientation only.
        if (!m_current.absent) {
            m_targetRotation =
                product(transposed(m_mountRotation), product(m_current.pose.rotation, m_alignmentRotation));
            placeTriangle(m_targetRotation, m_orientationWeight);
        } else {
            placeTriangle(Pose::identity().rotation, 0.0f);
        }
        switchPositionPairOff();
    }
    if (manager == nullptr || values == nullptr) return;
    // Moves the free orientation body onto the IMU's body (the last pair decides).
    manager->meanError(*values);
    // The orientation body only translates, so its marker stands at local coordinates plus
    // translation. The translation that closes the gap is the body marker's model position minus
    // those coordinates: 12 against 10 gives 2. The solve then starts without an offset unrelated
    // to rotation.
    for (int i = 0; i < m_orientationBodyMarkers.count() && i < m_orientationConstraintMarkers.count(); ++i) {
        const VpMarker* bodyMarker = m_orientationBodyMarkers[i];
        const VpMarker* constraintMarker = m_orientationConstraintMarkers[i];
        if (bodyMarker == nullptr || constraintMarker == nullptr) continue;
        const double moved[3] = {bodyMarker->modelPosition.x - constraintMarker->localCoordinates.x,
                                 bodyMarker->modelPosition.y - constraintMarker->localCoordinates.y,
                                 bodyMarker->modelPosition.z - constraintMarker->localCoordinates.z};
        for (int k = 0; k < 3; ++k) {
            const int id = m_translationVariableIds[k];
            // Variable ids count from 1 and the vector from 0. An id outside the vector is
            // ignored, as is the 0 a solver holds before connect().
            if (id >= 1 && static_cast<uint32_t>(id) <= values->count) (*values)[static_cast<uint32_t>(id - 1)] = moved[k];
        }
    }
}

void VhpIMUSolver::update()
{
    if (m_body == nullptr) return;
    const Pose bodyPose = boneFramePose(*m_body);
    // The mount is given in the body's frame, so mount first and bone second yields the solved
    // world pose of the IMU itself, comparable with sampleInWorld().
    const Pose solved = mount().then(bodyPose);
    const Pose implied = bodyPoseFromSample();
    const Pose& sample = m_current.pose;

    // A capture replaces the alignment outright, even a fixed one, and needs a sample and a known
    // alignment. Without them the requests stay pending for a later update().
    if ((m_captureOrientation || m_capturePosition) && !implied.isNull) {
        if (m_captureOrientation) {
            // Solves sample x A = solved for A. The new rotation is stored before the position is
            // captured, because the position below is computed through m_alignmentRotation.
            setAlignmentRotation(product(transposed(sample.rotation), solved.rotation));
            m_captureOrientation = false;
            if (!m_capturePosition) return;
        }
        const Pose raw = mount().inverse().then(sample);
        setAlignmentPosition(subtract(bodyPose.position, rowTimes(raw.position, m_alignmentRotation)));
        m_capturePosition = false;
        return;
    }
    if (!m_capturePosition && !m_captureOrientation && !implied.isNull) {
        // Weights from 0 upwards become shares below 1: 0 gives 0, 1 gives 0.5, 3 gives 0.75. The
        // share a draws the blended pose from the solved position towards the sensed one, and b
        // does so for the rotation.
        const float a = 1.0f - 1.0f / (m_positionWeight + 1.0f);
        const float b = 1.0f - 1.0f / (m_orientationWeight + 1.0f);
        const Pose sensed = sampleInWorld();
        Pose blended;
        blended.isNull = false;
        blended.position = add(solved.position, scaled(subtract(sensed.position, solved.position), a));
        blended.rotation = interpolateRotation(solved.rotation, sensed.rotation, b);
        // The blended pose is carried back through the old alignment, giving the sample that would
        // have produced it. That is then mixed with the real sample into a virtual one.
        const VtMatrix3f alignmentTransposed = transposed(m_alignmentRotation);
        const VtMatrix3f backRotation = product(blended.rotation, alignmentTransposed);
        const VtPoint backPosition = rowTimes(subtract(blended.position, m_alignmentPosition), alignmentTransposed);
        // A fixed part gets share 0, so its virtual sample is the carried-back one. For a fixed
        // orientation newRotation then comes out as the old alignment, which matters because a
        // free position is still computed through it.
        const float ap = m_positionFixed ? 0.0f : a;
        const float bp = m_orientationFixed ? 0.0f : b;
        const VtPoint virtualPosition = add(scaled(backPosition, 1.0f - ap), scaled(sample.position, ap));
        const VtMatrix3f virtualRotation = bp == 0.0f ? backRotation : interpolateRotation(backRotation, sample.rotation, bp);
        // Picks the alignment that takes the virtual sample to the blended pose. With identity
        // rotations, old offset 0, sample at 10, IMU solved at 0 and position weight 1: blended 5,
        // carried back 5, virtual 7.5, so the offset becomes -2.5, a quarter of the way to the -10
        // that would match the solve.
        const VtMatrix3f newRotation = product(transposed(virtualRotation), blended.rotation);
        const VtPoint newPosition = subtract(blended.position, rowTimes(virtualPosition, newRotation));
        if (!m_positionFixed) setAlignmentPosition(newPosition);
        if (!m_orientationFixed) setAlignmentRotation(newRotation);
        return;
    }
    // With no usable alignment yet, the solved pose defines it in full instead of being blended:
    // IMU solved at 12 and sample at 2 give offset 10 under identity rotations. A fixed rotation
    // keeps its value and is the one the position is computed with.
    if (!m_current.absent) {
        const VtMatrix3f rotation = product(transposed(sample.rotation), solved.rotation);
        const VtMatrix3f used = m_orientationFixed ? m_alignmentRotation : rotation;
        if (!m_positionFixed) setAlignmentPosition(subtract(solved.position, rowTimes(sample.position, used)));
        if (!m_orientationFixed) setAlignmentRotation(rotation);
    }
}

VhpIMUSolver::Pose VhpIMUSolver::sampleInWorld() const
{
    if (m_current.absent || m_alignmentPositionNull || m_alignmentRotationNull) return Pose();
    Pose out;
    out.isNull = false;
    out.rotation = product(m_current.pose.rotation, m_alignmentRotation);
    out.position = add(rowTimes(m_current.pose.position, m_alignmentRotation), m_alignmentPosition);
    return out;
}

VhpIMUSolver::Pose VhpIMUSolver::bodyPoseFromSample() const
{
    const Pose world = sampleInWorld();
    if (world.isNull) return world;
    return mount().inverse().then(world);
}

VhpIMUSolver::Pose VhpIMUSolver::bodyPoseAt(float f) const
{
    if (m_current.absent) return Pose();
    Pose sample = m_current.pose;
    if (!m_previous.absent) sample = Pose::interpolate(m_previous.pose, m_current.pose, f);
    // Without a complete alignment the sample passes through unaligned, so the result is then in
    // sensor space, whereas bodyPoseFromSample() returns null.
    if (!m_alignmentPositionNull && !m_alignmentRotationNull) {
        Pose aligned = alignment();
        aligned.isNull = false;
        sample = sample.then(aligned);
    }
    return mount().inverse().then(sample);
}

void VhpIMUSolver::setSampleFromWorld(const Pose& pose)
{
    if (pose.isNull) {
        m_current.absent = true;
        return;
    }
    Pose sample = pose;
    if (!m_alignmentPositionNull && !m_alignmentRotationNull) {
        // Undoes sampleInWorld(): there R = S x A and p = s x A + t, so S = R x A^T and s = (p -
        // t) x A^T. The frame number and the previous sample stay untouched.
        const VtMatrix3f alignmentTransposed = transposed(m_alignmentRotation);
        sample.rotation = product(pose.rotation, alignmentTransposed);
        sample.position = rowTimes(subtract(pose.position, m_alignmentPosition), alignmentTransposed);
    }
    m_current.pose = sample;
    m_current.absent = false;
}
