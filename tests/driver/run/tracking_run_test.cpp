#include "driver/run/tracking_run.h"

#include "capture/prediction_stats.h"
#include "tests/support/synthetic_rig.h"
#include "tests/support/test_services.h"
#include "tests/support/tracking_run_scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The prediction statistics the runs' reasonable cost is solved on (read by the fixture).
PredictionStats& statsTables()
{
    static PredictionStats stats;
    return stats;
}

constexpr int kFrames = 40;

// The glob ids and marker points a run gave, frame after frame.
struct RunRecord
{
    std::vector<int> ids;
    std::vector<float> points;
    int labelled = 0;  // globs that carried a marker id
};

// A run over a synthetic scene that records what it gives, frame after frame. Every reuse of
// the marker ray table by Calc Marker is checked against a rebuild.
class RunScene
{
public:
    RunScene(const test_support::SyntheticRigOptions& options, int threads, int reinitFrame)
        : m_scene(sceneOptions(options, threads, reinitFrame), statsTables())
    {
        m_scene.run().stages().setRayTableCheck(true);
    }

    // Frame k as the run loop tracks it, then its glob ids and marker points recorded.
    void track(int k)
    {
        m_scene.image(k);
        m_scene.track(k);
        const GlobLists& globs = m_scene.globs();
        for (int c = 0; c < m_scene.rig().cameraCount(); ++c) {
            for (int g = 0; g < globs[c].count; ++g) {
                const int id = globs[c].globs[g].markerId;
                m_record.ids.push_back(id);
                if (id >= 0) ++m_record.labelled;
            }
        }
        for (int m = 0; m < m_scene.rig().markerCount(); ++m) {
            const Point& p = m_scene.results().points[m];
            m_record.points.insert(m_record.points.end(), {p.x, p.y, p.z});
        }
    }

    const RunRecord& record() const { return m_record; }
    long long rayTableReuses() { return m_scene.run().stages().rayTableReuses(); }

private:
    static test_support::TrackingRunSceneOptions sceneOptions(
        const test_support::SyntheticRigOptions& rig, int threads, int reinitFrame)
    {
        test_support::TrackingRunSceneOptions o;
        o.rig = rig;
        o.threads = threads;
        o.reinitFrame = reinitFrame;
        return o;
    }

    test_support::TrackingRunScene m_scene;
    RunRecord m_record;
};

test_support::SyntheticRigOptions scene(int cameras, int markers, unsigned seed)
{
    test_support::SyntheticRigOptions o;
    o.cameraCount = cameras;
    o.markerCount = markers;
    o.seed = seed;
    o.pixelNoise = 0.2f;
    o.dropoutRate = 0.05f;
    o.spuriousGlobs = 2;
    o.labelGlobs = false;
    return o;
}

bool samePoints(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class TrackingRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VtStr error;
        ASSERT_TRUE(readStatsFile(VtStr(MOKAR_TEST_DATA_DIR "/default_stats.dat"), statsTables(),
                                  error))
            << error.c_str();
        test_support::fillTestSystemServices();
    }
};

// Different rigs, thread counts and re-initialisation frames, so that the two runs' seeding
// windows and reasonable costs differ on the frames they share.
TEST_F(TrackingRunTest, TwoRunsInOneProcessInterleavedGiveWhatEachGivesAlone)
{
    const test_support::SyntheticRigOptions first = scene(6, 24, 3);
    const test_support::SyntheticRigOptions second = scene(9, 40, 17);
    RunRecord alone[2];
    {
        RunScene run(first, 2, 0);
        for (int k = 0; k < kFrames; ++k) run.track(k);
        alone[0] = run.record();
    }
    {
        RunScene run(second, 3, 4);
        for (int k = 0; k < kFrames; ++k) run.track(k);
        alone[1] = run.record();
    }
    RunScene a(first, 2, 0);
    RunScene b(second, 3, 4);
    for (int k = 0; k < kFrames; ++k) {
        a.track(k);
        b.track(k);
    }
    const RunScene* together[2] = {&a, &b};
    EXPECT_GT(a.rayTableReuses(), 0);
    EXPECT_GT(b.rayTableReuses(), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(alone[i].labelled, 0) << "run " << i << " identified nothing";
        EXPECT_EQ(together[i]->record().ids, alone[i].ids) << "run " << i;
        EXPECT_TRUE(samePoints(together[i]->record().points, alone[i].points)) << "run " << i;
    }
}

// Scenes (a) 12 cameras x 200 markers and (b) 32 x 600 of the run-loop benchmark's shape at
// 1, 4 and 8 threads: the pool splits the cost matrices, the per-camera assignments and the
// marker repair, and every glob id and marker point stays bit for bit that of one thread.
TEST_F(TrackingRunTest, GivesTheSameIdsAndPointsAtOneFourAndEightThreads)
{
    struct Case
    {
        const char* name;
        int cameras, markers, frames;
    };
    const Case cases[] = {{"(a) 12 x 200", 12, 200, 30}, {"(b) 32 x 600", 32, 600, 10}};
    for (const Case& c : cases) {
        const test_support::SyntheticRigOptions options = scene(c.cameras, c.markers, 26);
        RunRecord records[3];
        const int threads[3] = {1, 4, 8};
        for (int i = 0; i < 3; ++i) {
            RunScene run(options, threads[i], 0);
            for (int k = 0; k < c.frames; ++k) run.track(k);
            records[i] = run.record();
            EXPECT_GT(run.rayTableReuses(), 0) << c.name << ", " << threads[i];
        }
        EXPECT_GT(records[0].labelled, 0) << c.name;
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(records[i].ids, records[0].ids) << c.name << ", " << threads[i];
            EXPECT_TRUE(samePoints(records[i].points, records[0].points))
                << c.name << ", " << threads[i];
        }
    }
}

}  // namespace
