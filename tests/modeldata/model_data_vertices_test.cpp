/*
 * Feeds text sections through the model parser and checks the vertex sets that result, the status
 * messages, and the text written back. A slider group is parsed ahead of the sets, because blend
 * effects refer to its sliders and are stored with a position in that group. Errors collect in the
 * shared default status, so it has to be cleared between parses whose messages are compared. The
 * last test builds effect records by hand and checks copying, index offsets and duplicate
 * detection without the parser.
 */
#include "modeldata/model_data_vertices.h"

#include "modeldata/model_data.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The default status is shared by the whole process. Clearing it on both sides of a test keeps
// messages from leaking in or out, even when a fatal assertion ends the test early.
class ModelDataVerticesTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// A model data holding the slider group "face" with sliders smile and blink, then the
// top-level text parsed after it.
void parseWithGroup(VaModelData& model, const std::string& text)
{
    std::istringstream in("SLIDER_GROUP {\n  NAME: face\n  SLIDERS {\n    smile\n    blink\n"
                          "  }\n}\n" + text);
    model.parse(in, ".");
}

std::string vertices(const std::string& body)
{
    return "VERTICES {\n" + body + "}\n";
}

// With an empty group the SLIDER_GROUP line is left out altogether, which is how the tests ask for
// the group to be taken over from an earlier blend. The lines argument must bring its own
// indentation and line ends.
std::string blend(const std::string& group, const std::string& slider, const std::string& lines)
{
    return "    BLEND {\n" + (group.empty() ? "" : "      SLIDER_GROUP: " + group + "\n") +
           "      SLIDER_NAME: " + slider + "\n      VECTORS {\n" + lines + "      }\n    }\n";
}

std::string writtenSet(const VaModelData& model, int index)
{
    std::ostringstream out;
    // The slider groups are passed along because an effect stores its slider as a position, while
    // the text needs the slider's name.
    model.vertexSets[index]->write(out, model.sliderGroups);
    return out.str();
}

TEST_F(ModelDataVerticesTest, CoordinatesKeepThreeNumbersAndMayRunOverALineEnd)
{
    VaModelData model;
    // The first line gives (1, 2, 3) and its surplus 4 is dropped, so the next point starts on a
    // fresh line. "5 6" is one number short and takes the 7 from the line below. The blank line
    // before the closing brace adds no point.
    parseWithGroup(model, vertices("  NAME: arm_vertices\n  COORDINATES {\n    1 2 3 4\n"
                                   "    5 6\n    7\n    0 1 0.5\n\n  }\n"));
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    ASSERT_EQ(model.vertexSets.count(), 1);
    const VaMDVertices& set = *model.vertexSets[0];
    EXPECT_EQ(set.name, "arm_vertices");
    ASSERT_EQ(set.coordinates.count(), 3);
    const float expected[3][3] = {{1, 2, 3}, {5, 6, 7}, {0, 1, 0.5f}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(set.coordinates[i].x, expected[i][0]) << i;
        EXPECT_EQ(set.coordinates[i].y, expected[i][1]) << i;
        EXPECT_EQ(set.coordinates[i].z, expected[i][2]) << i;
    }

    // Without NAME the set has none and is written without a NAME line.
    VaModelData unnamed;
    parseWithGroup(unnamed, vertices("  COORDINATES {\n    1 2 3\n  }\n"));
    ASSERT_EQ(unnamed.vertexSets.count(), 1);
    EXPECT_TRUE(unnamed.vertexSets[0]->name.isNull());
    EXPECT_EQ(writtenSet(unnamed, 0), "VERTICES {\n  COORDINATES {\n    1 2 3\n  }\n}\n");
}

TEST_F(ModelDataVerticesTest, VectorsAndWeightsAndTheirMessages)
{
    // The expected messages run from the outermost section to the actual cause. An empty list
    // means that the set is accepted.
    struct Case { const char* name; std::string effects; std::vector<std::string> messages; };
    // Vertex "7" is read but "07" is refused. In the weights "0.5 3 0.5 0" each weight is followed
    // by its vertex, so the first pair is good and the second fails on index 0.
    const Case cases[] = {
        {"unit vector with vertex 7", blend("face", "smile", "        0 1 0 7\n"), {}},
        {"leading zero in the vertex", blend("face", "smile", "        0 1 0 07\n"),
         {"Unable to read \"v\" VERTICES section.", "Unable to read EFFECTS section.",
          "Unable to read BLEND section.", "Unable to read VECTORS section.",
          "Invalid vertex index value."}},
        {"weight for vertex 0",
         "    FLEX {\n      BODY: hips\n      WEIGHTS {\n        0.5 3 0.5 0\n      }\n    }\n",
         {"Unable to read \"v\" VERTICES section.", "Unable to read EFFECTS section.",
          "Unable to read FLEX effect.", "Invalid vertex index (0) in WEIGHTS section."}},
        {"weight without vertex",
         "    FLEX {\n      BODY: hips\n      WEIGHTS {\n        0.5\n      }\n    }\n",
         {"Unable to read \"v\" VERTICES section.", "Unable to read EFFECTS section.",
          "Unable to read FLEX effect.", "Unable to read vertex index in WEIGHTS section."}},
        {"undefined slider group", blend("body", "smile", "        1 0 0 1\n"),
         {"Unable to read \"v\" VERTICES section.", "Unable to read EFFECTS section.",
          "Unable to read BLEND section.", "Invalid SLIDER_GROUP 'body' specified."}},
        {"unknown slider", blend("face", "frown", "        1 0 0 1\n"),
         {"Unable to read \"v\" VERTICES section.", "Unable to read EFFECTS section.",
          "Unable to read BLEND section.", "Invalid SLIDER_NAME 'frown' specified."}},
        {"first blend without group", blend("", "smile", "        1 0 0 1\n"),
         {"Unable to read \"v\" VERTICES section.", "Unable to read EFFECTS section.",
          "Unable to read BLEND section.", "No SLIDER_GROUP specified in BLEND section."}},
    };
    // Eight points make vertex 7 an existing one, so the failing cases fail for the reason they
    // are named after.
    std::string eightPoints;
    for (int i = 0; i < 8; ++i) eightPoints += "    " + std::to_string(i) + " 0 0\n";
    for (const Case& c : cases) {
        VaModelData model;
        parseWithGroup(model, vertices("  NAME: v\n  COORDINATES {\n" + eightPoints + "  }\n"
                                       "  EFFECTS {\n" + c.effects + "  }\n"));
        EXPECT_EQ(statusTexts(), c.messages) << c.name;
        // One bad effect costs the whole set: no partly read set is left in the model.
        EXPECT_EQ(model.vertexSets.count(), c.messages.empty() ? 1 : 0) << c.name;
        // Messages add up over parses, so without this the next case would also see those of the
        // case before it.
        VtDefaultStatus.clear();
    }

    VaModelData model;
    parseWithGroup(model, vertices("  NAME: v\n  COORDINATES {\n" + eightPoints + "  }\n"
                                   "  EFFECTS {\n" +
                                   blend("face", "smile", "        0 1 0 7\n        0.5 -2 1e1 3\n") +
                                   "  }\n"));
    // The streamed text is evaluated only when the assertion fails, so front() is not called on an
    // empty list after a good parse.
    ASSERT_EQ(model.vertexSets.count(), 1) << statusTexts().front();
    const VaMDBlendVEffects& effect = *model.vertexSets[0]->blendEffects[0];
    ASSERT_EQ(effect.vectors.count(), 2);
    EXPECT_EQ(effect.vectors[0].x, 0.0f);
    EXPECT_EQ(effect.vectors[0].y, 1.0f);
    EXPECT_EQ(effect.vectors[0].z, 0.0f);
    EXPECT_EQ(effect.vectors[0].vertex, 7);
    EXPECT_EQ(effect.vectors[1].x, 0.5f);
    EXPECT_EQ(effect.vectors[1].y, -2.0f);
    EXPECT_EQ(effect.vectors[1].z, 10.0f);
    EXPECT_EQ(effect.vectors[1].vertex, 3);
    EXPECT_EQ(effect.sliderGroup, "face");
    // The group lists smile first, but positions follow the sorted names: blink is 0 and smile is
    // 1.
    EXPECT_EQ(effect.sliderPosition, 1) << "smile sorts after blink";
}

TEST_F(ModelDataVerticesTest, BlankLinesFailDirectlyInsideTheSetButNotInsideNumberLists)
{
    VaModelData blank;
    // Directly inside the set each line is expected to start with a tag, so the blank line is read
    // as an empty one, which is why the message quotes ''.
    parseWithGroup(blank, vertices("  NAME: v\n\n  COORDINATES {\n    1 2 3\n  }\n"));
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Unable to read \"v\" VERTICES section.",
                                                       "No ':' or '{' following tag ''."}));
    VtDefaultStatus.clear();

    VaModelData inside;
    // Inside a number list the comment line is passed over, and the points before and after it
    // both count.
    parseWithGroup(inside, vertices("  COORDINATES {\n    1 2 3\n    # a comment\n    4 5 6\n  }\n"));
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(inside.vertexSets.count(), 1);
    EXPECT_EQ(inside.vertexSets[0]->coordinates.count(), 2);
}

TEST_F(ModelDataVerticesTest, SecondBlendUsesTheFirstGroupAndBlendIsWrittenBeforeFlex)
{
    VaModelData model;
    // The input has FLEX first and leaves the group out of the second BLEND. The output puts both
    // blends ahead of the flex effect and spells out the group that the second one took over.
    parseWithGroup(model,
                   vertices("  NAME: v\n  COORDINATES {\n    0 0 0\n    1 1 1\n  }\n  EFFECTS {\n"
                            "    FLEX {\n      BODY: hips\n      WEIGHTS {\n        0.25 1\n"
                            "        0.75 2\n      }\n    }\n" +
                            blend("face", "smile", "        1 0 0 1\n") +
                            blend("", "blink", "        0.5 0.25 2 2\n") + "  }\n"));
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    const VaMDVertices& set = *model.vertexSets[0];
    ASSERT_EQ(set.blendEffects.count(), 2);
    EXPECT_EQ(set.blendEffects[1]->sliderGroup, "face");
    // Effects stay in the order they were read, whatever their slider positions: smile at index 0
    // has position 1, blink at index 1 has position 0.
    EXPECT_EQ(set.blendEffects[1]->sliderPosition, 0);
    EXPECT_EQ(set.blendEffects[0]->sliderPosition, 1);
    EXPECT_EQ(writtenSet(model, 0),
              "VERTICES {\n  NAME: v\n  COORDINATES {\n    0 0 0\n    1 1 1\n  }\n  EFFECTS {\n"
              "    BLEND {\n      SLIDER_GROUP: face\n      SLIDER_NAME: smile\n      VECTORS {\n"
              "        1 0 0 1\n      }\n    }\n"
              "    BLEND {\n      SLIDER_GROUP: face\n      SLIDER_NAME: blink\n      VECTORS {\n"
              "        0.5 0.25 2 2\n      }\n    }\n"
              "    FLEX {\n      BODY: hips\n      WEIGHTS {\n        0.25 1\n        0.75 2\n"
              "      }\n    }\n  }\n}\n");
}

TEST_F(ModelDataVerticesTest, EffectRecordOperations)
{
    VaMDVertices a;
    auto* flex = new VaMDFlexVEffects();
    flex->body = "hips";
    flex->weights.append({0.5f, 1});
    flex->weights.append({0.5f, 2});
    a.flexEffects.append(flex);
    auto* vectors = new VaMDBlendVEffects();
    vectors->vectors.append({1, 0, 0, 2});
    a.blendEffects.append(vectors);
    EXPECT_TRUE(flex->hasDistinctVertices());

    VaMDVertices b;
    b.appendEffects(a);
    b.appendEffects(a);
    // The offset is added to blend and flex vertices alike. It touches both appended copies, so
    // vertex 2 becomes 12 in each, while the source keeps its 2.
    b.offsetEffectVertices(10);
    ASSERT_EQ(b.flexEffects.count, 2);
    ASSERT_EQ(b.blendEffects.count(), 2);
    EXPECT_EQ(b.blendEffects[1]->vectors[0].vertex, 12);
    // Indexing flexEffects gives the address of a slot and needs the cast, whereas blendEffects is
    // typed and gives the record pointer directly.
    const auto* copied = *static_cast<VaMDFlexVEffects**>(b.flexEffects[1]);
    EXPECT_EQ(copied->weights[1].vertex, 12);
    EXPECT_EQ(flex->weights[1].vertex, 2) << "copies are deep";

    // A second weight for vertex 1 is enough to lose distinctness, although its value differs from
    // the first.
    flex->weights.append({0.1f, 1});
    EXPECT_FALSE(flex->hasDistinctVertices());
}

}  // namespace
