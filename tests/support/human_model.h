#pragma once

#include "math/point.h"
#include "model/graphic_model.h"

#include <array>
#include <string>

// A small human-like graphic model built from code: the root and the 17 bodies a human
// tracking problem names (ids 1 to 17 in kHumanBodyNames order), standing rest offsets in
// inches with z up and x to the subject's left, one bone per body with the material
// "bone_material" (id 1). The model must be empty; afterwards it is linked and trimmed.
void buildHumanModel(VaGraphicModel& model);

// Writes the model of buildHumanModel as a version-1 graphic model file (writeV1File; a
// ".gz" path is compressed). Needs the toolkit services filled; aborts when writing fails.
void writeHumanModelFile(const std::string& path);

// Writes the same model as model data (a version-2 graphic model file): the material
// "bone_material", one BODY with its id per body and a GEOMETRY of its BONES each. Needs
// the toolkit services filled; aborts when writing fails.
void writeHumanModelV2File(const std::string& path);

constexpr int kHumanBodyCount = 17;
extern const char* const kHumanBodyNames[kHumanBodyCount];

// Three non-collinear marker points of body bodyId (1 to 17) in its own coordinates.
std::array<VtPoint, 3> humanMarkerLocals(int bodyId);
