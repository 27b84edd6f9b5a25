/*
 * Small status and text helpers. An error counts here only while it is the status's newest
 * message, so a later non-error message hides it.
 */
#include "modeldata/model_data_tags.h"

bool VaMDErrorOn(const VtStatus& status)
{
    return status.first() && status.first()->isError();
}

bool VaMDErrorPending()
{
    return VaMDErrorOn(VtDefaultStatus);
}

bool VaMDHasBlank(const VtStr& text)
{
    return text.find(' ') || text.find('\t');
}

void VaMDUnrecognizedKey(const VtStr& key, const VtStr& ending)
{
    VtError(VtStr("Unrecognized key word \"") + key + "\"" + ending);
}
