/*
 * Feeds text to the mapping reader and compares the resulting transforms, sections and status
 * messages, then writes mappings and compares them with the text they came from. Small builders
 * assemble a file from the header, two counts, one record per body and optional sections, so that
 * each table row shows only what differs. Messages are compared newest first, which puts the
 * outermost context before the cause. The last tests work with files in a temporary directory,
 * because includes are resolved by file name. Reading with the second argument false keeps
 * includes as entries; with true it merges the files they name.
 */
#include "modeldata/mapping_file.h"

#include "modeldata/graphic_mapping.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Both header lines, each with its line end; the variable count follows directly.
const std::string kHeader = "Vyr Graphic Mapping File\nv1.0\n";

// A file of the given variable count and records (each record's text as written).
std::string mappingText(int variables, const std::vector<std::string>& records,
                        const std::string& sections = "")
{
    // The stated record count comes from the list's size, so a malformed record is still announced
    // and the reader gets as far as its fault.
    std::string text = kHeader + std::to_string(variables) + "\n" +
                       std::to_string(records.size()) + "\n";
    for (const std::string& record : records) text += record;
    return text + sections;
}

// A record of body id, DOF order and the six values (DOF 1..6), one per line.
std::string record(int bodyId, const std::string& order, const std::vector<std::string>& values)
{
    // Values stay in DOF order whatever order line is given: with 4 5 6 1 2 3 the first value
    // still belongs to DOF 1.
    std::string text = std::to_string(bodyId) + "\n" + order + "\n";
    for (const std::string& value : values) text += value + "\n";
    return text;
}

bool readText(VaGraphicMapping& mapping, const std::string& text)
{
    // With false, INCLUDE sections are recorded but their files are not opened.
    std::istringstream in(text);
    return mapping.read(in, false);
}

std::string written(const VaGraphicMapping& mapping)
{
    std::ostringstream out;
    out << mapping;
    return out.str();
}

std::string fileText(const std::string& path)
{
    // Binary mode keeps line ends as they are, which the byte comparisons rely on.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a transform is, in one comparable line: kind, axis, ids, coefficients, constant.
std::string describe(const VaUnlockedTransform& t)
{
    std::ostringstream out;
    out << t.kindName(true).c_str() << t.axisName(true).c_str();
    // Only a combination is described from its sysVarComb, so simple transforms must return before
    // it is dereferenced.
    if (t.isSimple()) {
        out << " " << t.sysVarId();
        return out.str();
    }
    const VaSysVarComb& comb = *t.sysVarComb();
    out << " c=" << comb.constant();
    for (int i = 0; i < comb.termCount(); ++i)
        out << " (" << comb.sysVarIds()[i] << "," << comb.coefficients()[i] << ")";
    return out.str();
}

// The driven transforms of a map in application order.
std::vector<std::string> drivenTransforms(const VaUnlockedBodyMap& map)
{
    std::vector<std::string> out;
    for (const VaUnlockedTransform* t : map) {
        // Locked DOFs are left out, so expected lists stay short. A combination without terms
        // still counts as driven: a lone constant appears as CTX c=0.5.
        if (t->isDriven()) out.push_back(describe(*t));
    }
    return out;
}

class MappingFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
        // A fatal failure here keeps the test body from running without its directory.
        ASSERT_TRUE(directory.ok());
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    // A member of the fixture, so each test gets its own object.
    test_support::TempDir directory{"mapping_file_test"};
};

TEST_F(MappingFileTest, ReadsSimpleAndCombinationValuesInTheRecordsOrder)
{
    struct Case
    {
        const char* name;
        std::string order;
        std::vector<std::string> values;
        std::vector<std::string> driven;
    };
    // A value that is not negative is a plain variable id. A negative one, -(n + 1), opens a
    // combination of n terms and is followed by the constant and n pairs of id and coefficient. So
    // -1 0.5 is the constant 0.5 alone, and -3 0 12 1 13 -1 has constant 0 and the terms 12 with 1
    // and 13 with -1.
    const Case cases[] = {
        {"a constant alone", "1 2 3 4 5 6", {"-1 0.5", "0", "0", "0", "0", "0"}, {"CTX c=0.5"}},
        {"two terms", "1 2 3 4 5 6", {"0", "-3 0 12 1 13 -1", "0", "0", "0", "0"},
         {"CTY c=0 (12,1) (13,-1)"}},
        {"rotations applied first", "4 5 6 1 2 3", {"0", "0", "0", "7", "8", "9"},
         {"RX 7", "RY 8", "RZ 9"}},
        {"line breaks are free", "3 2 1\n6 5 4", {"1 2", "3 4 5 6", "", "", "", ""},
         {"TZ 3", "TY 2", "TX 1", "RZ 6", "RY 5", "RX 4"}},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        VaGraphicMapping mapping;
        // Some cases use fewer than the 13 stated variables. That is no error for read, so its
        // result stays true, and the status is not checked here.
        ASSERT_TRUE(readText(mapping, mappingText(13, {record(4, c.order, c.values)}))) << c.name;
        const VaUnlockedBodyMap* map = mapping.bodyMap(4);
        ASSERT_NE(map, nullptr) << c.name;
        EXPECT_EQ(map->count(), 6) << c.name;
        EXPECT_EQ(drivenTransforms(*map), c.driven) << c.name;
        EXPECT_EQ(map->attributes().count(), 0) << c.name;
    }
}

// Each case puts a good record for body 2 ahead of a broken one, so the messages must name 2 as
// the last body read.
TEST_F(MappingFileTest, ABadRecordEmptiesTheMappingNamingTheLastGoodBody)
{
    const std::string good = record(2, "1 2 3 4 5 6", {"1", "0", "0", "0", "0", "0"});
    struct Case
    {
        const char* name;
        std::string bad;
        std::string message;
    };
    // The term count is shown decoded: -2001 stands for 2000 terms, and -2147483648 for
    // 2147483647, which still fits an int. In the case of a term id 0, -2 1 0 1 is one term with
    // constant 1, id 0 and coefficient 1. In the pair cut short, constant 1 and the pair 4 1 are
    // complete, and id 5 lacks its coefficient.
    const Case cases[] = {
        {"DOF 7", record(5, "1 2 3 4 5 7", {"0", "0", "0", "0", "0", "0"}),
         "Invalid transformation type (7) for body id 5."},
        {"DOF 0", record(5, "0 2 3 4 5 6", {"0", "0", "0", "0", "0", "0"}),
         "Invalid transformation type (0) for body id 5."},
        {"a DOF twice", record(5, "1 2 3 4 4 6", {"0", "0", "0", "0", "0", "0"}),
         "Transformation type 4 is specified more than once for body id 5."},
        {"body id -1", record(-1, "1 2 3 4 5 6", {"0", "0", "0", "0", "0", "0"}),
         "Invalid body id -1."},
        {"body id 65536", record(65536, "1 2 3 4 5 6", {"0", "0", "0", "0", "0", "0"}),
         "Invalid body id 65536."},
        {"the most negative count", record(5, "1 2 3 4 5 6", {"-2147483648 0", "0", "0", "0", "0", "0"}),
         "Invalid number of terms (2147483647) for transform #1, body 5."},
        {"2000 terms", record(5, "1 2 3 4 5 6", {"0", "0", "-2001 0", "0", "0", "0"}),
         "Invalid number of terms (2000) for transform #3, body 5."},
        {"a term id 0", record(5, "1 2 3 4 5 6", {"0", "-2 1 0 1", "0", "0", "0", "0"}),
         "Invalid system variable id in linear combination for transform #2, body id 5."},
        {"a pair cut short", "5\n1 2 3 4 5 6\n0 0 0 0 0 -3 1 4 1 5",
         "Cannot read sysvar/coefficent pair for transform #6, body id 5."},
        {"no constant", "5\n1 2 3 4 5 6\n0 0 0 -1", "Unable to read constant for linear "
                                                    "combination for transform #4, body 5."},
        {"a value missing", "5\n1 2 3 4 5 6\n0 0", "Unable to read system variable id for "
                                                  "transform #3, body 5."},
        {"a DOF missing", "5\n1 2 3", "Cannot read transformation type for body id 5."},
        {"no body id", "x", "Error reading body id\n"},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        VaGraphicMapping mapping;
        EXPECT_FALSE(readText(mapping, mappingText(3, {good, c.bad}))) << c.name;
        // Each layer adds its line on top: the file, then the body map with the last good body,
        // then the cause itself.
        EXPECT_EQ(statusTexts(), (std::vector<std::string>{
                                     "Unable to read file.",
                                     "Unable to read Body Map.  Last successfully read body map "
                                     "was for body 2.",
                                     c.message}))
            << c.name;
        // Even the good map of body 2 is gone, so callers get no partly read set of records.
        EXPECT_EQ(mapping.bodyMapCount(), 0) << c.name;
    }
}

// A repeated body is treated differently from a broken record: what was read before it is kept,
// and a single message is left without the outer lines.
TEST_F(MappingFileTest, ARepeatedBodyStopsReadingAndKeepsTheFirst)
{
    VaGraphicMapping mapping;
    const std::string text =
        mappingText(9, {record(3, "1 2 3 4 5 6", {"1", "0", "0", "0", "0", "0"}),
                        record(3, "1 2 3 4 5 6", {"9", "0", "0", "0", "0", "0"})});
    EXPECT_FALSE(readText(mapping, text));
    EXPECT_EQ(statusTexts(),
              std::vector<std::string>{"The mapping for body 3 is specified multiple times."});
    ASSERT_EQ(mapping.bodyMapCount(), 1);
    // The first record's id 1 stays; the second record's 9 is not taken.
    EXPECT_EQ(drivenTransforms(*mapping.bodyMap(3)), std::vector<std::string>{"TX 1"});
}

TEST_F(MappingFileTest, TestsTheHeaderOnStreamsAndFiles)
{
    const std::string body = "0\n0\n";
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> messages; // empty: accepted
    };
    // The minor version is not compared, so v1.5 passes. The first character of the version is
    // skipped as its letter: 1.0 without one leaves .0, which reads as 0.00 and is refused.
    const Case cases[] = {
        {"v1.0", kHeader + body, {}},
        {"v1.5", "Vyr Graphic Mapping File\nv1.5\n" + body, {}},
        {"text behind the header id", "Vyr Graphic Mapping File arm\nv1.0\n" + body, {}},
        {"v2.0", "Vyr Graphic Mapping File\nv2.0\n" + body,
         {"Unsupported datafile version 2.00.  Application uses version 1.00."}},
        {"no leading letter", "Vyr Graphic Mapping File\n1.0\n" + body,
         {"Unsupported datafile version 0.00.  Application uses version 1.00."}},
        {"no version", "Vyr Graphic Mapping File\nv\n", {"Unable to read datafile version number."}},
        {"another header", "Vyr Graphic Model File\nv1.0\n" + body, {"Invalid datafile header id."}},
    };
    // The same text goes through the stream check, the file check and the reader. All three must
    // agree on accepting it, and they differ in the lines they add around the cause.
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        std::istringstream in(c.text);
        EXPECT_EQ(VaCheckMappingHeader(in), c.messages.empty()) << c.name;
        EXPECT_EQ(statusTexts(), c.messages) << c.name;

        VtDefaultStatus.clear();
        const std::string path = directory.write("header.map", c.text);
        std::vector<std::string> fileMessages;
        if (!c.messages.empty()) {
            // The file check puts two lines of its own on top, so they precede the stream check's
            // message.
            fileMessages = {"Invalid datafile.", "Unable to validate datafile header."};
            fileMessages.insert(fileMessages.end(), c.messages.begin(), c.messages.end());
        }
        EXPECT_EQ(VaCheckMappingFile(VtStr(path.c_str())), c.messages.empty()) << c.name;
        EXPECT_EQ(statusTexts(), fileMessages) << c.name;

        // The reader adds its own lines to the header's.
        VtDefaultStatus.clear();
        VaGraphicMapping mapping;
        EXPECT_EQ(readText(mapping, c.text), c.messages.empty()) << c.name;
        if (!c.messages.empty()) {
            EXPECT_EQ(statusTexts().front(), "Unable to read file.") << c.name;
            EXPECT_TRUE(statusHasText("Unable to validate datafile header.")) << c.name;
        }
    }

    VtDefaultStatus.clear();
    // A first line of 81 characters fails as a read error and not as a wrong header id.
    std::istringstream longLine(std::string(81, 'V') + "\nv1.0\n");
    EXPECT_FALSE(VaCheckMappingHeader(longLine));
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Error reading file."});

    VtDefaultStatus.clear();
    const std::string missing = directory.file("missing.map");
    EXPECT_FALSE(VaCheckMappingFile(VtStr(missing.c_str())));
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Unable to open file '" + missing + "'."});
}

TEST_F(MappingFileTest, TheUsedVariableCountReplacesTheStatedOneWithAWarning)
{
    VaGraphicMapping mapping;
    const std::string text =
        mappingText(10, {record(1, "1 2 3 4 5 6", {"8", "0", "0", "0", "0", "-2 0 3 1"})});
    EXPECT_TRUE(readText(mapping, text));
    EXPECT_EQ(mapping.numSystemVariables(), 8);
    EXPECT_EQ(statusTexts(), std::vector<std::string>{
                                 "Mapping file specifies 10 variables, but actually uses 8 variables."});
    // The replacement is reported as a warning, which fits read having returned true.
    ASSERT_TRUE(VtDefaultStatus.first()->isWarning());
}

TEST_F(MappingFileTest, ReadsTheSectionsBehindTheRecords)
{
    // Every case starts with the same record, so body 1 must be there whatever happens in the
    // sections.
    const std::string records = mappingText(4, {record(1, "1 2 3 4 5 6", {"1", "0", "0", "0", "0", "0"})});
    const std::string blend = "BLEND_EFFECT_MAP {\n  SLIDER_GROUP: face\n  SLIDERS {\n    smile 4\n    frown 2\n  }\n}\n";
    const std::string pairs = "MATERIAL_TEXTURE_INDEX_MAPS {\n  3 2\n  7 1\n}\n";
    const std::string include = "INCLUDE {\n  FILE_NAME: other.map\n  BODY_ID_OFFSET: 100\n}\n";
    struct Case
    {
        const char* name;
        std::string sections;
        bool read;
        std::vector<std::string> messages; // newest first
        int blendMaps;
        int pairs;
        int includes;
    };
    // Sections read before an error are kept, which is why a bare END still leaves one
    // blend-effect map and a misplaced section still leaves its include. Pairs and blend-effect
    // maps may come in either order, but both must precede the includes. END with a colon stops
    // reading, so the text behind it is not examined.
    const Case cases[] = {
        {"every section", "# comment\n\n" + pairs + blend + include, true, {}, 1, 2, 1},
        {"END: ends reading", blend + "END:\n" + pairs + "anything at all", true, {}, 1, 0, 0},
        {"a bare END", blend + "END\n", false,
         {"Unable to read file.", "No ':' or '{' following tag 'END'."}, 1, 0, 0},
        {"the last section without a line end", blend + pairs.substr(0, pairs.size() - 1), true,
         {}, 1, 2, 0},
        {"a blend-effect map after an include", include + blend, false,
         {"BLEND_EFFECT_MAP must be specified before IMPORT."}, 0, 0, 1},
        {"pairs after an include", include + pairs, false,
         {"MATERIAL_TEXTURE_INDEX_MAPS must be specified before IMPORT."}, 0, 0, 1},
        {"a slider named twice", "BLEND_EFFECT_MAP {\n  SLIDER_GROUP: face\n  SLIDERS {\n    smile 4\n    frown 2\n    smile 4\n  }\n}\n",
         false,
         {"Unable to blend effect map.", "Slider smile appears multiple times with different mappings."},
         0, 0, 0},
        {"sliders without a group", "BLEND_EFFECT_MAP {\n  SLIDERS {\n    smile 4\n  }\n}\n", false,
         {"Unable to blend effect map.", "No SLIDER_GROUP specified in BLEND_EFFECT_MAP section."},
         0, 0, 0},
        {"a material id 0", "MATERIAL_TEXTURE_INDEX_MAPS {\n  0 2\n}\n", false,
         {"Unable to read material texture index maps.", "Invalid material id '0' specified."}, 0,
         0, 0},
        {"an include without a file", "INCLUDE {\n  BODY_ID_OFFSET: 1\n}\n", false,
         {"Unable to read include.", "No FILE_NAME specified."}, 0, 0, 0},
        {"an unknown tag", "SKIN {\n}\n", false,
         {"Unable to read file.", "Invalid tag 'SKIN' in mapping file."}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        VaGraphicMapping mapping;
        EXPECT_EQ(readText(mapping, records + c.sections), c.read) << c.name;
        std::vector<std::string> texts = statusTexts();
        // Compares only as many of the newest messages as the case lists. A case with an empty
        // list therefore says nothing about the status, for example about a warning on the
        // variable count.
        texts.resize(std::min(texts.size(), c.messages.size()));
        EXPECT_EQ(texts, c.messages) << c.name;
        EXPECT_EQ(static_cast<int>(mapping.blendEffectMaps().size()), c.blendMaps) << c.name;
        EXPECT_EQ(mapping.materialTextureIndexMaps().count, c.pairs) << c.name;
        EXPECT_EQ(mapping.includes().count, c.includes) << c.name;
        // A faulty section leaves the body maps in place, whereas a faulty record empties the
        // mapping.
        EXPECT_EQ(mapping.bodyMapCount(), 1) << c.name;
    }

    VtDefaultStatus.clear();
    VaGraphicMapping mapping;
    ASSERT_TRUE(readText(mapping, records + blend + pairs + include));
    EXPECT_EQ(mapping.sliderSysVarId("frown", "face"), 2);
    // Body 1 uses only id 1; the slider smile with id 4 brings the count to 4.
    EXPECT_EQ(mapping.numSystemVariables(), 4);
    // The list node's data points at the stored pointer, so it is cast to a pointer to a pointer
    // and dereferenced once.
    const VaMappingInclude* entry = *static_cast<VaMappingInclude* const*>(mapping.includes().head->data);
    EXPECT_STREQ(entry->fileName.c_str(), "other.map");
    EXPECT_EQ(entry->bodyIdOffset, 100);
    // The section gives no variable offset, and the entry then holds -1, the value with which
    // merge places ids behind the existing ones.
    EXPECT_EQ(entry->sysVarIdOffset, -1);
}

TEST_F(MappingFileTest, WritesWhatItReadsByteForByte)
{
    // The text is exactly what the writer produces: a space follows the constant and each pair,
    // hence the spaces at the ends of the combination values. The stated 13 is also the highest id
    // used, so the count comes out unchanged.
    const std::string records = mappingText(
        13, {record(3, "4 5 6 1 2 3", {"1", "-1 0.5 ", "-3 0 12 1 13 -1.25 ", "7", "8", "9"}),
             record(0, "1 2 3 6 5 4", {"0", "0", "0", "0", "0", "0"})});
    // Sections stand in the order in which they are written: pairs, blend-effect maps, includes.
    // The second include has no variable offset and is written without that line, while its body
    // offset of 0 is written.
    const std::string sections =
        "MATERIAL_TEXTURE_INDEX_MAPS {\n  3 2\n}\n"
        "BLEND_EFFECT_MAP {\n  SLIDER_GROUP: face\n  SLIDERS {\n    smile 4\n  }\n}\n"
        "INCLUDE {\n  FILE_NAME: arm.map\n  BODY_ID_OFFSET: 10\n  SYSTEM_VARIABLE_ID_OFFSET: 20\n}\n"
        "INCLUDE {\n  FILE_NAME: leg.map\n  BODY_ID_OFFSET: 0\n}\n";
    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"records alone end after the last record", records},
        {"with every section", records + sections},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        VaGraphicMapping mapping;
        ASSERT_TRUE(readText(mapping, c.text)) << c.name << "\n" << statusTexts().front();
        const std::string first = written(mapping);
        EXPECT_EQ(first, c.text) << c.name;
        // A second pass shows that the written text reads back to an equal mapping and is then
        // written the same again.
        VaGraphicMapping again;
        ASSERT_TRUE(readText(again, first)) << c.name;
        EXPECT_TRUE(again == mapping) << c.name;
        EXPECT_EQ(written(again), first) << c.name;

        // A compressed file is read through its decompressor.
        const std::string compressed = directory.file("mapping.map.gz");
        {
            VtCompOFStream out;
            out.open(VtStr(compressed.c_str()), VtDefaultStatus);
            out << mapping;
            // Closed before the file is read back, so that all of the compressed data has been
            // written out.
            out.close();
        }
        VaGraphicMapping unpacked;
        // readFile is given no hint that the file is compressed, apart from its name and contents.
        ASSERT_TRUE(unpacked.readFile(VtStr(compressed.c_str()), false)) << c.name;
        EXPECT_EQ(written(unpacked), first) << c.name;
    }

    // A map lacking DOFs is written completed with locked ones; two transforms of one DOF
    // cannot be written, and writeFile then leaves the old file.
    VaGraphicMapping mapping;
    VaUnlockedBodyMap partial(6);
    // Only DOF 5 is present, so the other five come from the writer.
    partial.addTransform(5, 2);
    mapping.addBodyMap(partial);
    const std::string path = directory.write("kept.map", "old contents");
    ASSERT_TRUE(mapping.writeFile(VtStr(path.c_str())));
    VaGraphicMapping back;
    ASSERT_TRUE(back.readFile(VtStr(path.c_str()), false));
    EXPECT_EQ(drivenTransforms(*back.bodyMap(6)), std::vector<std::string>{"RY 2"});
    EXPECT_EQ(back.bodyMap(6)->count(), 6);

    const std::string before = fileText(path);
    // A record has one value for each DOF, so two transforms of DOF 1 have no form in the file.
    VaUnlockedBodyMap twice(7);
    twice.addTransform(1, 1);
    twice.addTransform(1, 2);
    mapping.addBodyMap(twice);
    VtDefaultStatus.clear();
    EXPECT_FALSE(mapping.writeFile(VtStr(path.c_str())));
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{
                                 "Unable to write '" + path + "'.",
                                 "The body map of body 7 has more than one transform for DOF 1."}));
    // The refused write leaves the contents of the earlier successful one, byte for byte.
    EXPECT_EQ(fileText(path), before);
}

TEST_F(MappingFileTest, IncludesMergeTheirBodyMapsWithOffsets)
{
    const std::string sub = directory.write(
        "sub.map", mappingText(2, {record(3, "1 2 3 4 5 6", {"1", "2", "0", "0", "0", "0"})},
                               "BLEND_EFFECT_MAP {\n  SLIDER_GROUP: g\n  SLIDERS {\n    s 1\n  }\n}\n"));
    const std::string top = directory.write(
        "top.map", mappingText(5, {record(1, "1 2 3 4 5 6", {"5", "0", "0", "0", "0", "0"})},
                               "INCLUDE {\n  FILE_NAME: " + sub + "\n  BODY_ID_OFFSET: 100\n}\n"));

    // Without resolving, the include remains an entry and none of its bodies appear.
    VaGraphicMapping unresolved;
    ASSERT_TRUE(unresolved.readFile(VtStr(top.c_str()), false));
    EXPECT_EQ(unresolved.includes().count, 1);
    EXPECT_EQ(unresolved.bodyMap(103), nullptr);

    VaGraphicMapping mapping;
    ASSERT_TRUE(mapping.readFile(VtStr(top.c_str()), true)) << statusTexts().front();
    EXPECT_EQ(mapping.includes().count, 0);
    ASSERT_EQ(mapping.bodyMapCount(), 2);
    ASSERT_NE(mapping.bodyMap(103), nullptr);
    // Body 3 becomes 3 + 100 = 103. No variable offset is given, so ids 1 and 2 follow the 5
    // variables of the top file and become 6 and 7.
    EXPECT_EQ(drivenTransforms(*mapping.bodyMap(103)), (std::vector<std::string>{"TX 6", "TY 7"}));
    EXPECT_EQ(mapping.numSystemVariables(), 7);
    // The included file has a blend-effect map, but only its body maps are merged.
    EXPECT_TRUE(mapping.blendEffectMaps().empty());
    // Resolved, the mapping writes no INCLUDE section.
    EXPECT_EQ(written(mapping).find("INCLUDE"), std::string::npos);

    // Names under the data directory are written with its variable and expanded on reading.
    const std::string dataDirectory = directory.file("");
    ::setenv("QUARN_DATA_DIR", dataDirectory.c_str(), 1);
    // The unresolved mapping is the one to write here, because it still holds its include. The
    // variable must be set before this, as the writer shortens the name with it.
    const std::string text = written(unresolved);
    EXPECT_NE(text.find("  FILE_NAME: $QUARN_DATA_DIR/sub.map\n"), std::string::npos) << text;
    VaGraphicMapping expanded;
    ASSERT_TRUE(readText(expanded, text));
    const VaMappingInclude* entry = *static_cast<VaMappingInclude* const*>(expanded.includes().head->data);
    // The reader puts the directory back in, so the entry holds the full path again.
    EXPECT_EQ(std::string(entry->fileName.c_str()), sub);
    ::unsetenv("QUARN_DATA_DIR");
}

TEST_F(MappingFileTest, RefusesIncludeChainsThatLoopOrRunTooDeep)
{
    // Uses the full path in the temporary directory, so that the include does not depend on the
    // working directory.
    auto includeOf = [this](const std::string& name) {
        return "INCLUDE {\n  FILE_NAME: " + directory.file(name) + "\n  BODY_ID_OFFSET: 1\n}\n";
    };
    auto write = [&](const std::string& name, const std::string& includes) {
        // No variables and no records: the files differ in their includes alone.
        return directory.write(name, mappingText(0, {}, includes));
    };
    const std::string self = write("self.map", includeOf("self.map"));
    // The chain a, b, a is found when a comes up the second time, so the message names a, the file
    // read first.
    const std::string a = write("a.map", includeOf("b.map"));
    write("b.map", includeOf("a.map"));
    struct Case
    {
        const char* name;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"a file including itself", self, "Mapping file '" + self + "' includes itself."},
        {"a -> b -> a", a, "Mapping file '" + a + "' includes itself."},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        VaGraphicMapping mapping;
        EXPECT_FALSE(mapping.readFile(VtStr(c.path.c_str()), true)) << c.name;
        // The cause is reported once, however many levels return through it.
        EXPECT_EQ(countStatusText(c.message), 1) << c.name;
        // The newest line comes from the outermost read and names the file that was asked for.
        EXPECT_EQ(statusTexts().front(), "Unable to read file '" + c.path + "'.") << c.name;
        EXPECT_TRUE(statusHasText("Unable to include sub-mapping.")) << c.name;
    }

    // A chain of 16 includes below the first file is read; one more is refused.
    for (int depth : {16, 17}) {
        // The depth is part of the name, as in d16_0.map, so the two chains do not share files.
        std::string prefix = "d";
        prefix += std::to_string(depth);
        prefix += '_';
        for (int level = 0; level <= depth; ++level) {
            // Each file includes the next level; the last has no include and ends the chain.
            write(prefix + std::to_string(level) + ".map",
                  level < depth ? includeOf(prefix + std::to_string(level + 1) + ".map") : "");
        }
        VtDefaultStatus.clear();
        VaGraphicMapping mapping;
        const std::string first = directory.file(prefix + "0.map");
        // Only the chain of depth 16 may be read; with 17 the limit is reported exactly once.
        EXPECT_EQ(mapping.readFile(VtStr(first.c_str()), true), depth == 16) << depth;
        EXPECT_EQ(countStatusText("Mapping includes are nested deeper than 16 levels."),
                  depth == 16 ? 0 : 1)
            << depth;
    }
}

}  // namespace
