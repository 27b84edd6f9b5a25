#include "math/ray_distance.h"

float rayRayDistanceSquared(const float* rayA, const float* rayB, float& cosine)
{
    const float* oA = rayA;
    const float* dA = rayA + 3;
    const float* oB = rayB;
    const float* dB = rayB + 3;
    const float w[3] = {oB[0] - oA[0], oB[1] - oA[1], oB[2] - oA[2]};
    const float t = pointDot(w, dA);
    const float u = pointDot(dA, dB);
    const float v = pointDot(w, dB);
    cosine = u;
    const float denominator = 1.0f - u * u;
    // Near-parallel lines: the closest points are ill-defined and the division would blow
    // up, but every point of b is about equally far from a.
    if (!(denominator >= kParallelRayEpsilon)) return pointLineDistanceSquared(oB, oA, dA);
    const float sA = (t - u * v) / denominator;
    const float sB = (t * u - v) / denominator;
    const float dx = (oA[0] + sA * dA[0]) - (oB[0] + sB * dB[0]);
    const float dy = (oA[1] + sA * dA[1]) - (oB[1] + sB * dB[1]);
    const float dz = (oA[2] + sA * dA[2]) - (oB[2] + sB * dB[2]);
    return dx * dx + dy * dy + dz * dz;
}
