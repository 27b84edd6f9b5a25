/*
 * Gives globs their marker ids by walking a glob id file and the frame's cameras side by side.
 * Opening loads the first record, which is held until the frame and camera it names come up;
 * applying it loads the next. Frames must therefore be applied in ascending order, and a record
 * left behind ends the run.
 */
#include "driver/input/glob_id_input.h"

#include "capture/glob_id_binary_file.h"
#include "driver/shell/terminate.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void terminateWith(const std::string& message)
{
    Terminate(message.c_str());
}

} // namespace

const char* GlobIdInput::open(const char* path)
{
    close();
    file = openGlobIdFileForRead(path);
    if (file == nullptr) {
        const std::string text = std::string("Could not open ") + path;
        // The copy belongs to this object: close frees it, so the returned text is valid only
        // until the next open or close.
        error = strdup(text.c_str());
        return error;
    }
    if (const char* headerError = checkGlobIdFileHeader(file)) {
        error = strdup(headerError);
        std::fclose(file);
        file = nullptr;
        return error;
    }
    idWarningGiven = false;
    readNext();
    return nullptr;
}

void GlobIdInput::close()
{
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    std::free(error);
    error = nullptr;
    if (record != nullptr) freeGlobIdRecord(record);
    record = nullptr;
    atEnd = false;
}

void GlobIdInput::readNext()
{
    record = readGlobIdRecord(file, recordFrameId, recordCameraNumber, recordGlobCount);
    if (record == nullptr) atEnd = true;
}

void GlobIdInput::applyToFrame(GlobLists& lists, int frameNumber, int markerCount)
{
    for (int c = 0; c < lists.count(); ++c) {
        if (file == nullptr) return;
        GlobList_t& list = lists[c];
        // A camera without globs consumes no record; one written for it would end the run at the
        // next camera with globs.
        if (list.count == 0) continue;
        if (atEnd) {
            close();
            return;
        }
        const int cameraNumber = c + 1;
        // The held record is for a later frame, so this camera's marker ids stay as they were.
        if (recordFrameId > frameNumber) continue;
        if (recordFrameId < frameNumber) {
            terminateWith("Invalid frame id (" + std::to_string(recordFrameId) +
                          ") in glob id file for frame " + std::to_string(frameNumber));
        }
        if (recordCameraNumber > cameraNumber) continue;
        if (recordCameraNumber < cameraNumber) {
            terminateWith("Invalid camera in glob id file for frame " +
                          std::to_string(recordFrameId));
        }
        if (recordGlobCount != list.count) {
            terminateWith("Invalid glob count in glob id file for frame " +
                          std::to_string(recordFrameId) + " camera " +
                          std::to_string(recordCameraNumber));
        }
        const unsigned char* ids = record + kGlobIdRecordHeadSize;
        for (int g = 0; g < list.count; ++g) {
            // High byte first, counted from 1: bytes 1 and 2 give id 258, stored as 257, while id
            // 0 becomes -1.
            const int id = (ids[2 * g] << 8) | ids[2 * g + 1];
            if (id > markerCount) {
                if (!idWarningGiven) {
                    std::fprintf(stderr,
                                 "WARNING: Glob id %d above the marker count %d in glob id "
                                 "file for frame %d; such ids are read as unidentified\n",
                                 id, markerCount, frameNumber);
                    idWarningGiven = true;
                }
                list.globs[g].markerId = -1;
            } else {
                list.globs[g].markerId = id - 1;
            }
        }
        // Must come before readNext, which overwrites the pointer without freeing it.
        freeGlobIdRecord(record);
        readNext();
    }
}
