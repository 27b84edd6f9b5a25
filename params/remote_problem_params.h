#pragma once

#include "toolkit/str.h"

#include <memory>

// The remote part of a problem: the server its values come from and their backup file.

// Base of a remote problem's data source, opened by the per-frame solve; deleted through it.
class RemoteDataInterface
{
public:
    virtual ~RemoteDataInterface() = default;
    // Reads the frame's values of the remote problem; a source that ends or fails ends the
    // run itself ("Remote server disconnected", "No more remote data.").
    virtual void readFrame() = 0;
};

struct RemoteProblemParams
{
    VtStr hostname;
    int port = 0;
    int variableCount = 0;  // system variables received
    VtStr backupFile;
    std::unique_ptr<RemoteDataInterface> data;  // none until the solve opens it
};
