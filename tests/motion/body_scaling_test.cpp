/*
 * Runs VaBodyScalingList and VaBodyScaling through their text file form, INCLUDE sections,
 * combining and matrix conversion. Small helpers build file text from parts, so that a case can
 * spoil one piece; the text is read from a string stream or, where includes must be opened, from
 * files in a temporary directory. Reads report to the shared VtDefaultStatus, and statusTexts()
 * lists its messages newest first, so a general message stands before its cause. The fixture
 * clears that status around each test; a test must clear it itself between reads whose messages
 * have to be told apart.
 */
#include "motion/body_scaling.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

// The write test also compares the writer's first bytes with this text, so it must match the
// writer exactly, line ends included.
const std::string kHead = "Vyr Graphic Scaling File\nv1.00\n";

// One entry as the writer lays it out, with a free-form rotation and scale.
std::string entry(int id, const std::string& rotation, const std::string& scale, const std::string& children = "0")
{
    // The second line is the weighted body id, set to id + 100 so that a mix-up with the body id
    // shows: body 3 must come back with 103.
    return "0 0 " + std::to_string(id) + "\n" + std::to_string(id + 100) + "\n" + rotation + "\n" + scale + "\n" +
           children + "\n";
}

const std::string kUnitRotation = "1 0 0\n0 1 0\n0 0 1";

// Corrections follow all the entries of a file, one for each entry. The default z of 2 is what the
// normalising test looks for in otoCorrection.
std::string correction(int id, const std::string& vector = "0.5 -1 2")
{
    return "0 " + std::to_string(id) + "\n" + vector + "\n";
}

// Gives each test its own directory and an empty default status. The services are filled before a
// test touches the toolkit.
class BodyScalingFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a directory to write to.
        ASSERT_TRUE(dir.ok());
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    // Messages end up in VtDefaultStatus, not in the result. With resolve false, INCLUDE sections
    // are parsed but the files they name are not combined into the list.
    VaBodyScalingList readText(const std::string& text, bool resolve = false)
    {
        std::istringstream in(text);
        VaBodyScalingList list;
        list.read(in, resolve);
        return list;
    }

    TempDir dir{"body_scaling"};
};

VaBodyScaling scalingFor(int id)
{
    VaBodyScaling s;
    s.bodyId = id;
    s.weightedBodyId = id + 1;
    // Rows of length 1 (0.36 + 0.64 = 1), so reading them back changes nothing and gives no
    // warning. These values, like the factors and corrections below, survive being printed with
    // six decimals, which the equality test relies on.
    const float rows[9] = {0.6f, 0.8f, 0.0f, -0.8f, 0.6f, 0.0f, 0.0f, 0.0f, 1.0f};
    s.setRotation(rows);
    s.scaling = VtPoint{1.5f, 0.25f, 2.0f};
    s.otoCorrection = VtPoint{0.125f, -3.0f, 10.5f};
    return s;
}

TEST_F(BodyScalingFile, WriteThenReadGivesAnEqualListAndTheSameBytes)
{
    VaBodyScalingList list;
    // The gaps between the ids matter: the array is indexed by body id, so most of its slots stay
    // empty and must not be written as entries.
    for (int id : {2, 5, 120}) list.add(scalingFor(id), VtDefaultStatus);
    list.entryCount = 3;
    // The file need not exist, since the list is read back with false and the include stays a mere
    // record of path and offset.
    list.addInclude("/somewhere/legs.scl", 20);
    const std::string path = dir.file("body.scl");
    list.save(path.c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    const std::string written = test_support::fileText(path);

    VaBodyScalingList back;
    back.readFile(path.c_str(), false);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_TRUE(back == list);
    // Highest id 120 plus one, because slot 0 counts too.
    EXPECT_EQ(back.arrayLength(), 121);
    ASSERT_EQ(back.includes().size(), 1u);
    EXPECT_STREQ(back.includes()[0].path.c_str(), "/somewhere/legs.scl");

    std::ostringstream again;
    writeBodyScalings(back, again);
    // Writing what was read must give the same bytes, which would show any value that drifts or
    // loses digits on the way through the file.
    EXPECT_EQ(again.str(), written);
    EXPECT_EQ(written.substr(0, kHead.size()), kHead);
    // Pins the column layout: numbers are right-aligned in fields 15 characters wide, for example
    // seven blanks before the eight characters of 0.600000.
    EXPECT_NE(written.find("              0              0              5\n"), std::string::npos) << written;
    EXPECT_NE(written.find("       0.600000       0.800000       0.000000\n"), std::string::npos) << written;
}

TEST_F(BodyScalingFile, RowsAreNormalisedAndSmallFactorsRaised)
{
    struct Case
    {
        const char* name;
        std::string row;
        bool warns;
        float x, y, z;
    } cases[] = {
        {"unit within tolerance", "0.6 0.8 0.00001", false, 0.6f, 0.8f, 0.00001f},
        {"not unit", "0.6 0.8 0.1", true, 0.6f / 1.0049876f, 0.8f / 1.0049876f, 0.1f / 1.0049876f},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        const VaBodyScalingList list =
            readText(kHead + entry(3, c.row + "\n0 1 0\n0 0 1", "0 2 -0.0005") + correction(3));
        ASSERT_TRUE(list.has(3)) << c.name;
        const VaBodyScaling& s = *list.get(3);
        EXPECT_NEAR(s.rotation[0], c.x, 1e-6f) << c.name;
        EXPECT_NEAR(s.rotation[1], c.y, 1e-6f) << c.name;
        EXPECT_NEAR(s.rotation[2], c.z, 1e-6f) << c.name;
        // The comparison covers the whole message list, so it also shows that raising the small
        // factors below is done without a message.
        EXPECT_EQ(statusTexts(), c.warns ? std::vector<std::string>{"The scaling rotation matrix for body 3 was not "
                                                                    "normalized in the scaling file."}
                                         : std::vector<std::string>{})
            << c.name;
        // Factors 0 and -0.0005 are both raised to 0.001, while 2 is left alone. A negative factor
        // is thus not taken by its size but lifted to the same minimum.
        EXPECT_EQ(s.scaling.x, 0.001f) << c.name;
        EXPECT_EQ(s.scaling.y, 2.0f) << c.name;
        EXPECT_EQ(s.scaling.z, 0.001f) << c.name;
        EXPECT_EQ(s.weightedBodyId, 103) << c.name;
        EXPECT_EQ(s.otoCorrection.z, 2.0f) << c.name;
    }
}

// Each text goes wrong at one point, and the full list of messages is compared, so an extra or
// reordered message fails as well. In the short head case an x stands where the third number, the
// body id, belongs.
TEST_F(BodyScalingFile, FaultyFilesGiveTheirMessages)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> messages; // newest first
        bool emptied = false;               // the list is cleared
    } cases[] = {
        {"only the header", kHead, {}},
        {"no corrections", kHead + entry(3, kUnitRotation, "1 1 1"), {"Unexpected end of file."}, true},
        {"body id past the limit",
         kHead + entry(65536, kUnitRotation, "1 1 1") + correction(65536),
         {"Invalid body id 65536 or number of bodies does not match number in mapping."},
         true},
        {"short head", kHead + entry(2, kUnitRotation, "1 1 1") + "0 7 x\n1\n", {"Invalid body scaling entry."}, true},
        {"correction for a body without scaling",
         kHead + entry(3, kUnitRotation, "1 1 1") + correction(4),
         {"Unable to locate body id 4 for origin to origin correction vector."},
         true},
        {"too few corrections",
         kHead + entry(3, kUnitRotation, "1 1 1") + entry(4, kUnitRotation, "1 1 1") + correction(3),
         {"Unexpected end of file.", "Expected 2 origin to origin correction vectors but there are only 1."}},
        {"entries and corrections kept before a faulty section",
         kHead + entry(3, kUnitRotation, "1 1 1") + correction(3) + "INCLUDE {\n  FILE_NAME: x\n  OTHER: 1\n}\n",
         {"Unable to read INCLUDE section.", "Unexpected key word \"OTHER\"."}},
        {"version 1.5",
         "Vyr Graphic Scaling File\nv1.5\n",
         {"Invalid datafile.", "Unable to validate datafile header.",
          "Unsupported datafile version 1.50. Application uses version 1.00."}},
        {"another key word", kHead + "MORE {\n}\n", {"Unexpected key word MORE."}},
        {"include without a file", kHead + "INCLUDE {\n  BODY_ID_OFFSET: 3\n}\n",
         {"Unable to read INCLUDE section.", "No FILE_NAME specified."}},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        const VaBodyScalingList list = readText(c.text);
        EXPECT_EQ(statusTexts(), c.messages) << c.name;
        // An emptied list answers 0 for its last body id. Cases without the flag make no statement
        // about what the list holds.
        if (c.emptied) {
            EXPECT_EQ(list.lastBodyId(), 0) << c.name;
        }
    }
}

// One entry with a high id is enough to make the array grow. Its final length is 121, exactly the
// last id plus one with no spare slots, while entryCount counts the single entry and not the
// slots.
TEST_F(BodyScalingFile, ArrayGrowsPastTheIdAndIsCutAtTheCorrections)
{
    const VaBodyScalingList list = readText(kHead + entry(120, kUnitRotation, "1 1 1") + correction(120));
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(list.arrayLength(), 121);
    EXPECT_EQ(list.entryCount, 1);
    EXPECT_EQ(list.lastBodyId(), 120);
}

TEST_F(BodyScalingFile, IncludesCombineAtTheirOffsetsAndRefuseTwoScalingsForABody)
{
    dir.write("three.scl", kHead + entry(3, kUnitRotation, "2 2 2") + correction(3));
    // Clashes by design: body 3 of three.scl moved by 1 becomes body 4, which this file already
    // has.
    dir.write("four.scl", kHead + entry(4, kUnitRotation, "3 3 3") + correction(4) + "INCLUDE {\n  FILE_NAME: " +
                              dir.file("three.scl") + "\n  BODY_ID_OFFSET: 1\n}\n");
    // Body 3 at offset 10 into a list with body 1: bodies 1 and 13.
    const std::string fits = dir.write("fits.scl", kHead + entry(1, kUnitRotation, "1 1 1") + correction(1) +
                                                       "INCLUDE {\n  FILE_NAME: " + dir.file("three.scl") +
                                                       "\n  BODY_ID_OFFSET: 10\n}\n");
    VaBodyScalingList list;
    list.readFile(fits.c_str(), true);
    EXPECT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_TRUE(list.has(1));
    ASSERT_TRUE(list.has(13));
    // The factor 2 comes from three.scl; the including file's own entry has 1. So slot 13 really
    // holds the included body.
    EXPECT_EQ(list.get(13)->scaling.x, 2.0f);
    EXPECT_EQ(list.entryCount, 2);
    // Once resolved, an include is part of the list and is no longer recorded, otherwise saving
    // and reading again would bring its bodies in twice.
    EXPECT_TRUE(list.includes().empty());

    // Nested: four.scl brings body 4 and, through three.scl at offset 1, body 4 again.
    const std::string nested = dir.write("nested.scl", kHead + "INCLUDE {\n  FILE_NAME: " + dir.file("four.scl") +
                                                           "\n  BODY_ID_OFFSET: 0\n}\n");
    list.readFile(nested.c_str(), true);
    EXPECT_TRUE(statusHasText("Combining would result in two scalings for body 4"));
    EXPECT_TRUE(statusHasText("Unable to include sub-scaling."));

    // Drops the messages of the nested read, so that the check below can be met by this read
    // alone.
    VtDefaultStatus.clear();
    // Here the clash is with the including file itself: its own body 13 against 3 + 10.
    const std::string clash = dir.write("clash.scl", kHead + entry(13, kUnitRotation, "1 1 1") + correction(13) +
                                                         "INCLUDE {\n  FILE_NAME: " + dir.file("three.scl") +
                                                         "\n  BODY_ID_OFFSET: 10\n}\n");
    list.readFile(clash.c_str(), true);
    EXPECT_TRUE(statusHasText("Combining would result in two scalings for body 13"));
}

// The path is worked out before the file is written, because the file has to name itself. The read
// must end with a message instead of opening the file over and over.
TEST_F(BodyScalingFile, AFileIncludingItselfStopsWithItsMessage)
{
    const std::string path = dir.file("self.scl");
    dir.write("self.scl", kHead + "INCLUDE {\n  FILE_NAME: " + path + "\n  BODY_ID_OFFSET: 5\n}\n");
    VaBodyScalingList list;
    list.readFile(path.c_str(), true);
    const std::vector<std::string> texts = statusTexts();
    // Guards the indexing below. Index 2 is the cause and index 0 the last message, reported as
    // the outer read gives up.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[2], "Body scaling file '" + path + "' includes itself.");
    EXPECT_EQ(texts[1], "Unable to include sub-scaling.");
    EXPECT_EQ(texts[0], "Unable to read \"" + path + "\".");
}

// 17 files make 16 includes, the deepest chain accepted; 18 files make 17 and are refused. Each
// level adds 1, so body 1 of the last file arrives as 1 + 16 = 17, which shows that offsets add up
// along the chain.
TEST_F(BodyScalingFile, IncludesNestAtMostSixteenDeep)
{
    // file k includes file k + 1 with offset 1; the last holds body 1.
    for (int files : {17, 18}) {
        VtDefaultStatus.clear();
        // Both rounds share one directory, so the file count in the name keeps their chains apart.
        const std::string prefix = "deep" + std::to_string(files) + "_";
        for (int k = 0; k < files; ++k) {
            const std::string name = prefix + std::to_string(k) + ".scl";
            if (k == files - 1)
                dir.write(name, kHead + entry(1, kUnitRotation, "1 1 1") + correction(1));
            else
                dir.write(name, kHead + "INCLUDE {\n  FILE_NAME: " + dir.file(prefix + std::to_string(k + 1) + ".scl") +
                                    "\n  BODY_ID_OFFSET: 1\n}\n");
        }
        VaBodyScalingList list;
        list.readFile(dir.file(prefix + "0.scl").c_str(), true);
        if (files == 17) {
            EXPECT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
            EXPECT_TRUE(list.has(17));
        } else {
            EXPECT_TRUE(statusHasText("Body scaling includes are nested deeper than 16 levels."));
            EXPECT_TRUE(statusHasText("Unable to include sub-scaling."));
        }
    }
}

// An offset of -1 asks for the last id of the base as offset. The base ends at 7, so bodies 1 and
// 2 become 8 and 9.
TEST_F(BodyScalingFile, CombiningWithANegativeOffsetAppendsAfterTheBase)
{
    VaBodyScalingList base, other, combined;
    base.add(scalingFor(4), VtDefaultStatus);
    base.add(scalingFor(7), VtDefaultStatus);
    other.add(scalingFor(1), VtDefaultStatus);
    other.add(scalingFor(2), VtDefaultStatus);
    combined.combine(base, other, -1);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_TRUE(combined.has(8));
    EXPECT_TRUE(combined.has(9));
    // The body's own id has to move along with its slot; otherwise the two would disagree and a
    // saved file would name the wrong body.
    EXPECT_EQ(combined.get(9)->bodyId, 9);
    EXPECT_EQ(combined.entryCount, 2);
    combined.add(scalingFor(8), VtDefaultStatus);
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"There is already a body scaling for body 8."}));
}

// Needs no fixture, as nothing here reads a file or checks a status message.
TEST(BodyScaling, MatrixSplitsIntoAxesAndFactorsThatRebuildIt)
{
    // A stretch by 3 along a turned axis: not orthonormal, so decomposed.
    VaBodyScaling stretch;
    const float turn[9] = {0.6f, 0.8f, 0.0f, -0.8f, 0.6f, 0.0f, 0.0f, 0.0f, 1.0f};
    stretch.setRotation(turn);
    stretch.scaling = VtPoint{3.0f, 1.0f, 1.0f};
    VtCoordSystem cs;
    stretch.toCoordSystem(cs);
    float M[9];
    cs.getRotation(M);
    VaBodyScaling decomposed;
    decomposed.setFromMatrix(M);
    VtCoordSystem rebuilt;
    decomposed.toCoordSystem(rebuilt);
    // The rebuilt transforms are compared, not the axes: an axis with its sign flipped describes
    // the same stretch, so the rows of the rotation need not come back unchanged.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(rebuilt[i], cs[i], 1e-5f) << i;
    EXPECT_NEAR(decomposed.scaling.x, 3.0f, 1e-5f);
    // The stretched direction is (0.6, 0.8, 0): its image is three times as long.
    VtPoint p;
    cs.transformPoint(p, VtPoint{0.6f, 0.8f, 0.0f});
    EXPECT_NEAR(p.x, 1.8f, 1e-5f);
    EXPECT_NEAR(p.y, 2.4f, 1e-5f);

    VaBodyScaling orthonormal;
    // A matrix that is already orthonormal is taken over as the rotation with factor 1, without
    // being decomposed.
    orthonormal.setFromMatrix(turn);
    EXPECT_TRUE(VtMatrix3fEqual(orthonormal.rotation, turn));
    EXPECT_EQ(orthonormal.scaling.x, 1.0f);
}

} // namespace
