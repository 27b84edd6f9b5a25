/*
 * Generates the capture of one humanoid and of two, then checks it from several sides. The fixture
 * writes a fresh capture for each test, so the bodies only read files or recompute what they
 * should hold. One test pins the files' bytes by hash; others read definitions, model, project,
 * truth and problem parameters back through the product's readers or plain streams and compare
 * them with the subject in memory. The rest check the motion and the camera coverage by calling
 * the generator's own step functions, without reading the files.
 */
#include "tests/support/subject_capture.h"

#include "analysis/graphic_model_from_definitions.h"
#include "analysis/solving_data.h"
#include "analysis/subject_split.h"
#include "model/graphic_model.h"
#include "params/problem_types.h"
#include "problem/body_definition_file.h"
#include "problem/limits_file.h"
#include "problem/problem_definition_file.h"
#include "project/project.h"
#include "project/project_file.h"
#include "project/search_parameters.h"
#include "tests/support/capture_problem_params.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {
namespace {

// FNV-1a over the file's bytes.
std::uint64_t fileHash(const std::string& path)
{
    // The xor comes before the multiplication, as the 1a variant requires, and the unsigned
    // product wraps modulo 2^64 by the rules of the language. Swapping the two steps would change
    // each pinned hash.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : fileText(path)) {
        // Where char is signed, a byte above 0x7f would be sign-extended without the cast and flip
        // the upper bits too, making the hash depend on the platform.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The capture of one humanoid, or of two side by side (the parameter).
class SubjectCapture : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        // Clears what earlier code left on the shared status, so that the check at the end of
        // SetUp sees messages of this capture only.
        VtDefaultStatus.clear();
        fillTestSystemServices();
        // The project's writer relies on these services for its file checks, so they are filled
        // before the capture is written.
        fillTestToolkitServices();
        ASSERT_TRUE(dir.ok());
        // The expected empty text makes gtest print the generator's own error on failure. A fatal
        // failure in SetUp also keeps the test body from running, so the bodies may take the files
        // as written.
        ASSERT_EQ(writeSubjectCapture(subjectCaptureOptions(humanoids), subject, dir.path()), "");
        EXPECT_FALSE(VtDefaultStatus.hasMessages());
    }
    // The default status outlives the fixture, and messages left by a failed test would reach the
    // next one.
    void TearDown() override { VtDefaultStatus.clear(); }

    std::string path(const char* name) const { return dir.file(name); }

    // Has to stay declared before subject, which is initialised from it; members are initialised
    // in order of declaration.
    const int humanoids = GetParam();
    const SyntheticSubject subject = SyntheticSubject::humanoid(humanoids);
    TempDir dir{"subject_capture"};
};

INSTANTIATE_TEST_SUITE_P(Humanoids, SubjectCapture, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Gives readable test names that end in /One and /Two instead of /0
                             // and /1.
                             return info.param == 1 ? std::string("One") : std::string("Two");
                         });

// A change meant to alter the capture updates these hashes; any other change keeps them.
// The search parameters changed on purpose when their tolerances were raised to values the
// file keeps.
TEST_P(SubjectCapture, GeneratorStillWritesTheSameBytes)
{
    struct Expected
    {
        const char* name;
        std::uint64_t one;  // of the capture of one humanoid
        std::uint64_t two;  // of two
    };
    // The rows follow the order of subjectCaptureFiles(). Search parameters, calibration, tracker
    // parameters and project hash alike in both columns, because their content does not depend on
    // the number of humanoids; a difference between the columns there would mean that it has begun
    // to.
    const Expected expected[] = {
        {kSubjectProblemDefinitionFile, 0x3bdfaefacb863169ull, 0x58249bbe7375c6acull},
        {kSubjectBodyDefinitionFile, 0xd32465db7c8d84d7ull, 0x04f452b23ea5885aull},
        {kSubjectLimitsFile, 0x3511c5cd563656b5ull, 0x3acc91268d320937ull},
        {kSubjectSearchParametersFile, 0x2323289edf00a0cdull, 0x2323289edf00a0cdull},
        {kSampleCalibrationFile, 0xb29a7e780e81390aull, 0xb29a7e780e81390aull},
        {kSampleGlobsFile, 0xa99d02fb5b390af1ull, 0x3605ae55eb0e861bull},
        {kSubjectTruthFile, 0xfbff2dcd4a3aaec8ull, 0xfa5ac13ed5095f86ull},
        {kSampleTrackerParamsFile, 0xedb2c084f73de10eull, 0xedb2c084f73de10eull},
        {kSampleProblemParamsFile, 0x98a27f9e5eeedac9ull, 0x79105b65a2b6d983ull},
        {kSampleReferenceFile, 0x87fec361eee1d637ull, 0x1ac448ece7ff1f36ull},
        {kSubjectGraphicModelFile, 0xc7adaa1b24eb67a3ull, 0xa92e825fa19c110aull},
        {kSubjectProjectFile, 0xad11bfb35f5b18dbull, 0xad11bfb35f5b18dbull},
    };
    // Fatal, because the loop indexes both lists with one counter and would run past the shorter
    // one.
    ASSERT_EQ(std::size(expected), subjectCaptureFiles().size());
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(subjectCaptureFiles()[i], expected[i].name);
        const std::uint64_t hash = fileHash(path(expected[i].name));
        char text[32];
        // Prints the hash in the form the table uses, zero-padded to 16 digits with the ull
        // suffix, so it can be copied from the failure message. That takes 21 characters and the
        // terminator, within the 32 of the buffer.
        std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(hash));
        EXPECT_EQ(hash, humanoids == 1 ? expected[i].one : expected[i].two) << expected[i].name << " now hashes to " << text;
    }
}

// The text the product's writer gives for a record, to compare records through it.
template <class Write>
std::string written(Write write)
{
    // Comparing texts instead of records lets a value that the file rounds still match after
    // reading back, since both sides go through the same formatting.
    std::ostringstream out;
    write(out);
    return out.str();
}

// A search parameter as its file's six decimals hold it.
float asWritten(float value)
{
    // Goes through text and back to repeat the file's rounding: 1e-6f prints as 0.000001 and reads
    // back as 1e-6f, while 4e-7f prints as 0.000000 and reads back as 0.
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
    return std::strtof(text, nullptr);
}

TEST_P(SubjectCapture, DefinitionsReadBackAsTheSubject)
{
    VhPDD definition;
    readProblemDefinition(definition, path(kSubjectProblemDefinitionFile).c_str(), false);
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(definition.bodies.count(), 20 * humanoids);
    EXPECT_EQ(definition.markerCount(), subject.markerCount());
    EXPECT_EQ(written([&](std::ostream& out) { writeProblemDefinitionStream(definition, out); }),
              written([&](std::ostream& out) { writeProblemDefinitionStream(subject.definition, out); }));

    VhBD bodies;
    // Read against the definition just read back and not against the subject's own, so the two
    // files are also shown to fit together.
    readBodyDefinitionFile(bodies, path(kSubjectBodyDefinitionFile).c_str(), definition, "", false);
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(bodies.bodies.count(), 20 * humanoids);
    EXPECT_EQ(written([&](std::ostream& out) { writeBodyDefinitionStream(bodies, out, &definition); }),
              written([&](std::ostream& out) { writeBodyDefinitionStream(subject.bodyDefinition, out, &subject.definition); }));

    VhSysVarLimitList limits;
    std::ifstream limitsIn(path(kSubjectLimitsFile));
    readLimitsStream(limits, limitsIn, false, VtDefaultStatus);
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    // Compared by the list's own ==, not through written text as above, so the limits have to
    // survive the file without loss.
    EXPECT_TRUE(limits == subject.limits);

    // The file holds six decimals: the tolerances it is given are at least its last one, so
    // that they read back as tolerances and not as 0.
    VhSearchParameters search;
    ASSERT_TRUE(readBodySearchDataFile(search, path(kSubjectSearchParametersFile).c_str()));
    const VhSearchParameters made = capturedSearchParameters(subject.searchParameters);
    EXPECT_GT(search.stepTolerance, 0.0f);
    EXPECT_GT(search.gradientTolerance, 0.0f);
    // The expected values went through the same rounding as the file, which is why exact equality
    // can be asked of floats here.
    EXPECT_EQ(search.initialStep, asWritten(made.initialStep));
    EXPECT_EQ(search.stepTolerance, asWritten(made.stepTolerance));
    EXPECT_EQ(search.gradientTolerance, asWritten(made.gradientTolerance));
    EXPECT_EQ(search.fourthParameter, asWritten(made.fourthParameter));
    // The initial step is exact in six decimals, so it needs no rounding to match.
    EXPECT_EQ(search.initialStep, made.initialStep);
    // Shows that the raising took effect: the subject's own step tolerance is at or below 1e-6,
    // and without the floor this would not hold.
    EXPECT_EQ(made.stepTolerance, 1e-6f);
}

// The graphic model is the skeleton of the definitions: the root and every body, each under
// its parent at its base position.
TEST_P(SubjectCapture, GraphicModelIsTheSubjectsSkeleton)
{
    VaGraphicModel model;
    model.readFile(path(kSubjectGraphicModelFile).c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << takeDefaultMessage();
    // One more than the definition's 20 bodies per humanoid, for the root: 21 for one humanoid and
    // 41 for two, as both hang under the same root.
    EXPECT_EQ(model.bodies.count(), 20 * humanoids + 1);
    // A status of its own keeps the messages of this check apart from those of reading the model.
    VtStatus status;
    EXPECT_TRUE(checkModelAgainstProblemDefinition(subject.definition, subject.bodyDefinition, model, false, status))
        << takeMessage(status);
    EXPECT_FALSE(status.hasMessages()) << takeMessage(status);
    // In the run with two humanoids the second one's bodies are looked up, so that the later block
    // of bodies is covered as well.
    const VaBody* head = model.findBody(humanoids == 1 ? "Head" : "Head2");
    ASSERT_NE(head, nullptr);
    // parentId() is used as an index into the model's bodies.
    EXPECT_EQ(model.bodies[head->parentId()]->name(), VtStr(humanoids == 1 ? "Neck" : "Neck2"));
}

// The project names the capture's files from the working directory; loaded from it, the
// subject splits into one problem per humanoid, each with its own markers and variables.
TEST_P(SubjectCapture, ProjectNamesTheCaptureAndSplitsIntoOneProblemPerHumanoid)
{
    VhProject project;
    ASSERT_TRUE(readProject(project, path(kSubjectProjectFile).c_str())) << takeDefaultMessage();
    const auto named = [](const char* file) { return std::string("./") + file; };
    const struct
    {
        const char* entry;
        const VtStr& value;
        const char* file;
    } entries[] = {
        {"PROBLEM_DEF", project.problemDefinitionFile(), kSubjectProblemDefinitionFile},
        {"BODY_DEF", project.bodyDefinitionFile(), kSubjectBodyDefinitionFile},
        {"LIMITS", project.limitsFile(), kSubjectLimitsFile},
        {"SEARCH_PARAMS", project.searchParametersFile(), kSubjectSearchParametersFile},
        {"CALIBRATION", project.calibrationFile(), kSampleCalibrationFile},
        {"GFX_MODEL", project.graphicsModelFile(), kSubjectGraphicModelFile},
    };
    for (const auto& e : entries) {
        // Fatal and ahead of the text comparison, so c_str() is only read from an entry the
        // project really has.
        ASSERT_FALSE(e.value.isNull()) << e.entry;
        EXPECT_EQ(std::string(e.value.c_str()), named(e.file)) << e.entry;
    }
    EXPECT_TRUE(project.rawDataFile().isNull());
    EXPECT_EQ(std::string(project.subjectName().c_str()), "subject");

    // The names are relative to the capture's directory.
    const auto inCapture = [&](const VtStr& entry) { return VtStr(dir.file(entry.c_str()).c_str()); };
    AnalyzeParamsBase files;
    files.problemDefinitionFile = inCapture(project.problemDefinitionFile());
    files.bodyDefinitionFile = inCapture(project.bodyDefinitionFile());
    files.limitsFile = inCapture(project.limitsFile());
    files.searchParametersFile = inCapture(project.searchParametersFile());
    AnalyzeSolvingData loaded;
    std::ostringstream warnings;
    VtStatus status;
    loadProblemDefinitions(loaded, files, VtStr(), VtDArray<int>(), VtDArray<AnalyzeParamsBase::VarUnitsScale_t>(),
                           status, warnings);
    ASSERT_FALSE(status.hasMessages()) << takeMessage(status);

    VtDArray<AnalyzeSolvingData> problems;
    VtDArray<AnalyzeParamsBase::KeyingData> curves;
    VtDArray<VhPointPattern> patterns;
    VtDArray<VtDArray<int>> markerIds;
    VtDArray<VtDArray<int>> sysVarIds;
    splitSubjectIntoProblems(problems, curves, patterns, markerIds, sysVarIds, loaded, AnalyzeParamsBase::KeyingData(),
                             VhPointPattern());
    // Fatal, since the loop below indexes the problems by humanoid.
    ASSERT_EQ(problems.count(), humanoids);
    // The humanoids are alike, so each one's share is the total divided by their number.
    const int markers = subject.markerCount() / humanoids;
    const int variables = subject.variableCount() / humanoids;
    for (int p = 0; p < humanoids; ++p) {
        EXPECT_EQ(problems[p].problemDefinition.markerCount(), markers) << p;
        EXPECT_EQ(problems[p].problemDefinition.sysVars.count(), variables) << p;
        // The id lists have to be complete before their last elements are read below, hence fatal
        // checks for both.
        ASSERT_EQ(markerIds[p].count(), markers) << p;
        ASSERT_EQ(sysVarIds[p].count(), variables) << p;
        // Humanoid p holds the p-th block of the subject's ids.
        EXPECT_EQ(markerIds[p][0], p * markers + 1) << p;
        // Ids count from 1 and array indexes from 0. With 50 markers each, problem 0 holds the ids
        // 1 to 50 and problem 1 the ids 51 to 100; the variables follow the same pattern.
        EXPECT_EQ(markerIds[p][markers - 1], (p + 1) * markers) << p;
        EXPECT_EQ(sysVarIds[p][0], p * variables + 1) << p;
        EXPECT_EQ(sysVarIds[p][variables - 1], (p + 1) * variables) << p;
        // The tolerances have to reach each problem made by the split, not just the data loaded
        // from the file.
        EXPECT_GT(problems[p].searchParameters.stepTolerance, 0.0f) << p;
    }
}

TEST_P(SubjectCapture, TruthHoldsEveryFramesValuesAndMarkers)
{
    std::ifstream in(path(kSubjectTruthFile));
    const SampleCaptureOptions options = subjectCaptureOptions(humanoids);
    int framesRead = 0;
    for (int f = 0; f < options.frameCount; ++f) {
        std::string word;
        int number = 0;
        ASSERT_TRUE(in >> word >> number) << f;
        ASSERT_EQ(word, "frame");
        ASSERT_EQ(number, f + 1);
        // Recomputed the way the generator does it: the fixture passes no motion start, so the
        // default one, {} here, applies to both.
        const std::vector<double> values = subject.truthAtTime(subjectMotionTime({}, f));
        std::vector<double> read(values.size());
        for (double& v : read) in >> v;
        // Exact equality on purpose, as the file holds enough digits to restore each double.
        EXPECT_EQ(read, values) << f;
        for (const std::array<double, 3>& p : subject.markerPositions(values)) {
            std::array<double, 3> q{};
            in >> q[0] >> q[1] >> q[2];
            EXPECT_EQ(q, p) << f;
        }
        // Looks at the stream once the whole frame is read. Fatal, so a file that ends early fails
        // at its first incomplete frame and not again for each one after it.
        ASSERT_TRUE(in) << f;
        ++framesRead;
    }
    std::string rest;
    // Extraction has to fail here: a word still left would mean more frames, or longer ones, than
    // the options ask for.
    EXPECT_FALSE(in >> rest) << "after the last frame: " << rest;
    EXPECT_EQ(framesRead, options.frameCount);
}

TEST(SubjectMotionStart, StandsStillThenSpeedsUpEvenlyToTheFullMotion)
{
    struct Case
    {
        const char* name;
        SubjectMotionStart start;
        int frameIndex;
        double time;
    };
    // The rows sit on both edges of the ramp. Index 20 has no moving frames yet and index 21 has
    // one, giving 1 / 60; index 50 is the first to use the formula for full speed, and index 51 is
    // exactly one later in time. The last row has a ramp of 0 and must give 7 without a division
    // by zero.
    const Case cases[] = {
        {"first frame", {20, 30}, 0, 0.0},
        {"last still frame", {20, 30}, 20, 0.0},
        {"first moving frame", {20, 30}, 21, 1.0 / 60.0},
        {"half way up", {20, 30}, 35, 225.0 / 60.0},
        {"full speed reached", {20, 30}, 50, 15.0},
        {"at full speed", {20, 30}, 51, 16.0},
        {"no start: the motion itself", {0, 0}, 7, 7.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(subjectMotionTime(c.start, c.frameIndex), c.time) << c.name;
}

// The capture starts in the reference pose and never jumps: the subject holds the reference
// markers through the still frames and then no marker's step from one frame to the next
// changes by more than the motion's own bends do (under 2 mm), at the start as later on.
TEST_P(SubjectCapture, SubjectStartsInTheReferencePoseWithoutAJump)
{
    const SampleCaptureOptions options = subjectCaptureOptions(humanoids);
    const SubjectMotionStart start;
    std::vector<std::vector<std::array<double, 3>>> frames;
    for (int f = 0; f < options.frameCount; ++f) {
        // Positions stay in double here, without the rounding of markerPoints, so that rounding
        // adds nothing to the step changes measured below.
        frames.push_back(subject.markerPositions(subject.truthAtTime(subjectMotionTime(start, f))));
    }
    // The bound is inclusive, because the frame at index stillFrames still has motion time 0: with
    // the default of 20, the indexes 0 to 20 show the same pose.
    for (int f = 0; f <= start.stillFrames; ++f) EXPECT_EQ(frames[f], frames[0]) << "frame index " << f;

    double largestStep = 0.0;
    double largestStepChange = 0.0;
    // Leaves out the first and the last frame, as each step change needs a frame on either side.
    for (std::size_t f = 1; f + 1 < frames.size(); ++f) {
        for (std::size_t m = 0; m < frames[f].size(); ++m) {
            double step = 0.0;
            double change = 0.0;
            for (int j = 0; j < 3; ++j) {
                // The change is the length of the difference between two successive steps. A
                // marker moving evenly gives 0 however fast it is, while a jump in position or a
                // sudden start shows up in full.
                const double before = frames[f][m][j] - frames[f - 1][m][j];
                const double after = frames[f + 1][m][j] - frames[f][m][j];
                step += after * after;
                change += (after - before) * (after - before);
            }
            largestStep = std::max(largestStep, std::sqrt(step));
            largestStepChange = std::max(largestStepChange, std::sqrt(change));
        }
    }
    // Without this lower bound, a subject that hardly moves would meet the limit on step changes
    // below.
    EXPECT_GT(largestStep, 25.0);  // still a fast motion once under way
    EXPECT_LT(largestStepChange, 2.0);
}

// The rig keeps the whole subject in view: nearly every marker of every frame is imaged by
// at least two cameras, so the capture can be tracked.
TEST_P(SubjectCapture, CamerasSeeTheSubject)
{
    const SampleCaptureOptions options = subjectCaptureOptions(humanoids);
    // Built from the same options and seed as the generator's rig, so the frames are imaged anew
    // instead of being read from the glob file.
    const SyntheticRig rig(options.rig);
    SyntheticFrame frame;
    // Counts pairs of a marker and a frame, not markers.
    int seenTwice = 0;
    for (int f = 0; f < options.frameCount; ++f) {
        const std::vector<std::array<double, 3>> positions = subject.markerPositions(subject.truthAtTime(subjectMotionTime({}, f)));
        // The true points have to be in the frame before image() is called, which works from them.
        markerPoints(positions, frame.truePoints);
        rig.image(f, frame);
        for (int m = 0; m < subject.markerCount(); ++m) {
            int cameras = 0;
            // A negative glob index means that camera c has no glob for marker m in this frame.
            for (int c = 0; c < rig.cameraCount(); ++c) cameras += frame.globOfMarker[c][m] >= 0 ? 1 : 0;
            seenTwice += cameras >= 2 ? 1 : 0;
        }
    }
    // Multiplies before dividing, so the integer division costs less than one count. With 240
    // frames and 50 markers, more than 11880 of the 12000 pairs have to be seen twice.
    EXPECT_GT(seenTwice, options.frameCount * subject.markerCount() * 99 / 100);
}

TEST_P(SubjectCapture, AnalyzeProblemNamesTheDefinitions)
{
    const CaptureProblems read = readCaptureProblemParams(path(kSampleProblemParamsFile).c_str(), "./subject.mdl");
    const VtDArray<Problem>& problems = read.problems;
    // One problem covers the whole subject even with two humanoids, and its marker count is that
    // of both together; the division into one problem per humanoid happens when the definitions
    // are split, not in this file.
    ASSERT_EQ(problems.count(), 1);
    EXPECT_EQ(problems[0].type, kProblemAnalyze);
    const AnalyzeParams& analysis = problems[0].analysis;
    // Named from the working directory, the capture's directory in a run.
    const auto named = [](const char* file) { return std::string("./") + file; };
    EXPECT_EQ(analysis.problemDefinitionFile.c_str(), named(kSubjectProblemDefinitionFile));
    EXPECT_EQ(analysis.bodyDefinitionFile.c_str(), named(kSubjectBodyDefinitionFile));
    EXPECT_EQ(analysis.limitsFile.c_str(), named(kSubjectLimitsFile));
    EXPECT_EQ(analysis.searchParametersFile.c_str(), named(kSubjectSearchParametersFile));
    EXPECT_EQ(analysis.markerCount, subject.markerCount());
}

} // namespace
} // namespace test_support
