/*
 * Solves bodies in closed form, one after the other down a tree. checkFastAnalysisBodies builds
 * the tree below a given root and ends the run on body layouts the closed forms do not cover, so
 * fastSolveBody needs the finished tree and does not repeat those checks. For each body it brings
 * the targets into the parent frame, picks one of three solvers by the degrees of freedom, and
 * passes the resulting bodyFrame on to the children. The frames stay in the tree between calls.
 */
#include "analysis/fast_analysis.h"

#include "analysis/object_solve.h"
#include "math/coord_system.h"
#include "math/point_triples.h"
#include "math/rotation.h"
#include "system/system_services.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>

namespace {

// Ends the run with "Error " + text + ": " and the text of the current system error.
[[noreturn]] void terminateSetup(const VtStr& text)
{
    // errno is copied first, because building the message may allocate and change it.
    const int error = errno;
    const VtStr message = "Error " + text + ": " + std::strerror(error);
    VtTerminate(message.c_str());
}

void setBaseFrame(RigidTransform& frame, const VtCoordSystem& baseMatrix)
{
    baseMatrix.getRotation(frame.R);
    frame.t = {baseMatrix(3, 0), baseMatrix(3, 1), baseMatrix(3, 2)};
}

// Variables, counts, the single rotation axis and the rotation order of one body map.
void takeDegreesOfFreedom(FastAnalysisBody& body, const VhPDDBodyMap& map)
{
    for (int k = 0; k < 6; ++k) {
        const int v = map.mappings[k].variable;
        // Negative marks a linear combination, 0 a locked degree of freedom and a positive number
        // the id of the driving variable.
        if (v < 0)
            terminateSetup("Body '" + body.name + " uses linear " +
                           "combinations, but FAST_ANALYSIS can't handle this.");
        body.sysVarIds[k] = v;
        if (v == 0) continue;
        if (k < 3) {
            ++body.translationCount;
        } else {
            ++body.rotationCount;
            body.singleRotationAxis = k - 3;
        }
    }
    // The loop leaves the last rotation axis it found, which is only meaningful when there was
    // exactly one; fastSolveBody relies on -1 otherwise.
    if (body.rotationCount != 1) body.singleRotationAxis = -1;
    if (body.rotationCount == 2)
        terminateSetup("Body " + body.name + " has two rotations. " +
                       "FAST_ANALYSIS cannot handle this.");
    const VtArray<int>& order = map.transformationOrder;
    // The order must have six entries, 1..3 in the first three places and 4..6 in the last three.
    // Order 1 2 3 6 4 5 passes and gives rotationOrder 3 1 2.
    bool translationsFirst = order.count() == 6;
    for (int i = 0; translationsFirst && i < 6; ++i) {
        const bool translation = order[i] >= 1 && order[i] <= 3;
        const bool rotation = order[i] >= 4 && order[i] <= 6;
        translationsFirst = i < 3 ? translation : rotation;
    }
    if (!translationsFirst)
        terminateSetup("Body " + body.name + " has rotations before " +
                       "translations in the transformation order.  FAST_ANALYSIS " +
                       "cannot handle this.");
    for (int k = 0; k < 3; ++k) body.rotationOrder[k] = order[3 + k] - 3;
}

// Weights, positions and indices grow together, so index i means the same marker in all of them
// and in measured, which is sized here and only refilled during the solve.
void takeMarkers(FastAnalysisBody& body, const VhPDD& definition, const VhBD& bodies)
{
    for (const VhPDDRealMarker* marker : definition.realMarkers) {
        if (marker == nullptr || marker->bodyName != body.name) continue;
        const VhBDMarker* position = bodies.findMarker(marker->id);
        if (position == nullptr) {
            VtStr text;
            text.format("Marker %d is in the problem definition, but not in the body definition.",
                        marker->id);
            terminateSetup(text);
        }
        body.markerWeights.append(marker->weight);
        body.markerPositions.append(Point{position->x, position->y, position->z});
        body.markerIndices.append(marker->id - 1);
        ++body.markerCount;
    }
    body.measured.resize(body.markerCount);
    if (body.markerCount == 0 && body.translationCount + body.rotationCount > 0)
        std::cerr << "Body " << body.name.c_str() << " has transformations, but no markers.\n";
}

// The children of parent; path holds the names from the root down to parent, so that a
// body that names one of them as its parent again is not walked a second time.
void addChildren(const VhPDD& definition, const VhBD& bodies, FastAnalysisBody& parent,
                 VtDArray<const VtStr*>& path)
{
    for (const VhPDDBodyMap* map : definition.bodies) {
        if (map == nullptr || map->parentName != parent.name) continue;
        bool onPath = false;
        for (const VtStr* name : path) onPath = onPath || *name == map->name;
        if (onPath) continue;
        auto* body = new FastAnalysisBody;
        parent.children.append(body);
        body->name = map->name;
        const VhBDBody* geometry = bodies.findBody(map->name);
        if (geometry == nullptr)
            terminateSetup("Body '" + map->name + "' is in the problem definition," +
                           " but not in the body definition.");
        setBaseFrame(body->baseFrame, geometry->baseMatrix);
        takeDegreesOfFreedom(*body, *map);
        takeMarkers(*body, definition, bodies);
        // The pointer refers to the name inside the heap-allocated body, which does not move when
        // children grows. It is taken off after the recursion, so siblings see only their own
        // ancestors.
        path.append(&body->name);
        addChildren(definition, bodies, *body, path);
        path.resize(path.count() - 1);
    }
}

void writeVariable(float* slice, int id, float value)
{
    if (id > 0) slice[id - 1] = value;
}

// Fit of the body-definition points onto the measured ones: the frame of three points, else
// the weighted rigid fit. False when it has no finite pose.
bool fitBody(RigidTransform& fit, const FastAnalysisBody& body)
{
    if (body.markerCount == 3) {
        transformBetweenPointTriples(fit, body.measured.data(), body.markerPositions.data());
    } else {
        fitRigidTransform(body.markerCount, body.markerWeights.data(), body.measured.data(),
                          body.markerPositions.data(), fit.R, fit.t, nullptr);
    }
    return isFinitePose(fit);
}

void solveByFit(FastAnalysisBody& body, float* slice)
{
    RigidTransform fit;
    // Leaving before any write keeps bodyFrame as last solved; the children are still solved from
    // that frame.
    if (!fitBody(fit, body)) return;
    writeVariable(slice, body.sysVarIds[0], fit.t.x);
    writeVariable(slice, body.sysVarIds[1], fit.t.y);
    writeVariable(slice, body.sysVarIds[2], fit.t.z);
    float angles[3] = {0.0f, 0.0f, 0.0f};
    matrix3ToEulerAngles(angles, body.rotationOrder, fit.R);
    for (int k = 0; k < 3; ++k) writeVariable(slice, body.sysVarIds[3 + k], angles[k]);
    body.bodyFrame.compose(fit, body.parentFrame);
}

void solveTranslation(FastAnalysisBody& body, float* slice)
{
    Point shift = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < body.markerCount; ++i) {
        shift.add(body.measured[i]);
        shift.subtract(body.markerPositions[i]);
    }
    // The shift is the unweighted mean offset: markers off by 1 and 3 along x give 2. The division
    // needs markerCount > 0, which fastSolveBody checks before the call.
    shift.scale(1.0f / static_cast<float>(body.markerCount));
    writeVariable(slice, body.sysVarIds[0], shift.x);
    writeVariable(slice, body.sysVarIds[1], shift.y);
    writeVariable(slice, body.sysVarIds[2], shift.z);
    // The shift is in the parent frame: it moves the frame by shift R.
    RigidTransform moved;
    moved.setIdentity();
    moved.t = shift;
    body.bodyFrame.compose(moved, body.parentFrame);
}

void solveSingleRotation(FastAnalysisBody& body, float* slice)
{
    const int a = body.singleRotationAxis;
    // u and w follow axis a in cyclic order (a = 1 gives u = 2 and w = 0), which keeps the sign of
    // the angle consistent for all three axes.
    const int u = (a + 1) % 3;
    const int w = (a + 2) % 3;
    float sine = 0.0f;
    float cosine = 0.0f;
    for (int i = 0; i < body.markerCount; ++i) {
        const float* ref = &body.markerPositions[i].x;
        const float* meas = &body.measured[i].x;
        // Summed cross and dot products in the plane across the axis; their ratio gives the
        // least-squares angle. For a = 2, a marker at (1, 0, 0) measured at (0, 1, 0) adds 1 to
        // sine and 0 to cosine: a quarter turn.
        sine += ref[u] * meas[w] - ref[w] * meas[u];
        cosine += ref[u] * meas[u] + ref[w] * meas[w];
    }
    const float angle = std::atan2(sine, cosine);
    writeVariable(slice, body.sysVarIds[3 + a], angle);
    float turn[9];
    if (a == 0) rotationMatrixX(turn, angle);
    if (a == 1) rotationMatrixY(turn, angle);
    if (a == 2) rotationMatrixZ(turn, angle);
    multiplyMatrix3(body.bodyFrame.R, turn, body.parentFrame.R);
    body.bodyFrame.t = body.parentFrame.t;
}

} // namespace

FastAnalysisBody::FastAnalysisBody()
{
    parentFrame.setIdentity();
    bodyFrame.setIdentity();
    baseFrame.setIdentity();
}

FastAnalysisBody::~FastAnalysisBody()
{
    for (FastAnalysisBody* child : children) delete child;
}

void checkFastAnalysisBodies(const VhPDD& definition, const VhBD& bodies,
                             FastAnalysisBody& parent)
{
    VtDArray<const VtStr*> path;
    path.append(&parent.name);
    addChildren(definition, bodies, parent, path);
}

void fastSolveBody(FastAnalysisBody& body, const Point* targets, float* slice)
{
    const bool free = body.translationCount + body.rotationCount > 0;
    if (body.markerCount > 0 && free) {
        for (int i = 0; i < body.markerCount; ++i) {
            Point offset = targets[body.markerIndices[i]];
            offset.subtract(body.parentFrame.t);
            // Undoes p R + t: with row vectors, multiplying R by the offset as a column equals
            // multiplying the offset by the transpose of R, the inverse of a rotation.
            multiplyMatrix3Vector(body.measured[i], body.parentFrame.R, offset);
        }
        if (body.rotationCount == 0) {
            solveTranslation(body, slice);
        } else if (body.translationCount == 0 && body.singleRotationAxis >= 0) {
            solveSingleRotation(body, slice);
        } else {
            // Translations with rotations, and three rotations alone.
            solveByFit(body, slice);
        }
    } else {
        // Locked entries have id 0 and are skipped, so zeros are written only for a body that has
        // variables but no markers.
        for (int id : body.sysVarIds) writeVariable(slice, id, 0.0f);
        body.bodyFrame = body.parentFrame;
    }
    for (FastAnalysisBody* child : body.children) {
        // Must follow the body's own solve, since it reads the new bodyFrame. The root's
        // parentFrame is not set here and stays as the constructor or the caller left it.
        child->parentFrame.compose(child->baseFrame, body.bodyFrame);
        fastSolveBody(*child, targets, slice);
    }
}
