/*
 * Parses the text map into a growing vector, checking marker and camera numbers against the
 * caller's limits and translating marker ids through the id map. Only a map that parsed completely
 * is copied into the array handed to the caller, so each error return can leave without releasing
 * anything or touching the outputs.
 */
#include "capture/occlusion_map.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace {

VtStr lineError(int lineNumber)
{
    VtStr text;
    text.format("Error reading occlusion map line %d", lineNumber);
    return text;
}

} // namespace

bool readOcclusionMap(const char* path, int& count, OcclusionMapEntry*& entries, int cameraCount,
                      int markerCount, const MarkerIdMap& markerIds, VtStr& error)
{
    std::ifstream in(path);
    if (!in) {
        error = VtStr("Cannot open occlusion map '") + path + "'";
        return false;
    }

    std::vector<OcclusionMapEntry> read;
    int lineNumber = 0;
    VtStr line;
    for (;;) {
        line.readLine(in);
        if (line.isNull())
            break;
        ++lineNumber;
        line.trimLeading();
        line.trimTrailing();
        if (line.length() == 0 || line.c_str()[0] == '#')
            continue;

        int marker = 0;
        int camera = 0;
        int first = 0;
        int last = 0;
        const int fields = std::sscanf(line.c_str(), "%d %d %d %d", &marker, &camera, &first, &last);
        if (fields < 1)
            break;
        if (fields < 4) {
            error = lineError(lineNumber);
            return false;
        }
        if (marker < 1 || marker > markerCount) {
            error = lineError(lineNumber);
            error.appendFormat("\nInvalid marker id (%d)", marker);
            return false;
        }
        if (camera < 1 || camera > cameraCount) {
            error = lineError(lineNumber);
            error.appendFormat("\nInvalid camera id (%d)", camera);
            return false;
        }
        // indexOfId() gives -1 for an id without an internal marker, so adding 1 stores 0 for it
        // and index 2 as 3. The line is kept either way.
        read.push_back({markerIds.indexOfId(marker) + 1, camera, first, last});
    }

    // Stays null for a map without entries, which delete[] accepts.
    OcclusionMapEntry* block = nullptr;
    if (!read.empty()) {
        block = new OcclusionMapEntry[read.size()];
        for (size_t i = 0; i < read.size(); ++i)
            block[i] = read[i];
    }
    count = static_cast<int>(read.size());
    entries = block;
    return true;
}
