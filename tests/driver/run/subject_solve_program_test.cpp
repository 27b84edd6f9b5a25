// The built mokar solving a generated subject from its project (-p), for one humanoid and for
// two (two problems): after the settling frames the motion file's records and their
// independence of the thread count, and its figures against the capture's truth.

#include "tests/support/motion_file_text.h"
#include "tests/support/program_run.h"
#include "tests/support/subject_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"
#include "tracking/rays_to_point.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {
namespace {

// A run with reference markers holds its solves for its first nine frames.
constexpr int kSettlingFrames = 9;
constexpr double kPi = 3.14159265358979323846;

// The variables that are rotations (by their names' last word), entry id - 1.
std::vector<bool> rotationVariables(const SyntheticSubject& subject)
{
    std::vector<bool> rotation(static_cast<std::size_t>(subject.variableCount()), false);
    for (const VhPDDSysVar* v : subject.definition.sysVars) {
        const std::string name = v->name.c_str();
        const std::string last = name.substr(name.size() - 2);
        rotation[static_cast<std::size_t>(v->id - 1)] = last == "RX" || last == "RY" || last == "RZ";
    }
    return rotation;
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Root mean square of the values summed into it.
struct Rms
{
    double sum = 0.0;
    long count = 0;
    void add(double value)
    {
        sum += value * value;
        ++count;
    }
    double value() const { return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0; }
};

// The noise floor: how far the markers reconstructed from the capture's globs (each marker
// from the cameras that truly image it, with the capture's calibration) lie from the true
// markers, over the frames after the settling frames.
double reconstructionError(const SampleCaptureOptions& options, const SyntheticSubject& subject)
{
    const SyntheticRig rig(options.rig);
    SyntheticFrame frame;
    std::vector<const Glob_t*> row(static_cast<std::size_t>(rig.cameraCount()));
    Rms error;
    for (int f = kSettlingFrames; f < options.frameCount; ++f) {
        const std::vector<std::array<double, 3>> positions = subject.markerPositions(subject.truthAtTime(subjectMotionTime({}, f)));
        markerPoints(positions, frame.truePoints);
        rig.image(f, frame);
        for (int m = 0; m < subject.markerCount(); ++m) {
            const int rays = trueMarkerRow(frame, m, row.data());
            if (rays < 2) continue;
            Point p;
            float record[6];
            markerPointFromCameraRays(row.data(), rays, p, record, rig.calibration());
            error.add(distance({p.x, p.y, p.z}, positions[static_cast<std::size_t>(m)]));
        }
    }
    return error.value();
}

class SubjectSolveProgramTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        fillTestSystemServices();
        fillTestToolkitServices();
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(writeSubjectCapture(options, subject, dir.file("base")), "");
        VtDefaultStatus.clear();
    }

    struct Run
    {
        ProgramResult result;
        std::string motion;
        double seconds = 0.0;
    };

    // mokar -p on a fresh copy of the capture, as scripts/run-subject runs it.
    Run run(const std::string& threads)
    {
        const std::string directory = dir.file("run" + threads);
        std::filesystem::copy(dir.file("base"), directory, std::filesystem::copy_options::recursive);
        ProgramOptions program;
        program.directory = directory;
        program.environment = {"QUARN_MOKAR_DIR=" + directory, "QUARN_MOKAR_THREADS=" + threads};
        Run r;
        const auto start = std::chrono::steady_clock::now();
        r.result = runProgram(MOKAR_PROGRAM,
                              {"-p", kSubjectProjectFile, "-w", "motion.vmo", "-filter_level", "0", "-error_tolerance", "5", "-floor_y",
                               "-1000", "-reference", std::string("./") + kSampleReferenceFile, kSampleGlobsFile},
                              program);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.motion = fileText(directory + "/motion.vmo");
        return r;
    }

    const int humanoids = GetParam();
    const SyntheticSubject subject = SyntheticSubject::humanoid(humanoids);
    const SampleCaptureOptions options = subjectCaptureOptions(humanoids);
    TempDir dir{"mokar_subject"};
};

INSTANTIATE_TEST_SUITE_P(Humanoids, SubjectSolveProgramTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("One") : std::string("Two");
                         });

// Every frame after the settling frames is solved into one record, alike at 1 and 4 threads;
// the figures against the truth are printed.
TEST_P(SubjectSolveProgramTest, SolvesEveryFrameAfterSettlingAlikeAtAnyThreadCount)
{
    const Run single = run("1");
    const Run four = run("4");
    for (const Run* r : {&single, &four}) {
        EXPECT_EQ(r->result.status, 0) << r->result.output;
        EXPECT_NE(r->result.output.find("Setup " + std::to_string(humanoids) + " problems from the project."),
                  std::string::npos)
            << r->result.output;
    }
    ASSERT_FALSE(four.motion.empty());
    EXPECT_TRUE(single.motion == four.motion) << "the motion file depends on the thread count";

    const MotionFile motion = parseMotionFile(four.motion);
    EXPECT_EQ(motion.header, (std::vector<std::string>{"Vyr System Variable File", "v1.00", "-1",
                                                       std::to_string(subject.variableCount())}));
    EXPECT_TRUE(motion.wellFormed);

    const std::vector<bool> rotation = rotationVariables(subject);
    Rms angle;
    Rms residual;
    int solved = 0;
    for (int f = kSettlingFrames; f < options.frameCount; ++f) {
        const auto found = motion.records.find(f + 1);
        if (found == motion.records.end() || found->second.size() != rotation.size()) {
            ADD_FAILURE() << "frame " << f + 1 << " has no record of every variable";
            continue;
        }
        ++solved;
        const std::vector<double>& values = found->second;
        const std::vector<double> truth = subject.truthAtTime(subjectMotionTime({}, f));
        for (std::size_t v = 0; v < truth.size(); ++v) {
            if (rotation[v]) angle.add(std::remainder(values[v] - truth[v], 2.0 * kPi) * 180.0 / kPi);
        }
        const std::vector<std::array<double, 3>> model = subject.markerPositions(values);
        const std::vector<std::array<double, 3>> markers = subject.markerPositions(truth);
        for (std::size_t m = 0; m < markers.size(); ++m) residual.add(distance(model[m], markers[m]));
    }
    EXPECT_EQ(solved, options.frameCount - kSettlingFrames);
    EXPECT_EQ(static_cast<int>(motion.records.size()), options.frameCount - kSettlingFrames);

    const double floor = reconstructionError(options, subject);
    std::printf("%d humanoid(s), after %d settling frames: %d of %d frames solved\n", humanoids, kSettlingFrames,
                solved, options.frameCount - kSettlingFrames);
    std::printf("  RMS joint-angle error %.4f deg, RMS marker residual %.3f mm (reconstruction %.3f mm, ratio %.2f)\n",
                angle.value(), residual.value(), floor, floor > 0.0 ? residual.value() / floor : 0.0);
    std::printf("  %.2f ms per frame at 4 threads, %.2f ms at 1 (whole run over %d frames)\n",
                1000.0 * four.seconds / options.frameCount, 1000.0 * single.seconds / options.frameCount,
                options.frameCount);
    EXPECT_GT(floor, 0.0);
    EXPECT_LE(residual.value(), 2.0 * floor);
    EXPECT_LT(angle.value(), 1.0);
}

} // namespace
} // namespace test_support
