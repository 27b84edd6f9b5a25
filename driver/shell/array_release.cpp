#include "driver/shell/array_release.h"

#include "toolkit/array.h"

void freeStreamDescriptorArray(VhStreamTimingDataNamespace::StreamDescriptor*& block, int& count)
{
    VtFreeElementBlock(block, count);
}

void freeProblemArray(Problem*& block, int& count)
{
    VtFreeElementBlock(block, count);
}

void freeIMUSources(IMUSource*& block, int& count)
{
    if (block == nullptr) return;
    // Close in order before the elements go, as the array form does.
    for (int i = 0; i < count; ++i)
        if (block[i].client) block[i].client->close();
    VtFreeElementBlock(block, count);
}
