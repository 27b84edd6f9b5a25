/*
 * Checks how INCLUDE entries pull other model files into the one being read. Each test writes
 * small files into a temporary directory, reads the top one with readFile, and inspects the merged
 * model and VtDefaultStatus. All included files are read before the first is merged, so a read
 * failure leaves the model without any of their bodies. Merging shifts body ids, adds suffixes to
 * names and renames clashing materials, while a clash of bodies, vertex sets or slider groups is
 * an error.
 */
#include "modeldata/model_data.h"

#include "model/graphic_model.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ModelDataIncludeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        test_support::fillTestToolkitServices();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // its directory.
        ASSERT_TRUE(m_dir.ok());
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    // Writes a version-2 file of these entries; returns its path.
    std::string file(const std::string& name, const std::string& entries) const
    {
        // The version line matters: the same first line followed by v1.30 is refused in
        // FailuresWhileReadingMergeNothing.
        return m_dir.write(name, "Vyr Graphic Model File\nv2.00\n" + entries);
    }

    // GoogleTest builds a new fixture for each test, so file names may repeat between tests.
    // Inside a test the loops write top.mdl again for each case and count on the new text
    // replacing the old.
    test_support::TempDir m_dir;
};

// An empty id leaves the ID line out, which gives a body whose hasId is false.
std::string body(const std::string& name, const std::string& parent, const std::string& id = "")
{
    return "BODY {\n  NAME: " + name + "\n" + (id.empty() ? "" : "  ID: " + id + "\n") +
           "  COORDINATE_SYSTEM {\n    TRANSLATION: 0 0 0\n    ROTATION: 0 0 0 Z Y X\n  }\n"
           "  PARENT_NAME: " + parent + "\n}\n";
}

// The shininess serves to make two materials of one name differ, or agree, in content.
std::string material(const std::string& name, const std::string& shininess = "")
{
    return "MATERIAL {\n  NAME: " + name + "\n" +
           (shininess.empty() ? "" : "  SHININESS: " + shininess + "\n") + "}\n";
}

std::string include(const std::string& path, const std::string& offset = "",
                    const std::string& suffix = "")
{
    return "INCLUDE {\n  FILE_NAME: " + path + "\n" +
           (offset.empty() ? "" : "  BODY_ID_OFFSET: " + offset + "\n") +
           (suffix.empty() ? "" : "  BODY_NAME_SUFFIX: " + suffix + "\n") + "}\n";
}

std::vector<std::string> bodyNames(const VaModelData& model)
{
    std::vector<std::string> names;
    for (const VaMDBody* b : model.bodies) names.emplace_back(b->name.c_str());
    return names;
}

std::vector<std::string> materialNames(const VaModelData& model)
{
    std::vector<std::string> names;
    for (const VaMDMaterial* m : model.materials) names.emplace_back(m->name.c_str());
    return names;
}

TEST_F(ModelDataIncludeTest, OffsetAndSuffixRenameTheSubModel)
{
    const std::string arm =
        file("arm.mdl", body("arm", "GLOBAL", "1") + body("hand", "arm", "2") + body("nail", "hand") +
                            material("skin") +
                            "VERTICES {\n  NAME: arm_vertices\n  COORDINATES {\n    0 0 0\n"
                            "    1 0 0\n    0 1 0\n  }\n}\n"
                            "GEOMETRY {\n  BODY: arm\n  VERTICES: arm_vertices\n"
                            "  MATERIAL_GROUP {\n    MATERIAL: skin\n    POLYGONS {\n"
                            "      1 2 3\n    }\n  }\n}\n");
    VaModelData model;
    model.readFile(file("body.mdl", body("torso", "GLOBAL", "1") + include(arm, "100", "_L")).c_str(),
                   true);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    // A merged include is removed from the list, so an empty list shows that nothing is left to
    // resolve.
    EXPECT_TRUE(model.includes.isEmpty());
    EXPECT_EQ(bodyNames(model), (std::vector<std::string>{"torso", "arm_L", "hand_L", "nail_L"}));
    // The offset is added to the file's own id: 1 + 100 here and 2 + 100 for the hand. The nail
    // has no id and does not gain one.
    EXPECT_EQ(model.bodies[1]->id, 101);
    // GLOBAL is not a body of the included file and keeps its name, while the parent arm follows
    // its body and becomes arm_L.
    EXPECT_EQ(model.bodies[1]->parentName, "GLOBAL");
    EXPECT_EQ(model.bodies[2]->id, 102);
    EXPECT_EQ(model.bodies[2]->parentName, "arm_L");
    EXPECT_FALSE(model.bodies[3]->hasId);
    ASSERT_EQ(model.vertexSets.count(), 1);
    // The suffix goes behind the body name inside the set name, not at the end, and the geometry's
    // reference changes with it.
    EXPECT_EQ(model.vertexSets[0]->name, "arm_L_vertices");
    ASSERT_EQ(model.geometries.count(), 1);
    EXPECT_EQ(model.geometries[0]->bodyName, "arm_L");
    EXPECT_EQ(model.geometries[0]->verticesName, "arm_L_vertices");
    // No other material is called skin, so it keeps its name despite the suffix.
    EXPECT_EQ(materialNames(model), std::vector<std::string>{"skin"});
}

TEST_F(ModelDataIncludeTest, DifferentMaterialsOfOneNameGetNewNames)
{
    const std::string left = file("left.mdl", body("a", "GLOBAL") + material("wood", "5"));
    const std::string right = file("right.mdl", body("b", "GLOBAL") + material("wood", "7"));
    const std::string same = file("same.mdl", body("c", "GLOBAL") + material("wood", "3"));
    struct Case { const char* name; std::string includes; std::vector<std::string> materials; };
    // The top file has wood with shininess 3, and the included ones have 5, 7 or 3. A differing
    // material takes the include's suffix, or without one the next free number counting from 2. An
    // equal one is not added a second time.
    const Case cases[] = {
        {"suffixes", include(left, "", "_L") + include(right, "", "_R"), {"wood", "wood_L", "wood_R"}},
        {"no suffixes", include(left) + include(right), {"wood", "wood_2", "wood_3"}},
        {"an equal material serves", include(same), {"wood"}},
    };
    for (const Case& c : cases) {
        VaModelData model;
        model.readFile(file("top.mdl", material("wood", "3") + c.includes).c_str(), true);
        EXPECT_FALSE(VtDefaultStatus.hasMessages()) << c.name << ": " << statusTexts().front();
        EXPECT_EQ(materialNames(model), c.materials) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(ModelDataIncludeTest, FailuresWhileReadingMergeNothing)
{
    const std::string v1 = m_dir.write("old.mdl", "Vyr Graphic Model File\nv1.30\n");
    const std::string good = file("good.mdl", body("a", "GLOBAL"));
    const std::string missing = m_dir.file("missing.mdl");

    VaModelData model;
    model.readFile(file("v1.mdl", include(v1)).c_str(), true);
    const std::vector<std::string> texts = statusTexts();
    // The checks below index up to texts[3], so a shorter list must stop the test here.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[1], "Unable to include sub-model.");
    EXPECT_EQ(texts[2], "Unable to read '" + v1 + "'.");
    EXPECT_EQ(texts[3], "File is not a valid Vyr Graphic Model File.");
    VtDefaultStatus.clear();

    VaModelData second;
    // The good file comes first on purpose: if each file were merged as soon as it was read, body
    // a would already be in the model when the missing one fails.
    second.readFile(file("two.mdl", include(good) + include(missing)).c_str(), true);
    EXPECT_TRUE(statusHasText("Unable to include sub-model."));
    EXPECT_TRUE(second.bodies.isEmpty()) << "every file is read before the first merge";
    // Both entries stay in the list after the failure, including the one whose file could be read.
    EXPECT_EQ(second.includes.count(), 2);
}

TEST_F(ModelDataIncludeTest, SelfIncludesCyclesAndDeepNestingAreRefused)
{
    // file() on the directory only forms the path, so the text can name a file that is not written
    // yet.
    const std::string self = m_dir.file("self.mdl");
    file("self.mdl", include(self));
    VaModelData direct;
    direct.readFile(self.c_str(), true);
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{
                                 "Unable to read '" + self + "'.", "Unable to include sub-model.",
                                 "Model-data file '" + self + "' includes itself."}));
    VtDefaultStatus.clear();

    const std::string a = m_dir.file("a.mdl");
    const std::string b = file("b.mdl", include(a));
    file("a.mdl", include(b));
    VaModelData cycle;
    cycle.readFile(a.c_str(), true);
    EXPECT_TRUE(statusHasText("Model-data file '" + a + "' includes itself."));
    // One message comes from b.mdl, where a.mdl turns up again, and one from a.mdl, whose include
    // of b.mdl failed because of it.
    EXPECT_EQ(countStatusText("Unable to include sub-model."), 2);
    VtDefaultStatus.clear();

    // Seventeen files below the first: one level too deep.
    std::string inner = file("level17.mdl", body("deep", "GLOBAL"));
    // Builds the chain from the inside out, each file including the one made before it. inner ends
    // as level0.mdl with 17 files below it.
    for (int level = 16; level >= 0; --level)
        inner = file("level" + std::to_string(level) + ".mdl", include(inner));
    VaModelData deep;
    deep.readFile(inner.c_str(), true);
    EXPECT_TRUE(statusHasText("Model-data includes are nested deeper than 16 levels."));
    VtDefaultStatus.clear();

    VaModelData sixteen;
    // Starts one link further down the same chain, where 16 files lie below the first. That is the
    // deepest nesting accepted, and the innermost body arrives at the top with its name unchanged.
    sixteen.readFile(m_dir.file("level1.mdl").c_str(), true);
    EXPECT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_EQ(bodyNames(sixteen), std::vector<std::string>{"deep"});
}

TEST_F(ModelDataIncludeTest, MergeRefusesTakenNamesAndIds)
{
    const std::string group = "SLIDER_GROUP {\n  NAME: face\n  SLIDERS {\n    smile\n  }\n}\n";
    const std::string set = "VERTICES {\n  NAME: shared\n  COORDINATES {\n    0 0 0\n  }\n}\n";
    struct Case { const char* name; std::string top; std::string sub; std::string message; };
    // In each case one name or id is taken already. The id case uses different body names, so that
    // only the 5 can clash.
    const Case cases[] = {
        {"body name", body("arm", "GLOBAL"), body("arm", "GLOBAL") + material("skin"),
         "Duplicate body name arm."},
        {"body id", body("arm", "GLOBAL", "5"), body("leg", "GLOBAL", "5"), "Duplicate body id 5."},
        {"vertex set", set, body("leg", "GLOBAL") + set, "Duplicate vertex set name shared."},
        {"slider group", group, body("leg", "GLOBAL") + group, "Duplicate slider group name face."},
    };
    for (const Case& c : cases) {
        const std::string sub = file("sub.mdl", c.sub);
        VaModelData model;
        model.readFile(file("top.mdl", c.top + include(sub)).c_str(), true);
        const std::vector<std::string> texts = statusTexts();
        ASSERT_GE(texts.size(), 3u) << c.name;
        EXPECT_EQ(texts[1], "Unable to include file " + sub + ".") << c.name;
        EXPECT_EQ(texts[2], c.message) << c.name;
        // The top file's own bodies survive and none is added from the included file: the leg is
        // absent even when the clash is over a vertex set or slider group. Tops without a BODY
        // entry therefore stay at 0.
        EXPECT_EQ(model.bodies.count(), c.top.find("BODY") == std::string::npos ? 0 : 1) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(ModelDataIncludeTest, NestedIncludesMergeInnermostFirstIntoAGraphicModel)
{
    const std::string hand = file("hand.mdl", body("hand", "GLOBAL", "1"));
    const std::string arm = file("arm.mdl", body("arm", "GLOBAL", "1") + include(hand, "1", "_x"));
    VaModelData model;
    model.readFile(file("top.mdl", body("torso", "GLOBAL", "1") + include(arm, "10", "_L")).c_str(),
                   true);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_EQ(bodyNames(model), (std::vector<std::string>{"torso", "arm_L", "hand_x_L"}));
    // The hand is first merged into the arm file, giving 1 + 1 = 2 and hand_x, and then with it
    // into the top file, giving 2 + 10 = 12 and hand_x_L.
    EXPECT_EQ(model.bodies[2]->id, 12);
    VaGraphicModel graphic;
    model.toGraphicModel(graphic);
    // Bodies are placed at the index of their id, so the highest id 12 makes 13 entries although
    // only three bodies were defined.
    ASSERT_EQ(graphic.bodies.count(), 13);
    EXPECT_EQ(graphic.bodies[12]->name(), "hand_x_L");
}

}  // namespace
