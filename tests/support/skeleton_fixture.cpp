/*
 * Builds solver skeletons whose correct variable values are known, so that a solve can be measured
 * against them. SkeletonBuilder holds the root and hangs bones and transformations on it; the
 * chain and the humanoid fixture both build through it. Each constructor adds its bones first,
 * then links them with VpBuildHierarchy, prepares the variables with VpCountMarkedBones and poses
 * the skeleton at true values to derive marker targets or rays. Variable numbers count from 1,
 * while the arrays that hold their values and limits count from 0.
 */
#include "tests/support/skeleton_fixture.h"

#include "solver/bone_hierarchy.h"
#include "solver/forward_kinematics.h"
#include "solver/marker.h"
#include "solver/minimizer.h"
#include "solver/skeleton_preparation.h"
#include "solver/transformation.h"
#include "toolkit/list.h"

#include <cmath>
#include <string>

SkeletonBuilder::SkeletonBuilder() : root_(new VpBone(VpBone::kRootName, VpBone::kRootName, VpFrame(), nullptr, 0)) {}

SkeletonBuilder::~SkeletonBuilder() { VpDeleteBones(root_); }

// The parent is given by name and the root is passed for every bone, however deep; the fixtures
// call VpBuildHierarchy once their bones are added.
VpBone* SkeletonBuilder::addBone(const char* name, const char* parent, const VpPoint& offset) {
  return new VpBone(name, parent, VpFrame(offset), root_, 0);
}

// The bone accepts a list, so a single transformation is wrapped in one. Calls add to the end of
// the chain, so their order is the order of the rotations.
void SkeletonBuilder::append(VpBone* bone, VpTransformation* t) {
  VtDoubleLinkedList list;
  list.append(t);
  bone->appendTransformations(list);
}

VpTransformation* SkeletonBuilder::rotate(VpBone* bone, int axis, int variableNumber) {
  auto* t = new VpTransformation(VpTransformation::Rotate, axis, variableNumber);
  append(bone, t);
  return t;
}

VpTransformation* SkeletonBuilder::translate(VpBone* bone, int axis, int variableNumber) {
  auto* t = new VpTransformation(VpTransformation::Translate, axis, variableNumber);
  append(bone, t);
  return t;
}

// Arrays already of length 1 are reused, so calling this again for each frame just overwrites the
// ray. The two points must differ, since their difference is normalised: from (4, 2.2, 0) through
// (0, 2.2, 0) the direction becomes (-1, 0, 0). The ray target is sized here but not computed.
void SkeletonBuilder::setSingleRay(VpMarker* m, const VpPoint& origin, const VpPoint& through) {
  if (m->rays.count() != 1) m->rays.resize(1, VpInitWeightImage_t{});
  if (m->rayWeights.count() != 1) m->rayWeights.resize(1, 1.0);
  if (m->rayTargets.count() != 1) m->rayTargets.resize(1, VpPosVector{});
  VpPoint d = through - origin;
  VpNormalize(d);
  m->rays[0] = VpInitWeightImage_t{1.0, origin, d};
  m->rayWeights[0] = 1.0;
}

// Depth may be at most 8, the number of names below. There are 2 * depth variables and extras add
// none, so an extra rotation has to reuse one of the numbers 1 to 2 * depth.
ChainFixture::ChainFixture(int depth, std::vector<Extra> extras)
    : variables_(static_cast<uint32_t>(2 * depth)), truth_(static_cast<uint32_t>(2 * depth)) {
  const char* parent = VpBone::kRootName;
  static const char* const kNames[] = {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8"};
  for (int d = 1; d <= depth; ++d) {
    VpBone* b = builder_.addBone(kNames[d - 1], parent, {d == 1 ? 0.0 : 0.4, 0.0, 0.0});
    builder_.rotate(b, VpTransformation::ZAxis, 2 * d - 1);
    builder_.rotate(b, VpTransformation::XAxis, 2 * d);
    // The new marker attaches itself to the bone, which is how the loop at the end finds it
    // through firstMarker. Ids run on along the chain: B2 carries 4, 5 and 6. None of the three
    // points lies on the x axis, so the x rotation moves each of them.
    new VpMarker(3 * d - 2, VpMarker::Fixed, {0.2, 0.05, 0.0}, b);
    new VpMarker(3 * d - 1, VpMarker::Fixed, {0.1, 0.0, 0.08}, b);
    new VpMarker(3 * d, VpMarker::Fixed, {0.15, -0.06, -0.04}, b);
    bones_.push_back(b);
    parent = kNames[d - 1];
    // Small values that differ from bone to bone: B1 gets 0.2 about z and -0.05 about x, B2 gets
    // 0.1 and 0.1.
    truth_[static_cast<uint32_t>(2 * d - 2)] = 0.3 - 0.1 * d;
    truth_[static_cast<uint32_t>(2 * d - 1)] = -0.2 + 0.15 * d;
  }
  for (const Extra& e : extras) builder_.rotate(bone(e.depth), e.axis, e.variable);
  VpBuildHierarchy(root());
  VpCountMarkedBones(root(), variables_);
  // The global frames must be up to date before the targets are taken from them. Since both use
  // truth_, each marker sits on its target when the variables equal truth_.
  VpComputeGlobalFrames(root(), truth_);
  for (VpBone* b : bones_)
    for (VpMarker* m = b->firstMarker; m != nullptr; m = m->nextMarker)
      VpBone::localToGlobal(m->target, b->globalFrame, b, truth_, m->localCoordinates);
}

void ChainFixture::limit(int v, double lower, double upper) {
  variables_.limitType[v - 1] = 2;
  variables_.lowerBound[v - 1] = lower;
  variables_.upperBound[v - 1] = upper;
  variables_.lowerWeight[v - 1] = -1.0;
  variables_.upperWeight[v - 1] = -1.0;
}

void ChainFixture::configure(VpMinimizer& m) {
  m.gradientTolerance = 1e-9;
  m.searchTolerance = 1e-6;
  m.iterationLimit = 200;
  m.limitWeight = 2000.0;
}

// Even indices are the z rotations and odd ones the x rotations, so the two move opposite ways: an
// offset of 0.1 starts B1 at 0.3 and -0.15 instead of 0.2 and -0.05.
VpVector ChainFixture::start(double offset) const {
  VpVector x(truth_);
  for (uint32_t i = 0; i < x.count; ++i) x[i] += i % 2 == 0 ? offset : -offset;
  return x;
}

namespace {

struct BoneLayout {
  const char* name;
  const char* parent;
  VpPoint offset;
  const char* rotations;  // axes rotated about, in order: "zyx", "x", ...
  int markerCount;
  double reach;           // marker spread around the bone origin
  bool foreArm;
};

// The pelvis must stay first, because the constructor gives the translations to row 0. Row order
// also fixes the variable numbers and marker ids, so inserting a row renumbers what follows.
const BoneLayout kBones[] = {
    {"pelvis", VpBone::kRootName, {0.0, 1.0, 0.0}, "zyx", 4, 0.15, false},
    {"spine1", "pelvis", {0.0, 0.12, 0.0}, "zyx", 2, 0.12, false},
    {"spine2", "spine1", {0.0, 0.14, 0.0}, "zyx", 2, 0.12, false},
    {"chest", "spine2", {0.0, 0.16, 0.0}, "zyx", 4, 0.16, false},
    {"neck", "chest", {0.0, 0.18, 0.0}, "zyx", 1, 0.06, false},
    {"head", "neck", {0.0, 0.1, 0.0}, "zyx", 4, 0.1, false},
    {"lclavicle", "chest", {0.05, 0.15, 0.0}, "zy", 1, 0.08, false},
    {"lupperarm", "lclavicle", {0.15, 0.0, 0.0}, "zyx", 3, 0.12, false},
    {"lforearm", "lupperarm", {0.28, 0.0, 0.0}, "z", 2, 0.12, true},
    {"lhand", "lforearm", {0.25, 0.0, 0.0}, "zy", 2, 0.07, false},
    {"rclavicle", "chest", {-0.05, 0.15, 0.0}, "zy", 1, 0.08, false},
    {"rupperarm", "rclavicle", {-0.15, 0.0, 0.0}, "zyx", 3, 0.12, false},
    {"rforearm", "rupperarm", {-0.28, 0.0, 0.0}, "z", 2, 0.12, true},
    {"rhand", "rforearm", {-0.25, 0.0, 0.0}, "zy", 2, 0.07, false},
    {"lthigh", "pelvis", {0.1, -0.05, 0.0}, "zyx", 3, 0.15, false},
    {"lshin", "lthigh", {0.0, -0.42, 0.0}, "x", 2, 0.12, false},
    {"lfoot", "lshin", {0.0, -0.4, 0.0}, "zx", 2, 0.08, false},
    {"ltoe", "lfoot", {0.0, -0.05, 0.12}, "x", 1, 0.04, false},
    {"rthigh", "pelvis", {-0.1, -0.05, 0.0}, "zyx", 3, 0.15, false},
    {"rshin", "rthigh", {0.0, -0.42, 0.0}, "x", 2, 0.12, false},
    {"rfoot", "rshin", {0.0, -0.4, 0.0}, "zx", 2, 0.08, false},
    {"rtoe", "rfoot", {0.0, -0.05, 0.12}, "x", 1, 0.04, false},
};

// Spread-out marker offsets on a bone: not on one line, so every rotation
// of the bone moves some of them.
VpPoint markerOffset(int index, int count, double reach, const VpPoint& along) {
  // Spaces the markers evenly around a circle of radius reach, with z rising by 0.3 * reach from
  // one to the next. The half step and the 0.7 turn keep even a lone marker off the axes.
  double angle = 2.0 * M_PI * (index + 0.5) / count + 0.7;
  VpPoint p{reach * std::cos(angle), reach * std::sin(angle), reach * (0.4 + 0.3 * index)};
  return p + 0.5 * along;
}

}  // namespace

SkeletonFixture::SkeletonFixture() {
  // Variables first: pelvis translation, then each bone's rotations.
  std::vector<BoneLayout> layouts(std::begin(kBones), std::end(kBones));
  // Three pelvis translations, one variable per rotation letter and one more per forearm make 53.
  // The total has to match the addVariable calls below, which write limits into arrays sized here.
  int total = 3;
  for (const BoneLayout& b : layouts) total += static_cast<int>(std::string(b.rotations).size()) + (b.foreArm ? 1 : 0);
  variables_.reset(static_cast<uint32_t>(total));

  int markerId = 1;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    const BoneLayout& s = layouts[i];
    VpBone* bone = builder_.addBone(s.name, s.parent, s.offset);
    ++boneCount_;
    if (i == 0) {
      // A bound of 0 leaves the translations without limits.
      builder_.translate(bone, VpTransformation::XAxis, addVariable(0.0, 0.2, 0.0));
      builder_.translate(bone, VpTransformation::YAxis, addVariable(0.0, 0.05, 0.0));
      builder_.translate(bone, VpTransformation::ZAxis, addVariable(0.0, 0.3, 0.0));
    }
    for (const char* a = s.rotations; *a != '\0'; ++a) {
      // The letters x, y and z become axis 0, 1 and 2; other letters have no meaning here.
      int axis = *a - 'x';
      builder_.rotate(bone, axis, addVariable(0.0, 0.25, 1.6));
    }
    if (s.foreArm) {
      bone->bodyType = VpBone::ForeArm;
      // The axial rotation is kept on the bone and is not appended to its chain. It takes the
      // number after the bone's z rotation: 27 and 28 for lforearm.
      bone->axialRotationVariable = addVariable(0.0, 0.5, 1.8);
      bone->foreArmLength = 0.25;
      // Points along the forearm's own side: +x for the left one, offset 0.28, and -x for the
      // right one, offset -0.28.
      bone->axialDirection = {s.offset.x > 0 ? 1.0 : -1.0, 0.0, 0.0};
    }
    // Forearm markers sit along the axis, where the axial rotation moves them.
    VpPoint along = s.foreArm ? VpPoint{bone->axialDirection.x * 0.25, 0.0, 0.0} : VpPoint();
    for (int k = 0; k < s.markerCount; ++k) {
      VpPoint local = markerOffset(k, s.markerCount, s.reach, along);
      markers_.push_back(new VpMarker(markerId++, VpMarker::Real, local, bone));
    }
  }
  // Cameras stand 45 degrees apart on a circle of radius 4, at heights alternating between 2.2 and
  // 2.5.
  for (int c = 0; c < 8; ++c) {
    double angle = 2.0 * M_PI * c / 8.0;
    cameras_.push_back({4.0 * std::cos(angle), 2.2 + 0.3 * (c % 2), 4.0 * std::sin(angle)});
  }
  VpBuildHierarchy(root());
  VpCountMarkedBones(root(), variables_);
  scratch_.resize(variables_.variableCount);
  observe(0);
}

SkeletonFixture::~SkeletonFixture() = default;

// Numbers are handed out in call order. Cycle rates step through 1, 1.37, 1.74, 2.11 and 2.48, and
// each variable is shifted by 0.9, so they do not move in step. As most rates are not whole, frame
// 120 is not frame 0 again.
int SkeletonFixture::addVariable(double centre, double amplitude, double bound) {
  int number = static_cast<int>(motion_.size()) + 1;
  int k = number - 1;
  motion_.push_back({centre, amplitude, 1.0 + 0.37 * (k % 5), 0.9 * k});
  if (bound > 0.0) {
    variables_.limitType[k] = 2;
    variables_.lowerBound[k] = centre - bound;
    variables_.upperBound[k] = centre + bound;
  }
  return number;
}

void SkeletonFixture::truePose(int frame, VpVector& values) const {
  values.resize(variables_.variableCount);
  // At frame 30 the phase is a quarter turn, so variable 1, with rate 1 and no shift, reaches its
  // full amplitude of 0.2.
  double phase = 2.0 * M_PI * frame / kFramesPerCycle;
  for (std::size_t k = 0; k < motion_.size(); ++k) {
    const Motion& m = motion_[k];
    values[static_cast<uint32_t>(k)] = m.centre + m.amplitude * std::sin(m.cycles * phase + m.phase);
  }
}

void SkeletonFixture::observe(int frame) {
  truePose(frame, scratch_);
  // Has to follow truePose and precede the loop, which reads each bone's global frame.
  VpComputeGlobalFrames(root(), scratch_);
  for (std::size_t i = 0; i < markers_.size(); ++i) {
    VpMarker* m = markers_[i];
    VpPoint world;
    VpBone::localToGlobal(world, m->bone->globalFrame, m->bone, scratch_, m->localCoordinates);
    // Cameras are dealt out in turn, so the ninth marker gets camera 0 again, and a marker keeps
    // its camera in every frame.
    SkeletonBuilder::setSingleRay(m, cameras_[i % cameras_.size()], world);
  }
}

void SkeletonFixture::narrowLimits() {
  // Starting at index 3 skips the pelvis translations. limitType is left alone, as addVariable has
  // already set it for the rotations. Their amplitudes, 0.25 or 0.5, exceed 0.12, so some true
  // poses now lie outside the limits.
  for (uint32_t k = 3; k < variables_.variableCount; k += 3) {
    variables_.lowerBound[k] = -0.12;
    variables_.upperBound[k] = 0.12;
  }
}
