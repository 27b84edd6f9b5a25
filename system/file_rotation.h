#pragma once

#include <string>

// Moving a recording out of the way of its successor without losing anything: an earlier
// entry at a name (a symbolic link included, never followed) goes to the first free
// "<name>.<n>", and a finished recording goes to "<name>.tmp". Used by the driver's backups
// and by the audio recorder child, which must not end the run itself.

// When anything has the name path (a dangling link included), renames it to the first free
// "<path>.<n>" (n from 1; a name taken meanwhile is never replaced) and puts that name in
// aside; aside is empty when nothing had the name. False with errno set when the rename fails.
bool VtMoveAside(const char* path, std::string& aside);

// How VtMoveToTemporaryName ended.
enum class VtTemporaryMoveEnd
{
    Moved,
    EarlierNotMovedAside,  // an earlier "<path>.tmp" could not be moved aside (errno set)
    NotMoved,              // the rename of path itself failed (errno set)
};

// Moves path to "<path>.tmp", an earlier ".tmp" first moved aside (VtMoveAside; its new name
// in aside, empty when there was none).
VtTemporaryMoveEnd VtMoveToTemporaryName(const char* path, std::string& aside);
