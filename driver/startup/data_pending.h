#pragma once

#include "acquisition/acquire_hosts.h"
#include "toolkit/function.h"
#include "toolkit/status.h"

#include <istream>
#include <memory>
#include <ostream>

// Data pending: each frame the run loop asks whether more input is already waiting, which
// lets the CreateMotion stage skip a solve while the tracker lags. With -data_pending a
// live or paced run records its answers ("<field number> <0|1>" per line) and an offline
// replay reads them back instead of asking, so the run is reproducible.

// The data-pending record: the -data_pending file name (null: not given) and the stream of
// a replay or of a recording (at most one of them is used in a run).
struct DataPendingDetails
{
    // Opens the named file into a stream slot. Either operation replaces the stream in the
    // slot; a file that cannot be opened still gives a stream, in the failed state.
    class Storage
    {
    public:
        virtual ~Storage() = default;
        virtual void load(std::unique_ptr<std::istream>& input, const char* fileName) = 0;
        virtual void save(std::unique_ptr<std::ostream>& record, const char* fileName) = 0;
    };

    // The live answer; null when there is no information.
    class MaybeLiveDataIsPendingFunction
    {
    public:
        virtual ~MaybeLiveDataIsPendingFunction() = default;
        virtual VtNullable<bool> isPending() = 0;
    };

    // With a file name, open it for the replay (load) or the recording (save); else nothing.
    static void loadStorage(Storage& storage, DataPendingDetails& details);
    static void saveStorage(Storage& storage, DataPendingDetails& details);

    // This frame's answer. A replay reads the next recorded line: no more lines gives
    // "Data Pending: No more data", another frame number "Data Pending: Expected frame <n>,
    // but got frame <m>." (errors in status, answer false). Otherwise the live function's
    // answer (false for null), written to the recording when there is one.
    static bool checkPending(MaybeLiveDataIsPendingFunction& live, DataPendingDetails& details,
                             int fieldNumber, VtStatus& status);

    const char* fileName = nullptr;
    std::unique_ptr<std::istream> input;   // replay
    std::unique_ptr<std::ostream> record;  // recording
};

// File streams: the replay reads the file, the recording truncates it. An existing file that
// a recording would replace is first renamed to the next free "<name>.<n>" (a line on the
// standard error stream names both); a recording that cannot be created warns once.
class SystemDataPendingStorage : public DataPendingDetails::Storage
{
public:
    void load(std::unique_ptr<std::istream>& input, const char* fileName) override;
    void save(std::unique_ptr<std::ostream>& record, const char* fileName) override;
};

// What the run tells the live answer: live hosts, whether every connected host has unread
// input, and the -g pacing.
struct DataPendingInputs
{
    bool liveHosts = false;          // hosts, and not a glob data file
    bool everyHostHasData = true;    // every connected host has unread bytes (none: true)
    bool paced = false;              // -g
    int trackedFrames = 0;           // the frame counter
    int trackingSkip = 1;
    int framesSinceStart = 0;        // whole frames at the acquisition rate since the start
};

// Whether every connected host of the table (descriptor not -1) has unread bytes
// (receiveBufferHasData); true when no host is connected. Fills
// DataPendingInputs::everyHostHasData for live hosts.
bool everyConnectedHostHasData(const HostTable& table);

// The answer for this system: live hosts say whether every connected host has data; a file
// input with -g is pending when the replay is more than two frames behind the pace; without
// -g null.
VtNullable<bool> liveDataIsPending(const DataPendingInputs& inputs);

// checkPending of the run's record with the live answer of inputs, into the default status.
bool dataIsPending(const DataPendingInputs& inputs, DataPendingDetails& details, int fieldNumber);
