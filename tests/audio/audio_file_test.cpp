// Audio files through libaudiofile: round trips on disk and in memory, the file type by
// extension, 24-bit files, and the walk to the broadcast extension chunk on hand-made WAV
// files, damaged ones included.

#include "audio/audio_file_reader.h"
#include "audio/audio_file_writer.h"
#include "audio/broadcast_info.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;
using test_support::fileText;

// Appends the lowest bytes of the value, least significant first: 48000 (0xBB80) in 4 bytes
// becomes 80 BB 00 00. Bits above the requested width are dropped. The width must not exceed 4,
// because shifting a uint32_t by 32 or more is undefined.
void putLittleEndian(std::string& out, uint32_t value, int bytes)
{
    for (int b = 0; b < bytes; ++b) out.push_back(static_cast<char>(value >> (8 * b)));
}

// A negative claimedSize writes the body's true length. Any other value goes into the header as
// given while the body stays as it is, which is how the tests build chunks that claim more than
// they hold. No pad byte follows a body of odd length, so callers that append another chunk should
// keep the body even.
std::string chunk(const char id[4], const std::string& body, int claimedSize = -1)
{
    // Exactly four characters are taken, so the id needs no terminator and a shorter id would be
    // read past its end.
    std::string out(id, 4);
    putLittleEndian(out, claimedSize < 0 ? static_cast<uint32_t>(body.size())
                                         : static_cast<uint32_t>(claimedSize), 4);
    return out + body;
}

// 16-bit mono PCM at 48000 Hz.
std::string formatChunk()
{
    std::string body;
    putLittleEndian(body, 1, 2);          // PCM
    putLittleEndian(body, 1, 2);          // channels
    putLittleEndian(body, 48000, 4);      // rate
    // The rate times the block align: 48000 * 2 = 96000. It has to change together with the rate,
    // the channels or the bits.
    putLittleEndian(body, 96000, 4);      // bytes per second
    putLittleEndian(body, 2, 2);          // block align
    putLittleEndian(body, 16, 2);         // bits
    return chunk("fmt ", body);
}

// Fills the chunk with a 16-bit mono ramp 0, 100, 200 and so on, two bytes a frame, so 10 frames
// make 20 bytes. claimedSize changes only the header, as in chunk().
std::string dataChunk(int frames, int claimedSize = -1)
{
    std::string body;
    for (int i = 0; i < frames; ++i) putLittleEndian(body, static_cast<uint32_t>(i * 100), 2);
    return chunk("data", body, claimedSize);
}

// A 'bext' chunk of the given size with a time reference and a coding history.
std::string bextChunk(uint64_t timeReference, const std::string& history, int size = -1)
{
    // The fixed fields of 'bext' take 602 bytes and the coding history follows them. The zero fill
    // also ends the two texts below, which are copied without their terminators.
    std::string body(602, '\0');
    std::memcpy(body.data(), "a description", 13);
    std::memcpy(body.data() + 256, "an originator", 13);
    // The 64-bit time reference lies at offsets 338 to 345, low byte first. putLittleEndian takes
    // only 32 bits, hence the loop of its own.
    for (int b = 0; b < 8; ++b) body[338 + b] = static_cast<char>(timeReference >> (8 * b));
    // The low byte of the two-byte version field; the high byte stays 0.
    body[346] = 1;
    body += history;
    // Resizing comes before chunk() measures the body, so the header agrees with the shortened
    // content. The result is a chunk that is whole as a chunk but too small for its fixed fields.
    if (size >= 0) body.resize(static_cast<size_t>(size));
    return chunk("bext", body);
}

std::string wav(const std::string& chunks)
{
    std::string out = "RIFF";
    // The RIFF size counts everything after itself: the four letters of "WAVE" plus the chunks.
    putLittleEndian(out, static_cast<uint32_t>(chunks.size() + 4), 4);
    return out + "WAVE" + chunks;
}

TEST(AudioFileTest, AStereo16BitWavReadsBackTheSamplesWrittenAlsoBeforeItIsClosed)
{
    TempDir dir("mokar_audio");
    const std::string path = dir.file("take.wav");
    std::vector<int16_t> frames;
    for (int i = 0; i < 500; ++i) {
        frames.push_back(static_cast<int16_t>(i * 37 - 9000));
        frames.push_back(static_cast<int16_t>(-i * 11));
    }
    VtAudioFileWriter writer;
    // The arguments after the path are the rate, the bytes per sample and the channels.
    ASSERT_TRUE(writer.create(path.c_str(), 44100, 2, 2));
    EXPECT_EQ(writer.writeFrames(frames.data(), 300), 300);
    writer.sync();
    {
        // What the recorder relies on: after a sync the file is whole as far as written.
        VtAudioFileReader early;
        VtStatus status;
        ASSERT_TRUE(early.open(path.c_str(), status)) << statusTexts(status).front();
        EXPECT_EQ(early.frameCount(), 300);
    }
    // 300 stereo frames are already written, so the rest begins at value 300 * 2 = 600. Writing
    // must carry on correctly after the sync and after another reader has opened the same file.
    EXPECT_EQ(writer.writeFrames(frames.data() + 600, 200), 200);
    ASSERT_TRUE(writer.close());

    VtAudioFileReader reader;
    VtStatus status;
    ASSERT_TRUE(reader.open(path.c_str(), status));
    EXPECT_FALSE(status.hasMessages());
    EXPECT_EQ(reader.rate(), 44100);
    EXPECT_EQ(reader.channels(), 2);
    EXPECT_EQ(reader.sampleSize(), 2);
    EXPECT_FALSE(reader.hasBroadcastInfo());
    ASSERT_EQ(reader.frameCount(), 500);
    std::vector<int16_t> read(1000);
    EXPECT_EQ(reader.readFrames(read.data(), 500), 500);
    EXPECT_EQ(read, frames);
}

// The extension is compared without regard to case, but only known spellings count: ".Aiff" is
// accepted while ".aif" is refused. A name without an extension is reported as a bare ".".
TEST(AudioFileTest, TheExtensionChoosesTheFileTypeInAnyCase)
{
    struct Case { const char* name; const char* magic; const char* error; };
    const Case cases[] = {
        {"X.WAV", "RIFF", nullptr},
        {"take.Aiff", "FORM", nullptr},
        {"x.aif", nullptr, "Unknown file format: .aif"},
        {"noextension", nullptr, "Unknown file format: ."},
    };
    TempDir dir("mokar_audio");
    for (const Case& c : cases) {
        // create() takes no status and reports to the shared default one. It is emptied for each
        // case because the check below expects exactly one message.
        VtDefaultStatus.clear();
        const std::string path = dir.file(c.name);
        VtAudioFileWriter writer;
        const unsigned char frames[4] = {1, 2, 3, 4};
        const bool created = writer.create(path.c_str(), 8000, 1, 1);
        EXPECT_EQ(created, c.error == nullptr) << c.name;
        if (created) {
            writer.writeFrames(frames, 4);
            EXPECT_TRUE(writer.close());
            EXPECT_EQ(fileText(path).substr(0, 4), c.magic) << c.name;
        } else {
            EXPECT_EQ(statusTexts(), std::vector<std::string>{c.error}) << c.name;
            // A refused type must leave no content under that name.
            EXPECT_TRUE(fileText(path).empty()) << c.name;
        }
    }
    VtDefaultStatus.clear();
}

// Samples go in at 24-bit scale and come back as 32-bit ones at full scale, each multiplied by
// 256: 1000 returns as 256000. The largest, 8388607, becomes 2147483392, which still fits an
// int32_t.
TEST(AudioFileTest, A24BitFileReadsAsFourByteSamples)
{
    TempDir dir("mokar_audio");
    const std::string path = dir.file("deep.wav");
    // The library holds 24-bit samples in 32-bit integers.
    const int32_t frames[3] = {1000, -2, 8388607};
    VtAudioFileWriter writer;
    ASSERT_TRUE(writer.create(path.c_str(), 48000, 3, 1));
    ASSERT_EQ(writer.writeFrames(frames, 3), 3);
    ASSERT_TRUE(writer.close());
    VtAudioFileReader reader;
    VtStatus status;
    ASSERT_TRUE(reader.open(path.c_str(), status));
    EXPECT_EQ(reader.sampleSize(), 4);
    int32_t read[3] = {};
    ASSERT_EQ(reader.readFrames(read, 3), 3);
    EXPECT_EQ(read[0], 1000 * 256);
    EXPECT_EQ(read[1], -2 * 256);
    EXPECT_EQ(read[2], 8388607 * 256);
}

TEST(AudioFileTest, AMemoryImageTakesSigned8BitSamplesAndStoresThemUnsigned)
{
    // Receives the finished file as the range from begin to end. The test owns that memory and
    // frees it with delete[].
    VtByteBuffer image;
    const signed char frames[4] = {-128, -1, 0, 127};
    {
        VtAudioFileWriter writer;
        ASSERT_TRUE(writer.createInMemory(image, 16384, 1, 1));
        ASSERT_EQ(writer.writeFrames(frames, 4), 4);
        ASSERT_TRUE(writer.close());
    }
    const std::string bytes(image.begin, image.end);
    // A 44-byte header and four one-byte samples make 48. Stopping here on a shorter image also
    // keeps size() - 4 below from wrapping round.
    ASSERT_GE(bytes.size(), 48u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // WAV holds 8-bit samples with an offset of 128, so -128, -1, 0 and 127 are stored as 0, 127,
    // 128 and 255. The explicit length is needed because the first byte is zero and would end a
    // plain C string.
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x00\x7f\x80\xff", 4));

    VtAudioFileReader reader;
    ASSERT_TRUE(reader.openMemory(image));
    delete[] image.begin;  // the reader works on its own copy
    EXPECT_EQ(reader.rate(), 16384);
    EXPECT_EQ(reader.sampleSize(), 1);
    ASSERT_EQ(reader.frameCount(), 4);
    signed char read[4] = {};
    ASSERT_EQ(reader.readFrames(read, 4), 4);
    EXPECT_EQ(std::memcmp(read, frames, 4), 0);
}

TEST(AudioFileTest, GarbageInMemoryIsRefused)
{
    VtDefaultStatus.clear();
    char text[] = "not an audio file at all";
    VtByteBuffer image;
    image.begin = text;
    // Leaves out the terminating zero. This buffer points at a local array, so unlike the image of
    // the test above it must not be freed.
    image.end = text + sizeof text - 1;
    VtAudioFileReader reader;
    EXPECT_FALSE(reader.openMemory(image));
    EXPECT_FALSE(reader.isOpen());
    EXPECT_TRUE(statusHasText("Unable to setup audio data for decoding."));
    VtDefaultStatus.clear();
}

TEST(AudioFileTest, TheBroadcastChunkGivesTimeReferenceAndCodingHistory)
{
    TempDir dir("mokar_audio");
    // Both 32-bit halves are non-zero and differ, so a half that is lost or swapped shows up in
    // the comparison.
    const uint64_t reference = (uint64_t{3} << 32) + 12345;
    // The data chunk comes first: the walk steps over it to reach 'bext'.
    const std::string path =
        dir.write("bwf.wav", wav(formatChunk() + dataChunk(10) + bextChunk(reference, "abcde\r\nf")));
    VtBroadcastInfo info;
    VtStatus status;
    ASSERT_TRUE(VtReadBroadcastInfo(path.c_str(), info, status));
    EXPECT_FALSE(status.hasMessages());
    EXPECT_EQ(info.timeReference(), reference);
    EXPECT_EQ(info.version, 1);
    EXPECT_STREQ(info.description, "a description");
    EXPECT_STREQ(info.originator, "an originator");
    // The history written has eight bytes. The text read back ends with its line break, seven
    // characters without the "f", while the length expected here is 6, so the two are not
    // interchangeable.
    EXPECT_EQ(info.codingHistoryLength, 6);
    EXPECT_EQ(std::string(info.codingHistory), "abcde\r\n");

    VtAudioFileReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), status)) << statusTexts(status).front();
    EXPECT_TRUE(reader.hasBroadcastInfo());
    EXPECT_EQ(reader.broadcastInfo().timeReference(), reference);
    EXPECT_EQ(reader.frameCount(), 10);
}

// No case yields broadcast information, yet audio that is present must still open in full. The two
// 'bext' cases differ: one states its 100 bytes truthfully but is too small, the other claims 700
// and the file ends after 50.
TEST(AudioFileTest, DamagedChunksEndTheWalkWithAWarningAndNoReadPastTheFile)
{
    struct Case
    {
        const char* name;
        std::string file;
        const char* warning;  // null: none
        bool opens;           // the audio data still opens
        int frames;
    };
    // The samples start at offset 12 + 24 + 8 = 44, so the claimed end would be 2147483676, beyond
    // a signed 32-bit integer. Only 20 bytes of samples are really there.
    const std::string twoGiB = formatChunk() + dataChunk(10, 0x7ffffff0);
    const Case cases[] = {
        {"no bext", wav(formatChunk() + dataChunk(10)), nullptr, true, 10},
        {"bext of 100 bytes", wav(formatChunk() + bextChunk(7, "", 100) + dataChunk(10)),
         "contains an incomplete 'bext' section.  Timecode will not be available.", true, 10},
        {"bext cut by the file's end",
         wav(formatChunk() + dataChunk(10) + chunk("bext", std::string(50, 'x'), 700)),
         "contains an incomplete 'bext' section.", true, 10},
        {"data claiming 2 GiB", wav(twoGiB), "contains an incomplete 'data' chunk, ignoring.",
         true, 10},
        {"not RIFF", "plain text, no audio", nullptr, false, 0},
    };
    TempDir dir("mokar_audio");
    for (const Case& c : cases) {
        const std::string path = dir.write("damaged.wav", c.file);
        VtBroadcastInfo info;
        VtStatus status;
        // False is the answer for a missing chunk as well as for a damaged one; only the warning
        // in the status tells them apart.
        EXPECT_FALSE(VtReadBroadcastInfo(path.c_str(), info, status)) << c.name;
        if (c.warning) {
            // Stops the test when there is no message, since first() is dereferenced next.
            ASSERT_TRUE(status.isWarning()) << c.name;
            EXPECT_NE(std::string(status.first()->text().c_str()).find(c.warning), std::string::npos)
                << c.name << ": " << status.first()->text().c_str();
        } else {
            EXPECT_FALSE(status.hasMessages()) << c.name;
        }
        VtAudioFileReader reader;
        VtStatus openStatus;
        EXPECT_EQ(reader.open(path.c_str(), openStatus), c.opens) << c.name;
        if (c.opens) {
            // The count has to come from the bytes present: the 2 GiB claim still gives 20 / 2 =
            // 10 frames.
            EXPECT_EQ(reader.frameCount(), c.frames) << c.name;
        }
    }
}

// An AIFF file is no RIFF file, so there is no 'bext' chunk to find. Opening must treat that as
// normal and leave the status empty.
TEST(AudioFileTest, AnAiffFileOpensWithoutBroadcastInformationOrMessage)
{
    TempDir dir("mokar_audio");
    const std::string path = dir.file("take.aiff");
    VtAudioFileWriter writer;
    const int16_t frames[2] = {5, -5};
    ASSERT_TRUE(writer.create(path.c_str(), 22050, 2, 1));
    writer.writeFrames(frames, 2);
    ASSERT_TRUE(writer.close());
    VtAudioFileReader reader;
    VtStatus status;
    ASSERT_TRUE(reader.open(path.c_str(), status));
    EXPECT_FALSE(status.hasMessages());
    EXPECT_FALSE(reader.hasBroadcastInfo());
    EXPECT_EQ(reader.frameCount(), 2);
    EXPECT_EQ(reader.rate(), 22050);
}

}  // namespace
