/*
 * Checks that acquiresLive is true only for a non-empty table whose first host is not a file, for
 * a table passed in and for the shared acquireHostTable.
 */
#include "acquisition/acquire_hosts.h"

#include <gtest/gtest.h>

namespace {

TEST(AcquireHostsTest, LiveOnlyWithHostsWhoseFirstIsNoGlobsFile)
{
    struct Case
    {
        int count;
        int firstIsFile;
        bool live;
    };
    const Case cases[] = {{0, 0, false}, {1, 1, false}, {1, 0, true}, {3, 0, true}};
    for (const Case& c : cases) {
        acquireHostTable.count = c.count;
        acquireHostTable.hosts[0].isFile = c.firstIsFile;
        EXPECT_EQ(acquiresLive(acquireHostTable), c.live) << c.count << " " << c.firstIsFile;
        EXPECT_EQ(acquiresLive(), c.live);
    }
    // The table outlives this test, so it is emptied again for later ones.
    acquireHostTable.count = 0;
    acquireHostTable.hosts[0].isFile = 0;
}

} // namespace
