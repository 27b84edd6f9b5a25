/*
 * Builds a frame between two others. interpolateFrame first blends all values linearly, then lets
 * interpolateBodyTransforms overwrite what a body map drives, because rotations need more than a
 * linear blend, and settles tags and timecode around that. a and b are read again after result has
 * been written, so result must not be either of them.
 */
#include "poses/frame_interpolation.h"

#include "math/interpolation.h"
#include "math/rotation.h"
#include "poses/body_map_wrapper.h"
#include "poses/pose_setting.h"

#include <set>

void interpolateBodyTransforms(VaFrame& result, const VaFrame& a, const VaFrame& b, const VaUnlockedBodyMap& bodyMap,
                               float t)
{
    // Null locked ids: locked variables are interpolated like the others.
    const VaWritableBodyMapWrapper wrapper{&bodyMap, nullptr};
    VtArray<VaVar>& values = result.values();
    float linear[3] = {0.0f, 0.0f, 0.0f};
    float startAngles[3] = {0.0f, 0.0f, 0.0f};
    int rotations = 0;
    for (const VaUnlockedTransform* transform : bodyMap) {
        if (!transform->isDriven()) continue;
        const float va = transform->value(a.values());
        const float v = va + (transform->value(b.values()) - va) * t;
        if (transform->isTranslation()) {
            setTransformValue({transform, nullptr}, values, v);
        } else if (transform->isRotation() && transform->axis() >= 0 && transform->axis() <= 2) {
            linear[transform->axis()] = v;
            startAngles[transform->axis()] = va;
            ++rotations;
        }
    }
    if (rotations == 3) {
        // Angles of 170 and -170 degrees about one axis are only 20 apart, yet their linear middle
        // is 0, facing the opposite way. Full rotations are therefore blended as matrices.
        float Ra[9], Rb[9], R[9];
        getTransformListRotationMatrix(Ra, a.values(), wrapper);
        getTransformListRotationMatrix(Rb, b.values(), wrapper);
        VtMatrix3fInterpolate(R, Ra, Rb, t);
        int order[3] = {1, 2, 3};
        bodyMap.rotationOrder(order);
        float angles[3];
        VtMatrix3fToEulerAngles(angles, order, R);
        // The same rotation has many Euler triples; this picks the one near a's angles to avoid
        // jumps between frames.
        VtEulerAnglesNearestMode(0, angles, startAngles, angles, order);
        setRotationValues(values, wrapper, angles);
    } else if (rotations > 0) {
        // Axes without a driven rotation pass 0.
        setRotationValues(values, wrapper, linear);
    }

    VtPoint scaleA, scaleB;
    getScaleValues(a.values(), bodyMap, scaleA);
    getScaleValues(b.values(), bodyMap, scaleB);
    setScaleValues(values, bodyMap,
                   VtPoint{scaleA.x + (scaleB.x - scaleA.x) * t, scaleA.y + (scaleB.y - scaleA.y) * t,
                           scaleA.z + (scaleB.z - scaleA.z) * t});

    for (const VaBodyMapAttribute& attribute : bodyMap.attributes()) {
        // interpolateFrame collects tag names with the same type range; the two must agree.
        if (attribute.type < 1 || attribute.type > 4) continue;
        double fromA = 0.0, fromB = 0.0;
        const bool hasA = attribute.getValue(fromA, bodyMap.bodyId(), a);
        const bool hasB = attribute.getValue(fromB, bodyMap.bodyId(), b);
        if (hasA && hasB)
            attribute.setValue(result, bodyMap.bodyId(), fromA + (fromB - fromA) * static_cast<double>(t));
        else if (hasA)
            attribute.setValue(result, bodyMap.bodyId(), fromA);
        else if (hasB)
            attribute.setValue(result, bodyMap.bodyId(), fromB);
    }
}

void interpolateFrame(VaFrame& result, const VaFrame& a, const VaFrame& b, const VaGraphicMapping* mapping,
                      bool keepBothTags, float t)
{
    for (int i = 0; i < result.valueCount() && i < a.valueCount() && i < b.valueCount(); ++i)
        result[i] = VaVar(t * b[i].value + (1.0f - t) * a[i].value);
    // At t = 0.5 the tags come from b. Copying precedes the body maps so that it cannot replace
    // the attribute values they set.
    if (!keepBothTags) result.copyTagsAndMasterTimecode(t < 0.5f ? a : b);
    std::set<VtStr> attributeTags;
    if (mapping != nullptr) {
        forEachBodyMap(*mapping, [&](const VaUnlockedBodyMap& map) {
            interpolateBodyTransforms(result, a, b, map, t);
            for (const VaBodyMapAttribute& attribute : map.attributes())
                if (attribute.type >= 1 && attribute.type <= 4) attributeTags.insert(attribute.tagName(map.bodyId()));
        });
    }
    // Follows the copy above, so the interpolated timecode replaces the copied one.
    if (a.hasMasterTimecode() && b.hasMasterTimecode()) result.interpolateMasterTimecode(a, b, t);
    if (keepBothTags) {
        // The attribute tags are left out so that merging does not bring back the values of a or b
        // over the interpolated ones.
        result.mergeTags(a, &attributeTags);
        result.mergeTags(b, &attributeTags);
    }
}
