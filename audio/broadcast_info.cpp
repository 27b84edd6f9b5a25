/*
 * Finds the 'bext' chunk of a WAV file and decodes it into fixed fields. VtReadBroadcastInfo
 * checks the RIFF and WAVE words, then steps from chunk header to chunk header, seeking over the
 * bodies it does not need, and hands the first 'bext' chunk to VtParseBroadcastChunk. It checks
 * the chunk's size before that call, because the parser copies the fixed fields without bounds
 * checks of its own. Info is written only on the successful path, so a failed walk leaves the
 * caller's values alone.
 */
#include "audio/broadcast_info.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kFixedPartBytes = 602;
constexpr int kMaxChunkBytes = 64 * 1024;

uint32_t littleEndian32(const unsigned char* p)
{
    // Each byte is widened before its shift, since a top byte of 128 or more moved up by 24 would
    // not fit a signed int. The bytes 2, 0, 1, 0 give 2 + 65536 = 65538.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

void warnIncomplete(VtStatus& status, const VtStr& path, const char id[4])
{
    if (std::memcmp(id, "bext", 4) == 0) {
        status.warningf("File %s contains an incomplete 'bext' section.  Timecode will not be "
                        "available.", path.c_str());
    } else if (std::isprint(static_cast<unsigned char>(id[0]))) {
        status.warningf("File %s contains an incomplete '%c%c%c%c' chunk, ignoring.", path.c_str(),
                        id[0], id[1], id[2], id[3]);
    } else {
        status.warningf("File %s contains an incomplete chunk, ignoring.", path.c_str());
    }
}

}  // namespace

void VtBroadcastInfo::setTimeReference(uint64_t samples)
{
    // The cast keeps the lower 32 bits. A full day at 96000 Hz is 8294400000 samples, stored as
    // high 1 and low 3999432704.
    timeReferenceLow = static_cast<uint32_t>(samples);
    timeReferenceHigh = static_cast<uint32_t>(samples >> 32);
}

void VtParseBroadcastChunk(const unsigned char* chunk, int size, VtBroadcastInfo& info)
{
    info = VtBroadcastInfo();
    std::memcpy(info.description, chunk, 256);
    std::memcpy(info.originator, chunk + 256, 32);
    std::memcpy(info.originatorReference, chunk + 288, 32);
    std::memcpy(info.originationDate, chunk + 320, 10);
    std::memcpy(info.originationTime, chunk + 330, 8);
    info.timeReferenceLow = littleEndian32(chunk + 338);
    info.timeReferenceHigh = littleEndian32(chunk + 342);
    info.version = static_cast<uint16_t>(chunk[346] | (chunk[347] << 8));
    std::memcpy(info.umid, chunk + 348, 64);
    std::memcpy(info.reserved, chunk + 412, 190);
    // held counts the bytes stored, length the bytes reported; they differ only when CR LF ends
    // the text. "AB" CR LF stores 4 bytes and reports 3, the CR included.
    int held = 0;
    int length = 0;
    for (int i = kFixedPartBytes; i < size && held < static_cast<int>(sizeof info.codingHistory); ++i) {
        const char c = static_cast<char>(chunk[i]);
        info.codingHistory[held++] = c;
        if (c == '\n' && held >= 2 && info.codingHistory[held - 2] == '\r') break;
        length = held;
    }
    info.codingHistoryLength = length;
}

bool VtReadBroadcastInfo(const VtStr& path, VtBroadcastInfo& info, VtStatus& status)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        status.errorf("Unable to open \"%s\".", path.c_str());
        return false;
    }
    struct stat fileInfo {};
    // An unknown size becomes 0, so the first chunk with a body is then reported as incomplete.
    const int64_t fileBytes = ::fstat(::fileno(file.get()), &fileInfo) == 0 ? fileInfo.st_size : 0;
    unsigned char word[4];
    if (std::fread(word, 1, 4, file.get()) != 4 || std::memcmp(word, "RIFF", 4) != 0) return false;
    if (std::fread(word, 1, 4, file.get()) != 4) {
        status.error("Error reading file.");
        return false;
    }
    // The RIFF size includes the 4 bytes of 'WAVE'. With a lone 602-byte 'bext' chunk it is 614,
    // so remaining is 610, and consumed reaches 602 + 8 = 610.
    const int64_t remaining = int64_t{littleEndian32(word)} - 4;
    if (std::fread(word, 1, 4, file.get()) != 4 || std::memcmp(word, "WAVE", 4) != 0) {
        status.error("File is not a valid BWF file.");
        return false;
    }
    int64_t consumed = 0;
    while (remaining > 3) {
        char id[4];
        const size_t idBytes = std::fread(id, 1, 4, file.get());
        // No bytes at all at a chunk boundary is a quiet end; a partial header is an error.
        if (idBytes == 0) return false;
        if (idBytes < 4 || std::fread(word, 1, 4, file.get()) != 4) {
            status.error("Error reading file.");
            return false;
        }
        int64_t size = static_cast<int32_t>(littleEndian32(word));
        if (std::memcmp(id, "DGDA", 4) == 0) ++size;
        consumed += size + 8;
        if (size > 0) {
            // fseek can move past the end of a file without failing, so the body is checked
            // against the file size first.
            const int64_t at = std::ftell(file.get());
            const bool bext = std::memcmp(id, "bext", 4) == 0;
            if (at < 0 || at + size > fileBytes ||
                (bext && (size < kFixedPartBytes || size > kMaxChunkBytes))) {
                warnIncomplete(status, path, id);
                return false;
            }
            if (bext) {
                std::vector<unsigned char> chunk(static_cast<size_t>(size));
                if (std::fread(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
                    warnIncomplete(status, path, id);
                    return false;
                }
                VtParseBroadcastChunk(chunk.data(), static_cast<int>(size), info);
                return true;
            }
            if (std::fseek(file.get(), static_cast<long>(size), SEEK_CUR) != 0) return false;
        }
        // Three bytes or fewer cannot hold another chunk id.
        if (consumed + 3 >= remaining) return false;
    }
    return false;
}
