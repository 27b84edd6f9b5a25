/*
 * Builds a mapping of three bodies, then counts allocations over fifty frames of applying,
 * reading, writing and querying it; all set-up comes before the first snapshot, so only the
 * per-frame work is measured.
 */
#include "bench/support/allocation_counter.h"
#include "modeldata/graphic_mapping.h"

#include <gtest/gtest.h>

namespace {

// What a frame does with the body maps (apply, value, setValue, lookups and the list
// queries) allocates nothing and leaves the default status alone.
TEST(BodyMapFrameOperations, AllocateNothing)
{
    VaGraphicMapping mapping;
    for (int b = 1; b <= 3; ++b) {
        VaExtBodyMap map(b);
        map.addTransform(1, 4 * b - 3);
        map.addTransform(4, 4 * b - 2);
        map.addCombTransform(6, VtDArray<int>::iota(2), VtDArray<float>(2, 0.5f), 0.25f);
        map.addTransform(5, 4 * b);
        map.ensureSixDof();
        mapping.addBodyMap(map);
    }
    // The highest id given to addTransform is 4 * 3 = 12, for body 3, so twelve values reach it.
    VtDArray<VaVar> values(12, VaVar(0.125f));
    int ids[64];
    VtDefaultStatus.clear();

    const allocation_counter::Snapshot before = allocation_counter::now();
    float sum = 0.0f;
    for (int frame = 0; frame < 50; ++frame) {
        // Bodies 0 and 4 have no map, so the lookup's null result is exercised as well.
        for (int b = 0; b <= 4; ++b) {
            const VaUnlockedBodyMap* map = mapping.bodyMap(b);
            if (map == nullptr) continue;
            VtCoordSystem cs;
            map->apply(values, cs);
            sum += cs(3, 0);
            for (const VaUnlockedTransform* t : *map) t->setValue(values, t->value(values) + 0.01f);
            int axes[3];
            sum += static_cast<float>(map->rotationOrder(axes) + map->dofNumberAt(2));
            sum += map->hasRotationZ() ? 1.0f : 0.0f;
            sum += static_cast<float>(map->sysVarIds(ids, 64) + ids[0]);
            int few[2];
            // The return value is the full number of ids even when the buffer has room for just
            // two.
            EXPECT_EQ(map->sysVarIds(few, 2), map->sysVarIds(ids, 64));
        }
    }
    const allocation_counter::Snapshot after = allocation_counter::now();
    EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_GT(sum, 0.0f);
}

} // namespace
