#pragma once

#include "problem/body_definition.h"
#include "problem/limits.h"
#include "problem/problem_definition.h"
#include "project/search_parameters.h"

#include <array>
#include <string>
#include <vector>

// A synthetic analysis subject with ground truth: bodies hanging from "ReferenceSystemZero"
// (a free root with six degrees of freedom, children with three rotations), real markers on
// every body, two-sided limits on some variables, and a smooth motion whose values and
// marker positions are known at every frame. Lengths are millimetres, angles radians.
//
// The problem definition, body definition, limits and search parameters are the inputs of
// the analyze manager; the positions come from a forward kinematics of the subject's own
// (rows are axes, p_world = p_local x R + t; a rotation turns the frame's rows about one of
// its own axes, a translation moves along one of its own axes).
class SyntheticSubject
{
public:
    struct Body
    {
        std::string name;
        std::string parent;             // "ReferenceSystemZero" for a root
        std::array<float, 3> offset{};  // base position in the parent's frame
        bool freeRoot = false;          // six degrees of freedom, else three rotations
        std::vector<std::array<float, 3>> markers;  // local positions
    };

    // count chains of three bodies (a free root, two children with three rotations, four
    // markers each); the second child's first two rotations are limited to [-1, 1]. Chains
    // after the first have their names suffixed with their number (from 2) and their own
    // variables, so they share nothing.
    static SyntheticSubject chain(int count = 1);
    // count humanoids of 20 bodies, 63 variables and 50 markers each; every child rotation
    // limited to [-1.6, 1.6]. They stand side by side along x, centred on the origin, 2 m
    // apart; humanoids after the first have their body names suffixed with their number
    // (from 2) and their own variables, so they share nothing.
    static SyntheticSubject humanoid(int count = 1);

    explicit SyntheticSubject(std::vector<Body> bodies);

    // The definitions built from the bodies, in body order: variables 1.. (the root's
    // translations x, y, z then rotations about x, y, z; a child's rotations about x, y,
    // z), markers 1.. .
    VhPDD definition;
    VhBD bodyDefinition;
    VhSysVarLimitList limits;
    VhSearchParameters searchParameters;

    int variableCount() const { return m_variableCount; }
    int markerCount() const { return m_markerCount; }
    const std::vector<Body>& bodies() const { return m_bodies; }

    // Limits variable id (from 1) to [lower, upper] with hard bounds.
    void limit(int id, float lower, float upper);

    // The true values at a frame (entry id - 1): every variable a sine of its own phase, of
    // a period of 120 frames, inside its limits.
    std::vector<double> truthAt(int frame) const;
    // The same motion at any time, in frames: truthAtTime(f) is truthAt(f) for a whole f.
    std::vector<double> truthAtTime(double frame) const;
    // The world position of every marker (entry id - 1) for the values.
    std::vector<std::array<double, 3>> markerPositions(const std::vector<double>& values) const;

    // A body's pose in the world: rows of rotation are its axes, origin its position.
    struct Pose
    {
        double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        double origin[3] = {0, 0, 0};
    };
    // The world pose of every body (in body order) for the values.
    std::vector<Pose> bodyPoses(const std::vector<double>& values) const;

private:
    struct Dof
    {
        int dof = 0;       // 1..6
        int variable = 0;  // 1-based
    };

    std::vector<Body> m_bodies;
    std::vector<std::vector<Dof>> m_dofs;  // per body, in transformation order
    std::vector<int> m_parents;            // body index or -1
    std::vector<int> m_firstMarker;        // per body, first marker id
    int m_variableCount = 0;
    int m_markerCount = 0;
    std::vector<std::array<float, 2>> m_bounds;  // per variable; lower > upper when unlimited
};
