/*
 * Builds small models in memory through the add calls, changes them, and follows the effect
 * through the pointers those calls returned. Bodies sit in an array indexed by their id, so gaps
 * are null entries and a changed id moves a body to another slot. Materials are an ordered list
 * instead, and elements refer to them by id, so renumbering has to update both sides. Refused
 * changes are checked through the shared status list, which the fixture clears around each test.
 */
#include "model/graphic_model.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

namespace {

class GraphicModelTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// setScalar(1) puts ones on the diagonal. A freshly made system is not taken to be the identity,
// so tests that need one start from here.
VtCoordSystem identity()
{
    VtCoordSystem m;
    m.setScalar(1.0f);
    return m;
}

void addMaterials(VaGraphicModel& model, std::initializer_list<int> ids)
{
    for (int id : ids) {
        VaMaterial material;
        material.id = id;
        // The name keeps the first id, so "m3" can still be found after its material has been
        // renumbered.
        material.name.format("m%d", id);
        model.addMaterial(material);
    }
}

// Returns the ids in list order, not sorted, because the renumbering tests depend on that order.
std::vector<int> materialIds(const VaGraphicModel& model)
{
    std::vector<int> ids;
    // The list holds pointers and returns the address of a slot, hence the cast to a pointer to a
    // pointer and the extra dereference.
    for (int i = 0; i < model.materials.count; ++i)
        ids.push_back(static_cast<VaMaterial*>(*static_cast<VaMaterial**>(model.materials[i]))->id);
    return ids;
}

TEST_F(GraphicModelTest, FirstFreeMaterialIdFillsTheFirstGap)
{
    // The ids 1, 2 and 4 give 3 as the first free id although the highest is 4. An empty list
    // starts at 1 and reports 0 as its highest id.
    struct Case { const char* name; std::initializer_list<int> ids; int firstFree; int max; };
    const Case cases[] = {
        {"empty", {}, 1, 0},
        {"gap at 3", {1, 2, 4}, 3, 4},
        {"no gap", {1, 2, 3}, 4, 3},
    };
    for (const Case& c : cases) {
        VaGraphicModel model;
        addMaterials(model, c.ids);
        EXPECT_EQ(model.firstFreeMaterialId(), c.firstFree) << c.name;
        EXPECT_EQ(model.maxMaterialId(), c.max) << c.name;
    }
}

TEST_F(GraphicModelTest, RemovingUnreferencedMaterialsRenumbersInListOrder)
{
    // Materials 2 and 5, only 5 used: 2 goes and 5 becomes 1 in its elements.
    {
        VaGraphicModel model;
        model.addRootBody();
        addMaterials(model, {2, 5});
        VaBone bone;
        bone.bodyId = 0;
        bone.materialId = 5;
        // The returned pointer refers to the element inside the model, so the new material id can
        // be read through it afterwards. The local bone is only a template.
        VaBone* added = model.addBone(bone);
        VaPolygon polygon;
        polygon.materialId = 5;
        VaPolygon* addedPolygon = model.addPolygon(0, polygon);
        model.removeUnreferencedMaterials(true);
        EXPECT_EQ(materialIds(model), std::vector<int>{1});
        EXPECT_EQ(added->materialId, 1);
        EXPECT_EQ(addedPolygon->materialId, 1);
    }
    // Listed 3 then 1, both used: 1 and 2, each element following its own material.
    {
        VaGraphicModel model;
        model.addRootBody();
        // Old and new ids overlap here: 3 becomes 1 while 1 becomes 2. Replacing them one after
        // the other in the elements would take the bone from 3 to 1 and then on to 2, so each
        // element must be changed only once.
        addMaterials(model, {3, 1});
        VaBone bone;
        bone.bodyId = 0;
        bone.materialId = 3;
        VaBone* onThree = model.addBone(bone);
        VaMuscle muscle;
        muscle.materialId = 1;
        VaMuscle* onOne = model.addMuscle(muscle);
        model.removeUnreferencedMaterials(true);
        EXPECT_EQ(materialIds(model), (std::vector<int>{1, 2}));
        EXPECT_EQ(onThree->materialId, 1);
        EXPECT_EQ(onOne->materialId, 2);
        EXPECT_EQ(model.findMaterialByName("m3")->id, 1);
    }
    // Without renumbering the ids stay.
    {
        VaGraphicModel model;
        model.addRootBody();
        addMaterials(model, {2, 5});
        VaBone bone;
        bone.bodyId = 0;
        bone.materialId = 5;
        model.addBone(bone);
        // Material 2 has no user and goes, while 5 keeps its id and the bone needs no change.
        model.removeUnreferencedMaterials(false);
        EXPECT_EQ(materialIds(model), std::vector<int>{5});
    }
}

TEST_F(GraphicModelTest, InsertBodyGrowsTheArrayAndLinksOnlyPresentParents)
{
    VaGraphicModel model;
    model.addRootBody();
    model.addBody(1, 0, "a", identity());
    model.addBody(2, 1, "b", identity());
    ASSERT_EQ(model.bodies.count(), 3);

    // Parent 5 does not exist yet. The body is still added, left without a parent, and no message
    // is given.
    VaBody* seven = model.addBody(7, 5, "seven", identity());
    ASSERT_NE(seven, nullptr);
    // Id 7 needs eight slots, and the new ones in between are filled with null.
    EXPECT_EQ(model.bodies.count(), 8);
    for (int i = 3; i <= 6; ++i) EXPECT_EQ(model.bodies[i], nullptr) << i;
    EXPECT_EQ(seven->parent(), nullptr);
    EXPECT_EQ(model.bodies[2]->parent(), model.bodies[1]);
    EXPECT_EQ(model.findBody("seven"), seven);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

TEST_F(GraphicModelTest, InsertBodyRefusesBadAndTakenIds)
{
    struct Case { const char* name; int id; const char* message; };
    const Case cases[] = {
        {"taken", 7, "Duplicate body id 7."},
        {"negative", -1, "Invalid body id -1."},
        {"too large", 70000, "Invalid body id 70000."},
    };
    for (const Case& c : cases) {
        VaGraphicModel model;
        model.addRootBody();
        model.addBody(7, 0, "seven", identity());
        // Only messages from the refused call should count in the exact comparison below.
        VtDefaultStatus.clear();
        EXPECT_EQ(model.addBody(c.id, 0, "other", identity()), nullptr) << c.name;
        EXPECT_EQ(statusTexts(), std::vector<std::string>{c.message}) << c.name;
        // A refusal must change nothing: the array keeps its size, body 7 stays in place, and the
        // root still has its one child.
        EXPECT_EQ(model.bodies.count(), 8) << c.name;
        EXPECT_STREQ(model.bodies[7]->name().c_str(), "seven") << c.name;
        EXPECT_EQ(model.bodies[0]->numChildren(), 1) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(GraphicModelTest, LinkBodiesLeavesBadParentsAndCyclesUnlinked)
{
    // Bodies put into the array by id, as the file reader does.
    VaGraphicModel model;
    // Goes around addBody, which would link parents at once, so that linkBodies meets all the
    // bodies unlinked.
    auto put = [&](int id, int parentId, const char* name) {
        // Growing with null keeps skipped ids recognizable as empty slots.
        if (model.bodies.count() <= id) model.bodies.resize(id + 1, nullptr);
        auto* body = new VaBody();
        body->setId(id);
        body->setParentId(parentId);
        body->setName(name);
        model.bodies[id] = body;
    };
    put(0, -1, "ReferenceSystemZero");
    put(1, 2, "one");
    put(2, 1, "two");
    put(3, 0, "three");
    put(4, 9, "four");
    put(5, -3, "five");
    put(6, 3, "six");
    // Bodies 1 and 2 name each other, 4 names a missing body, and 5 has a negative parent id. Only
    // 3 and 6 get linked, giving the chain 6, 3, 0.
    model.linkBodies();

    const std::vector<std::string> texts = statusTexts();
    EXPECT_TRUE(statusHasText("Body 1 is its own ancestor."));
    EXPECT_TRUE(statusHasText("Body 2 is its own ancestor."));
    EXPECT_TRUE(statusHasText("Could not find parent body 9 for child body 4."));
    EXPECT_TRUE(statusHasText("Body 5 has an invalid parent id."));
    // Exactly four messages also means that the root's parent id of -1 is accepted without
    // complaint.
    EXPECT_EQ(texts.size(), 4u);
    for (int id : {1, 2, 4, 5}) EXPECT_EQ(model.bodies[id]->parent(), nullptr) << id;
    EXPECT_EQ(model.bodies[6]->parent(), model.bodies[3]);
    EXPECT_EQ(model.bodies[3]->parent(), model.bodies[0]);
    ASSERT_EQ(model.bodies[0]->numChildren(), 1);
    EXPECT_EQ(model.bodies[0]->child(0), model.bodies[3]);
    // With the cycle left unlinked, a walk up the parents comes to an end instead of going round
    // between 1 and 2.
    EXPECT_FALSE(model.bodies[1]->isDescendantOf(*model.bodies[2]));
    EXPECT_TRUE(model.bodies[6]->isDescendantOf(*model.bodies[3]));
}

TEST_F(GraphicModelTest, ChangeBodyIdMovesReferencesAndShrinksTheArray)
{
    VaGraphicModel model;
    model.addRootBody();
    model.addBody(1, 0, "a", identity());
    // Leaves ids 2 to 4 free, so the array has six slots before the change.
    model.addBody(5, 1, "b", identity());
    VaPolygon polygon;
    polygon.bodyId = 5;
    VaPolygon* added = model.addPolygon(5, polygon);
    VaMuscle muscle;
    muscle.bodyIds.append(1);
    muscle.bodyIds.append(5);
    VaMuscle* addedMuscle = model.addMuscle(muscle);

    // Moving the last body from slot 5 to slot 2 leaves empty slots at the end. These are cut off,
    // which gives three.
    model.changeBodyId(5, 2);
    EXPECT_EQ(model.bodies.count(), 3);
    EXPECT_STREQ(model.bodies[2]->name().c_str(), "b");
    EXPECT_EQ(added->bodyId, 2);
    // The muscle keeps a list of body ids, so the entry 5 has to be replaced there too, just like
    // the polygon's own id.
    EXPECT_TRUE(addedMuscle->hasBodyId(2));
    EXPECT_FALSE(addedMuscle->hasBodyId(5));
}

TEST_F(GraphicModelTest, GlobalCoordSystemComposesUpToTheRoot)
{
    VaGraphicModel model;
    VtCoordSystem rootFrame = identity();
    rootFrame.setTranslation(VtPoint{100, 100, 100});  // never applied: the root is excluded
    model.addBody(0, -1, "ReferenceSystemZero", rootFrame);
    VtCoordSystem upper = identity();
    // A quarter turn about z takes the x axis to the y axis, so the child's offset of 2 along x
    // ends up along y and adds to the 10.
    upper.rotateLocalZ(1.5707963f);
    upper.setTranslation(VtPoint{0, 10, 0});
    VtCoordSystem lower = identity();
    lower.setTranslation(VtPoint{2, 0, 0});
    model.addBody(1, 0, "upper", upper);
    VaBody* child = model.addBody(2, 1, "lower", lower);

    VtCoordSystem global;
    VaBodyObj::globalCoordSystem(global, *child);
    VtPoint origin;
    global.getTranslation(origin);
    // (2, 0, 0) turned a quarter about z in the upper frame, then moved by (0, 10, 0).
    EXPECT_NEAR(origin.x, 0.0f, 1e-5f);
    EXPECT_NEAR(origin.y, 12.0f, 1e-5f);
    EXPECT_EQ(global(3, 3), 1.0f);

    // The root's own frame of (100, 100, 100) is left out even when the root itself is asked for,
    // so the result is the identity.
    VaBodyObj::globalCoordSystem(global, *model.bodies[0]);
    EXPECT_TRUE(global.isEqual(identity()));
}

TEST_F(GraphicModelTest, SliderGroupsAreDeepCopies)
{
    VaMDSliderGroup face;
    face.name = "face";
    VtDArray<VtStr> names;
    names.append("blink");
    names.append("smile");
    face.setSliders(names);
    VtDArray<VaMDSliderGroup*> groups;
    // The array only holds the address of the local group, so the model has to copy the group
    // itself and not just the pointer.
    groups.append(&face);

    VaGraphicModel model;
    model.setSliderGroups(groups);
    // Renaming the source after the call shows whether the model shares it: the old name must
    // still be found.
    face.name = "changed";
    VaMDSliderGroup* copy = model.findSliderGroup("face");
    ASSERT_NE(copy, nullptr);
    // The result is the slider's position counted from zero, and "smile" was added second.
    EXPECT_EQ(copy->findSlider("smile"), 1);
    // An unknown name removes nothing, and the count stays at one.
    model.removeSliderGroup("none");
    EXPECT_EQ(model.sliderGroups.count, 1);
    model.removeSliderGroup("face");
    EXPECT_EQ(model.sliderGroups.count, 0);
}

}  // namespace
