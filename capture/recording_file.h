#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

#include <fstream>
#include <memory>

// The files of the driver's recordings and replays (stream timing, IMU data): opening with
// the message their callers report, and closing that reports a failed write.

// Creates or truncates path; null with "Couldn't open <path>." on status when it cannot be
// opened.
std::unique_ptr<std::ofstream> createRecordingFile(const char* path, VtStatus& status);
// Opens path for reading; null with "Couldn't open <path>." on status when it cannot.
std::unique_ptr<std::ifstream> openRecordedFile(const char* path, VtStatus& status);
// Closes and frees an open file; false with "Couldn't write <path>." on the default status
// when a write failed. True when out is null.
bool closeRecordingFile(std::unique_ptr<std::ofstream>& out, const VtStr& path);
// Pushes "Couldn't write <path>." on the default status.
void reportRecordingWriteFailure(const VtStr& path);
