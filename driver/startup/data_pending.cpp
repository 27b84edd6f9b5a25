/*
 * Answers, once a frame, whether more input is waiting, either from the live state or from a file
 * of recorded answers. dataIsPending wraps the run's inputs in a live function and hands it to
 * checkPending, which reads the replay stream when there is one and otherwise asks the live
 * function and appends its answer to the recording. loadStorage or saveStorage has to come before
 * the first check, because checkPending looks at the two streams and not at the file name.
 */
#include "driver/startup/data_pending.h"

#include "acquisition/receive_buffer.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace {

bool pathExists(const std::string& path)
{
    struct stat info {};
    // lstat examines a symbolic link itself, so a link whose target is gone still counts as
    // existing and its name is not taken as free.
    return ::lstat(path.c_str(), &info) == 0;
}

// An earlier recording is kept under the next free numbered name.
void moveAsideExisting(const char* fileName)
{
    if (!pathExists(fileName)) return;
    // With "p" and "p.1" present, n = 1 is skipped and "p" becomes "p.2"; a gap in the numbers is
    // filled first.
    for (int n = 1;; ++n) {
        const std::string aside = std::string(fileName) + "." + std::to_string(n);
        if (pathExists(aside)) continue;
        if (std::rename(fileName, aside.c_str()) == 0)
            std::fprintf(stderr, "Renamed %s to %s\n", fileName, aside.c_str());
        return;
    }
}

// The recording's stream: a failed write warns once, then the writes are dropped.
class WarningFileStream : public std::ofstream
{
public:
    explicit WarningFileStream(const char* fileName) : std::ofstream(fileName, std::ios::trunc)
    {
        if (!is_open())
            std::fprintf(stderr, "WARNING: Unable to create data pending file %s\n", fileName);
    }
};

// Reads one recorded answer; the stream fails when there is none.
bool readPendingAnswer(std::istream& in, int& frame, bool& answer)
{
    int value = 0;
    in >> frame >> value;
    answer = value != 0;
    return static_cast<bool>(in);
}

class SystemMaybeLiveDataIsPendingFunction : public DataPendingDetails::MaybeLiveDataIsPendingFunction
{
public:
    explicit SystemMaybeLiveDataIsPendingFunction(const DataPendingInputs& inputs) : m_inputs(inputs) {}
    VtNullable<bool> isPending() override { return liveDataIsPending(m_inputs); }

private:
    // Held by reference, so the inputs must outlive this object; dataIsPending keeps it only for
    // one call.
    const DataPendingInputs& m_inputs;
};

}  // namespace

void DataPendingDetails::loadStorage(Storage& storage, DataPendingDetails& details)
{
    if (details.fileName) storage.load(details.input, details.fileName);
}

void DataPendingDetails::saveStorage(Storage& storage, DataPendingDetails& details)
{
    if (details.fileName) storage.save(details.record, details.fileName);
}

bool DataPendingDetails::checkPending(MaybeLiveDataIsPendingFunction& live,
                                      DataPendingDetails& details, int fieldNumber,
                                      VtStatus& status)
{
    // The stream's presence selects the replay, not its state: a file that failed to open reports
    // "No more data" at the first check.
    if (details.input) {
        int frame = 0;
        bool answer = false;
        if (!readPendingAnswer(*details.input, frame, answer)) {
            status.error("Data Pending: No more data");
            return false;
        }
        if (frame != fieldNumber) {
            status.errorf("Data Pending: Expected frame %d, but got frame %d.", fieldNumber, frame);
            return false;
        }
        // Drops the rest of the line, so text after the two numbers is not read as the next
        // record.
        details.input->ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        return answer;
    }
    const VtNullable<bool> answer = live.isPending();
    // A null answer leaves no line in the recording.
    if (answer.isNull) return false;
    if (details.record) *details.record << fieldNumber << ' ' << (answer.value ? 1 : 0) << '\n';
    return answer.value;
}

void SystemDataPendingStorage::load(std::unique_ptr<std::istream>& input, const char* fileName)
{
    input = std::make_unique<std::ifstream>(fileName);
}

void SystemDataPendingStorage::save(std::unique_ptr<std::ostream>& record, const char* fileName)
{
    // Closes an earlier recording first, so its buffered lines are written out before the file is
    // renamed.
    record.reset();
    moveAsideExisting(fileName);
    record = std::make_unique<WarningFileStream>(fileName);
}

bool everyConnectedHostHasData(const HostTable& table)
{
    for (int h = 0; h < table.count; ++h) {
        const int fd = table.hosts[h].fd;
        if (fd != -1 && !receiveBufferHasData(fd)) return false;
    }
    return true;
}

VtNullable<bool> liveDataIsPending(const DataPendingInputs& inputs)
{
    if (inputs.liveHosts) return inputs.everyHostHasData;
    if (!inputs.paced) return VtNullable<bool>();
    // With 100 tracked frames and a skip of 2 the run has covered 200 frames, so input is pending
    // from frame 203 on.
    return inputs.trackedFrames * inputs.trackingSkip + 2 < inputs.framesSinceStart;
}

bool dataIsPending(const DataPendingInputs& inputs, DataPendingDetails& details, int fieldNumber)
{
    SystemMaybeLiveDataIsPendingFunction live(inputs);
    return DataPendingDetails::checkPending(live, details, fieldNumber, VtDefaultStatus);
}
