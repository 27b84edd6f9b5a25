#pragma once

#include "toolkit/array.h"
#include "toolkit/function.h"
#include "toolkit/str.h"

#include <cstdint>

// One acquisition host of the run: a machine that sends every frame's globs over TCP, or
// the recorded glob data file that the driver opened in its place.
struct AcquisitionHost
{
    VtStr entry;                 // host entry text (N#host:port), or the globs file path
    int fd = -1;                 // open connection, -1 when none
    int cameraCount = -1;        // -1 until known
    int isFile = 0;              // 1: the only record stands for a recorded glob data file
    int hasTimecode = 0;         // 1: every frame starts with a timecode block
    std::uint32_t flags = 0;     // capability flags of the camera-count reply
    bool realtimeMessages = false;
    bool realtimeWantedCameraSupport = false;
    VtNullable<VtDArray<VtStr> > wantedCameraNames; // null when none were assigned
};

// The run's host table: records in the order of the acquire-hosts value, and their count.
struct HostTable
{
    static constexpr int kMaxHosts = 1000;

    AcquisitionHost hosts[kMaxHosts];
    int count = 0;
};

// The process-wide host table, owned by the driver; main thread only.
extern HostTable acquireHostTable;

// True when the run acquires live: at least one host, and the first one is not a recorded
// glob data file.
bool acquiresLive(const HostTable& table);
// acquiresLive of the process-wide table.
bool acquiresLive();
