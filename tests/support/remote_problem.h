#pragma once

// The parameters of a remote problem and the slice it fills, for the tests of remote
// problems.

#include "analysis/remote_data.h"

#include <string>
#include <vector>

namespace test_support {

// A remote problem of variableCount variables from host and port; no BACKUP_FILE when
// backupFile is empty.
inline RemoteProblemParams remoteParams(const std::string& host, int port, int variableCount,
                                        const std::string& backupFile)
{
    RemoteProblemParams params;
    params.hostname = host.c_str();
    params.port = port;
    params.variableCount = variableCount;
    if (!backupFile.empty()) params.backupFile = backupFile.c_str();
    return params;
}

// The problem's slice of count variables after copyRemoteValues, every entry 99 before.
inline std::vector<float> remoteSlice(const RemoteProblemParams& params, int count)
{
    std::vector<float> values(count, 99.0f);
    copyRemoteValues(params, values.data(), count);
    return values;
}

}  // namespace test_support
