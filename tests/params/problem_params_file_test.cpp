/*
 * Checks how lines of parameter text become problems, distance constraints and run settings, and
 * how single tags are changed later while tracking. The fixture writes the text to a temporary
 * file, reads it into a flat list of tag and value entries and builds from that list into its own
 * members, which the assertions inspect. Live changes work on those same members, so a test builds
 * first and changes afterwards. A refused live change shows as a return code plus a message in the
 * global status, whereas a bad start-up file ends the process and is checked in a child process.
 */
#include "params/problem_params_file.h"

#include "params/mokar_params.h"
#include "params/params_services.h"
#include "system/environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The models the fake reader was asked for.
std::vector<std::string> modelsRead;

// Copies the path into a std::string, so the record does not depend on the VtStr handed in. The
// model parameter stays unnamed because nothing may be done with it here.
void fakeReadAnalysisModel(AnalysisModel&, const VtStr& path) { modelsRead.push_back(path.c_str()); }

// The params code only hands the model on, so any storage stands in for it.
AnalysisModel& someModel()
{
    // Static, so the reference stays valid after the function returns.
    static long storage = 0;
    return *reinterpret_cast<AnalysisModel*>(&storage);
}

// Offers five marker weights, all 1, and hands out a pointer to its own array, so a weight changed
// through the interface can be read back from the weights field.
struct FakeAnalysisData : AnalysisDataInterface
{
    VtDArray<float> weights = VtDArray<float>(5, 1.0f);
    VtDArray<float>* markerWeights() override { return &weights; }
};

// Returns the first message in the global status, or an empty string when there is none. A test
// that provokes several failures has to clear the status in between, or it reads the earliest one
// again.
std::string lastMessage()
{
    const VtStatus::Message* m = VtDefaultStatus.first();
    return m != nullptr ? m->text().c_str() : "";
}

// Holds the state a run would own. GoogleTest constructs a new fixture for each test, so the
// members start empty, while the status, the services table and the environment are global and
// have to be reset by hand.
class ProblemParamsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        test_support::fillTestSystemServices();
        paramsServices().readAnalysisModel = &fakeReadAnalysisModel;
        modelsRead.clear();
        VtSetDataDirectory("/data");
        // ANALYSIS_MODEL paths depend on this variable. One test unsets it and the environment
        // outlives the fixture, so it is set again for each test.
        setenv("VYR_DATA_DIR", "/data", 1);
        // A fatal failure in SetUp keeps the test body from running without a directory to write
        // to.
        ASSERT_TRUE(m_dir.ok());
    }
    void TearDown() override
    {
        VtDefaultStatus.clear();
        // The services table outlives the test, so the fake is taken out again.
        paramsServices().readAnalysisModel = nullptr;
    }

    // Builds the problems from a file of that text.
    void build(const std::string& text)
    {
        // Starts from an empty list on each call, so a second build sees only its own text. The
        // file name is the same each time, and the out-of-range tests look for it in the error
        // message.
        VtDArray<ProblemParamEntry> list;
        readParamFile(list, m_dir.write("problem.params", text).c_str());
        buildProblemsFromParams(list, m_problems, m_constraints, m_settings);
    }

    // Passes true for the live flag: a bad value then comes back as kParamRefused. With false, as
    // other tests call it, the start-up rules apply and a failure can end the process.
    int live(const char* tag, const char* value)
    {
        return setProblemParam(tag, value, m_problems, m_constraints, true, m_settings, m_floorHeight);
    }

    test_support::TempDir m_dir;
    VtDArray<Problem> m_problems;
    VtDArray<Constraint_t> m_constraints;
    ProblemFileSettings m_settings;
    float m_floorHeight = 0.0f;
};

constexpr const char* kAnalyze =
    "PROBLEM_TYPE: analyze\nPROBDEF_FILE: a.pdd\nLIMITS_FILE: a.lim\nSEARCH_PARAMS_FILE: a.sp\nBODYDEF_FILE: a.bd\n";

TEST_F(ProblemParamsFileTest, BuildsProblemsAndRunSettings)
{
    // Tags without a prefix mix run settings with those of problem 1, while PROBLEM2/ tags go to
    // the second problem.
    build(std::string(kAnalyze) +
          "FLOOR_Y: 2.5\nMAX_FRAME_SKIP: abc\nFRAME_SKIP: 3\nADAPTIVE_FRAME_SKIP: 1\n"
          "PROJECT_LIMITS_FILE: x.lim\nCONSTRAINT: 3 7 90 110 100 1\nCONSTRAINT: 1 2 1 2 1.5 2\n"
          "PROBLEM2/PROBLEM_TYPE: marker\nPROBLEM2/MARKER_ID_OFFSET: 40\n");
    ASSERT_EQ(m_problems.count(), 2);
    // The type word is stored as a number: analyze gives 5 and marker gives 4.
    EXPECT_EQ(m_problems[0].type, 5);
    // A relative definition file gets the data directory put in front.
    EXPECT_STREQ(m_problems[0].analysis.problemDefinitionFile.c_str(), "/data/a.pdd");
    EXPECT_EQ(m_problems[1].type, 4);
    EXPECT_EQ(m_problems[1].markerIdOffset, 40);
    // Each problem keeps its own entries in file order with the PROBLEM2/ prefix removed, so index
    // 0 is PROBLEM_TYPE and index 1 the offset.
    EXPECT_STREQ(m_problems[1].params[1].tag.c_str(), "MARKER_ID_OFFSET");
    const ProblemFileSettings& s = m_settings;
    // At start-up FLOOR_Y lands in the global tracker settings, not in the settings object built
    // here.
    EXPECT_FLOAT_EQ(trackerSettings.floorY, 2.5f);
    // The text abc is accepted for MAX_FRAME_SKIP and leaves 0, whereas the same text for
    // FRAME_SKIP ends the run.
    EXPECT_EQ(s.maxFrameSkip, 0);
    EXPECT_EQ(s.frameSkip, 3);
    EXPECT_EQ(s.adaptiveFrameSkip, 1);
    // Unlike the per-problem files, this name is kept as written, with no data directory in front.
    EXPECT_STREQ(s.problemParamFileNames[kLimitsFile].c_str(), "x.lim");
    // A file name that was never given stays null.
    EXPECT_TRUE(s.problemParamFileNames[kPatternFile].isNull());
    ASSERT_EQ(m_constraints.count(), 2);
    const Constraint_t& c = m_constraints[0];
    // Marker ids in the file count from 1 and are stored from 0, so 3 and 7 become 2 and 6. The
    // numbers after them are the minimum, maximum and reference distance, then the scaling mode.
    EXPECT_EQ(c.marker1, 2);
    EXPECT_EQ(c.marker2, 6);
    EXPECT_FLOAT_EQ(c.min, 90.0f);
    EXPECT_FLOAT_EQ(c.max, 110.0f);
    EXPECT_FLOAT_EQ(c.ref, 100.0f);
    // Scaling mode 1 leaves both flags at 0; mode 2, used by the second constraint, sets
    // scaleFromReference.
    EXPECT_EQ(c.scaled, 0);
    EXPECT_EQ(c.scaleFromReference, 0);
    EXPECT_EQ(m_constraints[1].scaleFromReference, 1);

    // A second read replaces the problems.
    build("PROBLEM_TYPE: marker\n");
    EXPECT_EQ(m_problems.count(), 1);
}

TEST_F(ProblemParamsFileTest, RequiredTagsPassWithAlternatives)
{
    // MODELS_FILE takes the place of BODYDEF_FILE, which would otherwise be reported as not
    // specified and end the run. PROBLEM3 is named before PROBLEM2, and problem 2 has no
    // PROBLEM_TYPE line, yet all three problems must exist. The OBJECT1 block is complete, with
    // three marker ids matched by three point locals.
    build("PROBLEM_TYPE: analyze\nPROBDEF_FILE: a\nLIMITS_FILE: b\nSEARCH_PARAMS_FILE: c\nMODELS_FILE: m\n"
          "PROBLEM3/PROBLEM_TYPE: undefined\nPROBLEM2/OBJECT1/BODY_ID: 4\nPROBLEM2/OBJECT1/TRANSLATION_SYSVARS: 1 2 3\n"
          "PROBLEM2/OBJECT1/ROTATION_SYSVARS: 4 5 6\nPROBLEM2/OBJECT1/ROTATION_ORDER: 0 1 2\n"
          "PROBLEM2/OBJECT1/MARKER_IDS: 1 2 3\nPROBLEM2/OBJECT1/POINT1_LOCALS: 0 0 0\n"
          "PROBLEM2/OBJECT1/POINT2_LOCALS: 1 0 0\nPROBLEM2/OBJECT1/POINT3_LOCALS: 0 1 0\n");
    ASSERT_EQ(m_problems.count(), 3);
    EXPECT_EQ(m_problems[1].objects.count(), 1);
}

TEST_F(ProblemParamsFileTest, AnalysisModelPathAndLoading)
{
    struct Case
    {
        const char* name;
        const char* file;  // null: no ANALYSIS_MODEL line
        const char* fallback;
        // The paths the reader must have been asked for, in order; an empty list means it must not
        // be called.
        std::vector<std::string> read;
    };
    // A path counts as absolute only when it starts with a slash; otherwise the data directory and
    // GRAPHICMODEL/ go in front, even if it contains a slash further on. An empty value still
    // counts as given, so it suppresses the fallback, which is used only when the tag never
    // appeared.
    const Case cases[] = {
        {"under the data directory", "arm.mdl", nullptr, {"/data/GRAPHICMODEL/arm.mdl"}},
        {"a slash is not enough", "models/arm.mdl", nullptr, {"/data/GRAPHICMODEL/models/arm.mdl"}},
        {"absolute", "/x/arm.mdl", "/g.mdl", {"/x/arm.mdl"}},
        {"empty reads nothing", "", "/g.mdl", {}},
        {"never given: the fallback", nullptr, "/g.mdl", {"/g.mdl"}},
        {"nothing at all", nullptr, nullptr, {}},
    };
    for (const Case& c : cases) {
        // Without this reset the path from an earlier row would remain, and the rows that never
        // give the tag would not reach the fallback.
        m_settings = ProblemFileSettings();
        modelsRead.clear();
        if (c.file != nullptr) {
            EXPECT_EQ(setProblemParam("ANALYSIS_MODEL", c.file, m_problems, m_constraints, false,
                                      m_settings, m_floorHeight), kParamTaken);
        }
        loadAnalysisModel(someModel(), c.fallback != nullptr ? VtStr(c.fallback) : VtStr(),
                          m_settings);
        // Comparing the whole list also catches a second read, such as the fallback being loaded
        // after the given path.
        EXPECT_EQ(modelsRead, c.read) << c.name;
    }
}

TEST_F(ProblemParamsFileTest, ReadsTheFileThenTheModelThenSetsUpTheTypes)
{
    const std::string path = m_dir.write("p.params", "ANALYSIS_MODEL: /m/arm.mdl\nPROBLEM_TYPE: marker\n");
    int sysVarTotal = 0;
    int markerTotal = 0;
    // The model path in the file is absolute, so the data directory plays no part, and the
    // fallback handed in is an empty VtStr.
    readProblemParamsFile(path.c_str(), someModel(), VtStr(), m_problems, sysVarTotal, markerTotal,
                          m_settings, m_constraints);
    EXPECT_EQ(m_problems.count(), 1);
    // A marker problem without EXTRA_MARKERS has one marker and uses three sysvars.
    EXPECT_EQ(sysVarTotal, 3);
    EXPECT_EQ(markerTotal, 1);
    EXPECT_EQ(modelsRead, std::vector<std::string>{"/m/arm.mdl"});
}

TEST_F(ProblemParamsFileTest, RoutesPrefixedTagsToTheirProblems)
{
    VtDArray<ProblemParamEntry> list;
    // Problem 2 is mentioned before problem 1 on purpose: the slot comes from the number in the
    // prefix, not from the order of appearance, so PROBLEM2 lands at index 1.
    list.append({"PROBLEM2/IMU1/NAME", "a"});
    list.append({"FLOOR_Y", "1"});
    list.append({"PROBLEM1/PROBLEM_TYPE", "marker"});
    // X is not a problem number, so this entry is passed on with its full tag instead of being
    // refused.
    list.append({"PROBLEMX/Y", "2"});
    list.append({"PROBLEM2/PORT", "9"});
    VtDArray<VtDArray<ProblemParamEntry>> perProblem;
    VtDArray<ProblemParamEntry> remaining;
    ASSERT_TRUE(routeProblemParams(list, perProblem, remaining));
    ASSERT_EQ(perProblem.count(), 2);
    ASSERT_EQ(perProblem[1].count(), 2);
    // Only the problem prefix is removed; the IMU1/ block prefix stays for the problem to
    // interpret.
    EXPECT_STREQ(perProblem[1][0].tag.c_str(), "IMU1/NAME");
    EXPECT_STREQ(perProblem[1][1].tag.c_str(), "PORT");
    EXPECT_STREQ(perProblem[0][0].tag.c_str(), "PROBLEM_TYPE");
    ASSERT_EQ(remaining.count(), 2);
    EXPECT_STREQ(remaining[1].tag.c_str(), "PROBLEMX/Y");

    // Problem numbers stop at 256. The good entries are still in the list, so FLOOR_Y would have
    // shown up in the remaining list had the refused call filled it.
    list.append({"PROBLEM257/X", "1"});
    VtDArray<ProblemParamEntry> untouched;
    // Live mode reports through the return value and the status; in a start-up file the same tag
    // ends the run.
    EXPECT_FALSE(routeProblemParams(list, perProblem, untouched, ParamMode::Live));
    EXPECT_EQ(lastMessage(), "Invalid tag specified: PROBLEM257/X.");
    EXPECT_TRUE(untouched.isEmpty());
}

TEST_F(ProblemParamsFileTest, SameParamsIgnoreOffsetsAndPatternFile)
{
    // Appends entries one by one, so each comparison below can be written as a literal list.
    auto list = [](std::initializer_list<ProblemParamEntry> entries) {
        VtDArray<ProblemParamEntry> l;
        for (const ProblemParamEntry& e : entries) l.append(e);
        return l;
    };
    const VtDArray<ProblemParamEntry> a =
        list({{"PROBLEM_TYPE", "marker"}, {"MARKER_ID_OFFSET", "3"}, {"EXTRA_MARKERS", "1"}});
    // The two lists differ in order, in PATTERN_FILE and in both offsets, none of which count.
    // PROBLEM_TYPE and EXTRA_MARKERS remain on either side with equal values.
    EXPECT_TRUE(sameProblemParams(a, list({{"PATTERN_FILE", "p"}, {"PROBLEM_TYPE", "marker"}, {"EXTRA_MARKERS", "1"},
                                           {"SYSVAR_ID_OFFSET", "9"}})));
    EXPECT_FALSE(sameProblemParams(a, list({{"PROBLEM_TYPE", "marker"}, {"EXTRA_MARKERS", "2"}})));
    // An entry missing from the second list and, in the next check, one missing from the first
    // both make a difference, so the comparison has to work in both directions.
    EXPECT_FALSE(sameProblemParams(a, list({{"PROBLEM_TYPE", "marker"}})));
    EXPECT_FALSE(sameProblemParams(a, list({{"PROBLEM_TYPE", "marker"}, {"EXTRA_MARKERS", "1"}, {"USE_HANDS", "1"}})));
}

TEST_F(ProblemParamsFileTest, LiveChangesApplyOrChangeNothing)
{
    // Problem 1 covers five markers starting at offset 10, matching the five weights of the fake.
    // Three problems of different types are built so that tags can be refused for the type they
    // are aimed at.
    build(std::string(kAnalyze) + "MARKER_ID_OFFSET: 10\nMARKER_COUNT: 5\nFRAME_SKIP: 2\nIMU1/NAME: hip\n"
                                  "PROBLEM2/PROBLEM_TYPE: openloop\nPROBLEM2/ELBOW_X_OFFSET: 1\n"
                                  "PROBLEM2/KNEE_X_OFFSET: 1\nPROBLEM3/PROBLEM_TYPE: marker\n");
    auto data = std::make_unique<FakeAnalysisData>();
    // Ownership moves to the problem on the next line, so this reference is kept to look at the
    // weights. It is valid as long as problem 1 holds the data.
    FakeAnalysisData& weights = *data;
    m_problems[0].analysis.analysisData = std::move(data);

    // A bad number is refused here, not fatal, and the old value 2 stays.
    EXPECT_EQ(live("FRAME_SKIP", "abc"), kParamRefused);
    EXPECT_EQ(lastMessage(), "Invalid FRAME_SKIP");
    EXPECT_EQ(m_settings.frameSkip, 2);

    // Ids count from 1 over the whole run: 12 becomes 11, less the offset 10 gives weight index 1.
    EXPECT_EQ(live("MARKER_WEIGHT", "12 0.5"), kParamTaken);
    EXPECT_FLOAT_EQ(weights.weights[1], 0.5f);
    // Ids 10 and 16 fall just outside the problem's range of 11 to 15. They would give index -1
    // and 5, so the tag is taken but no weight changes.
    EXPECT_EQ(live("MARKER_WEIGHT", "10 0.5"), kParamTaken);
    EXPECT_EQ(live("MARKER_WEIGHT", "16 0.5"), kParamTaken);
    EXPECT_FLOAT_EQ(weights.weights[0], 1.0f);
    EXPECT_FLOAT_EQ(weights.weights[4], 1.0f);

    EXPECT_EQ(live("PROBLEM2/WRIST_X_OFFSET", "2"), kParamTaken);
    // One offset serves both arms, and the right side gets it with the sign reversed: 2 is stored
    // as -2.
    EXPECT_FLOAT_EQ(m_problems[1].rightWristLocals.x, -2.0f);
    // Without a problem prefix the tag goes to problem 1, and IMU1 is index 0 there.
    EXPECT_EQ(live("IMU1/WEIGHT", "3"), kParamTaken);
    EXPECT_FLOAT_EQ(m_problems[0].analysis.imus[0].weight, 3.0f);
    // A plain file name is allowed while tracking and gets the data directory in front.
    EXPECT_EQ(live("PATTERN_FILE", "p.pat"), kParamTaken);
    EXPECT_STREQ(m_problems[0].patternFile.c_str(), "/data/p.pat");
    EXPECT_EQ(live("CONSTRAINT", "1 2 3 4 3.5 0"), kParamTaken);
    EXPECT_EQ(m_constraints.count(), 1);
    // Declined is a separate answer from refused: the tag is not known at all, as opposed to known
    // but not acceptable.
    EXPECT_EQ(live("NO_SUCH_TAG", "1"), kParamDeclined);
    // FLOOR_Y goes to the floor height handed in, not to the program's tracker settings.
    const float programFloor = trackerSettings.floorY;
    EXPECT_EQ(live("FLOOR_Y", "-3.5"), kParamTaken);
    EXPECT_FLOAT_EQ(m_floorHeight, -3.5f);
    EXPECT_EQ(trackerSettings.floorY, programFloor);

    struct Refused
    {
        const char* tag;
        const char* value;
        const char* message;
    };
    // The first rows would alter the layout of the run, or name a problem or block that does not
    // exist, such as PROBLEM4 or IMU2. Then come file names with a directory part or a leading
    // dot, which are refused while tracking. The rest are malformed values: a constraint needs six
    // numbers, and marker id 0 is invalid because ids start at 1. Layout messages quote the tag
    // with its prefix, while the value message for KNEE_Y_OFFSET leaves PROBLEM2/ out.
    const Refused refused[] = {
        {"MARKER_ID_OFFSET", "3", "Parameter 'MARKER_ID_OFFSET' cannot be changed while tracking"},
        {"PROBLEM4/KNEE_X_OFFSET", "1", "Parameter 'PROBLEM4/KNEE_X_OFFSET' cannot be changed while tracking"},
        {"PROBLEM_TYPE", "marker", "Parameter 'PROBLEM_TYPE' cannot be changed while tracking"},
        {"PROBLEM1/PROBLEM_TYPE", "marker", "Parameter 'PROBLEM1/PROBLEM_TYPE' cannot be changed while tracking"},
        {"IMU2/NAME", "knee", "Parameter 'IMU2/NAME' cannot be changed while tracking"},
        {"PROBLEM3/MARKER1/BODY_ID", "2", "Parameter 'PROBLEM3/MARKER1/BODY_ID' cannot be changed while tracking"},
        {"PROBLEM2/USE_HANDS", "1", "Parameter 'PROBLEM2/USE_HANDS' cannot be changed while tracking"},
        {"EXTRA_MARKERS", "1", "Parameter 'EXTRA_MARKERS' cannot be changed while tracking"},
        {"SYSVAR_OFFSET", "4 1", "Parameter 'SYSVAR_OFFSET' cannot be changed while tracking"},
        {"PATTERN_FILE", "../x", "Parameter 'PATTERN_FILE' takes only a plain file name while tracking"},
        {"ANALYSIS_MODEL", "/etc/m", "Parameter 'ANALYSIS_MODEL' takes only a plain file name while tracking"},
        {"IMU1/CALIBRATION", ".hidden", "Parameter 'IMU1/CALIBRATION' takes only a plain file name while tracking"},
        {"CONSTRAINT", "1 2 3 4 5", "Invalid CONSTRAINT"},
        {"CONSTRAINT", "0 2 3 4 5 0", "Invalid CONSTRAINT"},
        {"CONSTRAINT", "1 2 3 4 5 -1", "Invalid scaling mode"},
        {"PROBLEM2/KNEE_Y_OFFSET", "x", "Invalid KNEE_Y_OFFSET"},
        {"FLOOR_Y", "", "Invalid FLOOR_Y"},
    };
    for (const Refused& r : refused) {
        // lastMessage returns the oldest message, so each row needs an empty status.
        VtDefaultStatus.clear();
        EXPECT_EQ(live(r.tag, r.value), kParamRefused) << r.tag;
        EXPECT_EQ(lastMessage(), r.message) << r.tag;
    }
    // After all the refusals the run must look as it did before them: PROBLEM4 was not created,
    // problem 3 gained no marker, and the single constraint is the one accepted earlier.
    EXPECT_EQ(m_problems.count(), 3);
    EXPECT_EQ(m_problems[0].markerIdOffset, 10);
    EXPECT_EQ(m_problems[0].analysis.imus.count(), 1);
    EXPECT_EQ(m_problems[2].type, 4);
    EXPECT_TRUE(m_problems[2].markers.isEmpty());
    EXPECT_EQ(m_constraints.count(), 1);
    EXPECT_STREQ(m_problems[0].patternFile.c_str(), "/data/p.pat");
    EXPECT_TRUE(m_settings.analysisModelPath.isNull());
}

using ProblemParamsFileDeathTest = ProblemParamsFileTest;

// The alias gives the suite a name ending in DeathTest, which GoogleTest runs ahead of the other
// suites.
TEST_F(ProblemParamsFileDeathTest, StartUpFailuresEndTheRun)
{
    struct Case
    {
        const char* name;
        std::string text;
        // A regular expression searched for in the child's stderr, which is why some full stops
        // are escaped.
        const char* message;
    };
    const std::string analyze(kAnalyze);
    // Several rows give part of a group and expect the first missing member to be named:
    // ELBOW_X_OFFSET alone asks for KNEE_X_OFFSET, and MARKER2 without MARKER1 asks for
    // MARKER1/SYSVARS. MARKER_WEIGHT works as a live change but is unknown in a file. The last row
    // has four marker ids against three point locals.
    const Case cases[] = {
        {"per-type tag first", "PROBDEF_FILE: a.pdd\n", "Unknown tag 'PROBDEF_FILE' in problem params file"},
        {"remote needs its host", "PROBLEM3/PROBLEM_TYPE: remote\n",
         "Parameter 'HOSTNAME' not specified in parameters file"},
        {"type twice", "PROBLEM_TYPE: marker\nPROBLEM_TYPE: marker\n", "PROBLEM_TYPE defined more than once"},
        {"type after a prefixed tag", "PROBLEM2/PROBLEM_TYPE: marker\nPROBLEM_TYPE: marker\n",
         "PROBLEM_TYPE defined more than once"},
        {"scaling mode", "CONSTRAINT: 3 7 90 110 100 5\n", "Invalid scaling mode"},
        {"five numbers", "CONSTRAINT: 3 7 90 110 100\n", "Invalid CONSTRAINT"},
        {"problem cap", "PROBLEM257/X: 1\n", "Invalid tag specified: PROBLEM257/X\\."},
        {"frame skip", "FRAME_SKIP: abc\n", "Invalid FRAME_SKIP"},
        {"marker weight in a file", "MARKER_WEIGHT: 12 0.5\n", "Unknown tag 'MARKER_WEIGHT' in problem params file"},
        {"neither body file", "PROBLEM_TYPE: analyze\nPROBDEF_FILE: a\nLIMITS_FILE: b\nSEARCH_PARAMS_FILE: c\n",
         "Parameter 'BODYDEF_FILE' not specified in parameters file"},
        {"imu host", analyze + "PROBLEM2/PROBLEM_TYPE: analyze\nPROBLEM2/PROBDEF_FILE: a\nPROBLEM2/LIMITS_FILE: b\n"
                               "PROBLEM2/SEARCH_PARAMS_FILE: c\nPROBLEM2/BODYDEF_FILE: d\nPROBLEM2/IMU1/BODY_NAME: pelvis\n",
         "Parameter 'IMU1/HOSTNAME' not specified in parameters file"},
        {"steady filter", analyze + "STEADY1/BODY_NAME: hips\nSTEADY1/ROT_FILTER_LEVEL: 1\n",
         "Parameter 'STEADY1/TRANS_FILTER_LEVEL' not specified in parameters file"},
        {"hand locals", "PROBLEM2/PROBLEM_TYPE: openloop\nPROBLEM2/LEFT_HAND_MARKERS: 17 18 19\n",
         "Parameter 'LEFT_HAND1_LOCALS' in problem 2 not specified in parameters file"},
        {"limbs", "PROBLEM_TYPE: openloop\nELBOW_X_OFFSET: 1\n", "Parameter 'KNEE_X_OFFSET' not specified in parameters file"},
        {"closedloop feet", "PROBLEM_TYPE: closedloop\nPOINT11_LOCALS: 0 0 0\nPOINT12_LOCALS: 0 0 0\n"
                            "POINT17_LOCALS: 0 0 0\n",
         "Parameter 'LEFT_FOOT_1_LOCALS' not specified in parameters file"},
        {"object block", "PROBLEM_TYPE: marker\nOBJECT1/BODY_ID: 3\n",
         "Parameter 'OBJECT1/TRANSLATION_SYSVARS' not specified in parameters file"},
        {"face block", "PROBLEM_TYPE: marker\nFACE1/CHIN_ID: 3\n",
         "Parameter 'FACE1/HEAD_MARKER1_LOCALS' not specified in parameters file"},
        {"marker block", "PROBLEM_TYPE: marker\nMARKER2/MARKER_ID: 3\n",
         "Parameter 'MARKER1/SYSVARS' not specified in parameters file"},
        {"object locals count", "PROBLEM_TYPE: object\nBODY_ID: 1\nTRANSLATION_SYSVARS: 1 2 3\n"
                                "ROTATION_SYSVARS: 4 5 6\nROTATION_ORDER: 0 1 2\nMARKER_IDS: 1 2 3 4\n"
                                "POINT1_LOCALS: 0 0 0\nPOINT2_LOCALS: 0 0 0\nPOINT3_LOCALS: 0 0 0\n",
         "4 marker ids specified, but 3 locals were specified\\."},
    };
    for (const Case& c : cases) {
        // The build runs in a child process, so the fixture's members stay empty for the next row.
        // ExitedWithCode(1) asks for a regular exit; a crash or abort fails the test.
        EXPECT_EXIT(build(c.text), testing::ExitedWithCode(1), c.message) << c.name;
    }
}

TEST_F(ProblemParamsFileDeathTest, NumbersBeyondTheFloatRangeEndTheRunNamingTheFileAndLine)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* refusal;  // after "<path>, line <n>: "
        int line;
    };
    const std::string analyze(kAnalyze);
    // 1e39 is beyond the largest float, about 3.4e38, and would turn into infinity if it were
    // simply converted. NaN is refused in the same way. The position must survive routing, so one
    // row puts the bad number in a prefixed tag of problem 2.
    const Case cases[] = {
        {"run tag", "# floor\n\nFLOOR_Y: 1e39\n", "Invalid floating point value for FLOOR_Y", 3},
        {"constraint", "CONSTRAINT: 3 7 90 1e39 100 1\n", "Invalid floating point value for CONSTRAINT", 1},
        {"per-type float", "PROBLEM_TYPE: openloop\nKNEE_X_OFFSET: -1e39\n",
         "Invalid floating point value for KNEE_X_OFFSET", 2},
        {"per-type point", "PROBLEM_TYPE: openloop\n# hips\nBACK_LOCALS: 1 1e39 2\n",
         "Invalid floating point value for BACK_LOCALS", 3},
        {"common tag of a later problem", "PROBLEM_TYPE: marker\nPROBLEM2/PROBLEM_TYPE: marker\n"
                                          "PROBLEM2/SYSVAR_OFFSET: 1 1e39\n",
         "Invalid floating point value for SYSVAR_OFFSET", 3},
        {"analyze tag", analyze + "VAR_UNITS_SCALE: 2 1e39\n",
         "Invalid floating point value for VAR_UNITS_SCALE", 6},
        {"NaN", "FLOOR_Y: nan\n", "Invalid floating point value for FLOOR_Y", 1},
    };
    for (const Case& c : cases) {
        // Asked for in the parent because the write itself happens in the child, inside build.
        const std::string path = m_dir.file("problem.params");
        EXPECT_EXIT(build(c.text), testing::ExitedWithCode(1),
                    path + ", line " + std::to_string(c.line) + ": " + c.refusal + "\\.")
            << c.name;
    }
}

TEST_F(ProblemParamsFileDeathTest, UnsetDataDirectoryExitsAtOnce)
{
    // SetUp also set the data directory through VtSetDataDirectory; that alone does not satisfy
    // ANALYSIS_MODEL, which needs the environment variable.
    unsetenv("VYR_DATA_DIR");
    EXPECT_EXIT(setProblemParam("ANALYSIS_MODEL", "arm.mdl", m_problems, m_constraints, false, m_settings, m_floorHeight),
                testing::ExitedWithCode(1), "Environment variable 'VYR_DATA_DIR' not defined.");
    // With the live flag the same failure must not stop a running program, so it becomes a refusal
    // with the same message.
    EXPECT_EQ(setProblemParam("ANALYSIS_MODEL", "arm.mdl", m_problems, m_constraints, true, m_settings, m_floorHeight),
              kParamRefused);
    EXPECT_EQ(lastMessage(), "Environment variable 'VYR_DATA_DIR' not defined.");
}

}  // namespace
