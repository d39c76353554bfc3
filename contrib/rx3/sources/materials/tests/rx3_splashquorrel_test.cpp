/*
 * Tests the splash material: which packets it lists for each blend mode, how its clock and four
 * scalars reach the vertex registers, and how files of many versions load. The fixture writes an
 * effect from the material's own define names and resolves the registrar against it. Its Build
 * opens a new frame, recomputes the flags and forces a rebuild, after which tests read the
 * packets' defines, registers, bindings and state records. Curves are shared by use count through
 * the fixture's loader, so tests that create them also have to see them released. The last test
 * checks the shipped effect texts without a renderer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_projectormaterial.h"
#include "contrib/rx3/sources/materials/rx3_splashquorrel.h"
#include "contrib/rx3/sources/materials/tests/rx3_materialtestfixture.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"

namespace {

using Splash = RX3_material_SplashQuorrel;

struct SplashBytes : RX3_MaterialTestBytes<SplashBytes> {
};

// A file of the version in the field order of the kind, with distinct values.
SplashBytes SplashFile(u32 v, u32 settings, u32 blend) {
  // Fields are written in layout order, which is not version order: the version 18 word follows
  // the blend mode, the version 11 float sits between those of 5 and 6, and the version 12 word
  // comes after those of 13 to 15. A new field has to go where the loader reads it, not at the
  // end.
  SplashBytes b;
  b.U32(v).U32(settings);
  const u32 groups = v < 7 ? 2 : v < 13 ? 3 : 5;
  // The fourth float tells the groups apart: group 4 stores 0.4 + 4 = 4.4, which the layout test
  // looks for.
  for (u32 i = 0; i < groups; ++i) b.U32(0x100 + i).F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f + i).U32(1);
  // Scalar k stores a curve key and the constant 1.5 + k, so scalar 3 has 4.5. Key 1 is null on
  // purpose, to cover a scalar without a curve.
  if (v >= 1)
    for (u32 k = 0; k < 4; ++k) b.U32(k == 1 ? 0 : 0x200 + k).F32(1.5f + k);
  b.U32(blend);
  if (v >= 18) b.U32(2);
  if (v >= 2) b.F32(3.0f).U32(0xEEEEEEEE);
  if (v >= 3) b.F32(0.7f);
  if (v >= 4) b.F32(0.1f).F32(0.2f).F32(0.3f);
  if (v >= 5) b.F32(2.0f).F32(8.0f);
  if (v >= 11) b.F32(4.0f);
  if (v >= 6) b.U32(5);  // an empty stage record
  if (v >= 9) b.F32(0.4f).F32(0.6f);
  // Three groups of three floats. The second value, 0.5, ends up in m_NoiseAmplitude[1] and the
  // last one, 3, in m_NoiseC[2].
  if (v >= 10) b.F32(0).F32(0.5f).F32(0).F32(2).F32(2).F32(2).F32(3).F32(3).F32(3);
  if (v >= 13) b.F32(0.8f).U32(5).U32(5);
  if (v >= 14) b.U32(1);
  if (v >= 15) b.U32(1);
  if (v >= 12) b.U32(7);
  if (v >= 16) b.F32(2.0f).F32(3.0f);
  return b;
}

// A curve made in code (linear keys over time 0..1) on the engine allocator.
mth::Curve* SplashCurve(std::initializer_list<std::pair<f32, f32>> keys, f32 minY, f32 maxY) {
  // The memory comes from the engine allocator because the curve is later freed through the
  // engine, not with delete. Key values run from 0 to 1 and are scaled into minY to maxY: a value
  // of 0.5 in a range of 0 to 4 reads as 2.
  auto* curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
  // Clears the members that are not assigned below, since the allocation runs no constructor.
  std::memset(curve, 0, sizeof(mth::Curve));
  curve->minX = 0.0f;
  curve->maxX = 1.0f;
  curve->minY = minY;
  curve->maxY = maxY;
  curve->marker = -1.0f;
  curve->keyCount = static_cast<u32>(keys.size());
  curve->keys = mth::Curve::AllocateKeys(curve->keyCount);
  u32 i = 0;
  for (const auto& key : keys) {
    curve->keys[i].time = key.first;
    curve->keys[i].value = key.second;
    curve->keys[i].mode = mth::Curve::kLinear;
    ++i;
  }
  return curve;
}

GRD_DefineMask SplashCommon(const GRD_DefineMask& a, const GRD_DefineMask& b) {
  // Keeps the bits present in both masks. Tests use it to cut a packet's defines down to a group
  // of interest: equal to the group means all are on, empty means none is.
  return GRD_DefineMask(a.low & b.low, a.high & b.high);
}

// Head and tail records of a packet: {header, word at byte 4} in data order.
std::vector<std::pair<u32, u32>> SplashRecords(const GRD_DrawPacket* packet, bool tail) {
  std::vector<std::pair<u32, u32>> out;
  // The head records take the first headBytes bytes and the tail records follow directly, so the
  // tail walk begins at headBytes.
  const u8* data = packet->Data();
  const u32 begin = tail ? packet->headBytes : 0;
  const u32 end = tail ? packet->headBytes + packet->tailBytes : packet->headBytes;
  // A record is read only if its header and first word, eight bytes in all, still fit before the
  // end.
  for (u32 at = begin; at + 8 <= end;) {
    u32 header, word;
    std::memcpy(&header, data + at, 4);
    std::memcpy(&word, data + at + 4, 4);
    out.emplace_back(header, word);
    // A size below 4 cannot even cover the header. Stopping here keeps a zero size from looping
    // forever on the same record.
    if (GRD_PacketData::SizeOf(header) < 4) break;
    at += GRD_PacketData::SizeOf(header);
  }
  return out;
}

// Adds the splash effect and registrar to the shared material fixture, along with helpers that
// build a material and take its packets apart.
class RX3SplashQuorrel : public RX3_MaterialTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartRenderer());
    std::string source;
    // The defines are taken from the material's own name list, so a define added there is covered
    // without a change here. The technique names below are spelled out and have to be kept in step
    // by hand.
    for (const char* name : Splash::kDefineNames) source += std::string("#ifdef ") + name + "\n#endif\n";
    for (const char* name : {"tech_GBuffer", "tech_Forward", "tech_ZOnly", "tech_BackBufferCopy", "tech_OnlyRefract"})
      source += std::string("technique ") + name + " { }\n";
    ASSERT_NO_FATAL_FAILURE(AddEffect("quorrel/SfxMat.fx", source));
    UseEffects();
    registrar = RX3_MatTemplate::Find("RX3_material_SplashQuorrel");
    ASSERT_NE(registrar, nullptr);
    registrar->Resolve();
    ASSERT_TRUE(registrar->IsResolved());
    // An empty define would make every comparison through SplashCommon succeed without testing
    // anything, so each one is checked for bits before a test runs.
    for (u32 i = 0; i < Splash::kDefineCount; ++i) ASSERT_FALSE(registrar->GetDefine(i).IsEmpty()) << i;
  }
  void TearDown() override {
    StopRenderer({registrar});
  }
  // A curve the material holds one use of.
  mth::Curve* Held(std::initializer_list<std::pair<f32, f32>> keys, f32 minY = 0.0f, f32 maxY = 1.0f) {
    mth::Curve* curve = SplashCurve(keys, minY, maxY);
    // The count stands for the reference that the caller stores in the material. Destroying that
    // material gives the use back, and giving back the last one frees the curve.
    loader.uses[curve] = 1;
    return curve;
  }
  void NextFrame(f32 frameTime) {
    // Beginning and ending a scene moves the renderer to the next frame, which the clock needs
    // because it advances once per frame. The frame time is set afterwards, for the update that
    // follows.
    renderer->BeginScene();
    renderer->EndScene();
    renderer->SetFrameTime(frameTime);
  }
  // A rebuild in a new frame: the listed packets and their flags.
  struct Listed {
    u32 count = 0;
    GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
    u32 flags[RX3_Material::kPacketSlots] = {};
  };
  // The frame time is 0, so a build wraps the clock without advancing it. The flags are computed
  // first because the listed flags derive from m_Flags, and the invalidation makes GetDrawPackets
  // build again even if nothing changed. The returned pointers are the material's own packets.
  Listed Build(Splash& material) {
    NextFrame(0.0f);
    material.ComputeFlags();
    material.InvalidateDrawPackets();
    Listed listed;
    listed.count = material.GetDrawPackets(listed.packets, listed.flags);
    return listed;
  }
  GRD_DefineMask Defines(std::initializer_list<u32> indices) const {
    GRD_DefineMask mask;
    for (u32 i : indices) mask |= registrar->GetDefine(i);
    return mask;
  }
  static GRD_DefineMask VertexDefines(const GRD_DrawPacket* p) { return {p->orWords[0], p->orWords[1]}; }
  static GRD_DefineMask PixelDefines(const GRD_DrawPacket* p) { return {p->orWords[2], p->orWords[3]}; }
  static GRD_Texture* SamplerTexture(GRD_DrawPacket* packet, u32 stage) {
    // Null means either that no entry uses this stage or that the entry holds no texture; the
    // caller cannot tell the two apart.
    for (u32 i = 0; i < packet->textureCount; ++i)
      if (packet->Textures()[i].stage == stage) return packet->Textures()[i].texture.Get();
    return nullptr;
  }
  static const f32* VertexRow(GRD_DrawPacket* packet, u32 reg) {
    // Takes the absolute register number and subtracts the first register of the block. There is
    // no range check, so the register must be one that the packet carries.
    return packet->VertexFloats() + 4 * (reg - packet->vertexFloatStart);
  }
  // A refracting material: blend mode 3, strength 0.5, an enabled group-3 texture.
  void MakeRefracting(Splash& material) {
    material.m_BlendMode = 3;
    material.m_RefractionStrength = 0.5f;
    material.m_Groups[3].texture = Loaded();
    material.m_Groups[3].enable = 1;
  }

  RX3_MatTemplate* registrar = nullptr;

};

TEST_F(RX3SplashQuorrel, ForwardListingWithAndWithoutRefraction) {
  Splash plain;
  plain.m_BlendMode = 2;
  Listed listed = Build(plain);
  ASSERT_EQ(listed.count, 1u);
  EXPECT_EQ(listed.packets[0]->technique.technique, registrar->GetTechnique(Splash::kTechForward));
  EXPECT_EQ(listed.packets[0]->blend.Get(), renderer->GetBlendState(38));
  EXPECT_EQ(plain.GetDrawPacketCount(), 1u);

  Splash material;
  MakeRefracting(material);
  listed = Build(material);
  ASSERT_EQ(listed.count, 2u);
  EXPECT_EQ(material.GetDrawPacketCount(), 2u);
  EXPECT_NE(material.m_Flags & 0x4000000u, 0u);
  GRD_DrawPacket* copy = listed.packets[0];
  GRD_DrawPacket* main = listed.packets[1];
  // The listing order is not the slot order: the copy sits in slot 3 but is listed first, so that
  // it is drawn before the main packet that reads the back buffer.
  EXPECT_EQ(copy, material.GetDrawPacket(3)) << "the back-buffer packet comes first";
  EXPECT_EQ(copy->technique.technique, registrar->GetTechnique(Splash::kTechBackBufferCopy));
  // The copy takes the material's flags without 0x40, 0x20 and 0x2, while the main packet keeps
  // them all.
  EXPECT_EQ(listed.flags[0], material.m_Flags & ~0x62u);
  EXPECT_EQ(listed.flags[1], material.m_Flags);
  EXPECT_EQ(main->technique.technique, registrar->GetTechnique(Splash::kTechForward));
  EXPECT_EQ(main->blend.Get(), renderer->GetBlendState(0));
  const GRD_DefineMask refraction = Defines({Splash::kRefraction1});
  EXPECT_EQ(SplashCommon(VertexDefines(main), refraction), refraction);
  // The second refraction define is part of the compared group although it is not expected, which
  // proves that it stays off while group 4 has no texture.
  EXPECT_EQ(SplashCommon(PixelDefines(main), Defines({Splash::kRefraction1, Splash::kRefractionAddAlpha,
                                                      Splash::kRefraction2})),
            Defines({Splash::kRefraction1, Splash::kRefractionAddAlpha}));
  // Group 4 is empty here, so the white texture fills its sampler.
  EXPECT_EQ(SamplerTexture(main, 4), renderer->GetWhiteTexture()->GetDeviceTexture());
  EXPECT_EQ(SamplerTexture(main, 3), material.m_Groups[3].texture->GetDeviceTexture());
  ASSERT_NE(main->SlotBlock(), nullptr);
  EXPECT_EQ(main->SlotBlock()->GetCapacity(), 2u);
  EXPECT_EQ(main->SlotBlock()->GetUsedCount(), 2u);

  // Back-buffer records: state block 1 before, 0 after; depth-stencil (4, 0) before, the
  // default after; render-context texture 2 at sampler 5. The main packet binds texture 1.
  const auto heads = SplashRecords(copy, false);
  const auto tails = SplashRecords(copy, true);
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0].first, 0x00080008u);
  EXPECT_EQ(heads[0].second & 0xFF, 1u);
  EXPECT_EQ(heads[1].first, 0x00080009u);
  // The record stores the state as a 32-bit reference, so the expected pointer is turned into one
  // before the comparison.
  EXPECT_EQ(heads[1].second, Keel::Ref32<GRD_DepthStencilState>(renderer->GetDepthStencilState(4, 0)).GetRef());
  EXPECT_NE(heads[1].second, 0u);
  EXPECT_EQ(heads[2].first, 0x000C0002u);
  // The low byte is the sampler and the next one the texture, so 0x0205 means texture 2 at sampler
  // 5. The main packet's 0x0105 below names texture 1 at the same sampler.
  EXPECT_EQ(heads[2].second & 0xFFFF, 0x0205u);
  ASSERT_EQ(tails.size(), 2u);
  // The tail headers equal the head ones except for the added bit 0x8000: 0x00080008 becomes
  // 0x00088008.
  EXPECT_EQ(tails[0].first, 0x00088008u);
  EXPECT_EQ(tails[0].second & 0xFF, 0u);
  EXPECT_EQ(tails[1].first, 0x00088009u);
  EXPECT_EQ(tails[1].second, 0u);
  EXPECT_EQ(copy->blend.Get(), renderer->GetBlendState(0));
  const auto mainHeads = SplashRecords(main, false);
  ASSERT_EQ(mainHeads.size(), 2u);
  EXPECT_EQ(mainHeads[0].first, 0x00080007u);
  EXPECT_EQ(mainHeads[0].second & 0xFFFF, 0x0113u);
  EXPECT_EQ(mainHeads[1].first, 0x000C0002u);
  EXPECT_EQ(mainHeads[1].second & 0xFFFF, 0x0105u);

  // No strength: no refraction, preset 39.
  material.m_RefractionStrength = 0.0f;
  listed = Build(material);
  ASSERT_EQ(listed.count, 1u);
  EXPECT_EQ(listed.packets[0]->blend.Get(), renderer->GetBlendState(39));
  const GRD_DefineMask refractionDefines = Defines({Splash::kRefraction1, Splash::kRefractionAddAlpha});
  EXPECT_TRUE(SplashCommon(PixelDefines(listed.packets[0]), refractionDefines).IsEmpty());
  // The copy built earlier must be gone after the rebuild, not just left out of the listing.
  EXPECT_EQ(material.GetDrawPacket(3), nullptr);

  // A group-4 texture counts whatever its enable word.
  material.m_RefractionStrength = 0.5f;
  RX3_Texture* second = Loaded();
  material.m_Groups[4].texture = second;
  listed = Build(material);
  ASSERT_EQ(listed.count, 2u);
  EXPECT_EQ(SamplerTexture(listed.packets[1], 4), second->GetDeviceTexture());
  EXPECT_FALSE(SplashCommon(VertexDefines(listed.packets[1]), Defines({Splash::kRefraction2})).IsEmpty());
  // The capacity grows from 2 to 3 with the group 4 texture.
  EXPECT_EQ(listed.packets[1]->SlotBlock()->GetCapacity(), 3u);

  // Refraction only: its technique, no lighting or texture defines, the textures still bound.
  RX3_Texture* encoded = Loaded();
  material.m_Groups[2].texture = encoded;
  material.m_Groups[2].enable = 1;
  // Lighting and the group 2 texture are switched on so that the missing defines below are the
  // work of the refraction-only switch and not of absent inputs.
  material.m_Settings |= Splash::kDiffuseLightingBit;
  material.m_RefractionOnly = 1;
  listed = Build(material);
  GRD_DrawPacket* only = listed.packets[1];
  EXPECT_EQ(only->technique.technique, registrar->GetTechnique(Splash::kTechOnlyRefract));
  const GRD_DefineMask lighting =
      Defines({Splash::kDiffuseLighting, Splash::kSpecularLighting, Splash::kEncoded, Splash::kBumpTexture});
  EXPECT_TRUE(SplashCommon(VertexDefines(only), lighting).IsEmpty());
  EXPECT_TRUE(SplashCommon(PixelDefines(only), lighting).IsEmpty());
  EXPECT_EQ(SamplerTexture(only, 2), encoded->GetDeviceTexture());
}

TEST_F(RX3SplashQuorrel, GBufferMaterialsGetTwoDepthPackets) {
  Splash material;
  // Blend mode 0 selects the G-buffer technique. Alpha testing is what makes the material need
  // depth packets of its own here; the noise case further down reaches the same flags another way.
  material.m_BlendMode = 0;
  material.m_Settings = Splash::kAlphaTestBit;
  EXPECT_EQ(material.ComputeFlags(), 0x60u | 0x10000001u);
  Listed listed = Build(material);
  ASSERT_EQ(listed.count, 3u);
  EXPECT_EQ(material.GetDrawPacketCount(), 3u);
  const u32 f = material.m_Flags;
  EXPECT_EQ(listed.packets[0]->technique.technique, registrar->GetTechnique(Splash::kTechGBuffer));
  // The masks divide 0x40 and 0x20 among the packets. Starting from the 0x10000061 checked above,
  // the G-buffer packet keeps 0x40, the first depth packet keeps 0x20 and the second keeps
  // neither.
  EXPECT_EQ(listed.flags[0], f & ~0x22u);
  EXPECT_EQ(listed.packets[1]->technique.technique, registrar->GetTechnique(Splash::kTechZOnly));
  EXPECT_EQ(listed.flags[1], f & ~0x4Au);
  EXPECT_EQ(listed.packets[2]->technique.technique, registrar->GetTechnique(Splash::kTechZOnly));
  EXPECT_EQ(listed.flags[2], f & ~0x68u);
  // Both depth packets use the same technique, so the shadow map define is what separates them,
  // and it must be set in the second one only.
  const GRD_DefineMask shadow = Defines({Splash::kShadowMap});
  EXPECT_TRUE(SplashCommon(VertexDefines(listed.packets[1]), shadow).IsEmpty());
  EXPECT_EQ(SplashCommon(VertexDefines(listed.packets[2]), shadow), shadow);
  EXPECT_EQ(SplashCommon(PixelDefines(listed.packets[2]), shadow), shadow);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_FALSE(SplashCommon(PixelDefines(listed.packets[i]), Defines({Splash::kAlphaTest})).IsEmpty()) << i;
    EXPECT_EQ(listed.packets[i]->SlotBlock(), nullptr) << "stage A is empty";
  }
  // A modifier on stage A gives every packet its transform slot and "USE_UV_TRANSFORM".
  ASSERT_NE(material.m_StageA.AddModifier("RX3_UVModifier_Translation"), nullptr);
  listed = Build(material);
  ASSERT_EQ(listed.count, 3u);
  for (u32 i = 0; i < 3; ++i) {
    ASSERT_NE(listed.packets[i]->SlotBlock(), nullptr) << i;
    EXPECT_EQ(listed.packets[i]->SlotBlock()->GetUsedCount(), 1u) << i;
    EXPECT_FALSE(SplashCommon(VertexDefines(listed.packets[i]), Defines({Splash::kUVTransform})).IsEmpty()) << i;
  }

  // Noise alone does the same, with only the noise define of its non-zero component.
  Splash noisy;
  noisy.m_BlendMode = 0;
  noisy.m_Settings = 0;
  noisy.m_NoiseAmplitude[1] = 0.5f;
  // Negative zero has a non-zero bit pattern but still counts as zero, so the X define must stay
  // off.
  noisy.m_NoiseAmplitude[0] = -0.0f;
  EXPECT_EQ(noisy.ComputeFlags(), 0x60u | 0x10000001u);
  listed = Build(noisy);
  ASSERT_EQ(listed.count, 3u);
  const GRD_DefineMask noise = Defines({Splash::kGeomNoiseX, Splash::kGeomNoiseY, Splash::kGeomNoiseZ});
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(SplashCommon(VertexDefines(listed.packets[i]), noise), Defines({Splash::kGeomNoiseY})) << i;
    // Without its setting bit the fourth component holds -100000. Setting kNoiseAmplitudeWBit
    // below turns it into 0.
    EXPECT_FLOAT_EQ(VertexRow(listed.packets[i], 20)[3], -100000.0f) << i;
    EXPECT_FLOAT_EQ(VertexRow(listed.packets[i], 20)[1], 0.5f) << i;
  }
  noisy.m_Settings = Splash::kNoiseAmplitudeWBit | Splash::kNoiseBWBit;
  listed = Build(noisy);
  EXPECT_FLOAT_EQ(VertexRow(listed.packets[0], 20)[3], 0.0f);
  EXPECT_FLOAT_EQ(VertexRow(listed.packets[0], 21)[3], 1.0f);
  EXPECT_FLOAT_EQ(VertexRow(listed.packets[0], 21)[0], Splash::kInverseTwoPi);

  // A forward material never has depth packets.
  noisy.m_BlendMode = 1;
  EXPECT_EQ(Build(noisy).count, 1u);
  // The material had three packets a moment ago, so this also shows that a change of blend mode
  // removes the old depth packets.
  EXPECT_EQ(noisy.GetDrawPacket(1), nullptr);
}

TEST_F(RX3SplashQuorrel, ClockWrapsInOneStep) {
  struct Case {
    f32 clock, period, expected;
  };
  // The result lies above 0 and reaches up to the period: 257 becomes 1, but 256 stays 256 and 512
  // becomes 256, not 0. Negative clocks pass through unchanged, and values that are not finite
  // become 0.
  const Case cases[] = {{257.0f, 0.0f, 1.0f},        {256.0f, 0.0f, 256.0f}, {512.0f, 0.0f, 256.0f},
                        {2.5f, 1.0f, 0.5f},          {-3.0f, 0.0f, -3.0f},   {257.0f, -1.0f, 1.0f},
                        {NAN, 0.0f, 0.0f},           {INFINITY, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    const f32 period = c.period != 0.0f ? c.period : 256.0f;
    // A period of 0 in the table is replaced by 256 before the call, so WrapClock itself does not
    // see 0 here. That case goes through the material's update further down.
    EXPECT_EQ(Splash::WrapClock(c.clock, c.period == 0.0f ? period : c.period), c.expected) << c.clock;
  }
  // At 1e30 neighbouring floats lie far more than 256 apart, so subtracting the period repeatedly
  // would never change the value. The exact remainder is not checked, just its range.
  const f32 huge = Splash::WrapClock(1e30f, 256.0f);
  EXPECT_TRUE(huge > 0.0f && huge <= 256.0f) << huge;

  // Through the update: without 0x20 at 256; with it at the period; a period of 0 at 256.
  Splash material;
  material.m_Settings = 0;
  material.SetFloat(Splash::kParamClock, 257.0f);
  // Build updates with a frame time of 0, so the new clock value comes from wrapping alone.
  Build(material);
  EXPECT_FLOAT_EQ(material.GetFloat(Splash::kParamClock), 1.0f);
  material.m_Settings = Splash::kClockPeriodBit;
  material.SetFloat(Splash::kParamClock, 2.5f);
  Build(material);
  EXPECT_FLOAT_EQ(material.m_Clock, 0.5f);
  // A stored period of 0 falls back to 256 although the period bit is set, so 257 wraps to 1.
  material.m_ClockPeriod = 0.0f;
  material.SetFloat(Splash::kParamClock, 257.0f);
  Build(material);
  EXPECT_FLOAT_EQ(material.m_Clock, 1.0f);
  material.SetFloat(Splash::kParamClock, 1e30f);
  Build(material);
  EXPECT_TRUE(material.m_Clock > 0.0f && material.m_Clock <= 256.0f);
}

TEST_F(RX3SplashQuorrel, ClockRunsOncePerFrameAndRewritesRegister17InPlace) {
  Splash material;
  material.m_BlendMode = 0;
  material.m_Settings = Splash::kClockRunsBit | Splash::kAlphaTestBit;
  material.m_Scalars[2].constant = 2.0f;
  Build(material);
  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  // The packets already exist, so this update writes into them. The clock goes from 0 to 0.5, and
  // scalar 2 with its constant 2 becomes 1 in all three slots.
  NextFrame(0.5f);
  material.GetDrawPackets(packets, nullptr);
  material.GetDrawPackets(packets, nullptr);
  EXPECT_FLOAT_EQ(material.m_Clock, 0.5f) << "two updates in one frame advance once";
  for (u32 slot = 0; slot < 3; ++slot)
    EXPECT_FLOAT_EQ(VertexRow(material.GetDrawPacket(slot), 17)[2], 1.0f) << "scalar 2 = 2 x clock, slot " << slot;

  // Hidden: the clock stands still, the register is recomputed.
  material.m_Options |= RX3_Material::kOptionHidden;
  // The constant changes to 4 while the clock stays at 0.5, so a register value of 2 can only come
  // from a fresh computation.
  material.SetFloat(Splash::kParamScalar0 + 2, 4.0f);
  NextFrame(0.5f);
  material.GetDrawPackets(packets, nullptr);
  EXPECT_FLOAT_EQ(material.m_Clock, 0.5f);
  EXPECT_FLOAT_EQ(VertexRow(material.GetDrawPacket(0), 17)[2], 2.0f);
  material.m_Options = 0;

  // The back-buffer packet keeps the value of its build.
  Splash refracting;
  MakeRefracting(refracting);
  refracting.m_Settings = Splash::kClockRunsBit;
  refracting.m_Scalars[3].constant = 1.0f;
  // The clock is 0 at this build, so register 17 starts with 0 for scalar 3. The next update moves
  // the main packet to 1 * 0.25, while the copy in slot 3 still shows the 0.
  Build(refracting);
  NextFrame(0.25f);
  refracting.GetDrawPackets(packets, nullptr);
  EXPECT_FLOAT_EQ(VertexRow(refracting.GetDrawPacket(0), 17)[3], 0.25f);
  EXPECT_FLOAT_EQ(VertexRow(refracting.GetDrawPacket(3), 17)[3], 0.0f);

  // Particle-time mode: zeros.
  refracting.m_Settings = Splash::kClockRunsBit | Splash::kParticleTimeBit;
  // Particle-time mode changes the defines and the register layout, so a new build is needed
  // rather than an update.
  Build(refracting);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(VertexRow(refracting.GetDrawPacket(0), 17)[i], 0.0f) << i;
  EXPECT_EQ(refracting.GetDrawPacket(0)->vertexFloatCount, 19u);
}

TEST_F(RX3SplashQuorrel, ScalarsComeFromCurvesOrConstants) {
  // Allocated on the heap because the closing Destroy(0) frees the material as well as its curves.
  auto* owned = new Splash();
  Splash& material = *owned;
  material.SetFloat(Splash::kParamClock, 0.5f);
  EXPECT_FLOAT_EQ(material.GetFloat(29), 0.5f) << "constant 0";
  EXPECT_FLOAT_EQ(material.GetFloat(30), 1.0f);
  // Writing a scalar parameter sets its constant, but reading gives the constant times the clock:
  // 3 is written and 3 * 0.5 = 1.5 comes back.
  material.SetFloat(31, 3.0f);
  EXPECT_FLOAT_EQ(material.GetFloat(31), 1.5f) << "constant 2 x clock";
  EXPECT_FLOAT_EQ(material.m_Scalars[2].constant, 3.0f);
  EXPECT_FLOAT_EQ(material.m_Scalars[3].constant, 0.0f) << "only constant 2 changes";
  EXPECT_FLOAT_EQ(material.GetFloat(Splash::kParamClock), 0.5f);

  // The curve is sampled at clock 0.5, where its key value 0.5 is scaled into the range 0 to 4 and
  // gives 2.
  material.m_Scalars[0].curve = Held({{0.0f, 0.0f}, {1.0f, 1.0f}}, 0.0f, 4.0f);
  EXPECT_FLOAT_EQ(material.GetFloat(29), 2.0f) << "the curve replaces the constant";
  // The curve object exists but has no keys to evaluate, so the scalar goes on using its constant.
  material.m_Scalars[1].curve = Held({});
  EXPECT_FALSE(material.HasCurve(1)) << "a curve without keys counts as none";
  EXPECT_FLOAT_EQ(material.GetFloat(30), 1.0f);

  // Stage A's values and group 0's colour.
  EXPECT_EQ(material.SetFloat4(1, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
  EXPECT_FLOAT_EQ(material.GetFloat(Splash::kParamAlpha), 0.4f);
  // Without a scale modifier on stage A the parameter reads as -1. Once one is added, the same
  // parameter can be written and read back.
  EXPECT_FLOAT_EQ(material.GetFloat(9), -1.0f) << "no scale modifier";
  ASSERT_NE(material.m_StageA.AddModifier("RX3_UVModifier_Scale"), nullptr);
  EXPECT_EQ(material.SetFloat(9, 0.25f), 1u);
  EXPECT_FLOAT_EQ(material.GetFloat(9), 0.25f);
  EXPECT_EQ(material.SetFloat(0x50001, 1.0f), 1u);
  EXPECT_FLOAT_EQ(material.GetFloat(0x50001), -1.0f);

  // Curves give 0x800000 while the clock runs outside particle-time mode.
  material.m_Settings = Splash::kClockRunsBit;
  EXPECT_NE(material.ComputeFlags() & 0x800000u, 0u);
  material.m_Settings |= Splash::kParticleTimeBit;
  EXPECT_EQ(material.ComputeFlags() & 0x800000u, 0u);
  owned->Destroy(0);  // releases both curves, freeing them
}

TEST_F(RX3SplashQuorrel, ParticleTimeSegments) {
  Splash material;
  material.m_Scalars[0].constant = 0.7f;
  // The rows hold slopes, levels and segment boundaries for up to four segments; the last boundary
  // component stays 0. A constant has no slope, repeats its value in all four levels and uses
  // boundaries at 0.25, 0.5 and 0.75.
  f32 s[3][4];
  material.ParticleSegments(0, s);
  EXPECT_EQ(std::vector<f32>(s[0], s[0] + 4), (std::vector<f32>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<f32>(s[1], s[1] + 4), (std::vector<f32>{0.7f, 0.7f, 0.7f, 0.7f}));
  EXPECT_EQ(std::vector<f32>(s[2], s[2] + 4), (std::vector<f32>{0.25f, 0.5f, 0.75f, 0}));

  // Two keys make one real segment: it rises from 0 to 2 over the whole time, so its slope is 2.
  // The unused segments have slope 0 and level 2, and their boundaries are set to 1.
  material.m_Scalars[1].curve = Held({{0.0f, 0.0f}, {1.0f, 1.0f}}, 0.0f, 2.0f);
  material.ParticleSegments(1, s);
  EXPECT_EQ(std::vector<f32>(s[0], s[0] + 4), (std::vector<f32>{2, 0, 0, 0}));
  EXPECT_EQ(std::vector<f32>(s[1], s[1] + 4), (std::vector<f32>{0, 2, 2, 2}));
  EXPECT_EQ(std::vector<f32>(s[2], s[2] + 4), (std::vector<f32>{1, 1, 1, 0}));

  // Six keys: the first five.
  material.m_Scalars[2].curve =
      Held({{0.0f, 0.0f}, {0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.25f}, {0.8f, 1.0f}, {1.0f, 0.0f}});
  material.ParticleSegments(2, s);
  EXPECT_EQ(std::vector<f32>(s[2], s[2] + 4), (std::vector<f32>{0.25f, 0.5f, 0.75f, 0}));
  // The fourth segment runs from 0.25 at time 0.75 to 1 at time 0.8, so its slope is 0.75 / 0.05 =
  // 15. The small time step is not exact in floats, hence the tolerance. The sixth key, back at 0,
  // has no influence.
  EXPECT_NEAR(s[0][3], 15.0f, 1e-3f);

  material.m_Settings = Splash::kParticleTimeBit;
  material.m_BlendMode = 2;
  const Listed listed = Build(material);
  ASSERT_EQ(listed.count, 1u);
  EXPECT_FLOAT_EQ(VertexRow(listed.packets[0], 27)[0], 2.0f) << "scalar 1 slopes at register 27";
  EXPECT_FALSE(SplashCommon(VertexDefines(listed.packets[0]), Defines({Splash::kParticleTime})).IsEmpty());
  // The material is a local that is not destroyed through Destroy, so its curves are freed by hand
  // and the references cleared.
  for (Splash::Scalar& scalar : material.m_Scalars) {
    mth::Curve* curve = scalar.curve.Get();
    if (curve) mth::Curve::Free(curve);
    scalar.curve = nullptr;
  }
}

TEST_F(RX3SplashQuorrel, SpriteLightingAndFlipBookDefines) {
  struct Case {
    u32 mode;
    std::initializer_list<u32> vs, ps;
  };
  // Mode 2 is uneven on purpose: the pixel stage gets both defines, the vertex stage just one.
  // Mode 3 stands for an unknown value and switches neither on.
  const Case cases[] = {
      {1, {Splash::kSpriteLightingHalfNormal}, {Splash::kSpriteLightingHalfNormal}},
      {2, {Splash::kSpriteLightingNoNormal}, {Splash::kSpriteLightingNoNormal, Splash::kSpriteLightingHalfNormal}},
      {3, {}, {}}};
  const GRD_DefineMask sprite = Defines({Splash::kSpriteLightingNoNormal, Splash::kSpriteLightingHalfNormal});
  for (const Case& c : cases) {
    Splash material;
    material.m_SpriteLighting = c.mode;
    const Listed listed = Build(material);
    ASSERT_EQ(listed.count, 1u);
    EXPECT_EQ(SplashCommon(VertexDefines(listed.packets[0]), sprite), Defines(c.vs)) << c.mode;
    EXPECT_EQ(SplashCommon(PixelDefines(listed.packets[0]), sprite), Defines(c.ps)) << c.mode;
  }
  // Flip-book registers; divisors of 0 count as 1.
  Splash material;
  material.m_Settings = Splash::kFlipBookBit | Splash::kFlipBookBlendBit;
  // All three divisors are 0 at once, so a single missed guard would show up as an infinite or
  // undefined register value.
  material.m_FramesPerLine = 0.0f;
  material.m_LineCount = 0.0f;
  material.m_FadeA = 0.0f;
  const Listed listed = Build(material);
  const GRD_DefineMask book = Defines({Splash::kAnimatedTexture, Splash::kAnimatedBlend, Splash::kAnimatedLines});
  EXPECT_EQ(SplashCommon(VertexDefines(listed.packets[0]), book), book);
  for (u32 reg : {18u, 22u, 23u})
    for (u32 i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(VertexRow(listed.packets[0], reg)[i])) << reg << "." << i;
  EXPECT_FLOAT_EQ(VertexRow(listed.packets[0], 18)[2], 256.0f);
  EXPECT_FLOAT_EQ(VertexRow(listed.packets[0], 23)[0], 1.0f);
  EXPECT_TRUE(std::isfinite(listed.packets[0]->PixelFloats()[4]));
}

TEST_F(RX3SplashQuorrel, FilesOfEachLayout) {
  struct Case {
    u32 version, settings, blend;
    u32 groups;
    u32 wantSettings;
    f32 shadingE, strength;
    u32 secondUV;
  };
  // Forward files of versions 7, 12 and 13 gain 0x4 and 0x8, so settings 0 load as 0xC, whereas
  // version 18 keeps its 0x1 as stored. The G-buffer file goes the other way: 0x20C loses all its
  // bits. Version 7 without 0x80 ignores the stored 0.3 for m_ShadingE and uses 1.
  const Case cases[] = {
      {7, 0x0, 1, 3, 0xC, 1.0f, 1.0f, 0},       // forward without 0x80: E = 1
      {7, 0x80, 1, 3, 0x8C, 0.3f, 1.0f, 0},     // lit: E from the file
      {12, 0x0, 1, 3, 0xC, 0.3f, 1.0f, 7},      // the second-UV switch after the noise
      {13, 0x0, 1, 5, 0xC, 0.3f, 0.8f, 7},      // five groups, refraction fields before it
      {17, 0x20C, 0, 5, 0x0, 0.3f, 0.8f, 7},    // G-buffer: 0x4, 0x8 and 0x200 cleared
      {18, 0x1, 2, 5, 0x1, 0.3f, 0.8f, 7},
  };
  for (const Case& c : cases) {
    SplashBytes b = SplashFile(c.version, c.settings, c.blend);
    Splash material;
    // Requests are filed by member address, and the next local material may land at the same
    // address, so entries of the previous case have to go.
    loader.requests.clear();
    ASSERT_TRUE(RX3_LoadMaterialPayload(material, b)) << c.version;
    EXPECT_EQ(material.m_Settings, c.wantSettings) << c.version;
    EXPECT_FLOAT_EQ(material.m_ShadingE, c.shadingE) << c.version;
    EXPECT_FLOAT_EQ(material.m_RefractionStrength, c.strength) << c.version;
    EXPECT_EQ(material.m_SecondUV, c.secondUV) << c.version;
    for (u32 i = 0; i < Splash::kGroups; ++i) {
      const auto found = loader.requests.find(reinterpret_cast<u32*>(&material.m_Groups[i].texture));
      // A group the version does not store must not be requested at all: version 7 asks for groups
      // 0 to 2, version 13 and later for all five.
      EXPECT_EQ(found != loader.requests.end(), i < c.groups) << c.version << " group " << i;
    }
    for (u32 k = 0; k < Splash::kScalars; ++k) {
      u32* slot = reinterpret_cast<u32*>(&material.m_Scalars[k].curve);
      EXPECT_EQ(loader.requests[slot], k == 1 ? 0u : 0x200 + k) << "every key is requested, the null one too";
      EXPECT_EQ(loader.loaders[slot], &LoadCurveReference);
    }
    EXPECT_FLOAT_EQ(material.m_Scalars[3].constant, 4.5f);
    EXPECT_FLOAT_EQ(material.m_ClockPeriod, 3.0f);
    EXPECT_FLOAT_EQ(material.m_ShadingF, 0.7f);
    EXPECT_FLOAT_EQ(material.m_FramesPerLine, 8.0f);
    EXPECT_FLOAT_EQ(material.m_LineCount, c.version >= 11 ? 4.0f : 1.0f);
    EXPECT_FLOAT_EQ(material.m_NoiseAmplitude[1], c.version >= 10 ? 0.5f : 0.0f);
    EXPECT_FLOAT_EQ(material.m_NoiseC[2], c.version >= 10 ? 3.0f : 1.0f);
    EXPECT_EQ(material.m_RefractionOnly, c.version >= 14 ? 1u : 0u);
    EXPECT_FLOAT_EQ(material.m_FadeB, c.version >= 16 ? 3.0f : 1.0f);
    EXPECT_EQ(material.m_SpriteLighting, c.version >= 18 ? 2u : 0u);
    EXPECT_FLOAT_EQ(material.m_Groups[4].values[3], c.groups == 5 ? 4.4f : 0.5f) << c.version;
    EXPECT_FLOAT_EQ(material.m_Groups[0].values[4], 1.0f);
  }
  // A file cut short.
  SplashBytes cut = SplashFile(13, 0, 1);
  // In version 13 the last field is the second-UV word, so the cut leaves two of its four bytes.
  cut.data.resize(cut.data.size() - 2);
  Splash material;
  MemoryStream stream(cut.data.data(), static_cast<u32>(cut.data.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  EXPECT_FALSE(material.Load(reader, header));
}

TEST_F(RX3SplashQuorrel, CopiesShareCurvesAndDestroyReleasesThem) {
  // Allocated on the heap because the test ends its life with Destroy, which has to give back its
  // uses of the curves.
  auto* source = new Splash();
  mth::Curve* shared = Held({{0.0f, 0.5f}});
  mth::Curve* other = Held({{0.0f, 1.0f}});
  source->m_Scalars[0].curve = shared;
  source->m_Scalars[3].curve = other;
  source->m_Clock = 3.0f;
  for (RX3_TextureStage* stage : {&source->m_StageA, &source->m_StageB, &source->m_StageC})
    ASSERT_NE(stage->AddModifier("RX3_UVModifier_Translation"), nullptr);
  // Both clone flags have to behave alike. Each round raises the count from 1 to 2 and the clone's
  // Destroy takes it back to 1.
  for (u32 flag : {0u, 1u}) {
    RX3_Material* clone = source->Clone(flag);
    ASSERT_NE(clone, nullptr);
    auto* copy = static_cast<Splash*>(clone);
    EXPECT_EQ(loader.uses[shared], 2) << "one use more whatever the flag";
    EXPECT_EQ(loader.uses[other], 2);
    EXPECT_FLOAT_EQ(copy->m_Clock, 3.0f);
    for (const RX3_TextureStage* stage : {&copy->m_StageA, &copy->m_StageB, &copy->m_StageC}) {
      ASSERT_EQ(stage->GetModifierCount(), 1u);
      // Unlike the curves, modifiers are not shared: each clone has modifiers of its own.
      EXPECT_NE(stage->GetModifier(0), source->m_StageA.GetModifier(0)) << "cloned";
    }
    clone->Destroy(1);
    EXPECT_EQ(loader.uses[shared], 1);
  }
  // Two clones have released the curve so far. The source adds the third release below and brings
  // the count to 0.
  EXPECT_EQ(loader.releases[shared], 2);
  // The last use frees the curve (the sanitiser build reports a leak otherwise).
  source->Destroy(1);
  EXPECT_EQ(loader.uses[shared], 0);
  EXPECT_EQ(loader.releases[other], 3);
}

// The sample effects of the projector and effect kinds hold every technique and define
// their registrars look up.
TEST(RX3SplashQuorrelSamples, SampleEffectsResolveEveryTechniqueAndDefine) {
  // This test uses no fixture and no renderer, so it owns the database and has to detach and free
  // it itself.
  GRD_EffectDatabase database = {};
  std::vector<std::string> sources;
  for (const char* file : {"material/ProjectorMaterial.fx", "quorrel/SfxMat.fx"}) {
    sources.push_back(RX3_ReadShippedEffect(file));
    // An effect text that could not be read comes back empty, and stopping here names the file
    // instead of reporting every lookup as missing.
    ASSERT_FALSE(sources.back().empty()) << file;
    GRD_EffectEntry* effect = GRD_AppendEffect(&database, file);
    ASSERT_NE(effect, nullptr);
    GRD_ParseTechniques(sources.back().c_str(), effect);
    GRD_CollectDefines(sources.back().c_str(), effect);
  }
  GRD_SetEffectDatabase(&database);
  struct Kind {
    const char* name;
    u32 techniques, defines;
  };
  // Each kind lists how many techniques and defines its registrar looks up; an index below these
  // counts must resolve.
  for (const Kind& kind : {Kind{"RX3_material_Projector", 1, RX3_material_Projector::kDefineCount},
                           Kind{"RX3_material_SplashQuorrel", 5, Splash::kDefineCount}}) {
    RX3_MatTemplate* registrar = RX3_MatTemplate::Find(kind.name);
    ASSERT_NE(registrar, nullptr);
    registrar->Resolve();
    EXPECT_TRUE(registrar->IsResolved()) << kind.name;
    for (u32 i = 0; i < kind.techniques; ++i)
      EXPECT_NE(registrar->GetTechnique(i), RX3_MatTemplate::kDefaultByte) << kind.name << " technique " << i;
    for (u32 i = 0; i < kind.defines; ++i)
      EXPECT_FALSE(registrar->GetDefine(i).IsEmpty()) << kind.name << " define " << i;
    // The registrar is reset while the database still exists, so it keeps nothing of it once the
    // database is freed below.
    registrar->ResetState();
  }
  GRD_SetEffectDatabase(nullptr);
  GRD_FreeEffectDatabase(&database);
}

}  // namespace
