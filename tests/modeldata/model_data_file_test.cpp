/*
 * Feeds model text in through parse, readWithHeader or readFile, then compares the resulting
 * VaModelData, the collected status messages and the text that write gives back. Small helpers
 * build the entries and turn a model into a string, so that expectations can be exact text.
 * Messages gather in the global VtDefaultStatus, which makes it state shared by the tests: it has
 * to be cleared between cases, or the messages of one case would be compared with the next. Where
 * several messages are expected, the outermost context comes first and the cause last.
 */
#include "modeldata/model_data_file.h"

#include "modeldata/model_data.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// VtDefaultStatus outlives a single test, so it is cleared on both sides: before, to drop what
// earlier code left, and after, so that nothing leaks into the next test.
class ModelDataFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        test_support::fillTestToolkitServices();
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// Equals the first two lines that write produces, so it serves both as valid input and as the
// start of expected output.
const std::string kHeader = "Vyr Graphic Model File\nv2.00\n";

// The extra text lands between NAME and COORDINATE_SYSTEM and has to bring its own indentation and
// line end, as in "  ID: 4\n". A parent other than GLOBAL must already be defined by an earlier
// body, otherwise reading reports an undefined parent.
std::string body(const std::string& name, const std::string& parent, const std::string& extra = "")
{
    return "BODY {\n  NAME: " + name + "\n" + extra +
           "  COORDINATE_SYSTEM {\n    TRANSLATION: 0 0 0\n    ROTATION: 0 0 0 Z Y X\n  }\n"
           "  PARENT_NAME: " +
           parent + "\n}\n";
}

// Parses the entries of text (no header) into model.
void parseText(VaModelData& model, const std::string& text, bool (*canceled)() = VtCheckCanceled)
{
    std::istringstream in(text);
    // The "." is the directory argument; relative file names in entries are resolved against it,
    // while absolute ones such as /data/skin.png stay as they are.
    model.parse(in, ".", canceled);
}

std::string written(const VaModelData& model)
{
    std::ostringstream out;
    model.write(out);
    return out.str();
}

// Pins the smallest output. UNITS is written even when nothing was set, while flags at their
// defaults and empty lists leave no trace. The include test below builds its expected text on this
// result.
TEST_F(ModelDataFileTest, DefaultModelDataWritesHeaderAndUnitsOnly)
{
    EXPECT_EQ(written(VaModelData()),
              "Vyr Graphic Model File\nv2.00\nUNITS {\n  LENGTH: 1 INCHES\n  ANGLE: 1 RADIANS\n}\n");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

// The version has to equal 2 as a number, so v2, v2.0 and v2.00 all pass, while 2.01 is refused
// although it is newer by only a fraction. The id line may stop after its leading words, but an
// extra character such as a carriage return makes it invalid.
TEST_F(ModelDataFileTest, HeaderAcceptsExactlyVersionTwoAndLeadingPartsOfTheId)
{
    // A null message marks a header that must be accepted; otherwise it is the single message
    // expected.
    struct Case { const char* name; const char* text; const char* message; };
    const Case cases[] = {
        {"v2", "Vyr Graphic Model File\nv2\n", nullptr},
        {"v2.0", "Vyr Graphic Model File\nv2.0\n", nullptr},
        {"v2.00", "Vyr Graphic Model File\nv2.00\n", nullptr},
        {"first two words", "Vyr Graphic\nv2.00\n", nullptr},
        {"v2.01", "Vyr Graphic Model File\nv2.01\n",
         "Unsupported datafile version 2.01. Application supports version 2.00."},
        {"v1.30", "Vyr Graphic Model File\nv1.30\n",
         "Unsupported datafile version 1.30. Application supports version 2.00."},
        {"v3", "Vyr Graphic Model File\nv3\n",
         "Unsupported datafile version 3.00. Application supports version 2.00."},
        {"trailing CR", "Vyr Graphic Model File\r\nv2.00\n", "Invalid datafile type."},
        {"no v", "Vyr Graphic Model File\nx2.00\n", "Version identifier not found."},
        {"no number", "Vyr Graphic Model File\nvx\n", "Unable to read datafile version number."},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        float version = 0.0f;
        const bool valid = VaReadModelDataHeader(in, &version, VtDefaultStatus);
        EXPECT_EQ(valid, c.message == nullptr) << c.name;
        if (c.message == nullptr) {
            // An exact comparison works here because 2 has an exact float representation.
            EXPECT_EQ(version, 2.0f) << c.name;
            EXPECT_FALSE(VtDefaultStatus.hasMessages()) << c.name;
        } else {
            EXPECT_EQ(statusTexts(), std::vector<std::string>{c.message}) << c.name;
        }
        // Without this, the message of a refused header would still be present when the next case
        // checks for its own.
        VtDefaultStatus.clear();
    }
}

// A bad header gives two messages here: readWithHeader puts its general one in front of the
// specific one that VaReadModelDataHeader reports when called directly.
TEST_F(ModelDataFileTest, ReadWithHeaderNamesTheFileTypeOnABadHeader)
{
    VaModelData model;
    std::istringstream in("Vyr Graphic Model File\nv1.30\n");
    model.readWithHeader(in, ".", true);
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{
                                 "File is not a valid Vyr Graphic Model File.",
                                 "Unsupported datafile version 1.30. Application supports version 2.00."}));
}

// Covers the order rules between entries. A body's parent must come earlier in the text, and after
// an INCLUDE a MATERIAL is refused while COMMENT and another INCLUDE are fine. Body names in
// GEOMETRY are checked only after the last entry, so a geometry may precede its body.
TEST_F(ModelDataFileTest, TopLevelKeywordsAndOrderRules)
{
    struct Case { const char* name; std::string text; std::vector<std::string> messages; int bodies; };
    // The body count shows where reading stopped. With b naming the later a as its parent, the
    // count is 0, not 1: the error ends reading before a is reached. With two bodies named a, the
    // first stays and the second is refused, giving 1.
    const Case cases[] = {
        {"lower-case body keyword and global parent", "body {\n  NAME: a\n  COORDINATE_SYSTEM {\n"
         "    TRANSLATION: 0 0 0\n    ROTATION: 0 0 0 X Y Z\n  }\n  PARENT_NAME: global\n}\n", {}, 1},
        {"bodies value in lower case", "BODIES: external\n", {"Invalid value for BODIES section."}, 0},
        {"unknown keyword", "SHAPE: x\n", {"Unrecognized key word \"SHAPE\"."}, 0},
        {"parent defined later", body("b", "a") + body("a", "GLOBAL"),
         {"Body \"b\" specifies an undefined parent body \"a\"."}, 0},
        {"no parent", "BODY {\n  NAME: a\n  COORDINATE_SYSTEM {\n    TRANSLATION: 0 0 0\n"
         "    ROTATION: 0 0 0 X Y Z\n  }\n}\n", {"No parent specified for body a."}, 0},
        {"two bodies of one name", body("a", "GLOBAL") + body("a", "GLOBAL"),
         {"Multiple bodies have name \"a\"."}, 1},
        {"two bodies with id 4", body("a", "GLOBAL", "  ID: 4\n") + body("b", "a", "  ID: 4\n"),
         {"Multiple bodies have id 4."}, 1},
        {"two bodies without ids", body("a", "GLOBAL") + body("b", "a"), {}, 2},
        {"material after an include",
         "INCLUDE {\n  FILE_NAME: other.mdl\n}\nCOMMENT: fine\nINCLUDE {\n  FILE_NAME: more.mdl\n}\n"
         "MATERIAL {\n  NAME: wood\n}\n",
         {"MATERIAL cannot occur after an INCLUDE section."}, 0},
        {"a vertex set", "VERTICES {\n  NAME: v\n}\n", {}, 0},
        {"geometry checked after the last entry", "GEOMETRY {\n  BODY: a\n}\n",
         {"A GEOMETRY section specifies an undefined body name (a)."}, 0},
        {"geometry before its body", "GEOMETRY {\n  BODY: a\n}\n" + body("a", "GLOBAL"), {}, 1},
        {"nothing after END is read", body("a", "GLOBAL") + "END\nSHAPE: x\n", {}, 1},
        {"last closing brace without line end", body("a", "GLOBAL") + body("b", "a").substr(
             0, body("b", "a").size() - 1), {}, 2},
    };
    for (const Case& c : cases) {
        VaModelData model;
        parseText(model, c.text);
        // Only the first message is compared, and the empty check is needed because front() on an
        // empty vector is undefined.
        EXPECT_EQ(statusTexts().empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{statusTexts().front()},
                  c.messages)
            << c.name;
        EXPECT_EQ(model.bodies.count(), c.bodies) << c.name;
        VtDefaultStatus.clear();
    }

    VaModelData model;
    // Same order error as in the table, now looking at what stays in the model: the material that
    // caused the message is still stored.
    parseText(model, "INCLUDE {\n  FILE_NAME: other.mdl\n}\nMATERIAL {\n  NAME: wood\n}\n");
    ASSERT_EQ(model.materials.count(), 1) << "the entry is processed before reading stops";
    ASSERT_EQ(model.includes.count(), 1);
    EXPECT_EQ(model.includes[0]->fileName, "other.mdl");
}

// Keywords are matched without regard to case, but the value EXTERNAL is not, as the lower-case
// BODIES case above shows. Writing normalises the text: keywords come out in upper case, "off"
// becomes "false", and the comment and blank line inside UNITS are gone. The unit word itself
// keeps its spelling, so "meters" stays lower case.
TEST_F(ModelDataFileTest, FlagsAndUnitsAreReadAndWrittenBack)
{
    VaModelData model;
    parseText(model, "bodies: EXTERNAL\nMATERIALS: EXTERNAL\nCOMBINE_VERTEX_NORMALS: off\n"
                     "UNITS {\n  # a comment\n\n  length: 2.54 meters\n  ANGLE: 57.3 DEGREES\n}\n");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_TRUE(model.bodiesExternal);
    EXPECT_TRUE(model.materialsExternal);
    EXPECT_FALSE(model.combineVertexNormals);
    EXPECT_EQ(model.lengthUnit, "meters");
    EXPECT_EQ(model.lengthScale, 2.54f);
    EXPECT_EQ(written(model), kHeader + "BODIES: EXTERNAL\nMATERIALS: EXTERNAL\n"
                                        "COMBINE_VERTEX_NORMALS: false\nUNITS {\n"
                                        "  LENGTH: 2.54 meters\n  ANGLE: 57.3 DEGREES\n}\n");

    VaModelData feet;
    // FEET is not among the supported length units; the section's message precedes the one naming
    // the bad word.
    parseText(feet, "UNITS {\n  LENGTH: 1 FEET\n}\n");
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Unable to read UNITS section.",
                                                       "Unsupported LENGTH units \"FEET\"."}));
}

// Returning true from the hook asks the reader to stop.
bool cancelAlways()
{
    return true;
}

// The hook is a plain function pointer and cannot capture anything, so the count lives at
// namespace scope and has to be reset before each use.
int cancelQuestions = 0;
bool countQuestions()
{
    ++cancelQuestions;
    return false;
}

TEST_F(ModelDataFileTest, EveryFortiethEntryAsksTheCancelHook)
{
    std::string comments;
    // One entry short of 40, so that whatever follows this block is the entry at which the hook is
    // asked.
    for (int i = 0; i < 39; ++i) comments += "COMMENT: " + std::to_string(i) + "\n";

    cancelQuestions = 0;
    VaModelData counted;
    // 39 + 39 + 2 = 80 entries, so the hook is asked at entries 40 and 80. The numbers inside the
    // comments play no part in the count.
    parseText(counted, comments + comments + "COMMENT: 78\nCOMMENT: 79\n", countQuestions);
    EXPECT_EQ(cancelQuestions, 2);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    // Cancelled at the 40th entry: the body there is added, nothing after it is read.
    VaModelData cancelled;
    // After 39 comments, body a is entry 40 and body b entry 41. The hook is consulted once a has
    // been handled, hence one body in the model.
    parseText(cancelled, comments + body("a", "GLOBAL") + body("b", "a"), cancelAlways);
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Canceled."});
    EXPECT_EQ(cancelled.bodies.count(), 1);
}

// The axis words become numbers in the order written, X as 1, Y as 2 and Z as 3, so "Z Y X" gives
// 3, 2, 1. Words beyond the third are ignored, while a missing, unknown or repeated one fails the
// whole body.
TEST_F(ModelDataFileTest, RotationValuesAndTheirMessages)
{
    struct Case { const char* name; const char* rotation; std::vector<std::string> messages;
                  std::vector<int> order; };
    // Each failing case lists its messages from the section down to the cause. For the single
    // number "1", X is read and Y is the first component without a value, so the last two messages
    // concern Y.
    const Case cases[] = {
        {"lower-case axis words", "0 1.5 0 x y z", {}, {1, 2, 3}},
        {"fourth word ignored", "0 0 0 Z Y X W", {}, {3, 2, 1}},
        {"missing word", "0 0 0 X Y", {"Unable to read BODY section.",
         "Unable to read COORDINATE_SYSTEM section for body \"b\".", "Expecting identifier."}, {}},
        {"unknown word", "0 0 0 X Y Q", {"Unable to read BODY section.",
         "Unable to read COORDINATE_SYSTEM section for body \"b\".",
         "The rotation order has not been fully specified."}, {}},
        {"repeated axis", "0 0 0 X X Z", {"Unable to read BODY section.",
         "Unable to read COORDINATE_SYSTEM section for body \"b\".",
         "The \"X\" component of the rotation order is specified more than once in the "
         "COORDINATE_SYSTEM section."}, {}},
        {"single number", "1", {"Unable to read BODY section.",
         "Unable to read COORDINATE_SYSTEM section for body \"b\".",
         "Unable to read value for ROTATION.", "Invalid Y component", "No value given."}, {}},
    };
    for (const Case& c : cases) {
        VaModelData model;
        parseText(model, std::string("BODY {\n  NAME: b\n  COORDINATE_SYSTEM {\n"
                                     "    TRANSLATION: 1 2 3\n    ROTATION: ") +
                             c.rotation + "\n  }\n  PARENT_NAME: GLOBAL\n}\n");
        EXPECT_EQ(statusTexts(), c.messages) << c.name;
        if (c.messages.empty()) {
            ASSERT_EQ(model.bodies.count(), 1) << c.name;
            // Copied into a std::vector so that it can be compared with the expected order
            // directly.
            const VtDArray<int>& order = model.bodies[0]->rotationOrder;
            EXPECT_EQ(std::vector<int>(order.begin(), order.end()), c.order) << c.name;
        } else {
            // A bad rotation discards the body entirely; no half-read body is left in the model.
            EXPECT_EQ(model.bodies.count(), 0) << c.name;
        }
        VtDefaultStatus.clear();
    }
}

// Laid out exactly as write lays it out, apart from one -0 angle, so that the same string serves
// as input and as expected output. It mixes a body with an ID and one without, and materials with
// different optional keys, to show that absent keys are not added on writing. Texture paths are
// absolute because relative ones would be changed by the directory. The parent hips has to come
// before chest.
const std::string kRoundTrip =
    "UNITS {\n  LENGTH: 0.0254 METERS\n  ANGLE: 1 RADIANS\n}\n"
    "BODY {\n  NAME: hips\n  ID: 1\n  COORDINATE_SYSTEM {\n    TRANSLATION: -0 12.5 1e-07\n"
    "    ROTATION: -0 0.25 -3.14159 Y X Z\n  }\n  PARENT_NAME: GLOBAL\n}\n"
    "BODY {\n  NAME: chest\n  COORDINATE_SYSTEM {\n    TRANSLATION: 0 4 0\n"
    "    ROTATION: 0 0 0 Z Y X\n  }\n  PARENT_NAME: hips\n}\n"
    "MATERIAL {\n  NAME: skin\n  DIFFUSE: 0.8 0.6 0.5\n  ALPHA: 0.5\n"
    "  TEXTURE {\n    NAME: /data/skin.png\n    UNIT: 2\n    TYPE: CUBE_ENV\n  }\n}\n"
    "MATERIAL {\n  NAME: cloth\n  EMISSION: 0 0 0\n  SPECULAR: 1 1 1\n  SHININESS: 30\n"
    "  TEXTURE {\n    NAME: /data/cloth.png\n    ALPHA_OVERRIDE_IMAGE: /data/mask.png\n"
    "    TYPE: 2D_ENV\n  }\n}\n"
    "SLIDER_GROUP {\n  NAME: face\n  SLIDERS {\n    blink\n    smile\n  }\n}\n";

TEST_F(ModelDataFileTest, WrittenFilesReadBackToTheSameBytes)
{
    VaModelData first;
    std::istringstream in(kHeader + kRoundTrip);
    first.readWithHeader(in, ".", true);
    // The streamed front() is evaluated only when the assertion fails, and then at least one
    // message exists.
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    const std::string once = written(first);
    // The rotation angle -0 comes back as 0; the translation keeps its -0.
    EXPECT_NE(once.find("TRANSLATION: -0 12.5 1e-07\n"), std::string::npos);
    EXPECT_NE(once.find("ROTATION: 0 0.25 -3.14159 Y X Z\n"), std::string::npos);

    VaModelData second;
    std::istringstream again(once);
    second.readWithHeader(again, ".", true);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    // Reading the output and writing it again must change nothing, so one pass is enough to reach
    // a stable form.
    EXPECT_EQ(written(second), once);
    // Replaces the 12 characters of "ROTATION: -0" in a copy of the text. The first match is the
    // one in hips; the angles of chest start with a plain 0.
    EXPECT_EQ(once, kHeader + std::string(kRoundTrip).replace(kRoundTrip.find("ROTATION: -0"),
                                                              12, "ROTATION: 0"));
}

// Compares the file functions with their stream counterparts: a texture name is joined to the
// directory of the file that was read, and writeFile must put the same bytes on disk that write
// sends to a stream.
TEST_F(ModelDataFileTest, FilesAreReadWithTheirDirectoryAndWrittenBack)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write(
        "model.mdl", kHeader + "MATERIAL {\n  NAME: wood\n  TEXTURE {\n    NAME: wood.png\n  }\n}\n");
    VaModelData model;
    model.readFile(path.c_str(), true);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    ASSERT_EQ(model.materials.count(), 1);
    EXPECT_EQ(model.materials[0]->textures[0].name, VtStr((dir.file("wood.png")).c_str()));

    const std::string copy = dir.file("copy.mdl");
    model.writeFile(copy.c_str());
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(test_support::fileText(copy), written(model));

    VaModelData missing;
    missing.readFile(dir.file("none.mdl").c_str(), true);
    // The opening's own messages say it all.
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{
                                 "Unable to open \"" + dir.file("none.mdl") + "\".",
                                 "File does not exist."}));
    // The next expectation lists every message, so those about the missing file must go first.
    VtDefaultStatus.clear();

    const std::string bad = dir.write("bad.mdl", kHeader + "SHAPE: x\n");
    VaModelData broken;
    // Unlike a file that cannot be opened, one that opens but holds a bad entry gets a leading
    // message with its path.
    broken.readFile(bad.c_str(), true);
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Unable to read '" + bad + "'.",
                                                       "Unrecognized key word \"SHAPE\"."}));
}

TEST_F(ModelDataFileTest, IncludeRecordsAreKeptWithoutResolution)
{
    // Without resolution the record is kept and written back at the end.
    VaModelData kept;
    std::istringstream again(kHeader + "INCLUDE {\n  FILE_NAME: other.mdl\n  BODY_ID_OFFSET: 100\n"
                                       "  BODY_NAME_SUFFIX: _L\n}\n");
    // Passing false keeps the include from being followed: no message appears, although the test
    // never creates other.mdl.
    kept.readWithHeader(again, ".", false);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(written(kept), written(VaModelData()) + "INCLUDE {\n  FILE_NAME: other.mdl\n"
                                                      "  BODY_ID_OFFSET: 100\n  BODY_NAME_SUFFIX: _L\n}\n");
}

}  // namespace
