#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

// Reads one float entry of a tag-and-value block when its tag is the expected name.
// False, with nothing changed, when tag differs from name. Otherwise true; the value text is
// converted into target (VtStr::toFloat, the whole text a number), and a text that is not a
// number pushes "Invalid value for <tag>." on status and leaves target as it was.
bool readTaggedValue(const VtStr& tag, const VtStr& value, const char* name, float& target,
                     VtStatus& status);
