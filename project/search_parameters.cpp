/*
 * Moves the four minimiser numbers between VhSearchParameters and their text form, and collects
 * them for single bodies. An index from 0 to 3 drives both reading and writing, and fileOrder
 * turns it into a field. The file functions check the path, open it and hand the stream to the
 * stream functions; build runs the file reader once for each project entry.
 */
#include "project/search_parameters.h"

#include "system/file_utils.h"
#include "toolkit/replacing_file.h"

#include <cstdio>
#include <fstream>

namespace {

// The fields in the order of the file.
float* fileOrder(VhSearchParameters& p, int n)
{
    // The struct declares gradientTolerance first, but entry 0 of the file is initialStep, so this
    // table ties entry to field. n must lie in 0 to 3. The const overload repeats the order and
    // has to change along with it.
    float* const fields[4] = {&p.initialStep, &p.stepTolerance, &p.gradientTolerance,
                              &p.fourthParameter};
    return fields[n];
}

float fileOrder(const VhSearchParameters& p, int n)
{
    const float fields[4] = {p.initialStep, p.stepTolerance, p.gradientTolerance,
                             p.fourthParameter};
    return fields[n];
}

}  // namespace

bool readSearchParameters(VhSearchParameters& parameters, std::istream& in)
{
    for (int n = 0; n < 4; ++n) {
        double number = 0.0;
        if (!(in >> number)) {
            VtError("Error reading file.");
            VtErrorf("Unable to read entry #%d.", n + 1);
            return false;
        }
        *fileOrder(parameters, n) = static_cast<float>(number);
        // Drops the rest of the line, at most 80 characters, so that a remark after the number is
        // not read as the next entry.
        in.ignore(80, '\n');
    }
    return true;
}

bool readBodySearchDataFile(VhSearchParameters& parameters, const VtStr& path)
{
    if (!VtFileCheckReadable(path, VtDefaultStatus)) return false;
    std::ifstream in(path.c_str());
    if (!in.is_open()) {
        VtError("Unable to open \"" + path + "\".");
        return false;
    }
    if (!readSearchParameters(parameters, in)) {
        VtError("Unable to read \"" + path + "\".");
        return false;
    }
    return true;
}

bool writeSearchParameterLine(std::ostream& out, float value)
{
    if (!out) {
        VtError("Error while writing.");
        return false;
    }
    char line[64];
    // The buffer holds the widest finite float: sign, 39 digits, point and 6 decimals make 47
    // characters, and the two blanks, line feed and terminator bring it to 51 of 64.
    std::snprintf(line, sizeof line, "  %.6f\n", static_cast<double>(value));
    out << line << std::flush;
    return true;
}

bool writeSearchParameters(const VhSearchParameters& parameters, std::ostream& out)
{
    for (int n = 0; n < 4; ++n) {
        if (!writeSearchParameterLine(out, fileOrder(parameters, n))) {
            VtErrorf("Unable to write entry #%d.", n + 1);
            return false;
        }
    }
    out.flush();
    return true;
}

bool writeSearchParametersFile(const VhSearchParameters& parameters, const VtStr& path)
{
    if (!VtFileCheckWritable(path, VtDefaultStatus)) return false;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtError("Unable to create \"" + path + "\".");
        return false;
    }
    writeSearchParameters(parameters, out);
    if (!out.commit()) {
        VtError("Unable to save \"" + path + "\".");
        return false;
    }
    return true;
}

bool VhBodySearchData::build(VhBodySearchData& output,
                             const VtDArray<VhBodySearchParamsPaths::Entry>& entries,
                             VtStatus& status)
{
    VtDArray<Entry> built;
    for (const VhBodySearchParamsPaths::Entry& entry : entries) {
        const VtStatus::Message* before = status.first();
        Entry read;
        read.bodyName = entry.bodyName;
        const bool ok = readBodySearchDataFile(read.parameters, entry.searchParamsFile);
        // A new error on status counts as failure even if the reader returned true; comparing with
        // the message noted before the read leaves older errors out.
        const bool failed = status.first() != before && status.first()->isError();
        if (!ok || failed) return false;
        built.append(read);
    }
    output.entries = built;
    return true;
}
