#pragma once

#include "model/material.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <iosfwd>

// One TEXTURE sub-block of a MATERIAL section.
class VaMDTexture
{
public:
    // Reads the text of one TEXTURE block (NAME, ALPHA_OVERRIDE_IMAGE, TYPE, UNIT,
    // S_ATTRIBUTES, T_ATTRIBUTES; keys in any case). Image names get their $NAME references
    // expanded and, when directory is set and the name is relative, directory put in front.
    // Errors on the default status.
    void read(std::istream& in, const VtStr& directory);
    // The TEXTURE sub-block, indented by two; names under the data directory are written
    // with its variable. Makes no stream check of its own.
    void write(std::ostream& out) const;

    // The image file name.
    VtStr name;
    // A second image; null when none.
    VtStr alphaOverrideImage;
    // 0 "2D_DECAL", 1 "2D_ENV", 2 "CUBE_ENV".
    int type = 0;
    // The texture unit; -1 when none (written only when above 0).
    int unit = -1;
};

// An optional colour of a material record.
struct VaMDColour
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    bool set = false;
};

// An optional number of a material record.
struct VaMDScalar
{
    float value = 0.0f;
    bool set = false;
};

// One MATERIAL section: a named material with optional colours, shininess and alpha and its
// textures (held by value).
class VaMDMaterial
{
public:
    // Reads the text of one MATERIAL block (keys in any case); directory resolves texture
    // names (VaMDTexture::read). Errors on the default status.
    void read(std::istream& in, const VtStr& directory);
    // The MATERIAL section with its TEXTURE blocks; "Unable to write file." on the default
    // status when the stream fails.
    void write(std::ostream& out) const;
    // Appends a copy of texture.
    void addTexture(const VaMDTexture& texture);

    // A new graphic-model material (the caller owns it) with the record's name, one
    // attribute per set field (alpha below 1 makes it transparent) and its textures; ids
    // and texture units are not carried.
    VaMaterial* toMaterial() const;
    // Fills this record from a material: name, the attributes by kind (a later one of a
    // kind wins) and the textures with unit -1.
    void fromMaterial(const VaMaterial& material);

    VtStr name;
    VaMDColour emission;
    VaMDColour ambient;
    VaMDColour diffuse;
    VaMDColour specular;
    VaMDScalar shininess;
    VaMDScalar alpha;
    VtDArray<VaMDTexture> textures;
};
