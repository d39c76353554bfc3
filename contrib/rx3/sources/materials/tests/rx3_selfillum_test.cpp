/*
 * Checks the SelfIllum material: how stored blend presets are translated, which fields each file
 * version holds, what the draw packet carries, which parameter ids it takes, and how a BasicOpaque
 * converts into it. The fixture resolves the template against a small effect with two defines and
 * one technique. Tests then create materials from generated file bytes or directly, build them and
 * read the packet. The last test works without the renderer and compiles the sample effects of
 * this kind and of CrackDirt.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/rx3_crackdirt.h"
#include "contrib/rx3/sources/materials/rx3_selfillum.h"
#include "contrib/rx3/sources/materials/tests/rx3_materialtestfixture.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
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

using SelfIllum = RX3_material_SelfIllum;

struct SelfIllumBytes : RX3_MaterialTestBytes<SelfIllumBytes> {};

// The fields a file stores.
struct SelfIllumValues {
  // The values differ from what a material holds when a version leaves the field out, such as an
  // alpha reference of 0.25 against 0.5, so a missing or misplaced read is noticed.
  f32 secondAlpha = 0.5f;
  u32 preset = 0;
  u32 transparency = 0;
  u32 diffuseKey = 0x401, diffuseEnabled = 1;
  f32 colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  f32 second[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  f32 secondIntensity = 2.0f, secondScale = 3.0f;
  u32 alphaTest = 1;
  f32 alphaReference = 0.25f;
  f32 version1Value = 9.0f;
  u32 detailKey = 0x402, detailEnabled = 5;
};

SelfIllumBytes SelfIllumFile(u32 version, const SelfIllumValues& v) {
  // The optional block is not tied to a rising version number: versions 1 and 3 have it, 0 and 2
  // do not. It covers the transparency switch, the second colour and its intensity.
  const bool full = version != 0 && version != 2;
  SelfIllumBytes b;
  b.U32(version).F32(v.secondAlpha).U32(v.preset);
  if (full) b.U32(v.transparency);
  b.U32(v.diffuseKey).U32(v.diffuseEnabled);
  // Colours are stored last component first. A loader that read them forward would end up with 0.4
  // in the first component instead of 0.1.
  for (int i = 3; i >= 0; --i) b.F32(v.colour[i]);
  if (full) {
    for (int i = 3; i >= 0; --i) b.F32(v.second[i]);
    b.F32(v.secondIntensity);
  }
  b.F32(v.secondScale);
  if (version >= 2) b.U32(v.alphaTest).F32(v.alphaReference);
  // Only version 1 has this float, at the place where later versions keep the alpha test and its
  // reference.
  if (version == 1) b.F32(v.version1Value);
  b.U32(v.detailKey).U32(v.detailEnabled).U32(5);  // the stage's version word alone
  return b;
}

class RX3SelfIllum : public RX3_MaterialTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartRenderer());
    ASSERT_NO_FATAL_FAILURE(AddEffect("material/selfIllumOpaque.fx",
                                      "#ifdef TONEMAP_ON_THE_FLY\n#endif\n#ifdef USE_UV_TRANSFORM\n#endif\n"
                                      "technique tech_RenderSelfIllum { }\n"));
    UseEffects();
    registrar = SelfIllum::FindTemplate();
    ASSERT_NE(registrar, nullptr);
    registrar->Resolve();
    // The one effect the fixture adds is expected at index 0, so this fails when the template did
    // not find it.
    ASSERT_EQ(registrar->GetState(), 0);
    // Bit() returns just the low half of a mask, so each define needs a bit there for the
    // comparisons to mean something.
    for (u32 i = 0; i < SelfIllum::kDefineCount; ++i) ASSERT_NE(registrar->GetDefine(i).low, 0u) << i;
  }
  void TearDown() override {
    StopRenderer({registrar});
  }
  // A material read from a file of the version, its diffuse reference then pointed at a
  // loaded texture.
  SelfIllum* Made(u32 version, const SelfIllumValues& values) {
    // The caller owns the result and ends it with Destroy. Null means that no material was created
    // or that its file did not read, in which case the material is destroyed here.
    RX3_Material* made = registrar->Create();
    if (!made) return nullptr;
    auto* m = static_cast<SelfIllum*>(made);
    if (!Read(*m, SelfIllumFile(version, values))) {
      m->Destroy(0);
      return nullptr;
    }
    m->m_Diffuse = Loaded();
    return m;
  }
  u32 Bit(SelfIllum::Define define) const { return registrar->GetDefine(define).low; }

  RX3_MatTemplate* registrar = nullptr;

};

TEST(RX3SelfIllumPresets, StoredPresetsAreReadAsTheirRGBOnlyCounterparts) {
  // The first seven entries are translated. The last four pass through unchanged, among them 27,
  // which is itself a translated value, and 99, which is past the renderer's presets.
  const std::map<u32, u32> table = {{0, 27}, {1, 29}, {5, 26}, {11, 25}, {14, 28}, {15, 30}, {16, 31},
                                    {3, 3},  {27, 27}, {42, 42}, {99, 99}};
  for (const auto& [stored, used] : table) EXPECT_EQ(SelfIllum::TranslateBlendPreset(stored), used) << stored;
}

// Stored preset 0 draws with 27: the blend-free flags and, with alpha test and a diffuse
// texture, an alpha-tested packet. Stored 5 (26) keeps the flags but never tests alpha in
// the packet; stored 1 (29) has the plain flags; 3 stays 3.
TEST_F(RX3SelfIllum, ThePresetDecidesFlagsAndTheAlphaTestedPacket) {
  struct Case {
    u32 stored, used, flags;
    bool alphaTested;
  };
  const Case cases[] = {{0, 27, 0x120, true}, {5, 26, 0x120, false}, {1, 29, 0x100, false}, {3, 3, 0x100, false}};
  for (const Case& c : cases) {
    SelfIllumValues values;
    values.preset = c.stored;
    values.alphaTest = 1;
    values.alphaReference = 0.375f;
    SelfIllum* m = Made(3, values);
    ASSERT_NE(m, nullptr) << c.stored;
    EXPECT_EQ(m->m_BlendPreset, c.used);
    EXPECT_EQ(m->ComputeFlags(), c.flags) << c.stored;
    EXPECT_EQ(m->GetFlagsToClear(), 0u);
    GRD_DrawPacket* packet = Build(*m);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(c.used)) << c.stored;
    // Float 8 is the first component of the third row, the alpha reference. It is written as 0
    // when the packet does not test alpha, and the second boolean has to agree with it.
    EXPECT_EQ(packet->PixelFloats()[8], c.alphaTested ? 0.375f : 0.0f) << c.stored;
    ASSERT_EQ(packet->pixelBoolCount, 2);
    EXPECT_EQ(packet->PixelBools()[1], c.alphaTested ? 1u : 0u) << c.stored;
    // Asked apart from the packet, the material names its diffuse texture, reference and stage in
    // all four cases, including the three whose packet does not test alpha.
    RX3_AlphaTestInfo info;
    m->GetAlphaTestInfo(info);
    EXPECT_EQ(info.texture, m->m_Diffuse.Get()) << "the depth passes test alpha whatever the preset";
    EXPECT_EQ(info.reference, 0.375f);
    EXPECT_EQ(info.stage, &m->m_Stage);
    m->Destroy(0);
  }
}

// A preset past the renderer's blend presets draws with the default preset.
TEST_F(RX3SelfIllum, APresetPastTheTableDrawsWithTheDefault) {
  SelfIllumValues values;
  values.preset = 99;
  SelfIllum* m = Made(3, values);
  ASSERT_NE(m, nullptr);
  // The number is kept as stored and replaced by 27 only when the packet is built. The flags
  // follow the stored 99, so they are 0x100 and not the 0x120 of a real 27.
  EXPECT_EQ(m->m_BlendPreset, 99u);
  EXPECT_EQ(m->ComputeFlags(), 0x100u);
  GRD_DrawPacket* packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  ASSERT_NE(packet->blend.Get(), nullptr);
  EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(27));
  m->Destroy(0);
}

TEST_F(RX3SelfIllum, TheTransparencySwitchRoutesAsTransparentWithoutAlphaTest) {
  SelfIllumValues values;
  // Everything else would allow alpha testing: preset 0 becomes 27, the alpha test is on and there
  // is a diffuse texture. The zeros in the packet therefore come from this switch alone.
  values.transparency = 1;
  SelfIllum* m = Made(3, values);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ComputeFlags(), 8u);
  EXPECT_EQ(m->GetFlagsToClear(), 2u);
  GRD_DrawPacket* packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->PixelFloats()[8], 0.0f);
  EXPECT_EQ(packet->PixelBools()[1], 0u);
  m->Destroy(0);
}

// The full packet of a version-3 file: samplers, the three rows, the booleans (detail
// enabled stored as 5 reads 1), the technique and the tone-mapping define.
TEST_F(RX3SelfIllum, ThePacketCarriesTheColoursAndFollowsTheToneMappingSetting) {
  SelfIllumValues values;
  SelfIllum* m = Made(3, values);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_DetailEnabled, 1u);
  RX3_Texture* detail = Loaded();
  m->m_Detail = detail;
  GRD_DrawPacket* packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->technique.effect, registrar->GetState());
  EXPECT_EQ(packet->technique.technique, registrar->GetTechnique(0));
  ASSERT_EQ(packet->textureCount, 2);
  EXPECT_EQ(packet->Textures()[0].texture.Get(), m->m_Diffuse->GetDeviceTexture());
  EXPECT_EQ(packet->Textures()[1].texture.Get(), detail->GetDeviceTexture());
  // Intensity times scale is 6, which makes the second row 3.0, 3.6, 4.2 and 2.4. Only the fourth
  // component is also multiplied by the second alpha factor: 0.8 * 0.5 * 6.
  const f32 scale = 2.0f * 3.0f;
  const f32 rows[3][4] = {{0.1f, 0.2f, 0.3f, 0.4f},
                          {0.5f * scale, 0.6f * scale, 0.7f * scale, 0.8f * 0.5f * scale},
                          {0.25f, 0, 0, 0}};
  ASSERT_EQ(packet->pixelFloatCount, 3);
  EXPECT_EQ(packet->vertexFloatCount, 0);
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(packet->PixelFloats()[4 * r + c], rows[r][c]) << r << c;
  EXPECT_EQ(packet->PixelBools()[0], 1u);
  EXPECT_EQ(packet->PixelBools()[1], 1u);
  EXPECT_EQ(packet->orWords[0], 0u);

  // The setting is read when a packet is built, hence the rebuild. The define goes into the vertex
  // words only, and word 2, the pixel mask, stays empty.
  renderer->SetToneMapOnTheFly(true);
  packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->orWords[0], Bit(SelfIllum::kToneMapOnTheFly));
  EXPECT_EQ(packet->orWords[2], 0u);
  // Switched back so that the next build shows the transform define by itself.
  renderer->SetToneMapOnTheFly(false);

  // A disabled detail texture gives way to the default texture; a moving stage adds the
  // transform define.
  m->m_DetailEnabled = 0;
  ASSERT_NE(m->m_Stage.AddModifier("RX3_UVModifier_Rotation"), nullptr);
  packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->Textures()[1].texture.Get(), renderer->GetDefaultTexture()->GetDeviceTexture());
  EXPECT_EQ(packet->PixelBools()[0], 0u);
  EXPECT_EQ(packet->orWords[0], Bit(SelfIllum::kUVTransform));
  s8 map[RX3_Material::kSamplerChannels];
  m->GetSamplerMap(map);
  // The material uses two samplers, each on the channel of the same number; -1 fills the unused
  // entries.
  const s8 channels[RX3_Material::kSamplerChannels] = {0, 1, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(std::memcmp(map, channels, sizeof map), 0);
  m->Destroy(0);

  // Without textures both samplers bind the default texture.
  SelfIllum plain;
  packet = Build(plain);
  ASSERT_NE(packet, nullptr);
  for (u32 i = 0; i < 2; ++i)
    EXPECT_EQ(packet->Textures()[i].texture.Get(), renderer->GetDefaultTexture()->GetDeviceTexture()) << i;
}

TEST_F(RX3SelfIllum, FileVersionsReadTheirOptionalFields) {
  SelfIllumValues values;
  values.transparency = 1;
  struct Case {
    u32 version;
    // This column also stands for the second colour and its intensity, because the same versions
    // store all three.
    bool transparency, alphaTest, version1;
  };
  const Case cases[] = {{0, false, false, false}, {1, true, false, true}, {2, false, true, false},
                        {3, true, true, false}};
  for (const Case& c : cases) {
    SelfIllum m;
    m.ReleaseDrawPackets();
    loader.requests.clear();
    const SelfIllumBytes bytes = SelfIllumFile(c.version, values);
    u32 end = 0;
    ASSERT_TRUE(Read(m, bytes, &end)) << c.version;
    // The read has to stop exactly at the end of the file. This catches a field that was skipped
    // or read twice even where its value is not checked.
    EXPECT_EQ(end, bytes.data.size()) << c.version;
    EXPECT_EQ(m.m_SecondAlphaFactor, 0.5f);
    EXPECT_EQ(m.m_BlendPreset, 27u);
    EXPECT_EQ(m.m_Transparency, c.transparency ? 1u : 0u) << c.version;
    EXPECT_EQ(m.m_SecondColour[0], c.transparency ? 0.5f : 1.0f) << c.version;
    EXPECT_EQ(m.m_SecondIntensity, c.transparency ? 2.0f : 1.0f) << c.version;
    EXPECT_EQ(m.m_SecondScale, 3.0f);
    EXPECT_EQ(m.m_AlphaTest, c.alphaTest ? 1u : 0u) << c.version;
    EXPECT_EQ(m.m_AlphaReference, c.alphaTest ? 0.25f : 0.5f) << c.version;
    EXPECT_EQ(m.m_Version1Value, c.version1 ? 9.0f : 1.0f) << c.version;
    EXPECT_EQ(m.m_Colour[0], 0.1f);
    EXPECT_EQ(m.m_Colour[3], 0.4f);
    EXPECT_EQ(m.m_DetailEnabled, 1u) << "5 reads as 1";
    // at() throws when the reference was never requested, so a missing request cannot pass as a
    // zero key.
    EXPECT_EQ(loader.requests.at(reinterpret_cast<u32*>(&m.m_Diffuse)), 0x401u);
    EXPECT_EQ(loader.requests.at(reinterpret_cast<u32*>(&m.m_Detail)), 0x402u);
  }
  SelfIllumBytes cut = SelfIllumFile(3, values);
  // A version 3 file has 84 bytes. With 78 left, the detail flag is cut in half and the stage is
  // gone altogether.
  cut.data.resize(cut.data.size() - 6);
  SelfIllum shortened;
  EXPECT_FALSE(Read(shortened, cut));
}

TEST_F(RX3SelfIllum, ParametersWriteColoursButNoFloatReadsBack) {
  SelfIllum m;
  // The single-float ids count through the colour: 0x10021 is its first component and 0x10024 its
  // fourth.
  EXPECT_EQ(m.SetFloat(0x10021, 0.75f), 1u);
  EXPECT_EQ(m.m_Colour[0], 0.75f);
  EXPECT_EQ(m.GetFloat(0x10021), -1.0f);
  EXPECT_EQ(m.SetFloat(0x10024, 0.5f), 1u);
  EXPECT_EQ(m.m_Colour[3], 0.5f);
  EXPECT_EQ(m.SetFloat(0x70005, 4.0f), 1u);
  EXPECT_EQ(m.m_SecondIntensity, 4.0f);
  EXPECT_EQ(m.SetFloat4(0x10001, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
  // The first and third components change places on the way in: 0.1, 0.2, 0.3 is stored as 0.3,
  // 0.2, 0.1. The fourth is kept.
  const f32 colour[4] = {0.3f, 0.2f, 0.1f, 0.4f};
  EXPECT_EQ(std::memcmp(m.m_Colour, colour, sizeof colour), 0);
  EXPECT_EQ(m.SetFloat4(0x70001, 0.5f, 0.6f, 0.7f, 0.8f), 1u);
  // The second colour is swapped in the same way, but its fourth component becomes 1 whatever is
  // passed, here 0.8.
  const f32 second[4] = {0.7f, 0.6f, 0.5f, 1.0f};
  EXPECT_EQ(std::memcmp(m.m_SecondColour, second, sizeof second), 0);
  // An id that matches no field still reports success.
  EXPECT_EQ(m.SetFloat(0x12345, 1.0f), 1u);
}

// A BasicOpaque converts into an additive RGB-only layer; a SelfIllum copies; any other
// kind is refused without a change.
TEST_F(RX3SelfIllum, ABasicOpaqueConvertsIntoAnAdditiveLayer) {
  RX3_material_BasicOpaque opaque;
  const f32 diffuse[4] = {0.5f, 0.25f, 1.0f, 0.3f};
  std::memcpy(opaque.m_Diffuse.colour, diffuse, sizeof diffuse);
  opaque.m_Diffuse.alphaTest = 1;
  opaque.m_Diffuse.alphaReference = 0.625f;
  // The conversion copies this flag as it is, and still takes over the texture and a reference to
  // it.
  opaque.m_Diffuse.enabled = 0;
  RX3_Texture* texture = Loaded();
  opaque.m_Diffuse.texture = texture;
  ASSERT_NE(opaque.m_Stages[0].AddModifier("RX3_UVModifier_Scale"), nullptr);

  RX3_Material* made = registrar->Create();
  ASSERT_NE(made, nullptr);
  auto& m = *static_cast<SelfIllum*>(made);
  m.m_SecondIntensity = 7.0f;
  // A packet is built first so that the conversion has something to invalidate; a stamp other than
  // 0 marks it as usable.
  GRD_DrawPacket* before = Build(m);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(before->stamp, 0u);
  const int uses = loader.uses[texture];
  const u32 slots = RX3_TextureTable::GetSlotCount();
  // The second argument is 0, yet the conversion takes a texture reference of its own, unlike a
  // plain copy without references.
  ASSERT_EQ(m.CopyFrom(&opaque, 0), 1u);
  // Red, green and blue come over unchanged, while the diffuse alpha of 0.3 is replaced by 1.
  const f32 colour[4] = {0.5f, 0.25f, 1.0f, 1.0f};
  EXPECT_EQ(std::memcmp(m.m_Colour, colour, sizeof colour), 0);
  EXPECT_EQ(m.m_BlendPreset, 28u);
  EXPECT_EQ(m.ComputeFlags(), 0x100u);
  EXPECT_EQ(m.m_AlphaTest, 1u);
  EXPECT_EQ(m.m_AlphaReference, 0.625f);
  EXPECT_EQ(m.m_DiffuseEnabled, 0u);
  EXPECT_EQ(m.m_SecondIntensity, 7.0f) << "other fields keep their values";
  EXPECT_EQ(m.m_Diffuse.Get(), texture);
  EXPECT_EQ(loader.uses[texture], uses + 1) << "one more reference, whatever the flag";
  // The texture is also registered in the table. The new entry goes at the end, so its index is
  // the count taken before the copy.
  ASSERT_EQ(RX3_TextureTable::GetSlotCount(), slots + 1);
  EXPECT_EQ(RX3_TextureTable::GetAt(slots), texture);
  ASSERT_EQ(m.m_Stage.GetModifierCount(), 1u);
  EXPECT_NE(m.m_Stage.GetModifier(0), opaque.m_Stages[0].GetModifier(0)) << "the stage is a clone";
  GRD_DrawPacket* held = m.GetDrawPacket(0);
  EXPECT_TRUE(held == nullptr || held->stamp == 0) << "packets built before the conversion are not drawn";
  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  u32 flags[RX3_Material::kPacketSlots] = {};
  // Asking for the packets builds a fresh one with the converted blend preset.
  ASSERT_EQ(m.GetDrawPackets(packets, flags), 1u);
  EXPECT_EQ(packets[0]->blend.Get(), renderer->GetBlendState(28));

  // A copy of a SelfIllum; a refused kind changes nothing.
  RX3_Material* clone = m.Clone(0);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(static_cast<SelfIllum*>(clone)->m_BlendPreset, 28u);
  EXPECT_EQ(static_cast<SelfIllum*>(clone)->m_Stage.GetModifierCount(), 1u);
  clone->Destroy(0);
  RX3_Material* other = RX3_MatTemplate::Find("RX3_material_SphericalBillboard")->Create();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(m.CopyFrom(other, 1), 0u);
  EXPECT_EQ(m.m_BlendPreset, 28u);
  EXPECT_EQ(m.m_Colour[0], 0.5f);
  EXPECT_EQ(m.CopyFrom(nullptr, 0), 0u);
  other->Destroy(0);

  // Both textures are named, registered and released together.
  m.m_Detail = Loaded();
  PointerArray collected;
  m.CollectResources(collected);
  ASSERT_EQ(collected.Count(), 2u);
  EXPECT_EQ(collected[0], texture);
  EXPECT_EQ(collected[1], m.m_Detail.Get());
  // The material is gone after this call. The checks below use the pointers in the collected array
  // only as keys into the loader's records.
  m.Destroy(1);
  EXPECT_EQ(loader.releases[collected[0]], 1);
  EXPECT_EQ(loader.releases[collected[1]], 1);
}

// The sample effects of both kinds: every technique and define the kinds look up is in
// them, and each entry compiles with no define and with all of the kind's defines set.
TEST(RX3SelfIllumSample, TheSampleEffectsHoldTheKindsTechniquesAndCompile) {
  struct Kind {
    const char* file;
    std::vector<const char*> techniques, defines, entries;
  };
  const Kind kinds[] = {
      {"crackDirt.fx",
       {"tech_CrackDirt_GM", "tech_CrackDirt_FW"},
       {std::begin(RX3_material_CrackDirt::kDefineNames), std::end(RX3_material_CrackDirt::kDefineNames)},
       {"CrackDirtVS", "CrackDirtGBufferPS", "CrackDirtForwardPS"}},
      {"selfIllumOpaque.fx",
       {"tech_RenderSelfIllum"},
       {std::begin(SelfIllum::kDefineNames), std::end(SelfIllum::kDefineNames)},
       {"SelfIllumVS", "SelfIllumPS"}},
  };
  for (const Kind& kind : kinds) {
    const std::string source = RX3_ReadShippedEffect((std::string("material/") + kind.file).c_str());
    ASSERT_FALSE(source.empty()) << kind.file;
    ASSERT_NO_FATAL_FAILURE(RX3_ExpectEffectHolds(kind.file, source, kind.techniques, kind.defines));

    std::vector<pd3d9::D3DXMACRO> all;
    for (const char* define : kind.defines) all.push_back({define, "1"});
    // The macro array carries no count, so a pair of nulls has to end it.
    all.push_back({nullptr, nullptr});
    // Taken only after the last push_back, because growing the vector can move its storage.
    const pd3d9::D3DXMACRO* everyDefine = all.data();
    // The cast gives both list elements the same pointer type; with a bare nullptr the element
    // type could not be deduced. The null pointer is the run without defines.
    for (const pd3d9::D3DXMACRO* macros : {static_cast<const pd3d9::D3DXMACRO*>(nullptr), everyDefine}) {
      for (const char* entry : kind.entries) {
        const std::string name(entry);
        // The last two letters of the entry name choose the profile: CrackDirtVS compiles as
        // vs_3_0, and the entries ending in PS as ps_3_0. An entry name needs at least two
        // characters.
        const char* profile = name.compare(name.size() - 2, 2, "VS") == 0 ? "vs_3_0" : "ps_3_0";
        std::string messages;
        const auto result = RX3_CompileEffectEntry(source, macros, entry, profile, &messages);
        EXPECT_EQ(result, pd3d9::D3D_OK) << kind.file << " " << entry << ": " << messages;
      }
    }
  }
}

}  // namespace
