#include <gtest/gtest.h>

#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"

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

namespace {

// A material that hands out the packets a test gives it, each with its own flags word.
class DrawElementsProbeMaterial : public RX3_Material {
 public:
  DrawElementsProbeMaterial() : RX3_Material("RX3_material_DrawElementsProbe") {}
  void Prepare() override {}
  void CollectResources(PointerArray&) override {}
  u32 GetDrawPackets(GRD_DrawPacket** packets, u32* flags) override {
    for (u32 i = 0; i < count; ++i) packets[i] = given[i], flags[i] = masks[i];
    return count;
  }
  void GetAlphaTestInfo(RX3_AlphaTestInfo& info) const override { info.reference = 0.75f; }

  u32 count = 0;
  GRD_DrawPacket* given[kPacketSlots] = {};
  u32 masks[kPacketSlots] = {};
};

class RX3DrawElementsMaterials : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer = RX3_Renderer::CreateSharedData();
    ASSERT_NE(renderer, nullptr);
    for (GRD_DrawPacket*& p : packets) p = GRD_DrawPacket::Create({2, 0, 0, 0, 0, 0, nullptr, 16});
    // Two materials: the first with two packets, the second with one.
    auto* a = new DrawElementsProbeMaterial();
    a->count = 2, a->given[0] = packets[0], a->given[1] = packets[1], a->masks[0] = 0x11, a->masks[1] = 0x22;
    auto* b = new DrawElementsProbeMaterial();
    b->count = 1, b->given[0] = packets[2], b->masks[0] = 0x44;
    ASSERT_TRUE(set.SetMaterialCount(2));
    set.SetMaterial(0, a);
    set.SetMaterial(1, b);
    set.m_BatchWord = 0x5A;
    set.m_Value = 0.5f;
  }
  void TearDown() override {
    set.SetMaterialCount(0);
    for (GRD_DrawPacket* p : packets) p->Release();
    RX3_Renderer::Shutdown();
  }

  RX3_Renderer* renderer = nullptr;
  GRD_DrawPacket* packets[3] = {};
  RX3_MaterialSet set;
};

TEST_F(RX3DrawElementsMaterials, MaterialEntriesAndTheirLinks) {
  GRD_RenderElement* element = GRD_RenderElement::Create({0, 3, 4, 0, 0, 0, false, false, false});
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(RX3_AddMaterialToElement(element, nullptr));
  ASSERT_TRUE(RX3_AddMaterialToElement(element, &set));
  ASSERT_EQ(element->groupCount, 2);
  const GRD_RenderElement::PacketGroup& none = element->Groups()[0];
  EXPECT_EQ(none.packetCount, 0);
  EXPECT_EQ(none.passMask, 0u);
  EXPECT_EQ(none.value, 1.0f);
  const GRD_RenderElement::PacketGroup& withSet = element->Groups()[1];
  EXPECT_EQ(withSet.packetCount, 3);
  EXPECT_EQ(withSet.firstPacket, 0);
  EXPECT_EQ(withSet.passMask, 0x5Au);
  EXPECT_EQ(withSet.value, 0.5f);
  ASSERT_EQ(element->packetCount, 3);
  const u32 masks[3] = {0x11, 0x22, 0x44};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<GRD_DrawPacket*>(element->Packets()[i].packet), packets[i]);
    EXPECT_EQ(element->Packets()[i].passMask, masks[i]);
  }
  // A full packet table stops the links; the group added before them stays.
  EXPECT_FALSE(RX3_AddMaterialToElement(element, &set));
  EXPECT_EQ(element->packetCount, 4);
  element->Delete();
}

TEST_F(RX3DrawElementsMaterials, MaterialRangeTakesTheSet) {
  GRD_GeometryBinding* binding = GRD_GeometryBinding::Create(0, 3, 6);
  ASSERT_NE(binding, nullptr);
  ASSERT_TRUE(RX3_AddMaterialRange(binding, 3, 9, 0, &set));
  set.m_Flags |= RX3_MaterialSet::kFlagNeverOpaque;
  ASSERT_TRUE(RX3_AddMaterialRange(binding, 12, 6, 4, &set));
  ASSERT_TRUE(RX3_AddMaterialRange(binding, 0, 2, 1, nullptr));
  const GRD_GeometryBinding::Range* r = binding->Ranges();
  EXPECT_EQ(r[0].packetCount, 3);
  EXPECT_EQ(r[0].passMask, 0x5Au);
  EXPECT_EQ(r[0].value, 0.5f);
  EXPECT_EQ(r[0].primitiveCount, 3u);
  EXPECT_EQ(r[0].flags, GRD_GeometryBinding::kRangeIndexed);
  EXPECT_EQ(r[1].firstPacket, 3);
  EXPECT_EQ(r[1].flags, GRD_GeometryBinding::kRangeNeverOpaque);
  EXPECT_EQ(r[2].packetCount, 0);
  EXPECT_EQ(r[2].passMask, 0u);
  EXPECT_EQ(r[2].value, 1.0f);
  EXPECT_EQ(r[2].primitiveCount, 0u);
  ASSERT_EQ(binding->packetCount, 6);
  EXPECT_EQ(static_cast<GRD_DrawPacket*>(binding->Packets()[5].packet), packets[2]);
  EXPECT_EQ(binding->Packets()[5].passMask, 0x44u);

  RX3_SetBindingPrimitive(binding, 30, 10, 3);
  EXPECT_EQ(binding->mergedKind, 2);
  EXPECT_EQ(binding->mergedStart, 30u);
  EXPECT_EQ(binding->mergedPrimitiveCount, 2u);
  binding->Delete();
}

TEST_F(RX3DrawElementsMaterials, MaterialBlendWritesThePacket) {
  auto* material = static_cast<DrawElementsProbeMaterial*>(set.GetMaterial(0));
  GRD_DrawPacket* packet = packets[0];
  material->m_LastBuildFrame = 0;
  RX3_ApplyMaterialBlend(packet, material);
  EXPECT_EQ(packet->maskReference, 0.75f);
  EXPECT_EQ(packet->maskScale, 1.0f);
  EXPECT_EQ(packet->maskFlags, 0);
  EXPECT_NE(packet->flags & GRD_DrawPacket::kEnabled, 0);
  EXPECT_EQ(packet->headBytes, 0) << "tag 0xFFFF adds no record";
  EXPECT_EQ(material->m_LastBuildFrame, renderer->GetSceneCounter());
  EXPECT_NE(material->m_LastBuildFrame, 0u);

  material->m_Options |= RX3_Material::kOptionHidden;
  material->m_PacketTag = 7;
  RX3_ApplyMaterialBlend(packet, material);
  EXPECT_EQ(packet->flags & GRD_DrawPacket::kEnabled, 0);
  ASSERT_EQ(packet->headBytes, 8);
  u32 record[2];
  std::memcpy(record, packet->Data(), sizeof(record));
  EXPECT_EQ(record[0], 0x8000Au);
  EXPECT_EQ(record[1], 7u);
}

TEST_F(RX3DrawElementsMaterials, PacketSamplerStaysInsideTheTable) {
  GRD_DrawPacket* packet = packets[0];  // two texture entries
  RX3_Texture texture;
  RX3_FillPacketSampler(packet, &texture, 2);
  EXPECT_EQ(packet->textureCount, 0) << "index at the capacity";
  packet->Textures()[0].stage = 9;
  RX3_FillPacketSampler(packet, &texture, 1);
  EXPECT_EQ(packet->textureCount, 2);
  EXPECT_EQ(packet->Textures()[1].stage, 1);
  RX3_FillPacketSampler(packet, &texture, 0);
  EXPECT_EQ(packet->textureCount, 2) << "the used count only rises";
  EXPECT_EQ(packet->Textures()[0].stage, 0);
}

}  // namespace
