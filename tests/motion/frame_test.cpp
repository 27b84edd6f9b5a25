/*
 * Checks how VaFrame writes and reads its text and binary records, and how it handles timecodes
 * and tags. Frames built by frameWith are written by textRecord or binaryRecord into strings,
 * which are read back into a frame made with id 0 and no values, so that everything found there
 * comes from the record. Writers report to a status they are given, readers to the shared
 * VtDefaultStatus, which takeStatusTexts() fetches.
 */
#include "motion/frame.h"

#include "tests/support/status_messages.h"
#include "toolkit/streams.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {


// Values are stored from index 0, while the text record numbers them from 1.
VaFrame frameWith(int id, std::vector<float> values)
{
    VaFrame frame(id, static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) frame[static_cast<int>(i)] = values[i];
    return frame;
}

std::string textRecord(const VaFrame& frame)
{
    std::ostringstream out;
    VtStatus status;
    frame.writeText(out, status);
    EXPECT_FALSE(status.hasMessages());
    return out.str();
}

// recordSize is the full length of the record. It must have room for the id, the flag if used, the
// values and the tag block; what is left over becomes filler.
std::string binaryRecord(const VaFrame& frame, int recordSize, bool withTimecode)
{
    std::ostringstream out;
    VtStatus status;
    EXPECT_TRUE(frame.writeBinary(out, recordSize, withTimecode, status));
    return out.str();
}

// Clears the shared status on both sides, so that no message passes from one test to another.
class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// Pins the layout to the character: values are right-aligned in 13 columns and followed by their
// id, starting at 1.
TEST_F(FrameTest, WritesTheTextRecordExactly)
{
    EXPECT_EQ(textRecord(frameWith(7, {0.5f, -12.25f})),
              " Results for frame    7\n"
              "    Value      #   Description\n"
              "          0.5   1\n"
              "       -12.25   2\n");
}

TEST_F(FrameTest, TextRecordKeepsTheMasterTimecode)
{
    VaFrame frame = frameWith(12, {1.0f});
    frame.setTimecode("master", VtPackTimecode(1, 2, 3, 4, 30), 0.25f);
    const std::string text = textRecord(frame);
    // The header line shows hours to frames, but neither the fraction 0.25 nor the rate 30. That
    // is why the check after reading compares just these four fields.
    EXPECT_EQ(text.substr(0, text.find('\n')), " Results for frame   12 01:02:03:04");

    std::istringstream in(text);
    VaFrame read(0, 0);
    read.readText(in, 1);
    EXPECT_TRUE(takeStatusTexts().empty());
    ASSERT_TRUE(read.hasMasterTimecode());
    const VtTimecode tc = VtUnpackTimecode(read.masterTimecode());
    EXPECT_EQ((std::vector<int>{tc.hours, tc.minutes, tc.seconds, tc.frames}), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(read.frameId(), 12);
    EXPECT_FLOAT_EQ(read[0], 1.0f);
}

TEST_F(FrameTest, TextRecordWithTagsReadsBack)
{
    VaFrame frame = frameWith(3, {2.0f, 3.0f});
    setTagValue(frame.tagListRef(), "note", "a \"b\"");
    std::istringstream in(textRecord(frame));
    VaFrame read(0, 0);
    // The count is passed in, as the reader takes the number of values from the caller; the frame
    // grows from none to two.
    read.readText(in, 2);
    EXPECT_TRUE(takeStatusTexts().empty());
    EXPECT_TRUE(read == frame);
}

// Ids from 1 to 10000000 are accepted, and both ends are tried along with their neighbours
// outside. A refused id leaves the frame without values.
TEST_F(FrameTest, TextFrameIdRange)
{
    struct Case
    {
        int id;
        bool accepted;
    };
    for (const Case& c : {Case{0, false}, Case{10000001, false}, Case{10000000, true}, Case{1, true}}) {
        std::istringstream in(" Results for frame " + std::to_string(c.id) +
                              "\n    Value      #   Description\n          0.5   1\n");
        VaFrame read(0, 0);
        read.readText(in, 1);
        const std::vector<std::string> messages = takeStatusTexts();
        if (c.accepted) {
            EXPECT_TRUE(messages.empty()) << c.id;
            EXPECT_EQ(read.frameId(), c.id);
            EXPECT_EQ(read.valueCount(), 1);
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{"Invalid frame id " + std::to_string(c.id) + "."}) << c.id;
            EXPECT_EQ(read.valueCount(), 0);
        }
    }
}

// A single value with the wrong id is reported but still stored. Inside a frame the same error
// rejects the whole record, so even the two good values before it are dropped.
TEST_F(FrameTest, WrongValueIdIsReportedAndTheValueKept)
{
    std::istringstream line("   1.5   4\n");
    VaVar value;
    value.readText(line, 3);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Invalid id for system variable 3."});
    EXPECT_FLOAT_EQ(value, 1.5f);

    std::istringstream record(" Results for frame    1\n    Value      #   Description\n"
                              "   1   1\n   2   2\n   3   4\n");
    VaFrame frame(0, 0);
    frame.readText(record, 3);
    EXPECT_EQ(takeStatusTexts(),
              (std::vector<std::string>{"Invalid id for system variable 3.",
                                        "Unable to the read system variable after system variable id 2."}));
    EXPECT_EQ(frame.valueCount(), 0);
}

// The sizes add up from 4 bytes of id, 1 flag byte if asked for, 5 more bytes when a timecode is
// present, 4 per value, and 3 for an empty tag block. The pairs A = 1 and B = empty take 4 + 3 = 7
// bytes with their closing zeros. The extra 7 and 20 bytes are filler, which the reader must skip.
TEST_F(FrameTest, BinaryRecordsReadBackEqual)
{
    VaFrame plain = frameWith(5, {1.0f, -2.5f, 3.25f});
    VaFrame timed = plain;
    timed.setTimecode("master", VtPackTimecode(10, 20, 30, 12, 30), 0.0f);
    VaFrame tagged = timed;
    setTagValue(tagged.tagListRef(), "A", "1");
    setTagValue(tagged.tagListRef(), "B", "");
    struct Case
    {
        const char* name;
        const VaFrame* frame;
        bool withTimecode;
        int recordSize;
    };
    const Case cases[] = {{"plain, no flag", &plain, false, 4 + 12 + 3},
                          {"plain with flag", &plain, true, 5 + 12 + 3 + 7},
                          {"timecode", &timed, true, 10 + 12 + 3},
                          {"tags and filler", &tagged, true, 10 + 12 + 3 + 7 + 20}};
    for (const Case& c : cases) {
        const std::string bytes = binaryRecord(*c.frame, c.recordSize, c.withTimecode);
        EXPECT_EQ(static_cast<int>(bytes.size()), c.recordSize) << c.name;
        std::istringstream in(bytes);
        VaFrame read(0, 0);
        read.readBinary(in, 3, c.withTimecode, c.recordSize);
        EXPECT_TRUE(takeStatusTexts().empty()) << c.name;
        EXPECT_TRUE(read == *c.frame) << c.name;
    }
    // Values start at 4 without the flag, at 5 with the flag and no timecode.
    EXPECT_EQ(binaryRecord(plain, 19, false).substr(4, 4), std::string("\x3f\x80\x00\x00", 4));
    EXPECT_EQ(binaryRecord(plain, 20, true).substr(4, 5), std::string("\x00\x3f\x80\x00\x00", 5));
}

// A tag block is a two-byte length, a one-byte pair count, then zero-terminated tags and values.
// The length covers the count byte: two pairs take 1 + 2 + 2 + 2 + 1 = 8. A length that runs past
// the record means no tags and gives no message, while a missing zero is reported.
TEST_F(FrameTest, BinaryTagBlockCases)
{
    const std::string id("\x00\x00\x00\x01", 4);
    struct Case
    {
        const char* name;
        std::string record; // after the frame id, no flag, no values
        std::vector<std::string> messages;
        int pairs;
    };
    // The literals are split because \x01 followed by A, or \0 followed by 1, would be read as one
    // longer escape. The explicit lengths keep the zero bytes.
    const std::vector<Case> cases = {
        {"length zero", std::string("\x00\x00", 2), {"Unable to read the number of tag values."}, 0},
        {"length beyond the record", std::string("\x00\x09\x01" "A\0" "1\0", 7), {}, 0},
        {"tag without zero", std::string("\x00\x03\x01" "AB", 5), {"Unable to read the tag."}, 0},
        {"value without zero", std::string("\x00\x04\x01" "A\0" "1", 6), {"Unable to read the tag value."}, 0},
        {"two pairs", std::string("\x00\x08\x02" "A\0" "1\0" "B\0" "\0", 10), {}, 2},
    };
    for (const Case& c : cases) {
        const std::string record = id + c.record;
        std::istringstream in(record);
        VaFrame read(0, 0);
        read.readBinary(in, 0, false, static_cast<int>(record.size()));
        EXPECT_EQ(takeStatusTexts(), c.messages) << c.name;
        EXPECT_EQ(read.tagList() != nullptr ? read.tagList()->count : 0, c.pairs) << c.name;
    }
}

// Each record ends just before the field named in its message, except the bad id, which is
// complete but 0. In the last case three bytes are left where a value needs four.
TEST_F(FrameTest, ShortBinaryRecordsReportTheMissingField)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool withTimecode;
        int count;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no id", std::string("\x00\x00", 2), false, 0, "Unable to read frame id."},
        {"bad id", std::string("\x00\x00\x00\x00", 4), false, 0, "Invalid frame id 0."},
        {"no flag", std::string("\x00\x00\x00\x01", 4), true, 0, "Unable to read existence of timecode."},
        {"no minute", std::string("\x00\x00\x00\x01\x01\x02", 6), true, 0, "Unable to read timecode (minute)."},
        {"no values", std::string("\x00\x00\x00\x01\x00\x00\x00", 7), false, 1, "Unable to read sys var value."},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        VaFrame read(0, 0);
        read.readBinary(in, c.count, c.withTimecode, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{c.message}) << c.name;
        EXPECT_TRUE(read.isEmpty()) << c.name;

        std::istringstream again(c.bytes);
        // Skipping must check the same fields in the same order as reading, so the same messages
        // are expected.
        VaFrame::skipBinary(again, c.count, c.withTimecode, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{c.message}) << c.name;
    }
    std::istringstream shortStream(std::string("\x00\x00\x00\x01", 4));
    VaFrame read(0, 0);
    // Here the stream is shorter than the stated record size. The failure is reported for the
    // record as a whole, before its fields are looked at.
    read.readBinary(shortStream, 0, false, 10);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Error reading 10 bytes."});
}

// The first record is one byte short: 4 + 8 + 3 = 15 are needed and 14 given. The others have
// ample room but break a field's limit: the count byte ends at 255, and the two-byte length at
// 65535.
TEST_F(FrameTest, BinaryWriterRefusesRecordsItCannotHold)
{
    VaFrame small = frameWith(9, {1.0f, 2.0f});
    VaFrame manyTags = frameWith(9, {});
    for (int i = 0; i < 256; ++i) setTagValue(manyTags.tagListRef(), VtStr("t").appendFormat("%d", i), "v");
    VaFrame longTag = frameWith(9, {});
    setTagValue(longTag.tagListRef(), "big", VtStr("").appendFill(65540, 'x'));
    struct Case
    {
        const char* name;
        const VaFrame* frame;
        int recordSize;
    };
    const Case cases[] = {{"record too small", &small, 4 + 8 + 2}, {"256 pairs", &manyTags, 100000},
                          {"tag block too long", &longTag, 100000}};
    for (const Case& c : cases) {
        std::ostringstream out;
        VtStatus status;
        EXPECT_FALSE(c.frame->writeBinary(out, c.recordSize, false, status)) << c.name;
        // A refused frame must leave no partial bytes behind, or the records after it would be out
        // of step with the record size.
        EXPECT_TRUE(out.str().empty()) << c.name;
        EXPECT_EQ(statusTexts(status), std::vector<std::string>{"Unable to write frame 9."}) << c.name;
    }
}

// A timecode other than the master is kept as a tag, its name prefixed with $$tc_ and the fraction
// appended with four digits. Copying the tags therefore copies the timecode, and removing the last
// one leaves the list pointer null.
TEST_F(FrameTest, NamedTimecodesAreTagsAndCopy)
{
    VaFrame frame(1, 0);
    frame.setTimecode("ltc", VtPackTimecode(1, 2, 3, 4, 0), 0.5f);
    EXPECT_STREQ(getTagValue(frame.tagList(), "$$tc_ltc").c_str(), "01:02:03:04.5000");
    const VaFrame copy(frame);
    EXPECT_TRUE(copy.hasTimecode("ltc"));
    EXPECT_FLOAT_EQ(copy.timecodeFraction("ltc"), 0.5f);
    std::set<VtStr> names;
    copy.timecodeNames(names);
    // The name master is listed although this frame was not given a master timecode.
    EXPECT_EQ(names, (std::set<VtStr>{"ltc", "master"}));
    frame.removeTimecode("ltc");
    EXPECT_EQ(frame.tagList(), nullptr);
}

// A and A2 are taken, so the new value goes to A3. The target's own values are not overwritten.
TEST_F(FrameTest, MergeTagsFindsTheFirstFreeName)
{
    VaFrame target(1, 0), source(2, 0);
    setTagValue(target.tagListRef(), "A", "old");
    setTagValue(target.tagListRef(), "A2", "older");
    setTagValue(source.tagListRef(), "A", "new");
    target.mergeTags(source, nullptr);
    EXPECT_STREQ(getTagValue(target.tagList(), "A3").c_str(), "new");
    EXPECT_STREQ(getTagValue(target.tagList(), "A").c_str(), "old");
}

// Reckoned in frames, a is 1.5 and b is 2.5. A quarter of the way gives 1.75, frame 1 with
// fraction 0.75; three quarters give 2.25, which carries over into frame 2 with 0.25.
TEST_F(FrameTest, InterpolatesTheMasterTimecode)
{
    VaFrame a(1, 0), b(2, 0), result(3, 0);
    a.setTimecode("master", VtPackTimecode(0, 0, 0, 1, 30), 0.5f);
    b.setTimecode("master", VtPackTimecode(0, 0, 0, 2, 30), 0.5f);
    result.interpolateMasterTimecode(a, b, 0.25f);
    EXPECT_EQ(result.masterTimecode(), a.masterTimecode());
    EXPECT_FLOAT_EQ(result.masterFraction(), 0.75f);
    result.interpolateMasterTimecode(a, b, 0.75f);
    EXPECT_EQ(result.masterTimecode(), b.masterTimecode());
    EXPECT_FLOAT_EQ(result.masterFraction(), 0.25f);
}

} // namespace
