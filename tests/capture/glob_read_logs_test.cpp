/*
 * Checks the exact lines of the glob reading logs, all written to one shared stream.
 */
#include "capture/glob_read_logs.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(GlobReadLogsTest, LinesOfEachPolicy)
{
    std::ostringstream out;
    ReadGlobListRTDebugLog debug(out, 2);
    debug.readingGlobs(17);
    // The error logs take a camera index from zero and print one more, whereas the debug log
    // prints its 2 unchanged.
    ReadGlobListRTErrorLog2 single(out, 0, 5);
    single.globLimitExceeded(1800, 1700);
    ReadGlobDataFrameErrorLog frame(out, 12);
    ReadGlobListRTErrorLog3 forwarded(frame, 2);
    forwarded.globLimitExceeded(1750, 1700);
    EXPECT_EQ(out.str(),
              "Reading 17 globs from camera 2\n"
              "Glob limit exceeded (1800>1700) in camera 1 on frame 5\n"
              "Glob limit exceeded (1750>1700) in camera 3 on frame 12\n");
}

} // namespace
