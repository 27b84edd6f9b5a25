#pragma once

#include "math/point.h"

#include <iosfwd>

// Homogeneous coordinates, rotation quaternions and packed colours.

// --- Homogeneous 4-D coordinate ---------------------------------------------

// Four floats x, y, z, w. A matrix of this family is four rows of this type.
class VtHomogenCoord
{
public:
    VtHomogenCoord() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    VtHomogenCoord(float px, float py, float pz, float pw) : x(px), y(py), z(pz), w(pw) {}
    VtHomogenCoord(const VtHomogenCoord& other) = default;
    virtual ~VtHomogenCoord() {}
    VtHomogenCoord& operator=(const VtHomogenCoord& other) = default;

    void set(float px, float py, float pz, float pw)
    {
        x = px;
        y = py;
        z = pz;
        w = pw;
    }
    void toVector(VtVector4f out) const
    {
        out[0] = x;
        out[1] = y;
        out[2] = z;
        out[3] = w;
    }
    void fromVector(const VtVector4f v) { set(v[0], v[1], v[2], v[3]); }
    // (x, y, z, w) becomes (x, y, z, w) M, M given as four rows.
    void transform(const VtHomogenCoord* M);

    float x;
    float y;
    float z;
    float w;
};

// Writes "[ x  y  z  w ]" with the stream's current number format.
std::ostream& operator<<(std::ostream& out, const VtHomogenCoord& c);

// --- Quaternions ----------------------------------------------------------------

// {w; x, y, z}. A unit quaternion is a rotation whose matrix (see
// VtMatrix3fFromQuaternion) turns row-vector points the same way as
// VtQuaternionRotate. Outputs may be the same object as an input.
struct VtQuaternion
{
    float w;
    VtPoint v;
};

// Hamilton product a b; returns out.
VtQuaternion& VtQuaternionMultiply(VtQuaternion& out, const VtQuaternion& a, const VtQuaternion& b);
float VtQuaternionDot(const VtQuaternion& a, const VtQuaternion& b);
VtQuaternion& VtQuaternionAdd(VtQuaternion& out, const VtQuaternion& a, const VtQuaternion& b);
VtQuaternion& VtQuaternionScale(VtQuaternion& out, const VtQuaternion& a, float s);
VtQuaternion& VtQuaternionNegate(VtQuaternion& out, const VtQuaternion& a);
// w kept, x, y, z negated.
VtQuaternion& VtQuaternionConjugate(VtQuaternion& out, const VtQuaternion& a);
// p turned by the unit quaternion q.
VtPoint VtQuaternionRotate(const VtPoint& p, const VtQuaternion& q);
// Spherical interpolation from a (t = 0) to b (t = 1), without a sign flip
// (opposite hemispheres take the longer arc); identical or opposite
// quaternions give a.
VtQuaternion& VtQuaternionSlerp(VtQuaternion& out, const VtQuaternion& a, const VtQuaternion& b,
                                float t);

// --- Packed colours ---------------------------------------------------------------

// Red in bits 0-7, green in 8-15, blue in 16-23, each the integer part of
// c * 255 + 0.5 (channels are expected in [0, 1]; no clamping).
int VtPackColor(float r, float g, float b);
// Each channel's byte divided by 255.
void VtUnpackColor(float& r, float& g, float& b, int packed);
// Per channel a (1 - t) + b t, limited to [0, 1]; out is red, green, blue.
void VtBlendColor(float* out, int a, int b, float t);
// VtBlendColor packed with the integer part of c * 255 (truncated).
int VtBlendColorPacked(int a, int b, float t);
// out = (c1 << 16) | (c2 << 8) | c3, each the low 8 bits of its argument.
void VtPackColorBytes(int& out, int c1, int c2, int c3);
// The inverse: c1 = bits 16-23, c2 = bits 8-15, c3 = bits 0-7.
void VtUnpackColorBytes(unsigned char& c1, unsigned char& c2, unsigned char& c3, int packed);
