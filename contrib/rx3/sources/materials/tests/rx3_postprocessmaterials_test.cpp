/*
 * Tests three post-process material kinds, LDR bloom, post-process mask and refraction, on a real
 * renderer with a recording device. The fixture starts the renderer, supplies small effect sources
 * and resolves each kind's registrar, which the tests then use to make instances. A typical test
 * sets fields or loads a byte payload, forces a packet build and compares the packet's samplers,
 * float registers, define words and blend state with expected values. The last test carries the
 * materials' flags words through a material set into the pipeline's render lists. The
 * probe-lighting define and the game time are global, so the fixture sets them before each test
 * and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/materials/rx3_ldrbloom.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_postprocessmask.h"
#include "contrib/rx3/sources/materials/rx3_refraction.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/materials/tests/rx3_materialtestfixture.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"

namespace {

using Bloom = RX3_material_LDRBloom;
using Mask = RX3_material_PostProcessMask;
using Refraction = RX3_material_Refraction;

// The probe-lighting define as the tests set it, a bit no kind define takes.
const GRD_DefineMask kPostMaterialsShMask(0, 0x40000000);

// Payload bytes in the stream's byte order (little-endian).
struct PostMaterialsBytes : RX3_MaterialTestBytes<PostMaterialsBytes> {
  // A stage record of the oldest form: its version word alone.
  PostMaterialsBytes& Stage() { return U32(5); }
};

// Reads the bytes into the material; answers the result, the stream position to `end`.
bool PostMaterialsRead(RX3_Material& m, const PostMaterialsBytes& bytes, u32* end) {
  MemoryStream stream(const_cast<u8*>(bytes.data.data()), static_cast<u32>(bytes.data.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  // The result is held back so that the position can be taken after the load; `end` is therefore
  // written on a failed load too.
  const bool ok = m.Load(reader, header);
  *end = stream.Tell();
  return ok;
}

// Builds an effect that mentions each refraction define in an empty #ifdef block, so the names
// occur in the source without changing the technique. SetUp checks afterwards that each define
// received a bit.
std::string PostMaterialsRefractionSource() {
  std::string source;
  for (const char* name : Refraction::kDefineNames) source += std::string("#ifdef ") + name + "\n#endif\n";
  return source + "technique tech_Refraction { }\n";
}

// The real renderer on the recording device with the three kinds' effects resolved, the
// test loader published and the probe-lighting define set.
class RX3PostProcessMaterials : public RX3_MaterialTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside a helper returns from that helper alone. The wrapper makes SetUp
    // stop as well, before it uses a renderer that did not start.
    ASSERT_NO_FATAL_FAILURE(StartRenderer());
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    // Saved before the overwrite because the define table is global; TearDown puts the value back
    // for the tests that follow.
    m_SavedSh = RX3_GlobalDefineMasks[RX3_kUseSh];
    RX3_GlobalDefineMasks[RX3_kUseSh] = kPostMaterialsShMask;
    // One effect file holds the techniques of both bloom and mask. The mask packet test relies on
    // this when it checks that the two kinds resolve to different techniques.
    AddEffect("postprocess/LDRBloom_3DPass.fx", "technique tech_RenderBloom3D { }\ntechnique tech_RenderMask { }\n");
    AddEffect("postprocess/refraction_3DPass.fx", PostMaterialsRefractionSource());
    UseEffects();
    for (const char* name : {"RX3_material_LDRBloom", "RX3_material_PostProcessMask", "RX3_material_Refraction"}) {
      RX3_MatTemplate* registrar = RX3_MatTemplate::Find(name);
      ASSERT_NE(registrar, nullptr) << name;
      // Instances come from the registrar, and the tests compare packets with its state,
      // techniques and defines, so it must be resolved before a test body runs. The list built
      // here is what TearDown passes to StopRenderer.
      registrar->Resolve();
      ASSERT_TRUE(registrar->IsResolved()) << name;
      m_Registrars.push_back(registrar);
    }
    // Guards Has(): an empty define would make its test (mask & 0) == 0, which holds for every
    // mask, so checks that a define is present would pass without proving anything.
    for (u32 i = 0; i < Refraction::kDefineCount; ++i)
      ASSERT_FALSE(Refraction::FindTemplate()->GetDefine(i).IsEmpty()) << Refraction::kDefineNames[i];
    FrameTimer::SetGameTime(0.0f);
  }
  void TearDown() override {
    FrameTimer::SetGameTime(0.0f);
    RX3_GlobalDefineMasks[RX3_kUseSh] = m_SavedSh;
    StopRenderer(m_Registrars);
  }
  // A new instance of the kind as its registrar makes it (reset to its defaults).
  template <typename Kind>
  static Kind* Make() {
    // The cast to Kind is unchecked, so the class name is compared first. These are non-fatal
    // expectations and a null result is still returned, which is why callers assert on the
    // pointer.
    RX3_Material* material = Kind::FindTemplate()->Create();
    EXPECT_NE(material, nullptr);
    EXPECT_STREQ(material ? material->GetClassName() : "", Kind::FindTemplate()->GetClassName());
    return static_cast<Kind*>(material);
  }
  // Invalidates and answers the rebuilt packet of slot 0.
  static GRD_DrawPacket* Build(RX3_Material& material) {
    // Without the invalidation UpdateDrawPackets may keep the packet it has and return 0, and a
    // changed field would not show up in the packet.
    material.InvalidateDrawPackets();
    material.UpdateDrawPackets();
    return material.GetDrawPacket(0);
  }
  // Copies four floats into a vector so that EXPECT_EQ compares and prints values; comparing the
  // raw pointers would compare addresses.
  static std::vector<f32> Row(const f32* values) { return {values[0], values[1], values[2], values[3]}; }
  GRD_Texture* DefaultTexture() const { return renderer->GetDefaultTexture()->GetDeviceTexture(); }
  // The packet's or words hold two define masks in sequence: words 0 and 1 are the vertex shader's
  // low and high halves, words 2 and 3 the pixel shader's.
  static GRD_DefineMask VertexDefines(const GRD_DrawPacket* p) { return {p->orWords[0], p->orWords[1]}; }
  static GRD_DefineMask PixelDefines(const GRD_DrawPacket* p) { return {p->orWords[2], p->orWords[3]}; }
  // Answers true when all bits of the define are set in both halves of the mask. Other defines in
  // the mask do not matter.
  static bool Has(const GRD_DefineMask& mask, Refraction::Define define) {
    const GRD_DefineMask bit = Refraction::FindTemplate()->GetDefine(define);
    return (mask.low & bit.low) == bit.low && (mask.high & bit.high) == bit.high;
  }

  RX3_DeferredPipeline* pipeline = nullptr;

 private:
  GRD_DefineMask m_SavedSh;
  std::vector<RX3_MatTemplate*> m_Registrars;
};

// ---- post-process mask ----

TEST_F(RX3PostProcessMaterials, MaskModesGiveTheRegisterTheWriteMaskAndTheRequests) {
  struct Case {
    const char* what;
    u32 red, green, blue;
    bool hidden;
    f32 reg[4];
    s32 state;  // the write-mask state, or -1 for the special state
    u32 before, after;
  };
  // Each channel owns request bits: red 0x1 and 0x2, green 0x4 and 0x8, blue 0x10, 0x20 and 0x40.
  // A known mode sets one bit of its channel and clears the others. Red 1 with green 2 over 0x6
  // clears 0x2 and 0x4 and sets 0x1 and 0x8, giving 0x9. Hiding the material drops the blue part
  // alone: 0x2A becomes 0x25, with 0x20 left as it was. Unknown modes leave the requests, the
  // neutral 0.5 values and write state 0 untouched.
  const Case cases[] = {
      {"red 1, green 2", 1, 2, 0, false, {1.0f, 0.0f, 0.5f, 0.5f}, 3, 0x6, 0x9},
      {"blue 4 over red 1", 1, 0, 4, false, {0.5f, 0.5f, 0.0f, 0.0f}, -1, 0x20, 0x41},
      {"hidden blue 1", 1, 1, 1, true, {1.0f, 1.0f, 0.5f, 0.5f}, 3, 0x2A, 0x25},
      {"blue 1", 0, 0, 1, false, {0.5f, 0.5f, 1.0f, 0.5f}, 4, 0x20, 0x10},
      {"blue 2", 0, 0, 2, false, {0.5f, 0.5f, 0.0f, 0.5f}, 4, 0x50, 0x20},
      {"blue 3", 2, 0, 3, false, {0.0f, 0.5f, 0.0f, 1.0f}, 9, 0x21, 0x12},
      {"unknown modes", 5, 7, 9, false, {0.5f, 0.5f, 0.5f, 0.5f}, 0, 0x2A, 0x2A},
  };
  for (const Case& c : cases) {
    Mask* m = Make<Mask>();
    ASSERT_NE(m, nullptr);
    m->m_RedMode = c.red;
    m->m_GreenMode = c.green;
    m->m_BlueMode = c.blue;
    if (c.hidden) m->m_Options |= RX3_Material::kOptionHidden;
    // Seeded before the build because the update edits the bits already there. The seeds hold bits
    // that the case must clear, so a missing clear shows as clearly as a missing set.
    pipeline->SetViewMaskRequests(c.before);
    GRD_DrawPacket* packet = Build(*m);
    ASSERT_NE(packet, nullptr) << c.what;
    ASSERT_EQ(packet->vertexFloatCount, 1) << c.what;
    EXPECT_EQ(packet->vertexFloatStart, Mask::kVertexRegister);
    EXPECT_EQ(Row(packet->VertexFloats()), Row(c.reg)) << c.what;
    // Ordinary states are indexed by their channel bits, red 1, green 2, blue 4, alpha 8. Blue
    // mode 3 with red 2 writes red and alpha, hence state 9. Blue mode 4 uses the special blending
    // state instead, whatever red asks for.
    const u32 index = c.state < 0 ? Mask::kSpecialState : static_cast<u32>(c.state);
    EXPECT_EQ(packet->blend.Get(), m->GetState(index)) << c.what;
    EXPECT_EQ(pipeline->GetViewMaskRequests(), c.after) << c.what;
    // The requests are written on every call, also without a rebuild.
    pipeline->SetViewMaskRequests(c.before);
    EXPECT_EQ(m->UpdateDrawPackets(), 0u);
    EXPECT_EQ(pipeline->GetViewMaskRequests(), c.after) << c.what;
    m->Destroy(0);
  }
}

TEST_F(RX3PostProcessMaterials, MaskStatesFollowTheChannelsAndAreHeldOnceEach) {
  Mask* first = Make<Mask>();
  ASSERT_NE(first, nullptr);
  for (u32 m = 0; m < Mask::kWriteMaskStates; ++m) {
    const GRD_BlendState* state = first->GetState(m);
    ASSERT_NE(state, nullptr) << m;
    // Each channel bit is repeated in all four nibbles of the write mask. For m = 5, red and blue,
    // the result is 0x1111 | 0x4444 = 0x5555.
    u32 expected = 0;
    if (m & 1) expected |= 0x1111;
    if (m & 2) expected |= 0x2222;
    if (m & 4) expected |= 0x4444;
    if (m & 8) expected |= 0x8888;
    EXPECT_EQ(state->writeMask, expected) << m;
    EXPECT_FALSE(state->desc.IsEnabled()) << m;
  }
  const GRD_BlendState* special = first->GetState(Mask::kSpecialState);
  ASSERT_NE(special, nullptr);
  EXPECT_TRUE(special->desc.IsEnabled());
  EXPECT_EQ(special->sourceBlend, 7u) << "D3DBLEND_DESTALPHA";
  EXPECT_EQ(special->destinationBlend, 8u) << "D3DBLEND_INVDESTALPHA";
  EXPECT_EQ(special->blendOp, 1u) << "D3DBLENDOP_ADD";
  // The special state writes blue alone. With these factors the new blue is source x destination
  // alpha + old blue x (1 - destination alpha), so a destination alpha of 0 keeps the old value
  // and 1 replaces it.
  EXPECT_EQ(special->writeMask, 0x4444u);

  u32 uses[Mask::kStates];
  // The counts are taken as a baseline while the first instance is alive. Later checks compare
  // differences, so other holders of a state do not disturb them.
  for (u32 i = 0; i < Mask::kStates; ++i) uses[i] = first->GetState(i)->GetUseCount();
  // A second instance shares the cache's states, one use each, however often it resets.
  Mask* second = Make<Mask>();
  ASSERT_NE(second, nullptr);
  // ReleaseDrawPackets also resets the material to its defaults. Repeating it shows that a reset
  // does not pile up extra uses on states the instance already holds.
  for (int reset = 0; reset < 3; ++reset) second->ReleaseDrawPackets();
  for (u32 i = 0; i < Mask::kStates; ++i) {
    EXPECT_EQ(second->GetState(i), first->GetState(i)) << i;
    EXPECT_EQ(first->GetState(i)->GetUseCount(), uses[i] + 1) << i;
  }
  // A clone takes its own uses.
  RX3_Material* clone = second->Clone(0);
  ASSERT_NE(clone, nullptr);
  for (u32 i = 0; i < Mask::kStates; ++i) EXPECT_EQ(first->GetState(i)->GetUseCount(), uses[i] + 2) << i;
  // Destroy, then the destructor it ends in, give each use back once.
  clone->Destroy(0);
  // The clone was destroyed with argument 0 and this one with 1; the state uses must come back in
  // both cases.
  second->Destroy(1);
  for (u32 i = 0; i < Mask::kStates; ++i) EXPECT_EQ(first->GetState(i)->GetUseCount(), uses[i]) << i;
  first->Destroy(0);
}

TEST_F(RX3PostProcessMaterials, ADisabledMaskLeavesTheListAndStopsWritingBlue) {
  Mask* m = Make<Mask>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_Flags, Mask::kResetFlags);
  EXPECT_EQ(m->GetFlagsToClear(), 2u);
  m->m_BlueMode = 1;
  // 0x80 is present in either case, while 0x80000 stands for the enabled mask: 0x80 | 0x80000 =
  // 0x80080. Disabling leaves 0x80.
  EXPECT_EQ(m->ComputeFlags(), 0x80080u);
  GRD_DrawPacket* packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->blend.Get(), m->GetState(4));

  EXPECT_EQ(m->SetInt(Mask::kParamEnabled, 0), 1u);
  EXPECT_EQ(m->m_Enabled, 0u);
  EXPECT_EQ(m->ComputeFlags(), 0x80u);
  packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  // m_BlueMode is still 1 here, so the switch alone takes blue out of the write mask, moving from
  // state 4 to state 0, and returns the blue register value to the neutral 0.5.
  EXPECT_EQ(packet->blend.Get(), m->GetState(0)) << "blue is not written";
  EXPECT_EQ(packet->VertexFloats()[2], 0.5f);
  // Any non-zero value is stored as 1, so the field stays a clean 0 or 1 after SetInt.
  m->SetInt(Mask::kParamEnabled, 7);
  EXPECT_EQ(m->m_Enabled, 1u);
  EXPECT_EQ(m->ComputeFlags(), 0x80080u);
  m->Destroy(0);
}

TEST_F(RX3PostProcessMaterials, MaskPacketBindsTheDefaultTextureAndForbidsProbeLighting) {
  Mask* m = Make<Mask>();
  ASSERT_NE(m, nullptr);
  // A real texture is assigned so that the sampler check below means something: the packet must
  // bind the default texture even though the material holds one of its own.
  m->m_Texture = Loaded();
  // A non-zero tag makes the common finish write a tag record into the packet head, which the
  // headBytes check below looks for.
  m->m_PacketTag = 5;
  GRD_DrawPacket* packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->technique.effect, Mask::FindTemplate()->GetState());
  EXPECT_EQ(packet->technique.technique, Mask::FindTemplate()->GetTechnique(0));
  EXPECT_NE(packet->technique.technique, Bloom::FindTemplate()->GetTechnique(0)) << "tech_RenderMask";
  const auto samplers = Samplers(packet);
  ASSERT_EQ(samplers.size(), 1u);
  EXPECT_EQ(samplers.at(Mask::kSampler), DefaultTexture()) << "the mask texture is never bound";
  // The probe-lighting bit lies in the high half of the mask, so only words 1 and 3 matter. Word 3
  // masks the pixel defines and must have the bit cleared; word 1 masks the vertex defines and
  // must keep it.
  EXPECT_EQ(packet->andWords[3] & kPostMaterialsShMask.high, 0u);
  EXPECT_EQ(packet->andWords[1] & kPostMaterialsShMask.high, kPostMaterialsShMask.high) << "the vertex side keeps it";
  EXPECT_EQ(packet->headBytes, RX3_Material::kTagRecordBytes) << "the common finish adds the tag record";
  EXPECT_EQ(m->m_LastBuildFrame, renderer->GetSceneCounter());
  // The mask texture is registered, collected and released like any texture.
  PointerArray collected;
  m->CollectResources(collected);
  ASSERT_EQ(collected.Count(), 1u);
  EXPECT_EQ(collected[0], m->m_Texture.Get());
  // The raw pointer is saved before Destroy, since the member goes away with the material.
  // Afterwards it serves as a key into the loader's release counts and is not dereferenced.
  RX3_Texture* texture = m->m_Texture.Get();
  m->Destroy(1);
  EXPECT_EQ(loader.releases[texture], 1);
}

TEST_F(RX3PostProcessMaterials, MaskFileVersionsConvertTheirModes) {
  struct Case {
    u32 version;
    std::vector<u32> words;
    u32 red, green, blue;
  };
  // Version 2 stores two switches each for red and green: the first gives mode 1, the second alone
  // gives mode 2, neither gives 0. The words 0, 1, 1, 0 thus become red 2 and green 1, and 1, 1,
  // 0, 0 becomes red 1 because the first switch wins. Version 3 stores the red and green modes
  // directly, and version 4 adds blue. Blue is 0 for the older versions.
  const Case cases[] = {
      {2, {0, 1, 1, 0}, 2, 1, 0},
      {2, {1, 1, 0, 0}, 1, 0, 0},
      {3, {1, 2}, 1, 2, 0},
      {4, {2, 1, 3}, 2, 1, 3},
  };
  for (const Case& c : cases) {
    Mask* m = Make<Mask>();
    ASSERT_NE(m, nullptr);
    PostMaterialsBytes bytes;
    // The payload order is version, texture id, mode words, then the stage record. The id is
    // handed to the loader rather than kept as a field.
    bytes.U32(c.version).U32(0x51);
    for (u32 w : c.words) bytes.U32(w);
    bytes.Stage();
    u32 end = 0;
    EXPECT_TRUE(PostMaterialsRead(*m, bytes, &end)) << c.version;
    EXPECT_EQ(end, bytes.data.size()) << c.version;
    EXPECT_EQ(m->m_RedMode, c.red) << c.version;
    EXPECT_EQ(m->m_GreenMode, c.green) << c.version;
    EXPECT_EQ(m->m_BlueMode, c.blue) << c.version;
    // The test loader records each request under the address of the reference to be filled, so
    // this proves both the id and the member it was meant for.
    EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&m->m_Texture)], 0x51u);
    // Six bytes remove the whole four-byte stage record and half of the last mode word, so the
    // load runs out of data in the middle of a mode.
    bytes.data.resize(bytes.data.size() - 6);
    EXPECT_FALSE(PostMaterialsRead(*m, bytes, &end)) << "a short payload fails";
    m->Destroy(0);
  }
}

// ---- LDR bloom ----

TEST_F(RX3PostProcessMaterials, BloomFileVersionsAndTheTextureSwitch) {
  Bloom* b = Make<Bloom>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ComputeFlags(), 0x100000u);
  EXPECT_EQ(b->GetFlagsToClear(), 2u);
  PostMaterialsBytes v0;
  // Version 0 holds the texture id, four colour floats and the stage, with no intensity and no
  // texture switch. These take 1.0 and 0, so the texture is requested but not bound.
  v0.U32(0).U32(0x77).F32(0.5f).F32(0.25f).F32(2.0f).F32(1.0f).Stage();
  u32 end = 0;
  ASSERT_TRUE(PostMaterialsRead(*b, v0, &end));
  EXPECT_EQ(end, v0.data.size());
  EXPECT_EQ(b->m_Intensity, 1.0f);
  EXPECT_EQ(b->m_TextureEnabled, 0u);
  EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&b->m_Texture)], 0x77u);
  b->m_Texture = Loaded();  // as the loader would deliver it
  GRD_DrawPacket* packet = Build(*b);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->technique.technique, Bloom::FindTemplate()->GetTechnique(0));
  auto samplers = Samplers(packet);
  ASSERT_EQ(samplers.size(), 1u);
  EXPECT_EQ(samplers.at(Bloom::kSampler), DefaultTexture()) << "texture enabled 0";
  ASSERT_EQ(packet->vertexFloatCount, 1);
  EXPECT_EQ(packet->vertexFloatStart, Bloom::kVertexRegister);
  EXPECT_EQ(Row(packet->VertexFloats()), (std::vector<f32>{0.5f, 0.25f, 2.0f, 1.0f}));

  PostMaterialsBytes v2;
  // Version 2 places the intensity after the colour and the texture switch after the stage record.
  // The material is reused, so fields left over from the first load must be overwritten.
  v2.U32(2).U32(0).F32(0.5f).F32(0.25f).F32(2.0f).F32(1.0f).F32(4.0f).Stage().U32(1);
  ASSERT_TRUE(PostMaterialsRead(*b, v2, &end));
  EXPECT_EQ(end, v2.data.size());
  EXPECT_EQ(b->m_Intensity, 4.0f);
  EXPECT_EQ(b->m_TextureEnabled, 1u);
  packet = Build(*b);
  ASSERT_NE(packet, nullptr);
  samplers = Samplers(packet);
  // The payload's texture id is 0, so the texture bound here is the one assigned by hand above.
  // The switch alone decides between it and the default texture.
  EXPECT_EQ(samplers.at(Bloom::kSampler), b->m_Texture->GetDeviceTexture());
  // All four components are scaled, alpha included: 0.5, 0.25, 2 and 1 times 4 give 2, 1, 8 and 4.
  EXPECT_EQ(Row(packet->VertexFloats()), (std::vector<f32>{2.0f, 1.0f, 8.0f, 4.0f})) << "colour x intensity";
  b->Destroy(0);
}

TEST_F(RX3PostProcessMaterials, AHiddenBloomStillDrawsWithoutTheCommonFinish) {
  Bloom* b = Make<Bloom>();
  ASSERT_NE(b, nullptr);
  b->m_Options |= RX3_Material::kOptionHidden;
  b->m_PacketTag = 3;
  // An arbitrary marker. The common finish would replace it with the scene counter, as the mask
  // packet test shows, so finding it unchanged after the build proves that the finish was skipped.
  b->m_LastBuildFrame = 12345;
  GRD_DrawPacket* packet = Build(*b);
  ASSERT_NE(packet, nullptr);
  EXPECT_TRUE(packet->flags & GRD_DrawPacket::kEnabled);
  EXPECT_EQ(packet->headBytes, 0u) << "no tag record";
  EXPECT_EQ(b->m_LastBuildFrame, 12345u);
  EXPECT_EQ(packet->maskTexture.Get(), nullptr);
  b->Destroy(0);
}

TEST_F(RX3PostProcessMaterials, BloomParametersAndItsStage) {
  Bloom* b = Make<Bloom>();
  ASSERT_NE(b, nullptr);
  // The setter swaps the first and third components when storing, so 0.1, 0.2, 0.3, 0.4 is held as
  // 0.3, 0.2, 0.1, 0.4. A colour loaded from a file is not swapped.
  EXPECT_EQ(b->SetFloat4(Bloom::kParamColour, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
  EXPECT_EQ(Row(b->m_Colour), (std::vector<f32>{0.3f, 0.2f, 0.1f, 0.4f}));
  EXPECT_EQ(b->SetFloat(Bloom::kParamIntensity, 3.0f), 1u);
  EXPECT_EQ(b->GetFloat(Bloom::kParamIntensity), 3.0f);
  // An id that nothing answers reads as -1.0.
  EXPECT_EQ(b->GetFloat(0xA0003), -1.0f);
  // A stage with a modifier asks for one transform block; a copy clones it.
  ASSERT_NE(b->m_Stage.AddModifier("RX3_UVModifier_Scale"), nullptr);
  GRD_DrawPacket* packet = Build(*b);
  ASSERT_NE(packet, nullptr);
  ASSERT_NE(packet->SlotBlock(), nullptr);
  EXPECT_EQ(packet->SlotBlock()->GetCapacity(), 1u);
  // Cleared first so that a dirty bit seen afterwards can come only from InvalidateDrawPackets,
  // which must pass the invalidation on to the stage.
  b->m_Stage.m_State = 0;
  b->InvalidateDrawPackets();
  EXPECT_TRUE(b->m_Stage.m_State & RX3_TextureStage::kDirty);
  RX3_Material* clone = b->Clone(0);
  ASSERT_NE(clone, nullptr);
  auto* copy = static_cast<Bloom*>(clone);
  EXPECT_EQ(copy->m_Intensity, 3.0f);
  ASSERT_EQ(copy->m_Stage.GetModifierCount(), 1u);
  // The copy needs modifier objects of its own. With shared pointers, editing or destroying one
  // material would affect the other.
  EXPECT_NE(copy->m_Stage.GetModifier(0), b->m_Stage.GetModifier(0));
  // A reset keeps the texture and empties the stage.
  b->m_Texture = Loaded();
  b->ReleaseDrawPackets();
  EXPECT_EQ(b->m_Intensity, 1.0f);
  EXPECT_EQ(b->m_Stage.GetModifierCount(), 0u);
  EXPECT_NE(b->m_Texture.Get(), nullptr);
  clone->Destroy(0);
  b->Destroy(0);
}

// ---- refraction ----

TEST_F(RX3PostProcessMaterials, RefractionAlphaMaskAndTheSecondSampler) {
  struct Case {
    const char* what;
    u8 format;
    bool sameTexture, alphaSwitch, secondEnabled, modifier;
    bool mask;
  };
  // The alpha mask turns on by itself when both slots share one texture, the second slot is
  // enabled, the format is DXT5 or A8R8G8B8 and no modifier moves the second stage. Each of the
  // next three rows breaks one of these conditions. The last two rows use separate textures, where
  // the explicit switch makes the difference.
  const Case cases[] = {
      {"shared DXT5", Refraction::kFormatDXT5, true, false, true, false, true},
      {"shared A8R8G8B8", Refraction::kFormatA8R8G8B8, true, false, true, false, true},
      {"shared other format", 1, true, false, true, false, false},
      {"shared but moved by a modifier", Refraction::kFormatDXT5, true, false, true, true, false},
      {"shared but second disabled", Refraction::kFormatDXT5, true, false, false, false, false},
      {"two textures with the switch", Refraction::kFormatDXT5, false, true, true, false, true},
      {"two textures", Refraction::kFormatDXT5, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    Refraction* r = Make<Refraction>();
    ASSERT_NE(r, nullptr);
    r->m_Distortion = Loaded(c.format);
    r->m_Second = c.sameTexture ? r->m_Distortion.Get() : Loaded(c.format);
    r->m_SecondEnabled = c.secondEnabled ? 1 : 0;
    r->m_AlphaMask = c.alphaSwitch ? 1 : 0;
    if (c.modifier) {
      // The modifier goes on stage 1, the second texture's stage. Its coordinates then differ from
      // the first stage's, so the two samples can no longer be treated as one.
      ASSERT_NE(r->m_Stages[1].AddModifier("RX3_UVModifier_Translation"), nullptr);
    }
    GRD_DrawPacket* packet = Build(*r);
    ASSERT_NE(packet, nullptr) << c.what;
    EXPECT_EQ(Has(PixelDefines(packet), Refraction::kDistoAlphaChannelMask), c.mask) << c.what;
    // The define belongs to the pixel shader alone and must not reach the vertex words.
    EXPECT_FALSE(Has(VertexDefines(packet), Refraction::kDistoAlphaChannelMask)) << c.what;
    const auto samplers = Samplers(packet);
    EXPECT_EQ(samplers.at(Refraction::kSamplerDistortion), r->m_Distortion->GetDeviceTexture()) << c.what;
    // With the alpha mask on, the second sampler gets the default texture even if the second slot
    // is enabled; otherwise it gets the second texture only when that slot is enabled.
    const bool second = c.secondEnabled && !c.mask;
    EXPECT_EQ(samplers.at(Refraction::kSamplerSecond), second ? r->m_Second->GetDeviceTexture() : DefaultTexture())
        << c.what;
    ASSERT_EQ(packet->pixelFloatCount, 1);
    // The default strength of 0.2 sits in x and the remaining components are zero.
    EXPECT_EQ(Row(packet->PixelFloats()), (std::vector<f32>{0.2f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(r->ComputeFlags(), 0x90u);
    r->Destroy(0);
  }
}

TEST_F(RX3PostProcessMaterials, RefractionWithoutDistortionLeavesTheRefractionList) {
  Refraction* r = Make<Refraction>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ComputeFlags(), 0x90u);
  EXPECT_EQ(r->GetFlagsToClear(), 2u);
  GRD_DrawPacket* packet = Build(*r);
  ASSERT_NE(packet, nullptr);
  // The build itself cleared the switch because no distortion texture is present. Flags computed
  // before the first build still hold 0x10 and must be computed again afterwards: 0x90 becomes
  // 0x80.
  EXPECT_EQ(r->m_DistortionEnabled, 0u);
  EXPECT_EQ(r->ComputeFlags(), 0x80u);
  const auto samplers = Samplers(packet);
  EXPECT_EQ(samplers.at(Refraction::kSamplerDistortion), DefaultTexture());
  EXPECT_EQ(samplers.at(Refraction::kSamplerSecond), DefaultTexture());
  // The enabled word is a switch: any non-zero value routes to the refraction list alone.
  r->m_DistortionEnabled = 2;
  EXPECT_EQ(r->ComputeFlags(), 0x90u);
  r->m_Distortion = Loaded();
  Build(*r);
  // With a texture present the build also normalises the switch, turning the 2 set above into 1.
  EXPECT_EQ(r->m_DistortionEnabled, 1u);
  r->Destroy(0);
}

TEST_F(RX3PostProcessMaterials, RefractionFileVersions) {
  Refraction* r = Make<Refraction>();
  ASSERT_NE(r, nullptr);
  PostMaterialsBytes v1;
  // Version 1 holds the distortion id, its switch, the strength, three further floats and one
  // stage record. Everything about the second texture and the animation falls back to defaults,
  // such as 16 frames and speed 1.
  v1.U32(1).U32(0x61).U32(0).F32(0.5f).F32(1.0f).F32(2.0f).F32(3.0f).Stage();
  u32 end = 0;
  ASSERT_TRUE(PostMaterialsRead(*r, v1, &end));
  EXPECT_EQ(end, v1.data.size());
  EXPECT_EQ(r->m_DistortionEnabled, 0u);
  EXPECT_EQ(r->m_Strength, 0.5f);
  EXPECT_EQ((std::vector<f32>{r->m_Unused[0], r->m_Unused[1], r->m_Unused[2]}), (std::vector<f32>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(r->m_Second.Get(), nullptr);
  EXPECT_EQ(r->m_SecondEnabled, 0u);
  EXPECT_EQ(r->m_AnimationFlags, 0u);
  EXPECT_EQ(r->m_FrameCount, 16.0f);
  EXPECT_EQ(r->m_Speed, 1.0f);
  EXPECT_EQ(r->m_AlphaMask, 0u);
  EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&r->m_Distortion)], 0x61u);

  PostMaterialsBytes v4;
  // Version 4 adds the alpha mask word before the floats. A second stage record, the second
  // texture's id and switch, the animation flags, the frame count and the speed follow the first
  // stage.
  v4.U32(4).U32(0).U32(1).U32(1).F32(0.3f).F32(0.0f).F32(0.0f).F32(0.0f).Stage();
  v4.Stage().U32(0x62).U32(1).U32(3).F32(8.0f).F32(2.0f);
  ASSERT_TRUE(PostMaterialsRead(*r, v4, &end));
  EXPECT_EQ(end, v4.data.size());
  EXPECT_EQ(r->m_AlphaMask, 1u);
  EXPECT_EQ(r->m_SecondEnabled, 1u);
  EXPECT_EQ(r->m_AnimationFlags, 3u);
  EXPECT_EQ(r->m_FrameCount, 8.0f);
  EXPECT_EQ(r->m_Speed, 2.0f);
  EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&r->m_Second)], 0x62u);

  PostMaterialsBytes v0;
  v0.U32(0);
  // Set to a value that is not the default, so the check below can tell a field left alone from
  // one reset by the load.
  r->m_Strength = 0.7f;
  ASSERT_TRUE(PostMaterialsRead(*r, v0, &end));
  EXPECT_EQ(end, 4u);
  EXPECT_EQ(r->m_Strength, 0.7f) << "version 0 holds nothing more";
  // Cuts the final float, the speed, in half. The load must fail although every earlier field is
  // complete.
  v4.data.resize(v4.data.size() - 2);
  EXPECT_FALSE(PostMaterialsRead(*r, v4, &end));
  r->Destroy(0);
}

TEST_F(RX3PostProcessMaterials, RefractionTransformBlocksAndStageParameters) {
  Refraction* r = Make<Refraction>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->CountTransformBlocks(), 0u);
  GRD_DrawPacket* packet = Build(*r);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->SlotBlock(), nullptr);
  EXPECT_FALSE(Has(VertexDefines(packet), Refraction::kUVTransform));

  // Stage ids reach stage 1 only while the second texture is enabled.
  EXPECT_EQ(r->SetInt(0x800007, 1), 1u);  // add a Scale modifier
  EXPECT_EQ(r->m_Stages[0].GetModifierCount(), 1u);
  EXPECT_EQ(r->m_Stages[1].GetModifierCount(), 0u);
  EXPECT_EQ(r->CountTransformBlocks(), 1u);
  packet = Build(*r);
  ASSERT_NE(packet->SlotBlock(), nullptr);
  EXPECT_EQ(packet->SlotBlock()->GetCapacity(), 1u);
  // The transform define follows the presence of modifiers and goes to the vertex shader only.
  EXPECT_TRUE(Has(VertexDefines(packet), Refraction::kUVTransform));
  EXPECT_FALSE(Has(PixelDefines(packet), Refraction::kUVTransform));

  r->m_SecondEnabled = 1;
  // The same request now reaches both stages. Stage 0 already has a Scale modifier and keeps just
  // that one, while stage 1 gains its first, so repeating the call adds no duplicates.
  EXPECT_EQ(r->SetInt(0x800007, 1), 1u);
  EXPECT_EQ(r->m_Stages[0].GetModifierCount(), 1u);
  EXPECT_EQ(r->m_Stages[1].GetModifierCount(), 1u);
  EXPECT_EQ(r->SetFloat(0x800009, 3.0f), 1u);
  EXPECT_EQ(r->SetFloat2(0x80000C + 2, 0.25f, 0.75f), 1u);  // value 14: the scale centre
  for (const RX3_TextureStage& stage : r->m_Stages) {
    // The lookup is by modifier kind, which is what makes the downcast valid; the null check below
    // comes before any field is read.
    const auto* scale = static_cast<const RX3_UVModifier_Scale*>(stage.FindModifier(RX3_UVModifier::kScale));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->p.uScale, 3.0f);
    EXPECT_EQ(scale->p.centreU, 0.25f);
    EXPECT_EQ(scale->p.centreV, 0.75f);
  }
  EXPECT_EQ(r->CountTransformBlocks(), 2u);
  packet = Build(*r);
  // The block capacity follows CountTransformBlocks: one for each stage that has modifiers, so two
  // here.
  EXPECT_EQ(packet->SlotBlock()->GetCapacity(), 2u);
  // Ids outside the group go to the base.
  EXPECT_EQ(r->SetInt(0x810007, 1), 1u);
  EXPECT_EQ(r->GetFloat(0x810007), -1.0f);

  EXPECT_EQ(r->SetFloat(Refraction::kParamStrength, 0.9f), 1u);
  EXPECT_EQ(r->GetFloat(Refraction::kParamStrength), 0.9f);
  packet = Build(*r);
  // The strength is copied into the packet when it is built, so the new value shows after a
  // rebuild.
  EXPECT_EQ(packet->PixelFloats()[0], 0.9f);
  // A copy clones both stages.
  RX3_Material* clone = r->Clone(0);
  ASSERT_NE(clone, nullptr);
  auto* copy = static_cast<Refraction*>(clone);
  EXPECT_EQ(copy->m_Strength, 0.9f);
  for (u32 i = 0; i < Refraction::kStages; ++i) {
    ASSERT_EQ(copy->m_Stages[i].GetModifierCount(), 1u);
    EXPECT_NE(copy->m_Stages[i].GetModifier(0), r->m_Stages[i].GetModifier(0));
  }
  clone->Destroy(0);
  r->Destroy(0);
}

TEST_F(RX3PostProcessMaterials, RefractionAnimationDefinesAndConstant) {
  struct Case {
    u32 flags;
    f32 frames;
    bool texture, blend;
    f32 expected[2];
  };
  // Flag 1 turns the animation on and flag 2 adds blending, but flag 2 alone gives neither. The
  // first two expected values are the frame count and its reciprocal: 8 gives 0.125. Counting 0
  // frames as 1 avoids a division by zero.
  const Case cases[] = {
      {1, 8.0f, true, false, {8.0f, 0.125f}},
      {3, 4.0f, true, true, {4.0f, 0.25f}},
      {2, 8.0f, false, false, {0.0f, 0.0f}},
      {1, 0.0f, true, false, {1.0f, 1.0f}},  // a frame count of 0 counts as 1
  };
  // Time multiplied by speed lands in the last component: 2.5 x 2.0 = 5.0 in each animated case.
  FrameTimer::SetGameTime(2.5f);
  for (const Case& c : cases) {
    Refraction* r = Make<Refraction>();
    ASSERT_NE(r, nullptr);
    r->m_AnimationFlags = c.flags;
    r->m_FrameCount = c.frames;
    r->m_Speed = 2.0f;
    GRD_DrawPacket* packet = Build(*r);
    ASSERT_NE(packet, nullptr);
    for (const GRD_DefineMask& defines : {VertexDefines(packet), PixelDefines(packet)}) {
      EXPECT_EQ(Has(defines, Refraction::kAnimatedTexture), c.texture) << c.flags;
      EXPECT_EQ(Has(defines, Refraction::kAnimatedBlend), c.blend) << c.flags;
    }
    if (!c.texture) {
      // Without the texture animation the packet carries no vertex constant, so the register has
      // nothing to compare.
      EXPECT_EQ(packet->vertexFloatCount, 0) << c.flags;
    } else {
      ASSERT_EQ(packet->vertexFloatCount, 1);
      EXPECT_EQ(packet->vertexFloatStart, Refraction::kAnimationRegister);
      EXPECT_EQ(Row(packet->VertexFloats()), (std::vector<f32>{c.expected[0], c.expected[1], 0.0f, 5.0f}));
    }
    r->Destroy(0);
  }
}

TEST_F(RX3PostProcessMaterials, RefractionAnimationAdvancesOncePerFrameWithoutARebuild) {
  Refraction* r = Make<Refraction>();
  ASSERT_NE(r, nullptr);
  r->m_AnimationFlags = 1;
  r->m_Speed = 0.5f;
  FrameTimer::SetGameTime(2.0f);
  GRD_DrawPacket* packet = Build(*r);
  ASSERT_NE(packet, nullptr);
  // The stamp and the packet pointer are compared later, to show that the constant was changed in
  // place and not by building a new packet.
  const u32 stamp = packet->stamp;
  EXPECT_EQ(packet->VertexFloats()[3], 1.0f);
  EXPECT_EQ(r->m_ConstantFrame, renderer->GetSceneCounter());

  FrameTimer::SetGameTime(4.0f);
  EXPECT_EQ(r->UpdateDrawPackets(), 0u);
  // The time has doubled, but m_ConstantFrame still equals the scene counter, so the constant
  // keeps 2.0 x 0.5 = 1.0.
  EXPECT_EQ(packet->VertexFloats()[3], 1.0f) << "the same renderer frame";
  // An empty scene is enough to advance the renderer's scene counter, which opens the way for one
  // more update of the constant.
  renderer->BeginScene();
  renderer->EndScene();
  EXPECT_EQ(r->UpdateDrawPackets(), 0u) << "not rebuilt";
  EXPECT_EQ(r->GetDrawPacket(0), packet);
  EXPECT_EQ(packet->stamp, stamp);
  EXPECT_EQ(packet->VertexFloats()[3], 2.0f);
  // Now 4.0 x 0.5 = 2.0. The frame count was left at its default of 16, whose reciprocal is
  // 0.0625.
  EXPECT_EQ(Row(packet->VertexFloats()), (std::vector<f32>{16.0f, 0.0625f, 0.0f, 2.0f}));
  FrameTimer::SetGameTime(6.0f);
  EXPECT_EQ(r->UpdateDrawPackets(), 0u);
  // A further time change within the same scene count is ignored again; otherwise this would read
  // 3.0.
  EXPECT_EQ(packet->VertexFloats()[3], 2.0f);
  r->Destroy(0);
}

TEST_F(RX3PostProcessMaterials, RefractionTexturesAreNamedTogetherAndReleased) {
  Refraction* r = Make<Refraction>();
  ASSERT_NE(r, nullptr);
  r->m_Distortion = Loaded();
  r->m_Second = Loaded();
  PointerArray collected;
  r->CollectResources(collected);
  ASSERT_EQ(collected.Count(), 2u);
  EXPECT_EQ(collected[0], r->m_Distortion.Get());
  EXPECT_EQ(collected[1], r->m_Second.Get());
  // A reset clears both references.
  Refraction* reset = Make<Refraction>();
  // Both materials now refer to the same texture. Resetting this one must drop its own reference
  // without spoiling the one `r` still holds.
  reset->m_Distortion = r->m_Distortion.Get();
  reset->ReleaseDrawPackets();
  EXPECT_EQ(reset->m_Distortion.Get(), nullptr);
  reset->Destroy(1);
  r->Destroy(1);
  // The collected pointers act only as keys here, as the materials are gone. Each texture counts
  // one release, including the one that two materials shared for a while.
  EXPECT_EQ(loader.releases[collected[0]], 1);
  EXPECT_EQ(loader.releases[collected[1]], 1);
}

// ---- routing ----

TEST_F(RX3PostProcessMaterials, FlagsWordsRouteTheObjectsToTheViewsLists) {
  struct Case {
    const char* what;
    bool maskEnabled, distortion;
    u32 combined;
    bool maskList, refractionList;
  };
  // The combined word is the OR of the three materials: bloom 0x100000, mask 0x80080 and
  // refraction 0x90 give 0x180090. A disabled mask contributes 0x80, giving 0x100090, and
  // refraction without a texture contributes 0x80, giving 0x180080.
  const Case cases[] = {
      {"all three", true, true, 0x180090, true, true},
      {"mask disabled", false, true, 0x100090, false, true},
      {"no distortion texture", true, false, 0x180080, true, false},
  };
  for (const Case& c : cases) {
    RX3_MaterialSet set;
    ASSERT_TRUE(set.SetMaterialCount(3));
    Mask* mask = Make<Mask>();
    Refraction* refraction = Make<Refraction>();
    ASSERT_TRUE(mask && refraction);
    set.SetMaterial(0, Make<Bloom>());
    set.SetMaterial(1, mask);
    set.SetMaterial(2, refraction);
    // Computes a flags word while the mask is still enabled, so in the disabled case UpdateFlags
    // has to replace an outdated value.
    mask->ComputeFlags();
    mask->SetInt(Mask::kParamEnabled, c.maskEnabled ? 1 : 0);
    if (c.distortion) refraction->m_Distortion = Loaded();
    set.RefreshDrawPackets();  // the first build turns distortion off without a texture
    // Must follow the refresh, since that build may clear the refraction's distortion switch and
    // with it the 0x10 bit.
    EXPECT_EQ(set.UpdateFlags(), c.combined) << c.what;

    // The object is built from the combined flags alone, so the lists below depend on that word
    // and not on the materials.
    RX3_Object object(set.GetCombinedFlags());
    RX3_RenderListCollector& collector = pipeline->GetMainCollector();
    collector.Reset();
    collector.AddObject(&object);
    EXPECT_EQ(collector.BloomList.Count(), 1u) << c.what;
    EXPECT_EQ(collector.PostProcessMaskList.Count(), c.maskList ? 1u : 0u) << c.what;
    EXPECT_EQ(collector.RefractionPerturbationList.Count(), c.refractionList ? 1u : 0u) << c.what;
    // Every case carries 0x80, yet neither the opaque nor the transparency list may receive the
    // object.
    EXPECT_EQ(collector.OpaqueList.Count() + collector.TransparencyList.Count(), 0u) << c.what;
    // The collector belongs to the pipeline and outlives this iteration, while the object is a
    // local. Emptying the lists keeps them from holding a pointer to an object that is about to
    // go.
    collector.Reset();
  }
}

}  // namespace
