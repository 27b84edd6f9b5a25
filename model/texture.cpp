/*
 * Compares texture references and converts them to and from their text record. A record holds an
 * image code, a quoted file name and a parameter list closed by -1; write puts the material code
 * 100 in front, which read expects to be consumed already. The name is escaped by write and
 * unescaped by readDelimitedName. Problems are reported to VtDefaultStatus, which read also
 * consults to tell a failed read from an unterminated name.
 */
#include "model/texture.h"

#include "toolkit/status.h"

#include <istream>
#include <ostream>
#include <string>

namespace {

// Reads a name between a delimiter pair: blanks skipped, the first other character opens,
// its next occurrence closes, '\' takes the following character literally. A line end
// before the closing delimiter gives a null name; a failed read reports and gives null.
VtStr readDelimitedName(std::istream& in)
{
    char c = 0;
    do {
        if (!in.get(c)) {
            VtError("Unable to read character.");
            return VtStr();
        }
    } while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v');
    // Whatever character opens the name must also close it, so quotes are not the only possible
    // pair.
    const char delimiter = c;
    std::string text;
    for (;;) {
        if (!in.get(c)) {
            VtError("Unable to read character.");
            return VtStr();
        }
        if (c == delimiter) break;
        if (c == '\n') return VtStr();
        // The character after a backslash is appended without being compared, so an escaped
        // delimiter does not close the name: "a\"b" gives a"b.
        if (c == '\\') {
            if (!in.get(c)) {
                VtError("Unable to read character.");
                return VtStr();
            }
        }
        text.push_back(c);
    }
    return VtStr(text.c_str());
}

bool errorPending()
{
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

}  // namespace

bool VaTexture::operator==(const VaTexture& other) const
{
    // classTag takes no part in the comparison.
    return imageKind == other.imageKind && textureType == other.textureType &&
           handle == other.handle && fileName == other.fileName &&
           alphaOverrideImage == other.alphaOverrideImage;
}

void VaTexture::read(std::istream& in)
{
    int imageCode = 0;
    if (!(in >> imageCode)) {
        VtError("Unable to read texture data type.");
        return;
    }
    // The codes in the record are one higher than the ImageKind values: 1 stands for kImageFile
    // (0) and 2 for kExplicitImage (1).
    if (imageCode == 2) {
        imageKind = kExplicitImage;
        VtError("Explicit texture images not implemented.");
        return;
    }
    if (imageCode != 1) {
        VtError("Unknown texture image kind.");
        return;
    }
    imageKind = kImageFile;
    fileName = readDelimitedName(in);
    // Must come before the null test, since readDelimitedName returns null both for a failed read
    // and for a line end inside the name.
    if (errorPending()) {
        VtError("Unable to read texture file name.");
        return;
    }
    if (fileName.isNull()) {
        VtError("Unterminated texture file name.");
        return;
    }
    for (;;) {
        int parameter = 0;
        if (!(in >> parameter)) {
            VtError("Unable to read texture parameter type.");
            return;
        }
        // Other parameter numbers are read and passed over without effect.
        if (parameter == -1) return;
    }
}

void VaTexture::write(std::ostream& out) const
{
    out << "100 ";
    if (!out) {
        VtError("Unable to write texture type id.");
        return;
    }
    if (imageKind == kImageFile) {
        std::string escaped;
        for (const char* p = fileName.c_str(); *p; ++p) {
            // The backslash itself needs escaping too, or reading would swallow it: a\b is written
            // as a\\b.
            if (*p == '"' || *p == '\\') escaped.push_back('\\');
            escaped.push_back(*p);
        }
        out << "1 \"" << escaped << "\"\n";
        if (!out) {
            VtError("Unable to write texture file name.");
            return;
        }
    } else if (imageKind == kExplicitImage) {
        out << "2\n[\n  EXPLICIT IMAGE OUTPUT NOT IMPLEMENTED\n]\n";
        if (!out) {
            VtError("Unable to write explicit texture image data.");
            return;
        }
    }
    out << "-1\n";
}
