#pragma once

#include "modeldata/body_map.h"
#include "modeldata/graphic_mapping.h"
#include "motion/frame.h"

// The frame between a (t = 0) and b (t = 1): values linearly, then, for every body map of the
// mapping (may be null: values only), its transforms, scale variables and typed attributes
// through interpolateBodyTransforms. result must hold as many values as a and b. With
// keepBothTags false the tags, master timecode and fraction come from a when t < 0.5, else
// from b; with keepBothTags true the tags of a and then of b are merged in (the body maps'
// attribute tags aside). When a and b both have a master timecode it is interpolated.
// (The frame interpolation of VaFrame lives here, beside the body maps it needs.)
void interpolateFrame(VaFrame& result, const VaFrame& a, const VaFrame& b, const VaGraphicMapping* mapping,
                      bool keepBothTags, float t);

// One body map's part: driven translations set to the linear value; three driven rotations
// interpolated as a rotation (Euler angles nearest to a's), fewer linearly; scales linearly;
// attributes of types 1 to 4 linearly (or the one present).
void interpolateBodyTransforms(VaFrame& result, const VaFrame& a, const VaFrame& b, const VaUnlockedBodyMap& bodyMap,
                               float t);
