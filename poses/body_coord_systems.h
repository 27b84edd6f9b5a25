#pragma once

#include "math/coord_system.h"
#include "model/body.h"
#include "modeldata/graphic_mapping.h"
#include "motion/frame.h"
#include "poses/body_map_wrapper.h"
#include "toolkit/array.h"

// Global coordinate systems of the bodies of a graphic model, at rest or posed by the values
// of one frame (value i belongs to system variable i + 1). A chain is walked from the body up
// through its parents and stops at the world body (id 0), whose own system never counts.
// Body maps come from the mapping by body id; an id past the mapping's index or without a
// map counts as unmapped. The functions keep no state and allocate nothing (the tables grow
// their arrays): concurrent calls on one model and mapping, each with its own values, are
// safe while neither changes.

// Posed: result = T(b) L(b) T(parent) L(parent) ... with T(b) the body map's transform-list
// system for the values (left out for an unmapped body) and L(b) the body's local system.
// Identity for the world body.
void getBodyGlobalCoordSystemForFrame(VtCoordSystem& result, const VaGenericBody& body,
                                      const VaGraphicMapping& mapping, const VtArray<VaVar>& values);
// As getBodyGlobalCoordSystemForFrame, each body's uniform scale applied first:
// result = S(b) T(b) L(b) S(parent) ..., S = diag(s, s, s, 1); element (3, 3) is set to 1.
void getBodyScaledGlobalCoordSystemForFrame(VtCoordSystem& result, const VtArray<VaVar>& values,
                                            const VaGraphicMapping& mapping, const VaGenericBody& body);
// Rest pose L(b) L(parent) ...; identity for the world body (VaBodyObj::globalCoordSystem).
void getBodyGlobalCoordSystem(VtCoordSystem& result, const VaGenericBody& body);

// The transform-list system of one body: its map's transforms from identity, identity when
// the body is unmapped.
void getBodyTransformCoordSystem(VtCoordSystem& result, const VtArray<VaVar>& values,
                                 const VaGraphicMapping& mapping, const VaGenericBody& body);
// The upper-left 3x3 (nine floats) and the translation row of the list's system for the values.
void getTransformListRotationTranslation(float* rotation, VtPoint& translation, const VtArray<VaVar>& values,
                                         const VaUnlockedTransformList& list);

// --- Points and rotations between body and world ---
// Posed forms use the scaled posed system W of the body, rest forms its rest system.
// out = point W.
void bodyPointToWorldForFrame(VtPoint& out, const VtArray<VaVar>& values, const VaGraphicMapping& mapping,
                              const VaGenericBody& body, const VtPoint& point);
void bodyPointToWorld(VtPoint& out, const VaGenericBody& body, const VtPoint& point);
// out = point W^-1 (W's axes may carry a uniform scale).
void worldPointToBodyForFrame(VtPoint& out, const VtArray<VaVar>& values, const VaGraphicMapping& mapping,
                              const VaGenericBody& body, const VtPoint& point);
void worldPointToBody(VtPoint& out, const VaGenericBody& body, const VtPoint& point);
// out = rotation times the inverse of W's scaled rotation (nine floats each; out may not be rotation).
void worldRotationToBodyForFrame(float* out, const VtArray<VaVar>& values, const VaGraphicMapping& mapping,
                                 const VaGenericBody& body, const float* rotation);
void worldRotationToBody(float* out, const VaGenericBody& body, const float* rotation);

// Global systems of a hierarchy, filled from the root downwards so that a parent's entry
// exists before its children's. index holds, per body id, the position in systems (-1 for
// bodies not added).
struct VaBodyCoordSystemTable
{
    VtDArray<VtCoordSystem> systems;
    VtDArray<int> index;

    // Empties the systems; index gets bodyCount entries of -1.
    void reset(int bodyCount);
    // The system of a body id; the body must have been added.
    const VtCoordSystem& system(int bodyId) const { return systems[index[bodyId]]; }

    // result = L(body) times the parent's entry when the body has a parent in the table,
    // else L(body).
    static void globalFromParent(VtCoordSystem& result, const VaGenericBody& body,
                                 const VaBodyCoordSystemTable& table);
    // Appends globalFromParent of the body, records its position, then the children in order.
    static void addRestSubtree(VaBodyCoordSystemTable& table, const VaGenericBody& body);
    // As addRestSubtree with T(body) globalFromParent for a mapped body (T from the
    // mapping's body map by id and the values).
    static void addPosedSubtree(VaBodyCoordSystemTable& table, const VaGenericBody& body,
                                const VaGraphicMapping& bodyMaps, const VtArray<VaVar>& values);
};

// A translation, rotation angles about X, Y, Z (radians) and scale factors along X, Y, Z.
struct VaPoseRecord
{
    float translation[3] = {0.0f, 0.0f, 0.0f};
    float rotation[3] = {0.0f, 0.0f, 0.0f};
    float scale[3] = {1.0f, 1.0f, 1.0f};
};

// A point is scaled, then rotated about X, Y and Z, then translated.
void coordSystemFromPoseRecord(const VaPoseRecord& record, VtCoordSystem& result);
