/*
 * Checks a sprite material whose draw packet is made from plain fields: settings bits,
 * orientation, atlas counts and value registers. The fixture resolves the kind against a generated
 * effect, gives fog and smog test bits, and creates one instance that the tests share with the
 * helpers. Values reach that instance by direct assignment, by numbered parameters, by posted
 * property records or from a file, and are then read back from the packet's registers and define
 * words. Separate tests follow the per-frame update, which patches an existing packet without a
 * rebuild, and the release of textures and sprite groups. The last test compiles the sample effect
 * itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/materials/tests/rx3_materialtestfixture.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/rx3_spritepack.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"
#include "platform/d3d9/d3dx9.h"

namespace {

using Sprite = RX3_material_GPUSprite;

// Renderer-wide defines the kind forbids, given bits of their own for the tests.
const GRD_DefineMask kGpuSpriteFog(0, 0x40000000);
// Both bits lie in the high word and differ from each other, so that a test can tell which of the
// two masks was removed.
const GRD_DefineMask kGpuSpriteSmog(0, 0x20000000);

// Payload bytes in either byte order.
struct GpuSpriteBytes : RX3_MaterialTestBytes<GpuSpriteBytes> {
  // The flag has to be set before the first word is appended, since it decides how the bytes are
  // written.
  explicit GpuSpriteBytes(bool swap) { swapped = swap; }
};

// A property record as the particle code posts it: the header, then the value bytes.
struct GpuSpriteRecord {
  // The header must stay first, because the record's address is passed on as a CommandRecord. The
  // value area holds 16 bytes; the largest property used here takes 12.
  RX3_Renderer::CommandHeader header;
  u8 value[16];
};

// The size must not exceed the 16 value bytes. A null value leaves the area zeroed, which is how
// get records are made.
GpuSpriteRecord MakeGpuSpriteRecord(Sprite* target, u8 kind, u32 property, const void* value, u32 size) {
  GpuSpriteRecord record = {};
  // The total size counts the header as well, so the receiver finds the length of the value by
  // subtraction. The out-of-range test relies on this to post values that are too short.
  record.header = {target, property, kind, static_cast<u8>(sizeof(RX3_Renderer::CommandHeader)),
                   static_cast<u16>(sizeof(RX3_Renderer::CommandHeader) + size)};
  if (value) std::memcpy(record.value, value, size);
  return record;
}

std::string GpuSpriteEffect() {
  // Each define needs an #ifdef in the source to receive a bit; SetUp then checks that no mask
  // came out empty.
  std::string source;
  for (const char* define : Sprite::kDefineNames) source += std::string("#ifdef ") + define + "\n#endif\n";
  return source + "technique tech_Forward { }\n";
}

// Owns one resolved kind and one instance of it per test. The register helpers take shader
// register numbers and subtract the packet's first register, so expectations can be written the
// way the shader numbers them.
class RX3GpuSprite : public RX3_MaterialTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartRenderer());
    // The masks are shared by the whole process, so the old ones are kept and put back in
    // TearDown; otherwise later tests would run with these bits.
    m_SavedFog = RX3_GlobalDefineMasks[RX3_kUseFog];
    m_SavedSmog = RX3_GlobalDefineMasks[RX3_kUseSmog];
    RX3_GlobalDefineMasks[RX3_kUseFog] = kGpuSpriteFog;
    RX3_GlobalDefineMasks[RX3_kUseSmog] = kGpuSpriteSmog;
    ASSERT_NO_FATAL_FAILURE(AddEffect("material/GPUSprite.fx", GpuSpriteEffect()));
    UseEffects();
    kind = Sprite::FindTemplate();
    ASSERT_NE(kind, nullptr);
    kind->Resolve();
    ASSERT_TRUE(kind->IsResolved());
    // An empty mask would make Has() true for whatever defines it is given, so the define checks
    // would prove nothing.
    for (u32 i = 0; i < Sprite::kDefineCount; ++i) ASSERT_FALSE(kind->GetDefine(i).IsEmpty()) << i;
    material = static_cast<Sprite*>(kind->Create());
    ASSERT_NE(material, nullptr);
  }
  void TearDown() override {
    // The pointer is null after the test that destroys the instance itself. The material goes
    // before the renderer is stopped.
    if (material) material->Destroy(0);
    RX3_GlobalDefineMasks[RX3_kUseFog] = m_SavedFog;
    RX3_GlobalDefineMasks[RX3_kUseSmog] = m_SavedSmog;
    StopRenderer({kind});
  }
  // Invalidating first forces a full rebuild, so field changes made since the last build reach the
  // packet. Without it an update may leave the packet as it is.
  GRD_DrawPacket* Build() {
    material->InvalidateDrawPackets();
    material->UpdateDrawPackets();
    return material->GetDrawPacket(0);
  }
  // A scene has to begin and end for the material to see a new frame, as it advances its clock
  // once per scene count. The frame time is set last, ready for the next update.
  void NextFrame(f32 frameTime) {
    renderer->BeginScene();
    renderer->EndScene();
    renderer->SetFrameTime(frameTime);
  }
  void RunCommands() {
    // Running all the lists spares the tests from knowing which one a record was put in.
    for (u32 list = 0; list < RX3_Renderer::kCommandLists; ++list) renderer->ExecuteCommandList(list);
  }
  // Posts a set record and runs the command pass.
  void PostSet(u32 property, const void* value, u32 size) {
    const GpuSpriteRecord record = MakeGpuSpriteRecord(material, RX3_Renderer::kRecordSet, property, value, size);
    // The record is a local, so the commands are run before this function returns.
    renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
    RunCommands();
  }
  // Runs a get record as the command pass does; answers what Execute answered.
  u32 Get(u32 property, void* value, u32 size) {
    GpuSpriteRecord record = MakeGpuSpriteRecord(material, RX3_Renderer::kRecordGet, property, nullptr, size);
    // Calling Execute directly gives access to its answer and to the value it writes into the
    // record. When it answers 0, the caller receives the zeros the record was made with.
    const u32 handled = material->Execute(reinterpret_cast<CommandRecord*>(&record));
    std::memcpy(value, record.value, size);
    return handled;
  }
  static std::vector<f32> VertexRow(GRD_DrawPacket* p, u32 reg) {
    // Registers are four floats wide: with a first register of 17, register 22 begins at float 4 *
    // 5 = 20.
    const f32* row = p->VertexFloats() + 4 * (reg - p->vertexFloatStart);
    return std::vector<f32>(row, row + 4);
  }
  static std::vector<f32> PixelRow(GRD_DrawPacket* p, u32 reg) {
    const f32* row = p->PixelFloats() + 4 * (reg - p->pixelFloatStart);
    return std::vector<f32>(row, row + 4);
  }
  static GRD_DefineMask Defines(const GRD_DrawPacket* p, u32 which) {
    // The packet holds the vertex pair in words 0 and 1 and the pixel pair in words 2 and 3, low
    // word first.
    return {p->orWords[2 * which], p->orWords[2 * which + 1]};
  }
  static bool Has(const GRD_DefineMask& defines, const GRD_DefineMask& mask) {
    // The whole mask must be present in both words; a partial match doesn't count.
    return (defines.low & mask.low) == mask.low && (defines.high & mask.high) == mask.high;
  }
  // Whether a global mask is forbidden in the vertex (0) or pixel (1) permitted words.
  static bool Forbidden(const GRD_DrawPacket* p, const GRD_DefineMask& mask, u32 which) {
    // The permitted words work the other way round from the define words: a cleared bit means that
    // a global define is held back from that shader.
    return (p->andWords[2 * which] & mask.low) == 0 && (p->andWords[2 * which + 1] & mask.high) == 0;
  }
  GRD_DefineMask D(Sprite::Define d) const { return kind->GetDefine(d); }

  RX3_MatTemplate* kind = nullptr;
  Sprite* material = nullptr;

 private:
  GRD_DefineMask m_SavedFog, m_SavedSmog;
};

using GpuSpriteRow = std::vector<f32>;

TEST_F(RX3GpuSprite, OrientationModesGiveTheirDefinesSignAndAxes) {
  // The second axis is not of unit length, so a mode that normalises can be told from one that
  // copies it.
  const f32 first[3] = {0.0f, 1.0f, 0.0f}, second[3] = {0.6f, 0.0f, -0.2f};
  renderer->SetCameraAxes(first, second);
  // The tilted axis is the second axis plus up, made unit length: (0.6, 0, -0.2) + (0, 0, 1) =
  // (0.6, 0, 0.8), with n = 1.
  const f32 n = std::sqrt(0.36f + 0.64f);
  const GpuSpriteRow cam1 = {0, 1, 0, 0}, cam2 = {0.6f, 0, -0.2f, 0}, up = {0, 0, 1, 0},
                     tilted = {0.6f / n, 0, 0.8f / n, 0}, zero = {0, 0, 0, 0};
  // Modes 3 and 4, like 5 and 6, share defines and axes and differ in the sign passed in w. Modes
  // 1 and 2 differ from 0 in their define bits and get no axes; 7 gets neither bit, and 8 gets bit
  // 0 with zero axes.
  struct Case {
    u32 mode;
    bool bit0, bit1;
    f32 w;
    GpuSpriteRow axis1, axis2;
  };
  const Case cases[] = {
      {0, true, false, 0.0f, cam1, cam2},  {1, false, true, 0.0f, zero, zero},  {2, true, true, 0.0f, zero, zero},
      {3, true, false, 1.0f, cam1, up},    {4, true, false, -1.0f, cam1, up},   {5, true, false, 1.0f, cam1, tilted},
      {6, true, false, -1.0f, cam1, tilted}, {7, false, false, 0.0f, zero, zero}, {8, true, false, 0.0f, zero, zero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    material->m_Orientation = c.mode;
    GRD_DrawPacket* packet = Build();
    ASSERT_NE(packet, nullptr);
    for (u32 which : {0u, 1u}) {
      EXPECT_EQ(Has(Defines(packet, which), D(Sprite::kExtrusionBit0)), c.bit0);
      EXPECT_EQ(Has(Defines(packet, which), D(Sprite::kExtrusionBit1)), c.bit1);
    }
    EXPECT_EQ(VertexRow(packet, 22), (GpuSpriteRow{1, 1, 0, c.w}));
    // Three components are compared, because the fourth of register 18 carries an atlas number and
    // not part of the axis.
    for (u32 i = 0; i < 3; ++i) {
      EXPECT_NEAR(VertexRow(packet, 18)[i], c.axis1[i], 1e-6f) << i;
      EXPECT_NEAR(VertexRow(packet, 19)[i], c.axis2[i], 1e-6f) << i;
    }
  }
}

TEST_F(RX3GpuSprite, BlendModesDrawPresets37To40AndOthersPreset0) {
  // The preset is 37 plus the mode: 0 gives 37, 2 gives 39 and 3 gives 40. Values above 3, even
  // 0xFFFFFFFF, fall back to preset 0 instead of indexing past the blend presets.
  const std::pair<u32, u32> cases[] = {{0, 37}, {2, 39}, {3, 40}, {4, 0}, {0xFFFFFFFF, 0}};
  for (const auto& [mode, preset] : cases) {
    material->m_BlendMode = mode;
    GRD_DrawPacket* packet = Build();
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(preset)) << mode;
    // Two null pointers would also compare equal, so the state must be shown to exist.
    EXPECT_NE(packet->blend.Get(), nullptr) << mode;
  }
}

TEST_F(RX3GpuSprite, SettingsGiveTheirDefinesAndAllowedMasks) {
  // The two flags say whether the pixel shader may still receive the global smog or fog define.
  struct Case {
    u32 settings;
    std::vector<Sprite::Define> present, absent;
    bool smogKept, fogKept;
  };
  // Bit 0x1 lets smog through and 0x2 fog. The clamp bit 0x1000 has no effect by itself; it needs
  // the animation bit 0x800, which is why 0x1800 gives both defines and 0x1000 gives neither.
  // Alpha blending is expected in all the cases, with no settings bit for it.
  const Case cases[] = {
      {0,
       {Sprite::kAlphaBlend},
       {Sprite::kDiffuseLighting, Sprite::kDepthTransparency, Sprite::kTexAnim, Sprite::kTexAnimIsClamp,
        Sprite::kSubSprite, Sprite::kRotation, Sprite::kRotationMod},
       false,
       false},
      {0x1000, {Sprite::kAlphaBlend}, {Sprite::kTexAnim, Sprite::kTexAnimIsClamp}, false, false},
      {0x1 | 0x1800, {Sprite::kAlphaBlend, Sprite::kTexAnim, Sprite::kTexAnimIsClamp}, {}, true, false},
      {0x2 | 0x4 | 0x8 | 0x100 | 0x200 | 0x400,
       {Sprite::kAlphaBlend, Sprite::kDiffuseLighting, Sprite::kDepthTransparency, Sprite::kSubSprite,
        Sprite::kRotation, Sprite::kRotationMod},
       {Sprite::kTexAnim},
       false,
       true},
      {0x3, {Sprite::kAlphaBlend}, {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "settings 0x" << std::hex << c.settings);
    material->m_Settings = c.settings;
    GRD_DrawPacket* packet = Build();
    ASSERT_NE(packet, nullptr);
    for (u32 which : {0u, 1u}) {
      for (Sprite::Define d : c.present) EXPECT_TRUE(Has(Defines(packet, which), D(d))) << Sprite::kDefineNames[d];
      for (Sprite::Define d : c.absent) EXPECT_FALSE(Has(Defines(packet, which), D(d))) << Sprite::kDefineNames[d];
    }
    EXPECT_TRUE(Forbidden(packet, kGpuSpriteFog, 0)) << "fog never in the vertex shader";
    // Smog stays permitted in the vertex shader whatever the settings, unlike fog; the bits 0x1
    // and 0x2 govern the pixel shader.
    EXPECT_FALSE(Forbidden(packet, kGpuSpriteSmog, 0));
    EXPECT_EQ(Forbidden(packet, kGpuSpriteSmog, 1), !c.smogKept);
    EXPECT_EQ(Forbidden(packet, kGpuSpriteFog, 1), !c.fogKept);
    // Bit 0x4 adds 0x20000000 to the flags, and the other settings leave them alone.
    EXPECT_EQ(material->ComputeFlags(), (c.settings & 0x4) ? 0x20800088u : 0x800088u);
  }
}

TEST_F(RX3GpuSprite, VertexBlockFromTheValues) {
  // The inputs are distinct, so a value that lands in the wrong register or component shows up at
  // once.
  material->m_SizeDivisor = 4.0f;
  material->m_ValueC = 3.0f;
  material->m_Clock = 1.5f;
  const f32 j[3] = {1, 2, 3};
  std::memcpy(material->m_VectorJ, j, sizeof(j));
  material->m_ValueI = 4.0f;
  material->m_PairE[0] = 5.0f;
  material->m_PairE[1] = 6.0f;
  material->m_PairF[0] = 7.0f;
  material->m_PairF[1] = 8.0f;
  material->m_RangeG = 2.0f;
  GRD_DrawPacket* packet = Build();
  ASSERT_NE(packet, nullptr);
  ASSERT_EQ(packet->vertexFloatStart, 17u);
  ASSERT_EQ(packet->vertexFloatCount, 12u);
  // The divisor is passed as its reciprocal, 1 / 4 = 0.25, next to the clock and value C.
  EXPECT_EQ(VertexRow(packet, 17), (GpuSpriteRow{0.25f, 1.5f, 3.0f, 0.0f}));
  EXPECT_EQ(VertexRow(packet, 18)[3], 0.0f) << "no atlas";
  EXPECT_EQ(VertexRow(packet, 20), (GpuSpriteRow{1, 2, 3, 4}));
  // Pair E fills z and w. The first two components belong to the sub-sprite numbers and are zero
  // while that setting is off.
  EXPECT_EQ(VertexRow(packet, 21), (GpuSpriteRow{0, 0, 5, 6}));
  EXPECT_EQ(VertexRow(packet, 23), (GpuSpriteRow{0, 0, 0, 0}));
  EXPECT_EQ(VertexRow(packet, 24), (GpuSpriteRow{1.0f, -19.3392f, 65.9394f, -82.3318f}));
  EXPECT_EQ(VertexRow(packet, 25), (GpuSpriteRow{6.37319f, -41.3417f, 82.5745f, -76.7059f}));
  EXPECT_EQ(VertexRow(packet, 26), (GpuSpriteRow{0, 0, 0, 0}));
  EXPECT_EQ(VertexRow(packet, 27), (GpuSpriteRow{7, 8, 0, 0}));
  // Range G = 2: y = -1/2, w = 1/2; H = 0: x = 0, z = 1. Then H mirrors G.
  EXPECT_EQ(VertexRow(packet, 28), (GpuSpriteRow{0.0f, -0.5f, 1.0f, 0.5f}));
  material->m_RangeG = 0.0f;
  material->m_RangeH = 2.0f;
  // With G back at 0, y is 0 and w is 1, while H = 2 gives x = 1/2 and z = 0.
  EXPECT_EQ(VertexRow(Build(), 28), (GpuSpriteRow{0.5f, 0.0f, 0.0f, 1.0f}));
  material->m_RangeH = 0.0f;
  // With both ranges 0 the reciprocals are left out: the first two components are 0 and the last
  // two 1, so nothing is divided by zero.
  EXPECT_EQ(VertexRow(Build(), 28), (GpuSpriteRow{0.0f, 0.0f, 1.0f, 1.0f}));
}

TEST_F(RX3GpuSprite, AtlasAndSubSpriteNumbers) {
  // Four different roles with unequal products keep the expected fractions apart: 4 * 2 = 8 for
  // the atlas columns and 2 * 3 = 6 for the rows.
  material->m_SubSpriteColumns = 2;
  material->m_SubSpriteRows = 3;
  material->m_AtlasColumns = 4;
  material->m_AtlasRows = 2;
  struct Case {
    u32 settings;
    GpuSpriteRow r21xy, r26;
    f32 r18w;
  };
  // With both bits, register 21 holds the sub-sprite counts and register 26 the size of one
  // sub-sprite in the atlas, 1 / (4 * 2) and 1 / (2 * 3). With the atlas alone a cell is 1/4 by
  // 1/2. With sub-sprites alone their size, 1/2 and 1/3, moves to register 21. Register 18 w is
  // one over the number of cells, 1 / (4 * 2).
  const Case cases[] = {
      {0x800 | 0x100, {2, 3}, {4 * 0.9999f, 2 * 0.9999f, 1.0f / 8, 1.0f / 6}, 1.0f / 8},
      {0x800, {0, 0}, {4 * 0.9999f, 2 * 0.9999f, 1.0f / 4, 1.0f / 2}, 1.0f / 8},
      {0x100, {1.0f / 2, 1.0f / 3}, {0, 0, 0, 0}, 0.0f},
      {0, {0, 0}, {0, 0, 0, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "settings 0x" << std::hex << c.settings);
    material->m_Settings = c.settings;
    GRD_DrawPacket* packet = Build();
    ASSERT_NE(packet, nullptr);
    // Only x and y are compared, since z and w of this register hold pair E.
    const GpuSpriteRow r21 = VertexRow(packet, 21);
    EXPECT_EQ(GpuSpriteRow(r21.begin(), r21.begin() + 2), c.r21xy);
    EXPECT_EQ(VertexRow(packet, 26), c.r26);
    EXPECT_EQ(VertexRow(packet, 18)[3], c.r18w);
  }
  // The factor keeps the scaled count just under the whole number: a fraction of 1 times 3.9996
  // still rounds down to 3, the last of the four columns.
  EXPECT_FLOAT_EQ(4 * 0.9999f, 3.9996f);
}

TEST_F(RX3GpuSprite, ZeroCountsAndDivisorStayFinite) {
  // Both zero and negative counts are tried, because either would give an infinite or wrongly
  // signed fraction if used as a divisor.
  material->m_SubSpriteColumns = 0;
  material->m_SubSpriteRows = -3;
  material->m_AtlasColumns = 0;
  material->m_AtlasRows = -1;
  material->m_SizeDivisor = 0.0f;
  // The two settings take the two paths that divide by the counts: sub-sprites within an atlas,
  // and sub-sprites alone.
  for (u32 settings : {0x900u, 0x100u}) {
    material->m_Settings = settings;
    GRD_DrawPacket* packet = Build();
    ASSERT_NE(packet, nullptr);
    for (u32 i = 0; i < 4 * packet->vertexFloatCount; ++i)
      EXPECT_TRUE(std::isfinite(packet->VertexFloats()[i])) << "float " << i << " settings " << settings;
    EXPECT_EQ(VertexRow(packet, 17)[0], 1.0f) << "a divisor of 0 is taken as 1";
  }
  // This is the packet of the last pass, 0x100, where x is one over the columns: 0 columns count
  // as 1, so 1 / 1.
  EXPECT_EQ(VertexRow(material->GetDrawPacket(0), 21)[0], 1.0f) << "counts below 1 count as 1";
}

TEST_F(RX3GpuSprite, PixelRegistersSamplerAndInstanceColourRecord) {
  material->m_ValueA = 0.25f;
  material->m_ValueB = 0.75f;
  EXPECT_EQ(material->SetFloat4(Sprite::kParamColour, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
  GRD_DrawPacket* packet = Build();
  ASSERT_NE(packet, nullptr);
  ASSERT_EQ(packet->pixelFloatStart, 5u);
  ASSERT_EQ(packet->pixelFloatCount, 3u);
  EXPECT_EQ(PixelRow(packet, 5), (GpuSpriteRow{0, 0, 0, 0}));
  EXPECT_EQ(PixelRow(packet, 6), (GpuSpriteRow{1, 1, 0.25f, 0.75f}));
  EXPECT_EQ(PixelRow(packet, 7), (GpuSpriteRow{0.1f, 0.2f, 0.3f, 0.4f}));
  // This id writes the same colour as kParamColour, and the alpha id then replaces its fourth
  // component, giving {1, 2, 3, 9}.
  EXPECT_EQ(material->SetFloat4(Sprite::kParamColourInStage, 1, 2, 3, 4), 1u);
  EXPECT_EQ(material->SetFloat(Sprite::kParamAlphaInStage, 9.0f), 1u);
  EXPECT_EQ(PixelRow(Build(), 7), (GpuSpriteRow{1, 2, 3, 9}));

  const u8* data = packet->Data();
  u32 header = 0;
  // The packet data is a byte array, so the header is copied out instead of being read through a
  // cast pointer.
  std::memcpy(&header, data, 4);
  ASSERT_EQ(GRD_PacketData::KindOf(header), 7u);
  EXPECT_EQ(data[4], Sprite::kInstanceColourRegister);
  EXPECT_EQ(packet->technique.technique, kind->GetTechnique(0));
  EXPECT_EQ(packet->technique.effect, kind->GetState());

  // The default texture until an enabled texture is set.
  ASSERT_EQ(packet->textureCount, 1u);
  EXPECT_EQ(packet->Textures()[0].texture.Get(), renderer->GetDefaultTexture()->GetDeviceTexture());
  RX3_Texture* texture = Loaded();
  material->m_Texture = texture;
  // A texture takes effect once it is both set and enabled; with one of the two missing the
  // default texture stays bound.
  EXPECT_EQ(Build()->Textures()[0].texture.Get(), renderer->GetDefaultTexture()->GetDeviceTexture()) << "not enabled";
  material->m_TextureEnabled = 1;
  EXPECT_EQ(Build()->Textures()[0].texture.Get(), texture->GetDeviceTexture());
  // The reference is dropped so that the instance no longer holds the texture when TearDown
  // destroys it.
  material->m_Texture = nullptr;
}

TEST_F(RX3GpuSprite, OncePerFrameTheClockAdvancesAndRegisters17To19AreRewrittenInPlace) {
  material->m_Orientation = 0;
  NextFrame(0.5f);
  // Null arrays are accepted: the call brings the packet up to date and hands nothing back.
  material->GetDrawPackets(nullptr, nullptr);
  GRD_DrawPacket* packet = material->GetDrawPacket(0);
  ASSERT_NE(packet, nullptr);
  // The clock is read and not assumed, so the checks below depend on the differences alone.
  const f32 clock = material->m_Clock;
  EXPECT_EQ(VertexRow(packet, 17)[1], clock);
  // The answer 0 means that no packet was rebuilt. The clock stays put because this frame has
  // already been counted, so drawing a material twice in a frame doesn't speed it up.
  EXPECT_EQ(material->UpdateDrawPackets(), 0u);
  EXPECT_EQ(material->m_Clock, clock) << "a second update in one frame";

  const f32 first[3] = {0, 0, 1}, second[3] = {1, 0, 0};
  renderer->SetCameraAxes(first, second);
  NextFrame(0.25f);
  // An unchanged stamp shows that the packet was patched and not made anew; invalidating it would
  // set the stamp to 0.
  const u32 stamp = packet->stamp;
  EXPECT_EQ(material->UpdateDrawPackets(), 0u) << "no rebuild";
  EXPECT_EQ(material->GetDrawPacket(0), packet);
  EXPECT_EQ(packet->stamp, stamp);
  EXPECT_FLOAT_EQ(material->m_Clock, clock + 0.25f);
  EXPECT_EQ(VertexRow(packet, 17)[1], material->m_Clock);
  // Mode 0 copies the camera axes, so the new ones must show here although nothing was
  // invalidated.
  EXPECT_EQ(VertexRow(packet, 18), (GpuSpriteRow{0, 0, 1, 0}));
  EXPECT_EQ(VertexRow(packet, 19), (GpuSpriteRow{1, 0, 0, 0}));
  EXPECT_EQ(material->m_LastUpdateFrame, renderer->GetSceneCounter());

  material->RefreshUVModifiers();
  EXPECT_EQ(material->m_Clock, 0.0f);
  EXPECT_EQ(material->SetFloat(Sprite::kParamClock, 7.0f), 1u);
  EXPECT_EQ(material->GetFloat(Sprite::kParamClock), 7.0f);
  // The call answers 1 even for an id it doesn't know, so the return value can't be used to find
  // out whether a parameter exists.
  EXPECT_EQ(material->SetFloat(0x12345, 3.0f), 1u) << "unlisted ids are ignored";
  EXPECT_EQ(material->GetFloat(Sprite::kParamClock), 7.0f);

  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  u32 flags[RX3_Material::kPacketSlots] = {};
  // The answer is the number of packets, and slot 0 of both arrays is filled.
  EXPECT_EQ(material->GetDrawPackets(packets, flags), 1u);
  EXPECT_EQ(packets[0], packet);
  EXPECT_EQ(flags[0], 0x800088u);
}

// The axes come from the view being drawn: its camera's right and up rows.
TEST_F(RX3GpuSprite, TheViewsCameraGivesTheAxes) {
  RenderViewRecord record = {};
  mth::Matrix44 camera;
  camera.SetIdentity();
  // The rows are permuted unit axes, so none of them equals its identity row and a wrong row would
  // be noticed. Row 3 is a position and must not appear in the result.
  camera.SetRow(0, {0.0f, 0.0f, 1.0f}, 0.0f);
  camera.SetRow(1, {1.0f, 0.0f, 0.0f}, 0.0f);
  camera.SetRow(2, {0.0f, 1.0f, 0.0f}, 0.0f);
  camera.SetRow(3, {5.0f, 6.0f, 7.0f}, 1.0f);
  record.viewport.camera.SetMatrix(camera);
  record.viewport.camera.SetNearFar(0.25f, 100.0f);
  renderer->SetupViewportForRendering(record);
  material->m_Orientation = 0;
  // The view is set before the frame and the build, and a frame time of 0 leaves the clock out of
  // the picture.
  NextFrame(0.0f);
  GRD_DrawPacket* packet = Build();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(VertexRow(packet, 18), (GpuSpriteRow{0, 0, 1, 0}));
  EXPECT_EQ(VertexRow(packet, 19), (GpuSpriteRow{1, 0, 0, 0}));
}

TEST_F(RX3GpuSprite, PropertyRecordsSetAndGetThroughTheCommandPass) {
  GRD_DrawPacket* packet = Build();
  ASSERT_NE(packet, nullptr);
  ASSERT_NE(packet->stamp, 0u);
  // A value other than 0 or 1 shows that a flag property is stored as a single bit: 5 sets 0x400,
  // and reading it back gives 1.
  const u32 five = 5;
  PostSet(Sprite::kPropRotationMod, &five, 4);
  // Bit 0x2000 is set along with the property's own bit and stays when the property is cleared
  // again, as the check for 0x2000 alone shows below.
  EXPECT_EQ(material->m_Settings, 0x400u | 0x2000u);
  // Setting a property marks the existing packet as stale by clearing its stamp, so the next
  // update has to build it again.
  EXPECT_EQ(packet->stamp, 0u) << "invalidated";
  u32 got = 0;
  EXPECT_EQ(Get(Sprite::kPropRotationMod, &got, 4), 1u);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(Get(Sprite::kPropTexAnim, &got, 4), 1u);
  EXPECT_EQ(got, 0u);
  const u32 zero = 0;
  PostSet(Sprite::kPropRotationMod, &zero, 4);
  EXPECT_EQ(material->m_Settings, 0x2000u);
  // The leftover bit 0x2000 must not cost the packet its alpha blend define.
  EXPECT_TRUE(Has(Defines(Build(), 0), D(Sprite::kAlphaBlend)));

  // Each value property by its size.
  const f32 j[3] = {1.5f, 2.5f, 3.5f}, e[2] = {4.0f, 5.0f}, f[2] = {6.0f, 7.0f};
  // Sizes are given in bytes: 12 for three floats, 8 for a pair and 4 for a single value. A size
  // smaller than the property's own is refused, as the next test shows.
  PostSet(Sprite::kPropVectorJ, j, 12);
  PostSet(Sprite::kPropPairE, e, 8);
  PostSet(Sprite::kPropPairF, f, 8);
  const f32 g = 2.0f;
  const s32 columns = 4, mode = 3;
  PostSet(Sprite::kPropRangeG, &g, 4);
  PostSet(Sprite::kPropAtlasColumns, &columns, 4);
  PostSet(Sprite::kPropOrientation, &mode, 4);
  EXPECT_EQ(std::vector<f32>(material->m_VectorJ, material->m_VectorJ + 3), std::vector<f32>(j, j + 3));
  EXPECT_EQ(std::vector<f32>(material->m_PairE, material->m_PairE + 2), std::vector<f32>(e, e + 2));
  EXPECT_EQ(std::vector<f32>(material->m_PairF, material->m_PairF + 2), std::vector<f32>(f, f + 2));
  EXPECT_EQ(material->m_RangeG, 2.0f);
  EXPECT_EQ(material->m_AtlasColumns, 4);
  EXPECT_EQ(material->m_Orientation, 3u);
  f32 back[3] = {};
  EXPECT_EQ(Get(Sprite::kPropVectorJ, back, 12), 1u);
  EXPECT_EQ(std::vector<f32>(back, back + 3), std::vector<f32>(j, j + 3));
  EXPECT_EQ(Get(Sprite::kPropPairF, back, 8), 1u);
  EXPECT_EQ(std::vector<f32>(back, back + 2), std::vector<f32>(f, f + 2));
  // The last component is value I, which was not set and is still 0.
  EXPECT_EQ(VertexRow(Build(), 20), (GpuSpriteRow{1.5f, 2.5f, 3.5f, 0.0f}));
}

TEST_F(RX3GpuSprite, RecordsOutOfRangeOrTooShortChangeNothing) {
  GRD_DrawPacket* packet = Build();
  ASSERT_NE(packet, nullptr);
  // The value differs from the defaults of all the fields checked below, so a write that slipped
  // through would be seen.
  const f32 j[3] = {9.0f, 9.0f, 9.0f};
  struct Case {
    u32 property;
    u32 size;
  };
  // Property 22 is past the table; the others are shorter than their values.
  const Case cases[] = {{22, 4}, {0xFFFF, 4}, {Sprite::kPropVectorJ, 8}, {Sprite::kPropPairE, 4},
                        {Sprite::kPropValueA, 2}, {Sprite::kPropRotation, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "property " << c.property << " size " << c.size);
    // Execute is called directly because its answer, 0 for a refused record, is lost when the
    // command pass runs it.
    GpuSpriteRecord set = MakeGpuSpriteRecord(material, RX3_Renderer::kRecordSet, c.property, j, c.size);
    EXPECT_EQ(material->Execute(reinterpret_cast<CommandRecord*>(&set)), 0u);
    GpuSpriteRecord get = MakeGpuSpriteRecord(material, RX3_Renderer::kRecordGet, c.property, nullptr, c.size);
    // The pattern makes even a partial write visible, where zeros could hide one.
    std::memset(get.value, 0xAB, sizeof(get.value));
    EXPECT_EQ(material->Execute(reinterpret_cast<CommandRecord*>(&get)), 0u);
    for (u8 byte : get.value) EXPECT_EQ(byte, 0xAB) << "nothing written";
    EXPECT_EQ(material->m_Settings, 0u);
    EXPECT_EQ(material->m_VectorJ[0], 0.0f);
    // Pair E starts at 1 and not 0, so this compares with its default.
    EXPECT_EQ(material->m_PairE[1], 1.0f);
    EXPECT_EQ(material->m_ValueA, 0.0f);
    EXPECT_NE(packet->stamp, 0u) << "not invalidated";
  }
  // Another record kind is not a property record.
  GpuSpriteRecord other = MakeGpuSpriteRecord(material, 0, Sprite::kPropValueA, j, 4);
  EXPECT_EQ(material->Execute(reinterpret_cast<CommandRecord*>(&other)), 0u);
  EXPECT_EQ(material->m_ValueA, 0.0f);
}

TEST_F(RX3GpuSprite, DestroyRemovesTheRegistryGroupAndReleasesTheTextureOnce) {
  RX3_SpriteBatchRegistry* registry = renderer->GetSpriteBatchRegistry();
  ASSERT_NE(registry, nullptr);
  RX3_GpuSpriteRecord record = {};
  record.lifetime = 2.0f;
  record.scale[0] = record.scale[1] = 1.0f;
  // Adding a sprite creates the registry's group for this material, which is what Destroy must
  // remove.
  ASSERT_NE(registry->AddSprites(&record, 1, material, 0), 0u);
  ASSERT_GE(registry->FindGroup(material), 0);
  // The old address serves as a lookup key after the object is gone; this test doesn't read
  // through it.
  const Sprite* gone = material;
  material->Destroy(0);
  // TearDown would otherwise destroy the instance a second time.
  material = nullptr;
  EXPECT_LT(registry->FindGroup(gone), 0);

  // A copy holding a texture releases it once when destroyed with the flag.
  RX3_Texture* texture = Loaded();
  Sprite* holder = static_cast<Sprite*>(kind->Create());
  holder->m_Texture = texture;
  PointerArray resources;
  holder->CollectResources(resources);
  ASSERT_EQ(resources.Count(), 1u);
  const u32 before = RX3_TextureTable::GetSlotCount();
  holder->Prepare();
  EXPECT_EQ(RX3_TextureTable::GetSlotCount(), before + 1);
  RX3_Material* clone = holder->Clone(0);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(static_cast<Sprite*>(clone)->m_Texture.Get(), texture);
  // The clone shares the texture without a use of its own to give back. Clearing its reference
  // first means that destroying it with the flag releases nothing, and the count stays 0 until the
  // holder goes.
  static_cast<Sprite*>(clone)->m_Texture = nullptr;
  clone->Destroy(1);
  EXPECT_EQ(loader.releases[texture], 0);
  holder->Destroy(1);
  EXPECT_EQ(loader.releases[texture], 1);
}

TEST_F(RX3GpuSprite, ReleaseRestoresTheDefaults) {
  // The fields get values unlike their defaults, so that the checks below can't pass on values
  // that were never reset.
  material->m_Settings = 0x3FFF;
  material->m_Orientation = 2;
  material->m_ValueD = 3.0f;
  material->m_AtlasRows = 9;
  material->m_Clock = 4.0f;
  material->ReleaseDrawPackets();
  EXPECT_EQ(material->GetDrawPacket(0), nullptr);
  EXPECT_EQ(material->m_Settings, 0u);
  // The default orientation is 7, the mode that sets neither extrusion define and leaves both axes
  // at zero.
  EXPECT_EQ(material->m_Orientation, 7u);
  EXPECT_EQ(material->m_ValueD, 10.0f);
  EXPECT_EQ(material->m_AtlasRows, 1);
  EXPECT_EQ(material->m_Clock, 0.0f);
  EXPECT_EQ(material->m_ValueB, 1.0f);
  EXPECT_EQ(material->m_ValueK, 1.0f);
  EXPECT_EQ(material->m_Colour[3], 1.0f);
  EXPECT_EQ(material->GetFlagsToClear(), 0x60u);
}

TEST_F(RX3GpuSprite, FilesReadTheFieldsInOrderInEitherByteOrder) {
  // Writer and reader are given the same flag, so both passes must yield the same fields.
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "native");
    GpuSpriteBytes b(swapped);
    b.U32(99).U32(0x904).U32(0x501);                 // version (ignored), settings, texture key
    b.F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f).U32(1).U32(2);  // colour, texture enable, blend mode
    // B is stored before A, the reverse of their names.
    b.F32(0.5f).F32(0.6f).F32(0.7f);                 // B, A, size divisor
    // The last word loads as -1 and is kept that way in the field; counts below 1 are treated as 1
    // when the packet is built.
    b.U32(5).U32(2).U32(3).U32(4).U32(0xFFFFFFFF);   // orientation, sub-sprites, atlas
    b.F32(8).F32(9).F32(10).F32(11).F32(12).F32(13).F32(14).F32(15).F32(16);  // C, D, E, F, G, H, I
    b.F32(17).F32(18).F32(19).F32(20);               // J, K
    // An extra word after the last field makes it possible to notice a reader that goes too far:
    // the position must stop 4 bytes before the end.
    b.U32(0xFEEDFACE);
    Sprite* m = static_cast<Sprite*>(kind->Create());
    MemoryStream stream(b.data.data(), static_cast<u32>(b.data.size()));
    StreamReader reader(&stream, swapped);
    DataFileHeader header;
    EXPECT_TRUE(m->Load(reader, header));
    EXPECT_EQ(stream.Tell(), b.data.size() - 4) << "every field read, nothing more";
    EXPECT_EQ(m->m_Settings, 0x904u);
    // Loading asks for the texture by key, and the loader notes it under the address of the
    // reference that is to receive it.
    EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&m->m_Texture)], 0x501u);
    EXPECT_EQ(std::vector<f32>(m->m_Colour, m->m_Colour + 4), (GpuSpriteRow{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(m->m_TextureEnabled, 1u);
    EXPECT_EQ(m->m_BlendMode, 2u);
    EXPECT_EQ(m->m_ValueB, 0.5f);
    EXPECT_EQ(m->m_ValueA, 0.6f);
    EXPECT_EQ(m->m_SizeDivisor, 0.7f);
    EXPECT_EQ(m->m_Orientation, 5u);
    EXPECT_EQ(m->m_SubSpriteColumns, 2);
    EXPECT_EQ(m->m_SubSpriteRows, 3);
    EXPECT_EQ(m->m_AtlasColumns, 4);
    EXPECT_EQ(m->m_AtlasRows, -1);
    EXPECT_EQ(m->m_ValueC, 8.0f);
    EXPECT_EQ(m->m_ValueD, 9.0f);
    EXPECT_EQ(std::vector<f32>(m->m_PairE, m->m_PairE + 2), (GpuSpriteRow{10, 11}));
    EXPECT_EQ(std::vector<f32>(m->m_PairF, m->m_PairF + 2), (GpuSpriteRow{12, 13}));
    EXPECT_EQ(m->m_RangeG, 14.0f);
    EXPECT_EQ(m->m_RangeH, 15.0f);
    EXPECT_EQ(m->m_ValueI, 16.0f);
    EXPECT_EQ(std::vector<f32>(m->m_VectorJ, m->m_VectorJ + 3), (GpuSpriteRow{17, 18, 19}));
    EXPECT_EQ(m->m_ValueK, 20.0f);
    // A stream that stops short fails.
    MemoryStream shortStream(b.data.data(), static_cast<u32>(b.data.size() - 8));
    StreamReader shortReader(&shortStream, swapped);
    EXPECT_FALSE(m->Load(shortReader, header));
    // The reference is cleared before the instance is destroyed, so no texture is held at that
    // point.
    m->m_Texture = nullptr;
    m->Destroy(0);
  }
}

// The sample effect holds the kind's technique and defines, and each entry compiles with
// no define and with every define and the fog and smog set.
TEST(RX3GpuSpriteSample, TheSampleEffectHoldsTheKindsTechniqueAndCompiles) {
  const std::string source = RX3_ReadShippedEffect("material/GPUSprite.fx");
  ASSERT_FALSE(source.empty()) << "material/GPUSprite.fx";
  ASSERT_NO_FATAL_FAILURE(RX3_ExpectEffectHolds("material/GPUSprite.fx", source, {"tech_Forward"},
                                                {std::begin(Sprite::kDefineNames), std::end(Sprite::kDefineNames)}));

  // The first set is empty and covers the entries with no define at all. With the three added
  // below, four sets go through two entries, eight compilations in all.
  std::vector<std::vector<const char*>> sets = {{}};
  // Each extrusion variant, and everything else on.
  for (const char* extrusion : {"USE_EXTRUSION_BIT0", "USE_EXTRUSION_BIT1"}) {
    // The two extrusion bits select between code paths, so each is tried alone here; the pair is
    // added as a set of its own after the loop.
    std::vector<const char*> all = {extrusion, "USE_FOG", "USE_SMOG"};
    for (const char* define : Sprite::kDefineNames)
      if (std::string(define).find("EXTRUSION") == std::string::npos) all.push_back(define);
    sets.push_back(all);
  }
  sets.push_back({"USE_EXTRUSION_BIT0", "USE_EXTRUSION_BIT1", "USE_SUB_SPRITE"});
  for (const std::vector<const char*>& set : sets) {
    std::vector<pd3d9::D3DXMACRO> macros;
    for (const char* define : set) macros.push_back({define, "1"});
    // The compiler reads macros up to an entry of two nulls, so this must come last; without it
    // the read would run past the array.
    macros.push_back({nullptr, nullptr});
    const std::pair<const char*, const char*> entries[] = {{"GpuSpriteVS", "vs_3_0"}, {"GpuSpritePS", "ps_3_0"}};
    for (const auto& [entry, profile] : entries) {
      std::string messages;
      const auto result = RX3_CompileEffectEntry(source, macros.data(), entry, profile, &messages);
      // The compiler's messages are printed with the entry and the number of defines, which is
      // enough to tell which set failed.
      EXPECT_EQ(result, pd3d9::D3D_OK) << entry << " with " << set.size() << " defines: " << messages;
    }
  }
}

}  // namespace
