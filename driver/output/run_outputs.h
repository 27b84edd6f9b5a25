#pragma once

#include "clientlink/client_output.h"
#include "driver/shell/run_releases.h"
#include "toolkit/str.h"

#include <cstdio>

class RawDataRecorder;
struct ValueChannel_t;

// The run's result files, backups, raw data recorder and controller channels. The start-up
// opens them and registers each one's release when it opens it (driver/shell/run_releases.h); the
// run owns the record from runTracking on, at a fixed address until the process ends. Every
// resource is marked released (null or -1) right after its release, so Terminate may run at
// any point and finds each one in a known state. Main thread only.
struct RunOutputs
{
    std::FILE* markerLossFile = nullptr;          // -vismap
    std::FILE* motionFile = nullptr;              // -w
    std::FILE* backupGlobDataFile = nullptr;      // -b
    std::FILE* backupGlobIdFile = nullptr;
    std::FILE* outputGlobIdFile = nullptr;        // -output_map
    RawDataRecorder* projectRecorder = nullptr;   // owned: the raw data of a new project

    // Controller and output channels; -1 when closed.
    int outputDescriptor = -1;
    int controllerDescriptor = -1;
    int listenDescriptor = -1;
    ValueChannel_t* valueChannel = nullptr;       // owned
    ClientOutput client;                          // the writer in front of the output channel

    VtStr frameRateText;    // motion file trailer texts, null unless a project gave them
    VtStr timecodeRateText;

    // What the shutdown steps of the resources above were registered with.
    RunReleases releases;
};
