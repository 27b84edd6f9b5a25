#include "capture/reference_markers.h"

#include "calibration/calibration_test_support.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

constexpr const char* kResultsHead = " Global Coordinates\n Results for Field            1\n   Pt       X         Y         Z\n";

std::string resultsFile(const std::string& points) { return std::string(kResultsHead) + points; }

class ReferenceMarkersTest : public calibration_test::TempDirTest
{
protected:
    void SetUp() override
    {
        calibration_test::TempDirTest::SetUp();
        test_support::fillTestSystemServices();
    }
};

TEST_F(ReferenceMarkersTest, PathsResolveUnderTheTrackerDirectoryUnlessExplicit)
{
    setenv("QUARN_MOKAR_DIR", "/tracker", 1);
    unsetenv("VYR_MOKAR_DIR");
    EXPECT_EQ(std::string(referenceFilePath("markers.ref").c_str()), "/tracker/reference/markers.ref");
    for (const char* name : {"/data/x", "./x", "../x"}) {
        EXPECT_EQ(std::string(referenceFilePath(name).c_str()), name);
    }
    unsetenv("QUARN_MOKAR_DIR");
}

TEST_F(ReferenceMarkersTest, ReadsBothForms)
{
    struct Case
    {
        const char* name;
        std::string text;
        int capacity;
        int expected;
        float lastX;
    };
    const Case cases[] = {
        {"point list", "3\n1 2 3\n4 5 6\n7 8 9\n", 3, 3, 7.0f},
        {"point list, white space first", " \t\n2 1 2 3 -4 5 6", 5, 2, -4.0f},
        {"results form", std::string(" \n").append(resultsFile("   1  1 2 3\n   2  -1 0 0\n")), 3, 2, -1.0f},
        {"results form without points", resultsFile(""), 3, 0, 0.0f},
        {"zero count", "0\n", 3, 0, 0.0f},
    };
    for (const Case& c : cases) {
        float out[5][3] = {};
        std::istringstream in(c.text);
        VtStr error("unset");
        EXPECT_EQ(readReferencePoints(out, c.capacity, in, error), c.expected) << c.name;
        EXPECT_TRUE(error.isNull()) << c.name << ": " << error.c_str();
        if (c.expected > 0) {
            EXPECT_FLOAT_EQ(out[c.expected - 1][0], c.lastX) << c.name;
        }
    }
}

TEST_F(ReferenceMarkersTest, ReadErrorsNameTheReason)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"count above capacity", "4\n1 2 3 4 5 6 7 8 9 1 2 3\n", "Invalid point count in reference file"},
        {"negative count", "-1\n", "Invalid point count in reference file"},
        {"no count", "x\n", "reading point count in reference points file"},
        {"short triple", "3\n1 2 3\n4 5\n", "reading point 2 in reference file"},
        {"missing point", resultsFile("   1  1 2 3\n   2  1 2 3\n   4  1 2 3\n"),
         "Point 3 is missing from the reference file."},
        {"results above capacity", resultsFile("   4  1 2 3\n"), "Invalid point count in reference file"},
    };
    for (const Case& c : cases) {
        float out[7][3] = {};
        std::istringstream in(c.text);
        VtStr error;
        const int capacity = std::string(c.name) == "missing point" ? 7 : 3;
        EXPECT_EQ(readReferencePoints(out, capacity, in, error), 0) << c.name;
        EXPECT_EQ(std::string(error.c_str()), c.error) << c.name;
    }
}

TEST_F(ReferenceMarkersTest, CoordinatesBeyondTheFloatRangeAreRefusedNamingFileAndLine)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"point list", "3\n1 2 3\n4 1e39 6\n7 8 9\n",
         "ref.txt, line 3: Invalid floating point value for point 2 in reference file"},
        {"point list, z on the next line", "2\n1 2 3\n4 5\n-1e39\n",
         "ref.txt, line 4: Invalid floating point value for point 2 in reference file"},
        {"results form", resultsFile("   1  1 2 3\n   2  1 2 1e39\n"),
         "ref.txt, line 5: Invalid floating point value for point 2."},
    };
    for (const Case& c : cases) {
        float out[3][3] = {};
        std::istringstream in(c.text);
        VtStr error;
        EXPECT_EQ(readReferencePoints(out, 3, in, error, VtStr("ref.txt")), 0) << c.name;
        EXPECT_NE(std::string(error.c_str()).find(c.error), std::string::npos)
            << c.name << ": " << error.c_str();
    }
}

TEST_F(ReferenceMarkersTest, BrokenResultsFormCarriesTheReaderMessages)
{
    float out[3][3] = {};
    std::istringstream in(resultsFile("   0  1 2 3\n"));
    VtStr error;
    EXPECT_EQ(readReferencePoints(out, 3, in, error), 0);
    const std::string text = error.c_str();
    EXPECT_NE(text.find("ERROR: Invalid reference file"), std::string::npos) << text;
    EXPECT_NE(text.find("Invalid point id 0."), std::string::npos) << text;
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

TEST_F(ReferenceMarkersTest, MapPicksFilePointsByMarkerId)
{
    MarkerIdMap map;
    map.ids.append(2);
    map.ids.append(1);
    float out[3][3] = {{0, 0, 0}, {0, 0, 0}, {-7, -7, -7}};
    std::istringstream in("2\n10 11 12\n20 21 22\n");
    EXPECT_EQ(readReferencePointsMapped(out, 3, in, &map), 2);
    EXPECT_FLOAT_EQ(out[0][0], 20.0f);
    EXPECT_FLOAT_EQ(out[1][0], 10.0f);
    EXPECT_FLOAT_EQ(out[2][0], -7.0f);
}

TEST_F(ReferenceMarkersTest, MapIdsOutsideTheFileAndShortMapsKeepEntries)
{
    MarkerIdMap map;
    map.ids.append(5);  // beyond the three points read
    map.ids.append(0);  // none
    float out[3][3] = {{-1, -1, -1}, {-2, -2, -2}, {-3, -3, -3}};
    std::istringstream in("3\n1 1 1 2 2 2 3 3 3\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(readReferencePointsMapped(out, 3, in, &map), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "number is 2, but the max number is 1\n");
    EXPECT_FLOAT_EQ(out[0][0], -1.0f);
    EXPECT_FLOAT_EQ(out[1][0], -2.0f);
    EXPECT_FLOAT_EQ(out[2][0], -3.0f);
}

using ReferenceMarkersDeathTest = ReferenceMarkersTest;

TEST_F(ReferenceMarkersDeathTest, WrongCountsAndUnreadableFilesEndTheRun)
{
    const std::string nine =
        writeText("nine.ref", "9\n1 2 3 4 5 6 7 8 9\n1 2 3 4 5 6 7 8 9\n1 2 3 4 5 6 7 8 9\n");
    float table[10][3] = {};
    EXPECT_EXIT(loadReferenceMarkers(table, 10, nine.c_str(), nullptr), testing::ExitedWithCode(1),
                "9 markers in reference file, but 10 markers are needed");
    loadReferenceMarkers(table, 9, nine.c_str(), nullptr);
    EXPECT_FLOAT_EQ(table[8][2], 9.0f);

    const std::string missing = path("missing.ref");
    EXPECT_EXIT(readReferenceMarkers(table, 10, missing.c_str(), nullptr), testing::ExitedWithCode(1),
                "Error reading " + missing + ": No such file or directory");
    std::istringstream bad("x");
    EXPECT_EXIT(readReferencePointsOrTerminate(table, 10, bad), testing::ExitedWithCode(1),
                "reading point count in reference points file");
}

}  // namespace
