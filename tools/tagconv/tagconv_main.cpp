// tagconv <gid file> <new ids file>: converts a text glob id file (read through the
// decompressing stream) into the binary glob id file, one record per frame and camera that
// has ids.

#include "capture/glob_id_binary_file.h"
#include "capture/glob_id_text_file.h"
#include "system/system_services.h"
#include "toolkit/status.h"
#include "toolkit/toolkit_services.h"
#include "toolkit/str.h"

#include <cstdio>
#include <iostream>
#include <vector>

namespace {

// Writes one record per input record with ids; false after a message when a record does not
// fit the binary head or a write fails (the caller removes the output).
bool writeRecords(std::FILE* file, const char* path, const VtDArray<VhGIDFrameCam*>& records)
{
    std::vector<unsigned char> block;
    for (const VhGIDFrameCam* record : records) {
        const int n = record->ids.count();
        if (n == 0) continue;
        block.assign(kGlobIdRecordHeadSize + 2 * static_cast<size_t>(n), 0);
        if (!packGlobIdRecordHead(block.data(), record->frameNumber, record->cameraNumber, n)) {
            std::cerr << "Cannot write glob ids of frame " << record->frameNumber << " camera "
                      << record->cameraNumber
                      << ": the binary glob id file holds frame ids below 16777216 and cameras"
                         " up to 255.\n";
            return false;
        }
        unsigned char* ids = block.data() + kGlobIdRecordHeadSize;
        for (int i = 0; i < n; ++i) {
            const unsigned short id = static_cast<unsigned short>(record->ids[i]);
            ids[2 * i] = static_cast<unsigned char>(id >> 8);
            ids[2 * i + 1] = static_cast<unsigned char>(id & 0xff);
        }
        if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) {
            std::cerr << "Couldn't write " << path << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // The file checks of the compressed streams.
    VtSetToolkitServices(VtSystemToolkitServices());
    if (argc != 3) {
        std::cerr << "Usage: tagconv <gid file> <new ids file>\n";
        return 1;
    }
    const char* outputPath = argv[2];
    VhGlobIdRecords records;
    readGlobIdFileCompressed(records, VtStr(argv[1]));
    if (VtReportStatus()) return 1;

    std::FILE* file = createGlobIdFile(outputPath);
    if (file == nullptr) {
        std::cerr << "Couldn't create " << outputPath << "\n";
        return 1;
    }
    const bool written = writeRecords(file, outputPath, records);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        if (written) std::cerr << "Couldn't write " << outputPath << "\n";
        std::remove(outputPath);
        return 1;
    }
    return 0;
}
