/*
 * Formats glob reports as text lines; the glob-limit wording lives in writeGlobLimitMessage alone,
 * shared by both error logs that hold a stream, while ReadGlobListRTErrorLog3 just adds its camera
 * index.
 */
#include "capture/glob_read_logs.h"

void writeGlobLimitMessage(std::ostream& stream, int count, int limit, int cameraIndex,
                           int frameNumber)
{
    stream << "Glob limit exceeded (" << count << '>' << limit << ") in camera "
           << cameraIndex + 1 << " on frame " << frameNumber << '\n';
}

void ReadGlobListRTDebugLog::readingGlobs(int count)
{
    // Printed 0-based, so camera 0 here is camera 1 in the limit message.
    stream << "Reading " << count << " globs from camera " << cameraIndex << '\n';
}

void ReadGlobListRTErrorLog2::globLimitExceeded(int count, int limit)
{
    writeGlobLimitMessage(stream, count, limit, cameraIndex, frameNumber);
}

void ReadGlobListRTErrorLog3::globLimitExceeded(int count, int limit)
{
    frameLog.globLimitExceeded(count, limit, cameraIndex);
}

void ReadGlobDataFrameErrorLog::globLimitExceeded(int count, int limit, int cameraIndex)
{
    writeGlobLimitMessage(stream, count, limit, cameraIndex, frameNumber);
}
