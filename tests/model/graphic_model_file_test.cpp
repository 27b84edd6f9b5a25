/*
 * Runs the model file reader and writer over texts put together from small record strings, then
 * checks the model, the status messages or the text written back. The header decides the path:
 * version 1 records are parsed here and linked once the file ends, while version 2 is handed to
 * whatever model services are installed. A failed read has to leave the model empty. The status
 * messages, the installed services and the globals filled by the fakes are shared state, which the
 * fixture or the tests themselves have to reset.
 */
#include "model/graphic_model_file.h"

#include "model/model_services.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Model services installed by a test are not undone here. The tests that install them put an empty
// set back themselves.
class GraphicModelFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        test_support::fillTestToolkitServices();
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// Version 1.30 is recent enough for triangle meshes, which need 1.20, and it is also the header
// that writeV1 produces.
const std::string kHeader = "Vyr Graphic Model File\nv1.30\n";
// Three rows of an identity rotation and a row of zero translation, with the six decimals the
// writer prints.
const char* kIdentityRows = "  1.000000  0.000000  0.000000\n  0.000000  1.000000  0.000000\n"
                            "  0.000000  0.000000  1.000000\n  0.000000  0.000000  0.000000\n";

// An empty name becomes "body" plus the id, so id 5 gives "body5". The parent's name is the fixed
// word "parent", which matches no body, so linking has to go by the parent id.
std::string bodyRecord(int id, int parentId, const std::string& name = "")
{
    return "   X\n " + (name.empty() ? "body" + std::to_string(id) : name) + "\n " +
           std::to_string(id) + "\n parent\n " + std::to_string(parentId) + "\n" + kIdentityRows;
}

const std::string kMaterial = "M 1 skin\n0\n";

void readText(VaGraphicModel& model, const std::string& text)
{
    std::istringstream in(text);
    model.read(in, ".");
}

// The written text serves as a fingerprint of the model: two models are taken as equal when their
// texts are.
std::string written(const VaGraphicModel& model)
{
    std::ostringstream out;
    model.writeV1(out);
    return out.str();
}

// The first line passes when it is a leading part of the expected type line. An empty line
// therefore passes, while one extra character at the end fails.
TEST_F(GraphicModelFileTest, HeaderChecksAcceptLeadingPartsAndVersionsUpToTwo)
{
    // version is compared only for valid headers and message only for refused ones, so the other
    // field is a filler.
    struct Case { const char* name; const char* text; bool valid; float version; const char* message; };
    const Case cases[] = {
        {"plain", "Vyr Graphic Model File\nv1.30\n", true, 1.3f, nullptr},
        {"blank after v", "Vyr Graphic Model File\nv 1.30\n", true, 1.3f, nullptr},
        {"empty first line", "\nv1.10\n", true, 1.1f, nullptr},
        {"one character more", "Vyr Graphic Model FileX\nv1.30\n", false, 0, "Invalid datafile type."},
        {"too new", "Vyr Graphic Model File\nv2.5\n", false, 0,
         "Unsupported datafile version 2.50. Application supports versions 1.00 through 2.00."},
        {"no v", "Vyr Graphic Model File\nx1.30\n", false, 0, "Version identifier not found."},
        {"empty", "", false, 0, "Unable to read from file."},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        float version = 0;
        EXPECT_EQ(VaReadGraphicModelHeader(in, &version), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(version, c.version) << c.name;
            EXPECT_FALSE(VtDefaultStatus.hasMessages()) << c.name;
        } else {
            // Only the front message is compared.
            EXPECT_EQ(statusTexts().front(), c.message) << c.name;
        }
        VtDefaultStatus.clear();
    }
}

TEST_F(GraphicModelFileTest, UnsupportedVersionsLeaveTheModelEmpty)
{
    VaGraphicModel model;
    readText(model, kHeader + bodyRecord(1, 0));
    // The root body is added by the reader, so one record gives two bodies. Starting from a filled
    // model is what makes the later check for emptiness mean something.
    ASSERT_EQ(model.bodies.count(), 2);

    readText(model, "Vyr Graphic Model File\nv2.5\n" + bodyRecord(1, 0));
    // The general message comes first in the list and its cause second.
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{
                                 "File is not a valid Vyr Graphic Model File.",
                                 "Unsupported datafile version 2.50. Application supports "
                                 "versions 1.00 through 2.00."}));
    EXPECT_TRUE(model.hasNoBodies());
    VtDefaultStatus.clear();

}

// What the fake model-data reader was handed.
std::string g_modelDataText;
// The fakes are plain functions that cannot capture anything from a test, so they leave what they
// were given in globals.
std::string g_modelDataDirectory;

void fakeReadModelData(VaGraphicModel& model, std::istream& in, const VtStr& directory,
                       const VtStr& /*name*/)
{
    // Takes everything from the current stream position, which shows exactly where the header
    // check stopped.
    g_modelDataText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    g_modelDataDirectory = directory.c_str();
    // Adds a single body, so that a count of one proves the earlier bodies were gone before this
    // ran.
    model.addRootBody();
}

// What the fake model-data writer was handed.
const VaGraphicModel* g_writtenModel = nullptr;
std::string g_writtenPath;

// Keeps just the model's address, for an identity check while the test's model is still alive.
void fakeWriteModelData(const VaGraphicModel& model, const char* path)
{
    g_writtenModel = &model;
    g_writtenPath = path;
}

TEST_F(GraphicModelFileTest, VersionTwoFilesAreWrittenByTheModelServices)
{
    VaModelServices services;
    services.writeModelData = &fakeWriteModelData;
    VaSetModelServices(services);
    VaGraphicModel model;
    model.writeV2File("/data/models/out.mdl");
    EXPECT_EQ(g_writtenModel, &model);
    EXPECT_EQ(g_writtenPath, "/data/models/out.mdl");

    // An empty set of services makes the call end the process. EXPECT_DEATH runs the statement in
    // a child process, so this test survives, and later tests start without the fake.
    VaSetModelServices(VaModelServices());
    EXPECT_DEATH(model.writeV2File("/data/models/out.mdl"),
                 "Missing model service: writeModelData\\.");
}

TEST_F(GraphicModelFileTest, VersionTwoGoesToTheModelServicesAfterTheHeader)
{
    VaModelServices services;
    services.readModelData = &fakeReadModelData;
    VaSetModelServices(services);
    VaGraphicModel model;
    // Fills the model with two bodies first, so that leftovers would show up in the count after
    // the version 2 read.
    readText(model, kHeader + bodyRecord(1, 0));
    std::istringstream in("Vyr Graphic Model File\nv2.00\nBODY {\n}\n");
    model.read(in, "/data/models");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    // The leading line break shows that the header check stops right after the version number and
    // leaves the rest of that line to the service.
    EXPECT_EQ(g_modelDataText, "\nBODY {\n}\n");
    EXPECT_EQ(g_modelDataDirectory, "/data/models");
    EXPECT_EQ(model.bodies.count(), 1) << "the model is cleared before the reader runs";
    EXPECT_EQ(model.version, 2.0f);

    VaSetModelServices(VaModelServices());
    EXPECT_DEATH(
        {
            std::istringstream again("Vyr Graphic Model File\nv2\n");
            model.read(again, ".");
        },
        "Missing model service: readModelData\\.");
}

TEST_F(GraphicModelFileTest, BodiesGoToTheirIdsAndLinkAfterTheWholeFile)
{
    VaGraphicModel model;
    // A header with no records is a valid file and gives a model with just the root body.
    readText(model, kHeader);
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(model.bodies.count(), 1);
    EXPECT_STREQ(model.bodies[0]->name().c_str(), "ReferenceSystemZero");

    // Body 5 comes first and names body 1, read after it.
    readText(model, kHeader + bodyRecord(5, 1, "left  upper arm") + bodyRecord(1, 0));
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    // The array is indexed by body id, so a highest id of 5 needs six slots, and the unused ids 2
    // to 4 stay null.
    ASSERT_EQ(model.bodies.count(), 6);
    for (int id : {2, 3, 4}) EXPECT_EQ(model.bodies[id], nullptr) << id;
    EXPECT_EQ(model.bodies[5]->parent(), model.bodies[1]);
    ASSERT_EQ(model.bodies[1]->numChildren(), 1);
    EXPECT_EQ(model.bodies[1]->child(0), model.bodies[5]);
    // Each blank turns into an underscore of its own, so the double blank gives two.
    EXPECT_STREQ(model.bodies[5]->name().c_str(), "left__upper_arm");
    EXPECT_EQ(model.version, 1.3f);
}

// Each text breaks one rule. Whatever was read before the error has to be dropped, so the model
// ends empty wherever the error occurs.
TEST_F(GraphicModelFileTest, RecordErrorsEndTheReadWithAnEmptyModel)
{
    // The first vertex carries a flex2 effect that names body 9 with a value of 0.5, and -1 ends
    // its list. Body 9 follows later in the file and is still refused, because effect bodies have
    // to exist when the polygon is read, unlike parents, which may come later.
    const std::string polygonOnBody9 =
        "F 1 1 3\n0 0 0 3 0.5 9 -1\n1 0 0 -1\n0 1 0 -1\n";
    struct Case { const char* name; std::string text; const char* message; };
    const Case cases[] = {
        {"duplicate id", kHeader + bodyRecord(3, 0) + bodyRecord(3, 0), "Duplicate body id 3."},
        {"mesh in 1.10", "Vyr Graphic Model File\nv1.10\n" + bodyRecord(1, 0) + "T 1 1 0\n",
         "The datafile version (1.10) does not supporttriangle meshes.  Support for triangle "
         "meshes beganwith version 1.20."},
        {"flex2 on a later body", kHeader + bodyRecord(1, 0) + kMaterial + polygonOnBody9 +
                                      bodyRecord(9, 0),
         "Polygon has a flex2 vertex effect that references an undefined body. (9)"},
        {"flex2 id out of range in a mesh", kHeader + bodyRecord(1, 0) + kMaterial +
                                                "T 1 1 1\n0 0 0 0 3 0.5 70000 -1\n",
         "Triangle mesh has a flex2 vertex effect that references an undefined body. (70000)"},
        {"negative body id", kHeader + bodyRecord(-1, 0), "Invalid body id -1."},
        {"huge body id", kHeader + bodyRecord(70000, 0), "Invalid body id 70000."},
        {"missing parent", kHeader + bodyRecord(1, 0) + bodyRecord(2, 7),
         "Could not find parent body 7 for child body 2."},
        {"cycle", kHeader + bodyRecord(1, 2) + bodyRecord(2, 1), "Body 2 is its own ancestor."},
        {"bone on no body", kHeader + kMaterial + "B 4 0 0 0 1 1 1 1\n",
         "Bone has an unspecified body id (4)."},
        {"unknown tag", kHeader + bodyRecord(1, 0) + "Q\n", "Unknown object type 'Q'."},
        // A comment is skipped for 80 characters only; the rest reads as tags.
        {"long comment", kHeader + "#" + std::string(79, ' ') + "zz\n", "Unknown object type 'z'."},
    };
    for (const Case& c : cases) {
        VaGraphicModel model;
        readText(model, c.text);
        ASSERT_TRUE(VtDefaultStatus.hasMessages()) << c.name;
        EXPECT_TRUE(model.hasNoBodies()) << c.name;
        // Materials and polygons have to go as well, since some of the cases fail after reading a
        // material.
        EXPECT_TRUE(model.polygons.empty() && model.materials.count == 0) << c.name;
        // The record message may carry the context of the last object read.
        bool found = false;
        // rfind with position 0 compares only the beginning of the text, which allows for added
        // context. The whole list is searched because a more general message may stand in front.
        for (const std::string& text : statusTexts()) found = found || text.rfind(c.message, 0) == 0;
        EXPECT_TRUE(found) << c.name << ": " << statusTexts().front();
        VtDefaultStatus.clear();
    }
}

TEST_F(GraphicModelFileTest, ErrorsCarryTheLastObjectReadAtMostFiveLines)
{
    VaGraphicModel model;
    readText(model, kHeader + bodyRecord(1, 0) + "Q");
    // Five lines of the body record are quoted and its matrix rows are left out. The parent's name
    // is still a placeholder, because parents are linked only after the whole file has been read.
    EXPECT_EQ(statusTexts().front(), "Unknown object type 'Q'.\n\nThe last successfully read "
                                     "object was:\n   X\n body1\n 1\n <NOT_YET_ASSIGNED>\n 0\n"
                                     "(subsequent lines omitted)\n");
    VtDefaultStatus.clear();

    // A comment counts as an object that was read but has no text to quote, so the context stays
    // empty.
    readText(model, kHeader + "# a comment\n" + "Q");
    EXPECT_EQ(statusTexts().front(),
              "Unknown object type 'Q'.\n\nThe last successfully read object was:\n");
    VtDefaultStatus.clear();

    // With nothing read before the error there is no context, and a separate message says so.
    readText(model, kHeader + "Q");
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Unable to read first object from file.",
                                                       "Unknown object type 'Q'."}));
}

TEST_F(GraphicModelFileTest, AVRecordOnlyPrintsANoticeAndItsDataReadsAsTags)
{
    VaGraphicModel model;
    // Capturing has to start before the read, since the notice goes to stderr and not to the
    // status list.
    testing::internal::CaptureStderr();
    readText(model, kHeader + "V 12\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported Obj type 'V'\n");
    // The record's data is not skipped, so the 1 of "12" is taken as the next tag. Only the start
    // is compared, as context may follow.
    EXPECT_EQ(statusTexts().front().rfind("Unknown object type '1'.", 0), 0u);
}

// Returning true asks the reader to stop. The hook reports its own message, and the test expects
// that message to be the only one.
bool cancelAndSay()
{
    VtError("Canceled.");
    return true;
}

TEST_F(GraphicModelFileTest, ACancelHookThatSaysYesEmptiesTheModelAfterFortyRecords)
{
    std::string text;
    // 45 records are more than the forty after which the hook is asked. With fewer, the read could
    // finish without a call.
    for (int id = 1; id <= 45; ++id) text += bodyRecord(id, 0);
    std::istringstream in(text);
    VaGraphicModel model;
    // The text has no header, because readV1Records starts at the first record, so the version
    // that a header would supply is set by hand.
    model.version = 1.3f;
    model.readV1Records(in, cancelAndSay);
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Canceled."});
    EXPECT_TRUE(model.hasNoBodies());
}

// A model with one of everything the version-1 format holds.
void buildFullModel(VaGraphicModel& model)
{
    // Bodies go in first, as the geometry added further down refers to them by id.
    VtCoordSystem frame;
    frame.setScalar(1.0f);
    model.addRootBody();
    model.addBody(1, 0, "hips", frame);
    // The frame is reused, so bodies 2 and 3 both get this translation relative to their own
    // parents.
    frame.setTranslation(VtPoint{0, 0.5f, 4});
    model.addBody(2, 1, "back", frame);
    model.addBody(3, 0, "prop", frame);

    VaMaterial material;
    material.id = 1;
    material.name = "skin";
    material.addDiffuse()->r = 0.5f;
    VaTexture texture;
    texture.fileName = "skin.rgb";
    material.textures.append(texture);
    material.version = 1.3f;
    model.addMaterial(material);

    VaLightingModel lighting;
    lighting.id = 1;
    lighting.addAttribute(VaLightAmbientAttr(0.2f, 0.2f, 0.2f));
    model.addLightingModel(lighting);
    VaLight light;
    light.id = 1;
    light.on = true;
    light.addDirectionalAttributes();
    model.addLight(light);

    VaBone bone;
    bone.bodyId = 2;
    bone.materialId = 1;
    bone.second = VtPoint{0, 0, 16};
    model.addBone(bone);

    VaTriangleMesh mesh;
    mesh.bodyId = 1;
    mesh.materialId = 1;
    // These three vertices also serve the textured mesh and both polygons, so an edit here changes
    // four records of the written file.
    mesh.vertices.append(VaVertex(0, 0, 0));
    mesh.vertices.append(VaVertex(1, 0, 0));
    mesh.vertices.append(VaVertex(0, 1, 0));
    // Body 2 is not the mesh's own body, so the written file contains an effect that points across
    // bodies.
    mesh.vertices[0].effects.add(new VaVertexFlex2Effect(0.25f, 2));
    mesh.swapFlags.assign(3, 0);
    model.addTriangleMesh(1, mesh);
    VaTexturedTriangleMesh texturedMesh;
    texturedMesh.bodyId = 2;
    texturedMesh.materialId = 1;
    texturedMesh.vertices = mesh.vertices;
    // The flags here are all 1 and those of the plain mesh all 0, so both values pass through the
    // file.
    texturedMesh.swapFlags.assign(3, 1);
    VtDArray<VaTextureCoords> coords;
    coords.append(VaTextureCoords(0, 0));
    coords.append(VaTextureCoords(1, 0));
    coords.append(VaTextureCoords(0, 1));
    texturedMesh.setTextureCoords(coords);
    model.addTexturedTriangleMesh(2, texturedMesh);

    VaPolygon polygon;
    polygon.bodyId = 1;
    polygon.materialId = 1;
    // A set swap flag adds the S prefix that the round-trip test looks for.
    polygon.swap = 1;
    polygon.setVertices(mesh.vertices);
    model.addPolygon(1, polygon);
    VaTexturedPolygon texturedPolygon;
    texturedPolygon.bodyId = 3;
    texturedPolygon.materialId = 1;
    texturedPolygon.swap = 1;
    texturedPolygon.setVertices(mesh.vertices);
    texturedPolygon.setTextureCoords(coords);
    model.addTexturedPolygon(3, texturedPolygon);

    VaFlexiblePolygon flexible;
    flexible.bodyId = 2;
    flexible.materialId = 1;
    flexible.otherBodyId = 1;
    // Gives x values of 0, 1 and 2 with modes 0, 1 and 0, so that no two points coincide and both
    // modes are written.
    for (int i = 0; i < 3; ++i) {
        VaFlexibleVertex vertex;
        vertex.x = static_cast<float>(i);
        vertex.mode = i % 2;
        flexible.vertices.append(vertex);
    }
    model.addFlexiblePolygon(2, flexible);

    VaMuscle muscle;
    muscle.name = "biceps";
    muscle.materialId = 1;
    muscle.bodyIds.append(1);
    muscle.bodyIds.append(2);
    model.addMuscle(muscle);
    // addBody has already linked the parents that were present. Linking again must not add a child
    // twice, and the copy test relies on this when it expects exactly two children under the root.
    model.linkBodies();
}

TEST_F(GraphicModelFileTest, WriteReadWriteGivesTheSameBytes)
{
    VaGraphicModel model;
    buildFullModel(model);
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    const std::string first = written(model);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    // Once linked, the parent's real name is written in place of a placeholder.
    EXPECT_EQ(first.rfind(kHeader + "   X\n hips\n 1\n ReferenceSystemZero\n 0\n"
                                    "  1.000000  0.000000  0.000000\n",
                          0),
              0u)
        << first;
    // The line break in front makes sure that the tag starts a record and is not found inside a
    // name.
    EXPECT_NE(first.find("\nSF "), std::string::npos);
    EXPECT_NE(first.find("\nSP "), std::string::npos);

    VaGraphicModel back;
    readText(back, first);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_EQ(back.polygons.at(0)->swap, 1);
    EXPECT_EQ(back.lights.count, 1);
    EXPECT_EQ(back.bodies[2]->parent(), back.bodies[1]);
    // Equal texts prove that nothing written was lost in reading. They cannot show a field that
    // the writer leaves out, which is why some members are checked directly above.
    EXPECT_EQ(written(back), first);
}

TEST_F(GraphicModelFileTest, CopiesAndAssignmentsAreDeepAndWriteTheSameFile)
{
    // Held by pointer so that the source can be destroyed before its copies are examined.
    auto model = std::make_unique<VaGraphicModel>();
    buildFullModel(*model);
    // A value other than the default makes the difference visible: the copy constructor carries
    // the unit over, while assignment leaves the target with its own "INCHES".
    model->lengthUnit = "METERS";
    const std::string text = written(*model);

    const VaGraphicModel copy(*model);
    VaGraphicModel assigned;
    assigned = *model;
    model.reset();  // nothing of the copies may point into the source
    EXPECT_EQ(written(copy), text);
    EXPECT_EQ(written(assigned), text);
    EXPECT_STREQ(copy.lengthUnit.c_str(), "METERS");
    EXPECT_STREQ(assigned.lengthUnit.c_str(), "INCHES");
    // The links are rebuilt among the new bodies, with the children in the order 1, 3.
    ASSERT_EQ(assigned.bodies[0]->numChildren(), 2);
    EXPECT_EQ(assigned.bodies[0]->child(0)->id(), 1);
    EXPECT_EQ(assigned.bodies[0]->child(1)->id(), 3);
    EXPECT_EQ(assigned.bodies[1]->polygons.size(), 1);
    // The body's list has to point at the polygon owned by the assigned model. A pointer taken
    // over from the source would be dangling by now.
    EXPECT_EQ(assigned.bodies[1]->polygons[0], assigned.polygons[0]);
}

TEST_F(GraphicModelFileTest, FilesOpenPlainOrCompressedAndNameThePathOnFailure)
{
    test_support::TempDir dir;
    VaGraphicModel model;
    buildFullModel(model);
    const std::string plain = dir.file("full.mdl");
    // The same model goes to both names, so reading the .gz file and writing it out again must
    // give the plain file's bytes.
    const std::string packed = dir.file("full.mdl.gz");
    model.writeV1File(plain.c_str());
    model.writeV1File(packed.c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();

    VaGraphicModel fromPacked;
    fromPacked.readFile(packed.c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_EQ(written(fromPacked), test_support::fileText(plain));
    float version = 0;
    // The header check alone also has to cope with the compressed file.
    EXPECT_TRUE(VaReadGraphicModelFileHeader(packed.c_str(), &version));
    EXPECT_EQ(version, 1.3f);

    const std::string missing = dir.file("missing.mdl");
    // The model is still full at this point, and the message has to give the path that could not
    // be opened.
    model.readFile(missing.c_str());
    EXPECT_EQ(statusTexts().front(), "Unable to open '" + missing + "'.");
    VtDefaultStatus.clear();

    const std::string broken = dir.write("broken.mdl", kHeader + "Q");
    model.readFile(broken.c_str());
    // The message with the path stands in front of the one about the unknown tag.
    EXPECT_EQ(statusTexts().front(), "Unable to read '" + broken + "'.");
    EXPECT_TRUE(model.hasNoBodies());
    VtDefaultStatus.clear();
}

TEST_F(GraphicModelFileTest, SkeletonsAreLinkedCopiesOrEmpty)
{
    test_support::TempDir dir;
    const std::string good = dir.write("good.mdl", kHeader + bodyRecord(1, 0) + bodyRecord(2, 1));
    // One skeleton is used for all three reads, so each of them has to replace what the one before
    // left behind.
    VaBodyObjArray skeleton;
    VaReadSkeletonFile(skeleton, good.c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(skeleton.bodies.count(), 3);
    EXPECT_EQ(skeleton.numBodies, 3);
    EXPECT_EQ(skeleton.bodies[2]->parent(), skeleton.bodies[1]);

    const std::string bad = dir.write("bad.mdl", kHeader + bodyRecord(1, 0) + bodyRecord(2, 7));
    // The parent 7 does not exist, so the bodies of the earlier good read must be gone as well.
    VaReadSkeletonFile(skeleton, bad.c_str());
    EXPECT_TRUE(statusHasText("Could not find parent body 7 for child body 2."));
    EXPECT_EQ(skeleton.bodies.count(), 0);
    VtDefaultStatus.clear();

    std::istringstream in(kHeader + bodyRecord(4, 0));
    VaReadSkeleton(skeleton, in);
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    // Body 4 needs slots 0 to 4, and those for ids 1 to 3 have no record in this text.
    EXPECT_EQ(skeleton.bodies.count(), 5);
}

}  // namespace
