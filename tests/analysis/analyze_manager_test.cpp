/*
 * Checks VhpAnalyzeManager on synthetic chains whose joint variables are known in advance. Most
 * tests take the same path: a subject is built, the manager is set up from its definitions,
 * targets are set from a truth vector, and a solve must return that vector. Setup has to come
 * first, since it forms the groups that the solvers, limits and marker lookups work on. The
 * remaining tests cover setup by marker kind, keyed limits and guides, unmapped ids, search
 * parameters per body, and ray storage.
 */
#include "analysis/analyze_manager.h"

#include "solver/bone.h"
#include "solver/marker.h"
#include "tests/support/status_messages.h"
#include "tests/support/subject_targets.h"
#include "tests/support/synthetic_subject.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Setup reports through status and returns nothing, so callers must check isBuilt() before they
// use the manager.
void setUp(VhpAnalyzeManager& manager, const SyntheticSubject& subject, VtStatus& status)
{
    manager.setup(subject.definition, subject.bodyDefinition, subject.limits, subject.searchParameters, status);
}

// A subject with its manager set up.
struct BuiltSubject
{
    // The constructor body runs once all members exist, so setUp sees the subject in its final
    // place and not the moved-from parameter s.
    explicit BuiltSubject(SyntheticSubject s) : subject(std::move(s)) { setUp(manager, subject, status); }

    // Declared ahead of the manager, so it is constructed first and destroyed last; the manager
    // never outlives the subject it was set up from.
    SyntheticSubject subject;
    VhpAnalyzeManager manager;
    VtStatus status;
};

void setTargets(VhpAnalyzeManager& manager, const SyntheticSubject& subject, const std::vector<double>& truth)
{
    setSubjectTargets(manager, subject, truth);
}

// Variable ids start at 1 and vector indices at 0, hence i + 1 in the message. The size check is
// an ASSERT, which leaves this helper only: on a mismatch the calling test is marked failed but
// goes on.
void expectNearTruth(const VpVector& values, const std::vector<double>& truth, const char* what)
{
    ASSERT_EQ(values.count, truth.size());
    for (uint32_t i = 0; i < values.count; ++i) EXPECT_NEAR(values[i], truth[i], 1e-3) << what << " variable " << i + 1;
}

TEST(AnalyzeManager, ChainConvergesFromZerosFullOrCriticalAndBodyByBody)
{
    BuiltSubject built(SyntheticSubject::chain());
    ASSERT_TRUE(built.manager.isBuilt()) << statusMessageText(built.status).c_str();
    VhpAnalyzeManager& manager = built.manager;
    const SyntheticSubject& subject = built.subject;
    EXPECT_EQ(manager.groupCount(), 1);
    EXPECT_EQ(manager.sysVarCount(), 12);
    EXPECT_EQ(manager.maxMarkerId(), 12);
    // The argument picks a pose. Any pose would do here, as long as the targets and the later
    // comparison use the same vector.
    const std::vector<double> truth = subject.truthAt(17);
    setTargets(manager, subject, truth);

    // A new VpVector holds zeros, which is the start the test name refers to.
    VpVector values(static_cast<uint32_t>(subject.variableCount()));
    // The second argument chooses between a cold start (false) and a warm start from the passed
    // values (true). The result is written back into values, and the returned error must agree
    // with what meanError finds for them.
    const double error = manager.solveGroupsFullOrCritical(values, false, nullptr, 0.0);
    EXPECT_LT(error, 1e-6);
    EXPECT_LT(manager.meanError(values), 1e-6);
    expectNearTruth(values, truth, "full or critical");

    // The model positions of the last evaluation are the markers carried by their bones.
    for (int id : {1, 6, 12}) {
        // Recomputes the marker from its bone's global frame and its local position, then compares
        // that with the position the manager stored. This works only after an evaluation at these
        // same values, which the solve and meanError above provide.
        const std::optional<VpPoint> point =
            manager.markerPoint(id, manager.markerBone(id)->globalFrame, values, *manager.markerLocalPosition(id));
        ASSERT_TRUE(point.has_value());
        EXPECT_NEAR(point->x, manager.markerModelPosition(id)->x, 1e-9) << id;
        EXPECT_NEAR(point->z, manager.markerModelPosition(id)->z, 1e-9) << id;
    }

    // A separate vector keeps the answer of the first solver out of the second one, so body by
    // body has to reach the truth by itself.
    VpVector byBody(static_cast<uint32_t>(subject.variableCount()));
    manager.solveGroupsBodyByBody(byBody, false);
    EXPECT_LT(manager.meanError(byBody), 1e-6);
    expectNearTruth(byBody, truth, "body by body");
}

TEST(AnalyzeManager, DisjointChainsSolveAsTwoGroups)
{
    // Two copies of the chain that share no body, so they can be solved apart. Ids run on from one
    // copy to the next: markers 1 to 12 belong to the first and 13 is the first marker of the
    // second.
    BuiltSubject built(SyntheticSubject::chain(2));
    ASSERT_TRUE(built.manager.isBuilt());
    VhpAnalyzeManager& manager = built.manager;
    const SyntheticSubject& subject = built.subject;
    ASSERT_EQ(manager.groupCount(), 2);
    EXPECT_EQ(manager.groupOfMarker(1), manager.groupOfBody(1));
    EXPECT_NE(manager.groupOfMarker(1), manager.groupOfMarker(13));
    // Each group must own 12 variables of its own; a count of 24 would mean that the two chains
    // had been merged.
    EXPECT_EQ(VhpAnalyzeManager::groupSysVarIds(&manager, manager.groupOfBody(4)).count(), 12);
    const std::vector<double> truth = subject.truthAt(40);
    setTargets(manager, subject, truth);
    VpVector values(static_cast<uint32_t>(subject.variableCount()));
    EXPECT_LT(manager.solveGroupsFullOrCritical(values, false, nullptr, 0.0), 1e-6);
    expectNearTruth(values, truth, "two chains");

    // A warm start from the solution of the frame before follows the motion.
    const std::vector<double> next = subject.truthAt(41);
    // Only the targets move to the next pose. The vector still holds the solution for pose 40, and
    // passing true makes the solver begin there.
    setTargets(manager, subject, next);
    EXPECT_LT(manager.solveGroupsFullOrCritical(values, true, nullptr, 0.0), 1e-6);
    expectNearTruth(values, next, "warm start");
}

// The marker estimates run on every group's root: with the verbose flag each group reports
// its markers, and with no accumulated deltas no marker moves.
TEST(AnalyzeManager, MarkerEstimatesRunOnEveryGroupsRoot)
{
    BuiltSubject built(SyntheticSubject::chain(2));
    ASSERT_EQ(built.manager.groupCount(), 2);
    VhpAnalyzeManager& manager = built.manager;
    // Marker 13 lies in the second chain, so a step that touched just the first group could not
    // hide a change made to the other one.
    const std::optional<VpPoint> before = manager.markerLocalPosition(13);
    ASSERT_TRUE(before);
    // Both steps have the same signature, so one loop can call them through a member pointer with
    // identical arguments.
    for (auto step : {&VhpAnalyzeManager::printMarkerDeltas, &VhpAnalyzeManager::adjustPairedMarkers}) {
        // Google Test allows one stdout capture at a time. It is closed again before the
        // assertions, so a failing ASSERT cannot leave it open for a later test.
        testing::internal::CaptureStdout();
        (manager.*step)(1, 0.0);
        const std::string out = testing::internal::GetCapturedStdout();
        // The two chains are copies: each group reports the same lines of its 12 markers.
        ASSERT_FALSE(out.empty());
        // Cuts the output in the middle to compare the reports of the two groups. For a text
        // "abab" the halves are "ab" and "ab"; an odd length could not consist of two equal
        // reports.
        ASSERT_EQ(out.size() % 2, 0u);
        EXPECT_EQ(out.substr(0, out.size() / 2), out.substr(out.size() / 2));
        EXPECT_NE(out.find("12"), std::string::npos) << out;
    }
    const std::optional<VpPoint> after = manager.markerLocalPosition(13);
    ASSERT_TRUE(after);
    // Exact equality is intended: with nothing accumulated the position must stay bit for bit the
    // same, not merely close.
    EXPECT_EQ(after->x, before->x);
    EXPECT_EQ(after->y, before->y);
    EXPECT_EQ(after->z, before->z);
}

// Each case adds one marker with id 13, the first id free after the chain's own 12, and states
// whether setup must refuse it or which bone must carry it.
TEST(AnalyzeManager, SetUpRefusesOrAdaptsMarkersByKind)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*edit)(SyntheticSubject&);
        const char* error;         // null: built
        const char* extraBoneName; // bone of marker 13 when built
    };
    const Case cases[] = {
        {"double marker",
         [](SyntheticSubject& s) {
             // A marker needs two entries under the same id: one in the definition, with its body
             // and weight, and one in the body definition, with its position. The other cases
             // follow the same pattern.
             auto* marker = new VhPDDDoubleMarker;
             marker->id = 13;
             marker->weight = 1.0f;
             marker->bodyName = "Base";
             marker->doubleId = 1;
             s.definition.doubleMarkers.append(marker);
             s.bodyDefinition.doubleMarkers.append(new VhBDMarker{13, 0.0f, 0.0f, 0.0f});
         },
         "Double markers are not supported.", nullptr},
        {"real marker on the world",
         [](SyntheticSubject& s) {
             // The body name is the world reference and not a body of the chain. Setup accepts it
             // and hangs the marker on a bone named [GLOBAL].
             VhPDDRealMarker marker;
             marker.id = 13;
             marker.weight = 1.0f;
             marker.bodyName = kReferenceSystemZero;
             s.definition.appendRealMarker(marker);
             s.bodyDefinition.addRealMarker(VhBDMarker{13, 5.0f, 6.0f, 7.0f});
         },
         nullptr, "[GLOBAL]"},
        {"artificial pair to the world",
         [](SyntheticSubject& s) {
             // One half of the pair sits on the world and the other on Lower. Only the world half,
             // 13, has its bone checked by name.
             VhPDDArtificialMarker pair;
             pair.id = 13;
             pair.weight = 1.0f;
             pair.bodyName = kReferenceSystemZero;
             pair.secondId = 14;
             pair.secondBodyName = "Lower";
             s.definition.addArtificialMarker(pair);
             s.bodyDefinition.addArtificialMarkerPair(VhBDMarker{13, 0, 0, 0}, VhBDMarker{14, 0, 0, 0});
         },
         nullptr, "[GLOBAL]"},
        // The definition checks refuse a fixed marker on the world itself; on a body it
        // brings no stand-in either.
        {"fixed marker only",
         [](SyntheticSubject& s) {
             auto* marker = new VhPDDFixMarker;
             marker->id = 13;
             marker->weight = 1.0f;
             marker->bodyName = "Base";
             s.definition.fixMarkers.append(marker);
             s.bodyDefinition.fixedMarkers.append(new VhBDMarker{13, 0.0f, 0.0f, 0.0f});
         },
         nullptr, "Base"},
    };
    for (const Case& c : cases) {
        // A fresh chain for every case, so that the marker 13 of one case does not meet that of
        // another.
        SyntheticSubject subject = SyntheticSubject::chain();
        c.edit(subject);
        VhpAnalyzeManager manager;
        VtStatus status;
        setUp(manager, subject, status);
        if (c.error != nullptr) {
            EXPECT_FALSE(manager.isBuilt()) << c.name;
            // Comparing the whole list also proves that the refusal gives exactly one message.
            EXPECT_EQ(statusTexts(status), std::vector<std::string>{c.error}) << c.name;
            continue;
        }
        ASSERT_TRUE(manager.isBuilt()) << c.name << ": " << statusMessageText(status).c_str();
        // The name is read through this pointer on the next line, so a missing bone has to stop
        // the test here.
        ASSERT_NE(manager.markerBone(13), nullptr) << c.name;
        EXPECT_STREQ(manager.markerBone(13)->name, c.extraBoneName) << c.name;
        // No other marker moves onto the world body's stand-in.
        for (int id = 1; id <= 12; ++id) EXPECT_STRNE(manager.markerBone(id)->name, "[GLOBAL]") << c.name;
    }
}

// One key at frame 0 for variable id.
VhKeyedSysVarFloat keyed(int id, float value)
{
    VhKeyedSysVarFloat record;
    record.sysVarId = id;
    addFloatKey(record.curve, 0, value);
    return record;
}

TEST(AnalyzeManager, KeyedLimitsGuidesAndWeights)
{
    // Variables 10 and 11 have hard bounds [-1, 1]; 1 has none.
    BuiltSubject built(SyntheticSubject::chain());
    ASSERT_TRUE(built.manager.isBuilt());
    VhpAnalyzeManager& manager = built.manager;
    // Starts the weight at a value other than 0, so that the 0 expected below can only come from
    // applying the key.
    manager.setGuideWeight(11, 3.0f);

    std::array<VtDArray<VhKeyedSysVarFloat>, kSysVarPropertyCount> lists;
    // Together with the next line this crosses the bounds of variable 10: lower 2 lies above upper
    // 1. Neither is kept; both become the midpoint, (2 + 1) / 2 = 1.5.
    lists[kSysVarLowerLimit].append(keyed(10, 2.0f));
    lists[kSysVarUpperLimit].append(keyed(10, 1.0f));
    lists[kSysVarUpperLimit].append(keyed(1, 7.0f));  // no upper bound: not evaluated
    lists[kSysVarGuideValue].append(keyed(11, 5.0f));
    lists[kSysVarGuideValue].append(keyed(1, -4.0f));
    lists[kSysVarGuideWeight].append(keyed(11, -1.0f));
    lists[kSysVarLowerLimitWeight].append(keyed(11, 5.0f));  // hard bound: ignored
    lists[kSysVarGuideValue].append(keyed(99, 1.0f));        // unmapped: skipped
    // Holds addresses into lists, one for each property, so lists must stay alive and in place
    // until the last applyKeyedSysVarValues call.
    KeyedSysVarLists pointers;
    for (int k = 0; k < kSysVarPropertyCount; ++k) pointers[static_cast<std::size_t>(k)] = &lists[static_cast<std::size_t>(k)];
    // Frame 0 is where keyed() puts its single key, so each curve yields its exact key value.
    manager.applyKeyedSysVarValues(0, pointers);

    EXPECT_EQ(manager.lowerLimit(10), 1.5f);
    EXPECT_EQ(manager.upperLimit(10), 1.5f);
    // A mapped variable without bounds answers 0, unlike an unmapped id, which gives an empty
    // optional. The key of 7 for its upper bound must leave the stored 0 in place.
    EXPECT_EQ(manager.limitType(1), 0);
    EXPECT_EQ(manager.upperLimit(1), 0.0f);
    EXPECT_EQ(manager.guideValue(11), 1.0f);  // clamped into [-1, 1]
    EXPECT_EQ(manager.guideValue(1), -4.0f);  // no bounds to clamp to
    // The key was -1 and the weight before it 3, so a negative key ends as 0 rather than being
    // stored or skipped.
    EXPECT_EQ(manager.guideWeight(11), 0.0f);
    // A hard bound reports -1 as its weight, and the key of 5 must not replace it.
    EXPECT_EQ(manager.lowerLimitWeight(11), -1.0f);

    // A bound with its own weight takes a keyed weight.
    VhSysVarLimit soft = *manager.sysVarLimits(11);
    soft.lowerWeight = VtNullable<float>(10.0f);
    manager.setSysVarLimits(soft);
    // The same lists again: the key of 5 that was ignored for the hard bound now replaces the
    // bound's own weight of 10.
    manager.applyKeyedSysVarValues(0, pointers);
    EXPECT_EQ(manager.lowerLimitWeight(11), 5.0f);
}

TEST(AnalyzeManager, UnmappedIdsAnswerDefaultsAndSettersDoNothing)
{
    BuiltSubject built(SyntheticSubject::chain());
    ASSERT_TRUE(built.manager.isBuilt());
    VhpAnalyzeManager& manager = built.manager;
    // The chain maps ids 1 to 12, so these lie just below the range, just above it and far outside
    // it. Marker ids cover the same range, which lets one loop check both kinds.
    for (int id : {0, 13, 1000}) {
        // The defaults are the lowest and highest finite float, so a caller that compares against
        // them finds no effective limit.
        EXPECT_EQ(manager.lowerLimit(id), -3.4028235e38f) << id;
        EXPECT_EQ(manager.upperLimit(id), 3.4028235e38f) << id;
        EXPECT_EQ(manager.lowerLimitWeight(id), 2000.0f) << id;
        EXPECT_EQ(manager.upperLimitWeight(id), 2000.0f) << id;
        EXPECT_FALSE(manager.isSysVarActive(id)) << id;
        EXPECT_FALSE(manager.limitType(id).has_value()) << id;
        EXPECT_FALSE(manager.sysVarLimits(id).has_value()) << id;
        // The setters must simply return for an id without an entry, where a direct table access
        // would go out of range.
        manager.setLowerLimit(id, 3.0f);
        manager.setGuideWeight(id, 3.0f);
        EXPECT_EQ(manager.marker(id), nullptr) << id;
        manager.setMarkerWeight(id, 2.0);
        // The weight comes back as a pointer, and null means there is no such marker; callers have
        // to check it before reading.
        EXPECT_EQ(manager.markerWeight(id), nullptr) << id;
    }
}

TEST(AnalyzeManager, NoGroupsGiveNotANumberAndLeaveTheValues)
{
    // Setup is deliberately left out, so there are no groups to average over. The result is NaN,
    // which a caller must test with isnan because NaN equals nothing, itself included.
    VhpAnalyzeManager manager;
    VpVector values(3);
    values[0] = 1.25;
    values[2] = -2.5;
    EXPECT_TRUE(std::isnan(manager.solveGroupsFullOrCritical(values, false, nullptr, 0.0)));
    EXPECT_TRUE(std::isnan(manager.solveGroupsBodyByBody(values, false)));
    EXPECT_TRUE(std::isnan(manager.meanError(values)));
    EXPECT_EQ(values[0], 1.25);
    EXPECT_EQ(values[1], 0.0);
    EXPECT_EQ(values[2], -2.5);
}

TEST(AnalyzeManager, ColdStartIgnoresActiveValuesAndKeepsInactiveOnes)
{
    BuiltSubject built(SyntheticSubject::chain());
    ASSERT_TRUE(built.manager.isBuilt());
    VhpAnalyzeManager& manager = built.manager;
    const SyntheticSubject& subject = built.subject;
    std::vector<double> truth = subject.truthAt(5);
    // Index 11 is variable 12, which is switched off below. The targets are made with 0.3 and the
    // start vectors hold 0.3 too, so the solver can still reach them without moving that variable.
    truth[11] = 0.3;
    setTargets(manager, subject, truth);
    manager.deactivateSysVar(12);
    EXPECT_FALSE(manager.isSysVarActive(12));

    VpVector fromZeros(12);
    fromZeros[11] = 0.3;
    VpVector fromElsewhere(12);
    // Gives 0.7, 0.6 and so on down to -0.3 at index 10: a start clearly different from zeros.
    // Index 11 is then put back to 0.3, since an inactive value is kept and would change the
    // solution.
    for (uint32_t i = 0; i < 12; ++i) fromElsewhere[i] = 0.7 - 0.1 * i;
    fromElsewhere[11] = 0.3;
    manager.solveGroupsFullOrCritical(fromZeros, false, nullptr, 0.0);
    manager.solveGroupsFullOrCritical(fromElsewhere, false, nullptr, 0.0);
    EXPECT_EQ(fromZeros[11], 0.3);
    // Compared exactly, not within a tolerance. If the cold start drops the active values, both
    // runs do identical arithmetic; any difference means a start value leaked in.
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(fromZeros[i], fromElsewhere[i]) << "variable " << i + 1;
    expectNearTruth(fromZeros, truth, "inactive variable at its value");
}

// Entries are applied in order and the first unknown name ends the run: Upper2 takes effect, Tail
// is reported, and Base after it is not reached.
TEST(AnalyzeManager, BodySearchParametersGoToTheBodysGroupUntilAnUnknownBody)
{
    BuiltSubject built(SyntheticSubject::chain(2));
    ASSERT_TRUE(built.manager.isBuilt());
    VhpAnalyzeManager& manager = built.manager;
    const SyntheticSubject& subject = built.subject;
    VtDArray<VhBodySearchData::Entry> entries;
    VhBodySearchData::Entry upper;
    upper.bodyName = "Upper2";
    upper.parameters.gradientTolerance = 0.5f;
    entries.append(upper);
    VhBodySearchData::Entry unknown;
    unknown.bodyName = "Tail";
    entries.append(unknown);
    VhBodySearchData::Entry after;
    after.bodyName = "Base";
    after.parameters.gradientTolerance = 0.25f;
    entries.append(after);
    manager.applyBodySearchParams(entries, built.status);
    EXPECT_EQ(statusTexts(built.status), std::vector<std::string>{"Invalid body Tail in BODY_SEARCH_PARAMS."});
    const int upperGroup = manager.groupOfBody(manager.findBody(VtStr("Upper2"))->graphicsId);
    const int baseGroup = manager.groupOfBody(manager.findBody(VtStr("Base"))->graphicsId);
    // If both bodies shared a group, the Base check below would read the value set for Upper2 and
    // prove nothing.
    ASSERT_NE(upperGroup, baseGroup);
    // Settings are double while entries are float; 0.5 and 0.25 are exact in both, so equality is
    // a fair test.
    EXPECT_EQ(manager.groupSolverSettings(upperGroup).gradientTolerance, 0.5);
    EXPECT_EQ(manager.groupSolverSettings(baseGroup).gradientTolerance,
              static_cast<double>(subject.searchParameters.gradientTolerance));
}

TEST(AnalyzeManager, ArtificialPairSharesItsWeightAndReportsItsPartner)
{
    SyntheticSubject subject = SyntheticSubject::chain();
    VhPDDArtificialMarker pair;
    pair.id = 13;
    pair.weight = 2.0f;
    pair.bodyName = "Base";
    pair.secondId = 14;
    pair.secondBodyName = "Lower";
    subject.definition.addArtificialMarker(pair);
    subject.bodyDefinition.addArtificialMarkerPair(VhBDMarker{13, 0, 0, 0}, VhBDMarker{14, 0, 0, 0});
    VhpAnalyzeManager manager;
    VtStatus status;
    setUp(manager, subject, status);
    ASSERT_TRUE(manager.isBuilt()) << statusMessageText(status).c_str();
    EXPECT_EQ(manager.artificialMarkerIdCount(), 2);
    EXPECT_EQ(manager.pairedMarkerId(13), 14);
    EXPECT_EQ(manager.pairedMarkerId(14), 13);
    // Set through one id and read through the other: the pair has one weight, so 0.25 must replace
    // the 2.0 for both.
    manager.setMarkerWeight(14, 0.25);
    EXPECT_EQ(*manager.markerWeight(13), 0.25);
    EXPECT_EQ(manager.markerKind(13), VpMarker::Artificial);
    EXPECT_TRUE(manager.isMarkerRecord(13));
    // The chain's 12 markers count 1 each and the pair counts once, giving 12.25. Counting each
    // half of the pair would give 12.5.
    EXPECT_EQ(VhpAnalyzeManager::groupMarkerWeight(&manager, 0), 12.0 + 0.25);
}

TEST(AnalyzeManager, ReservedRayStorageChangesRayCountsAsAResizeWould)
{
    // The same counts on a manager with reserved storage and on one without; after every step
    // each entry gets a value of its own, so kept and new entries show.
    BuiltSubject reserved(SyntheticSubject::chain());
    BuiltSubject plain(SyntheticSubject::chain());
    ASSERT_TRUE(reserved.manager.isBuilt());
    // Room for two rays; the 3 in the sequence below goes past it on purpose, so growth beyond the
    // reservation is covered too.
    reserved.manager.reserveMarkerRays(2);
    const int id = 5;
    int step = 0;
    // Covers shrinking, growing again, emptying, an unchanged count (1, 1) and a negative count,
    // which must act as 0.
    for (int n : {2, 1, 0, 2, 1, 3, 2, 0, 1, 1, -1, 2}) {
        ++step;
        for (VhpAnalyzeManager* manager : {&reserved.manager, &plain.manager}) {
            manager->setMarkerRayCount(id, n);
            VpMarker& m = *manager->marker(id);
            ASSERT_EQ(m.rays.count(), std::max(n, 0)) << step;
            ASSERT_EQ(m.rayWeights.count(), std::max(n, 0)) << step;
            ASSERT_EQ(m.rayTargets.count(), std::max(n, 0)) << step;
        }
        const VpMarker& a = *reserved.manager.marker(id);
        const VpMarker& b = *plain.manager.marker(id);
        // Compares before new values are written, so it sees what the count change left: entries
        // kept from the step before and entries newly made.
        for (int i = 0; i < a.rays.count(); ++i) {
            EXPECT_EQ(a.rays[i].weight, b.rays[i].weight) << step << " ray " << i;
            EXPECT_EQ(a.rays[i].origin.x, b.rays[i].origin.x) << step << " ray " << i;
            EXPECT_EQ(a.rays[i].direction.z, b.rays[i].direction.z) << step << " ray " << i;
            EXPECT_EQ(a.rayWeights[i], b.rayWeights[i]) << step << " ray " << i;
            EXPECT_EQ(a.rayTargets[i].y, b.rayTargets[i].y) << step << " ray " << i;
        }
        for (VhpAnalyzeManager* manager : {&reserved.manager, &plain.manager}) {
            VpMarker& m = *manager->marker(id);
            for (int i = 0; i < m.rays.count(); ++i) {
                // Distinct for every step and ray, as the count never exceeds 3: step 6 writes 60,
                // 61 and 62. An old value that wrongly survives is therefore recognisable.
                const double v = 10.0 * step + i;
                manager->setMarkerRay(id, i, VpImage_t{v, {v, 0.0, 0.0}, {0.0, 0.0, v}});
                // Weights and targets are written after setMarkerRay, so these are the values in
                // place when the next count change comes.
                m.rayWeights[i] = v + 0.5;
                m.rayTargets[i] = {0.0, v, 0.0};
            }
        }
    }
}

}  // namespace
