/*
 * Checks the error sum that the solver minimises and its gradient. A kernel call poses the bones
 * from the variables, adds one term per marker through VpAddMarkerTerm, divides by the counted
 * weight and adds the limit terms. The first tests compare the gradient with finite differences
 * for combinations of marker kind, body type and ray rule; the later ones check single terms with
 * numbers worked out by hand. Marker pairs keep state in their weights and ray arrays between the
 * two visits, so several tests check that this state is put back.
 */
#include "solver/error_kernels.h"

#include "bench/support/allocation_counter.h"
#include "solver/bone_hierarchy.h"
#include "solver/marker.h"
#include "solver/marker_terms.h"
#include "solver/skeleton_preparation.h"
#include "solver/transformation.h"
#include "tests/support/skeleton_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// root - A (translations 1-3, rotations 4-6) - B (offset, rotations 7-8, an
// expression translation of 9 and 4, axial rotation 10, axial stretch 11);
// C under the root carries no variables. Markers come from each case.
struct Rig {
  SkeletonBuilder s;
  VpSysVarDesc variables{11};
  VpBone* a;
  VpBone* b;
  VpBone* c;
  std::vector<VpMarker*> markers;

  explicit Rig(int bodyType) {
    a = s.addBone("A", VpBone::kRootName, {0.1, 0.2, -0.1});
    b = s.addBone("B", "A", {0.3, 0.05, 0.0});
    c = s.addBone("C", VpBone::kRootName, {-0.4, 0.1, 0.2});
    s.translate(a, VpTransformation::XAxis, 1);
    s.translate(a, VpTransformation::YAxis, 2);
    s.translate(a, VpTransformation::ZAxis, 3);
    s.rotate(a, VpTransformation::ZAxis, 4);
    s.rotate(a, VpTransformation::YAxis, 5);
    s.rotate(a, VpTransformation::XAxis, 6);
    s.rotate(b, VpTransformation::ZAxis, 7);
    s.rotate(b, VpTransformation::XAxis, 8);
    // Three coefficients go with two variable numbers, which leaves one as a constant. Variable 4
    // also rotates A, so its gradient has to collect contributions from both bones.
    int indices[] = {9, 4};
    double coefficients[] = {0.05, 0.7, -0.3};
    s.append(b, new VpTransformation(VpTransformation::Translate, VpTransformation::YAxis, -3, indices, coefficients));
    b->bodyType = bodyType;
    // The axial settings are filled in for every body type, so one rig serves all four kinds and
    // only bodyType changes.
    b->axialRotationVariable = 10;
    b->axialStretchVariable = 11;
    b->foreArmLength = 0.3;
    b->stretchLength = 0.35;
    VpPoint u{0.6, 0.0, 0.8};
    b->axialDirection = u;
  }
  VpMarker* add(VpMarker* m) {
    markers.push_back(m);
    return m;
  }
  // Call this after the markers are added. VpCountMarkedBones works on the linked hierarchy and
  // activates the variables that matter to the markers, so a marker added later would not be
  // counted.
  void prepare() {
    VpBuildHierarchy(s.root());
    VpCountMarkedBones(s.root(), variables);
  }
};

VpVector startValues() {
  VpVector x(11);
  // The values for variables 4, 5 and 7 lie outside the limits set in the last case, so each of
  // its limit terms is nonzero at the start.
  const double v[] = {0.1, -0.2, 0.3, 0.4, -0.3, 0.2, 0.5, -0.4, 0.2, 0.3, 0.15};
  x.setFromArray(v);
  return x;
}

// rays, rayWeights and rayTargets are parallel arrays and must grow together. The factor 0.8 makes
// a ray's entry in rayWeights differ from the weight in the ray itself, for example 1.04 against
// 1.3, so using the wrong one would change the result.
void addRays(VpMarker* m, std::initializer_list<VpInitWeightImage_t> rays) {
  for (const VpInitWeightImage_t& r : rays) {
    VpInitWeightImage_t ray = r;
    VpNormalize(ray.direction);
    m->rays.append(ray);
    m->rayWeights.append(ray.weight * 0.8);
    m->rayTargets.append(VpPoint{});
  }
}

const VpInitWeightImage_t kRay1{1.3, {2.0, 1.0, 3.0}, {-0.5, -0.2, -0.8}};
const VpInitWeightImage_t kRay2{0.7, {-2.0, 1.5, 2.0}, {0.6, -0.3, -0.7}};

struct Case {
  const char* name;
  std::function<void(Rig&)> build;
  bool warmUp = false;  // one kernel call before the check (Artificial pairs)
};

std::vector<Case> cases() {
  return {
      {"Fixed", [](Rig& r) { r.add(new VpMarker(1, VpMarker::Fixed, {0.1, 0.2, 0.05}, r.b))->target = {1, 0, 1}; }},
      {"Real one ray",
       [](Rig& r) { addRays(r.add(new VpMarker(1, VpMarker::Real, {0.2, -0.1, 0.1}, r.b)), {kRay1}); }},
      {"Real several rays",
       [](Rig& r) {
         // Two rays on one marker are where the ray rules part: under the two rules such a marker
         // gives different errors.
         VpMarker* m = r.add(new VpMarker(1, VpMarker::Real, {0.2, -0.1, 0.1}, r.b));
         addRays(m, {kRay1, kRay2});
         m->target = {0.3, 0.4, 0.5};
       }},
      {"Ray-less Real with a Double",
       [](Rig& r) {
         // The weights differ on purpose of the sum: without rays the pair counts once, with 0.8 +
         // 1.7 = 2.5.
         VpMarker* real = r.add(new VpMarker(1, VpMarker::Real, {0.05, 0.1, 0.0}, r.a));
         real->weight = 0.8;
         r.add(new VpMarker(2, VpMarker::Double, {0.2, 0.1, -0.1}, r.b, real))->weight = 1.7;
       }},
      {"Double of a one-ray Real",
       [](Rig& r) {
         VpMarker* real = r.add(new VpMarker(1, VpMarker::Real, {0.05, 0.1, 0.0}, r.a));
         addRays(real, {kRay1});
         real->weight = 1.3;
         r.add(new VpMarker(2, VpMarker::Double, {0.2, 0.1, -0.1}, r.b, real))->weight = 1.3;
       }},
      {"OneGlobalComponent of a Fixed",
       [](Rig& r) {
         VpMarker* fixed = r.add(new VpMarker(1, VpMarker::Fixed, {0.0, 0.1, 0.0}, r.a));
         fixed->target = {0.5, 0.5, 0.2};
         VpMarker* m = r.add(new VpMarker(2, VpMarker::OneGlobalComponent, {0.2, 0.0, 0.1}, r.b));
         m->referenceMarker = fixed;
         m->componentDirection = {0.0, 0.6, 0.8};
         m->weight = 1.4;
       }},
      {"OneGlobalComponent of a one-ray Real",
       [](Rig& r) {
         VpMarker* real = r.add(new VpMarker(1, VpMarker::Real, {0.0, 0.1, 0.1}, r.a));
         addRays(real, {kRay1});
         real->weight = 0.9;
         VpMarker* m = r.add(new VpMarker(2, VpMarker::OneGlobalComponent, {0.2, 0.0, 0.1}, r.b));
         m->referenceMarker = real;
         m->componentDirection = {0.48, 0.6, 0.64};
         m->weight = 1.4;
         // Here the link runs both ways, m to its reference and real back to m, while the case
         // with a Fixed reference sets only m's side.
         real->dependentMarkers = new VpMarkerRef{m, nullptr};
       }},
      // The pull of the first reached uses its own weight, the error the
      // other's: the rule needs equal weights.
      {"Artificial pair after its first call",
       [](Rig& r) {
         VpMarker* first = r.add(new VpMarker(1, VpMarker::Artificial, {0.0, 0.1, 0.1}, r.a));
         first->weight = 0.6;
         r.add(new VpMarker(2, VpMarker::Artificial, {0.2, 0.1, 0.0}, r.b, first))->weight = 0.6;
       },
       true},
      {"Duplicate of a Fixed",
       [](Rig& r) {
         // C carries no variables, so the source stays still and only the marker on B responds to
         // a change.
         VpMarker* fixed = r.add(new VpMarker(1, VpMarker::Fixed, {0.0, 0.1, 0.0}, r.c));
         fixed->target = {-0.3, 0.2, 0.4};
         r.add(new VpMarker(2, VpMarker::Duplicate, {0.2, 0.1, 0.0}, r.b, fixed))->weight = 1.1;
       }},
      {"Generated of a still marker",
       [](Rig& r) {
         VpMarker* source = r.add(new VpMarker(1, VpMarker::Fixed, {0.0, 0.1, 0.0}, r.c));
         source->target = {-0.3, 0.2, 0.4};
         r.add(new VpMarker(2, VpMarker::Generated, {0.2, 0.1, 0.0}, r.b, source))->weight = 0.9;
       }},
      {"GlobalDirection",
       [](Rig& r) {
         VpMarker* m = r.add(new VpMarker(1, VpMarker::GlobalDirection, {0.0, 0.6, 0.8}, r.b));
         m->target = {0.0, 0.0, 1.0};
         m->weight = 1.5;
         // Moving a bone does not change a direction on it, so the Fixed marker gives the
         // translation variables something to act on.
         r.add(new VpMarker(2, VpMarker::Fixed, {0.1, 0.0, 0.0}, r.b))->target = {0.5, 0.0, 0.0};
       }},
      {"DirectionPair",
       [](Rig& r) {
         VpMarker* first = r.add(new VpMarker(1, VpMarker::DirectionPair, {0.0, 0.6, 0.8}, r.a));
         r.add(new VpMarker(2, VpMarker::DirectionPair, {0.8, 0.0, 0.6}, r.b, first))->weight = 0.7;
         r.add(new VpMarker(3, VpMarker::Fixed, {0.1, 0.0, 0.0}, r.b))->target = {0.5, 0.0, 0.0};
       }},
      {"Reference, guides and limits",
       [](Rig& r) {
         r.add(new VpMarker(1, VpMarker::Fixed, {0.1, 0.2, 0.05}, r.b))->target = {1, 0, 1};
         // The start values break all three limits: variable 4 is 0.2 above its bound, variable 5
         // is 0.3 below and variable 7 is 0.4 above. The guide belongs to variable 2, which is
         // index 1 in the array but number 2 in setGuideWeight.
         VpSysVarDesc& v = r.variables;
         v.limitType[3] = 2;
         v.lowerBound[3] = -0.1;
         v.upperBound[3] = 0.2;
         v.limitType[4] = -1;
         v.lowerBound[4] = 0.0;
         v.lowerWeight[4] = 3.0;
         v.limitType[6] = 1;
         v.upperBound[6] = 0.1;
         v.guides[1].value = 0.4;
         v.setGuideWeight(2, 5.0);
       }},
  };
}

struct BodyKind {
  const char* name;
  int type;
};
const BodyKind kBodyKinds[] = {{"Rigid", VpBone::Rigid},
                               {"ForeArm", VpBone::ForeArm},
                               {"Stretch", VpBone::Stretch},
                               {"ForeArm+Stretch", VpBone::ForeArm | VpBone::Stretch}};

// The kernels return half the derivative. A central difference divides by 2h, so half of it
// divides by 4h: for an error of x squared at x = 0.3 the expected gradient is 0.3, not 0.6.
TEST(ErrorKernelsTest, GradientIsHalfTheCentralDifferenceForEveryKindBodyAndRayRule) {
  for (VpRayRule rule : {VpRayRule::OneRay, VpRayRule::AnyRays}) {
    for (const BodyKind& body : kBodyKinds) {
      for (const Case& c : cases()) {
        std::string what = std::string(c.name) + ", " + body.name + (rule == VpRayRule::OneRay ? ", one ray" : ", any rays");
        // Kernel calls change markers, so each combination builds its own rig and starts from a
        // fresh state.
        Rig rig(body.type);
        c.build(rig);
        rig.prepare();
        VpVector x = startValues();
        VpVector reference = startValues();
        reference.scale(0.5);
        VpVector g(11);
        std::vector<double> weights;
        // A pair marks its second marker by changing the weight during the sum. The weights are
        // kept here to check that they are back after the calls.
        for (VpMarker* m : rig.markers) weights.push_back(m->weight);
        if (c.warmUp) VpPoseError(rig.s.root(), x, rig.variables, &g, &reference, 40.0, 0.3, rule);

        double e = VpPoseError(rig.s.root(), x, rig.variables, &g, &reference, 40.0, 0.3, rule);
        // A null gradient asks for the error alone, which has to be equal to the last bit, since
        // the line search compares errors from both kinds of call.
        double eOnly = VpPoseError(rig.s.root(), x, rig.variables, nullptr, &reference, 40.0, 0.3, rule);
        EXPECT_EQ(e, eOnly) << what;
        for (std::size_t k = 0; k < weights.size(); ++k) EXPECT_EQ(rig.markers[k]->weight, weights[k]) << what;
        EXPECT_GT(rig.variables.activeCount, 0) << what;
        for (uint32_t i = 0; i < 11; ++i) {
          // A variable that influences no marker is left out of the sum, and its gradient entry
          // must be 0 and not a leftover.
          if (!rig.variables.active[i]) {
            EXPECT_EQ(g[i], 0.0) << what << " variable " << i + 1;
            continue;
          }
          // A larger step would add truncation error and a smaller one would lose digits when the
          // two nearly equal errors are subtracted.
          const double h = 1e-6;
          VpVector xp(x), xm(x);
          xp[i] += h;
          xm[i] -= h;
          double ep = VpPoseError(rig.s.root(), xp, rig.variables, nullptr, &reference, 40.0, 0.3, rule);
          double em = VpPoseError(rig.s.root(), xm, rig.variables, nullptr, &reference, 40.0, 0.3, rule);
          double half = (ep - em) / (4.0 * h);
          // The tolerance is relative, with a floor: below 0.1 it stays at 1e-7, so gradients near
          // zero are not held to an impossible precision.
          EXPECT_NEAR(g[i], half, 1e-6 * std::max(std::fabs(half), 0.1)) << what << " variable " << i + 1;
        }
      }
    }
  }
}

TEST(ErrorKernelsTest, NamedKernelsFollowTheirRayRule) {
  Rig rig(VpBone::Rigid);
  VpMarker* m = rig.add(new VpMarker(1, VpMarker::Real, {0.2, -0.1, 0.1}, rig.b));
  addRays(m, {kRay1, kRay2});
  m->target = {0.3, 0.4, 0.5};
  rig.prepare();
  VpVector x = startValues(), g(11), g2(11);
  VpBone* root = rig.s.root();
  double standard = VpErrorAndGradient(root, x, rig.variables, g, nullptr, 0.0, 0.0);
  EXPECT_EQ(standard, VpLineSearchError(root, x, rig.variables, nullptr, 0.0, 0.0));
  EXPECT_EQ(standard, VpPoseError(root, x, rig.variables, &g2, nullptr, 0.0, 0.0, VpRayRule::OneRay));
  double alternative = VpErrorAndGradientAlt(root, x, rig.variables, g, nullptr, 0.0, 0.0);
  EXPECT_EQ(alternative, VpLineSearchErrorAlt(root, x, rig.variables, nullptr, 0.0, 0.0));
  EXPECT_EQ(alternative, VpPoseError(root, x, rig.variables, &g2, nullptr, 0.0, 0.0, VpRayRule::AnyRays));
  // The two rays make the rules give different results; without this check the equalities above
  // would also hold if both rules did the same.
  EXPECT_NE(standard, alternative);
}

// root - A translated by variables 1 to 3; one marker at A's origin.
struct PointRig {
  SkeletonBuilder s;
  VpSysVarDesc variables{3};
  VpBone* a;
  PointRig() {
    a = s.addBone("A", VpBone::kRootName, {0.0, 0.0, 0.0});
    s.translate(a, VpTransformation::XAxis, 1);
    s.translate(a, VpTransformation::YAxis, 2);
    s.translate(a, VpTransformation::ZAxis, 3);
  }
  double error(double x, double y, double z) {
    VpVector v(3);
    v[0] = x;
    v[1] = y;
    v[2] = z;
    return VpLineSearchError(s.root(), v, variables, nullptr, 0.0, 0.0);
  }
};

TEST(ErrorKernelsTest, OneRayRealKeepsItsErrorAlongTheRayAndAddsTheSquaredDistanceAcross) {
  PointRig rig;
  VpMarker* m = new VpMarker(1, VpMarker::Real, {}, rig.a);
  // The ray runs along x at y = 0.2, so a marker at the origin is 0.2 away and the error is 0.04
  // for any x. The ray weight of 2.5 does not scale it. Moving 0.3 in z adds 0.09.
  m->rays.append(VpInitWeightImage_t{2.5, {-5.0, 0.2, 0.0}, {1.0, 0.0, 0.0}});
  VpBuildHierarchy(rig.s.root());
  VpCountMarkedBones(rig.s.root(), rig.variables);
  EXPECT_NEAR(rig.error(0.0, 0.0, 0.0), 0.04, 1e-15);
  EXPECT_NEAR(rig.error(0.7, 0.0, 0.0), 0.04, 1e-15);
  EXPECT_NEAR(rig.error(-3.0, 0.0, 0.0), 0.04, 1e-15);
  EXPECT_NEAR(rig.error(0.7, 0.0, 0.3), 0.04 + 0.09, 1e-15);
}

TEST(ErrorKernelsTest, CountedWeightsOfZeroLeaveTheMarkerErrorUnscaled) {
  PointRig rig;
  VpMarker* m = new VpMarker(1, VpMarker::GlobalDirection, {0.0, 0.0, 1.0}, rig.a);
  m->target = {0.0, 0.0, 1.0};
  // The counted weight is the divisor of the marker error. When it is 0 the division has to be
  // skipped, or the result would be infinite.
  m->weight = 0.0;
  rig.variables.limitType[0] = 1;
  rig.variables.upperBound[0] = 0.5;
  rig.variables.upperWeight[0] = 2.0;
  VpBuildHierarchy(rig.s.root());
  VpCountMarkedBones(rig.s.root(), rig.variables);
  EXPECT_NEAR(rig.error(0.0, 0.0, 0.0), 0.0002, 1e-18);
  // The limit term is added after normalisation; a value on the bound adds nothing.
  EXPECT_NEAR(rig.error(0.5, 0.0, 0.0), 0.0002, 1e-18);
  // The value is 0.25 above the bound of 0.5, so the limit adds 2 * 0.0625 = 0.125.
  EXPECT_NEAR(rig.error(0.75, 0.0, 0.0), 0.0002 + 2.0 * 0.0625, 1e-15);
}

TEST(ErrorKernelsTest, DirectionTermsAndTheComponentTermCountAsSpecified) {
  // The term tests call VpAddMarkerTerm directly and set modelPosition by hand, so no skeleton is
  // posed. The markers belong to the bone, which frees them when it goes out of scope.
  VpBone bone("A", VpBone::kRootName, VpFrame(), nullptr, 0);
  VpTermSums sums;
  VpMarker* aligned = new VpMarker(1, VpMarker::GlobalDirection, {}, &bone);
  aligned->modelPosition = {0.0, 0.6, 0.8};
  aligned->target = {0.0, 0.6, 0.8};
  VpAddMarkerTerm(*aligned, VpRayRule::OneRay, sums);
  EXPECT_NEAR(sums.error, 0.0002, 1e-16);
  EXPECT_EQ(sums.weight, 1.0);

  VpTermSums pair;
  VpMarker* p1 = new VpMarker(2, VpMarker::DirectionPair, {}, &bone);
  VpMarker* p2 = new VpMarker(3, VpMarker::DirectionPair, {}, &bone, p1);
  p1->modelPosition = p2->modelPosition = {0.0, 0.0, 1.0};
  VpAddMarkerTerm(*p1, VpRayRule::OneRay, pair);
  VpAddMarkerTerm(*p2, VpRayRule::OneRay, pair);
  // An aligned pair adds -1, so a sum of terms can be negative. The pair counts its weight once,
  // although both markers are visited.
  EXPECT_EQ(pair.error, -1.0);
  EXPECT_EQ(pair.weight, 1.0);
  EXPECT_EQ(p1->weight, 1.0);
  EXPECT_EQ(p2->weight, 1.0);

  VpTermSums component;
  VpMarker* fixed = new VpMarker(4, VpMarker::Fixed, {}, &bone);
  VpMarker* m = new VpMarker(5, VpMarker::OneGlobalComponent, {}, &bone);
  m->referenceMarker = fixed;
  m->weight = 1.5;
  m->componentDirection = {1.0, 0.0, 0.0};
  m->modelPosition = {2.0, 7.0, 7.0};
  fixed->target = {0.0, 0.0, 0.0};
  VpAddMarkerTerm(*m, VpRayRule::OneRay, component);
  // Only the x difference of 2 counts, so the error is 1.5 * 4 = 6 and the 7s have no effect. One
  // component of three counts a third of the weight, 1.5 / 3 = 0.5.
  EXPECT_EQ(component.weight, 0.5);
  EXPECT_EQ(component.error, 6.0);
}

TEST(ErrorKernelsTest, RayLessPairAddsOneErrorAndArtificialWithoutRaysOnlyPulls) {
  VpBone bone("A", VpBone::kRootName, VpFrame(), nullptr, 0);
  VpMarker* real = new VpMarker(1, VpMarker::Real, {}, &bone);
  VpMarker* twin = new VpMarker(2, VpMarker::Double, {}, &bone, real);
  real->weight = 2.0;
  real->modelPosition = {1.0, 0.0, 0.0};
  twin->modelPosition = {0.0, 0.0, 0.0};
  VpTermSums sums;
  // The first marker reached adds nothing and turns its partner's weight negative as a mark. The
  // second sees the mark, restores its weight and adds the term for both: (2 + 1) * 1 = 3 at
  // distance 1.
  VpAddMarkerTerm(*real, VpRayRule::OneRay, sums);
  EXPECT_EQ(sums.error, 0.0);
  EXPECT_EQ(twin->weight, -1.0);
  VpAddMarkerTerm(*twin, VpRayRule::OneRay, sums);
  EXPECT_EQ(sums.error, 3.0);
  EXPECT_EQ(sums.weight, 3.0);
  EXPECT_EQ(twin->weight, 1.0);

  VpMarker* a1 = new VpMarker(3, VpMarker::Artificial, {}, &bone);
  VpMarker* a2 = new VpMarker(4, VpMarker::Artificial, {}, &bone, a1);
  a1->modelPosition = {1.0, 0.0, 0.0};
  VpTermSums artificial;
  // a2 has no rays, so it adds no error itself and instead gives a1 one entry in each ray array.
  // When a1 is visited it uses them, adds the squared distance of 1 and empties the arrays again.
  VpAddMarkerTerm(*a2, VpRayRule::OneRay, artificial);
  EXPECT_EQ(artificial.error, 0.0);
  ASSERT_EQ(a1->rays.count(), 1);
  EXPECT_EQ(a1->rays[0].weight, 1.0);
  ASSERT_EQ(a1->rayWeights.count(), 1);
  EXPECT_EQ(a1->rayWeights[0], 1.0);
  EXPECT_EQ(a1->rayTargets.count(), 1);
  VpAddMarkerTerm(*a1, VpRayRule::OneRay, artificial);
  EXPECT_EQ(artificial.error, 1.0);
  EXPECT_EQ(a1->rays.count(), 0);
}

TEST(ErrorKernelsTest, AnArtificialPairRefillsItsRayArraysFromTheBlocksItKept) {
  VpBone bone("A", VpBone::kRootName, VpFrame(), nullptr, 0);
  VpMarker* a1 = new VpMarker(3, VpMarker::Artificial, {}, &bone);
  VpMarker* a2 = new VpMarker(4, VpMarker::Artificial, {}, &bone, a1);
  a1->modelPosition = {1.0, 0.0, 0.0};
  VpTermSums sums;
  VpAddMarkerTerm(*a2, VpRayRule::OneRay, sums);  // a1 gets one ray of each
  // The snapshot comes after the first fill, so the blocks allocated by that call are not counted.
  const allocation_counter::Snapshot before = allocation_counter::now();
  for (int call = 0; call < 3; ++call) {
    // The entries are overwritten with other values, so that a refill which only raised the count
    // again would show the old numbers.
    a1->rays[0] = {5.0, {1.0, 2.0, 3.0}, {0.0, 0.0, 1.0}};
    a1->rayWeights[0] = 7.0;
    a1->rayTargets[0] = {4.0, 5.0, 6.0};
    VpAddMarkerTerm(*a1, VpRayRule::OneRay, sums);
    EXPECT_EQ(a1->rays.count(), 0) << call;
    EXPECT_EQ(a1->rayWeights.count(), 0) << call;
    EXPECT_EQ(a1->rayTargets.count(), 0) << call;
    VpAddMarkerTerm(*a2, VpRayRule::OneRay, sums);
    // New entries, in the blocks kept.
    ASSERT_EQ(a1->rays.count(), 1) << call;
    ASSERT_EQ(a1->rayWeights.count(), 1) << call;
    ASSERT_EQ(a1->rayTargets.count(), 1) << call;
    EXPECT_EQ(a1->rays[0].weight, 1.0) << call;
    EXPECT_EQ(a1->rays[0].origin.x, 0.0) << call;
    EXPECT_EQ(a1->rayWeights[0], 1.0) << call;
    EXPECT_EQ(a1->rayTargets[0].z, 0.0) << call;
  }
  // The snapshots also span the checks in the loop. That is fine while they pass, since the
  // messages after << are built only on failure.
  EXPECT_EQ(allocation_counter::allocationsBetween(before, allocation_counter::now()), 0u);
}

TEST(ErrorKernelsTest, QuadrantCosineGivesNegativeZeroAtHalfPiAndMinusOneAtPi) {
  // The cosine is the root of 1 - sin squared, with its sign taken from the quadrant. Half pi
  // counts as the second quadrant, so the root 0 gets a minus sign; -0.0 equals 0.0, hence the
  // separate signbit check.
  double halfPi = M_PI / 2.0;
  double c = VpQuadrantCosine(halfPi, std::sin(halfPi));
  EXPECT_EQ(c, 0.0);
  EXPECT_TRUE(std::signbit(c));
  EXPECT_EQ(VpQuadrantCosine(M_PI, std::sin(M_PI)), -1.0);
  // The angles cover all four quadrants, from both the positive and the negative side.
  for (double v : {0.3, 1.4, 2.0, 3.5, 4.9, 6.0, -2.5, -0.7})
    EXPECT_NEAR(VpQuadrantCosine(v, std::sin(v)), std::cos(v), 1e-12) << v;
  // No quadrant beyond the integer range: the positive root (a NaN angle gives NaN).
  const double root = std::sqrt(1.0 - 0.6 * 0.6);
  EXPECT_EQ(VpQuadrantCosine(1e300, 0.6), root);
  EXPECT_EQ(VpQuadrantCosine(-HUGE_VAL, 0.6), root);
  EXPECT_TRUE(std::isnan(VpQuadrantCosine(std::nan(""), std::nan(""))));
}

TEST(ErrorKernelsTest, KernelCallsOnTheFixtureRepeatExactlyAndVanishAtTheTruePose) {
  SkeletonFixture f;
  VpVector x, g(f.variables().variableCount);
  // The observations and the true pose must be of the same frame, because the error vanishes only
  // when the rays meet the markers.
  f.observe(3);
  f.truePose(3, x);
  double e1 = VpErrorAndGradient(f.root(), x, f.variables(), g, nullptr, 2000.0, 0.0);
  double e2 = VpErrorAndGradient(f.root(), x, f.variables(), g, nullptr, 2000.0, 0.0);
  // Exact equality shows that the first call leaves nothing behind that changes the second. The
  // positive weights below show that no pair is left marked as half visited.
  EXPECT_EQ(e1, e2);
  for (VpMarker* m : f.markers()) EXPECT_GT(m->weight, 0.0);
  EXPECT_LT(e1, 1e-20);
}

}  // namespace
