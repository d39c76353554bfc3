/*
 * Tests the billboard material on the real renderer: how payloads of several versions load, which
 * defines, registers and textures a built packet carries, and who owns modifiers and textures. The
 * fixture starts the renderer, publishes a small effect made from a string and resolves the
 * registrar against it, so that the material finds its techniques and defines. A typical test then
 * sets fields directly or loads a byte payload, builds the draw packet and reads its words back.
 * The renderer, effect database, multisample mask and game clock are shared state, so a Start has
 * to be undone by Stop before the next one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_sphericalbillboard.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/materials/tests/rx3_materialtestfixture.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"

namespace {

using Billboard = RX3_material_SphericalBillboard;

// The text holds no shader code, just what the two parsing calls in Start collect: names tested by
// an #ifdef and technique names. A define the tests compare has to be named here to get bits of
// its own.
constexpr const char kBillboardSource[] =
    "#ifdef OPAQUE_Z\n#endif\n#ifdef NEAR_CLIP_FADE\n#endif\n#ifdef SPLAT_GREEN_CHANNEL\n#endif\n"
    "#ifdef SIMPLE_DEPTH_TRANSPARENCY\n#endif\n#ifdef SPHERICAL_BILLBOARD\n#endif\n#ifdef USE_2D_ATLAS\n#endif\n"
    "#ifdef USE_VOLUME_TEX\n#endif\ntechnique tech_RenderForward { }\ntechnique tech_RenderShadow { }\n";

// A fixed mask for the renderer's "MSAA2X", clear of the kind's own define bits.
const GRD_DefineMask kBillboardMsaaMask(0, 0x40000000);

// Material payload bytes in the stream's little-endian order.
struct BillboardBytes : RX3_MaterialTestBytes<BillboardBytes> {
  // A stage record (version 7) holding one translation modifier, or an empty one.
  BillboardBytes& Stack(f32 translateU) {
    U32(7);
    data.insert(data.end(), {0, 0, 0, 1});
    const std::string name = "RX3_UVModifier_Translation";
    // The stored length counts the terminating zero: the name has 26 characters, so 27 is written,
    // followed by the characters and the zero byte.
    U32(static_cast<u32>(name.size() + 1));
    data.insert(data.end(), name.begin(), name.end());
    data.push_back(0);
    return U32(0).U32(1).U32(1).F32(translateU).F32(0.0f).U32(0);
  }
  BillboardBytes& EmptyStack() { return U32(0); }
};

// A payload of the version with every field its version stores: settings 0x800 | 0x4,
// stack A translating by 0.25, blend 5, tint 3, stack B by 0.75, rate 2, fades 0.1 and 0.2,
// frame count 4; texture keys keyA and keyB.
BillboardBytes BillboardFile(u32 version, u32 keyA = 0, u32 keyB = 0) {
  BillboardBytes b;
  b.U32(version).U32(0x804).U32(keyA).U32(1).Floats({2, 2, 2, 2, 2}).Stack(0.25f).U32(5);
  // Versions 4 and 5 add no field, so a version 5 payload differs from a version 3 one in its
  // version word alone. Any difference between the two after loading comes from the conversion in
  // the loader.
  if (version >= 1) b.F32(3.0f);
  if (version >= 2) b.U32(keyB).U32(1).Floats({4, 4, 4, 4, 4}).Stack(0.75f);
  if (version >= 3) b.F32(2.0f);
  if (version >= 6) b.Floats({0.1f, 0.2f});
  if (version >= 7) b.F32(4.0f);
  return b;
}

f32 BillboardTranslation(const RX3_TextureStage& stage) {
  // A stage without a translation modifier gives -1, which matches none of the offsets the
  // payloads store, so a lost modifier fails a comparison instead of dereferencing null.
  const auto* modifier = static_cast<const RX3_UVModifier_Translation*>(stage.FindModifier(RX3_UVModifier::kTranslation));
  return modifier ? modifier->p.uValue : -1.0f;
}

// The real renderer on the recording device (2x multisampling) with the kind's effect.
class RX3SphericalBillboard : public ::testing::Test {
 protected:
  void SetUp() override { Start(2); }
  void TearDown() override { Stop(); }
  // The effect is appended and parsed before the database is published, and the database is
  // published before Resolve, because Resolve looks the techniques and defines up in it. The
  // sample count is a parameter so that a test can restart the renderer with another one.
  void Start(u32 multisample) {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window, multisample));
    renderer = RX3_Renderer::Get();
    // The mask table is global, so the renderer's own value is kept here and put back by Stop.
    m_SavedMsaa = RX3_GlobalDefineMasks[RX3_kMsaa2x];
    RX3_GlobalDefineMasks[RX3_kMsaa2x] = kBillboardMsaaMask;
    GRD_EffectEntry* effect = GRD_AppendEffect(&m_Database, "material/sphericalBillboard.fx");
    ASSERT_NE(effect, nullptr);
    GRD_ParseTechniques(kBillboardSource, effect);
    GRD_CollectDefines(kBillboardSource, effect);
    GRD_SetEffectDatabase(&m_Database);
    registrar = RX3_MatTemplate::Find("RX3_material_SphericalBillboard");
    ASSERT_NE(registrar, nullptr);
    registrar->Resolve();
    ASSERT_TRUE(registrar->IsResolved());
    FrameTimer::SetGameTime(0.0f);
  }
  // Undoes Start: the database is detached before the registrar resolves again and is reset, and
  // it is freed last, when neither the registrar nor the renderer needs it. The registrar is null
  // when Start failed before finding it, hence the check.
  void Stop() {
    FrameTimer::SetGameTime(0.0f);
    RX3_GlobalDefineMasks[RX3_kMsaa2x] = m_SavedMsaa;
    GRD_SetEffectDatabase(nullptr);
    if (registrar) {
      registrar->Resolve();
      registrar->ResetState();
    }
    rx3test::StopRenderer();
    GRD_FreeEffectDatabase(&m_Database);
  }
  GRD_DefineMask Defines(std::initializer_list<u32> indices) const {
    // An empty list returns the default mask, which the tests compare as no defines at all.
    GRD_DefineMask mask;
    for (u32 i : indices) mask |= registrar->GetDefine(i);
    return mask;
  }
  static GRD_DrawPacket* Build(RX3_Material& material) { return RX3_MaterialTest::Build(material); }
  // The row counts from the first register of the block, not from register 0. Pixel floats start
  // at register 4, so row 1 is register 5 and covers floats 4 to 7.
  static std::vector<f32> Row(const f32* floats, u32 row) { return {floats + 4 * row, floats + 4 * row + 4}; }

  RX3_Renderer* renderer = nullptr;
  RX3_MatTemplate* registrar = nullptr;

 private:
  int m_Window = 0;
  GRD_EffectDatabase m_Database = {};
  GRD_DefineMask m_SavedMsaa;
};

void BillboardExpectRow(const std::vector<f32>& got, std::initializer_list<f32> want, const char* what) {
  // A fatal assertion here leaves this helper only; it stops the loop from reading past a short
  // row.
  ASSERT_EQ(got.size(), want.size());
  u32 i = 0;
  for (f32 w : want) {
    EXPECT_NEAR(got[i], w, 1e-5f) << what << " component " << i;
    ++i;
  }
}

}  // namespace

TEST_F(RX3SphericalBillboard, OlderFilesAreBroughtForward) {
  struct Case {
    u32 version;
    u32 settings;
    f32 tint, fadeNear, fadeFar, rate, frames;
  };
  // Every payload stores settings 0x804, tint 3 and, from version 3, rate 2. Loading version 5
  // drops 0x800 and sets 0x100 and 0x1000, giving 0x1104. Version 3 also gains 0x80 and falls back
  // to tint 1, and version 0 has no rate, so it gets 1. Version 7 keeps its words as stored.
  const Case cases[] = {
      {0, 0x4 | 0x80 | 0x100 | 0x1000, 1.0f, 0.01f, 0.25f, 1.0f, 1.0f},
      // The tint stored by versions 1 to 3 is discarded.
      {3, 0x4 | 0x80 | 0x100 | 0x1000, 1.0f, 0.01f, 0.25f, 2.0f, 1.0f},
      {5, 0x4 | 0x100 | 0x1000, 3.0f, 0.01f, 0.25f, 2.0f, 1.0f},
      {7, 0x804, 3.0f, 0.1f, 0.2f, 2.0f, 4.0f},
  };
  for (const Case& c : cases) {
    RX3_Material* made = registrar->Create();
    ASSERT_NE(made, nullptr);
    auto& m = static_cast<Billboard&>(*made);
    BillboardBytes bytes = BillboardFile(c.version);
    ASSERT_TRUE(RX3_LoadMaterialPayload(m, bytes)) << c.version;
    EXPECT_EQ(m.m_Settings, c.settings) << c.version;
    EXPECT_FLOAT_EQ(m.m_Tint, c.tint) << c.version;
    EXPECT_FLOAT_EQ(m.m_DepthFadeNear, c.fadeNear) << c.version;
    EXPECT_FLOAT_EQ(m.m_DepthFadeFar, c.fadeFar) << c.version;
    EXPECT_FLOAT_EQ(m.m_Rate, c.rate) << c.version;
    EXPECT_FLOAT_EQ(m.m_FrameCount, c.frames) << c.version;
    EXPECT_EQ(m.m_BlendPreset, 5u);
    EXPECT_EQ(m.m_StackB.GetModifierCount(), c.version >= 2 ? 1u : 0u) << c.version;
    // The material came from the registrar's Create, so it is given back through Destroy, which
    // also frees the modifiers that loading added.
    made->Destroy(0);
  }
  // A stream that ends inside the fields of its version fails.
  BillboardBytes cut = BillboardFile(7);
  // Dropping two bytes leaves half of the last float, the frame count. Load is called directly so
  // that its failure result can be checked.
  cut.data.resize(cut.data.size() - 2);
  Billboard shortened;
  MemoryStream stream(cut.data.data(), static_cast<u32>(cut.data.size()));
  StreamReader reader(&stream, false);
  EXPECT_FALSE(shortened.Load(reader, DataFileHeader()));
}

TEST_F(RX3SphericalBillboard, StackBNeverReplacesStackA) {
  Billboard m;
  // Version 2 is the lowest one with both stacks. They hold the same kind of modifier and differ
  // in offset, so a second stack loaded over the first would show as 0.75 in stack A.
  BillboardBytes bytes = BillboardFile(2);
  ASSERT_TRUE(RX3_LoadMaterialPayload(m, bytes));
  ASSERT_EQ(m.m_StackA.GetModifierCount(), 1u);
  ASSERT_EQ(m.m_StackB.GetModifierCount(), 1u);
  EXPECT_FLOAT_EQ(BillboardTranslation(m.m_StackA), 0.25f);
  EXPECT_FLOAT_EQ(BillboardTranslation(m.m_StackB), 0.75f);
  // This material is a local that does not go through Destroy, so the test frees the loaded
  // modifiers itself.
  m.m_StackA.FreeModifiers();
  m.m_StackB.FreeModifiers();
}

TEST_F(RX3SphericalBillboard, DefinesFollowTheSettings) {
  using B = Billboard;
  struct Case {
    u32 settings;
    std::initializer_list<u32> vertex, pixel;
    // When set, the multisample mask is expected in both the vertex and the pixel words, although
    // the fade defines are expected in the pixel words alone.
    bool msaa;
  };
  // Where two bits compete, one define wins: 0x200 beats 0x100, so 0x300 gives the spherical
  // define without the simple one, and 0x1000 beats 0x800, so 0x1800 gives the volume define
  // without the atlas one. Either of 0x100 and 0x200 turns fading on, and with it the effect of
  // 0x20 and 0x400.
  const Case cases[] = {
      {0, {}, {}, false},
      // Without depth fading the fade-only defines and the multisample define stay off.
      {0x20 | 0x400, {}, {}, false},
      {0x100, {}, {B::kDefineSimpleDepth}, true},
      {0x100 | 0x200, {}, {B::kDefineSpherical}, true},
      {0x200 | 0x20 | 0x400, {}, {B::kDefineSpherical, B::kDefineOpaqueZ, B::kDefineNearClipFade}, true},
      {0x80, {}, {B::kDefineSplatGreen}, false},
      {0x800, {B::kDefineAtlas}, {B::kDefineAtlas}, false},
      {0x800 | 0x1000, {B::kDefineVolume}, {B::kDefineVolume}, false},
      {0x1000, {B::kDefineVolume}, {B::kDefineVolume}, false},
  };
  for (const Case& c : cases) {
    Billboard m;
    m.m_Settings = c.settings;
    GRD_DrawPacket* packet = Build(m);
    ASSERT_NE(packet, nullptr);
    GRD_DefineMask vertex = Defines(c.vertex), pixel = Defines(c.pixel);
    if (c.msaa) {
      vertex |= kBillboardMsaaMask;
      pixel |= kBillboardMsaaMask;
    }
    // The packet stores each mask as two words, low then high: words 0 and 1 for the vertex stage,
    // 2 and 3 for the pixel stage.
    EXPECT_EQ(GRD_DefineMask(packet->orWords[0], packet->orWords[1]), vertex) << std::hex << c.settings;
    EXPECT_EQ(GRD_DefineMask(packet->orWords[2], packet->orWords[3]), pixel) << std::hex << c.settings;
  }
  // The volume and atlas together: the atlas word still follows bit 0x800.
  Billboard both;
  both.m_Settings = 0x1800;
  both.m_FrameCount = 4.0f;
  GRD_DrawPacket* packet = Build(both);
  ASSERT_NE(packet, nullptr);
  // Float 7 is the last component of register 5. With four frames it holds 64 / 255, about 0.251,
  // even though the volume define has displaced the atlas define.
  EXPECT_NEAR(packet->PixelFloats()[7], (256.0f / 4.0f) / 255.0f, 1e-6f);
}

TEST_F(RX3SphericalBillboard, MultisampleDefineNeedsTwoSamples) {
  // SetUp has already started the renderer with two samples, so it is stopped first. TearDown then
  // stops the second start. The same setting 0x100 gets the multisample define in the table test
  // above.
  Stop();
  Start(0);
  Billboard m;
  m.m_Settings = 0x100;
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(GRD_DefineMask(packet->orWords[0], packet->orWords[1]), GRD_DefineMask());
  EXPECT_EQ(GRD_DefineMask(packet->orWords[2], packet->orWords[3]), Defines({Billboard::kDefineSimpleDepth}));
}

TEST_F(RX3SphericalBillboard, PacketCarriesTheCameraRecordFrameArithmeticAndDefaultTexture) {
  Billboard m;
  // With four frames, rate 0.5 and game time 1, the expected values are 1 / 4 = 0.25 for one
  // frame, 0.25 * 256 / 255 = 0.25098 for the scaled frame, and 0.5 * 1 = 0.5 for the phase.
  m.m_FrameCount = 4.0f;
  m.m_Rate = 0.5f;
  m.m_Tint = 2.0f;
  FrameTimer::SetGameTime(1.0f);
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->technique.effect, registrar->GetState());
  EXPECT_EQ(packet->technique.technique, registrar->GetTechnique(0));
  EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(1));
  ASSERT_EQ(packet->textureCount, 1u);
  EXPECT_EQ(packet->Textures()[0].stage, 0u);
  EXPECT_EQ(packet->Textures()[0].texture.Get(), renderer->GetDefaultTexture()->GetDeviceTexture());
  EXPECT_EQ(packet->Textures()[0].sampler.Get(), renderer->GetSamplerPreset(2));

  u32 header = 0;
  // The packet data is a byte buffer, so the header is copied out instead of being read through a
  // cast pointer.
  std::memcpy(&header, packet->Data(), 4);
  EXPECT_EQ(header, GRD_PacketData::Header(GRD_DataPassMatrix3, 8, false));
  EXPECT_EQ(packet->Data()[4], 17u);

  EXPECT_EQ(packet->vertexFloatStart, 100u);
  ASSERT_EQ(packet->vertexFloatCount, 1u);
  BillboardExpectRow(Row(packet->VertexFloats(), 0), {0.25f, 4.0f, 0.25f * 256.0f / 255.0f, 0.5f}, "register 100");
  EXPECT_EQ(packet->pixelFloatStart, 4u);
  ASSERT_EQ(packet->pixelFloatCount, 2u);
  const RX3_RenderParams* viewport = renderer->GetCurrentViewportRecord();
  // The near distance comes from the current viewport record when there is one, otherwise 0.05 is
  // expected.
  const f32 nearDistance = viewport ? viewport->distances.values[1] : 0.05f;
  BillboardExpectRow(Row(packet->PixelFloats(), 0), {2.0f, 0.01f, 0.25f, nearDistance}, "register 4");
  // The three cosines are offset by 3.14 / 3 and twice that, not by exact thirds of pi. The gap of
  // about 0.0005 is far above the tolerance of 1e-5, so the constants have to match those of the
  // material.
  BillboardExpectRow(Row(packet->PixelFloats(), 1),
                     {std::cos(0.5f), std::cos(0.5f + 1.0466667f), std::cos(0.5f + 2.0933335f), 0.5f}, "register 5");

  // A frame count of 0 divides by 1.
  m.m_FrameCount = 0.0f;
  m.m_Settings = Billboard::kSettingAtlas;
  packet = Build(m);
  ASSERT_NE(packet, nullptr);
  BillboardExpectRow(Row(packet->VertexFloats(), 0), {1.0f, 1.0f, 256.0f / 255.0f, 0.5f}, "no frames");
  EXPECT_NEAR(packet->PixelFloats()[7], 256.0f / 255.0f, 1e-6f);
}

TEST_F(RX3SphericalBillboard, UpdatesFollowTheClockWithoutARebuild) {
  Billboard m;
  m.m_Rate = 2.0f;
  FrameTimer::SetGameTime(1.0f);
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  // The stamp and the packet pointer together show whether the packet was built again. They must
  // stay the same while the register contents change from cos(2 * 1) to cos(2 * 1.25).
  const u32 stamp = packet->stamp;
  const f32 first = packet->PixelFloats()[4];
  EXPECT_NEAR(first, std::cos(2.0f), 1e-5f);
  FrameTimer::SetGameTime(1.25f);
  EXPECT_EQ(m.UpdateDrawPackets(), 0u) << "no rebuild";
  EXPECT_EQ(m.GetDrawPacket(0), packet);
  EXPECT_EQ(packet->stamp, stamp);
  EXPECT_NEAR(packet->PixelFloats()[4], std::cos(2.5f), 1e-5f);
  EXPECT_NEAR(packet->PixelFloats()[6], std::cos(2.5f + 2.0933335f), 1e-5f);
  EXPECT_NE(packet->PixelFloats()[4], first);
}

TEST_F(RX3SphericalBillboard, FlagsFollowTheTwoLowSettings) {
  // Indexed by the two lowest setting bits. Bit 0 replaces 0x8 with 0x800, and bit 1 adds
  // 0x20000000, so settings 3 gives 0x20800800.
  const u32 expected[4] = {0x800008, 0x800800, 0x20800008, 0x20800800};
  for (u32 settings = 0; settings < 4; ++settings) {
    Billboard m;
    // Bits 8 to 12 are all set to show that they leave the flags alone.
    m.m_Settings = settings | 0x1F00;
    EXPECT_EQ(m.ComputeFlags(), expected[settings]) << settings;
    EXPECT_EQ(m.m_Flags, expected[settings]);
  }
  EXPECT_EQ(Billboard().GetFlagsToClear(), 0x43u);
}

TEST_F(RX3SphericalBillboard, CloneOwnsCopiesOfBothStacks) {
  RX3_Material* made = registrar->Create();
  ASSERT_NE(made, nullptr);
  auto& m = static_cast<Billboard&>(*made);
  BillboardBytes bytes = BillboardFile(7);
  ASSERT_TRUE(RX3_LoadMaterialPayload(m, bytes));
  RX3_Material* copy = made->Clone(0);
  ASSERT_NE(copy, nullptr);
  auto& c = static_cast<Billboard&>(*copy);
  ASSERT_EQ(c.m_StackA.GetModifierCount(), 1u);
  ASSERT_EQ(c.m_StackB.GetModifierCount(), 1u);
  // Different pointers prove that the modifiers were copied. The original is destroyed first
  // below, so the copy must not depend on it.
  EXPECT_NE(c.m_StackA.GetModifier(0), m.m_StackA.GetModifier(0));
  EXPECT_NE(c.m_StackB.GetModifier(0), m.m_StackB.GetModifier(0));
  EXPECT_FLOAT_EQ(BillboardTranslation(c.m_StackB), 0.75f);
  EXPECT_EQ(c.m_Settings, m.m_Settings);
  EXPECT_FLOAT_EQ(c.m_FrameCount, 4.0f);
  // Each frees its own modifiers (the sanitizer sees a double free otherwise).
  made->Destroy(0);
  copy->Destroy(0);
}

TEST_F(RX3SphericalBillboard, MainTextureNeedsTheDeviceTextureAndTheEnableWord) {
  // Textures live in the engine arena, where 32-bit references can name them.
  RX3_Texture* pending = new RX3_Texture();
  RX3_Texture* loaded = new RX3_Texture();
  GRD_TextureDesc desc = {0, 4, 4, GRD_TexFormatWord(1, 1, 1, 0), 0};
  loaded->SetDeviceTexture(GRD_CreateTexture(&desc));
  struct Case {
    RX3_Texture* texture;
    u32 enabled;
    bool main;
  };
  // The first case has no texture, the second has one without a device texture, the third is
  // complete but disabled, and the fourth alone meets both conditions.
  const Case cases[] = {{nullptr, 1, false}, {pending, 1, false}, {loaded, 0, false}, {loaded, 1, true}};
  for (const Case& c : cases) {
    Billboard m;
    m.m_TextureA = c.texture;
    m.m_TextureAEnabled = c.enabled;
    RX3_MainTextureInfo info;
    // The result starts as a non-null texture, so a call that left it untouched instead of
    // clearing it would fail the first three cases.
    info.texture = pending;
    m.GetMainTexture(info);
    EXPECT_EQ(info.texture, c.main ? loaded : nullptr) << c.enabled;
    if (c.main) {
      EXPECT_EQ(info.stage, &m.m_StackA);
    }
    // Texture A is bound whether enabled or not; the default texture only stands in for none.
    GRD_DrawPacket* packet = Build(m);
    ASSERT_NE(packet, nullptr);
    RX3_Texture* bound = c.texture ? c.texture : renderer->GetDefaultTexture();
    EXPECT_EQ(packet->Textures()[0].texture.Get(), bound->GetDeviceTexture());
    // Unlinks the texture, which belongs to this test and is deleted after the loop.
    m.m_TextureA = nullptr;
  }
  delete pending;
  delete loaded;
}

TEST_F(RX3SphericalBillboard, TextureAIsRegisteredBothTexturesAreCollectedAndReleased) {
  RX3_MaterialTestLoader loader;
  loa::Interface* saved = loa::GetInterface();
  loa::SetInterface(&loader);
  Billboard* m = new Billboard();
  BillboardBytes bytes = BillboardFile(7, 0x200, 0x201);
  ASSERT_TRUE(RX3_LoadMaterialPayload(*m, bytes));
  ASSERT_EQ(loader.requests.size(), 2u);
  // The loader files each request under the address of the 32-bit reference it will fill, so the
  // lookup proves both that the key was asked for and that it goes to the right member.
  EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&m->m_TextureA)], 0x200u);
  EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&m->m_TextureB)], 0x201u);

  RX3_Texture* a = new RX3_Texture();
  RX3_Texture* b = new RX3_Texture();
  loader.uses[a] = loader.uses[b] = 2;
  m->m_TextureA = a;
  m->m_TextureB = b;
  PointerArray collected;
  m->CollectResources(collected);
  ASSERT_EQ(collected.Count(), 2u);
  EXPECT_EQ(collected[0], a);
  EXPECT_EQ(collected[1], b) << "a copy takes a use of texture B too";
  // Only the difference is checked, since the table may already hold slots. One new slot for two
  // textures means that texture B is not registered.
  const u32 before = RX3_TextureTable::GetSlotCount();
  m->Prepare();
  EXPECT_EQ(RX3_TextureTable::GetSlotCount(), before + 1);
  m->Destroy(1);
  EXPECT_EQ(loader.releases[a], 1);
  EXPECT_EQ(loader.releases[b], 1) << "the loader's use of texture B is given back";
  EXPECT_EQ(m->m_TextureB.Get(), nullptr);
  // Prepare put texture A in the table, so it is taken out before it is deleted.
  RX3_TextureTable::Unregister(a);
  delete a;
  delete b;
  loa::SetInterface(saved);
}
