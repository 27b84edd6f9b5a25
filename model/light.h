#pragma once

#include "math/fcolor.h"
#include "math/point.h"
#include "math/quaternion.h"
#include "toolkit/list.h"

#include <iosfwd>

// Light attributes carry two numberings: kind in memory (copying, lookup) and a type code
// in files. Diffuse and specular share the code 101; a light record reads 101 as diffuse.
enum VaLightAttrKind {
    kLightDiffuse = 0,
    kLightAmbient = 1,
    kLightSpecular = 2,
    kLightPosition = 3,
    kLightLocalViewer = 4,
    kLightAttenuation = 5,
    kLightSpotDirection = 6,
    kLightSpotLight = 7,
};

// One attribute of a light or a lighting model. Data only: nothing here evaluates it.
class Va_LightAttr
{
public:
    explicit Va_LightAttr(int attrKind) : kind(attrKind) {}
    virtual ~Va_LightAttr() = default;

    // The version-1 code of the class.
    virtual int typeCode() const = 0;
    // Writes the type code as a float and then the values at buffer; returns the position
    // after them.
    virtual float* pack(float* buffer) const = 0;

    int kind;
};

// A colour attribute (diffuse, ambient, specular).
class Va_LightRGBAttr : public Va_LightAttr, public VtFColor
{
public:
    Va_LightRGBAttr(int attrKind, float red, float green, float blue)
        : Va_LightAttr(attrKind), VtFColor(red, green, blue) {}
    float* pack(float* buffer) const override;
};

// A direction attribute (the spot direction).
class Va_LightVectorAttr : public Va_LightAttr, public VtPoint
{
public:
    Va_LightVectorAttr(int attrKind, float px, float py, float pz)
        : Va_LightAttr(attrKind), VtPoint{px, py, pz} {}
    float* pack(float* buffer) const override;
};

class VaLightDiffuseAttr : public Va_LightRGBAttr
{
public:
    VaLightDiffuseAttr(float red = 0, float green = 0, float blue = 0)
        : Va_LightRGBAttr(kLightDiffuse, red, green, blue) {}
    int typeCode() const override { return 101; }
};

class VaLightAmbientAttr : public Va_LightRGBAttr
{
public:
    VaLightAmbientAttr(float red = 0, float green = 0, float blue = 0)
        : Va_LightRGBAttr(kLightAmbient, red, green, blue) {}
    int typeCode() const override { return 2; }
};

class VaLightSpecularAttr : public Va_LightRGBAttr
{
public:
    VaLightSpecularAttr(float red = 0, float green = 0, float blue = 0)
        : Va_LightRGBAttr(kLightSpecular, red, green, blue) {}
    int typeCode() const override { return 101; }
};

// A homogeneous position; w = 0 makes it a direction.
class VaLightPosAttr : public Va_LightAttr, public VtHomogenCoord
{
public:
    VaLightPosAttr(float px = 0, float py = 0, float pz = 0, float pw = 0)
        : Va_LightAttr(kLightPosition), VtHomogenCoord(px, py, pz, pw) {}
    int typeCode() const override { return 102; }
    float* pack(float* buffer) const override;
};

class VaLightLocalViewerAttr : public Va_LightAttr
{
public:
    explicit VaLightLocalViewerAttr(float localViewer = 0)
        : Va_LightAttr(kLightLocalViewer), value(localViewer) {}
    int typeCode() const override { return 201; }
    float* pack(float* buffer) const override;

    float value;
};

// Three factors; records and the packed form carry only the first two.
class VaLightAttenuationAttr : public Va_LightAttr
{
public:
    VaLightAttenuationAttr(float first = 0, float second = 0, float third = 0)
        : Va_LightAttr(kLightAttenuation), factors{first, second, third} {}
    int typeCode() const override { return 202; }
    float* pack(float* buffer) const override;

    float factors[3];
};

class VaLightSpotDirectionAttr : public Va_LightVectorAttr
{
public:
    VaLightSpotDirectionAttr(float px = 0, float py = 0, float pz = 0)
        : Va_LightVectorAttr(kLightSpotDirection, px, py, pz) {}
    int typeCode() const override { return 103; }
};

class VaLightSpotLightAttr : public Va_LightAttr
{
public:
    VaLightSpotLightAttr(float spotExponent = 0, float spotCutoff = 0)
        : Va_LightAttr(kLightSpotLight), exponent(spotExponent), cutoff(spotCutoff) {}
    int typeCode() const override { return 104; }
    float* pack(float* buffer) const override;

    float exponent;
    float cutoff;
};

// Global lighting settings: ambient light, local viewer and attenuation. Owns its attributes;
// version-1 tag "G".
class VaLightingModel
{
public:
    VaLightingModel() = default;
    // id, on and copies of the ambient, local-viewer and attenuation attributes.
    VaLightingModel(const VaLightingModel& other);
    VaLightingModel& operator=(const VaLightingModel&) = delete;
    virtual ~VaLightingModel() { clear(); }

    // id 0, off, every attribute deleted.
    void clear();
    // Appends a copy of any attribute of kinds 0-7; other kinds add nothing.
    void addAttribute(const Va_LightAttr& attribute);
    // The first ambient attribute, or null.
    Va_LightAttr* ambient() const;

    // The record after its tag. Errors on the default status; the model keeps what was read.
    void read(std::istream& in);
    // The "G" record: ambient, attenuation and local-viewer attributes only.
    void write(std::ostream& out) const;

    int id = 0;
    bool on = false;
    VtList<Va_LightAttr*> attributes;
};

// A light: colours, a homogeneous position and spot parameters. Owns its attributes;
// version-1 tag "I".
class VaLight
{
public:
    VaLight() = default;
    // id, on and copies of the attributes of kinds 0, 1, 2, 3, 6 and 7 (attenuation and
    // local viewer dropped).
    VaLight(const VaLight& other);
    VaLight& operator=(const VaLight&) = delete;
    virtual ~VaLight() { clear(); }

    void clear();
    // Appends a copy of an attribute of kinds 0-3, 5, 6 or 7; others add nothing.
    void addAttribute(const Va_LightAttr& attribute);
    // The first attribute of that kind in list order, or null.
    Va_LightAttr* findAttribute(int attrKind) const;
    Va_LightAttr* diffuse() const { return findAttribute(kLightDiffuse); }
    Va_LightAttr* specular() const { return findAttribute(kLightSpecular); }
    Va_LightAttr* position() const { return findAttribute(kLightPosition); }
    Va_LightAttr* attenuation() const { return findAttribute(kLightAttenuation); }
    Va_LightAttr* spotDirection() const { return findAttribute(kLightSpotDirection); }
    Va_LightAttr* spotLight() const { return findAttribute(kLightSpotLight); }

    // Presets: append attributes, nothing removed first.
    void addAmbientOnlyAttributes();
    void addSpotAttributes();
    void addDirectionalAttributes();
    void addPointAttributes();

    // The record after its tag. A spot exponent outside 0-128 is clipped with a warning.
    // Errors on the default status; the light keeps what was read.
    void read(std::istream& in);
    // The "I" record; specular, attenuation and local-viewer attributes are not written.
    void write(std::ostream& out) const;

    int id = 0;
    bool on = false;
    VtList<Va_LightAttr*> attributes;
};

// --- Steps ---

// A new heap copy of attribute of its kind's class; null for a kind outside 0-7.
Va_LightAttr* VaCopyLightAttribute(const Va_LightAttr& attribute);
