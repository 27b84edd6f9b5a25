/*
 * Lends markers from a RayMarkerPool into a bone's active chain and takes them back, checking the
 * chain's length and the lent marker's fields on the way. A lend is refused for a pool marker that
 * is already out, an owner outside the chain or an index outside the pool. The steps build on each
 * other, so their order matters.
 */
#include "analysis/ray_marker_pool.h"

#include "solver/bone.h"
#include "solver/marker.h"

#include <gtest/gtest.h>

namespace {

TEST(RayMarkerPool, LendsEachMarkerOnceBehindAnActiveOwnerAndTakesAllBack)
{
    VpBone bone("arm", "body", VpFrame(), nullptr, 0);
    VpMarker* first = new VpMarker(1, VpMarker::Real, {1.0, 2.0, 3.0}, &bone);
    VpMarker* second = new VpMarker(2, VpMarker::Real, {4.0, 5.0, 6.0}, &bone);
    VpMarker* idle = new VpMarker(3, VpMarker::Real, {}, &bone);
    idle->active = 0;
    // Rebuilt after idle is switched off, so the chain holds just first and second.
    bone.rebuildActiveMarkers();

    RayMarkerPool pool(3);
    ASSERT_EQ(pool.count(), 3);
    const VpImage_t ray{1.0, {0.0, 0.0, 9.0}, {0.0, 0.0, -1.0}};
    struct Case
    {
        const char* name;
        int index;
        VpMarker* owner;
        bool lent;
    };
    const Case cases[] = {
        {"first", 0, first, true},
        {"the same marker again", 0, second, false},
        {"second", 1, second, true},
        {"an owner outside the active chain", 2, idle, false},
        {"below the pool", -1, first, false},
        {"past the pool", 3, first, false},
    };
    // One pool serves all cases: the second is refused because the first has already lent marker
    // 0.
    for (const Case& c : cases) EXPECT_EQ(pool.lend(c.index, *c.owner, ray, 0.25), c.lent) << c.name;

    const VpMarker& lent = pool.marker(1);
    EXPECT_EQ(pool.ownerOf(1), second);
    EXPECT_EQ(lent.id, 0);
    EXPECT_EQ(lent.bone, &bone);
    EXPECT_EQ(lent.localCoordinates.y, 5.0);
    EXPECT_EQ(lent.weight, 0.25);
    ASSERT_EQ(lent.rays.count(), 1);
    EXPECT_EQ(lent.rays[0].origin.z, 9.0);
    EXPECT_EQ(pool.ownerOf(2), nullptr);
    EXPECT_EQ(pool.marker(2).bone, nullptr);
    int chain = 0;
    for (const VpMarker* m = bone.firstActiveMarker; m != nullptr; m = m->nextActiveMarker) ++chain;
    // Two owners plus the two lent markers; idle and the refused lends add nothing.
    EXPECT_EQ(chain, 4);

    pool.takeBackAll();
    chain = 0;
    for (const VpMarker* m = bone.firstActiveMarker; m != nullptr; m = m->nextActiveMarker) ++chain;
    EXPECT_EQ(chain, 2);
    for (int i = 0; i < pool.count(); ++i) {
        EXPECT_EQ(pool.ownerOf(i), nullptr) << i;
        EXPECT_EQ(pool.marker(i).bone, nullptr) << i;
        EXPECT_EQ(pool.marker(i).rays.count(), 1) << i;  // kept for the next frame
    }
    EXPECT_TRUE(pool.lend(0, *second, ray, 1.0));  // free again
    pool.takeBackAll();
}

} // namespace
