/*
 * Builds draw packets from two transparent material kinds, one lit per pixel and one per vertex,
 * and reads the packets back to check defines, register rows, samplers, transform blocks and data
 * records. The fixture registers small effect sources, gives three renderer-wide defines their own
 * bits and resolves both templates, which must happen before a material can be created. A test
 * then sets fields on a fresh material, calls Build and compares the result. The file tests
 * instead write a payload in either byte order and read it into a material. The last test needs no
 * fixture and compiles the shipped effects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/materials/rx3_transparency.h"
#include "contrib/rx3/sources/materials/tests/rx3_materialtestfixture.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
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

using Pixel = RX3_material_PixelLitTransparency;
using Vertex = RX3_material_VertexLitTransparency;

// Renderer-wide defines the kinds forbid, given bits of their own for the tests.
const GRD_DefineMask kTranspSunShadow(0x40000000, 0);
// Fog and smog use the second word of the mask and the sun shadow the first, so the checks on
// forbidden defines cover both words.
const GRD_DefineMask kTranspFog(0, 0x40000000);
const GRD_DefineMask kTranspSmog(0, 0x20000000);

// Payload bytes in either byte order.
struct TransparencyBytes : RX3_MaterialTestBytes<TransparencyBytes> {
  // The flag belongs to the base class, so it is assigned in the body and must be set before the
  // first value is written. The base takes this type as its parameter so that the writers return
  // it and Colour can be chained with them.
  explicit TransparencyBytes(bool swap) { swapped = swap; }
  // Components 3, 2, 1, 0 of a + 0, a + 1, a + 2, a + 3.
  TransparencyBytes& Colour(f32 a) { return F32(a + 3).F32(a + 2).F32(a + 1).F32(a); }
};

// Diffuse, detail and mask blocks as both kinds store them (keys 0x301, 0, 0x303).
void WriteTransparentDiffuse(TransparencyBytes& b) {
  // In order: diffuse key and enabled word, colour, intensity 2, detail key and enabled word, mask
  // key and enabled word. Colour(0.125f) writes 3.125, 2.125, 1.125, 0.125, which must read back
  // as 0.125 up to 3.125. The detail key of 0 is the null key, for which the loader must see no
  // request.
  b.U32(0x301).U32(1).Colour(0.125f).F32(2.0f).U32(0).U32(0).U32(0x303).U32(1);
}
// Detail factors and the fading block.
void WriteTransparentFactorsAndFading(TransparencyBytes& b) {
  // The first value is the detail factor; 7, 8 and 9 fill the block's three unused floats, which
  // are still read to keep the stream in step.
  b.F32(0.25f).F32(7).F32(8).F32(9);
  // Four switches come first, of which the two set ones are the depth bias and the spheric near
  // fade. Then follow the bias distance of 0.5 and the three near-fade values 3, 4 and 5.
  b.U32(1).U32(0).U32(1).U32(0).F32(0.5f).F32(3).F32(4).F32(5);
}

// A pixel-lit file of the version; the word after the last field marks the end.
TransparencyBytes PixelFile(u32 version, bool swapped, u32 normalWord = 0x3) {
  // Optional words are written only for the versions that hold them, so the same function serves
  // all the versions the reader accepts. Most values differ from a fresh material's, so a field
  // that was not read shows up.
  TransparencyBytes b(swapped);
  b.U32(version);
  WriteTransparentDiffuse(b);
  // Colour(10) puts 13 first, so component 3 reads back as 13. Of the seven floats after it, the
  // first is the specular intensity, the second the specular power and the last value B, 4.
  b.U32(0x304).U32(1).Colour(10).F32(1.5f).F32(16).F32(0.75f).F32(0.25f).F32(0.5f).F32(2.0f).F32(4.0f);
  // The environment is stored as disabled although it has a key; the reader must still request the
  // texture. Its second colour reads back as 20 in component 0.
  b.U32(0x305).U32(0).Colour(20);
  // Bit 0 of this word enables the map and bit 1 selects object space, so the default 0x3 sets
  // both.
  b.U32(0x306).U32(normalWord);
  WriteTransparentFactorsAndFading(b);
  b.U32(5).U32(5).U32(5);  // three stages of the oldest form
  b.U32(0).U32(1);         // diffuse lighting, specular lighting
  // The routing word exists from version 8 on; for version 7 the field must keep its default of 0.
  if (version > 7) b.U32(1);
  b.U32(1).U32(3);  // fog allowed, blend preset
  // The instance colour word exists from version 9 on.
  if (version >= 9) b.U32(1);
  // The reader must stop just before this word, which the tests check as a position of the total
  // size minus 4.
  return b.U32(0xFEEDFACE);
}

// A vertex-lit file shares the diffuse, detail and fading blocks but has a bare second colour and
// two stages instead of three. Its optional words arrive one version earlier than in the pixel-lit
// file: routing from 7 and instance colour from 8.
TransparencyBytes VertexFile(u32 version, bool swapped) {
  TransparencyBytes b(swapped);
  b.U32(version);
  WriteTransparentDiffuse(b);
  b.Colour(30);
  WriteTransparentFactorsAndFading(b);
  b.U32(5).U32(5);
  b.U32(1);  // unlit
  if (version > 6) b.U32(1);
  // Value D, value B, fog switch and blend preset. The fog switch is 0 because a fresh vertex-lit
  // material has 1, so a skipped read would be noticed.
  b.F32(0.5f).F32(0.75f).U32(0).U32(4);
  if (version >= 8) b.U32(1);
  return b.U32(0xFEEDFACE);
}

// An effect source with the kind's techniques and defines.
std::string TransparencyEffect(const char* const* defines, u32 count, const char* lit) {
  // The defines appear only in empty #ifdef pairs and the techniques have empty bodies, as just
  // the names matter here. SetUp then asserts that the templates found a mask for each define.
  std::string source;
  for (u32 i = 0; i < count; ++i) source += std::string("#ifdef ") + defines[i] + "\n#endif\n";
  return source + "technique " + lit + " { }\ntechnique tech_Transparency_NoLighting { }\n";
}

// Holds what the tests share: the two resolved templates and the saved global masks. The renderer,
// the loader and helpers such as Loaded, Samplers and Read come from the base fixture.
class RX3Transparency : public RX3_MaterialTest {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper only leaves that helper; this macro makes SetUp return as
    // well.
    ASSERT_NO_FATAL_FAILURE(StartRenderer());
    const RX3_GlobalDefine globals[3] = {RX3_kUseSunShadow, RX3_kUseFog, RX3_kUseSmog};
    const GRD_DefineMask masks[3] = {kTranspSunShadow, kTranspFog, kTranspSmog};
    for (u32 i = 0; i < 3; ++i) {
      // The mask table outlives the test, so the old value is saved before it is replaced. Index i
      // means the same define here and in TearDown.
      m_SavedGlobals[i] = RX3_GlobalDefineMasks[globals[i]];
      RX3_GlobalDefineMasks[globals[i]] = masks[i];
    }
    // Both sources are added before UseEffects, and the templates are looked up and resolved only
    // after it.
    AddEffect("material/pixelTransparency.fx",
              TransparencyEffect(Pixel::kDefineNames, Pixel::kDefineCount, "tech_Transparency_Pixel"));
    AddEffect("material/vertexTransparency.fx",
              TransparencyEffect(Vertex::kDefineNames, Vertex::kDefineCount, "tech_Transparency_Vertex"));
    UseEffects();
    pixelKind = Pixel::FindTemplate();
    vertexKind = Vertex::FindTemplate();
    ASSERT_NE(pixelKind, nullptr);
    ASSERT_NE(vertexKind, nullptr);
    for (RX3_MatTemplate* kind : {pixelKind, vertexKind}) {
      kind->Resolve();
      ASSERT_TRUE(kind->IsResolved());
    }
    // An empty mask would make both Has and Forbidden return true for any packet, since no bits
    // are left to test. These checks keep the later define tests meaningful.
    for (u32 i = 0; i < Pixel::kDefineCount; ++i) ASSERT_FALSE(pixelKind->GetDefine(i).IsEmpty()) << i;
    for (u32 i = 0; i < Vertex::kDefineCount; ++i) ASSERT_FALSE(vertexKind->GetDefine(i).IsEmpty()) << i;
  }
  void TearDown() override {
    // Must list the defines in the same order as SetUp, because the saved masks are matched by
    // index alone.
    const RX3_GlobalDefine globals[3] = {RX3_kUseSunShadow, RX3_kUseFog, RX3_kUseSmog};
    for (u32 i = 0; i < 3; ++i) RX3_GlobalDefineMasks[globals[i]] = m_SavedGlobals[i];
    StopRenderer({pixelKind, vertexKind});
  }
  // Drops the packets built so far, so that fields changed since the last build take effect, then
  // returns the first new packet. Callers take the returned pointer again after each change
  // instead of keeping an earlier one.
  static GRD_DrawPacket* Build(RX3_Material& material) {
    material.InvalidateDrawPackets();
    material.UpdateDrawPackets();
    return material.GetDrawPacket(0);
  }
  // The four words hold the vertex mask in 0 and 1 and the pixel mask in 2 and 3, low word first.
  static GRD_DefineMask VertexDefines(const GRD_DrawPacket* p) { return {p->orWords[0], p->orWords[1]}; }
  static GRD_DefineMask PixelDefines(const GRD_DrawPacket* p) { return {p->orWords[2], p->orWords[3]}; }
  // True when all bits of the mask are present; further defines do not matter. Tests that must
  // rule out extra defines compare the whole mask with EXPECT_EQ instead.
  static bool Has(const GRD_DefineMask& defines, const GRD_DefineMask& mask) {
    return (defines.low & mask.low) == mask.low && (defines.high & mask.high) == mask.high;
  }
  // Whether a global mask is forbidden in the vertex (0) or pixel (1) permitted words.
  static bool Forbidden(const GRD_DrawPacket* p, const GRD_DefineMask& mask, u32 which) {
    // The permitted words are laid out like the define words, so which = 1 reads words 2 and 3.
    // For a mask with a single bit, one of the two comparisons passes trivially and the other
    // decides.
    return (p->andWords[2 * which] & mask.low) == 0 && (p->andWords[2 * which + 1] & mask.high) == 0;
  }
  // Registers are four floats wide, so row 2 covers floats 8 to 11. Tests that index single floats
  // use the same layout: index 3 is the last component of row 0, index 5 the second of row 1.
  static std::vector<f32> Row(const f32* rows, u32 row) { return std::vector<f32>(rows + 4 * row, rows + 4 * row + 4); }
  // The first data record of the kind, or null.
  static const u8* FindRecord(const GRD_DrawPacket* packet, u32 kind) {
    // Records lie one behind the other, each starting with a 4-byte header that holds its kind and
    // its size. The walk reads a header, compares the kind and otherwise skips ahead by the size.
    // The result points into the packet, so it is of use only as long as the packet is.
    const u8* data = packet->Data();
    // Requires a whole header to fit, so the walk never reads past the used bytes.
    for (u32 at = 0; at + 4 <= packet->headBytes;) {
      u32 header;
      // Copied out because the bytes need not be aligned for a u32.
      std::memcpy(&header, data + at, 4);
      if (GRD_PacketData::KindOf(header) == kind) return data + at;
      const u32 size = GRD_PacketData::SizeOf(header);
      // A size of 0 would leave the position unchanged and loop forever.
      if (size == 0) break;
      at += size;
    }
    return nullptr;
  }
  // The caller owns the result and has to call Destroy on it, which TransparencyOwned does in
  // nearly all tests.
  Pixel* NewPixel() { return static_cast<Pixel*>(pixelKind->Create()); }
  Vertex* NewVertex() { return static_cast<Vertex*>(vertexKind->Create()); }
  // Masks belong to one kind's template, so P is for packets of the pixel-lit kind and V for those
  // of the vertex-lit kind.
  GRD_DefineMask P(Pixel::Define d) const { return pixelKind->GetDefine(d); }
  GRD_DefineMask V(Vertex::Define d) const { return vertexKind->GetDefine(d); }

  // Null until SetUp finds the templates; TearDown passes both to StopRenderer.
  RX3_MatTemplate* pixelKind = nullptr;
  RX3_MatTemplate* vertexKind = nullptr;

 private:
  // In the order sun shadow, fog, smog.
  GRD_DefineMask m_SavedGlobals[3];
};

// Owns a material made by a registrar.
template <class Kind>
struct TransparencyOwned {
  // Used as a local and not copied, since two owners of one pointer would both destroy the
  // material.
  explicit TransparencyOwned(Kind* m) : material(m) {}
  ~TransparencyOwned() {
    // The check lets a test wrap the result first and assert that it is not null afterwards, as
    // the failed assertion still runs this destructor.
    if (material) material->Destroy(0);
  }
  Kind* operator->() const { return material; }
  Kind& operator*() const { return *material; }
  Kind* material;
};

// Follows the flags through the switches: lighting contributes 0x20000000, and routing swaps 0x8
// for 0x800. A lit material therefore goes from 0x20000008 to 0x20000800, and to 0x800 once its
// lighting is off.
TEST_F(RX3Transparency, FreshMaterialsDrawTheDefaultTextureLitWithTheirFlags) {
  TransparencyOwned<Pixel> pixel(NewPixel());
  TransparencyOwned<Vertex> vertex(NewVertex());
  ASSERT_NE(pixel.material, nullptr);
  ASSERT_NE(vertex.material, nullptr);
  EXPECT_EQ(pixel->ComputeFlags(), 0x20000008u);
  EXPECT_EQ(vertex->ComputeFlags(), 0x20000008u);
  EXPECT_EQ(pixel->GetFlagsToClear(), 65u);
  EXPECT_EQ(vertex->GetFlagsToClear(), 65u);
  pixel->m_Switches.routing = 1;
  vertex->m_Routing = 1;
  EXPECT_EQ(pixel->ComputeFlags(), 0x20000800u);
  EXPECT_EQ(vertex->ComputeFlags(), 0x20000800u);
  // Two switches control the pixel-lit kind's lighting, and the lit bit goes away only when both
  // are 0. The vertex-lit kind has a single switch with the opposite sense.
  pixel->m_Switches.diffuseLighting = 0;
  EXPECT_EQ(pixel->ComputeFlags(), 0x20000800u) << "specular lighting alone still lights";
  pixel->m_Switches.specularLighting = 0;
  EXPECT_EQ(pixel->ComputeFlags(), 0x800u);
  vertex->m_Unlit = 1;
  EXPECT_EQ(vertex->ComputeFlags(), 0x800u);
  // The value computed last is also kept in the material.
  EXPECT_EQ(pixel->m_Flags, 0x800u);

  GRD_DrawPacket* packet = Build(*pixel);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->technique.effect, pixelKind->GetState());
  // Counts are in registers of four floats. The pixel-lit kind has one vertex row and five pixel
  // rows, the vertex-lit kind three and two, which sets the row numbers the other tests may read.
  EXPECT_EQ(packet->vertexFloatStart, 17);
  EXPECT_EQ(packet->vertexFloatCount, 1);
  EXPECT_EQ(packet->pixelFloatStart, 5);
  EXPECT_EQ(packet->pixelFloatCount, 5);
  EXPECT_EQ(packet->textureCapacity, 8);
  EXPECT_EQ(packet->dataCapacity, 8);
  // With no texture set, sampler 0 still gets the renderer's default texture, and no other sampler
  // is bound.
  EXPECT_EQ(Samplers(packet), (std::map<u32, GRD_Texture*>{{0, renderer->GetDefaultTexture()->GetDeviceTexture()}}));
  packet = Build(*vertex);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->vertexFloatStart, 17);
  EXPECT_EQ(packet->vertexFloatCount, 3);
  EXPECT_EQ(packet->pixelFloatStart, 4);
  EXPECT_EQ(packet->pixelFloatCount, 2);
  EXPECT_EQ(packet->textureCapacity, 5);
  EXPECT_EQ(Samplers(packet), (std::map<u32, GRD_Texture*>{{0, renderer->GetDefaultTexture()->GetDeviceTexture()}}));
}

TEST_F(RX3Transparency, PixelLitBindsOnlyUsedTexturesAndNeverDetailWithoutDiffuse) {
  TransparencyOwned<Pixel> m(NewPixel());
  // Detail and mask are loaded but the diffuse texture is not, so neither may be bound. The factor
  // is set to a value other than 0 to show that it is withheld too.
  m->m_Diffuse.detail = Loaded();
  m->m_Diffuse.detailMask = Loaded();
  m->m_Detail.factor = 0.375f;
  GRD_DrawPacket* packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  const auto bare = Samplers(packet);
  EXPECT_EQ(bare, (std::map<u32, GRD_Texture*>{{0, renderer->GetDefaultTexture()->GetDeviceTexture()}}));
  EXPECT_FALSE(Has(PixelDefines(packet), P(Pixel::kDiffuseDetail)));
  EXPECT_EQ(packet->PixelFloats()[3], 0.0f) << "no detail factor without the detail";

  // Once the diffuse texture is there, the detail textures set above count as used, with no
  // further change to them.
  m->m_Diffuse.texture = Loaded();
  m->m_Shininess.texture = Loaded();
  m->m_Environment.texture = Loaded();
  m->m_NormalMap.texture = Loaded();
  packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  const std::map<u32, RX3_Texture*> expected = {
      {0, m->m_Diffuse.texture},   {1, m->m_Diffuse.detail},      {2, m->m_Diffuse.detailMask},
      {3, m->m_Shininess.texture}, {4, m->m_Environment.texture}, {5, m->m_NormalMap.texture}};
  const auto samplers = Samplers(packet);
  ASSERT_EQ(samplers.size(), expected.size());
  for (const auto& [index, texture] : expected) EXPECT_EQ(samplers.at(index), texture->GetDeviceTexture()) << index;
  EXPECT_EQ(packet->PixelFloats()[3], 0.375f);
  // The whole mask is compared, so a surplus define fails as well. The two lighting defines are
  // expected because a fresh material has both switches on.
  GRD_DefineMask ps = P(Pixel::kDiffuseDetail);
  for (Pixel::Define d : {Pixel::kDiffuseDetailMask, Pixel::kBump, Pixel::kShininessDefine, Pixel::kEnvMapTexture,
                          Pixel::kDiffuseLighting, Pixel::kSpecularLighting})
    ps |= P(d);
  EXPECT_EQ(PixelDefines(packet), ps);
  // The vertex mask takes only the bump, shininess and lighting defines; detail, detail mask and
  // environment appear in the pixel mask alone.
  GRD_DefineMask vs = P(Pixel::kBump);
  for (Pixel::Define d : {Pixel::kShininessDefine, Pixel::kDiffuseLighting, Pixel::kSpecularLighting}) vs |= P(d);
  EXPECT_EQ(VertexDefines(packet), vs);
  RX3_MainTextureInfo info;
  m->GetMainTexture(info);
  EXPECT_EQ(info.texture, m->m_Diffuse.texture.Get());
  // Compares addresses: the info must point at the material's own first stage, not at a copy.
  EXPECT_EQ(info.stage, &m->m_Stages[0]);

  // The vertex-lit kind binds its three the same way.
  TransparencyOwned<Vertex> v(NewVertex());
  v->m_Diffuse.detail = Loaded();
  packet = Build(*v);
  ASSERT_NE(packet, nullptr);
  // The single sampler is the default texture again, as the detail has no diffuse texture to go
  // with.
  EXPECT_EQ(Samplers(packet).size(), 1u);
  v->m_Diffuse.texture = Loaded();
  v->m_Diffuse.detailMask = Loaded();
  v->m_Detail.factor = 0.125f;
  packet = Build(*v);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(Samplers(packet).size(), 3u);
  // Exact comparison: although this material is lit, its pixel mask holds only the two detail
  // defines.
  EXPECT_EQ(PixelDefines(packet), V(Vertex::kDiffuseDetail) | V(Vertex::kDiffuseDetailMask));
  // This kind keeps the detail factor in the first component of row 0, where the pixel-lit kind
  // uses the last.
  EXPECT_EQ(Row(packet->PixelFloats(), 0), (std::vector<f32>{0.125f, 0, 0, 0}));
}

TEST_F(RX3Transparency, NormalMapDefinesNeedAUsedMap) {
  // The first three fields are inputs, the last three the defines expected from them.
  struct Case {
    u8 format;
    u32 enabled, objectSpace;
    bool bump, bc5, objectDefine;
  };
  // An enabled map always brings the bump define; format 32 adds the BC5 define and format 0 does
  // not. With enabled at 0, as in {32, 0, 1}, neither the format nor the object-space switch has
  // an effect.
  const Case cases[] = {
      {32, 1, 0, true, true, false},  {32, 0, 1, false, false, false}, {0, 1, 1, true, false, true},
      {0, 0, 1, false, false, false}, {32, 1, 1, true, true, true},
  };
  for (const Case& c : cases) {
    TransparencyOwned<Pixel> m(NewPixel());
    m->m_NormalMap.texture = Loaded(c.format);
    m->m_NormalMap.enabled = c.enabled;
    m->m_NormalMap.objectSpace = c.objectSpace;
    GRD_DrawPacket* packet = Build(*m);
    ASSERT_NE(packet, nullptr);
    // For example, "32/10" means format 32, enabled, not in object space.
    const std::string trace = std::to_string(c.format) + "/" + std::to_string(c.enabled) + std::to_string(c.objectSpace);
    EXPECT_EQ(Has(VertexDefines(packet), P(Pixel::kBump)), c.bump) << trace;
    EXPECT_EQ(Has(PixelDefines(packet), P(Pixel::kBump)), c.bump) << trace;
    EXPECT_EQ(Has(PixelDefines(packet), P(Pixel::kNormalMapBC5)), c.bc5) << trace;
    // The format matters only where the map is sampled, so this define stays out of the vertex
    // mask even when the pixel mask has it.
    EXPECT_FALSE(Has(VertexDefines(packet), P(Pixel::kNormalMapBC5))) << trace;
    EXPECT_EQ(Has(VertexDefines(packet), P(Pixel::kNormalObjectSpace)), c.objectDefine) << trace;
    EXPECT_EQ(Has(PixelDefines(packet), P(Pixel::kNormalObjectSpace)), c.objectDefine) << trace;
    // Sampler 5 follows the enabled switch too: a disabled map is not bound although its texture
    // is loaded.
    EXPECT_EQ(Samplers(packet).count(5), c.bump ? 1u : 0u) << trace;
  }
}

TEST_F(RX3Transparency, DepthBiasGoesToEachKindsRegister) {
  TransparencyOwned<Pixel> pixel(NewPixel());
  TransparencyOwned<Vertex> vertex(NewVertex());
  // Only the switch is set; the distance keeps its default of 0.01, from which the expected
  // numbers follow.
  pixel->m_Fading.depthBiased = 1;
  vertex->m_Fading.depthBiased = 1;
  pixel->m_Shininess.valueD = 2.0f;
  vertex->m_ValueD = 2.0f;
  GRD_DrawPacket* packet = Build(*pixel);
  ASSERT_NE(packet, nullptr);
  // The pixel-lit kind stores the reciprocal of the distance, 1 / 0.01 = 100. The comparison
  // allows for rounding because 0.01 has no exact binary form.
  EXPECT_FLOAT_EQ(packet->VertexFloats()[3], 100.0f);
  EXPECT_EQ(packet->VertexFloats()[0], 0.5f);
  EXPECT_TRUE(Has(VertexDefines(packet), P(Pixel::kDepthBiasedTransp)));
  EXPECT_TRUE(Has(PixelDefines(packet), P(Pixel::kDepthBiasedTransp)));
  packet = Build(*vertex);
  ASSERT_NE(packet, nullptr);
  // The vertex-lit kind stores the distance itself, 0.01, next to the 0.5 that a value D of 2
  // gives in both kinds.
  EXPECT_EQ(Row(packet->VertexFloats(), 1), (std::vector<f32>{0.5f, 0.01f, 0, 0}));
  EXPECT_TRUE(Has(VertexDefines(packet), V(Vertex::kDepthBiasedTransp)));
  EXPECT_TRUE(Has(PixelDefines(packet), V(Vertex::kDepthBiasedTransp)));

  // Off: nothing in either register; a distance of 0 divides as 1.
  pixel->m_Fading.depthBiased = 0;
  vertex->m_Fading.depthBiased = 0;
  // Index 3 is the pixel-lit kind's place for the bias, index 5 on the next line the vertex-lit
  // kind's.
  EXPECT_EQ(Build(*pixel)->VertexFloats()[3], 0.0f);
  EXPECT_EQ(Build(*vertex)->VertexFloats()[5], 0.0f);
  pixel->m_Fading.depthBiased = 1;
  pixel->m_Fading.depthBiasDistance = 0.0f;
  // A distance of 0 must give 1.0, not an infinite reciprocal.
  EXPECT_EQ(Build(*pixel)->VertexFloats()[3], 1.0f);
}

TEST_F(RX3Transparency, BlendPresetOneIsEighteenForVertexLitOnly) {
  struct Case {
    bool vertex;
    u32 index, preset;
  };
  // Index 77 is out of range and falls back to 1. The fallback comes before the vertex-lit kind's
  // own mapping, so 77 becomes 1 and then 18 there, but stays 1 for the pixel-lit kind.
  for (const Case& c : {Case{true, 1, 18}, Case{true, 3, 3}, Case{false, 1, 1}, Case{false, 3, 3},
                        Case{false, 77, 1}, Case{true, 77, 18}}) {
    TransparencyOwned<Pixel> pixel(NewPixel());
    TransparencyOwned<Vertex> vertex(NewVertex());
    // The cast gives both arms of the conditional a common type, as the two kinds are unrelated
    // classes below RX3_Material.
    RX3_Material* m = c.vertex ? static_cast<RX3_Material*>(vertex.material) : pixel.material;
    (c.vertex ? vertex->m_BlendPreset : pixel->m_BlendPreset) = c.index;
    GRD_DrawPacket* packet = Build(*m);
    ASSERT_NE(packet, nullptr);
    // Makes sure the preset exists; otherwise two null pointers would compare equal below.
    ASSERT_NE(renderer->GetBlendState(c.preset), nullptr);
    EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(c.preset)) << c.vertex << " " << c.index;
  }
}

TEST_F(RX3Transparency, FogSmogAndSunShadowAreForbiddenByEachKindsRules) {
  // fogAllowed is the value given to the material; the other two say whether the built packet must
  // forbid fog and sun shadow.
  struct Case {
    bool vertex;
    u32 fogAllowed;
    bool fogForbidden, sunForbidden;
  };
  // The sun shadow depends on the kind alone: the pixel-lit kind forbids it in both fog settings,
  // the vertex-lit kind in neither. Fog follows the switch in both kinds.
  for (const Case& c : {Case{false, 0, true, true}, Case{false, 1, false, true}, Case{true, 1, false, false},
                        Case{true, 0, true, false}}) {
    TransparencyOwned<Pixel> pixel(NewPixel());
    TransparencyOwned<Vertex> vertex(NewVertex());
    if (!c.vertex) {
      // The kinds start from opposite fog defaults, which are checked here before the case
      // overwrites the field.
      EXPECT_EQ(pixel->m_Switches.fogAllowed, 0u) << "forbidden by default";
    } else {
      EXPECT_EQ(vertex->m_FogAllowed, 1u) << "allowed by default";
    }
    (c.vertex ? vertex->m_FogAllowed : pixel->m_Switches.fogAllowed) = c.fogAllowed;
    GRD_DrawPacket* packet = Build(c.vertex ? static_cast<RX3_Material&>(*vertex) : *pixel);
    ASSERT_NE(packet, nullptr);
    const std::string trace = std::string(c.vertex ? "vertex " : "pixel ") + std::to_string(c.fogAllowed);
    // 0 stands for the vertex words and 1 for the pixel words; fog and sun shadow must be treated
    // alike in both.
    for (u32 which : {0u, 1u}) {
      EXPECT_EQ(Forbidden(packet, kTranspFog, which), c.fogForbidden) << trace << which;
      EXPECT_EQ(Forbidden(packet, kTranspSunShadow, which), c.sunForbidden) << trace << which;
    }
    // Smog follows the fog switch, but only in the pixel words.
    EXPECT_EQ(Forbidden(packet, kTranspSmog, 1), c.fogForbidden) << trace;
    EXPECT_FALSE(Forbidden(packet, kTranspSmog, 0)) << trace << ": smog stays allowed in the vertex mask";
  }
}

TEST_F(RX3Transparency, UnlitSwitchesChooseTheUnlitTechnique) {
  const u8 pixelLit = pixelKind->GetTechnique(RX3_Transparency::kTechniqueLit);
  const u8 pixelUnlit = pixelKind->GetTechnique(RX3_Transparency::kTechniqueUnlit);
  const u8 vertexLit = vertexKind->GetTechnique(RX3_Transparency::kTechniqueLit);
  const u8 vertexUnlit = vertexKind->GetTechnique(RX3_Transparency::kTechniqueUnlit);
  // If the two techniques had the same index, the comparisons below could not tell which one was
  // chosen.
  ASSERT_NE(pixelLit, pixelUnlit);
  ASSERT_NE(vertexLit, vertexUnlit);
  struct Case {
    bool forwardUnlit;
    u32 materialUnlit;
    bool pixelUnlitChosen, vertexUnlitChosen;
  };
  // The renderer's switch turns both kinds unlit. The third case sets only the vertex-lit
  // material's own switch, so the pixel-lit packet must keep its lit technique.
  for (const Case& c : {Case{false, 0, false, false}, Case{true, 0, true, true}, Case{false, 1, false, true}}) {
    // This is renderer state shared by both materials, so it is set before either packet is built
    // and switched off again after the loop.
    renderer->SetForwardUnlit(c.forwardUnlit);
    TransparencyOwned<Pixel> pixel(NewPixel());
    TransparencyOwned<Vertex> vertex(NewVertex());
    vertex->m_Unlit = c.materialUnlit;
    GRD_DrawPacket* packet = Build(*pixel);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->technique.technique, c.pixelUnlitChosen ? pixelUnlit : pixelLit);
    // m_Lit is looked at after Build, and has to agree with the technique in the packet.
    EXPECT_EQ(pixel->m_Lit, c.pixelUnlitChosen ? 0u : 1u);
    packet = Build(*vertex);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->technique.technique, c.vertexUnlitChosen ? vertexUnlit : vertexLit);
    EXPECT_EQ(vertex->m_Lit, c.vertexUnlitChosen ? 0u : 1u);
  }
  renderer->SetForwardUnlit(false);
}

TEST_F(RX3Transparency, NearFadesAddTheirDefinesAndOneRecord) {
  for (bool vertex : {false, true}) {
    TransparencyOwned<Pixel> pixel(NewPixel());
    TransparencyOwned<Vertex> vertexLit(NewVertex());
    // The reference to the fading block, the base-class reference and the template let one body
    // test both kinds.
    RX3_Transparency::FadingBlock& fading = vertex ? vertexLit->m_Fading : pixel->m_Fading;
    RX3_Material& m = vertex ? static_cast<RX3_Material&>(*vertexLit) : *pixel;
    const RX3_MatTemplate* kind = vertex ? vertexKind : pixelKind;
    GRD_DrawPacket* packet = Build(m);
    ASSERT_NE(packet, nullptr);
    // With no near fade on, the packet carries no such record.
    EXPECT_EQ(FindRecord(packet, GRD_DataViewParams), nullptr);

    fading.sphericNearFade = 1;
    fading.nearFade[0] = 2.0f;
    fading.nearFade[1] = 3.0f;
    fading.nearFade[2] = 4.0f;
    packet = Build(m);
    ASSERT_NE(packet, nullptr);
    // The capacity grows from 8 to 28, that is by the 20 bytes of one record.
    EXPECT_EQ(packet->dataCapacity, 28);
    // Pixel's enumerators are used with either template, which relies on the near-fade defines
    // having the same positions in both kinds' enums.
    EXPECT_TRUE(Has(VertexDefines(packet), kind->GetDefine(Pixel::kSphericNearFade))) << vertex;
    EXPECT_FALSE(Has(VertexDefines(packet), kind->GetDefine(Pixel::kBasicNearFade))) << vertex;
    EXPECT_FALSE(Has(VertexDefines(packet), kind->GetDefine(Pixel::kAngularNearFade))) << vertex;
    EXPECT_FALSE(Has(PixelDefines(packet), kind->GetDefine(Pixel::kSphericNearFade))) << vertex;
    const u8* record = FindRecord(packet, GRD_DataViewParams);
    ASSERT_NE(record, nullptr);
    GRD_PacketData::ViewParams view;
    std::memcpy(&view, record, sizeof view);
    // The upper half of the header is 0x14 = 20, the record's size in bytes: the header, three
    // floats and the mode, 4 bytes each.
    EXPECT_EQ(view.header, 0x00140000u);
    EXPECT_EQ(view.a, 2.0f);
    EXPECT_EQ(view.b, 3.0f);
    EXPECT_EQ(view.c, 4.0f);
    // The mode is a set of bits: the spheric fade alone gives 2.
    EXPECT_EQ(view.mode, 2u);

    // The spheric fade stays on, so all three are now active and share the one record, whose mode
    // becomes 1 + 2 + 4 = 7.
    fading.basicNearFade = 1;
    fading.angularNearFade = 1;
    packet = Build(m);
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(Has(VertexDefines(packet), kind->GetDefine(Pixel::kBasicNearFade) |
                                               kind->GetDefine(Pixel::kSphericNearFade) |
                                               kind->GetDefine(Pixel::kAngularNearFade)));
    std::memcpy(&view, FindRecord(packet, GRD_DataViewParams), sizeof view);
    EXPECT_EQ(view.mode, 7u);
  }
}

TEST_F(RX3Transparency, PixelLitRegistersCarryItsLightingValues) {
  TransparencyOwned<Pixel> m(NewPixel());
  Pixel::ShininessBlock& s = m->m_Shininess;
  // The inputs are mostly powers of two or sums of them, so the products are exact and the rows
  // can be compared without a tolerance.
  s.specularPower = 16.0f;
  s.valueB = 2.0f;
  s.fresnel = 0.25f;
  const f32 specular[4] = {0.5f, 1.0f, 2.0f, 9.0f};
  std::memcpy(s.specularColour, specular, sizeof specular);
  s.specularIntensity = 2.0f;
  s.shininess = 0.5f;
  s.environmentReflection = 0.625f;
  const f32 colour[4] = {0.5f, 0.25f, 1.0f, 0.75f};
  std::memcpy(m->m_Diffuse.colour, colour, sizeof colour);
  m->m_Diffuse.intensity = 2.0f;
  // The arguments are stored in reverse with the fourth dropped: 3, 2, 1, 9 becomes 1, 2, 3, 0.
  ASSERT_EQ(m->SetFloat4(Pixel::kParamSecondColour, 3.0f, 2.0f, 1.0f, 9.0f), 1u);
  m->m_Environment.secondIntensity = 0.5f;
  GRD_DrawPacket* packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  const f32* rows = packet->PixelFloats();
  EXPECT_EQ(Row(rows, 0), (std::vector<f32>{0, 0, 0, 0}));
  // The last two components come from the fresnel value: 1 - 0.25 = 0.75, then 0.25 itself. The
  // 6.0 is three times value B, as is the 1.5 that the vertex-lit kind gets below from 0.5.
  EXPECT_EQ(Row(rows, 1), (std::vector<f32>{16.0f, 6.0f, 0.75f, 0.25f}));
  // The fourth specular component, 9, is not passed on; its place is taken by the environment
  // reflection.
  EXPECT_EQ(Row(rows, 2), (std::vector<f32>{0.5f, 1.0f, 2.0f, 0.0f})) << "no reflection without the environment";
  // The diffuse colour times its intensity of 2, with the fourth component scaled as well: 0.75
  // gives 1.5.
  EXPECT_EQ(Row(rows, 3), (std::vector<f32>{1.0f, 0.5f, 2.0f, 1.5f}));
  // The second colour 1, 2, 3 times its intensity of 0.5. It is written although no environment
  // texture is set, unlike the reflection.
  EXPECT_EQ(Row(rows, 4), (std::vector<f32>{0.5f, 1.0f, 1.5f, 0.0f}));
  m->m_Environment.texture = Loaded();
  packet = Build(*m);
  ASSERT_NE(packet, nullptr);
  // Float 11 is the last component of row 2, which was 0 before the texture was loaded.
  EXPECT_EQ(packet->PixelFloats()[11], 0.625f);

  // The vertex-lit kind's registers: colour, D and the second colour; detail factor and B.
  TransparencyOwned<Vertex> v(NewVertex());
  std::memcpy(v->m_Diffuse.colour, colour, sizeof colour);
  v->m_Diffuse.intensity = 2.0f;
  v->SetFloat4(Vertex::kParamSecondColour, 3.0f, 2.0f, 1.0f, 9.0f);
  v->m_ValueB = 0.5f;
  packet = Build(*v);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(Row(packet->VertexFloats(), 0), (std::vector<f32>{1.0f, 0.5f, 2.0f, 1.5f}));
  // The same second colour as above, but unscaled, as this kind has no intensity for it.
  EXPECT_EQ(Row(packet->VertexFloats(), 2), (std::vector<f32>{1.0f, 2.0f, 3.0f, 0.0f}));
  EXPECT_EQ(Row(packet->PixelFloats(), 1), (std::vector<f32>{1.5f, 0, 0, 0}));
}

TEST_F(RX3Transparency, TransformBlocksFollowTheStagesTheUsedTexturesNeed) {
  // The order matters: the three animated stage 2 setups must stay next to each other, because a
  // range comparison below selects them.
  enum Setup { kNone, kStage0Animated, kStage1AnimatedNoDetail, kStage1AnimatedDetail, kStage1Projected,
               kStage2AnimatedNoMaps, kStage2AnimatedShininess, kStage2AnimatedNormal, kStage2Projected,
               kStage2ProjectedNormal };
  // A projected stage always takes its block, but its transform is written only while its
  // textures are used: an unused one leaves the blocks inactive.
  struct Case {
    // The block counts are the capacity expected in the packet, 0 meaning no slot block. The two
    // flags say whether the vertex mask must hold the UV transform define.
    Setup setup;
    u32 pixelBlocks, vertexBlocks;
    bool pixelUV, vertexUV;
  };
  // The capacity reaches up to the highest stage that needs a block, so stage 1 alone takes 2 and
  // stage 2 alone takes 3. The vertex-lit kind has only two stages, hence its 0 in the stage 2
  // rows.
  const Case cases[] = {
      {kNone, 0, 0, false, false},
      {kStage0Animated, 1, 1, true, true},
      {kStage1AnimatedNoDetail, 0, 0, false, false},
      {kStage1AnimatedDetail, 2, 2, true, true},
      {kStage1Projected, 2, 2, false, false},
      {kStage2AnimatedNoMaps, 0, 0, false, false},
      {kStage2AnimatedShininess, 3, 0, true, false},
      {kStage2AnimatedNormal, 3, 0, true, false},
      {kStage2Projected, 3, 0, false, false},
      {kStage2ProjectedNormal, 3, 0, true, false},
  };
  for (const Case& c : cases) {
    TransparencyOwned<Pixel> pixel(NewPixel());
    TransparencyOwned<Vertex> vertex(NewVertex());
    // The arrays are taken as plain pointers, and only stages 0 and 1, which both kinds have, are
    // touched through them.
    for (RX3_TextureStage* stages : {pixel->m_Stages, vertex->m_Stages}) {
      if (c.setup == kStage0Animated) {
        ASSERT_NE(stages[0].AddModifier("RX3_UVModifier_Rotation"), nullptr);
      }
      if (c.setup == kStage1AnimatedNoDetail || c.setup == kStage1AnimatedDetail) {
        ASSERT_NE(stages[1].AddModifier("RX3_UVModifier_Rotation"), nullptr);
      }
      if (c.setup == kStage1Projected) stages[1].m_MappingMode = RX3_TextureStage::kProjectedMapping;
    }
    if (c.setup == kStage1AnimatedDetail) {
      // Both textures are needed, since a detail without a diffuse texture counts as unused and
      // stage 1 would then take no block.
      for (RX3_Transparency::DiffuseBlock* d : {&pixel->m_Diffuse, &vertex->m_Diffuse}) {
        d->texture = Loaded();
        d->detail = Loaded();
      }
    }
    // Covers the three animated setups; the lines after it then add the shininess or normal map
    // that makes stage 2 used, or neither.
    if (c.setup >= kStage2AnimatedNoMaps && c.setup <= kStage2AnimatedNormal) {
      ASSERT_NE(pixel->m_Stages[2].AddModifier("RX3_UVModifier_Rotation"), nullptr);
    }
    if (c.setup == kStage2Projected || c.setup == kStage2ProjectedNormal)
      pixel->m_Stages[2].m_MappingMode = RX3_TextureStage::kProjectedMapping;
    if (c.setup == kStage2AnimatedShininess) pixel->m_Shininess.texture = Loaded();
    if (c.setup == kStage2AnimatedNormal || c.setup == kStage2ProjectedNormal) pixel->m_NormalMap.texture = Loaded();

    GRD_DrawPacket* packet = Build(*pixel);
    ASSERT_NE(packet, nullptr);
    const GRD_TextureSlotBlock* block = packet->SlotBlock();
    // A packet without transforms may have no slot block at all, which is counted as 0.
    EXPECT_EQ(block ? block->GetCapacity() : 0u, c.pixelBlocks) << c.setup;
    EXPECT_EQ(Has(VertexDefines(packet), P(Pixel::kUVTransform)), c.pixelUV) << c.setup;
    // Transforms are applied to the coordinates in the vertex shader, so the pixel mask must not
    // carry this define.
    EXPECT_FALSE(Has(PixelDefines(packet), P(Pixel::kUVTransform))) << c.setup;
    packet = Build(*vertex);
    ASSERT_NE(packet, nullptr);
    block = packet->SlotBlock();
    EXPECT_EQ(block ? block->GetCapacity() : 0u, c.vertexBlocks) << c.setup;
    EXPECT_EQ(Has(VertexDefines(packet), V(Vertex::kUVTransform)), c.vertexUV) << c.setup;
  }
}

TEST_F(RX3Transparency, InstanceColourReachesBothMasks) {
  TransparencyOwned<Pixel> pixel(NewPixel());
  TransparencyOwned<Vertex> vertex(NewVertex());
  pixel->m_Switches.instanceColour = 1;
  vertex->m_InstanceColour = 1;
  GRD_DrawPacket* packet = Build(*pixel);
  ASSERT_NE(packet, nullptr);
  // Tested for containment only, because a fresh pixel-lit material also has its lighting defines
  // set.
  EXPECT_TRUE(Has(VertexDefines(packet), P(Pixel::kInstanceColor)));
  EXPECT_TRUE(Has(PixelDefines(packet), P(Pixel::kInstanceColor)));
  packet = Build(*vertex);
  ASSERT_NE(packet, nullptr);
  // A fresh vertex-lit material adds no other defines, so here the whole masks can be compared.
  EXPECT_EQ(VertexDefines(packet), V(Vertex::kInstanceColor));
  EXPECT_EQ(PixelDefines(packet), V(Vertex::kInstanceColor));
}

TEST_F(RX3Transparency, ParametersReachTheirFieldsAndStages) {
  TransparencyOwned<Pixel> pixel(NewPixel());
  TransparencyOwned<Vertex> vertex(NewVertex());
  // The first and third arguments change places on storing and the fourth stays: 0.1, 0.2, 0.3,
  // 0.4 becomes 0.3, 0.2, 0.1, 0.4.
  EXPECT_EQ(pixel->SetFloat4(Pixel::kParamColour, 0.1f, 0.2f, 0.3f, 0.4f), 1u);
  EXPECT_EQ(std::vector<f32>(pixel->m_Diffuse.colour, pixel->m_Diffuse.colour + 4),
            (std::vector<f32>{0.3f, 0.2f, 0.1f, 0.4f}));
  vertex->SetFloat4(Vertex::kParamColour, 0.1f, 0.2f, 0.3f, 0.4f);
  // Reads back stored component 0, which was the third argument.
  EXPECT_EQ(vertex->GetFloat(0x10021), 0.3f);
  EXPECT_EQ(vertex->GetFloat(0x10024), 0.4f);
  // Id 2 returns the same fourth component as 0x10024.
  EXPECT_EQ(vertex->GetFloat(2), 0.4f);
  pixel->SetFloat4(Pixel::kParamSecondColour, 0.5f, 0.6f, 0.7f, 0.8f);
  EXPECT_EQ(std::vector<f32>(pixel->m_Environment.secondColour, pixel->m_Environment.secondColour + 4),
            (std::vector<f32>{0.7f, 0.6f, 0.5f, 0.0f}));

  // Intensity: the pixel-lit kind answers it, the vertex-lit kind 0.0 as for every id it
  // does not list.
  pixel->SetFloat(0x10016, 3.0f);
  // The value is stored, as the field check below shows, but the same id reads as 0.0 afterwards.
  vertex->SetFloat(0x10016, 3.0f);
  EXPECT_EQ(pixel->GetFloat(0x10016), 3.0f);
  EXPECT_EQ(vertex->m_Diffuse.intensity, 3.0f);
  for (u32 id : {0x10016u, 0x30005u, 0x90001u, 0x12345u, 0u}) EXPECT_EQ(vertex->GetFloat(id), 0.0f) << id;
  EXPECT_EQ(pixel->GetFloat(0x12345), -1.0f) << "the base answers unknown ids";
  // Pairs each id with the field it must write, so the loop can check the setter, the field and
  // the getter together.
  const std::pair<u32, f32*> fields[] = {
      {0x10006, &pixel->m_Diffuse.colour[3]},   {0x30005, &pixel->m_Shininess.specularPower},
      {0x30006, &pixel->m_Shininess.shininess}, {0x30007, &pixel->m_Shininess.fresnel},
      {0x90001, &pixel->m_Shininess.valueD},    {0x90002, &pixel->m_Shininess.valueB}};
  for (const auto& [id, field] : fields) {
    EXPECT_EQ(pixel->SetFloat(id, 7.5f), 1u) << id;
    EXPECT_EQ(*field, 7.5f) << id;
    EXPECT_EQ(pixel->GetFloat(id), 7.5f) << id;
  }

  // Packed colours.
  pixel->SetInt(Pixel::kParamColour, static_cast<s32>(0xFF000080u));
  // 0x80 is neither empty nor full, so the round trip also covers the conversion of a middle
  // value.
  EXPECT_EQ(static_cast<u32>(pixel->GetInt(Pixel::kParamColour)), 0xFF000080u);
  vertex->SetInt(Vertex::kParamColour, static_cast<s32>(0xFF000080u));
  // Comparing with the pixel-lit fields shows that both kinds unpack the same integer alike.
  EXPECT_EQ(std::vector<f32>(vertex->m_Diffuse.colour, vertex->m_Diffuse.colour + 4),
            std::vector<f32>(pixel->m_Diffuse.colour, pixel->m_Diffuse.colour + 4));

  // Other ids of groups 1 and 2 reach stages 0 and 1 (the translation's u and v values, 19
  // to 21).
  for (RX3_Material* m : {static_cast<RX3_Material*>(pixel.material), static_cast<RX3_Material*>(vertex.material)}) {
    RX3_TextureStage* stages = m == pixel.material ? pixel->m_Stages : vertex->m_Stages;
    // The translations are added first, so that the float parameters have a modifier to write to.
    auto* first = static_cast<RX3_UVModifier_Translation*>(stages[0].AddModifier("RX3_UVModifier_Translation"));
    auto* second = static_cast<RX3_UVModifier_Translation*>(stages[1].AddModifier("RX3_UVModifier_Translation"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The upper half of an id selects the stage and the lower half the value: 0x10013 is group 1,
    // value 0x13 = 19, the u value of stage 0. 0x20015 is group 2, value 21, which sets u and v of
    // stage 1 together.
    m->SetFloat(0x10013, 0.25f);
    m->SetFloat2(0x20015, 0.5f, 0.75f);
    EXPECT_EQ(first->p.uValue, 0.25f);
    EXPECT_EQ(second->p.uValue, 0.5f);
    EXPECT_EQ(second->p.vValue, 0.75f);
    // Switch 22 asks its stage for a rotation.
    m->SetInt(0x20016, 1);
    EXPECT_NE(stages[1].FindModifier(RX3_UVModifier::kRotation), nullptr);
    EXPECT_EQ(stages[0].FindModifier(RX3_UVModifier::kRotation), nullptr);
  }
  pixel->SetInt(0x30016, 1);
  EXPECT_EQ(pixel->m_Stages[2].GetModifierCount(), 0u) << "the third stage takes no parameters";
}

TEST_F(RX3Transparency, CopiesCloneTheStagesAndTheTexturesAreNamedTogether) {
  TransparencyOwned<Pixel> source(NewPixel());
  source->m_Diffuse.texture = Loaded();
  source->m_Diffuse.detail = Loaded();
  source->m_Diffuse.detailMask = Loaded();
  source->m_Shininess.texture = Loaded();
  source->m_Environment.texture = Loaded();
  source->m_NormalMap.texture = Loaded();
  source->m_Shininess.fresnel = 0.25f;
  // All stages get a modifier, including the third, so a copy that missed one would be noticed.
  for (RX3_TextureStage& stage : source->m_Stages) ASSERT_NE(stage.AddModifier("RX3_UVModifier_Scale"), nullptr);
  TransparencyOwned<Pixel> copy(NewPixel());
  // The copy has a packet before CopyFrom, so the null result afterwards shows that copying drops
  // it.
  ASSERT_NE(Build(*copy), nullptr);
  ASSERT_EQ(copy->CopyFrom(source.material, 0), 1u);
  EXPECT_EQ(copy->GetDrawPacket(0), nullptr) << "the copy builds its own packet";
  EXPECT_EQ(copy->m_Shininess.fresnel, 0.25f);
  for (u32 i = 0; i < Pixel::kStages; ++i) {
    ASSERT_EQ(copy->m_Stages[i].GetModifierCount(), 1u) << i;
    // Different addresses mean that each material has its own modifiers, and a change to one does
    // not show in the other.
    EXPECT_NE(copy->m_Stages[i].GetModifier(0), source->m_Stages[i].GetModifier(0)) << "cloned";
  }
  RX3_Material* clone = source->Clone(0);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(static_cast<Pixel*>(clone)->m_Stages[2].GetModifierCount(), 1u);
  // Clone returns an object the test owns, so it is destroyed by hand.
  clone->Destroy(0);

  PointerArray collected;
  source->CollectResources(collected);
  ASSERT_EQ(collected.Count(), 6u);
  // The table may already hold entries, so the new slots are counted from here.
  const u32 before = RX3_TextureTable::GetSlotCount();
  source->Prepare();
  ASSERT_EQ(RX3_TextureTable::GetSlotCount(), before + 6);
  // Prepare must add the textures in the order in which CollectResources lists them.
  for (u32 i = 0; i < collected.Count(); ++i) EXPECT_EQ(RX3_TextureTable::GetAt(before + i), collected[i]) << i;
  // Kept as a bare pointer because Destroy(1) below ends its life; an owner would destroy it a
  // second time.
  Pixel* destroyed = NewPixel();
  destroyed->CopyFrom(source.material, 0);
  destroyed->Destroy(1);
  // Destroying with 1 releases each of the six textures once, even though the source still refers
  // to them.
  for (u32 i = 0; i < collected.Count(); ++i) EXPECT_EQ(loader.releases[collected[i]], 1) << i;

  // A reset forgets the fields and the stages' modifiers.
  source->ReleaseDrawPackets();
  EXPECT_EQ(source->m_Shininess.fresnel, 0.0f);
  EXPECT_EQ(source->m_Stages[0].GetModifierCount(), 0u);
  // A reset restores defaults instead of clearing to zero: the reflection returns to 0.8 and the
  // bias distance to 0.01.
  EXPECT_EQ(source->m_Shininess.environmentReflection, 0.8f);
  EXPECT_EQ(source->m_Fading.depthBiasDistance, 0.01f);
}

// ---- files ----

TEST_F(RX3Transparency, PixelLitFilesReadTheirVersionsInEitherByteOrder) {
  for (bool swapped : {false, true}) {
    // Version 6 is one below the oldest accepted version; 8 and 9 each add a word.
    for (u32 version : {6u, 7u, 8u, 9u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (swapped ? " swapped" : ""));
      const TransparencyBytes bytes = PixelFile(version, swapped);
      TransparencyOwned<Pixel> m(NewPixel());
      // The loader is shared by all the rounds, so earlier requests must not be counted again.
      loader.requests.clear();
      u32 end = 0;
      ASSERT_TRUE(Read(*m, bytes, &end));
      // For a version that is too old, the read succeeds but stops after the 4-byte version word,
      // leaving the defaults and requesting no texture.
      if (version < 7) {
        EXPECT_EQ(end, 4u);
        EXPECT_EQ(m->m_Diffuse.intensity, 1.0f);
        EXPECT_TRUE(loader.requests.empty());
        continue;
      }
      // All but the 4-byte end mark is consumed, so a field missed or read twice shows up here.
      EXPECT_EQ(end, bytes.data.size() - 4);
      EXPECT_EQ(std::vector<f32>(m->m_Diffuse.colour, m->m_Diffuse.colour + 4),
                (std::vector<f32>{0.125f, 1.125f, 2.125f, 3.125f}));
      EXPECT_EQ(m->m_Diffuse.intensity, 2.0f);
      EXPECT_EQ(m->m_Diffuse.detailEnabled, 0u);
      EXPECT_EQ(m->m_Shininess.specularColour[3], 13.0f);
      EXPECT_EQ(m->m_Shininess.specularIntensity, 1.5f);
      EXPECT_EQ(m->m_Shininess.specularPower, 16.0f);
      EXPECT_EQ(m->m_Shininess.valueB, 4.0f);
      EXPECT_EQ(m->m_Environment.enabled, 0u);
      EXPECT_EQ(m->m_Environment.secondColour[0], 20.0f);
      EXPECT_EQ(m->m_NormalMap.enabled, 1u);
      EXPECT_EQ(m->m_NormalMap.objectSpace, 1u);
      EXPECT_EQ(m->m_Detail.factor, 0.25f);
      EXPECT_EQ(m->m_Detail.unused[2], 9.0f);
      EXPECT_EQ(m->m_Fading.depthBiased, 1u);
      EXPECT_EQ(m->m_Fading.sphericNearFade, 1u);
      EXPECT_EQ(m->m_Fading.depthBiasDistance, 0.5f);
      EXPECT_EQ(m->m_Fading.nearFade[2], 5.0f);
      EXPECT_EQ(m->m_Switches.diffuseLighting, 0u);
      EXPECT_EQ(m->m_Switches.specularLighting, 1u);
      EXPECT_EQ(m->m_Switches.routing, version >= 8 ? 1u : 0u);
      EXPECT_EQ(m->m_Switches.fogAllowed, 1u);
      EXPECT_EQ(m->m_BlendPreset, 3u);
      EXPECT_EQ(m->m_Switches.instanceColour, version >= 9 ? 1u : 0u);
      // Every key but the null one requested, into its own field.
      std::vector<u32> keys;
      for (const auto& entry : loader.requests) keys.push_back(entry.second);
      // Sorted so that the check does not depend on the order in which the requests are kept.
      std::sort(keys.begin(), keys.end());
      // The environment's key 0x305 is among them although that block is disabled: loading does
      // not depend on the enabled word.
      EXPECT_EQ(keys, (std::vector<u32>{0x301, 0x303, 0x304, 0x305, 0x306}));
      // Requests are recorded under the address of the field they are to fill.
      EXPECT_EQ(loader.requests.at(reinterpret_cast<u32*>(&m->m_NormalMap.texture)), 0x306u);
    }
  }
  // The normal-map word's two bits come from its low byte, whatever the byte order.
  for (bool swapped : {false, true}) {
    TransparencyOwned<Pixel> m(NewPixel());
    // The low byte is 0x02, giving disabled and object space. The top byte is 0x01, so a reader
    // that took the wrong end of the word would get the opposite.
    ASSERT_TRUE(Read(*m, PixelFile(9, swapped, 0x01000102u)));
    EXPECT_EQ(m->m_NormalMap.enabled, 0u) << swapped;
    EXPECT_EQ(m->m_NormalMap.objectSpace, 1u) << swapped;
  }
  // A stream that ends inside the payload fails.
  TransparencyBytes cut = PixelFile(9, false);
  // Removes the 4-byte end mark and half of the last field, so the stream runs out in the middle
  // of a word.
  cut.data.resize(cut.data.size() - 6);
  TransparencyOwned<Pixel> m(NewPixel());
  EXPECT_FALSE(Read(*m, cut));
}

TEST_F(RX3Transparency, VertexLitFilesReadTheirVersionsInEitherByteOrder) {
  for (bool swapped : {false, true}) {
    // The range starts one lower than for the pixel-lit kind, whose oldest accepted version is 7
    // instead of 6.
    for (u32 version : {5u, 6u, 7u, 8u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (swapped ? " swapped" : ""));
      const TransparencyBytes bytes = VertexFile(version, swapped);
      TransparencyOwned<Vertex> m(NewVertex());
      u32 end = 0;
      ASSERT_TRUE(Read(*m, bytes, &end));
      // As above, an old file reads only its version word, and the fog switch keeps its default of
      // 1.
      if (version < 6) {
        EXPECT_EQ(end, 4u);
        EXPECT_EQ(m->m_FogAllowed, 1u);
        continue;
      }
      EXPECT_EQ(end, bytes.data.size() - 4);
      EXPECT_EQ(m->m_Diffuse.colour[3], 3.125f);
      EXPECT_EQ(m->m_Diffuse.detailMaskEnabled, 1u);
      EXPECT_EQ(std::vector<f32>(m->m_SecondColour, m->m_SecondColour + 4), (std::vector<f32>{30, 31, 32, 33}));
      EXPECT_EQ(m->m_Detail.factor, 0.25f);
      EXPECT_EQ(m->m_Fading.nearFade[0], 3.0f);
      EXPECT_EQ(m->m_Unlit, 1u);
      EXPECT_EQ(m->m_Routing, version >= 7 ? 1u : 0u);
      EXPECT_EQ(m->m_ValueD, 0.5f);
      EXPECT_EQ(m->m_ValueB, 0.75f);
      EXPECT_EQ(m->m_FogAllowed, 0u);
      EXPECT_EQ(m->m_BlendPreset, 4u);
      EXPECT_EQ(m->m_InstanceColour, version >= 8 ? 1u : 0u);
      // The file sets the unlit switch, so the lit bit is missing. From version 7 on the routing
      // word is read as 1 and gives 0x800; version 6 keeps routing 0 and so 0x8.
      EXPECT_EQ(m->ComputeFlags(), version >= 7 ? 0x800u : 0x8u);
    }
  }
}

// The sample effects: every technique and define the kinds look up is in them, and each
// entry compiles with no define and with all of the kind's defines and the fog and smog set.
TEST(RX3TransparencySample, TheSampleEffectsHoldTheKindsTechniquesAndCompile) {
  // The techniques and defines are names the source must contain; the entries are shader functions
  // whose last two letters choose the profile.
  struct Kind {
    const char* file;
    std::vector<const char*> techniques, defines, entries;
  };
  const Kind kinds[] = {
      {"pixelTransparency.fx",
       {"tech_Transparency_Pixel", "tech_Transparency_NoLighting"},
       {std::begin(Pixel::kDefineNames), std::end(Pixel::kDefineNames)},
       {"PixelTranspVS", "PixelTranspLitPS", "PixelTranspUnlitPS"}},
      {"vertexTransparency.fx",
       {"tech_Transparency_Vertex", "tech_Transparency_NoLighting"},
       {std::begin(Vertex::kDefineNames), std::end(Vertex::kDefineNames)},
       {"VertexTranspLitVS", "VertexTranspUnlitVS", "VertexTranspPS"}},
  };
  for (const Kind& kind : kinds) {
    const std::string source = RX3_ReadShippedEffect((std::string("material/") + kind.file).c_str());
    ASSERT_FALSE(source.empty()) << kind.file;
    ASSERT_NO_FATAL_FAILURE(RX3_ExpectEffectHolds(kind.file, source, kind.techniques, kind.defines));

    std::vector<pd3d9::D3DXMACRO> all;
    for (const char* define : kind.defines) all.push_back({define, "1"});
    // Fog and smog are renderer-wide defines and not in the kinds' own lists, so they are added
    // here.
    all.push_back({"USE_FOG", "1"});
    all.push_back({"USE_SMOG", "1"});
    // The macro array has no length and ends at a pair of null pointers.
    all.push_back({nullptr, nullptr});
    // Taken after the last push_back, since growing the vector could move its elements.
    const pd3d9::D3DXMACRO* everyDefine = all.data();
    // A null pointer compiles the entry with no macros. The cast is needed for both list elements
    // to have the same type.
    for (const pd3d9::D3DXMACRO* macros : {static_cast<const pd3d9::D3DXMACRO*>(nullptr), everyDefine}) {
      for (const char* entry : kind.entries) {
        const std::string name(entry);
        // Entry names must end in VS or PS: "PixelTranspVS" gets vs_3_0, and a name without VS at
        // the end gets ps_3_0.
        const char* profile = name.compare(name.size() - 2, 2, "VS") == 0 ? "vs_3_0" : "ps_3_0";
        std::string messages;
        const auto result = RX3_CompileEffectEntry(source, macros, entry, profile, &messages);
        EXPECT_EQ(result, pd3d9::D3D_OK) << kind.file << " " << entry << (macros ? " (all defines)" : "") << ": "
                                         << messages;
      }
    }
  }
}

}  // namespace
