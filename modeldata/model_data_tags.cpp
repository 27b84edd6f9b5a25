#include "modeldata/model_data_tags.h"

bool VaMDErrorPending()
{
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

bool VaMDHasBlank(const VtStr& text)
{
    return text.find(' ') || text.find('\t');
}

void VaMDUnrecognizedKey(const VtStr& key, const VtStr& ending)
{
    VtError(VtStr("Unrecognized key word \"") + key + "\"" + ending);
}
