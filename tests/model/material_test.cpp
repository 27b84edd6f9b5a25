/*
 * Checks how materials are parsed, written, copied and compared. Parsing tests go through
 * readMaterial, which sets the data file version before reading because the version decides
 * whether textures are accepted. Problems do not come back as return values but land in the shared
 * VtDefaultStatus, which the fixture and the case loops clear. The remaining tests build materials
 * in code and look at the written text, at what reads back from it, or at attribute order and
 * ownership.
 */
#include "model/material.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

class MaterialTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// The text starts at the id, without the "M" tag that a written record carries in front.
VaMaterial readMaterial(const char* text, float version = 1.3f)
{
    VaMaterial material;
    material.version = version;
    std::istringstream in(text);
    material.read(in);
    return material;
}

TEST_F(MaterialTest, NamesLoseTheirBlanksAndAnEmptyNameIsMadeFromTheId)
{
    struct Case { const char* name; const char* text; const char* expected; };
    // The name runs to the end of the line, so "two words" is one name that loses its inner blank.
    // With nothing left after the blanks are removed, id 3 gives "material_3".
    const Case cases[] = {
        {"two words", "3  two words\n0\n", "twowords"},
        {"empty", "3\n0\n", "material_3"},
        {"blanks only", "3   \t \n0\n", "material_3"},
    };
    for (const Case& c : cases) {
        VaMaterial material = readMaterial(c.text);
        EXPECT_FALSE(VtDefaultStatus.hasMessages()) << c.name;
        EXPECT_EQ(material.id, 3) << c.name;
        EXPECT_STREQ(material.name.c_str(), c.expected) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(MaterialTest, RefusesUnknownCodesAndTexturesBeforeVersionOnePointOne)
{
    struct Case { const char* name; const char* text; float version; const char* message; };
    // The same kind of texture line that version 1.3 accepts is refused at 1.0. In "3 1 0" the
    // colour code has two of its three values.
    const Case cases[] = {
        {"code 6", "1 m\n6 1\n0\n", 1.3f, "Unknown material attribute 6."},
        {"texture at 1.00", "1 m\n100 1 \"a.rgb\" -1\n0\n", 1.0f,
         "The data file version (1.00) does not support textures. Support for textures began "
         "with version 1.10."},
        {"short colour", "1 m\n3 1 0", 1.3f, "Unable to read material diffuse attribute."},
    };
    for (const Case& c : cases) {
        readMaterial(c.text, c.version);
        ASSERT_TRUE(VtDefaultStatus.hasMessages()) << c.name;
        EXPECT_TRUE(VtDefaultStatus.first()->isError()) << c.name;
        EXPECT_EQ(statusTexts().front(), c.message) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(MaterialTest, AttributesKeepTheirOrderAndWriteBackTheirCodes)
{
    // Code 101 sets the transparent flag and adds no attribute, so three lines give a count of
    // two.
    VaMaterial material = readMaterial("4 skin\n1 1 0 0\n7 0.5\n101 1\n0\n");
    ASSERT_EQ(material.attributes.count, 2);
    EXPECT_EQ(VaMaterialAttribute(material, 0)->kind, kMatEmission);
    EXPECT_EQ(VaMaterialAttribute(material, 1)->kind, kMatAlpha);
    EXPECT_TRUE(material.transparent);

    std::ostringstream out;
    material.write(out);
    EXPECT_EQ(out.str(),
              "M   4  skin\n"
              "1   1.000000   0.000000   0.000000\n"
              "7   0.500000\n"
              "101 1\n"
              "0\n");
}

TEST_F(MaterialTest, TextureNamesWithQuotesAndBackslashesReadBackUnchanged)
{
    VaMaterial material;
    material.id = 2;
    material.name = "glass";
    VaTexture texture;
    // Quotes and backslashes would end or garble a quoted name if they were written without
    // special treatment.
    texture.fileName = "dir\\sub \"quoted\".rgb";
    material.textures.append(texture);
    std::ostringstream out;
    material.write(out);
    ASSERT_FALSE(VtDefaultStatus.hasMessages());

    // The written record begins with its tag, while read expects the id first, so the tag has to
    // be taken off the stream here.
    std::istringstream in(out.str());
    std::string tag;
    in >> tag;
    ASSERT_EQ(tag, "M");
    VaMaterial back;
    back.version = 1.3f;
    back.read(in);
    EXPECT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    ASSERT_EQ(back.textures.count(), 1);
    EXPECT_STREQ(back.textures[0].fileName.c_str(), "dir\\sub \"quoted\".rgb");
    EXPECT_EQ(back.textures[0].handle, -1);
}

TEST_F(MaterialTest, EqualMaterialsAreFoundByAttributesInOrder)
{
    VaMaterial red;
    red.id = 1;
    red.name = "red";
    red.addDiffuse()->r = 1.0f;
    red.addShininess()->value = 20.0f;
    // The copy gets another id and name, and is still matched: only the attributes count.
    VaMaterial same(red);
    same.id = 9;
    same.name = "other";
    VaMaterial reversed;
    reversed.addShininess()->value = 20.0f;
    reversed.addDiffuse()->r = 1.0f;

    VtList<VaMaterial*> list;
    // The reversed material stands first on purpose. A comparison that ignored attribute order
    // would return it instead of red.
    list.append(&reversed);
    list.append(&red);
    EXPECT_EQ(VaFindEqualMaterial(list, same, false), &red);
    EXPECT_FALSE(reversed.equalAttributes(same));

    VaTexture texture;
    texture.fileName = "t.rgb";
    same.textures.append(texture);
    // With true, textures are compared as well, and red has none; with false, the added texture
    // makes no difference.
    EXPECT_EQ(VaFindEqualMaterial(list, same, true), nullptr);
    EXPECT_EQ(VaFindEqualMaterial(list, same, false), &red);
}

TEST_F(MaterialTest, CopiesAreDeep)
{
    VaMaterial source;
    source.addAmbient()->g = 0.25f;
    VaMaterial copy(source);
    // The source is changed after the copy was made. If both shared one attribute, the copy would
    // now show 0.75.
    static_cast<Va_MatRGBAttr*>(VaMaterialAttribute(source, 0))->g = 0.75f;
    EXPECT_EQ(static_cast<Va_MatRGBAttr*>(VaMaterialAttribute(copy, 0))->g, 0.25f);
    EXPECT_EQ(VaMaterialAttribute(copy, 0)->typeCode(), 2);
    float packed[4];
    // A colour attribute packs to four floats: its type code 2, then the three components.
    EXPECT_EQ(VaMaterialAttribute(copy, 0)->pack(packed), packed + 4);
    EXPECT_EQ(packed[0], 2.0f);
}

}  // namespace
