#pragma once

#include "math/fcolor.h"
#include "model/texture.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/str.h"

#include <cstdint>
#include <iosfwd>

// Material attributes carry two numberings: kind in memory and a type code in files.
enum VaMatAttrKind {
    kMatEmission = 0,
    kMatAmbient = 1,
    kMatDiffuse = 2,
    kMatSpecular = 3,
    kMatShininess = 4,
    kMatAlpha = 5,
};

// One surface attribute of a material.
class Va_MatAttr
{
public:
    explicit Va_MatAttr(int attrKind) : kind(attrKind) {}
    virtual ~Va_MatAttr() = default;

    // The version-1 attribute code: 1-4 colours, 5 shininess, 7 alpha.
    virtual int typeCode() const = 0;
    // Writes the type code as a float and then the values at buffer; returns the position
    // after them (four floats for colours, two for scalars).
    virtual float* pack(float* buffer) const = 0;
    // A new heap copy; the caller owns it.
    virtual Va_MatAttr* clone() const = 0;
    // Copies the values from an attribute of the same class.
    virtual void assignValues(const Va_MatAttr& other) = 0;

    int kind;
};

// A colour attribute (emission, ambient, diffuse, specular).
class Va_MatRGBAttr : public Va_MatAttr, public VtFColor
{
public:
    explicit Va_MatRGBAttr(int attrKind) : Va_MatAttr(attrKind) {}
    Va_MatRGBAttr(int attrKind, float red, float green, float blue)
        : Va_MatAttr(attrKind), VtFColor(red, green, blue) {}
    Va_MatRGBAttr(int attrKind, const VtFColor& colour) : Va_MatAttr(attrKind), VtFColor(colour) {}

    int typeCode() const override { return kind + 1; }
    float* pack(float* buffer) const override;
    Va_MatAttr* clone() const override;
    void assignValues(const Va_MatAttr& other) override;
};

// A scalar attribute (shininess, alpha).
class Va_MatFAttr : public Va_MatAttr
{
public:
    Va_MatFAttr(int attrKind, float scalar) : Va_MatAttr(attrKind), value(scalar) {}

    int typeCode() const override { return kind == kMatAlpha ? 7 : 5; }
    float* pack(float* buffer) const override;
    Va_MatAttr* clone() const override;
    void assignValues(const Va_MatAttr& other) override;

    float value;
};

class VaMatEmissionAttr : public Va_MatRGBAttr
{
public:
    VaMatEmissionAttr(float red = 0, float green = 0, float blue = 0)
        : Va_MatRGBAttr(kMatEmission, red, green, blue) {}
};
class VaMatAmbientAttr : public Va_MatRGBAttr
{
public:
    VaMatAmbientAttr(float red = 0, float green = 0, float blue = 0)
        : Va_MatRGBAttr(kMatAmbient, red, green, blue) {}
};
class VaMatDiffuseAttr : public Va_MatRGBAttr
{
public:
    VaMatDiffuseAttr(float red = 0, float green = 0, float blue = 0)
        : Va_MatRGBAttr(kMatDiffuse, red, green, blue) {}
};
class VaMatSpecularAttr : public Va_MatRGBAttr
{
public:
    VaMatSpecularAttr(float red = 0, float green = 0, float blue = 0)
        : Va_MatRGBAttr(kMatSpecular, red, green, blue) {}
};
class VaMatShininessAttr : public Va_MatFAttr
{
public:
    explicit VaMatShininessAttr(float scalar = 0) : Va_MatFAttr(kMatShininess, scalar) {}
};
class VaMatAlphaAttr : public Va_MatFAttr
{
public:
    explicit VaMatAlphaAttr(float scalar = 0) : Va_MatFAttr(kMatAlpha, scalar) {}
};

// A material: id, name, ordered surface attributes (owned), textures and a transparency
// flag. Elements refer to it by id.
class VaMaterial
{
public:
    VaMaterial() = default;
    VaMaterial(const VaMaterial& other);
    VaMaterial& operator=(const VaMaterial& other);
    ~VaMaterial();

    // id 0, null name, every attribute deleted; textures and the rest stay.
    void clear();

    // Appends a new attribute of the class of attribute.kind with its values and returns
    // it; a kind above 5 appends nothing and returns null.
    Va_MatAttr* addAttribute(const Va_MatAttr& attribute);
    Va_MatRGBAttr* addEmission();
    Va_MatRGBAttr* addAmbient();
    Va_MatRGBAttr* addDiffuse();
    Va_MatRGBAttr* addSpecular();
    Va_MatFAttr* addShininess();
    Va_MatFAttr* addAlpha();

    // Same transparency, same number of attributes and, in step, the same kinds and
    // exactly equal values. Ids, names, versions and textures are ignored.
    bool equalAttributes(const VaMaterial& other) const;

    // The version-1 "M" record after its tag. Errors on the default status; the material
    // keeps what was read.
    void read(std::istream& in);
    // The "M" record. Errors on the default status; writing stops at the first.
    void write(std::ostream& out) const;

    uint64_t classTag = 0xFF0972;
    // Version of the file being read; below 1.10 textures are refused.
    float version = 0.0f;
    int id = 0;
    VtStr name;
    VtList<Va_MatAttr*> attributes;
    VtDArray<VaTexture> textures;
    bool transparent = false;

private:
    void copyFrom(const VaMaterial& other);
};

// The first material of the list whose attributes equal those of material; with
// compareTextures set it must also hold equal textures in the same order. Null for none.
VaMaterial* VaFindEqualMaterial(const VtList<VaMaterial*>& materials, const VaMaterial& material,
                                bool compareTextures);

// --- Steps ---

// The attribute at a live list position, or null.
Va_MatAttr* VaMaterialAttribute(const VaMaterial& material, int index);
