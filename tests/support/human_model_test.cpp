/*
 * Checks the 17-body skeleton in three steps: the model as built in memory, the same model after a
 * round trip through each of the two file versions, and the marker points derived from its bones.
 * The round trip compares each file with a freshly built model, so it relies on the first test for
 * the built model being right. The tests share the global VtDefaultStatus, which those that
 * inspect it clear first.
 */
#include "tests/support/human_model.h"

#include "model/model_services.h"
#include "modeldata/model_data_services.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(HumanModelBuilder, EveryBodyIsLinkedNamedAndCarriesABone)
{
    // Messages left by an earlier test in the same process would otherwise fail the check below.
    VtDefaultStatus.clear();
    VaGraphicModel model;
    buildHumanModel(model);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    // The root at index 0 plus the 17 bodies; the loop below relies on this when it uses ids as
    // indices.
    ASSERT_EQ(model.bodies.count(), 18);
    EXPECT_STREQ(model.bodies[0]->name().c_str(), "ReferenceSystemZero");

    VaBody* hand = model.findBody("left_hand");
    ASSERT_NE(hand, nullptr);
    EXPECT_TRUE(hand->isDescendantOf(*model.findBody("left_shoulder")));
    EXPECT_TRUE(hand->isDescendantOf(*model.findBody("hips")));

    const VaMaterial* boneMaterial = model.findMaterialByName("bone_material");
    ASSERT_NE(boneMaterial, nullptr);
    for (int id = 1; id <= kHumanBodyCount; ++id) {
        const VaBody* body = model.bodies[id];
        ASSERT_NE(body, nullptr) << id;
        EXPECT_EQ(std::strchr(body->name().c_str(), ' '), nullptr) << id;
        ASSERT_NE(body->parent(), nullptr) << id;
        EXPECT_EQ(body->parent()->id(), body->parentId()) << id;
        ASSERT_EQ(body->bones.size(), 1) << id;
        EXPECT_EQ(body->bones[0]->bodyId, id) << id;
        EXPECT_EQ(body->bones[0]->materialId, boneMaterial->id) << id;
    }
    // Standing: the feet are near the floor.
    VtCoordSystem foot;
    // Element (3, 2) is the z of the translation. The offsets add up along the chain from hips to
    // foot: 38 - 2 - 17 - 17 = 2.
    VaBodyObj::globalCoordSystem(foot, *model.findBody("right_foot"));
    EXPECT_FLOAT_EQ(foot(3, 2), 2.0f);
}

TEST(HumanModelBuilder, WrittenFilesOfBothVersionsReadBackToTheSameLinkedBodies)
{
    VtDefaultStatus.clear();
    // Has to come before the loop, because both writers need the toolkit services.
    test_support::fillTestToolkitServices();
    VaSetModelServices(VaModelDataServices());
    struct Case { const char* name; void (*write)(const std::string&); float version; };
    const Case cases[] = {
        {"version 1", writeHumanModelFile, 1.3f},
        {"model data", writeHumanModelV2File, 2.0f},
    };
    for (const Case& c : cases) {
        // A new directory for each case lets both use the same file name without the second
        // reading the first one's file.
        test_support::TempDir dir;
        const std::string path = dir.file("human.mdl");
        c.write(path);

        VaGraphicModel built;
        buildHumanModel(built);
        VaGraphicModel read;
        read.readFile(path.c_str());
        ASSERT_FALSE(VtDefaultStatus.hasMessages()) << c.name;
        EXPECT_EQ(read.version, c.version) << c.name;
        ASSERT_EQ(read.bodies.count(), built.bodies.count()) << c.name;
        ASSERT_EQ(read.bones.size(), built.bones.size()) << c.name;
        // Starts at 1 to skip the root, which has no row in the table and no bone.
        for (int id = 1; id < built.bodies.count(); ++id) {
            const VaBody& a = *built.bodies[id];
            const VaBody& b = *read.bodies[id];
            EXPECT_EQ(a.name(), b.name()) << c.name << " " << id;
            EXPECT_EQ(a.parentId(), b.parentId()) << c.name << " " << id;
            EXPECT_EQ(a.numChildren(), b.numChildren()) << c.name << " " << id;
            // Exact equality is reasonable here because the rest offsets are small whole numbers,
            // which a float holds without rounding.
            for (int k = 0; k < 16; ++k)
                EXPECT_EQ(a.frame()[k], b.frame()[k]) << c.name << " " << id << " " << k;
            ASSERT_EQ(b.bones.size(), 1) << c.name << " " << id;
            EXPECT_EQ(b.bones[0]->second.z, a.bones[0]->second.z) << c.name << " " << id;
        }
        // The hips carry the back and both upper legs, each listed once.
        EXPECT_EQ(read.findBody("hips")->numChildren(), 3) << c.name;
    }
}

TEST(HumanModelBuilder, MarkerLocalsAreThreeNonCollinearPoints)
{
    for (int id = 1; id <= kHumanBodyCount; ++id) {
        const std::array<VtPoint, 3> p = humanMarkerLocals(id);
        const VtPoint a{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
        const VtPoint b{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
        VtPoint n;
        VtPointCross(n, a, b);
        // The cross product's length is zero for points on one line. Its z component works out as
        // 4.5 - 0.75 * segment.x in size, which is smallest for left_shoulder: 4.5 - 3 = 1.5, well
        // above the limit.
        EXPECT_GT(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 0.5f) << kHumanBodyNames[id - 1];
    }
}

}  // namespace
