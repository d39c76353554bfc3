#include <gtest/gtest.h>

#include "contrib/rx3/sources/effects/rx3_effects.h"

namespace {

TEST(RX3EFFects, CountsOfEachGeometryType) {
  struct Case {
    u16 type;
    u32 n;
    u32 strips;
    u32 vertices, indices, triangles;
  };
  const Case cases[] = {
      {RX3_EFFects::kTypeLines, 0, 1, 4, 6, 2},
      {RX3_EFFects::kTypeLightning, 3, 1, 10, 24, 8},
      {RX3_EFFects::kTypeFlares, 0, 1, 6, 12, 4},
      {RX3_EFFects::kTypeFlares, 1, 1, 6, 12, 4},
      {RX3_EFFects::kTypeFlares, 10, 1, 14, 90, 30},
      {RX3_EFFects::kTypeLasso, 2, 3, 24, 54, 18},
      {RX3_EFFects::kTypeLasso, 2, 1, 8, 18, 6},
      {RX3_EFFects::kTypeNone, 5, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RX3_EFFects effect;
    effect.SetIntParam(RX3_EFFects::kParamEffectType, c.type);
    effect.SetLightningSegments(c.n);
    effect.SetFlareCount(c.n);
    effect.SetLassoSegments(c.n);
    effect.SetLassoStrips(c.strips);
    effect.ComputeCounts();
    EXPECT_EQ(effect.GetElementCount(), 1u) << c.type << "/" << c.n;
    EXPECT_EQ(effect.GetVertexCount(), c.vertices) << c.type << "/" << c.n;
    EXPECT_EQ(effect.GetIndexCount(), c.indices) << c.type << "/" << c.n;
    EXPECT_EQ(effect.GetTriangleCount(), c.triangles) << c.type << "/" << c.n;
    EXPECT_EQ(effect.HasDynamicIndices(), c.type == RX3_EFFects::kTypeFlares ? 1u : 0u);
  }
  // The lasso's strip switch: 1 draws two strips.
  RX3_EFFects lasso;
  lasso.SetEffectType(RX3_EFFects::kTypeLasso);
  lasso.SetLassoSegments(2);
  lasso.SetLassoStripSwitch(1);
  lasso.ComputeCounts();
  EXPECT_EQ(lasso.GetVertexCount(), 16u);
}

TEST(RX3EFFects, ChangedFlareOrSegmentCountRebuildsOnce) {
  RX3_EFFects flares;
  flares.SetEffectType(RX3_EFFects::kTypeFlares);
  flares.SetFlareCount(4);
  flares.ComputeCounts();
  EXPECT_EQ(flares.GetBuildCount(), 1u);
  EXPECT_TRUE(flares.HasGeometry());
  flares.ComputeCounts();
  EXPECT_EQ(flares.GetBuildCount(), 1u);
  flares.SetFlareCount(7);
  flares.ComputeCounts();
  flares.ComputeCounts();
  EXPECT_EQ(flares.GetBuildCount(), 2u);

  RX3_EFFects lightning;
  lightning.SetEffectType(RX3_EFFects::kTypeLightning);
  lightning.SetLightningSegments(3);
  lightning.ComputeCounts();
  lightning.SetLightningSegments(5);
  lightning.ComputeCounts();
  lightning.ComputeCounts();
  EXPECT_EQ(lightning.GetBuildCount(), 2u);
  EXPECT_EQ(lightning.GetVertexCount(), 14u);

  // Lines have no count to follow: nothing is rebuilt by the counts.
  RX3_EFFects lines;
  lines.SetEffectType(RX3_EFFects::kTypeLines);
  lines.ComputeCounts();
  EXPECT_EQ(lines.GetBuildCount(), 0u);

  lines.SetVectorParam(RX3_EFFects::kParamBoundsMin, {-2.0f, -3.0f, -4.0f});
  lines.SetVectorParam(RX3_EFFects::kParamBoundsMax, {2.0f, 3.0f, 4.0f});
  EXPECT_EQ(lines.GetBoundsMin().y, -3.0f);
  EXPECT_EQ(lines.GetBoundsMax().z, 4.0f);
}

}  // namespace
