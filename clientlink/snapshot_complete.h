#pragma once

#include "toolkit/function.h"
#include "toolkit/str.h"

// The end of a snapshot frame: the project is saved and the client told where it is.

// The client message ["snapshot_complete",{"path":<path>}].
VtStr snapshotCompleteMessage(const VtStr& path);

// When pending: saves the snapshot through save with the project path, clears pending and
// sends snapshotCompleteMessage through send, whatever the save reported.
void finishSnapshot(bool& pending, const VtStr& projectPath,
                    VtFunctionRef<bool(const VtStr& projectPath)> save,
                    VtFunctionRef<void(const VtStr& message)> send);
