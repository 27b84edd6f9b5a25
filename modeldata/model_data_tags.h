#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"
#include "toolkit/tag_reader.h"
#include "toolkit/text_cursor.h"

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

// A block nested in a scanned section, its opener just consumed: a new record is read by
// read(record, text), which returns where it stopped; after an error on status the record is
// deleted and "Unable to read <key> section." pushed, otherwise it goes to append(record) and
// the block's closing line is checked. false after an error.
template <typename Record, typename Read, typename Append>
bool VaMDReadNestedRecord(VtTextCursor& cursor, const char* key, VtStatus& status, Read read,
                          Append append)
{
    auto* record = new Record();
    cursor.setPosition(read(*record, cursor.position()));
    if (VaMDErrorOn(status)) {
        delete record;
        status.error(VtStr("Unable to read ") + key + " section.");
        return false;
    }
    append(record);
    return cursor.closeSection(key, status);
}
