/*
 * Checks the ring of GPU sprites that an RX3_SpritePackObject keeps in one vertex buffer, from
 * adding records, through expiry, to the ranges drawn. The tests set the clock by hand, give the
 * object a material, add sprites and read back ring state, buffer bytes, bounds or the draw
 * binding. Births are stored relative to the pack's start time, so the order of clock changes,
 * SetMaterial and AddSprites decides the expected numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/rx3_spritepack.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "platform/d3d9/d3d9control.h"

namespace {

// Holds the material and clock whose addresses the packs are given. As fixture members they
// outlive both the objects local to a test and the renderer stopped in TearDown.
class RX3SpritePack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    material.m_SpriteLifetime = 2.0f;
    material.m_SpriteRadius = 1.0f;
  }
  void TearDown() override { rx3test::StopRenderer(); }

  // Keeps y and z at 5 so that tests vary only x. The birth value is filler that the pack has to
  // replace; the byte comparison in the wrapping test would expose it if it survived.
  static RX3_GpuSpriteRecord Sprite(f32 x, f32 lifetime = 2.0f) {
    RX3_GpuSpriteRecord r = {};
    r.position[0] = x;
    r.position[1] = 5.0f;
    r.position[2] = 5.0f;
    r.colour = 0x80FF0000u;
    r.lifetime = lifetime;
    r.scale[0] = r.scale[1] = 1.0f;
    r.axisX[0] = r.axisY[1] = 1.0f;
    r.birth = 0xDEADBEEFu;
    return r;
  }

  int m_Window = 0;
  RX3_material_GPUSprite material;
  RX3_GpuSpriteClock clock;
};

// Reads the four vertices of a ring slot back from the pack's vertex buffer.
std::vector<RX3_GpuSpriteRecord> SpritePackSlot(RX3_SpritePack* pack, u32 slot) {
  // A slot is 4 vertices of 84 bytes, hence 336. A missing buffer or failed lock yields an empty
  // vector, which the caller catches by asserting a size of 4.
  void* data = nullptr;
  GRD_VertexBuffer* buffer = pack->GetVertexBuffer();
  if (!buffer || !buffer->Lock(&data, slot * 336, 336, GRD_Buffer::kLockReadOnly) || !data) return {};
  std::vector<RX3_GpuSpriteRecord> out(4);
  std::memcpy(out.data(), data, 336);
  buffer->Unlock();
  return out;
}

}  // namespace

TEST_F(RX3SpritePack, AWrappingBatchGoesUpInTwoLocksAndDrawsInTwoRanges) {
  RX3_SpritePackObject object(&clock, 1000);
  RX3_SpritePack* pack = object.GetPack();
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(pack->GetKind(), RX3_Visual::kKindSpritePack);
  EXPECT_EQ(pack->GetVertexFormat(), 0x20489u);
  EXPECT_EQ(object.GetCopiedWord(), 0x20489u);
  EXPECT_EQ(object.GetRadius(), 25.0f);
  ASSERT_NE(object.GetBoundingVolume(), nullptr);
  EXPECT_EQ(object.GetBoundingVolume()->GetKind(), BoundingVolume::kAABox);
  EXPECT_EQ(pack->GetMaterialFlags(nullptr, &object), 0u);  // no material yet

  // The start time is taken when the material is set, so 10.0 here and 10.75 at AddSprites give a
  // birth of 0.75.
  clock.time = 10.0;
  object.SetMaterial(&material);
  EXPECT_NE(pack->GetMaterialFlags(nullptr, &object), 0u);
  EXPECT_EQ(object.GetMargin(), 1.0f);
  // Five sprites from slot 990 put the next free slot at 995, so a batch of ten must split at slot
  // 1000.
  pack->SetRing(990, 5);
  clock.time = 10.75;
  std::vector<RX3_GpuSpriteRecord> batch;
  for (u32 i = 0; i < 10; ++i) batch.push_back(Sprite(static_cast<f32>(i), 2.0f + static_cast<f32>(i)));
  pd3d9::control::ClearCallLog();
  EXPECT_EQ(object.AddSprites(batch.data(), 10), 10u);
  EXPECT_EQ(pack->GetCount(), 15u);
  EXPECT_EQ(pack->GetFirst(), 990u);

  std::vector<std::pair<s64, s64>> locks;
  // A logged Lock carries the byte offset first and the size second.
  for (const pd3d9::control::LoggedCall& call : pd3d9::control::CallLog())
    if (call.name == "Lock" && call.args.size() >= 2) locks.emplace_back(call.args[0], call.args[1]);
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0], (std::pair<s64, s64>{995 * 336, 5 * 336}));
  EXPECT_EQ(locks[1], (std::pair<s64, s64>{0, 5 * 336}));

  // Slots 995..999 hold sprites 0..4, slots 0..4 sprites 5..9, all born at 0.75.
  for (u32 i = 0; i < 10; ++i) {
    const u32 slot = (995 + i) % 1000;
    EXPECT_EQ(pack->GetBirthTime(slot), 0.75f) << slot;
    const std::vector<RX3_GpuSpriteRecord> v = SpritePackSlot(pack, slot);
    ASSERT_EQ(v.size(), 4u);
    for (u32 k = 1; k < 4; ++k) EXPECT_EQ(std::memcmp(&v[0], &v[k], 84), 0) << slot;
    RX3_GpuSpriteRecord expected = batch[i];
    // The buffer holds the reciprocal of the lifetime, so 2 seconds becomes 0.5. The birth word
    // carries the bits of a float, hence the memcpy: a plain assignment would convert the value.
    expected.lifetime = 1.0f / batch[i].lifetime;
    const f32 birth = 0.75f;
    std::memcpy(&expected.birth, &birth, 4);
    EXPECT_EQ(std::memcmp(&v[0], &expected, 84), 0) << slot;
  }

  clock.time = 11.0;
  object.SetFrameStamp(RX3_FrameCounter, 0);
  pack->PrepareDraw(&object, 0);
  GRD_GeometryBinding* binding = pack->GetBinding();
  ASSERT_NE(binding, nullptr);
  ASSERT_EQ(binding->rangeCount, 2u);
  // A slot takes 6 indices and 2 triangles: 990 x 6 = 5940, the 10 slots up to 999 give 20
  // triangles, and the 5 wrapped slots give 10 from index 0.
  EXPECT_EQ(binding->Ranges()[0].start, 5940u);
  EXPECT_EQ(binding->Ranges()[0].primitiveCount, 20u);
  EXPECT_EQ(binding->Ranges()[1].start, 0u);
  EXPECT_EQ(binding->Ranges()[1].primitiveCount, 10u);
  EXPECT_EQ(binding->streamCount, 2u);
  EXPECT_EQ(binding->Streams()[0].stride, 84u);
  EXPECT_EQ(binding->Streams()[1].stride, 4u);
  EXPECT_EQ(binding->vertexCount, 4000u);
  ASSERT_EQ(binding->packetCount, 2u);  // the material's one packet, linked to both ranges
  EXPECT_EQ(binding->Packets()[0].packet.Get(), material.GetDrawPacket(0));
  EXPECT_EQ(binding->Packets()[1].passMask, material.m_Flags);
  GRD_RenderElement* element = object.GetRenderElement(0);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->stamp, RX3_FrameCounter);

  // The next frame only moves the ranges: the ring no longer wraps.
  pack->SetRing(3, 7);
  pack->PrepareDraw(&object, 0);
  EXPECT_EQ(pack->GetBinding(), binding);
  EXPECT_EQ(binding->Ranges()[0].start, 18u);
  EXPECT_EQ(binding->Ranges()[0].primitiveCount, 14u);
  EXPECT_EQ(binding->Packets()[1].passMask, 0u);  // no tail: range 1 draws nothing
}

TEST_F(RX3SpritePack, SpritesExpireInRingOrderOnlyWhenStrictlyOlderThanTheirLifetime) {
  RX3_SpritePackObject object(&clock, 1000);
  RX3_SpritePack* pack = object.GetPack();
  object.SetMaterial(&material);
  // With a lifetime of 2 seconds, sprites born at 0, 1 and 3 run out just after 2, 3 and 5.
  for (f64 t : {0.0, 1.0, 3.0}) {
    clock.time = t;
    const RX3_GpuSpriteRecord sprite = Sprite(0.0f);
    object.AddSprites(&sprite, 1);
  }
  struct Case {
    f32 age;
    u32 left;
  };
  // At 3.0 the second sprite is exactly 2 seconds old and stays; at 3.5 it goes. GetFirst moves up
  // one slot per expired sprite and stays at 3 once the ring is empty.
  for (const Case& c : {Case{2.5f, 2}, Case{3.0f, 2}, Case{3.5f, 1}, Case{5.0001f, 0}}) {
    EXPECT_EQ(pack->Expire(c.age), c.left) << c.age;
    EXPECT_EQ(pack->GetFirst(), 3 - c.left) << c.age;
  }

  // Older than 256 seconds: full even though empty; SetMaterial restarts the clock.
  clock.time = 256.5;
  EXPECT_TRUE(pack->IsFull());
  EXPECT_TRUE(pack->IsEmpty());
  const RX3_GpuSpriteRecord sprite = Sprite(0.0f);
  object.AddSprites(&sprite, 1);
  // Without a material, lifetime and margin both fall back to 1.
  object.SetMaterial(nullptr);
  EXPECT_EQ(pack->GetCount(), 0u);
  EXPECT_EQ(pack->GetStartTime(), 256.5);
  EXPECT_EQ(pack->GetLifetime(), 1.0f);
  EXPECT_EQ(object.GetMargin(), 1.0f);
  EXPECT_FALSE(pack->IsFull());
}

TEST_F(RX3SpritePack, BoundsGrowByATenthBeyondTheNewSpriteAndRefreshTheVolumes) {
  RX3_SpritePackObject object(&clock, 1000);
  object.SetMaterial(&material);
  // The first sprite of an empty pack: its position +- the margin, whatever was there.
  object.SetBounds({-50.0f, -50.0f, -50.0f}, {50.0f, 50.0f, 50.0f});
  RX3_GpuSpriteRecord first = Sprite(3.0f);
  object.AddSprites(&first, 1);
  EXPECT_EQ(object.GetBoundsMin().x, 2.0f);
  EXPECT_EQ(object.GetBoundsMax().x, 4.0f);
  EXPECT_EQ(object.GetBoundsMax().y, 6.0f);
  EXPECT_EQ(object.GetVolumeUpdates(), 1u);
  EXPECT_TRUE(object.HasVolumeLinks());
  const auto* box = static_cast<const AABox*>(object.GetBoundingVolume());
  EXPECT_EQ(box->Center().x, 3.0f);
  EXPECT_EQ(box->Half().x, 1.0f);

  struct Case {
    f32 x;
    f32 maxX;
    bool changed;
  };
  // The old box is 10 wide, so a side that has to move gets 1 extra: 12 + margin 1 + 1 = 14. At x
  // = 8 the sprite ends at 9, inside the box, so neither the bounds nor the update count change.
  for (const Case& c : {Case{12.0f, 14.0f, true}, Case{10.5f, 12.5f, true}, Case{8.0f, 10.0f, false}}) {
    object.SetBounds({0.0f, 0.0f, 0.0f}, {10.0f, 10.0f, 10.0f});
    const u32 updates = object.GetVolumeUpdates();
    RX3_GpuSpriteRecord sprite = Sprite(c.x);
    object.AddSprites(&sprite, 1);
    EXPECT_FLOAT_EQ(object.GetBoundsMax().x, c.maxX) << c.x;
    EXPECT_EQ(object.GetBoundsMin().x, 0.0f) << c.x;
    EXPECT_EQ(object.GetBoundsMax().y, 10.0f) << c.x;  // 5 +- 1 lies inside
    EXPECT_EQ(object.GetVolumeUpdates(), updates + (c.changed ? 1u : 0u)) << c.x;
  }
}

TEST_F(RX3SpritePack, ARingNeverTakesMoreThanItsRoom) {
  RX3_SpritePackObject object(&clock, 8);
  RX3_SpritePack* pack = object.GetPack();
  object.SetMaterial(&material);
  std::vector<RX3_GpuSpriteRecord> batch(10, Sprite(0.0f));
  pack->SetRing(6, 0);
  EXPECT_EQ(object.AddSprites(batch.data(), 5), 5u);
  // The first batch took slots 6, 7, 0, 1 and 2, leaving room for 3. The clock stands still, so no
  // sprite expires to make more.
  EXPECT_EQ(object.AddSprites(batch.data(), 10), 3u);  // the rest is dropped
  EXPECT_EQ(pack->GetCount(), 8u);
  EXPECT_EQ(object.AddSprites(batch.data(), 1), 0u);
  EXPECT_EQ(pack->GetFirst(), 6u);
  EXPECT_TRUE(pack->IsFull());
}

TEST_F(RX3SpritePack, TheRenderersManagerIsCurrentAndOwnsThePacks) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_GpuSpriteManager* manager = renderer->GetGpuSpriteManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(RX3_GpuSpriteManager::Current(), manager);
  const RX3_GpuSpriteRecord sprite = Sprite(1.0f);
  // The manager creates the pack on this first call, and the last argument ends up as its
  // visibility word.
  manager->AddSprites(&sprite, 1, &material, 3);
  ASSERT_EQ(manager->GetPackCount(), 1u);
  EXPECT_EQ(manager->GetPack(0)->GetVisibilityWord(), 3u);
  EXPECT_TRUE(manager->GetPack(0)->HasVolumeLinks());
  // Its ring changes every frame, so every frame that collects it prepares its draw.
  EXPECT_TRUE(manager->GetPack(0)->GetFlags() & RX3_Object::kFlagPerFrame);
  const u32 stamp = RX3_RenderList::WantedFrameStamp(manager->GetPack(0)->GetFlags());
  EXPECT_EQ(stamp, renderer->GetSceneCounter());
}
