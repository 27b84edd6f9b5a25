/*
 * Builds a jointed subject from a list of bodies and computes its true motion independently of the
 * solver. The constructor numbers variables and markers in body order and writes the same numbers
 * into the problem definition, the body definition and its own tables. truthAtTime turns a time
 * into variable values, bodyPoses turns values into world poses, parents first, and
 * markerPositions places the markers on those poses. limit may be called after construction; it
 * changes both the solver's limits and the range the true motion keeps to.
 */
#include "tests/support/synthetic_subject.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPeriodFrames = 120;
// The distance between neighbouring humanoids along x, in mm: their reaching hands stay apart.
constexpr float kHumanoidSpacing = 2000.0f;

// A frame: rows of rotation are its axes in the world.
struct Frame
{
    double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double t[3] = {0, 0, 0};
};

// p x R: a vector of the frame in the world's axes.
void rowTimes(const double p[3], const double r[3][3], double out[3])
{
    // Points are row vectors, so the result is the sum of the axis rows weighted by the components
    // of p. With r as identity, p comes back unchanged.
    for (int j = 0; j < 3; ++j) out[j] = p[0] * r[0][j] + p[1] * r[1][j] + p[2] * r[2][j];
}

// Turns the frame's rows about its own axis (0 x, 1 y, 2 z) by angle.
void rotateAbout(Frame& f, int axis, double angle)
{
    // The two other axes in cyclic order: 1 and 2 for x, 2 and 0 for y, 0 and 1 for z. The cyclic
    // order gives the three rotations the same sense. A quarter turn about z makes the x row the
    // old y row, and the y row the negated old x row.
    const int a = (axis + 1) % 3;
    const int b = (axis + 2) % 3;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    for (int j = 0; j < 3; ++j) {
        // Both old values are read before either row is written, since each new row needs both.
        const double ra = f.r[a][j];
        const double rb = f.r[b][j];
        f.r[a][j] = c * ra + s * rb;
        f.r[b][j] = c * rb - s * ra;
    }
}

SyntheticSubject::Body body(const std::string& name, const std::string& parent, std::array<float, 3> offset,
                            std::vector<std::array<float, 3>> markers, bool freeRoot = false)
{
    SyntheticSubject::Body b;
    b.name = name;
    b.parent = parent;
    b.offset = offset;
    b.freeRoot = freeRoot;
    b.markers = std::move(markers);
    return b;
}

}  // namespace

// A chain takes 12 variables: six for the base, then three for each child. Bodies are pushed
// parent before child, as the constructor's parent search requires.
SyntheticSubject SyntheticSubject::chain(int count)
{
    std::vector<Body> bodies;
    for (int c = 0; c < count; ++c) {
        const std::string suffix = c == 0 ? "" : std::to_string(c + 1);
        const float x = 400.0f * static_cast<float>(c);
        bodies.push_back(body("Base" + suffix, kReferenceSystemZero, {x, 0.0f, 0.0f},
                              {{60, 0, 0}, {0, 50, 0}, {0, 0, 40}, {-30, -20, 10}}, true));
        bodies.push_back(body("Upper" + suffix, "Base" + suffix, {0.0f, 0.0f, 120.0f},
                              {{40, 10, 0}, {0, 45, 60}, {-30, 0, 120}, {10, -35, 180}}));
        bodies.push_back(body("Lower" + suffix, "Upper" + suffix, {0.0f, 0.0f, 200.0f},
                              {{35, 0, 20}, {0, 40, 90}, {-25, 5, 150}, {5, -30, 200}}));
    }
    SyntheticSubject subject(std::move(bodies));
    for (int c = 0; c < count; ++c) {
        // Variables 10 and 11 of a chain are the first two rotations of its Lower body; for the
        // second chain (c = 1) they are 22 and 23. The third rotation stays unlimited.
        subject.limit(12 * c + 10, -1.0f, 1.0f);
        subject.limit(12 * c + 11, -1.0f, 1.0f);
    }
    return subject;
}

// count must be at least 1, because the variables per humanoid are found by dividing by it.
SyntheticSubject SyntheticSubject::humanoid(int count)
{
    using P = std::array<float, 3>;
    std::vector<Body> bodies;
    for (int c = 0; c < count; ++c) {
        const std::string suffix = c == 0 ? "" : std::to_string(c + 1);
        // Centres the row on the origin: one humanoid stands at 0, two at -1000 and 1000, three at
        // -2000, 0 and 2000.
        const float x = kHumanoidSpacing * (static_cast<float>(c) - 0.5f * static_cast<float>(count - 1));
        const auto named = [&suffix](const std::string& base) { return base + suffix; };
        bodies.push_back(body(named("Pelvis"), kReferenceSystemZero, {x, 0, 0},
                              {{90, 0, 0}, {-90, 0, 0}, {0, 70, 30}, {0, -70, 20}}, true));
        // Suffixes the parent's name as well as the body's own, so a body hangs from the same
        // humanoid's parent and not from the first one's.
        const auto add = [&](const std::string& name, const std::string& parent, P offset, std::vector<P> markers) {
            bodies.push_back(body(named(name), named(parent), offset, std::move(markers)));
        };
        add("Spine1", "Pelvis", {0, 0, 110}, {{0, -60, 40}, {50, 0, 60}, {-50, 10, 50}});
        add("Spine2", "Spine1", {0, 0, 120}, {{0, -70, 50}, {60, 0, 70}, {-60, 10, 60}});
        add("Chest", "Spine2", {0, 0, 130}, {{0, 80, 60}, {110, -20, 90}, {-110, -20, 90}});
        add("Neck", "Chest", {0, 0, 150}, {{30, -30, 40}, {-30, 30, 50}});
        add("Head", "Neck", {0, 0, 90}, {{0, 90, 100}, {70, 0, 120}, {-70, 0, 120}});
        for (int side = 0; side < 2; ++side) {
            // The right side mirrors the left by negating x in offsets and markers; y and z are
            // shared.
            const float s = side == 0 ? 1.0f : -1.0f;
            const std::string l = side == 0 ? "L" : "R";
            add(l + "Clavicle", "Chest", {s * 40, 0, 120}, {{s * 80, 30, 20}, {s * 100, -30, 10}});
            add(l + "UpperArm", l + "Clavicle", {s * 150, 0, 0}, {{s * 40, 40, 0}, {s * 150, -40, 10}, {s * 260, 10, -30}});
            add(l + "LowerArm", l + "UpperArm", {s * 290, 0, 0}, {{s * 60, 35, 0}, {s * 230, -35, 10}});
            add(l + "Hand", l + "LowerArm", {s * 260, 0, 0}, {{s * 50, 30, 10}, {s * 90, -30, 0}});
            add(l + "Thigh", "Pelvis", {s * 90, 0, -40}, {{s * 40, 50, -100}, {s * 20, -50, -250}, {s * 60, 0, -380}});
            add(l + "Shin", l + "Thigh", {0, 0, -420}, {{s * 40, 40, -80}, {s * 30, -40, -300}});
            add(l + "Foot", l + "Shin", {0, 0, -400}, {{s * 20, 100, -40}, {s * 40, -40, -60}});
        }
    }
    SyntheticSubject subject(std::move(bodies));
    // Every variable but the free roots' six.
    const int perHumanoid = subject.variableCount() / count;
    // Ids 1 to 6 within a humanoid belong to the pelvis, which leaves 7 to 63 here. For the second
    // humanoid (c = 1) the range is 70 to 126.
    for (int c = 0; c < count; ++c)
        for (int id = 7; id <= perHumanoid; ++id) subject.limit(perHumanoid * c + id, -1.6f, 1.6f);
    return subject;
}

// Bodies must be listed with parents before children and with distinct names, because a parent is
// looked up by name among the earlier bodies.
SyntheticSubject::SyntheticSubject(std::vector<Body> bodies) : m_bodies(std::move(bodies))
{
    searchParameters.initialStep = 0.03f;
    searchParameters.stepTolerance = 1e-12f;
    searchParameters.gradientTolerance = 1e-9f;
    searchParameters.fourthParameter = 5e-5f;

    VtDArray<VhPDDSysVar> sysVars;
    int variable = 1;
    int markerId = 1;
    for (std::size_t b = 0; b < m_bodies.size(); ++b) {
        const Body& body = m_bodies[b];
        VhPDDBodyMap* map = definition.addBody(body.name.c_str(), body.parent.c_str(), static_cast<int>(b) + 1);
        // Stays -1 when no earlier body has the parent's name, as for a root; bodyPoses then
        // starts the body from the world frame.
        int parent = -1;
        for (std::size_t p = 0; p < b; ++p)
            if (m_bodies[p].name == body.parent) parent = static_cast<int>(p);
        m_parents.push_back(parent);

        // The degrees of freedom by number; the transformation order puts them in place.
        int variableOfDof[7] = {0, 0, 0, 0, 0, 0, 0};
        // A free root takes dofs 1 to 6, another body 4 to 6, so a child's translations keep
        // variable 0, which marks them as absent.
        for (int dof = body.freeRoot ? 1 : 4; dof <= 6; ++dof) {
            variableOfDof[dof] = variable;
            map->setMappingVar(dof - 1, variable);
            static const char* const kDofNames[7] = {"", "TX", "TY", "TZ", "RX", "RY", "RZ"};
            sysVars.append(VhPDDSysVar{variable, (body.name + " " + kDofNames[dof]).c_str()});
            ++variable;
        }
        std::vector<Dof> dofs;
        // Lists the dofs in the order the body map applies them, which can differ from their
        // numbering. bodyPoses walks this list, so its kinematics follow the definition's order.
        for (int k = 0; k < 6; ++k) {
            const int dof = map->transformationOrder[k];
            if (variableOfDof[dof] != 0) dofs.push_back(Dof{dof, variableOfDof[dof]});
        }
        m_dofs.push_back(dofs);

        VhBDBody geometry;
        geometry.name = body.name.c_str();
        // The translation goes in row 3 because points are row vectors multiplied from the left.
        geometry.baseMatrix(3, 0) = body.offset[0];
        geometry.baseMatrix(3, 1) = body.offset[1];
        geometry.baseMatrix(3, 2) = body.offset[2];
        bodyDefinition.addBody(geometry);

        // A body's markers get consecutive ids, so its first id and a marker's place in the list
        // are enough to find that marker's id.
        m_firstMarker.push_back(markerId);
        for (const std::array<float, 3>& local : body.markers) {
            VhPDDRealMarker marker;
            marker.id = markerId;
            marker.weight = 1.0f;
            marker.bodyName = body.name.c_str();
            definition.appendRealMarker(marker);
            bodyDefinition.addRealMarker(VhBDMarker{markerId, local[0], local[1], local[2]});
            ++markerId;
        }
    }
    definition.appendSysVars(sysVars);
    // Both counters hold the next free number, one past the last one given out.
    m_variableCount = variable - 1;
    m_markerCount = markerId - 1;
    // Lower above upper means no limit; truthAtTime tests for this before it clamps.
    m_bounds.assign(static_cast<std::size_t>(m_variableCount), {1.0f, -1.0f});
}

// id must lie in 1 to variableCount, as it indexes m_bounds directly. The limit goes into both the
// list for the solver and m_bounds, so that the true motion respects what the solver is told.
void SyntheticSubject::limit(int id, float lower, float upper)
{
    VhSysVarLimit record(id);
    record.setLowerActive(true);
    record.setUpperActive(true);
    record.lower = lower;
    record.upper = upper;
    limits.insert(record);
    m_bounds[static_cast<std::size_t>(id - 1)] = {lower, upper};
}

std::vector<double> SyntheticSubject::truthAt(int frame) const
{
    return truthAtTime(frame);
}

std::vector<double> SyntheticSubject::truthAtTime(double frame) const
{
    std::vector<double> values(static_cast<std::size_t>(m_variableCount));
    for (std::size_t b = 0; b < m_bodies.size(); ++b) {
        for (const Dof& d : m_dofs[b]) {
            // One turn takes 120 frames, so frame 30 adds a quarter turn. The 0.7 radians per
            // variable id keep neighbouring variables from moving in step.
            const double phase = 2.0 * kPi * frame / kPeriodFrames + 0.7 * d.variable;
            double centre = 0.15;
            double amplitude = 0.4;
            if (d.dof <= 3) {
                // The translations swing by 40 around 50 for x, 100 for y and 900 for z.
                centre = d.dof == 3 ? 900.0 : 50.0 * d.dof;
                amplitude = 40.0;
            } else if (m_bodies[b].freeRoot) {
                centre = 0.1;
                amplitude = 0.3;
            }
            double v = centre + amplitude * std::sin(phase);
            const std::array<float, 2>& bound = m_bounds[static_cast<std::size_t>(d.variable - 1)];
            // Keeps the truth 0.05 inside the limits, so a solution does not sit on a bound; the
            // limits must be at least 0.1 apart for this. A child's rotation runs from -0.25 to
            // 0.55, so the limits of chain and humanoid leave it unchanged.
            if (bound[0] <= bound[1]) v = std::fmin(std::fmax(v, bound[0] + 0.05), bound[1] - 0.05);
            values[static_cast<std::size_t>(d.variable - 1)] = v;
        }
    }
    return values;
}

std::vector<SyntheticSubject::Pose> SyntheticSubject::bodyPoses(const std::vector<double>& values) const
{
    std::vector<Pose> poses(m_bodies.size());
    for (std::size_t b = 0; b < m_bodies.size(); ++b) {
        Frame f;
        if (m_parents[b] >= 0) {
            // The parent's pose is already final here, since its index is lower than b.
            const Pose& parent = poses[static_cast<std::size_t>(m_parents[b])];
            std::copy(&parent.rotation[0][0], &parent.rotation[0][0] + 9, &f.r[0][0]);
            std::copy(parent.origin, parent.origin + 3, f.t);
        }
        const double offset[3] = {m_bodies[b].offset[0], m_bodies[b].offset[1], m_bodies[b].offset[2]};
        double moved[3];
        // The offset is given in the parent's axes, so it is applied before the body's own dofs
        // turn the frame.
        rowTimes(offset, f.r, moved);
        for (int j = 0; j < 3; ++j) f.t[j] += moved[j];
        // Each step uses the frame as the earlier ones left it: a translation after a rotation
        // moves along the turned axes, so the order of m_dofs affects the result.
        for (const Dof& d : m_dofs[b]) {
            const double v = values[static_cast<std::size_t>(d.variable - 1)];
            if (d.dof <= 3) {
                for (int j = 0; j < 3; ++j) f.t[j] += v * f.r[d.dof - 1][j];
            } else {
                rotateAbout(f, d.dof - 4, v);
            }
        }
        std::copy(&f.r[0][0], &f.r[0][0] + 9, &poses[b].rotation[0][0]);
        std::copy(f.t, f.t + 3, poses[b].origin);
    }
    return poses;
}

std::vector<std::array<double, 3>> SyntheticSubject::markerPositions(const std::vector<double>& values) const
{
    const std::vector<Pose> poses = bodyPoses(values);
    std::vector<std::array<double, 3>> positions(static_cast<std::size_t>(m_markerCount));
    for (std::size_t b = 0; b < m_bodies.size(); ++b) {
        const Pose& pose = poses[b];
        for (std::size_t k = 0; k < m_bodies[b].markers.size(); ++k) {
            const double local[3] = {m_bodies[b].markers[k][0], m_bodies[b].markers[k][1], m_bodies[b].markers[k][2]};
            double world[3];
            rowTimes(local, pose.rotation, world);
            // Marker ids start at 1 and entries at 0. In a chain the second body's first id is 5,
            // so its third marker (k = 2) goes to entry 6, which is id 7.
            positions[static_cast<std::size_t>(m_firstMarker[b]) - 1 + k] = {world[0] + pose.origin[0],
                                                                            world[1] + pose.origin[1],
                                                                            world[2] + pose.origin[2]};
        }
    }
    return positions;
}
