/*
 * Exercises the model-data container by handing it records built on the stack and reading back
 * what it stored. Adding a record copies it, so later work on the local record leaves the model
 * alone. The cases go through copying and clearing, look-up by name and id, the search for free
 * names, and renames that must reach the records which refer to a body or material by name.
 * Materials also travel from the container into a graphic model and between two containers, and
 * both routes return a map from old to new names.
 */
#include "modeldata/model_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

VaMDVertices vertexSet(const char* name)
{
    VaMDVertices vertices;
    vertices.name = name;
    return vertices;
}

VaMDMaterial material(const char* name)
{
    VaMDMaterial record;
    record.name = name;
    return record;
}

std::vector<std::string> materialNames(const VaGraphicModel& model)
{
    std::vector<std::string> names;
    // The cursor hands out the address of a list slot, and the slot itself holds a VaMaterial
    // pointer, hence the double pointer and the extra dereference.
    for (VtDLListReadCursor c(model.materials); c.node != nullptr; c.next())
        names.emplace_back((*static_cast<VaMaterial**>(c.data()))->name.c_str());
    return names;
}

TEST(ModelDataTest, DefaultsCopiesAndDeletedRecords)
{
    VaModelData model;
    EXPECT_EQ(model.lengthUnit, "INCHES");
    EXPECT_EQ(model.angleUnit, "RADIANS");
    EXPECT_TRUE(model.combineVertexNormals);
    EXPECT_FALSE(model.bodiesExternal || model.materialsExternal);
    EXPECT_TRUE(model.isEmpty());

    VaMDBody body;
    body.name = "arm";
    body.parentName = "GLOBAL";
    model.addBody(body);
    VaMDMaterial partial = material("wood");
    partial.diffuse = VaMDColour{0.5f, 0.5f, 0.5f, true};
    model.addMaterial(partial);
    // The null slot goes in by hand, so that copying has to cope with it. It takes index 1, after
    // "arm".
    model.bodies.append(nullptr);

    const VaModelData copy(model);
    ASSERT_EQ(copy.bodies.count(), 2);
    EXPECT_NE(copy.bodies[0], model.bodies[0]);
    EXPECT_FALSE(copy.bodies[0]->hasId);
    EXPECT_EQ(copy.bodies[0]->id, 0);
    EXPECT_EQ(copy.bodies[1], nullptr) << "a null slot stays a null slot";
    EXPECT_FALSE(copy.materials[0]->ambient.set);
    EXPECT_EQ(copy.materials[0]->ambient.r, 0.0f);

    // A scale other than the default shows that deleteRecords leaves the scale alone while it
    // turns the unit names null. The assignment from the copy then brings both back.
    model.lengthScale = 2.0f;
    model.deleteRecords();
    EXPECT_TRUE(model.isEmpty());
    EXPECT_TRUE(model.lengthUnit.isNull());
    EXPECT_EQ(model.lengthScale, 2.0f);
    model = copy;
    EXPECT_EQ(model.lengthUnit, "INCHES");
    EXPECT_EQ(model.lengthScale, 1.0f);
}

TEST(ModelDataTest, FindersMatchExactNames)
{
    VaModelData model;
    VaMDBody unnamed;
    model.addBody(unnamed);
    VaMDBody withId;
    withId.name = "leg";
    withId.id = 7;
    withId.hasId = true;
    withId.parentName = "hips";
    model.addBody(withId);
    // With an unnamed set present, the null look-up below fails because of the rule for names and
    // not because the list is empty.
    model.addVertices(VaMDVertices());

    EXPECT_EQ(model.findBody(VtStr()), model.bodies[0]) << "a null name finds a null name";
    EXPECT_EQ(model.findBody("Leg"), nullptr);
    int position = -1;
    EXPECT_EQ(model.findBodyById(7, &position), model.bodies[1]);
    EXPECT_EQ(position, 1);
    // The unnamed body at index 0 reads as id 0 with hasId false, so it would match here if the
    // flag were ignored.
    EXPECT_EQ(model.findBodyById(0), nullptr) << "bodies without an id never match";
    EXPECT_EQ(model.maxBodyId(), 7);
    EXPECT_EQ(model.findVertices(VtStr()), nullptr) << "an unnamed set never matches";
    VtList<VaMDBody*> children;
    model.childBodies("hips", children);
    EXPECT_EQ(children.count, 1);
}

TEST(ModelDataTest, UniqueVerticesNameCountsFromTheBase)
{
    VaModelData model;
    EXPECT_EQ(model.uniqueVerticesName("arm_vertices"), "arm_vertices");
    model.addVertices(vertexSet("arm_vertices"));
    model.addVertices(vertexSet("arm_vertices2"));
    // The plain base and the one ending in 2 are both taken, so the counter moves on to 3. The
    // number joins the base without a separator.
    EXPECT_EQ(model.uniqueVerticesName("arm_vertices"), "arm_vertices3");

    // Candidates longer than any format buffer still differ, so the search ends.
    const std::string longBase(1100, 'v');
    model.addVertices(vertexSet(longBase.c_str()));
    EXPECT_EQ(model.uniqueVerticesName(longBase.c_str()), VtStr((longBase + "2").c_str()));
}

TEST(ModelDataTest, RenameBodiesFollowsTheVertexSetConvention)
{
    VaModelData model;
    VaMDBody arm;
    arm.name = "arm";
    arm.parentName = "GLOBAL";
    model.addBody(arm);
    VaMDGeometry geometry;
    geometry.bodyName = "arm";
    geometry.verticesName = "anything";
    model.addGeometry(geometry);
    VaMDGeometry bare;
    bare.bodyName = "hand";
    model.addGeometry(bare);
    VaMDVertices vertices = vertexSet("arm_vertices");
    auto* flex = new VaMDFlexVEffects();
    flex->body = "arm";
    vertices.flexEffects.append(flex);
    model.addVertices(vertices);
    // This frees only the local effect. The model's set holds its own copy, which the check on
    // flexEffects after the rename reads.
    vertices.flexEffects.deleteAll();
    model.addVertices(vertexSet("abc"));

    // The new set name is built from the renamed body plus "_vertices", so "anything" gives way to
    // "arm_L_vertices". "GLOBAL" has no entry in the map and stays, and the geometry for "hand"
    // keeps its null set name.
    model.renameBodies(VaMDNameMap{{"arm", "arm_L"}});
    EXPECT_EQ(model.bodies[0]->name, "arm_L");
    EXPECT_EQ(model.bodies[0]->parentName, "GLOBAL");
    EXPECT_EQ(model.geometries[0]->bodyName, "arm_L");
    EXPECT_EQ(model.geometries[0]->verticesName, "arm_L_vertices");
    EXPECT_TRUE(model.geometries[1]->verticesName.isNull());
    EXPECT_EQ(model.vertexSets[0]->name, "arm_L_vertices");
    EXPECT_EQ((*static_cast<VaMDFlexVEffects**>(model.vertexSets[0]->flexEffects[0]))->body,
              "arm_L");
    EXPECT_EQ(model.vertexSets[1]->name, "abc") << "a set not named after a body keeps its name";

    // An empty map still names every set of a geometry after its body.
    model.geometries[1]->verticesName = "x";
    model.renameBodies(VaMDNameMap{});
    EXPECT_EQ(model.geometries[1]->verticesName, "hand_vertices");
}

TEST(ModelDataTest, MaterialsAddedToAGraphicModelGetFreeNames)
{
    VaGraphicModel graphic;
    for (const char* name : {"wood", "wood_2"}) {
        VaMaterial existing;
        existing.name = name;
        // The id is asked for before each add, so the second material gets one that the first has
        // not taken.
        existing.id = graphic.firstFreeMaterialId();
        graphic.addMaterial(existing);
    }
    VaModelData model;
    model.addMaterial(material("wood"));
    model.addMaterial(material("stone"));
    model.addMaterial(material("bone_material"));

    // "wood" is taken, and so is the first candidate "wood_2". The next number is added to that
    // candidate and not to the base, which gives "wood_2_3". "stone" was free and therefore has no
    // entry in the map, and "bone_material" is left out because the last argument is false.
    const VaMDNameMap renamed = model.addMaterialsToGraphicModel(graphic, false, false);
    EXPECT_EQ(renamed, (VaMDNameMap{{"wood", "wood_2_3"}}));
    EXPECT_EQ(materialNames(graphic),
              (std::vector<std::string>{"wood", "wood_2", "wood_2_3", "stone"}));
    EXPECT_EQ(graphic.findMaterialByName("wood_2_3")->id, 3);

    // Reusing names skips the materials the model has; the bone material comes once.
    const VaMDNameMap reused = model.addMaterialsToGraphicModel(graphic, true, true);
    EXPECT_TRUE(reused.empty());
    EXPECT_EQ(materialNames(graphic),
              (std::vector<std::string>{"wood", "wood_2", "wood_2_3", "stone", "bone_material"}));
    model.addMaterialsToGraphicModel(graphic, true, false);
    const std::vector<std::string> names = materialNames(graphic);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("bone_material")), 1);
}

TEST(ModelDataTest, MergedMaterialsAndUnusedOnes)
{
    VaModelData destination;
    destination.addMaterial(material("wood"));
    VaModelData source;
    VaMDMaterial textured = material("wood");
    VaMDTexture texture;
    texture.name = "/t.png";
    // A unit other than -1 makes it visible that the merged copy ends up with -1.
    texture.unit = 3;
    textured.addTexture(texture);
    source.addMaterial(textured);

    EXPECT_EQ(destination.mergeMaterials(source, false, false), (VaMDNameMap{{"wood", "wood_2"}}));
    ASSERT_EQ(destination.materials.count(), 2);
    EXPECT_EQ(destination.materials[1]->textures[0].unit, -1);

    VaMDGeometry geometry;
    VaMDMaterialGroup group;
    group.material = "wood";
    geometry.addMaterialGroup(group);
    destination.addGeometry(geometry);
    // The rename has to reach the geometry's material group too. Otherwise "oak" would count as
    // unused in the removal below. Only "wood_2", which no group names, is dropped.
    destination.renameMaterial("wood", "oak");
    EXPECT_EQ(destination.materials[0]->name, "oak");
    EXPECT_NE(destination.geometries[0]->findMaterialGroup("oak"), nullptr);
    destination.removeUnusedMaterials();
    ASSERT_EQ(destination.materials.count(), 1);
    EXPECT_EQ(destination.materials[0]->name, "oak");

    VtDArray<VtStr> names;
    source.appendTextureNames(names);
    ASSERT_EQ(names.count(), 1);
    EXPECT_EQ(names[0], "/t.png");
}

}  // namespace
