/*
 * Takes the first record alone as the sign of a live or recorded run.
 */
#include "acquisition/acquire_hosts.h"

HostTable acquireHostTable;

bool acquiresLive(const HostTable& table)
{
    return table.count != 0 && table.hosts[0].isFile == 0;
}

bool acquiresLive()
{
    return acquiresLive(acquireHostTable);
}
