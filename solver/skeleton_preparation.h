#pragma once

struct VpBone;
struct VpSysVarDesc;

// Prepares a skeleton for solving, once per solve group: saves the bone and
// marker state, counts the marked bones, activates in variables exactly the
// variables that can move a marked bone, merges into their parents the bones
// that cannot influence a marker or only add constant offsets, rebuilds the
// processing order, fills the dependent-bone lists and activates every
// marker. A bone after the root without a parent is named once on the error
// stream and counted as the top of its own subtree.
void VpCountMarkedBones(VpBone* root, VpSysVarDesc& variables);
// Undoes the merges (latest first), activates every allowed variable and
// rebuilds the processing order.
void VpResetBones(VpBone* root, VpSysVarDesc& variables);

// --- Steps ---
// For every bone after the root: savedParent, savedBaseFrame and, for its
// markers, savedLocalCoordinates and savedBone.
void VpSaveBoneState(VpBone* root);
// markedCount of every bone after the root: the bones of its subtree that
// carry a marker whose active flag is set.
void VpRecountMarkedBones(VpBone* root);
// Only the variables of marked bones (axial variables by body type,
// transformation drivers and expression variables) are active.
void VpActivateMarkedBoneVariables(VpBone* root, VpSysVarDesc& variables);
// Every bone after the root joins the dependent-bone list of each variable,
// active in variables, that drives it or an ancestor.
void VpBuildDependentBoneLists(VpBone* root, VpSysVarDesc& variables);
// VpSaveBoneState, then every marker of every bone after the root (with its
// partner and dependents) becomes active and joins its bone's active chain.
void VpActivateAllMarkers(VpBone* root);
// Counting, variable selection, merging, processing order and dependent-bone
// lists, without saving and without marker activation.
void VpReduceSkeleton(VpBone* root, VpSysVarDesc& variables);
