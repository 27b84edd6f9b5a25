/*
 * Tests bodies that list polygons and child bodies, the linking of bodies into a hierarchy, and
 * the text record of a single body. Linking starts from parent ids and turns them into parent
 * pointers, or leaves the target empty and reports one message. Writing and reading are tested as
 * a pair, so text that could not be read back must be refused. Errors arrive through the global
 * VtDefaultStatus, which the fixture clears around each test and loops over failing cases clear
 * between rounds.
 */
#include "model/body.h"

#include "model/polygon.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

class BodyTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(BodyTest, ListsGrowInStepsUntilTrimmed)
{
    std::vector<std::unique_ptr<VaPolygon>> owned;
    // The raw pointers stay valid because owned is declared before the bodies and so is destroyed
    // after them.
    auto fresh = [&]() {
        owned.push_back(std::make_unique<VaPolygon>());
        return owned.back().get();
    };

    VaBody one;
    for (int i = 0; i < 101; ++i) one.addPolygon(fresh());
    // size() is the allocated length and usedCount the filled part. The list grows by 100 slots,
    // so the 101st polygon takes it from 100 to 200.
    EXPECT_EQ(one.polygons.size(), 200);
    EXPECT_EQ(one.polygons.usedCount, 101u);
    one.trimLists();
    EXPECT_EQ(one.polygons.size(), 101);

    VaBody bulk;
    std::vector<VaPolygon*> ninety, more;
    for (int i = 0; i < 90; ++i) ninety.push_back(fresh());
    for (int i = 0; i < 130; ++i) more.push_back(fresh());
    bulk.setPolygons(ninety);
    bulk.appendPolygons(more);
    // Setting 90 polygons allocates exactly 90. Appending 130 needs 220 slots, and steps of 100
    // from 90 go through 190 to 290, so growth is not rounded to multiples of 100.
    EXPECT_EQ(bulk.polygons.size(), 290);
    EXPECT_EQ(bulk.polygons.usedCount, 220u);
    EXPECT_EQ(bulk.polygons[219], more.back());
}

TEST_F(BodyTest, RemovingAtAnIndexMovesTheLastEntryIntoTheGap)
{
    VaPolygon a, b, c;
    VaBody body;
    body.setPolygons({&a, &b, &c});
    body.removePolygonAt(0);
    ASSERT_EQ(body.polygons.size(), 2);
    // The last entry, c, fills slot 0, leaving c, b. Callers cannot rely on list order or on saved
    // indices after a removal.
    EXPECT_EQ(body.polygons[0], &c);
    EXPECT_EQ(body.polygons[1], &b);
    body.removePolygon(&a);  // not in the list
    EXPECT_EQ(body.polygons.usedCount, 2u);
    body.removePolygon(&b);
    ASSERT_EQ(body.polygons.size(), 1);
    EXPECT_EQ(body.polygons[0], &c);
}

TEST_F(BodyTest, SetIdRenumbersChildrenAndElements)
{
    VaBody parent;
    VaBodyObj left, right;
    parent.children.append(&left);
    parent.children.append(&right);
    VaPolygon polygon;
    parent.addPolygon(&polygon);
    // The children and the polygon are attached first, because this call is what passes the new id
    // down to them.
    parent.setId(4);
    EXPECT_EQ(left.parentId(), 4);
    EXPECT_EQ(right.parentId(), 4);
    EXPECT_EQ(polygon.bodyId, 4);
    EXPECT_TRUE(parent.hasGeometry());
}

// Sets just the numeric parent id, with no parent pointer. The caller owns the returned body and
// must delete it.
VaBodyObj* bodyObj(int id, int parentId)
{
    auto* body = new VaBodyObj();
    body->setId(id);
    body->setParentId(parentId);
    body->setName(VtStr().format("b%d", id));
    return body;
}

TEST_F(BodyTest, LinkingAnArrayFailsWholeOnTheFirstBadParent)
{
    struct Case { const char* name; std::vector<std::pair<int, int>> bodies; const char* message; };
    // Pairs are id and parent id. A parent id of -1 is accepted for body 0 but rejected for body
    // 1. In the cycle case bodies 1 and 2 are both at fault, yet only the first is reported.
    const Case cases[] = {
        {"missing parent", {{0, -1}, {1, 0}, {2, 7}}, "Could not find parent body 7 for child body 2."},
        {"negative parent", {{0, -1}, {1, -1}}, "Body 1 has an invalid parent id."},
        {"cycle", {{0, -1}, {1, 2}, {2, 1}}, "Body 1 is its own ancestor."},
    };
    for (const Case& c : cases) {
        VtDArray<VaBodyObj*> source;
        for (const auto& [id, parentId] : c.bodies) source.append(bodyObj(id, parentId));
        VaBodyObjArray target;
        EXPECT_FALSE(VaLinkBodyHierarchy(target, source)) << c.name;
        EXPECT_EQ(statusTexts(), std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(target.bodies.count(), 0) << c.name;
        EXPECT_EQ(target.numBodies, 0) << c.name;
        for (VaBodyObj* body : source) delete body;
        VtDefaultStatus.clear();
    }
}

TEST_F(BodyTest, LinkedArrayCopiesAreIndependentAndWalksStop)
{
    VtDArray<VaBodyObj*> source;
    source.append(bodyObj(0, -1));
    source.append(bodyObj(1, 0));
    // The empty slot keeps index and id aligned, so body 3 is still found at index 3. numBodies
    // counts the three real bodies, not the four slots.
    source.append(nullptr);
    source.append(bodyObj(3, 1));
    VaBodyObjArray skeleton;
    ASSERT_TRUE(VaLinkBodyHierarchy(skeleton, source));
    EXPECT_EQ(skeleton.numBodies, 3);
    EXPECT_EQ(skeleton.bodies[3]->parent(), skeleton.bodies[1]);
    EXPECT_TRUE(skeleton.bodies[3]->isDescendantOf(*skeleton.bodies[1]));
    VaBodyObjArray copy(skeleton);
    EXPECT_NE(copy.bodies[3], skeleton.bodies[3]);
    // A copy must link its bodies to each other. A parent pointer left aimed at the source array
    // would dangle once that array is gone.
    EXPECT_EQ(copy.bodies[3]->parent(), copy.bodies[1]);

    // A parent loop made by hand: the walk gives up instead of running forever.
    VaBodyObj a, b, ancestor;
    a.setId(1);
    b.setId(2);
    ancestor.setId(3);
    a.setParent(&b);
    b.setParent(&a);
    EXPECT_FALSE(a.isDescendantOf(ancestor));
    // skeleton and copy are still alive here, so their destructors must not touch the source
    // bodies.
    for (VaBodyObj* body : source) delete body;
}

TEST_F(BodyTest, WriteRefusesWhatTheReaderCouldNotReadBack)
{
    VaBodyObj parent;
    // 79 characters is one more than the longest parent name the record accepts.
    parent.setName(std::string(79, 'p').c_str());
    VaBodyObj child;
    child.setId(1);
    child.setName("arm");
    child.setParent(&parent);
    struct Case { const char* name; const char* bodyName; bool longParent; const char* message; };
    const Case cases[] = {
        {"line end in name", "left\narm", false, "Unable to write name and id."},
        {"carriage return in name", "left\rarm", false, "Unable to write name and id."},
        {"parent name over 78", "arm", true, "Unable to write parent name."},
    };
    for (const Case& c : cases) {
        child.setName(c.bodyName);
        // The first two cases drop the parent, so the bad body name is the one possible cause of
        // their message.
        child.setParent(c.longParent ? &parent : nullptr);
        std::ostringstream out;
        child.write(out);
        EXPECT_EQ(statusTexts(), std::vector<std::string>{c.message}) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(BodyTest, RecordWritesUnlinkedBodiesAndReadsBack)
{
    VaBodyObj body;
    body.setId(3);
    // An id without a parent pointer is the unlinked state: the record carries a placeholder for
    // the parent's name but keeps the id 1.
    body.setParentId(1);
    body.setName("left_hand");
    body.frame().setTranslation(VtPoint{1.5f, -2, 0.25f});
    std::ostringstream out;
    body.write(out);
    EXPECT_EQ(out.str(),
              "   X\n left_hand\n 3\n <NOT_YET_ASSIGNED>\n 1\n"
              "  1.000000  0.000000  0.000000\n"
              "  0.000000  1.000000  0.000000\n"
              "  0.000000  0.000000  1.000000\n"
              "  1.500000  -2.000000  0.250000\n");

    // Skips the five characters of the first line, three spaces, X and the line end, because
    // read() starts at the name.
    std::istringstream in(out.str().substr(5));
    VaBodyObj back;
    back.read(in);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_STREQ(back.name().c_str(), "left_hand");
    EXPECT_EQ(back.id(), 3);
    EXPECT_EQ(back.parentId(), 1);
    // 1.5, -2 and 0.25 are exact in binary and fit in six decimals, so the text loses nothing.
    EXPECT_TRUE(back.frame().isEqual(body.frame()));
}

}  // namespace
