#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

#include <cstdint>

// The broadcast extension chunk ('bext') of a WAV file, whose time reference gives the
// recording's timecode. Text fields are copied as they are in the file (not terminated when
// full).
struct VtBroadcastInfo
{
    char description[256] = {};
    char originator[32] = {};
    char originatorReference[32] = {};
    char originationDate[10] = {};
    char originationTime[8] = {};
    // timeReferenceHigh x 2^32 + timeReferenceLow: samples since midnight at the first sample.
    uint32_t timeReferenceLow = 0;
    uint32_t timeReferenceHigh = 0;
    uint16_t version = 0;
    unsigned char umid[64] = {};
    unsigned char reserved[190] = {};
    int codingHistoryLength = 0;
    char codingHistory[2048] = {};

    uint64_t timeReference() const { return (uint64_t{timeReferenceHigh} << 32) | timeReferenceLow; }
    void setTimeReference(uint64_t samples);
};

// Reads the 'bext' chunk of the WAV file at path into info. Returns whether one was found.
// A file that is not RIFF has none, silently. Errors on status: "Unable to open \"<path>\".",
// "Error reading file.", "File is not a valid BWF file.". Chunks before 'bext' are skipped
// without being read; a chunk that runs past the file's end, and a 'bext' chunk shorter than
// its 602-byte fixed part or longer than 64 KiB, end the walk with a warning ("File <path>
// contains an incomplete ..."). Nothing is read past a chunk's end.
bool VtReadBroadcastInfo(const VtStr& path, VtBroadcastInfo& info, VtStatus& status);

// --- Steps ---

// Fills info from the bytes of a complete 'bext' chunk (at least 602 bytes): the fixed
// fields at their offsets (numbers little-endian), then the coding history up to the
// chunk's end, 2048 bytes or the first CR LF (the LF is kept but not counted).
void VtParseBroadcastChunk(const unsigned char* chunk, int size, VtBroadcastInfo& info);
