/*
 * Turns the text of a BODY section into a record of a named body with its rest frame, and writes
 * such a record back as text. Reading runs on VaMDReadEntries, which hands each tag and value to a
 * handler whose false marks a failed entry. A nested COORDINATE_SYSTEM arrives as a value and goes
 * through a second stream to readCoordinateSystem. The void methods report failure through the
 * default status, so their callers here test VaMDErrorPending. coordinateSystem then builds the
 * frame from the stored translation, angles and axis order.
 */
#include "modeldata/model_data_body.h"

#include "math/point.h"
#include "math/point_parsers.h"
#include "math/rotation.h"
#include "modeldata/model_data_tags.h"
#include "toolkit/colour.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"
#include "toolkit/token_parsers.h"

#include <istream>
#include <ostream>

namespace {

// Ends a message about the body: its name when read so far.
VtStr bodySuffix(const VtStr& name)
{
    // Callers leave off the full stop: "Unable to read ID" ends in "." while the name is null and
    // in the quoted name otherwise.
    return name.isNull() ? VtStr(".") : VtStr(" for body \"") + name + "\".";
}

// Axis code of an axis word (X, Y, Z in any case); 0 for any other word.
int axisCode(const VtStr& word)
{
    static const char* const kAxes[] = {"X", "Y", "Z"};
    // Codes are the table index plus one, which keeps 0 free for "no axis": "y" matches at a = 1
    // and gives 2.
    for (int a = 0; a < 3; ++a)
        if (word.compareNoCase(kAxes[a]) == 0) return a + 1;
    return 0;
}

// The three numbers and three axis words of a ROTATION value; false after the message.
bool readRotation(VtStr value, float* rotation, VtDArray<int>& order)
{
    // Both parsers work on this function's own copy of value, the numbers first and then the
    // words. "10 20 30 Z Y X" gives rotation {10, 20, 30} and order {3, 2, 1}.
    VtPoint angles{};
    if (!VtParsePoint(value, angles, VtDefaultStatus)) {
        VtError("Unable to read value for ROTATION.");
        return false;
    }
    rotation[0] = angles.x;
    rotation[1] = angles.y;
    rotation[2] = angles.z;
    bool seen[3] = {false, false, false};
    for (int k = 0; k < 3; ++k) {
        VtStr word;
        if (!VtParseIdentifier(value, word, VtDefaultStatus)) return false;
        const int code = axisCode(word);
        // An unknown word is not reported here. Its slot keeps the -1 that readCoordinateSystem
        // put there, and the loop below turns that into the error.
        if (code == 0) continue;
        if (seen[code - 1]) {
            VtErrorf("The \"%s\" component of the rotation order is specified more than once in "
                     "the COORDINATE_SYSTEM section.",
                     code == 1 ? "X" : (code == 2 ? "Y" : "Z"));
            return false;
        }
        seen[code - 1] = true;
        order[k] = code;
    }
    // "Z Q X" leaves {3, -1, 1} and fails here. As repeats were refused above, an order read into
    // slots of -1 that passes holds 1, 2 and 3 once each.
    for (int k = 0; k < 3; ++k) {
        if (order[k] == -1) {
            VtError("The rotation order has not been fully specified.");
            return false;
        }
    }
    return true;
}

// An angle as written: zero, negative zero included, as 0.
double writtenAngle(float angle)
{
    // Negative zero compares equal to 0.0f, so it takes the first branch; streamed directly it
    // would appear as "-0".
    return angle == 0.0f ? 0.0 : static_cast<double>(angle);
}

}  // namespace

VtDArray<int> VaMDDefaultRotationOrder()
{
    VtDArray<int> order(3);
    for (int k = 0; k < 3; ++k) order[k] = 3 - k;
    return order;
}

VaMDBody::VaMDBody() : rotationOrder(VaMDDefaultRotationOrder()) {}

void VaMDBody::read(std::istream& in)
{
    // The members have usable defaults, so a missing COORDINATE_SYSTEM could not be told from
    // their values; this flag records that one was read.
    bool coordinateSystemRead = false;
    const bool complete = VaMDReadEntries(in, [&](const VtStr& tag, const VtStr& value,
                                                  bool isValue) {
        if (tag.compareNoCase("NAME") == 0) {
            if (!isValue) {
                VtError("Invalid value for NAME in BODY section.");
                return false;
            }
            if (!VtCheckBodyName(value, VtDefaultStatus)) return false;
            name = value;
        } else if (tag.compareNoCase("ID") == 0) {
            // Parsed into a local first, so a failed parse leaves id and hasId as they were. The
            // two are set together.
            int32_t number = 0;
            VtStr text = value;
            if (!VtParseIntDefault(text, number)) {
                VtError(VtStr("Unable to read ID") + bodySuffix(name));
                return false;
            }
            id = number;
            hasId = true;
        } else if (tag.compareNoCase("COORDINATE_SYSTEM") == 0) {
            VtISStream block(value.c_str());
            readCoordinateSystem(block);
            // readCoordinateSystem returns nothing, so the pending error is the only sign of
            // failure. The message added here names the enclosing section and the body.
            if (VaMDErrorPending()) {
                VtError(VtStr("Unable to read COORDINATE_SYSTEM section") + bodySuffix(name));
                return false;
            }
            coordinateSystemRead = true;
        } else if (tag.compareNoCase("PARENT_NAME") == 0) {
            if (!isValue) {
                VtError(VtStr("Invalid value for PARENT_NAME") + bodySuffix(name));
                return false;
            }
            if (VaMDHasBlank(value)) {
                // Kept all the same; the section fails through the error.
                VtError("Body names cannot contain spaces.");
                VtError(VtStr("Invalid value for PARENT_NAME") + bodySuffix(name));
            }
            parentName = value;
        } else {
            VaMDUnrecognizedKey(tag, VtStr(" in BODY section") + bodySuffix(name));
            return false;
        }
        return true;
    });
    // The checks for missing entries run only after a complete read, so a failed entry does not
    // also produce a misleading "No NAME" message. ID and PARENT_NAME may be absent without an
    // error here, but addBodiesTo refuses a null parent name.
    if (!complete) return;
    if (name.isNull())
        VtError("No NAME specified in BODY section.");
    else if (!coordinateSystemRead)
        VtError("No COORDINATE_SYSTEM specified in BODY section.");
}

void VaMDBody::readCoordinateSystem(std::istream& in)
{
    // The old frame is discarded before parsing. After a failed read, the parts that were not
    // reached hold -1 instead of values from an earlier frame.
    for (int k = 0; k < 3; ++k) {
        translation[k] = -1.0f;
        rotation[k] = -1.0f;
    }
    rotationOrder.assign(3, -1);
    bool translationRead = false;
    bool rotationRead = false;
    const bool complete = VaMDReadEntries(in, [&](const VtStr& tag, const VtStr& value, bool) {
        if (tag.compareNoCase("TRANSLATION") == 0) {
            VtPoint point{};
            // The handler's value is const, so the parser gets a copy to work on.
            VtStr text = value;
            if (!VtParsePoint(text, point, VtDefaultStatus)) {
                VtError("Unable to read value for TRANSLATION.");
                return false;
            }
            translation[0] = point.x;
            translation[1] = point.y;
            translation[2] = point.z;
            translationRead = true;
        } else if (tag.compareNoCase("ROTATION") == 0) {
            if (!readRotation(value, rotation, rotationOrder)) return false;
            rotationRead = true;
        } else {
            VaMDUnrecognizedKey(tag, " in COORDINATE_SYSTEM section.");
            return false;
        }
        return true;
    });
    if (!complete) return;
    if (!translationRead)
        VtError("No TRANSLATION specified in COORDINATE_SYSTEM section.");
    else if (!rotationRead)
        VtError("No ROTATION specified in COORDINATE_SYSTEM section.");
}

void VaMDBody::write(std::ostream& out) const
{
    out << "BODY {\n";
    out << "  NAME: " << name << '\n';
    if (hasId) out << "  ID: " << id << '\n';
    // A failure in the lines above, such as a null name, skips the rest and goes straight to the
    // message at the end.
    if (out) {
        writeCoordinateSystem(out);
        if (VaMDErrorPending()) {
            VtError("Unable to write COORDINATE_SYSTEM section.");
            // Returning here keeps the stream message below from being added to the error already
            // reported.
            return;
        }
        out << "  PARENT_NAME: " << parentName << '\n';
        out << "}\n";
    }
    if (!out) VtError("Unable to write file.");
}

void VaMDBody::writeCoordinateSystem(std::ostream& out) const
{
    out << "  COORDINATE_SYSTEM {\n";
    out << "    TRANSLATION: " << static_cast<double>(translation[0]) << ' '
        << static_cast<double>(translation[1]) << ' ' << static_cast<double>(translation[2])
        << '\n';
    out << "    ROTATION: " << writtenAngle(rotation[0]) << ' ' << writtenAngle(rotation[1]) << ' '
        << writtenAngle(rotation[2]);
    if (out) {
        for (int k = 0; k < rotationOrder.count(); ++k) {
            const int code = rotationOrder[k];
            // Codes outside 1 to 3 are left out, so an order still holding -1 writes fewer than
            // three axis words, and readRotation would not accept the line again.
            if (code >= 1 && code <= 3) out << ' ' << (code == 1 ? 'X' : (code == 2 ? 'Y' : 'Z'));
        }
        out << '\n';
    }
    out << "  }\n";
    if (!out) VtError("Error writing file.");
}

VtCoordSystem VaMDBody::coordinateSystem() const
{
    VtCoordSystem frame;
    frame.setScalar(1.0f);
    float rotationMatrix[9];
    // Only a pointer is passed, without a length, so rotationOrder must hold its three axis codes
    // by now.
    VtMatrix3fFromEulerAngles(rotationMatrix, rotation, rotationOrder.data());
    frame.setRotationTranslation(rotationMatrix,
                                 VtPoint{translation[0], translation[1], translation[2]});
    return frame;
}
