#pragma once

#include "model/graphic_model.h"
#include "modeldata/body_map.h"
#include "modeldata/graphic_mapping.h"
#include "problem/body_definition.h"
#include "problem/problem_definition.h"
#include "toolkit/status.h"

// The graphic model and the graphic mapping of an analysis problem, derived from its problem
// definition and body definition, and the check of a model against them. A problem
// definition body's graphics number is its body id in the model and in the mapping; 0 means
// it has no graphic body (id 0 is the root "ReferenceSystemZero").

// Adds to the empty model the root and one body per problem-definition body that the body
// definition also has (same name), under its parent, at the body definition's base matrix.
// Bodies are visited in byte order of their names and every parent is added before its
// children; of several bodies with one graphics number only the first handled is added, and
// a body missing from the body definition adds nothing while its children still name its
// graphics number as their parent. Refusals of the model (a negative id) go to the default
// status.
void buildGraphicModelFromDefinitions(VaGraphicModel& model, const VhPDD& definition,
                                      const VhBD& bodies);

// One body map per problem-definition body, in body order, then the mapping's number of
// system variables. A second body with a graphics number above 0 that already has a map is
// dropped with "Multiple bodies have body ID <n>." on status; the other bodies are still
// added. A second body without a graphic body (number 0) is dropped without a message.
void buildGraphicMappingFromDefinition(VaGraphicMapping& mapping, const VhPDD& definition,
                                       VtStatus& status);

// True when every body-definition body has a graphic body in model placed as the problem
// definition says. Stops at the first problem, with a message on status: an error when the
// body has no graphics number or the model lacks that body; a warning when the parents
// differ (checked only when scaled is false) or the base matrix and the model body's frame
// differ by more than 1e-4 in an element.
bool checkModelAgainstProblemDefinition(const VhPDD& definition, const VhBD& bodies,
                                        const VaGraphicModel& model, bool scaled,
                                        VtStatus& status);

// --- Conversions between a problem-definition body and a body map ---

// The body map of a problem-definition body: body id = graphics number, further ids 0, no
// attributes; per entry of the transformation order a simple transform of that degree of
// freedom driven by its mapping's variable (0 locked), or, for a negative variable, a
// combination transform with the mapping's constant and terms; then the missing degrees of
// freedom are completed. The type-one and type-two variables are not carried over.
VaExtBodyMap extBodyMapFromDefinition(const VhPDDBodyMap& body);
// Fills body from map: graphics number = body id, type 0, transformation order = the map's
// DOF order (-1 for a missing one), each transform's degree of freedom from its variable or
// as a combination of -(terms + 1) with its constant and terms. Name and parent stay.
void setFromBodyMap(VhPDDBodyMap& body, const VaUnlockedBodyMap& map);

// --- Steps ---

// model.addBody with the graphics number, parentId, the name and a copy of the
// body-definition body's base matrix.
void addBodyFromTreeNode(VaGraphicModel& model, const VhPDDBodyMap& body,
                         const VhBDBody& geometry, int parentId);
// Adds the body's map to mapping, or reports a repeated body id (see
// buildGraphicMappingFromDefinition).
void addBodyMapFromDefinition(VaGraphicMapping& mapping, const VhPDDBodyMap& body,
                              VtStatus& status);
// No element of the two matrices differs by more than 1e-4.
bool matricesNearlyEqual(const VtCoordSystem& a, const VtCoordSystem& b);
