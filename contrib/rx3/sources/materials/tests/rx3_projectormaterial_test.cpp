/*
 * Tests the projector material and the cast-shadow-only material against a test renderer: packet
 * building, flags, file loading, texture references and shader constants. The fixture parses a
 * small effect holding the projector's defines, resolves the registrar from it and swaps two
 * global define masks for known bits. A test then sets fields, loads a byte payload or adds
 * projections through SetProjDesc, builds the packet and reads its defines, samplers and float
 * registers back. Changes to a material show up only in a packet built afterwards, so the tests
 * rebuild after changing settings, textures or matrices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_castshadowonly.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_materialsetexecutor.h"
#include "contrib/rx3/sources/materials/rx3_projectormaterial.h"
#include "contrib/rx3/sources/materials/tests/rx3_materialtestfixture.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/extensions/rx3_objectextensions.h"
#include "contrib/rx3/sources/visuals/rx3_projector.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"

namespace {

using Projector = RX3_material_Projector;
using ShadowOnly = RX3_material_CastShadowOnly;

// Holds a payload written word by word; the order of the chained calls has to match the order in
// which the material's loader reads its fields.
struct ProjMatBytes : RX3_MaterialTestBytes<ProjMatBytes> {
};

// A descriptor of the given box, pointing down from (x, y, z).
RX3_ProjDesc ProjMatDesc(f32 x, f32 y, f32 z, f32 halfWidth = 1.0f, f32 halfHeight = 1.0f) {
  RX3_ProjDesc d;
  d.position[0] = x;
  d.position[1] = y;
  d.position[2] = z;
  d.direction[0] = 0.0f;
  d.direction[1] = 0.0f;
  d.direction[2] = -1.0f;
  // The descriptor's width and height are half extents. A width of 2 covers x from -2 to 2 around
  // the projector, which the projection maps to 0 to 1.
  d.width = halfWidth;
  d.height = halfHeight;
  d.near = 0.0f;
  d.far = 10.0f;
  return d;
}

// Keeps only the bits set in both masks, so a test can compare one group of defines while ignoring
// whatever else the packet switches on.
GRD_DefineMask ProjMatCommon(const GRD_DefineMask& a, const GRD_DefineMask& b) {
  return GRD_DefineMask(a.low & b.low, a.high & b.high);
}

mth::Matrix44 ProjMatTranslation(f32 x, f32 y, f32 z) {
  mth::Matrix44 m;
  m.SetIdentity();
  // Matrices here work on row vectors, so the translation sits in row 3 and not in the last
  // column.
  m.SetRow(3, {x, y, z}, 1.0f);
  return m;
}

// Texture coordinates (x, y, depth) of a world point through the projection's registers.
void ProjMatTexel(const f32* block, u32 slot, const f32 point[3], f32 out[3]) {
  // A slot takes three registers, one per matrix column, with the translation in w. Slot 1's depth
  // column, for instance, is register 3 * 1 + 2 = 5, starting at float 20. The fourth column is
  // not stored, so there is no divide by w.
  for (u32 c = 0; c < 3; ++c) {
    const f32* column = block + 4 * (3 * slot + c);
    out[c] = point[0] * column[0] + point[1] * column[1] + point[2] * column[2] + column[3];
  }
}

class RX3ProjectorMaterial : public RX3_MaterialTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside a helper only leaves that helper; the wrapper makes SetUp stop as
    // well instead of going on with a half-started renderer.
    ASSERT_NO_FATAL_FAILURE(StartRenderer());
    std::string source;
    // Mentions each define in an empty #ifdef, so the parsed effect knows all the names the
    // registrar looks up. The loop at the end of the resolve step relies on this: a define missing
    // from the source would have no bits to test.
    for (const char* name : Projector::kDefineNames) source += std::string("#ifdef ") + name + "\n#endif\n";
    source += "technique tech_ProjMat { }\n";
    ASSERT_NO_FATAL_FAILURE(AddEffect("material/ProjectorMaterial.fx", source));
    UseEffects();
    registrar = RX3_MatTemplate::Find("RX3_material_Projector");
    ASSERT_NE(registrar, nullptr);
    registrar->Resolve();
    ASSERT_TRUE(registrar->IsResolved());
    for (u32 i = 0; i < Projector::kDefineCount; ++i) ASSERT_FALSE(registrar->GetDefine(i).IsEmpty()) << i;
    // These masks are globals shared with other tests, so they are saved here and put back in
    // TearDown. The replacements are two distinct non-zero bits; with empty masks the box
    // environment checks would pass without proving anything.
    m_SavedBox[0] = RX3_GlobalDefineMasks[RX3_kBoxEnv0];
    m_SavedBox[1] = RX3_GlobalDefineMasks[RX3_kBoxEnv1];
    RX3_GlobalDefineMasks[RX3_kBoxEnv0] = GRD_DefineMask(0x4000000u, 0);
    RX3_GlobalDefineMasks[RX3_kBoxEnv1] = GRD_DefineMask(0x8000000u, 0);
  }
  void TearDown() override {
    RX3_GlobalDefineMasks[RX3_kBoxEnv0] = m_SavedBox[0];
    RX3_GlobalDefineMasks[RX3_kBoxEnv1] = m_SavedBox[1];
    StopRenderer({registrar});
  }
  // A texture with a device texture, loaded under the key (two uses: no release frees it).
  RX3_Texture* Loaded(u32 key = 0, u8 format = 0) {
    RX3_Texture* texture = RX3_MaterialTest::Loaded(format);
    // Key 0 leaves the loader's table alone. Tests that assign the texture pointer straight to a
    // field need no key; those that go through a descriptor's textureKey do.
    if (key) loader.loaded[key] = texture;
    return texture;
  }
  // Searches by stage because an entry's index in the packet need not equal its stage. Returns
  // null if the packet binds nothing there.
  static GRD_TextureEntry* Sampler(GRD_DrawPacket* packet, u32 stage) {
    for (u32 i = 0; i < packet->textureCount; ++i)
      if (packet->Textures()[i].stage == stage) return &packet->Textures()[i];
    return nullptr;
  }
  GRD_DefineMask Defines(std::initializer_list<u32> indices) const {
    GRD_DefineMask mask;
    for (u32 i : indices) mask |= registrar->GetDefine(i);
    return mask;
  }
  // The four words are two low/high pairs: 0 and 1 for the vertex shader, 2 and 3 for the pixel
  // shader. The tests index andWords the same way.
  static GRD_DefineMask VertexDefines(const GRD_DrawPacket* p) { return {p->orWords[0], p->orWords[1]}; }
  static GRD_DefineMask PixelDefines(const GRD_DrawPacket* p) { return {p->orWords[2], p->orWords[3]}; }
  static const f32* PixelRow(GRD_DrawPacket* packet, u32 reg) {
    // The packet stores its constants from pixelFloatStart on, four floats per register. With a
    // start of 5, register 7 begins at float 8. The register must lie inside the packet's range,
    // as nothing checks it here.
    return packet->PixelFloats() + 4 * (reg - packet->pixelFloatStart);
  }

  RX3_MatTemplate* registrar = nullptr;

 private:
  GRD_DefineMask m_SavedBox[2];
};

// ---- cast shadow only ----

TEST_F(RX3ProjectorMaterial, ShadowOnlyListsItsOnePacketTwiceWithDifferentBitsCleared) {
  struct Case {
    u32 mode;
    u32 flags;
  };
  // Turning on alpha test mode 1 adds flag bit 0, so 2 becomes 3.
  for (const Case& c : {Case{0, 2}, Case{1, 3}}) {
    ShadowOnly material;
    material.m_AlphaTestMode = c.mode;
    EXPECT_EQ(material.ComputeFlags(), c.flags);
    EXPECT_EQ(material.GetDrawPacketCount(), 0u) << "nothing built yet";
    GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
    u32 flags[RX3_Material::kPacketSlots] = {};
    ASSERT_EQ(material.GetDrawPackets(packets, flags), 2u);
    EXPECT_EQ(material.GetDrawPacketCount(), 2u);
    EXPECT_EQ(flags[0], c.flags);
    EXPECT_EQ(flags[1], c.flags);
    ASSERT_NE(packets[0], nullptr);
    EXPECT_EQ(packets[0], packets[1]);
    EXPECT_EQ(material.GetDrawPacket(0), material.GetDrawPacket(1));
    // Both list entries are the same packet, so it must carry two references; with one, releasing
    // the first slot would free what the second still points to.
    EXPECT_EQ(packets[0]->refCount, 2u) << "one reference per slot";
    EXPECT_EQ(packets[0]->technique.effect, 254);
    EXPECT_EQ(packets[0]->technique.technique, 0);
    EXPECT_EQ(packets[0]->textureCapacity, 6u);
    EXPECT_EQ(packets[0]->vertexFloatCapacity + packets[0]->pixelFloatCapacity, 0u);
    const GRD_TextureSlotBlock* block = packets[0]->SlotBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetUsedCount(), 1u);
    EXPECT_EQ(block->Slot(0)->operationCount, 0u) << "an empty transform";
    EXPECT_FALSE(block->IsActive());
  }
  ShadowOnly material;
  material.ComputeFlags();
  // Written after ComputeFlags so that the whole low byte is set when the packets are listed.
  // Flags 2 and 3 from the loop above contain none of the cleared bits and could not show the
  // difference: 0xFF without 0x20 is 0xDF, and without 0x48 it is 0xB7.
  material.m_Flags = 0xFF;
  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  u32 flags[RX3_Material::kPacketSlots] = {};
  ASSERT_EQ(material.GetDrawPackets(packets, flags), 2u);
  EXPECT_EQ(flags[0], 0xDFu) << "the depth entry drops 0x20";
  EXPECT_EQ(flags[1], 0xB7u) << "the shadow entry drops 0x40 and 0x08";
  EXPECT_EQ(material.GetFlagsToClear(), 8u);
  material.ReleaseDrawPackets();
  EXPECT_EQ(material.GetDrawPacketCount(), 0u);
}

TEST_F(RX3ProjectorMaterial, ShadowOnlyRegistrarStaysUnresolvedAndItsMaterialsStillBuild) {
  RX3_MatTemplate* kind = RX3_MatTemplate::Find("RX3_material_CastShadowOnly");
  ASSERT_NE(kind, nullptr);
  // This kind does not resolve and keeps state 255, yet Create must still work, so callers cannot
  // take an unresolved registrar to mean that the material is unusable.
  kind->Resolve();
  EXPECT_EQ(kind->GetState(), 255);
  EXPECT_FALSE(kind->IsResolved());
  RX3_Material* material = kind->Create();
  ASSERT_NE(material, nullptr);
  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  // The flags array is optional; null asks for the packets alone.
  EXPECT_EQ(material->GetDrawPackets(packets, nullptr), 2u);
  RX3_Material* clone = material->Clone(0);
  ASSERT_NE(clone, nullptr);
  // Packets are not carried over to a clone, even when the source has already built its own. The
  // clone starts at zero and builds when first asked.
  EXPECT_EQ(clone->GetDrawPacketCount(), 0u);
  clone->Destroy(0);
  material->Destroy(0);
}

TEST_F(RX3ProjectorMaterial, ShadowOnlyAlphaTestsItsTextureInModeOne) {
  ShadowOnly material;
  RX3_Texture* texture = Loaded();
  material.m_Texture = texture;
  RX3_AlphaTestInfo info;
  material.GetAlphaTestInfo(info);
  EXPECT_EQ(info.texture, nullptr) << "mode 0 tests nothing";
  material.m_AlphaTestMode = 1;
  info = RX3_AlphaTestInfo();
  // Filled with values that differ from the expected ones, so the checks prove that mode 1
  // overwrites reference, scale and slot and does not merely leave defaults in place.
  info.reference = 0.9f;
  info.scale = 3.0f;
  info.slot = 4;
  material.GetAlphaTestInfo(info);
  EXPECT_FLOAT_EQ(info.reference, 0.5f);
  EXPECT_EQ(info.stage, nullptr);
  EXPECT_EQ(info.texture, texture);
  EXPECT_EQ(info.slot, 0u);
  EXPECT_FLOAT_EQ(info.scale, 1.0f);
  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  ASSERT_EQ(material.GetDrawPackets(packets, nullptr), 2u);
  // The packet's mask texture and reference match what GetAlphaTestInfo reports, so the two have
  // to stay in step.
  EXPECT_EQ(packets[0]->maskTexture.Get(), texture->GetDeviceTexture());
  EXPECT_FLOAT_EQ(packets[0]->maskReference, 0.5f);

  // Destroy with the flag gives the texture back.
  auto* owned = new ShadowOnly();
  owned->m_Texture = texture;
  owned->Destroy(1);
  EXPECT_EQ(loader.releases[texture], 1);
}

TEST_F(RX3ProjectorMaterial, ShadowOnlyFileReadsVersionKeyEnableFiveValuesAndMode) {
  ProjMatBytes b;
  b.U32(3).U32(0x777).U32(1).F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f).F32(0.5f).U32(1);
  ShadowOnly material;
  ASSERT_TRUE(RX3_LoadMaterialPayload(material, b));
  // The test loader records a request under the address of the field that is to receive the
  // texture, so this checks both the key and its destination.
  EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&material.m_Texture)], 0x777u);
  EXPECT_EQ(material.m_TextureEnable, 1u);
  EXPECT_FLOAT_EQ(material.m_Values[0], 0.1f);
  EXPECT_FLOAT_EQ(material.m_Values[4], 0.5f);
  EXPECT_EQ(material.m_AlphaTestMode, 1u);
  // The null key requests nothing; a file cut before the mode is short.
  ProjMatBytes cut;
  // Eight words, 32 bytes: version, key, enable and five values. The mode would be the ninth. The
  // key lies before the cut, so the empty request list below shows that key 0 itself asks for
  // nothing.
  cut.U32(0).U32(0).U32(0).F32(1).F32(1).F32(1).F32(1).F32(1);
  ShadowOnly other;
  // Drops the request made for the first material, which would otherwise make the emptiness check
  // below fail.
  loader.requests.clear();
  MemoryStream stream(cut.data.data(), static_cast<u32>(cut.data.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  EXPECT_FALSE(other.Load(reader, header));
  EXPECT_TRUE(loader.requests.empty());
}

// ---- projector ----

TEST_F(RX3ProjectorMaterial, SlotsFillThenReplaceTheOldestReleasingItsTexture) {
  Projector material;
  RX3_Texture* texture = Loaded(0x51);
  RX3_ProjDesc d = ProjMatDesc(0, 0, 5);
  d.textureKey = 0x51;
  // Four slots fill in order, then replacement wraps round to the oldest: the fifth descriptor
  // lands in slot 0 and the sixth in slot 1, while the count stays at 4.
  const s32 expected[6] = {0, 1, 2, 3, 0, 1};
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_EQ(material.SetProjDesc(&d, static_cast<u32>(-1), 0), expected[i]) << i;
    EXPECT_EQ(material.GetInt(Projector::kParamProjectionCount), static_cast<s32>(i < 4 ? i + 1 : 4));
  }
  // An id the material does not know gives -1, which cannot be confused with a count of zero.
  EXPECT_EQ(material.GetInt(0xB0102), -1);
  // Loaded starts the texture at 2 uses. Six projections take one each and the two replaced ones
  // return theirs, which leaves 6.
  EXPECT_EQ(loader.uses[texture], 2 + 6 - 2) << "six taken, two replaced ones given back";
  EXPECT_EQ(loader.releases[texture], 2);
  EXPECT_GE(texture->GetTableSlot(), 0) << "registered with the texture table";
  EXPECT_TRUE(loader.requests.empty()) << "no load is started";

  // Degenerate boxes are refused and change nothing.
  Projector fresh;
  // The projection scales by the inverse of the box's size, so a zero width, zero height or empty
  // depth range has no usable matrix. The refusal has to come before a slot is taken, which the
  // count of 0 confirms.
  RX3_ProjDesc flat = ProjMatDesc(0, 0, 5, 0.0f, 1.0f);
  EXPECT_EQ(fresh.SetProjDesc(&flat, 0, 0), -1);
  flat = ProjMatDesc(0, 0, 5, 1.0f, 0.0f);
  EXPECT_EQ(fresh.SetProjDesc(&flat, 0, 0), -1);
  flat = ProjMatDesc(0, 0, 5);
  flat.far = flat.near;
  EXPECT_EQ(fresh.SetProjDesc(&flat, 0, 0), -1);
  EXPECT_EQ(fresh.GetInt(Projector::kParamProjectionCount), 0);

  // A clone with references keeps the projections, one more use of each texture.
  const int uses = loader.uses[texture];
  RX3_Material* clone = material.Clone(1);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetInt(Projector::kParamProjectionCount), 4);
  // Uses are counted per slot, not per distinct texture: all four slots hold the same texture and
  // the clone still adds four.
  EXPECT_EQ(loader.uses[texture], uses + 4);
  clone->Destroy(1);
  EXPECT_EQ(loader.uses[texture], uses);

  // Destroy(1) gives back the diffuse, normal and every projection texture.
  auto* owned = new Projector();
  RX3_Texture* diffuse = Loaded();
  RX3_Texture* normal = Loaded();
  owned->m_Diffuse = diffuse;
  owned->m_Normal = normal;
  owned->SetProjDesc(&d, 0, 0);
  // The replacements above have already released this texture, so the check compares against a
  // baseline instead of an absolute count.
  const int before = loader.releases[texture];
  owned->Destroy(1);
  EXPECT_EQ(loader.releases[diffuse], 1);
  EXPECT_EQ(loader.releases[normal], 1);
  EXPECT_EQ(loader.releases[texture], before + 1);
}

TEST_F(RX3ProjectorMaterial, WithoutProjectionNothingIsDrawn) {
  Projector material;
  // The force bit lets the material build a packet with no projection at all; it is the only
  // reason Build succeeds here.
  material.m_Settings = Projector::kForceProjectionBit;
  ASSERT_NE(Build(material), nullptr) << "forced";
  EXPECT_EQ(material.ComputeFlags(), 0x808088u);
  material.m_Settings = 0;
  EXPECT_EQ(material.UpdateDrawPackets(), 0u);
  EXPECT_EQ(material.GetDrawPacket(0), nullptr) << "the packets are freed";
  EXPECT_EQ(material.ComputeFlags(), 0u);
  EXPECT_EQ(material.m_Flags, 0u);

  // A file cannot force: bit 0x4 is cleared, and nothing draws until a projection arrives.
  ProjMatBytes b;
  // At version 0 these two words are enough to load. Settings 0x7 lose bit 0x4 and come out as
  // 0x3, so a file cannot switch on the forced drawing used above.
  b.U32(0).U32(0x7);
  Projector loaded;
  ASSERT_TRUE(RX3_LoadMaterialPayload(loaded, b));
  EXPECT_EQ(loaded.m_Settings, 0x3u);
  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  EXPECT_EQ(loaded.GetDrawPackets(packets, nullptr), 0u);
  EXPECT_EQ(loaded.ComputeFlags(), 0u);
  RX3_ProjDesc d = ProjMatDesc(0, 0, 5);
  EXPECT_EQ(loaded.SetProjDesc(&d, 0, 0), 0);
  EXPECT_EQ(loaded.GetDrawPackets(packets, nullptr), 1u);
  struct Case {
    u32 settings;
    u32 flags;
  };
  // Either lighting bit, 0x10 or 0x20, adds 0x20000000 to the base flags. The last case sets the
  // low four bits and 0x40 but neither lighting bit, and so keeps the base value.
  for (const Case& c : {Case{0, 0x808088u}, Case{0x10, 0x20808088u}, Case{0x20, 0x20808088u}, Case{0x4F, 0x808088u}}) {
    loaded.m_Settings = c.settings;
    EXPECT_EQ(loaded.ComputeFlags(), c.flags) << c.settings;
  }
  EXPECT_EQ(loaded.GetFlagsToClear(), 2u);
}

TEST_F(RX3ProjectorMaterial, FileReadsBothGroupsTheValuesAndTheStack) {
  ProjMatBytes b;
  // 0x15 is 0x10 + 0x4 + 0x1; the loader strips the force bit 0x4 and keeps 0x11.
  b.U32(1).U32(0x15);
  b.U32(0x901).F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f).U32(1);
  b.U32(0x902).F32(0.5f).F32(0.6f).F32(0.7f).F32(0.8f).U32(0);
  // The file order is P, preset, Q, R, U, T, S, which is not alphabetical. The numbers all differ,
  // so swapping two reads in the loader would fail a check below.
  b.F32(0.25f).U32(12).F32(1.5f).F32(2.5f).F32(3.5f).F32(4.5f).F32(5.5f);
  b.U32(6).U32(0);  // an empty stack record
  Projector material;
  ASSERT_TRUE(RX3_LoadMaterialPayload(material, b));
  EXPECT_EQ(material.m_Settings, 0x11u);
  EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&material.m_Diffuse)], 0x901u);
  EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&material.m_Normal)], 0x902u);
  EXPECT_FLOAT_EQ(material.m_DiffuseValues[3], 0.4f);
  // The group carries four values, so the fifth keeps what the constructor gave it.
  EXPECT_FLOAT_EQ(material.m_DiffuseValues[4], 1.0f) << "value 4 is not in files";
  EXPECT_EQ(material.m_DiffuseEnable, 1u);
  EXPECT_FLOAT_EQ(material.m_NormalValues[0], 0.5f);
  EXPECT_FLOAT_EQ(material.m_ValueP, 0.25f);
  EXPECT_EQ(material.m_BlendPreset, 12u);
  EXPECT_FLOAT_EQ(material.m_ValueQ, 1.5f);
  EXPECT_FLOAT_EQ(material.m_ValueR, 2.5f);
  EXPECT_FLOAT_EQ(material.m_ValueU, 3.5f);
  EXPECT_FLOAT_EQ(material.m_ValueT, 4.5f);
  EXPECT_FLOAT_EQ(material.m_ValueS, 5.5f);
  EXPECT_EQ(material.GetInt(Projector::kParamProjectionCount), 0) << "projections are never in files";
}

TEST_F(RX3ProjectorMaterial, DefinesAndSamplersFollowTheProjectionsAndSettings) {
  RX3_Texture* projected = Loaded(0x61);
  Projector material;
  RX3_ProjDesc d = ProjMatDesc(0, 0, 5);
  material.SetProjDesc(&d, 0, 0);  // no texture
  GRD_DrawPacket* packet = Build(material);
  ASSERT_NE(packet, nullptr);
  // Covers the defines for a second, third and fourth projection. A single projection sets none of
  // them; three projections set the first two but not the last.
  const GRD_DefineMask all = Defines({Projector::kDefineProj2, Projector::kDefineProj3, Projector::kDefineProj4});
  EXPECT_TRUE(ProjMatCommon(VertexDefines(packet), all).IsEmpty());
  RX3_Texture* white = renderer->GetWhiteTexture();
  ASSERT_NE(Sampler(packet, 0), nullptr);
  EXPECT_EQ(Sampler(packet, 0)->texture.Get(), white->GetDeviceTexture());
  EXPECT_EQ(Sampler(packet, 0)->sampler.Get(), white->GetSamplerState());
  EXPECT_EQ(packet->technique.effect, registrar->GetState());
  EXPECT_EQ(packet->technique.technique, registrar->GetTechnique(0));
  EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(37));
  EXPECT_EQ(packet->SlotBlock(), nullptr) << "an empty stack needs no transform";

  d.textureKey = 0x61;
  // Slot 0 keeps its untextured projection, so these land in slots 1 and 2. A projection's slot
  // number is also its sampler stage, hence the check on stage 2 below.
  material.SetProjDesc(&d, 0, 0);
  material.SetProjDesc(&d, 0, 0);
  packet = Build(material);
  const GRD_DefineMask two = Defines({Projector::kDefineProj2, Projector::kDefineProj3});
  EXPECT_EQ(ProjMatCommon(VertexDefines(packet), all), two);
  EXPECT_EQ(ProjMatCommon(PixelDefines(packet), all), two);
  ASSERT_NE(Sampler(packet, 2), nullptr);
  EXPECT_EQ(Sampler(packet, 2)->texture.Get(), projected->GetDeviceTexture());
  EXPECT_EQ(Sampler(packet, 2)->sampler.Get(), renderer->GetSamplerPreset(1));

  // Settings defines and the box environment masks.
  material.m_Settings = 0x1 | 0x2 | 0x8;
  packet = Build(material);
  // Compares the whole mask, not a selection, so a stray extra define would fail. The alpha test
  // define goes to the pixel shader only.
  EXPECT_EQ(VertexDefines(packet), two | Defines({Projector::kDefineDistFade, Projector::kDefineAngularFade}));
  EXPECT_EQ(PixelDefines(packet),
            two | Defines({Projector::kDefineDistFade, Projector::kDefineAngularFade, Projector::kDefineAlphaTest}));
  const u32 box = RX3_GlobalDefineMasks[RX3_kBoxEnv0].low | RX3_GlobalDefineMasks[RX3_kBoxEnv1].low;
  // Without setting 0x40 the and-words clear both box environment bits, 0xC000000 together,
  // whatever the renderer has switched on. With 0x40 the bits pass through.
  EXPECT_EQ(packet->andWords[0] & box, 0u);
  EXPECT_EQ(packet->andWords[2] & box, 0u);
  material.m_Settings = 0x40;
  packet = Build(material);
  EXPECT_EQ(packet->andWords[0] & box, box);
  EXPECT_EQ(packet->andWords[2] & box, box);

  // Diffuse at sampler 4 when enabled; the normal texture only with lighting.
  RX3_Texture* diffuse = Loaded();
  // The format matters: BC5 is what makes the normal map define checked in the loop below appear.
  RX3_Texture* normal = Loaded(0, Projector::kFormatBC5);
  material.m_Diffuse = diffuse;
  material.m_Normal = normal;
  material.m_NormalEnable = 1;
  packet = Build(material);
  EXPECT_EQ(Sampler(packet, 4)->texture.Get(), white->GetDeviceTexture()) << "diffuse not enabled";
  material.m_DiffuseEnable = 1;
  packet = Build(material);
  EXPECT_EQ(Sampler(packet, 4)->texture.Get(), diffuse->GetDeviceTexture());
  EXPECT_FALSE(ProjMatCommon(PixelDefines(packet), Defines({Projector::kDefineDiffuse})).IsEmpty());
  // Stands in at stage 5 whenever the normal texture is not bound, so the stage is never left
  // empty in these cases.
  GRD_Texture* flatNormal = renderer->GetBuiltinTexture(1)->GetDeviceTexture();
  struct Case {
    u32 settings;
    bool bound;
  };
  // m_NormalEnable stays 1 throughout, so the settings alone decide: 0x10 or 0x20 binds the normal
  // texture and turns on the bump and BC5 defines.
  for (const Case& c : {Case{0, false}, Case{0x10, true}, Case{0x20, true}, Case{0x4F, false}}) {
    material.m_Settings = c.settings;
    packet = Build(material);
    EXPECT_EQ(Sampler(packet, 5)->texture.Get(), c.bound ? normal->GetDeviceTexture() : flatNormal) << c.settings;
    const GRD_DefineMask bump = Defines({Projector::kDefineBumpTexture});
    EXPECT_EQ(ProjMatCommon(VertexDefines(packet), bump) == bump, c.bound) << c.settings;
    EXPECT_EQ(ProjMatCommon(PixelDefines(packet), Defines({Projector::kDefineNormalMapBC5})).IsEmpty(), !c.bound)
        << c.settings;
  }
}

TEST_F(RX3ProjectorMaterial, PixelConstantsCarryFadesValuesAndTheMaterialValues) {
  Projector material;
  RX3_ProjDesc d = ProjMatDesc(0, 0, 5);
  d.attenuation = 0.0f;
  const f32 value = 0.75f;
  // Copies the bit pattern of 0.75 with no numeric conversion. Pixel register 7 must return the
  // same 0.75 for the three filled slots and 0 for the empty one.
  std::memcpy(&d.parameterA, &value, 4);
  material.SetProjDesc(&d, 0, 0);
  d.attenuation = 2.0f;
  material.SetProjDesc(&d, 0, 0);
  d.attenuation = 0.5f;
  material.SetProjDesc(&d, 0, 0);
  material.m_ValueP = 0.1f;
  material.m_ValueU = 0.2f;
  material.m_ValueQ = 0.3f;
  material.m_ValueR = 0.4f;
  material.m_ValueT = 0.6f;
  material.m_ValueS = 0.7f;
  material.m_DiffuseValues[2] = 0.9f;
  GRD_DrawPacket* packet = Build(material);
  ASSERT_NE(packet, nullptr);
  ASSERT_EQ(packet->pixelFloatStart, 5u);
  ASSERT_EQ(packet->pixelFloatCount, 6u);
  const std::vector<f32> fades01(PixelRow(packet, 5), PixelRow(packet, 5) + 4);
  const std::vector<f32> fades23(PixelRow(packet, 6), PixelRow(packet, 6) + 4);
  // Each slot stores the pair -1/a and 1/a, with the attenuation a held between 0.01 and 1. So 0
  // counts as 0.01 and gives 100, 2 counts as 1 and gives 1, and 0.5 gives 2.
  EXPECT_EQ(fades01, (std::vector<f32>{-100.0f, 100.0f, -1.0f, 1.0f}));
  EXPECT_EQ(fades23, (std::vector<f32>{-2.0f, 2.0f, -100.0f, 100.0f})) << "the empty slot counts as 0.01";
  EXPECT_EQ(std::vector<f32>(PixelRow(packet, 7), PixelRow(packet, 7) + 4),
            (std::vector<f32>{0.75f, 0.75f, 0.75f, 0.0f}));
  EXPECT_EQ(std::vector<f32>(PixelRow(packet, 8), PixelRow(packet, 8) + 4),
            (std::vector<f32>{0.1f, 0.2f, 0.0f, 0.0f}));
  EXPECT_FLOAT_EQ(PixelRow(packet, 9)[2], 0.9f);
  EXPECT_EQ(std::vector<f32>(PixelRow(packet, 10), PixelRow(packet, 10) + 4),
            (std::vector<f32>{0.3f, 0.4f, 0.6f, 0.7f}));
  // Without an owner the vertex block stays at identity projections.
  ASSERT_EQ(packet->vertexFloatStart, 17u);
  ASSERT_EQ(packet->vertexFloatCount, 16u);
  EXPECT_FLOAT_EQ(packet->VertexFloats()[4 * 12], 1.0f);
  EXPECT_FLOAT_EQ(packet->VertexFloats()[4 * 1 + 1], 1.0f);
}

TEST_F(RX3ProjectorMaterial, ProjectionIsTheBoxTimesTheBiasAndTakesTheDescriptorMatrix) {
  Projector material;
  RX3_ProjDesc d = ProjMatDesc(1, 2, 3, 2.0f, 1.0f);
  d.far = 4.0f;
  ASSERT_EQ(material.SetProjDesc(&d, 0, 0), 0);
  const mth::Matrix44& p = material.GetProjection(0).projection;
  // Half width 2 gives an x scale of 1 / 4, half height 1 a y scale of 1 / 2, both shifted by 0.5
  // so the box maps to 0 to 1. Depth 0 to 4 maps to -1 to 1, with scale 0.5 and offset -1.
  const f32 expected[4][4] = {{0.25f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}, {0.5f, 0.5f, -1.0f, 1.0f}};
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(p.m[r][c], expected[r][c]) << r << "," << c;
  // Built from position and direction: z along the direction, placed at the position.
  const mth::Matrix44& placement = material.GetProjection(0).placement;
  EXPECT_FLOAT_EQ(placement.m[2][2], -1.0f);
  EXPECT_FLOAT_EQ(placement.m[3][0], 1.0f);
  EXPECT_FLOAT_EQ(placement.m[3][1], 2.0f);
  EXPECT_FLOAT_EQ(placement.m[3][2], 3.0f);

  // A matrix set in the descriptor wins over position and direction, which are still filled in
  // here but have no effect on the placement.
  d.matrix = ProjMatTranslation(7, 8, 9);
  ASSERT_EQ(material.SetProjDesc(&d, 0, 0), 1);
  EXPECT_EQ(std::memcmp(&material.GetProjection(1).placement, &d.matrix, sizeof(d.matrix)), 0);
}

// The command reaches the material through the set; attached projections are kept relative
// to the object and follow it when it moves.
TEST_F(RX3ProjectorMaterial, AttachedProjectionsFollowTheirObjectAndBone) {
  auto* set = new RX3_MaterialSet();
  set->SetMaterialCount(1);
  auto* material = new Projector();
  set->SetMaterial(0, material);
  auto* object = new RX3_SceneObject();
  set->m_Owner = object;
  object->SetMatrix(ProjMatTranslation(10, 0, 0));
  RX3_ProjDesc d = ProjMatDesc(10, 0, 5);
  // This only queues the command. The material sees the descriptor when RunFrame executes it, so
  // the count must not be checked before that. Bone -1 with a last argument of 1 attaches the
  // projection to the object itself.
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostSetProjDesc(set, 0, &d, static_cast<u32>(-1), 1));
  renderer->RunFrame(0, 0);
  ASSERT_EQ(material->GetProjectionCount(), 1u);
  // The object is at x = 10 and so is the projector, which leaves 0; z stays at 5 because the
  // object is at height 0.
  EXPECT_FLOAT_EQ(material->GetProjection(0).placement.m[3][0], 0.0f) << "stored relative to the object";
  EXPECT_FLOAT_EQ(material->GetProjection(0).placement.m[3][2], 5.0f);
  EXPECT_NE(set->GetCombinedFlags() & 0x800000u, 0u) << "the set's flags were recomputed";

  object->SetMatrix(ProjMatTranslation(20, 3, 0));
  GRD_DrawPacket* packet = Build(*material);
  ASSERT_NE(packet, nullptr);
  const f32* block = packet->VertexFloats();
  // The stored offset (0, 0, 5) on an object now at (20, 3, 0) puts the projector at (20, 3, 5).
  // The slot's extra row holds that position negated, with w at 0.
  EXPECT_EQ(std::vector<f32>(block + 4 * 12, block + 4 * 13), (std::vector<f32>{-20.0f, -3.0f, -5.0f, 0.0f}));
  // The point under the projector's centre maps to the middle of the texture; one half
  // width off along x to an edge.
  const f32 centre[3] = {20, 3, 1};
  f32 texel[3];
  ProjMatTexel(block, 0, centre, texel);
  EXPECT_NEAR(texel[0], 0.5f, 1e-5f);
  EXPECT_NEAR(texel[1], 0.5f, 1e-5f);
  const f32 edge[3] = {21, 3, 1};
  ProjMatTexel(block, 0, edge, texel);
  // The box is built from a direction alone, so world x may run along either texture axis and in
  // either sense. Adding the two distances accepts all of these, provided the total is half the
  // texture.
  EXPECT_NEAR(std::abs(texel[0] - 0.5f) + std::abs(texel[1] - 0.5f), 0.5f, 1e-5f);

  // Any bone without a skeleton attaches to the object.
  RX3_ProjDesc noSkeleton = ProjMatDesc(10, 0, 5);
  Projector loose;
  loose.SetOwner(set);
  // Bone 0 is asked for, but there is no skeleton yet, so -1 is stored. With the object at x = 20
  // and the projector at x = 10, the relative x is -10.
  ASSERT_EQ(loose.SetProjDesc(&noSkeleton, 0, 1), 0);
  EXPECT_EQ(loose.GetProjection(0).bone, -1);
  EXPECT_FLOAT_EQ(loose.GetProjection(0).placement.m[3][0], -10.0f);

  // A bone projection follows bone x skeleton.
  RX3_SkinningInstance* skeleton = object->CreateSkinningInstance();
  ASSERT_NE(skeleton, nullptr);
  mth::Matrix44 bones[2] = {ProjMatTranslation(0, 0, 0), ProjMatTranslation(0, 1, 0)};
  skeleton->firstMatrices = bones;
  skeleton->boneCount = 2;
  skeleton->matrix = ProjMatTranslation(20, 3, 0);
  // Bone 1 at (0, 1, 0) times the skeleton at (20, 3, 0) lies at (20, 4, 0), so the stored offset
  // is (0, 0, 2). Moving the bone to y = 6 brings the projector to (20, 9, 2), and row 13, for
  // slot 1, holds its negative.
  RX3_ProjDesc onBone = ProjMatDesc(20, 4, 2);
  ASSERT_EQ(material->SetProjDesc(&onBone, 1, 1), 1);
  EXPECT_EQ(material->GetProjection(1).bone, 1);
  bones[1] = ProjMatTranslation(0, 6, 0);
  packet = Build(*material);
  block = packet->VertexFloats();
  EXPECT_EQ(std::vector<f32>(block + 4 * 13, block + 4 * 14), (std::vector<f32>{-20.0f, -9.0f, -2.0f, 0.0f}));

  // A bone the skeleton does not have attaches to the object.
  ASSERT_EQ(material->SetProjDesc(&onBone, 5, 1), 2);
  EXPECT_EQ(material->GetProjection(2).bone, -1);
  EXPECT_FLOAT_EQ(material->GetProjection(2).placement.m[3][1], 1.0f) << "relative to the object at (20, 3, 0)";
  // The bones are a local array the skeleton does not own, so the pointer is taken out before the
  // object is deleted. The set still points to the object through m_Owner and is therefore
  // released first.
  skeleton->firstMatrices = nullptr;
  skeleton->boneCount = 0;
  RX3_MaterialSet::Release(set);
  delete object;
}

}  // namespace
