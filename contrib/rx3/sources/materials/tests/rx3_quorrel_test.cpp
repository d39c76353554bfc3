/*
 * Checks two material kinds, smog and basic, on a recording device, from the bytes of each file
 * version to the defines, samplers, constants, blend state and flags of the draw packet. The
 * fixture resolves both kinds against tiny effect sources generated from their own define names,
 * so the define masks that tests compare come from the same tables the materials use. A test
 * usually fills a material by hand or from generated bytes, builds it, and reads the packet back
 * through small helpers. Global define masks, viewport flags, frame time and device flags are
 * shared state, so whatever changes them has to put them back.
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
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/materials/rx3_basicquorrel.h"
#include "contrib/rx3/sources/materials/rx3_smogquorrel.h"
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
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"

namespace {

using Smog = RX3_material_SmogQuorrel;
using Basic = RX3_material_BasicQuorrel;

// Payload bytes in the stream's byte order (little-endian).
struct QuorrelBytes : RX3_MaterialTestBytes<QuorrelBytes> {};

// Writes an empty #ifdef block for each define and an empty technique for each name, which is
// enough for the names to be found when a template resolves. One define A and one technique T give
// the lines "#ifdef A", "#endif" and "technique T { }".
std::string QuorrelSource(const char* const* defines, u32 count, std::initializer_list<const char*> techniques) {
  std::string source;
  for (u32 i = 0; i < count; ++i) source += std::string("#ifdef ") + defines[i] + "\n#endif\n";
  for (const char* technique : techniques) source += std::string("technique ") + technique + " { }\n";
  return source;
}

// The register of the first data record of a kind in the packet's head records, or -1.
int QuorrelRecordRegister(const GRD_DrawPacket* packet, u32 kind) {
  // The result is a single byte behind the record's header, so a found register is 0 to 255 and
  // cannot be mistaken for -1.
  const u8* data = packet->Data();
  for (u32 at = 0; at + 4 <= packet->headBytes;) {
    u32 header;
    // Copying the word out avoids relying on the alignment of the byte buffer.
    std::memcpy(&header, data + at, 4);
    if (GRD_PacketData::KindOf(header) == kind) return data[at + 4];
    const u32 size = GRD_PacketData::SizeOf(header);
    // A size below 4 would not step over the record's own header, and 0 would loop forever. The
    // walk gives up and reports the kind as not found.
    if (size < 4) break;
    at += size;
  }
  return -1;
}

// True when one bit at least is set in both masks, in either half. Tests use it to ask about one
// define without spelling out the whole mask; an empty mask shares nothing.
bool QuorrelShares(const GRD_DefineMask& a, const GRD_DefineMask& b) {
  return ((a.low & b.low) | (a.high & b.high)) != 0;
}

// Checks only as many components as the list holds, so a five-value list needs five readable
// floats behind the pointer. The tolerance of 1e-4 is absolute and leaves room for rounding in
// derived values.
void QuorrelExpectRow(const f32* got, std::initializer_list<f32> want, const char* what) {
  u32 i = 0;
  for (f32 w : want) {
    EXPECT_NEAR(got[i], w, 1e-4f) << what << " component " << i;
    ++i;
  }
}

// The renderer on the recording device with both kinds' effects resolved, the test loader
// published and textures with device textures made on demand.
class RX3Quorrel : public RX3_MaterialTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside a helper only leaves that helper, so the wrapper is what stops
    // SetUp from going on without a renderer.
    ASSERT_NO_FATAL_FAILURE(StartRenderer());
    AddEffect("quorrel/smog.fx", QuorrelSource(Smog::kDefineNames, Smog::kDefineCount, {"tech_3D"}));
    AddEffect("quorrel/basic.fx",
              QuorrelSource(Basic::kDefineNames, Basic::kDefineCount, {"tech_GBuffer", "tech_Forward"}));
    // Both effects have to be added before this call, and the templates are resolved only after
    // it, because resolving looks up their techniques and defines.
    UseEffects();
    smog = RX3_MatTemplate::Find("RX3_material_SmogQuorrel");
    basic = RX3_MatTemplate::Find("RX3_material_BasicQuorrel");
    ASSERT_TRUE(smog && basic);
    smog->Resolve();
    basic->Resolve();
    ASSERT_TRUE(smog->IsResolved() && basic->IsResolved());
    // An empty mask would make the define comparisons meaningless: a packet that lacks the define
    // would still compare equal.
    for (u32 i = 0; i < Basic::kDefineCount; ++i) ASSERT_FALSE(basic->GetDefine(i).IsEmpty()) << i;
    const RX3_GlobalDefine globals[4] = {RX3_kUseFog, RX3_kUseSmog, RX3_kBoxEnv0, RX3_kBoxEnv1};
    for (u32 i = 0; i < 4; ++i) {
      m_SavedGlobals[i] = RX3_GlobalDefineMasks[globals[i]];
      // Each global define gets a low bit of its own, 0x1000000, 0x2000000, 0x4000000 and
      // 0x8000000 in the order of the list, so the and-words of a packet show exactly which ones
      // were forbidden.
      RX3_GlobalDefineMasks[globals[i]] = GRD_DefineMask(0x1000000u << i, 0);
    }
  }
  void TearDown() override {
    // The saved masks are matched by index, so this list has to keep the order of the one in
    // SetUp. Without the restore the test bits would stay in the global table for the next test.
    const RX3_GlobalDefine globals[4] = {RX3_kUseFog, RX3_kUseSmog, RX3_kBoxEnv0, RX3_kBoxEnv1};
    for (u32 i = 0; i < 4; ++i) RX3_GlobalDefineMasks[globals[i]] = m_SavedGlobals[i];
    StopRenderer({smog, basic});
  }
  // The or-words hold two masks as low and high halves: words 0 and 1 for the vertex shader, 2 and
  // 3 for the pixel shader.
  static GRD_DefineMask VertexDefines(const GRD_DrawPacket* p) { return {p->orWords[0], p->orWords[1]}; }
  static GRD_DefineMask PixelDefines(const GRD_DrawPacket* p) { return {p->orWords[2], p->orWords[3]}; }
  // Joins the resolved masks of the given define indices. An empty list yields a default mask,
  // which is how a case says that no define is expected.
  static GRD_DefineMask Defines(const RX3_MatTemplate* registrar, std::initializer_list<u32> indices) {
    GRD_DefineMask mask;
    for (u32 i : indices) mask |= registrar->GetDefine(i);
    return mask;
  }
  GRD_Texture* Builtin(u32 slot) const { return renderer->GetBuiltinTexture(slot)->GetDeviceTexture(); }

  RX3_MatTemplate* smog = nullptr;
  RX3_MatTemplate* basic = nullptr;

 private:
  GRD_DefineMask m_SavedGlobals[4];
};

// ---- smog ----

TEST_F(RX3Quorrel, SmogFilesOfEachVersion) {
  // Where a version does not store a field, the row holds the value the material must have anyway:
  // mode 0, rate 0.5, scale 0.5 and angle 1.
  struct Case {
    u32 version;
    u32 mode;
    f32 rate, scale, angle;
  };
  const Case cases[] = {{0, 0, 0.5f, 0.5f, 1.0f},
                        {1, 2, 0.5f, 0.5f, 1.0f},
                        {2, 1, 0.25f, 3.0f, 1.0f},
                        {3, 3, 0.75f, 2.0f, 0.5f}};
  for (const Case& c : cases) {
    QuorrelBytes b;
    b.U32(c.version).U32(7);
    if (c.version >= 1) b.U32(c.mode);
    b.U32(0x501).F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f).U32(1);
    if (c.version >= 2) b.F32(c.rate).F32(c.scale);
    // Only version 2 has these 24 bytes. Version 3 has the angle at this place, so a loader that
    // skipped them there too would run past the end of the file.
    if (c.version == 2) b.Skip(24);
    if (c.version >= 3) b.F32(c.angle);
    Smog material;
    // Requests are keyed by the address of the material's texture reference. The material is local
    // to the loop and may get the same address each time, so an old entry could otherwise satisfy
    // the check below.
    loader.requests.clear();
    ASSERT_TRUE(RX3_LoadMaterialPayload(material, b)) << c.version;
    EXPECT_EQ(material.m_Word, 7u);
    EXPECT_EQ(material.m_Mode, c.mode) << c.version;
    EXPECT_EQ(material.m_TextureEnable, 1u);
    EXPECT_FLOAT_EQ(material.m_Values[3], 0.4f);
    EXPECT_FLOAT_EQ(material.m_Values[4], 1.0f) << "value 4 is not in the file";
    EXPECT_FLOAT_EQ(material.m_NoiseRate, c.rate) << c.version;
    EXPECT_FLOAT_EQ(material.m_NoiseScale, c.scale) << c.version;
    EXPECT_FLOAT_EQ(material.m_Angle, c.angle) << c.version;
    // A reference that was never requested gives 0 here, because the lookup inserts a zero entry,
    // and the comparison then fails.
    EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&material.m_Texture)], 0x501u);
  }
  // A version-3 file cut before the angle is short.
  QuorrelBytes cut;
  // These are eleven words, 44 bytes: version, word, mode, texture key, four values, enable, rate
  // and scale. A complete version 3 has one more float.
  cut.U32(3).U32(0).U32(0).U32(0).F32(1).F32(1).F32(1).F32(1).U32(0).F32(1).F32(1);
  Smog material;
  MemoryStream stream(cut.data.data(), static_cast<u32>(cut.data.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  EXPECT_FALSE(material.Load(reader, header));
}

TEST_F(RX3Quorrel, SmogDefinesFollowTheModeAndTheViewportDebugBit) {
  const GRD_DefineMask noise = smog->GetDefine(Smog::kDefineGeomNoise);
  struct Case {
    u32 mode;
    // The backing array of the list lives as long as the cases array, because each element is
    // initialised in place. A copy of a Case that outlives that array would hold a dangling list.
    std::initializer_list<u32> defines;
  };
  // Modes 0 and 3 expect the same mask, so mode 3 must not pick up the extra define of mode 1 or
  // of mode 2.
  const Case cases[] = {{0, {Smog::kDefineGeomNoise}},
                        {1, {Smog::kDefineGeomNoise, Smog::kDefineNegative}},
                        {2, {Smog::kDefineGeomNoise, Smog::kDefineSprite}},
                        {3, {Smog::kDefineGeomNoise}}};
  for (const Case& c : cases) {
    Smog material;
    material.m_Mode = c.mode;
    GRD_DrawPacket* packet = Build(material);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(VertexDefines(packet), Defines(smog, c.defines)) << c.mode;
    EXPECT_EQ(PixelDefines(packet), Defines(smog, c.defines)) << c.mode;
    EXPECT_EQ(packet->blend.Get(), material.GetBlendState());
    EXPECT_EQ(packet->technique.effect, smog->GetState());
    EXPECT_EQ(packet->technique.technique, smog->GetTechnique(0));
  }

  // The material's own state: colour Max of One and One, alpha Add of One and One.
  Smog material;
  const GRD_BlendState* own = material.GetBlendState();
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->desc.IsEnabled());
  EXPECT_EQ(own->desc.ColorOperation(), 3u);
  EXPECT_EQ(own->desc.ColorSource(), 1u);
  EXPECT_EQ(own->desc.ColorDestination(), 1u);
  EXPECT_EQ(own->desc.AlphaOperation(), 0u);
  EXPECT_EQ(own->desc.AlphaSource(), 1u);
  EXPECT_EQ(own->desc.AlphaDestination(), 1u);
  // Colour and alpha use different operations here, which has an effect only while alpha is
  // blended separately.
  EXPECT_NE(own->desc.words[0] & GRD_BlendDesc::kSeparateAlpha, 0u);
  EXPECT_EQ(own->writeMask & 0xF, 0xFu);

  RX3_RenderParams* viewport = renderer->GetCurrentViewportRecord();
  ASSERT_NE(viewport, nullptr);
  // With the debug bit set the packet takes the renderer's preset 0 instead of the material's own
  // blend state, and the debug define joins those of the mode rather than replacing them. The
  // record belongs to the renderer, so the bit is cleared again below.
  viewport->flags |= Smog::kViewportSmogDebug;
  material.m_Mode = 1;
  GRD_DrawPacket* packet = Build(material);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(0));
  const GRD_DefineMask debug = Defines(smog, {Smog::kDefineDebug, Smog::kDefineNegative, Smog::kDefineGeomNoise});
  EXPECT_EQ(VertexDefines(packet), debug);
  EXPECT_EQ(PixelDefines(packet), debug);
  viewport->flags &= ~Smog::kViewportSmogDebug;
  // Guards the expectations above: with an empty noise mask, modes 0 and 3 would also match a
  // packet without defines.
  EXPECT_FALSE(noise.IsEmpty());
}

TEST_F(RX3Quorrel, SmogPacketRecordsSamplerAndFlags) {
  Smog material;
  // ComputeFlags returns its result and stores it in m_Flags too, so the member is read only after
  // this call.
  EXPECT_EQ(material.ComputeFlags(), 0x802000u);
  EXPECT_EQ(material.m_Flags, 0x802000u);
  EXPECT_EQ(material.GetFlagsToClear(), 0x22u);
  GRD_DrawPacket* packet = Build(material);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(QuorrelRecordRegister(packet, GRD_DataWorldAndPassMatrix), 20);
  // Two rows from register 15: the first is the clip plane, and the second, register 16, holds the
  // noise values. That is why the clock test reads the noise at VertexFloats() + 4.
  EXPECT_EQ(packet->vertexFloatStart, 15u);
  EXPECT_EQ(packet->vertexFloatCount, 2u);
  EXPECT_EQ(packet->textureCapacity, 1u);
  EXPECT_EQ(Samplers(packet)[0], renderer->GetWhiteTexture()->GetDeviceTexture()) << "no texture";

  RX3_Texture* texture = Loaded();
  material.m_Texture = texture;
  packet = Build(material);
  EXPECT_EQ(Samplers(packet)[0], renderer->GetWhiteTexture()->GetDeviceTexture()) << "texture not enabled";
  // The reference alone is not enough: the texture replaces the white one only once this flag is
  // set as well.
  material.m_TextureEnable = 1;
  packet = Build(material);
  EXPECT_EQ(Samplers(packet)[0], texture->GetDeviceTexture());
  EXPECT_EQ(packet->Textures()[0].sampler.Get(), texture->GetSamplerState());

  PointerArray resources;
  material.CollectResources(resources);
  ASSERT_EQ(resources.Count(), 1u);
  EXPECT_EQ(resources[0], texture);
  // A clone with references adds one to the texture; Destroy gives it back.
  RX3_Material* clone = material.Clone(1);
  ASSERT_NE(clone, nullptr);
  // Three uses while the clone lives and two after its Destroy, so the clone gives back exactly
  // the one it took.
  EXPECT_EQ(loader.uses[texture], 3);
  EXPECT_EQ(static_cast<Smog*>(clone)->m_Texture.Get(), texture);
  clone->Destroy(1);
  EXPECT_EQ(loader.uses[texture], 2);
  material.m_Texture = nullptr;
}

TEST_F(RX3Quorrel, SmogClockAdvancesOnEveryUpdateAndRewritesTheRegisters) {
  Smog material;
  material.m_Angle = 2.0f;
  material.m_NoiseRate = 3.0f;
  material.m_NoiseScale = 0.25f;
  renderer->SetFrameTime(0.5f);
  // The first update builds the packet, hence the 1, and already adds the frame time to the clock.
  ASSERT_EQ(material.UpdateDrawPackets(), 1u);
  GRD_DrawPacket* packet = material.GetDrawPacket(0);
  ASSERT_NE(packet, nullptr);
  EXPECT_FLOAT_EQ(material.m_Clock, 0.5f);
  // The noise row is the angle times 0.15915494, clock times rate, and the scale. Here clock 0.5
  // times rate 3 gives 1.5; after the second update the clock is 1.0 and the product 3.0.
  QuorrelExpectRow(packet->VertexFloats() + 4, {2.0f * 0.15915494f, 1.5f, 0.25f, 0.0f}, "noise");
  // No rebuild, yet the clock moves and register 16 follows.
  EXPECT_EQ(material.UpdateDrawPackets(), 0u);
  EXPECT_EQ(material.GetDrawPacket(0), packet);
  EXPECT_FLOAT_EQ(material.m_Clock, 1.0f);
  QuorrelExpectRow(packet->VertexFloats() + 4, {2.0f * 0.15915494f, 3.0f, 0.25f, 0.0f}, "noise, second call");

  material.m_Clock = 999.99f;
  renderer->SetFrameTime(0.02f);
  material.UpdateDrawPackets();
  // The clock wraps at 1000: 999.99 + 0.02 is 1000.01, which leaves 0.01. Floats near 1000 lie
  // about 6e-5 apart, so the comparison needs a wider tolerance.
  EXPECT_NEAR(material.m_Clock, 0.01f, 1e-3f);

  // Clip plane: (A, -(A . (P + A (h + 0.01)))).
  const f32 axis[3] = {0.0f, 0.6f, 0.8f};
  const f32 position[3] = {1.0f, 2.0f, 3.0f};
  renderer->SetReferenceValues(axis, position, 0.5f);
  // The packet pointer from the first build is still in use, since an update without a rebuild
  // rewrites the rows in place.
  material.UpdateDrawPackets();
  // With h = 0.5 the offset is 0.51. The axis has length 1 (0.36 + 0.64), so the sum reduces to A
  // . P + 0.51 = 1.2 + 2.4 + 0.51, and d is -4.11.
  const f32 d = -(0.6f * (2.0f + 0.6f * 0.51f) + 0.8f * (3.0f + 0.8f * 0.51f));
  QuorrelExpectRow(packet->VertexFloats(), {0.0f, 0.6f, 0.8f, d}, "clip plane");
  renderer->SetFrameTime(0.0f);
}

TEST_F(RX3Quorrel, ViewportSetupTakesTheCameraAsReference) {
  RenderViewRecord record = {};
  mth::Matrix44 camera;
  camera.SetIdentity();
  // Rows 0 and 2 trade their identity directions, so taking the axis from the wrong row gives (0,
  // 0, 1) and fails. The axis comes from row 2 and the position from row 3.
  camera.SetRow(2, {1.0f, 0.0f, 0.0f}, 0.0f);
  camera.SetRow(0, {0.0f, 0.0f, 1.0f}, 0.0f);
  camera.SetRow(3, {5.0f, 6.0f, 7.0f}, 1.0f);
  record.viewport.camera.SetMatrix(camera);
  record.viewport.camera.SetNearFar(0.25f, 100.0f);
  renderer->SetupViewportForRendering(record);
  QuorrelExpectRow(renderer->GetReferenceAxis(), {1.0f, 0.0f, 0.0f}, "axis");
  QuorrelExpectRow(renderer->GetReferencePosition(), {5.0f, 6.0f, 7.0f}, "position");
  EXPECT_FLOAT_EQ(renderer->GetReferenceDistance(), 0.25f);
  f32 plane[4];
  Smog::ComputeClipPlane(plane);
  // The last component is -(5 + 0.25 + 0.01): the camera's x position, the near distance, and the
  // small extra offset of the clip plane.
  QuorrelExpectRow(plane, {1.0f, 0.0f, 0.0f, -5.26f}, "plane just beyond the near distance");
}

TEST_F(RX3Quorrel, SmogBlendStateUsesSurviveResetsAndCopies) {
  Smog first;
  GRD_BlendState* state = first.GetBlendState();
  ASSERT_NE(state, nullptr);
  // The starting count includes whoever else holds the state, so the later checks are relative to
  // it and not to a fixed number.
  const u32 one = state->GetUseCount();
  // If a reset took a new use without giving up the one it holds, the count would be five higher
  // afterwards.
  for (int i = 0; i < 5; ++i) first.ReleaseDrawPackets();
  EXPECT_EQ(state->GetUseCount(), one) << "a reset keeps the state it holds";
  EXPECT_EQ(first.GetBlendState(), state);

  // The state cache hands every smog material the same state: one use each.
  Smog* second = new Smog();
  EXPECT_EQ(second->GetBlendState(), state);
  EXPECT_EQ(state->GetUseCount(), one + 1);
  // The target already holds a use of the same state. Its own is given up and one is taken for the
  // copy, so the total must not move.
  EXPECT_EQ(second->CopyFrom(&first, 1), 1u);
  EXPECT_EQ(state->GetUseCount(), one + 1) << "the copy gave up its own use and took one of the source's";
  EXPECT_EQ(second->CopyFrom(&first, 0), 1u);
  EXPECT_EQ(state->GetUseCount(), one) << "a copy without references holds no use";
  // After a copy without references the material points at a state it does not own. The reset has
  // to take a use, or the Destroy below would give up one that belongs to someone else.
  second->ReleaseDrawPackets();
  EXPECT_EQ(state->GetUseCount(), one + 1) << "its reset takes one again";
  second->Destroy(1);
  EXPECT_EQ(state->GetUseCount(), one);

  // Clones through the registrar: with references one more use, released by Destroy.
  RX3_Material* clone = first.Clone(1);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(static_cast<Smog*>(clone)->GetBlendState(), state);
  EXPECT_EQ(state->GetUseCount(), one + 1);
  clone->Destroy(1);
  EXPECT_EQ(state->GetUseCount(), one);
  EXPECT_EQ(first.CopyFrom(&first, 1), 1u);
  EXPECT_EQ(state->GetUseCount(), one) << "a copy onto itself changes nothing";
}

// ---- basic ----

struct QuorrelBasicFile {
  // Braces with just a version leave the other fields at these defaults. They differ from what a
  // material keeps when a field is not read, such as AO mode 2 against 1 or alpha reference 0.125
  // against 0.5, so a missed read shows up.
  u32 version;
  u32 settings = 0;
  u32 blendMode = 0;
  u32 aoMode = 2;
  f32 rim[4] = {2.0f, 8.0f, 0.75f, 3.0f};  // width, power, bias, scale
  u32 side[5] = {1, 2, 3, 4, 5};
  f32 tint[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  f32 alphaReference = 0.125f;

  // Writes the fields in file order, where some blocks exist only for a range of versions. Version
  // 0 comes to 104 bytes: two words and four groups of 24. Version 19 has none of the skipped
  // blocks and comes to 212.
  QuorrelBytes Bytes() const {
    const u32 v = version;
    QuorrelBytes b;
    b.U32(v).U32(settings);
    // Versions up to 2 store four texture groups, later ones five. Only the first gets a texture
    // key; the others store 0.
    for (u32 g = 0; g < (v > 2 ? 5u : 4u); ++g) {
      b.U32(g == 0 ? 0x601 : 0).F32(0.5f).F32(0.25f).F32(0.125f).F32(0.75f);
      if (v >= 6) b.F32(2.0f);
      b.U32(1);
    }
    if (v >= 1) b.U32(blendMode);
    if (v >= 4) b.U32(aoMode);
    if (v >= 7 && v <= 16) b.Skip(60);
    if (v >= 8) {
      // These 12 bytes stand before the rim values in versions 8 to 15 only, so in that range the
      // rim width starts 12 bytes later.
      if (v < 16) b.Skip(12);
      b.F32(rim[0]).F32(rim[1]);
      if (v >= 9) b.F32(rim[2]);
    }
    if (v >= 10) b.F32(rim[3]);
    if (v >= 11)
      for (u32 w : side) b.U32(w);
    // In version 13 this block lies between the side words and the tint, while version 12 ends
    // with it.
    if (v == 12 || v == 13) b.Skip(84);
    if (v >= 13)
      for (f32 t : tint) b.F32(t);
    if (v >= 19) b.F32(alphaReference);
    return b;
  }
};

TEST_F(RX3Quorrel, BasicFilesOfEachVersion) {
  for (u32 version = 0; version <= 19; ++version) {
    QuorrelBasicFile file{version};
    file.settings = 0x2;
    QuorrelBytes bytes = file.Bytes();
    Basic material;
    loader.requests.clear();
    ASSERT_TRUE(RX3_LoadMaterialPayload(material, bytes)) << version;
    // Loading adjusts the stored settings by version. Bit 0x2 is kept only from version 15, 0x400
    // is set below 18 and 0x800 below 5. Of these three bits, a version 4 file that stores 0x2
    // ends up with 0xC00.
    const u32 s = material.m_Settings;
    EXPECT_EQ((s & 0x2) != 0, version >= 15) << version;
    EXPECT_EQ((s & 0x400) != 0, version < 18) << version;
    EXPECT_EQ((s & 0x800) != 0, version < 5) << version;
    EXPECT_EQ(material.m_AOMode, version >= 4 ? 2u : 1u) << version;
    EXPECT_FLOAT_EQ(material.m_Groups[0].values[4], version >= 6 ? 2.0f : 1.0f) << version;
    // Versions without a fifth group in the file must leave it disabled.
    EXPECT_EQ(material.m_Groups[4].enable, version > 2 ? 1u : 0u) << version;
    EXPECT_FLOAT_EQ(material.m_RimWidth, version >= 8 ? 2.0f : 1.0f) << version;
    EXPECT_FLOAT_EQ(material.m_RimBias, version >= 9 ? 0.75f : 0.5f) << version;
    EXPECT_FLOAT_EQ(material.m_RimScale, version >= 10 ? 3.0f : 1.0f) << version << ": 0x400 is set below 18";
    EXPECT_EQ(material.GetSideRecord()->last, version >= 11 ? 5u : 0u) << version;
    EXPECT_FLOAT_EQ(material.m_Tint[3], version >= 13 ? 0.4f : 1.0f) << version;
    EXPECT_FLOAT_EQ(material.m_AlphaReference, version >= 19 ? 0.125f : 0.5f) << version;
    EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&material.m_Groups[0].texture)], 0x601u);
  }

  // Early blend modes: 1 was alpha testing in the G-buffer, others plain alpha blending.
  struct Case {
    u32 version, blendMode, wantMode;
    bool alphaTest;
  };
  // Below version 3 a stored mode 1 becomes mode 0 with setting 0x40, and the stored 3 becomes 1.
  // From version 3 the number is taken as stored.
  for (const Case& c : {Case{2, 1, 0, true}, Case{2, 3, 1, false}, Case{2, 0, 0, false}, Case{3, 3, 3, false}}) {
    QuorrelBasicFile file{c.version};
    file.blendMode = c.blendMode;
    QuorrelBytes bytes = file.Bytes();
    Basic material;
    ASSERT_TRUE(RX3_LoadMaterialPayload(material, bytes));
    EXPECT_EQ(material.m_BlendMode, c.wantMode) << c.version << " " << c.blendMode;
    EXPECT_EQ((material.m_Settings & 0x40) != 0, c.alphaTest) << c.version << " " << c.blendMode;
    GRD_DrawPacket* packet = Build(material);
    ASSERT_NE(packet, nullptr);
    // Blend modes map to the renderer's presets from 37 on, so mode 1 uses 37 and mode 3 uses 39.
    // Mode 0 uses preset 0.
    const u32 preset = c.wantMode == 0 ? 0 : 36 + c.wantMode;
    EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(preset)) << c.version << " " << c.blendMode;
  }

  // A file cut inside the tint is short.
  QuorrelBytes cut = QuorrelBasicFile{13}.Bytes();
  // The tint is the last field of version 13, so dropping two bytes leaves half of its fourth
  // float.
  cut.data.resize(cut.data.size() - 2);
  Basic material;
  MemoryStream stream(cut.data.data(), static_cast<u32>(cut.data.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  EXPECT_FALSE(material.Load(reader, header));
}

TEST_F(RX3Quorrel, BasicSamplersAndDefines) {
  Basic bare;
  bare.m_Settings = 0;
  GRD_DrawPacket* packet = Build(bare);
  ASSERT_NE(packet, nullptr);
  std::map<u32, GRD_Texture*> samplers = Samplers(packet);
  EXPECT_EQ(samplers.size(), 3u) << "sampler 8 stays unbound";
  EXPECT_EQ(samplers[0], Builtin(0));
  EXPECT_EQ(samplers[1], Builtin(1));
  EXPECT_EQ(samplers[2], Builtin(2));
  EXPECT_TRUE(VertexDefines(packet).IsEmpty());
  EXPECT_TRUE(PixelDefines(packet).IsEmpty());
  EXPECT_EQ(QuorrelRecordRegister(packet, GRD_DataLightBlock), 19);

  struct Case {
    const char* what;
    u32 settings, aoMode;
    bool detail;
    f32 rimBias;
    std::initializer_list<u32> vertex, pixel;
  };
  // With a detail texture, setting 0x800 puts kUV2Details in place of kSelfIllum, and without one
  // AO mode 3 adds nothing. Settings 0x1000 and 0x2000 ask for the two rim defines, but a bias of
  // 1 drops kRimVertexNormal when both are set. The instance colour defines reach the vertex mask
  // alone, and 0x8000 takes precedence over 0x1.
  const Case cases[] = {
      {"AO mode 3 with detail", 0, 3, true, 0.5f, {}, {Basic::kAO, Basic::kSelfIllum}},
      {"AO mode 3 without detail", 0x800, 3, false, 0.5f, {}, {}},
      {"AO mode 1, uv2", 0x800, 1, true, 0.5f, {}, {Basic::kAO, Basic::kUV2Details}},
      {"AO mode 5", 0, 5, true, 0.5f, {}, {Basic::kSelfIllum}},
      {"rim with bias 1", 0x3000, 0, false, 1.0f, {Basic::kRim}, {Basic::kRim}},
      {"rim with bias 0.5", 0x3000, 0, false, 0.5f, {Basic::kRim, Basic::kRimVertexNormal},
       {Basic::kRim, Basic::kRimVertexNormal}},
      {"vertex rim alone", 0x2000, 0, false, 1.0f, {Basic::kRimVertexNormal}, {Basic::kRimVertexNormal}},
      {"instance colour", 0x1, 0, false, 0.5f, {Basic::kInstanceColor}, {}},
      {"instance colour 2 wins", 0x8001, 0, false, 0.5f, {Basic::kInstanceColor2}, {}},
  };
  RX3_Texture* detail = Loaded();
  for (const Case& c : cases) {
    Basic material;
    material.m_Settings = c.settings;
    material.m_AOMode = c.aoMode;
    material.m_RimBias = c.rimBias;
    if (c.detail) {
      // Group 3 feeds sampler 8, which is bound only when there is a texture; samplers 0 to 2 fall
      // back to built-in ones.
      material.m_Groups[3].texture = detail;
      material.m_Groups[3].enable = 1;
    }
    packet = Build(material);
    ASSERT_NE(packet, nullptr) << c.what;
    EXPECT_EQ(VertexDefines(packet), Defines(basic, c.vertex)) << c.what;
    EXPECT_EQ(PixelDefines(packet), Defines(basic, c.pixel)) << c.what;
    EXPECT_EQ(Samplers(packet).count(8), c.detail ? 1u : 0u) << c.what;
    material.m_Groups[3].texture = nullptr;
  }

  // Every group present: the textures, the format defines and alpha test.
  RX3_Texture* colour = Loaded(9);
  RX3_Texture* normal = Loaded(32);
  RX3_Texture* params = Loaded();
  Basic full;
  full.m_Settings = 0x40;
  // AO mode 0 still binds the detail texture at sampler 8, but adds none of kAO, kSelfIllum and
  // kUV2Details.
  full.m_AOMode = 0;
  RX3_Texture* const textures[4] = {colour, normal, params, detail};
  for (u32 g = 0; g < 4; ++g) {
    full.m_Groups[g].texture = textures[g];
    full.m_Groups[g].enable = 1;
  }
  packet = Build(full);
  samplers = Samplers(packet);
  EXPECT_EQ(samplers[0], colour->GetDeviceTexture());
  EXPECT_EQ(samplers[1], normal->GetDeviceTexture());
  EXPECT_EQ(samplers[2], params->GetDeviceTexture());
  EXPECT_EQ(samplers[8], detail->GetDeviceTexture());
  EXPECT_EQ(VertexDefines(packet), Defines(basic, {Basic::kBumpTexture}));
  EXPECT_EQ(PixelDefines(packet), Defines(basic, {Basic::kAlphaTest, Basic::kDxt1AlphaTest, Basic::kNormalMapBC5,
                                                  Basic::kBumpTexture, Basic::kUV1Params}));
  EXPECT_EQ(packet->maskTexture.Get(), colour->GetDeviceTexture()) << "the alpha test reaches the depth passes";
  EXPECT_FLOAT_EQ(packet->maskReference, 0.5f);
  // A disabled colour group draws white and tests nothing.
  full.m_Groups[0].enable = 0;
  packet = Build(full);
  EXPECT_EQ(Samplers(packet)[0], Builtin(0));
  EXPECT_FALSE(QuorrelShares(PixelDefines(packet), basic->GetDefine(Basic::kAlphaTest)));
  EXPECT_EQ(packet->maskTexture.Get(), nullptr);
  PointerArray resources;
  full.CollectResources(resources);
  // Resources are collected by reference and not by enable flag: the disabled colour group still
  // counts, the empty fifth group does not.
  EXPECT_EQ(resources.Count(), 4u);
  for (RX3_QuorrelTextureGroup& group : full.m_Groups) group.texture = nullptr;
}

TEST_F(RX3Quorrel, BasicConstants) {
  GRD_Device* device = GRD_GetDevice();
  ASSERT_NE(device, nullptr);
  Basic material;
  f32* v = material.m_Groups[0].values;
  v[0] = 0.5f;
  v[1] = 0.25f;
  v[2] = 1.0f;
  v[3] = 0.5f;
  v[4] = 2.0f;
  material.m_RimScale = 3.0f;
  material.m_AlphaReference = 0.3f;
  for (bool linear : {true, false}) {
    // The second argument names the bits to change and the first their new value, so other device
    // flags stay as they are.
    device->SetFlags(linear ? GRD_Device::kFlagLinearColour : 0, GRD_Device::kFlagLinearColour);
    GRD_DrawPacket* packet = Build(material);
    ASSERT_NE(packet, nullptr);
    // The rows are registers 5 to 7: colour, rim and alpha reference. PixelFloats() starts at
    // register 5, so the offsets 4 and 8 below are registers 6 and 7.
    EXPECT_EQ(packet->pixelFloatStart, 5u);
    EXPECT_EQ(packet->pixelFloatCount, 3u);
    const f32* c5 = packet->PixelFloats();
    if (linear) {
      // In linear mode the colour is raised to 2.2 before the fifth value multiplies it: 0.5
      // becomes about 0.218 and then 0.435. Alpha is only multiplied, so 0.5 times 2 gives 1 in
      // both modes.
      QuorrelExpectRow(c5, {std::pow(0.5f, 2.2f) * 2.0f, std::pow(0.25f, 2.2f) * 2.0f, 2.0f, 1.0f}, "linear colour");
    } else {
      QuorrelExpectRow(c5, {1.0f, 0.5f, 2.0f, 1.0f}, "gamma colour");
    }
    // With setting 0x1000 clear the first three components are zero, yet the scale of 3 still
    // arrives as 0.75 in the fourth.
    QuorrelExpectRow(c5 + 4, {0.0f, 0.0f, 0.0f, 0.75f}, "rim off: scale only");
    QuorrelExpectRow(c5 + 8, {0.3f, 0.0f, 0.0f, 0.0f}, "alpha reference");
  }
  device->SetFlags(0, GRD_Device::kFlagLinearColour);
  material.m_Settings |= 0x1000;
  GRD_DrawPacket* packet = Build(material);
  QuorrelExpectRow(packet->PixelFloats() + 4, {4.0f, 1.0f, 0.5f, 0.75f}, "rim on");
}

TEST_F(RX3Quorrel, BasicForwardAndGBufferPasses) {
  Basic material;
  material.m_Settings = 0x180;
  material.m_BlendMode = 2;
  GRD_DrawPacket* packet = Build(material);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->technique.technique, basic->GetTechnique(Basic::kTechniqueForward));
  EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(38));
  const GRD_DefineMask forward =
      Defines(basic, {Basic::kAlphaBlend, Basic::kDiffuseLighting, Basic::kSpecularLighting});
  EXPECT_EQ(VertexDefines(packet), forward);
  EXPECT_EQ(PixelDefines(packet), forward);
  // With the fixture's bits, fog is 0x1000000, smog 0x2000000 and the two box bits together
  // 0xC000000. The vertex and-word becomes 0xF2FFFFFF and leaves smog allowed; the pixel and-word
  // becomes 0xF0FFFFFF.
  const u32 fog = RX3_GlobalDefineMasks[RX3_kUseFog].low, smogBit = RX3_GlobalDefineMasks[RX3_kUseSmog].low;
  const u32 box = RX3_GlobalDefineMasks[RX3_kBoxEnv0].low | RX3_GlobalDefineMasks[RX3_kBoxEnv1].low;
  EXPECT_EQ(packet->andWords[0], ~(fog | box)) << "fog forbidden in the vertex mask";
  EXPECT_EQ(packet->andWords[2], ~(fog | smogBit | box));

  // The keep bits leave the pixel mask alone; fog stays forbidden for the vertex shader.
  material.m_Settings = 0x40C;
  packet = Build(material);
  EXPECT_EQ(packet->andWords[0], ~fog);
  EXPECT_EQ(packet->andWords[2], 0xFFFFFFFFu);

  struct Case {
    u32 blendMode, preset;
  };
  // The order matters: mode 0 comes last, so the packet left after the loop is the G-buffer one
  // that the checks below examine. Mode 5 has no preset of its own and uses 0.
  for (const Case& c : {Case{1, 37}, Case{4, 40}, Case{5, 0}, Case{0, 0}}) {
    material.m_BlendMode = c.blendMode;
    packet = Build(material);
    EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(c.preset)) << c.blendMode;
  }
  EXPECT_EQ(packet->technique.technique, basic->GetTechnique(Basic::kTechniqueGBuffer));
  EXPECT_EQ(packet->technique.effect, basic->GetState());
  EXPECT_EQ(packet->andWords[0], 0xFFFFFFFFu);
  EXPECT_FALSE(QuorrelShares(VertexDefines(packet), basic->GetDefine(Basic::kAlphaBlend)));

  struct Flags {
    u32 blendMode, settings, flags, clear;
  };
  // Mode 0 sets 0x60 and clears 8, and the blended modes do the reverse, so a change of mode
  // leaves nothing stale. Setting 0x40 adds bit 1 and 0x80 adds 0x20000000 in a blended mode: mode
  // 3 with 0xC0 gives 0x20000009.
  for (const Flags& f : {Flags{0, 0, 0x60, 8}, Flags{0, 0x40, 0x61, 8}, Flags{2, 0, 8, 0x60},
                         Flags{2, 0x80, 0x20000008, 0x60}, Flags{3, 0xC0, 0x20000009, 0x60}}) {
    material.m_BlendMode = f.blendMode;
    material.m_Settings = f.settings;
    EXPECT_EQ(material.ComputeFlags(), f.flags) << f.blendMode << " " << f.settings;
    EXPECT_EQ(material.GetFlagsToClear(), f.clear) << f.blendMode;
  }
}

TEST_F(RX3Quorrel, BasicParameters) {
  Basic material;
  ASSERT_EQ(material.UpdateDrawPackets(), 1u);
  // A refused id returns 0 and must not invalidate the packet, which the next update proves by
  // building nothing.
  EXPECT_EQ(material.SetFloat(0xD0004, 9.0f), 0u);
  EXPECT_EQ(material.UpdateDrawPackets(), 0u) << "the packet stays valid";
  EXPECT_FLOAT_EQ(material.GetFloat(0xD0002), 0.0f);
  EXPECT_EQ(material.SetFloat4(0xD0001, 1, 2, 3, 4), 0u);

  EXPECT_EQ(material.SetFloat4(0xE0001, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
  QuorrelExpectRow(material.m_Tint, {0.1f, 0.2f, 0.3f, 0.4f}, "tint");
  // Id 0xE0001 writes the whole tint, while 0xE0003 reaches only its second component.
  EXPECT_EQ(material.SetFloat(0xE0003, 0.9f), 1u);
  EXPECT_FLOAT_EQ(material.GetFloat(0xE0003), 0.9f);
  EXPECT_FLOAT_EQ(material.m_Tint[1], 0.9f);
  EXPECT_EQ(material.SetFloat4(0x10000, 0.5f, 0.6f, 0.7f, 0.8f), 1u);
  EXPECT_EQ(material.SetFloat4(1, 0.5f, 0.6f, 0.7f, 0.25f), 1u);
  // Ids 0x10000 and 1 are both accepted, and the later call decides the values: alpha is 0.25 and
  // not 0.8. The fifth value is not part of the colour and stays 1.
  QuorrelExpectRow(material.m_Groups[0].values, {0.5f, 0.6f, 0.7f, 0.25f, 1.0f}, "colour");
  EXPECT_FLOAT_EQ(material.GetFloat(0x10006), 0.25f);
  struct Id {
    u32 id;
    const f32* field;
  };
  for (const Id& p : {Id{0x10006, &material.m_Groups[0].values[3]}, Id{0xD0005, &material.m_RimWidth},
                      Id{0xD0006, &material.m_RimPower}, Id{0xD0007, &material.m_RimBias}}) {
    // Each id is written once, then read through the field itself and through GetFloat, so setter
    // and getter have to agree on its meaning.
    EXPECT_EQ(material.SetFloat(p.id, 7.5f), 1u) << std::hex << p.id;
    EXPECT_FLOAT_EQ(*p.field, 7.5f) << std::hex << p.id;
    EXPECT_FLOAT_EQ(material.GetFloat(p.id), 7.5f) << std::hex << p.id;
  }
  EXPECT_FLOAT_EQ(material.GetFloat(0x55555), -1.0f) << "unknown ids go to the base";
}

TEST_F(RX3Quorrel, BasicSideRecordIsOwnedAndCopiedByValue) {
  QuorrelBytes bytes = QuorrelBasicFile{19}.Bytes();
  Basic source;
  ASSERT_TRUE(RX3_LoadMaterialPayload(source, bytes));
  const Basic::SideRecord* own = source.GetSideRecord();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->words[0], 1u);
  EXPECT_EQ(own->last, 5u);

  // Resets zero the record in place.
  Basic target;
  const Basic::SideRecord* targetRecord = target.GetSideRecord();
  for (int i = 0; i < 3; ++i) target.ReleaseDrawPackets();
  EXPECT_EQ(target.GetSideRecord(), targetRecord);

  EXPECT_EQ(target.CopyFrom(&source, 0), 1u);
  // Each material owns its record, so a copy has to move the contents. Taking over the pointer
  // would leave two owners for one record, even when the copy is made without references.
  EXPECT_EQ(target.GetSideRecord(), targetRecord) << "copied into the target's own record";
  EXPECT_EQ(targetRecord->words[3], 4u);
  EXPECT_EQ(targetRecord->last, 5u);
  EXPECT_FLOAT_EQ(target.m_AlphaReference, 0.125f);
  target.ReleaseDrawPackets();
  EXPECT_EQ(targetRecord->last, 0u);
  EXPECT_EQ(own->last, 5u) << "the source's record is not shared";

  // A clone with references adds one to each group texture; Destroy gives them back.
  RX3_Texture* texture = Loaded();
  source.m_Groups[2].texture = texture;
  RX3_Material* clone = source.Clone(1);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(loader.uses[texture], 3);
  EXPECT_NE(static_cast<Basic*>(clone)->GetSideRecord(), own);
  EXPECT_EQ(static_cast<Basic*>(clone)->GetSideRecord()->last, 5u);
  clone->Destroy(1);
  EXPECT_EQ(loader.uses[texture], 2);
  source.m_Groups[2].texture = nullptr;

  // Another kind is refused.
  Smog other;
  EXPECT_EQ(target.CopyFrom(&other, 1), 0u);
}

}  // namespace
