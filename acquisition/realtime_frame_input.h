#pragma once

#include "acquisition/acquire_hosts.h"
#include "acquisition/realtime_message_handler.h"
#include "capture/glob.h"
#include "capture/glob_data_file.h"
#include "capture/glob_read_logs.h"
#include "toolkit/timecode.h"

// One frame of every connected acquisition host: an optional realtime prefix per host, then
// the timecode block and glob lists in the glob data file's frame layout. The recorded glob
// data file, opened as the only host, is read by the same code. Cameras are numbered over
// all hosts in table order. Main thread only.

// Told when a camera sends more globs than a list holds; cameraIndex is 0-based.
using AbstractReadRTGlobListsErrorLog = AbstractReadGlobDataFrameErrorLog;

// Reads one frame into lists (which must hold every host's cameras): for each camera of each
// host, the host's timecode block first (hosts with hasTimecode, into timecode; rollover24 as
// for readGlobFrameTimecode), then the camera's list (compact 4-byte globs when
// compactGlobs). A host whose fd is -1 gives its cameras empty lists. Lists above 1700 globs
// are cut and reported to log. Returns 0 when the frame was read, 1 when an input ended, 2 on
// a read error (also, with errno ERANGE, when the hosts have more cameras than lists). Nothing
// is read when there is no host or no camera.
int readRealtimeGlobLists(GlobLists& lists, const HostTable& table, int hostCount,
                          VtTimecode& timecode, bool rollover24, bool compactGlobs,
                          AbstractReadRTGlobListsErrorLog& log);

// Complete frames buffered for the host. Hosts have no receive buffers yet: 0.
int countBufferedFrames(int hostIndex, const HostTable& table, bool compactGlobs);

// Receives one realtime message text for the handler.
using RealtimeMessageFunction = void (*)(RealtimeMessageHandler& handler, const VtStr& text);

// Reads one frame prefix of the host, handing its messages to message with handler. True at
// once, reading nothing, for a host without realtime messages. A realtime host ends the run
// with "Live acquisition hosts are not supported yet." (VtTerminate).
bool readFramePrefixFromHost(const AcquisitionHost& host, GlobByteReader read,
                             RealtimeMessageFunction message, RealtimeMessageHandler& handler);

// The text with which live-only acquisition paths end the run.
inline constexpr const char* kLiveHostsUnsupported =
    "Live acquisition hosts are not supported yet.";
