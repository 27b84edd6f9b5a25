#pragma once

#include "model/body.h"
#include "model/bone.h"
#include "model/element_indexer.h"
#include "model/flexible_polygon.h"
#include "model/light.h"
#include "model/line.h"
#include "model/material.h"
#include "model/muscle.h"
#include "model/polygon.h"
#include "model/slider_group.h"
#include "model/triangle_mesh.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <cstdint>
#include <iosfwd>
#include <set>
#include <vector>

class VaBodyObjArray;
class VtTMeshSource;
class VaGraphicMapping;
struct VaVar;
class VaConstVertexVisitor;
class VaVertexVisitor;

// The articulated graphic model of one subject: bodies indexed by id (entry 0 the root
// "ReferenceSystemZero"), the geometry on them, the materials, lighting models and lights it
// draws with and copies of its slider groups. The model owns all of them; body lists point
// into its vectors.
class VaGraphicModel
{
public:
    VaGraphicModel() = default;
    // Deep copy carrying other's units and vertex-normal flag.
    VaGraphicModel(const VaGraphicModel& other);
    // Deep copy of other's bodies (scale 1, children in ascending id order), lighting models,
    // lights, materials, slider groups and elements, version and vertex-normal flag; the
    // units stay this model's own. Every element's body id must name a body of other.
    VaGraphicModel& operator=(const VaGraphicModel& other);
    ~VaGraphicModel();

    // Deletes every body, element, material, lighting model, light and slider group;
    // version, the vertex-normal flag and the units stay.
    void clear();

    // --- Files (all report on the default status) ---

    // Opens path (plain or compressed), reads it and closes it. Failures: "Unable to open
    // '<path>'." or the reader's messages then "Unable to read '<path>'.", model empty.
    void readFile(const char* path);
    // Clears the model, checks the header, then reads the version-1 records (any error
    // leaves the model empty) or hands version-2 model data to the model services
    // (VaModelServices). directory resolves texture names; name is the file's path (may be
    // null).
    void readStream(std::istream& in, const VtStr& directory, const VtStr& name);
    // readStream with a null name.
    void read(std::istream& in, const VtStr& directory);
    // The version-1 file: header, bodies, materials, lighting models, lights, then the
    // elements. Needs the root body; an element whose body id names no body is refused.
    void writeV1(std::ostream& out) const;
    // writeV1 into path (plain or compressed); "Unable to open '<path>'." or "Unable to
    // write '<path>'." on failure.
    void writeV1File(const char* path) const;
    // The model as a version-2 (model-data) file, through the model services
    // (VaModelServices::writeModelData).
    void writeV2File(const char* path) const;
    // Every body below the root, depth-first pre-order, as body records.
    void writeBodies(std::ostream& out) const;
    // out := linked copies of the model's bodies; out empty when the linking fails.
    void copySkeleton(VaBodyObjArray& out) const;

    // --- Bodies ---

    // Adds a copy of body (linked to its parent when that is present) and returns it. An
    // id below 0, above kMaxBodyId or already taken is refused on the default status
    // ("Invalid body id %d." / "Duplicate body id %d."): null, model unchanged.
    VaBody* insertBody(const VaBodyObj& body);
    // insertBody of a body with these values.
    VaBody* addBody(int id, int parentId, const char* name, const VtCoordSystem& coordinateSystem);
    // addBody(0, -1, "ReferenceSystemZero", identity).
    VaBody* addRootBody();
    // The first body in id order with exactly that name; null for none.
    VaBody* findBody(const char* name) const;
    // Moves the body oldId (which must exist) to the free id newId, with every reference.
    void changeBodyId(int oldId, int newId);
    // Names of every body below the root. Needs the root.
    void collectBodyNames(std::set<VtStr>& names) const;
    // Depth-first from the root, the bodies without children. Needs the root.
    void collectLeafBodies(VtList<VaBody*>& leaves) const;
    bool hasNoBodies() const { return bodies.count() == 0; }
    // Links parents and children from the parent ids of bodies put into the array by id
    // (child links made before are dropped first, so no child is listed twice), then trims every body's lists. A body whose parent id is negative, past the array or
    // empty, or whose chain comes back to it, is reported on the default status and left
    // unlinked: "Body %d has an invalid parent id.", "Could not find parent body %d for
    // child body %d.", "Body %d is its own ancestor.".
    void linkBodies();

    // --- Elements: copies go to the model's vector and the body's list ---

    // The body is the one whose id the bone carries.
    VaBone* addBone(const VaBone& bone);
    VaPolygon* addPolygon(int bodyId, const VaPolygon& polygon);
    VaTexturedPolygon* addTexturedPolygon(int bodyId, const VaTexturedPolygon& polygon);
    VaTriangleMesh* addTriangleMesh(int bodyId, const VaTriangleMesh& mesh);
    VaTexturedTriangleMesh* addTexturedTriangleMesh(int bodyId, const VaTexturedTriangleMesh& mesh);
    VaLine* addLine(int bodyId, const VaLine& line);
    VaFlexiblePolygon* addFlexiblePolygon(int bodyId, const VaFlexiblePolygon& polygon);
    VaMuscle* addMuscle(const VaMuscle& muscle);
    // The same for a heap element that the model takes over instead of copying; the body's
    // lists are left untrimmed, for one trimBodyLists after a batch of elements.
    VaPolygon* adoptPolygon(int bodyId, VaPolygon* polygon);
    VaTexturedPolygon* adoptTexturedPolygon(int bodyId, VaTexturedPolygon* polygon);
    VaTriangleMesh* adoptTriangleMesh(int bodyId, VaTriangleMesh* mesh);
    VaTexturedTriangleMesh* adoptTexturedTriangleMesh(int bodyId, VaTexturedTriangleMesh* mesh);
    VaLine* adoptLine(int bodyId, VaLine* line);
    // Trims every body's element lists to their used entries.
    void trimBodyLists();
    // Each copy gets bodyId.
    void addPolygons(int bodyId, const std::vector<VaPolygon*>& items);
    void addTexturedPolygons(int bodyId, const std::vector<VaTexturedPolygon*>& items);
    void addTriangleMeshes(int bodyId, const std::vector<VaTriangleMesh*>& items);
    void addTexturedTriangleMeshes(int bodyId, const std::vector<VaTexturedTriangleMesh*>& items);

    // --- Editing (model_editing.cpp) ---

    // Removes and deletes the polygon at index of body bodyId's list; the vector's last
    // element fills its place, reported to indexer. The body and the index must exist.
    void removePolygon(int bodyId, int index, VaElementIndexer<VaPolygon>& indexer);
    void removePolygon(int bodyId, int index);
    void removeTexturedPolygon(int bodyId, int index, VaElementIndexer<VaTexturedPolygon>& indexer);
    void removeTexturedPolygon(int bodyId, int index);
    // takeX moves every element of that kind carrying bodyId to the end of out (the caller
    // owns them; body lists untouched). removeX empties the body's list and deletes them;
    // nothing happens when body bodyId does not exist.
    void takePolygons(std::vector<VaPolygon*>& out, int bodyId);
    void takeTexturedPolygons(std::vector<VaTexturedPolygon*>& out, int bodyId);
    void takeFlexiblePolygons(std::vector<VaFlexiblePolygon*>& out, int bodyId);
    void takeTriangleMeshes(std::vector<VaTriangleMesh*>& out, int bodyId);
    void takeTexturedTriangleMeshes(std::vector<VaTexturedTriangleMesh*>& out, int bodyId);
    void takeBones(std::vector<VaBone*>& out, int bodyId);
    void removePolygons(int bodyId);
    void removeTexturedPolygons(int bodyId);
    void removeFlexiblePolygons(int bodyId);
    void removeTriangleMeshes(int bodyId);
    void removeTexturedTriangleMeshes(int bodyId);
    void removeBones(int bodyId);
    // Deletes every polygon, textured and flexible polygon and (textured) triangle mesh.
    void clearGeometry();
    void clearBones();
    // Bodies in slots 1 and up.
    int countBodies() const;
    // Vertices of polygons, textured polygons, (textured) triangle meshes and lines.
    int countVertices() const;
    // Their addresses in that order; valid until the elements change.
    void collectVertices(VtDArray<VaVertex*>& out) const;
    // Body a gets id b and body b id a, with their elements. Both must exist.
    void swapBodyIds(int a, int b);
    // Drop repeated and closing vertices, delete polygons left with fewer than 3; true when
    // one was deleted.
    bool cleanPolygons();
    bool cleanTexturedPolygons();
    bool cleanAllPolygons();
    // Fans of triangles for the body's polygons of 4 or more corners; stops at a pending
    // error.
    void triangulateBody(VaBody* body);
    void triangulate();
    // Takes the body (which must have a parent) out of the hierarchy: its bones are deleted,
    // its children go to its parent, its other elements stay with its old id.
    void removeBody(VaBody* body);
    // addBody, then one triangle mesh per piece of the shape placed by its coordinate system;
    // null (the body taken out again) when an error is pending.
    VaBody* addShapeBody(int id, int parentId, const char* name, VtCoordSystem cs, int materialId,
                         const VtTMeshSource& shape);
    // Moves body bodyId's subtree with its elements under target's root, ids kept, copying
    // the materials it uses. "Body id %d is already used in the target model." when a slot
    // is taken: nothing moved.
    void moveBodyTo(VaGraphicModel& target, int bodyId, bool keepPlacement);
    // Moves every element but muscles whose body id is in bodyIds to target's vectors.
    void moveElementsOfBodies(VaGraphicModel& target, const std::set<int>& bodyIds);
    // Moves every polygon and textured polygon to the body dominating its vertices' flex
    // weights (VaDominantBody), re-expressed in that body's frame (model_merging.cpp).
    void reassignFlexedPolygons();

    // --- Utilities (model_utilities.cpp) ---

    // Copies of the stock materials (VaFillDefaultMaterial, VaFillBoneMaterial) with this id.
    void addDefaultMaterial(int id);
    void addBoneMaterial(int id);
    // Runs the visitor over the vertices of every polygon, textured polygon and (textured)
    // triangle mesh carrying the body's id, in that order; each element's visited copy of its
    // vertices replaces them.
    void visitVertices(const VaBody& body, VaVertexVisitor& visitor);
    void visitVerticesConst(const VaBody& body, VaConstVertexVisitor& visitor) const;
    // Centre of the box round the body's vertices and the largest distance from it; (0, 0, 0)
    // and 1 for a body without vertices.
    void boundingSphere(const VaBody& body, VtPoint& centre, float& radius) const;
    // Vertices given in model coordinates become coordinates of their bodies' own frames (the
    // root's stay).
    void localizeVertices();
    // Below parentId, recursively: a bone from each body's origin to the mean of its
    // children's origins and, for several children, from the mean to each child; with
    // leafBones a childless body gets one bone, of zero length with zeroLeafBones. A body's
    // earlier bones go.
    void generateBones(int parentId, int materialId, bool leafBones, bool zeroLeafBones);
    void generateAllBones(int materialId, bool leafBones, bool zeroLeafBones)
    {
        generateBones(0, materialId, leafBones, zeroLeafBones);
    }
    // Moves every body's vertices from body-local to posed model coordinates; with a mapping
    // the bodies' maps pose them for the values and flex effects skin them, without one each
    // body's rest frame alone moves them. The root's geometry stays. Defined beside the
    // mapping (modeldata/model_posing.cpp).
    void pose(const VaGraphicMapping* mapping, const VtArray<VaVar>& values);

    // --- Materials ---

    VaMaterial* addMaterial(const VaMaterial& material);
    VaMaterial* findMaterial(int id) const;
    VaMaterial* findMaterialByName(const char* name) const;
    // Id of the first equal material (VaFindEqualMaterial); 0 for none.
    int findEqualMaterialId(const VaMaterial& material, bool compareTextures) const;
    // Largest id, from 0.
    int maxMaterialId() const;
    // Smallest unused id from 1; maxMaterialId() + 1 when all are taken.
    int firstFreeMaterialId() const;
    // Materials that some element refers to, and the others, in list order (not owned).
    void splitMaterialsByUse(VtList<VaMaterial*>& referenced,
                             VtList<VaMaterial*>& unreferenced) const;
    void collectReferencedMaterials(VtList<VaMaterial*>& referenced) const;
    void collectUnreferencedMaterials(VtList<VaMaterial*>& unreferenced) const;
    // The materials the elements of one body refer to (muscles not considered).
    void collectBodyMaterials(VtList<VaMaterial*>& materialsOut, int bodyId) const;
    // Deletes every material no element refers to; with renumber set the rest become
    // 1, 2, ... in list order, every element reference following in one pass.
    void removeUnreferencedMaterials(bool renumber);
    void collectTextureNames(VtList<VtStr>& names) const;

    // --- Lighting models and lights: copies are kept ---

    void addLightingModel(const VaLightingModel& lightingModel);
    void addLight(const VaLight& light);
    // Deletes every light, last first.
    void deleteLights();

    // --- Slider groups ---

    void setSliderGroups(const VtDArray<VaMDSliderGroup*>& groups);
    void setSliderGroupsFromList(const VtList<VaMDSliderGroup*>& groups);
    VaMDSliderGroup* findSliderGroup(const VtStr& name) const;
    void removeSliderGroup(const VtStr& name);

    uint64_t classTag = 0x985E1B;
    float version = 0.0f;
    bool combineVertexNormals = true;
    VtDArray<VaBody*> bodies;
    VtList<VaLightingModel*> lightingModels;
    VtList<VaLight*> lights;
    VtList<VaMaterial*> materials;
    std::vector<VaPolygon*> polygons;
    std::vector<VaBone*> bones;
    std::vector<VaTexturedPolygon*> texturedPolygons;
    std::vector<VaFlexiblePolygon*> flexiblePolygons;
    std::vector<VaTriangleMesh*> triangleMeshes;
    std::vector<VaTexturedTriangleMesh*> texturedTriangleMeshes;
    std::vector<VaLine*> lines;
    std::vector<VaMuscle*> muscles;
    VtList<VaMDSliderGroup*> sliderGroups;
    VtStr lengthUnit = "INCHES";
    float lengthScale = 1.0f;
    VtStr angleUnit = "RADIANS";
    float angleScale = 1.0f;

    // --- Steps ---

    // False, after the reader's undefined-body message of the element's kind, when an element
    // carries an id that names no body.
    bool elementsHaveBodies() const;
    // base + separator + k for the smallest k = 2, 3, ... that no material is named.
    VtStr unusedMaterialName(const VtStr& base, const char* separator) const;
    // True when a non-null element of any vector carries the material id.
    bool isMaterialUsed(int materialId) const;
    // Sets every element reference to a material id through map (old id -> new id).
    void renumberMaterialReferences(const std::vector<std::pair<int, int>>& map);
    // The record loop of a version-1 file, the stream after the header and version set.
    // canceled is asked after every 40th record; when it answers true the read ends with
    // "Canceled." and an empty model.
    void readV1Records(std::istream& in, bool (*canceled)() = VtCheckCanceled);

private:
    VaBody* bodyAt(int id) const;
    // When the last slot is empty: one slot past the highest body of id 1 or more, at least one.
    void dropTrailingEmptySlots();
    void generateBonesBelow(int parentId, int materialId, bool leafBones, bool zeroLeafBones,
                            int depth);
    // Appends the record text of the last object read (by lastTag) to the newest message;
    // "Unable to read first object from file." when nothing was read yet.
    void addErrorContext(char lastTag, const VaBody* lastBody) const;
};
