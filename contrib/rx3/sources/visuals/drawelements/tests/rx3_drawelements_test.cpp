#include <gtest/gtest.h>

#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "engine/grd/grd_geometrybinding.h"

TEST(RX3DrawElements, PrimitiveTable) {
  struct Case {
    u32 kind, n, code, count;
    bool indexed;
  };
  const Case cases[] = {
      {0, 10, 0, 3, true}, {1, 2, 4, 0, true}, {1, 5, 4, 3, true}, {2, 2, 7, 0, true},
      {2, 6, 7, 4, true},  {3, 10, 2, 2, true}, {4, 10, 0, 3, false}, {9, 7, 0, 2, false},
  };
  for (const Case& c : cases) {
    const RX3_DevicePrimitive p = RX3_GetDevicePrimitive(c.kind, c.n);
    EXPECT_EQ(p.code, c.code) << c.kind << " " << c.n;
    EXPECT_EQ(p.count, c.count) << c.kind << " " << c.n;
    EXPECT_EQ(!p.clearsIndexed, c.indexed) << c.kind << " " << c.n;
  }
}

TEST(RX3DrawElements, MaterialRangeWritesTheBindingsRange) {
  GRD_GeometryBinding* binding = GRD_GeometryBinding::Create(1, 2, 0);
  ASSERT_NE(binding, nullptr);
  ASSERT_TRUE(RX3_AddMaterialRange(binding, 6, 10, 3));
  ASSERT_TRUE(RX3_AddMaterialRange(binding, 0, 9, 4));
  ASSERT_EQ(binding->rangeCount, 2);
  EXPECT_EQ(binding->Ranges()[0].start, 6u);
  EXPECT_EQ(binding->Ranges()[0].primitiveCount, 2u);
  EXPECT_EQ(binding->Ranges()[0].kind, 2);
  EXPECT_EQ(binding->Ranges()[0].value, 1.0f);
  EXPECT_NE(binding->Ranges()[0].flags & GRD_GeometryBinding::kRangeIndexed, 0);
  EXPECT_EQ(binding->Ranges()[1].flags & GRD_GeometryBinding::kRangeIndexed, 0);
  RX3_SetRangeCount(binding, 0, 12, 2, 1);
  EXPECT_EQ(binding->Ranges()[0].start, 12u);
  EXPECT_EQ(binding->Ranges()[0].primitiveCount, 0u);
  binding->Delete();
}
