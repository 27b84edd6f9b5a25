#pragma once

#include <cstdio>

// The binary glob id file: the lines "Vyr Glob Identification File Binary" and "v1.0", then
// records of a 6-byte head (frame number, 24 bits; camera number from 1, 8 bits; glob count,
// 16 bits; all big-endian) followed by one big-endian u16 id per glob.

// Opens path for writing and writes the two header lines; null when it cannot be opened.
std::FILE* createGlobIdFile(const char* path);
// Writes the two header lines to a file opened for writing and flushes it.
void writeGlobIdFileHeader(std::FILE* file);
// Opens path for reading; null on failure.
std::FILE* openGlobIdFileForRead(const char* path);
// Reads and checks the two header lines; null when they are right, else "Missing binary glob
// id file header", "Invalid binary glob id file header", "Missing binary glob id file version"
// or "Invalid binary glob id file version".
const char* checkGlobIdFileHeader(std::FILE* file);
// Reads the next record into a new block (head, then the ids as in the file) and decodes its
// head; null at the end of the file, on a short record or for a count of 0. Release the block
// with freeGlobIdRecord.
unsigned char* readGlobIdRecord(std::FILE* file, int& frameNumber, int& cameraNumber, int& count);
void freeGlobIdRecord(unsigned char* record);
// Decodes a 6-byte head; returns the count.
int unpackGlobIdRecordHead(const unsigned char* head, int& frameNumber, int& cameraNumber, int& count);
// Encodes a 6-byte head. False, head untouched, for a value its field cannot hold (frame
// outside 0..16777215, camera outside 0..255, count outside 0..65535).
bool packGlobIdRecordHead(unsigned char* head, int frameNumber, int cameraNumber, int count);
// Writes a record block (6 + 2 n bytes, n from its head); false when the write failed.
bool writeGlobIdRecord(std::FILE* file, const unsigned char* record);
void closeGlobIdFile(std::FILE* file);

constexpr int kGlobIdRecordHeadSize = 6;
