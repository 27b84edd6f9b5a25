/*
 * Tests the checks and edits on a problem definition record held in memory: renumbering of markers
 * and system variables, validation, and removal of bodies and variables with what depends on them.
 * Records are assembled by hand, often with wrong ids or body names, because appending does not
 * reject them and the checks are meant to find them later. Messages go to a local VtStatus passed
 * to the check, so these tests need no fixture to clean up shared state.
 */
#include "problem/problem_definition_checks.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies into a std::vector, which gtest can compare with a literal list and print on failure.
std::vector<int> values(const VtArray<int>& array) { return std::vector<int>(array.begin(), array.end()); }

// The body name is not looked up, so a marker may be built for a body that does not exist.
VhPDDRealMarker real(int id, const char* body)
{
    VhPDDRealMarker m;
    m.id = id;
    m.bodyName = body;
    return m;
}

// The message validate pushes, or "" when it passes.
std::string validation(const VhPDD& record)
{
    VtStatus status;
    record.validate(status);
    // The text is copied into the returned std::string before the local status is destroyed.
    return status.first() != nullptr ? status.first()->text().c_str() : "";
}

// New ids follow position in the arrays, not the order of the old ids: the real marker 5 comes
// first and becomes 1, and 3 becomes 2. An artificial marker takes two ids in a row.
TEST(ProblemDefinitionChecksTest, RenumberMarkersGivesIdsInKindOrderAndTheOldToNewTable)
{
    VhPDD record;
    record.appendRealMarker(real(5, "A"));
    record.appendRealMarker(real(3, "A"));
    VhPDDArtificialMarker pair;
    pair.id = 9;
    pair.secondId = 7;
    record.addArtificialMarker(pair);
    const VtDArray<int> table = record.renumberMarkers();
    EXPECT_EQ(record.realMarkers[0]->id, 1);
    EXPECT_EQ(record.realMarkers[1]->id, 2);
    EXPECT_EQ(record.artificialMarkers[0]->id, 3);
    EXPECT_EQ(record.artificialMarkers[0]->secondId, 4);
    // The entry for an old id sits at index id - 1, and 0 marks an id that was not in use. Old id
    // 9 became 3, so index 8 holds 3, and old id 7 became 4 at index 6.
    EXPECT_EQ(values(table), (std::vector<int>{0, 0, 2, 0, 1, 0, 4, 0, 3}));
}

// References that point to no existing variable become 0 instead of keeping a number that could
// now belong to another variable.
TEST(ProblemDefinitionChecksTest, RenumberingMapsUnknownAndNonPositiveIdsToZero)
{
    VhPDD record;
    record.sysVars.append(new VhPDDSysVar{2, "a"});
    record.sysVars.append(new VhPDDSysVar{5, "b"});
    VhPDDBodyMap* body = record.addBody("A", "ReferenceSystemZero", 1);
    body->setMappingVar(0, 5);
    // No variable 3 exists, so this mapping must end as 0, while 5 follows its variable to 2.
    body->setMappingVar(1, 3);
    body->typeOneVariable = -4;
    const VtDArray<int> table = renumberSysVarIds(record);
    EXPECT_EQ(values(table), (std::vector<int>{0, 1, 0, 0, 2}));
    EXPECT_EQ(body->mappings[0].variable, 2);
    EXPECT_EQ(body->mappings[1].variable, 0);
    EXPECT_EQ(body->typeOneVariable, 0);

    record.appendRealMarker(real(-2, "A"));
    record.appendRealMarker(real(1, "A"));
    // Id -2 has no slot in the table, so the table has just one entry for old id 1. That marker
    // still gets 2, since the one before it counts as a position.
    EXPECT_EQ(values(record.renumberMarkers()), (std::vector<int>{2}));
    EXPECT_EQ(record.realMarkers[0]->id, 0);
}

TEST(ProblemDefinitionChecksTest, ValidateReportsTheFirstFailingCheck)
{
    struct Case
    {
        const char* name;
        // A plain function pointer suffices, because the build lambdas capture nothing.
        void (*build)(VhPDD&);
        std::string message;
    };
    const Case cases[] = {
        {"valid",
         [](VhPDD& r) {
             // ReferenceSystemZero counts as existing without being added, both as a parent and as
             // the body of a marker.
             r.addBody("A", "ReferenceSystemZero", 1);
             r.appendRealMarker(real(1, "A"));
             r.appendRealMarker(real(2, "ReferenceSystemZero"));
         },
         ""},
        {"fix marker on a missing body",
         [](VhPDD& r) {
             r.addBody("A", "ReferenceSystemZero", 1);
             auto* fix = new VhPDDFixMarker;
             fix->id = 1;
             fix->bodyName = "Head";
             r.fixMarkers.append(fix);
         },
         "Fix marker (1) references a body (Head) that does not exist in the problem definition."},
        {"real markers on missing bodies",
         [](VhPDD& r) {
             r.addBody("A", "ReferenceSystemZero", 1);
             r.appendRealMarker(real(1, "A"));
             r.appendRealMarker(real(2, "A"));
             // Two markers on missing bodies are gathered into one message that lists both ids.
             r.appendRealMarker(real(3, "Gone"));
             r.appendRealMarker(real(4, "Lost"));
         },
         "Real markers 3, 4 reference bodies that does not exist in the problem definition."},
        {"missing parent wins over everything else",
         [](VhPDD& r) {
             // This record also has a marker on a missing body and a wrongly numbered variable, so
             // it fixes the parent check as the first to report.
             r.addBody("A", "Pelvis", 1);
             r.sysVars.append(new VhPDDSysVar{4, "x"});
             r.appendRealMarker(real(7, "Gone"));
         },
         "The parent (Pelvis) of body 'A' does not exist."},
        {"a body that is its own ancestor",
         [](VhPDD& r) {
             // B does not exist yet when A names it as parent, so parents cannot be checked while
             // bodies are being added.
             r.addBody("A", "B", 1);
             r.addBody("B", "A", 2);
         },
         "Body A is its own ancestor."},
        {"fix marker ids that skip one",
         [](VhPDD& r) {
             r.addBody("A", "ReferenceSystemZero", 1);
             r.appendRealMarker(real(1, "A"));
             r.appendRealMarker(real(2, "A"));
             // Marker ids run on across kinds: real markers use 1 and 2, so fix markers would have
             // to start at 3. The ids 4 and 5 are consecutive by themselves and still fail.
             for (int id : {4, 5}) {
                 auto* fix = new VhPDDFixMarker;
                 fix->id = id;
                 fix->bodyName = "A";
                 r.fixMarkers.append(fix);
             }
         },
         "The markers do not have consecutive ids in the problem definition."},
        {"system variables 1, 2, 4",
         [](VhPDD& r) {
             for (int id : {1, 2, 4}) r.sysVars.append(new VhPDDSysVar{id, VtStr().appendFormat("v%d", id)});
         },
         "The system variables are not consecutively numbered in the problem definition."},
    };
    for (const Case& c : cases) {
        VhPDD record;
        c.build(record);
        EXPECT_EQ(validation(record), c.message) << c.name;
    }
}

// Removing a body also removes its descendants and their markers. Here A and B are each other's
// parent, so following children without noting those already handled would never end.
TEST(ProblemDefinitionChecksTest, RemovingABodyInALoopStops)
{
    VhPDD record;
    record.addBody("A", "B", 1);
    record.addBody("B", "A", 2);
    record.addBody("C", "ReferenceSystemZero", 3);
    record.appendRealMarker(real(1, "B"));
    record.appendRealMarker(real(2, "C"));
    record.removeBody("A");
    ASSERT_EQ(record.bodies.count(), 1);
    EXPECT_EQ(record.bodies[0]->name, "C");
    ASSERT_EQ(record.realMarkers.count(), 1);
    EXPECT_EQ(record.realMarkers[0]->id, 2);
}

TEST(ProblemDefinitionChecksTest, RemovingBothTermsOfACombinationLeavesItsConstant)
{
    VhPDD record;
    for (int id : {1, 2, 3}) record.sysVars.append(new VhPDDSysVar{id, "v"});
    VhPDDBodyMap* body = record.addBody("A", "ReferenceSystemZero", 1);
    VhBasicVarMapping<float> combination;
    // A negative value marks a linear combination and encodes its size as -(terms + 1), so -3
    // stands for two terms and -1 for a constant alone.
    combination.variable = -3;
    combination.constant = 0.75f;
    combination.terms.append({1, 1.0f});
    combination.terms.append({3, 2.0f});
    body->setMapping(2, combination);
    body->setMappingVar(0, 2);

    VtDArray<int> ids;
    ids.append(1);
    ids.append(3);
    record.removeSysVars(ids);
    ASSERT_EQ(record.sysVars.count(), 1);
    // Removal does not renumber: the remaining variable keeps id 2, and the plain mapping to it
    // stays valid.
    EXPECT_EQ(record.sysVars[0]->id, 2);
    EXPECT_EQ(body->mappings[2].variable, -1);
    EXPECT_EQ(body->mappings[2].constant, 0.75f);
    EXPECT_EQ(body->mappings[2].terms.count(), 0);
    EXPECT_EQ(body->mappings[0].variable, 2);
}

TEST(ProblemDefinitionChecksTest, CheckRealMarkersNamesTheMissingBodyThenTheBadId)
{
    VhPDD record;
    record.addBody("A", "ReferenceSystemZero", 1);
    record.appendRealMarker(real(0, "A"));
    VtStatus status;
    record.checkRealMarkers(status);
    EXPECT_EQ(statusTexts(status), std::vector<std::string>{"Invalid marker ID: 0"});

    // The id is still 0, yet only the body is reported, so the body is checked before the id and
    // ends the check.
    record.realMarkers[0]->bodyName = "Gone";
    status.clear();
    record.checkRealMarkers(status);
    EXPECT_EQ(statusTexts(status), std::vector<std::string>{"Marker 0 is on body Gone which does not exist."});
}

}  // namespace
