#include "tests/support/subject_capture.h"

#include "params/problem_types.h"
#include "problem/body_definition_file.h"
#include "problem/limits_file.h"
#include "problem/problem_definition_file.h"
#include "project/search_parameters.h"
#include "tests/support/capture_problem_params.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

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
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : fileText(path)) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

class SubjectCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        fillTestSystemServices();
        fillTestToolkitServices();
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(writeSubjectCapture(subjectCaptureOptions(), subject, dir.path()), "");
        EXPECT_FALSE(VtDefaultStatus.hasMessages());
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    std::string path(const char* name) const { return dir.file(name); }

    const SyntheticSubject subject = SyntheticSubject::humanoid();
    TempDir dir{"subject_capture"};
};

// A change meant to alter the capture updates these hashes; any other change keeps them.
TEST_F(SubjectCapture, GeneratorStillWritesTheSameBytes)
{
    struct Expected
    {
        const char* name;
        std::uint64_t hash;
    };
    const Expected expected[] = {
        {kSubjectProblemDefinitionFile, 0x3bdfaefacb863169ull},
        {kSubjectBodyDefinitionFile, 0xd32465db7c8d84d7ull},
        {kSubjectLimitsFile, 0x3511c5cd563656b5ull},
        {kSubjectSearchParametersFile, 0x2323289edf00a0cdull},
        {kSampleCalibrationFile, 0xb29a7e780e81390aull},
        {kSampleGlobsFile, 0xe3113c08b3bc4bb8ull},
        {kSubjectTruthFile, 0x5426f4c8e0606cbeull},
        {kSampleTrackerParamsFile, 0xedb2c084f73de10eull},
        {kSampleProblemParamsFile, 0x98a27f9e5eeedac9ull},
        {kSampleReferenceFile, 0x87fec361eee1d637ull},
    };
    ASSERT_EQ(std::size(expected), subjectCaptureFiles().size());
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(subjectCaptureFiles()[i], expected[i].name);
        char hash[32];
        std::snprintf(hash, sizeof hash, "0x%016llxull", static_cast<unsigned long long>(fileHash(path(expected[i].name))));
        EXPECT_EQ(fileHash(path(expected[i].name)), expected[i].hash) << expected[i].name << " now hashes to " << hash;
    }
}

// The text the product's writer gives for a record, to compare records through it.
template <class Write>
std::string written(Write write)
{
    std::ostringstream out;
    write(out);
    return out.str();
}

// A search parameter as its file's six decimals hold it.
float asWritten(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
    return std::strtof(text, nullptr);
}

TEST_F(SubjectCapture, DefinitionsReadBackAsTheSubject)
{
    VhPDD definition;
    readProblemDefinition(definition, path(kSubjectProblemDefinitionFile).c_str(), false);
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(definition.bodies.count(), 20);
    EXPECT_EQ(definition.markerCount(), subject.markerCount());
    EXPECT_EQ(written([&](std::ostream& out) { writeProblemDefinitionStream(definition, out); }),
              written([&](std::ostream& out) { writeProblemDefinitionStream(subject.definition, out); }));

    VhBD bodies;
    readBodyDefinitionFile(bodies, path(kSubjectBodyDefinitionFile).c_str(), definition, "", false);
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(bodies.bodies.count(), 20);
    EXPECT_EQ(written([&](std::ostream& out) { writeBodyDefinitionStream(bodies, out, &definition); }),
              written([&](std::ostream& out) { writeBodyDefinitionStream(subject.bodyDefinition, out, &subject.definition); }));

    VhSysVarLimitList limits;
    std::ifstream limitsIn(path(kSubjectLimitsFile));
    readLimitsStream(limits, limitsIn, false, VtDefaultStatus);
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_TRUE(limits == subject.limits);

    // The file holds six decimals: the tolerances it is given are at least its last one, so
    // that they read back as tolerances and not as 0.
    VhSearchParameters search;
    ASSERT_TRUE(readBodySearchDataFile(search, path(kSubjectSearchParametersFile).c_str()));
    const VhSearchParameters made = capturedSearchParameters(subject.searchParameters);
    EXPECT_GT(search.stepTolerance, 0.0f);
    EXPECT_GT(search.gradientTolerance, 0.0f);
    EXPECT_EQ(search.initialStep, asWritten(made.initialStep));
    EXPECT_EQ(search.stepTolerance, asWritten(made.stepTolerance));
    EXPECT_EQ(search.gradientTolerance, asWritten(made.gradientTolerance));
    EXPECT_EQ(search.fourthParameter, asWritten(made.fourthParameter));
    EXPECT_EQ(search.initialStep, made.initialStep);
    EXPECT_EQ(made.stepTolerance, 1e-6f);
}

TEST_F(SubjectCapture, TruthHoldsEveryFramesValuesAndMarkers)
{
    std::ifstream in(path(kSubjectTruthFile));
    const SampleCaptureOptions options = subjectCaptureOptions();
    int framesRead = 0;
    for (int f = 0; f < options.frameCount; ++f) {
        std::string word;
        int number = 0;
        ASSERT_TRUE(in >> word >> number) << f;
        ASSERT_EQ(word, "frame");
        ASSERT_EQ(number, f + 1);
        const std::vector<double> values = subject.truthAt(f);
        std::vector<double> read(values.size());
        for (double& v : read) in >> v;
        EXPECT_EQ(read, values) << f;
        for (const std::array<double, 3>& p : subject.markerPositions(values)) {
            std::array<double, 3> q{};
            in >> q[0] >> q[1] >> q[2];
            EXPECT_EQ(q, p) << f;
        }
        ASSERT_TRUE(in) << f;
        ++framesRead;
    }
    std::string rest;
    EXPECT_FALSE(in >> rest) << "after the last frame: " << rest;
    EXPECT_EQ(framesRead, options.frameCount);
}

// The rig keeps the whole subject in view: nearly every marker of every frame is imaged by
// at least two cameras, so the capture can be tracked.
TEST_F(SubjectCapture, CamerasSeeTheSubject)
{
    const SampleCaptureOptions options = subjectCaptureOptions();
    const SyntheticRig rig(options.rig);
    SyntheticFrame frame;
    int seenTwice = 0;
    for (int f = 0; f < options.frameCount; ++f) {
        const std::vector<std::array<double, 3>> positions = subject.markerPositions(subject.truthAt(f));
        markerPoints(positions, frame.truePoints);
        rig.image(f, frame);
        for (int m = 0; m < subject.markerCount(); ++m) {
            int cameras = 0;
            for (int c = 0; c < rig.cameraCount(); ++c) cameras += frame.globOfMarker[c][m] >= 0 ? 1 : 0;
            seenTwice += cameras >= 2 ? 1 : 0;
        }
    }
    EXPECT_GT(seenTwice, options.frameCount * subject.markerCount() * 99 / 100);
}

TEST_F(SubjectCapture, AnalyzeProblemNamesTheDefinitions)
{
    const CaptureProblems read = readCaptureProblemParams(path(kSampleProblemParamsFile).c_str(), "./subject.mdl");
    const VtDArray<Problem>& problems = read.problems;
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
