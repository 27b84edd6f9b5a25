/*
 * Checks how a curve record, made of a name, keys and extra tag entries, is written as tagged text
 * and read back, in memory and on disk. Most tests go from a record through fileText() to text and
 * through readText() to a second record, then compare records or bytes. A failed read must leave
 * the target record unchanged and put a chain of messages on VtDefaultStatus. That status is
 * shared by the whole process, so the fixture clears it before and after each test.
 */
#include "toolkit/fcurve_file.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using KeyInfo = VtFCurve::KeyInfo;

// Goes in front of the bodies given to readText(), as read() refuses text with a foreign header.
const std::string kHeader = "Quarn Studios FCurve File\nv1.00\n";

// Texts of the default status, newest first.
std::string fileText(const VtFCurveData& data)
{
    // writeFile() puts the header in front; write() gives the entries alone.
    VtOSStream out;
    data.writeFile(out);
    return out.c_str();
}

// read() gets no status here, so its messages go to VtDefaultStatus, where the tests look for
// them.
bool readText(VtFCurveData& data, const std::string& text)
{
    VtISStream in(text.c_str());
    return data.read(in);
}

KeyInfo keyInfo(float time, float value, bool locked, int inType, int outType, float inSlope, float outSlope)
{
    KeyInfo k;
    k.time = time;
    k.value = value;
    k.locked = locked;
    k.inType = inType;
    k.outType = outType;
    k.inSlope = inSlope;
    k.outSlope = outSlope;
    return k;
}

// Supplies the toolkit services and an empty default status, without which messages of an earlier
// test would mix into the lists compared here.
class FCurveFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    // A record with a name, keys of every tangent form and extra entries.
    static VtFCurveData sample()
    {
        VtFCurveData data;
        data.setName("knee guide");
        // The four keys cover a locked spline, a split fixed/linear pair, a locked fixed tangent
        // with one slope for both sides, and a split flat/fixed pair. Slopes are nonzero only on
        // fixed sides, because the others are not written with a slope.
        data.keys().append(keyInfo(0, 1, true, VtInterpolationSpline, VtInterpolationSpline, 0, 0));
        data.keys().append(keyInfo(2, 1.5f, false, VtInterpolationFixed, VtInterpolationLinear, 0.25f, 0));
        data.keys().append(keyInfo(4.5f, -3, true, VtInterpolationFixed, VtInterpolationFixed, -0.125f, -0.125f));
        data.keys().append(keyInfo(9, 0.001f, false, VtInterpolationFlat, VtInterpolationFixed, 0, 12.5f));
        data.setExtraValue("UNITS", "degrees");
        // A dot in the path makes a nested block: this entry is written as TAKE inside SOURCE.
        data.setExtraValue("SOURCE.TAKE", "walk 3");
        data.setExtraValue("SOURCE.FRAME", "12");
        return data;
    }
};

TEST_F(FCurveFileTest, EmptyRecordWritesOnlyTheHeader)
{
    EXPECT_EQ(fileText(VtFCurveData()), kHeader);
    EXPECT_TRUE(VtDefaultStatus.first() == nullptr);
}

TEST_F(FCurveFileTest, WritesNameKeysAndExtraEntries)
{
    VtFCurveData data;
    data.setName("elbow");
    // A locked key is written with one TYPE and VALUE for both sides, so the two slopes passed
    // here are equal. The unlocked key after it gets separate IN and OUT blocks, and its linear
    // side has no VALUE line.
    data.keys().append(keyInfo(1, 0.5f, true, VtInterpolationFixed, VtInterpolationFixed, 2, 2));
    data.keys().append(keyInfo(2, 1.5f, false, VtInterpolationFixed, VtInterpolationLinear, 0.25f, 0));
    data.setExtraValue("UNITS", "degrees");
    data.setExtraValue("SOURCE.TAKE", "walk");
    EXPECT_EQ(fileText(data), kHeader +
                                  "NAME: elbow\n"
                                  "KEY {\n  TIME: 1\n  VALUE: 0.5\n  TANGENTS {\n    TYPE: fixed\n    VALUE: 2\n  }\n}\n"
                                  "KEY {\n  TIME: 2\n  VALUE: 1.5\n  TANGENTS {\n    IN {\n      TYPE: fixed\n"
                                  "      VALUE: 0.25\n    }\n    OUT {\n      TYPE: linear\n    }\n  }\n}\n"
                                  "UNITS: degrees\n"
                                  "SOURCE {\n  TAKE: walk\n}\n");
    // Level 1 indents by two blanks and no header appears. The 22 characters compared are the 14
    // of "  NAME: elbow" and the 8 of "  KEY {", each with its newline.
    VtOSStream nested;
    data.write(nested, 1);
    EXPECT_EQ(std::string(nested.c_str()).substr(0, 22), "  NAME: elbow\n  KEY {\n");
}

TEST_F(FCurveFileTest, ReadBackWritesAgainByteIdentically)
{
    const VtFCurveData original = sample();
    const std::string text = fileText(original);
    // Comments, blank lines and a foreign block in the file come back normalised.
    VtFCurveData copy;
    // The appended text starts with a comment and a blank line, which the second writing must
    // drop, and ends with a block the record has no field for, which it must keep.
    ASSERT_TRUE(readText(copy, text + "# note\n\nRIG {\n  BONE: femur\n  LIMITS {\n    MIN: -1\n  }\n}\n"));
    EXPECT_TRUE(VtDefaultStatus.first() == nullptr);
    EXPECT_EQ(copy.name(), "knee guide");
    EXPECT_FALSE(copy == original); // the extra RIG block
    ASSERT_NE(copy.findExtra("RIG.LIMITS.MIN"), nullptr);
    EXPECT_EQ(copy.findExtra("RIG.LIMITS.MIN")->value(), "-1");

    const std::string again = fileText(copy);
    EXPECT_EQ(again, text + "RIG {\n  BONE: femur\n  LIMITS {\n    MIN: -1\n  }\n}\n");
    // A third record from the second text shows that writing has settled: from here on text and
    // record no longer change.
    VtFCurveData third;
    ASSERT_TRUE(readText(third, again));
    EXPECT_TRUE(third == copy);
    EXPECT_EQ(fileText(third), again);
}

TEST_F(FCurveFileTest, ReadsTangentFormsOfKeyBlocks)
{
    struct Case
    {
        const char* tangents;
        KeyInfo expected;
    };
    // Without TANGENTS a key is a locked spline, and a TYPE directly inside TANGENTS keeps it
    // locked. IN or OUT alone unlocks it, and the side left out stays a spline with slope 0. A
    // VALUE without TYPE stores the slope, here -2, but leaves the type at spline.
    const Case cases[] = {
        {"", keyInfo(3, 4, true, VtInterpolationSpline, VtInterpolationSpline, 0, 0)},
        {"  TANGENTS {\n    TYPE: fixed\n    VALUE: 0.5\n  }\n",
         keyInfo(3, 4, true, VtInterpolationFixed, VtInterpolationFixed, 0.5f, 0.5f)},
        {"  TANGENTS {\n    IN {\n      TYPE: flat\n    }\n  }\n",
         keyInfo(3, 4, false, VtInterpolationFlat, VtInterpolationSpline, 0, 0)},
        {"  TANGENTS {\n    OUT {\n      VALUE: -2\n    }\n    COLOUR: red\n  }\n",
         keyInfo(3, 4, false, VtInterpolationSpline, VtInterpolationSpline, 0, -2)},
    };
    for (const Case& c : cases) {
        VtFCurveData data;
        // WEIGHT is not a tag of a key block. Here and for COLOUR above, an unknown tag must not
        // fail the read.
        ASSERT_TRUE(readText(data, kHeader + "KEY {\n  TIME: 3\n  VALUE: 4\n  WEIGHT: 2\n" + c.tangents + "}\n"))
            << c.tangents;
        // Stops the test here if no key was read, since the next line indexes the first one.
        ASSERT_EQ(data.keys().count(), 1);
        const KeyInfo& k = data.keys()[0];
        EXPECT_EQ(k.time, c.expected.time);
        EXPECT_EQ(k.value, c.expected.value);
        EXPECT_EQ(k.locked, c.expected.locked) << c.tangents;
        EXPECT_EQ(k.inType, c.expected.inType) << c.tangents;
        EXPECT_EQ(k.outType, c.expected.outType) << c.tangents;
        EXPECT_EQ(k.inSlope, c.expected.inSlope) << c.tangents;
        EXPECT_EQ(k.outSlope, c.expected.outSlope) << c.tangents;
        // No NAME line leaves the name null.
        EXPECT_TRUE(data.name().isNull());
    }
}

TEST_F(FCurveFileTest, MalformedEntriesGiveMessageChainAndKeepTheRecord)
{
    struct Case
    {
        const char* body;
        std::vector<std::string> expected; // newest first
    };
    // Each level that gives up adds its own message, so the newest names the outermost section and
    // the last one listed is the cause. A key must have both TIME and VALUE.
    const Case cases[] = {
        {"KEY {\n  TIME: 1\n  VALUE: 2\n  TANGENTS {\n    TYPE: step\n  }\n}\n",
         {"Unable to read KEY section.", "Unable to read TANGENTS section.", "Unexpected value of step for TYPE."}},
        {"KEY {\n  TIME: 1\n  VALUE: 2\n  TANGENTS {\n    IN {\n      VALUE: steep\n    }\n  }\n}\n",
         {"Unable to read KEY section.", "Unable to read TANGENTS section.", "Unable to read IN section.",
          "Unable to read value for VALUE.", "Invalid floating point value."}},
        {"KEY {\n  TIME: soon\n  VALUE: 2\n}\n",
         {"Unable to read KEY section.", "Unable to read value for TIME.", "Invalid floating point value."}},
        {"KEY {\n  VALUE: 2\n}\n", {"Unable to read KEY section.", "No TIME specified."}},
        {"KEY {\n  TIME: 1\n}\n", {"Unable to read KEY section.", "No VALUE specified."}},
        {": orphan\n", {"Expecting tag name before ':' character."}},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        // A filled record, so that a partly applied read would show.
        VtFCurveData data = sample();
        const VtFCurveData before = data;
        // NAME and EXTRA are well formed and come before the faulty entry; even so, neither may
        // reach the record.
        EXPECT_FALSE(readText(data, kHeader + "NAME: other\nEXTRA: 1\n" + c.body)) << c.body;
        const std::vector<std::string> got = statusTexts();
        // More messages than listed are accepted, but fewer would make the loop index past the
        // end.
        ASSERT_GE(got.size(), c.expected.size()) << c.body;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(got[i], c.expected[i]) << c.body;
        EXPECT_TRUE(data == before) << c.body;
        EXPECT_EQ(data.name(), "knee guide");
        EXPECT_EQ(data.findExtra("EXTRA"), nullptr);
    }
}

TEST_F(FCurveFileTest, HeaderChecks)
{
    struct Case
    {
        std::string text;
        bool ok;
    };
    // Version 1.50 passes because only the whole-number part has to agree; 2.00 does not.
    const Case cases[] = {
        {kHeader, true},
        {"Quarn Studios FCurve File\nv1.50\n", true},
        {"Quarn Studios FCurve File\nv2.00\n", false},
        {"Vyr Project File\nv1.00\n", false},
    };
    for (const Case& c : cases) {
        VtStatus status;
        VtISStream in(c.text.c_str());
        EXPECT_EQ(VtFCurveData::readHeader(in, &status), c.ok) << c.text;
        EXPECT_EQ(status.first() != nullptr && status.first()->isError(), !c.ok) << c.text;
        // The first call consumed its stream, so a new one is needed. With a null status
        // readHeader() returns true for all four texts, the refused ones included, so its result
        // says something about the header only when a status is passed.
        VtISStream again(c.text.c_str());
        EXPECT_TRUE(VtFCurveData::readHeader(again, nullptr)) << c.text;
    }
    VtFCurveData data = sample();
    EXPECT_FALSE(readText(data, "Vyr Project File\nv1.00\nNAME: x\n"));
    EXPECT_EQ(data.name(), "knee guide");
}

TEST_F(FCurveFileTest, EarlierErrorOnTheDefaultStatusDoesNotFailARead)
{
    // read() must judge by its own messages. If it merely asked whether the default status holds
    // an error, this older one would fail a good file. The old message must also still be there
    // afterwards.
    VtError("left by an earlier step");
    VtFCurveData data;
    EXPECT_TRUE(readText(data, fileText(sample())));
    EXPECT_TRUE(data == sample());
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"left by an earlier step"});
}

TEST_F(FCurveFileTest, ComparisonIgnoresNamesAndSlopesOfNonFixedSides)
{
    VtFCurveData a = sample();
    VtFCurveData b = sample();
    // The name does not take part in the comparison, nor do the slopes changed next, as those
    // sides are not fixed.
    b.setName("another");
    b.keys()[0].inSlope = 7; // spline side
    b.keys()[1].outSlope = 7; // linear side
    EXPECT_TRUE(a == b);
    // Key 1 has a fixed incoming side, so here the slope counts.
    b.keys()[1].inSlope = 7; // fixed side
    EXPECT_TRUE(a != b);
    // Starts again from an equal record; otherwise the slope changed above would already make the
    // two differ.
    b = sample();
    b.setExtraValue("UNITS", "radians");
    EXPECT_TRUE(a != b);
    b = sample();
    b.keys()[2].locked = false;
    EXPECT_TRUE(a != b);
}

TEST_F(FCurveFileTest, ExtraEntriesAreEditedByPath)
{
    VtFCurveData data;
    data.setExtraValue("A.B", "1");
    ASSERT_NE(data.findExtra("A.B"), nullptr);
    EXPECT_EQ(data.findExtra("A.B")->value(), "1");
    VtTagNode block;
    block.setValue("X", "2");
    // The block hangs under C, so its X is reached by the path C.X.
    data.setExtraSubtree("C", block);
    ASSERT_NE(data.findExtra("C.X"), nullptr);
    EXPECT_EQ(data.findExtra("missing"), nullptr);
    // An empty block counts as absent.
    VtFCurveData read;
    ASSERT_TRUE(readText(read, kHeader + "EMPTY {\n# nothing\n}\n"));
    EXPECT_EQ(read.findExtra("EMPTY"), nullptr);

    // Changing data after the copy and still finding "1" in copy shows that the two do not share
    // their entries.
    VtFCurveData copy = data;
    data.setExtraValue("A.B", "3");
    EXPECT_EQ(copy.findExtra("A.B")->value(), "1");
    copy.clearKeys();
    EXPECT_EQ(copy.keys().count(), 0);
}

TEST_F(FCurveFileTest, ExtraTagsAreKeptAsWrittenNotAsPaths)
{
    // Trailing digits and dots would select or build nodes in a path; in a file
    // they are part of the tag, however large the number.
    const std::string extras = "A9999999: x\n"
                               "A2000000000: y\n"
                               "cam2: z\n"
                               "a.b: 1\n"
                               "v5555555555555555555.S {\n  K: 1\n}\n"
                               "B7 {\n  C: 2\n}\n"
                               "B7 {\n  C: 3\n}\n"
                               "UNITS: degrees\n";
    VtFCurveData data;
    // Only value tags are merged. The two B7 blocks stay separate and in order, although they
    // carry the same tag.
    ASSERT_TRUE(readText(data, kHeader + extras + "UNITS: radians\ncam2: \n"));
    EXPECT_TRUE(VtDefaultStatus.first() == nullptr);
    // A repeated value tag sets the entry again; an empty value removes it.
    const std::string expected = "A9999999: x\n"
                                 "A2000000000: y\n"
                                 "a.b: 1\n"
                                 "v5555555555555555555.S {\n  K: 1\n}\n"
                                 "B7 {\n  C: 2\n}\n"
                                 "B7 {\n  C: 3\n}\n"
                                 "UNITS: radians\n";
    EXPECT_EQ(fileText(data), kHeader + expected);
    VtFCurveData again;
    // Reading the written text again shows that these tags also survive a second pass unchanged.
    ASSERT_TRUE(readText(again, fileText(data)));
    EXPECT_TRUE(again == data);
    EXPECT_EQ(fileText(again), kHeader + expected);
}

TEST_F(FCurveFileTest, DeeplyNestedExtraBlockIsRefused)
{
    // Twice the limit, so the refusal comes well before the innermost line. The text is still
    // balanced, which leaves the depth as the only fault.
    const int depth = 2 * VtTagNode::kMaxBlockDepth;
    std::string block;
    for (int i = 0; i < depth; ++i)
        block += "a {\n";
    block += "x: 1\n";
    for (int i = 0; i < depth; ++i)
        block += "}\n";
    VtFCurveData data = sample();
    const VtFCurveData before = data;
    EXPECT_FALSE(readText(data, kHeader + block));
    // The whole list is compared: one message for the outer tag and one for the cause, not one for
    // each level left on the way out.
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Unable to read value for a.",
                                                    "Tag blocks are nested deeper than 256 levels."}));
    EXPECT_TRUE(data == before);
}

TEST_F(FCurveFileTest, CurveKeysTravelThroughTheFile)
{
    VtFCurve curve;
    curve.addKey(VtInterpolationSpline, nullptr, 0, 0);
    curve.addKey(VtInterpolationFixed, nullptr, 5, 2);
    // This overload takes two types, so one key has sides that differ and needs separate IN and
    // OUT blocks in the file.
    curve.addKey(VtInterpolationFlat, VtInterpolationLinear, nullptr, 8, 1);
    curve.addKey(VtInterpolationSpline, nullptr, 12, 3);
    VtFCurveData data;
    curve.exportKeys(data.keys());
    VtFCurveData back;
    ASSERT_TRUE(readText(back, fileText(data)));
    VtFCurve copy;
    // The keys went through exportKeys(), text and importKeys(). Comparing the curves themselves
    // shows whether anything was lost on the way.
    copy.importKeys(back.keys());
    EXPECT_TRUE(copy.isApproximatelyEqual(curve));
}

// Adds a temporary directory for the tests that go through real files; clearing the status
// afterwards is inherited.
class FCurveFileOnDiskTest : public FCurveFileTest
{
protected:
    void SetUp() override
    {
        // An override replaces the base version, so it has to be called here or the services and
        // the empty status would be missing.
        FCurveFileTest::SetUp();
        ASSERT_TRUE(m_dir.ok());
    }
    std::string path(const char* name) const { return m_dir.file(name); }
    void writeRaw(const char* name, const std::string& text) const
    {
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before a test opens it.
        std::ofstream(path(name)) << text;
    }

    test_support::TempDir m_dir;
};

TEST_F(FCurveFileOnDiskTest, SavesAndLoads)
{
    const VtFCurveData original = sample();
    ASSERT_TRUE(original.save(path("curve.fcv").c_str()));
    // Reads the file past the toolkit, so that an error shared by save() and load() cannot hide.
    std::ifstream in(path("curve.fcv"));
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), fileText(original));

    VtFCurveData loaded;
    ASSERT_TRUE(loaded.load(path("curve.fcv").c_str()));
    EXPECT_TRUE(loaded == original);
    EXPECT_EQ(loaded.name(), "knee guide");
    EXPECT_TRUE(VtDefaultStatus.first() == nullptr);

    // A separate status takes the messages of the refused file and keeps them off the default one.
    VtStatus status;
    EXPECT_TRUE(VtFCurveData::isFCurveFile(path("curve.fcv").c_str(), &status));
    writeRaw("other.txt", "Vyr Project File\nv1.00\n");
    EXPECT_FALSE(VtFCurveData::isFCurveFile(path("other.txt").c_str(), &status));
    // Unlike readHeader(), this gives false with a null status, as the file cannot be opened.
    EXPECT_FALSE(VtFCurveData::isFCurveFile(path("missing.fcv").c_str(), nullptr));
}

TEST_F(FCurveFileOnDiskTest, ReportsFilesThatCannotBeReadOrCreated)
{
    // The key has no VALUE, so the header passes and the failure comes from the body.
    writeRaw("bad.fcv", kHeader + "KEY {\n  TIME: 1\n}\n");
    VtFCurveData data = sample();
    EXPECT_FALSE(data.load(path("bad.fcv").c_str()));
    std::vector<std::string> got = statusTexts();
    // At least three: the file name on top, then the KEY section, then the cause beneath it.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "Unable to read \"" + path("bad.fcv") + "\".");
    EXPECT_EQ(got[1], "Unable to read KEY section.");
    EXPECT_TRUE(data == sample());

    VtDefaultStatus.clear();
    EXPECT_FALSE(data.load(path("missing.fcv").c_str()));
    EXPECT_TRUE(VtDefaultStatus.first() && VtDefaultStatus.first()->isError());

    VtDefaultStatus.clear();
    // The parent directories do not exist, so the file cannot be created.
    const std::string target = path("no/such/dir.fcv");
    EXPECT_FALSE(data.save(target.c_str()));
    got = statusTexts();
    ASSERT_FALSE(got.empty());
    // Only the path is looked for, which leaves the wording of the message free.
    EXPECT_NE(got[0].find("no/such/dir.fcv"), std::string::npos);
}

} // namespace
