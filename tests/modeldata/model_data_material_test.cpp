/*
 * Checks how MATERIAL entries are read, written and converted to and from VaMaterial, and how a
 * geometry reads its texture coordinates. The material tests feed text through readMaterial, then
 * compare the record's fields, the text that written produces, or the messages in VtDefaultStatus.
 * Several go round twice, text to record to text or record to VaMaterial and back, to show which
 * fields survive and which are lost.
 */
#include "modeldata/model_data_material.h"

#include "modeldata/model_data_geometry.h"
#include "toolkit/streams.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

class ModelDataMaterialTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// The text is the inside of a MATERIAL section, without its opening line and closing brace. A
// failed read shows only in VtDefaultStatus; the record is returned either way.
VaMDMaterial readMaterial(const std::string& text, const VtStr& directory = ".")
{
    VaMDMaterial material;
    std::istringstream in(text);
    material.read(in, directory);
    return material;
}

std::string written(const VaMDMaterial& material)
{
    std::ostringstream out;
    material.write(out);
    return out.str();
}

TEST_F(ModelDataMaterialTest, TextureNamesAreResolvedAgainstTheModelDirectory)
{
    struct Case { const char* name; const char* directory; const char* texture; const char* stored; };
    const Case cases[] = {
        {"no directory part", ".", "wood.png", "./wood.png"},
        {"model directory", "/data/models", "wood.png", "/data/models/wood.png"},
        {"absolute name", "/data/models", "/images/wood.png", "/images/wood.png"},
        {"no directory given", nullptr, "wood.png", "wood.png"},
    };
    for (const Case& c : cases) {
        // A relative texture name gets the directory and a slash in front, even when the directory
        // is just a dot. An absolute name is stored unchanged, and so is a relative one when the
        // directory is built from a null pointer.
        const VaMDMaterial material = readMaterial(
            std::string("NAME: m\nTEXTURE {\n  NAME: ") + c.texture + "\n}\n", VtStr(c.directory));
        EXPECT_FALSE(VtDefaultStatus.hasMessages()) << c.name;
        ASSERT_EQ(material.textures.count(), 1) << c.name;
        EXPECT_EQ(material.textures[0].name, c.stored) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(ModelDataMaterialTest, TextureTypesAndUnits)
{
    struct Case { const char* name; const char* entries; int type; int unit; const char* written; };
    // The stored types are 0 for 2D_DECAL, 1 for 2D_ENV and 2 for CUBE_ENV, and a unit of -1 means
    // none was given. Giving S_ATTRIBUTES without a TYPE results in type 1. Type 0 and unit 0 are
    // not written, so the last case writes the texture's name alone.
    const Case cases[] = {
        {"lower-case cube_env", "TYPE: cube_env\n", 2, -1, "    TYPE: CUBE_ENV\n"},
        {"attributes mean 2D_ENV", "S_ATTRIBUTES: repeat\n", 1, -1, "    TYPE: 2D_ENV\n"},
        {"decal is not written", "TYPE: 2D_DECAL\nUNIT: 3\n", 0, 3, "    UNIT: 3\n"},
        {"unit 0 is not written", "UNIT: 0\n", 0, 0, ""},
    };
    for (const Case& c : cases) {
        const VaMDMaterial material =
            readMaterial(std::string("NAME: m\nTEXTURE {\n  NAME: /t.png\n  ") + c.entries + "}\n");
        ASSERT_FALSE(VtDefaultStatus.hasMessages()) << c.name;
        EXPECT_EQ(material.textures[0].type, c.type) << c.name;
        EXPECT_EQ(material.textures[0].unit, c.unit) << c.name;
        const std::string text = written(material);
        EXPECT_EQ(text, std::string("MATERIAL {\n  NAME: m\n  TEXTURE {\n    NAME: /t.png\n") +
                            c.written + "  }\n}\n")
            << c.name;
        // What was written reads back to the same text; an unwritten unit comes back as -1.
        const std::string body = text.substr(text.find('\n') + 1, text.rfind('}') - text.find('\n') - 1);
        // body is the written text without its first line and last brace, the form readMaterial
        // expects.
        const VaMDMaterial again = readMaterial(body);
        EXPECT_EQ(written(again), text) << c.name;
        // An explicit unit 0 comes back as -1, since it was never written. Only units above 0
        // survive the round trip.
        EXPECT_EQ(again.textures[0].unit, c.unit > 0 ? c.unit : -1) << c.name;
    }
}

TEST_F(ModelDataMaterialTest, BadEntriesFailTheMaterial)
{
    struct Case { const char* name; const char* text; std::vector<std::string> messages; };
    // Where there are several messages, the outer one comes first and the cause last. Keys match
    // in either case, but the messages show them in capitals: ambient is reported as AMBIENT. Its
    // two numbers fill X and Y, so the complaint is about Z.
    const Case cases[] = {
        {"unknown texture type", "NAME: m\nTEXTURE {\n  TYPE: SPHERE\n  NAME: t.png\n}\n",
         {"Unable to read TEXTURE section.", "Invalid value for TYPE in TEXTURE section."}},
        {"texture without name", "NAME: m\nTEXTURE {\n  UNIT: 1\n}\n",
         {"Unable to read TEXTURE section.", "No NAME specified in TEXTURE section."}},
        {"unknown key", "NAME: m\nSHADOW: 1\n", {"Unrecognized key word \"SHADOW\"."}},
        {"name with a blank", "NAME: oak wood\n",
         {"Invalid value for NAME in MATERIAL section.", "Material names cannot contain spaces."}},
        {"two numbers of a colour", "NAME: m\nambient: 1 0\n",
         {"Unable to read value for AMBIENT.", "Invalid Z component", "No value given."}},
        {"no name", "ALPHA: 1\n", {"No NAME specified in MATERIAL section."}},
    };
    for (const Case& c : cases) {
        // The returned record is ignored; only the messages matter here.
        readMaterial(c.text);
        EXPECT_EQ(statusTexts(), c.messages) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(ModelDataMaterialTest, MaterialsWriteTheirSetFieldsInFixedOrder)
{
    EXPECT_EQ(written(readMaterial("NAME: plain\n")), "MATERIAL {\n  NAME: plain\n}\n");
    // The entries come in mixed order and mixed case, while the output has one order of its own.
    // vertex_shader is accepted without a message but does not appear in what is written.
    const VaMDMaterial full = readMaterial("vertex_shader: anything at all\nalpha: 0.25\n"
                                           "NAME: full\nSHININESS: 12\nspecular: 1 1 1\n"
                                           "EMISSION: 0.5 0 1\n");
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(written(full), "MATERIAL {\n  NAME: full\n  EMISSION: 0.5 0 1\n  SPECULAR: 1 1 1\n"
                             "  SHININESS: 12\n  ALPHA: 0.25\n}\n");
}

TEST_F(ModelDataMaterialTest, ConversionToTheGraphicModelsMaterial)
{
    struct Case { float alpha; bool transparent; };
    // An alpha of 0.5 marks the material as transparent, and a full 1 does not, although the alpha
    // attribute is present both times.
    for (const Case c : {Case{0.5f, true}, Case{1.0f, false}}) {
        VaMDMaterial record;
        record.name = "glass";
        record.diffuse = VaMDColour{0.1f, 0.2f, 0.3f, true};
        record.alpha = VaMDScalar{c.alpha, true};
        VaMDTexture texture;
        texture.name = "/t.png";
        texture.type = 2;
        texture.unit = 4;
        record.addTexture(texture);

        VaMaterial* material = record.toMaterial();
        EXPECT_EQ(material->transparent, c.transparent) << c.alpha;
        // Only fields marked as set become attributes, here diffuse and then alpha. The others of
        // the record are left out.
        ASSERT_EQ(material->attributes.count, 2);
        // The attribute comes back as its base type, and the cast relies on diffuse being first;
        // the kind check that follows confirms it.
        const auto* diffuse = static_cast<Va_MatRGBAttr*>(VaMaterialAttribute(*material, 0));
        EXPECT_EQ(diffuse->kind, kMatDiffuse);
        EXPECT_EQ(diffuse->g, 0.2f);
        EXPECT_EQ(VaMaterialAttribute(*material, 1)->kind, kMatAlpha);
        ASSERT_EQ(material->textures.count(), 1);
        EXPECT_EQ(material->textures[0].textureType, 2);

        VaMDMaterial back;
        back.fromMaterial(*material);
        // The caller owns what toMaterial returns. Deleting it before the checks also shows that
        // the record read from it does not depend on it any more.
        delete material;
        EXPECT_EQ(back.name, "glass");
        EXPECT_TRUE(back.diffuse.set);
        EXPECT_FALSE(back.ambient.set);
        EXPECT_EQ(back.alpha.value, c.alpha);
        EXPECT_EQ(back.textures[0].unit, -1) << "texture units are not carried";
    }
}

TEST_F(ModelDataMaterialTest, TextureCoordinatesAreClampedAndMustComeInPairs)
{
    struct Case { const char* name; const char* text; std::vector<float> values;
                  std::vector<std::string> messages; };
    // A value out of range is clamped and reported, but reading goes on: 20000 is stored as 10000.
    // Pairs may be spread over lines, as -0.25 and 0.75 are. A third number without a partner is
    // dropped with a message, and the pair before it is kept.
    const Case cases[] = {
        {"clamped", "TEXTURE_COORDINATES {\n0.5 20000\n}\n", {0.5f, 10000.0f},
         {"Bad value of 20000 specified for texture coordinate."}},
        {"pairs over lines", "TEXTURE_COORDINATES {  # uv\n0 1\n-0.25\n0.75\n}\n",
         {0.0f, 1.0f, -0.25f, 0.75f}, {}},
        {"three numbers", "TEXTURE_COORDINATES {\n0.5 0.5 1\n}\n", {0.5f, 0.5f},
         {"Error reading texture coordinate."}},
    };
    for (const Case& c : cases) {
        VaMDGeometry geometry;
        VtTextCursor cursor(c.text);
        // True means that the key matched and the section was consumed, not that it was free of
        // errors; two of these cases return it along with a message.
        EXPECT_TRUE(geometry.readTextureCoordinates(cursor, VtDefaultStatus)) << c.name;
        EXPECT_TRUE(cursor.atEnd()) << c.name;
        std::vector<float> values;
        for (const VaTextureCoords& pair : geometry.textureCoordinates) {
            values.push_back(pair.s);
            values.push_back(pair.t);
        }
        EXPECT_EQ(values, c.values) << c.name;
        EXPECT_EQ(statusTexts(), c.messages) << c.name;
        VtDefaultStatus.clear();
    }

    VaMDGeometry geometry;
    // This key begins with the whole of the expected one, so comparing only the first characters
    // would accept it wrongly.
    VtTextCursor other("TEXTURE_COORDINATES_2 {\n0 0\n}\n");
    EXPECT_FALSE(geometry.readTextureCoordinates(other, VtDefaultStatus));
    EXPECT_EQ(other.position()[0], 'T') << "nothing is consumed when the key does not match";
}

}  // namespace
