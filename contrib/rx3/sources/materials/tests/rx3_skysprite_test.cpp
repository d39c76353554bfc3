/*
 * Drives the sky and simple sprite materials through parameters, file loading, draw packets and,
 * for the sprite, immediate binding, on a recording D3D9 device. The fixture builds a small effect
 * database from shader text, resolves the two registrars against it and collects debug reports, so
 * tests can compare packet words, constants and device calls with what the registrars and the
 * renderer hand out. The order in SetUp matters: device, renderer, effects, then Resolve. File
 * tests write their payloads word by word and check that loading consumes them to the last byte.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_renderparamswriter.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_skymaterial.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "keel/core/debugoutput.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace skyspritecontrol = pd3d9::control;

// The conditional blocks are empty because the tests need nothing but the names:
// GRD_CollectDefines picks up the defines and GRD_ParseTechniques the techniques. A define missing
// from this text would have no bit for the masks to be compared with.
constexpr const char kSkySpriteSkySource[] =
    "#ifdef USE_SKY_SUN\n#endif\n#ifdef USE_HALO\n#endif\n#ifdef USE_COLORBACK\n#endif\n"
    "#ifdef USE_LAYER0\n#endif\n#ifdef USE_LAYER1\n#endif\n#ifdef USE_LAYER2\n#endif\n#ifdef USE_LAYER3\n#endif\n"
    "technique tech_SkyMat { }\n";
constexpr const char kSkySpriteSpriteSource[] =
    "#ifdef USE_UV_TRANSFORM\n#endif\n"
    "technique tech_Transparency_Sprite { }\ntechnique tech_Transparency_SpriteBLD { }\n";

// Every material registrar back to unresolved, so that no test sees another's effects.
void SkySpriteResetKinds() {
  // The database goes first, so that Resolve has no effects to find and cannot bind a registrar to
  // those of an earlier test again.
  GRD_SetEffectDatabase(nullptr);
  for (u32 i = 0; i < RX3_MatTemplate::GetCount(); ++i) {
    RX3_MatTemplate::GetAt(i)->Resolve();
    RX3_MatTemplate::GetAt(i)->ResetState();
  }
}

std::vector<std::string> g_SkySpriteReports;
void SkySpriteSink(u32, const char* text) { g_SkySpriteReports.push_back(text); }

// The renderer on the recording device with the two kinds' effects resolved.
class RX3SkySprite : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    RX3_GetRendererSeams() = {};
    // Registrars outlive a single test, so they are put back here as well as in TearDown; an
    // effect kept from an earlier test would belong to a database that has been freed.
    SkySpriteResetKinds();
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
    renderer = RX3_Renderer::Get();
    AddEffect("material/skyMat.fx", kSkySpriteSkySource);
    AddEffect("material/simpleSprite.fx", kSkySpriteSpriteSource);
    sky = RX3_MatTemplate::Find("RX3_material_SkyMat");
    sprite = RX3_MatTemplate::Find("RX3_material_SimpleSprite");
    ASSERT_TRUE(sky && sprite);
    sky->Resolve();
    sprite->Resolve();
    ASSERT_TRUE(sky->IsResolved() && sprite->IsResolved());
    // Cleared before the sink is added, so the count starts at zero after all the setup work and a
    // test can ask for an exact number of reports.
    g_SkySpriteReports.clear();
    ASSERT_TRUE(Keel::AddDebugSinkFunction(&SkySpriteSink));
  }
  void TearDown() override {
    Keel::RemoveDebugSinkFunction(&SkySpriteSink);
    RX3_Renderer::Shutdown();
    grdtest::EndDeviceTest();
    // Has to come before the database is freed: it detaches the global database pointer and the
    // registrars' effects, which would otherwise point into released memory.
    SkySpriteResetKinds();
    GRD_FreeEffectDatabase(&m_Database);
  }
  void AddEffect(const char* file, const char* source) {
    GRD_EffectEntry* effect = GRD_AppendEffect(&m_Database, file);
    ASSERT_NE(effect, nullptr);
    GRD_ParseTechniques(source, effect);
    GRD_CollectDefines(source, effect);
    // Set after the entry is filled in. The second call passes the same database again, now with
    // both effects in it.
    GRD_SetEffectDatabase(&m_Database);
  }
  // The packet keeps its define bits in four words: 0 and 1 for the vertex shader, 2 and 3 for the
  // pixel shader.
  static GRD_DefineMask PixelDefines(const GRD_DrawPacket* p) { return {p->orWords[2], p->orWords[3]}; }
  static GRD_DefineMask VertexDefines(const GRD_DrawPacket* p) { return {p->orWords[0], p->orWords[1]}; }
  GRD_DefineMask SkyDefines(std::initializer_list<u32> indices) const {
    GRD_DefineMask mask;
    for (u32 i : indices) mask |= sky->GetDefine(i);
    return mask;
  }
  static std::vector<f32> Register(GRD_DrawPacket* p, u32 reg) {
    // Counts from the first stored float, so reg equals the shader register just as long as the
    // packet's pixel constants start at 0. Register 2, for example, is floats 8 to 11.
    return std::vector<f32>(p->PixelFloats() + 4 * reg, p->PixelFloats() + 4 * reg + 4);
  }

  int m_Window = 0;
  GRD_EffectDatabase m_Database = {};
  RX3_Renderer* renderer = nullptr;
  RX3_MatTemplate* sky = nullptr;
  RX3_MatTemplate* sprite = nullptr;
};

void SkySpriteExpectNear(const std::vector<f32>& got, std::initializer_list<f32> want, const char* what) {
  // The sizes must agree before the loop, which indexes got by the position in want. A failure
  // here leaves this helper, not the test that called it.
  ASSERT_EQ(got.size(), want.size()) << what;
  u32 i = 0;
  for (f32 w : want) {
    EXPECT_NEAR(got[i], w, 1e-4f) << what << " component " << i;
    ++i;
  }
}

using SkySpriteBytes = std::vector<u8>;

// Reads a kind's payload with its Load.
bool SkySpriteLoad(RX3_Material& material, SkySpriteBytes& bytes) {
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  const bool read = material.Load(reader, header);
  // The payload must be used up exactly, so a file that is cut short cannot go through this
  // helper; the test for that case builds its own reader.
  EXPECT_EQ(stream.Tell(), bytes.size());
  return read;
}

// A sky material payload of version V with record version R: zenith component 3 is 0.25,
// every layer colour component 3 is 0.5, both switches 1 and the layers' enable words 0.
SkySpriteBytes SkySpriteSkyFile(u32 version, u32 recordVersion) {
  RX3_SkyMatParams record;
  record.SetDefaults();
  record.zenith[3] = 0.25f;
  for (auto& layer : record.layers) {
    layer.colour[3] = 0.5f;
    layer.tilingU = 3.0f;
  }
  record.sunAndHalo = record.colourBack = 1;
  SkySpriteBytes bytes;
  RX3_RecordWriter w(bytes);
  w.U32(version);
  if (version > 5) {
    RX3_WriteSkyMatParams(w, record, recordVersion);
    for (u32 i = 0; i < 4; ++i) w.U32(0).U32(0);
  } else {
    // No record version inside a container of version 5 or less: the layers are not stored.
    SkySpriteBytes tail;
    RX3_RecordWriter t(tail);
    RX3_WriteSkyMatParams(t, record, 0);
    // The writer puts the record version in front of the record. A container of version 5 or less
    // has no such word, so its four bytes are dropped and the record follows the material version
    // directly. The four texture and enable pairs are left out as well.
    bytes.insert(bytes.end(), tail.begin() + 4, tail.end());
  }
  return bytes;
}

}  // namespace

// ---- the sky ----

TEST_F(RX3SkySprite, SkyDefinesFollowTheSwitchesIntensitiesAndBackColour) {
  struct Case {
    u32 sunAndHalo, colourBack;
    f32 back2;
    std::initializer_list<u32> defines;
  };
  using S = RX3_material_SkyMat;
  // The back colour counts as white within a small tolerance: with the switch on, 1.0005 leaves
  // the define off and 0.98 turns it on. The last row has the same 0.98 with the switch off and
  // gets no define, so both conditions are needed.
  const Case cases[] = {{0, 0, 1.0f, {}},
                        {0, 1, 1.0f, {}},
                        {1, 0, 1.0f, {S::kDefineSun, S::kDefineHalo}},
                        {0, 1, 1.0005f, {}},
                        {0, 1, 0.98f, {S::kDefineColourBack}},
                        {0, 0, 0.98f, {}}};
  for (const Case& c : cases) {
    RX3_material_SkyMat material;
    material.m_Sky.sunAndHalo = c.sunAndHalo;
    material.m_Sky.colourBack = c.colourBack;
    material.m_Sky.back[2] = c.back2;
    // UpdateDrawPackets answers 1 when it builds the packet and 0 when it just refreshes the
    // constants of one that exists. A new material therefore answers 1.
    ASSERT_EQ(material.UpdateDrawPackets(), 1u);
    GRD_DrawPacket* packet = material.GetDrawPacket(0);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(PixelDefines(packet), SkyDefines(c.defines)) << c.sunAndHalo << c.colourBack << c.back2;
    EXPECT_EQ(packet->technique.effect, sky->GetState());
    EXPECT_EQ(packet->technique.technique, sky->GetTechnique(0));
    EXPECT_EQ(packet->textureCount, 0u);
    EXPECT_EQ(packet->stamp, RX3_FrameCounter);
  }
  // Low intensities keep their defines off even with the switch.
  RX3_material_SkyMat dim;
  dim.m_Sky.sunAndHalo = 1;
  // Sun and halo share one switch but are judged by their own intensities, so 0.001 for the sun
  // drops its define and leaves the halo's in place.
  dim.m_Sky.sunIntensity = 0.001f;
  dim.UpdateDrawPackets();
  EXPECT_EQ(PixelDefines(dim.GetDrawPacket(0)), SkyDefines({RX3_material_SkyMat::kDefineHalo}));
}

TEST_F(RX3SkySprite, SkyLayersNeedATextureAndTheirEnableWord) {
  RX3_Texture on, off;
  RX3_material_SkyMat material;
  // Layer 1 keeps its default enable word of 1 and is the one complete layer. Layer 2 has a
  // texture but is disabled, layer 3 is enabled but has no texture; neither may leave a define or
  // a sampler behind.
  material.m_Layers[1].texture = &on;
  material.m_Layers[2].texture = &off;
  material.m_Layers[2].on = 0;
  material.m_Layers[3].on = 1;  // no texture
  material.UpdateDrawPackets();
  GRD_DrawPacket* packet = material.GetDrawPacket(0);
  ASSERT_NE(packet, nullptr);
  const GRD_DefineMask layer1 = sky->GetDefine(RX3_material_SkyMat::kDefineLayer0 + 1);
  ASSERT_FALSE(layer1.IsEmpty());
  EXPECT_EQ(VertexDefines(packet), layer1);
  EXPECT_EQ(PixelDefines(packet), layer1);
  ASSERT_EQ(packet->textureCount, 1u) << "samplers 0, 2 and 3 stay empty";
  // The stage is the layer's index, not its place in the packet's texture list: the first entry,
  // 0, is for stage 1.
  EXPECT_EQ(packet->Textures()[0].stage, 1u);
  EXPECT_EQ(packet->Textures()[0].sampler.Get(), renderer->GetLayerSampler());
  EXPECT_NE(renderer->GetLayerSampler(), nullptr);
  // The textures live on the stack, so the material lets go of them before its destructor runs.
  material.m_Layers[1].texture = material.m_Layers[2].texture = nullptr;
}

TEST_F(RX3SkySprite, SkyConstantsFromTheRecordAndTheMainLight) {
  RX3_material_SkyMat material;
  material.m_Sky.offsets[1][0] = -1.25f;
  material.m_Sky.offsets[1][1] = 2.5f;
  material.m_Sky.gradientBend = 0.5f;
  material.UpdateDrawPackets();
  GRD_DrawPacket* packet = material.GetDrawPacket(0);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->pixelFloatStart, 0u);
  EXPECT_EQ(packet->pixelFloatCount, 16u);
  SkySpriteExpectNear(Register(packet, 0), {0.51f, 0.56f, 1.0f, 0.0f}, "zenith");
  // The pair is a scale and an offset made from the gradient's ends. A start of -0.3 and a height
  // of 0.75 give 1 / 0.75 = 1.3333 and 0.3 / 0.75 = 0.4.
  SkySpriteExpectNear(Register(packet, 2), {1.3333f, 0.4f, 0.0f, 0.0f}, "gradient");
  SkySpriteExpectNear(Register(packet, 3), {0.0f, 0.0f, 1.0f, 0.0f}, "no light: straight up");
  SkySpriteExpectNear(Register(packet, 4), {1.0f, 0.95f, 0.44f, 1.0f}, "sun");
  SkySpriteExpectNear(Register(packet, 6), {200.0f, 3.0f, 2.0f, -0.5f}, "powers and bend");
  // Whole turns are cut off towards zero, so the sign stays: -1.25 becomes -0.25, where rounding
  // down would give 0.75, and 2.5 becomes 0.5. The last two components are the layer's tiling.
  SkySpriteExpectNear(Register(packet, 10), {-0.25f, 0.5f, 1.0f, 1.0f}, "layer 1: truncated offsets");

  struct Light {
    f32 direction[3];
    std::initializer_list<f32> sun;
  };
  // The light's direction is normalized and turned round to point at the sun: (3, 0, 4) has length
  // 5, which gives (-0.6, 0, -0.8). A zero direction must come out as zeros and not as the result
  // of a division by zero.
  for (const Light& light : {Light{{3.0f, 0.0f, 4.0f}, {-0.6f, 0.0f, -0.8f, 0.0f}},
                             Light{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}}}) {
    renderer->SetMainLightDirection(light.direction);
    EXPECT_EQ(material.UpdateDrawPackets(), 0u) << "constants change without a rebuild";
    SkySpriteExpectNear(Register(packet, 3), light.sun, "towards the sun");
  }
  renderer->SetMainLightDirection(nullptr);

  // A gradient of no height divides by 1.
  material.SetFloat(0x80006, -0.3f);
  material.UpdateDrawPackets();
  SkySpriteExpectNear(Register(packet, 2), {1.0f, 0.3f, 0.0f, 0.0f}, "flat gradient");
}

TEST_F(RX3SkySprite, SkyUpdateRewritesConstantsEveryCallAndViewportsOverrideTheRecord) {
  RX3_material_SkyMat material;
  ASSERT_EQ(material.UpdateDrawPackets(), 1u);
  GRD_DrawPacket* packet = material.GetDrawPacket(0);
  // The two ids store their colours differently. The zenith takes its first three values in
  // reverse and ignores the fourth, so 0.1, 0.2, 0.3 is kept as 0.3, 0.2, 0.1; a layer colour is
  // stored as given.
  EXPECT_EQ(material.SetFloat4(0x80008, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
  EXPECT_EQ(material.SetFloat4(0x80016, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
  EXPECT_EQ(material.UpdateDrawPackets(), 0u);
  // The packet must be the same object: later checks go on reading constants through this pointer,
  // which a rebuild could leave stale.
  EXPECT_EQ(material.GetDrawPacket(0), packet);
  SkySpriteExpectNear(Register(packet, 0), {0.3f, 0.2f, 0.1f, 0.0f}, "zenith, component 3 kept");
  SkySpriteExpectNear(Register(packet, 11), {0.1f, 0.2f, 0.3f, 0.4f}, "layer 1 colour in order");

  RX3_RenderParams* viewport = renderer->GetCurrentViewportRecord();
  ASSERT_NE(viewport, nullptr);
  // The viewport's sky values count when two conditions hold together: kViewportSkyOverride in its
  // flags and bit 0 of skyWord. The steps below try the word without the flag, then the flag with
  // word 2, whose bit 0 is clear, and then both.
  viewport->sky.zenith[0] = 0.75f;
  viewport->sky.colourBack = 1;
  viewport->sky.back[0] = 0.5f;
  viewport->skyWord = 1;
  material.UpdateDrawPackets();
  EXPECT_EQ(Register(packet, 0)[0], 0.3f) << "without the render-settings flag the material's own";
  viewport->flags |= RX3_material_SkyMat::kViewportSkyOverride;
  viewport->skyWord = 2;
  material.UpdateDrawPackets();
  EXPECT_EQ(Register(packet, 0)[0], 0.3f) << "without bit 0 of the override word the material's own";
  viewport->skyWord = 1;
  material.UpdateDrawPackets();
  EXPECT_EQ(Register(packet, 0)[0], 0.75f);
  EXPECT_TRUE(PixelDefines(packet).IsEmpty()) << "defines wait for the next rebuild";
  // The override reached the constants at once, but the define mask is chosen when a packet is
  // built. Invalidating forces that build, and the viewport's back colour of 0.5 then brings in
  // its define.
  material.InvalidateDrawPackets();
  EXPECT_EQ(material.UpdateDrawPackets(), 1u);
  EXPECT_EQ(PixelDefines(material.GetDrawPacket(0)), SkyDefines({RX3_material_SkyMat::kDefineColourBack}));
}

TEST_F(RX3SkySprite, SkyParametersStoreWhereTheirIdsSay) {
  RX3_material_SkyMat material;
  RX3_SkyMatParams before = material.m_Sky;
  EXPECT_EQ(material.SetFloat2(0x80005, 7.0f, 8.0f), 1u);
  // The call answers 1 although it changes nothing, so the return value does not tell whether a
  // value was stored. Comparing the whole record catches a write to any field.
  EXPECT_EQ(std::memcmp(&before, &material.m_Sky, sizeof(before)), 0) << "pairs store nothing";
  EXPECT_EQ(material.SetFloat4(0x80015, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
  const f32 layer0[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(std::memcmp(material.m_Sky.layers[0].colour, layer0, sizeof(layer0)), 0);
  struct Colour {
    u32 id;
    f32* field;
  };
  RX3_SkyMatParams& p = material.m_Sky;
  for (const Colour& c : {Colour{0x80001, p.sun}, Colour{0x80008, p.zenith}, Colour{0x80009, p.horizon},
                          Colour{0x80010, p.back}, Colour{0x80012, p.halo}}) {
    // Marks component 3 beforehand: these colours take three values in reverse order, so the 0.4
    // passed as the fourth must not replace the 0.75.
    c.field[3] = 0.75f;
    ASSERT_EQ(material.SetFloat4(c.id, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
    const f32 want[4] = {0.3f, 0.2f, 0.1f, 0.75f};
    EXPECT_EQ(std::memcmp(c.field, want, sizeof(want)), 0) << std::hex << c.id;
  }
  struct Single {
    u32 id;
    const f32* field;
  };
  const RX3_SkyMatParams& s = material.m_Sky;
  // Layer ids run in steps of four from 0x80019, with scrollU at 0, scrollV at 1 and tilingV at 3.
  // Layer 2's tilingV is thus 0x80019 + 8 + 3 = 0x80024.
  for (const Single& c : {Single{0x80002, &s.sunIntensity}, Single{0x80003, &s.sunPower},
                          Single{0x80005, &s.gradientStart}, Single{0x80006, &s.gradientEnd},
                          Single{0x80007, &s.gradientBend}, Single{0x80011, &s.backWeight},
                          Single{0x80013, &s.haloIntensity}, Single{0x80014, &s.haloPower},
                          Single{0x80019, &s.layers[0].scrollU}, Single{0x80019 + 4 * 2 + 3, &s.layers[2].tilingV},
                          Single{0x80019 + 4 * 3 + 1, &s.layers[3].scrollV}}) {
    EXPECT_EQ(material.SetFloat(c.id, 42.0f), 1u) << std::hex << c.id;
    EXPECT_EQ(*c.field, 42.0f) << std::hex << c.id;
  }
  // Layer 3 ends at 0x80019 + 15 = 0x80028, so this is the first id behind the layers. It still
  // answers 1.
  EXPECT_EQ(material.SetFloat(0x80029, 5.0f), 1u) << "past the layers: the base";
  EXPECT_EQ(material.GetFloat(0x80002), -1.0f) << "the kind has no getters";
}

TEST_F(RX3SkySprite, SkyFilesByMaterialAndRecordVersion) {
  struct Case {
    u32 version, record;
    f32 layer0Alpha, layer3Tiling;
    u32 switches;
  };
  // Below record version 6 the layers are reset (tiling 1); version 6 stores layers 0 and 1
  // (layer 3 keeps its 9); switches only from record version 8.
  for (const Case& c : {Case{5, 0, 0.0f, 1.0f, 0}, Case{8, 5, 0.0f, 1.0f, 0}, Case{8, 6, 0.0f, 9.0f, 0},
                        Case{8, 7, 0.0f, 3.0f, 0}, Case{8, 8, 0.0f, 3.0f, 1}, Case{9, 8, 0.5f, 3.0f, 1}}) {
    RX3_material_SkyMat material;
    material.m_Sky.layers[3].tilingU = 9.0f;  // a record below 6 resets the layers
    // A value no file here contains, so the check at the end of the loop can tell an enable word
    // that was read (0) from one left alone (5, in version 5).
    material.m_Layers[2].on = 5;
    SkySpriteBytes bytes = SkySpriteSkyFile(c.version, c.record);
    ASSERT_TRUE(SkySpriteLoad(material, bytes)) << c.version << "/" << c.record;
    EXPECT_EQ(material.m_Sky.zenith[3], 0.25f);
    EXPECT_EQ(material.m_Sky.layers[0].colour[3], c.layer0Alpha) << c.version << "/" << c.record;
    EXPECT_EQ(material.m_Sky.layers[1].tilingU, c.record >= 6 ? 3.0f : 1.0f) << c.record;
    EXPECT_EQ(material.m_Sky.layers[3].tilingU, c.layer3Tiling) << c.version << "/" << c.record;
    EXPECT_EQ(material.m_Sky.sunAndHalo, c.switches) << c.record;
    EXPECT_EQ(material.m_Sky.colourBack, c.switches) << c.record;
    EXPECT_EQ(material.m_Layers[2].on, c.version > 5 ? 0u : 5u);
  }
  // Before version 3 nothing but the version word; a cut file answers false.
  RX3_material_SkyMat old;
  SkySpriteBytes two = {2, 0, 0, 0};
  EXPECT_TRUE(SkySpriteLoad(old, two));
  EXPECT_EQ(old.m_Sky.zenith[0], 0.51f);
  SkySpriteBytes cut = SkySpriteSkyFile(9, 8);
  // The file ends with four pairs of words. Taking off 6 bytes leaves 2 of the last pair's 8, so
  // the reader runs out in the middle of a word.
  cut.resize(cut.size() - 6);
  MemoryStream stream(cut.data(), static_cast<u32>(cut.size()));
  StreamReader reader(&stream, false);
  EXPECT_FALSE(old.Load(reader, DataFileHeader()));
}

TEST_F(RX3SkySprite, KindsMadeByTheirRegistrarsWithFlagsAndDefaults) {
  RX3_Material* made = sky->Create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ComputeFlags(), 0x20000u);
  EXPECT_EQ(made->GetFlagsToClear(), 10u);
  auto* skyMaterial = static_cast<RX3_material_SkyMat*>(made);
  skyMaterial->m_Sky.sunPower = 5.0f;
  // The clone is made after sunPower is changed, so 5 in the copy shows that the record is carried
  // over rather than set to defaults.
  RX3_Material* clone = made->Clone(0);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(static_cast<RX3_material_SkyMat*>(clone)->m_Sky.sunPower, 5.0f);
  clone->Destroy(0);
  // Releasing the packets does more than its name says: it also puts the record back to its
  // defaults, so sunPower goes from 5 to 200. Values still needed must be read before this call.
  made->ReleaseDrawPackets();
  EXPECT_EQ(skyMaterial->m_Sky.sunPower, 200.0f);
  made->Destroy(0);

  made = sprite->Create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ComputeFlags(), 8u);
  EXPECT_EQ(made->GetFlagsToClear(), 67u);
  auto* spriteMaterial = static_cast<RX3_material_SimpleSprite*>(made);
  EXPECT_EQ(spriteMaterial->m_BlendWord, 1u);
  EXPECT_EQ(spriteMaterial->GetAddressU(), 1u);
  EXPECT_NE(spriteMaterial->GetSamplerState(), nullptr);
  spriteMaterial->GetStage().AddModifier("RX3_UVModifier_Scale");
  clone = made->Clone(0);
  ASSERT_NE(clone, nullptr);
  auto* spriteClone = static_cast<RX3_material_SimpleSprite*>(clone);
  EXPECT_EQ(spriteClone->GetStage().GetModifierCount(), 1u);
  // Each stage has its own modifier objects, so clone and original can be destroyed separately,
  // whereas the sampler state is one object shared by both.
  EXPECT_NE(spriteClone->GetStage().GetModifier(0), spriteMaterial->GetStage().GetModifier(0));
  EXPECT_EQ(spriteClone->GetSamplerState(), spriteMaterial->GetSamplerState());
  clone->Destroy(0);
  made->Destroy(0);
}

// ---- the simple sprite ----

TEST_F(RX3SkySprite, SpritePacketSamplersTransformsAndColour) {
  RX3_Texture first, second;
  struct Case {
    bool firstTexture;
    u32 firstEnabled;
    u32 secondEnabled;
    bool modifier;
    u32 blocks, textures, boolean;
  };
  // Columns after the four inputs are the slot block's capacity, the texture count and the pixel
  // boolean. A lone texture without a modifier needs no block, a modifier makes it 1 and a second
  // texture makes it 2.
  for (const Case& c : {Case{true, 1, 0, false, 0, 1, 0}, Case{true, 1, 0, true, 1, 1, 0},
                        Case{true, 1, 1, false, 2, 2, 1}, Case{false, 1, 0, false, 0, 1, 0},
                        Case{true, 0, 0, false, 0, 1, 0}}) {
    RX3_material_SimpleSprite material;
    material.m_FirstTexture = c.firstTexture ? &first : nullptr;
    material.m_FirstEnabled = c.firstEnabled;
    // Set in every case, so m_HasSecondTexture alone decides whether the second texture is used.
    material.m_SecondTexture = &second;
    material.m_HasSecondTexture = c.secondEnabled;
    material.m_Colour[0] = 0.5f;
    material.m_Colour[3] = 0.25f;
    material.m_Intensity = 2.0f;
    if (c.modifier) material.GetStage().AddModifier("RX3_UVModifier_Translation");
    material.UpdateDrawPackets();
    GRD_DrawPacket* packet = material.GetDrawPacket(0);
    ASSERT_NE(packet, nullptr);
    const GRD_TextureSlotBlock* block = packet->SlotBlock();
    EXPECT_EQ(block ? block->GetCapacity() : 0u, c.blocks) << c.secondEnabled << c.modifier;
    EXPECT_EQ(packet->textureCount, c.textures);
    ASSERT_EQ(packet->pixelBoolCount, 1u);
    EXPECT_EQ(packet->PixelBools()[0], c.boolean);
    ASSERT_EQ(packet->vertexFloatCount, 1u);
    EXPECT_EQ(packet->vertexFloatStart, 16u);
    // Intensity scales all four components, alpha included: (0.5, 1, 1, 0.25) times 2. The
    // products are exact in floating point, so the bytes can be compared.
    const f32 colour[4] = {1.0f, 2.0f, 2.0f, 0.5f};
    EXPECT_EQ(std::memcmp(packet->VertexFloats(), colour, sizeof(colour)), 0);
    EXPECT_EQ(packet->Textures()[0].stage, 0u);
    EXPECT_EQ(packet->Textures()[0].sampler.Get(), material.GetSamplerState());
    // The default texture stands in for a missing or disabled texture 0.
    RX3_Texture* white = renderer->GetWhiteTexture();
    ASSERT_NE(white, nullptr);
    const bool own = c.firstTexture && c.firstEnabled;
    EXPECT_EQ(packet->Textures()[0].texture.Get(), own ? first.GetDeviceTexture() : white->GetDeviceTexture());
    EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(1));
    EXPECT_EQ(packet->technique.technique, sprite->GetTechnique(0));
    // The define follows the modifier alone; a second texture does not bring it in, and the pixel
    // shader never gets it.
    const bool uv = c.modifier;
    EXPECT_EQ(VertexDefines(packet), uv ? sprite->GetDefine(0) : GRD_DefineMask()) << c.modifier;
    EXPECT_TRUE(PixelDefines(packet).IsEmpty());
  }
}

TEST_F(RX3SkySprite, SpriteSamplerFollowsTheMipLevelsOfTheTextureInUse) {
  RX3_Texture levels, single;
  levels.SetSize(64, 64);
  single.SetSize(64, 64);
  single.SetMipMode(1);
  RX3_material_SimpleSprite material;
  struct Case {
    RX3_Texture* first;
    RX3_Texture* second;
    u8 filter;  // 4 with mips, 3 without
  };
  // The first texture decides if there is one, even when the second has more levels, as in the
  // second row. The second is asked when the first is null, and with neither the filter is the one
  // without mips.
  for (const Case& c : {Case{&levels, nullptr, 4}, Case{&single, &levels, 3}, Case{nullptr, &levels, 4},
                        Case{nullptr, &single, 3}, Case{nullptr, nullptr, 3}}) {
    material.m_FirstTexture = c.first;
    material.m_SecondTexture = c.second;
    // The textures are assigned to plain fields, so this call has to follow them: it picks the
    // sampler state for the textures now in place.
    material.SetAddressModes(3, 2);
    ASSERT_NE(material.GetSamplerState(), nullptr);
    EXPECT_EQ(material.GetSamplerState()->desc.filter, c.filter);
    EXPECT_EQ(material.GetSamplerState()->desc.addressU, 3u);
    EXPECT_EQ(material.GetSamplerState()->desc.addressV, 2u);
  }
  material.m_FirstTexture = material.m_SecondTexture = nullptr;
}

TEST_F(RX3SkySprite, SpriteImmediateBindOnTheDevice) {
  GRD_Device* device = renderer->GetDevice();
  ASSERT_NE(device, nullptr);
  RX3_Texture second;
  RX3_material_SimpleSprite material;
  material.m_SecondTexture = &second;
  material.m_HasSecondTexture = 1;
  material.m_BlendWord = 3;
  material.m_Colour[1] = 0.5f;
  material.m_Intensity = 4.0f;
  material.SetAddressModes(2, 2);
  device->SetFlags(GRD_Device::kFlagCompressedPosition, 0);
  // Drops the calls made while creating the device and renderer, so the log holds just what Apply
  // sends.
  skyspritecontrol::ClearCallLog();
  material.Apply();

  const std::vector<skyspritecontrol::LoggedCall> log = skyspritecontrol::CallLog();
  // Index of the first call with this name and first argument; a negative arg0 accepts any
  // argument. Without a match it is the log's size, so the checks for less than log.size() mean
  // that the call was made.
  auto first = [&](const char* name, std::int64_t arg0) {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].name == name && (arg0 < 0 || (!log[i].args.empty() && log[i].args[0] == arg0))) return i;
    return log.size();
  };
  const size_t blend = first("SetRenderState", -1);
  const size_t texture = first("SetTexture", 0);
  ASSERT_LT(texture, log.size());
  EXPECT_LT(blend, texture) << "the blend preset comes first";
  EXPECT_LT(first("SetTexture", 1), log.size());
  EXPECT_LT(first("SetSamplerState", 0), log.size());
  EXPECT_LT(first("SetSamplerState", 1), log.size());
  EXPECT_LT(first("SetVertexShaderConstantF", 16), log.size());
  EXPECT_LT(first("SetVertexShaderConstantF", 47), log.size()) << "the stage's transform";
  EXPECT_LT(first("SetPixelShaderConstantB", 0), log.size());
  pd3d9::IDirect3DDevice9* d3d = device->GetD3DDevice();
  const std::array<float, 4> colour = skyspritecontrol::VertexConstantOf(d3d, 16);
  // Colour times intensity, as in the packet: 0.5 * 4 = 2 for component 1 and 1 * 4 = 4 for
  // component 0.
  EXPECT_EQ(colour[1], 2.0f);
  EXPECT_EQ(colour[0], 4.0f);
  EXPECT_EQ(material.GetImmediateSecondWord(), 1u);
  EXPECT_EQ(material.m_SpriteStamp, static_cast<s32>(RX3_FrameCounter));
  EXPECT_EQ(device->GetFlags() & GRD_Device::kFlagCompressedPosition, 0u) << "no compressed positions";
  GRD_ShaderKey key;
  std::memcpy(key.words, device->GetBoundKeyWords(), sizeof(key.words));
  EXPECT_EQ(key.GetEffect(), sprite->GetState());
  EXPECT_EQ(key.GetTechnique(), sprite->GetTechnique(0));
  EXPECT_EQ(key.GetPixelDefineMask(), 0u);

  // The sampler state goes to the device only when its stage holds another object.
  skyspritecontrol::ClearCallLog();
  material.Apply();
  EXPECT_EQ(skyspritecontrol::CallCount("SetSamplerState"), 0u);
  material.m_HasSecondTexture = 0;
  // New address modes give another sampler object, which has to be sent again for stage 0. With
  // the second texture switched off, stage 1 keeps what the first bind gave it.
  material.SetAddressModes(1, 1);
  skyspritecontrol::ClearCallLog();
  material.Apply();
  EXPECT_GT(skyspritecontrol::CallCount("SetSamplerState"), 0u);
  for (const skyspritecontrol::LoggedCall& call : skyspritecontrol::CallLog()) {
    if (call.name == "SetSamplerState") {
      EXPECT_EQ(call.args[0], 0) << "stage 1 is left alone";
    }
  }

  // Invalidating also clears what the immediate bind remembers: the frame stamp returns to 0 and
  // the texture stage is marked dirty.
  material.InvalidateDrawPackets();
  EXPECT_EQ(material.m_SpriteStamp, 0);
  EXPECT_NE(material.GetStage().m_State & RX3_TextureStage::kDirty, 0u);
  material.m_SecondTexture = nullptr;
}

TEST_F(RX3SkySprite, SpriteFileAndAnOutOfRangeBlendPresetReportedOnce) {
  SkySpriteBytes bytes;
  RX3_RecordWriter w(bytes);
  w.U32(7).U32(0).U32(0);                          // version, no texture 0, disabled
  w.F32(0.4f).F32(0.3f).F32(0.2f).F32(0.1f);       // colour, component 3 first
  w.F32(3.0f).U32(5);                              // intensity, a plain texture stage
  w.U32(50).U32(0).U32(1);                         // blend preset, no texture 1, enabled
  RX3_material_SimpleSprite material;
  material.SetName("glyphs");
  ASSERT_TRUE(SkySpriteLoad(material, bytes));
  EXPECT_EQ(material.m_FirstEnabled, 0u);
  EXPECT_EQ(material.m_Colour[0], 0.1f);
  EXPECT_EQ(material.m_Colour[3], 0.4f);
  // Component 3 is read through id 2 but written through id 0x10006.
  EXPECT_EQ(material.GetFloat(2), 0.4f);
  EXPECT_EQ(material.SetFloat(0x10006, 0.9f), 1u);
  EXPECT_EQ(material.m_Colour[3], 0.9f);
  EXPECT_EQ(material.m_Intensity, 3.0f);
  EXPECT_EQ(material.m_HasSecondTexture, 1u);
  // The loaded word is kept as it stands; the default preset is chosen where the blend state is
  // used. Loading has already made the single report.
  EXPECT_EQ(material.m_BlendWord, 50u);
  ASSERT_EQ(g_SkySpriteReports.size(), 1u);
  EXPECT_NE(g_SkySpriteReports[0].find("glyphs"), std::string::npos) << g_SkySpriteReports[0];

  // Preset 50 would be a depth-stencil state: the packet and the bind take the default.
  material.UpdateDrawPackets();
  EXPECT_EQ(material.GetDrawPacket(0)->blend.Get(), renderer->GetBlendState(1));
  material.InvalidateDrawPackets();
  material.UpdateDrawPackets();
  material.Apply();
  EXPECT_EQ(g_SkySpriteReports.size(), 1u) << "once per material";

  // Version 5 stops after its version word.
  RX3_material_SimpleSprite old;
  SkySpriteBytes five = {5, 0, 0, 0};
  EXPECT_TRUE(SkySpriteLoad(old, five));
  EXPECT_EQ(old.m_BlendWord, 1u);
}

TEST_F(RX3SkySprite, ASetFileReadsBothKindsInEitherByteOrder) {
  for (bool big : {false, true}) {
    SkySpriteBytes bytes;
    // The writer and the two lambdas append to the same vector, so fields come out in call order.
    // Names are plain bytes and do not depend on big; words and halves do.
    RX3_RecordWriter w(bytes, big);
    const auto half = [&](u16 v) {
      bytes.push_back(static_cast<u8>(big ? v >> 8 : v));
      bytes.push_back(static_cast<u8>(big ? v : v >> 8));
    };
    const auto kind = [&](const char* name) {
      // The name fills a fixed 64 bytes, padded with zeros. Copying at most 63 characters keeps a
      // zero at the end.
      char padded[64] = {};
      std::strncpy(padded, name, sizeof(padded) - 1);
      bytes.insert(bytes.end(), padded, padded + sizeof(padded));
      w.U32(0).U32(0).U32(0).U32(0).U32(0xFFFF);  // options, bits, no name, no levels, no tag
    };
    w.U32(6);
    half(0x60);
    w.F32(1.0f).U32(2).U32(0).U32(0);
    half(2);
    kind("RX3_material_SkyMat");
    RX3_SkyMatParams record;
    record.SetDefaults();
    record.gradientEnd = 0.75f;
    record.sunAndHalo = 1;
    w.U32(9);
    RX3_WriteSkyMatParams(w, record, 8);
    // No texture in any layer, and enable words 0, 1, 0, 1. The sprite's name follows at once, so
    // a sky payload read too short or too far would spoil the next material.
    for (u32 i = 0; i < 4; ++i) w.U32(0).U32(i & 1);
    kind("RX3_material_SimpleSprite");
    w.U32(7).U32(0).U32(1).F32(1.0f).F32(1.0f).F32(1.0f).F32(1.0f).F32(2.0f).U32(5).U32(50).U32(0).U32(0);

    // Each pass loads a new sprite with preset 50, and a sprite reports that once, so the count
    // has to start again for every byte order.
    g_SkySpriteReports.clear();
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, big);
    DataFileHeader header;
    RX3_MaterialSet set;
    ASSERT_TRUE(set.Load(reader, header)) << big;
    ASSERT_EQ(set.GetMaterialCount(), 2u) << big;
    EXPECT_EQ(stream.Tell(), bytes.size()) << big;
    const auto* skyMaterial = static_cast<const RX3_material_SkyMat*>(set.GetMaterial(0));
    EXPECT_EQ(skyMaterial->m_Sky.gradientEnd, 0.75f) << big;
    EXPECT_EQ(skyMaterial->m_Sky.sunAndHalo, 1u) << big;
    EXPECT_EQ(skyMaterial->m_Layers[1].on, 1u) << big;
    EXPECT_EQ(skyMaterial->m_Layers[2].on, 0u) << big;
    const auto* spriteMaterial = static_cast<const RX3_material_SimpleSprite*>(set.GetMaterial(1));
    EXPECT_STREQ(spriteMaterial->GetClassName(), "RX3_material_SimpleSprite");
    EXPECT_EQ(spriteMaterial->m_Intensity, 2.0f) << big;
    EXPECT_EQ(g_SkySpriteReports.size(), 1u) << "blend preset 50";
  }
}
