/*
 * Reads one frame from the hosts in table order, placing their cameras in consecutive glob lists.
 * A first pass over the table adds up the cameras, so that too few lists are noticed before any
 * byte is consumed; the second reads timecode blocks and lists through readSocketCallback.
 */
#include "acquisition/realtime_frame_input.h"

#include "acquisition/socket_read_callback.h"
#include "system/system_services.h"

#include <cerrno>
#include <iostream>

int readRealtimeGlobLists(GlobLists& lists, const HostTable& table, int hostCount,
                          VtTimecode& timecode, bool rollover24, bool compactGlobs,
                          AbstractReadRTGlobListsErrorLog& log)
{
    if (hostCount <= 0) return 0;
    int total = 0;
    for (int h = 0; h < hostCount; ++h) {
        // An unknown count of -1 adds nothing. Counts of 4, -1 and 2 give 6 lists: 0 to 3 for the
        // first host, 4 and 5 for the third.
        if (table.hosts[h].cameraCount > 0) total += table.hosts[h].cameraCount;
    }
    if (total > lists.count()) {
        errno = ERANGE; // more cameras than lists: a read error, never an index past the end
        return 2;
    }
    int cameraIndex = 0;
    for (int h = 0; h < hostCount; ++h) {
        const AcquisitionHost& host = table.hosts[h];
        const int cameras = host.cameraCount > 0 ? host.cameraCount : 0;
        for (int k = 0; k < cameras; ++k, ++cameraIndex) {
            GlobList_t& list = lists[cameraIndex];
            if (host.fd == -1) {
                // The camera index still advances here, so cameras of later hosts keep their
                // positions.
                list.count = 0;
                continue;
            }
            // The timecode block comes once per host and frame, ahead of its first camera.
            if (k == 0 && host.hasTimecode) {
                const int t = readGlobFrameTimecodeFromDescriptor(host.fd, timecode, rollover24,
                                                                  std::cerr, readSocketCallback);
                if (t == 0) return 1;
                if (t < 0) return 2;
            }
            ReadGlobListRTErrorLog3 cameraLog(log, cameraIndex);
            const int r = readGlobList(host.fd, list, compactGlobs, nullptr, cameraLog,
                                       readSocketCallback);
            // On an early return the lists before cameraIndex already hold the new frame, and the
            // later ones are untouched.
            if (r == 0) return 1;
            if (r < 0) return 2;
        }
    }
    return 0;
}

int countBufferedFrames(int /*hostIndex*/, const HostTable& /*table*/, bool /*compactGlobs*/)
{
    return 0;
}

bool readFramePrefixFromHost(const AcquisitionHost& host, GlobByteReader /*read*/,
                             RealtimeMessageFunction /*message*/,
                             RealtimeMessageHandler& /*handler*/)
{
    if (!host.realtimeMessages) return true;
    VtTerminate(kLiveHostsUnsupported);
}
