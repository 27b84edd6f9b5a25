/*
 * Tests how problems hold, copy and hand over their data, alone and in arrays. Assignment copies
 * the plain values but moves the owned analysis and remote objects, and the array helpers have to
 * keep both together while they grow, shrink or reorder. namedProblems marks each problem with one
 * number in several fields, and names reads the number back and checks that the fields still
 * agree. The fakes count their live instances in liveData, so an object that leaks or is dropped
 * too early changes the count.
 */
#include "params/problem.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Analysis data and remote sources that count the live instances and carry a name.
int liveData = 0;

// A problem holds this through an AnalysisDataInterface pointer, so the count falls again through
// the virtual destructor.
struct FakeAnalysisData : AnalysisDataInterface
{
    explicit FakeAnalysisData(int n) : name(n) { ++liveData; }
    ~FakeAnalysisData() override { --liveData; }
    int name;
};

struct FakeRemoteData : RemoteDataInterface
{
    FakeRemoteData() { ++liveData; }
    ~FakeRemoteData() override { --liveData; }
};

// Problem i carries name 100 + i in its values, its parameters and its analysis data.
VtDArray<Problem> namedProblems(int count)
{
    VtDArray<Problem> problems(count);
    for (int i = 0; i < count; ++i) {
        Problem& p = problems[i];
        p.sysVarCount = 100 + i;
        p.bodyNameSuffix = std::to_string(100 + i).c_str();
        p.params.append({"PROBLEM_TYPE", "analyze"});
        // The number of IMUs follows the name too: problem 0 is named 100 and has one IMU, problem
        // 1 is named 101 and has two. This lets names check the count as name - 99.
        p.analysis.imus.resize(i + 1);
        p.analysis.analysisData = std::make_unique<FakeAnalysisData>(100 + i);
    }
    return problems;
}

// The name of each problem: 100 + old index, or -1 for a default problem.
std::vector<int> names(const VtDArray<Problem>& problems)
{
    std::vector<int> out;
    for (const Problem& p : problems) {
        // The cast holds because the problems passed to names get their analysis data from
        // namedProblems, which creates FakeAnalysisData.
        const auto* data = static_cast<const FakeAnalysisData*>(p.analysis.analysisData.get());
        // Missing analysis data marks a default problem, and the two checks below confirm that no
        // values of an old problem stayed behind in it.
        if (data == nullptr) {
            EXPECT_EQ(p.sysVarCount, 0);
            EXPECT_EQ(p.params.count(), 0);
            out.push_back(-1);
            continue;
        }
        EXPECT_EQ(p.sysVarCount, data->name);
        EXPECT_EQ(p.bodyNameSuffix, std::to_string(data->name).c_str());
        EXPECT_EQ(p.analysis.imus.count(), data->name - 99);
        out.push_back(data->name);
    }
    return out;
}

class ProblemTest : public ::testing::Test
{
protected:
    // GoogleTest calls this after the test body has returned, when its local arrays are destroyed,
    // so anything still counted here has leaked.
    void TearDown() override { EXPECT_EQ(liveData, 0); }
};

TEST_F(ProblemTest, DefaultProblemHoldsTheListedDefaults)
{
    const Problem p;
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.params.count(), 0);
    EXPECT_EQ(p.kneeYOffset, 1.0f);
    EXPECT_EQ(p.elbowYOffset, 0.0f);
    EXPECT_EQ(p.kneeXOffset, 0.0f);
    EXPECT_EQ(p.hipXRotationScale, 1.0f);
    for (float s : p.hipTranslationScale) EXPECT_EQ(s, 1.0f);
    // No finite translation is greater than this default, so it sets no limit until a value is
    // given.
    EXPECT_EQ(p.leftHandMaxTranslation, std::numeric_limits<float>::max());
    EXPECT_EQ(p.rightHandMaxTranslation, std::numeric_limits<float>::max());
    EXPECT_EQ(p.analysis.autoConstraints, 1);
    EXPECT_EQ(p.normality, 1.0f);
    // The null flag keeps an offset that was not given apart from an offset of 0.
    EXPECT_TRUE(p.bodyIdOffset.isNull);
    EXPECT_EQ(p.analysis.analysisData, nullptr);
    EXPECT_EQ(p.remote, nullptr);
    EXPECT_TRUE(p.bodyNameSuffix.isNull());
    EXPECT_TRUE(p.patternFile.isNull());
    EXPECT_TRUE(p.analysis.problemDefinitionFile.isNull());
    EXPECT_FALSE(p.resetPending);
    EXPECT_EQ(p.object.bodyId, 0);
    EXPECT_EQ(p.object.pointLocals.count(), 0);
    EXPECT_EQ(p.pattern.constraints.count(), 0);
    EXPECT_EQ(p.hipsId, 0);
    EXPECT_EQ(p.armChain.K1.x, 0.0f);

    const IMUParams imu;
    // The name of an IMU starts as an empty string, not as a null one like the strings of the
    // problem above.
    EXPECT_FALSE(imu.name.isNull());
    EXPECT_EQ(imu.name, "");
    EXPECT_EQ(imu.weight, 1.0f);
    EXPECT_TRUE(imu.worldPosUnset);
    EXPECT_TRUE(imu.worldOrientUnset);
    const FaceParams_t face;
    EXPECT_EQ(face.headMarkerLocals[2].z, std::numeric_limits<float>::max());
    EXPECT_EQ(face.headMarkers[0], 0);
}

TEST_F(ProblemTest, AssignmentCopiesValuesAndMovesTheOwnedParts)
{
    VtDArray<Problem> problems = namedProblems(2);
    Problem& source = problems[0];
    Problem& target = problems[1];
    source.remote = std::make_unique<RemoteProblemParams>();
    source.remote->hostname = "server";
    source.remote->data = std::make_unique<FakeRemoteData>();
    source.pattern.constraints.append({1, 2, 5.0f, 1.0f});
    source.pattern.addInclude("a.pat", 3);
    source.analysis.problemDefinitionFile = "walk.pdf";
    source.analysis.guideWeightFCurves.append({"HipX", {}});
    source.analysis.markerLocalFCurves.append({4, {}});
    // The addresses are taken before the assignment, to prove that the same objects change owner
    // and are not cloned.
    const AnalysisDataInterface* data = source.analysis.analysisData.get();
    const RemoteProblemParams* remote = source.remote.get();
    // Two analysis data objects from namedProblems and one remote data object.
    EXPECT_EQ(liveData, 3);

    // The source is an ordinary variable, yet it gives up its owned objects and keeps its values.
    // Code that assigns one problem to another must not use the source's analysis data or remote
    // part afterwards.
    target = source;
    EXPECT_EQ(liveData, 2);  // the target's own analysis data is gone
    EXPECT_EQ(target.analysis.analysisData.get(), data);
    EXPECT_EQ(target.remote.get(), remote);
    EXPECT_EQ(source.analysis.analysisData, nullptr);
    EXPECT_EQ(source.remote, nullptr);
    EXPECT_EQ(target.sysVarCount, 100);
    EXPECT_EQ(source.sysVarCount, 100);
    // The target had two IMUs before, so the list is replaced and not appended to.
    EXPECT_EQ(target.analysis.imus.count(), 1);
    EXPECT_EQ(target.pattern.constraints.count(), 1);
    EXPECT_EQ(target.pattern.includes.count, 1);
    EXPECT_EQ(source.pattern.includes.count, 1);  // included entries are copied, not shared
    EXPECT_EQ(target.analysis.problemDefinitionFile, "walk.pdf");
    ASSERT_EQ(target.analysis.guideWeightFCurves.count(), 1);
    EXPECT_EQ(target.analysis.guideWeightFCurves[0].sysVarName, "HipX");
    ASSERT_EQ(target.analysis.markerLocalFCurves.count(), 1);
    EXPECT_EQ(target.analysis.markerLocalFCurves[0].markerId, 4);

    // Self-assignment must not release the owned object; moving the pointer out and then clearing
    // the source would lose it.
    target = target;
    EXPECT_EQ(target.analysis.analysisData.get(), data);
}

TEST_F(ProblemTest, SetProblemArrayCountKeepsExistingProblems)
{
    VtDArray<Problem> problems = namedProblems(2);
    setProblemArrayCount(problems, 2);
    EXPECT_EQ(names(problems), (std::vector<int>{100, 101}));

    setProblemArrayCount(problems, 4);
    // The new places hold default problems, and the old ones keep their owned data through the
    // growth.
    EXPECT_EQ(names(problems), (std::vector<int>{100, 101, -1, -1}));
    EXPECT_EQ(problems[3].kneeYOffset, 1.0f);

    setProblemArrayCount(problems, 1);
    EXPECT_EQ(names(problems), (std::vector<int>{100}));
    // Shrinking destroys the problems cut off at the end together with their data, so one of two
    // objects is left.
    EXPECT_EQ(liveData, 1);

    setProblemArrayCount(problems, 0);
    EXPECT_EQ(problems.count(), 0);
    // A count of zero also gives the storage back, not just the elements.
    EXPECT_EQ(problems.data(), nullptr);
}

TEST_F(ProblemTest, ReorderProblemsMovesNamedProblemsAndDropsTheOthers)
{
    struct Case
    {
        const char* name;
        int count;
        std::vector<int> map;
        std::vector<int> expected;
    };
    // Entry i of the map names the old problem that moves to place i: {1, 2, 0} puts 101 first and
    // 100 last. An old index that the map leaves out is dropped, and -1 asks for a default
    // problem. The two three-cycles run in opposite directions, so a reorder that overwrites a
    // problem before moving it fails in one of them or both.
    const Case cases[] = {
        {"identity", 3, {0, 1, 2}, {100, 101, 102}},
        {"swap", 2, {1, 0}, {101, 100}},
        {"append a default", 1, {0, -1}, {100, -1}},
        {"keep the second", 2, {1}, {101}},
        {"three-cycle", 3, {1, 2, 0}, {101, 102, 100}},
        {"other three-cycle", 3, {2, 0, 1}, {102, 100, 101}},
        {"empty map", 2, {}, {}},
    };
    for (const Case& c : cases) {
        VtDArray<Problem> problems = namedProblems(c.count);
        VtDArray<int> map;
        for (int m : c.map) map.append(m);
        reorderProblems(problems, map);
        EXPECT_EQ(names(problems), c.expected) << c.name;
    }
}

TEST_F(ProblemTest, ReorderProblemsMatchesTheMapForEverySmallMap)
{
    // Every map of up to four entries over arrays of up to four problems.
    for (int count = 0; count <= 4; ++count) {
        for (int n = 0; n <= 4; ++n) {
            std::vector<int> map(n, -1);
            // Fills entry k and recurses for the rest; at k == n the map is complete and is
            // tested. A std::function is used because the lambda has to call itself by name.
            std::function<void(int)> fill = [&](int k) {
                if (k == n) {
                    VtDArray<Problem> problems = namedProblems(count);
                    VtDArray<int> m;
                    std::vector<int> expected;
                    for (int v : map) {
                        m.append(v);
                        expected.push_back(v == -1 ? -1 : 100 + v);
                    }
                    reorderProblems(problems, m);
                    EXPECT_EQ(names(problems), expected) << "count " << count;
                    int named = 0;
                    for (int v : map) named += v != -1;
                    // Checked while the array is still alive: dropped problems must free their
                    // data during the reorder, not at the end.
                    EXPECT_EQ(liveData, named);
                    return;
                }
                for (int v = -1; v < count; ++v) {
                    bool taken = false;
                    for (int j = 0; j < k; ++j) taken = taken || (v != -1 && map[j] == v);
                    // An old index may appear once, since two places cannot own the same data,
                    // while -1 may repeat. With two problems and two entries this leaves 7 of the
                    // 9 combinations.
                    if (taken) continue;
                    map[k] = v;
                    fill(k + 1);
                }
            };
            fill(0);
        }
    }
}

TEST_F(ProblemTest, HasParamMatchesWholeTagsAndPrefixes)
{
    VtDArray<ProblemParamEntry> params;
    EXPECT_FALSE(hasParam(params, "IMU1"));
    params.append({"IMU1/HOSTNAME", "host"});
    EXPECT_TRUE(hasParam(params, "IMU1/HOSTNAME"));
    EXPECT_TRUE(hasParam(params, "IMU1"));
    EXPECT_FALSE(hasParam(params, "HOSTNAME"));
    // A prefix has to end right before a slash. After "IMU" comes "1", and after "IMU1/" comes
    // "H", so neither matches, while "IMU1" does.
    EXPECT_FALSE(hasParam(params, "IMU"));
    EXPECT_FALSE(hasParam(params, "IMU1/"));
    params.append({"MARKER_RADIUS", "10"});
    EXPECT_TRUE(hasParam(params, "MARKER_RADIUS"));
    EXPECT_FALSE(hasParam(params, "MARKER"));
}

}  // namespace
