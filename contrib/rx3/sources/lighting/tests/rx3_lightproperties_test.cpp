/*
 * Checks how a light answers property commands, which are small records holding a target, an id, a
 * kind and a payload. Most sets go through a queue: a record is pushed on the renderer's current
 * command list and takes effect when the command pass runs. Gets, and sets expected to be refused,
 * are handed straight to the light's handler, which answers 1 or 0 and writes a get's result into
 * the same record. The id can also carry an array index from bit 16 up and a mark that picks the
 * light's pending copy. Expected values are then read from the light's own records, so a queued
 * set must be followed by a pass before anything is compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/lighting/rx3_lightprobe.h"
#include "contrib/rx3/sources/tests/rx3_countingloader.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/command/commandbuffer.h"

namespace {

// A property record with room for a vector or a pointer.
struct RX3LightPropRecord {
  RX3_Renderer::CommandHeader header;
  u8 data[16];
};

// The renderer started on the recording device; records are posted and the command pass
// run, or handed to the light's handler directly.
class RX3LightProperties : public ::testing::Test {
 protected:
  // The old interface is saved before the assertion, because TearDown still runs after a failed
  // SetUp and puts it back. The counting loader goes in before the renderer starts, so start-up
  // already runs against it.
  void SetUp() override {
    m_Saved = loa::GetInterface();
    loa::SetInterface(&m_Loader);
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    RX3_SetCurrentCommandList(RX3_Renderer::kSharedCommandList);
  }
  // The renderer stops while m_Loader is still the current interface; restoring the saved one
  // first would run the shutdown against a different loader from the one used at start.
  void TearDown() override {
    rx3test::StopRenderer();
    loa::SetInterface(m_Saved);
  }

  // Builds a zeroed record, so a get that writes one byte reads back as a small word and a refused
  // get reads as 0. The length is the 12 header bytes plus the payload, at least 4: a float gives
  // 16, a three-float vector 24. A null value leaves the payload zero, as gets need. The payload
  // must fit the 16 data bytes, which the copy does not check.
  static RX3LightPropRecord Make(RX3_Light* light, u32 id, u8 kind, const void* value, u32 size) {
    RX3LightPropRecord r{};
    r.header = {light, id, kind, 12, static_cast<u16>(12 + (size < 4 ? 4 : size))};
    if (value) std::memcpy(r.data, value, size);
    return r;
  }
  // Queues a set and runs the command pass.
  void Post(RX3_Light& light, u32 id, const void* value, u32 size) {
    // The assertion leaves only this helper when the push fails; the calling test goes on and then
    // fails on its own comparisons.
    const RX3LightPropRecord r = Make(&light, id, RX3_Renderer::kRecordSet, value, size);
    ASSERT_NE(RX3_Renderer::Get()->PushCommand(reinterpret_cast<const CommandRecord*>(&r)), nullptr);
    RunPass();
  }
  void PostF(RX3_Light& light, u32 id, f32 v) { Post(light, id, &v, 4); }
  void PostW(RX3_Light& light, u32 id, u32 v) { Post(light, id, &v, 4); }
  void PostV(RX3_Light& light, u32 id, const mth::Vector3& v) {
    const f32 f[3] = {v.x, v.y, v.z};
    Post(light, id, f, 12);
  }
  // The payload is the pointer itself, not what it points to, so the record's length follows the
  // platform's pointer size.
  void PostP(RX3_Light& light, u32 id, const void* p) { Post(light, id, &p, sizeof(p)); }
  // Runs each command list in turn, so a record takes effect whichever list it was pushed on.
  static void RunPass() {
    for (u32 list = 0; list < RX3_Renderer::kCommandLists; ++list) RX3_Renderer::Get()->ExecuteCommandList(list);
  }
  // A direct call of the handler: its answer and the record as it left it.
  static u32 Handle(RX3_Light& light, RX3LightPropRecord& r) {
    // The record is passed by reference because a get stores its answer in it; GetF and GetW copy
    // that answer out of r.data afterwards.
    return light.HandleProperty(reinterpret_cast<CommandRecord*>(&r));
  }
  // Returns the handler's answer instead of asserting it, so tests can expect 0 for an id the
  // light refuses.
  static u32 SetF(RX3_Light& light, u32 id, f32 v) {
    RX3LightPropRecord r = Make(&light, id, RX3_Renderer::kRecordSet, &v, 4);
    return Handle(light, r);
  }
  static f32 GetF(RX3_Light& light, u32 id) {
    RX3LightPropRecord r = Make(&light, id, RX3_Renderer::kRecordGet, nullptr, 4);
    EXPECT_EQ(Handle(light, r), 1u) << id;
    f32 v;
    std::memcpy(&v, r.data, 4);
    return v;
  }
  static u32 GetW(RX3_Light& light, u32 id) {
    RX3LightPropRecord r = Make(&light, id, RX3_Renderer::kRecordGet, nullptr, 4);
    EXPECT_EQ(Handle(light, r), 1u) << id;
    u32 v;
    std::memcpy(&v, r.data, 4);
    return v;
  }
  // Hands the new texture to the loader's tracking, which lets the tests compare use counts. The
  // test holds one use of its own and gives it back through RX3_TextureTable::Release at the end.
  RX3_Texture* NewTexture() {
    auto* texture = new RX3_Texture;
    m_Loader.Track(texture);
    return texture;
  }

  rx3test::CountingLoader m_Loader;
  loa::Interface* m_Saved = nullptr;
  // Only its address is used, as the window handle for the renderer.
  int m_Window = 0;
};

// SetType gives the light the record that belongs to its type; a light made without it has none.
// The caller owns the result.
RX3_Light* RX3LightPropNew(u8 type) {
  auto* light = new RX3_Light;
  light->SetType(type);
  return light;
}

}  // namespace

TEST_F(RX3LightProperties, DeferredSettersQueueOneSixteenByteRecord) {
  std::unique_ptr<RX3_Light> lightHolder(new RX3_Light);  // targets live in the engine arena
  RX3_Light& light = *lightHolder;
  // Picks the shared list's buffer that is being filled now, the one the setters append to, so the
  // bytes can be inspected before the pass runs them.
  CommandBuffer* list = RX3_Renderer::Get()->GetCommandBuffer(
      RX3_Renderer::kSharedCommandList, static_cast<u32>(RX3_Renderer::Get()->GetCommandBufferIndex()));
  const u32 before = list->Used();
  ASSERT_TRUE(light.PostSpotBigAlpha(1.0f, true));
  ASSERT_EQ(list->Used(), before + 16u);
  RX3_Renderer::CommandHeader header;
  std::memcpy(&header, list->Storage() + before, sizeof(header));
  f32 value;
  // The value lies 12 bytes into the record, directly behind the header, which is also what
  // dataOffset says.
  std::memcpy(&value, list->Storage() + before + 12, 4);
  EXPECT_EQ(header.target.Get(), &light);
  EXPECT_EQ(header.id, 193u | 0x10000000u);
  EXPECT_EQ(header.kind, RX3_Renderer::kRecordSet);
  EXPECT_EQ(header.dataOffset, 12u);
  EXPECT_EQ(header.length, 16u);
  EXPECT_EQ(value, 1.0f);
  RunPass();

  // The mask a script would post: (current | add) & ~remove.
  ASSERT_TRUE(light.PostMask(static_cast<u8>((0x01 | 0x0C) & ~0x04)));
  ASSERT_TRUE(light.PostColor(0x123456));
  RunPass();
  EXPECT_EQ(light.GetLightMask(), 0x09);
  EXPECT_EQ(light.GetColor(), 0x123456u);

  // The spot setters reach the spot record.
  std::unique_ptr<RX3_Light> spot(RX3LightPropNew(RX3_Light::kTypeSpot));
  // Starting values that leave room for the posts below: near 2 stays under far 10, far 20 over
  // near 2, little angle 0.3 under 0.8 and big angle 0.9 over 0.3. The values therefore arrive
  // unclamped.
  spot->SetRadii(1.0f, 10.0f);
  spot->SetAngles(0.2f, 0.8f);
  ASSERT_TRUE(spot->PostSpotNearRadius(2.0f));
  ASSERT_TRUE(spot->PostSpotFarRadius(20.0f));
  ASSERT_TRUE(spot->PostSpotLittleAlpha(0.3f));
  ASSERT_TRUE(spot->PostSpotBigAlpha(0.9f));
  ASSERT_TRUE(spot->PostSpotShaftScale(4.0f));
  ASSERT_TRUE(spot->PostSpotShaftSpeed(5.0f));
  ASSERT_TRUE(spot->PostSpotShaftIntensity(6.0f));
  RunPass();
  const RX3_Light::pt_Spot* rec = spot->GetSpotRecord();
  EXPECT_EQ(rec->t_Near.f32_Radius, 2.0f);
  EXPECT_EQ(rec->t_Far.f32_Radius, 20.0f);
  EXPECT_EQ(rec->f_LittleAlpha, 0.3f);
  EXPECT_EQ(rec->f_BigAlpha, 0.9f);
  EXPECT_EQ(rec->f_ShaftScaleModulator, 4.0f);
  EXPECT_EQ(rec->f_ShaftSpeedModulator, 5.0f);
  EXPECT_EQ(rec->f_ShaftIntensity, 6.0f);
}

// The limits depend on the partner value stored at that moment, so the order of the posts matters.
// The little angle may reach the big one exactly, while the big angle and both spot radii keep
// 0.01 of distance from their partner.
TEST_F(RX3LightProperties, SpotAnglesAndRadiiKeepTheirGaps) {
  std::unique_ptr<RX3_Light> spot(RX3LightPropNew(RX3_Light::kTypeSpot));
  RX3_Light::pt_Spot* rec = spot->GetSpotRecord();
  spot->SetAngles(0.2f, 0.8f);
  PostF(*spot, 192, 1.0f);  // above the big angle
  EXPECT_EQ(rec->f_LittleAlpha, 0.8f);
  PostF(*spot, 192, 0.005f);
  EXPECT_EQ(rec->f_LittleAlpha, 0.01f);
  PostF(*spot, 193, 2.0f);
  // The upper limit is a quarter turn less 0.01: 1.5707964 - 0.01.
  EXPECT_EQ(rec->f_BigAlpha, 1.5607964f);
  PostF(*spot, 193, 0.0f);  // kept above the little angle
  // The little angle was left at 0.01 by the post before, so the lowest big angle is 0.02.
  // EXPECT_EQ compares floats exactly, hence the same float sum instead of a rounded literal.
  EXPECT_EQ(rec->f_BigAlpha, 0.01f + 0.01f);

  spot->SetRadii(1.0f, 10.0f);
  PostF(*spot, 190, 12.0f);
  EXPECT_EQ(rec->t_Near.f32_Radius, 10.0f - 0.01f);
  PostF(*spot, 190, 0.0f);
  EXPECT_EQ(rec->t_Near.f32_Radius, 0.01f);
  PostF(*spot, 191, 0.0f);
  EXPECT_EQ(rec->t_Far.f32_Radius, 0.01f + 0.01f);

  std::unique_ptr<RX3_Light> omni(RX3LightPropNew(RX3_Light::kTypeOmni));
  // An omni light's radii may meet, with no gap kept. Near 12 is cut to far 10, and far 5 is then
  // raised to that new near, 10.
  omni->SetRadii(1.0f, 10.0f);
  PostF(*omni, 186, 12.0f);
  EXPECT_EQ(omni->GetOmniRecord()->t_Near.f32_Radius, 10.0f);
  PostF(*omni, 187, 5.0f);
  EXPECT_EQ(omni->GetOmniRecord()->t_Far.f32_Radius, 10.0f);
}

TEST_F(RX3LightProperties, SunClampsAndPerCascadeEntries) {
  std::unique_ptr<RX3_Light> sun(RX3LightPropNew(RX3_Light::kTypeSun));
  RX3_Light::pt_Sun* rec = sun->GetSunRecord();
  // The count is held to 2 through 4. The last pair leaves it at 3, which the per-frame limit
  // below relies on.
  for (const auto& c : {std::pair<u32, u8>{7, 4}, {1, 2}, {0, 2}, {3, 3}}) {
    PostW(*sun, 222, c.first);
    EXPECT_EQ(rec->cascadeCount, c.second) << c.first;
  }
  PostW(*sun, 223, 0);
  EXPECT_EQ(rec->cascadesPerFrame, 1);
  PostW(*sun, 223, 9);
  EXPECT_EQ(rec->cascadesPerFrame, 3) << "at most the cascade count";
  struct Case {
    u32 id;
    f32 value, stored;
    const f32* field;
  };
  for (const Case& c : {Case{218, 5.0f, 10.0f, &rec->f_MaxShadowDist}, Case{218, 5000.0f, 1000.0f, &rec->f_MaxShadowDist},
                        Case{219, 0.1f, 0.2f, &rec->f_CascadeFactor}, Case{219, 0.9f, 0.5f, &rec->f_CascadeFactor}}) {
    PostF(*sun, c.id, c.value);
    EXPECT_EQ(*c.field, c.stored) << c.id << " " << c.value;
  }
  // The volume always reaches at least 10 units each way, judged per component: -5 and 3 become
  // -10 in the minimum while -20 passes, and the maximum mirrors this.
  PostV(*sun, 216, {-5.0f, -20.0f, 3.0f});
  EXPECT_EQ(rec->t_SunVolumMin.x, -10.0f);
  EXPECT_EQ(rec->t_SunVolumMin.y, -20.0f);
  EXPECT_EQ(rec->t_SunVolumMin.z, -10.0f);
  PostV(*sun, 217, {5.0f, 20.0f, -3.0f});
  EXPECT_EQ(rec->t_SunVolumMax.x, 10.0f);
  EXPECT_EQ(rec->t_SunVolumMax.y, 20.0f);
  EXPECT_EQ(rec->t_SunVolumMax.z, 10.0f);

  EXPECT_FALSE(sun->GetLightFlags() & RX3_Light::kLightFlagStoresVsm);
  PostW(*sun, 229, 1);
  // Choosing this cascade mode also raises a light flag, so the mode and the flag have to change
  // together.
  EXPECT_EQ(rec->cascadeMode, 1);
  EXPECT_TRUE(sun->GetLightFlags() & RX3_Light::kLightFlagStoresVsm);

  const f32* arrays[] = {rec->f_ShwBiasBaseVP, rec->f_ShwBiasSlopeVP, rec->f_ShwBiasDistVP, rec->f_CascadeVP};
  for (u32 i = 0; i < 4; ++i) {
    // The entry index sits above bit 16 of the id: 2u << 16 addresses element 2 of the array.
    // Element 1 must stay 0, and index 4 is refused because the arrays end at 3.
    PostF(*sun, (224 + i) | (2u << 16), 1.5f + static_cast<f32>(i));
    EXPECT_EQ(arrays[i][2], 1.5f + static_cast<f32>(i));
    EXPECT_EQ(arrays[i][1], 0.0f);
    EXPECT_EQ(GetF(*sun, (224 + i) | (2u << 16)), 1.5f + static_cast<f32>(i));
    EXPECT_EQ(SetF(*sun, (224 + i) | (4u << 16), 9.0f), 0u) << "past the four entries";
  }
}

TEST_F(RX3LightProperties, FlagsAndClampedScalars) {
  std::unique_ptr<RX3_Light> lightHolder(new RX3_Light);  // targets live in the engine arena
  RX3_Light& light = *lightHolder;
  PostW(light, 149, 5);
  EXPECT_TRUE(light.GetLightFlags() & 0x40u);
  // A flag property reads back as 0 or 1, neither the posted 5 nor the bit value 0x40.
  EXPECT_EQ(GetW(light, 149), 1u);
  PostW(light, 149, 0);
  EXPECT_FALSE(light.GetLightFlags() & 0x40u);
  EXPECT_EQ(GetW(light, 149), 0u);
  EXPECT_EQ(GetW(light, 143), 1u) << "bit 0 is set by default";

  struct Case {
    u32 id;
    f32 value, stored;
    const f32* field;
  };
  for (const Case& c : {Case{181, 3.0f, 1.0f, &light.m_vsmLightBleedingScale},
                        Case{181, 0.5f, 0.5f, &light.m_vsmLightBleedingScale},
                        Case{182, -1.0f, 0.0f, &light.mf_ShadowShadeA}, Case{183, -1.0f, 0.0f, &light.mf_ShadowShadeB},
                        Case{183, 2.0f, 2.0f, &light.mf_ShadowShadeB}, Case{179, 40.0f, 40.0f, &light.mf_ShadowLodDist}}) {
    PostF(light, c.id, c.value);
    EXPECT_EQ(*c.field, c.stored) << c.id << " " << c.value;
    EXPECT_EQ(GetF(light, c.id), c.stored) << c.id;
  }
  // The type byte alone changes; the record stays as it was.
  PostW(light, 137, RX3_Light::kTypeSpot);
  EXPECT_EQ(light.GetType(), RX3_Light::kTypeSpot);
  EXPECT_EQ(light.GetTypeRecord(), nullptr);
  EXPECT_EQ(SetF(light, 190, 1.0f), 0u) << "a record made for another type is not written";
  // Filling the payload with 0xEE shows how many bytes the handler writes; Make's zeroes would
  // hide a get that wrote too much.
  RX3LightPropRecord get = Make(&light, 137, RX3_Renderer::kRecordGet, nullptr, 4);
  std::memset(get.data, 0xEE, sizeof(get.data));
  EXPECT_EQ(Handle(light, get), 1u);
  EXPECT_EQ(get.data[0], RX3_Light::kTypeSpot);
  EXPECT_EQ(get.data[1], 0xEE) << "a byte get writes one byte";
}

TEST_F(RX3LightProperties, EnvironmentBoxAndRadiusClamps) {
  std::unique_ptr<RX3_Light> box(RX3LightPropNew(RX3_Light::kTypeBoxEnvironment));
  RX3_Light::BoxEnvRecord* env = box->GetBoxEnvRecord();
  struct Case {
    u32 id;
    f32 low, high;
    const f32* field;
  };
  for (const Case& c : {Case{202, 0.0f, 0.95f, &env->head.e0}, Case{203, 0.0f, 4.0f, &env->head.e1},
                        Case{204, -1.0f, 3.0f, &env->head.e2}, Case{205, 0.05f, 0.95f, &env->head.e3},
                        Case{206, -1.0f, 3.0f, &env->head.e4}}) {
    // A value far outside on either side must land on the property's own limits, so both ends are
    // checked with two posts.
    PostF(*box, c.id, -100.0f);
    EXPECT_EQ(*c.field, c.low) << c.id;
    PostF(*box, c.id, 100.0f);
    EXPECT_EQ(*c.field, c.high) << c.id;
  }
  PostF(*box, 207, 0.5f);
  EXPECT_EQ(env->head.e8, 1.0f);
  PostF(*box, 207, 3.0f);
  EXPECT_EQ(env->head.e8, 3.0f);
  // The far corner goes first because near is clamped against it: y 6 is cut to 4. The next far
  // corner is raised to the near one in turn, so {0, 8, 1} becomes {1, 8, 2}.
  PostV(*box, 215, {4.0f, 4.0f, 4.0f});
  PostV(*box, 214, {1.0f, 6.0f, 2.0f});
  EXPECT_EQ(env->t_Near.y, 4.0f);
  EXPECT_EQ(env->t_Near.x, 1.0f);
  PostV(*box, 215, {0.0f, 8.0f, 1.0f});
  EXPECT_EQ(env->t_Far.x, 1.0f);
  EXPECT_EQ(env->t_Far.y, 8.0f);
  EXPECT_EQ(env->t_Far.z, 2.0f);

  std::unique_ptr<RX3_Light> dir(RX3LightPropNew(RX3_Light::kTypeBox));
  PostV(*dir, 198, {4.0f, 4.0f, 4.0f});
  PostV(*dir, 197, {5.0f, 1.0f, 5.0f});
  EXPECT_EQ(dir->GetBoxDirRecord()->t_Near.x, 4.0f);
  EXPECT_EQ(dir->GetBoxDirRecord()->t_Near.y, 1.0f);

  for (u8 type : {RX3_Light::kTypeSphericEnvironment, RX3_Light::kTypeDirect}) {
    std::unique_ptr<RX3_Light> light(RX3LightPropNew(type));
    // Each far radius has the id after its near radius, so nearId + 1 addresses it. Near 12 is cut
    // to 10 first, and far 5 then comes back as 10 because near already stands there.
    const u32 nearId = type == RX3_Light::kTypeDirect ? 188 : 212;
    light->SetRadii(1.0f, 10.0f);
    if (type == RX3_Light::kTypeSphericEnvironment) {
      light->GetSphericEnvRecord()->nearRadius = 1.0f;
      light->GetSphericEnvRecord()->farRadius = 10.0f;
    }
    PostF(*light, nearId, 12.0f);
    EXPECT_EQ(GetF(*light, nearId), 10.0f) << int(type);
    PostF(*light, nearId + 1, 5.0f);
    EXPECT_EQ(GetF(*light, nearId + 1), 10.0f) << int(type);
  }
}

TEST_F(RX3LightProperties, PendingBitAddressesThePendingCopy) {
  std::unique_ptr<RX3_Light> lightHolder(new RX3_Light);  // targets live in the engine arena
  RX3_Light& light = *lightHolder;
  // The flag is set and then SetPendingMode is called; after that the light has a second set of
  // values, which ids carrying the pending bit write and read.
  light.SetLightFlags(light.GetLightFlags() | RX3_Light::kLightFlagPending);
  light.SetPendingMode();
  ASSERT_NE(light.GetPending(), nullptr);
  PostW(light, 141 | RX3_Light::kPropPendingBit, 0x00FF00);
  EXPECT_EQ(light.GetColor(), 0xFFFFFFu);
  EXPECT_EQ(light.GetPending()->color, 0x00FF00u);
  EXPECT_EQ(GetW(light, 141 | RX3_Light::kPropPendingBit), 0x00FF00u);
  EXPECT_EQ(GetW(light, 141), 0xFFFFFFu);
  // An id without the pending mark ignores the bit.
  PostF(light, 182 | RX3_Light::kPropPendingBit, 0.7f);
  EXPECT_EQ(light.mf_ShadowShadeA, 0.7f);

  // A type-record id with the bit writes the copy's record, clamped against it.
  std::unique_ptr<RX3_Light> spot(RX3LightPropNew(RX3_Light::kTypeSpot));
  // The radii are set before the copy is made, so the copy starts with far radius 10 and its near
  // radius stops at 9.99. The live near radius stays 1.
  spot->SetRadii(1.0f, 10.0f);
  spot->SetLightFlags(spot->GetLightFlags() | RX3_Light::kLightFlagPending);
  spot->SetPendingMode();
  PostF(*spot, 190 | RX3_Light::kPropPendingBit, 50.0f);
  EXPECT_EQ(spot->GetSpotRecord()->t_Near.f32_Radius, 1.0f);
  const auto* pendingSpot = static_cast<const RX3_Light::pt_Spot*>(spot->GetPending()->typeRecord);
  EXPECT_EQ(pendingSpot->t_Near.f32_Radius, 10.0f - 0.01f);
  EXPECT_EQ(GetF(*spot, 190 | RX3_Light::kPropPendingBit), 10.0f - 0.01f);
  // Flag gets answer the live flags even with the bit.
  PostW(*spot, 149 | RX3_Light::kPropPendingBit, 1);
  EXPECT_TRUE(spot->GetPending()->flags & 0x40u);
  EXPECT_EQ(GetW(*spot, 149 | RX3_Light::kPropPendingBit), 0u);

  // A light whose flag came later has no copy: the command goes to the live light.
  std::unique_ptr<RX3_Light> lateHolder(new RX3_Light);
  RX3_Light& late = *lateHolder;
  PostW(late, 159, 1);  // flag 0x10000
  ASSERT_EQ(late.GetPending(), nullptr);
  PostW(late, 141 | RX3_Light::kPropPendingBit, 0x0000FF);
  EXPECT_EQ(late.GetColor(), 0x0000FFu);
}

TEST_F(RX3LightProperties, TableEdgesAndTheObjectsOwnIds) {
  std::unique_ptr<RX3_Light> lightHolder(new RX3_Light);  // targets live in the engine arena
  RX3_Light& light = *lightHolder;
  // Id 228 is accepted, with an answer of 1, yet the get leaves the payload untouched. An answer
  // of 1 therefore does not prove that a value was written.
  RX3LightPropRecord r = Make(&light, 228, RX3_Renderer::kRecordGet, nullptr, 4);
  std::memset(r.data, 0xAB, sizeof(r.data));
  EXPECT_EQ(Handle(light, r), 1u);
  EXPECT_EQ(r.data[0], 0xAB);
  for (u32 id : {237u, 238u, 255u, 136u}) {
    RX3LightPropRecord other = Make(&light, id, RX3_Renderer::kRecordSet, nullptr, 4);
    EXPECT_EQ(Handle(light, other), 0u) << id;
  }
  // A type-record id on a light without a record, or with another type's.
  EXPECT_EQ(SetF(light, 186, 1.0f), 0u);
  std::unique_ptr<RX3_Light> omni(RX3LightPropNew(RX3_Light::kTypeOmni));
  // These ids belong to other light types' records. Refusing them matters because the omni record
  // has a different layout, and a write would land in unrelated fields.
  for (u32 id : {190u, 196u, 197u, 202u, 212u, 218u, 229u, 230u, 188u}) EXPECT_EQ(SetF(*omni, id, 1.0f), 0u) << id;
  // Ids 1 to 74 are the renderer object's: the render mask's id sets it.
  const u32 renderMask = 0x1234;
  RX3LightPropRecord mask = Make(&light, RX3_Object::kPropRenderMask, RX3_Renderer::kRecordSet, &renderMask, 4);
  EXPECT_EQ(Handle(light, mask), 1u);
  EXPECT_EQ(light.GetRenderMask(), renderMask);
}

TEST_F(RX3LightProperties, ProjectedAndProbeTexturesKeepOneReference) {
  std::unique_ptr<RX3_Light> lightHolder(new RX3_Light);  // targets live in the engine arena
  RX3_Light& light = *lightHolder;
  RX3_Texture* first = NewTexture();
  RX3_Texture* second = NewTexture();
  // Uses are counted per slot: first goes to 2, stays there when posted again and drops to 1 when
  // replaced. Second reaches 3 with both slots and the test holding it. The new texture has to be
  // taken and the old one released exactly once.
  PostP(light, 184, first);
  EXPECT_EQ(light.GetProjectedTexture(), first);
  EXPECT_EQ(m_Loader.Uses(first), 2) << "the light's reference besides the test's";
  PostP(light, 184, first);
  EXPECT_EQ(m_Loader.Uses(first), 2);
  PostP(light, 185, second);
  PostP(light, 184, second);
  EXPECT_EQ(m_Loader.Uses(first), 1);
  EXPECT_EQ(m_Loader.Uses(second), 3);
  // The probe record is there although SetType was never called on this light.
  PostP(light, 250, first);
  EXPECT_EQ(light.GetProbeRecord()->texture, first);
  PostP(light, 250, nullptr);
  EXPECT_EQ(m_Loader.Uses(first), 1) << "the replaced probe texture is released";
  PostP(light, 184, nullptr);
  PostP(light, 185, nullptr);
  EXPECT_EQ(m_Loader.Uses(second), 1);
  RX3_TextureTable::Release(first);
  RX3_TextureTable::Release(second);
}

TEST_F(RX3LightProperties, ProbeRecordProperties) {
  std::unique_ptr<RX3_Light> light(RX3LightPropNew(RX3_Light::kTypeProbeVolume));
  RX3_LightProbeRecord& probe = *light->GetProbeRecord();
  // The count arrives as a float and sizes the point array. It has to come first, since weights
  // and positions for points that do not exist are dropped and never make the array grow.
  PostF(*light, 245, 3.0f);
  ASSERT_NE(probe.data, nullptr);
  ASSERT_EQ(probe.data->weightedPoints.size(), 3u);
  EXPECT_EQ(GetF(*light, 245), 3.0f);
  PostF(*light, 246 | (1u << 16), 1.7f);
  EXPECT_EQ(probe.data->weightedPoints[1].weight, 1.0f);
  PostF(*light, 246 | (2u << 16), -0.2f);
  EXPECT_EQ(probe.data->weightedPoints[2].weight, 0.0f);
  PostF(*light, 246 | (3u << 16), 0.5f);  // out of range: ignored
  PostV(*light, 247 | (5u << 16), {1.0f, 2.0f, 3.0f});
  EXPECT_EQ(probe.data->weightedPoints.size(), 3u);
  PostV(*light, 247, {1.0f, 2.0f, 3.0f});
  EXPECT_EQ(probe.data->weightedPoints[0].position.y, 2.0f);

  PostF(*light, 241, 16.0f);
  EXPECT_EQ(probe.p3, 16u);
  // Zero and negative values are ignored here instead of clamped, so the earlier 16 survives both
  // posts.
  PostF(*light, 241, 0.0f);
  PostF(*light, 241, -4.0f);
  EXPECT_EQ(probe.p3, 16u);

  // Id 251 sets the whole half size, while 252 and 253 replace x and z alone. The checks on the
  // other components make sure a single-axis post does not overwrite them.
  PostV(*light, 251, {1.0f, 2.0f, 3.0f});
  PostF(*light, 252, 7.0f);
  EXPECT_EQ(probe.m_boxHalfSize.x, 7.0f);
  EXPECT_EQ(probe.m_boxHalfSize.y, 2.0f);
  PostF(*light, 253, 8.0f);
  EXPECT_EQ(probe.m_boxHalfSize.z, 8.0f);
  EXPECT_EQ(probe.m_boxHalfSize.x, 7.0f);
  EXPECT_EQ(GetF(*light, 253), 8.0f);
  struct Case {
    u32 id;
    const f32* field;
  };
  for (const Case& c : {Case{239, &probe.p0}, Case{240, &probe.p1}, Case{242, &probe.p2}, Case{243, &probe.p4},
                        Case{244, &probe.p5}, Case{249, &probe.q0}, Case{254, &probe.radius}}) {
    PostF(*light, c.id, 0.25f);
    EXPECT_EQ(*c.field, 0.25f) << c.id;
  }
  PostF(*light, 248, 2.0f);
  EXPECT_EQ(probe.shape, RX3_LightProbeRecord::kShapeSphere);
}
