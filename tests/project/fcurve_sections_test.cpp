/*
 * Parses curve sections from literal text and checks both the records that come out and the text
 * written back. The first two tests call the marker curve readers directly, handing them the
 * inside of a section without its name and outer braces. The third sends a whole project text
 * through the project reader, so that the weight scale line can act on the guide weights. Messages
 * collect in the global VtDefaultStatus, so it is cleared before a read whose messages matter and
 * again after messages have been left behind.
 */
#include "project/fcurve_sections.h"

#include "tests/project/project_text.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The writer adds the MARKER_WEIGHT_FCURVE braces and indents by two spaces, neither of which the
// bodies given to readMarkerWeightFCurve have, so expected texts must be in the wrapped form.
std::string writtenWeightCurve(const VhProject::MarkerPropertyFCurve<float>& curve)
{
    std::ostringstream out;
    writeMarkerWeightFCurve(out, curve);
    return out.str();
}

TEST(FCurveSectionsTest, TangentsInBothFormsReadAndWriteBack)
{
    VtDefaultStatus.clear();
    // TYPE and VALUE placed directly inside TANGENTS, with no IN or OUT block, describe both sides
    // at once: fixed with 2 fills the in side and the out side alike and sets bothEnds.
    const auto both = readMarkerWeightFCurve("MARKER_ID: 2\n"
                                             "KEY {\n"
                                             "  FRAME_ID: 5\n"
                                             "  VALUE: 0.5\n"
                                             "  TANGENTS {\n"
                                             "    TYPE: fixed\n"
                                             "    VALUE: 2\n"
                                             "  }\n"
                                             "}\n");
    // Stops here on failure because the optional is dereferenced next; the status text then tells
    // why the read failed.
    ASSERT_TRUE(both.has_value()) << statusMessageText(VtDefaultStatus).c_str();
    ASSERT_EQ(both->keys.count(), 1);
    const VhProject::KeyTangents<float>& t = both->keys[0].tangents.value;
    EXPECT_TRUE(t.bothEnds);
    EXPECT_EQ(t.inKind, VhProject::TangentFixed);
    EXPECT_EQ(t.outKind, VhProject::TangentFixed);
    EXPECT_EQ(t.inValue, 2.0f);
    EXPECT_EQ(t.outValue, 2.0f);
    // A key read in the short form is written in the short form again, not as two equal IN and OUT
    // blocks.
    EXPECT_EQ(writtenWeightCurve(*both), "MARKER_WEIGHT_FCURVE {\n"
                                         "  MARKER_ID: 2\n"
                                         "  KEY {\n"
                                         "    FRAME_ID: 5\n"
                                         "    VALUE: 0.5\n"
                                         "    TANGENTS {\n"
                                         "      TYPE: fixed\n"
                                         "      VALUE: 2\n"
                                         "    }\n"
                                         "  }\n"
                                         "}\n");

    // Separate IN and OUT blocks leave bothEnds false and let the two kinds differ. Neither block
    // has a VALUE line, and that is no error for flat and linear.
    const auto ends = readMarkerWeightFCurve("MARKER_ID: 2\n"
                                             "KEY {\n"
                                             "  FRAME_ID: 5\n"
                                             "  VALUE: 1\n"
                                             "  TANGENTS {\n"
                                             "    IN {\n"
                                             "      TYPE: flat\n"
                                             "    }\n"
                                             "    OUT {\n"
                                             "      TYPE: linear\n"
                                             "    }\n"
                                             "  }\n"
                                             "}\n");
    ASSERT_TRUE(ends.has_value());
    const VhProject::KeyTangents<float>& e = ends->keys[0].tangents.value;
    EXPECT_FALSE(e.bothEnds);
    EXPECT_EQ(e.inKind, VhProject::TangentFlat);
    EXPECT_EQ(e.outKind, VhProject::TangentLinear);
    // With no VALUE line the slope reads as 0.
    EXPECT_EQ(e.inValue, 0.0f);
    // Only a fragment is searched for. It shows that no VALUE line is written for flat or linear
    // sides, since TYPE is followed at once by the closing brace.
    EXPECT_NE(writtenWeightCurve(*ends).find("    TANGENTS {\n"
                                             "      IN {\n"
                                             "        TYPE: flat\n"
                                             "      }\n"
                                             "      OUT {\n"
                                             "        TYPE: linear\n"
                                             "      }\n"
                                             "    }\n"),
              std::string::npos);
    // Covers both reads above, as the status has not been cleared since the start of the test.
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    // A curve with no KEY block is valid and gives an empty key list, not a failed read.
    const auto bare = readMarkerWeightFCurve("MARKER_ID: 9\n");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->keys.count(), 0);
}

TEST(FCurveSectionsTest, BadKeysFailWithTheirMessages)
{
    struct Case
    {
        const char* name;
        bool point;  // a marker local curve, else a marker weight curve
        const char* key;
        // An outer section reports after the inner one that failed, so its message stands first:
        // the OUT section's message comes before the one about its VALUE.
        std::vector<std::string> newest;  // the newest messages, newest first
    };
    // Frames 0 and -5 are both refused, while frame 1 is accepted by the guide weight test below.
    // The point case gives two of three coordinates, so reading stops at Z.
    const Case cases[] = {
        {"cubic tangent", false, "FRAME_ID: 1\nVALUE: 1\nTANGENTS {\n  TYPE: cubic\n}\n",
         {"Unexpected value of cubic for TYPE."}},
        {"frame 0", false, "FRAME_ID: 0\nVALUE: 1\n", {"Invalid value for KEY.FRAME_ID."}},
        {"negative frame", false, "FRAME_ID: -5\nVALUE: 1\n", {"Invalid value for KEY.FRAME_ID."}},
        {"no value", false, "FRAME_ID: 3\n", {"No value specified for KEY.VALUE."}},
        {"two numbers", true, "FRAME_ID: 1\nVALUE: 1 2\n",
         {"Error reading KEY.VALUE.", "Unable to read Z value."}},
        {"bad out tangent", false, "FRAME_ID: 1\nVALUE: 1\nTANGENTS {\n  OUT {\n    VALUE: x\n  }\n}\n",
         {"Unable to read OUT section.", "Unable to read value for VALUE."}},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        // Every key text ends in a newline, which puts the closing brace on a line of its own.
        const std::string body = std::string("MARKER_ID: 1\nKEY {\n") + c.key + "}\n";
        // The two readers return different optional types, so only has_value() can be shared
        // between the branches.
        const bool read = c.point ? readMarkerLocalFCurve(body.c_str()).has_value()
                                  : readMarkerWeightFCurve(body.c_str()).has_value();
        EXPECT_FALSE(read) << c.name;
        std::vector<std::string> texts = statusTexts();
        // Compares just as many messages as the case lists, ignoring older ones. The smaller of
        // the two sizes is used so that a short list is not padded with empty strings and still
        // shows as a mismatch.
        texts.resize(std::min(texts.size(), c.newest.size()));
        EXPECT_EQ(texts, c.newest) << c.name;
    }
    VtDefaultStatus.clear();
}

TEST(FCurveSectionsTest, GuideWeightsAreSquaredUnlessTheFileSaysLinear)
{
    // Reads a project holding one guide weight key, with the scale line, if any, placed before the
    // curve. The check is an EXPECT because a fatal gtest assertion cannot be used in a function
    // that returns a value.
    const auto guideWeight = [](const std::string& scale, const char* value) {
        VtDefaultStatus.clear();
        VhProject project;
        const std::string text = std::string(kProjectHeader) + scale +
                                 "GUIDE_WEIGHT_FCURVE {\n"
                                 "  SYS_VAR_DESCRIPTION: \"hips tx\"\n"
                                 "  KEY {\n    FRAME_ID: 1\n    VALUE: " + value + "\n  }\n"
                                 "}\n";
        EXPECT_TRUE(readProjectText(project, text)) << statusMessageText(VtDefaultStatus).c_str();
        return project;
    };
    // No scale line means the same as quadratic: 3 becomes 9, and below 0.5 becomes 0.25.
    EXPECT_EQ(guideWeight("", "3").guideWeightFCurves()[0].keys[0].value, 9.0f);
    EXPECT_EQ(guideWeight("GUIDE_WEIGHT_SCALE: quadratic\n", "0.5").guideWeightFCurves()[0].keys[0].value, 0.25f);
    EXPECT_EQ(guideWeight("", "0").guideWeightFCurves()[0].keys[0].value, 0.0f);
    const VhProject linear = guideWeight("GUIDE_WEIGHT_SCALE: linear\n", "3");
    EXPECT_EQ(linear.guideWeightFCurves()[0].keys[0].value, 3.0f);
    EXPECT_EQ(linear.guideWeightFCurves()[0].sysVarName, "hips tx");

    // A written project says linear, so its weights read back as they were.
    const std::string written = projectText(linear);
    // The scale line has to be written with the curve. Without it the stored 3 would be squared to
    // 9 on the next read and the comparison below would fail.
    EXPECT_NE(written.find("GUIDE_WEIGHT_SCALE: linear\nGUIDE_WEIGHT_FCURVE {\n"), std::string::npos);
    VhProject back;
    ASSERT_TRUE(readProjectText(back, written));
    EXPECT_TRUE(back == linear);

    // An unknown scale word does not fail the read, and the weight stays 3 as it would under
    // linear.
    const VhProject unknown = guideWeight("GUIDE_WEIGHT_SCALE: cubed\n", "3");
    EXPECT_EQ(unknown.guideWeightFCurves()[0].keys[0].value, 3.0f);
    VtDefaultStatus.clear();
}

}  // namespace
