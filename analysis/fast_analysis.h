#pragma once

#include "math/point.h"
#include "math/rigid_fit.h"
#include "problem/body_definition.h"
#include "problem/problem_definition.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

// FAST_ANALYSIS: instead of the pose solver, each body of the problem is fitted in closed
// form to its own markers, walking the body tree from "ReferenceSystemZero". Row vectors: a
// frame maps a local point p to p R + t.

// One body of the tree; owns its children. A new body has an empty name, no degrees of
// freedom, no markers, identity frames and no children.
struct FastAnalysisBody
{
    FastAnalysisBody();
    FastAnalysisBody(const FastAnalysisBody&) = delete;
    FastAnalysisBody& operator=(const FastAnalysisBody&) = delete;
    // Deletes the children.
    ~FastAnalysisBody();

    VtStr name;
    int translationCount = 0;  // degrees of freedom driven by a variable
    int rotationCount = 0;
    int markerCount = 0;
    VtDArray<float> markerWeights;      // per marker of the body
    VtDArray<Point> markerPositions;    // in the body definition
    VtDArray<int> markerIndices;        // problem marker id - 1
    RigidTransform parentFrame;         // the parent's frame followed by this body's base
    RigidTransform bodyFrame;           // solved each frame
    RigidTransform baseFrame;           // the body definition's base matrix
    int sysVarIds[6] = {};              // translation x, y, z, rotation x, y, z; 0 locked
    int rotationOrder[3] = {};          // axis numbers 1..3 in application order
    int singleRotationAxis = -1;        // 0..2 with exactly one rotation, else -1
    VtDArray<FastAnalysisBody*> children;
    VtDArray<Point> measured;           // the markers' targets in the parent frame (scratch)
};

// Builds the children of parent from the bodies of definition whose parent name is parent's
// name, recursively, with their variables, orders and markers from definition and bodies.
// A body missing from the body definition, a linear combination, two rotations or rotations
// before translations end the run ("Error <text>: <system error text>"); a body with degrees
// of freedom but no markers is only reported on the standard error stream.
void checkFastAnalysisBodies(const VhPDD& definition, const VhBD& bodies,
                             FastAnalysisBody& parent);

// The frame's solve of body and, below it, its children: targets[markerIndex] are the
// measured marker positions, slice[id - 1] receives variable id. Only the variables of the
// body's free degrees of freedom are written; a degenerate marker layout (a fit without a
// finite pose) writes none and keeps the body's last frame.
void fastSolveBody(FastAnalysisBody& body, const Point* targets, float* slice);
