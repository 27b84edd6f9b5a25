#pragma once

#include "model/graphic_model.h"
#include "model/slider_group.h"
#include "modeldata/model_data_body.h"
#include "modeldata/model_data_geometry.h"
#include "modeldata/model_data_include.h"
#include "modeldata/model_data_material.h"
#include "modeldata/model_data_vertices.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <iosfwd>
#include <map>

class VtIncludeChain;
class VaVertexSetBuilder;

// Called for every body with one of its items (a geometry, a vertex set, a material group).
template <typename Item>
class VaMDBodyVisitor
{
public:
    virtual ~VaMDBodyVisitor() = default;
    virtual void visit(VaMDBody& body, Item& item) = 0;
};

// Old name -> new name, for the materials or bodies an operation renamed.
using VaMDNameMap = std::map<VtStr, VtStr>;

// The in-memory form of a model-data file (a version-2 graphic model file): its flags and
// units and six ordered collections of records, which refer to one another by name only.
// The model data owns every record; copies are deep. Records are appended in file order and
// written in that order; nothing is checked on adding (the reader checks while reading).
class VaModelData
{
public:
    VaModelData() = default;
    VaModelData(const VaModelData& other);
    // deleteRecords, then copies of other's flags, units and records (null slots stay null).
    VaModelData& operator=(const VaModelData& other);
    ~VaModelData();

    // --- Files (errors on the default status) ---

    // Reads the entries of a model-data file, the stream standing after the header, and
    // appends their records; directory resolves texture names. canceled is asked every
    // 40th entry; when it answers true reading ends with "Canceled.". Reading stops at the
    // first error, keeping the records added before it.
    void parse(std::istream& in, const VtStr& directory, bool (*canceled)() = VtCheckCanceled);
    // parse, then, with resolveIncludes, the includes. path names the file (may be null):
    // with a model-data cache installed, a current entry for it is copied instead of
    // parsing, and a parse without error is stored (before the includes are resolved).
    void read(std::istream& in, const VtStr& directory, bool resolveIncludes, const VtStr& path);
    void read(std::istream& in, const VtStr& directory, bool resolveIncludes);
    // The header first ("File is not a valid Vyr Graphic Model File." when it fails), then
    // read.
    void readWithHeader(std::istream& in, const VtStr& directory, bool resolveIncludes,
                        const VtStr& path);
    void readWithHeader(std::istream& in, const VtStr& directory, bool resolveIncludes);
    // Opens path (plain or compressed) and reads it with its directory ("." when it has
    // none); "Unable to open '<path>'." or the reader's messages then "Unable to read
    // '<path>'.".
    void readFile(const VtStr& path, bool resolveIncludes);
    // Reads every included file (its own includes resolved first) and merges them in, in
    // order; afterwards includes is empty unless a file could not be read. A file that
    // includes itself, directly or through others, and nesting deeper than
    // kVaMaxModelDataIncludeDepth are refused. Errors on status.
    void resolveIncludes(VtStatus& status);
    // Merges a sub-model: its materials that this model data lacks (renamed on a clash),
    // its bodies with suffix added to their names and offset to their ids, its geometries,
    // vertex sets and slider groups. Refuses taken body ids and names and repeated
    // vertex-set and slider-group names, then checks the geometries. Errors on the default
    // status; what was merged before an error stays.
    void mergeInclude(const VaModelData& sub, int offset, const VtStr& suffix);
    // After reading: every geometry's body exists (unless bodiesExternal), its vertex set
    // exists and holds every vertex its elements index, and every FLEX weight and BLEND
    // vector names a vertex of its set. False after the first failure, its messages on
    // status.
    bool checkGeometries(VtStatus& status) const;
    // The header lines, then writeRecords; "Unable to write file." when the stream fails.
    void write(std::ostream& out) const;
    // The flag lines, UNITS, then the BODY, MATERIAL, SLIDER_GROUP, VERTICES, GEOMETRY and
    // INCLUDE sections; the first failure stops writing.
    void writeRecords(std::ostream& out, VtStatus& status) const;
    // write into path (plain or compressed); "Unable to open '<path>'." or "Unable to write
    // '<path>'." on failure. A successful write refreshes the path's model-data cache entry.
    void writeFile(const VtStr& path) const;

    // --- Records ---

    // Deletes every record; both unit names become null, flags and scales stay.
    void deleteRecords();
    void clearIncludes();
    // Deletes every geometry and vertex set.
    void clearGeometry();
    // Deletes every vertex set of that name / every geometry of that body, keeping order.
    void removeVertices(const VtStr& name);
    void removeGeometries(const VtStr& bodyName);

    // Each appends a copy; no check.
    VaMDBody* addBody(const VaMDBody& body);
    void addSliderGroup(const VaMDSliderGroup& group);
    VaMDMaterial* addMaterial(const VaMDMaterial& material);
    // addMaterial of the stock default material (modeldata/model_posing.cpp).
    void addDefaultMaterial();
    VaMDVertices* addVertices(const VaMDVertices& vertices);
    VaMDGeometry* addGeometry(const VaMDGeometry& geometry);
    void addInclude(const VaMDInclude& include);
    // Deletes every slider group, then appends copies of groups in order.
    void setSliderGroups(const VtDArray<VaMDSliderGroup>& groups);

    // First match in array order, else null.
    VaMDBody* findBody(const VtStr& name) const;
    // The first body that has this id, its index in bodies through position when given;
    // bodies without an id never match.
    VaMDBody* findBodyById(int id, int* position = nullptr) const;
    VaMDMaterial* findMaterial(const VtStr& name) const;
    // Only a set name matches (a set without a name never does).
    VaMDVertices* findVertices(const VtStr& name) const;
    // The largest id of the bodies that have one; 0 for none.
    int maxBodyId() const;
    // Appends the bodies whose parent is name / the geometries of body name.
    void childBodies(const VtStr& name, VtList<VaMDBody*>& out) const;
    void geometriesOfBody(const VtStr& name, VtList<VaMDGeometry*>& out) const;
    // No bodies, slider groups, materials, vertex sets or geometries; isEmpty: no includes
    // either.
    bool isEmptyOfRecords() const;
    bool isEmpty() const;

    // base when no vertex set has it, else the first of base + "2", base + "3", ... that
    // none has.
    VtStr uniqueVerticesName(const VtStr& base) const;
    // Renames the materials named oldName and every material-group reference to them.
    void renameMaterial(const VtStr& oldName, const VtStr& newName);
    // Renames bodies, parents, geometry bodies, flex-effect bodies and the vertex sets named
    // after a body (name + "_vertices") through map; names not in it stay. Every geometry
    // with a vertex-set name then names the set of its body.
    void renameBodies(const VaMDNameMap& map);
    // The materials the material groups use, in order of first use, without repeats.
    VtDArray<VtStr> usedMaterialNames() const;
    // Deletes the materials no material group uses.
    void removeUnusedMaterials();

    // Appends a copy of every geometry, with a copy of its vertex set under a name target
    // does not have yet (uniqueVerticesName of the set's name, or of "<body>_vertices" for
    // an unnamed set), to target; material names go through renames when given, bones stay
    // only withBones. A geometry whose vertex set this model data lacks is skipped. A body
    // target lacks is an error on the default status ("GEOMETRY section specifies a body,
    // \"%s\", that does not exist.") that ends the copy; what was added before stays.
    void copyGeometryTo(VaModelData& target, bool withBones, const VaMDNameMap* renames) const;
    // Merges the geometries of source (another model data) that name a vertex set: the set's
    // coordinates and effects are appended to this model data's set of that name (or a copy
    // added), each geometry's texture pairs and elements to the first geometry of its body
    // (or a new one), into the group of its material (through renames), every vertex index
    // raised by the set's earlier coordinate count and every pair index by the geometry's
    // earlier pair count. Bones and line widths are not carried; a set named by several
    // geometries is appended once.
    void mergeGeometryFrom(const VaModelData& source, const VaMDNameMap* renames);

    // visit(body, item) for every body (null slots skipped) and each of its geometries /
    // the vertex sets those geometries name / their material groups.
    void forEachBodyGeometry(VaMDBodyVisitor<VaMDGeometry>& visitor) const;
    void forEachBodyVertexSet(VaMDBodyVisitor<VaMDVertices>& visitor) const;
    void forEachBodyMaterialGroup(VaMDBodyVisitor<VaMDMaterialGroup>& visitor) const;

    // --- The graphic model ---

    // Builds the graphic model (expected empty): bodiesToGraphicModel, then
    // geometryToGraphicModel with bones. Failures on the default status; what was added
    // before one stays.
    void toGraphicModel(VaGraphicModel& model) const;
    // The vertex-normal flag, the slider groups, the materials (a taken name gets a new one)
    // and the bodies.
    void bodiesToGraphicModel(VaGraphicModel& model) const;
    // The root body, then one body per BODY record: a record without id gets the previous
    // body's id + 1 (the first 1), a parent GLOBAL (any case) is the root. A missing parent
    // or an id the model refuses ends the step.
    void addBodiesTo(VaGraphicModel& model) const;
    // The elements of every GEOMETRY record, their vertices with the FLEX and BLEND effects of
    // the vertex set; bones with withBones; material names through renames when given. The
    // first record that cannot be converted ends the step with its message.
    void geometryToGraphicModel(VaGraphicModel& model, bool withBones,
                                const VaMDNameMap* renames) const;
    // The name of the first material that converts to a material equal to material's
    // conversion (textures compared with compareTextures); null for none.
    VtStr findEqualMaterialName(const VaMDMaterial& material, bool compareTextures) const;

    // Appends the records of a graphic model, to write it as a version-2 file (expects an
    // empty model data): its vertex-normal flag and units, copies of its slider groups
    // (replacing these), a BODY per body below the root, its materials, then a vertex set
    // per body with elements other than bones and a geometry per body with elements or
    // bones, in id order. With mergeVertices a body's equal positions become one
    // coordinate. A model whose file could not be read back is refused on the default
    // status, nothing appended: two bodies whose names become equal ("Bodies \"%s\" and
    // \"%s\" have the same name in a version-2 file."), a body not below the root ("Body %d
    // is not below the root body."), elements on the root body, two materials of one name,
    // an element's material id without a material ("Material id %d is not defined."). A
    // blend effect whose slider group or slider is unknown is left out with a warning.
    void fromGraphicModel(const VaGraphicModel& model, bool mergeVertices);
    // The records of one body (bodyId must name a body of the model): its BODY, the
    // materials its elements use that this model data lacks by name, its vertex set and
    // geometry. An element's material id without a material is refused as above.
    void fromGraphicModelBody(const VaGraphicModel& model, int bodyId, bool mergeVertices);

    // --- Materials and the graphic model ---

    // Adds the materials to a graphic model (new ids from its first free one) and returns
    // old name -> new name for the ones renamed. "bone_material" is skipped unless
    // includeBoneMaterial, and when the model has one. With reuseExisting a name the model
    // has is skipped; otherwise a taken name gets "_2", then "_3" behind the last candidate
    // (wood, wood_2, wood_2_3, ...).
    VaMDNameMap addMaterialsToGraphicModel(VaGraphicModel& model, bool includeBoneMaterial,
                                           bool reuseExisting) const;
    // The same rules with this model data as the destination of source's materials (their
    // texture units become -1).
    VaMDNameMap mergeMaterials(const VaModelData& source, bool includeBoneMaterial,
                               bool reuseExisting);
    // Appends a record made from a graphic-model material and returns it.
    VaMDMaterial* addMaterialFromGraphic(const VaMaterial& material);
    // addMaterialFromGraphic for every material of the model, in list order.
    void materialsFromGraphicModel(const VaGraphicModel& model);
    // Appends the name of every texture of type 0, 1 or 2, materials and textures in order.
    void appendTextureNames(VtDArray<VtStr>& names) const;

    // "BODIES: EXTERNAL": bodies are defined elsewhere (not checked, not written).
    bool bodiesExternal = false;
    // "MATERIALS: EXTERNAL": materials are defined elsewhere (not checked, not written).
    bool materialsExternal = false;
    VtStr lengthUnit = "INCHES";
    float lengthScale = 1.0f;
    VtStr angleUnit = "RADIANS";
    float angleScale = 1.0f;
    bool combineVertexNormals = true;
    VtDArray<VaMDBody*> bodies;
    VtDArray<VaMDSliderGroup*> sliderGroups;
    VtDArray<VaMDMaterial*> materials;
    VtDArray<VaMDVertices*> vertexSets;
    VtDArray<VaMDGeometry*> geometries;
    VtDArray<VaMDInclude*> includes;

    // --- Steps ---

    // One top-level entry of a file (the keyword already read); false after an error.
    bool readEntry(const VtStr& keyword, const VtStr& value, bool isValue,
                   const VtStr& directory);
    // The text of a UNITS block; false after an error.
    bool readUnits(const VtStr& text);
    // A body just read: the parent, name and id checks, then it is added; false (body not
    // added) after the message.
    bool addCheckedBody(const VaMDBody& body);

    // The BODY records of a graphic model: addBodySubtree for every body in id order whose
    // parent id is 0 (the root itself is not written).
    void bodiesFromGraphicModel(const VaGraphicModel& model);
    // addBodyFromGraphic for body, then for its children's subtrees in child order; a body
    // met twice in the walk is written once.
    void addBodySubtree(const VaGraphicModel& model, const VaBodyObj& body);
    // A BODY record of a graphic-model body: its name with blanks made "_", its id, its rest
    // frame (VaMDCoordinatesFromCoordSystem) and its parent's name, GLOBAL for the root.
    void addBodyFromGraphic(const VaGraphicModel& model, const VaBodyObj& body);
    // The vertex set "<name>_vertices" of the builder's positions, with one FLEX record per
    // body that the vertices' flex effects (toward the parent) and flex2 effects name, and
    // one BLEND record per blend effect.
    void verticesFromGraphicBody(const VaGraphicModel& model, const VaBody& body,
                                 const VaVertexSetBuilder& builder);
    // The GEOMETRY record of a body: its texture-coordinate pairs without repeats and one
    // material group per material id in order of first use (bones, polygons, textured
    // polygons, triangle meshes, textured triangle meshes, lines) holding the elements as
    // 1-based indices into the builder's vertices; no vertex set (builder null) for a body
    // with bones only.
    void geometryFromGraphicBody(const VaGraphicModel& model, const VaBody& body,
                                 const VaVertexSetBuilder* builder);

private:
    // The readers with the chain of files being read, which the includes extend.
    // A path names the file for the model-data cache (may be null).
    void readOnChain(std::istream& in, const VtStr& directory, bool resolve, const VtStr& path,
                     VtIncludeChain& chain);
    void readFileOnChain(const VtStr& path, bool resolve, VtIncludeChain& chain);
    void resolveIncludesOnChain(VtStatus& status, VtIncludeChain& chain);
};

// The first slider group of that name, else null.
VaMDSliderGroup* VaMDFindSliderGroup(const VtDArray<VaMDSliderGroup*>& groups, const VtStr& name);

// Deepest nesting of included model-data files below the file read first.
constexpr int kVaMaxModelDataIncludeDepth = 16;
