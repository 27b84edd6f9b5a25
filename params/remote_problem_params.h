#pragma once

#include "toolkit/str.h"

#include <memory>

// The remote part of a problem: the server its values come from and their backup file.

// Base of a remote problem's data, made by the analysis library at start-up
// (analysis/remote_data.h); deleted through it.
class RemoteDataInterface
{
public:
    virtual ~RemoteDataInterface() = default;
};

struct RemoteProblemParams
{
    VtStr hostname;
    int port = 0;
    int variableCount = 0;  // system variables received
    VtStr backupFile;
    std::unique_ptr<RemoteDataInterface> data;  // none until the start-up opens it
};
