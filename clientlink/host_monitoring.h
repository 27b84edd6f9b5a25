#pragma once

#include "acquisition/acquire_hosts.h"

// Sends the monitor request of the kind (0 frame rate, 1 timecode rate, 2 rectangular masks,
// 3 camera online states) to every host of the table with an open connection in message
// mode, through a borrowed socket that leaves the connection open. No reply is awaited and
// a failed send is not reported.
void requestHostMonitoring(HostTable& hosts, int kind);
// requestHostMonitoring on the process-wide host table.
void requestHostMonitoring(int kind);
