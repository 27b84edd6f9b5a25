#pragma once

#include "model/graphic_model.h"
#include "model/unlocked_transform.h"
#include "modeldata/body_map.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/str.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

// Which system variable drives one slider of a slider group.
struct VaSliderVariable
{
    VtStr sliderName;
    int sysVarId = 0;
};

struct VaBlendEffectMap
{
    VtStr sliderGroup;
    std::vector<VaSliderVariable> sliders;
};

// Which system variable selects the texture index of a material.
struct VaMaterialTextureIndexMap
{
    int materialId = 0;
    int sysVarId = 0;
};

// Another mapping file merged in with id offsets (-1 for the variables: none).
struct VaMappingInclude
{
    VtStr fileName;
    int bodyIdOffset = 0;
    int sysVarIdOffset = -1;
};

// The body maps of one model, owned by the mapping and indexed by body id (0..65535, at most
// one map per id), with the number of system variables they use and the tables that travel
// with the mapping file. Copies are deep. Errors go to the default status.
class VaGraphicMapping
{
public:
    static constexpr uint64_t kMarker = 0x971823A;

    VaGraphicMapping() = default;
    VaGraphicMapping(const VaGraphicMapping& other);
    // Copies of the listed maps; the number of system variables is the count of distinct ids.
    explicit VaGraphicMapping(const VtList<VaUnlockedBodyMap*>& maps);
    VaGraphicMapping& operator=(const VaGraphicMapping& other);
    ~VaGraphicMapping();

    // Deletes the maps and includes, empties the tables, 0 variables; the index keeps its
    // length with every entry null.
    void clear();

    // --- Body maps ---
    // Takes the map. A body id below 0 or above 65535 ("The resulting body id %d would be
    // invalid.") or one that already has a map ("The resulting mapping would contain two
    // mappings for body id %d.") is refused: the map is deleted, false.
    bool insertBodyMap(VaUnlockedBodyMap* map);
    // insertBodyMap of a copy.
    bool appendBodyMapCopy(const VaUnlockedBodyMap& map);
    // appendBodyMapCopy, then updateNumSystemVariables.
    bool addBodyMap(const VaUnlockedBodyMap& map);
    // The map of that body id; null when none. Constant time.
    VaUnlockedBodyMap* bodyMap(int bodyId) const
    {
        return bodyId >= 0 && bodyId < m_index.count() ? m_index[bodyId] : nullptr;
    }
    // out emptied, then every map's body id in list order.
    void bodyIds(VtArray<int>& out) const;
    // Deletes the map of that id; the number of variables is not recomputed.
    void removeBodyMap(int bodyId);
    // Deletes every map that drives neither a translation nor a rotation.
    void removeUndrivenBodyMaps();
    // Gives the map of from the id to. Nothing when from equals to or has no map; an invalid
    // or taken to is refused with insertBodyMap's messages. False when nothing moved.
    bool moveBodyMap(int from, int to);
    const VtList<VaUnlockedBodyMap*>& bodyMaps() const { return m_bodyMaps; }
    int bodyMapCount() const { return m_bodyMaps.count; }
    int indexLength() const { return m_index.count(); }

    // --- System variables ---
    int numSystemVariables() const { return m_numSystemVariables; }
    void setNumSystemVariables(int n) { m_numSystemVariables = n; }
    // Highest id over the transforms, attribute indices and further ids of every map.
    int maxBodyMapSysVarId() const;
    // The larger of maxBodyMapSysVarId and every slider's id (0 when none).
    void updateNumSystemVariables();
    // Transform id i (1..table size) becomes table[i - 1], and so do slider ids; ids outside
    // the table stay.
    void remapSysVarIds(const VtArray<int>& table);
    // Distinct transform ids, ascending.
    void usedSysVarIds(VtArray<int>& out) const;
    // Renumbers the used ids to 1, 2, ... in ascending order (sliders of unused ids become 0);
    // result = the old ids by new id - 1.
    void compactSysVarIds(VtArray<int>& result);
    // Appends every transform driven by the id, map by map.
    void transformsUsingSysVar(VtList<VaUnlockedTransform*>& out, int id) const;
    // Some other transform (by identity) uses one of transform's ids.
    bool sharesSysVar(const VaUnlockedTransform& transform) const;
    // out emptied, then (for an id other than 0) every body id whose map uses the id.
    void bodiesUsingSysVar(VtArray<int>& out, int id) const;
    // out = ascending distinct body ids of the maps whose other transforms use transform's ids.
    void bodiesSharingSysVars(VtArray<int>& out, const VaUnlockedTransform& transform) const;
    static int countDistinctSysVars(const VtList<VaUnlockedBodyMap*>& maps);

    // --- Blend-effect maps, material-texture pairs and includes ---
    void addBlendEffectMap(const VaBlendEffectMap& map) { m_blendEffectMaps.push_back(map); }
    const std::vector<VaBlendEffectMap>& blendEffectMaps() const { return m_blendEffectMaps; }
    // First map of that slider group; null when none.
    const VaBlendEffectMap* findBlendEffectMap(const VtStr& sliderGroup) const;
    // Id of the first slider so named in a map of that group; 0 when none.
    int sliderSysVarId(const char* sliderName, const char* sliderGroup) const;
    void removeBlendEffectMaps(const VtStr& sliderGroup);
    void addMaterialTextureIndexMap(const VaMaterialTextureIndexMap& pair) { m_materialTextureMaps.append(pair); }
    const VtList<VaMaterialTextureIndexMap>& materialTextureIndexMaps() const { return m_materialTextureMaps; }
    void addInclude(const VtStr& fileName, int bodyIdOffset, int sysVarIdOffset);
    const VtList<VaMappingInclude*>& includes() const { return m_includes; }
    void clearIncludes();

    // --- Mapping file (modeldata/mapping_file.h) ---
    // Replaces the contents by a mapping file's; with resolveIncludes the included files are
    // merged in. Stops at the first error, keeping what was read (nothing after a bad
    // body-map record); false when an error is the newest message.
    bool read(std::istream& in, bool resolveIncludes);
    // read of the file (compressed files through their decompressor); false on an error,
    // the last message "Unable to read file '%s'." once the file was opened.
    bool readFile(const VtStr& path, bool resolveIncludes);
    // Reads every included file (with its own includes) and merges its body maps with the
    // include's offsets, then drops the include entries. False, "Unable to include
    // sub-mapping." and the includes kept, on a failure; maps merged before it stay.
    bool resolveIncludes();
    // The section readers, each on the text of one section; false on an error.
    bool readMaterialTextureIndexMaps(std::istream& in);
    bool readBlendEffectMap(std::istream& in);
    bool readInclude(std::istream& in);
    // Writes the whole mapping file and flushes; false (nothing written) when a body map
    // holds two transforms of one DOF.
    bool write(std::ostream& out) const;
    // One body-map record; a map lacking DOFs is written as completed with locked ones.
    // False, nothing written, for a map with two transforms of one DOF.
    static bool writeBodyMap(std::ostream& out, const VaUnlockedBodyMap& map);
    // Writes the file under a temporary name and moves it into place; false, the old file
    // left, on a failure ("Unable to open '%s'.", "Unable to write '%s'.").
    bool writeFile(const VtStr& path) const;

    // --- Combination and comparison ---
    // Adds copies of the other's body maps with body ids shifted by bodyIdOffset and
    // variable ids by sysVarIdOffset (negative: after this mapping's variables). Stops at
    // the first error ("The resulting mapping would have overlapping system variable ids.",
    // an invalid or repeated body id); maps merged before it stay. False on an error.
    bool merge(const VaGraphicMapping& other, int bodyIdOffset, int sysVarIdOffset);
    // This = base without its includes, then merge of other.
    bool assignMerged(const VaGraphicMapping& base, const VaGraphicMapping& other, int bodyIdOffset,
                      int sysVarIdOffset);
    // Same body maps in any order; same blend-effect maps, pairs and includes in order.
    bool operator==(const VaGraphicMapping& other) const;
    bool operator!=(const VaGraphicMapping& other) const { return !(*this == other); }
    // Every source map is matched by an equal map of this mapping for its body id; messages
    // name the model's bodies when a model is given.
    bool containsBodyMaps(const VaGraphicMapping& source, const VaGraphicModel* model) const;

private:
    bool refuseBodyId(int bodyId) const;

    uint64_t m_marker = kMarker;
    VtList<VaUnlockedBodyMap*> m_bodyMaps;
    VtDArray<VaUnlockedBodyMap*> m_index;
    int m_numSystemVariables = 0;
    std::vector<VaBlendEffectMap> m_blendEffectMaps;
    VtList<VaMaterialTextureIndexMap> m_materialTextureMaps;
    VtList<VaMappingInclude*> m_includes;
};

// A mapping with a set of system-variable ids its transforms may not drive.
class VaLockedIdMapping : public VaGraphicMapping
{
public:
    VaLockedIdMapping() = default;
    explicit VaLockedIdMapping(const VaGraphicMapping& mapping) : VaGraphicMapping(mapping) {}

    // As bodiesUsingSysVar, but nothing for a locked id.
    void bodiesUsingUnlockedSysVar(VtArray<int>& out, int id) const;
    // The map's transform ids (repeats kept) that are locked; empty without a flag or map.
    VtDArray<int> lockedSysVarIdsOfBody(int bodyId) const;
    // DOF numbers of the map's transforms whose ids are all locked (and not none).
    VtDArray<int> lockedDofsOfBody(int bodyId) const;

    VaLockedIdSet lockedIds;
};
