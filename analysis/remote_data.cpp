/*
 * Feeds a problem with values from a live server or from a recorded file, and can record the live
 * ones. openRemoteData hangs a RemoteData_t on the parameters with either a connection or an input
 * file. readRemoteFrame then refills its values array and appends them to the backup file if one
 * is open, and copyRemoteValues hands the latest ones to the caller's slice. So opening comes
 * first, and a read must come before a copy that is to see new values. Failures to open, read or
 * write end in VtTerminate, not in a return code.
 */
#include "analysis/remote_data.h"

#include "analysis/remote_value_services.h"
#include "system/file_rotation.h"
#include "system/new_file.h"
#include "system/system_services.h"
#include "toolkit/fixed_point.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

[[noreturn]] void terminateWith(const std::string& message)
{
    VtTerminate(message.c_str());
}

// Reports errno, so call it straight after the failing stream call, before anything else can
// change errno.
[[noreturn]] void terminateOnWriteError(const VtStr& path)
{
    terminateWith(std::string("Error writing ") + path.c_str() + ": " + std::strerror(errno));
}

// The data of params, which must be this library's (openRemoteData made it); null when none.
RemoteData_t* remoteData(const RemoteProblemParams& params)
{
    // A data object of another type casts to null, so the callers treat it as no data.
    return dynamic_cast<RemoteData_t*>(params.data.get());
}

// High byte first: 300 is written as 1, 44, which readRemoteHeaderWord turns back into 1 * 256 +
// 44. Write errors are left for the caller to find with ferror.
void writeWord(std::FILE* file, int word)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(word >> 8),
                                    static_cast<unsigned char>(word)};
    std::fwrite(bytes, 1, sizeof bytes, file);
}

// The backup file of a live run, made new after an earlier one is renamed aside, with its
// header: length 2, then the server's value count.
std::FILE* createBackup(const VtStr& path, int valueCount)
{
    std::string aside;
    if (!VtMoveAside(path.c_str(), aside)) {
        terminateWith(std::string("Error renaming earlier '") + path.c_str() +
                      "': " + std::strerror(errno));
    }
    if (!aside.empty()) {
        std::fprintf(stderr, "Renamed earlier %s to %s\n", path.c_str(), aside.c_str());
    }
    std::FILE* file = createNewStdioFile(path.c_str(), "wb");
    if (file == nullptr) terminateWith(std::string("Couldn't create ") + path.c_str() + "\n");
    writeWord(file, 2);
    writeWord(file, valueCount);
    // Flushing now makes a write failure show before the first frame; ferror also catches a
    // failure of the earlier writes.
    if (std::fflush(file) != 0 || std::ferror(file)) terminateOnWriteError(path);
    return file;
}

// Opens the recording to play back and reads its header; returns the value count N.
int openPlayback(RemoteData_t& data, const VtStr& path)
{
    data.inputFile = std::fopen(path.c_str(), "rb");
    if (data.inputFile == nullptr) {
        terminateWith(std::string("Couldn't open ") + path.c_str() + "\n");
    }
    const int headerLength = readRemoteHeaderWord(data.inputFile);
    if (headerLength < 2) terminateWith(std::string("Invalid header in ") + path.c_str());
    const int valueCount = readRemoteHeaderWord(data.inputFile);
    if (valueCount < 1) terminateWith(std::string("Invalid value count in ") + path.c_str());
    // The length includes the two bytes of the value count just read, so a length of 6 leaves 4
    // bytes to skip before the first record.
    for (int skip = headerLength - 2; skip > 0; --skip) {
        if (std::fgetc(data.inputFile) == EOF) VtTerminate("Error reading remote data file.");
    }
    return valueCount;
}

// Reads the record of variableCount values that follows in the played-back file; false at
// its end (a short record).
bool readPlaybackRecord(RemoteData_t& data, int variableCount)
{
    unsigned char bytes[kFixed1616Bytes];
    for (int i = 0; i < variableCount; ++i) {
        // A file that ends inside a record counts as ended, so its partial last frame is not used.
        if (std::fread(bytes, 1, sizeof bytes, data.inputFile) != sizeof bytes) return false;
        data.values[i] = decodeFixed1616(bytes);
    }
    return true;
}

// Writes variableCount values, not the N of the header, and readPlaybackRecord reads by the same
// count, so a recording must be played back with the variable count it was made with.
void writeBackupRecord(RemoteData_t& data, int variableCount, const VtStr& path)
{
    unsigned char bytes[kFixed1616Bytes];
    for (int i = 0; i < variableCount; ++i) {
        encodeFixed1616(data.values[i], bytes);
        std::fwrite(bytes, 1, sizeof bytes, data.backupFile);
    }
    // Flushed every frame: a write that fails shows now, and a run that ends leaves whole
    // records.
    if (std::fflush(data.backupFile) != 0 || std::ferror(data.backupFile)) {
        terminateOnWriteError(path);
    }
}

}  // namespace

RemoteData_t::~RemoteData_t()
{
    if (connection != nullptr) {
        requireRemoteValueService(remoteValueServices().valueChannelClose,
                                  "valueChannelClose")(connection);
    }
    if (inputFile != nullptr) std::fclose(inputFile);
    if (backupFile != nullptr) std::fclose(backupFile);
}

void openRemoteData(RemoteProblemParams& params, bool live, bool record)
{
    // Destroys the earlier data first, which closes its connection and files before new ones are
    // opened, possibly at the same path.
    params.data.reset();
    auto owned = std::make_unique<RemoteData_t>();
    RemoteData_t& data = *owned;
    params.data = std::move(owned);

    if (live) {
        const RemoteValueServices& services = remoteValueServices();
        // Both entries are checked before connecting, so an empty one stops the program with no
        // connection open.
        const auto connect =
            requireRemoteValueService(services.valueChannelConnect, "valueChannelConnect");
        const auto count =
            requireRemoteValueService(services.valueChannelCount, "valueChannelCount");
        data.connection = connect(params.hostname.isNull() ? "" : params.hostname.c_str(),
                                  params.port);
        if (data.connection == nullptr) VtTerminate("Error creating remote connection.");
        data.valueCount = count(data.connection);
        if (record) {
            // Made only once the connection stands: the header needs N, and a failed connect
            // leaves an earlier backup under its name.
            data.backupFile = createBackup(getRemoteBackupFileName(params), data.valueCount);
        }
    } else {
        data.valueCount = openPlayback(data, getRemoteBackupFileName(params));
    }
    // Sized once for both kinds of read: a live one stores N floats, a played-back one
    // variableCount. With N 3 and variableCount 5 there are 5 entries, and a live read leaves the
    // last two at 0. variableCount must not grow afterwards.
    data.values.assign(std::max(data.valueCount, params.variableCount), 0.0f);
}

void readRemoteFrame(RemoteProblemParams& params)
{
    RemoteData_t* data = remoteData(params);
    if (data == nullptr) return;
    const int variableCount = params.variableCount;
    if (data->connection != nullptr) {
        const int read = requireRemoteValueService(remoteValueServices().valueChannelRead,
                                                   "valueChannelRead")(data->connection,
                                                                       data->values.data());
        if (read == 0) VtTerminate("Remote server disconnected");
    } else if (data->inputFile != nullptr) {
        if (variableCount < 1) return;
        if (!readPlaybackRecord(*data, variableCount)) {
            std::fputs("No more remote data.", stderr);
            VtTerminate(nullptr);
        }
    }
    // Runs after the read so that the record holds this frame's values; only a live run has a
    // backup file open.
    if (data->backupFile != nullptr && variableCount > 0) {
        writeBackupRecord(*data, variableCount, getRemoteBackupFileName(params));
    }
}

void copyRemoteValues(const RemoteProblemParams& params, float* slice, int sliceCount)
{
    const RemoteData_t* data = remoteData(params);
    if (data == nullptr || params.variableCount < 1) return;
    if (sliceCount < params.variableCount) {
        std::fprintf(stderr, "%s:%d: check failed: sliceCount >= params.variableCount\n",
                     __FILE__, __LINE__);
        std::abort();
    }
    for (int i = 0; i < params.variableCount; ++i) {
        slice[i] = i < data->valueCount ? data->values[i] : 0.0f;
    }
}

const VtStr& getRemoteBackupFileName(const RemoteProblemParams& params)
{
    if (params.backupFile.isNull()) {
        terminateWith(std::string("No backup filename given for remote problem on host ") +
                      (params.hostname.isNull() ? "" : params.hostname.c_str()) + " port " +
                      std::to_string(params.port));
    }
    return params.backupFile;
}

int readRemoteHeaderWord(std::FILE* file)
{
    unsigned char bytes[2];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) {
        VtTerminate("Error reading remote data file.");
    }
    return (bytes[0] << 8) | bytes[1];
}
