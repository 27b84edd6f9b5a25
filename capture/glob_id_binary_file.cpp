/*
 * Writes and reads the binary glob id file through C stdio. A writer gets a stream with the header
 * already in place and then writes whole record blocks. A reader has to check the header first,
 * because that check consumes the two lines and leaves the stream at the first record. Record
 * blocks are malloc memory in the file's own byte order, and one pair of functions packs and
 * unpacks their heads.
 */
#include "capture/glob_id_binary_file.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kHeaderLine[] = "Vyr Glob Identification File Binary\n";
const char kVersionLine[] = "v1.0\n";

} // namespace

std::FILE* createGlobIdFile(const char* path)
{
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return nullptr;
    writeGlobIdFileHeader(file);
    return file;
}

void writeGlobIdFileHeader(std::FILE* file)
{
    std::fputs(kHeaderLine, file);
    std::fputs(kVersionLine, file);
    std::fflush(file);
}

std::FILE* openGlobIdFileForRead(const char* path)
{
    return std::fopen(path, "rb");
}

const char* checkGlobIdFileHeader(std::FILE* file)
{
    // fgets keeps the newline, so comparing with constants that end in one matches the whole line,
    // not just a prefix.
    char line[80];
    if (std::fgets(line, sizeof line, file) == nullptr)
        return "Missing binary glob id file header";
    if (std::strcmp(line, kHeaderLine) != 0)
        return "Invalid binary glob id file header";
    if (std::fgets(line, sizeof line, file) == nullptr)
        return "Missing binary glob id file version";
    if (std::strcmp(line, kVersionLine) != 0)
        return "Invalid binary glob id file version";
    return nullptr;
}

int unpackGlobIdRecordHead(const unsigned char* head, int& frameNumber, int& cameraNumber, int& count)
{
    // Bytes 01 00 02 give frame 65536 + 2 = 65538; count bytes 01 2C give 256 + 44 = 300.
    frameNumber = (head[0] << 16) | (head[1] << 8) | head[2];
    cameraNumber = head[3];
    count = (head[4] << 8) | head[5];
    return count;
}

bool packGlobIdRecordHead(unsigned char* head, int frameNumber, int cameraNumber, int count)
{
    // Checked before the first store, since the casts keep just the low 8 bits: frame 0x1000000
    // would be stored as 0.
    if (frameNumber < 0 || frameNumber > 0xffffff || cameraNumber < 0 || cameraNumber > 0xff || count < 0 ||
        count > 0xffff)
        return false;
    head[0] = static_cast<unsigned char>(frameNumber >> 16);
    head[1] = static_cast<unsigned char>(frameNumber >> 8);
    head[2] = static_cast<unsigned char>(frameNumber);
    head[3] = static_cast<unsigned char>(cameraNumber);
    head[4] = static_cast<unsigned char>(count >> 8);
    head[5] = static_cast<unsigned char>(count);
    return true;
}

unsigned char* readGlobIdRecord(std::FILE* file, int& frameNumber, int& cameraNumber, int& count)
{
    unsigned char head[kGlobIdRecordHeadSize];
    if (std::fread(head, 1, sizeof head, file) != sizeof head)
        return nullptr;
    const int n = unpackGlobIdRecordHead(head, frameNumber, cameraNumber, count);
    // The outputs are already set here, so the returned pointer, not their values, tells whether a
    // record was read.
    if (n == 0)
        return nullptr;
    auto* record = static_cast<unsigned char*>(std::malloc(kGlobIdRecordHeadSize + 2 * n));
    if (record == nullptr)
        return nullptr;
    std::memcpy(record, head, sizeof head);
    // fread counts complete 2-byte items, so half an id at the end of the file also makes the
    // record short.
    if (std::fread(record + kGlobIdRecordHeadSize, 2, n, file) != static_cast<size_t>(n)) {
        std::free(record);
        return nullptr;
    }
    return record;
}

void freeGlobIdRecord(unsigned char* record)
{
    std::free(record);
}

bool writeGlobIdRecord(std::FILE* file, const unsigned char* record)
{
    int frame = 0;
    int camera = 0;
    int count = 0;
    const int n = unpackGlobIdRecordHead(record, frame, camera, count);
    // The size comes from the head alone, so the block must really hold that many ids: a count of
    // 3 writes 12 bytes.
    const size_t size = kGlobIdRecordHeadSize + 2 * static_cast<size_t>(n);
    return std::fwrite(record, 1, size, file) == size;
}

void closeGlobIdFile(std::FILE* file)
{
    if (file)
        std::fclose(file);
}
