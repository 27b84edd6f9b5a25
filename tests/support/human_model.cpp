/*
 * Builds one fixed skeleton of 17 bodies from a constant table and hands it out in three shapes: a
 * linked graphic model in memory, a version-1 file written from that model, and a version-2 file
 * filled straight from the table. Row i of the table is body id i + 1 throughout, and the names
 * array runs in the same order. Failed checks abort the process. Both writers judge success by the
 * shared VtDefaultStatus, so it must hold no messages before they are called.
 */
#include "tests/support/human_model.h"

#include "modeldata/model_data.h"
#include "toolkit/status.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Unlike assert, this does not depend on NDEBUG, so the checks also stop a release build.
void require(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, what);
    std::abort();
}

struct HumanBody
{
    // The parent's id, which is its row plus one; 0 stands for the root, which has no row.
    int parentId;
    VtPoint offset;   // rest origin in the parent's frame
    VtPoint segment;  // the bone, from the body's origin
};

// Each parent's row comes before its children's. Limb offsets repeat the parent's segment so that
// the bones meet: left_lower_leg sits at (0, 0, -17), the tip of left_upper_leg.
const HumanBody kBodies[kHumanBodyCount] = {
    {0, {0, 0, 38}, {0, 0, 4}},       // hips
    {1, {0, 0, 4}, {0, 0, 16}},       // back
    {1, {4, 0, -2}, {0, 0, -17}},     // left_upper_leg
    {3, {0, 0, -17}, {0, 0, -17}},    // left_lower_leg
    {4, {0, 0, -17}, {0, 6, -2}},     // left_foot
    {1, {-4, 0, -2}, {0, 0, -17}},    // right_upper_leg
    {6, {0, 0, -17}, {0, 0, -17}},    // right_lower_leg
    {7, {0, 0, -17}, {0, 6, -2}},     // right_foot
    {2, {3, 0, 16}, {4, 0, 0}},       // left_shoulder
    {9, {4, 0, 0}, {0, 0, -11}},      // left_upper_arm
    {10, {0, 0, -11}, {0, 0, -10}},   // left_lower_arm
    {11, {0, 0, -10}, {0, 0, -6}},    // left_hand
    {2, {-3, 0, 16}, {-4, 0, 0}},     // right_shoulder
    {13, {-4, 0, 0}, {0, 0, -11}},    // right_upper_arm
    {14, {0, 0, -11}, {0, 0, -10}},   // right_lower_arm
    {15, {0, 0, -10}, {0, 0, -6}},    // right_hand
    {2, {0, 0, 20}, {0, 0, 8}},       // head
};

}  // namespace

const char* const kHumanBodyNames[kHumanBodyCount] = {
    "hips",           "back",           "left_upper_leg",  "left_lower_leg", "left_foot",
    "right_upper_leg", "right_lower_leg", "right_foot",     "left_shoulder",  "left_upper_arm",
    "left_lower_arm", "left_hand",      "right_shoulder",  "right_upper_arm", "right_lower_arm",
    "right_hand",     "head",
};

void buildHumanModel(VaGraphicModel& model)
{
    require(model.hasNoBodies(), "model.hasNoBodies()");
    VaMaterial boneMaterial;
    boneMaterial.id = 1;
    boneMaterial.name = "bone_material";
    boneMaterial.addDiffuse()->r = 0.9f;
    model.addMaterial(boneMaterial);

    // The root goes in first and takes index 0, so the table's bodies follow at indices equal to
    // their ids.
    model.addRootBody();
    for (int i = 0; i < kHumanBodyCount; ++i) {
        const HumanBody& body = kBodies[i];
        VtCoordSystem rest;
        rest.setScalar(1.0f);
        rest.setTranslation(body.offset);
        model.addBody(i + 1, body.parentId, kHumanBodyNames[i], rest);
        VaBone bone;
        bone.bodyId = i + 1;
        bone.materialId = 1;
        bone.first = VtPoint{0, 0, 0};
        bone.second = body.segment;
        model.addBone(bone);
    }
    // Linking waits until the loop is done, because the bodies were added with parent ids only.
    model.linkBodies();
}

void writeHumanModelFile(const std::string& path)
{
    VaGraphicModel model;
    buildHumanModel(model);
    model.writeV1File(path.c_str());
    require(!VtDefaultStatus.hasMessages(), "writeV1File left no message");
}

void writeHumanModelV2File(const std::string& path)
{
    VaModelData data;
    VaMDMaterial boneMaterial;
    boneMaterial.name = "bone_material";
    data.addMaterial(boneMaterial);
    for (int i = 0; i < kHumanBodyCount; ++i) {
        const HumanBody& human = kBodies[i];
        VaMDBody body;
        body.name = kHumanBodyNames[i];
        body.id = i + 1;
        body.hasId = true;
        // Here a parent is referred to by name. A parentId of 3 gives index 2, left_upper_leg; 0
        // would index before the array, so it becomes GLOBAL.
        body.parentName = human.parentId == 0 ? "GLOBAL" : kHumanBodyNames[human.parentId - 1];
        body.translation[0] = human.offset.x;
        body.translation[1] = human.offset.y;
        body.translation[2] = human.offset.z;
        data.addBody(body);
        VaMDGeometry geometry;
        geometry.bodyName = body.name;
        VaMDMaterialGroup bones;
        bones.material = "bone_material";
        bones.bones.append(VaMDBone{{VtPoint{0, 0, 0}, human.segment}});
        geometry.addMaterialGroup(bones);
        data.addGeometry(geometry);
    }
    data.writeFile(path.c_str());
    require(!VtDefaultStatus.hasMessages(), "writeFile left no message");
}

// For body 3, with segment (0, 0, -17), the points are (1.5, 0, -4.25), (0, 1.5, -8.5) and (-1.5,
// 0, -11.75).
std::array<VtPoint, 3> humanMarkerLocals(int bodyId)
{
    // The root's id 0 is refused too, since it has no segment in the table.
    require(bodyId >= 1 && bodyId <= kHumanBodyCount, "bodyId in 1..17");
    const VtPoint& s = kBodies[bodyId - 1].segment;
    // Along the bone at a quarter, a half and three quarters, pushed off it sideways in
    // three different directions, so the three never line up.
    return {VtPoint{0.25f * s.x + 1.5f, 0.25f * s.y, 0.25f * s.z},
            VtPoint{0.5f * s.x, 0.5f * s.y + 1.5f, 0.5f * s.z},
            VtPoint{0.75f * s.x - 1.5f, 0.75f * s.y, 0.75f * s.z + 1.0f}};
}
