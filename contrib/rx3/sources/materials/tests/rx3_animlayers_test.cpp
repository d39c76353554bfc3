/*
 * Tests the keyed, atlas-animated layer material in two groups. The first calls the layer's key
 * advance, sampling and matrix helpers directly and needs no renderer. The second runs on a
 * fixture that resolves the kind against a made-up effect, then builds packets and compares their
 * defines, registers, texture stages and data records with expected values. In both, time moves a
 * layer's clock and cursor, sampling blends two keys, and the result becomes matrix and colour
 * constants. The fixture swaps process-wide state (effect database, fog mask, debug sink) and must
 * put it back after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_animlayers.h"
#include "contrib/rx3/sources/materials/tests/rx3_materialtestfixture.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/math/matrix.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"
#include "keel/core/debugoutput.h"

namespace {

using Layers = RX3_material_AnimLayers;
namespace AnimMath = RX3_AnimLayerMath;

// Fixed masks for the renderer's "USE_FOG", clear of the kind's own define bits.
const GRD_DefineMask kAnimLayersFogMask(0, 0x80000000);

// A layer with keys at the times given (every other field default).
void AnimLayersSetKeys(RX3_AnimLayer& layer, std::initializer_list<f32> times) {
  // A fatal assertion in a helper leaves only the helper, so the calling test carries on after a
  // failed resize.
  ASSERT_TRUE(layer.ResizeKeys(static_cast<u32>(times.size())));
  u32 i = 0;
  for (f32 t : times) layer.GetKeys()[i++].time = t;
}

// The key advance as a plain loop that subtracts the cycle length once per turn.
void AnimLayersReferenceAdvance(const std::vector<f32>& keys, f32 t, u32 start, f32* time, u32* current) {
  // Needs at least one key: with an empty list the size minus one below would wrap round to a huge
  // index.
  if (keys.size() == 1) {
    *time = 0.0f;
    *current = 0;
    return;
  }
  // A start on or past the last key falls back to 0, so keys[i + 1] stays in range at every turn
  // of the loop. With keys 0, 1, 3 and t 3.5 the cursor goes 0, 1, 2, the cycle of 3 is taken off,
  // and 0.5 is left on key 0.
  const u32 last = static_cast<u32>(keys.size()) - 1;
  u32 i = start < last ? start : 0;
  while (t > keys[i + 1]) {
    ++i;
    if (i == last) {
      // The last key's time is the cycle length. At 0 or below, subtracting it would never bring t
      // down, so the walk ends on the last key instead.
      if (keys[last] > 0.0f) {
        t -= keys[last];
        i = 0;
      } else {
        *time = 0.0f;
        *current = i;
        return;
      }
    }
  }
  *time = t;
  *current = i;
}

// (u, v) of the point through the matrix, row-vector convention.
void AnimLayersApply(const mth::Matrix44& m, f32 x, f32 y, f32 z, f32* u, f32* v) {
  *u = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0];
  *v = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1];
}

// Material payload bytes, little-endian.
struct AnimLayersBytes : RX3_MaterialTestBytes<AnimLayersBytes> {
  // Low byte first, whatever the byte order of the machine running the test.
  AnimLayersBytes& U16(u16 v) {
    data.push_back(static_cast<u8>(v));
    data.push_back(static_cast<u8>(v >> 8));
    return *this;
  }
  AnimLayersBytes& Floats(u32 count, f32 value) {
    for (u32 i = 0; i < count; ++i) F32(value);
    return *this;
  }
};

// A payload of the version: blend preset 1, each layer enabled with keyCounts[i] keys whose
// time is their index and whose factor is 10 x layer + index; texture keys keyBase + layer,
// the environment texture's keyBase + 4 (0: no textures).
AnimLayersBytes AnimLayersFile(u32 version, const u16 keyCounts[4], u32 keyBase = 0) {
  // Newer versions insert fields in the middle of the layout, so the position of each version
  // check matters as much as its threshold: 1 adds the tint, 2 the atlas phase of each key, 3 the
  // atlas blend switch, 4 the alpha operations and 5 the environment block. Version 0 instead
  // carries one extra word per key, filled here with a recognisable pattern so that a reader
  // taking it for a value shows up.
  AnimLayersBytes b;
  b.U32(version).U32(0).U32(1).U32(1);
  b.U32(1).U32(0).U32(0).U32(0).F32(0.02f).F32(0).F32(1).F32(0);
  if (version >= 5) b.U32(1).U32(keyBase ? keyBase + 4 : 0).Floats(4, 0.5f).F32(2.0f);
  for (u32 layer = 0; layer < 4; ++layer) {
    b.U32(keyBase ? keyBase + layer : 0).U32(3);
    if (version >= 4) b.U32(1);
    b.U16(keyCounts[layer]).U32(1).U32(1);
    if (version >= 3) b.U32(0);
    b.U32(4).U32(2).U32(0);
    if (version >= 1) b.Floats(4, 0.75f);
    for (u32 k = 0; k < keyCounts[layer]; ++k) {
      b.F32(static_cast<f32>(k)).F32(static_cast<f32>(10 * layer + k));
      if (version >= 2) b.F32(0.3f);
      b.Floats(4, 0.5f);
      if (version == 0) b.U32(0xDEADBEEF);
      b.F32(0.1f).F32(0.2f).Floats(2, 1.0f).Floats(2, 0.5f).F32(0.0f).Floats(2, 0.5f);
    }
  }
  return b;
}

// Filled by the sink below and cleared in SetUp just before the sink is added, so a test sees only
// the reports made during its own body.
std::vector<std::string> g_AnimLayersReports;
void AnimLayersSink(u32, const char* text) { g_AnimLayersReports.push_back(text); }

// Builds the smallest source that the parsers need: one empty conditional for each define name, so
// that the define collector meets them all, and one technique without passes. It follows
// kDefineNames, so a define added there is covered without a change here.
std::string AnimLayersSource() {
  std::string source;
  for (const char* name : Layers::kDefineNames) source += std::string("#ifdef ") + name + "\n#endif\n";
  return source + "technique tech_MatAnimLayers { }\n";
}

// The real renderer on the recording device with the kind's effect resolved.
class RX3AnimLayers : public ::testing::Test {
 protected:
  // The order matters: the fog mask is saved before it is replaced, and the effect has its
  // techniques and defines and is in the current database before the registrar resolves against
  // it.
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    m_SavedFog = RX3_GlobalDefineMasks[RX3_kUseFog];
    RX3_GlobalDefineMasks[RX3_kUseFog] = kAnimLayersFogMask;
    GRD_EffectEntry* effect = GRD_AppendEffect(&m_Database, "material/matAnimLayers.fx");
    ASSERT_NE(effect, nullptr);
    const std::string source = AnimLayersSource();
    GRD_ParseTechniques(source.c_str(), effect);
    GRD_CollectDefines(source.c_str(), effect);
    GRD_SetEffectDatabase(&m_Database);
    registrar = RX3_MatTemplate::Find("RX3_material_AnimLayers");
    ASSERT_NE(registrar, nullptr);
    registrar->Resolve();
    ASSERT_TRUE(registrar->IsResolved());
    // Every define found, each its own bit.
    std::set<u64> seen;
    // Later tests compare whole masks for equality. If two defines shared a mask, a packet with
    // the wrong one of them would still pass, so repeats are refused here through the set's insert
    // result.
    for (u32 i = 0; i < Layers::kDefineCount; ++i) {
      const GRD_DefineMask mask = registrar->GetDefine(i);
      ASSERT_FALSE(mask.IsEmpty()) << Layers::kDefineNames[i];
      ASSERT_TRUE(seen.insert((u64(mask.high) << 32) | mask.low).second);
    }
    g_AnimLayersReports.clear();
    ASSERT_TRUE(Keel::AddDebugSinkFunction(&AnimLayersSink));
  }
  // Runs even when SetUp stopped at a fatal assertion, hence the null check on the registrar. The
  // registrar is resolved again without a database and reset before the database it had been
  // resolved against is freed. The textures go before the renderer stops, as they hold textures
  // made on its device.
  void TearDown() override {
    Keel::RemoveDebugSinkFunction(&AnimLayersSink);
    RX3_GlobalDefineMasks[RX3_kUseFog] = m_SavedFog;
    GRD_SetEffectDatabase(nullptr);
    if (registrar) {
      registrar->Resolve();
      registrar->ResetState();
    }
    for (RX3_Texture* texture : m_Textures) delete texture;
    rx3test::StopRenderer();
    GRD_FreeEffectDatabase(&m_Database);
  }
  // Makes a texture that counts as loaded because it has a device texture. The fixture owns it and
  // deletes it in TearDown, so tests must neither delete it nor use it beyond their own body.
  RX3_Texture* Loaded() {
    RX3_Texture* texture = new RX3_Texture();
    GRD_TextureDesc desc = {0, 4, 4, GRD_TexFormatWord(1, 1, 1, 0), 0};
    texture->SetDeviceTexture(GRD_CreateTexture(&desc));
    m_Textures.push_back(texture);
    return texture;
  }
  GRD_DefineMask Defines(std::initializer_list<u32> indices) const {
    GRD_DefineMask mask;
    for (u32 i : indices) mask |= registrar->GetDefine(i);
    return mask;
  }
  // A packet carries separate define words for its two shader stages: words 0 and 1 for the vertex
  // shader, 2 and 3 for the pixel shader. Tests check them apart because some defines go to one
  // stage only.
  static GRD_DefineMask VertexDefines(const GRD_DrawPacket* p) { return {p->orWords[0], p->orWords[1]}; }
  static GRD_DefineMask PixelDefines(const GRD_DrawPacket* p) { return {p->orWords[2], p->orWords[3]}; }
  // Invalidates and answers the rebuilt packet.
  static GRD_DrawPacket* Build(Layers& material) {
    // The tests write the material's fields directly, so the packet has to be marked stale by hand
    // or the update could keep the old one. The packet still belongs to the material.
    material.InvalidateDrawPackets();
    material.UpdateDrawPackets();
    return material.GetDrawPacket(0);
  }
  // The first data record of the kind, or null.
  static const u8* FindRecord(const GRD_DrawPacket* packet, u32 kind) {
    // Walks the records by the size in each header. The loop condition makes sure a whole header
    // is left before it is read, and a size of 0 ends the search, since the offset would otherwise
    // never move. The header is copied out rather than read through a cast pointer, so alignment
    // does not matter.
    const u8* data = packet->Data();
    for (u32 at = 0; at + 4 <= packet->headBytes;) {
      u32 header;
      std::memcpy(&header, data + at, 4);
      if (GRD_PacketData::KindOf(header) == kind) return data + at;
      const u32 size = GRD_PacketData::SizeOf(header);
      if (size == 0) break;
      at += size;
    }
    return nullptr;
  }
  // Keeps the packet's own order, so comparing the result checks the order of the bindings as well
  // as which stages are used.
  static std::vector<u32> Stages(GRD_DrawPacket* packet) {
    std::vector<u32> stages;
    for (u32 i = 0; i < packet->textureCount; ++i) stages.push_back(packet->Textures()[i].stage);
    return stages;
  }
  // An empty scene makes the renderer count a new frame; the frame time given afterwards is the
  // step the clocks take at their next update. Without the scene the clocks would treat the update
  // as part of the frame they already moved in.
  void NextFrame(f32 frameTime) {
    renderer->BeginScene();
    renderer->EndScene();
    renderer->SetFrameTime(frameTime);
  }

  RX3_Renderer* renderer = nullptr;
  RX3_MatTemplate* registrar = nullptr;

 private:
  int m_Window = 0;
  GRD_EffectDatabase m_Database = {};
  GRD_DefineMask m_SavedFog;
  std::vector<RX3_Texture*> m_Textures;
};

}  // namespace

// ---- keys and transforms ----

TEST(RX3AnimLayerMath, KeysAdvanceWrapAndPin) {
  // Each layer starts with its clock at 0, so t is both the step and the unwrapped time. The start
  // field is the cursor before the call; the time and current fields are the clock and cursor
  // expected after it.
  struct Case {
    std::initializer_list<f32> keys;
    f32 t;
    u16 start;
    f32 time;
    u16 current;
  };
  const Case cases[] = {
      {{0.0f}, 5.0f, 0, 0.0f, 0},             // one key: held at 0
      {{0.0f, 1.0f, 3.0f}, 3.5f, 0, 0.5f, 0},  // past the cycle: wraps
      {{0.0f, 1.0f, 3.0f}, 2.0f, 0, 2.0f, 1},
      {{0.0f, 1.0f, 3.0f}, 0.5f, 1, 0.5f, 1},  // the cursor does not go back by itself
      {{0.0f, 1.0f, 3.0f}, 3000.5f, 0, 0.5f, 0},
      {{0.0f, 0.5f, 0.0f}, 1.0f, 0, 0.0f, 2},  // a last key at 0 pins the clock on it
      {{0.0f, 1.0f, 3.0f}, 1.5f, 7, 1.5f, 1},  // a cursor past the keys starts again at 0
  };
  // The 3000.5 row takes a thousand turns of the 3.0 cycle and leaves 0.5. In the row whose last
  // key is 0, the clock passes 0.5 and then 0, reaches the last key and finds no cycle length to
  // take off.
  for (const Case& c : cases) {
    RX3_AnimLayer layer;
    AnimLayersSetKeys(layer, c.keys);
    layer.m_CurrentKey = c.start;
    layer.Advance(c.t);
    EXPECT_NEAR(layer.m_Time, c.time, 1e-4f) << c.t;
    EXPECT_EQ(layer.m_CurrentKey, c.current) << c.t;
  }
  // No keys (a file's count of 0): the clock stays at 0.
  RX3_AnimLayer empty;
  ASSERT_TRUE(empty.ResizeKeys(0));
  empty.Advance(4.0f);
  EXPECT_EQ(empty.m_Time, 0.0f);
  EXPECT_EQ(empty.m_CurrentKey, 0u);
  // A cycle too short to subtract from the time still ends, inside the cycle.
  RX3_AnimLayer tiny;
  // Near 1000 neighbouring floats lie about 6e-5 apart, so taking off 2e-7 gives 1000 again and a
  // loop that subtracts turn by turn would never finish.
  AnimLayersSetKeys(tiny, {0.0f, 1e-7f, 2e-7f});
  tiny.Advance(1000.0f);
  EXPECT_GE(tiny.m_Time, 0.0f);
  EXPECT_LE(tiny.m_Time, 2e-7f);
  EXPECT_LT(tiny.m_CurrentKey, 2u);
}

TEST(RX3AnimLayerMath, OneStepWrapMatchesTurnByTurnSubtraction) {
  // The fixed seed makes a failure repeatable, and the trial number printed with it identifies the
  // case.
  std::mt19937 random(157);
  std::uniform_real_distribution<f32> keyTime(0.0f, 4.0f), clock(0.0f, 60.0f);
  for (u32 trial = 0; trial < 500; ++trial) {
    // Key times in any order (files need not sort them); a positive cycle length.
    std::vector<f32> keys = {0.0f};
    const u32 count = 2 + trial % 4;
    for (u32 k = 1; k < count; ++k) keys.push_back(keyTime(random));
    // Replaces the last key by a time of at least 0.25, so the cycle is never 0 and a clock below
    // 60 takes at most about 240 turns in the reference loop.
    keys.back() = 0.25f + keyTime(random);
    const f32 t = clock(random);
    // Covers every cursor position, including the last key, from which both sides must start again
    // at 0.
    const u32 start = trial % count;
    RX3_AnimLayer layer;
    ASSERT_TRUE(layer.ResizeKeys(count));
    for (u32 k = 0; k < count; ++k) layer.GetKeys()[k].time = keys[k];
    layer.m_CurrentKey = static_cast<u16>(start);
    layer.Advance(t);
    f32 time;
    u32 current;
    AnimLayersReferenceAdvance(keys, t, start, &time, &current);
    EXPECT_EQ(layer.m_CurrentKey, current) << trial;
    // The reference rounds once per subtraction and the layer does not follow the same steps, so
    // the times agree only within a tolerance while the cursors must be equal.
    EXPECT_NEAR(layer.m_Time, time, 1e-3f) << trial;
  }
}

TEST(RX3AnimLayerMath, KeysInterpolateAfterTheTime) {
  RX3_AnimLayer layer;
  // At time 0.5 between keys at 0 and 2 the weight is 0.25. The factor goes from its default 1
  // towards 3 and gives 1.5, the third colour component from 1 towards 0 gives 0.75, and the
  // centre from 0.5 towards 1.5 gives 0.75. The sampled key's time is the clock itself.
  AnimLayersSetKeys(layer, {0.0f, 2.0f, 2.0f});
  RX3_AnimLayerKey* keys = layer.GetKeys();
  keys[1].factor = 3.0f;
  keys[1].colour[2] = 0.0f;
  keys[1].rotationCentre[1] = 1.5f;
  keys[2].factor = 9.0f;
  layer.m_Time = 0.5f;
  RX3_AnimLayerKey key = layer.Sample();
  EXPECT_FLOAT_EQ(key.time, 0.5f);
  EXPECT_FLOAT_EQ(key.factor, 1.5f);
  EXPECT_FLOAT_EQ(key.colour[2], 0.75f);
  EXPECT_FLOAT_EQ(key.colour[0], 1.0f);
  EXPECT_FLOAT_EQ(key.rotationCentre[1], 0.75f);
  // At or before the current key: that key as it is.
  layer.m_Time = 0.0f;
  EXPECT_FLOAT_EQ(layer.Sample().factor, 1.0f);
  // Keys 1 and 2 share their time: weight 0.
  layer.m_CurrentKey = 1;
  // The span between the two keys is 0, so a plain division would give an infinite weight. Key 1's
  // factor of 3 must come back although the clock is already past both keys.
  layer.m_Time = 2.5f;
  key = layer.Sample();
  EXPECT_FLOAT_EQ(key.factor, 3.0f);
  EXPECT_FLOAT_EQ(key.time, 2.5f);
  // The last key has no next one.
  layer.m_CurrentKey = 2;
  EXPECT_FLOAT_EQ(layer.Sample().factor, 9.0f);
}

TEST(RX3AnimLayerMath, UvMatrixTranslatesRotatesAndScalesAboutTheirCentres) {
  struct Case {
    f32 rotation, scaleU, scaleV, offsetU;
    f32 u, v, wantU, wantV;
  };
  const Case cases[] = {
      {0.25f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.0f},   // a quarter turn about (0.5, 0.5)
      {0.0f, 2.0f, 4.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f},    // the pivot stays
      {0.0f, 2.0f, 4.0f, 0.0f, 1.0f, 0.75f, 1.5f, 1.5f},   // scaled about the pivot
      {0.0f, 2.0f, 1.0f, 0.25f, 0.5f, 0.5f, 1.0f, 0.5f},   // the offset is applied before the scale
  };
  // Rotation counts in whole turns, and the centres keep their default of 0.5. In the last row u =
  // 0.5 gets the offset first: (0.5 + 0.25 - 0.5) x 2 + 0.5 = 1.0. Scaling before the offset would
  // give 0.75.
  for (const Case& c : cases) {
    RX3_AnimLayerKey key;
    key.rotation = c.rotation;
    key.scale[0] = c.scaleU;
    key.scale[1] = c.scaleV;
    key.offset[0] = c.offsetU;
    mth::Matrix44 m;
    AnimMath::KeyMatrix(key, m);
    f32 u, v;
    AnimLayersApply(m, c.u, c.v, 0.0f, &u, &v);
    EXPECT_NEAR(u, c.wantU, 1e-5f) << c.rotation << " " << c.scaleU << " " << c.offsetU;
    EXPECT_NEAR(v, c.wantV, 1e-5f) << c.rotation << " " << c.scaleU << " " << c.offsetU;
  }
  // Planar axes: the point (1, 2, 3).
  const f32 wanted[7][2] = {{1, 2}, {3, 1}, {1, 3}, {1, 2}, {3, 1}, {1, 3}, {1, 2}};
  // Kinds 0, 3 and 6 take (x, y), kinds 1 and 4 take (z, x), kinds 2 and 5 take (x, z). Three
  // different coordinates make a swapped axis visible.
  for (u32 kind = 0; kind <= 6; ++kind) {
    mth::Matrix44 p;
    AnimMath::PlanarMatrix(kind, p);
    f32 u, v;
    AnimLayersApply(p, 1.0f, 2.0f, 3.0f, &u, &v);
    EXPECT_EQ(u, wanted[kind][0]) << kind;
    EXPECT_EQ(v, wanted[kind][1]) << kind;
  }
}

TEST(RX3AnimLayerMath, AtlasFramesAndTheNextFramesColumns) {
  // A phase of 0.3 over 4 x 2 = 8 frames is 2.4: frame 2, blended 0.4 towards frame 3. Column 2 of
  // 4 starts at U 0.5. The frame is in the first row, whose V origin is 0.5, so rows are counted
  // down from the upper half of V.
  const AnimMath::AtlasFrame frame = AnimMath::FindAtlasFrame(0.3f, 4, 2);
  EXPECT_EQ(frame.frame, 2);
  EXPECT_NEAR(frame.blend, 0.4f, 1e-5f);
  EXPECT_FLOAT_EQ(frame.originU, 0.5f);
  EXPECT_FLOAT_EQ(frame.originV, 0.5f);
  EXPECT_EQ(AnimMath::FindAtlasFrame(0.3f + 1.0f / 8.0f, 4, 2).frame, 3);

  RX3_AnimLayer layer;
  layer.m_AtlasAnimation = 1;
  layer.m_AtlasColumns = 4;
  layer.m_AtlasRows = 2;
  RX3_AnimLayerKey key;
  key.atlasPhase = 0.3f;
  mth::Matrix44 m;
  EXPECT_NEAR(AnimMath::LayerMatrix(layer, key, m), 0.4f, 1e-5f);
  // Columns 0 and 1: frame 2 at (0.5, 0.5); columns 2 and 3: frame 3 at (0.75, 0.5).
  const f32 origin[4] = {0.5f, 0.5f, 0.75f, 0.5f};
  const f32 scale[4] = {0.25f, 0.5f, 0.25f, 0.5f};
  // The matrix holds two UV transforms side by side, one frame's U and V in columns 0 and 1 and
  // the next frame's in 2 and 3. The index c % 2 therefore picks the scale entry of either pair:
  // 1/4 across the columns and 1/2 across the rows.
  for (u32 c = 0; c < 4; ++c) {
    EXPECT_NEAR(m.m[3][c], origin[c], 1e-5f) << c;
    EXPECT_NEAR(m.m[c % 2][c], scale[c], 1e-5f) << c;
  }
  // Counts of 0 or below count as 1: every constant stays finite.
  for (s32 count : {0, -3}) {
    // A count of 0 used as it is would divide by zero when the frame size is worked out.
    layer.m_AtlasColumns = count;
    layer.m_AtlasRows = count;
    const f32 blend = AnimMath::LayerMatrix(layer, key, m);
    EXPECT_TRUE(std::isfinite(blend)) << count;
    for (u32 i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(m.m[i / 4][i % 4])) << count << " " << i;
  }
}

// ---- the packet ----

TEST_F(RX3AnimLayers, BlendPresetOneDrawsPresetEighteen) {
  // Only preset 1 is redirected; 0 and 5 stand for presets that are used under their own number.
  for (u32 preset : {1u, 0u, 5u}) {
    Layers m;
    m.m_BlendPreset = preset;
    GRD_DrawPacket* packet = Build(m);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->blend.Get(), renderer->GetBlendState(preset == 1 ? 18 : preset)) << preset;
    EXPECT_EQ(packet->technique.technique, registrar->GetTechnique(0));
  }
  Layers m;
  // The two results share 0x800000 and differ in the routing bit: 8 for a plain material, 0x800
  // (2048) once it is transparent.
  EXPECT_EQ(m.ComputeFlags(), 0x800008u);
  m.m_Transparent = 1;
  EXPECT_EQ(m.ComputeFlags(), 0x800800u);
}

TEST_F(RX3AnimLayers, ADisabledLayerBindsAndAddsNothingEvenWithATexture) {
  Layers m;
  // The three layers get identical settings and differ only in the enabled switch, so whatever is
  // absent for layer 2 is absent because of that switch.
  for (u32 i = 1; i < 4; ++i) {
    RX3_AnimLayer& layer = m.m_Layers[i];
    layer.m_Texture = Loaded();
    layer.m_Enabled = i != 2;
    layer.m_ColourOps = 0xF;
    layer.m_AlphaOps = 0x3;
    layer.m_AtlasAnimation = 1;
    layer.m_PlanarKind = 4;
  }
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(Stages(packet), (std::vector<u32>{0, 1, 3}));
  EXPECT_EQ(packet->Textures()[1].texture.Get(), m.m_Layers[1].m_Texture->GetDeviceTexture());
  // Layer 0 without a texture draws the default one.
  EXPECT_EQ(packet->Textures()[0].texture.Get(), renderer->GetDefaultTexture()->GetDeviceTexture());
  using L = Layers;
  // Layers 1 to 3 have four colour defines and two alpha defines each. Layer 2's would be colour
  // offsets 4 to 7, alpha offsets 2 and 3 and atlas offset 2, which are the gaps in this list. The
  // planar defines are added for the vertex stage alone.
  std::initializer_list<u32> shared = {L::kDefineColour1Op0,     L::kDefineColour1Op0 + 1, L::kDefineColour1Op0 + 2,
                                       L::kDefineColour1Op0 + 3, L::kDefineColour1Op0 + 8, L::kDefineColour1Op0 + 9,
                                       L::kDefineColour1Op0 + 10, L::kDefineColour1Op0 + 11, L::kDefineAlpha1Op0,
                                       L::kDefineAlpha1Op0 + 1,  L::kDefineAlpha1Op0 + 4,  L::kDefineAlpha1Op0 + 5,
                                       L::kDefineLayer0TexAnim + 1, L::kDefineLayer0TexAnim + 3};
  EXPECT_EQ(PixelDefines(packet), Defines(shared));
  EXPECT_EQ(VertexDefines(packet),
            Defines(shared) | Defines({L::kDefineLayer0Planar + 1, L::kDefineLayer0Planar + 3}));
  // Layer 2's rows stay zero: vertex registers 25 to 28, pixel registers 6 and 10.
  const f32* vertex = packet->VertexFloats();
  const f32* pixel = packet->PixelFloats();
  for (u32 k = 0; k < 16; ++k) EXPECT_EQ(vertex[4 * (25 - 17) + k], 0.0f) << k;
  for (u32 k = 0; k < 4; ++k) {
    EXPECT_EQ(pixel[4 * (6 - 4) + k], 0.0f);
    EXPECT_EQ(pixel[4 * (10 - 4) + k], 0.0f);
  }
  bool layerOneWritten = false;
  for (u32 k = 0; k < 16; ++k) layerOneWritten = layerOneWritten || vertex[4 * (21 - 17) + k] != 0.0f;
  EXPECT_TRUE(layerOneWritten) << "layer 1's matrix is there";
  // The world-planar record: layers 1 and 3, each with the next atlas frame's columns.
  const u8* record = FindRecord(packet, GRD_DataUVTransforms);
  ASSERT_NE(record, nullptr);
  GRD_PacketData::UVTransforms planar;
  std::memcpy(&planar, record, sizeof(planar));
  EXPECT_EQ(planar.header, 0x01100005u);
  ASSERT_EQ(planar.count, 4u);
  // A layer's first two registers hold its current frame's UV columns and the next two the
  // following frame's. Two entries per layer give 21 and 23 for layer 1, 29 and 31 for layer 3.
  // The comparisons below show that an entry repeats the 32 bytes already in those vertex
  // registers.
  EXPECT_EQ(std::vector<u8>(planar.registers, planar.registers + 4), (std::vector<u8>{21, 23, 29, 31}));
  EXPECT_EQ(std::memcmp(planar.entries[0], vertex + 4 * (21 - 17), 32), 0);
  EXPECT_EQ(std::memcmp(planar.entries[1], vertex + 4 * (23 - 17), 32), 0);
  EXPECT_EQ(offsetof(GRD_PacketData::UVTransforms, entries), 16u);
}

TEST_F(RX3AnimLayers, DefinesOfOperationsAtlasAndPlanarKinds) {
  using L = Layers;
  Layers m;
  m.m_Layers[0].m_ColourOps = 0xF;
  m.m_Layers[0].m_AlphaOps = 0x3;
  m.m_Layers[0].m_AtlasAnimation = 1;
  m.m_Layers[0].m_AtlasBlend = 0;  // animation without blend: no atlas define
  // Layer 1 has no texture here; being enabled is enough for its atlas and planar defines.
  m.m_Layers[1].m_Enabled = 1;
  m.m_Layers[1].m_ColourOps = 0;
  m.m_Layers[1].m_AlphaOps = 0;
  m.m_Layers[1].m_AtlasAnimation = 1;
  m.m_Layers[1].m_PlanarKind = 2;  // object space: the define, no record
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  // All four colour bits are set on layer 0 but only two colour defines result, and its alpha bits
  // add none: the bottom layer has fewer operations than those above it.
  const GRD_DefineMask both = Defines({L::kDefineColour0Op0, L::kDefineColour0Op0 + 1, L::kDefineLayer0TexAnim + 1});
  EXPECT_EQ(PixelDefines(packet), both);
  EXPECT_EQ(VertexDefines(packet), both | Defines({L::kDefineLayer0Planar + 1}));
  EXPECT_EQ(FindRecord(packet, GRD_DataUVTransforms), nullptr);
  EXPECT_EQ(FindRecord(packet, GRD_DataViewParams), nullptr);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(packet->andWords[i], 0xFFFFFFFFu) << "fogged";

  // Near fades, depth bias, environment map and no fog.
  Layers extras;
  extras.m_BasicNearFade = 1;
  extras.m_AngularNearFade = 1;
  extras.m_BasicNearFadeDistance = 3.0f;
  extras.m_DepthBiased = 1;
  extras.m_DepthBias = 0.5f;
  extras.m_EnvTexture = Loaded();
  extras.m_EnvTint[1] = 0.5f;
  extras.m_EnvIntensity = 2.0f;
  extras.m_Fogged = 0;
  packet = Build(extras);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(VertexDefines(packet),
            Defines({L::kDefineBasicNearFade, L::kDefineAngularNearFade, L::kDefineEnvMap}));
  EXPECT_EQ(PixelDefines(packet), Defines({L::kDefineDepthBiased, L::kDefineEnvMap}));
  EXPECT_EQ(Stages(packet), (std::vector<u32>{0, 4}));
  const u8* fade = FindRecord(packet, GRD_DataViewParams);
  ASSERT_NE(fade, nullptr);
  GRD_PacketData::ViewParams view;
  std::memcpy(&view, fade, sizeof(view));
  // The mode combines bit 0 for the basic fade and bit 2 for the angular one: 1 + 4 = 5.
  EXPECT_EQ(view.header, 0x00140000u);
  EXPECT_EQ(view.a, 3.0f);
  EXPECT_EQ(view.mode, 5u);
  // Register 33 follows the four layers' matrices (17 + 4 x 4) and starts with the depth bias.
  EXPECT_EQ(packet->VertexFloats()[4 * (33 - 17)], 0.5f);
  const f32* env = packet->PixelFloats() + 4 * (12 - 4);
  // The intensity scales all four tint components, alpha included: (1, 0.5, 1, 1) x 2.
  EXPECT_EQ(std::vector<f32>(env, env + 4), (std::vector<f32>{2.0f, 1.0f, 2.0f, 2.0f}));
  EXPECT_EQ(packet->andWords[0], 0xFFFFFFFFu);
  // Fog is taken out by and-words that hold the complement of the fog mask, so the packet can
  // strip the renderer's global define. A fogged packet leaves all bits set, as checked above.
  EXPECT_EQ(packet->andWords[1], ~kAnimLayersFogMask.high);
  EXPECT_EQ(packet->andWords[3], ~kAnimLayersFogMask.high);
}

TEST_F(RX3AnimLayers, ClocksAdvanceOncePerRendererFrame) {
  Layers m;
  AnimLayersSetKeys(m.m_Layers[0], {0.0f, 10.0f});
  // With a factor equal to 1 + time, the constant in pixel register 8 shows directly which clock
  // value the packet was written with.
  m.m_Layers[0].GetKeys()[1].factor = 11.0f;  // factor = 1 + time
  NextFrame(0.5f);
  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  ASSERT_EQ(m.GetDrawPackets(packets, nullptr), 1u);
  GRD_DrawPacket* packet = packets[0];
  EXPECT_FLOAT_EQ(m.m_Layers[0].m_Time, 0.5f);
  EXPECT_FLOAT_EQ(packet->PixelFloats()[4 * (8 - 4)], 1.5f) << "rewritten after the advance";
  ASSERT_EQ(m.GetDrawPackets(packets, nullptr), 1u);
  EXPECT_FLOAT_EQ(m.m_Layers[0].m_Time, 0.5f) << "once per frame";
  const u32 stamp = packet->stamp;

  NextFrame(0.25f);
  // Moving the clocks is not a rebuild: the update reports 0 packets and keeps the same packet and
  // stamp, while the animated constants are rewritten in place.
  EXPECT_EQ(m.UpdateDrawPackets(), 0u);
  EXPECT_EQ(m.GetDrawPacket(0), packet);
  EXPECT_EQ(packet->stamp, stamp);
  EXPECT_FLOAT_EQ(m.m_Layers[0].m_Time, 0.75f);
  EXPECT_FLOAT_EQ(packet->PixelFloats()[4 * (8 - 4)], 1.75f);

  // A frame time of 0 moves nothing.
  NextFrame(0.0f);
  m.UpdateDrawPackets();
  EXPECT_FLOAT_EQ(m.m_Layers[0].m_Time, 0.75f);

  // A stale packet is rebuilt even within the frame the clocks already moved in.
  m.m_Layers[0].m_Tint[0] = 0.5f;
  m.InvalidateDrawPackets();
  // The two reasons for work are separate: the stale mark alone causes the rebuild, and the clock
  // stays at 0.75 because it has already moved in this frame.
  EXPECT_EQ(m.UpdateDrawPackets(), 1u);
  EXPECT_FLOAT_EQ(m.GetDrawPacket(0)->PixelFloats()[0], 0.5f);
  EXPECT_FLOAT_EQ(m.m_Layers[0].m_Time, 0.75f);
}

TEST_F(RX3AnimLayers, CopiesOwnTheirKeysAndContinueFromTheSourcesTimes) {
  RX3_Material* made = registrar->Create();
  ASSERT_NE(made, nullptr);
  auto& m = static_cast<Layers&>(*made);
  AnimLayersSetKeys(m.m_Layers[1], {0.0f, 1.0f, 3.0f});
  m.m_Layers[1].m_Enabled = 1;
  m.m_Layers[1].Advance(1.5f);
  RX3_Material* copy = made->Clone(0);
  ASSERT_NE(copy, nullptr);
  auto& c = static_cast<Layers&>(*copy);
  for (u32 i = 0; i < 4; ++i) {
    ASSERT_EQ(c.m_Layers[i].m_KeyCount, m.m_Layers[i].m_KeyCount) << i;
    // Each material must own its key arrays, as both are destroyed separately below; a shared
    // array would also let an edit of one material's keys change the other.
    EXPECT_NE(c.m_Layers[i].GetKeys(), m.m_Layers[i].GetKeys()) << i;
  }
  EXPECT_FLOAT_EQ(c.m_Layers[1].m_Time, 1.5f);
  EXPECT_EQ(c.m_Layers[1].m_CurrentKey, 1u);
  m.m_Layers[1].GetKeys()[2].time = 8.0f;
  EXPECT_FLOAT_EQ(c.m_Layers[1].GetKeys()[2].time, 3.0f);
  // Copying over a material with keys of its own replaces them.
  Layers target;
  AnimLayersSetKeys(target.m_Layers[1], {0.0f, 5.0f});
  ASSERT_EQ(target.CopyFrom(&m, 0), 1u);
  EXPECT_EQ(target.m_Layers[1].m_KeyCount, 3u);
  made->Destroy(0);
  copy->Destroy(0);
}

TEST_F(RX3AnimLayers, LoadsEveryVersionsLayoutAndRefusesShortKeyArrays) {
  const u16 counts[4] = {1, 3, 0, 2};
  for (u32 version : {0u, 1u, 2u, 4u, 5u}) {
    Layers m;
    AnimLayersBytes bytes = AnimLayersFile(version, counts);
    MemoryStream stream(bytes.data.data(), static_cast<u32>(bytes.data.size()));
    StreamReader reader(&stream, false);
    ASSERT_TRUE(m.Load(reader, DataFileHeader())) << version;
    // The whole payload must have been consumed, which catches a field skipped or read twice even
    // when the values checked below happen to match.
    EXPECT_EQ(stream.Tell(), bytes.data.size()) << version;
    EXPECT_EQ(m.m_Layers[1].m_KeyCount, 3u);
    EXPECT_FLOAT_EQ(m.m_Layers[1].GetKeys()[2].factor, 12.0f) << version;
    EXPECT_FLOAT_EQ(m.m_Layers[3].GetKeys()[1].offset[1], 0.2f) << version;
    // From here on, each pair gives the value stored by the file and the value the layer has when
    // its version lacks the field.
    EXPECT_FLOAT_EQ(m.m_Layers[1].GetKeys()[1].atlasPhase, version >= 2 ? 0.3f : 0.0f) << version;
    EXPECT_FLOAT_EQ(m.m_Layers[1].m_Tint[0], version >= 1 ? 0.75f : 1.0f) << version;
    EXPECT_EQ(m.m_Layers[1].m_AlphaOps, version >= 4 ? 1u : 2u) << version;
    EXPECT_EQ(m.m_Layers[1].m_AtlasBlend, version >= 3 ? 0u : 1u) << version;
    EXPECT_FLOAT_EQ(m.m_EnvIntensity, version >= 5 ? 2.0f : 1.0f) << version;
    EXPECT_FLOAT_EQ(m.m_DepthBias, 0.02f);
    EXPECT_EQ(m.m_Layers[1].m_AtlasColumns, 4);
  }
  // Layer 2 has no keys: its clock stays at 0 and its constants are left out.
  Layers m;
  AnimLayersBytes bytes = AnimLayersFile(5, counts);
  MemoryStream stream(bytes.data.data(), static_cast<u32>(bytes.data.size()));
  StreamReader reader(&stream, false);
  ASSERT_TRUE(m.Load(reader, DataFileHeader()));
  m.m_Layers[2].Advance(2.0f);
  EXPECT_EQ(m.m_Layers[2].m_Time, 0.0f);
  GRD_DrawPacket* packet = Build(m);
  ASSERT_NE(packet, nullptr);
  for (u32 k = 0; k < 16; ++k) EXPECT_EQ(packet->VertexFloats()[4 * (25 - 17) + k], 0.0f);

  // A key count beyond the bytes left: reported, the read ends there.
  const u16 tooMany[4] = {1, 3, 0, 2};
  AnimLayersBytes cut = AnimLayersFile(5, tooMany);
  // A version 5 key is 16 floats, or 64 bytes, so the cut removes exactly the last key. Layer 3
  // still announces 2 keys but has bytes for one, and the report must name that count.
  cut.data.resize(cut.data.size() - 64);
  Layers shortened;
  MemoryStream cutStream(cut.data.data(), static_cast<u32>(cut.data.size()));
  StreamReader cutReader(&cutStream, false);
  EXPECT_FALSE(shortened.Load(cutReader, DataFileHeader()));
  ASSERT_EQ(g_AnimLayersReports.size(), 1u);
  EXPECT_NE(g_AnimLayersReports[0].find("2 keys"), std::string::npos) << g_AnimLayersReports[0];
}

TEST_F(RX3AnimLayers, TexturesAreRequestedRegisteredCollectedAndReleased) {
  RX3_MaterialTestLoader loader;
  loa::Interface* saved = loa::GetInterface();
  // The loader has to be in place before Load, which issues the texture requests.
  loa::SetInterface(&loader);
  const u16 counts[4] = {1, 1, 1, 1};
  Layers* m = new Layers();
  AnimLayersBytes bytes = AnimLayersFile(5, counts, 0x100);
  MemoryStream stream(bytes.data.data(), static_cast<u32>(bytes.data.size()));
  StreamReader reader(&stream, false);
  ASSERT_TRUE(m->Load(reader, DataFileHeader()));
  ASSERT_EQ(loader.requests.size(), 5u);
  for (u32 i = 0; i < 4; ++i)
    EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&m->m_Layers[i].m_Texture)], 0x100 + i) << i;
  EXPECT_EQ(loader.requests[reinterpret_cast<u32*>(&m->m_EnvTexture)], 0x104u);

  std::vector<RX3_Texture*> textures;
  for (u32 i = 0; i < 5; ++i) {
    textures.push_back(Loaded());
    loader.uses[textures.back()] = 2;
  }
  // The test loader only records requests, so the test fills the references itself as a finished
  // load would.
  for (u32 i = 0; i < 4; ++i) m->m_Layers[i].m_Texture = textures[i];
  m->m_EnvTexture = textures[4];
  PointerArray collected;
  m->CollectResources(collected);
  ASSERT_EQ(collected.Count(), 5u);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(collected[i], textures[i]) << i;
  const u32 before = RX3_TextureTable::GetSlotCount();
  m->Prepare();
  EXPECT_EQ(RX3_TextureTable::GetSlotCount(), before + 5);
  m->Destroy(1);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(loader.releases[textures[i]], 1) << i;
  // The fixture deletes these textures in TearDown, so they are taken out of the global table
  // first to leave no stale pointers there.
  for (RX3_Texture* texture : textures) RX3_TextureTable::Unregister(texture);
  loa::SetInterface(saved);
}
