#include "capture/stream_timing.h"

#include "calibration/calibration_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using calibration_test::fileText;
using namespace VhStreamTimingDataNamespace;

namespace {

using Messages = std::vector<std::string>;

bool sameList(const StreamDescriptorList& a, const StreamDescriptorList& b)
{
    if (a.count() != b.count()) return false;
    for (int i = 0; i < a.count(); ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

class StreamTimingTest : public calibration_test::TempDirTest
{
protected:
    // The entries a reader hands out until it fails, and the messages of that failure.
    std::vector<StreamTimingEntry> readAll(StreamTimingReader& reader, Messages* failure = nullptr)
    {
        std::vector<StreamTimingEntry> entries;
        StreamTimingEntry entry;
        while (reader.readNext(entry, VtDefaultStatus)) entries.push_back(entry);
        const Messages messages = takeStatusTexts();
        if (failure != nullptr) *failure = messages;
        return entries;
    }

    static StreamDescriptorList imuList(std::initializer_list<const char*> names)
    {
        StreamDescriptorList list;
        for (const char* name : names) list.add(kStreamImu, VtStr(name));
        return list;
    }
};

TEST_F(StreamTimingTest, DefaultListsWriteNoHeaderAndReadBackAsTheDefault)
{
    StreamDescriptorList camerasOnly;
    camerasOnly.add(kStreamCameras, VtStr(""));
    for (const StreamDescriptorList& list : {defaultStreamDescriptors(), camerasOnly}) {
        StreamTimingWriter writer;
        ASSERT_TRUE(writer.open(path("s.dat").c_str(), list));
        writer.logFrame(kStreamCameras, 1, VtStr(""), 1000000);
        writer.logFrame(kStreamCameras, 2, VtStr(), 1500000);
        ASSERT_TRUE(writer.close());
        EXPECT_EQ(fileText(path("s.dat")), "1.0000 1 1\n1.5000 1 2\n") << list.count();

        StreamTimingReader reader;
        ASSERT_TRUE(reader.open(path("s.dat").c_str(), VtDefaultStatus));
        EXPECT_TRUE(sameList(reader.descriptors(), defaultStreamDescriptors()));
        EXPECT_EQ(reader.currentStreamType(), kStreamCameras);
        EXPECT_EQ(readAll(reader).size(), 2u);
    }
    EXPECT_TRUE(isDefaultStreamList(StreamDescriptorList()));
    EXPECT_FALSE(isDefaultStreamList(imuList({""})));
}

TEST_F(StreamTimingTest, NamedImuStreamWritesHeaderAndReadsBack)
{
    StreamTimingWriter writer;
    ASSERT_TRUE(writer.open(path("s.dat").c_str(), imuList({"left"})));
    writer.logFrame(kStreamImu, 7, VtStr("left"), 1234567);
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(fileText(path("s.dat")), "Quarn Studios Stream File\n"
                                       "v1.00\n"
                                       "STREAM {\n"
                                       "   ID: 1\n"
                                       "   TYPE: imu\n"
                                       "   NAME: left\n"
                                       "}\n"
                                       "---\n"
                                       "1.2346 1 7\n");

    StreamTimingReader reader;
    ASSERT_TRUE(reader.open(path("s.dat").c_str(), VtDefaultStatus));
    EXPECT_TRUE(sameList(reader.descriptors(), imuList({"left"})));
    EXPECT_EQ(reader.currentStreamType(), kStreamImu);
    EXPECT_DOUBLE_EQ(reader.fileReader().currentTime(), 1.2346);
    StreamTimingEntry entry;
    ASSERT_TRUE(reader.readNext(entry, VtDefaultStatus));
    EXPECT_EQ(entry.streamId, 1);
    EXPECT_EQ(entry.value, 7);
    EXPECT_EQ(reader.streamTypeOf(entry), kStreamImu);
    EXPECT_STREQ(reader.streamNameOf(entry).c_str(), "left");
    EXPECT_FALSE(reader.readNext(entry, VtDefaultStatus));
    EXPECT_EQ(reader.currentStreamType(), kStreamNone);
    EXPECT_TRUE(takeStatusTexts().empty());
}

TEST_F(StreamTimingTest, UnknownStreamIsReportedLoggedWithIdZeroAndSkippedOnReading)
{
    StreamTimingWriter writer;
    ASSERT_TRUE(writer.open(path("s.dat").c_str(), imuList({"left"})));
    struct Case { int type; const char* name; const char* message; };
    const Case cases[] = {
        {kStreamImu, "right", "Couldn't find imu stream for right\n"},
        {kStreamCameras, "", "Couldn't find marker stream for \n"},
        {7, "x", "Couldn't find stream for x\n"},
    };
    writer.logFrame(kStreamImu, 1, VtStr("left"), 0);
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        writer.logFrame(c.type, 3, VtStr(c.name), 2000000);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    writer.logFrame(kStreamImu, 2, VtStr("left"), 3000000);
    ASSERT_TRUE(writer.close());
    const std::string text = fileText(path("s.dat"));
    EXPECT_NE(text.find("\n2.0000 0 3\n2.0000 0 3\n2.0000 0 3\n"), std::string::npos) << text;

    // The lines of id 0 do not end the data: the entry behind them is still handed out.
    StreamTimingReader reader;
    ASSERT_TRUE(reader.open(path("s.dat").c_str(), VtDefaultStatus));
    const std::vector<StreamTimingEntry> entries = readAll(reader);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].value, 1);
    EXPECT_EQ(entries[1].value, 2);
}

TEST_F(StreamTimingTest, WriterRefusesListsTheReaderCouldNotGiveBack)
{
    const char* names[] = {"a b", "a\tb", "tab\t", "back\\", "open{", "x{#y", "line\nend", "bell\a"};
    for (const char* name : names) {
        StreamTimingWriter writer;
        EXPECT_FALSE(writer.open(path("s.dat").c_str(), imuList({"ok", name}))) << name;
        EXPECT_FALSE(writer.isOpen());
        EXPECT_EQ(takeStatusTexts().size(), 1u) << name;
        EXPECT_FALSE(std::filesystem::exists(path("s.dat"))) << name;
    }
    StreamDescriptorList tooMany;
    for (int i = 0; i < kMaxStreamId + 1; ++i) tooMany.add(kStreamImu, VtStr(""));
    StreamTimingWriter writer;
    EXPECT_FALSE(writer.open(path("s.dat").c_str(), tooMany));
    EXPECT_EQ(takeStatusTexts().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path("s.dat")));

    EXPECT_FALSE(writer.open(path("missing/s.dat").c_str(), defaultStreamDescriptors()));
    EXPECT_EQ(takeStatusTexts(), Messages{"Couldn't open " + path("missing/s.dat") + "."});
}

TEST_F(StreamTimingTest, AcceptedListsReadBackUnchanged)
{
    StreamDescriptorList tricky = imuList({"a:b", "}", "#x", "a{b", "x}", "\\a", "{x", "", "left"});
    tricky.add(kStreamCameras, VtStr(""));
    tricky.add(kStreamNone, VtStr("idle"));
    StreamDescriptorList full;
    for (int i = 0; i < kMaxStreamId; ++i) full.add(i % 2 ? kStreamImu : kStreamCameras, VtStr(""));
    for (const StreamDescriptorList& list : {tricky, full}) {
        StreamTimingWriter writer;
        ASSERT_TRUE(writer.open(path("s.dat").c_str(), list));
        writer.logFrame(kStreamImu, 5, VtStr(""), 10);
        ASSERT_TRUE(writer.close());
        StreamTimingReader reader;
        ASSERT_TRUE(reader.open(path("s.dat").c_str(), VtDefaultStatus)) << list.count();
        EXPECT_TRUE(sameList(reader.descriptors(), list)) << list.count();
        EXPECT_EQ(readAll(reader).size(), 1u);
    }
}

TEST_F(StreamTimingTest, ReopeningTruncatesAndWritesTheHeaderAgain)
{
    StreamTimingWriter streamTimingWriter;
    ASSERT_FALSE(streamLogIsOpen(streamTimingWriter));
    ASSERT_TRUE(streamTimingWriter.open(path("s.dat").c_str(), imuList({"left"})));
    EXPECT_TRUE(streamLogIsOpen(streamTimingWriter));
    streamTimingWriter.logFrame(kStreamImu, 1, VtStr("left"), 0);
    ASSERT_TRUE(streamTimingWriter.open(path("s.dat").c_str(), imuList({"left"})));
    streamTimingWriter.writeLine(2000000, 1, 2);
    ASSERT_TRUE(streamTimingWriter.flush());
    const std::string text = fileText(path("s.dat"));
    EXPECT_EQ(text.find("Quarn"), 0u);
    EXPECT_EQ(text.find("0.0000 1 1"), std::string::npos);
    EXPECT_NE(text.find("---\n2.0000 1 2\n"), std::string::npos);
    ASSERT_TRUE(streamTimingWriter.close());
    EXPECT_FALSE(streamLogIsOpen(streamTimingWriter));
    EXPECT_EQ(streamTimingWriter.descriptors().count(), 0);
}

TEST_F(StreamTimingTest, FlushAndCloseReportFailedWrites)
{
    StreamTimingWriter writer;
    ASSERT_TRUE(writer.open("/dev/full", imuList({"left"})));
    for (int i = 0; i < 10000; ++i) writer.logFrame(kStreamImu, i, VtStr("left"), 0);
    EXPECT_FALSE(writer.flush());
    EXPECT_EQ(takeStatusTexts(), Messages{"Couldn't write /dev/full."});
    EXPECT_FALSE(writer.close());
    EXPECT_EQ(takeStatusTexts(), Messages{"Couldn't write /dev/full."});
    EXPECT_TRUE(writer.flush());
    EXPECT_TRUE(writer.close());
}

TEST_F(StreamTimingTest, BlockWithLargeIdOnlyGivesStreamsOfTypeNoneBeforeIt)
{
    const std::string file = writeText("s.dat", "Quarn Studios Stream File\nv1.00\n"
                                                "COMMENT: x\n"
                                                "STREAM {\n   ID: 3\n   TYPE: imu\n   COLOUR: red\n}\n"
                                                "---\n"
                                                "1.0 1 1\n2.0 2 2\n3.0 3 3\n4.0 4 4\n");
    StreamTimingReader reader;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(reader.open(file.c_str(), VtDefaultStatus));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown tag COMMENT\nUnknown tag: COLOUR\n");
    ASSERT_EQ(reader.descriptors().count(), 3);
    EXPECT_EQ(reader.descriptors()[0].type, kStreamNone);
    EXPECT_EQ(reader.descriptors()[1].type, kStreamNone);
    EXPECT_TRUE(reader.fileReader().isValidStreamId(3));
    EXPECT_FALSE(reader.fileReader().isValidStreamId(4));
    EXPECT_EQ(reader.fileReader().streamNamesOfType(kStreamImu).count(), 1);
    const std::vector<StreamTimingEntry> entries = readAll(reader);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].streamId, 3);
    EXPECT_DOUBLE_EQ(entries[0].time, 3.0);
}

TEST_F(StreamTimingTest, HeaderErrorsFailTheOpen)
{
    struct Case { const char* name; const char* header; const char* message; };
    const Case cases[] = {
        {"id above 64", "STREAM {\n ID: 65\n TYPE: imu\n}\n", "Invalid stream ID"},
        {"id 0", "STREAM {\n ID: 0\n TYPE: imu\n}\n", "Invalid stream ID"},
        {"no id", "STREAM {\n TYPE: imu\n}\n", "No ID was gven for the stream."},
        {"no type", "STREAM {\n ID: 1\n}\n", "No type was given for the stream."},
        {"bad id", "STREAM {\n ID: one\n TYPE: imu\n}\n", "Invalid integer value."},
        {"blank in name", "STREAM {\n ID: 1\n TYPE: imu\n NAME: a b\n}\n", "A stream name cannot contain spaces."},
        {"blank line before separator", "STREAM {\n ID: 1\n TYPE: imu\n}\n\n",
         "No ':' or '{' following tag '---'."},
        {"second block fails", "STREAM {\n ID: 1\n TYPE: imu\n}\nSTREAM {\n ID: 2\n}\n",
         "No type was given for the stream."},
    };
    for (const Case& c : cases) {
        const std::string file = writeText("s.dat", std::string("Quarn Studios Stream File\nv1.00\n") + c.header +
                                                        "---\n1.0 1 1\n");
        StreamTimingReader reader;
        EXPECT_FALSE(reader.open(file.c_str(), VtDefaultStatus)) << c.name;
        EXPECT_FALSE(reader.isOpen());
        EXPECT_EQ(reader.descriptors().count(), 0) << c.name;
        const Messages messages = takeStatusTexts();
        EXPECT_EQ(messages.empty() ? "" : messages.back(), c.message) << c.name;
    }
    const std::string wrongVersion = writeText("s.dat", "Quarn Studios Stream File\nv2.00\n---\n");
    StreamTimingReader reader;
    EXPECT_FALSE(reader.open(wrongVersion.c_str(), VtDefaultStatus));
    EXPECT_FALSE(takeStatusTexts().empty());
    EXPECT_FALSE(reader.open(path("none.dat").c_str(), VtDefaultStatus));
    EXPECT_EQ(takeStatusTexts(), Messages{"Couldn't open " + path("none.dat") + "."});
}

TEST_F(StreamTimingTest, TimingLines)
{
    struct Case { const char* name; const char* text; int entries; const char* failure; };
    const Case cases[] = {
        {"last line without line end", "1.0 1 5\n2.5 2 6", 2, ""},
        {"comments after an entry", "1.0 1 5\n# note\n#\n2.0 1 6 extra\n", 2, ""},
        {"header up to the end of the file", "Quarn Studios Stream File\nv1.00\nSTREAM {\n ID: 1\n TYPE: imu\n}\n", 0, ""},
        {"time and id only", "1.0 1 5\n2.0 1\n3.0 1 7\n", 1, "Invalid line."},
        {"time and id only, blanks", "1.0 1 5\n2.0 1   \n3.0 1 7\n", 1, "Invalid line."},
        {"not a number", "1.0 1 5\nabc\n", 1, "Invalid line."},
        {"error after skipped entries", "1.0 5 5\n2.0 x\n", 0, "Invalid line."},
        {"comment before the first entry", "# note\n1.0 1 5\n", 0, "Invalid line."},
    };
    for (const Case& c : cases) {
        const std::string file = writeText("s.dat", c.text);
        StreamTimingReader reader;
        ASSERT_TRUE(reader.open(file.c_str(), VtDefaultStatus)) << c.name;
        Messages failure;
        EXPECT_EQ(static_cast<int>(readAll(reader, &failure).size()), c.entries) << c.name;
        EXPECT_EQ(failure.empty() ? "" : failure.back(), c.failure) << c.name;
        if (*c.failure != '\0') {
            // The failure is permanent.
            StreamTimingEntry entry;
            EXPECT_FALSE(reader.readNext(entry, VtDefaultStatus));
            EXPECT_EQ(takeStatusTexts(), Messages{c.failure});
            EXPECT_EQ(reader.currentStreamType(), kStreamNone);
        }
    }
}

} // namespace
