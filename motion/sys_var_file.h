#pragma once

#include "motion/motion.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <istream>
#include <ostream>

// The system-variable (motion) file: the header "Vyr System Variable File" (text) or
// "Vyr System Variable File Binary", "v1.00", then the counts, the frame records and the
// motion tags. Text: the frame count and the variable count on a line each, the text
// records, then "KEY: value" lines. Binary (big-endian): a counts block {F, n}, an extra
// block {timecode flag, record size R, "KEY:value" lines, a zero byte}, then F records of
// R bytes. Names with a compression extension go through the compressor. Messages go to
// VtDefaultStatus unless a status is given; readers clear the motion first and leave it
// empty on an error, adding "Unable to read file '<name>'.".
//
// Counts from a file are checked before they size anything: at most 10,000,000 frames,
// 0 to 65,535 variables, and a record size from 4 to 4n + 65,548.

// Reads the whole file; skipFraction 0 keeps every frame, 0.5 every second one.
void readMotionFile(VaMotion& motion, const VtStr& fileName, float skipFraction);
// True with the version and type (1 text, 2 binary; type is set to 0 first) when the
// header is valid; either output may be null.
bool checkSysVarFileHeader(std::istream& in, float* version, int* fileType);
bool checkSysVarFile(const VtStr& fileName, float* version, int* fileType);
// The two counts of the file.
bool readSysVarFileCounts(const VtStr& fileName, int& frameCount, int& sysVarCount);
bool readSysVarFileCounts(const VtStr& fileName, int* frameCount, int* sysVarCount);
// True when a frame of the file has the number.
bool sysVarFileHasFrame(const VtStr& fileName, int frameNumber);
// The frame numbers of the file in file order (stopping at the first error).
void readSysVarFileFrameIds(const VtStr& fileName, VtDArray<int>& frameIds);
// The two header lines of the type (1 text, any other binary).
void writeSysVarFileHeader(std::ostream& out, int fileType, VtStatus& status);

// --- Steps ---

constexpr int kVaMaxFileFrames = 10000000;
constexpr int kVaMaxSysVars = 65535;
// The largest binary record size the layout needs for count values.
inline int64_t vaMaxRecordSize(int count)
{
    return 4 * int64_t(count) + 65548;
}
