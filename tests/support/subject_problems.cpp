/*
 * Sets up one analyze problem per synthetic subject and then produces, frame by frame, what is
 * seen of them. Each problem owns a consecutive slice of the run's markers and variables, and the
 * subjects share one motion, shifted in time by truthAt. That function feeds both the guide keys
 * in build and the observations in observe, so the two agree. Call build first: it stores the
 * options that size the frames, creates the problems that observe indexes and finds the IMU
 * bodies. Then makeFrame gives buffers that observe can refill for frame after frame.
 */
#include "tests/support/subject_problems.h"

#include "analysis/analysis_data.h"
#include "capture/imu_calibration.h"
#include "tests/support/status_messages.h"
#include "tests/support/subject_analysis.h"

#include <cmath>
#include <random>
#include <sstream>

namespace test_support {

namespace {

// A multiple of both 4 and kGuideKeyStep, so the last limit key and the last guide key both fall
// exactly on frame 1200.
constexpr int kKeyedFrames = 1200;  // keys from frame 0 to here
constexpr int kGuideKeyStep = 20;   // a guide value key every this many frames
constexpr float kRayLength = 2500.0f;

// Directions from a marker towards the camera that sees it along a single ray.
constexpr float kRayDirections[4][3] = {
    {0.6f, 0.0f, 0.8f}, {0.0f, 0.6f, 0.8f}, {-0.6f, 0.0f, 0.8f}, {0.0f, -0.6f, 0.8f}};

// Searches linearly and skips null entries. An id that no variable has gives an empty name instead
// of an error, so the ids listed below must exist in the definition.
VtStr sysVarName(const VhPDD& definition, int id)
{
    for (const VhPDDSysVar* v : definition.sysVars)
        if (v != nullptr && v->id == id) return v->name;
    return VtStr("");
}

VhProject::SysVarPropertyFCurve curve(const VtStr& name, std::vector<std::pair<int, float>> keys)
{
    VhProject::SysVarPropertyFCurve out;
    out.sysVarName = name;
    for (const auto& [frame, value] : keys) out.keys.append(VhProject::FCurveKey<float>{frame, value, {}});
    return out;
}

// Two keyed values alternating every quarter of the keyed frames.
std::vector<std::pair<int, float>> alternating(float first, float second)
{
    // Gives five keys, with first at frames 0, 600 and 1200 and second at 300 and 900. Multiplying
    // before dividing keeps the integer arithmetic exact.
    std::vector<std::pair<int, float>> keys;
    for (int k = 0; k <= 4; ++k) keys.push_back({k * kKeyedFrames / 4, k % 2 == 0 ? first : second});
    return keys;
}

} // namespace

std::vector<std::string> createSubjectAnalysis(AnalyzeParams& analysis, const SyntheticSubject& subject)
{
    VtStatus status;
    std::ostringstream warnings;
    buildSubjectAnalysis(analysis, subject, status, warnings);
    // Status messages come before the warning lines. Both must be empty for the result to be
    // empty, which build takes as success.
    std::vector<std::string> messages = statusTextsInOrder(status);
    std::istringstream lines(warnings.str());
    for (std::string line; std::getline(lines, line);) messages.push_back(line);
    return messages;
}

// The order matters: it becomes the order of analysis.imus and of m_imuBodyIndices, which observe
// walks with one index.
const std::vector<std::string>& SubjectProblems::imuBodies()
{
    static const std::vector<std::string> names = {"Pelvis", "Head"};
    return names;
}

// Child rotations: each moves within 0.15 +- 0.4 radians, inside the keyed limits.
const std::vector<int>& SubjectProblems::keyedLimitVariables()
{
    static const std::vector<int> ids = {25, 28, 34, 37, 46};
    return ids;
}

// No id here is also in keyedLimitVariables, so a variable has either keyed limits or a keyed
// guide. Ids start at 1, hence the id - 1 when reading truthAt.
const std::vector<int>& SubjectProblems::keyedGuideVariables()
{
    static const std::vector<int> ids = {8, 11, 17, 40, 61};
    return ids;
}

// Stops at the first failure and returns its text, leaving the later subjects without analysis
// data.
std::string SubjectProblems::build(const SubjectProblemsOptions& options, const std::string& directory)
{
    // Stored before anything else because truthAt, used below for the guide keys, reads
    // phaseStepFrames from it.
    m_options = options;
    const std::string calibrationPath = directory + "/subject_imus.cal";
    if (!writeImuCalibrationFile(ImuCalibration(), calibrationPath.c_str()))
        return "cannot write " + calibrationPath;

    // The outer loop runs over the names, so entry j belongs to IMU j. Each name must match
    // exactly one body, or the later entries would shift against the IMU solvers.
    m_imuBodyIndices.clear();
    for (const std::string& name : imuBodies())
        for (std::size_t b = 0; b < subject.bodies().size(); ++b)
            if (subject.bodies()[b].name == name) m_imuBodyIndices.push_back(static_cast<int>(b));

    setProblemArrayCount(problems, options.subjects);
    for (int s = 0; s < options.subjects; ++s) {
        Problem& p = problems[s];
        p.type = 5;
        // The same layout as in observe, where marker k of subject s has index s * n + k.
        p.markerIdOffset = s * subject.markerCount();
        p.markerCount = subject.markerCount();
        p.sysVarIdOffset = s * subject.variableCount();
        p.sysVarCount = subject.variableCount();
        AnalyzeParams& analysis = p.analysis;
        analysis.autoConstraints = 0;
        for (const std::string& body : imuBodies()) {
            IMUParams imu;
            imu.name = body.c_str();
            imu.bodyName = body.c_str();
            imu.calibrationFile = calibrationPath.c_str();
            imu.weight = 1.0f;
            imu.posWeight = 0.2f;
            analysis.imus.append(imu);
        }
        for (int id : keyedLimitVariables()) {
            const VtStr name = sysVarName(subject.definition, id);
            // The limits are tightest at frames 0, 600 and 1200, from -0.7 to 0.8, and widest at
            // 300 and 900, from -0.9 to 1.0. Motion between -0.25 and 0.55 stays inside either.
            analysis.lowerLimitFCurves.append(curve(name, alternating(-0.7f, -0.9f)));
            analysis.upperLimitFCurves.append(curve(name, alternating(0.8f, 1.0f)));
        }
        for (int id : keyedGuideVariables()) {
            const VtStr name = sysVarName(subject.definition, id);
            std::vector<std::pair<int, float>> guide;
            // Keys hold the subject's own shifted truth. With the default phase step, the second
            // subject's key at frame 20 holds the motion of frame 37.
            for (int f = 0; f <= kKeyedFrames; f += kGuideKeyStep)
                guide.push_back({f, static_cast<float>(truthAt(s, f)[static_cast<std::size_t>(id - 1)])});
            analysis.guideValueFCurves.append(curve(name, guide));
            analysis.guideWeightFCurves.append(curve(name, alternating(5.0f, 15.0f)));
        }

        // Comes after the IMUs and curves have been filled in, since this call builds the analysis
        // data from them. Even a lone warning makes build fail.
        const std::vector<std::string> messages = createSubjectAnalysis(analysis, subject);
        if (!messages.empty() || analysis.analysisData == nullptr) {
            std::string text = "subject " + std::to_string(s + 1) + ":";
            for (const std::string& message : messages) text += " " + message;
            return text;
        }
    }
    return "";
}

// Sizes follow the options given to build. The sysVars start at zero and observe leaves them
// alone.
SubjectRunFrame SubjectProblems::makeFrame() const
{
    const std::size_t n = static_cast<std::size_t>(markerCount());
    SubjectRunFrame frame;
    frame.markers.assign(n, VtPoint{0.0f, 0.0f, 0.0f});
    frame.flags.assign(n, 1);
    frame.rays.assign(6 * n, 0.0f);
    frame.rayCounts.assign(n, 0);
    frame.pointWeights.assign(n, 0.0f);
    frame.rayWeights.assign(n, 0.0f);
    frame.sysVars.assign(static_cast<std::size_t>(sysVarCount()), 0.0f);
    return frame;
}

std::vector<double> SubjectProblems::truthAt(int s, int f) const
{
    return subject.truthAt(f + s * m_options.phaseStepFrames);
}

void SubjectProblems::observe(int f, SubjectRunFrame& frame)
{
    // Generator and distributions are made anew for each frame, so neither the random state nor a
    // spare value kept by the normal distribution carries over from an earlier call.
    std::mt19937 random(m_options.seed + 7919u * static_cast<unsigned>(f));
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, m_options.noiseMm);
    std::uniform_int_distribution<int> direction(0, 3);
    const int n = subject.markerCount();
    for (int s = 0; s < m_options.subjects; ++s) {
        const std::vector<double> truth = truthAt(s, f);
        const std::vector<std::array<double, 3>> positions = subject.markerPositions(truth);
        for (int k = 0; k < n; ++k) {
            const std::size_t r = static_cast<std::size_t>(s * n + k);
            // The share, the noise and the direction are drawn for every marker, even a hidden
            // one, so changing the shares does not shift the draws of the markers that follow.
            const double u = share(random);
            const std::array<double, 3>& p = positions[static_cast<std::size_t>(k)];
            const VtPoint seen{static_cast<float>(p[0] + noise(random)), static_cast<float>(p[1] + noise(random)),
                               static_cast<float>(p[2] + noise(random))};
            const float* d = kRayDirections[direction(random)];
            // Resets what an earlier frame may have left in a reused buffer. The rays are not
            // cleared, so a marker's six floats count only where its rayCounts entry is 1.
            frame.flags[r] = 1;
            frame.markers[r] = {0.0f, 0.0f, 0.0f};
            frame.pointWeights[r] = 0.0f;
            frame.rayWeights[r] = 0.0f;
            // One draw picks among three cases. With the default shares, u below 0.10 hides the
            // marker, 0.12 leaves it a single ray, and 0.15 or more gives a reconstructed point.
            if (u < m_options.hiddenShare) {
                frame.rayCounts[r] = 0;
            } else if (u < m_options.hiddenShare + m_options.singleRayShare) {
                frame.rayCounts[r] = 1;
                float* ray = frame.rays.data() + 6 * r;
                // The ray starts kRayLength away from the noisy point and heads back through it.
                // For direction (0.6, 0, 0.8) it starts at seen + (1500, 0, 2000) and runs along
                // (-0.6, 0, -0.8).
                ray[0] = seen.x + kRayLength * d[0];
                ray[1] = seen.y + kRayLength * d[1];
                ray[2] = seen.z + kRayLength * d[2];
                ray[3] = -d[0];
                ray[4] = -d[1];
                ray[5] = -d[2];
                frame.rayWeights[r] = 1.0f;
            } else {
                frame.rayCounts[r] = 2;
                frame.markers[r] = seen;
                frame.pointWeights[r] = 1.0f;
                frame.rayWeights[r] = 1.0f;
            }
        }

        // The IMUs sense their bodies' true orientations and positions (in tenths).
        AnalysisDataInterface* data = problems[s].analysis.analysisData.get();
        const std::vector<SyntheticSubject::Pose> poses = subject.bodyPoses(truth);
        for (std::size_t j = 0; j < m_imuBodyIndices.size(); ++j) {
            // Index j counts IMUs in the order build appended them. A problem without analysis
            // data or without this solver is skipped, while its markers are still filled in.
            VhpIMUSolver* solver = data ? data->imuSolver(static_cast<int>(j)) : nullptr;
            if (solver == nullptr) continue;
            const SyntheticSubject::Pose& pose = poses[static_cast<std::size_t>(m_imuBodyIndices[j])];
            float rotation[9];
            // Flattens the matrix row by row, so element (1, 2) lands at index 5.
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) rotation[3 * a + b] = static_cast<float>(pose.rotation[a][b]);
            const std::array<float, 3> raw = imuMatrixToRawAngles(rotation);
            const VtPoint position{static_cast<float>(10.0 * pose.origin[0]), static_cast<float>(10.0 * pose.origin[1]),
                                   static_cast<float>(10.0 * pose.origin[2])};
            solver->addSample(f, raw.data(), position);
        }
    }
}

} // namespace test_support
