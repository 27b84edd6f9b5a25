/*
 * Converts between a frame's variable values and the world pose of one body, and damps pose
 * changes against a saved pose. The setter works back from the wanted world pose to the body's own
 * variables, using the parent as the same values pose it. The filter touches no variables: its
 * state is the saved rotation and position, which the caller keeps from call to call.
 */
#include "analysis/steady_body.h"

#include "math/rotation.h"
#include "model/body.h"
#include "modeldata/graphic_mapping.h"
#include "poses/body_coord_systems.h"
#include "poses/pose_setting.h"

#include <cmath>

void getBodyWorldPose(float* rotation, VtPoint& position, const VtArray<VaVar>& values, const VaGenericBody& body,
                      const VaGraphicMapping& mapping)
{
    VtCoordSystem global;
    getBodyGlobalCoordSystemForFrame(global, body, mapping, values);
    // The system's matrix has four floats per row and the output three, so m[6] goes to
    // rotation[5].
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rotation[3 * r + c] = global.m[4 * r + c];
    position = global.translation();
}

void setBodyWorldPose(const float* rotation, const VtPoint& position, VtArray<VaVar>& values,
                      const VaGenericBody& body, const VaGraphicMapping& mapping)
{
    VtCoordSystem world;
    world.setRotationTranslation(rotation, position);
    VtCoordSystem parent;
    if (body.parent() != nullptr)
        getBodyGlobalCoordSystemForFrame(parent, *body.parent(), mapping, values);
    VtCoordSystem base;
    body.coordinateSystem(base);
    VtCoordSystem baseInParent;
    // With row vectors world = local x base x parent, so local is world times the inverse of base
    // x parent.
    baseInParent.setProduct(base, parent);
    VtCoordSystem inverse;
    inverse.setScaledRigidInverse(baseInParent);
    VtCoordSystem local;
    local.setProduct(world, inverse);
    const VaUnlockedBodyMap* map = mapping.bodyMap(body.id());  // null past the maps
    const VaWritableBodyMapWrapper wrapper{map, nullptr};
    setBodyCoordSystem(local, values, wrapper, nullptr, {false, true, 0.1f, 0.1f});
}

void filterSteadyPose(float* savedRotation, VtPoint& savedPosition, const float* rotation, const VtPoint& position,
                      float rotLevel, float transLevel)
{
    const VtPoint d{position.x - savedPosition.x, position.y - savedPosition.y, position.z - savedPosition.z};
    const float a = VtPointLength(d);
    if (a > 1e-6f) {
        // With an offset of length 5 and a clamped length of 2, f is 0.6 and the saved position
        // moves by 3. The length check above keeps the divisor away from zero.
        const float f = (a - softClamp(a, transLevel)) / a;
        savedPosition = {savedPosition.x + d.x * f, savedPosition.y + d.y * f, savedPosition.z + d.z * f};
    }
    // Rd = R x transpose(Rs).
    float transposed[9];
    transposeMatrix3(transposed, savedRotation);
    float difference[9];
    multiplyMatrix3(difference, rotation, transposed);
    VtPoint v;
    VtMatrix3fToRotationVector(difference, v);
    const float angle = VtPointLength(v);
    if (angle > 1e-6f) {
        const float f = (angle - softClamp(angle, rotLevel)) / angle;
        float step[9];
        // Scaling the rotation vector keeps the axis and turns by f times the angle.
        VtMatrix3fFromRotationVector(step, {v.x * f, v.y * f, v.z * f});
        float next[9];
        multiplyMatrix3(next, step, savedRotation);
        for (int k = 0; k < 9; ++k) savedRotation[k] = next[k];
    }
}
