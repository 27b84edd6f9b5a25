/*
 * Checks how markers join a bone, pair with each other, take part in the bone's active chain and
 * print themselves. A bone keeps two chains: one of its own markers, filled on construction, and
 * one of active markers, which has to be rebuilt. Markers created with a bone are not deleted by
 * the tests, while those without one live on the stack or are deleted explicitly.
 */
#include "solver/marker.h"

#include "solver/bone.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(VpMarkerTest, ConstructionJoinsTheBoneChainInOrder) {
  VpBone bone("arm", "body", VpFrame(), nullptr, 0);
  VpMarker* first = new VpMarker(1, VpMarker::Real, {1, 2, 3}, &bone);
  VpMarker* second = new VpMarker(2, VpMarker::Fixed, {4, 5, 6}, &bone);
  EXPECT_EQ(first->magic, 0xF1E2D3u);
  EXPECT_EQ(bone.firstMarker, first);
  EXPECT_EQ(first->nextMarker, second);
  EXPECT_EQ(second->nextMarker, nullptr);
  EXPECT_EQ(bone.markerList.count, 2);
  // Joining the bone does not fill the active chain, even though the marker's own active flag is
  // already 1.
  EXPECT_EQ(bone.firstActiveMarker, nullptr);
  EXPECT_EQ(first->active, 1);
  EXPECT_EQ(first->weight, 1.0);
  // The constructor also stores the position and the bone in the saved fields.
  EXPECT_EQ(first->savedLocalCoordinates.z, 3.0);
  EXPECT_EQ(first->savedBone, &bone);
  EXPECT_EQ(first->rays.count(), 0);

  VpMarker loose(3, VpMarker::Scaling, {}, nullptr);
  EXPECT_EQ(loose.bone, nullptr);
}

TEST(VpMarkerTest, PartnersPointAtEachOtherUntilOneIsDestroyed) {
  VpBone bone("arm", "body", VpFrame(), nullptr, 0);
  VpMarker* real = new VpMarker(1, VpMarker::Real, {}, &bone);
  // Naming a partner in the constructor links both sides, although real was built earlier without
  // one.
  auto* twin = new VpMarker(2, VpMarker::Double, {}, nullptr, real);
  EXPECT_EQ(twin->partner, real);
  EXPECT_EQ(real->partner, twin);
  twin->dependentMarkers = new VpMarkerRef{real, nullptr};
  twin->rays.resize(2);
  EXPECT_EQ(twin->rays[1].weight, 1.0);
  delete twin;
  // The destructor has to clear the survivor's link, or it would point at freed memory.
  EXPECT_EQ(real->partner, nullptr);
}

TEST(VpMarkerTest, ACompanionFollowsItsMarkerInTheActiveChainUntilUnlinked) {
  VpBone bone("arm", "body", VpFrame(), nullptr, 0);
  VpMarker* first = new VpMarker(1, VpMarker::Real, {}, &bone);
  VpMarker* second = new VpMarker(2, VpMarker::Real, {}, &bone);
  VpMarker* idle = new VpMarker(3, VpMarker::Real, {}, &bone);
  // The flag must be cleared before the rebuild, which then passes over this marker and links the
  // other two.
  idle->active = 0;
  bone.rebuildActiveMarkers();
  ASSERT_EQ(bone.firstActiveMarker, first);
  ASSERT_EQ(first->nextActiveMarker, second);

  VpMarker companion(0, VpMarker::Real, {}, nullptr);
  EXPECT_FALSE(idle->linkCompanion(companion));  // not in the active chain
  EXPECT_EQ(companion.bone, nullptr);
  // The companion is inserted directly after its marker and takes over that marker's bone, so the
  // chain runs first, companion, second.
  ASSERT_TRUE(first->linkCompanion(companion));
  EXPECT_EQ(companion.bone, &bone);
  EXPECT_EQ(first->nextActiveMarker, &companion);
  EXPECT_EQ(companion.nextActiveMarker, second);
  EXPECT_EQ(bone.markerList.count, 3);  // the bone does not own it
  EXPECT_EQ(bone.firstMarker->nextMarker, second);

  second->unlinkCompanion(companion);  // not second's follower: nothing
  EXPECT_EQ(first->nextActiveMarker, &companion);
  // Unlinking through the right marker closes the gap and clears the companion's own links, so the
  // chain no longer refers to a stack object.
  first->unlinkCompanion(companion);
  EXPECT_EQ(first->nextActiveMarker, second);
  EXPECT_EQ(companion.nextActiveMarker, nullptr);
  EXPECT_EQ(companion.bone, nullptr);
}

TEST(VpMarkerTest, PrintsIdKindPositionBoneWeightAndPartner) {
  VpBone arm("arm", "body", VpFrame(), nullptr, 0);
  VpBone hand("hand", "arm", VpFrame(), nullptr, 0);
  VpMarker* real = new VpMarker(4, VpMarker::Real, {0.5, 1.0 / 3.0, 0}, &arm);
  real->weight = 1.0 / 3.0;
  std::ostringstream alone;
  alone.precision(3);
  real->print(alone);
  // Coordinates are printed with 16 significant digits and the weight with 14, whatever the stream
  // was set to. The caller's precision of 3 must be back in force afterwards.
  EXPECT_EQ(alone.str(),
            "Marker Id = 4\nMarker Type = Real\nLocal Coordinates = 0.5  0.3333333333333333  0\n"
            "Attached to arm\nWeight = 0.33333333333333\n");
  EXPECT_EQ(alone.precision(), 3);

  VpMarker* pair = new VpMarker(9, VpMarker::OneGlobalComponent, {}, &hand, real);
  std::ostringstream paired;
  pair->print(paired);
  EXPECT_NE(paired.str().find("Marker Type = OneGlobalComponent\n"), std::string::npos);
  // The pair line names the partner's id and the partner's bone: arm, and not hand, to which the
  // printed marker belongs.
  EXPECT_EQ(paired.str().substr(paired.str().rfind("Weight")), "Weight = 1\nPair marker Id = 4   attached to body arm\n");

  // A kind without a name prints as empty text, and the line itself is kept.
  pair->kind = 12;
  std::ostringstream unknown;
  pair->print(unknown);
  EXPECT_NE(unknown.str().find("Marker Type = \n"), std::string::npos);
}

}  // namespace
