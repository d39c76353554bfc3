/*
 * Runs the draw-element helpers on real bindings, elements and packets, then reads the written
 * fields back and compares them with values worked out by hand. Tests that need materials or a
 * scene object get them from fixtures, which bring up the renderer's shared data first and shut it
 * down last. The binding fixture instead swaps two entries of a global define table and puts them
 * back. Input values are chosen to differ from the defaults and from each other, so a skipped or
 * misplaced write shows up.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_vertexdecl.h"

TEST(RX3DrawElements, PrimitiveTable) {
  struct Case {
    u32 kind, n, code, count;
    bool indexed;
  };
  // The n = 2 rows sit just below the smallest strip and must give 0, not a wrapped count. Kind 3
  // with 10 gives 10 / 4 = 2, dropping the remainder. Kind 9 has no case of its own and falls to
  // the default: 7 / 3 = 2, not indexed.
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
  // Ten indices of kind 3 make 10 / 4 = 2 primitives with code 2. The next call uses kind 4, so
  // its range must lack the indexed flag.
  ASSERT_TRUE(RX3_AddMaterialRange(binding, 6, 10, 3));
  ASSERT_TRUE(RX3_AddMaterialRange(binding, 0, 9, 4));
  ASSERT_EQ(binding->rangeCount, 2);
  EXPECT_EQ(binding->Ranges()[0].start, 6u);
  EXPECT_EQ(binding->Ranges()[0].primitiveCount, 2u);
  EXPECT_EQ(binding->Ranges()[0].kind, 2);
  EXPECT_EQ(binding->Ranges()[0].value, 1.0f);
  EXPECT_NE(binding->Ranges()[0].flags & GRD_GeometryBinding::kRangeIndexed, 0);
  EXPECT_EQ(binding->Ranges()[1].flags & GRD_GeometryBinding::kRangeIndexed, 0);
  // Two indices of kind 1 are too few for a strip, so the count drops from 2 to 0 while the start
  // moves from 6 to 12.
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
  // Writes the first count pairs with no capacity check, so a test must keep count within
  // kPacketSlots, the size of given and masks. The order of given is the order in which the links
  // are expected.
  u32 GetDrawPackets(GRD_DrawPacket** packets, u32* flags) override {
    for (u32 i = 0; i < count; ++i) packets[i] = given[i], flags[i] = masks[i];
    return count;
  }
  // Sets the reference alone; the other fields keep what the caller put there, which is why the
  // blend test still expects a scale of 1.0.
  void GetAlphaTestInfo(RX3_AlphaTestInfo& info) const override { info.reference = 0.75f; }

  u32 count = 0;
  GRD_DrawPacket* given[kPacketSlots] = {};
  u32 masks[kPacketSlots] = {};
};

// Supplies a set whose two materials yield packets[0], packets[1] and packets[2] with masks 0x11,
// 0x22 and 0x44. Its batch word 0x5A and value 0.5 differ from the 0 and 1.0 written without a
// set, so the two paths can be told apart.
class RX3DrawElementsMaterials : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer = RX3_Renderer::CreateSharedData();
    ASSERT_NE(renderer, nullptr);
    // The leading 2 is the texture capacity that the sampler test runs up against.
    for (GRD_DrawPacket*& p : packets) p = GRD_DrawPacket::Create({2, 0, 0, 0, 0, 0, nullptr, 16});
    // Two materials: the first with two packets, the second with one.
    auto* a = new DrawElementsProbeMaterial();
    a->count = 2, a->given[0] = packets[0], a->given[1] = packets[1], a->masks[0] = 0x11, a->masks[1] = 0x22;
    auto* b = new DrawElementsProbeMaterial();
    b->count = 1, b->given[0] = packets[2], b->masks[0] = 0x44;
    // The slots are made first and then filled by index; slot order decides link order. From here
    // on the materials are reached through the set, as the fixture keeps no pointer to them.
    ASSERT_TRUE(set.SetMaterialCount(2));
    set.SetMaterial(0, a);
    set.SetMaterial(1, b);
    set.m_BatchWord = 0x5A;
    set.m_Value = 0.5f;
  }
  void TearDown() override {
    // The set is a member and is destroyed only after TearDown returns, so it is emptied here,
    // while the packets its materials point to and the renderer still exist.
    set.SetMaterialCount(0);
    for (GRD_DrawPacket* p : packets) p->Release();
    RX3_Renderer::Shutdown();
  }

  RX3_Renderer* renderer = nullptr;
  GRD_DrawPacket* packets[3] = {};
  RX3_MaterialSet set;
};

TEST_F(RX3DrawElementsMaterials, MaterialEntriesAndTheirLinks) {
  // Three groups and four packet entries. The first two calls use two groups and three entries, so
  // adding the set again finds room for its group but for just one of its three links.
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
  // The group without a set took no packet entries, so this one still starts at 0.
  EXPECT_EQ(withSet.firstPacket, 0);
  EXPECT_EQ(withSet.passMask, 0x5Au);
  EXPECT_EQ(withSet.value, 0.5f);
  ASSERT_EQ(element->packetCount, 3);
  const u32 masks[3] = {0x11, 0x22, 0x44};
  // Entries 0 and 1 come from the first material and entry 2 from the second, each with the mask
  // its own material gave, not the group's batch word.
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<GRD_DrawPacket*>(element->Packets()[i].packet), packets[i]);
    EXPECT_EQ(element->Packets()[i].passMask, masks[i]);
  }
  // A full packet table stops the links; the group added before them stays.
  EXPECT_FALSE(RX3_AddMaterialToElement(element, &set));
  // 3 + 1 = 4: the link that fitted before the failure is not taken back.
  EXPECT_EQ(element->packetCount, 4);
  element->Delete();
}

TEST_F(RX3DrawElementsMaterials, MaterialRangeTakesTheSet) {
  // Three ranges and six packet entries, exactly what the calls below use: 3 + 3 + 0 links.
  GRD_GeometryBinding* binding = GRD_GeometryBinding::Create(0, 3, 6);
  ASSERT_NE(binding, nullptr);
  ASSERT_TRUE(RX3_AddMaterialRange(binding, 3, 9, 0, &set));
  // Set between the two calls so that the first range shows the flags without it. The second range
  // is also kind 4, which leaves never-opaque as its whole flags word.
  set.m_Flags |= RX3_MaterialSet::kFlagNeverOpaque;
  ASSERT_TRUE(RX3_AddMaterialRange(binding, 12, 6, 4, &set));
  ASSERT_TRUE(RX3_AddMaterialRange(binding, 0, 2, 1, nullptr));
  const GRD_GeometryBinding::Range* r = binding->Ranges();
  EXPECT_EQ(r[0].packetCount, 3);
  EXPECT_EQ(r[0].passMask, 0x5Au);
  EXPECT_EQ(r[0].value, 0.5f);
  EXPECT_EQ(r[0].primitiveCount, 3u);
  EXPECT_EQ(r[0].flags, GRD_GeometryBinding::kRangeIndexed);
  // The first range took entries 0 to 2.
  EXPECT_EQ(r[1].firstPacket, 3);
  EXPECT_EQ(r[1].flags, GRD_GeometryBinding::kRangeNeverOpaque);
  EXPECT_EQ(r[2].packetCount, 0);
  EXPECT_EQ(r[2].passMask, 0u);
  EXPECT_EQ(r[2].value, 1.0f);
  EXPECT_EQ(r[2].primitiveCount, 0u);
  ASSERT_EQ(binding->packetCount, 6);
  // The last entry is the third link of the second range, so it holds the second material's
  // packet.
  EXPECT_EQ(static_cast<GRD_DrawPacket*>(binding->Packets()[5].packet), packets[2]);
  EXPECT_EQ(binding->Packets()[5].passMask, 0x44u);

  // This goes into the binding's merged fields, not into a range: 10 / 4 = 2 primitives with code
  // 2.
  RX3_SetBindingPrimitive(binding, 30, 10, 3);
  EXPECT_EQ(binding->mergedKind, 2);
  EXPECT_EQ(binding->mergedStart, 30u);
  EXPECT_EQ(binding->mergedPrimitiveCount, 2u);
  binding->Delete();
}

TEST_F(RX3DrawElementsMaterials, MaterialBlendWritesThePacket) {
  // The cast holds because SetUp put a probe material in slot 0.
  auto* material = static_cast<DrawElementsProbeMaterial*>(set.GetMaterial(0));
  GRD_DrawPacket* packet = packets[0];
  // Starting from 0 makes the stamp visible, provided the scene counter is not 0 itself; the last
  // check of this first half makes sure of that.
  material->m_LastBuildFrame = 0;
  RX3_ApplyMaterialBlend(packet, material);
  EXPECT_EQ(packet->maskReference, 0.75f);
  EXPECT_EQ(packet->maskScale, 1.0f);
  EXPECT_EQ(packet->maskFlags, 0);
  EXPECT_NE(packet->flags & GRD_DrawPacket::kEnabled, 0);
  EXPECT_EQ(packet->headBytes, 0) << "tag 0xFFFF adds no record";
  EXPECT_EQ(material->m_LastBuildFrame, renderer->GetSceneCounter());
  EXPECT_NE(material->m_LastBuildFrame, 0u);

  // The same packet was enabled by the first call, so this also proves that a hidden material
  // clears the bit rather than merely not setting it.
  material->m_Options |= RX3_Material::kOptionHidden;
  // With a tag other than 0xFFFF the call adds one record of two words, 8 bytes, whose second word
  // is the tag.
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
  // A stage of 9 is planted so that the 0 read at the end must come from the fill of index 0.
  packet->Textures()[0].stage = 9;
  // Entry 0 has not been filled yet, but the count is index + 1, so it jumps from 0 to 2.
  RX3_FillPacketSampler(packet, &texture, 1);
  EXPECT_EQ(packet->textureCount, 2);
  EXPECT_EQ(packet->Textures()[1].stage, 1);
  RX3_FillPacketSampler(packet, &texture, 0);
  EXPECT_EQ(packet->textureCount, 2) << "the used count only rises";
  EXPECT_EQ(packet->Textures()[0].stage, 0);
}

// A scene object with distinct per-object values, and a set-property record for its colours.
class RX3DrawElementsObject : public ::testing::Test {
 protected:
  // One u32 of payload directly behind the header, so that SetUp can pass the whole struct as a
  // command record.
  struct Record {
    RX3_Renderer::CommandHeader header;
    u32 word;
  };
  void SetUp() override {
    renderer = RX3_Renderer::CreateSharedData();
    ASSERT_NE(renderer, nullptr);
    object = new RX3_SceneObject();
    mth::Matrix44 m;
    m.SetIdentity();
    // With x scaled by 2 and a translation of (10, 20, 30), the sphere's centre (1, 2, 3) lands at
    // (2 + 10, 2 + 20, 3 + 30) = (12, 22, 33).
    m.m[0][0] = 2.0f;
    m.SetRow(3, {10.0f, 20.0f, 30.0f}, 1.0f);
    object->SetMatrix(m);
    Sphere* sphere = NewPooledVolume<Sphere>(mth::Vector3{1.0f, 2.0f, 3.0f}, 4.0f);
    object->SetBoundingVolume(sphere);
    // Drops the fixture's own reference; the object goes on using the volume for the centre.
    sphere->Release();
    object->SetInstanceScale(2.5f);
    object->SetInstanceExtra({0.25f, 0.5f, 0.75f});
    object->SetPassMask(0x12345);
    // Pairs of property number and value. The first three come back as the element's colours 0 to
    // 2, the last as its range mask.
    const u32 values[4][2] = {{85, 0x11223344u}, {86, 0x55667788u}, {87, 0x99AABBCCu}, {98, 0xF0u}};
    for (const auto& v : values) {
      Record r = {{object, v[0], RX3_Renderer::kRecordSet, 12, 16}, v[1]};
      EXPECT_EQ(object->HandleProperty(reinterpret_cast<CommandRecord*>(&r)), 1u) << v[0];
    }
    element = GRD_RenderElement::Create({0, 1, 1, 0, 0, 0, false, false, false});
    ASSERT_NE(element, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a failed assertion in SetUp, so the element may still be
    // null here.
    if (element) element->Delete();
    delete object;
    RX3_Renderer::Shutdown();
  }

  RX3_Renderer* renderer = nullptr;
  RX3_SceneObject* object = nullptr;
  GRD_RenderElement* element = nullptr;
};

TEST_F(RX3DrawElementsObject, ObjectValuesAreCopiedIntoTheElement) {
  // 0x4000 leaves bit 8 clear. The view distance of 8 set next would give 0.6 if the bit were
  // ignored.
  object->SetEffectiveMask(0x4000);
  renderer->SetViewFadeDistance(8.0f);
  RX3_FillObjectElement(element, object, 7);
  EXPECT_EQ(element->fadeFactor, 1.0f) << "no fade without render-mask bit 8";
  EXPECT_EQ(element->world[0][0], 2.0f);
  // The element holds the matrix transposed: the translation, row 3 of the object's matrix, is
  // read from the last column.
  EXPECT_EQ(element->world[0][3], 10.0f);
  EXPECT_EQ(element->world[2][3], 30.0f);
  EXPECT_EQ(element->params[0], 0.25f);
  EXPECT_EQ(element->params[2], 0.75f);
  // The first colour property is written twice, here as the instance colour and again as the first
  // of the three colours.
  EXPECT_EQ(element->colour, 0x11223344u);
  EXPECT_EQ(element->instanceScale, 2.5f);
  EXPECT_EQ(element->passMask, 0x12345u);
  EXPECT_EQ(element->renderFlags, 0x4000u);
  EXPECT_EQ(element->rangeMask, 0xF0u);
  // The sphere's centre (1, 2, 3) through the world matrix.
  EXPECT_EQ(element->centre[0], 12.0f);
  EXPECT_EQ(element->centre[1], 22.0f);
  EXPECT_EQ(element->centre[2], 33.0f);
  EXPECT_EQ(element->centreContext, 7u);
  EXPECT_EQ(element->colours[0], 0x11223344u);
  EXPECT_EQ(element->colours[1], 0x55667788u);
  EXPECT_EQ(element->colours[2], 0x99AABBCCu);
  // Reset must bring back the defaults, so that one object's scale and mask do not carry over to
  // the next use of the element.
  element->Reset();
  EXPECT_EQ(element->instanceScale, 1.0f);
  EXPECT_EQ(element->passMask, 0u);
}

TEST_F(RX3DrawElementsObject, FadeFactorFromTheObjectOrTheView) {
  // In the rows below, 4 gives 1 - 0.2 = 0.8 and wins over the view's 8. An object distance of 0
  // falls back to the view: 1 - 0.4 = 0.6. Both at 0 leave 1.0, and 100 gives 5, which is clamped
  // to 0.999 and leaves 0.001.
  struct Case {
    f32 objectFade, viewFade, factor;
  };
  // 1 - min(0.05 x, 0.999): the object's distance, else the view's; large values clamp.
  const Case cases[] = {{4.0f, 8.0f, 0.8f}, {0.0f, 8.0f, 0.6f}, {0.0f, 0.0f, 1.0f}, {100.0f, 0.0f, 0.001f}};
  // 0x100 is bit 8, which turns the fade on.
  object->SetEffectiveMask(0x100);
  for (const Case& c : cases) {
    object->SetFadeDistance(c.objectFade);
    renderer->SetViewFadeDistance(c.viewFade);
    // No distance used here can give -1, so a call that left the factor alone would fail instead
    // of passing on the previous case's result.
    element->fadeFactor = -1.0f;
    RX3_FillObjectElement(element, object, 0);
    EXPECT_NEAR(element->fadeFactor, c.factor, 1e-6f) << c.objectFade << " " << c.viewFade;
  }
}

TEST(RX3DrawElementsView, PassViewConstantsFromTheRenderersState) {
  RX3_Renderer* renderer = RX3_Renderer::CreateSharedData();
  ASSERT_NE(renderer, nullptr);
  mth::Matrix44 view, projection;
  view.SetIdentity();
  view.m[0][0] = 2.0f;
  view.SetRow(3, {1.0f, 2.0f, 3.0f}, 1.0f);
  // Sixteen different values, such as m[1][2] = 7 and m[2][1] = 10, so a matrix that was not
  // transposed cannot pass for one that was.
  for (u32 i = 0; i < 16; ++i) projection.m[i / 4][i % 4] = static_cast<f32>(i + 1);
  renderer->UpdateViewMatrices(view, projection);
  u32* defines = renderer->GetPassDefineWords();
  // Gives 0x100, 0x200, 0x400 and 0x800, written straight into the renderer's own words; a swapped
  // pair would be noticed.
  for (u32 i = 0; i < 4; ++i) defines[i] = 0x100u << i;

  // The shaders read the matrices in this order.
  using B = RX3_PassViewConstants;
  EXPECT_TRUE(offsetof(B, projection) < offsetof(B, projectionT) &&
              offsetof(B, projectionT) < offsetof(B, viewProjectionT) &&
              offsetof(B, viewProjectionT) < offsetof(B, view) && offsetof(B, view) < offsetof(B, viewT) &&
              offsetof(B, viewT) < offsetof(B, camera));
  RX3_PassViewConstants block;
  // The fill pattern keeps a field that was never written from looking like a correct 0.
  std::memset(&block, 0xCD, sizeof(block));
  renderer->SetForwardMode(false);
  RX3_FillPassViewConstants(&block);
  EXPECT_EQ(block.frame, renderer->GetSceneCounter());
  EXPECT_EQ(block.flags & RX3_PassViewConstants::kForwardLighting, 0u);
  EXPECT_EQ(block.flags & RX3_PassViewConstants::kRenderFlag0, renderer->GetRenderFlags() & 1);
  mth::Matrix44 vp;
  // Row vectors meet the view first, so the product is view times projection; the reverse order
  // would give another matrix.
  vp.Mul4x4(view, projection);
  for (u32 r = 0; r < 4; ++r) {
    for (u32 c = 0; c < 4; ++c) {
      EXPECT_EQ(block.projection.m[r][c], projection.m[r][c]);
      EXPECT_EQ(block.projectionT.m[r][c], projection.m[c][r]);
      EXPECT_EQ(block.viewProjectionT.m[r][c], vp.m[c][r]);
      EXPECT_EQ(block.view.m[r][c], view.m[r][c]);
      EXPECT_EQ(block.viewT.m[r][c], view.m[c][r]);
    }
  }
  // The camera matrix undoes the view.
  mth::Matrix44 product;
  product.Mul4x4(block.camera, view);
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c) EXPECT_NEAR(product.m[r][c], r == c ? 1.0f : 0.0f, 1e-6f) << r << c;
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(block.defineWords[i], 0x100u << i);
  EXPECT_EQ(block.viewWord, 0u) << "outside a view";
  EXPECT_EQ(block.screen[0], 0u);

  renderer->SetForwardMode(true);
  // The block is reused with the forward bit clear from the first fill, so the bit found now was
  // set by this call.
  RX3_FillPassViewConstants(&block);
  EXPECT_NE(block.flags & RX3_PassViewConstants::kForwardLighting, 0u);
  // Takes the test pattern out of the renderer's words again before shutdown.
  for (u32 i = 0; i < 4; ++i) defines[i] = 0;
  RX3_Renderer::Shutdown();
}

// The renderer's vertex-colour defines as device start would find them.
class RX3DrawElementsBind : public ::testing::Test {
 protected:
  // The table is global, so both entries are saved before they are replaced. Each pair holds a low
  // and a high word, with different bits for the two defines so that a combined result can be
  // taken apart.
  void SetUp() override {
    saved[0] = RX3_GlobalDefineMasks[RX3_kUseRli1];
    saved[1] = RX3_GlobalDefineMasks[RX3_kUseRli2];
    RX3_GlobalDefineMasks[RX3_kUseRli1] = {0x200u, 0x1u};
    RX3_GlobalDefineMasks[RX3_kUseRli2] = {0x400u, 0x2u};
  }
  void TearDown() override {
    RX3_GlobalDefineMasks[RX3_kUseRli1] = saved[0];
    RX3_GlobalDefineMasks[RX3_kUseRli2] = saved[1];
  }
  GRD_DefineMask saved[2];
};

TEST_F(RX3DrawElementsBind, GeometricElementLayoutAndColourDefines) {
  // Below, 0x8, 0x1000 and 0x40000 test the bits of 0x41008 one by one, and 0x2000 and 0x8000
  // those of 0xA000. 0x9008 touches both masks, giving 0x200 | 0x400 = 0x600 and 0x1 | 0x2 = 0x3.
  // 0x80007 touches neither.
  struct Case {
    u32 flags, low, high;
  };
  // 0x41008 brings the first group, 0xA000 the second; other bits neither.
  const Case cases[] = {{0x0, 0, 0},          {0x8, 0x200, 0x1},     {0x1000, 0x200, 0x1},
                        {0x40000, 0x200, 0x1}, {0x2000, 0x400, 0x2},  {0x8000, 0x400, 0x2},
                        {0x9008, 0x600, 0x3},  {0x80007, 0, 0}};
  // Declarations live on the engine heap: elements address them by 32-bit references.
  GRD_VertexDeclaration* normal = new GRD_VertexDeclaration;
  GRD_VertexDeclaration* depth = new GRD_VertexDeclaration;
  for (const Case& c : cases) {
    // A new element for each case, because the bits are ORed in and would otherwise pile up from
    // one case to the next.
    GRD_RenderElement* element = GRD_RenderElement::Create({0, 1, 1, 0, 0, 0, false, false, false});
    ASSERT_NE(element, nullptr);
    element->orWords[0] = 0x1;  // words already set are kept
    RX3_GeometricElement geometric = {};
    geometric.declaration = normal;
    geometric.depthDeclaration = depth;
    geometric.formatFlags = c.flags;
    RX3_BindGeometricElement(element, &geometric);
    EXPECT_EQ(element->declaration.Get(), normal);
    EXPECT_EQ(element->depthDeclaration.Get(), depth);
    EXPECT_EQ(element->formatFlags, c.flags);
    EXPECT_EQ(element->orWords[0], 0x1u | c.low) << std::hex << c.flags;
    EXPECT_EQ(element->orWords[1], c.high) << std::hex << c.flags;
    EXPECT_EQ(element->orWords[2] | element->orWords[3], 0u) << "pixel words untouched";
    element->Delete();
  }
  // Shared by all the cases, so they are deleted only after the last element that refers to them.
  delete normal;
  delete depth;
}

TEST_F(RX3DrawElementsBind, VertexFormatGivesItsFullAndPositionDeclarations) {
  namespace VF = RX3_VertexFlags;
  // The expected words hold the second define alone, so these flags must meet 0xA000 and miss
  // 0x41008.
  RX3_VertexFormat format(VF::kPosition | VF::kColour1 | VF::kInstance);
  GRD_RenderElement* element = GRD_RenderElement::Create({0, 1, 1, 0, 0, 0, false, false, false});
  ASSERT_NE(element, nullptr);
  RX3_BindGeometricElement(element, &format);
  EXPECT_EQ(element->declaration.Get(), format.GetDeclaration(0));
  EXPECT_EQ(element->depthDeclaration.Get(), format.GetDeclaration(1));
  EXPECT_EQ(element->formatFlags, format.GetFlags());
  // Nothing was set in the words beforehand here, so they must equal the define's bits exactly.
  EXPECT_EQ(element->orWords[0], 0x400u);
  EXPECT_EQ(element->orWords[1], 0x2u);
  element->Delete();
}

}  // namespace
