#pragma once

#include "model/unlocked_transform.h"
#include "modeldata/graphic_mapping.h"
#include "modeldata/transform_list.h"

// A body's transform list with the locked-id set of the mapping it belongs to. Values are
// only read through the read-only form; writes through the writable form never change a
// variable of the set. Both own nothing; lockedIds may be null (nothing locked).
struct VaReadOnlyBodyMapWrapper
{
    const VaUnlockedTransformList* list = nullptr;
    const VaLockedIdSet* lockedIds = nullptr;
};

struct VaWritableBodyMapWrapper
{
    const VaUnlockedTransformList* list = nullptr;
    const VaLockedIdSet* lockedIds = nullptr;

    operator VaReadOnlyBodyMapWrapper() const { return {list, lockedIds}; }
};

// A mapping with the set of system-variable ids that conversions and pose setting leave alone.
using VaLockedMapping = VaLockedIdMapping;

// Calls fn(const VaUnlockedBodyMap&) for every body map of the mapping in list (file) order.
template <typename Fn>
void forEachBodyMap(const VaGraphicMapping& mapping, Fn fn)
{
    for (const VtDLListNode* node = mapping.bodyMaps().head; node != nullptr; node = node->next)
        if (!node->deleted) fn(**static_cast<VaUnlockedBodyMap* const*>(node->data));
}
