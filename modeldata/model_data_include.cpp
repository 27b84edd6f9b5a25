/*
 * Reads and writes INCLUDE blocks and replaces a model's includes with the contents of the files
 * they name. Resolving first loads every file into a model of its own and only then merges them,
 * in the order of the includes. Each merge adjusts a working copy of the sub-model, giving it free
 * material names, suffixed body names and shifted body ids. Bodies, geometries, vertex sets and
 * slider groups are added only after the tests for clashing ids and names have passed.
 */
#include "modeldata/model_data_include.h"

#include "modeldata/model_data.h"
#include "modeldata/model_data_tags.h"
#include "system/environment.h"
#include "system/include_chain.h"
#include "toolkit/status.h"
#include "toolkit/token_parsers.h"

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One included file during the resolution: its model data and how it is merged.
struct SubModel
{
    VaModelData data;
    int bodyIdOffset = 0;
    VtStr bodyNameSuffix;
    VtStr fileName;
};

// The name a sub-model material is added under: its own, the suffix appended when that is
// taken, then the first free of name + "_2", name + "_3", ... The search ends: among
// taken.count() + 1 candidates one is free.
VtStr mergedMaterialName(const VaModelData& into, const VaModelData& sub, const VtStr& name,
                         const VtStr& suffix)
{
    VtStr candidate = name;
    if (into.findMaterial(candidate) != nullptr) candidate = candidate + suffix;
    const bool taken = into.findMaterial(candidate) != nullptr;
    // A suffixed name must also be unused in the sub-model, or two of its materials would fall
    // together. If "red" is taken here and the suffix is "_a", a sub-model that has its own
    // "red_a" gets "red_a_2" instead. The unchanged name is exempt from this test because the
    // sub-model naturally contains it.
    if (!taken && (candidate == name || sub.findMaterial(candidate) == nullptr)) return candidate;
    const VtStr base = candidate;
    for (int n = 2; n <= into.materials.count() + 2; ++n) {
        candidate = base + "_" + std::to_string(n).c_str();
        if (into.findMaterial(candidate) == nullptr) return candidate;
    }
    return candidate;
}

}  // namespace

void VaMDInclude::read(std::istream& in)
{
    const bool complete = VaMDReadEntries(in, [&](const VtStr& tag, const VtStr& value, bool) {
        if (tag.compareNoCase("FILE_NAME") == 0) {
            fileName = value;
            fileName.expandSystemPathVariables();
        } else if (tag.compareNoCase("BODY_ID_OFFSET") == 0) {
            int32_t offset = 0;
            VtStr text = value;
            if (!VtParseIntDefault(text, offset)) {
                VtError(VtStr("Invalid value for ") + tag + ".");
                return false;
            }
            bodyIdOffset = offset;
        } else if (tag.compareNoCase("BODY_NAME_SUFFIX") == 0) {
            bodyNameSuffix = value;
        } else {
            VaMDUnrecognizedKey(tag, ".");
            return false;
        }
        return true;
    });
    // The missing name is reported only after a complete read, so it does not pile onto the error
    // of a refused entry.
    if (complete && fileName.isNull()) VtError("No FILE_NAME specified.");
}

void VaMDInclude::write(std::ostream& out, const char* indent) const
{
    // The abbreviation changes the string in place, so it is done on a copy and fileName stays
    // expanded.
    VtStr written = fileName;
    written.abbreviateWithSystemVariable(VtDataDirVariableName());
    out << indent << "INCLUDE {\n";
    out << indent << "  FILE_NAME: " << written << '\n';
    out << indent << "  BODY_ID_OFFSET: " << bodyIdOffset << '\n';
    out << indent << "  BODY_NAME_SUFFIX: " << bodyNameSuffix << '\n';
    out << indent << "}\n";
}

void VaModelData::resolveIncludesOnChain(VtStatus& status, VtIncludeChain& chain)
{
    if (includes.isEmpty()) return;
    // Every file is read before the first merge.
    std::vector<std::unique_ptr<SubModel>> subModels;
    for (const VaMDInclude* include : includes) {
        if (include == nullptr) continue;
        auto sub = std::make_unique<SubModel>();
        // The include's settings are copied because clearIncludes runs before the merges that need
        // them.
        sub->bodyIdOffset = include->bodyIdOffset;
        sub->bodyNameSuffix = include->bodyNameSuffix;
        sub->fileName = include->fileName;
        if (include->fileName.isNull()) {
            status.error("No FILE_NAME specified.");
        } else {
            // The scope stays open while the file is read on the same chain, so the file counts as
            // being included during its own nested includes. A file the chain does not let in is
            // not read.
            VtIncludeScope scope(chain, include->fileName);
            if (scope.entered()) sub->data.readFileOnChain(include->fileName, true, chain);
        }
        // Returning here comes before clearIncludes and the first merge, so a file that cannot be
        // read leaves this model's contents and its include list as they were.
        if (VaMDErrorOn(status)) {
            status.error("Unable to include sub-model.");
            return;
        }
        subModels.push_back(std::move(sub));
    }
    clearIncludes();
    for (const std::unique_ptr<SubModel>& sub : subModels) {
        mergeInclude(sub->data, sub->bodyIdOffset, sub->bodyNameSuffix);
        if (VaMDErrorOn(status)) {
            status.error(VtStr("Unable to include file ") + sub->fileName + ".");
            return;
        }
    }
}

void VaModelData::mergeInclude(const VaModelData& sub, int offset, const VtStr& suffix)
{
    // Renames and id shifts go into this copy, while the loops over sub still see the original
    // names.
    VaModelData merged(sub);
    for (const VaMDMaterial* material : sub.materials) {
        if (material == nullptr) continue;
        const VtStr equal = findEqualMaterialName(*material, true);
        // An equal material of the same name serves as it is.
        if (!equal.isNull() && equal == material->name) continue;
        // Passing merged instead of sub makes the names given to earlier materials in this loop
        // count too.
        const VtStr name = mergedMaterialName(*this, merged, material->name, suffix);
        VaMDMaterial copy(*material);
        copy.name = name;
        addMaterial(copy);
        // The material groups of the working copy have to follow the new name before its
        // geometries are added below.
        merged.renameMaterial(material->name, name);
    }
    VaMDNameMap names;
    for (const VaMDBody* body : sub.bodies)
        if (body != nullptr) names[body->name] = body->name + suffix;
    merged.renameBodies(names);
    // Ids are shifted before they are compared: with an offset of 100, body 7 is tested and added
    // as 107. Bodies without an id are left alone.
    for (VaMDBody* body : merged.bodies)
        if (body != nullptr && body->hasId) body->id += offset;
    // The four clash tests stand before the first addBody, so a clash returns with no body,
    // geometry, vertex set or slider group added. Materials were already added in the loop above.
    for (const VaMDBody* body : merged.bodies) {
        if (body != nullptr && body->hasId && findBodyById(body->id) != nullptr) {
            VtErrorf("Duplicate body id %d.", body->id);
            return;
        }
    }
    for (const VaMDBody* body : merged.bodies) {
        if (body != nullptr && findBody(body->name) != nullptr) {
            VtError(VtStr("Duplicate body name ") + body->name + ".");
            return;
        }
    }
    for (const VaMDVertices* vertices : merged.vertexSets) {
        if (vertices != nullptr && !vertices->name.isNull() && findVertices(vertices->name)) {
            VtError(VtStr("Duplicate vertex set name ") + vertices->name + ".");
            return;
        }
    }
    for (const VaMDSliderGroup* group : merged.sliderGroups) {
        if (group != nullptr && VaMDFindSliderGroup(sliderGroups, group->name) != nullptr) {
            VtError(VtStr("Duplicate slider group name ") + group->name + ".");
            return;
        }
    }
    for (const VaMDBody* body : merged.bodies)
        if (body != nullptr) addBody(*body);
    for (const VaMDGeometry* geometry : merged.geometries)
        if (geometry != nullptr) addGeometry(*geometry);
    for (const VaMDVertices* vertices : merged.vertexSets)
        if (vertices != nullptr) addVertices(*vertices);
    for (const VaMDSliderGroup* group : merged.sliderGroups)
        if (group != nullptr) addSliderGroup(*group);
    // The check has to come last, because geometries are added before the vertex sets their
    // indices refer to.
    checkGeometries(VtDefaultStatus);
}
