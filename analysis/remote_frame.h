#pragma once

#include "params/remote_problem_params.h"

// Reads the frame's values of a remote problem from its data source; nothing while the
// problem has none. The source ends the run when the server disconnects or its recording
// runs out.
void readRemoteFrame(RemoteDataInterface* data);
