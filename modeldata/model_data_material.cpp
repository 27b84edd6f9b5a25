/*
 * Reads and writes MATERIAL blocks with their nested TEXTURE blocks, and converts material records
 * to and from the graphic model's VaMaterial. Reading hands each entry to a callback, which stores
 * it or reports an error and returns false. Colours and scalars carry a set flag, so that only
 * values actually given are written or turned into attributes. Image names are held expanded and
 * are shortened with the data directory variable only on writing.
 */
#include "modeldata/model_data_material.h"

#include "math/point.h"
#include "math/point_parsers.h"
#include "modeldata/model_data_tags.h"
#include "system/environment.h"
#include "system/file_utils.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"
#include "toolkit/token_parsers.h"

#include <istream>
#include <ostream>

namespace {

// An image name as stored: environment references expanded, a relative name put under the
// model's directory.
VtStr resolvedImageName(const VtStr& value, const VtStr& directory)
{
    VtStr name = value;
    // Expansion must come before the test for an absolute path. "$NAME/a.png" looks relative until
    // $NAME has become, say, /data; after that it is absolute and is not put under the directory.
    // A plain "a.png" with directory /m is joined to it, and with a null directory it stays
    // relative.
    name.expandSystemPathVariables();
    if (!directory.isNull() && !VtFileIsAbsolutePath(name)) name = VtFileJoin(directory, name);
    return name;
}

// An image name as written: a leading data directory given by its variable.
VtStr writtenImageName(const VtStr& name)
{
    VtStr written = name;
    written.abbreviateWithSystemVariable(VtDataDirVariableName());
    return written;
}

// On failure the colour keeps its earlier state, and the message naming the key follows any from
// the parser. The result is passed on as the callback's own, so a bad colour ends the material.
bool readColour(const VtStr& key, VtStr value, VaMDColour& colour)
{
    VtPoint point{};
    if (!VtParsePoint(value, point, VtDefaultStatus)) {
        VtError(VtStr("Unable to read value for ") + key + ".");
        return false;
    }
    colour = VaMDColour{point.x, point.y, point.z, true};
    return true;
}

bool readScalar(const VtStr& key, VtStr value, VaMDScalar& scalar)
{
    float number = 0.0f;
    if (!VtParseFloatDefault(value, number)) {
        VtError(VtStr("Unable to read value for ") + key + ".");
        return false;
    }
    scalar = VaMDScalar{number, true};
    return true;
}

void writeColour(std::ostream& out, const char* key, const VaMDColour& colour)
{
    // An unset colour writes no line, so reading the block back leaves it unset and does not turn
    // it into black.
    if (!colour.set) return;
    out << "  " << key << ": " << static_cast<double>(colour.r) << ' '
        << static_cast<double>(colour.g) << ' ' << static_cast<double>(colour.b) << '\n';
}

}  // namespace

// Problems are reported on the default status only, as nothing is returned; a caller has to test
// for a pending error afterwards. A bad TYPE is reported without ending the block, while the other
// errors end it.
void VaMDTexture::read(std::istream& in, const VtStr& directory)
{
    const bool complete = VaMDReadEntries(in, [&](const VtStr& tag, const VtStr& value,
                                                  bool isValue) {
        if (tag.compareNoCase("NAME") == 0) {
            if (!isValue || VaMDHasBlank(value)) {
                if (isValue) VtError("TEXTURE names cannot contain spaces.");
                VtError("Invalid value for NAME in TEXTURE section.");
                return false;
            }
            name = resolvedImageName(value, directory);
        } else if (tag.compareNoCase("ALPHA_OVERRIDE_IMAGE") == 0) {
            if (!isValue) {
                VtError("Invalid value for ALPHA_OVERRIDE_IMAGE in TEXTURE section.");
                return false;
            }
            alphaOverrideImage = resolvedImageName(value, directory);
        } else if (tag.compareNoCase("TYPE") == 0) {
            if (!isValue) {
                VtError("Invalid value for TYPE in TEXTURE section.");
                return false;
            }
            if (value.compareNoCase("2D_DECAL") == 0)
                type = 0;
            else if (value.compareNoCase("CUBE_ENV") == 0)
                type = 2;
            else if (value.compareNoCase("2D_ENV") == 0)
                type = 1;
            else
                VtError("Invalid value for TYPE in TEXTURE section.");  // reading goes on
        } else if (tag.compareNoCase("UNIT") == 0) {
            if (!isValue) {
                VtError("Invalid value for UNIT in TEXTURE section.");
                return false;
            }
            int32_t number = 0;
            VtStr text = value;
            if (!VtParseIntDefault(text, number)) {
                VtError("Unable to read value for UNIT in TEXTURE section.");
                return false;
            }
            unit = number;
        } else if (tag.compareNoCase("S_ATTRIBUTES") == 0 ||
                   tag.compareNoCase("T_ATTRIBUTES") == 0) {
            // The presence of either key selects the same type as 2D_ENV, and its value is not
            // looked at. Each entry overwrites type, so the last one among these keys and a valid
            // TYPE decides.
            type = 1;
        } else {
            VaMDUnrecognizedKey(tag, ".");
            return false;
        }
        return true;
    });
    if (complete && name.isNull()) VtError("No NAME specified in TEXTURE section.");
}

void VaMDTexture::write(std::ostream& out) const
{
    out << "  TEXTURE {\n";
    out << "    NAME: " << writtenImageName(name) << '\n';
    if (!alphaOverrideImage.isNull())
        out << "    ALPHA_OVERRIDE_IMAGE: " << writtenImageName(alphaOverrideImage) << '\n';
    // A unit of 0 or below gets no line.
    if (unit > 0) out << "    UNIT: " << unit << '\n';
    // These are the words that read turns into 1 and 2; type 0, read from 2D_DECAL, is written
    // without a TYPE line.
    if (type == 1) out << "    TYPE: 2D_ENV\n";
    if (type == 2) out << "    TYPE: CUBE_ENV\n";
    out << "  }\n";
}

void VaMDMaterial::read(std::istream& in, const VtStr& directory)
{
    struct ColourKey { const char* key; VaMDColour VaMDMaterial::*field; };
    // Member pointers let one branch of the callback serve all four colours. A further colour
    // needs a row here and also a place in write, toMaterial and fromMaterial, which list the
    // colours themselves.
    static const ColourKey kColours[] = {
        {"EMISSION", &VaMDMaterial::emission},
        {"AMBIENT", &VaMDMaterial::ambient},
        {"DIFFUSE", &VaMDMaterial::diffuse},
        {"SPECULAR", &VaMDMaterial::specular},
    };
    const bool complete = VaMDReadEntries(in, [&](const VtStr& tag, const VtStr& value,
                                                  bool isValue) {
        const ColourKey* colour = nullptr;
        // The lookup ignores case, and messages then use the table's spelling of the key, not the
        // one in the file.
        for (const ColourKey& c : kColours)
            if (tag.compareNoCase(c.key) == 0) colour = &c;
        if (tag.compareNoCase("NAME") == 0) {
            if (!isValue || VaMDHasBlank(value)) {
                if (isValue) VtError("Material names cannot contain spaces.");
                VtError("Invalid value for NAME in MATERIAL section.");
                return false;
            }
            name = value;
        } else if (colour != nullptr) {
            return readColour(colour->key, value, this->*(colour->field));
        } else if (tag.compareNoCase("SHININESS") == 0) {
            return readScalar("SHININESS", value, shininess);
        } else if (tag.compareNoCase("ALPHA") == 0) {
            return readScalar("ALPHA", value, alpha);
        } else if (tag.compareNoCase("TEXTURE") == 0) {
            VaMDTexture texture;
            // The value of a TEXTURE entry is the text of its block, so it is wrapped in a stream
            // for the texture's own reader. The pending error is the only sign that this reader
            // failed, and a texture that failed is not added.
            VtISStream block(value.c_str());
            texture.read(block, directory);
            if (VaMDErrorPending()) {
                VtError("Unable to read TEXTURE section.");
                return false;
            }
            addTexture(texture);
        } else if (tag.compareNoCase("VERTEX_SHADER") != 0 &&
                   tag.compareNoCase("FRAGMENT_SHADER") != 0) {
            // The shader keys are accepted and not kept; any other key is refused.
            VaMDUnrecognizedKey(tag, ".");
            return false;
        }
        return true;
    });
    if (complete && name.isNull()) VtError("No NAME specified in MATERIAL section.");
}

void VaMDMaterial::write(std::ostream& out) const
{
    out << "MATERIAL {\n";
    out << "  NAME: " << name << '\n';
    writeColour(out, "EMISSION", emission);
    writeColour(out, "AMBIENT", ambient);
    writeColour(out, "DIFFUSE", diffuse);
    writeColour(out, "SPECULAR", specular);
    if (shininess.set) out << "  SHININESS: " << static_cast<double>(shininess.value) << '\n';
    if (alpha.set) out << "  ALPHA: " << static_cast<double>(alpha.value) << '\n';
    for (const VaMDTexture& texture : textures) texture.write(out);
    out << "}\n";
    // A stream that has failed stays failed until it is cleared, so one test after the last line
    // covers the whole block, textures included.
    if (!out) VtError("Unable to write file.");
}

void VaMDMaterial::addTexture(const VaMDTexture& texture)
{
    textures.append(texture);
}

// The returned material is allocated here and belongs to the caller.
VaMaterial* VaMDMaterial::toMaterial() const
{
    auto* material = new VaMaterial();
    material->name = name;
    // The array is indexed by attribute kind, so its order must match the kinds from kMatEmission
    // to kMatSpecular, which have to run from 0 to 3. fromMaterial relies on the same order.
    const VaMDColour* colours[] = {&emission, &ambient, &diffuse, &specular};
    for (int kind = kMatEmission; kind <= kMatSpecular; ++kind) {
        const VaMDColour& c = *colours[kind];
        if (c.set) material->addAttribute(Va_MatRGBAttr(kind, c.r, c.g, c.b));
    }
    if (shininess.set) material->addAttribute(Va_MatFAttr(kMatShininess, shininess.value));
    if (alpha.set) {
        material->addAttribute(Va_MatFAttr(kMatAlpha, alpha.value));
        // Only an alpha below 1 makes the material transparent: 0.5 does, while a given 1.0 is
        // kept as an attribute without setting the flag.
        if (alpha.value < 1.0f) material->transparent = true;
    }
    for (const VaMDTexture& t : textures) {
        VaTexture texture;
        texture.fileName = t.name;
        texture.alphaOverrideImage = t.alphaOverrideImage;
        texture.textureType = t.type;
        material->textures.append(texture);
    }
    return material;
}

// Start from an empty record: a colour or scalar for which material has no attribute keeps its
// earlier value, and textures are appended to those already there. When an attribute kind occurs
// twice, the later one wins.
void VaMDMaterial::fromMaterial(const VaMaterial& material)
{
    name = material.name;
    VaMDColour* colours[] = {&emission, &ambient, &diffuse, &specular};
    for (VtDLListReadCursor c(material.attributes); c.node != nullptr; c.next()) {
        const Va_MatAttr* attribute = *static_cast<Va_MatAttr* const*>(c.data());
        if (attribute == nullptr) continue;
        // The kind is what tells which derived attribute the pointer refers to, so it has to be
        // tested before each downcast. Attributes of other kinds are skipped.
        if (attribute->kind >= kMatEmission && attribute->kind <= kMatSpecular) {
            const auto* rgb = static_cast<const Va_MatRGBAttr*>(attribute);
            *colours[attribute->kind] = VaMDColour{rgb->r, rgb->g, rgb->b, true};
        } else if (attribute->kind == kMatShininess || attribute->kind == kMatAlpha) {
            const float value = static_cast<const Va_MatFAttr*>(attribute)->value;
            (attribute->kind == kMatShininess ? shininess : alpha) = VaMDScalar{value, true};
        }
    }
    for (const VaTexture& t : material.textures) {
        VaMDTexture texture;
        texture.name = t.fileName;
        texture.alphaOverrideImage = t.alphaOverrideImage;
        texture.type = t.textureType;
        textures.append(texture);
    }
}
