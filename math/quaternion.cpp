/*
 * Implements row-vector transforms of homogeneous coordinates, quaternion algebra and conversions
 * between colour channels and packed integers. The functions keep no state between calls.
 * Quaternion rotation and interpolation expect unit input and do not normalise it. Two packed
 * layouts exist: the float colour functions put the first channel in the low byte, the byte
 * functions put it in bits 16-23, so values of one must not be read with the other.
 */
#include "math/quaternion.h"

#include <cmath>
#include <ostream>

namespace {

float channelByte(int packed, int shift)
{
    return static_cast<float>((static_cast<unsigned>(packed) >> shift) & 0xffu) / 255.0f;
}

// NaN fails both comparisons and is returned unchanged.
float limitUnit(float c)
{
    if (c < 0.0f) return 0.0f;
    if (c > 1.0f) return 1.0f;
    return c;
}

VtPoint cross(const VtPoint& a, const VtPoint& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

void VtHomogenCoord::transform(const VtHomogenCoord* M)
{
    // Copies of the old components are needed because each output uses all four, while x, y and z
    // are overwritten along the way.
    const float px = x, py = y, pz = z, pw = w;
    x = px * M[0].x + py * M[1].x + pz * M[2].x + pw * M[3].x;
    y = px * M[0].y + py * M[1].y + pz * M[2].y + pw * M[3].y;
    z = px * M[0].z + py * M[1].z + pz * M[2].z + pw * M[3].z;
    w = px * M[0].w + py * M[1].w + pz * M[2].w + pw * M[3].w;
}

std::ostream& operator<<(std::ostream& out, const VtHomogenCoord& c)
{
    return out << "[ " << c.x << "  " << c.y << "  " << c.z << "  " << c.w << " ]";
}

VtQuaternion& VtQuaternionMultiply(VtQuaternion& out, const VtQuaternion& a, const VtQuaternion& b)
{
    const VtPoint c = cross(a.v, b.v);
    // The product is complete in r before out is written, so out may be a or b.
    const VtQuaternion r = {
        a.w * b.w - (a.v.x * b.v.x + a.v.y * b.v.y + a.v.z * b.v.z),
        {a.w * b.v.x + b.w * a.v.x + c.x, a.w * b.v.y + b.w * a.v.y + c.y,
         a.w * b.v.z + b.w * a.v.z + c.z}};
    out = r;
    return out;
}

float VtQuaternionDot(const VtQuaternion& a, const VtQuaternion& b)
{
    return a.w * b.w + a.v.x * b.v.x + a.v.y * b.v.y + a.v.z * b.v.z;
}

VtQuaternion& VtQuaternionAdd(VtQuaternion& out, const VtQuaternion& a, const VtQuaternion& b)
{
    out = {a.w + b.w, {a.v.x + b.v.x, a.v.y + b.v.y, a.v.z + b.v.z}};
    return out;
}

VtQuaternion& VtQuaternionScale(VtQuaternion& out, const VtQuaternion& a, float s)
{
    out = {a.w * s, {a.v.x * s, a.v.y * s, a.v.z * s}};
    return out;
}

VtQuaternion& VtQuaternionNegate(VtQuaternion& out, const VtQuaternion& a)
{
    out = {-a.w, {-a.v.x, -a.v.y, -a.v.z}};
    return out;
}

VtQuaternion& VtQuaternionConjugate(VtQuaternion& out, const VtQuaternion& a)
{
    out = {a.w, {-a.v.x, -a.v.y, -a.v.z}};
    return out;
}

// Expands q p q* to p + 2w (v x p) + 2 v x (v x p), which takes two cross products and no matrix.
// For q = {0.7071; 0, 0, 0.7071} and p = (1, 0, 0), the doubled c is (0, 1.4142, 0) and d is (-1,
// 0, 0), giving (0, 1, 0): a quarter turn about z.
VtPoint VtQuaternionRotate(const VtPoint& p, const VtQuaternion& q)
{
    VtPoint c = cross(q.v, p);
    c = {2.0f * c.x, 2.0f * c.y, 2.0f * c.z};
    const VtPoint d = cross(q.v, c);
    return {p.x + q.w * c.x + d.x, p.y + q.w * c.y + d.y, p.z + q.w * c.z + d.z};
}

VtQuaternion& VtQuaternionSlerp(VtQuaternion& out, const VtQuaternion& a, const VtQuaternion& b,
                                float t)
{
    const float c = VtQuaternionDot(a, b);
    const float s = std::sqrt(1.0f - c * c);
    // Also catches rounding that puts |c| above 1 (s is then NaN).
    if (!(s > 0.0f)) {
        out = a;
        return out;
    }
    const float h = std::acos(c);
    // The weights are sin((1 - t) h) / sin h and sin(t h) / sin h, with s serving as sin h. For
    // perpendicular quaternions (c = 0, s = 1) and t = 0.5 both are about 0.7071, which keeps the
    // result at unit length.
    const float fa = std::sin((1.0f - t) * h) / s;
    const float fb = std::sin(t * h) / s;
    out = {a.w * fa + b.w * fb,
           {a.v.x * fa + b.v.x * fb, a.v.y * fa + b.v.y * fb, a.v.z * fa + b.v.z * fb}};
    return out;
}

int VtPackColor(float r, float g, float b)
{
    // Adding 0.5 before the cast rounds to nearest: 0.5 gives 128. A channel above 1 can exceed
    // 255 and spill into the next channel's bits.
    const auto channel = [](float c) { return static_cast<unsigned>(static_cast<int>(c * 255.0f + 0.5f)); };
    return static_cast<int>(channel(r) | (channel(g) << 8) | (channel(b) << 16));
}

void VtUnpackColor(float& r, float& g, float& b, int packed)
{
    r = channelByte(packed, 0);
    g = channelByte(packed, 8);
    b = channelByte(packed, 16);
}

void VtBlendColor(float* out, int a, int b, float t)
{
    for (int k = 0; k < 3; ++k)
        out[k] = limitUnit(channelByte(a, 8 * k) * (1.0f - t) + channelByte(b, 8 * k) * t);
}

int VtBlendColorPacked(int a, int b, float t)
{
    float c[3];
    VtBlendColor(c, a, b, t);
    unsigned packed = 0;
    // The cast drops the fraction, unlike VtPackColor: bytes 255 and 0 blended at t = 0.5 give
    // 127.5, stored as 127. Bits 24-31 stay 0.
    for (int k = 0; k < 3; ++k) packed |= static_cast<unsigned>(static_cast<int>(c[k] * 255.0f)) << (8 * k);
    return static_cast<int>(packed);
}

void VtPackColorBytes(int& out, int c1, int c2, int c3)
{
    // The masks keep an argument outside 0-255 from reaching its neighbours' bits. Arguments 1, 2,
    // 3 give 0x010203.
    out = static_cast<int>(((static_cast<unsigned>(c1) & 0xffu) << 16) |
                           ((static_cast<unsigned>(c2) & 0xffu) << 8) |
                           (static_cast<unsigned>(c3) & 0xffu));
}

void VtUnpackColorBytes(unsigned char& c1, unsigned char& c2, unsigned char& c3, int packed)
{
    const unsigned u = static_cast<unsigned>(packed);
    c1 = static_cast<unsigned char>((u >> 16) & 0xffu);
    c2 = static_cast<unsigned char>((u >> 8) & 0xffu);
    c3 = static_cast<unsigned char>(u & 0xffu);
}
