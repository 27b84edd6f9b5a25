/*
 * Reads, checks and writes the GEOMETRY section of a text model, with its texture coordinates and
 * material groups. Reading walks one text cursor through the section and hands each MATERIAL_GROUP
 * block to a group object, which fills its bone and index lists. Indices in the file count from 1
 * and are kept that way. Texture indices are checked at the end of the geometry's read, while
 * vertex indices wait for a separate check that needs the vertex sets. The geometry owns its
 * groups through raw pointers, so copying it copies each group. Some block readers report on the
 * default status instead of the one passed in.
 */
#include "modeldata/model_data_geometry.h"

#include "modeldata/model_data.h"
#include "modeldata/model_data_tags.h"
#include "toolkit/streams.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Texture coordinates are kept within this magnitude.
constexpr float kTextureCoordinateLimit = 10000.0f;

// The list's slots hold pointers to groups, so the cursor's data is the address of a pointer and
// needs one more dereference.
VaMDMaterialGroup* groupAt(const Vt_DLListCursor& cursor)
{
    return *static_cast<VaMDMaterialGroup**>(cursor.data());
}

// value narrowed and clamped; a warning when clamping changed it.
float clampedCoordinate(double value, VtStatus& status)
{
    // The comparison below is made against the narrowed float, not the double, so plain rounding
    // gives no warning: 0.1 passes silently, while 12000 becomes 10000 and is reported with its
    // original value.
    const float narrowed = static_cast<float>(value);
    float clamped = narrowed;
    if (clamped > kTextureCoordinateLimit) clamped = kTextureCoordinateLimit;
    if (clamped < -kTextureCoordinateLimit) clamped = -kTextureCoordinateLimit;
    if (clamped != narrowed)
        status.warningf("Bad value of %g specified for texture coordinate.", value);
    return clamped;
}

// Puts an error on the default status each time it finds the stream bad, so writers return at once
// on true rather than test again.
bool streamFailed(const std::ostream& out)
{
    if (out) return false;
    VtError("Unable to write file.");
    return true;
}

// The fewest indices an element of a kind keeps.
int minimumIndices(bool isLine)
{
    return isLine ? 2 : 3;
}

// The two overloads let the templates below compare and check both index types by vertex alone.
// For textured pairs the texture coordinate plays no part: 3/1 followed by 3/2 counts as a
// repeated vertex.
int vertexOf(int index)
{
    return index;
}

int vertexOf(const VaMDTVertexIndex& index)
{
    return index.vertex;
}

// The end of one element line: for a closed kind a last index repeating the first goes,
// then an element shorter than the minimum is dropped, otherwise appended to list.
template <typename Index>
void finishElement(std::vector<Index>& element, VaMDIndexList<Index>& list, bool closed,
                   bool isLine, const char* kind, VtStatus& status)
{
    // A blank line leaves no indices and is skipped without a warning.
    if (element.empty()) return;
    // Polygon 1 2 3 1 becomes 1 2 3. The size test keeps a single index from being compared with
    // itself. Removing one index is enough, because addIndex has already kept neighbours
    // different, so the new last index cannot equal the first.
    if (closed && element.size() > 1 && vertexOf(element.back()) == vertexOf(element.front())) {
        element.pop_back();
        status.warningf("Duplicate vertex in %s removed.", kind);
    }
    // The minimum is tested after the closing index has gone, so polygon 1 2 1 shrinks to 1 2 and
    // is then dropped, with a warning for each step.
    if (static_cast<int>(element.size()) < minimumIndices(isLine)) {
        status.warningf("Degenerate %s removed.", kind);
        return;
    }
    list.appendElement(element.data(), static_cast<int>(element.size()));
}

// index after the element's last kept one, unless it repeats that vertex.
template <typename Index>
void addIndex(std::vector<Index>& element, const Index& index, const char* kind,
              VtStatus& status)
{
    // Only the last kept index is compared, so 1 2 2 3 becomes 1 2 3, while 1 2 1 3 stays whole.
    if (!element.empty() && vertexOf(element.back()) == vertexOf(index)) {
        status.warningf("Duplicate vertex in %s removed.", kind);
        return;
    }
    element.push_back(index);
}

// An int as a stream reads one: optional blanks, a sign, digits, within 32 bits.
bool parseInt(const char*& p, int& value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would
    // otherwise fail a good number. The INT limits matter where long is wider than int. The
    // caller's pointer moves only on success.
    errno = 0;
    const long number = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
    value = static_cast<int>(number);
    p = end;
    return true;
}

const char* afterWhiteSpace(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    return p;
}

// One line of textured pairs into element; false after its error on the default status.
bool readTexturedLine(const char* p, std::vector<VaMDTVertexIndex>& element, const char* kind)
{
    for (;;) {
        p = afterWhiteSpace(p);
        // The end of the line is accepted only before a vertex index. An empty line therefore
        // succeeds with no pairs, while a line ending after a vertex index is an error.
        if (*p == '\0') return true;
        VaMDTVertexIndex index;
        if (!parseInt(p, index.vertex)) {
            VtError("Unable to read vertex index.");
            return false;
        }
        p = afterWhiteSpace(p);
        if (*p == '\0') {
            VtError("Unable to read delimiter.");
            return false;
        }
        // One character of whatever kind is taken as the delimiter. Blanks may stand on both sides
        // of it, since strtol skips leading ones: "5/2" and "5 / 2" both give vertex 5 with
        // texture coordinate 2.
        ++p;
        if (!parseInt(p, index.textureCoordinate)) {
            VtError("Unable to read texture coordinate index.");
            return false;
        }
        addIndex(element, index, kind, VtDefaultStatus);
    }
}

// One stream point: false at the end of the stream (no message) or after "Error reading
// <axis> coordinate.".
bool readStreamPoint(std::istream& in, VtPoint& point, bool& atEnd)
{
    // Tells the two false results apart: set when no text was left before the point, clear when a
    // coordinate was missing or malformed.
    atEnd = false;
    in >> std::ws;
    // Skipping white space first exposes the end of the text, so trailing blanks and line ends are
    // not taken for the start of another point.
    if (in.eof()) {
        atEnd = true;
        return false;
    }
    float* values[3] = {&point.x, &point.y, &point.z};
    static constexpr const char* kMessages[3] = {"Error reading X coordinate.",
                                                 "Error reading Y coordinate.",
                                                 "Error reading Z coordinate."};
    // The axis picks both the target and its message, so "1 2" at the end of the text fails with
    // the Z message.
    for (int axis = 0; axis < 3; ++axis) {
        double value = 0.0;
        if (!(in >> value)) {
            VtError(kMessages[axis]);
            return false;
        }
        *values[axis] = static_cast<float>(value);
    }
    return true;
}

// The number of digits follows the precision the stream already has; nothing here sets it.
void writeFloats(std::ostream& out, const VtPoint& p)
{
    out << static_cast<double>(p.x) << ' ' << static_cast<double>(p.y) << ' '
        << static_cast<double>(p.z);
}

void writeIndex(std::ostream& out, int index)
{
    out << index;
}

// Gives the vertex/texture form that readTexturedLine takes apart again.
void writeIndex(std::ostream& out, const VaMDTVertexIndex& index)
{
    out << index.vertex << '/' << index.textureCoordinate;
}

// One list block of a group; false when the stream failed.
template <typename Index>
bool writeList(std::ostream& out, const char* key, const VaMDIndexList<Index>& list)
{
    // An empty list writes no block at all and counts as success.
    if (list.isEmpty()) return true;
    out << "    " << key << " {\n";
    for (int k = 0; k < list.elementCount(); ++k) {
        out << "      ";
        for (int i = 0; i < list.elementSize(k); ++i) {
            if (i > 0) out << ' ';
            writeIndex(out, list.at(k, i));
        }
        // The line end is what separates elements when the block is read back, so each element
        // must stay on one line.
        out << '\n';
        if (streamFailed(out)) return false;
    }
    out << "    }\n";
    return true;
}

// Walks the flat index array across element borders and stops at the first bad index, so one list
// gives at most one error.
template <typename Index>
bool checkList(const VaMDIndexList<Index>& list, int count, const char* kind, VtStatus& status)
{
    for (const Index& index : list.indices)
        if (!VaMDCheckVertexIndex(vertexOf(index), count, kind, status)) return false;
    return true;
}

// Puts no message itself; the caller does. With a count of 0 a single textured index is enough to
// fail, while an empty list passes.
bool textureIndicesValid(const VaMDIndexList<VaMDTVertexIndex>& list, int count)
{
    for (const VaMDTVertexIndex& index : list.indices)
        if (index.textureCoordinate < 1 || index.textureCoordinate > count) return false;
    return true;
}

// A plain list block after its opener, with its closing line.
VtCursorEntry readListBlock(VtTextCursor& cursor, const char* key, VaMDIndexList<int>& list,
                            bool closed, bool isLine, const char* kind, VtStatus& status)
{
    // The cursor moves to where the index reader stopped even on failure, which leaves it at the
    // offending text. The reader returns no success flag, so the status has to be asked
    // afterwards.
    cursor.setPosition(VaMDReadIndexList(cursor.position(), list, closed, isLine, kind, status));
    if (VaMDErrorOn(status)) {
        status.error(VtStr("Unable to read ") + key + " section.");
        return VtCursorEntry::Failed;
    }
    return cursor.closeSection(key, status) ? VtCursorEntry::Read : VtCursorEntry::Failed;
}

// A textured block after its opener: its text up to the closing line, read line by line.
bool readTexturedBlock(VtTextCursor& cursor, const char* key,
                       VaMDIndexList<VaMDTVertexIndex>& list, bool closed, const char* kind)
{
    VtStr text;
    if (!cursor.takeBlockText(key, text, VtDefaultStatus)) return false;
    // Textured blocks go through a stream over the extracted text, and isLine is false for both
    // kinds, so strips as well as polygons need three indices.
    VtISStream in(text.c_str());
    return VaMDReadTexturedIndexList(in, list, closed, false, kind);
}

}  // namespace

// Scans by hand and returns where it stopped: at the closing brace, the end of the text or the bad
// token. With closed set and three indices required, "1 2 3 1", "4 5 6" and "}" on separate lines
// append 1 2 3, with a warning, and 4 5 6, and the result points at the brace.
const char* VaMDReadIndexList(const char* text, VaMDIndexList<int>& list, bool closed,
                              bool isLine, const char* kind, VtStatus& status)
{
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow. Longer numbers are refused even where they would fit.
    constexpr int kMaxDigits = 9;
    std::vector<int> element;
    const char* p = text;
    for (;;) {
        while (*p == ' ') ++p;
        // A brace or the end of the text also finishes the current element, so the last line needs
        // no line end of its own.
        if (*p == '}' || *p == '\0' || *p == '\n') {
            finishElement(element, list, closed, isLine, kind, status);
            element.clear();
            if (*p != '\n') return p;
            ++p;
            continue;
        }
        // The first digit must be 1 to 9, which refuses 0, leading zeros and signs. Only spaces
        // separate indices, so a tab is an error too.
        const char* start = p;
        if (*p >= '1' && *p <= '9')
            while (*p >= '0' && *p <= '9') ++p;
        if (p == start || p - start > kMaxDigits) {
            status.error("Invalid vertex index value.");
            // The unfinished element is lost, but elements from earlier lines stay in the list.
            return start;
        }
        int index = 0;
        // Builds the value digit by digit: 274 goes through 2, 27 and 274.
        for (const char* d = start; d < p; ++d) index = index * 10 + (*d - '0');
        addIndex(element, index, kind, status);
    }
}

bool VaMDReadTexturedIndexList(std::istream& in, VaMDIndexList<VaMDTVertexIndex>& list,
                               bool closed, bool isLine, const char* kind)
{
    std::string line;
    std::vector<VaMDTVertexIndex> element;
    for (;;) {
        // Peeking first makes the end of the text a quiet success; otherwise getline would fail
        // there and be reported as an error.
        if (in.peek() == std::char_traits<char>::eof()) return true;
        if (!std::getline(in, line)) {
            VtError("Unable to read line.");
            return false;
        }
        // The text after the last line end holds at most the closing brace's blanks.
        if (in.eof()) return true;
        // The vector is reused for each line, so the previous element's indices must go first.
        element.clear();
        if (!readTexturedLine(line.c_str(), element, kind)) return false;
        finishElement(element, list, closed, isLine, kind, VtDefaultStatus);
    }
}

// Valid indices run from 1 to count inclusive. With 8 vertices, 0 and -3 give the first message
// and 9 gives the second.
bool VaMDCheckVertexIndex(int index, int count, const char* kind, VtStatus& status)
{
    if (index < 1) {
        status.errorf("A %s references a vertex using an invalid index (%d).", kind, index);
        return false;
    }
    if (index > count) {
        status.errorf("A %s references a vertex (%d) that does not exist.", kind, index);
        return false;
    }
    return true;
}

// Takes entries in whatever order they come until the section's end, and returns the position
// reached. A repeated list block adds to the same list, while a repeated MATERIAL replaces the
// name. The returned position does not tell success from failure.
const char* VaMDMaterialGroup::read(const VtDArray<VaMDMaterial*>* materials, const char* text,
                                    VtStatus& status)
{
    VtTextCursor cursor(text);
    for (;;) {
        cursor.skipSpaces();
        const VtCursorEntry entry = readEntry(materials, cursor, status);
        if (entry == VtCursorEntry::Failed) break;
        if (entry == VtCursorEntry::Read) continue;
        // The section end is tested only once no known entry matched, and must come before the
        // skip, which handles what is left as an unknown entry.
        if (cursor.atSectionEnd()) break;
        if (!cursor.skipUnknownEntry(status)) break;
    }
    return cursor.position();
}

VtCursorEntry VaMDMaterialGroup::readEntry(const VtDArray<VaMDMaterial*>* materials,
                                           VtTextCursor& cursor, VtStatus& status)
{
    VtStr name;
    const VtCursorEntry materialEntry = cursor.readNameEntry("MATERIAL", name, status);
    if (materialEntry == VtCursorEntry::Failed) return materialEntry;
    if (materialEntry == VtCursorEntry::Read) {
        // A null material list switches the name check off, so each name passes. With a list, null
        // entries are passed over and an unmatched name fails the group.
        bool known = materials == nullptr;
        for (int i = 0; !known && i < materials->count(); ++i)
            known = (*materials)[i] != nullptr && (*materials)[i]->name == name;
        if (!known) {
            status.error(VtStr("Non-existant material '") + name +
                         "' specified in MATERIAL_GROUP section.");
            return VtCursorEntry::Failed;
        }
        // Stored only after the check, so a refused name leaves the earlier one in place.
        material = name;
        return VtCursorEntry::Read;
    }
    if (cursor.openBlock("BONES"))
        return readBones(cursor) ? VtCursorEntry::Read : VtCursorEntry::Failed;
    if (cursor.openBlock("POLYGONS"))
        return readListBlock(cursor, "POLYGONS", polygons, true, false, "polygon", status);
    if (cursor.openBlock("TRIANGLE_STRIPS"))
        return readListBlock(cursor, "TRIANGLE_STRIPS", triangleStrips, false, false,
                             "triangle strip", status);
    if (cursor.openBlock("TEXTURED_POLYGONS"))
        return readTexturedPolygons(cursor) ? VtCursorEntry::Read : VtCursorEntry::Failed;
    if (cursor.openBlock("TEXTURED_TRIANGLE_STRIPS"))
        return readTexturedTriangleStrips(cursor) ? VtCursorEntry::Read : VtCursorEntry::Failed;
    if (cursor.openBlock("LINES"))
        return readListBlock(cursor, "LINES", lines, true, true, "line", status);
    int width = 1;
    const VtCursorEntry widthEntry = cursor.readIntEntry("LINE_WIDTH", width, status);
    // Widths below 1 are raised to 1 without a warning, so 0 and -4 both give 1.
    if (widthEntry == VtCursorEntry::Read) lineWidth = width < 1 ? 1 : width;
    // NotHere passes through when nothing above matched, which sends the caller on to the section
    // end or an unknown entry.
    return widthEntry;
}

// Takes six numbers per bone, two points of three, and line ends carry no meaning. The text may
// end only between bones: six numbers give one bone, while nine give one bone and then an error.
bool VaMDMaterialGroup::readBones(VtTextCursor& cursor)
{
    VtStr text;
    if (!cursor.takeBlockText("BONES", text, VtDefaultStatus)) return false;
    VtISStream in(text.c_str());
    for (;;) {
        VaMDBone bone;
        bool atEnd = false;
        if (!readStreamPoint(in, bone.points[0], atEnd)) {
            if (atEnd) return true;
            VtError("Unable to read BONE coordinates.");
            return false;
        }
        if (!readStreamPoint(in, bone.points[1], atEnd)) {
            // readStreamPoint is silent at the end of the text, so the message for the missing X
            // is added here. An end inside a point has already been reported there.
            if (atEnd) VtError("Error reading X coordinate.");
            VtError("Unable to read BONE coordinates.");
            return false;
        }
        bones.append(bone);
    }
}

bool VaMDMaterialGroup::readTexturedPolygons(VtTextCursor& cursor)
{
    return readTexturedBlock(cursor, "TEXTURED_POLYGONS", texturedPolygons, true,
                             "textured polygon");
}

bool VaMDMaterialGroup::readTexturedTriangleStrips(VtTextCursor& cursor)
{
    return readTexturedBlock(cursor, "TEXTURED_TRIANGLE_STRIPS", texturedTriangleStrips, false,
                             "textured triangle strip");
}

// The chain stops at the first failing list, so one error is reported per group. Bones are left
// out because they hold points, not vertex indices.
bool VaMDMaterialGroup::checkVertexIndices(int count, VtStatus& status) const
{
    return checkList(polygons, count, "POLYGON", status) &&
           checkList(texturedPolygons, count, "TEXTURED_POLYGON", status) &&
           checkList(triangleStrips, count, "TRIANGLE_STRIP", status) &&
           checkList(texturedTriangleStrips, count, "TEXTURED_TRIANGLE_STRIP", status) &&
           checkList(lines, count, "LINE", status);
}

void VaMDMaterialGroup::write(std::ostream& out, bool writeBones) const
{
    out << "  MATERIAL_GROUP {\n";
    out << "    MATERIAL: " << material << '\n';
    if (streamFailed(out)) return;
    // Bones are written only on request; the index lists below do not depend on the flag.
    if (writeBones && !bones.isEmpty()) {
        out << "    BONES {\n";
        for (const VaMDBone& bone : bones) {
            out << "      ";
            writeFloats(out, bone.points[0]);
            out << ' ';
            writeFloats(out, bone.points[1]);
            out << '\n';
        }
        out << "    }\n";
        if (streamFailed(out)) return;
    }
    if (!writeList(out, "POLYGONS", polygons) ||
        !writeList(out, "TEXTURED_POLYGONS", texturedPolygons) ||
        !writeList(out, "TRIANGLE_STRIPS", triangleStrips) ||
        !writeList(out, "TEXTURED_TRIANGLE_STRIPS", texturedTriangleStrips) ||
        !writeList(out, "LINES", lines))
        return;
    out << "  }\n";
    // Called only for its error message, as there is no result to return.
    streamFailed(out);
}

// Bones do not count here. That is what lets a geometry with bones alone do without a VERTICES
// entry, and lets write skip such groups when bones are not wanted.
bool VaMDMaterialGroup::hasElements() const
{
    return !polygons.isEmpty() || !triangleStrips.isEmpty() || !texturedPolygons.isEmpty() ||
           !texturedTriangleStrips.isEmpty() || !lines.isEmpty();
}

// Unlike hasElements, this total includes the bones.
int VaMDMaterialGroup::elementCount() const
{
    return bones.count() + polygons.elementCount() + triangleStrips.elementCount() +
           texturedPolygons.elementCount() + texturedTriangleStrips.elementCount() +
           lines.elementCount();
}

VaMDGeometry::VaMDGeometry(const VaMDGeometry& other)
{
    assign(other);
}

VaMDGeometry& VaMDGeometry::operator=(const VaMDGeometry& other)
{
    // assign clears the target before it copies, so assigning an object to itself would otherwise
    // destroy its own groups.
    if (this != &other) assign(other);
    return *this;
}

VaMDGeometry::~VaMDGeometry()
{
    // The list holds plain pointers, so the groups must be deleted explicitly.
    materialGroups.deleteAll();
}

void VaMDGeometry::clear()
{
    bodyName.clear();
    verticesName.clear();
    textureCoordinates.resize(0);
    materialGroups.deleteAll();
}

void VaMDGeometry::assign(const VaMDGeometry& other)
{
    clear();
    bodyName = other.bodyName;
    verticesName = other.verticesName;
    textureCoordinates = other.textureCoordinates;
    // Each group is duplicated rather than shared, since both geometries later delete their own.
    for (VtDLListReadCursor c(other.materialGroups); c.node != nullptr; c.next())
        addMaterialGroup(*groupAt(c));
}

// Stores a copy and returns a pointer to it. The geometry keeps ownership, so the pointer holds
// only until clear, assignment or destruction.
VaMDMaterialGroup* VaMDGeometry::addMaterialGroup(const VaMDMaterialGroup& group)
{
    auto* copy = new VaMDMaterialGroup(group);
    materialGroups.append(copy);
    return copy;
}

// Several groups may carry the same material; the first in list order is returned, or null when
// none matches.
VaMDMaterialGroup* VaMDGeometry::findMaterialGroup(const VtStr& name) const
{
    for (VtDLListReadCursor c(materialGroups); c.node != nullptr; c.next())
        if (groupAt(c)->material == name) return groupAt(c);
    return nullptr;
}

// Renames each group that matches. Groups are not merged when newName is already in use, so
// findMaterialGroup may then meet another one first.
void VaMDGeometry::renameMaterial(const VtStr& oldName, const VtStr& newName)
{
    for (VtDLListReadCursor c(materialGroups); c.node != nullptr; c.next())
        if (groupAt(c)->material == oldName) groupAt(c)->material = newName;
}

bool VaMDGeometry::hasElements() const
{
    for (VtDLListReadCursor c(materialGroups); c.node != nullptr; c.next())
        if (groupAt(c)->hasElements()) return true;
    return false;
}

// Adds to what the geometry already holds, as nothing is cleared first. Checks that depend on the
// whole section wait until the loop ends, because entries may come in different orders. After a
// failure the groups read so far stay in the list.
const char* VaMDGeometry::read(const char* text, const VtDArray<VaMDMaterial*>* materials,
                               VtStatus& status)
{
    VtTextCursor cursor(text);
    bool failed = false;
    for (;;) {
        cursor.skipSpaces();
        const VtCursorEntry bodyEntry = cursor.readNameEntry("BODY", bodyName, status);
        // VERTICES is tried only when BODY was not here; after a BODY entry, read or failed, the
        // loop decides before going further.
        const VtCursorEntry verticesEntry =
            bodyEntry == VtCursorEntry::NotHere
                ? cursor.readNameEntry("VERTICES", verticesName, status)
                : VtCursorEntry::NotHere;
        if (bodyEntry == VtCursorEntry::Failed || verticesEntry == VtCursorEntry::Failed) {
            failed = true;
            break;
        }
        if (bodyEntry == VtCursorEntry::Read || verticesEntry == VtCursorEntry::Read) continue;
        // True means only that the block was present, so the status must still be asked whether
        // reading it failed.
        if (readTextureCoordinates(cursor, status)) {
            if (VaMDErrorOn(status)) {
                failed = true;
                break;
            }
            continue;
        }
        if (cursor.openBlock("MATERIAL_GROUP")) {
            const bool read = VaMDReadNestedRecord<VaMDMaterialGroup>(
                cursor, "MATERIAL_GROUP", status,
                [&](VaMDMaterialGroup& group, const char* at) {
                    // The group gets the material list, so an unknown material name fails while
                    // its block is being read.
                    return group.read(materials, at, status);
                },
                [&](VaMDMaterialGroup* group) { materialGroups.append(group); });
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
    if (failed) return cursor.position();
    if (hasElements() && verticesName.isNull()) {
        status.error("GEOMETRY contains non-bone elements but has no VERTICES section.");
        return cursor.position();
    }
    // TEXTURE_COORDINATES may follow the groups that use it, so indices can be checked only now,
    // against the final count. The first bad group ends the loop with one error.
    for (VtDLListReadCursor c(materialGroups); c.node != nullptr; c.next()) {
        const VaMDMaterialGroup& group = *groupAt(c);
        if (!textureIndicesValid(group.texturedPolygons, textureCoordinates.count()) ||
            !textureIndicesValid(group.texturedTriangleStrips, textureCoordinates.count())) {
            status.error("Invalid texture coordinate index.");
            break;
        }
    }
    return cursor.position();
}

void VaMDGeometry::write(std::ostream& out, bool writeBones) const
{
    out << "GEOMETRY {\n";
    out << "  BODY: " << bodyName << '\n';
    // BODY is written even when empty, but VERTICES only when named, since a missing entry is how
    // an unnamed set is expressed.
    if (!verticesName.isNull()) out << "  VERTICES: " << verticesName << '\n';
    if (streamFailed(out)) return;
    if (!textureCoordinates.isEmpty()) {
        out << "  TEXTURE_COORDINATES {\n";
        for (const VaTextureCoords& pair : textureCoordinates) {
            out << "    " << static_cast<double>(pair.s) << ' ' << static_cast<double>(pair.t)
                << '\n';
            if (streamFailed(out)) return;
        }
        out << "  }\n";
    }
    for (VtDLListReadCursor c(materialGroups); c.node != nullptr; c.next()) {
        const VaMDMaterialGroup& group = *groupAt(c);
        // Without bones such a group would be written with nothing but its material, so it is left
        // out.
        if (!writeBones && !group.hasElements()) continue;
        group.write(out, writeBones);
        // The group's write returns nothing, so its failure has to be picked up from the pending
        // error.
        if (VaMDErrorPending()) {
            VtError("Unable to write MATERIAL_GROUP section.");
            return;
        }
    }
    out << "}\n";
    streamFailed(out);
}

// An unnamed geometry matches only an unnamed set, and a named one only a set of equal name. Null
// entries are skipped, the first match wins, and the set still belongs to the caller's array.
const VaMDVertices* VaMDGeometry::findVertexSet(const VtDArray<VaMDVertices*>& sets) const
{
    for (const VaMDVertices* set : sets) {
        if (set == nullptr) continue;
        if (verticesName.isNull() ? set->name.isNull()
                                  : !set->name.isNull() && set->name == verticesName)
            return set;
    }
    return nullptr;
}

bool VaMDGeometry::checkVertices(const VtDArray<VaMDVertices*>& sets, VtStatus& status) const
{
    // Without groups there is nothing to check, so even a VERTICES name that matches no set
    // passes.
    if (materialGroups.count == 0) return true;
    const VaMDVertices* set = findVertexSet(sets);
    if (set == nullptr) {
        // A successful read refuses index elements without a VERTICES name, so an unnamed geometry
        // from a file holds bones alone and needs no set.
        if (verticesName.isNull()) return true;
        status.error(VtStr("GEOMETRY for body \"") + bodyName + "\" specifies a VERTICES set (" +
                     verticesName + ") that does not exist.");
        return false;
    }
    for (VtDLListReadCursor c(materialGroups); c.node != nullptr; c.next()) {
        // The set's coordinate count is the highest valid index. The group reports the index
        // itself, and the line below adds which body it belongs to.
        if (!groupAt(c)->checkVertexIndices(set->coordinates.count(), status)) {
            status.error(VtStr("Invlalid vertex in GEOMETRY for body ") + bodyName + ".");
            return false;
        }
    }
    return true;
}

// The result says whether the block was here, not whether it was good: failures also return true,
// with the error left on status for read to find.
bool VaMDGeometry::readTextureCoordinates(VtTextCursor& cursor, VtStatus& status)
{
    if (!cursor.openBlock("TEXTURE_COORDINATES")) return false;
    VtStr text;
    if (!cursor.takeBlockText("TEXTURE_COORDINATES", text, status)) return true;
    VtISStream in(text.c_str());
    readTextureCoordinatesFrom(in, status);
    return true;
}

bool VaMDGeometry::readTextureCoordinatesFrom(std::istream& in, VtStatus& status)
{
    VtDArray<VaTextureCoords> pairs;
    bool ok = true;
    for (;;) {
        in >> std::ws;
        if (in.eof()) break;
        double s = 0.0;
        double t = 0.0;
        // Both halves must be present, so an odd number of values ends in an error.
        if (!(in >> s) || !(in >> t)) {
            status.error("Error reading texture coordinate.");
            ok = false;
            break;
        }
        // Each half is clamped and warned about on its own: "0.5 12000" is stored as 0.5 and 10000
        // with one warning.
        const float sValue = clampedCoordinate(s, status);
        const float tValue = clampedCoordinate(t, status);
        pairs.append(VaTextureCoords(sValue, tValue));
    }
    // Replaces the earlier coordinates, so a second block in the same geometry overrides the
    // first. After an error the pairs read before it are still stored.
    textureCoordinates = pairs;
    return ok;
}
