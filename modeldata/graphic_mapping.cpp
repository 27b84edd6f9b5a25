/*
 * Keeps the body maps that drive a graphic model, with its blend-effect maps, material texture
 * maps and includes, and edits, renumbers, merges and compares them. The list m_bodyMaps owns the
 * maps and sets their order, while m_index leads from a body id to its map; a change to one must
 * be matched in the other. New maps enter through insertBodyMap, which turns away invalid and
 * duplicate ids. The variable count is stored and merge relies on it, so updateNumSystemVariables
 * must follow edits that change the ids. The closing methods answer queries about locked ids.
 */
#include "modeldata/graphic_mapping.h"

#include "toolkit/int_array_sort.h"
#include "toolkit/status.h"

namespace {

// Calls fn(map) for every live map of the list, in order.
template <typename Fn>
void forEachMap(const VtList<VaUnlockedBodyMap*>& maps, Fn fn)
{
    // Entries flagged as deleted are skipped. The data of a node is a heap box holding the map
    // pointer, hence the double dereference. The walk cannot be cut short, so callers that want to
    // stop set a flag and make fn return at once. Because next is read after fn, fn must not
    // remove the current entry.
    for (const VtDLListNode* node = maps.head; node != nullptr; node = node->next) {
        if (!node->deleted) fn(**static_cast<VaUnlockedBodyMap* const*>(node->data));
    }
}

// Removes (without deleting) the list entry that holds map.
void unlist(VtList<VaUnlockedBodyMap*>& maps, const VaUnlockedBodyMap* map)
{
    for (VtDLListNode* node = maps.head; node != nullptr; node = node->next) {
        if (node->deleted) continue;
        auto* box = static_cast<VaUnlockedBodyMap**>(node->data);
        if (*box == map) {
            // Taking the node out leaves its box to be freed here; the map itself stays with the
            // caller. Returning at once avoids stepping on from a removed node.
            maps.remove(node);
            delete box;
            return;
        }
    }
}

// Sorting puts equal ids side by side before duplicates are dropped: 5, 2, 5 becomes 2, 5.
void sortedDistinct(VtArray<int>& ids)
{
    VtSortIntArray(ids);
    VtUniqueIntArray(ids);
}

} // namespace

VaGraphicMapping::VaGraphicMapping(const VaGraphicMapping& other) { *this = other; }

VaGraphicMapping::VaGraphicMapping(const VtList<VaUnlockedBodyMap*>& maps)
{
    // A repeated body id is refused and its copy deleted, so the first map with that id wins.
    forEachMap(maps, [this](const VaUnlockedBodyMap& map) { insertBodyMap(new VaUnlockedBodyMap(map)); });
    m_numSystemVariables = countDistinctSysVars(maps);
}

VaGraphicMapping& VaGraphicMapping::operator=(const VaGraphicMapping& other)
{
    // Without this check clear() would empty the source before it is copied. The variable count is
    // set after clear(), which zeroes it.
    if (this == &other) return *this;
    clear();
    m_numSystemVariables = other.m_numSystemVariables;
    forEachMap(other.m_bodyMaps, [this](const VaUnlockedBodyMap& map) { insertBodyMap(new VaUnlockedBodyMap(map)); });
    m_blendEffectMaps = other.m_blendEffectMaps;
    for (const VtDLListNode* node = other.m_materialTextureMaps.head; node != nullptr; node = node->next) {
        if (!node->deleted) m_materialTextureMaps.append(*static_cast<const VaMaterialTextureIndexMap*>(node->data));
    }
    for (const VtDLListNode* node = other.m_includes.head; node != nullptr; node = node->next) {
        // Each include is cloned because both mappings delete their own; sharing the pointer would
        // free it twice.
        if (!node->deleted) m_includes.append(new VaMappingInclude(**static_cast<VaMappingInclude* const*>(node->data)));
    }
    return *this;
}

VaGraphicMapping::~VaGraphicMapping() { clear(); }

void VaGraphicMapping::clear()
{
    while (m_bodyMaps.count > 0) {
        auto* box = static_cast<VaUnlockedBodyMap**>(m_bodyMaps.remove(m_bodyMaps.lastNode()));
        VaUnlockedBodyMap* map = *box;
        delete box;
        // The slot is emptied before the map is deleted, and only when it points at this very map,
        // so the index never keeps a freed pointer. The index itself keeps its length, with null
        // slots.
        if (map->bodyId() >= 0 && map->bodyId() < m_index.count() && m_index[map->bodyId()] == map) {
            m_index[map->bodyId()] = nullptr;
        }
        delete map;
    }
    m_numSystemVariables = 0;
    m_blendEffectMaps.clear();
    m_materialTextureMaps.clear();
    m_includes.deleteAll();
}

// --- Body maps ---

bool VaGraphicMapping::refuseBodyId(int bodyId) const
{
    if (bodyId < 0 || bodyId > kMaxBodyId) {
        VtErrorf("The resulting body id %d would be invalid.", bodyId);
        return true;
    }
    if (bodyMap(bodyId) != nullptr) {
        VtErrorf("The resulting mapping would contain two mappings for body id %d.", bodyId);
        return true;
    }
    return false;
}

// Takes ownership in either case: a refused map is deleted, so the caller must not use the pointer
// after false.
bool VaGraphicMapping::insertBodyMap(VaUnlockedBodyMap* map)
{
    const int id = map->bodyId();
    if (refuseBodyId(id)) {
        delete map;
        return false;
    }
    m_bodyMaps.append(map);
    // The gap is filled with nulls: with 3 slots, id 7 grows the index to 8 and leaves slots 3 to
    // 6 null.
    if (id >= m_index.count()) m_index.resize(id + 1, nullptr);
    m_index[id] = map;
    return true;
}

bool VaGraphicMapping::appendBodyMapCopy(const VaUnlockedBodyMap& map)
{
    return insertBodyMap(new VaUnlockedBodyMap(map));
}

bool VaGraphicMapping::addBodyMap(const VaUnlockedBodyMap& map)
{
    const bool added = appendBodyMapCopy(map);
    // Each refresh walks all the maps, so for many additions it is cheaper to use
    // appendBodyMapCopy and refresh once at the end.
    updateNumSystemVariables();
    return added;
}

void VaGraphicMapping::bodyIds(VtArray<int>& out) const
{
    out.resize(0);
    forEachMap(m_bodyMaps, [&out](const VaUnlockedBodyMap& map) { out.append(map.bodyId()); });
}

void VaGraphicMapping::removeBodyMap(int bodyId)
{
    VaUnlockedBodyMap* map = bodyMap(bodyId);
    if (map == nullptr) return;
    // The list entry is found by the map's address, and the map is deleted only once neither the
    // list nor the index refers to it. The stored variable count is not refreshed here.
    unlist(m_bodyMaps, map);
    m_index[bodyId] = nullptr;
    delete map;
}

void VaGraphicMapping::removeUndrivenBodyMaps()
{
    // The maps are gathered first and removed afterwards, so the list does not change while it is
    // being walked.
    VtDArray<VaUnlockedBodyMap*> undriven;
    forEachMap(m_bodyMaps, [&undriven](VaUnlockedBodyMap& map) {
        if (!map.hasTranslation() && !map.hasRotation()) undriven.append(&map);
    });
    for (VaUnlockedBodyMap* map : undriven) removeBodyMap(map->bodyId());
}

bool VaGraphicMapping::moveBodyMap(int from, int to)
{
    VaUnlockedBodyMap* map = bodyMap(from);
    if (from == to || map == nullptr) return false;
    // The target is checked before anything changes, so a refusal leaves the mapping as it was.
    // After that only the id and the index slots change; the map keeps its place in the list.
    if (refuseBodyId(to)) return false;
    m_index[from] = nullptr;
    map->setBodyId(to);
    if (to >= m_index.count()) m_index.resize(to + 1, nullptr);
    m_index[to] = map;
    return true;
}

// --- System variables ---

int VaGraphicMapping::maxBodyMapSysVarId() const
{
    // The result is the highest id in use, not a count: ids 2 and 9 give 9. A combination offers
    // each of its ids, and attributes and further ids take part too, so the next number up is free
    // in the body maps.
    int highest = 0;
    forEachMap(m_bodyMaps, [&highest](const VaUnlockedBodyMap& map) {
        for (const VaUnlockedTransform* t : map) {
            if (t->isSimple()) {
                if (t->sysVarId() > highest) highest = t->sysVarId();
            } else if (const VaSysVarComb* comb = t->sysVarComb()) {
                for (int id : comb->sysVarIds()) highest = id > highest ? id : highest;
            }
        }
        for (const VaBodyMapAttribute& a : map.attributes()) highest = a.sysVarIndex > highest ? a.sysVarIndex : highest;
        for (int i = 0; i < 3; ++i) highest = map.furtherSysVarId(i) > highest ? map.furtherSysVarId(i) : highest;
    });
    return highest;
}

void VaGraphicMapping::updateNumSystemVariables()
{
    // Slider variables can lie above those of the bodies: body maps up to 40 and a slider on 52
    // give 52.
    int highest = maxBodyMapSysVarId();
    for (const VaBlendEffectMap& blend : m_blendEffectMaps) {
        for (const VaSliderVariable& slider : blend.sliders) highest = slider.sysVarId > highest ? slider.sysVarId : highest;
    }
    m_numSystemVariables = highest;
}

// Entry k - 1 of the table holds the new id for old id k. With the table 3, 0, 1, a slider on 1
// moves to 3, one on 2 gets 0 and one on 4, past the end, stays. The variable count is left for
// the caller to refresh.
void VaGraphicMapping::remapSysVarIds(const VtArray<int>& table)
{
    forEachMap(m_bodyMaps, [&table](VaUnlockedBodyMap& map) { map.remapSysVarIds(table); });
    const int n = table.count();
    for (VaBlendEffectMap& blend : m_blendEffectMaps) {
        for (VaSliderVariable& slider : blend.sliders) {
            if (slider.sysVarId >= 1 && slider.sysVarId <= n) slider.sysVarId = table[slider.sysVarId - 1];
        }
    }
}

void VaGraphicMapping::usedSysVarIds(VtArray<int>& out) const
{
    out.resize(0);
    forEachMap(m_bodyMaps, [&out](const VaUnlockedBodyMap& map) { map.sysVarIds(out); });
    sortedDistinct(out);
}

void VaGraphicMapping::compactSysVarIds(VtArray<int>& result)
{
    // After the call result gives the old id for each new one, at index new id - 1. Used ids 2, 5,
    // 9 make a table of 9 entries in which 2 becomes 1, 5 becomes 2, 9 becomes 3 and the rest
    // become 0. The sorted order makes the last entry the highest and keeps the ids in their
    // relative order.
    usedSysVarIds(result);
    const int highest = result.isEmpty() ? 0 : result[result.count() - 1];
    VtDArray<int> table(highest, 0);
    for (int i = 0; i < result.count(); ++i) table[result[i] - 1] = i + 1;
    remapSysVarIds(table);
    updateNumSystemVariables();
}

void VaGraphicMapping::transformsUsingSysVar(VtList<VaUnlockedTransform*>& out, int id) const
{
    forEachMap(m_bodyMaps, [&out, id](const VaUnlockedBodyMap& map) { map.transformsUsingSysVar(out, id); });
}

bool VaGraphicMapping::sharesSysVar(const VaUnlockedTransform& transform) const
{
    const VtDArray<int> ids = transform.sysVarIds();
    bool shared = false;
    for (int id : ids) {
        forEachMap(m_bodyMaps, [&](const VaUnlockedBodyMap& map) {
            for (const VaUnlockedTransform* u : map) {
                // The transform is told apart by address, so pass the one held by the map; a clone
                // would find its own original and count as sharing.
                if (u != &transform && u->usesSysVar(id)) shared = true;
            }
        });
        if (shared) return true;
    }
    return false;
}

void VaGraphicMapping::bodiesUsingSysVar(VtArray<int>& out, int id) const
{
    out.resize(0);
    // Id 0 stands for no variable, so it matches no body.
    if (id == 0) return;
    forEachMap(m_bodyMaps, [&out, id](const VaUnlockedBodyMap& map) {
        if (map.usesSysVar(id)) out.append(map.bodyId());
    });
}

void VaGraphicMapping::bodiesSharingSysVars(VtArray<int>& out, const VaUnlockedTransform& transform) const
{
    out.resize(0);
    const VtDArray<int> ids = transform.sysVarIds();
    for (int id : ids) {
        forEachMap(m_bodyMaps, [&](const VaUnlockedBodyMap& map) {
            for (const VaUnlockedTransform* u : map) {
                if (u != &transform && u->usesSysVar(id)) out.append(map.bodyId());
            }
        });
    }
    // A body is appended once for each matching transform and id, so the repeats have to be
    // dropped here.
    VtSortIntArray(out, VtCompareInts, false, 0, out.count() - 1);
    VtUniqueIntArray(out);
}

int VaGraphicMapping::countDistinctSysVars(const VtList<VaUnlockedBodyMap*>& maps)
{
    // Ids shared between maps count once: 2, 5, 5 gives 2, unlike the highest id that
    // updateNumSystemVariables stores.
    VtDArray<int> ids;
    forEachMap(maps, [&ids](const VaUnlockedBodyMap& map) { map.sysVarIds(ids); });
    sortedDistinct(ids);
    return ids.count();
}

// --- Blend-effect maps and includes ---

const VaBlendEffectMap* VaGraphicMapping::findBlendEffectMap(const VtStr& sliderGroup) const
{
    for (const VaBlendEffectMap& blend : m_blendEffectMaps) {
        // The pointer leads into m_blendEffectMaps, so adding or removing maps can make it stale.
        if (blend.sliderGroup == sliderGroup) return &blend;
    }
    return nullptr;
}

int VaGraphicMapping::sliderSysVarId(const char* sliderName, const char* sliderGroup) const
{
    for (const VaBlendEffectMap& blend : m_blendEffectMaps) {
        // The search goes on through later maps of the same group when one lacks the slider; 0
        // means that none has it.
        if (!(blend.sliderGroup == sliderGroup)) continue;
        for (const VaSliderVariable& slider : blend.sliders) {
            if (slider.sliderName == sliderName) return slider.sysVarId;
        }
    }
    return 0;
}

void VaGraphicMapping::removeBlendEffectMaps(const VtStr& sliderGroup)
{
    std::erase_if(m_blendEffectMaps, [&sliderGroup](const VaBlendEffectMap& b) { return b.sliderGroup == sliderGroup; });
}

void VaGraphicMapping::addInclude(const VtStr& fileName, int bodyIdOffset, int sysVarIdOffset)
{
    // The list owns the new include until clearIncludes() or clear() deletes it.
    m_includes.append(new VaMappingInclude{fileName, bodyIdOffset, sysVarIdOffset});
}

void VaGraphicMapping::clearIncludes() { m_includes.deleteAll(); }

// --- Combination and comparison ---

bool VaGraphicMapping::merge(const VaGraphicMapping& other, int bodyIdOffset, int sysVarIdOffset)
{
    // A negative offset asks for the first free block: with 10 variables here, variable 3 of the
    // other mapping becomes 13.
    if (sysVarIdOffset < 0) sysVarIdOffset = m_numSystemVariables;
    VtDArray<int> table(other.m_numSystemVariables > 0 ? other.m_numSystemVariables : 0, 0);
    for (int k = 1; k <= table.count(); ++k) table[k - 1] = sysVarIdOffset + k;
    // The other mapping's ids start at offset + 1, which must lie above all ids counted here. With
    // 10 variables, offset 9 would reuse id 10 and is refused, while offset 10 starts at 11.
    // Nothing has been changed at this point.
    if (other.m_numSystemVariables >= 1 && sysVarIdOffset + 1 <= m_numSystemVariables) {
        VtErrorf("The resulting mapping would have overlapping system variable ids.");
        return false;
    }
    bool merged = true;
    forEachMap(other.m_bodyMaps, [&](const VaUnlockedBodyMap& map) {
        if (!merged) return;
        const int id = bodyIdOffset + map.bodyId();
        // Stricter than insertBodyMap, which accepts id 0.
        if (id <= 0) {
            VtErrorf("The resulting body id %d would be invalid.", id);
            merged = false;
            return;
        }
        VaUnlockedBodyMap* copy = new VaExtBodyMap(map);
        // The new id must be set before insertion, since insertBodyMap checks it and files the map
        // under it. A refusal there also frees the copy and stops the maps that follow; those
        // already inserted stay.
        copy->setBodyId(id);
        copy->remapSysVarIds(table);
        merged = insertBodyMap(copy);
    });
    if (merged) updateNumSystemVariables();
    return merged;
}

bool VaGraphicMapping::assignMerged(const VaGraphicMapping& base, const VaGraphicMapping& other, int bodyIdOffset,
                                    int sysVarIdOffset)
{
    *this = base;
    // The base's includes are dropped, and merge adds none, so the result has no includes. The
    // other mapping must be a separate object, because this one is overwritten before it is read.
    clearIncludes();
    return merge(other, bodyIdOffset, sysVarIdOffset);
}

bool VaGraphicMapping::operator==(const VaGraphicMapping& other) const
{
    // Body maps are matched by id, so their list order does not matter; the blend-effect maps,
    // texture maps and includes below must agree position by position. The stored variable count
    // is not compared.
    if (m_bodyMaps.count != other.m_bodyMaps.count) return false;
    // Ids are unique in both, so equal counts and a match for every map of this mapping
    // meet every map of the other.
    bool same = true;
    forEachMap(m_bodyMaps, [&](const VaUnlockedBodyMap& map) {
        const VaUnlockedBodyMap* match = other.bodyMap(map.bodyId());
        if (match == nullptr || !(*match == map)) same = false;
    });
    if (!same) return false;

    if (m_blendEffectMaps.size() != other.m_blendEffectMaps.size()) return false;
    for (std::size_t b = 0; b < m_blendEffectMaps.size(); ++b) {
        const VaBlendEffectMap& x = m_blendEffectMaps[b];
        const VaBlendEffectMap& y = other.m_blendEffectMaps[b];
        if (!(x.sliderGroup == y.sliderGroup) || x.sliders.size() != y.sliders.size()) return false;
        for (std::size_t s = 0; s < x.sliders.size(); ++s) {
            if (!(x.sliders[s].sliderName == y.sliders[s].sliderName) || x.sliders[s].sysVarId != y.sliders[s].sysVarId) {
                return false;
            }
        }
    }

    if (m_materialTextureMaps.count != other.m_materialTextureMaps.count) return false;
    for (int i = 0; i < m_materialTextureMaps.count; ++i) {
        const auto* x = static_cast<const VaMaterialTextureIndexMap*>(m_materialTextureMaps[i]);
        const auto* y = static_cast<const VaMaterialTextureIndexMap*>(other.m_materialTextureMaps[i]);
        if (x->materialId != y->materialId || x->sysVarId != y->sysVarId) return false;
    }

    if (m_includes.count != other.m_includes.count) return false;
    for (int i = 0; i < m_includes.count; ++i) {
        // These entries hold pointers, unlike the texture maps above, so one more dereference is
        // needed.
        const VaMappingInclude* x = *static_cast<VaMappingInclude* const*>(m_includes[i]);
        const VaMappingInclude* y = *static_cast<VaMappingInclude* const*>(other.m_includes[i]);
        if (!(x->fileName == y->fileName) || x->bodyIdOffset != y->bodyIdOffset || x->sysVarIdOffset != y->sysVarIdOffset) {
            return false;
        }
    }
    return true;
}

bool VaGraphicMapping::containsBodyMaps(const VaGraphicMapping& source, const VaGraphicModel* model) const
{
    const auto bodyName = [model](int id) -> const VaBody* {
        // With no model, an id outside its bodies or an empty slot, the messages fall back to the
        // body number.
        if (model == nullptr || id < 0 || id >= model->bodies.count()) return nullptr;
        return model->bodies[id];
    };
    VtDArray<const VaUnlockedBodyMap*> marked;
    bool contained = true;
    // The first pass pairs maps by body id and marks the source maps that match; a pair that
    // differs ends the check with an error. A map here without a partner in the source is
    // accepted, so this mapping may hold more than the source.
    forEachMap(m_bodyMaps, [&](const VaUnlockedBodyMap& map) {
        if (!contained) return;
        forEachMap(source.m_bodyMaps, [&](const VaUnlockedBodyMap& candidate) {
            if (!contained || candidate.bodyId() != map.bodyId()) return;
            if (candidate == map) {
                marked.append(&candidate);
                return;
            }
            if (const VaBody* body = bodyName(map.bodyId())) {
                VtErrorf("The transformations do not match for body \"%s\".", body->name().c_str());
            } else {
                VtErrorf("The transformations do not match for body with id of %d.", map.bodyId());
            }
            contained = false;
        });
    });
    if (!contained) return false;
    // The second pass finds source maps left unmarked, those whose body has no map here. Only the
    // first one is reported.
    forEachMap(source.m_bodyMaps, [&](const VaUnlockedBodyMap& candidate) {
        if (!contained) return;
        for (const VaUnlockedBodyMap* m : marked) {
            if (m == &candidate) return;
        }
        if (const VaBody* body = bodyName(candidate.bodyId())) {
            VtErrorf("The source model has extra transformations for body \"%s\".", body->name().c_str());
        } else {
            VtErrorf("The source model has extra transformations for body with id of %d.", candidate.bodyId());
        }
        contained = false;
    });
    return contained;
}

// --- Locked ids ---

void VaLockedIdMapping::bodiesUsingUnlockedSysVar(VtArray<int>& out, int id) const
{
    out.resize(0);
    // A locked variable gives an empty result, just like id 0.
    if (id == 0 || lockedIds.locks(id)) return;
    bodiesUsingSysVar(out, id);
}

VtDArray<int> VaLockedIdMapping::lockedSysVarIdsOfBody(int bodyId) const
{
    VtDArray<int> locked;
    const VaUnlockedBodyMap* map = bodyMap(bodyId);
    if (!lockedIds.present || map == nullptr) return locked;
    VtDArray<int> ids;
    map->sysVarIds(ids);
    // Without a lock set or a map for the body, the method has already returned an empty array.
    for (int id : ids) {
        if (lockedIds.locks(id)) locked.append(id);
    }
    return locked;
}

VtDArray<int> VaLockedIdMapping::lockedDofsOfBody(int bodyId) const
{
    VtDArray<int> dofs;
    const VaUnlockedBodyMap* map = bodyMap(bodyId);
    if (!lockedIds.present || map == nullptr) return dofs;
    for (const VaUnlockedTransform* t : *map) {
        VtDArray<int> ids;
        t->sysVarIds(ids);
        // A transform without ids would pass the test below with nothing to check, so it is left
        // out.
        if (ids.isEmpty()) continue;
        bool allLocked = true;
        // One free id keeps the DOF movable: a combination of 4 and 7 with only 4 locked is not
        // listed.
        for (int id : ids) allLocked = allLocked && lockedIds.locks(id);
        if (allLocked) dofs.append(t->dofNumber());
    }
    return dofs;
}
