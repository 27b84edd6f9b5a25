/*
 * Keeps a skeleton of bodies as parent links with rest transformations and answers position, pose
 * and length questions by walking those links towards the root. readAnalysisModel fills the slots
 * through setNode, then computeOrder and resetPoses bring the order and the pose cache in line
 * with them. updatePose refreshes cached poses from an ancestor downwards, while
 * pointPositionInAncestor and bodyTransformToAncestor use the rest data alone and leave the cache
 * untouched. Scaling changes only rest translations, so poses computed before it are stale until
 * updatePose runs again.
 */
#include "analysis/analysis_model.h"

#include "math/coord_system.h"
#include "model/graphic_model.h"
#include "system/system_services.h"
#include "toolkit/status.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace {

[[noreturn]] void terminatef(const char* format, int a, int b = 0)
{
    VtStr message;
    message.format(format, a, b);
    VtTerminate(message.c_str());
}

// Checked access for the chain walks: a parent id without a node ends the run here instead of
// being dereferenced as null.
const AnalysisModel::Node& nodeOrFail(const AnalysisModel& model, int id)
{
    if (!model.hasBody(id)) terminatef("No body %d in the model", id);
    return *model.nodes[id];
}

// p = p R + t (row vector).
Point mapToParent(const Point& p, const AnalysisModel::Node& node)
{
    Point out;
    const float* R = node.rotation;
    for (int k = 0; k < 3; ++k)
        (&out.x)[k] = p.x * R[k] + p.y * R[3 + k] + p.z * R[6 + k] + (&node.translation.x)[k];
    return out;
}

} // namespace

void AnalysisModel::Node::print() const
{
    std::cout << "  translation: ";
    std::fprintf(stderr, "(%g,%g,%g)", translation.x, translation.y, translation.z);
    std::cout << '\n' << "  scaled:      " << scaled << '\n';
}

// Growing fills the gap with null: id 7 in a model of 3 slots gives 8 slots, with 3 to 6 empty.
// Neither order nor poses follows, so computeOrder and resetPoses have to run once the nodes are
// in place.
void AnalysisModel::setNode(int id, Node* node)
{
    if (id >= nodeCount) {
        nodes.resize(id + 1, nullptr);
        nodeCount = id + 1;
    }
    delete nodes[id];
    nodes[id] = node;
}

void AnalysisModel::resetPoses()
{
    poses.assign(nodeCount, RigidTransform{});  // slots without a node stay zero
    for (int i = 0; i < nodeCount; ++i)
        if (nodes[i] != nullptr) poses[i].setIdentity();
}

// The order array serves as its own queue: slot k is expanded while new children are appended
// behind it. With parents 1->0, 2->1 and 3->0 the result is 0, 1, 3, 2, so a parent stands before
// its children.
void AnalysisModel::computeOrder()
{
    int present = 0;
    for (int i = 0; i < nodeCount; ++i)
        if (nodes[i] != nullptr) ++present;
    // Upper bound, the root plus every node; the inner loop relies on it to stay inside the array.
    order.resize(1 + present);
    order[0] = 0;
    int filled = 1;
    for (int k = 0; k < filled; ++k) {
        for (int i = 0; i < nodeCount && filled < order.count(); ++i) {
            if (nodes[i] != nullptr && nodes[i]->parent == order[k] && i != order[k])
                order[filled++] = i;
        }
    }
    // Nodes not reachable from 0 (a parent cycle, a missing parent) get no slot.
    order.resize(filled);
    orderCount = filled;
}

// Recursion climbs until a parent is the ancestor, then poses are composed on the way back down,
// so the bodies in between are refreshed too. poses[ancestor] is read as it stands and must be
// valid beforehand. When 0 is returned no pose has been written.
int AnalysisModel::updatePose(int body, int ancestor)
{
    const Node& node = nodeOrFail(*this, body);
    const int q = node.parent;
    if (q != ancestor) {
        // Tested after the comparison with ancestor, so 0 itself can be asked for as the ancestor.
        if (q == 0) return 0;
        if (updatePose(q, ancestor) == 0) return 0;
    }
    RigidTransform& pose = poses[body];
    const RigidTransform& parentPose = poses[q];
    Point moved;  // translation (row vector) times the parent pose's rotation
    for (int r = 0; r < 3; ++r) {
        (&moved.x)[r] = 0.0f;
        for (int k = 0; k < 3; ++k)
            (&moved.x)[r] += (&node.translation.x)[k] * parentPose.R[3 * k + r];
    }
    pose.t = {parentPose.t.x + moved.x, parentPose.t.y + moved.y, parentPose.t.z + moved.z};
    // With row vectors the body's own rotation is the left factor and the parent's the right one.
    multiplyMatrix3(pose.R, node.rotation, parentPose.R);
    return 1;
}

void AnalysisModel::requirePose(int body, int ancestor, const char* text)
{
    if (updatePose(body, ancestor) != 0) return;
    VtStr message;
    message.format("Body %d does not have ancestor %d", body, ancestor);
    if (text != nullptr) message.appendFormat(" %s", text);
    VtTerminate(message.c_str());
}

void AnalysisModel::transformPoint(Point& out, int body, const Point& point) const
{
    const RigidTransform& pose = poses[body];
    for (int k = 0; k < 3; ++k) {
        (&out.x)[k] = point.x * pose.R[k] + point.y * pose.R[3 + k] + point.z * pose.R[6 + k] +
                      (&pose.t.x)[k];
    }
}

void AnalysisModel::scaleBody(int id, float factor)
{
    std::fprintf(stderr, "Scaling body %d by %g\n", id, factor);
    // Called only for its check, since it returns a const node; the change below needs the
    // writable one.
    nodeOrFail(*this, id);
    Node& node = *nodes[id];
    node.translation.scale(factor);
    node.scaled = 1;
}

// All links get one common factor, which keeps their proportions: lengths 3 and 1 with length 8
// give factor 2 and become 6 and 2. The sum must be complete before the first link is scaled.
bool AnalysisModel::scaleChain(int id, int ancestor, float length)
{
    float sum = 0.0f;
    for (int i = id; i != ancestor && i != 0; i = nodeOrFail(*this, i).parent) {
        const Point& t = nodeOrFail(*this, i).translation;
        sum += std::sqrt(pointDot(t, t));
    }
    // Written as a negation so that a NaN sum is refused along with zero, before the division.
    if (!(sum > 0.0f)) return false;
    const float factor = length / sum;
    for (int i = id; i != ancestor && i != 0; i = nodeOrFail(*this, i).parent) scaleBody(i, factor);
    return true;
}

void AnalysisModel::deleteNodes()
{
    // Slots are kept but set to null, so hasBody turns false for them and a later call, such as
    // the destructor's, frees nothing twice.
    for (Node*& node : nodes) {
        delete node;
        node = nullptr;
    }
}

void readAnalysisModel(AnalysisModel& model, const VtStr& path)
{
    std::cerr << "Reading model " << path.c_str() << '\n';
    VaGraphicModel graphicModel;
    graphicModel.readFile(path.c_str());
    if (VtDefaultStatus.first() && VtDefaultStatus.first()->isError())
        VtTerminate(statusMessageText(VtDefaultStatus).c_str());

    // The old nodes go only after the file was read without error. Cutting back to one slot keeps
    // higher ids of an earlier model from surviving.
    model.deleteNodes();
    model.nodes.assign(1, nullptr);
    model.nodeCount = 1;
    for (int id = 1; id < graphicModel.bodies.count(); ++id) {
        const VaBody* body = graphicModel.bodies[id];
        if (body == nullptr) continue;
        auto* node = new AnalysisModel::Node;
        // The linked parent's id is preferred; the stored parent id serves bodies without a link.
        node->parent = body->parent() ? body->parent()->id() : body->parentId();
        const VtCoordSystem& frame = body->frame();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) node->rotation[3 * r + c] = frame(r, c);
        // Row 3 of the frame holds the translation, matching the row-vector convention.
        node->translation = {frame(3, 0), frame(3, 1), frame(3, 2)};
        model.setNode(body->id(), node);
    }
    model.computeOrder();
    model.resetPoses();
    model.scalingFinished = 0;
    std::cerr << "Done reading model\n";
}

void pointPositionInAncestor(Point& out, const AnalysisModel& model, int body, int ancestor)
{
    // Starts at the body's own origin and maps it up one parent at a time. If the body is moved by
    // (1,0,0) and its parent has rotation rows (0,1,0), (-1,0,0), (0,0,1) and translation (0,0,5),
    // the point goes from (1,0,0) to (0,1,5).
    Point p = {0, 0, 0};
    for (int i = body; i != ancestor;) {
        if (i == 0) terminatef("Body %d has no ancestor %d", body, ancestor);
        const AnalysisModel::Node& node = nodeOrFail(model, i);
        p = mapToParent(p, node);
        i = node.parent;
    }
    out = p;
}

void bodyTransformToAncestor(RigidTransform& out, const AnalysisModel& model, int body,
                             int ancestor)
{
    RigidTransform t;
    t.setIdentity();
    for (int i = body; i != ancestor;) {
        if (i == 0) terminatef("Body %d has no ancestor %d", 0, ancestor);
        const AnalysisModel::Node& node = nodeOrFail(model, i);
        float R[9];
        // The product goes to a separate array because t.R is one of its factors.
        multiplyMatrix3(R, t.R, node.rotation);
        t.t = mapToParent(t.t, node);
        for (int k = 0; k < 9; ++k) t.R[k] = R[k];
        i = node.parent;
    }
    out = t;
}

void requireModelBody(const AnalysisModel& model, int id, const char* name)
{
    if (model.hasBody(id)) return;
    VtStr message;
    message.format("Body %d (%s) is not in the graphic model", id, name);
    VtTerminate(message.c_str());
}

void solveMarkerBody(AnalysisModel& model, const MarkerParams_t& marker, const Point* markers,
                     float* sysVars)
{
    const Point& position = markers[marker.markerId - 1];
    for (int k = 0; k < 3; ++k) {
        const int id = marker.sysVars[k];
        if (id > 0) sysVars[id - 1] = (&position.x)[k];
    }
    // Checked after the variables are written, so they are set even when the body has no pose
    // slot.
    if (marker.bodyId < 0 || marker.bodyId >= model.poses.count()) return;
    RigidTransform& pose = model.poses[marker.bodyId];
    pose.setIdentity();
    pose.t = position;
}
