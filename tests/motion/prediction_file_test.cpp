/*
 * Feeds generated prediction text to the reader, from a string stream or a temporary file, and
 * checks the motion and the messages it leaves. One file yields one frame, and its value lines
 * must be numbered in sequence from 1. Errors arrive in the default status, which outlives a
 * single test, so the fixture clears it on both sides. After a failed read the motion must be
 * empty.
 */
#include "motion/prediction_file.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {


// A prediction file of values numbered from 1, with the number of value k replaced by
// numberOf(k).
std::string predictionText(int values, int wrongAt = 0, int frameNumber = 12, const char* version = "1.00")
{
    // The first line goes on after the file's title, so reading it back shows that extra text
    // there is accepted.
    std::string text = std::string("Vyr System Variable Prediction File and more\nv") + version +
                       "\n Results for frame " + std::to_string(frameNumber) + " 01:02:03:04\n"
                       "    Value      #   Description\n";
    for (int k = 1; k <= values; ++k) {
        char line[64];
        // Value k is k / 2. The loop starts at 1, so the default wrongAt of 0 matches no line;
        // with wrongAt 4, the fourth line carries number 5.
        std::snprintf(line, sizeof line, "    %9.8g %3d\n", k * 0.5, k == wrongAt ? k + 1 : k);
        text += line;
    }
    return text;
}

class PredictionFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(PredictionFileTest, ReadsOneFrameOfAllValueLinesAndKeepsEarlierWarnings)
{
    // Reading must leave messages from before the call in the status.
    VtWarning("earlier warning");
    std::istringstream in(predictionText(37));
    VaMotion motion;
    readPredictionStream(motion, in);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"earlier warning"});
    ASSERT_EQ(motion.frameCount(), 1);
    EXPECT_EQ(motion.sysVarCount(), 37);
    EXPECT_EQ(motion.frameAt(0)->frameId(), 12);
    ASSERT_EQ(motion.frameAt(0)->valueCount(), 37);
    // The last of 37 values sits at index 36 and is 37 * 0.5 = 18.5.
    EXPECT_FLOAT_EQ((*motion.frameAt(0))[36], 18.5f);
}

TEST_F(PredictionFileTest, FailureCases)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"wrong number", predictionText(6, 4),
         {"Invalid id for system variable 4.", "Unable to the read system variable after system variable id 3.",
          "Unable to read frame."}},
        {"frame 0", predictionText(3, 0, 0), {"Invalid frame id 0.", "Unable to read frame."}},
        {"version 2", predictionText(3, 0, 12, "2.0"),
         {"Unsupported datafile version 2.00.  Application uses version 1.00.", "Unable to validate datafile header.",
          "Not a valid Vyr System Variable Prediction File."}},
        {"long first line", std::string(81, 'V') + "\nv1.0\n",
         {"Error reading file.", "Unable to validate datafile header.",
          "Not a valid Vyr System Variable Prediction File."}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        VaMotion motion(1, 2);
        readPredictionStream(motion, in);
        EXPECT_EQ(takeStatusTexts(), c.messages) << c.name;
        EXPECT_TRUE(motion.isEmpty()) << c.name;
    }
}

TEST_F(PredictionFileTest, VersionOnePointFiveAndNoValuesAreAccepted)
{
    // Version 1.5 passes where 2.0 is refused. A table without lines still gives a frame, one with
    // no values.
    std::istringstream in(predictionText(0, 0, 3, "1.5"));
    VaMotion motion;
    readPredictionStream(motion, in);
    EXPECT_TRUE(takeStatusTexts().empty());
    ASSERT_EQ(motion.frameCount(), 1);
    EXPECT_EQ(motion.frameAt(0)->valueCount(), 0);
}

TEST_F(PredictionFileTest, ReadsFiles)
{
    test_support::TempDir dir("prediction");
    const std::string path = dir.write("pred.dat", predictionText(5));
    VaMotion motion;
    readPredictionFile(motion, path.c_str());
    EXPECT_TRUE(takeStatusTexts().empty());
    EXPECT_EQ(motion.sysVarCount(), 5);
    EXPECT_TRUE(checkPredictionFile(path.c_str()));

    const std::string absent = dir.file("absent.dat");
    // The motion still holds the frame read above; failing to open the file must clear it.
    readPredictionFile(motion, absent.c_str());
    const std::vector<std::string> messages = takeStatusTexts();
    ASSERT_FALSE(messages.empty());
    // Just the last message is compared, so others may come before it.
    EXPECT_EQ(messages.back(), "Unable to open file '" + absent + "'.");
    EXPECT_TRUE(motion.isEmpty());
}

} // namespace
