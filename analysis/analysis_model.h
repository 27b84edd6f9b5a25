#pragma once

#include "math/point.h"
#include "math/rigid_fit.h"
#include "params/problem_blocks.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

// The light-weight skeleton of the closed-form solves, built once from the graphic model:
// per body id its parent and rest transformation relative to the parent, plus a cache of body
// poses. Row vectors: a point p of a body maps into its parent as p rotation + translation.
// Every failure ends the run through Terminate.

struct AnalysisModel
{
    struct Node
    {
        int parent = 0;
        int scaled = 0;
        float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
        Point translation = {0, 0, 0};

        // "  translation: " and a line end on the standard output, the translation as
        // "(%g,%g,%g)" on the standard error stream, then "  scaled:      <flag>\n".
        void print() const;
    };

    AnalysisModel() = default;
    AnalysisModel(const AnalysisModel&) = delete;
    AnalysisModel& operator=(const AnalysisModel&) = delete;
    ~AnalysisModel() { deleteNodes(); }

    // Puts node (owned afterwards) at index id, growing the slots; replaces an earlier node.
    void setNode(int id, Node* node);
    // True when the model has a body of that id.
    bool hasBody(int id) const { return id >= 0 && id < nodeCount && nodes[id] != nullptr; }
    // poses: one per slot, the identity for every slot with a node.
    void resetPoses();
    // order: breadth-first from 0, children in increasing index; nodes not reachable from 0
    // are left out, so orderCount = order.count() = 1 + the reachable nodes.
    void computeOrder();
    // poses[body] from poses[ancestor] down the parent chain; 0 when the chain reaches the
    // root without meeting ancestor. A missing body ends the run ("No body <b> in the model").
    int updatePose(int body, int ancestor);
    // updatePose, ending the run with "Body <b> does not have ancestor <a>" (and text) on 0.
    void requirePose(int body, int ancestor, const char* text = nullptr);
    // out = point poses[body].rotation + poses[body].translation.
    void transformPoint(Point& out, int body, const Point& point) const;
    // Multiplies body id's rest translation by factor and marks it scaled, printing
    // "Scaling body <id> by <factor>" on the standard error stream.
    void scaleBody(int id, float factor);
    // Scales the rest translations of the bodies from id up to (not including) its ancestor
    // so that their lengths add up to length. False, with nothing changed, when id is the
    // ancestor or the chain has no length.
    bool scaleChain(int id, int ancestor, float length);
    // Frees every node; the model is empty afterwards.
    void deleteNodes();

    VtDArray<Node*> nodes = VtDArray<Node*>(1, nullptr);  // by body id; slot 0 (root) null
    int nodeCount = 1;
    int scalingFinished = 0;
    VtDArray<RigidTransform> poses;
    VtDArray<int> order;
    int orderCount = 0;
};

// Prints "Reading model <path>", reads the graphic model file and builds the model from its
// bodies (slots by body id, order from 0, identity poses), then prints "Done reading model".
// A read error ends the run with the text of the default status's messages.
void readAnalysisModel(AnalysisModel& model, const VtStr& path);

// Origin of body in ancestor's frame. Reaching the root first ends the run with
// "Body <body> has no ancestor <ancestor>".
void pointPositionInAncestor(Point& out, const AnalysisModel& model, int body, int ancestor);
// Transformation from body's frame to ancestor's frame (identity for body = ancestor).
// Reaching the root first ends the run with "Body 0 has no ancestor <ancestor>".
void bodyTransformToAncestor(RigidTransform& out, const AnalysisModel& model, int body,
                             int ancestor);
// Ends the run with "Body <id> (<name>) is not in the graphic model" when the model has no
// body of that id.
void requireModelBody(const AnalysisModel& model, int id, const char* name);

// The marker body of a problem follows its marker: the marker's x, y and z go to its three
// variables (an id of 0 is skipped) and the body's pose becomes the identity rotation at the
// marker. markers[id - 1] is problem marker id, sysVars[id - 1] variable id; a body without a
// pose slot gets only the variables.
void solveMarkerBody(AnalysisModel& model, const MarkerParams_t& marker, const Point* markers,
                     float* sysVars);
