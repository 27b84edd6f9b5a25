/*
 * Feeds the inside of a body section to VaMDBody::read, without the opening BODY line, and
 * compares the messages it leaves in VtDefaultStatus. The other tests check the text that write
 * produces and the matrix that coordinateSystem builds from translation and angles. The status
 * list is global, so the fixture empties it around a test and the message table empties it again
 * after each row.
 */
#include "modeldata/model_data_body.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

class ModelDataBodyTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

const std::string kFrame = "COORDINATE_SYSTEM {\n  TRANSLATION: 1 2 3\n  ROTATION: 0 0 0 X Y Z\n}\n";

TEST_F(ModelDataBodyTest, BodySectionMessages)
{
    struct Case { const char* name; std::string text; std::vector<std::string> messages; };
    // Messages run from the outer context to the cause. Reading stops at the first unknown key:
    // NAME followed by COLOR gives one message, with no second one about the absent
    // COORDINATE_SYSTEM.
    const Case cases[] = {
        {"no coordinate system", "NAME: arm\n", {"No COORDINATE_SYSTEM specified in BODY section."}},
        {"no name", "ID: 3\n", {"No NAME specified in BODY section."}},
        {"unknown key after the name", "NAME: arm\nCOLOR: red\n",
         {"Unrecognized key word \"COLOR\" in BODY section for body \"arm\"."}},
        {"unknown key before the name", "COLOR: red\nNAME: arm\n",
         {"Unrecognized key word \"COLOR\" in BODY section."}},
        {"two translation numbers", "NAME: arm\nCOORDINATE_SYSTEM {\n  translation: 1 2\n}\n",
         {"Unable to read COORDINATE_SYSTEM section for body \"arm\".",
          "Unable to read value for TRANSLATION.", "Invalid Z component", "No value given."}},
        {"parent with a blank", "NAME: arm\n" + kFrame + "PARENT_NAME: upper body\n",
         {"Invalid value for PARENT_NAME for body \"arm\".", "Body names cannot contain spaces."}},
        {"bad id", "NAME: arm\nID: x\n", {"Unable to read ID for body \"arm\".",
                                           "Invalid integer value."}},
        {"no rotation", "NAME: arm\nCOORDINATE_SYSTEM {\n  TRANSLATION: 1 2 3\n}\n",
         {"Unable to read COORDINATE_SYSTEM section for body \"arm\".",
          "No ROTATION specified in COORDINATE_SYSTEM section."}},
    };
    for (const Case& c : cases) {
        VaMDBody body;
        std::istringstream in(c.text);
        body.read(in);
        EXPECT_EQ(statusTexts(), c.messages) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(ModelDataBodyTest, KeysInAnyCaseAndOrderWriteBackInFixedOrder)
{
    VaMDBody body;
    std::istringstream in("parent_name: hips\n" + kFrame + "id: 12 extra\nname: arm\n");
    body.read(in);
    // The streamed text is evaluated only if the assertion fails, so front() is not called on an
    // empty list.
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_TRUE(body.hasId);
    // Text after the number is ignored: "12 extra" reads as 12.
    EXPECT_EQ(body.id, 12);
    std::ostringstream out;
    body.write(out);
    EXPECT_EQ(out.str(), "BODY {\n  NAME: arm\n  ID: 12\n  COORDINATE_SYSTEM {\n"
                         "    TRANSLATION: 1 2 3\n    ROTATION: 0 0 0 X Y Z\n  }\n"
                         "  PARENT_NAME: hips\n}\n");

    VaMDBody orphan;
    orphan.name = "arm";
    std::ostringstream failed;
    orphan.write(failed);
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Unable to write file."});
}

TEST_F(ModelDataBodyTest, CoordinateSystemComposesTheAxesInOrder)
{
    VaMDBody body;
    body.translation[0] = 5.0f;
    // Angles are in radians.
    body.rotation[2] = static_cast<float>(M_PI / 2);  // about Z
    const VtCoordSystem frame = body.coordinateSystem();
    // Row-vector convention: the X axis row turns into Y.
    EXPECT_NEAR(frame(0, 0), 0.0f, 1e-6f);
    // Taking the absolute value leaves the direction of the turn open; the check is that X lands
    // on the Y axis.
    EXPECT_NEAR(std::fabs(frame(0, 1)), 1.0f, 1e-6f);
    // Row 3 holds the translation, and column 3 stays 0 0 0 1.
    EXPECT_EQ(frame(3, 0), 5.0f);
    EXPECT_EQ(frame(3, 3), 1.0f);
    EXPECT_EQ(frame(0, 3), 0.0f);
}

}  // namespace
