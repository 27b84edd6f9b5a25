#pragma once

#include "solver/bone.h"

#include <iosfwd>

// Links every bone of root's name tree to its parent by parentName
// ("ReferenceSystemZero" has none; an unknown parent name leaves the parent
// null), computes depths and builds the processing order: the in-use bones
// sorted by depth, ties in name-tree pre-order, the root first, positions
// 0, 1, 2, ... A cycle of parent names is reported once on the error stream
// and its bones are treated as parentless (parent null, depth 0).
void VpBuildHierarchy(VpBone* root);

// Lookups on the processing order; any bone of the order may be passed.
// Number of bones in the order.
int VpCountBones(VpBone* bone);
// The bone at 0-based position n, or the last bone when n is past the end.
VpBone* VpBoneAtPosition(VpBone* bone, unsigned n);
// The first bone along the order with that graphicsId, or null.
VpBone* VpFindBoneById(VpBone* bone, int id);
// 1 when a bone of the order has that graphicsId, else 0.
int VpBoneIdExists(VpBone* bone, int id);
// The bone count, then "name  parentName  orderPosition  depth" per bone in
// order, lines separated by line ends (none after the last).
void VpPrintOrder(VpBone* bone, std::ostream& out);
