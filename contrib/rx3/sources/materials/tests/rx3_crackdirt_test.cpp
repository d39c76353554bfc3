/*
 * Checks a material kind that can draw into several render targets: which blend state, defines,
 * textures and constants its draw packet gets, and how its fields load from a file. The fixture
 * starts a renderer, registers a generated effect source and resolves the kind, which gives the
 * defines their bits and fills the registrar's table of blend states. Packet tests set fields on
 * an instance, build it and compare the packet with what the registrar holds, so resolving has to
 * come before building. File tests feed the reader a payload of a chosen version and check both
 * the fields and the end position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_crackdirt.h"
#include "contrib/rx3/sources/materials/tests/rx3_materialtestfixture.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"

namespace {

using CrackDirt = RX3_material_CrackDirt;

// Bytes of a material payload in the stream's byte order (little-endian).
struct CrackDirtBytes : RX3_MaterialTestBytes<CrackDirtBytes> {};

// A payload of the version: every field with a value of its own; noise values and keys
// only from version 10 on.
CrackDirtBytes CrackDirtFile(u32 version) {
  // The order of the writes is the file layout, so a value moved here shifts all that follow it. A
  // texture is written as its key followed by a word; for the normal map and the noise the tests
  // read that word back as the enabled field.
  CrackDirtBytes b;
  b.U32(version).U32(1);                                               // UV2 details
  // Colours are stored last component first: 0.4, 0.3, 0.2, 0.1 in the stream must load as {0.1,
  // 0.2, 0.3, 0.4}. The intensity follows the colour.
  b.U32(0x301).U32(0).Floats({0.4f, 0.3f, 0.2f, 0.1f}).F32(2.0f);      // diffuse: colour 3..0
  b.U32(0x302).U32(0);                                                 // mask
  b.U32(0x303).U32(0).Floats({0.8f, 0.7f, 0.6f, 0.5f}).F32(3.0f);      // specular
  b.Floats({14.0f, 13.0f, 12.0f, 11.0f});                              // four floats, last first
  b.U32(0x304).U32(1);                                                 // normal map
  // The stream order differs from the field order: 23 goes to values[3], 22 to values[2], 20 to
  // values[0], 21 to values[1] and 24 to values[4]. Ascending fields after a load therefore prove
  // the mapping.
  if (version >= 8) b.Floats({23.0f, 22.0f, 20.0f, 21.0f, 24.0f});     // values 3, 2, 0, 1, 4
  b.F32(0.75f).Floats({7.0f, 8.0f}).U32(11).F32(10.0f).F32(20.0f);     // factor, pair, mode, fade
  b.U32(5);                                                            // the stage's version word alone
  if (version >= 9) b.U32(31).U32(32).U32(33);
  // The first two floats are the threshold centre and width. The noise values are split around the
  // texture: 4 comes before the key and enabled word, 5 and 6 after them.
  if (version >= 10) b.F32(0.25f).F32(0.125f).F32(4.0f).U32(0x305).U32(1).F32(5.0f).F32(6.0f);
  return b;
}

// The effect source of the kind: the two techniques and the ten defines.
std::string CrackDirtSource() {
  // An empty #ifdef block is enough to make a name known to the effect parser, so that the
  // registrar can hand out a bit for it.
  std::string source;
  for (const char* name : CrackDirt::kDefineNames) source += std::string("#ifdef ") + name + "\n#endif\n";
  // The order matters: the forward technique comes second, and a test below expects it to have
  // index 1.
  return source + "technique tech_CrackDirt_GM { }\ntechnique tech_CrackDirt_FW { }\n";
}

// The renderer on the recording stand-in with the kind's effect resolved (and so its cache
// built), the test loader published and textures with device textures made on demand.
class RX3CrackDirt : public RX3_MaterialTest {
 protected:
  // A fatal assertion inside a helper returns from that helper alone, so the calls are wrapped to
  // stop SetUp as well.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartRenderer());
    ASSERT_NO_FATAL_FAILURE(AddEffect("material/crackDirt.fx", CrackDirtSource()));
    UseEffects();
    registrar = RX3_CrackDirtTemplate::Get();
    ASSERT_NE(registrar, nullptr);
    ASSERT_EQ(CrackDirt::FindTemplate(), registrar);
    registrar->Resolve();
    // State 0 is the index of the single effect added above; an unresolved kind reports 255.
    ASSERT_EQ(registrar->GetState(), 0);
    // The bits must not be zero, because a comparison against an empty mask would pass without
    // testing anything. Bit() reads the low word alone, so that is the word checked.
    for (u32 i = 0; i < CrackDirt::kDefineCount; ++i) ASSERT_NE(registrar->GetDefine(i).low, 0u) << i;
  }
  void TearDown() override { StopRenderer({registrar}); }
  u32 Bit(CrackDirt::Define define) const { return registrar->GetDefine(define).low; }
  u32 Bits(std::initializer_list<CrackDirt::Define> defines) const {
    u32 bits = 0;
    for (CrackDirt::Define d : defines) bits |= Bit(d);
    return bits;
  }

  RX3_CrackDirtTemplate* registrar = nullptr;
};

// ---- the registrar's cache ----

TEST(RX3CrackDirtCache, EachEntryWritesRedGreenAndBlueOfTheTargetsItsBitsName) {
  // A mask has one nibble per target. Nibble 0x0700 is in all of these entries; index bit 0 adds
  // 0x7000, bit 1 adds 0x0070 and bit 2 adds 0x0007. Entry 5 is bits 0 and 2, so 0x0700 | 0x7000 |
  // 0x0007 = 0x7707. Entry 16, used for forward rendering, has none of these index bits and still
  // gets 0x0707.
  const std::map<u32, u32> masks = {{0, 0x0700}, {1, 0x7700}, {2, 0x0770}, {3, 0x7770}, {4, 0x0707},
                                    {5, 0x7707}, {6, 0x0777}, {7, 0x7777}, {16, 0x0707}};
  for (const auto& [entry, mask] : masks) EXPECT_EQ(RX3_CrackDirtTemplate::WriteMask(entry), mask) << entry;
  for (u32 j = 0; j < RX3_CrackDirtTemplate::kEntries; ++j)
    EXPECT_EQ(RX3_CrackDirtTemplate::WriteMask(j) & 0x8888u, 0u) << "alpha is never written: " << j;
}

TEST_F(RX3CrackDirt, TheCacheHoldsThreeGroupsOfThirtyTwoBlendStates) {
  // The blend factors and fog class depend on the group alone, while the write mask depends on the
  // entry alone; the loops below check the two independently.
  struct Group {
    u32 source, destination, fogClass;
  };
  const Group groups[] = {{4, 5, 0}, {4, 1, 0}, {0, 2, 2}};  // SrcAlpha/InvSrcAlpha, SrcAlpha/One, Zero/SrcColor
  for (u32 g = 0; g < RX3_CrackDirtTemplate::kGroups; ++g) {
    for (u32 j = 0; j < RX3_CrackDirtTemplate::kEntries; ++j) {
      const GRD_BlendState* state = registrar->GetBlendState(g, j);
      ASSERT_NE(state, nullptr) << g << "," << j;
      EXPECT_TRUE(state->desc.IsEnabled());
      EXPECT_EQ(state->desc.ColorOperation(), 0u);
      EXPECT_EQ(state->desc.ColorSource(), groups[g].source) << g;
      EXPECT_EQ(state->desc.ColorDestination(), groups[g].destination) << g;
      // The fog class sits in bits 26 to 28 of the first description word, hence the shift and the
      // three-bit mask.
      EXPECT_EQ((state->desc.words[0] >> 26) & 7, groups[g].fogClass) << g;
      EXPECT_EQ(state->writeMask, RX3_CrackDirtTemplate::WriteMask(j)) << g << "," << j;
    }
  }
  // Group 3 and entry 32 are the first indices past the table, and the lookup answers null for
  // them instead of reading on.
  EXPECT_EQ(registrar->GetBlendState(3, 0), nullptr);
  EXPECT_EQ(registrar->GetBlendState(0, 32), nullptr);
}

// The entries are use-counted: resolving again (as every frame does while the effect is
// unknown) builds nothing new, ResetState drops them without giving their uses back, and
// the manager's shutdown gives every use back and leaves the kind to be resolved anew.
TEST_F(RX3CrackDirt, UsesDoNotGrowAndShutdownGivesEveryUseBack) {
  // Counting by object is needed because entries with the same description can share one state:
  // entries 4 and 16 of a group both have mask 0x0707. An object held by several entries has one
  // use for each of them.
  std::map<GRD_BlendState*, u32> held;  // object -> entries holding it
  for (u32 g = 0; g < RX3_CrackDirtTemplate::kGroups; ++g)
    for (u32 j = 0; j < RX3_CrackDirtTemplate::kEntries; ++j) ++held[registrar->GetBlendState(g, j)];
  std::map<GRD_BlendState*, u32> uses;
  for (auto& [state, count] : held) {
    // The snapshot is taken after this extra use, so the counts in uses include the test's own.
    // Without it a state could be destroyed by Shutdown before its count is read.
    state->AddRef();  // kept alive for the checks below
    uses[state] = state->GetUseCount();
  }
  // The effect gone: the kind stays unresolved and every frame resolves it again.
  GRD_SetEffectDatabase(nullptr);
  // With no database the effect can't be found, which leaves the state at 255 and makes the frames
  // below try again.
  registrar->Resolve();
  ASSERT_EQ(registrar->GetState(), 255);
  for (int frame = 0; frame < 3; ++frame) renderer->RunFrame(0, 0);
  EXPECT_EQ(registrar->GetState(), 255);
  for (auto& [state, count] : held) EXPECT_EQ(state->GetUseCount(), uses[state]);

  // ResetState: null entries, their uses left where they were; the next Resolve takes
  // the same objects from the state cache with one more use each (given back here).
  registrar->ResetState();
  EXPECT_EQ(registrar->GetBlendState(0, 1), nullptr);
  for (auto& [state, count] : held) EXPECT_EQ(state->GetUseCount(), uses[state]);
  // The database is still null here, yet the counts rise: the blend states are fetched whether or
  // not the effect is found.
  registrar->Resolve();
  for (auto& [state, count] : held) {
    EXPECT_EQ(state->GetUseCount(), uses[state] + count);
    // ResetState left the earlier uses in place and Resolve added a second set. Giving one set
    // back returns the counts to the snapshot, which the Shutdown check below relies on.
    for (u32 i = 0; i < count; ++i) state->Release();
  }

  // Shutdown: every entry's use goes back and the kind is to be resolved again.
  registrar->Shutdown();
  EXPECT_EQ(registrar->GetState(), 255);
  for (u32 g = 0; g < RX3_CrackDirtTemplate::kGroups; ++g)
    for (u32 j = 0; j < RX3_CrackDirtTemplate::kEntries; ++j) EXPECT_EQ(registrar->GetBlendState(g, j), nullptr);
  for (auto& [state, count] : held) {
    // Shutdown gives back one use per entry, so an object shared by 8 entries drops by 8. The use
    // taken at the start is still there, which keeps the object readable until the Release below.
    EXPECT_EQ(state->GetUseCount(), uses[state] - count);
    state->Release();
  }
}

// A renderer made later in the same process resolves the kind again and draws with states.
TEST_F(RX3CrackDirt, ALaterRendererResolvesTheKindAgain) {
  RX3_Renderer::Shutdown();
  EXPECT_EQ(registrar->GetState(), 255);
  // The address of a local stands in for a window handle; the device is made first, before the
  // renderer is created on it.
  int window = 0;
  ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
  ASSERT_EQ(RX3_Renderer::Create(&window, 0, 0), 1);
  // The fixture's pointer still names the renderer that was shut down, so it has to be replaced
  // before it is used again.
  renderer = RX3_Renderer::Get();
  // Creating a renderer does not fill the table by itself. The first frame does, taking the state
  // from 255 to 0.
  EXPECT_EQ(registrar->GetBlendState(0, 1), nullptr);
  renderer->RunFrame(0, 0);
  EXPECT_EQ(registrar->GetState(), 0);
  CrackDirt material;
  GRD_DrawPacket* packet = Build(material);
  ASSERT_NE(packet, nullptr);
  ASSERT_NE(packet->blend.Get(), nullptr);
  EXPECT_EQ(packet->blend.Get(), registrar->GetBlendState(0, 1));
}

// ---- the packet ----

TEST_F(RX3CrackDirt, AFreshInstanceDrawsTheDefaultTexturesIntoTwoTargets) {
  RX3_Material* made = registrar->Create();
  ASSERT_NE(made, nullptr);
  auto& material = *static_cast<CrackDirt*>(made);
  EXPECT_EQ(material.ComputeFlags(), 0x200u);
  EXPECT_EQ(material.GetFlagsToClear(), 2u);
  GRD_DrawPacket* packet = Build(material);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->technique.effect, registrar->GetState());
  EXPECT_EQ(packet->technique.technique, registrar->GetTechnique(CrackDirt::kTechniqueGBuffer));
  // Diffuse is enabled by default, and that alone sets index bit 0 even with no texture, so the
  // entry is 1 and not 0.
  EXPECT_EQ(packet->blend.Get(), registrar->GetBlendState(0, 1));
  EXPECT_EQ(packet->blend->writeMask, 0x7700u);
  EXPECT_EQ(packet->orWords[0] | packet->orWords[1] | packet->orWords[2] | packet->orWords[3], 0u)
      << "no layer defines";
  const auto samplers = Samplers(packet);
  ASSERT_EQ(samplers.size(), 5u);
  // The samplers are 0 for the normal map, 3 for diffuse, 4 for specular, 5 for the mask and 6 for
  // noise. A layer without a texture still gets a binding, the default texture.
  for (u32 s : {0u, 3u, 4u, 5u, 6u}) EXPECT_EQ(samplers.at(s), renderer->GetDefaultTexture()->GetDeviceTexture()) << s;
  ASSERT_EQ(packet->vertexFloatCount, 1);
  EXPECT_EQ(packet->vertexFloatStart, CrackDirt::kVertexRegister);
  // These two follow from the default fade range, which behaves as start 30 and end 50: -1 / (2500
  // - 900) = -0.000625 and 2500 / 1600 = 1.5625.
  EXPECT_FLOAT_EQ(packet->VertexFloats()[0], -0.000625f);
  EXPECT_FLOAT_EQ(packet->VertexFloats()[1], 1.5625f);
  ASSERT_EQ(packet->pixelFloatCount, 3);
  const f32 rows[3][4] = {{1, 1, 1, 1}, {-1, 0, 1, 2.0f}, {0, 0.5f, -1, 1}};
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 4; ++c) EXPECT_EQ(PixelRow(packet, r)[c], rows[r][c]) << r << c;
  // The instance-colour record for pixel register 19.
  const u32* record = reinterpret_cast<const u32*>(packet->Data());
  // The record starts with one header word, so the register number is the byte at offset 4.
  EXPECT_EQ(record[0], 0x00080007u);
  EXPECT_EQ(packet->Data()[4], 19);
  // The starting 99 shows whether the call really writes its result, since the expected word is 0.
  u32 word = 99;
  material.GetUserWord(&word);
  EXPECT_EQ(word, 0u);
  s8 map[RX3_Material::kSamplerChannels];
  material.GetSamplerMap(map);
  // The index is the channel and the value its sampler, with -1 for a channel the kind doesn't
  // use. Diffuse, normal map and specular appear here; the mask's sampler 5 and the noise's
  // sampler 6 do not.
  const s8 channels[RX3_Material::kSamplerChannels] = {3, -1, 0, -1, 4, -1, -1, -1};
  EXPECT_EQ(std::memcmp(map, channels, sizeof map), 0);
  material.Destroy(0);
}

TEST_F(RX3CrackDirt, UsedLayersChooseTheTargetsAndTheModeChoosesTheGroup) {
  CrackDirt m;
  m.m_Diffuse.texture = Loaded();
  m.m_Specular.texture = Loaded();
  m.m_NormalMap.texture = Loaded();
  m.m_NormalMap.enabled = 1;
  // Mode 11 selects group 2, the Zero/SrcColor one, and is also what brings in the kUnbiasAlbedo
  // define checked below.
  m.m_BlendMode = 11;
  EXPECT_EQ(m.ComputeFlags(), 0x400u);
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  // Entry 7 is 1 for diffuse, 2 for specular and 4 for the normal map, so all four nibbles are
  // written.
  EXPECT_EQ(packet->blend.Get(), registrar->GetBlendState(2, 7));
  EXPECT_EQ(packet->blend->writeMask, 0x7777u);
  // Words 0 and 1 are the vertex shader's defines, low then high, and words 2 and 3 the pixel
  // shader's. These layers matter to the pixel shader alone.
  EXPECT_EQ(packet->orWords[2],
            Bits({CrackDirt::kDiffuse, CrackDirt::kSpecular, CrackDirt::kBump, CrackDirt::kUnbiasAlbedo}));
  EXPECT_EQ(packet->orWords[0], 0u);
  const auto samplers = Samplers(packet);
  EXPECT_EQ(samplers.at(0), m.m_NormalMap.texture->GetDeviceTexture());
  EXPECT_EQ(samplers.at(3), m.m_Diffuse.texture->GetDeviceTexture());
  EXPECT_EQ(samplers.at(4), m.m_Specular.texture->GetDeviceTexture());
  EXPECT_EQ(samplers.at(5), renderer->GetDefaultTexture()->GetDeviceTexture());
  u32 word = 0;
  m.GetUserWord(&word);
  EXPECT_EQ(word, 11u);

  // Forward rendering: its technique and entry 16 of the group, whatever is used.
  renderer->SetForwardMode(true);
  // Forward mode adds 0x20000000 to the flags and leaves the 0x400 as it was.
  EXPECT_EQ(m.ComputeFlags(), 0x20000400u);
  packet = Build(m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->technique.technique, registrar->GetTechnique(CrackDirt::kTechniqueForward));
  EXPECT_EQ(packet->technique.technique, 1);
  EXPECT_EQ(packet->blend.Get(), registrar->GetBlendState(2, 16));
  EXPECT_EQ(packet->blend->writeMask, 0x0707u);
  EXPECT_EQ(packet->VertexFloats()[2], 1.0f);
  // The cases below expect entry 7 again, which forward mode would replace with 16.
  renderer->SetForwardMode(false);

  // Blend mode 5 is additive; every other mode blends by alpha.
  for (u32 mode : {5u, 0u, 1u, 14u}) {
    m.m_BlendMode = mode;
    packet = Build(m);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->blend.Get(), registrar->GetBlendState(mode == 5 ? 1 : 0, 7)) << mode;
    EXPECT_EQ(packet->orWords[2] & Bit(CrackDirt::kUnbiasAlbedo), 0u) << mode;
    m.GetUserWord(&word);
    EXPECT_EQ(word, mode);
  }

  // The diffuse enabled word alone sets bit 0; disabled diffuse leaves target 3 out.
  CrackDirt plain;
  plain.m_Diffuse.enabled = 0;
  plain.m_Specular.texture = Loaded();
  packet = Build(plain);
  ASSERT_NE(packet, nullptr);
  // Specular with its texture gives index bit 1 and the disabled diffuse gives nothing, so the
  // entry is 2.
  EXPECT_EQ(packet->blend.Get(), registrar->GetBlendState(0, 2));
  EXPECT_EQ(packet->blend->writeMask, 0x0770u);
}

TEST_F(RX3CrackDirt, FormatsMaskNoiseAndTheStageAddTheirDefines) {
  CrackDirt m;
  m.m_Diffuse.texture = Loaded(CrackDirt::kFormatDXT1);
  m.m_NormalMap.texture = Loaded(CrackDirt::kFormatBC5);
  m.m_NormalMap.enabled = 1;
  m.m_Mask.texture = Loaded();
  m.m_Noise.texture = Loaded();
  m.m_Noise.enabled = 1;
  m.m_UV2Details = 1;
  // A modifier on the stage has two effects checked below: the kUVTransform define and a slot
  // block with room for one.
  ASSERT_NE(m.m_Stage.AddModifier("RX3_UVModifier_Rotation"), nullptr);
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  // The texture format adds a define of its own next to that of its layer: DXT1 for diffuse, BC5
  // for the normal map.
  EXPECT_EQ(packet->orWords[2], Bits({CrackDirt::kDiffuse, CrackDirt::kDxt1Diffuse, CrackDirt::kBump,
                                      CrackDirt::kNormalMapBC5, CrackDirt::kMask, CrackDirt::kNoise}));
  // The mask is needed by both shaders, whereas the UV2 and transform defines go to the vertex
  // shader alone.
  EXPECT_EQ(packet->orWords[0], Bits({CrackDirt::kMask, CrackDirt::kUV2Details, CrackDirt::kUVTransform}));
  ASSERT_NE(packet->SlotBlock(), nullptr);
  EXPECT_EQ(packet->SlotBlock()->GetCapacity(), 1u);
  const auto samplers = Samplers(packet);
  EXPECT_EQ(samplers.at(5), m.m_Mask.texture->GetDeviceTexture());
  EXPECT_EQ(samplers.at(6), m.m_Noise.texture->GetDeviceTexture());

  // Disabled layers bind the default texture and drop their defines.
  m.m_NormalMap.enabled = 0;
  // The textures stay set; clearing the enabled word is enough to take a layer out, together with
  // its format define.
  m.m_Mask.enabled = 0;
  packet = Build(m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->orWords[2] & Bits({CrackDirt::kBump, CrackDirt::kNormalMapBC5, CrackDirt::kMask}), 0u);
  EXPECT_EQ(Samplers(packet).at(0), renderer->GetDefaultTexture()->GetDeviceTexture());
}

TEST_F(RX3CrackDirt, FadeConstantsStayFiniteAndSpecularAloneLightsTheFirstTwoChannels) {
  // The constants are x = -1 / (end² - start²) and y = end² / (end² - start²), so x * d² + y is 1
  // at distance d = start and 0 at d = end. For 30 and 50, 900 * -0.000625 + 1.5625 = 1.
  struct Case {
    f32 start, end, x, y;
  };
  // A start at or past the end is pulled back to 0.001 below it, so 50 and 80 both become 49.999
  // and the divisor is about 0.1 instead of zero or negative. With -10 and 10 the squares are
  // equal, and the zero span is replaced by 1, giving -1 and 100.
  const Case cases[] = {
      {30.0f, 50.0f, -0.000625f, 1.5625f},
      {50.0f, 50.0f, -1.0f / (2500.0f - 49.999f * 49.999f), 2500.0f / (2500.0f - 49.999f * 49.999f)},
      {80.0f, 50.0f, -1.0f / (2500.0f - 49.999f * 49.999f), 2500.0f / (2500.0f - 49.999f * 49.999f)},
      {-10.0f, 10.0f, -1.0f, 100.0f},  // no span: taken as 1
  };
  for (const Case& c : cases) {
    CrackDirt m;
    m.m_FadeStart = c.start;
    m.m_FadeEnd = c.end;
    GRD_DrawPacket* packet = Build(m);
    ASSERT_NE(packet, nullptr);
    const f32* fade = packet->VertexFloats();
    EXPECT_TRUE(std::isfinite(fade[0]) && std::isfinite(fade[1])) << c.start;
    // The tolerance is a thousandth of the expected value, because y runs from 1.5625 to about
    // 25000 and one absolute limit would not suit both.
    EXPECT_NEAR(fade[0], c.x, std::fabs(c.x) * 1e-3f) << c.start;
    EXPECT_NEAR(fade[1], c.y, std::fabs(c.y) * 1e-3f) << c.start;
  }

  CrackDirt m;
  m.m_Specular.texture = Loaded();
  const f32 colour[4] = {0.5f, 0.25f, 0.75f, 0.125f};
  std::memcpy(m.m_Diffuse.colour, colour, sizeof colour);
  m.m_Diffuse.intensity = 2.0f;
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  // Colour times intensity would be {1.0, 0.5, 1.5, 0.25}. With specular but no diffuse texture
  // the first two channels are replaced by 1. Red comes out as 1 either way, so green is the
  // channel that tells the two cases apart.
  const f32 expected[4] = {1.0f, 1.0f, 1.5f, 0.25f};
  EXPECT_EQ(std::memcmp(PixelRow(packet, 0), expected, sizeof expected), 0);
  m.m_Diffuse.texture = Loaded();
  packet = Build(m);
  ASSERT_NE(packet, nullptr);
  const f32 withDiffuse[4] = {1.0f, 0.5f, 1.5f, 0.25f};
  EXPECT_EQ(std::memcmp(PixelRow(packet, 0), withDiffuse, sizeof withDiffuse), 0);
}

// ---- the file ----

TEST_F(RX3CrackDirt, FileVersionsAddTheirBlocks) {
  // Version 10: everything, the keys requested into their references.
  CrackDirt m;
  const CrackDirtBytes full = CrackDirtFile(10);
  u32 end = 0;
  ASSERT_TRUE(Read(m, full, &end));
  // Ending exactly at the payload's size shows that no field was skipped or read twice.
  EXPECT_EQ(end, full.data.size());
  EXPECT_EQ(m.m_UV2Details, 1u);
  const f32 diffuse[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(std::memcmp(m.m_Diffuse.colour, diffuse, sizeof diffuse), 0);
  EXPECT_EQ(m.m_Diffuse.intensity, 2.0f);
  EXPECT_EQ(m.m_Specular.colour[0], 0.5f);
  EXPECT_EQ(m.m_Specular.intensity, 3.0f);
  const f32 four[4] = {11, 12, 13, 14};
  EXPECT_EQ(std::memcmp(m.m_Unused4, four, sizeof four), 0);
  const f32 normal[5] = {20, 21, 22, 23, 24};
  EXPECT_EQ(std::memcmp(m.m_NormalMap.values, normal, sizeof normal), 0) << "read as 3, 2, 0, 1, 4";
  EXPECT_EQ(m.m_NormalMap.enabled, 1u);
  EXPECT_EQ(m.m_OverallFactor, 0.75f);
  EXPECT_EQ(m.m_Unused2[0], 7.0f);
  EXPECT_EQ(m.m_BlendMode, 11u);
  EXPECT_EQ(m.m_FadeStart, 10.0f);
  EXPECT_EQ(m.m_FadeEnd, 20.0f);
  EXPECT_EQ(m.m_Unused3[2], 33u);
  EXPECT_EQ(m.m_ThresholdCentre, 0.25f);
  EXPECT_EQ(m.m_ThresholdWidth, 0.125f);
  const f32 noise[3] = {4, 5, 6};
  EXPECT_EQ(std::memcmp(m.m_Noise.values, noise, sizeof noise), 0);
  EXPECT_EQ(m.m_Noise.enabled, 1u);
  // The loader records a key per texture reference, keyed by the reference's address. The set
  // ignores that address; the check on the noise texture below ties one key to its own reference.
  std::set<u32> keys;
  for (const auto& [slot, key] : loader.requests) keys.insert(key);
  EXPECT_EQ(keys, (std::set<u32>{0x301, 0x302, 0x303, 0x304, 0x305}));
  EXPECT_EQ(loader.requests.at(reinterpret_cast<u32*>(&m.m_Noise.texture)), 0x305u);

  // Version 9: no noise block; version 8: no three words either; version 7: the normal
  // values keep their defaults.
  for (u32 version : {9u, 8u, 7u}) {
    CrackDirt v;
    const CrackDirtBytes bytes = CrackDirtFile(version);
    ASSERT_TRUE(Read(v, bytes, &end)) << version;
    EXPECT_EQ(end, bytes.data.size()) << version;
    EXPECT_EQ(v.m_Noise.enabled, 0u) << version;
    const f32 defaults[3] = {2.0f, 0.5f, 0.0f};
    EXPECT_EQ(std::memcmp(v.m_Noise.values, defaults, sizeof defaults), 0) << version;
    EXPECT_EQ(v.m_ThresholdCentre, 0.5f);
    EXPECT_EQ(v.m_Unused3[0], version >= 9 ? 31u : 0u);
    // 20 is what the payload holds for values[0], while 1 is the default that stays when the block
    // is absent.
    EXPECT_EQ(v.m_NormalMap.values[0], version >= 8 ? 20.0f : 1.0f) << version;
    // The fade end is stored after the normal values, so reading 20 at version 7 also shows that
    // the missing block shifted nothing.
    EXPECT_EQ(v.m_FadeEnd, 20.0f);
  }

  // Older versions read the version word only; a short stream fails.
  CrackDirt old;
  CrackDirtBytes six;
  // The word after the version is 1 on purpose: if it were read, m_UV2Details would become 1 and
  // the end would lie past 4.
  six.U32(6).U32(1).U32(2);
  ASSERT_TRUE(Read(old, six, &end));
  EXPECT_EQ(end, 4u);
  EXPECT_EQ(old.m_UV2Details, 0u);
  CrackDirtBytes cut = CrackDirtFile(10);
  // Two bytes less leaves half of the last float, so the read fails on the final field.
  cut.data.resize(cut.data.size() - 2);
  CrackDirt shortened;
  EXPECT_FALSE(Read(shortened, cut));
}

// ---- parameters, copies and textures ----

TEST_F(RX3CrackDirt, ParametersCopiesAndTexturesGoTogether) {
  CrackDirt m;
  // Ids 2 and 0x10006 reach the same value, the fourth diffuse colour component, so what is set
  // through one is read through the other. The id 0x10001 isn't known and gives -1.
  EXPECT_EQ(m.SetFloat(2, 0.25f), 1u);
  EXPECT_EQ(m.m_Diffuse.colour[3], 0.25f);
  EXPECT_EQ(m.GetFloat(0x10006), 0.25f);
  EXPECT_EQ(m.SetFloat(0x10006, 0.5f), 1u);
  EXPECT_EQ(m.GetFloat(2), 0.5f);
  EXPECT_EQ(m.GetFloat(0x10001), -1.0f);

  m.m_Diffuse.texture = Loaded();
  m.m_Mask.texture = Loaded();
  m.m_Specular.texture = Loaded();
  m.m_NormalMap.texture = Loaded();
  m.m_Noise.texture = Loaded();
  m.m_FadeEnd = 70.0f;
  ASSERT_NE(m.m_Stage.AddModifier("RX3_UVModifier_Scale"), nullptr);
  RX3_MainTextureInfo main;
  m.GetMainTexture(main);
  EXPECT_EQ(main.texture, m.m_Diffuse.texture.Get());
  EXPECT_EQ(main.stage, &m.m_Stage);

  RX3_Material* clone = m.Clone(0);
  ASSERT_NE(clone, nullptr);
  auto* copy = static_cast<CrackDirt*>(clone);
  EXPECT_EQ(copy->m_FadeEnd, 70.0f);
  // A clone points at the same textures but gets modifiers of its own, so changing one stage can't
  // affect the other.
  EXPECT_EQ(copy->m_Noise.texture.Get(), m.m_Noise.texture.Get());
  ASSERT_EQ(copy->m_Stage.GetModifierCount(), 1u);
  EXPECT_NE(copy->m_Stage.GetModifier(0), m.m_Stage.GetModifier(0)) << "cloned";

  PointerArray collected;
  m.CollectResources(collected);
  ASSERT_EQ(collected.Count(), 5u);
  const RX3_Texture* order[5] = {m.m_Diffuse.texture.Get(), m.m_Mask.texture.Get(), m.m_Specular.texture.Get(),
                                 m.m_NormalMap.texture.Get(), m.m_Noise.texture.Get()};
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(collected[i], order[i]) << i;
  const u32 before = RX3_TextureTable::GetSlotCount();
  m.Prepare();
  // Prepare takes one slot in the table for each of the five textures.
  EXPECT_EQ(RX3_TextureTable::GetSlotCount(), before + 5);
  clone->Destroy(1);
  // Destroying with 1 gives every texture back to the loader once, five in all.
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(loader.releases[collected[i]], 1) << i;

  // Back to the defaults: fields, stage and the blend mode in use.
  m.m_BlendMode = 5;
  // Building with mode 5 puts a packet and a user word in place, so the checks below can show that
  // both are reset.
  ASSERT_NE(Build(m), nullptr);
  m.ReleaseDrawPackets();
  EXPECT_EQ(m.GetDrawPacket(0), nullptr);
  EXPECT_EQ(m.m_Diffuse.texture.Get(), nullptr);
  EXPECT_EQ(m.m_FadeEnd, 50.0f);
  EXPECT_EQ(m.m_Stage.GetModifierCount(), 0u);
  u32 word = 9;
  m.GetUserWord(&word);
  EXPECT_EQ(word, 0u);
}

}  // namespace
