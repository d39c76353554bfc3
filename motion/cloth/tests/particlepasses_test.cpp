#include <gtest/gtest.h>

#include <cmath>

#include "motion/cloth/cpusolver.h"
#include "motion/cloth/frameattachment.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/particlecoefficients.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::ClothConstraintTables;
using Motion::ClothFeatureFlags;
using Motion::ClothFrameAttachment;
using Motion::GridCloth;
using Motion::Vector4;

class MotionClothPasses : public RunningMotionLibrary {};

void ExpectAt(const Vector4& v, f32 x, f32 y, f32 z, f32 tolerance, const char* what) {
  EXPECT_NEAR(x, v.x, tolerance) << what;
  EXPECT_NEAR(y, v.y, tolerance) << what;
  EXPECT_NEAR(z, v.z, tolerance) << what;
}

struct Sheet {
  explicit Sheet(ClothFeatureFlags flags) : cloth(4, 1, flags, 0, 0, nullptr, 0) { solver.Begin(&cloth); }
  ~Sheet() { solver.End(); }
  Motion::QuantizedTable& Table(u32 slot) { return cloth.m_Tables.m_Tables[slot]; }
  GridCloth cloth;
  Motion::GridClothSolver solver;
  alignas(16) Vector4 reference[4] = {};
  alignas(16) Vector4 normals[4] = {};
};

ClothFeatureFlags With(std::initializer_list<u32> bytes) {
  ClothFeatureFlags flags{};
  flags[7] = 1;
  for (u32 b : bytes) flags[b] = 1;
  return flags;
}

// MaxDistance: a byte at or above the magic value leaves its particle however far; an
// active one is put on its sphere. MaxDistanceUniform: every particle.
TEST_F(MotionClothPasses, MaxDistance) {
  Sheet s(With({4}));
  s.cloth.m_ReferenceVertices = {s.reference, 4};
  auto& table = s.Table(ClothConstraintTables::kMaxDistance);
  table.scale = 0.1f;
  table.magic = 1.0f;
  table.bytes[0] = 10;  // 1.0: at the magic value
  table.bytes[1] = 5;   // 0.5
  table.bytes[2] = 5;
  s.cloth.m_Vertices.data[0] = {3, 0, 0, 0};
  s.cloth.m_Vertices.data[1] = {0, 3, 0, 0};
  s.cloth.m_Vertices.data[2] = {0, 0.2f, 0, 0};
  s.solver.SolveConstraints(4);
  ExpectAt(s.cloth.m_Vertices.data[0], 3, 0, 0, 0, "inactive");
  ExpectAt(s.cloth.m_Vertices.data[1], 0, 0.5f, 0, 1e-3f, "pulled onto its sphere");
  ExpectAt(s.cloth.m_Vertices.data[2], 0, 0.2f, 0, 0, "inside its sphere");
  s.solver.MaxDistanceUniform(0.1f);
  ExpectAt(s.cloth.m_Vertices.data[0], 0.1f, 0, 0, 1e-3f, "uniform");
}

// BackStop 0: a particle behind its reference surface is put on it, one in front stays.
TEST_F(MotionClothPasses, BackStop) {
  Sheet s(With({3}));
  for (Vector4& n : s.normals) n = {0, 0, 1, 0};
  s.cloth.m_ReferenceVertices = {s.reference, 4};
  s.cloth.m_ReferenceNormals = {s.normals, 4};
  auto& table = s.Table(ClothConstraintTables::kBackStop);
  table.magic = 1.0f;
  s.cloth.m_Vertices.data[0] = {1, 0, -0.5f, 0};
  s.cloth.m_Vertices.data[1] = {1, 0, 0.3f, 0};
  s.solver.SolveConstraints(3);
  ExpectAt(s.cloth.m_Vertices.data[0], 1, 0, 0, 1e-6f, "behind");
  ExpectAt(s.cloth.m_Vertices.data[1], 1, 0, 0.3f, 0, "in front");
}

// Stretching with two attachments whose spheres do not overlap: the particle ends on the
// second one's sphere.
TEST_F(MotionClothPasses, StretchingAppliesTheSecondAttachmentLast) {
  ClothFeatureFlags flags = With({6});
  flags[7] = 2;
  Sheet s(flags);
  auto& table = s.Table(ClothConstraintTables::kStretching);
  table.scale = 0.1f;
  table.magic = 20.0f;
  for (u32 i = 0; i < 32; ++i) table.bytes[i] = 255;  // 25.5: inactive
  table.bytes[0] = table.bytes[1] = 10;               // particle 0: 1.0 from particles 1 and 2
  s.cloth.m_Tables.m_AttachedPoints[0] = 1;
  s.cloth.m_Tables.m_AttachedPoints[1] = 2;
  s.cloth.m_Vertices.data[0] = {-3, 0, 0, 0};
  s.cloth.m_Vertices.data[1] = {0, 0, 0, 0};
  s.cloth.m_Vertices.data[2] = {5, 0, 0, 0};
  s.solver.SolveConstraints(5);
  ExpectAt(s.cloth.m_Vertices.data[0], 4, 0, 0, 5e-3f, "on the second sphere");
  ExpectAt(s.cloth.m_Vertices.data[2], 5, 0, 0, 0, "the attached particle stays");
}

// FollowReference at the teleport distance: every particle on its reference, its previous
// position where it was; the record keeps the reference and the factor.
TEST_F(MotionClothPasses, FollowReferenceTeleports) {
  Sheet s(With({22}));
  ASSERT_NE(nullptr, s.cloth.m_ReferenceMotion);
  for (u32 i = 0; i < 4; ++i) {
    s.reference[i] = {static_cast<f32>(i), 10, 0, 0};
    s.cloth.m_Vertices.data[i] = {static_cast<f32>(i), 0, 0, i == 2 ? -1.0f : 0.0f};
  }
  s.cloth.m_ReferenceVertices = {s.reference, 4};
  s.cloth.m_ReferenceMotion->m_Factor = 0.25f;
  s.cloth.m_ReferenceMotion->m_MotionAmount = s.cloth.m_Settings.m_ReferenceFollowing.teleportDistance;
  s.solver.FollowReference();
  for (u32 i = 0; i < 4; ++i) {
    ExpectAt(s.cloth.m_Vertices.data[i], static_cast<f32>(i), 10, 0, 0, "teleported");
    EXPECT_EQ(i == 2 ? -1.0f : 0.0f, s.cloth.m_Vertices.data[i].w);
    ExpectAt(s.cloth.m_PreviousVertices.data[i], static_cast<f32>(i), 0, 0, 0, "previous");
    ExpectAt(s.cloth.m_ReferenceMotion->m_Positions.data[i], static_cast<f32>(i), 10, 0, 0, "kept");
  }
  EXPECT_EQ(0.25f, s.cloth.m_ReferenceMotion->m_PreviousFactor);
}

// ReferenceBlend 1 puts simulated particles on their reference, 0 leaves them; driven
// particles never move; the per-particle table blends by its value.
TEST_F(MotionClothPasses, ReferenceBlend) {
  for (f32 factor : {1.0f, 0.0f}) {
    Sheet s(With({5}));
    for (u32 i = 0; i < 4; ++i) {
      s.reference[i] = {0, 0, 1, 0};
      s.cloth.m_Vertices.data[i] = {2, 0, 0, i == 1 ? -1.0f : 0.0f};
    }
    s.cloth.m_ReferenceVertices = {s.reference, 4};
    s.cloth.m_Settings.m_ReferenceBlend = factor;
    s.solver.SolveConstraints(6);
    ExpectAt(s.cloth.m_Vertices.data[0], 2 - 2 * factor, 0, factor, 0, "simulated");
    ExpectAt(s.cloth.m_Vertices.data[1], 2, 0, 0, 0, "driven");
  }
  Sheet s(With({5, 34}));
  s.reference[0] = {0, 0, 1, 0};
  s.cloth.m_ReferenceVertices = {s.reference, 4};
  s.cloth.m_Vertices.data[0] = {2, 0, 0, 0};
  auto& table = s.cloth.m_Coefficients->m_Tables[Motion::ClothParticleCoefficients::kReferenceBlend];
  table.bytes[0] = 1;
  table.scale = 0.25f;
  s.solver.SolveConstraints(6);
  ExpectAt(s.cloth.m_Vertices.data[0], 1.5f, 0, 0.25f, 1e-6f, "per-particle");
}

// A frame attachment over six particles: points 0 to 3 span the axes, point 4 has weight
// 0, point 5 is off its place; directions 0 to 2 are x, y and z, 3 repeats x, 4 cancels,
// 5 lies 3 degrees off y.
struct AttachedSheet {
  AttachedSheet() : cloth(8, 1, With({}), 0, 0, nullptr, 0) {
    const Vector4 local[6] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 1, 0}, {1, 1, 0, 0}};
    const f32 a = 3.0f * 3.14159265f / 180.0f;
    EXPECT_TRUE(attachment.m_Points.Resize(7, 16));
    for (u32 i = 0; i < 6; ++i) {
      attachment.m_Points[i] = {local[i].x, local[i].y, local[i].z, static_cast<u16>(i),
                                static_cast<u16>(i == 4 ? 0 : 65535)};
      cloth.m_Vertices.data[i] = local[i];
      cloth.m_PreviousVertices.data[i] = local[i];
    }
    attachment.m_Points[6] = {std::sin(a), std::cos(a), 0, 6, 0};
    cloth.m_Vertices.data[6] = {std::sin(a), std::cos(a), 0, 0};
    cloth.m_Vertices.data[4] = {3, 3, 3, 0};
    cloth.m_Vertices.data[5] = {1.5f, 1, 0, 0};
    cloth.m_PreviousVertices.data[5] = {1.4f, 1, 0, 0};
    cloth.m_Vertices.data[0].w = -1.0f;                 // pinned, still pulled
    attachment.m_RestCentroid = {0.4f, 0.4f, 0.2f, 0};  // of points 0 to 3 and 5
    const u16 ends[6][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 1}, {0, 0}, {0, 6}};
    const Vector4 rests[6] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0},
                              {1, 0, 0, 0}, {1, 0, 0, 0}, {std::sin(a), std::cos(a), 0, 0}};
    for (u32 k = 0; k < 6; ++k) {
      attachment.m_Directions[k].rest = rests[k];
      attachment.m_Directions[k].terms[0] = {ends[k][0], ends[k][1], 1.0f};
      for (u32 t = 1; t < 4; ++t) attachment.m_Directions[k].terms[t] = {0, 0, 0.0f};
    }
  }
  void Apply(f32 dt) {
    Motion::FrameAttachmentSolver solver;
    solver.Init(&cloth, &attachment);
    solver.Apply(dt);
  }
  GridCloth cloth;
  ClothFrameAttachment attachment;
};

// No chosen pair: the most perpendicular valid pair, the first of equal ones, (0, 1);
// a pair within 5 degrees of perpendicular stays; a parallel one is replaced (-2: by
// any other pair; several tie there).
TEST_F(MotionClothPasses, FrameAttachmentChoosesItsPair) {
  struct Case {
    const char* name;
    s32 first, second, chosenFirst, chosenSecond;
  };
  for (const Case& c : {Case{"no pair yet", -1, -1, 0, 1}, Case{"3 degrees off stays", 0, 5, 0, 5},
                        Case{"parallel is replaced", 0, 3, -2, -2}}) {
    AttachedSheet s;
    s.attachment.SetChosenPair(c.first, c.second);
    s.Apply(0.0f);
    s32 first = 0, second = 0;
    s.attachment.GetChosenPair(&first, &second);
    if (c.chosenFirst == -2) {
      EXPECT_FALSE(first == c.first && second == c.second) << c.name;
      EXPECT_LT(first, second) << c.name;
      continue;
    }
    EXPECT_EQ(c.chosenFirst, first) << c.name;
    EXPECT_EQ(c.chosenSecond, second) << c.name;
  }
}

// Weight 1 and dt 1 put every weighted particle on its target (the frame is unturned,
// the centroid moved by point 5's offset / 5), their velocities kept, the pinned one
// too; weight 0 neither moves nor counts.
TEST_F(MotionClothPasses, FrameAttachmentPullsOntoTheTargets) {
  AttachedSheet s;
  s.Apply(1.0f);
  const Vector4* x = s.cloth.m_Vertices.data;
  ExpectAt(x[0], 0.1f, 0, 0, 1e-5f, "pinned point 0");
  EXPECT_EQ(-1.0f, x[0].w);
  ExpectAt(x[1], 1.1f, 0, 0, 1e-5f, "point 1");
  ExpectAt(x[5], 1.1f, 1, 0, 1e-5f, "point 5");
  ExpectAt(x[4], 3, 3, 3, 0, "weight 0");
  const Vector4& p = s.cloth.m_PreviousVertices.data[5];
  ExpectAt({x[5].x - p.x, x[5].y - p.y, x[5].z - p.z, 0}, 0.1f, 0, 0, 1e-5f, "velocity kept");
  ExpectAt(s.cloth.m_PreviousVertices.data[1], 1.1f, 0, 0, 1e-5f, "a still point stays still");
}

// An attachment whose weights are all 0 has no centroid: nothing moves.
TEST_F(MotionClothPasses, FrameAttachmentWithoutWeightLeavesItsParticles) {
  AttachedSheet s;
  for (u32 i = 0; i < s.attachment.m_Points.count; ++i) s.attachment.m_Points[i].weight = 0;
  s.Apply(1.0f);
  ExpectAt(s.cloth.m_Vertices.data[5], 1.5f, 1, 0, 0, "point 5");
  ExpectAt(s.cloth.m_Vertices.data[0], 0, 0, 0, 0, "point 0");
}

}  // namespace
