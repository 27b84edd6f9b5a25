#pragma once

#include "model/body.h"
#include "modeldata/graphic_mapping.h"
#include "motion/motion.h"
#include "poses/body_map_wrapper.h"
#include "toolkit/array.h"

#include <map>
#include <vector>

// Copying the motion of one body (optionally with its descendants) from a source motion into
// a destination motion over a range of frames, the bodies possibly of different models and
// mappings. With allowedDofs (DOF codes 0, 1, 2 translation along X, Y, Z; 3, 4, 5 rotation
// about X, Y, Z) the destination variables that receive each source variable are matched by
// the DOFs they drive; without, each body's whole transform-list pose is copied. With a base
// motion the copied pose is added onto the base frame's as a pose difference (mode as for
// addPoseDifference). Problems are error messages on the default status; after one,
// "Unable to change the motion of body '<name>'[ and descendants]." follows and no frame
// changes. A base motion without a frame for a target id skips that frame with the warning
// "Frame %d is not in the base motion.".
void changeBodyMotion(const VaGenericBody& destinationBody, const VaLockedMapping& destinationMapping,
                      VaMotion& destinationMotion, const VaGenericBody& sourceBody,
                      const VaGraphicMapping& sourceMapping, const VaMotion& sourceMotion, int destinationStart,
                      int destinationEnd, int sourceStart, bool withDescendants, const VaMotion* baseMotion, int mode,
                      const VtArray<int>* allowedDofs);

// --- Steps ---

// A variable driving one DOF slot (rotations 0..2, translations 3..5) of a body with a coefficient.
struct VaDofEntry
{
    int sysVarId = 0;
    int slot = 0;
    float coefficient = 0.0f;
    int bodyId = 0;
};
// Entries by variable id, each list in the order found.
using VaDofEntries = std::map<int, std::vector<VaDofEntry>>;
// Source body id to the destination body id at the same place in the hierarchy.
using VaBodyPairing = std::map<int, int>;

// Adds the body's entries (with recurse those of all descendants) for the transforms whose
// DOF code is allowed: plain unlocked variables with coefficient 1, combinations (and locked
// plain transforms) by their members left after folding in the locked ids.
void collectDofEntries(VaDofEntries& entries, const VaGenericBody& body, const VaGraphicMapping& mapping,
                       const VaLockedIdSet* lockedIds, bool recurse, const VtArray<int>& allowedDofs);
// pairing[source id] = destination id (an existing key keeps its value); with recurse child i
// with child i, false when child counts differ.
bool pairBodyHierarchies(VaBodyPairing& pairing, const VaGenericBody& destinationBody, const VaGenericBody& sourceBody,
                         bool recurse);
// True without recurse; with it, equal child counts for the pair and all descendants, else the
// children message and false.
bool checkChildCounts(const VaGenericBody& first, const VaGenericBody& second, bool recurse);
// Compares the transform lists position by position and appends variable pairs (source id,
// destination ids); false at the first mismatch, with its message.
bool checkTransformOrder(VtDArray<int>& sourceIds, VtDArray<VtDArray<int>>& destinationIdLists,
                         const VaGenericBody& destinationBody, const VaLockedMapping& destinationMapping,
                         const VaGenericBody& sourceBody, const VaGraphicMapping& sourceMapping, bool recurse,
                         const VtArray<int>* allowedDofs);
