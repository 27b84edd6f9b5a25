/*
 * Makes the call for a fatal report, skipping an empty callback.
 */
#include "system/error_callback.h"

void invokeErrorCallback(VtErrorCallback callback, const char* message)
{
    if (callback) callback(message);
}
