#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

#include <fstream>
#include <memory>

// The files of the driver's recordings and replays (stream timing, IMU data): opening with
// the message their callers report, and closing that reports a failed write.

// How a recording file is made: Truncate creates or truncates path; New creates it as a new
// file that follows no symbolic link and fails when anything already has the name.
enum class RecordingFileCreation { Truncate, New };

// Creates path as asked; null with "Couldn't open <path>." on status (errno kept) when it
// cannot be made.
std::unique_ptr<std::ofstream> createRecordingFile(
    const char* path, VtStatus& status,
    RecordingFileCreation creation = RecordingFileCreation::Truncate);
// Opens path for reading; null with "Couldn't open <path>." on status when it cannot.
std::unique_ptr<std::ifstream> openRecordedFile(const char* path, VtStatus& status);
// Closes and frees an open file; false with "Couldn't write <path>." on the default status
// when a write failed. True when out is null.
bool closeRecordingFile(std::unique_ptr<std::ofstream>& out, const VtStr& path);
// Pushes "Couldn't write <path>." on the default status.
void reportRecordingWriteFailure(const VtStr& path);
