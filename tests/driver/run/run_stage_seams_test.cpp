#include "driver/run/run_stage_seams.h"

#include "clientlink/client_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

// The tables the seams are built over: two cameras, three markers in one problem.
struct SeamTables
{
    GlobLists globs{2};
    PrevGlobLists recent{2};
    Occlusions occlusions{2};
    int inactive[3] = {0, 0, 0};
    VtDArray<Problem> problems;
    std::unique_ptr<MarkerResultTable> results = std::make_unique<MarkerResultTable>();
    MarkerStatistics statistics;

    SeamTables()
    {
        setProblemArrayCount(problems, 1);
        problems[0].markerCount = 3;
        for (int c = 0; c < 2; ++c) {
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
        t.markerCount = 3;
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
