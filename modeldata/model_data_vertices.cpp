/*
 * Reads, writes, copies and checks vertex sets, which hold named coordinates with FLEX and BLEND
 * effects. Reading walks the nested blocks with text cursors; a step answers NotHere, Read or
 * Failed, and the loops try the steps in turn until one takes the entry. A BLEND effect keeps its
 * slider as a position, so the groups given to write must have the slider order that read saw.
 * FLEX reading and the writers report on the default status, the cursor steps on the status passed
 * in. Vertex numbers are 1-based and are compared with the coordinate count only by
 * VaMDCheckEffectVertices.
 */
#include "modeldata/model_data_vertices.h"

#include "modeldata/model_data.h"
#include "modeldata/model_data_tags.h"
#include "toolkit/streams.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>

namespace {

// Points a COORDINATES block starts with; the array doubles whenever it is full.
constexpr int kFirstCoordinateCount = 100;

// The cursor's data() points at the stored element, which is itself a T*, hence the double
// indirection. T must match the list's element type, because the cast checks nothing.
template <typename T>
T* itemAt(const Vt_DLListCursor& cursor)
{
    return *static_cast<T**>(cursor.data());
}

// Past the rest of the line at p: up to and over the next line end, the end of the text
// when there is none. continued: a backslash before a line end does not end the line.
const char* afterLine(const char* p, bool continued)
{
    for (; *p != '\0'; ++p) {
        if (*p != '\n') continue;
        // This looks at the character before p, so with continued set the text must have one. It
        // does in readVectors, where a vertex index has just been read.
        if (continued && p[-1] == '\\') continue;
        return p + 1;
    }
    // Stops on the terminator, not past it, so the caller's next look at the text stays inside it.
    return p;
}

// Spaces, then whole empty lines, so that a blank or comment line inside a number list
// adds nothing.
void skipEmptyLines(VtTextCursor& cursor)
{
    for (;;) {
        cursor.skipSpaces();
        if (cursor.peek() != '\n') return;
        cursor.setPosition(cursor.position() + 1);
    }
}

// One of the unit vectors a VECTORS line may start with, written "1 0 0 " and so on.
bool readUnitVector(VtTextCursor& cursor, VaMDBlendVEffects::Vector& vector)
{
    // Six characters are compared, the trailing space included. "1 0 0 5" matches and leaves the
    // cursor on the 5; "1 0 0.5 5" does not match and is left untouched for the general number
    // reading.
    static constexpr const char* kUnits[3] = {"1 0 0 ", "0 1 0 ", "0 0 1 "};
    for (int axis = 0; axis < 3; ++axis) {
        if (std::strncmp(cursor.position(), kUnits[axis], 6) != 0) continue;
        vector.x = axis == 0 ? 1.0f : 0.0f;
        vector.y = axis == 1 ? 1.0f : 0.0f;
        vector.z = axis == 2 ? 1.0f : 0.0f;
        cursor.setPosition(cursor.position() + 6);
        return true;
    }
    return false;
}

// Line ends count as white space too, so WEIGHTS pairs may run over several lines. The cast is
// needed because isspace is undefined for negative char values other than EOF.
const char* afterWhiteSpace(const char* p)
{
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The weight and vertex pairs of a WEIGHTS value, white-space separated, read in place as a
// stream would extract a double and an int (an extraction per number would allocate).
// false after the message on the default status.
bool readWeights(const char* p, VtDArray<VaMDFlexVEffects::Weight>& weights)
{
    // One pair per pass: "0.5 3 1 4" gives weight 0.5 for vertex 3, then weight 1 for vertex 4.
    for (;;) {
        p = afterWhiteSpace(p);
        // The text may end only here, between pairs. A weight with no vertex after it fails below,
        // because strtol then leaves end at p.
        if (*p == '\0') return true;
        char* end = nullptr;
        const double weight = std::strtod(p, &end);
        if (end == p) {
            VtError("Unable to read weighting in WEIGHTS section.");
            return false;
        }
        p = afterWhiteSpace(end);
        // strtol reports overflow through errno but does not reset it on success, so an older
        // ERANGE would reject a good number.
        errno = 0;
        const long vertex = std::strtol(p, &end, 10);
        // The int limits matter where long is wider than int: with a 32-bit int, 4294967297 would
        // otherwise typically be cut to 1 and pass the next test.
        if (end == p || errno == ERANGE || vertex < INT_MIN || vertex > INT_MAX) {
            VtError("Unable to read vertex index in WEIGHTS section.");
            return false;
        }
        // Only the lower limit can be tested here, as the coordinates belong to the surrounding
        // vertex set.
        if (vertex < 1) {
            VtErrorf("Invalid vertex index (%d) in WEIGHTS section.", static_cast<int>(vertex));
            return false;
        }
        weights.append(VaMDFlexVEffects::Weight{static_cast<float>(weight), static_cast<int>(vertex)});
        p = end;
    }
}

// Stream errors stay set until cleared, so one test also catches a failure in the insertions
// before it. Each call on a failed stream pushes the message again, so a writer should return once
// this is true.
bool streamFailed(const std::ostream& out)
{
    if (out) return false;
    VtError("Unable to write file.");
    return true;
}

}  // namespace

VtCursorEntry VaMDFlexVEffects::readBlock(VtList<VaMDFlexVEffects*>& effects,
                                          VtTextCursor& cursor, VtStatus& status)
{
    if (!cursor.openBlock("FLEX")) return VtCursorEntry::NotHere;
    VtStr text;
    if (!cursor.takeBlockText("FLEX", text, status)) return VtCursorEntry::Failed;
    auto* effect = new VaMDFlexVEffects();
    VtISStream in(text.c_str());
    effect->read(in);
    // read reports on the default status, while the caller's messages go to status. The default
    // status must hold no pending error on entry, or a well-formed block is rejected as well.
    if (VaMDErrorPending()) {
        // The effect is not in the list yet, so it has to be deleted here; once appended, it is
        // deleted with the list's other effects.
        delete effect;
        status.error("Unable to read FLEX effect.");
        return VtCursorEntry::Failed;
    }
    effects.append(effect);
    return VtCursorEntry::Read;
}

void VaMDFlexVEffects::read(std::istream& in)
{
    VaMDReadEntries(in, [&](const VtStr& key, const VtStr& value, bool isValue) {
        if (key.compareNoCase("BODY") == 0) {
            if (isValue && VaMDHasBlank(value)) VtError("Body names cannot contain spaces.");
            // A value rejected for a blank gets both messages, an entry that is not a value only
            // this one.
            if (!isValue || VaMDHasBlank(value)) {
                VtError("Invalid value for BODY in FLEX section.");
                return false;
            }
            body = value;
            return true;
        }
        if (key.compareNoCase("WEIGHTS") == 0) {
            // Filled apart and assigned only on success: a bad list leaves the former weights
            // alone, and a second WEIGHTS entry replaces the first.
            VtDArray<Weight> read;
            if (!readWeights(value.c_str(), read)) return false;
            weights = read;
            return true;
        }
        VaMDUnrecognizedKey(key, ".");
        return false;
    });
}

void VaMDFlexVEffects::write(std::ostream& out) const
{
    out << "    FLEX {\n";
    out << "      BODY: " << body << '\n';
    out << "      WEIGHTS {\n";
    for (const Weight& w : weights) {
        out << "        " << static_cast<double>(w.weight) << ' ' << w.vertex << '\n';
        if (streamFailed(out)) return;
    }
    out << "      }\n";
    out << "    }\n";
    streamFailed(out);
}

bool VaMDFlexVEffects::hasDistinctVertices() const
{
    // Compares each pair once, so the time grows with the square of the weight count. An empty
    // list or a single weight gives true.
    for (int i = 0; i < weights.count(); ++i)
        for (int j = i + 1; j < weights.count(); ++j)
            if (weights[i].vertex == weights[j].vertex) return false;
    return true;
}

const char* VaMDBlendVEffects::read(const char* text, VtStr& sharedGroup,
                                    const VtDArray<VaMDSliderGroup*>& groups, VtStatus& status)
{
    VtTextCursor cursor(text);
    VtStr sliderName;
    for (;;) {
        cursor.skipSpaces();
        VtStr groupName;
        const VtCursorEntry group = cursor.readNameEntry("SLIDER_GROUP", groupName, status);
        // Success and failure both return a position; the caller tells them apart by the error on
        // status.
        if (group == VtCursorEntry::Failed) return cursor.position();
        if (group == VtCursorEntry::Read) {
            sharedGroup = groupName;
            continue;
        }
        const VtCursorEntry slider = cursor.readNameEntry("SLIDER_NAME", sliderName, status);
        if (slider == VtCursorEntry::Failed) return cursor.position();
        if (slider == VtCursorEntry::Read) continue;
        if (cursor.openBlock("VECTORS")) {
            // readVectors only appends, so a second VECTORS block adds to the first.
            if (!readVectors(cursor, status)) {
                status.error("Unable to read VECTORS section.");
                return cursor.position();
            }
            if (!cursor.closeSection("VECTORS", status)) return cursor.position();
            continue;
        }
        // Must come before skipUnknownEntry, which would otherwise be handed the section's end as
        // an entry. The closing line is left for the caller's closeSection.
        if (cursor.atSectionEnd()) break;
        if (!cursor.skipUnknownEntry(status)) return cursor.position();
    }
    // Names are resolved only after the whole block is read, so SLIDER_NAME may stand before
    // SLIDER_GROUP.
    if (sharedGroup.isNull()) {
        status.error("No SLIDER_GROUP specified in BLEND section.");
        return cursor.position();
    }
    if (sliderName.isNull()) {
        status.error("No SLIDER_NAME specified in BLEND section.");
        return cursor.position();
    }
    const VaMDSliderGroup* found = VaMDFindSliderGroup(groups, sharedGroup);
    if (found == nullptr) {
        status.error(VtStr("Invalid SLIDER_GROUP '") + sharedGroup + "' specified.");
        return cursor.position();
    }
    const int position = found->findSlider(sliderName);
    if (position < 0) {
        status.error(VtStr("Invalid SLIDER_NAME '") + sliderName + "' specified.");
        return cursor.position();
    }
    // Set only after both lookups succeed, so a new record that fails keeps position -1.
    sliderPosition = position;
    sliderGroup = sharedGroup;
    return cursor.position();
}

bool VaMDBlendVEffects::readVectors(VtTextCursor& cursor, VtStatus& status)
{
    for (;;) {
        skipEmptyLines(cursor);
        // The end of the text is no end here: the number reading below reports it.
        if (cursor.peek() == '}') return true;
        Vector vector;
        // Both ways leave the cursor before the vertex index: "0 1 0 7" gives the vector (0, 1, 0)
        // here and 7 is read below.
        if (!readUnitVector(cursor, vector)) {
            float xyz[3];
            if (!cursor.readFloats(xyz, 3, status)) return false;
            vector.x = xyz[0];
            vector.y = xyz[1];
            vector.z = xyz[2];
        }
        if (!cursor.readVertexIndex(vector.vertex, status)) return false;
        vectors.append(vector);
        // Drops whatever follows the index. When the line ends in a backslash, the next line is
        // dropped with it.
        cursor.setPosition(afterLine(cursor.position(), true));
    }
}

void VaMDBlendVEffects::write(std::ostream& out, const VtDArray<VaMDSliderGroup*>& groups) const
{
    const VaMDSliderGroup* group = VaMDFindSliderGroup(groups, sliderGroup);
    if (group == nullptr) return;
    // The position may come from a different list of groups, so it is tested before it is used as
    // an index: with 3 sliders, 0 to 2 pass. Nothing has been written yet, so an error leaves no
    // half-written block.
    if (sliderPosition < 0 || sliderPosition >= group->sliders.count()) {
        VtErrorf("A BLEND effect names slider position %d of slider group \"%s\", which has "
                 "%d sliders.",
                 sliderPosition, sliderGroup.c_str(), group->sliders.count());
        return;
    }
    out << "    BLEND {\n";
    out << "      SLIDER_GROUP: " << sliderGroup << '\n';
    out << "      SLIDER_NAME: " << group->sliders[sliderPosition] << '\n';
    out << "      VECTORS {\n";
    for (const Vector& v : vectors) {
        out << "        " << static_cast<double>(v.x) << ' ' << static_cast<double>(v.y) << ' '
            << static_cast<double>(v.z) << ' ' << v.vertex << '\n';
        if (streamFailed(out)) return;
    }
    out << "      }\n";
    out << "    }\n";
    streamFailed(out);
}

VaMDVertices::VaMDVertices(const VaMDVertices& other)
{
    assign(other);
}

VaMDVertices& VaMDVertices::operator=(const VaMDVertices& other)
{
    // assign clears this set before it copies, so assigning a set to itself would empty it without
    // this test.
    if (this != &other) assign(other);
    return *this;
}

VaMDVertices::~VaMDVertices()
{
    // The set owns its effects through plain pointers, so they must be deleted before the
    // containers go.
    clear();
}

const char* VaMDVertices::read(const char* text, const VtDArray<VaMDSliderGroup*>& groups,
                               VtStatus& status)
{
    VtTextCursor cursor(text);
    // Entries may come in any order. Nothing is cleared beforehand, so a part the text does not
    // mention keeps what the set held.
    for (;;) {
        cursor.skipSpaces();
        const VtCursorEntry nameEntry = cursor.readNameEntry("NAME", name, status);
        if (nameEntry == VtCursorEntry::Failed) break;
        if (nameEntry == VtCursorEntry::Read) continue;
        const VtCursorEntry coordinatesEntry = readCoordinates(cursor, status);
        if (coordinatesEntry == VtCursorEntry::Failed) break;
        if (coordinatesEntry == VtCursorEntry::Read) continue;
        const VtCursorEntry effectsEntry = readEffects(groups, cursor, status);
        if (effectsEntry == VtCursorEntry::Failed) break;
        if (effectsEntry == VtCursorEntry::Read) continue;
        if (cursor.atSectionEnd()) break;
        if (!cursor.skipUnknownEntry(status)) break;
    }
    return cursor.position();
}

VtCursorEntry VaMDVertices::readCoordinates(VtTextCursor& cursor, VtStatus& status)
{
    if (!cursor.openBlock("COORDINATES")) return VtCursorEntry::NotHere;
    const VtPoint origin{0.0f, 0.0f, 0.0f};
    // This is working room: until the final resize, count and not the array's size tells how many
    // points are real.
    if (coordinates.count() < kFirstCoordinateCount) coordinates.resize(kFirstCoordinateCount, origin);
    int count = 0;
    bool failed = false;
    for (;;) {
        skipEmptyLines(cursor);
        if (cursor.atSectionEnd()) break;
        float xyz[3];
        if (!cursor.readFloats(xyz, 3, status)) {
            failed = true;
            break;
        }
        // The size is at least 100 here, so doubling always makes room. Reading 250 points into an
        // empty set takes the array through 100, 200 and 400 before it is cut to 250.
        if (count == coordinates.count()) coordinates.resize(2 * count, origin);
        coordinates[count++] = VtPoint{xyz[0], xyz[1], xyz[2]};
        // A fourth number, or anything else, after the third is passed over.
        cursor.setPosition(afterLine(cursor.position(), false));
    }
    // Done after a failure too, so no filler points remain; the points before the bad line stay in
    // the set.
    coordinates.resize(count);
    if (failed) {
        status.error("Unable to read COORDINATES section.");
        return VtCursorEntry::Failed;
    }
    return cursor.closeSection("COORDINATES", status) ? VtCursorEntry::Read
                                                      : VtCursorEntry::Failed;
}

VtCursorEntry VaMDVertices::readEffects(const VtDArray<VaMDSliderGroup*>& groups,
                                        VtTextCursor& cursor, VtStatus& status)
{
    if (!cursor.openBlock("EFFECTS")) return VtCursorEntry::NotHere;
    flexEffects.deleteAll();
    // resize only drops the pointers, so the effects must be deleted first.
    for (VaMDBlendVEffects* effect : blendEffects) delete effect;
    blendEffects.resize(0);
    // A BLEND block without SLIDER_GROUP uses the group of the block before it.
    VtStr sharedGroup;
    bool failed = false;
    for (;;) {
        cursor.skipSpaces();
        const VtCursorEntry flex = VaMDFlexVEffects::readBlock(flexEffects, cursor, status);
        if (flex == VtCursorEntry::Failed) {
            failed = true;
            break;
        }
        if (flex == VtCursorEntry::Read) continue;
        if (cursor.openBlock("BLEND")) {
            // The helper judges the read by the newest message on status, so no older error may be
            // pending there. It deletes a record that fails to read; if just the closing line is
            // bad, the record is already in blendEffects and is deleted with the set.
            const bool read = VaMDReadNestedRecord<VaMDBlendVEffects>(
                cursor, "BLEND", status,
                [&](VaMDBlendVEffects& blend, const char* at) {
                    return blend.read(at, sharedGroup, groups, status);
                },
                [&](VaMDBlendVEffects* blend) { blendEffects.append(blend); });
            if (!read) {
                failed = true;
                break;
            }
            continue;
        }
        if (cursor.atSectionEnd()) break;
        if (!cursor.skipUnknownEntry(status)) {
            failed = true;
            break;
        }
    }
    // Effects read before the failure stay in the set, which still owns them.
    if (failed) {
        status.error("Unable to read EFFECTS section.");
        return VtCursorEntry::Failed;
    }
    return cursor.closeSection("EFFECTS", status) ? VtCursorEntry::Read : VtCursorEntry::Failed;
}

void VaMDVertices::write(std::ostream& out, const VtDArray<VaMDSliderGroup*>& groups) const
{
    out << "VERTICES {\n";
    if (!name.isNull()) out << "  NAME: " << name << '\n';
    if (!coordinates.isEmpty()) {
        out << "  COORDINATES {\n";
        for (const VtPoint& p : coordinates) {
            out << "    " << static_cast<double>(p.x) << ' ' << static_cast<double>(p.y) << ' '
                << static_cast<double>(p.z) << '\n';
            if (streamFailed(out)) return;
        }
        out << "  }\n";
    }
    if (hasEffects()) {
        out << "  EFFECTS {\n";
        writeEffects(out, groups);
        // writeEffects returns nothing, so its failure shows only on the default status. An error
        // pending from before would end the writing here too, with the section left open.
        if (VaMDErrorPending()) {
            VtError("Unable to write EFFECTS section.");
            return;
        }
        out << "  }\n";
    }
    out << "}\n";
    streamFailed(out);
}

void VaMDVertices::writeEffects(std::ostream& out, const VtDArray<VaMDSliderGroup*>& groups) const
{
    // BLEND blocks go first, so the order between the two kinds in a file that was read is not
    // kept, while the order within each kind is.
    for (const VaMDBlendVEffects* blend : blendEffects) {
        if (blend == nullptr) continue;
        blend->write(out, groups);
        // Testing after each block stops at the first failure. Messages then stack from the inside
        // out: the block's own, this one, and the EFFECTS one from write.
        if (VaMDErrorPending()) {
            VtError("Unable to write BLEND effect.");
            return;
        }
    }
    for (VtDLListReadCursor c(flexEffects); c.node != nullptr; c.next()) {
        itemAt<VaMDFlexVEffects>(c)->write(out);
        if (VaMDErrorPending()) {
            VtError("Unable to write FLEX effect.");
            return;
        }
    }
}

void VaMDVertices::clear()
{
    name.clear();
    coordinates.resize(0);
    flexEffects.deleteAll();
    for (VaMDBlendVEffects* effect : blendEffects) delete effect;
    blendEffects.resize(0);
}

void VaMDVertices::assign(const VaMDVertices& other)
{
    // other must not be this set, or its contents are gone before the copying; operator= rules
    // that out, and a direct caller must do the same.
    clear();
    name = other.name;
    coordinates = other.coordinates;
    // Each set deletes its own effects, so they are copied as new objects; shared pointers would
    // be deleted twice.
    for (VtDLListReadCursor c(other.flexEffects); c.node != nullptr; c.next())
        flexEffects.append(new VaMDFlexVEffects(*itemAt<VaMDFlexVEffects>(c)));
    // Null entries are copied as null so that positions match those in other, whereas
    // appendEffects leaves them out.
    for (const VaMDBlendVEffects* effect : other.blendEffects)
        blendEffects.append(effect ? new VaMDBlendVEffects(*effect) : nullptr);
}

void VaMDVertices::appendEffects(const VaMDVertices& other)
{
    // other must be a different set, since the loops would otherwise append to the containers they
    // walk. Vertex numbers are copied unchanged and still count within other's coordinates.
    for (const VaMDBlendVEffects* effect : other.blendEffects)
        if (effect != nullptr) blendEffects.append(new VaMDBlendVEffects(*effect));
    for (VtDLListReadCursor c(other.flexEffects); c.node != nullptr; c.next())
        flexEffects.append(new VaMDFlexVEffects(*itemAt<VaMDFlexVEffects>(c)));
}

void VaMDVertices::offsetEffectVertices(int offset)
{
    // Moves every effect in the set, so it belongs before effects numbered for another set are
    // appended. With 120 coordinates placed in front, offset 120 turns vertex 5 into 125. The
    // results are not tested for range.
    for (VtDLListReadCursor c(flexEffects); c.node != nullptr; c.next())
        for (VaMDFlexVEffects::Weight& w : itemAt<VaMDFlexVEffects>(c)->weights) w.vertex += offset;
    for (VaMDBlendVEffects* effect : blendEffects)
        if (effect != nullptr)
            for (VaMDBlendVEffects::Vector& v : effect->vectors) v.vertex += offset;
}

bool VaMDCheckEffectVertices(const VaMDVertices& vertices, VtStatus& status)
{
    const int count = vertices.coordinates.count();
    for (VtDLListReadCursor c(vertices.flexEffects); c.node != nullptr; c.next()) {
        for (const VaMDFlexVEffects::Weight& w : itemAt<VaMDFlexVEffects>(c)->weights) {
            // With 8 coordinates, 1 to 8 pass while 0 and 9 fail; with no coordinates, any
            // reference fails.
            if (w.vertex < 1 || w.vertex > count) {
                status.errorf("A FLEX effect references a vertex (%d) that does not exist.",
                              w.vertex);
                return false;
            }
        }
    }
    // Reached only when the FLEX weights have passed, so a set with faults of both kinds reports
    // the FLEX one.
    for (const VaMDBlendVEffects* effect : vertices.blendEffects) {
        if (effect == nullptr) continue;
        for (const VaMDBlendVEffects::Vector& v : effect->vectors) {
            if (v.vertex < 1 || v.vertex > count) {
                status.errorf("A BLEND effect references a vertex (%d) that does not exist.",
                              v.vertex);
                return false;
            }
        }
    }
    return true;
}
