/*
 * Holds a material's attributes and textures and moves them to and from a text record. Copies,
 * clones and attributes read from a record come from one factory keyed by kind, so each gets the
 * concrete class of its kind. Reading and writing share the default status with the texture code
 * and use it to notice a texture's failure. version must be set before read, since it decides
 * whether texture entries are accepted. Two further functions find a material by equality and an
 * attribute by position.
 */
#include "model/material.h"

#include "toolkit/status.h"

#include <ios>
#include <istream>
#include <ostream>

namespace {

// Tests the shared default status, so an error left there before a call counts as well: read would
// then take the id and name but no attributes.
bool errorPending()
{
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

// A new attribute of the class that belongs to kind, with zero values; null above 5.
Va_MatAttr* newAttribute(int kind)
{
    switch (kind) {
    case kMatEmission: return new VaMatEmissionAttr();
    case kMatAmbient: return new VaMatAmbientAttr();
    case kMatDiffuse: return new VaMatDiffuseAttr();
    case kMatSpecular: return new VaMatSpecularAttr();
    case kMatShininess: return new VaMatShininessAttr();
    case kMatAlpha: return new VaMatAlphaAttr();
    default: return nullptr;
    }
}

// Indexed by kind, so the order must follow the kind values.
const char* const kAttributeNames[] = {"emission", "ambient", "diffuse", "specular",
                                        "shininess", "alpha"};

template <typename T>
T* itemAt(const Vt_DLListCursor& cursor)
{
    return *static_cast<T**>(cursor.data());
}

bool readNumber(std::istream& in, float& out)
{
    double value = 0.0;
    if (!(in >> value)) return false;
    out = static_cast<float>(value);
    return true;
}

}  // namespace

float* Va_MatRGBAttr::pack(float* buffer) const
{
    buffer[0] = static_cast<float>(typeCode());
    buffer[1] = r;
    buffer[2] = g;
    buffer[3] = b;
    return buffer + 4;
}

// Goes through newAttribute so that the copy has the concrete class of its kind; a kind without
// one falls back to this base class. The caller owns the result.
Va_MatAttr* Va_MatRGBAttr::clone() const
{
    Va_MatAttr* copy = newAttribute(kind);
    if (copy == nullptr) return new Va_MatRGBAttr(kind, r, g, b);
    copy->assignValues(*this);
    return copy;
}

void Va_MatRGBAttr::assignValues(const Va_MatAttr& other)
{
    const auto& colour = static_cast<const Va_MatRGBAttr&>(other);
    r = colour.r;
    g = colour.g;
    b = colour.b;
}

float* Va_MatFAttr::pack(float* buffer) const
{
    buffer[0] = static_cast<float>(typeCode());
    buffer[1] = value;
    return buffer + 2;
}

Va_MatAttr* Va_MatFAttr::clone() const
{
    Va_MatAttr* copy = newAttribute(kind);
    if (copy == nullptr) return new Va_MatFAttr(kind, value);
    copy->assignValues(*this);
    return copy;
}

void Va_MatFAttr::assignValues(const Va_MatAttr& other)
{
    value = static_cast<const Va_MatFAttr&>(other).value;
}

VaMaterial::VaMaterial(const VaMaterial& other)
{
    copyFrom(other);
}

VaMaterial& VaMaterial::operator=(const VaMaterial& other)
{
    // copyFrom starts by deleting the target's attributes, so copying a material onto itself would
    // destroy its source.
    if (this != &other) copyFrom(other);
    return *this;
}

VaMaterial::~VaMaterial()
{
    clear();
    textures.resize(0);
}

void VaMaterial::copyFrom(const VaMaterial& other)
{
    clear();
    version = other.version;
    id = other.id;
    name = other.name;
    transparent = other.transparent;
    // Each attribute is copied anew, as both materials delete their own lists. A kind above 5 has
    // no class and is dropped from the copy.
    for (VtDLListReadCursor c(other.attributes); c.node != nullptr; c.next())
        addAttribute(*itemAt<Va_MatAttr>(c));
    textures = other.textures;
}

void VaMaterial::clear()
{
    id = 0;
    name = VtStr();
    attributes.deleteAll();
}

// Only the kind and values of the argument count, so a plain Va_MatRGBAttr or Va_MatFAttr will do,
// as read passes. The returned pointer stays owned by the list and lasts until clear(). An unknown
// kind appends nothing and returns null.
Va_MatAttr* VaMaterial::addAttribute(const Va_MatAttr& attribute)
{
    Va_MatAttr* added = newAttribute(attribute.kind);
    if (added == nullptr) return nullptr;
    added->assignValues(attribute);
    attributes.append(added);
    return added;
}

// This and the five methods after it append without looking for an attribute of the same kind, and
// return the new one for the caller to fill in. The list owns it.
Va_MatRGBAttr* VaMaterial::addEmission()
{
    auto* attribute = new VaMatEmissionAttr();
    attributes.append(attribute);
    return attribute;
}

Va_MatRGBAttr* VaMaterial::addAmbient()
{
    auto* attribute = new VaMatAmbientAttr();
    attributes.append(attribute);
    return attribute;
}

Va_MatRGBAttr* VaMaterial::addDiffuse()
{
    auto* attribute = new VaMatDiffuseAttr();
    attributes.append(attribute);
    return attribute;
}

Va_MatRGBAttr* VaMaterial::addSpecular()
{
    auto* attribute = new VaMatSpecularAttr();
    attributes.append(attribute);
    return attribute;
}

Va_MatFAttr* VaMaterial::addShininess()
{
    auto* attribute = new VaMatShininessAttr();
    attributes.append(attribute);
    return attribute;
}

Va_MatFAttr* VaMaterial::addAlpha()
{
    auto* attribute = new VaMatAlphaAttr();
    attributes.append(attribute);
    return attribute;
}

// Compares the lists pairwise, so order counts: ambient then diffuse differs from diffuse then
// ambient. Neither id and name nor textures take part.
bool VaMaterial::equalAttributes(const VaMaterial& other) const
{
    if (transparent != other.transparent) return false;
    if (attributes.count != other.attributes.count) return false;
    VtDLListReadCursor a(attributes);
    VtDLListReadCursor b(other.attributes);
    for (; a.node != nullptr && b.node != nullptr; a.next(), b.next()) {
        const Va_MatAttr* x = itemAt<Va_MatAttr>(a);
        const Va_MatAttr* y = itemAt<Va_MatAttr>(b);
        if (x->kind != y->kind) return false;
        // Kinds up to specular are colours, the rest single numbers; the kinds are equal by now,
        // so one test covers both casts.
        if (x->kind <= kMatSpecular) {
            if (*static_cast<const Va_MatRGBAttr*>(x) != *static_cast<const Va_MatRGBAttr*>(y))
                return false;
        } else if (static_cast<const Va_MatFAttr*>(x)->value !=
                   static_cast<const Va_MatFAttr*>(y)->value) {
            return false;
        }
    }
    return true;
}

void VaMaterial::read(std::istream& in)
{
    if (!(in >> id)) {
        VtError("Unable to read id.");
        return;
    }
    VtStr line;
    line.readLine(in);
    if (in.fail()) {
        VtError("Unable to read material name.");
        return;
    }
    line.trimLeading();
    line.trimTrailing();
    line.removeWhiteSpace();
    if (line.length() == 0)
        name.format("material_%d", id);
    else
        name = line;

    while (!errorPending()) {
        int code = 0;
        if (!(in >> code)) {
            VtError("Unable to read material attribute type.");
            return;
        }
        if (code == 0) return;
        if (code >= 1 && code <= 4) {
            // Codes 1 to 4 are one above the kinds: 3 makes kind 2, which is "diffuse" in
            // kAttributeNames.
            Va_MatRGBAttr colour(code - 1);
            if (!readNumber(in, colour.r) || !readNumber(in, colour.g) ||
                !readNumber(in, colour.b)) {
                VtErrorf("Unable to read material %s attribute.", kAttributeNames[code - 1]);
                return;
            }
            addAttribute(colour);
        } else if (code == 5 || code == 7) {
            // Code 5 is kind 4, but alpha, kind 5, has code 7; a 6 is reported as unknown.
            const int kind = code == 5 ? kMatShininess : kMatAlpha;
            Va_MatFAttr scalar(kind, 0.0f);
            if (!readNumber(in, scalar.value)) {
                VtErrorf("Unable to read material %s attribute.", kAttributeNames[kind]);
                return;
            }
            addAttribute(scalar);
        } else if (code == 100) {
            if (version < 1.10f) {
                VtErrorf("The data file version (%.2f) does not support textures. Support for "
                         "textures began with version 1.10.",
                         version);
                return;
            }
            VaTexture texture;
            texture.read(in);
            textures.append(texture);
            // Adds the material's message to the texture's own error; the loop test then ends the
            // reading.
            if (errorPending()) VtError("Unable to read texture data.");
        } else if (code == 101) {
            int flag = 0;
            if (!(in >> flag)) {
                VtError("Unable to read material transparency attribute.");
                return;
            }
            transparent = flag != 0;
        } else {
            VtErrorf("Unknown material attribute %d.", code);
            return;
        }
    }
}

void VaMaterial::write(std::ostream& out) const
{
    out << "M   " << id;
    if (!out) {
        VtError("Unable to write id.");
        return;
    }
    // The name shares the id's line because read takes the rest of that line as the name.
    out << "  " << name << '\n' << std::flush;
    if (!out) {
        VtError("Unable to write material name.");
        return;
    }
    out.setf(std::ios::fixed, std::ios::floatfield);
    for (VtDLListReadCursor c(attributes); c.node != nullptr; c.next()) {
        const Va_MatAttr* attribute = itemAt<Va_MatAttr>(c);
        const char* kindName = attribute->kind >= 0 && attribute->kind <= kMatAlpha
                                   ? kAttributeNames[attribute->kind]
                                   : "unknown";
        out << attribute->typeCode() << "   ";
        if (!out) {
            VtErrorf("Unable to write %s attribute type.", kindName);
            return;
        }
        out.precision(6);
        if (attribute->kind <= kMatSpecular) {
            const auto* colour = static_cast<const Va_MatRGBAttr*>(attribute);
            out << static_cast<double>(colour->r) << "   " << static_cast<double>(colour->g)
                << "   " << static_cast<double>(colour->b);
        } else {
            out << static_cast<double>(static_cast<const Va_MatFAttr*>(attribute)->value);
        }
        out << '\n' << std::flush;
        if (!out) {
            VtErrorf("Unable to write %s attribute data.", kindName);
            return;
        }
    }
    for (const VaTexture& texture : textures) {
        texture.write(out);
        if (errorPending()) {
            VtError("Unable to write texture data.");
            return;
        }
    }
    if (transparent) out << "101 1\n";
    out << "0\n" << std::flush;
}

// Returns the first match in list order, as the list's own pointer and not a copy, or null.
// Textures are compared by position, so the same ones in another order do not match.
VaMaterial* VaFindEqualMaterial(const VtList<VaMaterial*>& materials, const VaMaterial& material,
                                bool compareTextures)
{
    for (VtDLListReadCursor c(materials); c.node != nullptr; c.next()) {
        VaMaterial* candidate = itemAt<VaMaterial>(c);
        if (!candidate->equalAttributes(material)) continue;
        if (compareTextures) {
            // Equal counts are needed before the loop, which indexes both arrays with the same i.
            if (candidate->textures.count() != material.textures.count()) continue;
            bool same = true;
            for (int i = 0; i < material.textures.count() && same; ++i)
                same = candidate->textures[i] == material.textures[i];
            if (!same) continue;
        }
        return candidate;
    }
    return nullptr;
}

// index is the place in the list, not a kind. The material keeps ownership of the result.
Va_MatAttr* VaMaterialAttribute(const VaMaterial& material, int index)
{
    VtDLListNode* node = material.attributes.nodeAt(index);
    return node ? *static_cast<Va_MatAttr**>(node->data) : nullptr;
}
