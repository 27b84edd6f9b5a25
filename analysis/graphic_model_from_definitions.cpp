/*
 * Converts the bodies of a problem definition and a body definition into a graphic model and a
 * graphic mapping, and checks a model against both. The model is built through name maps so that a
 * body is added after its parent; the mapping is built in definition order, with degrees of
 * freedom in the order the definition lists them. setFromBodyMap goes the other way and encodes
 * combinations so that extBodyMapFromDefinition can read them back. Problems are reported through
 * VtStatus, except in the model build, which passes over bodies without geometry silently.
 */
#include "analysis/graphic_model_from_definitions.h"

#include <map>
#include <set>
#include <string>

namespace {

// The working record of one model build. Name maps keep the last body of a repeated name.
struct GraphicModelBuilder
{
    VaGraphicModel& model;
    std::map<std::string, const VhPDDBodyMap*> definitionBodies;  // byte order of the names
    std::map<std::string, const VhBDBody*> geometryBodies;
    std::set<int> handled;  // graphics numbers
    std::set<const VhPDDBodyMap*> adding;  // bodies whose ancestors are being added

    const VhPDDBodyMap* definitionBody(const VtStr& name) const
    {
        const auto found = definitionBodies.find(name.c_str());
        return found == definitionBodies.end() ? nullptr : found->second;
    }

    // Adds body after its ancestors. A parent that is itself being added (a parent cycle)
    // is not entered again; the body then names it by its graphics number.
    void addBodyWithAncestors(const VhPDDBodyMap& body)
    {
        // Number 0 and numbers already used are skipped, so of two bodies sharing a graphics
        // number only the first one handled counts.
        if (handled.count(body.graphicsNumber) != 0) return;
        int parentId = 0;
        // A parent that is the reference system, or that the definition does not contain, leaves
        // parentId at 0, the root.
        const VhPDDBodyMap* parent = body.parentName == kReferenceSystemZero
                                         ? nullptr
                                         : definitionBody(body.parentName);
        if (parent != nullptr) {
            adding.insert(&body);
            // For A under B and B under A, starting at A: B is entered, finds A in adding and is
            // added with A's number as its parent; then A is added under B.
            if (adding.count(parent) == 0) addBodyWithAncestors(*parent);
            adding.erase(&body);
            parentId = parent->graphicsNumber;
            // This happens when an ancestor shares the body's graphics number: the ancestor has
            // taken it, so this body is dropped.
            if (handled.count(body.graphicsNumber) != 0) return;  // added on the way up
        }
        const auto geometry = geometryBodies.find(body.name.c_str());
        if (geometry != geometryBodies.end())
            addBodyFromTreeNode(model, body, *geometry->second, parentId);
        // Marked even without geometry. Children of such a body still name its number as their
        // parent.
        handled.insert(body.graphicsNumber);
    }
};

// Constructing a std::string from a null pointer is undefined, so a null name becomes the empty
// key.
std::string mappingName(const VtStr& name)
{
    return name.isNull() ? std::string() : std::string(name.c_str());
}

// An unknown id yields an empty name, so the parent warning can be built even when the model's
// parent id is out of range.
VtStr modelBodyName(const VaGraphicModel& model, int id)
{
    if (id < 0 || id >= model.bodies.count() || model.bodies[id] == nullptr) return "";
    return model.bodies[id]->name();
}

} // namespace

void buildGraphicModelFromDefinitions(VaGraphicModel& model, const VhPDD& definition,
                                      const VhBD& bodies)
{
    GraphicModelBuilder builder{model, {}, {}, {}, {}};
    for (const VhPDDBodyMap* body : definition.bodies)
        if (body != nullptr) builder.definitionBodies[mappingName(body->name)] = body;
    for (const VhBDBody* body : bodies.bodies)
        if (body != nullptr) builder.geometryBodies[mappingName(body->name)] = body;
    model.addRootBody();
    builder.handled.insert(0);
    for (const auto& [name, body] : builder.definitionBodies) builder.addBodyWithAncestors(*body);
}

void addBodyFromTreeNode(VaGraphicModel& model, const VhPDDBodyMap& body,
                         const VhBDBody& geometry, int parentId)
{
    model.addBody(body.graphicsNumber, parentId, body.name.c_str(), geometry.baseMatrix);
}

void buildGraphicMappingFromDefinition(VaGraphicMapping& mapping, const VhPDD& definition,
                                       VtStatus& status)
{
    for (const VhPDDBodyMap* body : definition.bodies)
        if (body != nullptr) addBodyMapFromDefinition(mapping, *body, status);
    mapping.updateNumSystemVariables();
}

void addBodyMapFromDefinition(VaGraphicMapping& mapping, const VhPDDBodyMap& body,
                              VtStatus& status)
{
    const VaExtBodyMap map = extBodyMapFromDefinition(body);
    const int id = map.bodyId();
    if (mapping.bodyMap(id) != nullptr) {
        // The first map of an ID stays. A repeat is an error only for positive IDs; at 0 or below
        // it is passed over without a message.
        if (id > 0) {
            VtStr message;
            message.format("Multiple bodies have body ID %d.", id);
            status.error(message);
        }
        return;
    }
    mapping.addBodyMap(map);
}

VaExtBodyMap extBodyMapFromDefinition(const VhPDDBodyMap& body)
{
    VaExtBodyMap map(body.graphicsNumber);
    for (int i = 0; i < body.transformationOrder.count(); ++i) {
        const int dof = body.transformationOrder[i];
        // dof is 1-based and mappings is indexed by dof - 1, so 6 reads mappings[5]; values
        // outside the range are skipped rather than read past the end.
        if (dof < 1 || dof > 6 || dof > body.mappings.count()) continue;
        const VhBasicVarMapping<float>& mapping = body.mappings[dof - 1];
        // 0 goes this way too, as a plain variable number; a negative number means that the terms
        // and the constant hold the value.
        if (mapping.variable >= 0) {
            map.addTransform(dof, mapping.variable);
            continue;
        }
        VtDArray<int> ids;
        VtDArray<float> coefficients;
        for (const VhBasicVarMapping<float>::Term& term : mapping.terms) {
            ids.append(term.sysVarId);
            coefficients.append(term.coefficient);
        }
        map.addCombTransform(dof, ids, coefficients, mapping.constant);
    }
    map.completeSixDof();
    return map;
}

void setFromBodyMap(VhPDDBodyMap& body, const VaUnlockedBodyMap& map)
{
    body.graphicsNumber = map.bodyId();
    body.type = 0;
    body.transformationOrder.resize(6);
    for (int i = 0; i < 6; ++i) body.transformationOrder[i] = map.dofNumberAt(i);
    for (const VaUnlockedTransform* transform : map) {
        // Translations fill slots 0..2 and rotations 3..5, whatever the order of the transforms;
        // the sequence itself is kept in transformationOrder.
        const int index = transform->isTranslation() ? transform->axis() : 3 + transform->axis();
        if (transform->isSimple()) {
            body.setMappingVar(index, transform->sysVarId());
            continue;
        }
        const VaSysVarComb& combination = *transform->sysVarComb();
        VhBasicVarMapping<float> mapping;
        // Negative even without terms, as extBodyMapFromDefinition expects for a combination: two
        // terms give -3, none gives -1.
        mapping.variable = -(combination.termCount() + 1);
        mapping.constant = combination.constant();
        for (int k = 0; k < combination.termCount(); ++k)
            mapping.terms.append({combination.sysVarIds()[k], combination.coefficients()[k]});
        body.setMapping(index, mapping);
    }
}

bool matricesNearlyEqual(const VtCoordSystem& a, const VtCoordSystem& b)
{
    return a.isNear(b);
}

// Stops at the first difference, so at most one message is reported. A missing body is an error, a
// differing parent or skeleton a warning, and all of them return false.
bool checkModelAgainstProblemDefinition(const VhPDD& definition, const VhBD& bodies,
                                        const VaGraphicModel& model, bool scaled,
                                        VtStatus& status)
{
    const char* modelKind = scaled ? "scaled graphic model" : "unscaled graphic model";
    const char* bodiesKind = scaled ? "scaled bodydef" : "unscaled bodydef";
    const char* consequence =
        "This will likely cause visual inconsistencies between the markers and the bodies.";
    for (const VhBDBody* geometry : bodies.bodies) {
        if (geometry == nullptr) continue;
        const VhPDDBodyMap* body = definition.findBody(geometry->name);
        if (body == nullptr) continue;  // the body definition reader does not let this happen
        const int g = body->graphicsNumber;
        VtStr message;
        if (g == 0) {
            status.error("Body " + geometry->name + " in the problem definition " +
                         "has no corresponding body in the " + modelKind + ".");
            return false;
        }
        if (g < 0 || g >= model.bodies.count() || model.bodies[g] == nullptr) {
            message.format("The %s does not have body %d, which is specified in the problem "
                           "definition.",
                           modelKind, g);
            status.error(message);
            return false;
        }
        const VaBody& modelBody = *model.bodies[g];
        if (!scaled) {
            const VhPDDBodyMap* parent = definition.findBody(body->parentName);
            // A parent the definition does not list counts as the root, number 0, just as in the
            // model build.
            const int parentId = parent != nullptr ? parent->graphicsNumber : 0;
            const int modelParentId = modelBody.parentId();
            if (modelParentId != parentId) {
                message.format("The parent of body %s (%d) in the %s is %s (%d), ",
                               modelBody.name().c_str(), g, modelKind,
                               modelBodyName(model, modelParentId).c_str(), modelParentId);
                message = message + "but the parent of body " + body->name +
                          " in the problem definition is " + body->parentName + ".\n" +
                          consequence;
                status.warning(message);
                return false;
            }
        }
        if (!matricesNearlyEqual(modelBody.frame(), geometry->baseMatrix)) {
            message.format("The skeleton of the %s is different from the skeleton of the %s.\n"
                           "%s\nNOTE: The first difference is on body %d (",
                           bodiesKind, modelKind, consequence, g);
            status.warning(message + geometry->name + ").");
            return false;
        }
    }
    return true;
}
