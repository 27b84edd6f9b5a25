#pragma once

#include "toolkit/str.h"

#include <cstdint>
#include <iosfwd>

// One texture-coordinate pair of a textured polygon or textured triangle mesh vertex.
class VaTextureCoords
{
public:
    VaTextureCoords() = default;
    VaTextureCoords(float sValue, float tValue) : s(sValue), t(tValue) {}

    uint64_t classTag = 620569;
    float s = 0.0f;
    float t = 0.0f;
};

// A texture reference of a material: the image file and how it is applied.
class VaTexture
{
public:
    // imageKind 0: the image is the file fileName; 1: explicit image data (not supported).
    enum ImageKind { kImageFile = 0, kExplicitImage = 1 };

    VaTexture() = default;
    VaTexture(const VaTexture&) = default;
    VaTexture& operator=(const VaTexture&) = default;
    ~VaTexture() { releaseImage(); }

    // Equal kinds, types and handles and equal names (two null names are equal).
    bool operator==(const VaTexture& other) const;
    bool operator!=(const VaTexture& other) const { return !(*this == other); }

    // A texture holds no image data: nothing to release.
    void releaseImage() {}

    // The version-1 texture record that follows the material code 100 (the code is the
    // caller's). Errors on the default status; the texture keeps what was read.
    void read(std::istream& in);
    // "100", the image kind code and the quoted file name ('"' and '\' escaped with
    // '\', so every name reads back), then "-1". Errors on the default status.
    void write(std::ostream& out) const;

    uint64_t classTag = 623226;
    int imageKind = kImageFile;
    // 0 "2D_DECAL", 1 "2D_ENV", 2 "CUBE_ENV".
    int textureType = 0;
    int handle = -1;
    VtStr fileName;
    VtStr alphaOverrideImage;
};
