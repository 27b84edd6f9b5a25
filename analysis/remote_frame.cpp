/*
 * Forwards the frame read to the data object, skipping a null one.
 */
#include "analysis/remote_frame.h"

void readRemoteFrame(RemoteDataInterface* data)
{
    if (data != nullptr) data->readFrame();
}
