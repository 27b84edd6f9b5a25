#pragma once

#include "params/remote_problem_params.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <cstdio>

struct ValueChannel_t;  // the client link's value channel (analysis/remote_value_services.h)

// A remote problem's values: read every frame from a value server while tracking live,
// recorded to the problem's backup file when backups are on (-b), and played back from that
// file when the run reads recorded data. Failures end the run through VtTerminate. Main
// thread only.
//
// The backup file, big-endian throughout: the header length L (a 16-bit word, at least 2:
// the header bytes that follow it), the value count N the server announced (a 16-bit word,
// at least 1), L - 2 further header bytes that a reader skips (none written), then one
// record per frame of VARIABLE_COUNT values in the 16.16 fixed-point form
// (toolkit/fixed_point.h).

// Creates the problem's data, deleting any earlier one. live: connect to the server
// (at most 5 s; "Error creating remote connection." when that fails); with record as well,
// create the backup file, an earlier file at its name renamed aside as the backups' are, and
// write its header ("Couldn't create <path>", "Error writing <path>: <reason>"). Not live:
// open the backup file and read its header ("Couldn't open <path>", "Invalid header in
// <path>", "Invalid value count in <path>", "Error reading remote data file."); record is
// ignored then.
void openRemoteData(RemoteProblemParams& params, bool live, bool record);

// The frame's values, once per frame: the next record of the server (at most 1 s; "Remote
// server disconnected" when it closed, stalled or failed), written to the backup file when
// one is open; or the next record of the played-back file, whose end prints "No more remote
// data." and ends the run normally. Nothing without data.
void readRemoteFrame(RemoteProblemParams& params);

// The latest values into the problem's slice of the system variables: slice[i] for i below
// VARIABLE_COUNT, 0 beyond the value count N. Nothing without data. The slice holds at least
// VARIABLE_COUNT values (sliceCount).
void copyRemoteValues(const RemoteProblemParams& params, float* slice, int sliceCount);

// The BACKUP_FILE path; without one ends the run with "No backup filename given for remote
// problem on host <host> port <port>".
const VtStr& getRemoteBackupFileName(const RemoteProblemParams& params);

// The data of an open remote problem, owned by its parameters.
class RemoteData_t : public RemoteDataInterface
{
public:
    RemoteData_t() = default;
    RemoteData_t(const RemoteData_t&) = delete;
    RemoteData_t& operator=(const RemoteData_t&) = delete;
    // Closes the connection and both files.
    ~RemoteData_t() override;

    int valueCount = 0;                    // N: values per record of the server or the file
    ValueChannel_t* connection = nullptr;  // live only
    // max(N, VARIABLE_COUNT) values, zero-filled: a record of either count fits, and the
    // ones no record fills stay 0.
    VtDArray<float> values;
    std::FILE* inputFile = nullptr;   // playing back only
    std::FILE* backupFile = nullptr;  // recording only
};

// --- Steps ---

// One big-endian 16-bit word of file; a short read ends the run with "Error reading remote
// data file.".
int readRemoteHeaderWord(std::FILE* file);
