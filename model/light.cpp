/*
 * Keeps lights and lighting models as lists of heap-allocated attributes and moves them to and
 * from text records. Attributes enter a list through read, which builds them from numeric codes,
 * or through addAttribute and the presets, which store copies made by VaCopyLightAttribute.
 * Copying and lookup go by kind, while records and pack use type codes. Both read methods expect
 * the tag letter to be consumed already and run until the code 0, which write puts last. Each list
 * owns its attributes, so pointers obtained from the lookups end with clear().
 */
#include "model/light.h"

#include "toolkit/status.h"

#include <ios>
#include <istream>
#include <ostream>

namespace {

// The list element is itself a pointer, so data() is taken as its address and dereferenced once.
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

bool readNumbers(std::istream& in, float* out, int n)
{
    for (int i = 0; i < n; ++i)
        if (!readNumber(in, out[i])) return false;
    return true;
}

// Appends the copies of other's attributes whose kind is kept.
void copyAttributes(VtList<Va_LightAttr*>& to, const VtList<Va_LightAttr*>& from,
                    bool (*kept)(int kind))
{
    // Order is kept, which matters because lookups return the first match. Both filters pass only
    // kinds that VaCopyLightAttribute knows, so no null is appended.
    for (VtDLListReadCursor c(from); c.node != nullptr; c.next()) {
        const Va_LightAttr* attribute = itemAt<Va_LightAttr>(c);
        if (kept(attribute->kind)) to.append(VaCopyLightAttribute(*attribute));
    }
}

bool lightingModelKind(int kind)
{
    return kind == kLightAmbient || kind == kLightLocalViewer || kind == kLightAttenuation;
}

// The range admits 0 to 7 and the two tests then take out 4 and 5, so a light built by
// addSpotAttributes with seven attributes copies as six, without its attenuation.
bool lightKind(int kind)
{
    return kind >= kLightDiffuse && kind <= kLightSpotLight && kind != kLightLocalViewer &&
           kind != kLightAttenuation;
}

// Code, "   " and each value after "   ", then a flushed line end; false when the stream
// failed.
bool writeGroup(std::ostream& out, int code, const float* values, int n)
{
    // The callers set fixed notation with six decimals beforehand, so an ambient colour of 0.5,
    // 0.25, 0 comes out as "2   0.500000   0.250000   0.000000".
    out << code;
    for (int i = 0; i < n; ++i) out << "   " << static_cast<double>(values[i]);
    out << '\n' << std::flush;
    return static_cast<bool>(out);
}

}  // namespace

// Needs room for four floats and returns buffer + 4, so calls can be chained by passing each
// result to the next. Diffuse and specular both start with 101 and cannot be told apart by the
// code.
float* Va_LightRGBAttr::pack(float* buffer) const
{
    *buffer++ = static_cast<float>(typeCode());
    *buffer++ = r;
    *buffer++ = g;
    *buffer++ = b;
    return buffer;
}

float* Va_LightVectorAttr::pack(float* buffer) const
{
    *buffer++ = static_cast<float>(typeCode());
    *buffer++ = x;
    *buffer++ = y;
    *buffer++ = z;
    return buffer;
}

// Takes five floats, one more than a colour, because w is kept to separate a position from a
// direction.
float* VaLightPosAttr::pack(float* buffer) const
{
    *buffer++ = static_cast<float>(typeCode());
    *buffer++ = x;
    *buffer++ = y;
    *buffer++ = z;
    *buffer++ = w;
    return buffer;
}

float* VaLightLocalViewerAttr::pack(float* buffer) const
{
    *buffer++ = static_cast<float>(typeCode());
    *buffer++ = value;
    return buffer;
}

float* VaLightAttenuationAttr::pack(float* buffer) const
{
    *buffer++ = static_cast<float>(typeCode());
    *buffer++ = factors[0];
    *buffer++ = factors[1];
    return buffer;
}

float* VaLightSpotLightAttr::pack(float* buffer) const
{
    *buffer++ = static_cast<float>(typeCode());
    *buffer++ = exponent;
    *buffer++ = cutoff;
    return buffer;
}

// The kind alone selects the class and the casts are unchecked, so kind must stay the one the
// constructor set. The type code would not do here, as 101 stands for both diffuse and specular.
// The caller owns the result.
Va_LightAttr* VaCopyLightAttribute(const Va_LightAttr& attribute)
{
    switch (attribute.kind) {
    case kLightDiffuse: return new VaLightDiffuseAttr(static_cast<const VaLightDiffuseAttr&>(attribute));
    case kLightAmbient: return new VaLightAmbientAttr(static_cast<const VaLightAmbientAttr&>(attribute));
    case kLightSpecular:
        return new VaLightSpecularAttr(static_cast<const VaLightSpecularAttr&>(attribute));
    case kLightPosition: return new VaLightPosAttr(static_cast<const VaLightPosAttr&>(attribute));
    case kLightLocalViewer:
        return new VaLightLocalViewerAttr(static_cast<const VaLightLocalViewerAttr&>(attribute));
    case kLightAttenuation:
        return new VaLightAttenuationAttr(static_cast<const VaLightAttenuationAttr&>(attribute));
    case kLightSpotDirection:
        return new VaLightSpotDirectionAttr(static_cast<const VaLightSpotDirectionAttr&>(attribute));
    case kLightSpotLight:
        return new VaLightSpotLightAttr(static_cast<const VaLightSpotLightAttr&>(attribute));
    default: return nullptr;
    }
}

// --- Lighting model ---

VaLightingModel::VaLightingModel(const VaLightingModel& other) : id(other.id), on(other.on)
{
    // Makes separate objects, because each model deletes its own list in its destructor; sharing
    // the pointers would delete them twice.
    copyAttributes(attributes, other.attributes, lightingModelKind);
}

void VaLightingModel::clear()
{
    id = 0;
    on = false;
    attributes.deleteAll();
}

void VaLightingModel::addAttribute(const Va_LightAttr& attribute)
{
    // The caller keeps its own object, which may be a temporary. A second ambient attribute is
    // appended too, but ambient() goes on returning the earlier one.
    if (Va_LightAttr* copy = VaCopyLightAttribute(attribute)) attributes.append(copy);
}

Va_LightAttr* VaLightingModel::ambient() const
{
    for (VtDLListReadCursor c(attributes); c.node != nullptr; c.next())
        if (itemAt<Va_LightAttr>(c)->kind == kLightAmbient) return itemAt<Va_LightAttr>(c);
    return nullptr;
}

// Appends to the present attributes without clearing, so call clear() first when reusing a model.
// After the tag, "3 1 2 0.5 0.5 0.5 201 1 0" gives id 3, on, an ambient colour and a local viewer.
void VaLightingModel::read(std::istream& in)
{
    if (!(in >> id)) {
        VtError("Unable to read lighting model id.");
        return;
    }
    // Without boolalpha, extraction into a bool accepts 0 or 1; another number sets the fail state
    // and is reported here.
    if (!(in >> on)) {
        VtError("Unable to read lighting model on/off status.");
        return;
    }
    // Left only by return, on code 0 or on an error. Reaching the end of the stream before a 0 is
    // an error too, but the attributes read so far stay.
    for (;;) {
        int code = 0;
        if (!(in >> code)) {
            VtError("Unable to read lighting model attribute type.");
            return;
        }
        float values[3] = {0, 0, 0};
        switch (code) {
        case 0: return;
        case 2:
            if (!readNumbers(in, values, 3)) {
                VtError("Unable to read lighting model ambient attribute.");
                return;
            }
            attributes.append(new VaLightAmbientAttr(values[0], values[1], values[2]));
            break;
        case 201:
            if (!readNumbers(in, values, 1)) {
                VtError("Unable to read lighting model local viewer attribute.");
                return;
            }
            attributes.append(new VaLightLocalViewerAttr(values[0]));
            break;
        case 202:
            if (!readNumbers(in, values, 2)) {
                VtError("Unable to read lighting model attenuation attribute.");
                return;
            }
            attributes.append(new VaLightAttenuationAttr(values[0], values[1], 0.0f));
            break;
        // The number of values behind an unknown code is not known, so the next code cannot be
        // found and reading stops.
        default: VtErrorf("Unknown lighting model attribute type %d.", code); return;
        }
    }
}

void VaLightingModel::write(std::ostream& out) const
{
    out << "G   " << id << "   " << (on ? 1 : 0) << '\n' << std::flush;
    if (!out) {
        VtError("Unable to write id and flag indicating whether the lighting model is on or off.");
        return;
    }
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(6);
    for (VtDLListReadCursor c(attributes); c.node != nullptr; c.next()) {
        const Va_LightAttr* attribute = itemAt<Va_LightAttr>(c);
        // Attributes of a kind without a branch here are passed over; read would reject their
        // codes in a "G" record.
        if (attribute->kind == kLightAmbient) {
            const auto* colour = static_cast<const VaLightAmbientAttr*>(attribute);
            const float values[3] = {colour->r, colour->g, colour->b};
            if (!writeGroup(out, 2, values, 3)) {
                VtError("Unable to write ambient attribute data.");
                return;
            }
        } else if (attribute->kind == kLightAttenuation) {
            const auto* attenuation = static_cast<const VaLightAttenuationAttr*>(attribute);
            if (!writeGroup(out, 202, attenuation->factors, 2)) {
                VtError("Unable to write attenuation attribute data.");
                return;
            }
        } else if (attribute->kind == kLightLocalViewer) {
            const auto* viewer = static_cast<const VaLightLocalViewerAttr*>(attribute);
            if (!writeGroup(out, 201, &viewer->value, 1)) {
                VtError("Unable to write local viewer attribute data.");
                return;
            }
        }
    }
    // Ends the record even when there were no attributes; read relies on it to stop.
    out << "0\n" << std::flush;
}

// --- Light ---

VaLight::VaLight(const VaLight& other) : id(other.id), on(other.on)
{
    copyAttributes(attributes, other.attributes, lightKind);
}

void VaLight::clear()
{
    id = 0;
    on = false;
    attributes.deleteAll();
}

void VaLight::addAttribute(const Va_LightAttr& attribute)
{
    // Has to come before the copy, because VaCopyLightAttribute accepts the local viewer kind too.
    if (attribute.kind == kLightLocalViewer) return;
    if (Va_LightAttr* copy = VaCopyLightAttribute(attribute)) attributes.append(copy);
}

// With duplicates the earliest wins, so an attribute added later does not replace one that is
// already there. The light keeps ownership of the result.
Va_LightAttr* VaLight::findAttribute(int attrKind) const
{
    for (VtDLListReadCursor c(attributes); c.node != nullptr; c.next())
        if (itemAt<Va_LightAttr>(c)->kind == attrKind) return itemAt<Va_LightAttr>(c);
    return nullptr;
}

// Diffuse and specular are added as explicit zeros, so their lookups return an attribute and not
// null. Like the other presets it only appends: on a light that already has a diffuse colour,
// diffuse() keeps returning the old one.
void VaLight::addAmbientOnlyAttributes()
{
    addAttribute(VaLightAmbientAttr(1, 1, 1));
    addAttribute(VaLightDiffuseAttr(0, 0, 0));
    addAttribute(VaLightSpecularAttr(0, 0, 0));
}

void VaLight::addSpotAttributes()
{
    // w = 1 makes this a point at (0, 0, 1), and the spot direction below aims from there down the
    // negative z axis, towards the origin.
    addAttribute(VaLightPosAttr(0, 0, 1, 1));
    addAttribute(VaLightSpotDirectionAttr(0, 0, -1));
    addAttribute(VaLightSpotLightAttr(0, 20));
    addAttribute(VaLightAmbientAttr(0, 0, 0));
    addAttribute(VaLightDiffuseAttr(1, 1, 1));
    addAttribute(VaLightSpecularAttr(0, 0, 0));
    addAttribute(VaLightAttenuationAttr(1, 0, 0));
}

void VaLight::addDirectionalAttributes()
{
    addAttribute(VaLightAmbientAttr(0, 0, 0));
    addAttribute(VaLightDiffuseAttr(1, 1, 1));
    addAttribute(VaLightSpecularAttr(1, 1, 1));
    addAttribute(VaLightAttenuationAttr(1, 0, 0));
    // w = 0, so (0, 0, 1) is a direction here and not a place.
    addAttribute(VaLightPosAttr(0, 0, 1, 0));
}

// Same values as addSpotAttributes, without the spot direction and the exponent and cutoff.
void VaLight::addPointAttributes()
{
    addAttribute(VaLightPosAttr(0, 0, 1, 1));
    addAttribute(VaLightAmbientAttr(0, 0, 0));
    addAttribute(VaLightDiffuseAttr(1, 1, 1));
    addAttribute(VaLightSpecularAttr(0, 0, 0));
    addAttribute(VaLightAttenuationAttr(1, 0, 0));
}

// Follows the scheme of VaLightingModel::read, appending to existing attributes as well, but with
// its own codes: 201 and 202 are errors here.
void VaLight::read(std::istream& in)
{
    if (!(in >> id)) {
        VtError("Unable to read light id.");
        return;
    }
    if (!(in >> on)) {
        VtError("Unable to read light on/off status.");
        return;
    }
    for (;;) {
        int code = 0;
        if (!(in >> code)) {
            VtError("Unable to read light attribute status.");
            return;
        }
        float v[4] = {0, 0, 0, 0};
        switch (code) {
        case 0: return;
        case 2:
            if (!readNumbers(in, v, 3)) {
                VtError("Unable to read light ambient attribute.");
                return;
            }
            attributes.append(new VaLightAmbientAttr(v[0], v[1], v[2]));
            break;
        case 101:
            if (!readNumbers(in, v, 3)) {
                VtError("Unable to read light color attribute.");
                return;
            }
            attributes.append(new VaLightDiffuseAttr(v[0], v[1], v[2]));
            break;
        case 102:
            if (!readNumbers(in, v, 4)) {
                VtError("Unable to read light position attribute.");
                return;
            }
            attributes.append(new VaLightPosAttr(v[0], v[1], v[2], v[3]));
            break;
        case 103:
            if (!readNumbers(in, v, 3)) {
                VtError("Unable to read light spot direction attribute.");
                return;
            }
            attributes.append(new VaLightSpotDirectionAttr(v[0], v[1], v[2]));
            break;
        case 104: {
            if (!readNumbers(in, v, 2)) {
                VtError("Unable to read light spot light attribute.");
                return;
            }
            const float read = v[0];
            // An exponent of 200 becomes 128 and -3 becomes 0, while 20 passes unchanged. The
            // cutoff in v[1] is stored as read.
            const float clipped = read < 0.0f ? 0.0f : (read > 128.0f ? 128.0f : read);
            if (clipped != read) {
                VtWarningf("Spot light exponent (%f) should be between 0.0 and 128.0.  Value "
                           "clipped to %f.",
                           static_cast<double>(read), static_cast<double>(clipped));
                // Names the light by the id read at the start. Unlike the errors, this does not
                // end the record; the clipped attribute is still appended.
                VtDefaultStatus.prependContextf("Warning while reading light id %i.", id);
            }
            attributes.append(new VaLightSpotLightAttr(clipped, v[1]));
            break;
        }
        default: VtError("Invalid light attribute."); return;
        }
    }
}

void VaLight::write(std::ostream& out) const
{
    out << "I   " << id << "   " << (on ? 1 : 0) << '\n' << std::flush;
    if (!out) {
        VtError("Unable to write id and flag indicating whether the light is on or off.");
        return;
    }
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(6);
    for (VtDLListReadCursor c(attributes); c.node != nullptr; c.next()) {
        const Va_LightAttr* attribute = itemAt<Va_LightAttr>(c);
        switch (attribute->kind) {
        case kLightDiffuse:
        case kLightAmbient: {
            const auto* colour = static_cast<const Va_LightRGBAttr*>(attribute);
            const float values[3] = {colour->r, colour->g, colour->b};
            const bool diffuse = attribute->kind == kLightDiffuse;
            if (!writeGroup(out, diffuse ? 101 : 2, values, 3)) {
                VtError(diffuse ? "Unable to write color attribute data."
                                : "Unable to write ambient attribute data.");
                return;
            }
            break;
        }
        case kLightPosition: {
            const auto* position = static_cast<const VaLightPosAttr*>(attribute);
            const float values[4] = {position->x, position->y, position->z, position->w};
            if (!writeGroup(out, 102, values, 4)) {
                VtError("Unable to write position attribute data.");
                return;
            }
            break;
        }
        case kLightSpotDirection: {
            const auto* direction = static_cast<const VaLightSpotDirectionAttr*>(attribute);
            const float values[3] = {direction->x, direction->y, direction->z};
            if (!writeGroup(out, direction->typeCode(), values, 3)) {
                VtError("Unable to write spot direction attribute data.");
                return;
            }
            break;
        }
        case kLightSpotLight: {
            const auto* spot = static_cast<const VaLightSpotLightAttr*>(attribute);
            const float values[2] = {spot->exponent, spot->cutoff};
            if (!writeGroup(out, 104, values, 2)) {
                VtError("Unable to write spot light attribute data.");
                return;
            }
            break;
        }
        default: break;  // specular, attenuation and local viewer have no line
        }
    }
    out << "0\n" << std::flush;
}
