#pragma once

#include "math/point.h"
#include "toolkit/list.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

// Point parsers by the rules of the token parsers (toolkit/token_parsers.h):
// leading white space is removed first, the characters used leave the line.

// Three numbers x, y, z (each VtParseFloat on status, so a number beyond the
// float range is refused); the point is written only when all three were read. A bad
// number adds its own message on status, then "Invalid X component" (Y, Z)
// on VtDefaultStatus; the components read before it stay consumed.
bool VtParsePoint(VtStr& line, VtPoint& result, VtStatus& status);
// Points until the line is empty, each appended to the list as a newly
// allocated VtPoint (owned by the list's owner, e.g. a VtList<VtPoint>).
// False at the first bad point; the points appended so far stay.
bool VtParsePointList(VtStr& line, VtDoubleLinkedList& list);
