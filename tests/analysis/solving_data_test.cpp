/*
 * Builds a small subject in memory, writes it to files, loads it back through
 * loadProblemDefinitions and checks the resulting AnalyzeSolvingData, the messages and the step at
 * which a failing load stops. Subject holds the definitions, and SubjectFiles saves them and fills
 * the parameters with their paths, so a test changes the subject first and creates the files
 * afterwards. The steps that can be called alone, such as setMotionEstimate and applyUnitScales,
 * are also tested directly on in-memory data. Some cases report into the shared VtDefaultStatus,
 * which the fixture therefore clears around each test.
 */
#include "analysis/solving_data.h"

#include "motion/motion.h"
#include "problem/body_definition_file.h"
#include "problem/limits_file.h"
#include "problem/problem_definition_file.h"
#include "project/search_parameters.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Scales = VtDArray<AnalyzeParamsBase::VarUnitsScale_t>;
using Strings = std::vector<std::string>;

// The entries keep the order in which they are given. The tests rely on this, because applying the
// scales stops at the first bad variable id.
Scales scales(std::vector<std::pair<int, float>> entries)
{
    Scales out;
    for (const auto& [id, scale] : entries) out.append({id, scale});
    return out;
}

// T has to be spelled out when the argument is a braced list, as in array<float>({1.0f, 2.0f}),
// since it cannot be deduced from one. With a named vector, as in frames(), it is deduced.
template <typename T>
VtDArray<T> array(std::vector<T> values)
{
    VtDArray<T> out;
    for (const T& v : values) out.append(v);
    return out;
}

VtDArray<int> frames(std::vector<int> numbers) { return array(numbers); }

// One body "Arm" under the world: x translation driven directly by variable 1, z rotation by
// 0.5 + 3 x variable 2; three real markers of weight 1 on it; variable 1 limited to [-1, 1].
struct Subject
{
    VhPDD definition;
    VhBD bodyDefinition;
    VhSysVarLimitList limits;

    Subject()
    {
        definition.appendSysVars(array<VhPDDSysVar>({{1, "ArmX"}, {2, "ArmRZ"}}));
        VhPDDBodyMap* arm = definition.addBody("Arm", kReferenceSystemZero, 1);
        // Index 0 is the x translation and index 5 the z rotation. A positive variable id means
        // that the variable drives the degree of freedom directly, and 0 means it is locked.
        arm->setMappingVar(0, 1);
        VhBasicVarMapping<float> combination;
        // -2 marks a mapping that is computed from the constant and the terms instead of being
        // read from one variable. Applying a unit scale turns a direct mapping into this form as
        // well.
        combination.variable = -2;
        combination.constant = 0.5f;
        combination.terms.append({2, 3.0f});
        arm->setMapping(5, combination);
        // The body definition has to describe the same body and marker ids as the problem
        // definition, because the two are written and loaded as a pair.
        VhBDBody body;
        body.name = "Arm";
        bodyDefinition.addBody(body);
        for (int id = 1; id <= 3; ++id) {
            VhPDDRealMarker marker;
            marker.id = id;
            marker.weight = 1.0f;
            marker.bodyName = "Arm";
            definition.appendRealMarker(marker);
            bodyDefinition.addRealMarker({id, 0.1f * id, 0.0f, 0.0f});
        }
        // A bound counts only while its active flag is set, so both flags are switched on along
        // with the values. Variable 2 is left without a limit, which lets the unit scale test
        // insert its own.
        VhSysVarLimit limit(1);
        limit.setLowerActive(true);
        limit.setUpperActive(true);
        limit.lower = -1.0f;
        limit.upper = 1.0f;
        limits.insert(limit);
    }
};

// The subject's files in a temporary directory, and the parameters that name them.
struct SubjectFiles
{
    test_support::TempDir dir{"solving_data_test"};
    AnalyzeParamsBase params;

    // Writes the subject as it is at this moment. Later changes to the subject do not reach the
    // files, so a test that wants a broken file must spoil the subject before constructing this.
    explicit SubjectFiles(const Subject& subject)
    {
        params.problemDefinitionFile = dir.file("f.pdf").c_str();
        params.bodyDefinitionFile = dir.file("f.bd").c_str();
        params.limitsFile = dir.file("f.lmt").c_str();
        params.searchParametersFile = dir.file("f.sch").c_str();
        writeProblemDefinition(subject.definition, params.problemDefinitionFile);
        writeBodyDefinition(subject.bodyDefinition, params.bodyDefinitionFile, &subject.definition);
        writeLimitsFile(subject.limits, params.limitsFile);
        // The four values differ, so a mixed-up field would show. The initial step of 0.25 also
        // serves the tests as a sign that loading got as far as the search parameters, since it is
        // 0 in fresh data.
        writeSearchParametersFile({.gradientTolerance = 0.75f, .stepTolerance = 0.5f, .initialStep = 0.25f, .fourthParameter = 1.5f},
                                  params.searchParametersFile);
        const VtStr armFile = dir.file("arm.sch").c_str();
        // The arm's own parameters differ from the general ones (fourth parameter 4 against 1.5),
        // so a test can tell which file a value came from.
        writeSearchParametersFile({1.0f, 2.0f, 3.0f, 4.0f}, armFile);
        params.bodySearchParams.append({"Arm", armFile});
    }

    // A motion file of two variables with frames 10 (values 1, 2) and 30 (values 3, 4).
    VtStr writeEstimate()
    {
        VaMotion motion;
        motion.addFrame(VaFrame(10, array<float>({1.0f, 2.0f})));
        motion.addFrame(VaFrame(30, array<float>({3.0f, 4.0f})));
        const VtStr path = dir.file("estimate.sv").c_str();
        VtStatus status;
        motion.save(path, status);
        // EXPECT is used because the ASSERT macros need a function that returns void. The path is
        // returned even when saving failed, and the test is then already marked as failed.
        EXPECT_FALSE(status.hasMessages());
        return path;
    }
};

// Clears the shared default status before and after each test. Messages left there by one test
// would otherwise turn up among the expected texts of the next.
class SolvingDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(SolvingDataTest, LoadsEveryDefinitionOfTheSubjectAndCopiesKeepTheirOwnBinding)
{
    const Subject subject;
    SubjectFiles files(subject);
    AnalyzeSolvingData data;
    VtStatus status;
    std::ostringstream warnings;
    loadProblemDefinitions(data, files.params, VtStr(), VtDArray<int>(), Scales(), status, warnings);

    // Both the caller's status and the default one have to stay empty, so a message reported to
    // the wrong place is noticed too.
    EXPECT_EQ(statusTexts(status), Strings{});
    EXPECT_EQ(statusTexts(), Strings{});
    EXPECT_EQ(warnings.str(), "");
    EXPECT_TRUE(data.problemDefinition == subject.definition);
    EXPECT_TRUE(data.bodyDefinition == subject.bodyDefinition);
    // The body definition points at the problem definition it belongs to, and that must be the one
    // inside the same AnalyzeSolvingData, not a temporary used while reading.
    EXPECT_EQ(data.bodyDefinition.problemDefinition, &data.problemDefinition);
    EXPECT_TRUE(data.limits == subject.limits);
    EXPECT_FLOAT_EQ(data.searchParameters.initialStep, 0.25f);
    EXPECT_FLOAT_EQ(data.searchParameters.fourthParameter, 1.5f);
    ASSERT_EQ(data.bodySearchData.entries.count(), 1);
    EXPECT_EQ(data.bodySearchData.entries[0].bodyName, "Arm");
    EXPECT_FLOAT_EQ(data.bodySearchData.entries[0].parameters.fourthParameter, 4.0f);
    EXPECT_TRUE(data.motionEstimate.isEmpty());

    // A plain memberwise copy would keep the pointer to the source's problem definition, which
    // would dangle once the source is gone. Copy construction and assignment are checked
    // separately because each has to rebind the pointer.
    const AnalyzeSolvingData copy(data);
    EXPECT_EQ(copy.bodyDefinition.problemDefinition, &copy.problemDefinition);
    AnalyzeSolvingData assigned;
    assigned = data;
    EXPECT_EQ(assigned.bodyDefinition.problemDefinition, &assigned.problemDefinition);
    EXPECT_TRUE(assigned.problemDefinition == subject.definition);
}

TEST_F(SolvingDataTest, StopsAtTheFirstFailingStepWithItsMessages)
{
    struct Case
    {
        const char* name;
        void (*spoil)(Subject&);
        std::vector<std::pair<int, float>> scales;
        // Messages after the file-named ones, oldest first; "<pdf>" stands for the file name.
        Strings messages;
        // The two flags record how far loading got. A bad marker weight stops it before the bodies
        // are read, while a bad unit scale is found only after the search parameters have been
        // read.
        bool bodiesRead;
        bool searchParametersRead;
    };
    const Case cases[] = {
        {"a marker of weight 0", [](Subject& s) { s.definition.realMarkers[2]->weight = 0.0f; }, {},
         {"Invalid weight for marker 3.", "Probdef <pdf> is invalid."}, false, false},
        {"a unit scale for variable 0", [](Subject&) {}, {{1, 2.0f}, {0, 3.0f}},
         {"VAR_UNITS_SCALE specified for variable 0, which is not in the problem definition."}, true, true},
        {"a unit scale above the highest variable", [](Subject&) {}, {{3, 2.0f}},
         {"VAR_UNITS_SCALE specified for variable 3, which is not in the problem definition."}, true, true},
    };
    for (const Case& c : cases) {
        Subject subject;
        c.spoil(subject);
        SubjectFiles files(subject);
        AnalyzeSolvingData data;
        std::ostringstream warnings;
        loadProblemDefinitions(data, files.params, VtStr(), VtDArray<int>(), scales(c.scales), VtDefaultStatus,
                               warnings);
        Strings expected;
        for (std::string text : c.messages) {
            // The temporary directory's path is known only at run time, so the placeholder, five
            // characters long, is replaced by the real file name here.
            const size_t at = text.find("<pdf>");
            if (at != std::string::npos) text.replace(at, 5, files.params.problemDefinitionFile.c_str());
            expected.push_back(text);
        }
        // Taking the texts also empties the default status, which this loop shares between its
        // cases. Without that, the messages of one case would be counted in the next.
        EXPECT_EQ(takeStatusTexts(), expected) << c.name;
        EXPECT_EQ(data.bodyDefinition.bodies.count(), c.bodiesRead ? 1 : 0) << c.name;
        EXPECT_EQ(data.searchParameters.initialStep, c.searchParametersRead ? 0.25f : 0.0f) << c.name;
    }
    // The entry before the bad one was applied, the ones after it are not reached.
    Subject subject;
    SubjectFiles files(subject);
    AnalyzeSolvingData data;
    std::ostringstream warnings;
    loadProblemDefinitions(data, files.params, VtStr(), VtDArray<int>(), scales({{1, 2.0f}, {0, 3.0f}, {2, 5.0f}}),
                           VtDefaultStatus, warnings);
    VtDefaultStatus.clear();
    // The scale 2 for variable 1 turned its direct mapping into a combination with one term. The
    // entry for variable 0 then stopped the work, so the scale 5 for variable 2 was not applied
    // and its coefficient is still 3, not 15.
    EXPECT_EQ(data.problemDefinition.bodies[0]->mappings[0].terms.count(), 1);
    EXPECT_FLOAT_EQ(data.problemDefinition.bodies[0]->mappings[5].terms[0].coefficient, 3.0f);
}

TEST_F(SolvingDataTest, ReadersMessagesReachTheCallersStatusAndWarningsArePrintedOnTheWay)
{
    const Subject subject;
    SubjectFiles files(subject);
    // Only the body definition is missing. The problem definition still loads, so the pending
    // warning is flushed before the error arises.
    files.params.bodyDefinitionFile = files.dir.file("missing.bd").c_str();
    AnalyzeSolvingData data;
    VtStatus status;
    status.warning("Earlier note.");
    std::ostringstream warnings;
    loadProblemDefinitions(data, files.params, VtStr(), VtDArray<int>(), Scales(), status, warnings);

    // The warning pending before the load is printed and cleared after the first step.
    EXPECT_NE(warnings.str().find("WARNING: Earlier note."), std::string::npos) << warnings.str();
    // The error is the first message because the earlier warning has already been printed and
    // removed. The pointer is tested before it is used, as first() is null for an empty status.
    ASSERT_TRUE(status.first() != nullptr && status.first()->isError());
    EXPECT_FALSE(statusHasText("Earlier note.", status));
    EXPECT_NE(statusMessageText(status).find("missing.bd"), std::string::npos) << statusMessageText(status);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    // The limits file exists and holds one limit, so an empty list shows that loading stopped
    // before the limits were taken over.
    EXPECT_TRUE(data.limits.records.count == 0);
}

TEST_F(SolvingDataTest, EstimateFramesComeFromTheMotionFile)
{
    struct Case
    {
        const char* name;
        std::vector<int> frames;
        // One row per requested frame, in the order of the request and not of the motion file:
        // frames 30 and 10 give {3, 4} and then {1, 2}.
        std::vector<std::vector<float>> estimate;
        Strings messages;
        bool searchParametersRead;
    };
    // At most two frames are used. Frame 99 is not in the file, yet as the third entry it causes
    // no message.
    const Case cases[] = {
        {"one frame", {30}, {{3.0f, 4.0f}}, {}, true},
        {"two frames, later ones ignored", {30, 10, 99}, {{3.0f, 4.0f}, {1.0f, 2.0f}}, {}, true},
        {"the second frame missing", {10, 20}, {}, {"The motion estimate does not have frame 20"}, false},
        // The second frame is not looked up when the first is missing.
        {"the first frame missing", {20, 25}, {}, {"The motion estimate does not have frame 20"}, false},
        // No frames: no estimate, and loading goes on.
        {"no frames", {}, {}, {}, true},
    };
    for (const Case& c : cases) {
        const Subject subject;
        SubjectFiles files(subject);
        const VtStr estimateFile = files.writeEstimate();
        AnalyzeSolvingData data;
        VtStatus status;
        std::ostringstream warnings;
        loadProblemDefinitions(data, files.params, estimateFile, frames(c.frames), Scales(), status, warnings);
        EXPECT_EQ(statusTextsInOrder(status), c.messages) << c.name;
        std::vector<std::vector<float>> estimate;
        for (const VtDArray<float>& values : data.motionEstimate) estimate.emplace_back(values.begin(), values.end());
        EXPECT_EQ(estimate, c.estimate) << c.name;
        // The estimate is set before the search parameters are read, so a missing frame leaves the
        // initial step at 0.
        EXPECT_EQ(data.searchParameters.initialStep, c.searchParametersRead ? 0.25f : 0.0f) << c.name;
    }
}

TEST_F(SolvingDataTest, SetMotionEstimateEmptiesTheEstimateWhenTheSecondFrameIsMissing)
{
    VaMotion motion;
    motion.addFrame(VaFrame(10, array<float>({1.0f})));
    AnalyzeSolvingData data;
    VtStatus status;
    // The same frame may be asked for twice and then yields two equal vectors.
    EXPECT_TRUE(data.setMotionEstimate(motion, frames({10, 10}), status));
    EXPECT_EQ(data.motionEstimate.count(), 2);
    // The data still holds the two vectors from the call above. Frame 10 is found and 11 is not,
    // and the result must be no estimate at all, neither the old one nor half of a new one.
    EXPECT_FALSE(data.setMotionEstimate(motion, frames({10, 11}), status));
    EXPECT_TRUE(data.motionEstimate.isEmpty());
    EXPECT_EQ(takeStatusTexts(status), Strings{"The motion estimate does not have frame 11"});
    // An empty frame list also returns false but reports nothing, so a caller has to look at the
    // status to tell this from a failure.
    EXPECT_FALSE(data.setMotionEstimate(motion, frames({}), status));
    EXPECT_FALSE(status.hasMessages());
}

TEST_F(SolvingDataTest, UnitScalesMultiplyTheMappingsAndDivideTheActiveBounds)
{
    Subject subject;
    VhSysVarLimit onlyLower(2);
    onlyLower.setLowerActive(true);
    onlyLower.lower = -6.0f;
    onlyLower.upper = 9.0f;  // inactive: stays
    subject.limits.insert(onlyLower);
    VtStatus status;
    // The old variable equals the scale times the new one. Mappings are therefore multiplied and
    // bounds divided, which leaves the permitted range of the motion itself unchanged.
    ASSERT_TRUE(applyUnitScales(subject.definition, subject.limits, scales({{1, 2.0f}, {2, 3.0f}}), status));
    EXPECT_FALSE(status.hasMessages());

    // The direct mapping of variable 1 becomes 0 + 2 x variable 1.
    const VhBasicVarMapping<float>& direct = subject.definition.bodies[0]->mappings[0];
    EXPECT_EQ(direct.variable, -2);
    EXPECT_EQ(direct.constant, 0.0f);
    ASSERT_EQ(direct.terms.count(), 1);
    EXPECT_EQ(direct.terms[0].sysVarId, 1);
    EXPECT_EQ(direct.terms[0].coefficient, 2.0f);
    // The combination keeps its constant; the term's coefficient grows by the scale.
    const VhBasicVarMapping<float>& combination = subject.definition.bodies[0]->mappings[5];
    EXPECT_EQ(combination.variable, -2);
    EXPECT_EQ(combination.constant, 0.5f);
    // The term was 3 x variable 2, and with a scale of 3 its coefficient becomes 9.
    EXPECT_EQ(combination.terms[0].coefficient, 9.0f);
    // Untouched degrees of freedom stay locked.
    EXPECT_EQ(subject.definition.bodies[0]->mappings[1].variable, 0);

    const VhSysVarLimit* first = subject.limits.find(1);
    // The bounds -1 and 1 are divided by the scale 2. In the new units, 2 x 0.5 again gives the
    // old limit of 1.
    EXPECT_EQ(first->lower, -0.5f);
    EXPECT_EQ(first->upper, 0.5f);
    EXPECT_TRUE(first->lowerActive() && first->upperActive());
    const VhSysVarLimit* second = subject.limits.find(2);
    // The active lower bound becomes -6 / 3 = -2. The inactive upper bound stays 9 instead of
    // becoming 3.
    EXPECT_EQ(second->lower, -2.0f);
    EXPECT_EQ(second->upper, 9.0f);
    EXPECT_FALSE(second->upperActive());
}

TEST_F(SolvingDataTest, MarkerChecksNameTheFirstBadWeightBeforeDoubleMarkers)
{
    struct Case
    {
        const char* name;
        float weight2;
        float weight3;
        bool doubleMarker;
        const char* fileName;  // null: none
        Strings messages;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Weights are checked in marker order and before the double markers, and checking ends at the
    // first problem. The specific message comes first, followed by the one that names the file, or
    // that leaves the name out when there is none.
    const Case cases[] = {
        {"valid", 1.0f, 1.0f, false, "f.pdf", {}},
        {"a weight that is not a number passes", nan, 1.0f, false, "f.pdf", {}},
        {"weight 0", 1.0f, 0.0f, false, "f.pdf", {"Invalid weight for marker 3.", "Probdef f.pdf is invalid."}},
        {"two bad weights name the first", -1.0f, 0.0f, false, "f.pdf",
         {"Invalid weight for marker 2.", "Probdef f.pdf is invalid."}},
        {"double markers", 1.0f, 1.0f, true, "f.pdf",
         {"ProbDef has Double markers, which are not supported.", "Probdef f.pdf is invalid."}},
        {"a bad weight hides the double markers", 1.0f, 0.0f, true, nullptr,
         {"Invalid weight for marker 3.", "Probdef is invalid."}},
    };
    for (const Case& c : cases) {
        Subject subject;
        // Index 1 holds marker 2 and index 2 holds marker 3, as the subject adds its markers in
        // the order of their ids.
        subject.definition.realMarkers[1]->weight = c.weight2;
        subject.definition.realMarkers[2]->weight = c.weight3;
        if (c.doubleMarker) {
            auto* marker = new VhPDDDoubleMarker;
            marker->id = 4;
            marker->doubleId = 1;
            marker->bodyName = "Arm";
            subject.definition.doubleMarkers.append(marker);
        }
        VtStatus status;
        const bool ok = checkProblemDefinitionMarkers(subject.definition, VtStr(c.fileName), status);
        EXPECT_EQ(ok, c.messages.empty()) << c.name;
        EXPECT_EQ(takeStatusTexts(status), c.messages) << c.name;
    }
}

TEST_F(SolvingDataTest, FlushingPrintsAndClearsWarningsButKeepsAnError)
{
    VtStatus status;
    std::ostringstream out;
    // The result says whether the status holds an error, not whether something was printed, so it
    // is false for an empty status and for one with warnings alone.
    EXPECT_FALSE(flushStatusWarnings(status, out));
    EXPECT_EQ(out.str(), "");

    status.warning("First.");
    EXPECT_FALSE(flushStatusWarnings(status, out));
    EXPECT_FALSE(status.hasMessages());
    // The expected text is produced by printing an equal status, so the test does not depend on
    // the exact layout of a printed warning.
    std::ostringstream expected;
    VtStatus printed;
    printed.warning("First.");
    VtStatusPrint(expected, printed);
    EXPECT_EQ(out.str(), expected.str());

    status.warning("Second.");
    status.error("Broken.");
    std::ostringstream none;
    // With an error present nothing is printed and the warning before it is kept as well, so the
    // caller receives both in their original order.
    EXPECT_TRUE(flushStatusWarnings(status, none));
    EXPECT_EQ(none.str(), "");
    // The parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(statusTextsInOrder(status), (Strings{"Second.", "Broken."}));
}

} // namespace
