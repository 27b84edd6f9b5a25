/*
 * Moves an attribute's value into and out of a frame. Both directions choose the storage with the
 * same isBound test, so a value is found again as long as the frame's value count still gives the
 * same answer.
 */
#include "modeldata/body_map_attribute.h"

#include "motion/frame_tags.h"

#include <cmath>

VtStr VaBodyMapAttribute::tagName(int bodyId) const
{
    VtStr tag;
    tag.format("body%d.%s", bodyId, name.c_str());
    return tag;
}

void VaBodyMapAttribute::setValue(VaFrame& frame, int bodyId, double value) const
{
    if (isBound(frame)) {
        float v = static_cast<float>(value);
        if (type == kIntegerType || type == kBooleanType) {
            // Adding a half and taking the floor sends 2.5 to 3 and -2.5 to -2.
            v = static_cast<float>(static_cast<int>(std::floor(v + 0.5f)));
            if (type == kBooleanType) v = v < 0.0f ? 0.0f : std::fmin(1.0f, v);
        }
        frame[sysVarIndex - 1] = v;
        return;
    }
    VtStr text;
    text.format("%.*g", 16, value);
    setTagValue(frame.tagListRef(), tagName(bodyId), text);
}

bool VaBodyMapAttribute::getValue(double& out, int bodyId, const VaFrame& frame) const
{
    if (isBound(frame)) {
        out = frame[sysVarIndex - 1].value;
        return true;
    }
    if (frame.tagList() == nullptr) return false;
    const VtStr text = getTagValue(frame.tagList(), tagName(bodyId));
    if (text.isNull()) return false;
    // Parsing into a local leaves out untouched when the text is no number.
    double parsed = 0.0;
    if (!text.toDouble(parsed)) return false;
    out = parsed;
    return true;
}
