/*
 * Parses into a local, so a failed conversion cannot touch target; true means the tag matched, not
 * that the value was good.
 */
#include "acquisition/tagged_value.h"

bool readTaggedValue(const VtStr& tag, const VtStr& value, const char* name, float& target,
                     VtStatus& status)
{
    if (tag != name) return false;
    float parsed = 0.0f;
    if (value.toFloat(parsed))
        target = parsed;
    else
        status.error("Invalid value for " + tag + ".");
    return true;
}
