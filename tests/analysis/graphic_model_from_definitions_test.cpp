/*
 * Builds small problem and body definitions in memory, converts them into a graphic model and a
 * graphic mapping, and checks the result by graphics number. Subject holds both definitions and
 * each test fills them through add. The model builder takes no status argument, whereas the
 * mapping builder reports into one. Single bodies are also converted back from the mapping to the
 * definition form. The last test builds a matching model, changes at most one thing, and expects
 * the model check to name that difference.
 */
#include "analysis/graphic_model_from_definitions.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The two definitions are tied together by body name; number and parent go into the problem
// definition alone. The reference add returns points into that definition, and one test still uses
// it after another add, so adding a body must not move earlier ones.
struct Subject
{
    VhPDD definition;
    VhBD bodies;

    // A problem-definition body and, unless geometry is false, its body-definition body with
    // the identity moved by offset as base matrix.
    VhPDDBodyMap& add(const char* name, const char* parent, int graphicsNumber,
                      VtPoint offset = {0, 0, 0}, bool geometry = true)
    {
        VhPDDBodyMap& body = *definition.addBody(name, parent, graphicsNumber);
        if (geometry) {
            VhBDBody b;
            b.name = name;
            b.baseMatrix.setTranslation(offset);
            bodies.addBody(b);
        }
        return body;
    }
};

// Null covers both a number past the end of the array and an empty slot inside it. There is no
// lower bound check, so id must not be negative.
const VaBody* modelBody(const VaGraphicModel& model, int id)
{
    return id < model.bodies.count() ? model.bodies[id] : nullptr;
}

TEST(GraphicModelFromDefinitions, ParentsComeFirstWhateverTheOrderOrNames)
{
    Subject s;
    s.add("arm", "torso", 2, {0, 3, 0});  // before its parent in body and name order
    s.add("torso", kReferenceSystemZero, 1, {0, 0, 9});
    s.add("hand", "arm", 3, {}, false);   // not in the body definition
    s.add("finger", "hand", 4, {1, 0, 0});
    s.add("ghost", "nobody", 6);           // parent not in the problem definition
    VaGraphicModel model;
    buildGraphicModelFromDefinitions(model, s.definition, s.bodies);
    // The builder has no status parameter, so a complaint would land in the default status.
    // Neither the missing geometry nor the unknown parent may raise one.
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    ASSERT_NE(modelBody(model, 0), nullptr);
    EXPECT_EQ(model.bodies[0]->name(), "ReferenceSystemZero");
    const VaBody* torso = modelBody(model, 1);
    const VaBody* arm = modelBody(model, 2);
    ASSERT_NE(torso, nullptr);
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->name(), "arm");
    EXPECT_EQ(arm->parentId(), 1);
    EXPECT_EQ(arm->parent(), torso);  // linked: the torso was there first
    // Row 3 of the frame holds the translation, so the offset {0, 3, 0} appears in column 1.
    EXPECT_EQ(arm->frame()(3, 1), 3.0f);
    EXPECT_EQ(torso->parentId(), 0);
    EXPECT_EQ(torso->frame()(3, 2), 9.0f);
    // A body without geometry leaves its slot empty and the numbers after it do not close up:
    // finger is still found at 4.
    EXPECT_EQ(modelBody(model, 3), nullptr);
    const VaBody* finger = modelBody(model, 4);
    ASSERT_NE(finger, nullptr);
    // Parent number and parent pointer can disagree. finger keeps 3 although slot 3 is empty, so
    // code that follows parent() must expect null even where parentId() is not 0.
    EXPECT_EQ(finger->parentId(), 3);
    EXPECT_EQ(finger->parent(), nullptr);
    ASSERT_NE(modelBody(model, 6), nullptr);
    // A parent name the definition does not contain falls back to body 0, unlike a known parent
    // that merely lacks geometry.
    EXPECT_EQ(model.bodies[6]->parentId(), 0);
}

TEST(GraphicModelFromDefinitions, RepeatedBodyIdsAndParentCycles)
{
    Subject s;
    s.add("beta", kReferenceSystemZero, 5);
    s.add("alpha", kReferenceSystemZero, 5);
    s.add("x", "y", 7);
    s.add("y", "x", 8);
    VaGraphicModel model;
    buildGraphicModelFromDefinitions(model, s.definition, s.bodies);
    ASSERT_NE(modelBody(model, 5), nullptr);
    EXPECT_EQ(model.bodies[5]->name(), "alpha");  // first in name order
    ASSERT_NE(modelBody(model, 7), nullptr);
    ASSERT_NE(modelBody(model, 8), nullptr);
    // Both parents are kept as given, so following parentId() from either body runs 7, 8, 7 and
    // never reaches body 0. The builder itself has to end in spite of that.
    EXPECT_EQ(model.bodies[7]->parentId(), 8);
    EXPECT_EQ(model.bodies[8]->parentId(), 7);

    VtStatus status;
    VaGraphicMapping mapping;
    // Here the repeated number is reported: four bodies with three different numbers give one
    // message and three body maps.
    buildGraphicMappingFromDefinition(mapping, s.definition, status);
    EXPECT_EQ(statusTexts(status), std::vector<std::string>{"Multiple bodies have body ID 5."});
    EXPECT_EQ(mapping.bodyMapCount(), 3);  // beta, x and y
    ASSERT_NE(mapping.bodyMap(7), nullptr);
}

TEST(GraphicMappingFromDefinition, DegreesOfFreedomBecomeTransforms)
{
    Subject s;
    VhPDDBodyMap& body = s.add("arm", kReferenceSystemZero, 2);
    // The order lists degree of freedom numbers by position, while mappings is indexed by the
    // number minus one. Position 3 holds number 6, whose mapping is mappings[5].
    const int order[6] = {1, 2, 3, 6, 5, 4};
    for (int k = 0; k < 6; ++k) body.transformationOrder[k] = order[k];
    body.mappings[0].variable = 0;  // tx locked
    VhBasicVarMapping<float>& ty = body.mappings[1];
    // A negative variable marks a constant plus terms. In both uses in this test it is minus one
    // more than the number of terms: -3 with two, -1 with none.
    ty.variable = -3;
    ty.constant = 0.5f;
    ty.terms.append({4, 2.0f});
    ty.terms.append({11, -1.0f});
    body.mappings[2].variable = 3;
    body.mappings[3].variable = 7;
    body.mappings[4].variable = 8;
    body.mappings[5].variable = -1;  // the constant alone
    body.mappings[5].constant = 0.25f;
    body.typeOneVariable = 12;
    s.add("torso", kReferenceSystemZero, 1);

    VtStatus status;
    VaGraphicMapping mapping;
    buildGraphicMappingFromDefinition(mapping, s.definition, status);
    EXPECT_FALSE(status.hasMessages());
    // 11 is the highest variable in the mappings and occurs only as a term of ty, so the count has
    // to look inside combinations too.
    EXPECT_EQ(mapping.numSystemVariables(), 11);  // the type-one variable is not carried over
    const VaUnlockedBodyMap* map = mapping.bodyMap(2);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->count(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(map->dofNumberAt(i), order[i]) << i;
    EXPECT_TRUE(map->attributes().isEmpty());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(map->furtherSysVarId(k), 0);

    const VaUnlockedTransform* tx = map->transformForDof(1);
    ASSERT_TRUE(tx->isSimple());
    EXPECT_EQ(tx->sysVarId(), 0);
    const VaUnlockedTransform* combined = map->transformForDof(2);
    ASSERT_TRUE(combined->isCombination());
    const VaSysVarComb& terms = *combined->sysVarComb();
    EXPECT_EQ(terms.constant(), 0.5f);
    ASSERT_EQ(terms.termCount(), 2);
    EXPECT_EQ(terms.sysVarIds()[0], 4);
    EXPECT_EQ(terms.sysVarIds()[1], 11);
    EXPECT_EQ(terms.coefficients()[0], 2.0f);
    EXPECT_EQ(terms.coefficients()[1], -1.0f);
    EXPECT_EQ(map->transformForDof(5)->sysVarId(), 8);
    const VaUnlockedTransform* constant = map->transformForDof(6);
    ASSERT_TRUE(constant->isCombination());
    EXPECT_EQ(constant->sysVarComb()->termCount(), 0);
    EXPECT_EQ(constant->sysVarComb()->constant(), 0.25f);

    // Back into a problem-definition body: the same body, and the same map again.
    VhPDDBodyMap back;
    back.name = body.name;
    back.parentName = body.parentName;
    // Starts at a value other than 0 so that the later check proves the conversion resets it.
    back.type = 3;
    setFromBodyMap(back, *map);
    back.typeOneVariable = body.typeOneVariable;
    EXPECT_EQ(back.type, 0);
    EXPECT_TRUE(back == body);
    EXPECT_TRUE(extBodyMapFromDefinition(back) == *map);
    EXPECT_EQ(extBodyMapFromDefinition(back).bodyId(), 2);
}

TEST(GraphicMappingFromDefinition, MissingDegreesOfFreedomAreCompletedAndReadBackAsMissing)
{
    VhPDDBodyMap body;
    body.graphicsNumber = 4;
    // Only 5 and 2 are listed, yet the conversion yields six transforms, and the unlisted 3 comes
    // out with variable 0.
    body.transformationOrder.resize(2);
    body.transformationOrder[0] = 5;
    body.transformationOrder[1] = 2;
    body.mappings[4].variable = 6;
    body.mappings[1].variable = 2;
    const VaExtBodyMap map = extBodyMapFromDefinition(body);
    ASSERT_EQ(map.count(), 6);
    EXPECT_EQ(map.transformForDof(5)->sysVarId(), 6);
    EXPECT_EQ(map.transformForDof(2)->sysVarId(), 2);
    EXPECT_EQ(map.transformForDof(3)->sysVarId(), 0);

    VaExtBodyMap partial(9);
    partial.addTransform(6, 3);
    VhPDDBodyMap read;
    // Reading back completes nothing: one transform gives an order of 6 followed by five entries
    // of -1, the mark for an unused position.
    setFromBodyMap(read, partial);
    EXPECT_EQ(read.graphicsNumber, 9);
    ASSERT_EQ(read.transformationOrder.count(), 6);
    EXPECT_EQ(read.transformationOrder[0], 6);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(read.transformationOrder[i], -1) << i;
    EXPECT_EQ(read.mappings[5].variable, 3);
}

TEST(ModelCheck, FirstDifferenceBetweenDefinitionsAndModel)
{
    const std::string consequence =
        "This will likely cause visual inconsistencies between the markers and the bodies.";
    struct Case
    {
        const char* name;
        bool scaled;
        int change;  // 0 none, 1 no graphics number, 2 missing model body, 3 parent, 4 matrix
        float matrixError;
        bool passes;
        bool isWarning;
        std::string message;
    };
    // The parent rows differ only in scaled: the same change fails unscaled and passes scaled. For
    // matrices the limit lies between 5e-5 and 2e-4. The return value is false for warnings as
    // well as for errors.
    const Case cases[] = {
        {"matching", false, 0, 0, true, false, ""},
        {"no graphics number", false, 1, 0, false, false,
         "Body hand in the problem definition has no corresponding body in the unscaled "
         "graphic model."},
        {"model lacks the body", true, 2, 0, false, false,
         "The scaled graphic model does not have body 9, which is specified in the problem "
         "definition."},
        {"other parent", false, 3, 0, false, true,
         "The parent of body hand (3) in the unscaled graphic model is ReferenceSystemZero (0), "
         "but the parent of body hand in the problem definition is arm.\n" + consequence},
        {"other parent, scaled", true, 3, 0, true, false, ""},
        {"matrix off by 2e-4", true, 4, 2e-4f, false, true,
         "The skeleton of the scaled bodydef is different from the skeleton of the scaled "
         "graphic model.\n" + consequence + "\nNOTE: The first difference is on body 3 (hand)."},
        {"matrix off by 5e-5", false, 4, 5e-5f, true, false, ""},
    };
    for (const Case& c : cases) {
        Subject s;
        s.add("torso", kReferenceSystemZero, 1);
        s.add("arm", "torso", 2, {0, 4, 0});
        VhPDDBodyMap& hand = s.add("hand", "arm", 3, {0, 0, 2});
        VaGraphicModel model;
        buildGraphicModelFromDefinitions(model, s.definition, s.bodies);
        if (c.change == 1) hand.graphicsNumber = 0;
        if (c.change == 2) hand.graphicsNumber = 9;  // the model has bodies 0..3
        if (c.change == 3) model.bodies[3]->setParentId(0);
        // Element (1, 2) is 0 in a matrix that only translates, so the added error is the whole
        // difference.
        if (c.change == 4) model.bodies[3]->frame()(1, 2) += c.matrixError;
        VtStatus status;
        const bool passes = checkModelAgainstProblemDefinition(s.definition, s.bodies, model,
                                                               c.scaled, status);
        EXPECT_EQ(passes, c.passes) << c.name;
        if (c.message.empty()) {
            EXPECT_FALSE(status.hasMessages()) << c.name;
            continue;
        }
        ASSERT_TRUE(status.hasMessages()) << c.name;
        EXPECT_FALSE(status.first()->hasNext()) << c.name;
        EXPECT_EQ(status.isWarning(), c.isWarning) << c.name;
        EXPECT_EQ(status.first()->text().c_str(), c.message) << c.name;
    }
}

} // namespace
