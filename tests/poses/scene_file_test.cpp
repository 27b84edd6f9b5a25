/*
 * Writes a scene to a temporary directory and compares the text with what the model data, mapping
 * and motion writers produce on their own, joined by "END:" lines. A second test checks that a
 * path in a missing directory gives an error and creates nothing.
 */
#include "poses/scene_file.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

class SceneFileTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

int endLines(const std::string& text)
{
    std::istringstream in(text);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line == "END:";
    return count;
}

TEST_F(SceneFileTest, SectionsFollowEachOtherAsTheirWritersMakeThem)
{
    test_support::TempDir dir;
    VaModelData modelData;
    VaGraphicMapping mapping;
    VaUnlockedBodyMap map(1);
    map.addTransform(4, 1);
    mapping.addBodyMap(map);
    VaMotion motion(1, 2);
    VaBodyScalingList scalings;

    const std::string path = dir.path() + "/scene.txt";
    VaWriteSceneFile(path.c_str(), modelData, mapping, motion, scalings);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts()[0];
    const std::string text = test_support::fileText(path);
    // One line closes the model data and one the mapping; the empty scaling list adds none.
    EXPECT_EQ(endLines(text), 2);
    std::ostringstream expected;
    modelData.write(expected);
    expected << "END:\n";
    mapping.write(expected);
    expected << "END:\n";
    motion.write(expected, VtDefaultStatus);
    EXPECT_EQ(text, expected.str());

    scalings.addInclude("other.scl", 3);
    // The same path is written again: 3 lines, not 2 + 3 = 5, show that the old content is
    // replaced and that a scaling section brings one more "END:".
    VaWriteSceneFile(path.c_str(), modelData, mapping, motion, scalings);
    EXPECT_EQ(endLines(test_support::fileText(path)), 3);
}

TEST_F(SceneFileTest, AMissingDirectoryWritesNothing)
{
    test_support::TempDir dir;
    const std::string path = dir.path() + "/missing/scene.txt";
    VaWriteSceneFile(path.c_str(), VaModelData(), VaGraphicMapping(), VaMotion(), VaBodyScalingList());
    EXPECT_TRUE(VtDefaultStatus.hasMessages());
    EXPECT_FALSE(VtDefaultStatus.isWarning());
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing"));
}

}  // namespace
