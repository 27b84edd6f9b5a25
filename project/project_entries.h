#pragma once

#include "toolkit/str.h"

#include <cstdint>

// The project file's entry table: one row per entry the reader knows, in the order the
// reader matches tags. A row is a line entry (tag, ':' and a value) or a block (tag and
// "{"); some rows have a newer name under which the entry is written.
struct EntryTypeLookupRec_t
{
    int32_t isSection;       // 1 for a block, 0 for a line entry
    const char* tag;
    const char* currentTag;  // the newer name, or null
    int32_t entryType;       // VhProjectEntryType
};

// The rows, in table order, and their number.
const EntryTypeLookupRec_t* projectEntryRows();
int projectEntryRowCount();

// The row whose tag or newer name equals tag apart from case (the first in table order);
// null when there is none.
const EntryTypeLookupRec_t* lookUpProjectEntry(const VtStr& tag);

// The name an entry type is written under: its row's newer name, else its tag. A type
// without a row prints "No name found for entry type <n>." to the error stream and gives null.
VtStr entryTypeName(int32_t entryType);

// Width of the written labels: the longest written name plus 3 (35).
int projectLabelWidth();
