#include "driver/run/run_stage_seams.h"

#include "clientlink/client_output.h"
#include "driver/worker_pool/thread_worker_pool.h"
#include "tests/support/plain_thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The tables the seams are built over: two cameras (or cameras), three markers (or
// markerCount) in one problem.
struct SeamTables
{
    int cameras;
    int markerCount;
    GlobLists globs;
    PrevGlobLists recent;
    Occlusions occlusions;
    int inactive[kMaxMarkers] = {};
    VtDArray<Problem> problems;
    std::unique_ptr<MarkerResultTable> results = std::make_unique<MarkerResultTable>();
    MarkerStatistics statistics;

    explicit SeamTables(int cameraCount = 2, int markers = 3)
        : cameras(cameraCount), markerCount(markers), globs(cameraCount),
          recent(cameraCount), occlusions(cameraCount)
    {
        setProblemArrayCount(problems, 1);
        problems[0].markerCount = markerCount;
        for (int c = 0; c < cameras; ++c) {
            globs[c].count = 0;
            occlusions[c].count = 0;
        }
    }
    TrackingStageTables tables()
    {
        TrackingStageTables t;
        t.globs = &globs;
        t.recent = &recent;
        t.occlusions = &occlusions;
        t.inactiveMarkers = inactive;
        t.problems = &problems;
        t.results = results.get();
        t.markerStatistics = &statistics;
        t.markerCount = markerCount;
        return t;
    }
};

TEST(RunStageSeams, CandidateCostIsTheMatrixCellOfAListedGlobOnly)
{
    SeamTables t;
    RunStageSeams seams(RunStageSeamSettings(), t.tables(), nullptr);
    // Camera 1 (index 1): globs 0 and 2 are candidates of marker 1, glob 1 is not.
    CostMatrix_t& matrix = seams.costMatrices()[1];
    matrix.size = 3;
    matrix.row_count = 3;
    matrix.reserveCells();
    for (int g = 0; g < 3; ++g) {
        for (int m = 0; m < 3; ++m) matrix.value(g, m) = 10.0f * g + m;
    }
    short* list = matrix.indexArea.data();
    list[0] = 0;
    list[1] = 2;
    list[2] = -1;
    matrix.col_valid_rows[1] = list;

    struct Case
    {
        const char* name;
        int camera, marker, glob;
        bool listed;
        float cost;
    };
    const Case cases[] = {
        {"first listed glob", 1, 1, 0, true, 1.0f},
        {"last listed glob", 1, 1, 2, true, 21.0f},
        {"glob missing from the list", 1, 1, 1, false, 0.0f},
        {"marker without a list", 1, 0, 0, false, 0.0f},
        {"camera without globs", 0, 1, 0, false, 0.0f},
        {"camera outside the run", 2, 1, 0, false, 0.0f},
    };
    for (const Case& c : cases) {
        const VtNullable<float> cost = seams.candidateCost(c.camera, c.marker, c.glob);
        EXPECT_EQ(!cost.isNull, c.listed) << c.name;
        if (!cost.isNull) {
            EXPECT_EQ(cost.value, c.cost) << c.name;
        }
    }
}

// 12 cameras x 800 globs (enough for the pool), 40 markers. Marker m lists globs m, m + 40,
// ... (every third one left out); each glob is assigned to a marker that lists it, to one that
// does not, or to none.
constexpr int kSceneCameras = 12, kSceneGlobs = 800, kSceneMarkers = 40;

void fillAssignedGlobScene(SeamTables& t, RunStageSeams& seams)
{
    for (int c = 0; c < kSceneCameras; ++c) {
        CostMatrix_t& matrix = seams.costMatrices()[c];
        matrix.size = kSceneMarkers;
        matrix.row_count = kSceneGlobs;
        matrix.reserveCells();
        short* list = matrix.indexArea.data();
        for (int m = 0; m < kSceneMarkers; ++m) {
            matrix.col_valid_rows[m] = list;
            for (int g = m; g < kSceneGlobs; g += kSceneMarkers) {
                matrix.value(g, m) = 0.37f * static_cast<float>(g) +
                                     0.011f * static_cast<float>(c * m);
                if (g % 3 != 0) *list++ = static_cast<short>(g);
            }
            *list++ = -1;
        }
        t.globs[c].count = kSceneGlobs;
        for (int g = 0; g < kSceneGlobs; ++g) {
            const int choice = (g + c) % 4;
            t.globs[c].globs[g].markerId = choice == 0   ? -1
                                           : choice == 1 ? (g + 1) % kSceneMarkers
                                                         : g % kSceneMarkers;
        }
    }
}

TEST(RunStageSeams, PooledAssignedGlobCostsEqualTheSerialLookupBitForBit)
{
    constexpr int kCameras = kSceneCameras, kGlobs = kSceneGlobs;
    SeamTables t(kSceneCameras, kSceneMarkers);
    ThreadWorkerPool pool;
    pool.start(3);
    RunStageSeams seams(RunStageSeamSettings(), t.tables(), &pool);
    fillAssignedGlobScene(t, seams);

    VtDArray<VtNullable<float>> pooled, serial;
    seams.assignedGlobCosts(t.globs, pooled);
    seams.TrackingStageSeams::assignedGlobCosts(t.globs, serial);
    int listed = 0, unlisted = 0;
    for (int c = 0; c < kCameras; ++c) {
        for (int g = 0; g < kGlobs; ++g) {
            const int at = c * GlobList_t::kCapacity + g;
            const int m = t.globs[c].globs[g].markerId;
            const VtNullable<float> expected =
                m < 0 ? VtNullable<float>() : seams.candidateCost(c, m, g);
            ASSERT_EQ(pooled[at].isNull, expected.isNull) << "camera " << c << " glob " << g;
            ASSERT_EQ(serial[at].isNull, expected.isNull) << "camera " << c << " glob " << g;
            if (expected.isNull) {
                unlisted += m >= 0;
                continue;
            }
            ++listed;
            EXPECT_EQ(std::memcmp(&pooled[at].value, &expected.value, sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(&serial[at].value, &expected.value, sizeof(float)), 0);
        }
    }
    // The scene holds both kinds of assigned glob.
    EXPECT_GT(listed, 0);
    EXPECT_GT(unlisted, 0);
}

// The frame's benefit from the packed terms has the bits of threshold - cost summed glob by
// glob over the assigned globs, and counts the assigned globs without a cost: on the pool,
// from the serial form, summed while the pool packs, and again with fewer cameras than the
// terms were sized for.
TEST(RunStageSeams, BenefitSumFromPackedTermsEqualsTheGlobByGlobSum)
{
    SeamTables t(kSceneCameras, kSceneMarkers);
    ThreadWorkerPool pool;
    pool.start(3);
    RunStageSeams seams(RunStageSeamSettings(), t.tables(), &pool);
    fillAssignedGlobScene(t, seams);
    const float threshold = 7.3f;

    struct Case
    {
        const char* name;
        int cameras;
        bool pooled;
        bool summedWhilePacked;  // assignedGlobBenefit: the sum made as the cameras are packed
    };
    const Case cases[] = {
        {"pooled, every camera", kSceneCameras, true, false},
        {"serial form, every camera", kSceneCameras, false, false},
        {"pooled, fewer cameras", 5, true, false},
        {"summed while packed, every camera", kSceneCameras, true, true},
        {"summed while packed, fewer cameras", 5, true, true},
    };
    BenefitTerms terms;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GlobLists globs(k.cameras);
        for (int c = 0; c < k.cameras; ++c) globs[c] = t.globs[c];

        VtDArray<VtNullable<float>> costs;
        seams.TrackingStageSeams::assignedGlobCosts(globs, costs);
        float expected = 0.0f;
        int expectedCostless = 0, assigned = 0;
        for (int c = 0; c < globs.count(); ++c) {
            for (int i = 0; i < globs[c].count; ++i) {
                if (globs[c].globs[i].markerId < 0) continue;
                const VtNullable<float>& cost = costs[c * GlobList_t::kCapacity + i];
                if (cost.isNull) {
                    ++expectedCostless;
                    continue;
                }
                ++assigned;
                expected += threshold - cost.value;
            }
        }
        ASSERT_GT(assigned, 0);
        ASSERT_GT(expectedCostless, 0);

        int costless = -1;
        float sum;
        if (k.summedWhilePacked) {
            sum = seams.assignedGlobBenefit(globs, threshold, terms, costless);
        } else {
            if (k.pooled) {
                seams.assignedGlobTerms(globs, threshold, terms);
            } else {
                seams.TrackingStageSeams::assignedGlobTerms(globs, threshold, terms);
            }
            sum = sumBenefitTerms(terms, globs.count(), costless);
        }
        EXPECT_EQ(std::memcmp(&sum, &expected, sizeof(float)), 0) << sum << " vs " << expected;
        EXPECT_EQ(costless, expectedCostless);
    }
}

// Term sets per camera: the terms (magnitudes far apart, so that adding them in any other
// order changes the bits) and the costless globs. The sum made while the cameras are packed
// has the bits of the plain in-order sum at every pool size and order of the records, with
// cameras without terms and one camera (the last, or one in the middle) slow to pack, so that
// the calling thread waits for it while later cameras are packed. A camera added before it
// is packed would add the poisoned terms left from before.
TEST(RunStageSeams, BenefitSumMadeWhileTheCamerasArePackedEqualsThePlainInOrderSum)
{
    struct Case
    {
        const char* name;
        std::vector<int> termCounts;  // per camera
        int slowCamera;               // packed after a pause; -1: none
    };
    const Case cases[] = {
        {"one camera", {300}, -1},
        {"two cameras, the second slow", {40, 9}, 1},
        {"cameras without terms between", {0, 120, 0, 0, 77, 0, 5, 0, 0, 1}, -1},
        {"64 cameras, the last slow and full", std::vector<int>(63, 1400), 63},
        {"64 cameras, every fourth empty, one in the middle slow", {}, 29},
        {"no terms at all", std::vector<int>(9, 0), 4},
    };
    std::vector<Case> table(std::begin(cases), std::end(cases));
    table[3].termCounts.push_back(GlobList_t::kCapacity);
    for (int c = 0; c < 64; ++c) table[4].termCounts.push_back(c % 4 == 0 ? 0 : 600 + 13 * c);

    ThreadWorkerPool one, three, seven;
    one.start(1);
    three.start(3);
    seven.start(7);
    // The caller first, packing every camera itself; a pool thread first, taking all.
    test_support::CallerOnlyPool callerOnly(3);
    test_support::LeadingRecordPool leading(2);
    WorkerPool* const pools[] = {nullptr, &one, &three, &seven, &callerOnly, &leading};
    BenefitTerms terms;
    for (const Case& k : table) {
        const int cameras = static_cast<int>(k.termCounts.size());
        // The terms to pack: camera c's term i and costless count from a fixed formula.
        auto term = [](int c, int i) {
            const float scale = (i + c) % 7 == 0 ? 4096.0f : (i % 3 == 0 ? 0.001f : 1.0f);
            return scale * (0.37f + 0.013f * static_cast<float>((i * 31 + c * 17) % 101));
        };
        float expected = 0.0f, reversed = 0.0f;
        int expectedCostless = 0;
        for (int c = 0; c < cameras; ++c) {
            for (int i = 0; i < k.termCounts[c]; ++i) expected += term(c, i);
            expectedCostless += c % 3;
        }
        for (int c = cameras - 1; c >= 0; --c)
            for (int i = 0; i < k.termCounts[c]; ++i) reversed += term(c, i);
        if (cameras > 2 && expected != 0.0f) {
            ASSERT_NE(std::memcmp(&expected, &reversed, sizeof(float)), 0) << k.name;
        }

        for (WorkerPool* pool : pools) {
            SCOPED_TRACE(std::string(k.name) + ", pool of " +
                         std::to_string(pool != nullptr ? pool->threadCount() : 0));
            const int slots = cameras * GlobList_t::kCapacity;
            if (terms.terms.count() < slots) terms.terms.resize(slots);
            if (terms.counts.count() < 2 * cameras) terms.counts.resize(2 * cameras);
            for (float& t : terms.terms) t = 1.0e6f;
            for (int& n : terms.counts) n = 7;
            int costless = -1;
            const float sum = buildAndSumBenefitTerms(
                pool, terms, cameras,
                [&](int c) {
                    if (c == k.slowCamera)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    float* out = terms.terms.data() + c * GlobList_t::kCapacity;
                    for (int i = 0; i < k.termCounts[c]; ++i) out[i] = term(c, i);
                    terms.counts[2 * c] = k.termCounts[c];
                    terms.counts[2 * c + 1] = c % 3;
                },
                costless);
            EXPECT_EQ(std::memcmp(&sum, &expected, sizeof(float)), 0)
                << sum << " vs " << expected;
            EXPECT_EQ(costless, expectedCostless);
        }
    }
}

TEST(RunStageSeams, PackedRowPositionFindsExactlyTheListedMarkers)
{
    // Rows packed one after another into a short area, as the row lists are, the last ending
    // a few entries before the area's end so that it cannot be read eight at a time. After
    // the last end mark the area holds markers that no row lists (they must not be found).
    struct Row
    {
        const char* name;
        std::vector<short> markers;
    };
    const Row rows[] = {
        {"empty row", {}},
        {"one marker", {5}},
        {"seven markers, the end mark eighth", {1, 2, 3, 4, 6, 9, 12}},
        {"eight markers, the end mark in the next eight", {0, 2, 4, 6, 8, 10, 12, 14}},
        {"twenty markers", {1, 3, 4, 7, 8, 11, 13, 15, 16, 18, 19, 21, 22, 25, 27, 28, 30, 31,
                            33, 36}},
        {"marker 0 only", {0}},
        {"row at the area's end", {2, 7, 30}},
    };
    std::vector<short> area;
    std::vector<int> starts;
    for (const Row& row : rows) {
        starts.push_back(static_cast<int>(area.size()));
        area.insert(area.end(), row.markers.begin(), row.markers.end());
        area.push_back(-1);
    }
    for (short m : {40, 41}) area.push_back(m);
    // The area ends where an unreadable page begins: a read past its end faults.
    const long page = ::sysconf(_SC_PAGESIZE);
    void* pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
    short* areaEnd = reinterpret_cast<short*>(static_cast<char*>(pages) + page);
    short* placed = areaEnd - area.size();
    std::copy(area.begin(), area.end(), placed);
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        for (int m = 0; m <= 41; ++m) {
            const std::vector<short>& listed = rows[r].markers;
            const auto at = std::find(listed.begin(), listed.end(), static_cast<short>(m));
            const int expected = at == listed.end() ? -1 : static_cast<int>(at - listed.begin());
            EXPECT_EQ(packedRowPosition(placed + starts[r], areaEnd, m), expected)
                << rows[r].name << ", marker " << m;
        }
    }
    ::munmap(pages, 2 * page);
}

TEST(RunStageSeams, ClientBytesGoToTheControllerOutputOnlyWhenThereIsOne)
{
    SeamTables t;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const unsigned char bytes[3] = {0, 3, 7};

    RunStageSeams none(RunStageSeamSettings(), t.tables(), nullptr);
    none.writeToClient(bytes, 3);
    ClientOutput output;
    RunStageSeamSettings settings;
    settings.controllerDescriptor = ends[1];
    settings.output = &output;
    RunStageSeams controller(settings, t.tables(), nullptr);
    controller.writeToClient(bytes, 3);
    ::close(ends[1]);

    unsigned char received[8] = {};
    EXPECT_EQ(::read(ends[0], received, sizeof received), 3);
    EXPECT_EQ(received[1], 3);
    EXPECT_EQ(received[2], 7);
    ::close(ends[0]);
}

}  // namespace
