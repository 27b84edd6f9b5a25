/*
 * Checks the rules that keep a body definition consistent: what validation reports, when marker
 * numbers are well formed, and how a body definition is compared with its problem definition.
 * Helpers fill a VhBD in memory, then each test calls a few operations and looks at the numbers,
 * flags or messages that result. Validation reports through the global VtDefaultStatus, while the
 * comparison writes to a status the caller passes.
 */
#include "problem/body_definition.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Markers numbered first, first + 1, ... appended to the array.
void addMarkers(VtDArray<VhBDMarker*>& markers, int first, int last)
{
    // A last below first adds nothing, which the case table uses as 1, 0 for an absent kind. The
    // number is copied into x, so x still identifies a marker after a renumbering.
    for (int n = first; n <= last; ++n) markers.append(new VhBDMarker{n, static_cast<float>(n), 0.0f, 0.0f});
}

std::vector<int> numbers(const VtDArray<VhBDMarker*>& markers)
{
    std::vector<int> out;
    for (const VhBDMarker* m : markers) out.push_back(m->number);
    return out;
}

void addBody(VhBD& record, const char* name)
{
    VhBDBody body;
    body.name = name;
    record.addBody(body);
}

// The default status outlives a single test, so it is cleared on both sides to keep leftover
// messages out of the exact comparisons.
class BodyDefinitionChecksTest : public ::testing::Test
{
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// A record may break several rules, but one message is expected. Two Hips and a Knee are three
// bodies against two, yet the duplicate is reported, not the count. Real 1-3 with double 5-6 has
// the right total of five, so the missing 4 is what fails.
TEST_F(BodyDefinitionChecksTest, ValidationReportsTheFirstFailingTestOnly)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> bodies;
        int realLast;                   // real markers 1..realLast
        int doubleFirst, doubleLast;    // double markers
        int fixedFirst, fixedLast;      // fixed markers
        std::vector<std::string> messages;
    };
    // The problem definition has two bodies and five markers.
    const Case cases[] = {
        {"two Hips and a wrong body count", {"Hip", "Hip", "Knee"}, 3, 4, 5, 1, 0,
         {"There are duplicate body names in the bodydef."}},
        {"wrong body count", {"Hip"}, 3, 4, 5, 1, 0,
         {"The number of bodies in the bodydef does not match the problem definition."}},
        {"real 1-3, double 4-5", {"Hip", "Knee"}, 3, 4, 5, 1, 0, {}},
        {"real 1-3, double 5-6", {"Hip", "Knee"}, 3, 5, 6, 1, 0,
         {"The markers are not consecutively numbered in the bodydef."}},
        {"real from 2", {"Hip", "Knee"}, 0, 2, 6, 1, 0, {"The marker ids do not start at 1 in the bodydef."}},
        {"only fixed 1-4", {"Hip", "Knee"}, 0, 1, 0, 1, 4,
         {"The number of markers in the bodydef does not match the problem definition."}},
        {"fixed 1-5", {"Hip", "Knee"}, 0, 1, 0, 1, 5, {}},
    };
    VhPDD definition;
    definition.addBody("Hip", "ReferenceSystemZero", 1);
    definition.addBody("Knee", "Hip", 2);
    // Three real plus two double markers, or five fixed ones, satisfy these five real markers:
    // validation compares totals over the kinds.
    for (int id = 1; id <= 5; ++id) {
        VhPDDRealMarker marker;
        marker.id = id;
        definition.appendRealMarker(marker);
    }
    for (const Case& c : cases) {
        VhBD record;
        record.problemDefinition = &definition;
        for (const char* name : c.bodies) addBody(record, name);
        addMarkers(record.realMarkers, 1, c.realLast);
        addMarkers(record.fixedMarkers, c.fixedFirst, c.fixedLast);
        addMarkers(record.doubleMarkers, c.doubleFirst, c.doubleLast);
        record.validate();
        EXPECT_EQ(takeStatusTexts(), c.messages) << c.name;
    }
}

TEST_F(BodyDefinitionChecksTest, OnlyFixedMarkersFromOneAreNumberedWell)
{
    VhBD record;
    addMarkers(record.fixedMarkers, 1, 4);
    EXPECT_TRUE(record.markersStartAtOne());
    EXPECT_TRUE(record.markersConsecutive());
    // Double 6 leaves out 5 when the kinds are taken together. The double kind by itself holds a
    // single number and so has no gap.
    addMarkers(record.doubleMarkers, 6, 6);
    EXPECT_FALSE(record.markersConsecutive());
    EXPECT_TRUE(record.numbersConsecutive(VhBDMarkerKind::Double));
}

TEST_F(BodyDefinitionChecksTest, AgreementNamesTheFirstKindThatDiffers)
{
    VhPDD definition;
    definition.addBody("Hip", "ReferenceSystemZero", 1);
    for (int id = 1; id <= 10; ++id) {
        VhPDDRealMarker marker;
        marker.id = id;
        definition.appendRealMarker(marker);
    }
    for (int pair = 0; pair < 2; ++pair) {
        VhPDDArtificialMarker marker;
        // One entry stands for two numbers: 11 and 12, then 13 and 14. Agreement therefore takes
        // four artificial markers.
        marker.id = 11 + 2 * pair;
        marker.secondId = 12 + 2 * pair;
        definition.addArtificialMarker(marker);
    }
    VhBD record;
    addBody(record, "Hip");
    addMarkers(record.realMarkers, 1, 9);
    addMarkers(record.artificialMarkers, 10, 13);
    VtStatus status;
    EXPECT_FALSE(checkProblemAndBodyDefinition(definition, record, status));
    std::vector<std::string> texts = statusTexts(status);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "The number of real markers in the problem definition and body definition do not match.",
                         "The problem definition has 10 real markers, but the body definition has 9."}));

    status.clear();
    // The number 10 is now both a real and an artificial marker, and the check still passes: it
    // compares how many there are of each kind, not their numbers.
    addMarkers(record.realMarkers, 10, 10);
    EXPECT_TRUE(checkProblemAndBodyDefinition(definition, record, status));
    EXPECT_FALSE(status.hasMessages());

    record.removeLastRealMarker();
    record.removeMarkers(VtDArray<int>::iota(13));
    addMarkers(record.realMarkers, 1, 10);
    addMarkers(record.artificialMarkers, 11, 12);
    EXPECT_FALSE(checkProblemAndBodyDefinition(definition, record, status));
    EXPECT_EQ(statusTexts(status), std::vector<std::string>{"The number of artificial markers in the problem "
                                                            "definition and body definition do not match."});

    status.clear();
    // With the counts equal again, the body names decide. Case matters here, so hip does not stand
    // in for Hip.
    addMarkers(record.artificialMarkers, 13, 14);
    record.removeBodies(VtDArray<VtStr>(1, VtStr("Hip")));
    addBody(record, "hip");
    EXPECT_FALSE(checkProblemAndBodyDefinition(definition, record, status));
    EXPECT_EQ(statusTexts(status), std::vector<std::string>{
                                       "Body \"Hip\" is in the problem definition but not in the body definition."});
}

TEST_F(BodyDefinitionChecksTest, RenumberingMapsEveryNumberThenSortsEachKind)
{
    VhBD record;
    addMarkers(record.realMarkers, 1, 3);
    addMarkers(record.fixedMarkers, 4, 4);
    VtDArray<int> table;
    // Entry n - 1 is the new number of marker n: 1 becomes 3, 2 becomes 1, 3 becomes 2, and the
    // fixed 4 becomes 7.
    for (int n : {3, 1, 2, 7}) table.append(n);
    record.renumberMarkers(table);
    EXPECT_EQ(numbers(record.realMarkers), (std::vector<int>{1, 2, 3}));
    // The marker numbered 2 before (at x 2) comes first.
    EXPECT_EQ(record.realMarkers[0]->x, 2.0f);
    EXPECT_EQ(record.realMarkers[2]->x, 1.0f);
    EXPECT_EQ(numbers(record.fixedMarkers), std::vector<int>{7});
}

TEST_F(BodyDefinitionChecksTest, InsertingARealMarkerShiftsTheMarkersBehindIt)
{
    VhBD record;
    addMarkers(record.realMarkers, 1, 3);
    addMarkers(record.fixedMarkers, 4, 4);
    record.addGlobalDirectionMarker({9, 0, 0, 0});
    // The old 2 and 3 move to 3 and 4, and the fixed 4 moves to 5. The direction marker keeps its
    // 9.
    record.insertRealMarker({2, -1.0f, 0, 0});
    EXPECT_EQ(numbers(record.realMarkers), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(record.realMarkers[1]->x, -1.0f);
    EXPECT_EQ(record.realMarkers[2]->x, 2.0f);
    EXPECT_EQ(numbers(record.fixedMarkers), std::vector<int>{5});
    EXPECT_EQ(numbers(record.globalDirectionMarkers), std::vector<int>{9});

    // Unlike insertion, removal shifts nothing and leaves a gap at 2. The maximum of 5 comes from
    // the fixed marker; the direction marker's 9 is not counted.
    record.removeRealMarker(2);
    EXPECT_EQ(numbers(record.realMarkers), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(record.lastRealMarkerNumber(), 4);
    EXPECT_EQ(record.maxMarkerNumber(), 5);
}

TEST_F(BodyDefinitionChecksTest, DuplicateNamesListEveryRepeat)
{
    VhBD record;
    for (const char* name : {"Hip", "Knee", "Hip", "Hip"}) addBody(record, name);
    // A body can be listed more than once: three Hips give five entries, so the count is not the
    // number of bodies involved.
    const VtDArray<VtStr> names = record.duplicateBodyNames();
    // Hip (0) with 2 and 3, then Hip (2) with 3.
    EXPECT_EQ(names.count(), 5);
    VtDArray<VhPDDBodyMap*> bodies;
    VhPDDBodyMap knee;
    knee.name = "Knee";
    knee.graphicsNumber = 8;
    bodies.append(&knee);
    // This lookup ignores case, unlike the comparison of the two definitions, and gives -1 for an
    // unknown name.
    EXPECT_EQ(graphicsNumberOfBody("KNEE", bodies), 8);
    EXPECT_EQ(graphicsNumberOfBody("Hip", bodies), -1);
}

}  // namespace
