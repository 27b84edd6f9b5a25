/*
 * Fills a table of marker positions from a reference file in either of two forms. The first
 * character that is not white space selects the reader, and both readers give back a point count
 * or an error text. The layers above turn an error into the end of the run, reorder the points
 * through an optional marker id map and, for loadReferenceMarkers, insist on an exact count. A row
 * that is not assigned keeps what the caller put there.
 */
#include "capture/reference_markers.h"

#include "capture/results_frame.h"
#include "system/system_services.h"
#include "system/tracker_dir.h"
#include "toolkit/file_line.h"
#include "toolkit/finite_float.h"
#include "toolkit/status.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

namespace {

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

VtStr numberText(int n) { return VtStr().appendFormat("%d", n); }

// Results form: point k of the file is the point numbered k.
int readResultsForm(float (*out)[3], int capacity, std::istream& in, const VtStr& path,
                    VtStr& error)
{
    VhResultsFrame frame;
    if (!frame.read(in, path)) {
        VtError("Invalid reference file");
        // Pushed after the reader's own messages, then the whole chain is moved into error as
        // text. Clearing the default status keeps the same failure from being reported again
        // there.
        statusChainText(VtDefaultStatus.first(), error);
        VtDefaultStatus.clear();
        return 0;
    }
    const int n = frame.points.count();
    if (n > capacity) {
        error = "Invalid point count in reference file";
        return 0;
    }
    for (int k = 1; k <= n; ++k) {
        const VtPoint* p = frame.points[k - 1];
        // Gaps are allowed in a results file but not here, as each marker up to the last number
        // needs a position. Rows before the gap have already been written.
        if (p == nullptr) {
            error = "Point " + numberText(k) + " is missing from the reference file.";
            return 0;
        }
        out[k - 1][0] = p->x;
        out[k - 1][1] = p->y;
        out[k - 1][2] = p->z;
    }
    return n;
}

int readPointList(float (*out)[3], int capacity, std::istream& in, const VtStr& path,
                  VtStr& error)
{
    int count = 0;
    if (!(in >> count)) {
        error = "reading point count in reference points file";
        return 0;
    }
    if (count > capacity || count < 0) {
        error = "Invalid point count in reference file";
        return 0;
    }
    // A triple is parsed completely before it is copied, so a bad point leaves its own row
    // untouched, while the rows of earlier points are already filled.
    for (int k = 1; k <= count; ++k) {
        float xyz[3];
        for (float& coordinate : xyz) {
            double value = 0.0;
            if (!(in >> value)) {
                error = "reading point " + numberText(k) + " in reference file";
                return 0;
            }
            const std::optional<float> narrowed = VtFiniteFloat(value);
            if (!narrowed) {
                error = VtFileLineMessage(VtFileLine{path, VtStreamLine(in)},
                                          "Invalid floating point value for point " +
                                              numberText(k) + " in reference file");
                return 0;
            }
            coordinate = *narrowed;
        }
        for (int axis = 0; axis < 3; ++axis) out[k - 1][axis] = xyz[axis];
    }
    return count;
}

}  // namespace

VtStr referenceFilePath(const char* name)
{
    // Only these three prefixes bypass the reference directory; a name such as sub/a.txt is still
    // looked up below it.
    if (startsWith(name, "/") || startsWith(name, "./") || startsWith(name, "../")) return VtStr(name);
    return VtStr(mokarDir()) + "/reference/" + name;
}

int readReferencePoints(float (*out)[3], int capacity, std::istream& in, VtStr& error,
                        const VtStr& path)
{
    error = VtStr();
    // Skips the blank that starts a results file, so that 'G' can be seen. The results reader
    // discards the rest of that line anyway, so the lost blank does not matter; the 'G' itself is
    // only peeked at.
    int c = in.peek();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        in.get();
        c = in.peek();
    }
    if (c == 'G') return readResultsForm(out, capacity, in, path, error);
    return readPointList(out, capacity, in, path, error);
}

int readReferencePointsOrTerminate(float (*out)[3], int capacity, std::istream& in,
                                   const VtStr& path)
{
    VtStr error;
    const int n = readReferencePoints(out, capacity, in, error, path);
    if (!error.isNull()) VtTerminate(error.c_str());
    return n;
}

int readReferencePointsMapped(float (*out)[3], int capacity, std::istream& in, const MarkerIdMap* map,
                              const VtStr& path)
{
    if (map == nullptr) return readReferencePointsOrTerminate(out, capacity, in, path);

    // The file is read into a separate buffer because the map may need any point for any row. With
    // ids 3, 1, 2, row 0 gets file point 3 (read[2]), row 1 gets point 1 and row 2 gets point 2.
    std::unique_ptr<float[][3]> read(new float[capacity > 0 ? capacity : 0][3]());
    const int n = readReferencePointsOrTerminate(read.get(), capacity, in, path);
    const int entries = map->ids.count();
    for (int i = 0; i < n; ++i) {
        if (i >= entries) {
            std::cerr << "number is " << i << ", but the max number is " << entries - 1 << '\n';
            continue;
        }
        const int m = map->ids[i];
        // Checked against the points read, not the capacity, so an unfilled buffer row is never
        // copied.
        if (m < 1 || m > n) continue;
        for (int axis = 0; axis < 3; ++axis) out[i][axis] = read[m - 1][axis];
    }
    return n;
}

int readReferenceMarkers(float (*table)[3], int capacity, const char* path, const MarkerIdMap* map)
{
    std::ifstream in(path);
    if (!in) {
        const VtStr message = VtStr("Error reading ") + path + ": " + std::strerror(errno);
        VtTerminate(message.c_str());
    }
    return readReferencePointsMapped(table, capacity, in, map, VtStr(path));
}

void loadReferenceMarkers(float (*table)[3], int needed, const char* path, const MarkerIdMap* map)
{
    const int n = readReferenceMarkers(table, needed, path, map);
    // Catches files with too few points, including an empty results file. With needed as the
    // capacity, a larger count has already ended the run inside the reader.
    if (n != needed) {
        const VtStr message =
            numberText(n) + " markers in reference file, but " + numberText(needed) + " markers are needed";
        VtTerminate(message.c_str());
    }
}
