#include "toolkit/data_header.h"

#include <cmath>
#include <cstring>

namespace {

// Line 1 is read into a buffer of this size (at most one character less).
constexpr int kHeaderLineBuffer = 80;
// Characters discarded after line 1 and after the version number.
constexpr int kLineRemainder = 80;

void reportNotA(VtStatus& status, const VtStr& identifier)
{
    status.error(VtStr("File is not a ") + identifier);
}

} // namespace

void VtWriteDataFileHeader(std::ostream& out, const char* identifier, float version)
{
    if (identifier)
        out << identifier << "\n";
    else
        out.setstate(std::ios::badbit);
    out << "v";
    const std::ios::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    out.setf(std::ios::fixed | std::ios::left, std::ios::floatfield | std::ios::adjustfield);
    out.precision(2);
    out << static_cast<double>(version) << "\n";
    out.flags(flags);
    out.precision(precision);
}

void VtReadDataFileHeader(std::istream& in, const VtStr& identifier, VtStatus& status, float version)
{
    char line[kHeaderLineBuffer] = {};
    in.get(line, kHeaderLineBuffer, '\n');
    if (in.gcount() == 0) {
        status.error("Unable to read data file header.");
        reportNotA(status, identifier);
        return;
    }
    in.ignore(kLineRemainder, '\n');

    // The identifier only has to begin the line: further words or a trailing
    // carriage return are accepted.
    if (std::strncmp(line, identifier.c_str(), identifier.length()) != 0) {
        status.error("Invalid datafile header id.");
        reportNotA(status, identifier);
        return;
    }

    // Blank lines may precede the version line; its first character is the
    // version marker ("v" as written) and is not examined.
    in >> std::ws;
    if (in.get() == std::char_traits<char>::eof()) {
        status.error("Unable to read data file version.");
        return;
    }
    double fileVersion = 0.0;
    if (!(in >> fileVersion)) {
        status.error("Unable to read data file version.");
        return;
    }
    in.ignore(kLineRemainder, '\n');

    if (std::floor(fileVersion) != std::floor(static_cast<double>(version)))
        status.errorf("Unsupported datafile version %.2f. Application uses version %.2f.", fileVersion,
                      static_cast<double>(version));
}
