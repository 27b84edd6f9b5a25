/*
 * Opens and closes the text streams of recordings and replays, turning a failure into a message
 * with the path and a null or false result. Open failures go on the caller's status, write
 * failures on the default one. The caller owns the returned stream and hands a recording back to
 * closeRecordingFile.
 */
#include "capture/recording_file.h"

#include "system/new_file.h"

#include <cerrno>

namespace {

void reportOpenFailure(const char* path, VtStatus& status)
{
    status.error(VtStr("Couldn't open ") + path + ".");
}

} // namespace

std::unique_ptr<std::ofstream> createRecordingFile(const char* path, VtStatus& status,
                                                   RecordingFileCreation creation)
{
    std::unique_ptr<std::ofstream> out;
    if (creation == RecordingFileCreation::New) {
        out = createNewFileStream(path, std::ios::trunc);
    } else {
        out = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
        if (!out->is_open()) out.reset();
    }
    if (out) return out;
    // Building and storing the message may change errno, so it is saved and restored for the
    // caller.
    const int error = errno;
    reportOpenFailure(path, status);
    errno = error;
    return nullptr;
}

std::unique_ptr<std::ifstream> openRecordedFile(const char* path, VtStatus& status)
{
    auto in = std::make_unique<std::ifstream>(path);
    if (in->is_open()) return in;
    reportOpenFailure(path, status);
    return nullptr;
}

bool closeRecordingFile(std::unique_ptr<std::ofstream>& out, const VtStr& path)
{
    if (!out) return true;
    out->close();
    // Tested after close, because closing flushes the buffer and may be the first step to fail;
    // earlier write failures are still set too.
    const bool ok = !out->fail();
    out.reset();
    if (!ok) reportRecordingWriteFailure(path);
    return ok;
}

void reportRecordingWriteFailure(const VtStr& path)
{
    VtError(VtStr("Couldn't write ") + path + ".");
}
