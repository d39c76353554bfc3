/*
 * Checks how a geometry builder grows the arrays of the visual it creates. Reserve makes the
 * visual and sizes its per-point arrays, ReserveElement sizes the triangles of one element, and
 * Commit writes the reserved sizes into the visual as its counts. Release ends the work, either
 * deleting the visual or leaving it, emptied, to the caller. Capacities only grow, and growing
 * keeps the data already written.
 */
#include <gtest/gtest.h>

#include "contrib/rx3/sources/visuals/geometric/rx3_dynamicgeometry.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"

namespace {

TEST(RX3DynamicGeometry, FirstReserveCreatesTheVisualAndSmallerOnesChangeNothing) {
  RX3_DynamicGeometry builder;
  ASSERT_TRUE(builder.Reserve(2, 512, 512));
  RX3_geometric* visual = builder.GetVisual();
  ASSERT_NE(visual, nullptr);
  EXPECT_EQ(builder.GetElementCount(), 2u);
  EXPECT_EQ(visual->GetElementCount(), 2u);
  EXPECT_EQ(builder.GetPointCapacity(), 512u);
  EXPECT_EQ(builder.GetUVCapacity(), 512u);
  ASSERT_NE(visual->GetPoints(), nullptr);
  ASSERT_NE(visual->GetNormals(), nullptr);
  ASSERT_NE(visual->GetTangents(), nullptr);
  ASSERT_NE(visual->GetBinormals(), nullptr);
  ASSERT_NE(visual->GetUV0(), nullptr);
  RX3_VertexColorLayer* layer = visual->GetVertexColorLayer(0);
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->colorCount, 512u);
  EXPECT_EQ(layer->colors[0], 0xFF000000u);
  EXPECT_EQ(layer->colors[511], 0xFF000000u);
  EXPECT_EQ(visual->GetElement(1)->triangles, nullptr);
  // Every grown array is writable to its end.
  visual->GetPoints()[511] = {1, 2, 3};
  visual->GetBinormals()[511] = {1, 2, 3};
  static_cast<u8*>(visual->GetUV0())[512 * 8 - 1] = 1;

  // The address is kept to show that a smaller request does not reallocate: 1, 100 and 10 are all
  // below the 2, 512 and 512 held.
  const mth::Vector3* points = visual->GetPoints();
  ASSERT_TRUE(builder.Reserve(1, 100, 10));
  EXPECT_EQ(builder.GetVisual(), visual);
  EXPECT_EQ(visual->GetPoints(), points);
  EXPECT_EQ(builder.GetElementCount(), 2u);
  EXPECT_EQ(builder.GetPointCapacity(), 512u);
  EXPECT_EQ(builder.GetUVCapacity(), 512u);
  EXPECT_EQ(visual->GetVertexColorLayers()->GetCount(), 1u);

  // Growing keeps what was written and gives the new points the layer's default colour.
  layer->colors[0] = 0x11223344u;
  ASSERT_TRUE(builder.Reserve(3, 600, 512));
  EXPECT_EQ(visual->GetElementCount(), 3u);
  EXPECT_EQ(builder.GetElementCapacity(2), 0u);
  EXPECT_EQ(visual->GetPoints()[511], (mth::Vector3{1, 2, 3}));
  // Point 599 is the last of the 88 added by growing from 512 to 600, and added normals are
  // zeroed.
  EXPECT_EQ(visual->GetNormals()[599], (mth::Vector3{0, 0, 0}));
  EXPECT_EQ(layer->colorCount, 600u);
  EXPECT_EQ(layer->colors[0], 0x11223344u);
  EXPECT_EQ(layer->colors[599], 0xFF000000u);
  builder.Release(true);
  EXPECT_EQ(builder.GetVisual(), nullptr);
  EXPECT_EQ(builder.GetElementCount(), 0u);
}

TEST(RX3DynamicGeometry, ElementsGrowTheirTrianglesAndCommitHandsTheCountsOver) {
  RX3_DynamicGeometry builder;
  builder.ReserveElement(0, 10);  // no elements yet: ignored
  EXPECT_EQ(builder.GetVisual(), nullptr);
  ASSERT_TRUE(builder.Reserve(2, 16, 8));
  RX3_geometric* visual = builder.GetVisual();
  EXPECT_TRUE(builder.ReserveElement(2, 10));  // past the count: ignored
  EXPECT_EQ(builder.GetElementCapacity(2), 0u);
  ASSERT_TRUE(builder.ReserveElement(1, 10));
  EXPECT_EQ(builder.GetElementCapacity(1), 10u);
  RX3_GeometricElement* element = visual->GetElement(1);
  ASSERT_NE(element->triangles, nullptr);
  // Index 9 is the last of the 10 reserved triangles; the value must survive the growth to 40
  // below.
  element->triangles[9].points[2] = 15;
  ASSERT_TRUE(builder.ReserveElement(1, 4));  // smaller: nothing changes
  EXPECT_EQ(builder.GetElementCapacity(1), 10u);
  ASSERT_TRUE(builder.ReserveElement(1, 40));
  EXPECT_EQ(element->triangles[9].points[2], 15);
  EXPECT_EQ(element->triangles[39].points[0], 0);
  EXPECT_EQ(visual->GetElement(0)->triangles, nullptr);

  // Reserving alone leaves the visual's counts at 0; they change at Commit.
  EXPECT_EQ(visual->GetPointCount(), 0u);
  builder.Commit();
  EXPECT_EQ(visual->GetPointCount(), 16u);
  EXPECT_EQ(visual->GetNormalCount(), 16u);
  EXPECT_EQ(visual->GetUV0Count(), 8u);
  EXPECT_EQ(visual->GetElementCount(), 2u);
  // Element 0 never had triangles reserved, so it commits 0, while element 1 commits its whole
  // capacity of 40.
  EXPECT_EQ(visual->GetElement(0)->triangleCount, 0u);
  EXPECT_EQ(visual->GetElement(1)->triangleCount, 40u);

  // Release without deleting leaves the visual empty and the builder cleared.
  builder.Release(false);
  EXPECT_EQ(builder.GetVisual(), nullptr);
  EXPECT_EQ(visual->GetPointCount(), 0u);
  EXPECT_EQ(visual->GetElementCount(), 0u);
  // Release(false) handed the visual over, so it is deleted here.
  delete visual;
  builder.Release(true);  // no visual: nothing happens
}

TEST(RX3DynamicGeometry, PackedUVVisualsTakeFourByteEntries) {
  RX3_DynamicGeometry builder;
  ASSERT_TRUE(builder.Reserve(1, 4, 0));
  // The flag has to be set before any texture coordinates are reserved, because it decides the
  // entry size. The first Reserve asks for 0 of them just to get the visual.
  builder.GetVisual()->SetFlags(RX3_geometric::kShortUV0);
  ASSERT_TRUE(builder.Reserve(1, 4, 100));
  ASSERT_NE(builder.GetVisual()->GetUV0(), nullptr);
  // 100 entries of 4 bytes.
  static_cast<u8*>(builder.GetVisual()->GetUV0())[399] = 7;
  ASSERT_TRUE(builder.Reserve(1, 4, 200));
  EXPECT_EQ(static_cast<u8*>(builder.GetVisual()->GetUV0())[399], 7);
  // 200 entries of 4 bytes end at byte 799; the added half is zeroed.
  EXPECT_EQ(static_cast<u8*>(builder.GetVisual()->GetUV0())[799], 0);
  builder.Release(true);
}

}  // namespace
