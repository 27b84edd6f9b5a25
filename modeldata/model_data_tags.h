#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"
#include "toolkit/tag_reader.h"

#include <istream>

// Steps shared by the readers of the model-data blocks that are read tag by tag (the top
// level, UNITS, BODY, COORDINATE_SYSTEM, MATERIAL, TEXTURE, INCLUDE). They report on the
// default status.

// True when the status's newest message is an error.
bool VaMDErrorOn(const VtStatus& status);
// VaMDErrorOn of the default status.
bool VaMDErrorPending();
// True when text holds a blank or a tab.
bool VaMDHasBlank(const VtStr& text);
// Pushes "Unrecognized key word \"<key>\"" followed by ending.
void VaMDUnrecognizedKey(const VtStr& key, const VtStr& ending);

// Hands every entry of a block to entry(tag, value, isValue), which returns false to stop.
// True when the block was read to its end; false when the tag reader failed (its message on
// the default status) or entry stopped.
template <typename Entry>
bool VaMDReadEntries(std::istream& in, Entry entry)
{
    for (;;) {
        VtStr tag;
        VtStr value;
        bool isValue = false;
        if (!VtReadTag(in, tag, value, &isValue, VtDefaultStatus)) return false;
        if (tag.isNull()) return true;
        if (!entry(tag, value, isValue)) return false;
    }
}
