#pragma once

#include "solver/bone.h"
#include "solver/numeric_vector.h"
#include "solver/sys_var_desc.h"

#include <vector>

struct VpMarker;
struct VpMinimizer;
struct VpTransformation;

// A small builder of solver skeletons: bones under the root, driven by
// transformations, with markers.
class SkeletonBuilder {
 public:
  SkeletonBuilder();
  ~SkeletonBuilder();
  SkeletonBuilder(const SkeletonBuilder&) = delete;
  SkeletonBuilder& operator=(const SkeletonBuilder&) = delete;

  VpBone* root() const { return root_; }
  // A bone at offset from its parent.
  VpBone* addBone(const char* name, const char* parent, const VpPoint& offset);
  // Appends a transformation to the bone's chain (the bone takes it).
  VpTransformation* rotate(VpBone* bone, int axis, int variableNumber);
  VpTransformation* translate(VpBone* bone, int axis, int variableNumber);
  void append(VpBone* bone, VpTransformation* t);
  // A Real marker with one ray of weight 1 (and one per-ray weight 1 and
  // target) from origin through the world point.
  static void setSingleRay(VpMarker* m, const VpPoint& origin, const VpPoint& through);

 private:
  VpBone* root_;
};

// A chain root - B1 - B2 - ... of depth bones, 0.4 apart along x, each
// rotated about z then x by its own two variables (B1: 1, 2; B2: 3, 4; ...)
// and carrying three Fixed markers whose targets are where truth puts them.
// Extra rotations (bone depth, axis, variable) follow the bone's own. Prepared
// with VpCountMarkedBones.
class ChainFixture {
 public:
  struct Extra {
    int depth, axis, variable;
  };
  explicit ChainFixture(int depth, std::vector<Extra> extras = {});

  VpBone* root() const { return builder_.root(); }
  VpBone* bone(int depthOfBone) const { return bones_[static_cast<std::size_t>(depthOfBone - 1)]; }
  VpSysVarDesc& variables() { return variables_; }
  const VpVector& truth() const { return truth_; }
  // Sets hard two-sided (weight -1) bounds of variable v.
  void limit(int v, double lower, double upper);
  // The true values, offset by the given amount (alternating in sign).
  VpVector start(double offset) const;
  // The settings the chain's solves use: gradient tolerance 1e-9, search
  // tolerance 1e-6, iteration limit 200, limit weight 2000.
  static void configure(VpMinimizer& minimizer);

 private:
  SkeletonBuilder builder_;
  VpSysVarDesc variables_;
  VpVector truth_;
  std::vector<VpBone*> bones_;
};

// A humanoid of 22 bones after the root (the two forearms ForeArm), 53
// system variables (rotations limited on both sides, weights -1 so the
// minimiser's limit weight applies) and 49 one-ray Real markers seen from
// eight cameras, prepared with VpCountMarkedBones. Frames of smooth motion
// give each marker its ray through its true position.
class SkeletonFixture {
 public:
  static constexpr int kFramesPerCycle = 120;

  SkeletonFixture();
  ~SkeletonFixture();

  VpBone* root() const { return builder_.root(); }
  VpSysVarDesc& variables() { return variables_; }
  const std::vector<VpMarker*>& markers() const { return markers_; }
  int boneCount() const { return boneCount_; }

  // The true values of frame (all variables).
  void truePose(int frame, VpVector& values) const;
  // Every marker's ray from its camera through its true position at frame.
  // Leaves the skeleton posed at the true values.
  void observe(int frame);
  // Narrows every third rotation (variables 4, 7, ...) to +-0.12, inside
  // their motion, so that solves end with variables at limits.
  void narrowLimits();

 private:
  struct Motion {
    double centre, amplitude, cycles, phase;
  };
  int addVariable(double centre, double amplitude, double bound);

  SkeletonBuilder builder_;
  VpSysVarDesc variables_;
  std::vector<Motion> motion_;
  std::vector<VpMarker*> markers_;
  std::vector<VpPoint> cameras_;
  VpVector scratch_;
  int boneCount_ = 0;
};
