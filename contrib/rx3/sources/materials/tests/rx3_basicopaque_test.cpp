/*
 * Tests the basic opaque material from three sides: the draw packet it builds, the parameters it
 * takes and the file payload it reads. A packet test sets fields on a material, calls Build from
 * the fixture and checks the define words, samplers and constant rows of the result. The fixture
 * first resolves the material's template against a small effect source, so define bits are looked
 * up at run time through Bit and not written as numbers. File tests compose payload bytes with the
 * helper builders, read them back and compare fields and requested texture keys. Render mode,
 * override texture and project record are shared state, which tests put back after use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/tests/rx3_materialtestfixture.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/project/projectrecord.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"

namespace {

using Opaque = RX3_material_BasicOpaque;

// Bytes of a material payload in the stream's byte order (little-endian).
struct BasicOpaqueBytes : RX3_MaterialTestBytes<BasicOpaqueBytes> {
  // The file holds the four components in reverse. For {0.1, 0.2, 0.3, 0.4} the bytes carry 0.4,
  // 0.3, 0.2, 0.1, and the reader must turn them round again so that colour[0] is 0.1.
  BasicOpaqueBytes& Colour(const f32 c[4]) { return F32(c[3]).F32(c[2]).F32(c[1]).F32(c[0]); }
  // A stage record of the oldest form: its version word alone.
  BasicOpaqueBytes& Stage() { return U32(5); }
};

// Values written to a file; the texture keys in the order diffuse, detail, detail mask,
// shininess, shininess detail, shared detail mask, bump, bump detail, extra.
struct BasicOpaqueValues {
  // The eight non-zero keys are all different, so a key requested into the wrong field shows up.
  // The detail key is zero on purpose: it covers the null key, which leaves eight requests for
  // nine keys.
  u32 keys[9] = {0x101, 0, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109};
  u32 uv2 = 1, diffuseEnabled = 0, alphaTest = 1;
  f32 colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  f32 intensity = 2.0f;
  u32 detailEnabled = 0;
  f32 detailBlend = 0.25f;
  u32 detailMaskEnabled = 0;
  f32 detailColour[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  f32 detailIntensity = 3.0f;
  u32 shininessEnabled = 0;
  // Written in this order by both builders, though at different places: the legacy form puts
  // shininess straight after d, while the block form writes it in the shininess block, ahead of
  // the other four.
  f32 power = 20.0f, b = 2.0f, fresnel = 0.5f, d = 0.75f, shininess = 0.6f;
  u32 shininessDetailEnabled = 0;
  f32 detailShininess = 0.7f;
  u32 shininessDetailMaskEnabled = 0;
  u32 bumpDetailEnabled = 0;
  f32 bumpDetailScale = 0.8f;
  u32 bumpDetailMaskEnabled = 0;
  u32 extraWord = 9;
  f32 alphaReference = 0.3f;
  u32 color2 = 1;
};

// The legacy order of version 15.
BasicOpaqueBytes BasicOpaqueLegacyFile(const BasicOpaqueValues& v) {
  BasicOpaqueBytes b;
  b.U32(15).U32(v.uv2).U32(v.keys[0]).U32(v.diffuseEnabled).U32(v.alphaTest).Colour(v.colour).F32(v.intensity);
  b.U32(v.keys[1]).U32(v.detailEnabled).F32(v.detailBlend).U32(v.keys[2]).U32(v.detailMaskEnabled);
  b.Colour(v.detailColour).F32(v.detailIntensity).U32(v.keys[3]).U32(v.shininessEnabled);
  // Five filler floats that the block form does not have. Since both forms must give equal fields,
  // a reader that took a 99 for the power or any value after it would fail the comparison.
  for (int i = 0; i < 5; ++i) b.F32(99.0f);
  b.F32(v.power).F32(v.b).F32(v.fresnel).F32(v.d).F32(v.shininess).U32(v.keys[4]).U32(v.shininessDetailEnabled);
  b.F32(v.detailShininess).U32(v.keys[5]).U32(v.shininessDetailMaskEnabled).Skip(32);
  // The word after the bump key is the bump switch. 7 is used where the block form writes 1, so
  // the reader has to reduce it to a plain 1 for the two bump blocks to match byte for byte.
  b.U32(v.keys[6]).U32(7).U32(v.keys[7]).U32(v.bumpDetailEnabled).F32(v.bumpDetailScale);
  b.U32(v.bumpDetailMaskEnabled).U32(v.keys[8]).U32(v.extraWord).F32(v.alphaReference).Skip(12);
  b.Stage().Stage().Stage().U32(v.color2);
  return b;
}

// The block form of versions 16 and later (diffuse block version 1, no mask), up to the
// extra texture block; the caller adds the tail words.
BasicOpaqueBytes BasicOpaqueBlockFile(const BasicOpaqueValues& v, u32 version, u32 shininessBlock = 2) {
  BasicOpaqueBytes b;
  // The second word is the version of the diffuse block. Blocks carry their own version in front,
  // apart from the material's version, so one can gain fields without the other changing.
  b.U32(version).U32(1).U32(v.keys[0]).U32(v.diffuseEnabled).U32(v.alphaTest).Colour(v.colour).F32(v.intensity);
  b.U32(v.keys[1]).U32(v.detailEnabled).F32(v.detailBlend).U32(v.keys[2]).U32(v.detailMaskEnabled);
  // The alpha reference sits inside the diffuse block here, while the legacy form has it near the
  // end. The stage record that closes the block belongs to stage 0.
  b.Colour(v.detailColour).F32(v.detailIntensity).F32(v.alphaReference).Stage();
  b.U32(1).U32(v.uv2).Stage();
  b.U32(shininessBlock).U32(v.keys[3]).U32(v.shininessEnabled);
  if (shininessBlock < 2) b.Skip(16);
  b.F32(v.shininess).U32(v.keys[4]).U32(v.shininessDetailEnabled).F32(v.detailShininess);
  b.U32(v.shininessDetailMaskEnabled);
  b.U32(1).U32(v.keys[6]).U32(1).U32(v.keys[7]).U32(v.bumpDetailEnabled).F32(v.bumpDetailScale);
  b.U32(v.bumpDetailMaskEnabled);
  // The shared detail mask has a block of its own with its stage record. In the legacy order the
  // same key stands between the shininess detail values.
  b.U32(1).U32(v.keys[5]).Stage();
  b.U32(1).F32(v.power).F32(v.b).F32(v.fresnel).F32(v.d);
  if (version < 19) b.Skip(36);
  b.U32(1).U32(v.keys[8]).U32(v.extraWord).U32(v.color2);
  return b;
}

// The effect source of the kind: the two techniques and the twenty defines.
std::string BasicOpaqueSource() {
  std::string source;
  // An #ifdef line for each name is how the define becomes known to the effect. SetUp then checks
  // that the resolved masks are non-zero and do not overlap.
  for (const char* name : Opaque::kDefineNames) source += std::string("#ifdef ") + name + "\n#endif\n";
  // The order of the two techniques matters: the first test expects index 0 for the G-buffer
  // technique and index 1 for the forward one.
  return source + "technique tech_CreateGBufMono { }\ntechnique tech_ForwardRender { }\n";
}

// The mask the kind's registrar resolved for the define (all twenty are in the low word).
u32 Bit(Opaque::Define define) { return Opaque::FindTemplate()->GetDefine(define).low; }

// The renderer on the recording stand-in with the kind's effect resolved, the test loader
// published and textures with device textures made on demand.
class RX3BasicOpaque : public RX3_MaterialTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartRenderer());
    ASSERT_NO_FATAL_FAILURE(AddEffect("material/basicOpaque.fx", BasicOpaqueSource()));
    UseEffects();
    registrar = Opaque::FindTemplate();
    ASSERT_NE(registrar, nullptr);
    // Must follow AddEffect and UseEffects, since the technique and the define masks are looked up
    // in the effect registered there.
    registrar->Resolve();
    // Collects the bits met so far. If two defines shared a bit, tests that compare whole define
    // words could not tell one from the other, so an overlap stops the set-up.
    u32 seen = 0;
    for (u32 i = 0; i < Opaque::kDefineCount; ++i) {
      const GRD_DefineMask mask = registrar->GetDefine(i);
      ASSERT_EQ(mask.high, 0u) << i;
      ASSERT_NE(mask.low, 0u) << i;
      ASSERT_EQ(seen & mask.low, 0u) << i;
      seen |= mask.low;
    }
    // The loop relies on RX3_kUseRli2 directly following RX3_kUseRli1 in the global table.
    for (u32 i = 0; i < 2; ++i) m_SavedLighting[i] = RX3_GlobalDefineMasks[RX3_kUseRli1 + i];
    // One mask lies in the low word and the other in the high word, so the lighting test can see
    // that both halves of the and-mask are cleared.
    RX3_GlobalDefineMasks[RX3_kUseRli1] = GRD_DefineMask(0x100000, 0);
    RX3_GlobalDefineMasks[RX3_kUseRli2] = GRD_DefineMask(0, 0x4);
  }
  void TearDown() override {
    // The masks are global and outlive the renderer, so the saved values go back before it stops.
    // Otherwise later tests would run with the made-up bits.
    for (u32 i = 0; i < 2; ++i) RX3_GlobalDefineMasks[RX3_kUseRli1 + i] = m_SavedLighting[i];
    StopRenderer({registrar});
  }
  static u32 BlockCount(GRD_DrawPacket* packet) {
    // A packet without a slot block counts as zero blocks, which is the expected state when no
    // stage needs a transform.
    const GRD_TextureSlotBlock* block = packet->SlotBlock();
    return block ? block->GetCapacity() : 0;
  }
  // Every texture of the material loaded and enabled.
  void LoadAll(Opaque& m) {
    // Only the texture pointers are set. The enabled switches keep their defaults, and alpha
    // testing stays off, so the mask gives a sampler and a define but no tested reference.
    m.m_Diffuse.texture = Loaded();
    m.m_Diffuse.detail = Loaded();
    m.m_Diffuse.detailMask = Loaded();
    m.m_Diffuse.mask = Loaded();
    m.m_Shininess.texture = Loaded();
    m.m_Shininess.detail = Loaded();
    m.m_Bump.texture = Loaded();
    m.m_Bump.detail = Loaded();
    m.m_DetailMask.sharedMask = Loaded();
    m.m_Extra.texture = Loaded();
  }

  RX3_MatTemplate* registrar = nullptr;

 private:
  GRD_DefineMask m_SavedLighting[2];
};

TEST_F(RX3BasicOpaque, AFreshInstanceDrawsTheDefaultTextureInEitherMode) {
  Opaque material;
  // The value is compared twice because ComputeFlags has to leave its result in m_Flags as well as
  // return it.
  EXPECT_EQ(material.ComputeFlags(), 0x60u);
  EXPECT_EQ(material.m_Flags, 0x60u);
  EXPECT_EQ(material.GetFlagsToClear(), 8u);

  GRD_DrawPacket* packet = Build(material);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->technique.effect, registrar->GetState());
  EXPECT_EQ(packet->technique.technique, registrar->GetTechnique(Opaque::kTechniqueGBuffer));
  EXPECT_EQ(packet->technique.technique, 0);
  const auto samplers = Samplers(packet);
  ASSERT_EQ(samplers.size(), 1u);
  EXPECT_EQ(samplers.at(0), renderer->GetDefaultTexture()->GetDeviceTexture());
  // Of the kind's defines only the one of the default shininess (enabled, 1.0).
  EXPECT_EQ(packet->orWords[0] | packet->orWords[1] | packet->orWords[3], 0u);
  EXPECT_EQ(packet->orWords[2], Bit(Opaque::kShininess));
  EXPECT_EQ(BlockCount(packet), 0u);
  EXPECT_EQ(packet->vertexFloatCount, 0);
  EXPECT_EQ(packet->pixelFloatCount, Opaque::kPixelRows);
  EXPECT_EQ(packet->pixelFloatStart, 0);
  EXPECT_EQ(packet->forwardLighting.Get(), nullptr);
  const f32 row0[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  EXPECT_EQ(std::memcmp(PixelRow(packet, 0), row0, sizeof row0), 0);

  renderer->SetForwardMode(true);
  ASSERT_EQ(renderer->GetRenderMode(), 1u);
  // Lighting value D is set to something other than the default so that the third float of the
  // vertex row can be recognised below.
  material.m_Lighting.valueD = 0.5f;
  packet = Build(material);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->technique.technique, registrar->GetTechnique(Opaque::kTechniqueForward));
  EXPECT_EQ(packet->technique.technique, 1);
  EXPECT_EQ(packet->forwardLighting.Get(), renderer->GetForwardLighting(0));
  // The same material sent no vertex floats in G-buffer mode. One row is now needed for D alone,
  // even though the atlas that fills its first two floats is off.
  ASSERT_EQ(packet->vertexFloatCount, 1) << "forward rendering sends lighting value D";
  EXPECT_EQ(packet->vertexFloatStart, Opaque::kVertexRegister);
  EXPECT_EQ(packet->VertexFloats()[2], 0.5f);
  EXPECT_EQ(packet->orWords[0], 0u) << "no atlas";
  renderer->SetForwardMode(false);
}

TEST_F(RX3BasicOpaque, AlphaTestNeedsAUsedTextureAndProjectedStagesRaiseTheirFlag) {
  struct Case {
    bool diffuse, mask, projected;
    u32 flags;
    bool useMask;
  };
  // 0x61 is the fresh value 0x60 plus bit 0 for the alpha test, and 0xE1 adds 0x80 for the
  // projected stage. The flags follow the switch alone, while the define needs a diffuse texture
  // that is used and has no separate mask beside it in these cases.
  const Case cases[] = {
      {true, false, false, 0x61, true},
      {false, false, false, 0x61, false},
      {false, true, false, 0x61, false},
      {false, false, true, 0xE1, false},
  };
  for (const Case& c : cases) {
    Opaque m;
    m.m_Diffuse.alphaTest = 1;
    m.m_Diffuse.alphaReference = 0.375f;
    if (c.diffuse) m.m_Diffuse.texture = Loaded();
    if (c.mask) m.m_Diffuse.mask = Loaded();
    // Stage 1 is projected although no detail texture uses it, so the flag depends on the stage's
    // mapping mode and not on the textures.
    if (c.projected) m.m_Stages[1].m_MappingMode = RX3_TextureStage::kProjectedMapping;
    EXPECT_EQ(m.ComputeFlags(), c.flags);
    GRD_DrawPacket* packet = Build(m);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ((packet->orWords[2] & Bit(Opaque::kMask)) != 0, c.useMask) << c.diffuse << c.mask;
    // The reference goes into the fourth float of row 1 only together with the define. In the
    // mask-only case the row holds 0, while the depth passes still test the mask at 0.375.
    EXPECT_EQ(PixelRow(packet, 1)[3], c.useMask ? 0.375f : 0.0f);
    EXPECT_EQ((packet->orWords[2] & Bit(Opaque::kMaskTexture)) != 0, c.mask);
    // The depth passes test the mask, else the diffuse texture, whenever either is used.
    RX3_AlphaTestInfo info;
    m.GetAlphaTestInfo(info);
    // Mirrors the order of choice: the mask wins over the diffuse texture, and with neither there
    // is no texture to test, whatever the alpha test switch says.
    RX3_Texture* tested = c.mask ? m.m_Diffuse.mask.Get() : c.diffuse ? m.m_Diffuse.texture.Get() : nullptr;
    EXPECT_EQ(info.texture, tested);
    EXPECT_EQ(packet->maskTexture.Get(), tested ? tested->GetDeviceTexture() : nullptr);
    if (tested) {
      EXPECT_EQ(packet->maskReference, 0.375f);
    }
  }
}

TEST_F(RX3BasicOpaque, LightingSwitchesTheirDefines) {
  struct Case {
    f32 fresnel, shininess, d;
    bool useFresnel, useShininess, lightingDefines;
  };
  // The limits are exact. Fresnel 1.0 switches its define off and 0.99 switches it on, shininess 0
  // drops the shininess define, and D at 0 forbids the two vertex-lighting defines.
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f, false, true, true},
      {0.99f, 1.0f, 1.0f, true, true, true},
      {1.0f, 0.0f, 1.0f, false, false, true},
      {1.0f, 1.0f, 0.0f, false, true, false},
  };
  for (const Case& c : cases) {
    Opaque m;
    m.m_Lighting.fresnel = c.fresnel;
    m.m_Shininess.shininess = c.shininess;
    m.m_Lighting.valueD = c.d;
    GRD_DrawPacket* packet = Build(m);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ((packet->orWords[2] & Bit(Opaque::kFresnel)) != 0, c.useFresnel) << c.fresnel;
    EXPECT_EQ((packet->orWords[2] & Bit(Opaque::kShininess)) != 0, c.useShininess) << c.shininess;
    // The vertex-lighting layers' global defines are forbidden in both masks without D.
    const bool allowed = (packet->andWords[0] & 0x100000) && (packet->andWords[1] & 0x4) &&
                         (packet->andWords[2] & 0x100000) && (packet->andWords[3] & 0x4);
    const bool forbidden = !(packet->andWords[0] & 0x100000) && !(packet->andWords[1] & 0x4) &&
                           !(packet->andWords[2] & 0x100000) && !(packet->andWords[3] & 0x4);
    EXPECT_TRUE(c.lightingDefines ? allowed : forbidden) << c.d;
    // Setting the lighting bit again must give all ones, so that bit is the only one that may be
    // missing: 0xFFEFFFFF | 0x100000 is 0xFFFFFFFF.
    EXPECT_EQ(packet->andWords[0] | 0x100000, 0xFFFFFFFFu) << "nothing else is forbidden";
  }
}

TEST_F(RX3BasicOpaque, SamplersFollowTheTexturesThatAreUsed) {
  Opaque m;
  LoadAll(m);
  // Three different values, so that a constant landing in the wrong row or component is noticed.
  m.m_Shininess.shininess = 0.25f;
  m.m_Shininess.detailShininess = 0.125f;
  m.m_Bump.detailScale = 0.75f;
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  // Ten samplers from nine textures: the shared detail mask is bound at 5 for the bump detail and
  // again at 8 for the shininess detail. The tenth loaded texture, the extra one, gets no sampler,
  // and index 9 stays free.
  const std::map<u32, RX3_Texture*> expected = {
      {0, m.m_Diffuse.texture},   {1, m.m_Diffuse.detail},   {2, m.m_Diffuse.detailMask},
      {3, m.m_Bump.texture},      {4, m.m_Bump.detail},      {5, m.m_DetailMask.sharedMask},
      {6, m.m_Shininess.texture}, {7, m.m_Shininess.detail}, {8, m.m_DetailMask.sharedMask},
      {10, m.m_Diffuse.mask},
  };
  const auto samplers = Samplers(packet);
  ASSERT_EQ(samplers.size(), expected.size());
  for (const auto& [index, texture] : expected) EXPECT_EQ(samplers.at(index), texture->GetDeviceTexture()) << index;
  // These two defines go into both masks. The others of this set belong to the second mask only,
  // which is why word 0 is compared with this pair alone.
  const u32 both = Bit(Opaque::kDiffuseDetailTexture) | Bit(Opaque::kBumpTexture);
  EXPECT_EQ(packet->orWords[0], both);
  EXPECT_EQ(packet->orWords[2], both | Bit(Opaque::kDiffuseDetailMaskTexture) | Bit(Opaque::kMaskTexture) |
                                    Bit(Opaque::kShininess) | Bit(Opaque::kShininessTexture) |
                                    Bit(Opaque::kShininessDetailTexture) | Bit(Opaque::kShininessDetailMaskTexture) |
                                    Bit(Opaque::kBumpDetailTexture) | Bit(Opaque::kBumpDetailMaskTexture));
  EXPECT_EQ(PixelRow(packet, 3)[0], 0.25f);
  EXPECT_EQ(PixelRow(packet, 3)[3], 0.125f);
  EXPECT_EQ(PixelRow(packet, 4)[2], 0.75f);
  EXPECT_EQ(PixelRow(packet, 1)[2], 0.5f) << "detail blend";
  s8 map[RX3_Material::kSamplerChannels];
  m.GetSamplerMap(map);
  // The map names base and detail textures only. The mask samplers 2, 5, 8 and 10 have no channel,
  // and the two spare places hold -1.
  const s8 channels[RX3_Material::kSamplerChannels] = {0, 1, 3, 4, 6, 7, -1, -1};
  EXPECT_EQ(std::memcmp(map, channels, sizeof map), 0);

  // A bump texture that has not arrived leaves out its samplers, defines and constants;
  // the shininess detail keeps its shared mask.
  m.m_Bump.texture = Pending();
  packet = Build(m);
  ASSERT_NE(packet, nullptr);
  const auto without = Samplers(packet);
  // The bump detail and its mask are still loaded, yet they go as well: they depend on the base
  // bump texture being usable. The detail scale falls from 0.75 to 0 for the same reason.
  for (u32 index : {3u, 4u, 5u}) EXPECT_EQ(without.count(index), 0u) << index;
  EXPECT_EQ(without.count(8), 1u);
  EXPECT_EQ(packet->orWords[0] & Bit(Opaque::kBumpTexture), 0u);
  EXPECT_EQ(packet->orWords[2] & (Bit(Opaque::kBumpDetailTexture) | Bit(Opaque::kBumpDetailMaskTexture)), 0u);
  EXPECT_EQ(PixelRow(packet, 4)[2], 0.0f);

  // The two-channel format and object-space normals.
  m.m_Bump.texture = Loaded(Opaque::kFormatBC5);
  m.m_Bump.objectSpace = 1;
  packet = Build(m);
  ASSERT_NE(packet, nullptr);
  EXPECT_NE(packet->orWords[2] & Bit(Opaque::kNormalMapBC5), 0u);
  // The two-channel define concerns only the second mask, whereas object-space normals must be
  // announced in both.
  EXPECT_EQ(packet->orWords[0] & Bit(Opaque::kNormalMapBC5), 0u);
  EXPECT_NE(packet->orWords[0] & Bit(Opaque::kNormalObjectSpace), 0u);
  EXPECT_NE(packet->orWords[2] & Bit(Opaque::kNormalObjectSpace), 0u);

  // Disabled diffuse: the default texture and none of the diffuse layers.
  m.m_Diffuse.enabled = 0;
  packet = Build(m);
  ASSERT_NE(packet, nullptr);
  const auto plain = Samplers(packet);
  EXPECT_EQ(plain.at(0), renderer->GetDefaultTexture()->GetDeviceTexture());
  for (u32 index : {1u, 2u}) EXPECT_EQ(plain.count(index), 0u) << index;
}

TEST_F(RX3BasicOpaque, TransformBlocksCoverTheStagesTheTexturesNeed) {
  enum Use { kNothing, kStage0Animated, kStage0Projected, kDetail, kBump, kShininess };
  struct Case {
    Use use;
    u32 blocks;
    bool uvTransform;
  };
  // The count reaches up to the last stage needed and is not the number of stages in use. A detail
  // texture gives blocks for stages 0 and 1, and a bump or shininess texture covers all three. The
  // transform define appears only when a stage is animated or projected.
  const Case cases[] = {
      {kNothing, 0, false},  {kStage0Animated, 1, true}, {kStage0Projected, 1, true},
      {kDetail, 2, false},   {kBump, 3, false},          {kShininess, 3, false},
  };
  for (const Case& c : cases) {
    Opaque m;
    if (c.use == kStage0Animated) {
      ASSERT_NE(m.m_Stages[0].AddModifier("RX3_UVModifier_Translation"), nullptr);
    }
    if (c.use == kStage0Projected) m.m_Stages[0].m_MappingMode = RX3_TextureStage::kProjectedMapping;
    if (c.use == kDetail) {
      m.m_Diffuse.texture = Loaded();
      m.m_Diffuse.detail = Loaded();
    }
    if (c.use == kBump) m.m_Bump.texture = Loaded();
    if (c.use == kShininess) m.m_Shininess.texture = Loaded();
    GRD_DrawPacket* packet = Build(m);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(BlockCount(packet), c.blocks) << c.use;
    EXPECT_EQ((packet->orWords[0] & Bit(Opaque::kUVTransform)) != 0, c.uvTransform) << c.use;
  }
  // A detail stage that scrolls makes the block animated.
  Opaque m;
  m.m_Diffuse.texture = Loaded();
  m.m_Diffuse.detail = Loaded();
  // The modifier sits on stage 1, and stage 0 has none, so the define has to come from looking at
  // the covered stages beyond the first.
  ASSERT_NE(m.m_Stages[1].AddModifier("RX3_UVModifier_Rotation"), nullptr);
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(BlockCount(packet), 2u);
  EXPECT_NE(packet->orWords[0] & Bit(Opaque::kUVTransform), 0u);
  // The rotation must arrive in the slot of its own stage, as exactly one operation.
  EXPECT_EQ(packet->SlotBlock()->Slot(1)->operationCount, 1);
}

TEST_F(RX3BasicOpaque, AtlasScalesTheCoordinatesAndZeroSizesCountAsOne) {
  struct Case {
    u32 width, height;
    f32 u, v;
  };
  // The scale is one divided by the size: width 4 gives 0.25 and height 2 gives 0.5. A size of 0
  // is taken as 1, which avoids a division by zero and leaves the coordinates as they are.
  for (const Case& c : {Case{4, 2, 0.25f, 0.5f}, Case{0, 0, 1.0f, 1.0f}}) {
    for (bool forward : {false, true}) {
      renderer->SetForwardMode(forward);
      Opaque m;
      m.m_AtlasEnabled = 1;
      m.m_AtlasWidth = c.width;
      // Despite its name the field acts as the atlas height, and its reciprocal scales v.
      m.m_atlasChannelUV2Size = c.height;
      m.m_Lighting.valueD = 0.625f;
      m.m_Diffuse.texture = Loaded();
      m.m_Diffuse.alphaTest = 1;
      GRD_DrawPacket* packet = Build(m);
      ASSERT_NE(packet, nullptr);
      EXPECT_NE(packet->orWords[0] & Bit(Opaque::kAtlas), 0u);
      // With an atlas the vertex row is sent in both modes, unlike the plain material, which needs
      // it only in forward mode. D fills the third float in forward mode and is 0 otherwise.
      ASSERT_EQ(packet->vertexFloatCount, 1);
      EXPECT_EQ(packet->vertexFloatStart, Opaque::kVertexRegister);
      const f32* row = packet->VertexFloats();
      EXPECT_EQ(row[0], c.u) << c.width;
      EXPECT_EQ(row[1], c.v) << c.height;
      EXPECT_EQ(row[2], forward ? 0.625f : 0.0f);
      RX3_AlphaTestInfo info;
      m.GetAlphaTestInfo(info);
      // The alpha test for the depth passes carries a single scale, and it is the one for u. The
      // packet has to repeat the value that GetAlphaTestInfo reports.
      EXPECT_EQ(info.scale, c.u);
      EXPECT_EQ(packet->maskScale, c.u);
    }
  }
  renderer->SetForwardMode(false);
}

TEST_F(RX3BasicOpaque, ParametersReachTheirFields) {
  Opaque m;
  EXPECT_EQ(m.SetFloat4(Opaque::kParamDiffuseColor, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
  // The single-component ids run against the argument order: 0x10021 returns the third argument,
  // 0x10022 the second and 0x10023 the first.
  EXPECT_EQ(m.GetFloat(0x10021), 0.3f);
  EXPECT_EQ(m.GetFloat(0x10022), 0.2f);
  EXPECT_EQ(m.GetFloat(0x10023), 0.1f);
  EXPECT_EQ(m.GetFloat(0x10024), 1.0f) << "w is ignored";

  // The low byte goes to colour[0] and the high byte to colour[3]: 0x80 is 128 / 255, about 0.502,
  // and 0xFF is 1.0. Reading the integer back must round to the very same word.
  m.SetInt(Opaque::kParamDiffuseColor, static_cast<s32>(0xFF000080u));
  EXPECT_NEAR(m.m_Diffuse.colour[0], 0.502f, 0.001f);
  EXPECT_EQ(m.m_Diffuse.colour[1], 0.0f);
  EXPECT_EQ(m.m_Diffuse.colour[2], 0.0f);
  EXPECT_EQ(m.m_Diffuse.colour[3], 1.0f);
  EXPECT_EQ(static_cast<u32>(m.GetInt(Opaque::kParamDiffuseColor)), 0xFF000080u);

  // Each float id writes its own field only.
  const u32 ids[] = {0x10002, 0x10003, 0x10004, 0x30005, 0x30006, 0x30007, 0x40005, 0x60005, 0x90001, 0x90002};
  for (u32 id : ids) {
    Opaque a, b;
    EXPECT_EQ(a.SetFloat(id, 7.0f), 1u);
    u32 changed = 0;
    // Walks two blocks of fields as 4-byte floats and counts the differences. Words that are not
    // floats compare equal because both materials are fresh, so the count shows just what SetFloat
    // wrote.
    auto count = [&changed](const void* x, const void* y, size_t n) {
      const f32* p = static_cast<const f32*>(x);
      const f32* q = static_cast<const f32*>(y);
      for (size_t i = 0; i < n / 4; ++i) changed += p[i] != q[i];
    };
    count(&a.m_Diffuse, &b.m_Diffuse, sizeof a.m_Diffuse);
    count(&a.m_Shininess, &b.m_Shininess, sizeof a.m_Shininess);
    count(&a.m_Bump, &b.m_Bump, sizeof a.m_Bump);
    count(&a.m_Lighting, &b.m_Lighting, sizeof a.m_Lighting);
    EXPECT_EQ(changed, 1u) << std::hex << id;
  }
  // The same id accepted a value in the loop above. Reading it gives -1, the answer that unknown
  // ids get too.
  EXPECT_EQ(m.GetFloat(0x40005), -1.0f) << "set-only";
  EXPECT_EQ(m.GetFloat(0x12345), -1.0f);
  EXPECT_EQ(m.GetInt(0x12345), -1);

  // Lighting value B is sent times 4 (forward: unpacked).
  renderer->SetForwardMode(true);
  // The factor is applied only when the row is built: field and getter keep 3, and the row holds 3
  // * 4 = 12. Forward mode is chosen so that no packing changes the number.
  m.SetFloat(Opaque::kParamLightingB, 3.0f);
  EXPECT_EQ(m.m_Lighting.valueB, 3.0f);
  EXPECT_EQ(m.GetFloat(Opaque::kParamLightingB), 3.0f);
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(PixelRow(packet, 5)[1], 12.0f);
  renderer->SetForwardMode(false);

  // Group 1 and 2 reach the modifier tables of stages 0 and 1; stage 2 has no ids.
  Opaque s;
  for (u32 group : {1u, 2u, 3u}) {
    // The shift binds tighter than the or, so group 1 gives 0x10000 | 15. Group 3 is accepted with
    // the same return value but must not add a modifier to a stage.
    EXPECT_EQ(s.SetInt(group << 16 | 15, 1), 1u);  // a translation
    EXPECT_EQ(s.SetFloat2(group << 16 | 21, 0.5f, 0.25f), 1u);
  }
  for (u32 i = 0; i < 2; ++i) {
    ASSERT_EQ(s.m_Stages[i].GetModifierCount(), 1u) << i;
    // The cast is valid because id 15 created a translation. The count check above it also keeps
    // GetModifier(0) from being called on an empty list.
    auto* t = static_cast<RX3_UVModifier_Translation*>(s.m_Stages[i].GetModifier(0));
    EXPECT_EQ(t->p.uValue, 0.5f);
    EXPECT_EQ(t->p.vValue, 0.25f);
  }
  EXPECT_EQ(s.m_Stages[2].GetModifierCount(), 0u);
}

TEST_F(RX3BasicOpaque, TheLightingRowIsPackedForTheGBufferAndDecodesBack) {
  Opaque m;
  m.m_Lighting.specularPower = 20.0f;
  m.m_Lighting.valueB = 3.0f;
  m.m_Lighting.fresnel = 0.75f;
  m.m_Lighting.valueD = 0.5f;
  // Forward mode sends the row unpacked, so this first packet supplies the reference values for
  // the packed one.
  renderer->SetForwardMode(true);
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  f32 plain[4];
  // The row is copied out because the next Build replaces the packet, and the values are still
  // needed for the comparison.
  std::memcpy(plain, PixelRow(packet, 5), sizeof plain);
  const f32 expected[4] = {20.0f, 12.0f, 0.75f, 0.5f};
  EXPECT_EQ(std::memcmp(plain, expected, sizeof plain), 0);

  renderer->SetForwardMode(false);
  packet = Build(m);
  ASSERT_NE(packet, nullptr);
  const f32* packed = PixelRow(packet, 5);
  const f32* stored = renderer->GetGBufferLightingPacking();
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(stored[i], RX3_Renderer::kGBufferLightingEncode[i]) << i;
  // D is 0.5 and the stored w is 4, so 0.125 is sent, and decoding multiplies it back to 0.5.
  EXPECT_EQ(packed[3], 0.125f) << "w is divided by the stored w";
  // Multiplying by the decode constants has to give the forward row again. The small tolerance is
  // for rounding in the division and the multiplication.
  for (u32 i = 0; i < 4; ++i)
    EXPECT_NEAR(packed[i] * RX3_Renderer::kGBufferLightingDecode[i], plain[i], 1e-5f) << i;

  // With the context's option word set, z is the material's option bit.
  for (u32 options : {0u, 0x20u}) {
    m.m_Options = options;
    RX3_RenderContext* context = renderer->PushContext();
    ASSERT_NE(context, nullptr);
    // The option word belongs to the pushed context, so it must be set before Build and the
    // context popped right after. The z value then no longer carries fresnel 0.75 but the masked
    // bit itself: option 0x20 decodes to 32.0 and option 0 to 0.
    context->options = 1;
    packet = Build(m);
    renderer->PopContext();
    ASSERT_NE(packet, nullptr);
    EXPECT_NEAR(PixelRow(packet, 5)[2] * RX3_Renderer::kGBufferLightingDecode[2], options ? 32.0f : 0.0f, 1e-5f);
  }
}

TEST_F(RX3BasicOpaque, InstanceColourDetailUVAndColourModulationDefines) {
  for (bool forward : {false, true}) {
    renderer->SetForwardMode(forward);
    Opaque m;
    m.m_useInstanceColor = 1;
    m.m_Detail.uv2 = 1;
    m.m_Color2Mod = 1;
    GRD_DrawPacket* packet = Build(m);
    ASSERT_NE(packet, nullptr);
    // The first mask is the same in both modes. In the second mask the instance colour define
    // appears only in forward mode, while the colour modulation define is there in both.
    EXPECT_EQ(packet->orWords[0], Bit(Opaque::kInstanceColor) | Bit(Opaque::kUV2Details) | Bit(Opaque::kColor2Mod));
    EXPECT_EQ(packet->orWords[2],
              Bit(Opaque::kShininess) | Bit(Opaque::kColor2Mod) | (forward ? Bit(Opaque::kInstanceColor) : 0u));
  }
  renderer->SetForwardMode(false);
}

TEST_F(RX3BasicOpaque, ProjectOneBindsTheOverrideTextureUnlessLevelDesign) {
  // The project record is global. The test installs its own, keeps the old pointer, and at the end
  // puts that back before destroying the new one, so the global never points to a destroyed
  // record.
  ProjectRecord* saved = GetProjectRecord();
  ProjectRecord* record = ProjectRecord::Create();
  ASSERT_NE(record, nullptr);
  SetProjectRecord(record);
  RX3_Texture* override = Loaded();
  renderer->SetOverrideTexture(override);
  struct Case {
    s32 project;
    u32 levelDesign;
    bool overridden;
  };
  // Only project 1 without the level-design switch takes the override. The switch also raises the
  // XYZ mapping define in both masks, here shown for project 1.
  for (const Case& c : {Case{1, 0, true}, Case{1, 1, false}, Case{0, 0, false}}) {
    record->Set(c.project);
    Opaque m;
    m.m_Diffuse.texture = Loaded();
    m.m_isLevelDesignMaterial = c.levelDesign;
    GRD_DrawPacket* packet = Build(m);
    ASSERT_NE(packet, nullptr);
    const RX3_Texture* bound = c.overridden ? override : m.m_Diffuse.texture.Get();
    EXPECT_EQ(Samplers(packet).at(0), bound->GetDeviceTexture()) << c.project << c.levelDesign;
    const u32 xyz = c.levelDesign ? Bit(Opaque::kXYZMapping) : 0u;
    EXPECT_EQ(packet->orWords[0], xyz);
    EXPECT_EQ(packet->orWords[2], xyz | Bit(Opaque::kShininess));
  }
  // An unused diffuse texture is never replaced.
  record->Set(1);
  // This material has no diffuse texture, so the default one must stay bound even though the
  // project and the override texture would allow a replacement.
  Opaque unused;
  GRD_DrawPacket* packet = Build(unused);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(Samplers(packet).at(0), renderer->GetDefaultTexture()->GetDeviceTexture());
  renderer->SetOverrideTexture(nullptr);
  SetProjectRecord(saved);
  ProjectRecord::Destroy(record);
}

TEST_F(RX3BasicOpaque, ATextureThatArrivesLaterShowsAtTheNextRebuild) {
  Opaque m;
  RX3_Texture* texture = Pending();
  m.m_Diffuse.texture = texture;
  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  u32 flags[RX3_Material::kPacketSlots] = {};
  // Calls GetDrawPackets directly, because the test is about when a packet that already exists is
  // kept and when it is built again.
  ASSERT_EQ(m.GetDrawPackets(packets, flags), 1u);
  GRD_Texture* first = Samplers(packets[0]).at(0);
  EXPECT_EQ(first, renderer->GetDefaultTexture()->GetDeviceTexture());
  GRD_TextureDesc desc = {0, 4, 4, GRD_TexFormatWord(1, 1, 1, 0), 0};
  texture->SetDeviceTexture(GRD_CreateTexture(&desc));
  ASSERT_EQ(m.GetDrawPackets(packets, flags), 1u);
  EXPECT_EQ(Samplers(packets[0]).at(0), first) << "no polling: the packet stands";
  // Giving a texture its device texture does not touch the packets of materials that use it.
  // Whoever completes a load has to invalidate them, or the default texture stays on screen.
  m.InvalidateDrawPackets();
  ASSERT_EQ(m.GetDrawPackets(packets, flags), 1u);
  EXPECT_EQ(Samplers(packets[0]).at(0), texture->GetDeviceTexture());
}

// ---- the file ----

class RX3BasicOpaqueFile : public RX3BasicOpaque {
 protected:
  // The requested keys by field offset in the material.
  std::map<size_t, u32> Requests(const Opaque& m) const {
    std::map<size_t, u32> out;
    // The loader records the address of the field to be filled together with the key. Addresses
    // outside this material are dropped, and the rest become offsets, so that requests of two
    // different instances can be compared directly.
    for (const auto& [slot, key] : loader.requests) {
      const auto* at = reinterpret_cast<const u8*>(slot);
      const auto* base = reinterpret_cast<const u8*>(&m);
      if (at >= base && at < base + sizeof m) out[static_cast<size_t>(at - base)] = key;
    }
    return out;
  }
  static void ExpectSameFields(const Opaque& a, const Opaque& b) {
    // Whole blocks are compared byte by byte, texture pointers and switches included. The texture
    // stages are not part of the comparison.
    EXPECT_EQ(std::memcmp(&a.m_Diffuse, &b.m_Diffuse, sizeof a.m_Diffuse), 0);
    EXPECT_EQ(std::memcmp(&a.m_Detail, &b.m_Detail, sizeof a.m_Detail), 0);
    EXPECT_EQ(std::memcmp(&a.m_Shininess, &b.m_Shininess, sizeof a.m_Shininess), 0);
    EXPECT_EQ(std::memcmp(&a.m_Bump, &b.m_Bump, sizeof a.m_Bump), 0);
    EXPECT_EQ(std::memcmp(&a.m_DetailMask, &b.m_DetailMask, sizeof a.m_DetailMask), 0);
    EXPECT_EQ(std::memcmp(&a.m_Lighting, &b.m_Lighting, sizeof a.m_Lighting), 0);
    EXPECT_EQ(std::memcmp(&a.m_Extra, &b.m_Extra, sizeof a.m_Extra), 0);
    // The single words are gathered into arrays first, so the comparison does not depend on where
    // they lie in the class.
    const u32 wordsA[] = {a.m_Color2Mod, a.m_AtlasEnabled, a.m_useInstanceColor, a.m_isLevelDesignMaterial,
                          a.m_AtlasWidth, a.m_atlasChannelUV2Size};
    const u32 wordsB[] = {b.m_Color2Mod, b.m_AtlasEnabled, b.m_useInstanceColor, b.m_isLevelDesignMaterial,
                          b.m_AtlasWidth, b.m_atlasChannelUV2Size};
    EXPECT_EQ(std::memcmp(wordsA, wordsB, sizeof wordsA), 0);
  }
};

TEST_F(RX3BasicOpaqueFile, OldVersionsReadOnlyTheVersionWord) {
  BasicOpaqueBytes b;
  // The second word must stay unread. An old version is no error: the read succeeds, ends after 4
  // bytes and leaves the defaults in place.
  b.U32(14).U32(0xFEEDFACE);
  Opaque m, fresh;
  u32 end = 0;
  EXPECT_TRUE(Read(m, b, &end));
  EXPECT_EQ(end, 4u);
  ExpectSameFields(m, fresh);
}

TEST_F(RX3BasicOpaqueFile, TheLegacyOrderGivesTheFieldsOfTheBlockForm) {
  const BasicOpaqueValues values;
  BasicOpaqueBytes legacy = BasicOpaqueLegacyFile(values);
  BasicOpaqueBytes blocks = BasicOpaqueBlockFile(values, 20);
  // The legacy form has no such words, so its material keeps the defaults. The values written here
  // equal those defaults, or the two results could not match.
  blocks.U32(0).U32(1).U32(1).U32(0).U32(0);  // atlas, width, height, instance colour, level design
  Opaque a, b;
  u32 end = 0;
  ASSERT_TRUE(Read(a, legacy, &end));
  EXPECT_EQ(end, legacy.data.size());
  // Taken before the loader's list is cleared for the second read. The offsets in it stay
  // comparable although a and b lie at different addresses.
  const auto requestsA = Requests(a);
  loader.requests.clear();
  ASSERT_TRUE(Read(b, blocks, &end));
  EXPECT_EQ(end, blocks.data.size());
  ExpectSameFields(a, b);
  EXPECT_EQ(requestsA, Requests(b));

  // Spot checks: the colour order, the switch, and the keys requested into their fields
  // (the null key is never requested).
  EXPECT_EQ(a.m_Diffuse.colour[0], 0.1f);
  EXPECT_EQ(a.m_Diffuse.colour[3], 0.4f);
  EXPECT_EQ(a.m_Bump.enabled, 1u) << "any non-zero word switches the bump on";
  EXPECT_EQ(a.m_Lighting.fresnel, 0.5f);
  EXPECT_EQ(a.m_Lighting.valueD, 0.75f);
  EXPECT_EQ(a.m_Detail.uv2, 1u);
  EXPECT_EQ(a.m_Extra.word, 9u);
  EXPECT_EQ(a.m_Color2Mod, 1u);
  ASSERT_EQ(requestsA.size(), 8u);
  auto offset = [&a](const void* field) {
    return static_cast<size_t>(static_cast<const u8*>(field) - reinterpret_cast<const u8*>(&a));
  };
  EXPECT_EQ(requestsA.at(offset(&a.m_Diffuse.texture)), 0x101u);
  EXPECT_EQ(requestsA.count(offset(&a.m_Diffuse.detail)), 0u);
  EXPECT_EQ(requestsA.at(offset(&a.m_DetailMask.sharedMask)), 0x106u);
  EXPECT_EQ(requestsA.at(offset(&a.m_Extra.texture)), 0x109u);
}

TEST_F(RX3BasicOpaqueFile, BlockVersionsAndMaterialVersionsAddTheirFields) {
  const BasicOpaqueValues values;
  // Shininess block version 1 skips 16 bytes; below 19 the 36 bytes are skipped.
  for (u32 version : {16u, 18u, 19u}) {
    for (u32 shininessBlock : {1u, 2u}) {
      BasicOpaqueBytes b = BasicOpaqueBlockFile(values, version, shininessBlock);
      // Each version adds its words behind the earlier ones: 17 brings atlas switch, width and
      // height, 18 the instance colour. Without them the atlas sizes stay at 1, not 0.
      if (version >= 17) b.U32(1).U32(8).U32(4);
      if (version >= 18) b.U32(1);
      // A marker word that is not part of the payload. The read must stop right before it, at size
      // - 4, which shows that neither too few nor too many bytes were taken for any combination.
      b.U32(0xFEEDFACE);
      Opaque m;
      u32 end = 0;
      ASSERT_TRUE(Read(m, b, &end)) << version << shininessBlock;
      EXPECT_EQ(end, b.data.size() - 4) << version << shininessBlock;
      // This value follows the 16 skipped bytes in block version 1, and the extra word follows the
      // 36 bytes, so both are wrong if a skip has the wrong length.
      EXPECT_EQ(m.m_Shininess.shininess, 0.6f);
      EXPECT_EQ(m.m_Extra.word, 9u);
      EXPECT_EQ(m.m_AtlasEnabled, version >= 17 ? 1u : 0u);
      EXPECT_EQ(m.m_AtlasWidth, version >= 17 ? 8u : 1u);
      EXPECT_EQ(m.m_atlasChannelUV2Size, version >= 17 ? 4u : 1u);
      EXPECT_EQ(m.m_useInstanceColor, version >= 18 ? 1u : 0u);
      EXPECT_EQ(m.m_isLevelDesignMaterial, 0u);
    }
  }
  // Version 20 reads the level-design word; diffuse block version 2 the mask; the bump
  // flags carry object-space normals.
  BasicOpaqueBytes b;
  b.U32(20).U32(2).U32(0x201).U32(1).U32(0).Colour(values.colour).F32(1).U32(0).U32(1).F32(0.5f).U32(0).U32(1);
  // The words 0 and 0x202 after the alpha reference are the mask switch and the mask key. The key
  // is requested even though the switch is off.
  b.Colour(values.colour).F32(1).F32(0.5f).U32(0).U32(0x202).Stage();
  b.U32(1).U32(0).Stage();
  b.U32(2).U32(0).U32(1).F32(1).U32(0).U32(1).F32(0.5f).U32(1);
  // The third word holds the bump flags. With 2, the lowest bit is clear and the bump is off, but
  // object-space normals are on. The detail switch 5 becomes 1.
  b.U32(1).U32(0x203).U32(2).U32(0).U32(5).F32(0.5f).U32(0);
  b.U32(1).U32(0).Stage();
  b.U32(1).F32(12).F32(0).F32(1).F32(0);
  // After the extra block's version come key, extra word and colour modulation, then atlas switch,
  // width, height, instance colour and finally the level-design word that version 20 adds.
  b.U32(1).U32(0).U32(1).U32(0).U32(0).U32(1).U32(1).U32(0).U32(1);
  Opaque m;
  u32 end = 0;
  ASSERT_TRUE(Read(m, b, &end));
  EXPECT_EQ(end, b.data.size());
  EXPECT_EQ(m.m_Diffuse.maskEnabled, 0u);
  EXPECT_EQ(m.m_Bump.enabled, 0u);
  EXPECT_EQ(m.m_Bump.objectSpace, 1u);
  EXPECT_EQ(m.m_Bump.detailEnabled, 1u) << "non-zero is on";
  EXPECT_EQ(m.m_isLevelDesignMaterial, 1u);
  auto offset = [&m](const void* field) {
    return static_cast<size_t>(static_cast<const u8*>(field) - reinterpret_cast<const u8*>(&m));
  };
  const auto requests = Requests(m);
  EXPECT_EQ(requests.at(offset(&m.m_Diffuse.mask)), 0x202u);
  EXPECT_EQ(requests.at(offset(&m.m_Bump.texture)), 0x203u);

  // A stream that ends inside the payload fails.
  BasicOpaqueBytes cut = BasicOpaqueBlockFile(values, 20);
  // Removes half of the last word, the colour modulation switch, so the failure has to be noticed
  // in the middle of a value.
  cut.data.resize(cut.data.size() - 2);
  Opaque short_;
  EXPECT_FALSE(Read(short_, cut));
}

// ---- copies and textures ----

TEST_F(RX3BasicOpaque, CopyClonesTheStagesAndTheTexturesAreNamedTogether) {
  Opaque source;
  LoadAll(source);
  source.m_Lighting.fresnel = 0.25f;
  for (RX3_TextureStage& stage : source.m_Stages) ASSERT_NE(stage.AddModifier("RX3_UVModifier_Scale"), nullptr);
  Opaque copy;
  // Gives the copy a packet before CopyFrom, so the null check afterwards shows that the old
  // packet was dropped and not merely never built.
  ASSERT_NE(Build(copy), nullptr);
  ASSERT_EQ(copy.CopyFrom(&source, 0), 1u);
  EXPECT_EQ(copy.GetDrawPacket(0), nullptr) << "the copy builds its own packet";
  EXPECT_EQ(copy.m_Lighting.fresnel, 0.25f);
  for (u32 i = 0; i < Opaque::kStages; ++i) {
    ASSERT_EQ(copy.m_Stages[i].GetModifierCount(), 1u) << i;
    // Each material needs modifiers of its own. With shared ones, a change through one material
    // would move the other's textures too.
    EXPECT_NE(copy.m_Stages[i].GetModifier(0), source.m_Stages[i].GetModifier(0)) << "cloned";
  }

  // Prepare, CollectResources and Destroy name the same ten textures.
  PointerArray collected;
  source.CollectResources(collected);
  // Ten textures, with the shared detail mask named once although it is bound to two samplers. The
  // extra texture is among them even though it gets no sampler.
  ASSERT_EQ(collected.Count(), 10u);
  const u32 before = RX3_TextureTable::GetSlotCount();
  source.Prepare();
  ASSERT_EQ(RX3_TextureTable::GetSlotCount(), before + 10);
  // Prepare appends to the end of the table, so the new slots start at the earlier count. They
  // must also follow the order used by CollectResources.
  for (u32 i = 0; i < collected.Count(); ++i) EXPECT_EQ(RX3_TextureTable::GetAt(before + i), collected[i]) << i;
  Opaque* destroyed = new Opaque();
  // The copy refers to the same texture objects as the source, which is why the releases can be
  // looked up by the collected pointers.
  destroyed->CopyFrom(&source, 0);
  // With the flag set, each texture is released exactly once. The shared mask would reach 2 if it
  // were released per sampler.
  destroyed->Destroy(1);
  for (u32 i = 0; i < collected.Count(); ++i) EXPECT_EQ(loader.releases[collected[i]], 1) << i;
  Opaque* kept = new Opaque();
  kept->CopyFrom(&copy, 0);
  // Without the flag the counts from the first Destroy must stand unchanged at 1, though this
  // material holds the same ten textures.
  kept->Destroy(0);
  for (u32 i = 0; i < collected.Count(); ++i)
    EXPECT_EQ(loader.releases[collected[i]], 1) << "no release without the flag";
}

}  // namespace
