#pragma once

// A run of several synthetic humanoids, each an analyze problem with its own slices of the
// run's markers and system variables, two IMUs and keyed limits and guides, and the frames
// they are seen in: reconstructed points with normal noise, hidden markers and markers seen
// along a single ray, with the IMU samples of the true body orientations. For the solve of
// all problems, its tests and its benchmark.

#include "params/problem.h"
#include "tests/support/synthetic_subject.h"

#include <string>
#include <vector>

namespace test_support {

struct SubjectProblemsOptions
{
    int subjects = 1;
    double noiseMm = 0.5;          // standard deviation of each reconstructed coordinate
    double hiddenShare = 0.10;     // markers with no ray in a frame
    double singleRayShare = 0.05;  // markers seen along one ray only
    unsigned seed = 20261219;
    int phaseStepFrames = 17;      // subject s moves as the first one does s times this later
};

// One frame's buffers of the run, by the run's 0-based marker and variable indices.
struct SubjectRunFrame
{
    std::vector<VtPoint> markers;
    std::vector<uint8_t> flags;
    std::vector<float> rays;  // six per marker: a point on the ray and its direction
    std::vector<int> rayCounts;
    std::vector<float> pointWeights;
    std::vector<float> rayWeights;
    std::vector<float> sysVars;
};

// Builds the analysis data of analysis from the subject's definitions, as if loaded from
// its files. Returns the messages left on the status and the warnings printed, oldest first
// (none on success).
std::vector<std::string> createSubjectAnalysis(AnalyzeParams& analysis, const SyntheticSubject& subject);

class SubjectProblems
{
public:
    // Builds the problems' analysis data. The IMUs' calibration file is written into
    // directory, which must exist. An empty text on success, else what failed.
    std::string build(const SubjectProblemsOptions& options, const std::string& directory);

    SyntheticSubject subject = SyntheticSubject::humanoid();
    VtDArray<Problem> problems;

    int markerCount() const { return m_options.subjects * subject.markerCount(); }
    int sysVarCount() const { return m_options.subjects * subject.variableCount(); }
    const SubjectProblemsOptions& options() const { return m_options; }

    // Sized buffers with every marker unseen.
    SubjectRunFrame makeFrame() const;
    // Fills frame with what the run sees at frame number f (the same for the same f, in
    // any order of calls) and hands every IMU its sample of frame f.
    void observe(int f, SubjectRunFrame& frame);
    // The true values of subject s at frame f (entry id - 1).
    std::vector<double> truthAt(int s, int f) const;

    // The names of the IMU bodies and of the variables with keyed limits and with keyed
    // guides.
    static const std::vector<std::string>& imuBodies();
    static const std::vector<int>& keyedLimitVariables();
    static const std::vector<int>& keyedGuideVariables();

private:
    SubjectProblemsOptions m_options;
    std::vector<int> m_imuBodyIndices;
};

} // namespace test_support
